/*
 * Plays a second X client for display tests. Public methods, called on the test's thread, wrap
 * their work in a lambda and hand it through a locked queue to one worker thread, which takes
 * turns between that queue, pending X events and due INCR pieces. After construction the selection
 * texts, formats and transfers are touched by the worker alone, so they need no lock; the quit
 * flag and the press counters are atomic instead. Two free functions turn the Qt event loop while
 * a test waits, so that a Qt clipboard in the same process can still answer.
 */
#include "tests/app/Platform/X11TestClient.hpp"

#include <QCoreApplication>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>

namespace quillora::test {

// Keeps Xlib out of the class header: its macros, such as None and KeyPress, would break Qt names
// like QEvent::KeyPress in a test that includes it.
struct X11TestClient::Impl {
    Display* display = nullptr;
    Window window = None;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::atomic<bool> quit{false};
    std::string primaryText, clipboardText, copyText;
    std::map<std::string, std::string> clipboardFormats;
    bool answersCopy = false;
    bool deaf = false;
    // Trickling: one byte per piece, `trickle` apart; the transfers under way.
    std::chrono::milliseconds trickle{0};
    // One INCR transfer, which alternates between `waiting`, until the reader deletes the
    // property, and a pause that ends at `next`. It holds its own copy of the content, so a new
    // clipboard text does not alter it.
    struct Trickle {
        // Set to None once the transfer is over, which marks the entry for removal.
        Window requestor;
        Atom property;
        Atom type;
        std::string bytes;
        std::size_t sent = 0;
        bool waiting = false; // for the reader to take the piece before
        std::chrono::steady_clock::time_point next;
    };
    std::vector<Trickle> trickles;
    int targetRepeats = 1;
    bool activated = false;
    std::atomic<int> keyPresses{0};
    std::atomic<int> buttonPresses{0};
    // An outstanding readClipboard.
    std::optional<std::promise<std::optional<std::string>>> reading;
    std::string readingTarget;

    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // The server ignores a `time` earlier than the selection's last change or later than its own
    // clock, and no error tells of it.
    void own(const char* selection, Time time = CurrentTime, Window from = None) {
        XSetSelectionOwner(display, atom(selection), from != None ? from : window, time);
        XFlush(display);
    }

    // The content goes into a property on the requestor's window first and the notification
    // follows, because the requestor reads the property as soon as it is notified. A property of
    // None in the reply means refusal.
    void answer(const XSelectionRequestEvent& request) {
        if (deaf) return; // a hung program: the request is never answered
        XSelectionEvent reply{};
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Older requestors pass None as the property; the target's atom then names it.
        const Atom property = request.property != None ? request.property : request.target;
        const bool primary = request.selection == XA_PRIMARY;
        const std::string& text = primary ? primaryText : clipboardText;
        // Not copied: a format may be tens of MiB, and every request would copy them all.
        static const std::map<std::string, std::string> none;
        const std::map<std::string, std::string>& formats = primary ? none : clipboardFormats;
        reply.property = property;
        if (request.target == atom("TARGETS")) {
            // With two formats and `targetRepeats` 2 the list holds 4 + 2 × 2 = 8 atoms.
            std::vector<Atom> targets = {atom("TARGETS"), atom("UTF8_STRING"), XA_STRING,
                                         atom("text/plain;charset=utf-8")};
            for (int i = 0; i < targetRepeats; ++i)
                for (const auto& [name, bytes] : formats)
                    targets.push_back(atom(name.c_str()));
            // Atoms go over the wire as 32 bits, whatever Xlib's Atom is.
            std::vector<std::uint32_t> wire(targets.begin(), targets.end());
            put(request.requestor, property, XA_ATOM, 32, wire.data(), wire.size());
        } else if (request.target == atom("UTF8_STRING") || request.target == XA_STRING ||
                   request.target == atom("text/plain;charset=utf-8") ||
                   request.target == atom("text/plain")) {
            send(request.requestor, property, request.target, text);
        } else {
            char* name = XGetAtomName(display, request.target);
            // PRIMARY has no further formats, so this lookup finds nothing for it and the request
            // is refused.
            auto it = formats.find(name ? name : "");
            if (name) XFree(name);
            if (it != formats.end())
                send(request.requestor, property, request.target, it->second);
            else
                reply.property = None;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = static_cast<xcb_timestamp_t>(reply.time);
        notify.requestor = static_cast<xcb_window_t>(reply.requestor);
        notify.selection = static_cast<xcb_atom_t>(reply.selection);
        notify.target = static_cast<xcb_atom_t>(reply.target);
        notify.property = static_cast<xcb_atom_t>(reply.property);
        xcb_connection_t* c = XGetXCBConnection(display);
        XFlush(display);
        // An event mask of 0 delivers the event to the client that created the window. The check
        // waits for the server's verdict and gives null on success, which free accepts.
        std::free(
            xcb_request_check(c, xcb_send_event_checked(c, 0, notify.requestor, 0,
                                                        reinterpret_cast<const char*>(&notify))));
    }

    // Writes to a reader's window through checked requests: a reader that gave up and closed
    // its connection makes them fail, which Xlib's default handler would end the process for.
    bool put(Window requestor, Atom property, Atom type, int format, const void* data,
             std::size_t count) {
        xcb_connection_t* c = XGetXCBConnection(display);
        XFlush(display);
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, requestor, property, type,
                                           static_cast<std::uint8_t>(format),
                                           static_cast<std::uint32_t>(count), data));
        std::free(error);
        return error == nullptr;
    }

