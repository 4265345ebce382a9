// The console program's command line: each option given once and its value read whole, a refusal
// on one line with its exit status, help and version, the sample master program, and the README's
// sample run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleFixture.h"

namespace {

namespace fs = std::filesystem;
using consoletest::Console;
using consoletest::Outcome;
using consoletest::replaceAll;
using consoletest::slurp;

// Runs the program on refused command lines, then checks the runs that need no input and the help
// text. Refusals are compared by the end of standard error, so a case still passes when other text
// comes before its message. In the table an input that cannot be opened gives 254, one of an
// unsupported type 253, and the other refusals 255.
TEST_F(Console, RefusalsPrintOneLineAndExitWithTheirCode)
{
    // A real master, so that the cases using it get past the input and are refused for the option
    // they set. The OTMF one serves the source frame rate case, which the table expects to fail
    // with a message about that input's own rate, and the conversions at the end.
    const std::string rpl = makeMaster("dub_out.rpl", TAVREL_STORAGE_MASTER_TYPE_RPL, 1.0);
    const std::string otmf = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const std::string wav = (dir_ / "x.wav").string();
    // Four bytes are enough here: the case expects the type to be refused, not the audio to be
    // read.
    std::ofstream(wav) << "RIFF";
    const std::string folder = (dir_ / "folder").string();
    fs::create_directories(folder);
    const std::string out = (dir_ / "out.tavrel").string();
    // The text in err may span several lines: the wav input expects two ERROR lines in a row, and
    // an unknown option its message followed by the help hint.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the last error line, empty when none is expected
    };
    // Two cases hide more than they show. "-f RPL" in capitals has to be accepted as a format for
    // the run to reach the refusal of an output that is its own input. "--ffoa -1" has to take
    // "-1" as the value, though it starts with a dash, to be refused as an invalid ffoa and not as
    // an option lacking its value.
    const std::vector<Case> cases = {
        {{"--bogus"}, 255, "ERROR: Error parsing command line: Option bogus not found\nRun with --help for the list of options.\n\n"},
        {{"--pm_in", folder}, 254, "ERROR: Cannot open input master file: " + folder + "\n"},
        {{"--pm_in", (dir_ / "missing.tavrel").string()}, 254,
         "ERROR: Cannot open input master file: " + (dir_ / "missing.tavrel").string() + "\n"},
        {{"--pm_in", (dir_ / "missing.rpl").string()}, 254,
         "ERROR: Cannot open input playlist file: " + (dir_ / "missing.rpl").string() + "\n"},
        {{"--pm_in", rpl, "--no_ffoa", "--ffoa", "10"}, 255, "ERROR: Conflicting FFOA parameters (no_ffoa and ffoa).\n"},
        {{"--pm_in", rpl, "--quality", "7"}, 255, "ERROR: Invalid quality: 7\n"},
        {{"--pm_in", rpl, "--quality", "2.5"}, 255, "ERROR: Invalid quality: 2.5\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "wav"}, 255, "ERROR: ADM BWF output (wav) is not supported.\n"},
        {{"--pm_in", wav}, 253, "ERROR: Unsupported master file type.\nERROR: Error found loading input file.\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "rpl", "--target_fps", "23.976"}, 255,
         "ERROR: Invalid target FPS for RPL format: 23.976\n"},
        {{"--pm_in", rpl, "-o", out, "--target_fps", "31"}, 255, "ERROR: Invalid target FPS: 31\n"},
        {{"--pm_in", rpl, "-o", out, "--source_fps", "abc"}, 255, "ERROR: Invalid source FPS: abc\n"},
        {{"--pm_in", rpl, "-o", out, "-f", "wave"}, 255, "ERROR: Invalid output format: wave\n"},
        {{"--pm_in", rpl, "-o", rpl, "-f", "RPL"}, 255,
         "ERROR: Output master is the same as source master: \"" + rpl + "\"\n"},
        {{"--pm_in", rpl, "-o", out, "--ffoa", "-1"}, 255, "ERROR: Invalid ffoa: -1\n"},
        {{"--pm_in", rpl, "-o", out, "--ffoa", "nan"}, 255, "ERROR: Invalid ffoa: nan\n"},
        {{"--pm_in", rpl, "-o", (dir_ / "o.mxf").string(), "-f", "mxf", "--target_fps", "29.97df"}, 255,
         "ERROR: Invalid target FPS for IMF format: 29.97df. An IMF output is 23.976, 24, 25 or 30 fps: give one of "
         "them with --target_fps.\n"},
        // Refused by the engine's own checks: the existing output is still there.
        {{"--pm_in", otmf, "-o", out, "--source_fps", "25"}, 255, "ERROR: Cannot overwrite input master frame rate.\n"},
        {{"--pm_in", rpl, "-o", (dir_ / "o.mxf").string(), "-f", "mxf", "--target_fps", "29.97"}, 255,
         "ERROR: Invalid target FPS for IMF format: 29.97. An IMF output is 23.976, 24, 25 or 30 fps: give one of "
         "them with --target_fps.\n"},
    };
    for (const Case& test : cases) {
        // Written anew for each case, so one case that damages the file cannot spoil the next. The
        // stream is a temporary, closed at the end of the statement, so the text is on disk before
        // the program starts.
        std::ofstream(out) << "keep";
        const Outcome r = run(test.args);
        EXPECT_EQ(r.status, test.status) << test.args[0] << " " << r.err;
        // This has to stop the test: with a shorter error the subtraction below would wrap round,
        // as sizes are unsigned, and substr would throw. An error of 10 characters against an
        // expected 30 would start at a huge position, not at -20.
        ASSERT_GE(r.err.size(), test.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - test.err.size()), test.err);
        EXPECT_EQ(slurp(out), "keep") << "a refused run leaves an existing output alone";
    }

