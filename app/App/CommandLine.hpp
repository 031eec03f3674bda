#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillora::app {

// What the arguments ask for. Unknown options are an error, so that a typo never starts the
// program in some other mode.
struct CommandLineRequest {
    enum class Kind { run, version, help, error } kind = Kind::run;
    std::string errorMessage;
    // What is left for the running program (addresses of the quillora scheme).
    std::vector<std::string> arguments;
    // The --command names in order: tray commands, hot-key actions or "quit", checked.
    std::vector<std::string> commands;
};

// Whether `name` is something --command can run.
bool isCommandName(const std::string& name);

CommandLineRequest parseCommandLine(const std::vector<std::string>& args);

// The folder of the documentation screenshots when the arguments ask for them: the argument
// after the first "--doc-shots" anywhere in the list, or "/tmp/qx-doc-shots" when the flag is
// last. Absent without the flag.
std::optional<std::string> docShotsFolder(const std::vector<std::string>& args);

// Answers --version and --help on stdout and bad options on stderr; returns the exit status.
int answerCommandLine(const CommandLineRequest& request, std::ostream& out, std::ostream& err);

// argv as UTF-8 text, the program's name first: a byte that is not UTF-8 reads as U+FFFD
// and the rest of its argument stays.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The process entry: parses argv and runs what it asks for.
int runCommandLine(int argc, char** argv);

} // namespace quillora::app
