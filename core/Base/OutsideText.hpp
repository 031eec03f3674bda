#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora::unicode {

// Text from outside (arguments, files, peers' replies, other programs) read as UTF-8 with
// unicode::lossyUTF8 first: each maximal part of a sequence that cannot be completed gives one
// U+FFFD, as Unicode recommends, and the bytes after it are read afresh, so nothing after a bad
// byte is lost. What follows bounds it further for where it goes.

// Outside text as it may be written to a terminal: lossy UTF-8 with every control character
// but line feed and tab (C0, DEL, C1: escape sequences, carriage returns, bells) written as a
// visible escape ("\x1b"), so that no text can move the cursor, retitle the window or talk to
// the terminal.
std::string terminalSafe(std::string_view bytes);

// The text with every grapheme cluster cut to its first `maxCodepoints` code points. A base
// letter followed by hundreds of thousands of combining marks is one cluster, which a text
// layout shapes as a whole at every repaint; no real character comes near a few dozen.
// A cut cluster is followed by U+200B (zero width space, a break on its own): what is kept
// of it may end in a character that joins whatever follows (a prefix, a Hangul jamo, a
// joiner), and without the break the kept parts of many cut clusters would join into one
// again. Returns the text unchanged (after one pass) when no cluster is that long; bad bytes
// are left as they are.
std::string boundedClusters(std::string_view text, std::size_t maxCodepoints);

} // namespace quillora::unicode