    // No input is an error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-o", out}}) {
        // Once with no arguments and once with an output alone. Here the whole of standard error
        // is compared, so nothing may be printed before the message.
        const Outcome none = run(args);
        EXPECT_EQ(none.status, 255);
        EXPECT_EQ(none.err,
                  "ERROR: No input master: give its path with --pm_in (-i).\nRun with --help for the list of options.\n\n");
    }
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so a change of version number has to be made here too.
    EXPECT_EQ(version.out, std::string(VANTOR_CLI) + " v2.0.0_5410870\n");
    const Outcome languages = run({"--list_languages"});
    EXPECT_EQ(languages.status, 0);
    // The 44 characters are the header line with its padding: 15 for the code column, 28 for the
    // language column and the newline. The en-GB row below relies on the same 15, five letters and
    // ten spaces.
    EXPECT_EQ(languages.out.substr(0, 44), "RFC 5646 Code  Language                    \n");
    EXPECT_NE(languages.out.find("\nen-GB          English (UK)"), std::string::npos);
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Displays help"), std::string::npos);
    // Each converter by name: the hold is far below linear, not between it and the sincs.
    std::string words;  // the help with its line wrapping undone
    // A run of white space becomes one space, so "zero-order", a line break and an indent, then
    // "hold" reads "zero-order hold" and the searches below do not depend on where the help wraps.
    // The cast is needed because isspace is undefined for a negative char.
    for (const char c : help.out)
        if (!(std::isspace(static_cast<unsigned char>(c)) && !words.empty() && words.back() == ' '))
            words += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const char* name : {"0=best sinc", "1=medium sinc", "2=fastest sinc", "3=zero-order hold", "4=linear"})
        EXPECT_NE(words.find(name), std::string::npos) << name << "\n" << help.out;
    // The output formats offered are the ones that convert; the FFOA's unit is named.
    EXPECT_NE(words.find("output file format option: tavrel (or otmf), rpl, or mxf."), std::string::npos) << help.out;
    // Matches the letters anywhere in the help, so even a sentence saying that wav is not
    // supported would fail here.
    EXPECT_EQ(words.find("wav"), std::string::npos) << help.out;
    EXPECT_NE(words.find("Specifies first frame of action (FFOA) in timecode seconds"), std::string::npos) << help.out;
    // Both names of the OTMF format are tried. Each run has an output name of its own, so none
    // meets what another one wrote.
    for (const char* format : {"tavrel", "otmf", "rpl", "mxf"}) {
        const Outcome r = run({"--pm_in", otmf, "-o", (dir_ / ("offered_" + std::string(format))).string(), "-f",
                               format, "--quality", "4"});
        EXPECT_EQ(r.status, 0) << format << "\n" << r.err;
    }
}

