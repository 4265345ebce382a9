/*
 * Gives the storage tests their input bytes and their temporary paths. Reference paths hang off
 * VANTOR_REFERENCE_DIR, which the build has to define as a string; readAll loads such a file
 * whole, and splitPackedFrames cuts a packed stream into frames that can be decoded one by one.
 * Scratch paths carry the process id, and ScratchFile deletes its path at the end of its scope.
 */
#pragma once

// Reference files and scratch paths of the plug-in's storage tests.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iab_storage_test {

// Any rate other than 24 gets the 25 fps file.
inline std::string dcpFile(int fps) {
    return std::string(VANTOR_REFERENCE_DIR) + (fps == 24 ? "/dcp-iab/ia-dcp-24fps-12f.mxf" : "/dcp-iab/ia-dcp-25fps-10f.mxf");
}
inline std::string imfFile() { return std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.mxf"; }
inline std::string imfFrames() { return std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.iab"; }
inline std::string imfAdm() { return std::string(VANTOR_REFERENCE_DIR) + "/imf-iab/ext_5p1_4obj_24.adm.xml"; }

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The process id keeps test processes running side by side apart; within one process the same name
// gives the same path.
inline std::string scratchPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/vantor_iabst_" + std::to_string(::getpid()) + "_" + name;
}

// Packed frames (typed segments with 4-byte big-endian lengths, the IA frame segment last).
inline std::vector<std::vector<std::uint8_t>> splitPackedFrames(const std::vector<std::uint8_t>& all) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t pos = 0;
    while (pos + 5 <= all.size()) {
        std::size_t at = pos;
        bool done = false;
        while (!done && at + 5 <= all.size()) {
            const std::uint8_t type = all[at];
            const std::uint32_t len = std::uint32_t(all[at + 1]) << 24 | std::uint32_t(all[at + 2]) << 16 |
                                      std::uint32_t(all[at + 3]) << 8 | all[at + 4];
            // Steps over the type byte, the four length bytes and the payload: length bytes 00 00
            // 01 2C mean 300, so at moves by 305.
            at += 5 + len;
            done = type == 2;
        }
        // A last frame that is cut short is dropped, and the whole frames before it are kept.
        if (!done || at > all.size()) break;
        frames.emplace_back(all.begin() + std::ptrdiff_t(pos), all.begin() + std::ptrdiff_t(at));
        pos = at;
    }
    return frames;
}

struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& name) : path(scratchPath(name)) {}
    ~ScratchFile() { std::remove(path.c_str()); }
};

}  // namespace iab_storage_test
