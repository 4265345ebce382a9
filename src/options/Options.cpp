/*
 * Turns a command line into typed option values and prints the matching usage text. Registration
 * puts each option in parameters_ and maps its long and short names to that position through
 * index_. Parsing finds the option by name, converts the next word to the type the option's value
 * already holds, and stores it there for get() to look up. Options must be registered before
 * parse(), because an unregistered name throws. doubleDash_ selects the accepted spelling and the
 * one shown in the usage, while strict_ adds checks during parsing. Bad input is reported by
 * exceptions.
 */
#include "options/Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "rules/DecimalText.h"

namespace Orvane::options_parser {

namespace {

// Floating values follow the standard string-to-number rules (leading blanks skipped, the longest
// number at the start taken, the rest ignored), but independent of the user's locale.
const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    return p;
}

// fn is the name of a standard conversion, so the message reads "invalid stoi argument".
[[noreturn]] void invalid(const char* fn) { throw std::invalid_argument(std::string("invalid ") + fn + " argument"); }
[[noreturn]] void outOfRange(const char* fn) { throw std::out_of_range(std::string(fn) + " argument out of range"); }

// An integer is the whole value, blanks around it aside, read by the one reader of integers:
// "42x", "1.5" and "0x10" are no integers.
template <class T>
T toInteger(const char* text, const char* fn) {
    const char* begin = text;
    const char* end = nullptr;
    tavrel_storage::trim_blanks(begin, end);
    tavrel_storage::IntegerFault fault;
    T value{};
    if constexpr (std::is_unsigned_v<T>) {
        uint64_t read = 0;
        // The limits of T go to the reader, so the cast below narrows an accepted number without
        // loss. After a fault the cast result is never returned, because both faults throw.
        fault = tavrel_storage::read_whole_unsigned(begin, end, std::numeric_limits<T>::max(), read);
        value = static_cast<T>(read);
    } else {
        int64_t read = 0;
        fault = tavrel_storage::read_whole_integer(begin, end, std::numeric_limits<T>::min(),
                                                   std::numeric_limits<T>::max(), read);
        value = static_cast<T>(read);
    }
    if (fault == tavrel_storage::IntegerFault::Invalid) invalid(fn);
    if (fault == tavrel_storage::IntegerFault::OutOfRange) outOfRange(fn);
    return value;
}

template <class T>
T toFloating(const char* text, const char* fn) {
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars reads a minus sign itself, so without this check "--5" or "+-5" would pass as a
    // number.
    if (*p == '+' || *p == '-') invalid(fn);
    const char* end = p + std::strlen(p);
    T value{};
    std::chars_format format = std::chars_format::general;
    // from_chars wants hex digits without the prefix, so "0x1.8" is read from "1.8" and gives 1.5.
    // "0xg" has no hex digit after the x, stays in the general format and reads as 0. The && chain
    // stops at the terminating null, so short text is not read past its end.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (std::isxdigit(static_cast<unsigned char>(p[2])) || p[2] == '.')) {
        format = std::chars_format::hex;   // as the C conversions accept
        p += 2;
    }
    auto [stop, ec] = std::from_chars(p, end, value, format);
    (void)stop;
    if (ec == std::errc::invalid_argument) invalid(fn);
    // Raised for a magnitude too large or too small for T, so a float option refuses "1e50".
    if (ec == std::errc::result_out_of_range) outOfRange(fn);
    return negative ? -value : value;
}

// Only these four spellings are words; other text must be an integer, and only a positive one is
// true. "2" gives true, "0" and "-3" give false, and "yes" throws.
bool toBool(const char* text) {
    const std::string s(text);
    if (s == "True" || s == "true") return true;
    if (s == "False" || s == "false") return false;
    return toInteger<int>(text, "stoi") > 0;
}

}  // namespace

Options::Options(bool doubleDash) : doubleDash_(doubleDash) {}