// A value no conversion could take is refused before the input loads: the input here cannot be
// loaded at all, and only the value's own refusal shows.
TEST_F(Console, UnsupportedValuesAreRefusedBeforeTheInputLoads)
{
    const std::string input = (dir_ / "not_a_master.tavrel").string();
    std::ofstream(input) << "version: 0.5.1\n";
    const std::string out = (dir_ / "out").string();
    // Unlike in the test above, err is the whole of standard error: a message about the unreadable
    // input, before or after the refusal, fails the case.
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    // The ffoa case sits on the limit: 24 hours are 24 * 3600 = 86400 seconds, and that value
    // itself is already refused. The last case brings its own output because its message is about
    // the output's extension.
    const Case cases[] = {
        {{"--target_fps", "31"}, "ERROR: Invalid target FPS: 31\n"},
        {{"--target_fps", "24abc"}, "ERROR: Invalid target FPS: 24abc\n"},
        {{"--source_fps", "24 fps"}, "ERROR: Invalid source FPS: 24 fps\n"},
        {{"-f", "rpl", "--target_fps", "23.976"}, "ERROR: Invalid target FPS for RPL format: 23.976\n"},
        {{"-f", "mxf", "--target_fps", "29.97"},
         "ERROR: Invalid target FPS for IMF format: 29.97. An IMF output is 23.976, 24, 25 or 30 fps: give one of them "
         "with --target_fps.\n"},
        {{"-f", "wave"}, "ERROR: Invalid output format: wave\n"},
        {{"--ffoa", "86400"}, "ERROR: Invalid ffoa: 86400 (beyond 24 hours)\n"},
        {{"--ffoa", "1,5"}, "ERROR: Invalid ffoa: 1,5\n"},
        {{"-f", "mxf", "-l", "xx"}, "ERROR: Invalid primary language code: xx\n"},
        {{"-f", "rpl", "-o", out + ".tavrel"},
         "ERROR: The output \"" + out + ".tavrel\" is named as an OTMF master file (.tavrel), but the chosen output "
         "format is an RPL print master (.rpl). Name the output with .rpl, or choose the .tavrel format.\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args = {"--pm_in", input};
        // An output is added only when the case has none. A second -o would be refused as a
        // repeated option, and that message would replace the one expected.
        if (std::find(test.options.begin(), test.options.end(), "-o") == test.options.end())
            args.insert(args.end(), {"-o", out});
        args.insert(args.end(), test.options.begin(), test.options.end());
        const Outcome r = run(args);
        // Naming the value in the message needs at least two words in options: a case with a lone
        // flag would read past the end of the vector.
        EXPECT_EQ(r.status, 255) << test.options[1];
        EXPECT_EQ(r.err, test.err);
        // A second sign that the run ended at its options: no progress was reported on standard
        // output.
        EXPECT_EQ(r.out.find("Progress"), std::string::npos) << r.out;
    }
}

// Runs the sample master program in place of the console program, by the third argument of run.
// Its exit status for a refused path is 2, not one of the console program's codes.
TEST_F(Console, DemoMasterAnswersHelpAndRefusesPathsThatLookLikeOptions)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // on standard output for help, standard error otherwise
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: "},
        {{"-h"}, 0, "usage: "},
        {{"--out.tavrel"}, 2, "a path must not start with '-'"},
        {{"-x"}, 2, "a path must not start with '-'"},
    };
    for (const Case& test : cases) {
        const Outcome r = run(test.args, "", VANTOR_DEMO_MASTER);
        EXPECT_EQ(r.status, test.status) << test.args[0] << r.err;
        // Help is expected on standard output and a refusal on standard error, so the stream to
        // search follows from the status.
        EXPECT_NE((test.status == 0 ? r.out : r.err).find(test.text), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir_ / test.args[0])) << "no master named after the option";
    }
    // A name that starts with a dash can still be used by putting "./" before it. The file is then
    // found in the test's folder, which shows that relative paths land there and gives the check
    // for stray files above its meaning.
    const Outcome made = run({"./-demo.tavrel"}, "", VANTOR_DEMO_MASTER);
    ASSERT_EQ(made.status, 0) << made.err;
    // 20 seconds at 48000 samples a second, 960000 in all.
    EXPECT_EQ(open((dir_ / "-demo.tavrel").string()).samples, 20u * 48000u);
}

