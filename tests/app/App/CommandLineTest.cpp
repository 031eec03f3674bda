/*
 * Checks how program arguments turn into a request, and how that request is answered with an exit
 * status and text on two streams. Tables feed argument lists to parseCommandLine, and string
 * streams stand in for the terminal when answerCommandLine writes. The last test starts one step
 * earlier, at a raw argv array, and follows damaged bytes to the error text and to a smoke run's
 * standard output.
 */
#include "app/App/CommandLine.hpp"
#include "app/App/SmokeCommandLine.hpp"
#include "core/Base/OutsideText.hpp"
#include "core/Base/UnicodeText.hpp"
#include "tests/support/MalformedUTF8.hpp"

#include <gtest/gtest.h>
#include <sstream>

using quillora::app::answerCommandLine;
using quillora::app::CommandLineRequest;
using quillora::app::parseCommandLine;

TEST(CommandLine, answersVersionHelpAndRejectsUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // An empty expectation is found at position 0 of whatever was written, so such a row
        // leaves that stream unchecked.
        std::string outContains;
        std::string errContains;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, QUILLORA_VERSION, ""}, {{"-v"}, 0, "翎澜", ""},
        {{"--help"}, 0, "--version", ""},         {{"--bogus"}, 2, "", "未知参数：--bogus"},
        {{"--bogus", "--help"}, 2, "", "--help"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(answerCommandLine(parseCommandLine(c.args), out, err), c.status) << c.args[0];
        EXPECT_NE(out.str().find(c.outContains), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
}

TEST(CommandLine, takesCommandsOfTheTrayTheHotKeysAndQuitInOrder) {
    struct Case {
        std::vector<std::string> args;
        CommandLineRequest::Kind kind;
        std::vector<std::string> commands;
        std::vector<std::string> arguments;
    };
    using K = CommandLineRequest::Kind;
    // Both spellings of the option may be mixed and the commands keep their order. Other text goes
    // to arguments, even when it stands before the option.
    const std::vector<Case> cases = {
        {{"--command", "translateClipboard"}, K::run, {"translateClipboard"}, {}},
        {{"--command=speakSelection", "--command", "quit"}, K::run, {"speakSelection", "quit"}, {}},
        {{"quillora://translate?text=a", "--command", "about"},
         K::run,
         {"about"},
         {"quillora://translate?text=a"}},
        {{"--command", "TranslateClipboard"}, K::error, {}, {}}, // names are exact
        {{"--command", "rm -rf"}, K::error, {}, {}},
        {{"--command"}, K::error, {}, {}},
        {{"--command="}, K::error, {}, {}},
    };
    for (const Case& c : cases) {
        const CommandLineRequest request = parseCommandLine(c.args);
        EXPECT_EQ(request.kind, c.kind) << c.args.back();
        EXPECT_EQ(request.commands, c.commands) << c.args.back();
        // For an error the arguments are left unchecked, while the commands above must be empty.
        if (c.kind == K::run) {
            EXPECT_EQ(request.arguments, c.arguments);
        }
    }
    std::ostringstream out, err;
    answerCommandLine(parseCommandLine({"--help"}), out, err);
    for (const char* listed :
         {"translateClipboard", "privacyReport", "quit", "togglePrivacyMode", "ocrFinderImage"}) {
        EXPECT_NE(out.str().find(listed), std::string::npos) << listed;
    }
    EXPECT_EQ(parseCommandLine({"--command", "nope"}).errorMessage, "未知命令：nope");
}

// Arguments are outside text: their bad bytes read as U+FFFD with the rest kept, and what is
// echoed of them (an unknown option, a smoke run's output) reaches the terminal without a raw
// control byte.
TEST(CommandLine, badBytesInArgumentsAreReplacedAndNoControlByteIsEchoed) {
    // Raw, these bytes would set a terminal's title: ESC ] 0 ; opens the sequence and BEL ends it.
    const std::string escape = "\x1b]0;owned\x07";
    for (const auto& c : quillora::test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        std::string option = "--bogus" + c.bytes + "tail" + escape;
        std::string text = "Hello " + c.bytes + "world";
        std::vector<char*> argv = {const_cast<char*>("quillora"), option.data(), text.data()};
        const auto args =
            quillora::app::commandLineArguments(static_cast<int>(argv.size()), argv.data());
        // Asserted because the next lines index args[2] and step past args[0], the program name.
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[2], "Hello " + c.decoded + "world");

        std::ostringstream out, err;
        EXPECT_EQ(answerCommandLine(parseCommandLine({args.begin() + 1, args.end()}), out, err), 2);
        EXPECT_NE(err.str().find("未知参数：--bogus" + c.decoded + "tail\\x1b]0;owned\\x07"),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
        EXPECT_TRUE(quillora::unicode::isValidUTF8(err.str()));

        testing::internal::CaptureStdout();
        // This text comes straight from the buffer, not from commandLineArguments, so out has to
        // replace the bad bytes itself. The carriage return must appear as \x0d, followed by the
        // one newline that out adds.
        quillora::app::SmokeCommandLine::out(text + escape + "\r");
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "Hello " + c.decoded + "world\\x1b]0;owned\\x07\\x0d\n");
    }
}
