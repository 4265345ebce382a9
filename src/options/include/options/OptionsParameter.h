// One declared command-line option: its value, default, allowed values and range.
#pragma once

#include "options/Any.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::options_parser {

class OptionsParameter {
public:
    class ParameterOutOfRange : public std::exception {
    public:
        const char* what() const noexcept override { return "OptionsParameter out of range"; }
    };
    class ParameterTypeMismatch : public std::exception {
    public:
        const char* what() const noexcept override { return "OptionsParameter type mismatch"; }
    };

    // (long name, short name); either may be empty.
    using Names = std::pair<std::string, std::string>;

    // An option that takes a value; it starts out holding its default.
    template <class T>
    OptionsParameter(const Names& names, std::string description, const T& defaultValue)
        : value(Any(normalise(defaultValue))),
          defaultValue(Any(normalise(defaultValue))),
          name(names.first),
          shortName(names.second),
          description(std::move(description)) {}

    // A flag: naming it on the command line sets it to true; until then it holds nothing.
    OptionsParameter(const Names& names, std::string description)
        : value(Any::typed<bool>()),
          defaultValue(Any::typed<bool>()),
          name(names.first),
          shortName(names.second),
          description(std::move(description)),
          isFlag(true) {}

    template <class T>
    void setValue(const T& v) {
        if (!value.is<T>()) throw ParameterTypeMismatch();
        if (rangeMin.hasValue() && rangeMax.hasValue()) {
            if (!rangeMin.is<T>() || !rangeMax.is<T>()) throw ParameterTypeMismatch();
            if (less(v, rangeMin.cast<T>()) || less(rangeMax.cast<T>(), v)) throw ParameterOutOfRange();
        }
        if (!validValues.empty()) {
            bool found = false;
            for (const Any& a : validValues)
                if (a.is<T>() && a.hasValue() && equal(a.cast<T>(), v)) { found = true; break; }
            if (!found) throw ParameterOutOfRange();
        }
        value.set(v);
    }

    Any value;
    Any defaultValue;
    std::vector<Any> validValues;
    Any rangeMin;
    Any rangeMax;
    std::string name;
    std::string shortName;
    std::string description;
    bool isFlag = false;

private:
    template <class T>
    static const T& normalise(const T& v) { return v; }
    static const char* normalise(const char* v) { return v; }

    // Unowned texts compare by their characters, never by address.
    template <class T>
    static bool less(const T& a, const T& b) { return a < b; }
    static bool less(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") < 0; }
    template <class T>
    static bool equal(const T& a, const T& b) { return a == b; }
    static bool equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};

}  // namespace Orvane::options_parser
