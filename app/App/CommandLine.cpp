/*
 * Decides from the process arguments whether to take screenshots, run a smoke test, start the
 * application or just print an answer. runCommandLine converts argv to text, looks for the two
 * special runs, and only then lets parseCommandLine check the rest strictly. A request of kind run
 * goes on to runApplication; the other kinds go to answerCommandLine, whose result becomes the
 * exit status. The names --command accepts come from the same lookups the bus commands use.
 */
#include "app/App/CommandLine.hpp"

#include "app/App/AppDelegate.hpp"
#include "app/App/DBusCommands.hpp"
#include "app/App/DocShots.hpp"
#include "app/App/SmokeCommandLine.hpp"

#include "core/Base/OutsideText.hpp"
#include "core/Base/UnicodeText.hpp"

#include <iostream>

namespace quillora::app {

namespace {

// The names after a label, wrapped under it at about 80 columns.
void writeNames(std::ostream& out, const char* label, const std::vector<std::string>& names) {
    const std::string indent(12, ' ');
    std::string line = label;
    // Counted in terminal columns, not bytes: a label such as "  托盘菜单  " takes 2 + 4 * 2 + 2 = 12
    // columns but 16 bytes in UTF-8, so line.size() would wrap the first line too early. A new
    // label must also fill 12 columns to stay aligned with the indent.
    std::size_t width = 12;
    bool first = true;
    for (const std::string& name : names) {
        // The 1 is the space before the name. At width 70 a name of 9 still fits (80), one of 10
        // wraps (81). The first name on a line is never wrapped, so an overlong one cannot leave
        // an empty line behind.
        if (!first && width + name.size() + 1 > 80) {
            out << line << "\n";
            line = indent;
            width = indent.size();
            first = true;
        }
        if (!first) {
            line += ' ';
            ++width;
        }
        line += name;
        width += name.size();
        first = false;
    }
    out << line << "\n";
}

} // namespace

bool isCommandName(const std::string& name) {
    // "quit" is compared by itself because it is handled apart from the tray commands, as in the
    // help text, which appends it by hand.
    return name == "quit" || DBusCommands::commandNamed(name) || DBusCommands::hotkeyNamed(name);
}

CommandLineRequest parseCommandLine(const std::vector<std::string>& args) {
    CommandLineRequest request;
    // Returns a copy of the request. The commands gathered so far are dropped, so a bad word late
    // in the list keeps the valid ones before it from running.
    const auto fail = [&request](std::string message) {
        request.kind = CommandLineRequest::Kind::error;
        request.errorMessage = std::move(message);
        request.commands.clear();
        return request;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Ends the parse at once, so the order counts: "--version --bogus" prints the version,
        // while "--bogus --version" is an error.
        if (arg == "--version" || arg == "-v") {
            request.kind = CommandLineRequest::Kind::version;
            return request;
        }
        if (arg == "--help" || arg == "-h") {
            request.kind = CommandLineRequest::Kind::help;
            return request;
        }
        if (arg == "--command" || arg.rfind("--command=", 0) == 0) {
            std::string name;
            if (arg == "--command") {
                if (i + 1 >= args.size()) return fail("--command 缺少命令名");
                // The next word is taken as the name whatever it looks like, and the index moves
                // past it: "--command --help" reports an unknown command instead of showing the
                // help.
                name = args[++i];
            } else {
                name = arg.substr(std::string_view("--command=").size());
            }
            if (!isCommandName(name)) return fail("未知命令：" + name);
            request.commands.push_back(name);
            continue;
        }
        // A lone "-" is refused too; an empty argument is not and is passed on.
        if (arg.rfind("-", 0) == 0) return fail("未知参数：" + arg);
        request.arguments.push_back(arg);
    }
    return request;
}

std::optional<std::string> docShotsFolder(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != DocShots::flag) continue;
        if (i + 1 < args.size()) return args[i + 1];
        return std::string(DocShots::defaultFolder);
    }
    return std::nullopt;
}

int answerCommandLine(const CommandLineRequest& request, std::ostream& out, std::ostream& err) {
    switch (request.kind) {
    case CommandLineRequest::Kind::version:
        out << "Quillora（翎澜）" << QUILLORA_VERSION << "\n";
        return 0;
    case CommandLineRequest::Kind::help:
        out << "用法：quillora [选项]\n"
               "翎澜：常驻托盘的划词、截图与文档翻译工具。\n\n"
               "选项：\n"
               "  -h, --help          显示本帮助并退出\n"
               "  -v, --version       显示版本并退出\n"
               "  --command <命令>    让运行中的翎澜执行命令（未运行则先启动）\n"
               "  --llm-smoke [文本]  本地大模型冒烟测试（冷启动一轮 + 常驻一轮）\n"
               "  --action-smoke [文本]\n"
               "                      内置“语法纠错”动作在本地大模型上的冒烟测试\n"
               "  --intent-smoke [目标语言] [文本]\n"
               "                      用本地极速引擎无界面翻译一段文本\n"
               "  --doc-shots [目录]  打开各窗口并把截图存为 PNG（默认 /tmp/qx-doc-shots）\n\n"
               "命令：\n";
        {
            std::vector<std::string> menu;
            // Built from the table that commandNamed searches, so a tray command added there is
            // listed and accepted together.
            for (auto command : StatusItemController::allCommands)
                menu.emplace_back(toRaw(command));
            menu.emplace_back("quit");
            std::vector<std::string> keys;
            for (auto action : allHotkeyActions)
                keys.emplace_back(toRaw(action));
            writeNames(out, "  托盘菜单  ", menu);
            writeNames(out, "  快捷键    ", keys);
        }
        return 0;
    case CommandLineRequest::Kind::error:
        // The message quotes what was typed: no control byte of it reaches the terminal.
        err << unicode::terminalSafe(request.errorMessage) << "\n用 --help 查看可用选项。\n";
        return 2;
    case CommandLineRequest::Kind::run:
        // Nothing to print: runCommandLine starts the application itself and does not come here
        // for this kind.
        return 0;
    }
    return 0;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(unicode::lossyUTF8(argv[i]));
    return args;
}

int runCommandLine(int argc, char** argv) {
    const std::vector<std::string> all = commandLineArguments(argc, argv);
    // argc may be 0, and then there is no program name to skip; begin() + 1 would lie past the
    // end.
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    // The screenshots and the smoke runs take a folder or free text after their flag (words
    // that may look like options), so they are looked for before the options are checked; the
    // screenshots first.
    if (auto folder = docShotsFolder(args)) return DocShots::run(argc, argv, *folder);
    // Takes the list with the program's name still in front, unlike the two parsers that take
    // args.
    if (auto smoke = SmokeCommandLine::requested(all))
        return SmokeCommandLine::run(argc, argv, *smoke);
    const CommandLineRequest request = parseCommandLine(args);
    if (request.kind == CommandLineRequest::Kind::run)
        return runApplication(argc, argv, request.arguments, request.commands);
    return answerCommandLine(request, std::cout, std::cerr);
}

} // namespace quillora::app
