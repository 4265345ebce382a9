// Tells what an MXF file carries from its header partition alone (no essence is read).
#pragma once

#include <string>

namespace tavrel_storage::mxf {

enum class EssenceKind {
    Other,               // not MXF, unreadable, or another essence
    DcpImmersiveAudio,   // OP-Atom data track with the immersive-audio descriptor and sub-descriptor
    ImfIab,              // IMF IAB track file: the header holds an IAB essence descriptor
};

// Never throws; an unreadable file is Other (the reason goes to the log sink at debug level).
EssenceKind probeEssenceKind(const std::string& path) noexcept;

}  // namespace tavrel_storage::mxf