void Options::addOptions(const std::vector<OptionsParameter>& options) {
    for (const OptionsParameter& option : options) {
        parameters_.push_back(option);
        // The index holds positions, which stay right while parameters_ grows.
        const std::size_t position = parameters_.size() - 1;
        for (const std::string* n : {&option.name, &option.shortName}) {
            // Either name may be missing. Empty names are not indexed, so several options can lack
            // a short name without clashing.
            if (n->empty()) continue;
            if (!index_.emplace(*n, position).second) throw std::runtime_error("duplicate argument");
        }
    }
}

void Options::parse(int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) return;
    std::vector<bool> given(parameters_.size(), false);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        std::string name;
        // Checked before the dash rules, so these spellings work in both modes. They still need a
        // registered option called "help", otherwise the lookup below throws.
        if (arg == "-help" || arg == "--help" || arg == "-h") {
            name = "help";
        } else {
            if (arg.empty() || arg[0] != '-') throw std::runtime_error(arg + " is not an option");
            if (!doubleDash_) {
                if (arg.size() < 2 || arg[1] == '-') throw std::runtime_error(arg + " is not an option");
                name = arg.substr(1);
            } else if (arg.size() > 2 && arg[1] == '-') {
                // Long and short names share one index, so "--o" finds an option whose short name
                // is "o". In this mode "-abc" is refused: a single dash takes exactly one
                // character.
                name = arg.substr(2);
            } else if (arg.size() == 2) {
                name = arg.substr(1);
            } else {
                throw std::runtime_error(arg + " is not an option");
            }
        }
        const auto found = index_.find(name);
        if (found == index_.end()) throw std::runtime_error("Option " + name + " not found");
        OptionsParameter& option = parameters_[found->second];
        // given is kept by position, not by spelling, so "-o a --output b" counts as a repeat when
        // both name one option. Outside strict mode a repeat simply sets the value again.
        if (strict_ && given[found->second]) throw std::runtime_error("Option " + arg + " is given more than once");
        given[found->second] = true;
        if (option.isFlag) {
            option.setValue(true);
            continue;
        }
        if (i + 1 >= argc || argv[i + 1] == nullptr)
            throw std::runtime_error("Option " + (strict_ ? arg : name) + " needs a value");
        if (strict_ && *argv[i + 1] == '\0') throw std::runtime_error("Option " + arg + " has an empty value");
        // "-o --no_ffoa" lacks the folder: the option after it is never taken for it.
        if (strict_ && looksLikeOption(argv[i + 1])) throw std::runtime_error("Option " + arg + " needs a value");
        // The increment consumes the value, so the loop does not read it as an option. Outside
        // strict mode the next word is taken even when it starts with a dash.
        setOptionValue(option, argv[++i]);
    }
}

bool Options::looksLikeOption(const std::string& word) const {
    // A negative number ("-1", "-.5") is a value.
    const auto letter = [&](std::size_t at) {
        return word.size() > at && std::isalpha(static_cast<unsigned char>(word[at]));
    };
    if (word.size() < 2 || word[0] != '-') return false;
    // Must follow the spellings parse() accepts. With double dashes "-inf" is a value, as only a
    // single letter may follow one dash; in single-dash mode it counts as an option.
    if (doubleDash_) return (word[1] == '-' && word.size() > 2) || (word.size() == 2 && letter(1));
    return letter(1);
}

// The type held by option.value picks the conversion, so an option needs a value of its intended
// type before parsing. An empty value or an unlisted type ends in the final throw.
void Options::setOptionValue(OptionsParameter& option, const char* text) {
    const Any& v = option.value;
    if (v.is<unsigned int>()) option.setValue(toInteger<unsigned int>(text, "stoul"));
    else if (v.is<unsigned long long>()) option.setValue(toInteger<unsigned long long>(text, "stoull"));
    else if (v.is<int>()) option.setValue(toInteger<int>(text, "stoi"));
    else if (v.is<long>()) option.setValue(toInteger<long>(text, "stol"));
    else if (v.is<long long>()) option.setValue(toInteger<long long>(text, "stoll"));
    else if (v.is<float>()) option.setValue(toFloating<float>(text, "stof"));
    else if (v.is<double>()) option.setValue(toFloating<double>(text, "stod"));
    else if (v.is<long double>()) option.setValue(toFloating<long double>(text, "stold"));
    else if (v.is<std::string>()) option.setValue(std::string(text));
    else if (v.is<const char*>()) option.setValue(text);
    else if (v.is<bool>()) option.setValue(toBool(text));
    else throw std::runtime_error("Options::setOptionValue cannot parse argument.");
}

