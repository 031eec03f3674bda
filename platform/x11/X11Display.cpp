#include "platform/x11/X11Display.hpp"

#include "platform/x11/XcbTree.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <vector>

namespace quillora::platform {

struct X11Display::State {
    Display* display = nullptr;
    std::uint32_t resourceMask = 0;
    bool hasXTest = false;
    ~State() {
        if (display) XCloseDisplay(display);
    }
};

X11Display& X11Display::shared() {
    static X11Display instance;
    return instance;
}

X11Display::X11Display() = default;
X11Display::~X11Display() = default;

X11Display::State* X11Display::open() {
    if (!tried_) {
        tried_ = true;
        if (Display* display = XOpenDisplay(nullptr)) {
            auto state = std::make_unique<State>();
            state->display = display;
            state->resourceMask = xcb_get_setup(XGetXCBConnection(display))->resource_id_mask;
            int event, error, major, minor;
            state->hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
            state_ = std::move(state);
        }
    }
    return state_.get();
}

bool X11Display::isOpen() {
    std::lock_guard lock(mutex_);
    return open() != nullptr;
}

bool X11Display::hasXTest() {
    std::lock_guard lock(mutex_);
    State* s = open();
    return s && s->hasXTest;
}

std::optional<std::uint32_t> X11Display::unshiftedKeysym(std::uint8_t keycode) {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return std::nullopt;
    const KeySym symbol = XkbKeycodeToKeysym(s->display, keycode, 0, 0);
    if (symbol == NoSymbol) return std::nullopt;
    return static_cast<std::uint32_t>(symbol);
}

namespace {
// A property of one 32-bit window id, or absent.
std::optional<X11Display::Window> windowProperty(Display* d, ::Window w, const char* name) {
    Atom atom = XInternAtom(d, name, True);
    if (atom == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<X11Display::Window> result;
    if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
        auto value = static_cast<X11Display::Window>(*reinterpret_cast<unsigned long*>(data));
        if (value != None) result = value;
    }
    if (data) XFree(data);
    return result;
}

// A failed request on a window that has just gone away must not end the process.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

struct ErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit ErrorTrap(Display* d) : display(d), previous(XSetErrorHandler(ignoreErrors)) {}
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};
} // namespace

std::optional<X11Display::Window> X11Display::activeWindow() {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return std::nullopt;
    return windowProperty(s->display, DefaultRootWindow(s->display), "_NET_ACTIVE_WINDOW");
}

std::optional<X11Display::Window> X11Display::frontWindow() {
    if (auto active = activeWindow()) return active;
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return std::nullopt;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(s->display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return static_cast<Window>(focus);
}

std::optional<X11Display::WindowClass> X11Display::windowClass(Window window) {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return std::nullopt;
    ErrorTrap trap(s->display);
    const ::Window root = DefaultRootWindow(s->display);
    ::Window current = window;
    // The focus may rest on a child of the top-level window; WM_CLASS sits on the top level.
    for (int depth = 0; depth < 16 && current != None && current != root; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(s->display, current, &hint)) {
            WindowClass result{hint.res_name ? hint.res_name : "",
                               hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return result;
        }
        ::Window rootReturn, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(s->display, current, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        current = parent;
    }
    return std::nullopt;
}

std::optional<X11Display::Window> X11Display::selectionOwner(const std::string& selection) {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return std::nullopt;
    Atom atom = XInternAtom(s->display, selection.c_str(), False);
    ::Window owner = XGetSelectionOwner(s->display, atom);
    if (owner == None) return std::nullopt;
    return static_cast<Window>(owner);
}

bool X11Display::sameClient(Window a, Window b) {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return false;
    return (a & ~s->resourceMask) == (b & ~s->resourceMask);
}

bool X11Display::clientShowsAWindow(Window window) {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s) return false;
    xcb_connection_t* c = XGetXCBConnection(s->display);
    const std::uint32_t client = window & ~s->resourceMask;
    // Breadth first, one level at a time, with every request of a level sent before the first
    // answer is read: a few round trips however many windows the desktop has. Only viewable
    // windows are entered, since nothing inside an unmapped one is on screen. Errors (a window
    // gone meanwhile) come back with the replies and are dropped.
    std::vector<xcb_window_t> level = {static_cast<xcb_window_t>(DefaultRootWindow(s->display))};
    // The root's children, a frame's children, and the client window a nested frame holds.
    constexpr int depth = 3;
    for (int d = 0; d < depth && !level.empty(); ++d) {
        const std::vector<xcb_window_t> children = childrenOfLevel(c, level);
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        for (const xcb_window_t w : children)
            attributes.push_back(xcb_get_window_attributes(c, w));
        std::vector<xcb_window_t> viewable;
        bool found = false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_get_window_attributes_reply(c, attributes[i], &error);
            std::free(error);
            // Every reply is collected, also after a find, so none is left queued.
            if (reply && reply->map_state == XCB_MAP_STATE_VIEWABLE) {
                if ((children[i] & ~s->resourceMask) == client) found = true;
                viewable.push_back(children[i]);
            }
            std::free(reply);
        }
        if (found) return true;
        level = std::move(viewable);
    }
    return false;
}

bool X11Display::sendCopyShortcut() {
    std::lock_guard lock(mutex_);
    State* s = open();
    if (!s || !s->hasXTest) return false;
    Display* d = s->display;
    // Release every modifier key that is down, so the target sees Ctrl+C and not, say,
    // Ctrl+Alt+C from the hot key the user is still holding.
    char keys[32];
    XQueryKeymap(d, keys);
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    if (modifiers) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            KeyCode code = modifiers->modifiermap[i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
        XFreeModifiermap(modifiers);
    }
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(d, XK_c);
    if (control == 0 || c == 0) return false;
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, c, True, CurrentTime);
    XTestFakeKeyEvent(d, c, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    return true;
}

} // namespace quillora::platform