// What counts is the number, not its spelling: 2.4e1 and 240e-1 are both 24, and the program
// reports the rate as plain "24" whatever was typed.
TEST_F(Console, FrameRatesReadInAnyNumericForm)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    for (const std::string text : {"2.4e1", "24.0", "24e0", "+24", "240e-1"}) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.rpl").string(), "-f", "rpl", "--target_fps", text});
        EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
        EXPECT_NE(r.out.find("Output FPS: \"24\" (24)."), std::string::npos) << text << "\n" << r.out;
    }
    // The first two are not numbers: one has no digits before its exponent, the other none after
    // it. The third is well formed but comes to 240, which is no supported rate.
    for (const std::string text : {"e24", "2.4e", "24e1"}) {
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "out.rpl").string(), "-f", "rpl", "--target_fps", text});
        EXPECT_EQ(r.status, 255) << text;
        EXPECT_NE(r.err.find("Invalid target FPS"), std::string::npos) << text << "\n" << r.err;
    }
}

// Every option value is read whole and each option given once: anything else is refused with a
// line that names the value or the option, and nothing on disk changes.
TEST_F(Console, OptionsAreReadWholeAndOnce)
{
    const std::string input = makeMaster("a.tavrel", TAVREL_STORAGE_MASTER_TYPE_OTMF, 0.5);
    const std::string out = (dir_ / "out.tavrel").string();
    // Faults in the form of the command line carry this prefix and the help hint, while a bad
    // value gets a plain line without them.
    const std::string parsing = "ERROR: Error parsing command line: ";
    const std::string help = "\nRun with --help for the list of options.\n\n";
    struct Case {
        std::vector<std::string> options;
        std::string err;  // the end of standard error
    };
    // A repeat is counted per option, not per spelling: -o followed by --output_path is refused,
    // naming the later spelling, and so is giving the same value twice. The --pm_in case looks
    // single but is the second one, as the loop has already given the input. The value 0x1p3 is 8
    // to the C library's number parser, so it shows that hexadecimal forms are turned away on
    // purpose.
    const std::vector<Case> cases = {
        {{"--target_fps", "25abc"}, "ERROR: Invalid target FPS: 25abc\n"},
        {{"--target_fps", "25 fps"}, "ERROR: Invalid target FPS: 25 fps\n"},
        {{"--target_fps", "23.976xyz"}, "ERROR: Invalid target FPS: 23.976xyz\n"},
        {{"--target_fps", "29.97dfx"}, "ERROR: Invalid target FPS: 29.97dfx\n"},
        {{"--target_fps", "24e1"}, "ERROR: Invalid target FPS: 24e1\n"},
        {{"--target_fps", " 25"}, "ERROR: Invalid target FPS:  25\n"},
        {{"--target_fps", "25df"}, "ERROR: Invalid target FPS: 25df\n"},
        {{"--source_fps", "24abc"}, "ERROR: Invalid source FPS: 24abc\n"},
        {{"--ffoa", "3601abc"}, "ERROR: Invalid ffoa: 3601abc\n"},
        {{"--ffoa", "90000"}, "ERROR: Invalid ffoa: 90000 (beyond 24 hours)\n"},
        {{"--ffoa", "86400"}, "ERROR: Invalid ffoa: 86400 (beyond 24 hours)\n"},
        {{"--quality", "2x"}, "ERROR: Invalid quality: 2x\n"},
        {{"-f", "rpl", "-f", "mxf"}, parsing + "Option -f is given more than once" + help},
        {{"-o", out, "--output_path", out}, parsing + "Option --output_path is given more than once" + help},
        {{"--target_fps", "25", "--target_fps", "24"}, parsing + "Option --target_fps is given more than once" + help},
        {{"--source_fps", "24", "--source_fps", "24"}, parsing + "Option --source_fps is given more than once" + help},
        {{"--ffoa", "1", "--ffoa", "2"}, parsing + "Option --ffoa is given more than once" + help},
        {{"-l", "en", "--primary_lang", "fr"}, parsing + "Option --primary_lang is given more than once" + help},
        {{"--quality", "1", "--quality", "1"}, parsing + "Option --quality is given more than once" + help},
        {{"--no_ffoa", "--no_ffoa"}, parsing + "Option --no_ffoa is given more than once" + help},
        {{"--pm_in", input}, parsing + "Option --pm_in is given more than once" + help},
        {{"-o", ""}, parsing + "Option -o has an empty value" + help},
        {{"--output_path", ""}, parsing + "Option --output_path has an empty value" + help},
        {{"--target_fps", ""}, parsing + "Option --target_fps has an empty value" + help},
        {{"--source_fps", ""}, parsing + "Option --source_fps has an empty value" + help},
        {{"--ffoa", ""}, parsing + "Option --ffoa has an empty value" + help},
        {{"-l", ""}, parsing + "Option -l has an empty value" + help},
        {{"-f", ""}, parsing + "Option -f has an empty value" + help},
        {{"--quality", ""}, parsing + "Option --quality has an empty value" + help},
        // A value option followed by another option lacks its value: it never takes the option.
        {{"-o", "--no_ffoa"}, parsing + "Option -o needs a value" + help},
        {{"--target_fps", "-o", out}, parsing + "Option --target_fps needs a value" + help},
        {{"-l", "-f", "mxf"}, parsing + "Option -l needs a value" + help},
        {{"--ffoa", "--no_ffoa"}, parsing + "Option --ffoa needs a value" + help},
        {{"-o", out, "--quality"}, parsing + "Option --quality needs a value" + help},
        {{"-f", "mxf", "-l", "xx"}, "ERROR: Invalid primary language code: xx\n"},
        {{"--ffoa", "0x1p3"}, "ERROR: Invalid ffoa: 0x1p3\n"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args = {"--pm_in", input};
        // Both spellings are looked for, as either one next to an added -o would be refused as a
        // repeat and hide the refusal under test.
        if (std::find(test.options.begin(), test.options.end(), "-o") == test.options.end() &&
            std::find(test.options.begin(), test.options.end(), "--output_path") == test.options.end())
            args.insert(args.end(), {"-o", out});
        // The case's options go last, so a trailing --quality really is the final word, with
        // nothing after it to be taken as its value.
        args.insert(args.end(), test.options.begin(), test.options.end());
        std::ofstream(out) << "keep";
        const Outcome r = run(args);
        // As above, a case needs at least two words, since the message reads the second.
        EXPECT_EQ(r.status, 255) << test.options[0] << " " << test.options[1];
        ASSERT_GE(r.err.size(), test.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - test.err.size()), test.err);
        EXPECT_EQ(slurp(out), "keep") << "a refused run leaves an existing output alone";
        EXPECT_FALSE(fs::exists(dir_ / "--no_ffoa")) << "no folder named after an option";
    }
    // Drop frame is a suffix of 29.97 only, in either case.
    for (const std::string text : {"29.97df", "29.97DF"}) {
        // Written to a file of its own. Both spellings are expected back in lower case, as
        // "29.97df".
        const Outcome r = run({"--pm_in", input, "-o", (dir_ / "df.tavrel").string(), "--target_fps", text,
                               "--quality", "4"});
        EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
        EXPECT_NE(r.out.find("Output FPS: \"29.97df\""), std::string::npos) << r.out;
    }
}

