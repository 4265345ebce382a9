// Does saves or reads of a print master and nothing else, so a test can stop it at any system
// call or run several side by side:
//   rpl_save_helper overwrite FILE     creates take 1 (7 000 samples) over the master
//   rpl_save_helper append FILE        appends 2 000 samples of take 2 in a read-write session
//   rpl_save_helper appends FILE N     appends 400 samples N times, each in its own session
//   rpl_save_helper reads FILE STOP    opens the master read-only and reads it whole, again and
//                                      again until the file STOP exists
// Exit 0 when every save or read succeeded; each failure is printed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "RplSaveSupport.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    tavrel_storage_sys_s* sys = nullptr;
    tavrel_storage_sys_init(&sys);
    tavrel_storage_rpl_sys_reg_with_io_options(sys, 19);
    uint8_t status = 2;
    if (std::strcmp(argv[1], "overwrite") == 0) {
        status = rpl_save::makeTake(sys, argv[2], 1, 7000);
    } else if (std::strcmp(argv[1], "append") == 0) {
        status = rpl_save::appendTake(sys, argv[2], 2, 2000);
    } else if (std::strcmp(argv[1], "appends") == 0 && argc == 4) {
        status = 0;
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            if (const uint8_t saved = rpl_save::appendTake(sys, argv[2], 3 + i, 400)) {
                std::printf("save %d: status %d\n", i, saved);
                status = 1;
            }
        }
    } else if (std::strcmp(argv[1], "reads") == 0 && argc == 4) {
        status = 0;
        int reads = 0;
        do {
            const rpl_save::Read r = rpl_save::readAll(sys, argv[2]);
            ++reads;
            if (r.status != 0) {
                std::printf("read %d: status %d\n", reads, r.status);
                status = 1;
            }
        } while (!std::filesystem::exists(argv[3]));
        std::printf("%d reads\n", reads);
    }
    tavrel_storage_sys_destroy(sys);
    return status;
}
