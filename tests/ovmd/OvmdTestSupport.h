#pragma once

// Helpers shared by the OVMD tests: field-by-field comparison of blocks and codec builders.

#include <string>
#include <vector>

#include "ovmd/OvmdMetadata.h"
#include "ovmd/OvmdYamlCodec.h"

namespace ovmd_test {

// Empty when the blocks agree, else the first differing field.
std::string firstDifference(const OvmdMetadata& a, const OvmdMetadata& b);

tavrel_storage::OvmdYamlCodec restrictedCodec();

// Loads the documents with python3's yaml.safe_load_all in one run.
enum class PythonYaml { Loaded, Refused, Unavailable };
PythonYaml pythonYamlLoad(const std::vector<std::string>& documents);

}  // namespace ovmd_test
