// libFuzzer target over the IMF and DCP IAB readers: any input is written to a temporary file, opened,
// and every frame and text stream it names is read. Needs the static library tavrel_mxf.
#include "mxf/DcpIabReader.h"
#include "mxf/EssenceProbe.h"
#include "mxf/ImfIabReader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel_storage::mxf;
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/mxf_reader_fuzz_" + std::to_string(::getpid()) + ".mxf";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    probeEssenceKind(path);
    try {
        ImfIabReader reader;
        reader.open(path);
        FrameBuffer buffer(1 << 20);
        // Bounded so that a huge but valid index does not turn one input into a long run.
        for (std::uint64_t i = 0; i < reader.frameCount() && i < 64; ++i) {
            try {
                reader.readFrame(i, buffer);
            } catch (const Error&) {
            }
        }
        std::vector<std::uint8_t> text;
        for (const TextMetadataInfo& t : reader.textMetadata()) {
            try {
                reader.readTextMetadata(t.dataDescription, text);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    try {
        DcpIabReader reader;
        reader.open(path);
        FrameBuffer buffer(1 << 20);
        for (std::uint64_t i = 0; i < reader.frameCount() && i < 64; ++i) {
            try {
                reader.readFrame(i, buffer);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
