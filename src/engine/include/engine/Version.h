#pragma once

namespace Orvane {
namespace Vantor {

// The program's version, "2.0".
const char* versionString();
// The build revision as decimal text.
const char* versionRevision();

}  // namespace Vantor
}  // namespace Orvane
