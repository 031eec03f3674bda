#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// Another X client for display tests: its own Xlib connection and top-level window, served
// by its own thread. It can own PRIMARY or CLIPBOARD, answer Ctrl+C like an editor, grab
// keys, type through XTest and read the clipboard as a third party would. Everything it
// created (window, grabs, selections, the active-window property) goes with it.
class X11TestClient {
public:
    X11TestClient(std::string instanceName = "quillora-test-client",
                  std::string className = "QuilloraTestClient");
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    std::uint32_t window() const { return window_; }

    void ownPrimary(const std::string& text);
    // Owns PRIMARY from a second window that is never mapped, as Qt and GTK programs do.
    void ownPrimaryFromHiddenWindow(const std::string& text);
    // Owns CLIPBOARD with the text and any further formats (MIME name → bytes).
    void ownClipboard(const std::string& text,
                      const std::map<std::string, std::string>& formats = {});
    // Owns CLIPBOARD as of the given server time (milliseconds) instead of "now", as a client
    // does that stamps its request with the time of the event that caused it.
    void ownClipboardAt(const std::string& text, std::uint32_t serverTime);
    // From now on leaves every request for its selections' content unanswered, as a program
    // that hangs does (it keeps owning them).
    void neverAnswerSelectionRequests();
    // From now on sends the content of its selections (not the list of formats) in pieces
    // (INCR) of one byte, each `interval` after the reader took the one before, as a program
    // does that trickles its answer.
    void trickleSelectionAnswers(std::chrono::milliseconds interval);
    // Lists each format of its CLIPBOARD `times` times in its answer to TARGETS.
    void repeatClipboardTargets(int times);
    // Answers a Ctrl+C typed into its window by owning CLIPBOARD with `text`.
    void copyOnControlC(const std::string& text);
    // Takes the keyboard focus and names itself in _NET_ACTIVE_WINDOW, as a window manager
    // would.
    void activate();
    // XGrabKey-like passive grab on the root; false when the server refuses it.
    bool grabKey(std::uint32_t keysym, std::uint16_t modifiers);
    // Presses the keys in order and releases them in reverse, through XTest.
    void typeKeys(const std::vector<std::uint32_t>& keysyms);
    // Holds a key down (a modifier during a click) or lets it go, through XTest.
    void setKeyDown(std::uint32_t keysym, bool down);
    // CLIPBOARD converted to `target` ("UTF8_STRING", "TARGETS" gives atom names joined with
    // newlines); absent when the owner refuses or does not answer. The owner may be this
    // process's Qt clipboard: the caller keeps its event loop turning meanwhile.
    std::optional<std::string> readClipboard(const std::string& target);
    // Key presses and button presses its window received.
    int keyPresses();
    int buttonPresses();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint32_t window_ = 0;
    std::thread thread_;

    template <class F> auto run(F work) -> decltype(work());
    void post(std::function<void()> work);
};

// Turns the Qt event loop until `done()` is true or `timeout` passes; true when done.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(3));
// Runs `work` on a new thread while turning the event loop until it has finished (work that
// calls back into the interface thread must not be joined from there).
void runBesideEventLoop(const std::function<void()>& work);

} // namespace quillora::test