// The README's sample run prints what the README shows, line for line.
TEST_F(Console, TheReadmeShowsWhatTheSampleRunPrints)
{
    // The expected text is cut out of the README: the first code block after the words "which
    // prints ". Rewording that sentence breaks the test even when the block itself is right.
    const std::string readme = slurp(VANTOR_README);
    const std::string intro = "which prints ";
    const std::size_t said = readme.find(intro);
    ASSERT_NE(said, std::string::npos);
    // The fence must have no language name after it. With one, this search would pass over the
    // opening fence and stop at the closing one. The name open is an offset here and hides the
    // fixture's open within this test.
    const std::size_t open = readme.find("```\n", said);
    ASSERT_NE(open, std::string::npos);
    // Starts four characters on, past the three backticks and the newline, or it would find the
    // opening fence again.
    const std::size_t close = readme.find("```\n", open + 4);
    ASSERT_NE(close, std::string::npos);
    // With open at 100 and close at 150 this takes 46 characters from 104, up to and including the
    // newline before the closing fence, which the program prints too.
    std::string shown = readme.substr(open + 4, close - open - 4);
    // The sample writes under /tmp/demo; here under the test's folder.
    const std::string folder = (dir_ / "demo").string();
    replaceAll(shown, "/tmp/demo", folder);
    // The test does not create the demo folder, so the sample program has to. A failure stops the
    // test, since the conversion below would have no input.
    ASSERT_EQ(run({folder + "/demo.tavrel"}, "", VANTOR_DEMO_MASTER).status, 0);
    const Outcome r = run({"--pm_in", folder + "/demo.tavrel", "--output_path", folder + "/out", "--output_format",
                           "rpl", "--target_fps", "25"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so any change to what a conversion prints needs the same
    // change in the README.
    EXPECT_EQ(r.out, shown);
}

}  // namespace