    // Content for a request: whole, or (trickling) an INCR start whose pieces follow.
    void send(Window requestor, Atom property, Atom type, const std::string& bytes) {
        // Decided when the request arrives: a later change of the interval alters the pauses of a
        // transfer under way, but not its being sent in pieces.
        if (trickle.count() == 0) {
            put(requestor, property, type, 8, bytes.data(), bytes.size());
            return;
        }
        xcb_connection_t* c = XGetXCBConnection(display);
        // The deletion of the property is the sign that a piece was taken, so these events are
        // selected before the INCR start is written; an early deletion would otherwise go unseen.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(xcb_request_check(
            c, xcb_change_window_attributes_checked(c, requestor, XCB_CW_EVENT_MASK, &events)));
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        // Starts out waiting, since the reader asks for the first piece by deleting the INCR
        // property.
        if (put(requestor, property, atom("INCR"), 32, &size, 1))
            trickles.push_back({requestor, property, type, bytes, 0, true, {}});
    }

    // The reader took a piece (deleted the property): the next one comes `trickle` later.
    void pieceTaken(const XPropertyEvent& event) {
        // Deletions that match no waiting transfer are ignored, among them those on this client's
        // own window, which selects property changes too.
        for (Trickle& t : trickles)
            if (t.waiting && t.requestor == event.window && t.property == event.atom) {
                t.waiting = false;
                t.next = std::chrono::steady_clock::now() + trickle;
            }
    }

    // For the content "ab" the reader gets "a", "b" and then zero bytes, each after it deleted the
    // piece before. Empty content consists of the closing piece alone.
    void sendDuePieces() {
        const auto now = std::chrono::steady_clock::now();
        for (Trickle& t : trickles) {
            if (t.waiting || now < t.next) continue;
            const std::size_t n = t.sent < t.bytes.size() ? 1 : 0; // the empty piece ends it
            // A reader that went away ends its transfer.
            if (!put(t.requestor, t.property, t.type, 8, t.bytes.data() + t.sent, n) || n == 0)
                t.requestor = None;
            t.sent += n;
            t.waiting = true;
        }
        std::erase_if(trickles, [](const Trickle& t) { return t.requestor == None; });
    }

    // Settles an outstanding read once: a refusal or an unreadable property gives an absent value,
    // and a further notification finds `reading` empty.
    void finishReading(const XSelectionEvent& event) {
        if (!reading) return;
        std::optional<std::string> result;
        if (event.property != None) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1 << 20 asks for up to 4 MiB. True deletes the
            // property if nothing is left beyond that.
            if (XGetWindowProperty(display, window, event.property, 0, 1 << 20, True,
                                   AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                // Xlib hands out a buffer even for a property of zero length, so empty content
                // gives an empty string and not an absent one.
                if (type == XA_ATOM) {
                    std::string names;
                    // Xlib widens items of format 32 to long, which is why they can be read as
                    // Atom.
                    auto* atoms = reinterpret_cast<Atom*>(data);
                    for (unsigned long i = 0; i < count; ++i) {
                        char* name = XGetAtomName(display, atoms[i]);
                        names += std::string(name ? name : "") + "\n";
                        if (name) XFree(name);
                    }
                    result = names;
                } else {
                    result = std::string(reinterpret_cast<char*>(data), count * (format / 8));
                }
                XFree(data);
            }
        }
        reading->set_value(result);
        reading.reset();
    }

    // As a real program does at each input, so that a window manager's focus-stealing rule
    // can compare a new window's time with the user's last action here.
    void noteUserTime(Time time) {
        // For format 32 Xlib reads an array of long, so the value must have that width in memory.
        const unsigned long value = time;
        XChangeProperty(display, window, atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(display);
    }

    void handle(XEvent& event) {
        switch (event.type) {
        case SelectionRequest:
            answer(event.xselectionrequest);
            break;
        case SelectionNotify:
            finishReading(event.xselection);
            break;
        case PropertyNotify:
            // New values raise this event as well, including the pieces just written; deletions
            // alone show that a reader took one.
            if (event.xproperty.state == PropertyDelete) pieceTaken(event.xproperty);
            break;
        case ButtonPress:
            ++buttonPresses;
            noteUserTime(event.xbutton.time);
            break;
        case KeyPress: {
            ++keyPresses;
            noteUserTime(event.xkey.time);
            // Index 0 gives the key's symbol without Shift, so Ctrl+Shift+C counts as a copy too.
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            if (answersCopy && sym == XK_c && (event.xkey.state & ControlMask)) {
                clipboardText = copyText;
                // Formats from an earlier ownClipboard would otherwise be offered beside the new
                // text.
                clipboardFormats.clear();
                own("CLIPBOARD");
            }
            break;
        }
        default:
            break;
        }
    }

    // The poll wakes for the socket but not for the queue, so its 5 ms limit bounds how long
    // posted work and due pieces wait on an idle connection.
    void loop() {
        const int fd = ConnectionNumber(display);
        while (!quit) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex);
                // Swapped out so that the work runs unlocked; a function that posts again would
                // otherwise deadlock on the mutex.
                work.swap(queue);
            }
            for (auto& w : work)
                w();
            // Drained before the poll, because events Xlib has already read no longer make the
            // descriptor readable.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (!trickles.empty()) sendDuePieces();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }
};

