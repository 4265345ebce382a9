// Does one save of a print master and nothing else, so a test can stop it at any system call:
//   rpl_save_helper overwrite FILE   creates take 1 (7 000 samples) over the master
//   rpl_save_helper append FILE      appends 2 000 samples of take 2 in a read-write session
// Exit 0 when the save succeeded.

#include <cstring>

#include "RplSaveSupport.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    tavrel_storage_rpl_sys_reg_with_io_options(sys, 19);
    uint8_t status = 2;
    if (std::strcmp(argv[1], "overwrite") == 0)
        status = rpl_save::makeTake(sys, argv[2], 1, 7000);
    else if (std::strcmp(argv[1], "append") == 0)
        status = rpl_save::appendTake(sys, argv[2], 2, 2000);
    tavrel_storage_sys_destroy(sys);
    return status;
}