Any Options::get(const char* name) const {
    // A null name becomes the empty string, which addOptions() never indexes, so it throws like an
    // unknown name. Names are given without dashes.
    const auto found = index_.find(name ? name : "");
    if (found == index_.end()) throw std::out_of_range("invalid map<K, T> key");
    return parameters_[found->second].value;
}

// Gives "-o, --output <VALUE>", or "-o, -output <VALUE>" in single-dash mode. printUsage() both
// measures and prints this text, so its columns line up.
std::string Options::optionText(const OptionsParameter& p) const {
    std::string text;
    if (!p.shortName.empty()) text += "-" + p.shortName;
    if (!p.shortName.empty() && !p.name.empty()) text += ", ";
    if (!p.name.empty()) text += (doubleDash_ ? "--" : "-") + p.name;
    if (!p.isFlag) text += " <VALUE>";
    return text;
}

void Options::printUsage(const std::string& header) const { printUsage(std::cout, header); }

void Options::printUsage(std::ostream& out, const std::string& header) const {
    if (!header.empty()) out << header << '\n' << '\n';
    out << "Usage:" << '\n';

    std::size_t column = 0;
    for (const OptionsParameter& p : parameters_) column = std::max(column, optionText(p).size());
    const std::size_t width = std::max<std::size_t>(80, column + 46);
    // The 6 is the indent of 4 plus a gap of 2. A column of 20 leaves 54 characters of an 80-wide
    // page; a column of 50 widens the page to 96 and leaves 40. That minimum of 40 also keeps the
    // unsigned subtraction from wrapping.
    const std::size_t descWidth = width - column - 6;

    for (const OptionsParameter& p : parameters_) {
        const std::string text = optionText(p);
        int pieces = 0;
        // The first piece continues the option's own line and later ones start a new line at the
        // same column. The counter spans description, values and default, so whichever comes first
        // sits beside the option.
        auto writePiece = [&](const std::string& piece) {
            if (pieces == 0)
                out << std::string(column - text.size() + 2, ' ');
            else
                out << '\n' << std::string(column + 6, ' ');
            out << piece;
            ++pieces;
        };
        auto writeWrapped = [&](const std::string& all) {
            std::istringstream lines(all);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.empty()) {
                    // An empty piece keeps a blank line in the description as a paragraph break.
                    writePiece(line);
                    continue;
                }
                std::string rest = line;
                while (rest.size() > descWidth) {
                    // The search includes index descWidth, so a word ending exactly at the edge
                    // still fits. Both branches remove at least one character, so the loop ends.
                    const std::size_t blank = rest.rfind(' ', descWidth);
                    if (blank == std::string::npos) {
                        writePiece(rest.substr(0, descWidth));
                        rest.erase(0, descWidth);
                    } else {
                        writePiece(rest.substr(0, blank));
                        rest.erase(0, blank + 1);
                    }
                }
                // Nothing is left when the last break fell on a trailing blank; writing it would
                // add an empty row.
                if (!rest.empty()) writePiece(rest);
            }
        };

        out << "    " << text;
        writeWrapped(p.description);
        if (!p.validValues.empty()) {
            std::string values = "valid values:";
            for (const Any& v : p.validValues) values += " " + v.toString();
            // A list of valid values takes precedence over a range, and a range is shown only when
            // both ends are set.
            writeWrapped(values);
        } else if (p.rangeMin.hasValue() && p.rangeMax.hasValue()) {
            writeWrapped("valid range: [" + p.rangeMin.toString() + ", " + p.rangeMax.toString() + "]");
        }
        if (p.defaultValue.hasValue()) {
            const std::string d = p.defaultValue.toString();
            // A default with empty text is shown as a pair of quotes, so it does not look missing.
            writeWrapped("(default: " + (d.empty() ? std::string("\"\"") : d) + ")");
        }
        out << '\n';
    }
    out << '\n';
}

}  // namespace Orvane::options_parser