// Uses the connection on the caller's thread and starts the worker last, so the two do not share
// it at any moment.
X11TestClient::X11TestClient(std::string instanceName, std::string className)
    : impl_(std::make_unique<Impl>()) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw std::runtime_error("no X display");
    impl_->display = d;
    const Window root = DefaultRootWindow(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask =
        KeyPressMask | ButtonPressMask | PropertyChangeMask | StructureNotifyMask;
    Window w = XCreateWindow(d, root, 0, 0, 120, 80, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask, &attributes);
    XClassHint hint{instanceName.data(), className.data()};
    XSetClassHint(d, w, &hint);
    XMapWindow(d, w);
    // Waits up to 400 × 5 ms = 2 s and then goes on regardless. activate depends on this, as the
    // server refuses the focus to a window that is not viewable.
    for (int i = 0; i < 400; ++i) { // without a window manager the map is immediate
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        if (a.map_state == IsViewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    impl_->window = w;
    window_ = static_cast<std::uint32_t>(w);
    thread_ = std::thread([impl = impl_.get()] { impl->loop(); });
}

// The cleanup runs on the worker while its loop still turns. Setting `quit` earlier could end the
// loop before it took the work, and `run` would wait for ever; the display is closed after the
// join, when nobody uses it any more.
X11TestClient::~X11TestClient() {
    run([this] {
        Display* d = impl_->display;
        if (impl_->activated) {
            XDeleteProperty(d, DefaultRootWindow(d), impl_->atom("_NET_ACTIVE_WINDOW"));
            XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
        }
        XDestroyWindow(d, impl_->window);
        XSync(d, False);
        return 0;
    });
    impl_->quit = true;
    thread_.join();
    XCloseDisplay(impl_->display);
}

void X11TestClient::post(std::function<void()> work) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(work));
}

// Blocks until the worker has run `work`, so callers may capture locals by reference; a result or
// an exception comes back through the future. Calling it on the worker would deadlock. The task is
// shared because std::function needs a copyable callable, which packaged_task is not.
template <class F> auto X11TestClient::run(F work) -> decltype(work()) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
}

void X11TestClient::ownPrimary(const std::string& text) {
    run([&] {
        impl_->primaryText = text;
        impl_->own("PRIMARY");
        // Returns once the server has handled the claim, so a test can go on to read PRIMARY at
        // once.
        XSync(impl_->display, False);
        return 0;
    });
}

void X11TestClient::ownPrimaryFromHiddenWindow(const std::string& text) {
    run([&] {
        Display* d = impl_->display;
        // Needs no event mask, since the server sends SelectionRequest to the owner regardless.
        // Each call adds a window that lasts until the connection closes.
        const Window hidden = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        impl_->primaryText = text;
        impl_->own("PRIMARY", CurrentTime, hidden);
        XSync(d, False);
        return 0;
    });
}

