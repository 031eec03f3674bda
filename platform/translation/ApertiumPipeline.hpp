#pragma once

#include "platform/translation/ChildProcess.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora::platform {

// One long-lived Apertium translator process for one direction. Starting the stages of a
// pair costs about 0.4 s, a request through a running pipeline 2-3 ms, so the process is kept
// between requests.
//
// The process is the null-flush form of the installed mode file (what
// `apertium-wblank-mode -z` prints, written to a private script file) run by bash with the
// generation flag as its only arguments. The user's text goes only to its stdin, framed as
// `text\n\0`; the answer is read up to the next `\0`. That form bypasses Apertium's
// formatter, so the text is escaped here and the answer unescaped.
//
// Requests are served one at a time. The process starts on the first request, is killed with
// its whole process group when a request is cancelled or when the pipeline is closed, and is
// started again by the next request after it died.
class ApertiumPipeline {
public:
    // `modeFile` is an installed mode (/usr/share/apertium/modes/eng-spa.mode).
    explicit ApertiumPipeline(std::filesystem::path modeFile);
    ~ApertiumPipeline();
    ApertiumPipeline(const ApertiumPipeline&) = delete;
    ApertiumPipeline& operator=(const ApertiumPipeline&) = delete;

    const std::filesystem::path& modeFile() const { return modeFile_; }

    // Translates `text`. Waits (cancellably) for a request in flight. Throws
    // SystemTranslationError (translatorFailed) when the process cannot start or dies
    // mid-request, CancellationError when `stop` is requested (the process is then killed).
    std::string translate(std::string_view text, std::stop_token stop = {});
    // Starts the process and runs an empty request through it, so that the next request does
    // not pay for loading the pair.
    void warmUp(std::stop_token stop = {});
    // Kills the process (a request in flight fails); the next request starts a new one.
    void close();

    // The running process's group; absent when none runs. For tests and benchmarks.
    std::optional<pid_t> processGroup() const;

    // Backslash before each of [ ] ^ $ @ / \ < > { }; NUL characters (our frame delimiter)
    // are dropped.
    static std::string escape(std::string_view text);
    // Drops the backslash of each escaped character.
    static std::string unescape(std::string_view text);

private:
    std::string exchange(const std::string& frame, std::stop_token stop);
    void ensureRunning();
    void discardProcess();
    std::filesystem::path scriptFile();

    std::filesystem::path modeFile_;
    mutable std::mutex mutex_;
    std::condition_variable_any idle_;
    bool busy_ = false;
    std::optional<ChildProcess> process_;
    // The generated script: made once, removed with the pipeline.
    std::optional<std::filesystem::path> script_;
};

} // namespace quillora::platform
