// Threads: a read runs wholly on its caller's thread over a connection opened for it and
// closed before it returns; it takes no lock and shares no state with any other read or with
// Qt, so reads cannot deadlock with each other or with the interface thread. Every wait for
// the owner is a poll() on the read's own socket against the one deadline the read set at
// its start (Transfer::deadline_), so a read ends by then whatever the owner does: never
// answers, or trickles its answer a byte at a time, or lists formats without end. An answer
// that comes later goes to a connection already closed and is never taken for another read's.
// No wake-up can be lost: events already read from the socket are looked at before each
// poll(), and poll() only waits for bytes not yet read.
#include "platform/x11/X11SelectionReader.hpp"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace quillora::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

enum Name {
    targets,
    utf8String,
    textPlainUtf8,
    string,
    text,
    textPlain,
    incr,
    passwordHint,
    uriList,
    property,
    nameCount
};
constexpr std::array<const char*, nameCount> names = {"TARGETS",
                                                      "UTF8_STRING",
                                                      "text/plain;charset=utf-8",
                                                      "STRING",
                                                      "TEXT",
                                                      "text/plain",
                                                      "INCR",
                                                      "x-kde-passwordManagerHint",
                                                      "text/uri-list",
                                                      "QUILLORA_SELECTION"};

enum class Outcome {
    data,
    refused,
    // Would have gone beyond what the read may still take (byteLimit, all answers together).
    tooLarge,
    timedOut
};

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
};

// One read: its own connection and an unmapped window the owner writes the answer to; its
// deadline and its byte budget hold for everything it asks.
class Transfer {
public:
    explicit Transfer(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        std::array<xcb_intern_atom_cookie_t, nameCount> cookies;
        for (int i = 0; i < nameCount; ++i)
            cookies[i] =
                xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
        for (int i = 0; i < nameCount; ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
            atoms_[i] = reply ? reply->atom : XCB_NONE;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (!screen) return;
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        ready_ = true;
    }
    ~Transfer() { xcb_disconnect(c_); } // the window goes with the connection

    bool ready() const { return ready_; }
    bool expired() const { return Clock::now() >= deadline_; }
    xcb_atom_t atom(Name name) const { return atoms_[name]; }

    xcb_atom_t internSelection(const std::string& name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    std::string atomName(xcb_atom_t atom) {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
        if (!reply) return {};
        return std::string(xcb_get_atom_name_name(reply.get()),
                           static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }

    xcb_window_t owner(xcb_atom_t selection) {
        Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    // The owner's answer for `target`, whole (also when it comes in pieces), within what is
    // left of the read's time and bytes; the bytes taken count against the read's budget.
    Outcome convert(xcb_atom_t selection, xcb_atom_t target, Property& out) {
        const xcb_atom_t into = atom(property);
        xcb_convert_selection(c_, window_, selection, target, into, XCB_CURRENT_TIME);
        xcb_flush(c_);
        Reply<xcb_generic_event_t> event = waitFor([&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
            return n->requestor == window_ && n->selection == selection && n->target == target;
        });
        if (!event) return Outcome::timedOut;
        if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_NONE)
            return Outcome::refused;
        // Reading with delete tells an owner that sends in pieces to send the first one.
        if (const Outcome taken = take(into, out, budget_); taken != Outcome::data) return taken;
        if (out.type != atom(incr)) {
            budget_ -= out.bytes.size();
            return Outcome::data;
        }
        out.bytes.clear();
        for (;;) {
            event = waitFor([&](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return n->window == window_ && n->atom == into &&
                       n->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!event) return Outcome::timedOut;
            Property piece;
            if (const Outcome taken = take(into, piece, budget_ - out.bytes.size());
                taken != Outcome::data)
                return taken;
            if (piece.bytes.empty()) { // the empty piece ends it
                budget_ -= out.bytes.size();
                return Outcome::data;
            }
            out.type = piece.type;
            out.bytes += piece.bytes;
        }
    }

private:
    // The property's value, deleted as it is read; tooLarge when it holds more than `most`
    // bytes (the server leaves a value read in part where it is).
    Outcome take(xcb_atom_t name, Property& out, std::size_t most) {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_,
                                   xcb_get_property(c_, 1, window_, name, XCB_GET_PROPERTY_TYPE_ANY,
                                                    0, static_cast<std::uint32_t>((most + 3) / 4)),
                                   nullptr));
        if (!reply || reply->type == XCB_NONE) return Outcome::refused;
        const int length = xcb_get_property_value_length(reply.get());
        const auto size = static_cast<std::size_t>(std::max(length, 0));
        if (reply->bytes_after > 0 || size > most) return Outcome::tooLarge;
        out.type = reply->type;
        out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), size);
        return Outcome::data;
    }

    // The first event that `match`es, or null once the read's deadline has passed.
    template <class Match> Reply<xcb_generic_event_t> waitFor(Match match) {
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if (match(e)) return Reply<xcb_generic_event_t>(e);
                std::free(e);
            }
            if (xcb_connection_has_error(c_)) return nullptr;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    // The one deadline of the whole read, and the bytes it may still take.
    const Clock::time_point deadline_;
    std::size_t budget_ = X11SelectionReader::byteLimit;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    std::array<xcb_atom_t, nameCount> atoms_{};
    bool ready_ = false;
};

