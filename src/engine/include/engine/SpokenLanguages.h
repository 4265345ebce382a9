#pragma once

// The fixed table of spoken languages an output can name as its primary language: 138 display
// names (UTF-8) with their RFC 5646 codes, in byte order of the names.

#include <string>
#include <vector>

namespace Orvane {
namespace Vantor {

std::vector<std::string> languageNames();
// Index i belongs to the same entry as languageNames()[i].
std::vector<std::string> languageCodes();
// Names whose first occurrence of the query (both lowered) starts the name or follows a
// non-letter. An empty query gives every name.
std::vector<std::string> filterLanguageNames(std::string query);
// Exact, case-sensitive; "English" when no entry has the code.
std::string languageNameForCode(const std::string& code);
// "en" for a name not in the table.
std::string languageCodeForName(std::string name);
// The stored form of a code given in any letter case; "" for an unknown or empty code.
std::string canonicalLanguageCode(std::string code);

}  // namespace Vantor
}  // namespace Orvane
