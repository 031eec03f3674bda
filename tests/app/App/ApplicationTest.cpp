// The real program, started as a user starts it: its start-up sequence read from its log, a
// hot key typed by another X client, a second start handing over, and a clean quit.

#include "app/Platform/StatusItemController.hpp"
#include "tests/app/App/RunningProgram.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/TempDir.hpp"

#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

using quillora::test::pumpUntil;
using quillora::test::RunningProgram;
using quillora::test::X11TestClient;

namespace {

class ApplicationTest : public quillora::test::SessionBusTestSuite {
protected:
    quillora::test::TempDir home;
};

} // namespace

TEST_F(ApplicationTest, startsInOrderServesHotKeysHandsOverASecondStartAndQuitsCleanly) {
    RunningProgram program(home.path());
    program.start();
    ASSERT_TRUE(program.waitForLog("Quillora 启动")) << program.log;

    // The start-up sequence, step by step, then its closing line, then the launch line.
    std::vector<std::string> expected;
    for (int step = 1; step <= 14; ++step)
        expected.push_back("启动步骤 " + std::to_string(step) + "：");
    expected.push_back("装配完成：后台常驻 + 全功能就绪（Ctrl+Alt+Space 唤起主面板）");
    expected.push_back("Quillora 启动");
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = program.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                            << program.log;
        at = found + line.size();
    }

    // It stays up as a background utility: nothing ends it but a quit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(program.process.state(), QProcess::Running);

    // A hot key typed by another client reaches the program's action.
    X11TestClient typist;
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_d});
    EXPECT_TRUE(program.waitForLog("快捷键触发：translateSelection")) << program.log;

    // A second start hands its arguments to the first and ends.
    RunningProgram second(home.path());
    second.start({"quillora://translate?text=hello"});
    int secondStatus = -1;
    ASSERT_TRUE(second.finish(secondStatus)) << second.log;
    EXPECT_EQ(secondStatus, 0);
    EXPECT_NE(second.log.find("翎澜已在运行，请求已转交"), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("启动步骤"), std::string::npos)
        << "the second start must not start up";
    EXPECT_TRUE(program.waitForLog("收到另一次启动转交的参数：1 个")) << program.log;

    // A termination signal is an orderly quit: the one closing line, status 0.
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    int status = -1;
    ASSERT_TRUE(program.finish(status));
    EXPECT_EQ(status, 0) << program.log;
    EXPECT_NE(program.log.find("Quillora 退出"), std::string::npos) << program.log;

    // The same lines reached the log file.
    std::ifstream file(home.path() / "state" / "quillora" / "quillora.log");
    const std::string written((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("装配完成"), std::string::npos);
    EXPECT_NE(written.find("Quillora 退出"), std::string::npos);
}

TEST_F(ApplicationTest, afterTheFirstQuitsTheNextStartRunsItself) {
    {
        RunningProgram first(home.path());
        first.start();
        ASSERT_TRUE(first.waitForLog("Quillora 启动")) << first.log;
        ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
        int status = -1;
        ASSERT_TRUE(first.finish(status));
    }
    RunningProgram next(home.path());
    next.start();
    EXPECT_TRUE(next.waitForLog("Quillora 启动")) << next.log; // the name was given back
    ::kill(static_cast<pid_t>(next.process.processId()), SIGTERM);
    int status = -1;
    ASSERT_TRUE(next.finish(status));
    EXPECT_EQ(status, 0);
}

namespace {

struct LauncherAction {
    std::string id;
    std::string name;
    QStringList arguments; // of its Exec line, after the program
};

// The actions of the launcher entry the program installs, as a desktop reads them.
std::vector<LauncherAction> launcherActions(std::string& mainExec) {
    std::ifstream file(std::filesystem::path(QUILLORA_SOURCE_DIR) / "resources" / "desktop" /
                       "quillora.desktop");
    std::vector<LauncherAction> actions;
    std::string line;
    std::string group;
    QStringList listed;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            group = line;
            if (line.rfind("[Desktop Action ", 0) == 0)
                actions.push_back({line.substr(16, line.size() - 17), "", {}});
            continue;
        }
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const QString value = QString::fromStdString(line.substr(eq + 1));
        if (group == "[Desktop Entry]" && key == "Actions")
            listed = value.split(';', Qt::SkipEmptyParts);
        if (group == "[Desktop Entry]" && key == "Exec") mainExec = value.toStdString();
        if (actions.empty() || group == "[Desktop Entry]") continue;
        if (key == "Name") actions.back().name = value.toStdString();
        if (key == "Exec") {
            QStringList words = value.split(' ', Qt::SkipEmptyParts);
            if (!words.isEmpty() && words.front() == "quillora") words.removeFirst();
            actions.back().arguments = words;
        }
    }
    // Only the listed actions exist for a desktop; every group must be listed, once.
    QStringList ids;
    for (const LauncherAction& a : actions)
        ids << QString::fromStdString(a.id);
    EXPECT_EQ(ids, listed);
    return actions;
}

} // namespace

TEST_F(ApplicationTest, everyLauncherActionReachesTheRunningProgramAndTheFirstStartRunsItsOwn) {
    std::string mainExec;
    const std::vector<LauncherAction> actions = launcherActions(mainExec);
    EXPECT_EQ(mainExec,
              "quillora %u"); // the desktop hands quillora: addresses over as the argument

    // Every tray command has its launcher action, and quitting too.
    std::set<std::string> commands;
    for (const LauncherAction& action : actions) {
        EXPECT_FALSE(action.name.empty()) << action.id;
        ASSERT_EQ(action.arguments.size(), 2) << action.id;
        EXPECT_EQ(action.arguments[0], "--command") << action.id;
        commands.insert(action.arguments[1].toStdString());
    }
    std::set<std::string> expected = {"quit"};
    for (auto command : quillora::app::StatusItemController::allCommands)
        expected.emplace(toRaw(command));
    EXPECT_EQ(commands, expected);

    // A first start with a command runs it itself once it is up.
    RunningProgram program(home.path());
    program.start({"--command", "setModePrivacy"});
    ASSERT_TRUE(program.waitForLog("Quillora 启动")) << program.log;
    EXPECT_TRUE(program.waitForLog("切换翻译模式：privacy")) << program.log;

    // Every other action hands its command to the running program, which carries it out;
    // quitting last.
    for (const LauncherAction& action : actions) {
        const std::string name = action.arguments[1].toStdString();
        if (name == "quit") continue;
        RunningProgram launched(home.path());
        launched.start(action.arguments);
        int status = -1;
        ASSERT_TRUE(launched.finish(status)) << action.id;
        EXPECT_EQ(status, 0) << action.id << "\n" << launched.log;
        EXPECT_EQ(launched.log.find("启动步骤"), std::string::npos)
            << "a hand-over must not start up";
        EXPECT_TRUE(program.waitForLog("菜单命令：" + name)) << action.id << "\n" << program.log;
    }
    RunningProgram quit(home.path());
    quit.start({"--command", "quit"});
    int quitStatus = -1;
    ASSERT_TRUE(quit.finish(quitStatus));
    int status = -1;
    ASSERT_TRUE(program.finish(status)) << program.log;
    EXPECT_EQ(status, 0);
    EXPECT_NE(program.log.find("Quillora 退出"), std::string::npos) << program.log;
}