void X11TestClient::ownClipboard(const std::string& text,
                                 const std::map<std::string, std::string>& formats) {
    run([&] {
        impl_->clipboardText = text;
        impl_->clipboardFormats = formats;
        impl_->own("CLIPBOARD");
        XSync(impl_->display, False);
        return 0;
    });
}

void X11TestClient::ownClipboardAt(const std::string& text, std::uint32_t serverTime) {
    run([&] {
        impl_->clipboardText = text;
        impl_->clipboardFormats.clear();
        impl_->own("CLIPBOARD", serverTime);
        XSync(impl_->display, False);
        return 0;
    });
}

void X11TestClient::neverAnswerSelectionRequests() {
    run([&] {
        impl_->deaf = true;
        return 0;
    });
}

void X11TestClient::trickleSelectionAnswers(std::chrono::milliseconds interval) {
    run([&] {
        // Zero goes back to whole answers for later requests.
        impl_->trickle = interval;
        return 0;
    });
}

void X11TestClient::repeatClipboardTargets(int times) {
    run([&] {
        impl_->targetRepeats = times;
        return 0;
    });
}

void X11TestClient::copyOnControlC(const std::string& text) {
    run([&] {
        impl_->copyText = text;
        impl_->answersCopy = true;
        return 0;
    });
}

void X11TestClient::activate() {
    run([&] {
        Display* d = impl_->display;
        Window w = impl_->window;
        XChangeProperty(d, DefaultRootWindow(d), impl_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        impl_->activated = true;
        return 0;
    });
}

// The request is checked because its error is the result: a combination another client has grabbed
// gives false. Modifiers must match exactly, so a grab for Control does not fire while Num Lock is
// on.
bool X11TestClient::grabKey(std::uint32_t keysym, std::uint16_t modifiers) {
    return run([&] {
        Display* d = impl_->display;
        xcb_connection_t* c = XGetXCBConnection(d);
        const KeyCode code = XKeysymToKeycode(d, keysym);
        auto cookie = xcb_grab_key_checked(c, 1, DefaultRootWindow(d), modifiers, code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        free(error);
        return error == nullptr;
    });
}

// For Control and c the order is Control down, c down, c up, Control up. The keys go to whichever
// window has the focus, and a symbol stands for its key alone, so a capital letter needs Shift in
// the list.
void X11TestClient::typeKeys(const std::vector<std::uint32_t>& keysyms) {
    run([&] {
        Display* d = impl_->display;
        for (auto sym : keysyms)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
        XSync(d, False);
        return 0;
    });
}

// A key pressed here stays down until a matching call releases it; the destructor does not.
void X11TestClient::setKeyDown(std::uint32_t keysym, bool down) {
    run([&] {
        Display* d = impl_->display;
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down ? True : False, CurrentTime);
        XSync(d, False);
        return 0;
    });
}

// The conversion starts on the worker but is awaited here, which leaves the worker free to receive
// the notification, or to answer when this client is itself the owner.
std::optional<std::string> X11TestClient::readClipboard(const std::string& target) {
    auto answer = run([&] {
        impl_->reading.emplace();
        auto future = impl_->reading->get_future();
        XConvertSelection(impl_->display, impl_->atom("CLIPBOARD"), impl_->atom(target.c_str()),
                          impl_->atom("QUILLORA_TEST_READ"), impl_->window, CurrentTime);
        XFlush(impl_->display);
        return future.share();
    });
    std::optional<std::string> result;
    pumpUntil(
        [&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    // Asked again after the wait, as calling get on an owner that stays silent would block for
    // ever.
    if (answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
        result = answer.get();
    return result;
}

// Rises when the worker handles the event, which may be after typeKeys has returned, so a test has
// to wait for the number it expects.
int X11TestClient::keyPresses() {
    return impl_->keyPresses.load();
}

int X11TestClient::buttonPresses() {
    return impl_->buttonPresses.load();
}

// `done` is asked before the clock, so a condition that already holds succeeds even with a timeout
// of zero.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void runBesideEventLoop(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception that left the thread's function would end the process, so it is carried
            // over and thrown again after the join.
            failure = std::current_exception();
        }
        finished = true;
    });
    pumpUntil([&] { return finished.load(); }, std::chrono::seconds(10));
    // Joined even when the 10 s ran out, because the worker refers to locals of this function.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace quillora::test
