#include "tests/app/UI/Support/OpenboxSession.hpp"

#include "tests/app/Platform/X11TestClient.hpp"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>

namespace quillora::test {

namespace {

// The window named by the root's _NET_SUPPORTING_WM_CHECK, if that window also names itself
// (a stale property of a window manager that has gone names a window that no longer exists).
bool checkWindowPresent(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    auto windowProperty = [&](Window of) -> Window {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = None;
        if (XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data && count == 1 && format == 32)
            found = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return found;
    };
    // A missing window makes the second query fail with BadWindow; ignore it.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window child = windowProperty(DefaultRootWindow(display));
    const bool present = child != None && windowProperty(child) == child;
    XSync(display, False);
    XSetErrorHandler(previous);
    return present;
}

} // namespace

bool windowManagerRunning() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool present = checkWindowPresent(display);
    XCloseDisplay(display);
    return present;
}

OpenboxSession::OpenboxSession() : process_(std::make_unique<QProcess>()) {
    if (windowManagerRunning()) return; // another one manages the screen
    process_->setProgram(QStringLiteral("openbox"));
    process_->setArguments({QStringLiteral("--sm-disable")});
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start();
    if (!process_->waitForStarted(5000)) return;
    running_ = pumpUntil([] { return windowManagerRunning(); }, std::chrono::seconds(10));
    // Let the application read the new _NET_SUPPORTED before a test relies on it.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
}

OpenboxSession::~OpenboxSession() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(2000);
    }
    pumpUntil([] { return !windowManagerRunning(); }, std::chrono::seconds(5));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
}

std::unique_ptr<OpenboxSession> startWindowManager(WindowManager manager) {
    if (manager == WindowManager::none) return nullptr;
    return std::make_unique<OpenboxSession>();
}

} // namespace quillora::test
