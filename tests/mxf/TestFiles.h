// Helpers shared by the MXF layer's tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mxf_test {

// The macro is not defined in this header, so the including target has to supply it as a string
// literal.
inline std::string referenceDir() { return std::string(VANTOR_REFERENCE_DIR) + "/imf-iab"; }
inline std::string referenceMxf() { return referenceDir() + "/ext_5p1_4obj_24.mxf"; }

// A file that cannot be opened gives an empty vector and no error.
inline std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Splits concatenated ST 2098-2 frame encapsulations (preamble tag 1, IAFrame tag 2, each with a
// 4-byte big-endian length) into frames.
inline std::vector<std::vector<std::uint8_t>> splitIabFrames(const std::vector<std::uint8_t>& all) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t pos = 0;
    // Returns the position just past the part that starts at `at`: one tag byte, four length
    // bytes, then the payload. A length of 10 at position 5 gives 20.
    auto subFrame = [&](std::size_t at) {
        const std::uint32_t len = std::uint32_t(all[at + 1]) << 24 | std::uint32_t(all[at + 2]) << 16 |
                                  std::uint32_t(all[at + 3]) << 8 | all[at + 4];
        return at + 5 + len;
    };
    while (pos + 5 <= all.size()) {
        const std::size_t afterPreamble = subFrame(pos);
        const std::size_t end = subFrame(afterPreamble);
        // A last frame that runs past the data is dropped, and the frames before it are still
        // returned.
        if (end > all.size()) break;
        frames.emplace_back(all.begin() + std::ptrdiff_t(pos), all.begin() + std::ptrdiff_t(end));
        pos = end;
    }
    return frames;
}

// A per-test scratch directory under the build tree's temporary folder.
inline std::string scratchPath(const std::string& name) {
    // The result is a file path, and nothing is created. The process id keeps test programs
    // running in parallel apart, but the same name used twice in one process gives the same path.
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/vantor_mxf_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace mxf_test
