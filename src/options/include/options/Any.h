// A command-line option value of one of eleven types. It remembers the type it stands for
// even while it holds no value, so a declared option knows how to convert its text.
#pragma once

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace Orvane::options_parser {

// The standard bad-typeid exception, with the text our callers print.
class BadTypeid : public std::bad_typeid {
public:
    const char* what() const noexcept override { return "bad typeid"; }
};

class Any {
public:
    class Base {
    public:
        virtual ~Base() = default;
        virtual std::shared_ptr<Base> clone() const = 0;
        virtual std::string toString() const = 0;
    };

    template <class T>
    class Derived : public Base {
    public:
        explicit Derived(const T& v) : value(v) {}
        std::shared_ptr<Base> clone() const override { return std::make_shared<Derived>(value); }
        std::string toString() const override {
            // Usage texts must not change with the user's locale.
            std::ostringstream out;
            out.imbue(std::locale::classic());
            if constexpr (std::is_same_v<T, bool>)
                out << (value ? "true" : "false");
            else if constexpr (std::is_same_v<T, long double>)
                out << static_cast<double>(value);
            else if constexpr (std::is_same_v<T, const char*>)
                out << (value ? value : "");
            else
                out << value;
            return out.str();
        }
        T value;
    };

    // Untyped and empty: matches none of the value types.
    Any() : type_(typeid(std::nullptr_t)) {}

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any> && !std::is_array_v<T>>>
    Any(const T& value) : holder_(std::make_shared<Derived<T>>(value)), type_(typeid(T)) {}
    Any(const char* value) : holder_(std::make_shared<Derived<const char*>>(value)), type_(typeid(const char*)) {}

    // Typed and empty.
    template <class T>
    static Any typed() {
        Any a;
        a.type_ = typeid(T);
        return a;
    }

    Any(const Any& other) : holder_(other.holder_ ? other.holder_->clone() : nullptr), type_(other.type_) {}
    Any(Any&& other) noexcept = default;
    Any& operator=(const Any& other) {
        if (this != &other) {
            holder_ = other.holder_ ? other.holder_->clone() : nullptr;
            type_ = other.type_;
        }
        return *this;
    }
    Any& operator=(Any&& other) noexcept = default;

    template <class T>
    bool is() const { return type_ == std::type_index(typeid(T)); }

    bool hasValue() const { return holder_ != nullptr; }

    template <class T>
    T& cast() {
        return const_cast<T&>(static_cast<const Any&>(*this).cast<T>());
    }
    template <class T>
    const T& cast() const {
        if (!holder_) throw std::runtime_error("value is undefined");
        if (!is<T>()) throw BadTypeid();
        return static_cast<const Derived<T>&>(*holder_).value;
    }

    template <class T>
    void set(const T& value) {
        if (!is<T>()) throw BadTypeid();
        if (holder_)
            static_cast<Derived<T>&>(*holder_).value = value;
        else
            holder_ = std::make_shared<Derived<T>>(value);
    }

    std::string toString() const { return holder_ ? holder_->toString() : std::string(); }

private:
    std::shared_ptr<Base> holder_;
    std::type_index type_;
};

}  // namespace Orvane::options_parser
