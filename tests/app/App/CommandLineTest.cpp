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
        {{"--version"}, 0, QUILLORA_VERSION, ""},
        {{"-v"}, 0, "翎澜", ""},
        {{"--help"}, 0, "--version", ""},
        {{"--bogus"}, 2, "", "未知参数：--bogus"},
        {{"--bogus", "--help"}, 2, "", "--help"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(answerCommandLine(parseCommandLine(c.args), out, err), c.status) << c.args[0];
        EXPECT_NE(out.str().find(c.outContains), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << err.str();
    }
}
