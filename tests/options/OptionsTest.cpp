/*
 * Runs option declarations through parsing, conversion and usage output, and compares exact values
 * and messages. Options maps long and short names to its parameters; parse finds the parameter for
 * an argument, converts the text that follows to the parameter's type and stores it through the
 * list or range check. Values persist between parse calls on one object, and several tests build
 * on that. The usage texts are compared character by character, so a change in spacing or wrapping
 * shows up here.
 */
#include "options/Options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::options_parser;

namespace {

// The windowed program's own declaration.
Options programOptions() {
    // False selects single-dash mode, where long names take one dash.
    Options o(false);
    o.addOptions({OptionsParameter({"help", ""}, "Shows this text."),
                  OptionsParameter({"qml", ""}, "Folder of the QML views.", std::string("qrc:/qml")),
                  OptionsParameter({"logconfig", ""}, "Logger configuration file.", std::string(""))});
    return o;
}

void parse(Options& o, std::vector<const char*> args) {
    // The first argument stands for the program name, as in argv, and is not read as an option.
    args.insert(args.begin(), "vantor");
    o.parse(static_cast<int>(args.size()), args.data());
}

// An empty result means that the command line was accepted. Values set before an error remain in
// `o`.
std::string errorOf(Options& o, std::vector<const char*> args) {
    try {
        parse(o, std::move(args));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(OptionsParse, HelpSpellingsInBothModes) {
    for (bool doubleDash : {false, true})
        for (const char* spelling : {"-h", "-help", "--help"}) {
            // A new object per spelling, so a value left by one cannot make the next one pass. The
            // option has no short name, yet -h still reaches it.
            Options o(doubleDash);
            o.addOptions({OptionsParameter({"help", ""}, "")});
            parse(o, {spelling});
            EXPECT_TRUE(o.get("help").cast<bool>()) << spelling;
        }
}

TEST(OptionsParse, SingleDashMode) {
    Options o = programOptions();
    EXPECT_FALSE(o.get("help").hasValue());
    // A value option takes the next argument whatever it looks like. Here "-help" becomes the text
    // of qml, and the help flag stays empty.
    parse(o, {"-qml", "-help"});
    EXPECT_EQ(o.get("qml").cast<std::string>(), "-help");
    EXPECT_FALSE(o.get("help").hasValue());

    // By default a repeated option is allowed and the last value wins.
    parse(o, {"-logconfig", "a b.yaml", "-logconfig", "c.yaml"});
    EXPECT_EQ(o.get("logconfig").cast<std::string>(), "c.yaml");

    // The messages differ by cause: an argument of the wrong form is quoted whole, while a
    // well-formed but unknown name appears without its dash.
    EXPECT_EQ(errorOf(o, {"--qml", "x"}), "--qml is not an option");
    EXPECT_EQ(errorOf(o, {"qml"}), "qml is not an option");
    EXPECT_EQ(errorOf(o, {"-"}), "- is not an option");
    EXPECT_EQ(errorOf(o, {"-nope"}), "Option nope not found");
    // A value option at the end has nothing to read.
    EXPECT_EQ(errorOf(o, {"-qml"}), "Option qml needs a value");
    // Parsing stops at the first error; earlier options keep their values.
    EXPECT_EQ(errorOf(o, {"-qml", "kept", "-bad", "-logconfig", "lost"}), "Option bad not found");
    EXPECT_EQ(o.get("qml").cast<std::string>(), "kept");
    EXPECT_EQ(o.get("logconfig").cast<std::string>(), "c.yaml");
    try {
        o.get("missing");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
}

TEST(OptionsParse, DoubleDashMode) {
    Options o(true);
    o.addOptions({OptionsParameter({"qml", "q"}, "", std::string()),
                  OptionsParameter({"-", ""}, "", 0)});
    parse(o, {"-q", "one"});
    EXPECT_EQ(o.get("qml").cast<std::string>(), "one");
    parse(o, {"--qml", "two"});
    // Both names lead to one parameter, so a value given by the long name is read back by the
    // short one.
    EXPECT_EQ(o.get("q").cast<std::string>(), "two");
    // In this mode one dash is for short names, so a long name behind it is refused before any
    // lookup.
    EXPECT_EQ(errorOf(o, {"-qml", "x"}), "-qml is not an option");
    // Two dashes do not end the options here. With an option named "-", they select it and the
    // next argument is its value.
    parse(o, {"--", "5"});
    EXPECT_EQ(o.get("-").cast<int>(), 5);
}

TEST(OptionsParse, DuplicateNames) {
    Options o(false);
    try {
        // The second option registers "beta" and then fails on "a". It therefore stays reachable
        // by its long name, "a" still leads to alpha, and gamma is never reached.
        o.addOptions({OptionsParameter({"alpha", "a"}, "", 1), OptionsParameter({"beta", "a"}, "", 2),
                      OptionsParameter({"gamma", ""}, "", 3)});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "duplicate argument");
    }
    // The clashing option stays listed, the ones after it are not added.
    ASSERT_EQ(o.parameters().size(), 2u);
    EXPECT_EQ(o.get("beta").cast<int>(), 2);
    EXPECT_EQ(o.get("a").cast<int>(), 1);
    EXPECT_THROW(o.get("gamma"), std::out_of_range);

    Options shortVsLong(false);
    // Long and short names share one set, so a short "x" collides with another option's long "x".
    EXPECT_THROW(shortVsLong.addOptions({OptionsParameter({"x", ""}, "", 1), OptionsParameter({"y", "x"}, "", 2)}),
                 std::runtime_error);
}

struct Conversion {
    // What matters here is the held type, which selects the conversion. The sample value itself is
    // replaced.
    Any type;
    const char* text;
    std::string expect;   // value text, or the error text
    bool error;
};

// Integer types must use up the whole text apart from surrounding blanks, while floating-point
// types take the longest valid start and ignore the rest. So "42x" is an error for an int, but
// "0.25abc" gives 0.25, "1,5" gives 1 and "0xg" gives 0.
TEST(OptionsParse, ConversionsByType) {
    // Integers are decimal, so "007" is 7 and "0x10" fails. Limits are tested on both sides:
    // 4294967295 fits an unsigned int and 4294967296 does not. A negative text for an unsigned
    // type is out of range and does not wrap, though "-0" is 0. A bool takes true or false as a
    // word, or an integer, where -3 counts as false. The hexadecimal float "0x1p3" is 1 times 2 to
    // the power 3, so 8. A short has no conversion and is refused even for "1".
    const Conversion table[] = {
        // An integer is the whole text, blanks around it aside.
        {Any(0), "42x", "invalid stoi argument", true},
        {Any(0), "1.5", "invalid stoi argument", true},
        {Any(0), "0x10", "invalid stoi argument", true},
        {Any(0), "1e3", "invalid stoi argument", true},
        {Any(0), "4 2", "invalid stoi argument", true},
        {Any(0), "  -17", "-17", false},
        {Any(0), "-17\t", "-17", false},
        {Any(0), "007", "7", false},
        {Any(0), "+8", "8", false},
        {Any(0), "x42", "invalid stoi argument", true},
        {Any(0), "", "invalid stoi argument", true},
        {Any(0), "2147483648", "stoi argument out of range", true},
        {Any(0), "-2147483648", "-2147483648", false},
        {Any(0u), "4294967295", "4294967295", false},
        {Any(0u), "4294967296", "stoul argument out of range", true},
        {Any(0u), "-1", "stoul argument out of range", true},
        {Any(0u), "abc", "invalid stoul argument", true},
        {Any(0u), "-0", "0", false},
        {Any(0u), "12abc", "invalid stoul argument", true},
        {Any(0ull), "18446744073709551615", "18446744073709551615", false},
        {Any(0ull), "18446744073709551616", "stoull argument out of range", true},
        {Any(0L), "-9223372036854775808", "-9223372036854775808", false},
        {Any(0LL), "9223372036854775808", "stoll argument out of range", true},
        {Any(0.0f), "0.25abc", "0.25", false},
        {Any(0.0f), "1e39", "stof argument out of range", true},
        {Any(0.0f), ".", "invalid stof argument", true},
        {Any(0.0), " -2.5e3", "-2500", false},
        {Any(0.0), "1,5", "1", false},
        {Any(0.0), "e5", "invalid stod argument", true},
        {Any(0.0), "0x1p3", "8", false},
        {Any(0.0), "0xg", "0", false},
        {Any(0.0), "-inf", "-inf", false},
        {Any(static_cast<long double>(0)), "0.5", "0.5", false},
        {Any(static_cast<long double>(0)), "q", "invalid stold argument", true},
        {Any(false), "1", "true", false},
        {Any(false), "0", "false", false},
        {Any(false), "-3", "false", false},
        {Any(false), "True", "true", false},
        {Any(true), "false", "false", false},
        {Any(false), "yes", "invalid stoi argument", true},
        {Any(false), "1abc", "invalid stoi argument", true},
        {Any(std::string()), " any text ", " any text ", false},
        {Any(static_cast<short>(0)), "1", "Options::setOptionValue cannot parse argument.", true},
    };
    for (const Conversion& c : table) {
        // The parameter starts out as an int, and assigning both holders then changes its type.
        // This lets one constructor call serve all rows of the table.
        OptionsParameter p({"v", ""}, "", 0);
        p.value = c.type;
        p.defaultValue = c.type;
        try {
            Options::setOptionValue(p, c.text);
            // Reached when the conversion did not throw, so a row that expects an error fails
            // here.
            EXPECT_FALSE(c.error) << c.text;
            EXPECT_EQ(p.value.toString(), c.expect) << c.text;
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.error) << c.text << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.expect) << c.text;
        }
    }
}

TEST(OptionsParse, ConvertedValueIsRangeChecked) {
    Options o(false);
    OptionsParameter level({"level", ""}, "", 3);
    level.rangeMin = 1;
    level.rangeMax = 6;
    o.addOptions({level});
    parse(o, {"-level", "6"});
    EXPECT_EQ(o.get("level").cast<int>(), 6);
    // The text converts without trouble; it is the check after conversion that refuses 7, just
    // above the inclusive upper bound of 6.
    EXPECT_THROW(parse(o, {"-level", "7"}), OptionsParameter::ParameterOutOfRange);
    // The array is passed to parse directly so that its third pointer can be compared. A const
    // char* option stores the argument's address and not a copy, so the text must live as long as
    // the value is used.
    const char* raw[] = {"vantor", "-r", "text"};
    Options r(false);
    r.addOptions({OptionsParameter({"r", ""}, "", "")});
    r.parse(3, raw);
    EXPECT_EQ(r.get("r").cast<const char*>(), raw[2]);
}

TEST(OptionsUsage, ProgramOptionsLayout) {
    Options o = programOptions();
    std::ostringstream out;
    o.printUsage(out, "bad option");
    // The longest option text, "-logconfig <VALUE>", has 18 characters. With four spaces before it
    // and two after, descriptions start at column 24. A flag shows neither <VALUE> nor a default,
    // and an empty default is printed as two quotes so that it stays visible.
    const std::string expected =
        "bad option\n"
        "\n"
        "Usage:\n"
        "    -help               Shows this text.\n"
        "    -qml <VALUE>        Folder of the QML views.\n"
        "                        (default: qrc:/qml)\n"
        "    -logconfig <VALUE>  Logger configuration file.\n"
        "                        (default: \"\")\n"
        "\n";
    EXPECT_EQ(out.str(), expected);

    std::ostringstream noHeader;
    o.printUsage(noHeader, "");
    // An empty message drops both the header line and the blank line after it.
    EXPECT_EQ(noHeader.str().rfind("Usage:\n", 0), 0u);
}

TEST(OptionsUsage, WrappingValidValuesAndRange) {
    Options o(true);
    OptionsParameter rate({"rate", "r"}, "", 48000u);
    rate.validValues = {Any(48000u), Any(96000u)};
    // Sixty characters without a space cannot wrap between words, so the text is split at 56 and
    // four characters move to the next line. The line break inside the description is kept.
    OptionsParameter gain({"gain", ""}, std::string(60, 'x') + "\nsecond line", 0.5);
    gain.rangeMin = 0.0;
    gain.rangeMax = 1.0;
    // The words up to "eleven" take 55 characters. Adding " twelve" would make 62, more than the
    // 56 available, so the break falls before it.
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    OptionsParameter bare({"bare", ""}, "");
    OptionsParameter wordy({"w", ""}, words);
    o.addOptions({rate, gain, bare, wordy});
    std::ostringstream out;
    o.printUsage(out, "");
    // Longest option text is "-r, --rate <VALUE>" (18): description column 24, 56 wide.
    const std::string pad(24, ' ');
    // With an empty description, the valid values move up onto the option's own line. An option
    // with nothing to say ends right after its name, without padding.
    const std::string expected =
        "Usage:\n"
        "    -r, --rate <VALUE>  valid values: 48000 96000\n" +
        pad + "(default: 48000)\n" +
        "    --gain <VALUE>      " + std::string(56, 'x') + "\n" +
        pad + "xxxx\n" +
        pad + "second line\n" +
        pad + "valid range: [0, 1]\n" +
        pad + "(default: 0.5)\n" +
        "    --bare\n" +
        "    --w                 one two three four five six seven eight nine ten eleven\n" +
        pad + "twelve\n" +
        "\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(OptionsParse, RepeatsAndEmptyValuesRefusedWhenAsked) {
    Options o(true);
    o.addOptions({OptionsParameter({"qml", "q"}, "", std::string()), OptionsParameter({"verbose", "V"}, "")});
    // The stricter rules are opt-in, because by default repeats are accepted, as the single-dash
    // test shows.
    o.refuseRepeatsAndEmptyValues();
    // The short and the long name count as one option. The message quotes the spelling that came
    // second, and a repeated flag is refused in the same way.
    EXPECT_EQ(errorOf(o, {"-q", "a", "--qml", "b"}), "Option --qml is given more than once");
    EXPECT_EQ(errorOf(o, {"-V", "--verbose"}), "Option --verbose is given more than once");
    EXPECT_EQ(errorOf(o, {"--qml", ""}), "Option --qml has an empty value");
    // Each command line counts on its own.
    EXPECT_EQ(errorOf(o, {"-q", "one"}), "");
    // The second call succeeds although the option already holds "one": repeats are counted within
    // one parse, not against stored values.
    EXPECT_EQ(errorOf(o, {"-q", "two"}), "");
    EXPECT_EQ(o.get("qml").cast<std::string>(), "two");
}
