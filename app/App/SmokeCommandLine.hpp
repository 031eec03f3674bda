#pragma once

#include "core/LLM/ModelSpec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {
class TokenStreamGenerator;
}

namespace quillora::app {

class AppContainer;

// Three non-interactive runs for a terminal or a script: the local model streaming twice
// (cold, then resident), the built-in grammar action on the local model, and one headless
// translation through the automation translator. Each reports on stdout, line by line and
// unbuffered, and ends the process with a status a script can test (see Status).
//
// They build the container but never the tray, the hot keys or the single-instance name, so
// a run works while the program itself is running, and they show no window (they use Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise).
class SmokeCommandLine {
public:
    SmokeCommandLine() = delete;

    enum Status : int {
        passed = 0,
        noReadyModel = 2,
        // No generator for the model, or the built-in grammar action is missing.
        refused = 3,
        failed = 4,
        // The cold generation or the action produced no chunk.
        silent = 6,
        // The resident generation produced no chunk.
        residentSilent = 7,
    };

    struct Request {
        enum class Mode { intent, action, llm } mode = Mode::llm;
        std::string text;
        // For the intent run only.
        std::string targetLanguage;
        bool operator==(const Request&) const = default;
    };

    struct RunStats {
        // Seconds from the start to the first chunk; -1 without one.
        double ttft = -1;
        double total = 0;
        // Chunks received, empty ones included.
        int chunks = 0;
    };

    static constexpr const char* intentFlag = "--intent-smoke";
    static constexpr const char* actionFlag = "--action-smoke";
    static constexpr const char* llmFlag = "--llm-smoke";
    static constexpr const char* defaultIntentText = "Hello, world.";
    static constexpr const char* defaultIntentTarget = "zh-Hans";
    static constexpr const char* defaultActionText =
        "I has went to the store yesterday for buy some milks.";
    static constexpr const char* defaultLLMText = "The quick brown fox jumps over the lazy dog.";

    // The run the arguments ask for, searched over all of them (the program path included):
    // the first of the intent, action and llm flags that occurs wins; what follows it is its
    // text (for the intent run: the target first). Absent when no flag is there.
    static std::optional<Request> requested(const std::vector<std::string>& arguments);

    // Runs `request` as the whole process and returns its exit status.
    static int run(int argc, char** argv, const Request& request);

    // The three runs over a built container; interface thread. The intent run needs Qt's event
    // loop (it runs it until the translation ended).
    static int runLLMSmoke(AppContainer& container, const std::string& text);
    static int runActionSmoke(AppContainer& container, const std::string& text);
    static int runIntentSmoke(AppContainer& container, const std::string& text,
                              const std::string& targetLanguage);

    // The model the runs use: the first catalogue model complete on disk, else the first whose
    // folder holds a config.json (weights placed by hand).
    static std::optional<ModelSpec> readyModel();
    // One streamed generation of `prompt`, echoing chunks to stdout when `echo`. Throws the
    // stream's error.
    static RunStats runOnce(const TokenStreamGenerator& generator, const std::string& prompt,
                            bool echo);
    // Writes `line` and a line feed to stdout at once.
    static void out(const std::string& line);
};

} // namespace quillora::app
