/*
 * Answers questions about windows by asking the X server over a short-lived connection that each
 * call opens and closes, so nothing is cached between calls and a result describes the moment of
 * the call. Most queries read a window or root property through one shared reader, which turns a
 * missing property, a wrong type and a vanished window alike into an empty list; callers map that
 * to an empty container, nullopt or false. The class search instead walks the window tree. The one
 * writing call sends a request to the window manager and does not wait for its effect.
 */
#include "tests/app/UI/Support/X11Probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace quillora::test::X11Probe {

namespace {

// Xlib's error handler is one per process, and the default one exits the program. Ignoring errors
// here lets a query on a destroyed window simply fail, but it also silences errors of other Xlib
// connections while this object lives.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ~Connection() {
        if (display) {
            // Late errors must arrive while the ignoring handler is still installed, so the sync
            // and the close come before the old handler returns.
            XSync(display, False);
            XCloseDisplay(display);
        }
        XSetErrorHandler(previous);
    }
};

// The property's items of `format` 32 and `type`, each widened to unsigned long by Xlib.
std::vector<unsigned long> longs(Display* display, Window window, const char* property, Atom type) {
    std::vector<unsigned long> values;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 items from the start; a longer list is cut there. On a type mismatch the
    // call still reports Success, hence the check of the actual type and format.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                           type, &actual, &format, &count, &after, &data) == Success &&
        data && format == 32 && actual == type) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

} // namespace

QRect rootGeometry(std::uint32_t window) {
    Connection c;
    if (!c.display) return {};
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(c.display, window, &root, &x, &y, &width, &height, &border, &depth))
        return {};
    Window child = None;
    int rootX = 0, rootY = 0;
    // XGetGeometry's x and y are relative to the parent, which is the frame once a window manager
    // reparents the window. A client at (4, 24) in a borderless frame at (100, 50) must give (104,
    // 74), so its origin is translated to the root.
    if (!XTranslateCoordinates(c.display, window, root, 0, 0, &rootX, &rootY, &child)) return {};
    return QRect(rootX, rootY, static_cast<int>(width), static_cast<int>(height));
}

std::vector<std::uint32_t> clientStacking() {
    Connection c;
    if (!c.display) return {};
    std::vector<std::uint32_t> out;
    for (unsigned long window :
         longs(c.display, DefaultRootWindow(c.display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
        out.push_back(static_cast<std::uint32_t>(window));
    return out;
}

bool isViewable(std::uint32_t window) {
    Connection c;
    XWindowAttributes attributes{};
    // A mapped window inside an unmapped parent has the state IsUnviewable and so counts as false.
    return c.display && XGetWindowAttributes(c.display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

std::vector<std::string> atomNames(std::uint32_t window, const char* property) {
    Connection c;
    std::vector<std::string> names;
    if (!c.display) return names;
    for (unsigned long atom : longs(c.display, window, property, XA_ATOM)) {
        char* name = XGetAtomName(c.display, atom);
        if (name) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* property) {
    Connection c;
    if (!c.display) return std::nullopt;
    const auto values = longs(c.display, window, property, XA_CARDINAL);
    // Absence stays distinct from a stored 0, which is a valid value such as the first desktop.
    if (values.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(values.front());
}

std::optional<QMargins> frameExtents(std::uint32_t window) {
    Connection c;
    if (!c.display) return std::nullopt;
    const auto values = longs(c.display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // QMargins takes left, top, right, bottom, so the middle two values swap: a property of 1, 1,
    // 22, 5 becomes QMargins(1, 22, 1, 5).
    if (values.size() != 4) return std::nullopt;
    // Left, right, top, bottom.
    return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]),
                    static_cast<int>(values[1]), static_cast<int>(values[3]));
}

bool windowManagerSupports(const char* atom) {
    Connection c;
    if (!c.display) return false;
    // Atoms are numbered per server, not per client, so comparing numbers is enough and no names
    // need fetching.
    const Atom wanted = XInternAtom(c.display, atom, False);
    for (unsigned long supported :
         longs(c.display, DefaultRootWindow(c.display), "_NET_SUPPORTED", XA_ATOM))
        if (supported == wanted) return true;
    return false;
}

namespace {

bool sameIgnoringCase(const char* a, const std::string& b) {
    // Either class hint field may be null. Equal lengths also keep the loop below within both
    // strings.
    if (!a || std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Depth first, each match before its descendants. The search goes on below a match, so nested
// windows of the same class are listed too; the starting window itself is not tested.
void collect(Display* display, Window window, Window root, const std::string& name,
             std::vector<ClientWindow>& out) {
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
    // Copied so that Xlib's array is freed before the recursion. A window that vanished meanwhile
    // fails XQueryTree and just ends its branch.
    const std::vector<Window> kids(children, children + count);
    if (children) XFree(children);
    for (Window child : kids) {
        XClassHint hint{};
        if (XGetClassHint(display, child, &hint)) {
            const bool matches =
                sameIgnoringCase(hint.res_name, name) || sameIgnoringCase(hint.res_class, name);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            XWindowAttributes attributes{};
            if (matches && XGetWindowAttributes(display, child, &attributes)) {
                int x = 0, y = 0;
                Window unused = None;
                XTranslateCoordinates(display, child, root, 0, 0, &x, &y, &unused);
                // The second field is true for direct children of the root; a client reparented
                // into a frame gets false.
                out.push_back({static_cast<std::uint32_t>(child), window == root,
                               attributes.map_state == IsViewable,
                               QRect(x, y, attributes.width, attributes.height)});
            }
        }
        collect(display, child, root, name, out);
    }
}

} // namespace

std::vector<ClientWindow> windowsOfClass(const std::string& name) {
    Connection c;
    std::vector<ClientWindow> out;
    if (!c.display) return out;
    const Window root = DefaultRootWindow(c.display);
    collect(c.display, root, root, name, out);
    return out;
}

std::optional<std::uint32_t> currentDesktop() {
    Connection c;
    if (!c.display) return std::nullopt;
    const auto values =
        longs(c.display, DefaultRootWindow(c.display), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    if (values.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(values.front());
}

void switchToDesktop(std::uint32_t desktop) {
    Connection c;
    if (!c.display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(c.display);
    event.xclient.message_type = XInternAtom(c.display, "_NET_CURRENT_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = desktop;
    event.xclient.data.l[1] = CurrentTime;
    // The window manager receives this through its redirect selection on the root. The event
    // leaves at the latest with the connection's closing sync, but the switch happens later, if at
    // all, so callers should poll currentDesktop().
    XSendEvent(c.display, DefaultRootWindow(c.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace quillora::test::X11Probe
