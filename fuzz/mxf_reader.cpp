// libFuzzer target over the IMF and DCP IAB readers and the IAB plug-in's storage: any input is
// written to a temporary file, opened, and every frame and text stream it names is read; then it
// is opened as a master storage and read through. Needs tavrel_iab_plugin and tavrel_storage.
#include "MxfStorage.h"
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
    static tavrel_storage_sys_s* sys = [] {
        tavrel_storage_sys_s* s = nullptr;
        tavrel_storage_sys_init(&s);
        return s;
    }();
    try {
        tavrel_storage::iab::MxfStorage::Factory factory(sys);
        auto storage = factory.buildStorage(path);
        const std::uint64_t channels = storage->getChannelCount();
        tavrel_storage::MultiChannelBuffer<float> buffer(channels, 4096);
        std::size_t events = 0;
        auto sink = [&events](const tavrel_storage::InputControlEvent&) { ++events; };
        storage->seek(storage->getEndPosition() / 2, sink);
        storage->getPendingEventCount(4096);
        storage->getSamplesUntilNextUpdate(false);
        storage->seek(0, sink);
        // Bounded like the frame loop above.
        for (int i = 0; i < 64 && storage->readAudioAndEvents(0, 4096, buffer, sink) > 0; ++i) {
        }
    } catch (...) {
        // Every refusal is an exception of the storage framework, the codec or the MXF layer.
    }
    return 0;
}
