#include "app/App/CommandLine.hpp"

#include "app/App/AppDelegate.hpp"

#include <iostream>

namespace quillora::app {

CommandLineRequest parseCommandLine(const std::vector<std::string>& args) {
    CommandLineRequest request;
    for (const std::string& arg : args) {
        if (arg == "--version" || arg == "-v") {
            request.kind = CommandLineRequest::Kind::version;
            return request;
        }
        if (arg == "--help" || arg == "-h") {
            request.kind = CommandLineRequest::Kind::help;
            return request;
        }
        if (arg.rfind("-", 0) == 0) {
            request.kind = CommandLineRequest::Kind::error;
            request.errorMessage = "未知参数：" + arg;
            return request;
        }
        request.arguments.push_back(arg);
    }
    return request;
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
               "  -h, --help     显示本帮助并退出\n"
               "  -v, --version  显示版本并退出\n";
        return 0;
    case CommandLineRequest::Kind::error:
        err << request.errorMessage << "\n用 --help 查看可用选项。\n";
        return 2;
    case CommandLineRequest::Kind::run:
        return 0;
    }
    return 0;
}

int runCommandLine(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLineRequest request = parseCommandLine(args);
    if (request.kind == CommandLineRequest::Kind::run) return runApplication(argc, argv, request.arguments);
    return answerCommandLine(request, std::cout, std::cerr);
}

} // namespace quillora::app
