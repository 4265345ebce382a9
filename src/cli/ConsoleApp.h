#pragma once

// The console program: one conversion from the command line, reported on the console, ending
// with an exit code that tells scripts what happened.

#include <string>
#include <vector>

#include "engine/ConversionEngine.h"
#include "engine/VantorClient.h"

namespace Orvane {
namespace Vantor {

// Prints errors on standard error and everything else on standard output; progress roughly every
// tenth percent and always at 100.
class VantorClientApp : public VantorClient {
public:
    void onError(BackEndError error) override;
    void onWarning(const std::string& text) override;
    void onInfo(const std::string& text) override;
    void onProgress(float percent, std::string name) override;

private:
    float lastPercent = 0.0f;
};

// The storage library's log lines: "logger - text" on the stream of their level.
void printStorageLogMessage(const char* loggerName, const char* text, uint8_t level, void* user);

std::string consoleVersionString();
OutputFormat parseOutputFormat(std::string text);
std::string supportedFrameRatesText();
std::vector<std::string> languageListLines();

// The whole program; the result is the exit code (0, -1, -2, -3 or -10).
int runConsole(int argc, const char* const* argv);

}  // namespace Vantor
}  // namespace Orvane
