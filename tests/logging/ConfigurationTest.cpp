/*
 * Runs configuration text through the tokenizer and the reader, then checks the effect on a
 * manager. Errors come back in two ways: some are thrown and returned by apply, others are written
 * to a stream and read through printed. Settings take effect as they are read, so those before an
 * error stay. Each fixture test has its own manager and folder, but repeated apply calls within
 * one test add up on the same manager.
 */
#include "LoggingTestSupport.h"

#include "logging/Configuration.h"
#include "logging/Logger.h"
#include "logging/Manager.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane::Logging;
using namespace LoggingTest;

TEST(ConfigurationTokens, SplitsOnBlanksPunctuationAndComments) {
    // A comment starts only where a token begins: DEBUG// stays one word and the note after it
    // becomes a token. Right after a closed block comment, // is a token too. Braces and colons
    // end a word without a blank.
    const struct {
        const char* line;
        std::vector<std::string> tokens;
    } table[] = {
        {"level:DEBUG", {"level", ":", "DEBUG"}},
        {"  X{level :\tINFO}\r", {"X", "{", "level", ":", "INFO", "}"}},
        {"level: DEBUG // note", {"level", ":", "DEBUG"}},
        {"level: DEBUG// note", {"level", ":", "DEBUG//", "note"}},
        {"/* c */ level: INFO", {"level", ":", "INFO"}},
        {"/* c */// not a comment here", {"//", "not", "a", "comment", "here"}},
        {"a/b c/*open", {"a/b", "c", "/*"}},
        {"a /* x */ b", {"a", "b"}},
        {"", {}},
        {"   // only", {}},
    };
    for (const auto& row : table) {
        std::vector<std::string> got;
        std::size_t pos = 0;
        const std::string line = row.line;
        for (std::string t = nextConfigToken(line, pos); !t.empty(); t = nextConfigToken(line, pos)) {
            got.push_back(t);
            if (t == "/*") break;
            // Ends the test if the tokenizer stops moving pos, which would otherwise loop for
            // ever.
            ASSERT_LT(got.size(), 20u);
        }
        EXPECT_EQ(got, row.tokens) << row.line;
    }
    EXPECT_EQ(parseLevel("TRACE"), Level::TRACE);
    EXPECT_THROW(parseLevel("trace"), std::runtime_error);
}

