/*
 * Process entry point that returns runConsole's result unchanged as the exit code.
 */
#include "ConsoleApp.h"

int main(int argc, char** argv)
{
    return Orvane::Vantor::runConsole(argc, argv);
}
