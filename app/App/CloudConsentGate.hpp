#pragma once

#include "core/Config/AppSettings.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace quillora::app {

// The one question before a text leaves the machine for a cloud service. The engines' consent
// wrappers ask it before every cloud request. It shows at most one dialog at a time: whoever
// asks while the dialog is open waits for the same answer. The answer is global, not per
// service: "允许，不再提醒" switches the confirm-before-cloud setting off, "仅本次会话允许"
// allows every cloud engine until the process ends, "取消" refuses this time only.
//
// The dialog lives on the main thread and never blocks it: a worker that asks waits on its
// own thread while the dialog is opened from the main loop; a question asked on the main
// thread waits in a nested event loop, as a modal dialog does. Needs the main-thread
// dispatcher (MainThread) to be installed; without it every question is refused.
//
// Make and destroy the gate on the main thread. Destroying it closes an open question with a
// refusal; callbacks made by consentCallback() refuse from then on.
class CloudConsentGate final {
public:
    enum class Decision { alwaysAllow, sessionAllow, deny };

    using Answer = std::function<void(Decision)>;
    // Puts the question for `engineName` on screen and returns at once with the window it
    // opened (null when it opened none). Runs on the main thread and calls `answer` at most
    // once, on the main thread; a window closed without a choice should answer deny. The gate
    // closes the window when every asker has given up.
    using Presenter =
        std::function<QPointer<QWidget>(const std::string& engineName, Answer answer)>;

    // Keeps `settings` (a facade over the user defaults, which must outlive the gate). Without
    // a presenter the gate uses systemDialog.
    explicit CloudConsentGate(AppSettings settings, Presenter presenter = {});
    ~CloudConsentGate();
    CloudConsentGate(const CloudConsentGate&) = delete;
    CloudConsentGate& operator=(const CloudConsentGate&) = delete;

    // True when a text may go to the cloud engine of that name now. Asks nobody while
    // confirm-before-cloud is off, after "仅本次会话允许", or in privacy mode (the network
    // session refuses the request then anyway). Blocking while the question is open: call it
    // on the thread that translates (never a pool thread) or on the main thread. Once `stop`
    // is requested it returns false, and the dialog closes unless someone else still waits.
    bool requestConsent(const std::string& engineName, std::stop_token stop = {});

    // What the engines' consent wrappers call. It holds the gate weakly and refuses once the
    // gate is gone.
    ConsentCallback consentCallback() const;

    // True after "仅本次会话允许", for the rest of the process.
    bool sessionAllowed() const;
    // The callers waiting for the open question; 0 when none is open.
    int waitingCount() const;

    // The built-in question: an application-modal message box titled "翎澜" with the text
    // "即将使用云端引擎", the engine name between 「 and 」 in the explanation, and the
    // buttons "允许，不再提醒", "仅本次会话允许", "取消" in that order ("取消" is the default
    // and what Escape or closing the window means). Opens it without waiting and brings it to
    // the front. Answers deny at once without a QApplication.
    static QPointer<QWidget> systemDialog(const std::string& engineName, Answer answer);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace quillora::app