std::string utf8(const Property& p, bool latin1) {
    QByteArray bytes(p.bytes.data(), static_cast<qsizetype>(p.bytes.size()));
    // Some owners end their text with the C string's NUL.
    if (bytes.endsWith('\0')) bytes.chop(1);
    // Invalid UTF-8 is replaced, so that what reaches the rest of the program is valid.
    const QString value = latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    return value.toStdString();
}

// Targets that ask the owner to do something or describe the selection, not content.
bool isProtocolTarget(const std::string& name) {
    static const char* const protocol[] = {"TARGETS",         "MULTIPLE",      "TIMESTAMP",
                                           "SAVE_TARGETS",    "DELETE",        "INSERT_SELECTION",
                                           "INSERT_PROPERTY", "_QT_SELECTION", "CLIPBOARD_MANAGER"};
    return std::any_of(std::begin(protocol), std::end(protocol),
                       [&](const char* p) { return name == p; });
}

X11SelectionReader::Content everyFormat(Transfer& transfer, xcb_atom_t selection,
                                        const std::vector<xcb_atom_t>& offered,
                                        X11SelectionReader::Content content) {
    const auto late = [] {
        X11SelectionReader::Content nothing;
        nothing.owned = true;
        nothing.timedOut = true;
        return nothing;
    };
    std::unordered_set<xcb_atom_t> seen;
    for (const xcb_atom_t target : offered) {
        // A format listed again is the same content: read once.
        if (!seen.insert(target).second) continue;
        // Asking the server a format's name costs a round trip: a list without end ends too.
        if (transfer.expired()) return late();
        const std::string name = transfer.atomName(target);
        if (name.empty() || isProtocolTarget(name)) continue;
        Property value;
        switch (transfer.convert(selection, target, value)) {
        case Outcome::timedOut:
            return late();
        case Outcome::data:
            content.formats.emplace_back(name, std::move(value.bytes));
            break;
        case Outcome::tooLarge:
            // A smaller format after it may still fit.
            content.leftOut.push_back(name);
            break;
        case Outcome::refused:
            break;
        }
    }
    return content;
}

} // namespace

X11SelectionReader::Content X11SelectionReader::read(const Request& request) {
    Content content;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return content;
    Transfer transfer(request.limit);
    if (!transfer.ready()) return content;
    const xcb_atom_t selection = transfer.internSelection(request.selection);
    const xcb_window_t owner = transfer.owner(selection);
    if (owner == XCB_NONE) return content;
    content.owned = true;
    if (request.ownerMask != 0 && (owner & ~request.ownerMask) == request.ownerBase) {
        content.ownedByProgram = true;
        return content;
    }

    // What the owner offers; an owner that does not list its targets is asked for text.
    std::vector<xcb_atom_t> offered;
    Property list;
    switch (transfer.convert(selection, transfer.atom(targets), list)) {
    case Outcome::timedOut:
        content.timedOut = true;
        return content;
    case Outcome::data:
        offered.resize(list.bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(offered.data(), list.bytes.data(), offered.size() * sizeof(xcb_atom_t));
        break;
    case Outcome::refused:
    case Outcome::tooLarge:
        offered = {transfer.atom(utf8String), transfer.atom(string)};
        if (request.withUriList) offered.push_back(transfer.atom(uriList));
        break;
    }
    // A read that ran out of time reports nothing of what it had read before.
    const auto timedOut = [] {
        Content late;
        late.owned = true;
        late.timedOut = true;
        return late;
    };
    const auto offers = [&](Name name) {
        return std::find(offered.begin(), offered.end(), transfer.atom(name)) != offered.end();
    };
    // Fetches one target; false when the owner stopped answering.
    const auto fetch = [&](Name name, std::optional<Property>& out) {
        Property value;
        const Outcome outcome = transfer.convert(selection, transfer.atom(name), value);
        if (outcome == Outcome::data) out = std::move(value);
        if (outcome == Outcome::timedOut) content.timedOut = true;
        return outcome != Outcome::timedOut;
    };

    if (request.everyFormat) return everyFormat(transfer, selection, offered, std::move(content));
    if (offers(passwordHint)) {
        std::optional<Property> hint;
        if (!fetch(passwordHint, hint)) return timedOut();
        if (hint && QByteArray::fromStdString(hint->bytes).trimmed() == "secret") {
            content.markedSecret = true;
            return content;
        }
    }
    for (const Name name : {utf8String, textPlainUtf8, string, text, textPlain}) {
        if (!offers(name)) continue;
        std::optional<Property> value;
        if (!fetch(name, value)) return timedOut();
        if (!value) continue;
        const bool latin1 = name == string || value->type == transfer.atom(string);
        content.text = utf8(*value, latin1);
        break;
    }
    if (request.withUriList && offers(uriList)) {
        std::optional<Property> value;
        if (!fetch(uriList, value)) return timedOut();
        if (value) content.uriList = std::move(value->bytes);
    }
    return content;
}

} // namespace quillora::platform
