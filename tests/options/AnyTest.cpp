/*
 * Pins down the value holder behind the option parser, then the checks built on it. An Any has a
 * type that may exist without a value, and set accepts that type alone, with no conversion.
 * OptionsParameter passes new values through a type check and then a list or range check before
 * they replace the current value.
 */
#include "options/Any.h"
#include "options/OptionsParameter.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>

using namespace Orvane::options_parser;

TEST(Any, CopiesNeverShareTheirValue) {
    Any source(std::string("a"));
    Any copy(source);
    copy.set(std::string("b"));
    EXPECT_EQ(source.cast<std::string>(), "a");
    EXPECT_EQ(copy.cast<std::string>(), "b");
    Any assigned;
    assigned = source;
    // cast returns a reference into the holder, so this write would show up in source if the
    // assignment had shared storage.
    assigned.cast<std::string>() = "c";
    EXPECT_EQ(source.cast<std::string>(), "a");
}

TEST(Any, TypedEmptyAndUntyped) {
    // A typed empty holder knows what it will accept before it holds anything. Parameters declared
    // without a default rely on this.
    Any typed = Any::typed<int>();
    EXPECT_TRUE(typed.is<int>());
    EXPECT_FALSE(typed.hasValue());
    EXPECT_EQ(typed.toString(), "");
    try {
        typed.cast<int>();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "value is undefined");
    }
    typed.set(7);
    EXPECT_EQ(typed.cast<int>(), 7);

    Any untyped;
    EXPECT_FALSE(untyped.is<int>());
    EXPECT_FALSE(untyped.is<bool>());
    // With no type to compare against, even a first set is refused. An untyped holder gets its
    // type through assignment, as `assigned` does above.
    EXPECT_THROW(untyped.set(1), std::bad_typeid);
}

TEST(Any, SetOfAnotherTypeIsBadTypeid) {
    Any f(1.5f);
    try {
        // 2.5 is a double and the holder has a float. The refused set leaves the old 1.5f in
        // place.
        f.set(2.5);
        FAIL();
    } catch (const std::bad_typeid& e) {
        EXPECT_STREQ(e.what(), "bad typeid");
    }
    EXPECT_EQ(f.cast<float>(), 1.5f);
}

TEST(Any, TextsAreLocaleIndependent) {
    // A comma-decimal global locale must not leak into usage texts.
    std::locale previous;
    // The German locale may not be installed. The checks then run under the current locale, so its
    // absence does not fail the test.
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(Any(true).toString(), "true");
    EXPECT_EQ(Any(false).toString(), "false");
    EXPECT_EQ(Any(0.5).toString(), "0.5");
    EXPECT_EQ(Any(1.0f / 3.0f).toString(), "0.333333");
    EXPECT_EQ(Any(static_cast<long double>(1) / 3).toString(), "0.333333");
    // Floating-point texts carry six significant digits, so 1234567 is rounded to 1.23457e+06.
    EXPECT_EQ(Any(1234567.0).toString(), "1.23457e+06");
    EXPECT_EQ(Any(-42).toString(), "-42");
    EXPECT_EQ(Any(18446744073709551615ull).toString(), "18446744073709551615");
    EXPECT_EQ(Any("raw").toString(), "raw");
    EXPECT_TRUE(Any("raw").is<const char*>());
    // The global locale belongs to the whole process, so it is put back for the tests that run
    // later.
    std::locale::global(previous);
}

using Param = OptionsParameter;

TEST(OptionsParameter, RangeIsInclusiveAndNeedsBothBounds) {
    Param p({"count", "c"}, "how many", 5);
    p.rangeMin = 1;
    p.rangeMax = 10;
    p.setValue(1);
    EXPECT_EQ(p.value.cast<int>(), 1);
    p.setValue(10);
    EXPECT_EQ(p.value.cast<int>(), 10);
    EXPECT_THROW(p.setValue(0), Param::ParameterOutOfRange);
    EXPECT_THROW(p.setValue(11), Param::ParameterOutOfRange);
    EXPECT_EQ(p.value.cast<int>(), 10);
    EXPECT_EQ(p.defaultValue.cast<int>(), 5);

    Param half({"count", ""}, "", 5);
    // With a lower bound alone there is no range, so -100 passes although it is below 1.
    half.rangeMin = 1;
    half.setValue(-100);
    EXPECT_EQ(half.value.cast<int>(), -100);
}

TEST(OptionsParameter, ValidValuesWinOverRangeAndMatchOnlyTheirType) {
    Param p({"n", ""}, "", 2);
    p.rangeMin = 1;
    p.rangeMax = 10;
    // The list holds 3 as a long. An int 3 therefore finds no match and is refused, even though it
    // lies within 1 to 10: once a list exists, the range is not consulted.
    p.validValues = {Any(2), Any(4), Any(3L)};
    p.setValue(4);
    EXPECT_THROW(p.setValue(3), Param::ParameterOutOfRange);
    EXPECT_EQ(p.value.cast<int>(), 4);

    Param s({"mode", ""}, "", std::string("a"));
    s.validValues = {Any(std::string("a")), Any(std::string("b"))};
    s.setValue(std::string("b"));
    EXPECT_THROW(s.setValue(std::string("c")), Param::ParameterOutOfRange);
}

TEST(OptionsParameter, TypeMismatchAndTextComparison) {
    Param f({"gain", ""}, "", 1.0f);
    try {
        f.setValue(2.0);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "OptionsParameter type mismatch");
    }
    Param p({"n", ""}, "", 1);
    try {
        // No bounds are set yet, so 20 is accepted. Setting them later does not recheck the stored
        // value; the next setValue is what fails.
        p.setValue(20);
        p.rangeMin = 1;
        p.rangeMax = 10;
        p.setValue(20);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "OptionsParameter out of range");
    }

    // Unowned texts compare by characters, not by address.
    char buffer[] = "b";
    Param c({"c", ""}, "", "a");
    c.validValues = {Any("a"), Any("b")};
    c.setValue(static_cast<const char*>(buffer));
    // This compares addresses. The parameter keeps the caller's pointer and not the matching list
    // entry, so the caller's text has to outlive it.
    EXPECT_EQ(c.value.cast<const char*>(), buffer);
    Param r({"r", ""}, "", std::string("m"));
    r.rangeMin = std::string("b");
    r.rangeMax = std::string("d");
    r.setValue(std::string("c"));
    // Strings are ordered by characters: "da" sorts after its prefix "d" and so lies above the
    // upper bound.
    EXPECT_THROW(r.setValue(std::string("da")), Param::ParameterOutOfRange);
}

TEST(OptionsParameter, FlagAndCopy) {
    // Leaving out the default makes the parameter a flag: a bool that stays empty until it is
    // given.
    Param help({"help", "h"}, "shows this");
    EXPECT_TRUE(help.isFlag);
    EXPECT_TRUE(help.value.is<bool>());
    EXPECT_FALSE(help.value.hasValue());
    Param copy(help);
    copy.setValue(true);
    EXPECT_FALSE(help.value.hasValue());
    EXPECT_TRUE(copy.value.cast<bool>());
}
