#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillora::platform {

// Reads CLIPBOARD or PRIMARY from the program that owns it, over an X connection opened for
// the one read and closed after it, so that no thread but the caller's ever waits for that
// program. Qt's own clipboard reads wait up to several seconds for an owner that never
// answers, on the interface thread; here a read has `readLimit` in all, and a read that runs
// out of it reports nothing.
//
// Threads: a read shares nothing with any other (its connection, window and atoms are its
// own), so reads may run on any threads at once. A late answer to a read that gave up goes to
// a connection that is already closed and cannot be taken for the answer to another read.
// Never read from the interface thread a selection that the program's own Qt connection
// owns: Qt answers it from the interface thread's event loop (`ownerBase`/`ownerMask` let
// the read stop before asking).
class X11SelectionReader {
public:
    // How long one read has in all, from its start to its last byte, whatever the owner
    // sends: every answer, every piece of a transfer in pieces (INCR) and, with everyFormat,
    // every format. A program that is running answers in milliseconds; one that trickles its
    // answer must not hold the read (and whoever waits for it) beyond this.
    static constexpr std::chrono::milliseconds readLimit{1000};
    // Bytes one read takes at most, all its answers together: a format that would go beyond
    // them is not taken (with everyFormat it is named in `leftOut`; a format the owner lists
    // twice is read once).
    static constexpr std::size_t byteLimit = 64u << 20;

    struct Request {
        // "CLIPBOARD" or "PRIMARY".
        std::string selection;
        // Also fetch the text/uri-list (what a file manager's copy offers).
        bool withUriList = false;
        // Fetch every format the owner offers instead (what a simulated copy saves).
        bool everyFormat = false;
        // The owner counts as the program's own when its window id, outside `ownerMask`,
        // equals `ownerBase` (the id base of the program's Qt connection); 0 and 0: never.
        std::uint32_t ownerBase = 0;
        std::uint32_t ownerMask = 0;
        std::chrono::milliseconds limit = readLimit;
    };

    struct Content {
        // False without a display, or without an owner: nothing to read.
        bool owned = false;
        // The program's own connection owns it: nothing was asked (read it through Qt).
        bool ownedByProgram = false;
        // The owner did not answer within the limit; nothing else is filled.
        bool timedOut = false;
        // x-kde-passwordManagerHint was "secret": text and uriList are left empty.
        bool markedSecret = false;
        // UTF-8; absent when the owner offers no text.
        std::optional<std::string> text;
        std::optional<std::string> uriList;
        // With everyFormat: each offered target's name and bytes, in the owner's order,
        // those of the protocol itself (TARGETS, TIMESTAMP, …) left out, and those the owner
        // refuses to give.
        std::vector<std::pair<std::string, std::string>> formats;
        // With everyFormat: the offered formats not taken because they would have gone beyond
        // byteLimit, in the owner's order.
        std::vector<std::string> leftOut;
    };

    // Blocks the calling thread for at most about `limit` in all.
    static Content read(const Request& request);
};

} // namespace quillora::platform
