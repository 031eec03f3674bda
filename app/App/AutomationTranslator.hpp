#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

class AppContainer;

// Translates one text for callers without a window (the translate-text bus method, the
// intent smoke run of the command line). It resolves the engine as the interactive views do
// and runs it through the one translation path (cache, empty-answer rule, metric) and the
// history; it never falls back: a failing engine fails the call.
//
// Work from outside is bounded: at most maxRunning calls translate at once (more are refused
// as busy at once), a thread that cannot be started fails that call only, and a call whose
// caller stopped it (gone, timed out) ends, a consent question it waits on included, and so
// does its on-device translation, which then frees the translator for the next request.
//
// The engines and the on-device translator block, so the call returns at once and does the
// work on a background thread; `done` is then called on the interface thread. A callback
// rather than a future: the bus method must answer from the interface thread's event loop,
// which a wait on a future would stall.
class AutomationTranslator {
public:
    AutomationTranslator() = delete;

    struct Output {
        std::string text;
        // Who produced it: an engine's display name, or one of the fixed local labels.
        std::string engineLabel;
        // True when the text never left the machine.
        bool isLocal = false;
        bool operator==(const Output&) const = default;
    };

    // The failures worded here (an empty text, an engine's error, an empty answer); its
    // message is shown unchanged.
    class Failure : public std::exception {
    public:
        explicit Failure(std::string message) : message_(std::move(message)) {}
        const std::string& message() const noexcept { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // The refusal of a call beyond maxRunning; also a Failure.
    class Busy : public Failure {
    public:
        Busy() : Failure("翎澜正忙，请稍后再试") {}
    };

    static constexpr int maxRunning = 4;

    // Exactly one of the two is set. The error is a Failure, or the on-device translator's
    // own error passed on unchanged (HeadlessSystemTranslation::Failure,
    // SystemTranslationError, a time-out).
    using Completion = std::function<void(std::optional<Output> output, std::exception_ptr error)>;

    // "没有可翻译的文本".
    static const std::string& emptyTextMessage();
    // A call stopped while the cloud-consent question was still open: nothing was sent.
    static const std::string& consentUnansweredMessage();
    // "本地 · 系统翻译" and "本地 · 简繁转换", the labels the result card shows too.
    static const std::string& systemTranslatorLabel();
    static const std::string& scriptConversionLabel();

    // Interface thread. `targetLanguage` absent: the target-language setting; `engineID`
    // absent: the default-engine setting. `done` is called once, on the interface thread,
    // never before this returns. A success is cached and written to the history (unless it
    // came from the cache); a failure leaves both untouched. Should the container go before
    // the work ends, `done` is still called but nothing is recorded.
    static void translate(AppContainer& container, const std::string& text,
                          const std::optional<std::string>& targetLanguage,
                          const std::optional<std::string>& engineID, Completion done,
                          std::stop_token stop = {});

    // Calls translating now (interface thread).
    static int running();
    // How the work gets its thread; tests put in one that fails. An empty starter restores
    // the default (a background thread).
    using ThreadStarter = std::function<void(std::function<void()> work)>;
    static void setThreadStarter(ThreadStarter starter);

    // What a caller shows for an error of translate(): the message of a Failure and of the
    // on-device translator's errors unchanged, a short phrase for anything else.
    static std::string messageFor(std::exception_ptr error);
};

} // namespace quillora::app
