#pragma once

#include <QProcess>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace quillora::test {

// Openbox managing the test X server for the life of this object: windows are reparented
// into frames, focus and stacking follow its rules, and moves by _NET_WM_MOVERESIZE are its
// own, as on a user's desktop. The constructor returns once the window manager has announced
// itself and the application has read what it supports; the destructor ends it and waits
// until the server is bare again. `isRunning()` is false when openbox could not start.
class OpenboxSession {
public:
    OpenboxSession();
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession&) = delete;
    OpenboxSession& operator=(const OpenboxSession&) = delete;

    bool isRunning() const { return running_; }

private:
    std::unique_ptr<QProcess> process_;
    bool running_ = false;
};

// Whether a window manager announces itself on the default screen (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRunning();

// What manages the test X server while a test runs: nothing (the bare server every other
// display test sees) or openbox. A test parameter, so one behaviour is checked under both.
enum class WindowManager { none, openbox };

inline std::ostream& operator<<(std::ostream& out, WindowManager manager) {
    return out << (manager == WindowManager::openbox ? "openbox" : "none");
}

// The suffix of a test run under `info.param`: "none", "openbox".
inline std::string windowManagerTestName(const testing::TestParamInfo<WindowManager>& info) {
    std::ostringstream name;
    name << info.param;
    return name.str();
}

// Starts `manager` for the caller's lifetime of the result (nothing for `none`).
std::unique_ptr<OpenboxSession> startWindowManager(WindowManager manager);

} // namespace quillora::test
