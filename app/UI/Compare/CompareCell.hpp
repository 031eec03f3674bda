#pragma once

#include "app/UI/Compare/CompareColumn.hpp"
#include "core/Models/TranslationRequest.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The run behind one card of the compare window: one request, one engine, once. A cell starts
// when its card first comes into view and never again; it moves from loading to its text or
// to a failure once, and is stopped only when the window's content is replaced or the window
// closes (then a card still loading says so). It goes straight to its engine: no translation
// cache, no merging with other requests, no metric, no history.
//
// Interface thread only; the engines run on threads of their own and every outcome comes
// back through MainThread::postWhileAlive, dropped once the cell is gone or stopped.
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

    // The on-device card's texts and time limits.
    static constexpr const char* scriptConversionFootnote = "简繁转换 · 仅字形";
    static constexpr const char* packMissingMessage = "语言包未装（可到模型市场安装）";
    static constexpr const char* unsupportedMessage = "不支持该方向";
    static constexpr const char* packNotReadyMessage = "语言包未就绪";
    static constexpr const char* timeoutMessage = "响应超时";
    static constexpr const char* translatorFailedMessage = "系统翻译失败";
    static constexpr std::uint64_t preparationLimitSeconds = 20;
    static constexpr std::uint64_t translationLimitSeconds = 12;
    // A card stopped before it finished (the window closed meanwhile).
    static constexpr const char* stoppedMessage = "已停止";

    // The cell of `column` for `request`; it starts nothing yet.
    static std::unique_ptr<CompareCell> make(const CompareColumn& column,
                                             TranslationRequest request, QObject* parent = nullptr);
    ~CompareCell() override;

    const State& state() const { return state_; }
    const TranslationRequest& request() const { return request_; }
    bool hasStarted() const { return started_; }
    bool isFinished() const { return state_.kind != State::Kind::loading; }

    // The one run; later calls do nothing, and so does a call after stop().
    void start();
    // Ends a run still going: its outcome is dropped and the card says it stopped. A cell
    // that never started stays as it is and never starts.
    void stop();

signals:
    void stateChanged();

protected:
    explicit CompareCell(TranslationRequest request, QObject* parent);
    virtual void run() = 0;
    // After stop(): lets go of whatever the run still holds.
    virtual void stopped() {}
    // What a run's continuations check: the cell is alive and not stopped.
    bool isCurrent() const { return !stop_.stop_requested(); }
    std::stop_token stopToken() const { return stop_.get_token(); }
    std::weak_ptr<const void> alive() const { return alive_; }
    void publish(State state);

private:
    const TranslationRequest request_;
    State state_;
    bool started_ = false;
    std::stop_source stop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
