#pragma once

#include "app/UI/Compare/CompareColumn.hpp"
#include "core/Models/TranslationRequest.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The run behind one card of the compare window: one request, one engine, asked each time the
// card comes into view. Leaving the view cancels the request still going (its answer is
// dropped and the card keeps what it shows); coming back asks again, and the new outcome
// replaces the shown one. Stopping (the window's content replaced or the window closed) is for
// good: a card still loading says so, and nothing starts again. It goes straight to its
// engine: no translation cache, no merging with other requests, no metric, no history.
//
// Interface thread only; the engines run on threads of their own and every outcome comes
// back through MainThread::postWhileAlive, dropped once its request was cancelled or the cell
// is gone.
class CompareCell : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { loading, text, failed };
        Kind kind = Kind::loading;
        // The result, or the failure.
        std::string text;
        // Under a result: how it came about ("简繁转换 · 仅字形").
        std::optional<std::string> footnote;

        static State loading() { return {}; }
        static State result(std::string text, std::optional<std::string> footnote = {}) {
            return {Kind::text, std::move(text), std::move(footnote)};
        }
        static State failed(std::string message) { return {Kind::failed, std::move(message), {}}; }
        bool operator==(const State&) const = default;
    };

    // The on-device card's texts.
    static constexpr const char* scriptConversionFootnote = "简繁转换 · 仅字形";
    static constexpr const char* packMissingMessage = "语言包未装（可到模型市场安装）";
    static constexpr const char* unsupportedMessage = "不支持该方向";
    static constexpr const char* packNotReadyMessage = "语言包未就绪";
    static constexpr const char* timeoutMessage = "响应超时";
    static constexpr const char* translatorFailedMessage = "系统翻译失败";
    // A card stopped before it finished (the window closed meanwhile).
    static constexpr const char* stoppedMessage = "已停止";

    // The cell of `column` for `request`; it starts nothing yet.
    static std::unique_ptr<CompareCell> make(const CompareColumn& column,
                                             TranslationRequest request, QObject* parent = nullptr);
    ~CompareCell() override;

    const State& state() const { return state_; }
    const TranslationRequest& request() const { return request_; }
    // Requests made so far, one per appearance.
    int runs() const { return runs_; }
    bool isRunning() const { return running_; }
    bool isFinished() const { return state_.kind != State::Kind::loading; }
    bool isStopped() const { return stopped_; }

    // The card came into view: asks the engine, unless a request is still going or the cell
    // was stopped.
    void start();
    // The card left the view: cancels the request still going, whose outcome is dropped.
    void cancel();
    // For good: cancels what still runs and a card still loading says it stopped. A cell that
    // never started stays as it is and never starts.
    void stop();

signals:
    void stateChanged();

protected:
    explicit CompareCell(TranslationRequest request, QObject* parent);
    // One request, ending early when `stop` is requested; its outcome goes to publish() with
    // the same token.
    virtual void run(std::stop_token stop) = 0;
    std::weak_ptr<const void> alive() const { return alive_; }
    // The outcome of the request of `stop`: shown unless that request was cancelled.
    void publish(const std::stop_token& stop, State state);

private:
    const TranslationRequest request_;
    State state_;
    int runs_ = 0;
    bool running_ = false;
    bool stopped_ = false;
    // Stops the request going now; a new one for each start.
    std::stop_source current_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