namespace {

class ConfigurationFile : public testing::Test {
protected:
    // Applies the text; returns the raised error text, or "" when none.
    std::string apply(const std::string& text) {
        writeFile(path_, text);
        // Drops what the previous call printed; the manager is not reset.
        errors_.str("");
        try {
            readConfiguration(*m_, path_, errors_);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    Level levelOf(const char* name) { return Logger(*m_, name).level(); }
    std::string printed() const { return errors_.str(); }

    // Must stay ahead of path_, which is built from it. Members are destroyed in reverse order, so
    // the manager goes before the folder its log files are in.
    TempFolder tmp_;
    std::string path_ = tmp_.path("logger.yaml");
    ManagerPtr m_ = makeManager();
    std::ostringstream errors_;
};

}  // namespace

TEST_F(ConfigurationFile, EmptyOrCommentsOnlyChangeNothing) {
    for (const char* text : {"", "// a\n   \n/* b */\n", "\n\n"}) {
        EXPECT_EQ(apply(text), "");
        EXPECT_EQ(printed(), "");
        EXPECT_EQ(levelOf("any"), Level::WARN);
    }
    // A missing file reads as an empty one.
    path_ = tmp_.path("missing.yaml");
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // Called directly, because apply would create the file first.
    readConfiguration(*m_, path_, errors_);
}

TEST_F(ConfigurationFile, FullFileSetsLoggersDefaultsAndChains) {
    const std::string log = tmp_.path("v.log");
    EXPECT_EQ(apply("// start-up\n"
                    "loggers {\n"
                    "  DEFAULT { level: INFO output: STRING }\n"
                    "  BackEndProxy { level: DEBUG }\n"
                    "  Quiet { level: ERROR\n output: " + log + " }\n"
                    "}\n"
                    "chains { " + log + " : STRING }\n"
                    "loggers { Quiet { level: DEFAULT } }\n"),
              "");
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(levelOf("BackEndProxy"), Level::DEBUG);
    EXPECT_EQ(levelOf("Quiet"), Level::INFO);   // follows the default again
    EXPECT_EQ(levelOf("Other"), Level::INFO);
    Logger quiet(*m_, "Quiet");
    // Quiet writes to the file and the chain copies the line to STRING, so both have it.
    quiet << Level::INFO << "both" << End();
    EXPECT_TRUE(isLine(splitLines(readFile(log)).at(0), "INFO  ", "Quiet", "both"));
    EXPECT_TRUE(isLine(splitLines(m_->takeStringText()).at(0), "INFO  ", "Quiet", "both"));
    EXPECT_EQ(apply("loggers { Quiet { output: DEFAULT } }"), "");
    quiet << Level::INFO << "default" << End();
    // The text is compared whole, newline included, which proves that just one line arrived.
    EXPECT_TRUE(isLine(m_->takeStringText(), "INFO  ", "Quiet", "default\n"));
    EXPECT_EQ(splitLines(readFile(log)).size(), 1u);
}

TEST_F(ConfigurationFile, RaisedErrorsKeepEarlierSettings) {
    EXPECT_EQ(apply("loggers {\n X { level: DEBUG }\n"), "Group loggers not closed at end of file");
    EXPECT_EQ(levelOf("X"), Level::DEBUG);
    // INFO is applied before the bad value is reached. DEBUG//x is one word and so no level; with
    // a blank before the // the next call succeeds.
    EXPECT_EQ(apply("loggers { Y { level: INFO level: DEBUG//x } }"), "invalid level");
    EXPECT_EQ(levelOf("Y"), Level::INFO);
    EXPECT_EQ(apply("loggers { Y { level: TRACE // x\n } }"), "");
    EXPECT_EQ(levelOf("Y"), Level::TRACE);
    // The default level has no other level to follow, so DEFAULT is refused here.
    EXPECT_EQ(apply("loggers { DEFAULT { level: DEFAULT } }"), "invalid level");
    EXPECT_EQ(apply("loggers { Z { level: INFO } }\n/* open"), "Comment not terminated at end of file");
    EXPECT_EQ(levelOf("Z"), Level::INFO);
    EXPECT_EQ(apply("loggers { Z { level: ERROR } }\n/* open\n"), "Comment not terminated at end of file");
    EXPECT_EQ(apply("loggers { Z { level: ERROR } }\n/* open\n\n"), "");
    EXPECT_EQ(apply("loggers { Z { /* open } }\n level: DEBUG } }\n"), "");
    EXPECT_EQ(levelOf("Z"), Level::DEBUG);
    EXPECT_EQ(apply("loggers { W {\n/* c */ level: INFO } }"), "");
    EXPECT_EQ(levelOf("W"), Level::INFO);
    EXPECT_EQ(apply("chains { STRING : SYSLOG SYSLOG : STRING }"), "Chaining SYSLOG to STRING would make a loop");
}

TEST_F(ConfigurationFile, PrintedErrors) {
    EXPECT_EQ(apply("}\nloggers { A { level: ERROR } }"), "");
    EXPECT_EQ(printed(), "expected loggers or chains, got: }\n");
    EXPECT_EQ(levelOf("A"), Level::WARN);   // reading stopped

    // B is closed and applied before the nameless brace, which ends the reading ahead of C.
    EXPECT_EQ(apply("loggers { B { level: INFO } { C { level: ERROR } }"), "");
    EXPECT_EQ(printed(), "unexpected {\n");
    EXPECT_EQ(levelOf("B"), Level::INFO);
    EXPECT_EQ(levelOf("C"), Level::WARN);

    // These go on reading; a value may follow its key without a colon.
    EXPECT_EQ(apply("loggers { D { colour: red level ERROR :: } }"), "");
    EXPECT_EQ(printed(), "unexpected key colour\nunexpected :\n");
    EXPECT_EQ(levelOf("D"), Level::ERROR);
}

TEST_F(ConfigurationFile, OverlongLineEndsTheReading) {
    // The text before the padding has 32 characters, and 32 + 223 = 255, a length that is still
    // read.
    const std::string fits = "loggers { E { level: INFO } } //" + std::string(255 - 32, 'x');
    ASSERT_EQ(fits.size(), 255u);
    EXPECT_EQ(apply(fits + "\n"), "");
    EXPECT_EQ(levelOf("E"), Level::INFO);
    // The second line has 323 characters. Not even its part before the comment is applied, and the
    // reader acts as at the end of the file, with the group still open.
    EXPECT_EQ(apply("loggers {\n F { level: DEBUG } // " + std::string(300, 'x') + "\n}\n"),
              "Group loggers not closed at end of file");
    EXPECT_EQ(levelOf("F"), Level::WARN);
}
