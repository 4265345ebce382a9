// The declared options of a program: parses its command line into their values, hands the
// values out by name and prints a usage text. Errors are standard exceptions.
#pragma once

#include "options/Any.h"
#include "options/OptionsParameter.h"

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::options_parser {

class Options {
public:
    // doubleDash: long names are written "--name" and short names "-n"; otherwise every name
    // is written with one dash.
    explicit Options(bool doubleDash);

    void addOptions(const std::vector<OptionsParameter>& options);
    // From then on, parse refuses an option given twice in one command line (under either of
    // its names) and a value option given an empty value or followed by another option in place
    // of its value, naming the option as written.
    void refuseRepeatsAndEmptyValues() { strict_ = true; }
    void parse(int argc, const char* const* argv);
    static void setOptionValue(OptionsParameter& option, const char* text);
    Any get(const char* name) const;

    void printUsage(const std::string& header) const;   // to standard output
    void printUsage(std::ostream& out, const std::string& header) const;

    const std::vector<OptionsParameter>& parameters() const { return parameters_; }

private:
    std::string optionText(const OptionsParameter& p) const;
    bool looksLikeOption(const std::string& word) const;

    std::vector<OptionsParameter> parameters_;
    bool doubleDash_;
    bool strict_ = false;
    std::map<std::string, std::size_t> index_;
};

}  // namespace Orvane::options_parser
