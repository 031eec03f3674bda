#include "app/App/CommandLine.hpp"

#include <gtest/gtest.h>
#include <sstream>

using quillora::app::answerCommandLine;
using quillora::app::CommandLineRequest;
using quillora::app::parseCommandLine;

TEST(CommandLine, answersVersionHelpAndRejectsUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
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
