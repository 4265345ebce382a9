#include "mxf/DcpIabWriter.h"

#include "mxf/Errors.h"

namespace tavrel_storage::mxf {

// Placeholder until the DCP writer lands: every file is refused.
struct DcpIabWriter::State {
    Uuid asset;
};

DcpIabWriter::DcpIabWriter() : s_(std::make_unique<State>()) {}
DcpIabWriter::~DcpIabWriter() noexcept = default;

void DcpIabWriter::open(const std::string&, const DcpIabWriterSettings&) {
    throw UnsupportedError("DCP immersive-audio track files cannot be written by this build");
}
void DcpIabWriter::writeFrame(const std::uint8_t*, std::size_t) {
    throw UsageError("DCP writer is not open");
}
void DcpIabWriter::finalize() { throw UsageError("DCP writer is not open"); }
std::uint64_t DcpIabWriter::framesWritten() const { return 0; }
const Uuid& DcpIabWriter::assetUuid() const { return s_->asset; }

}  // namespace tavrel_storage::mxf
