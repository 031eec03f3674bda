/*
 * Appends each opened URL, as a string, in call order.
 */
#include "tests/app/Platform/UrlCatcher.hpp"

namespace quillora::test {

void UrlCatcher::open(const QUrl& url) {
    opened.push_back(url.toString());
}

} // namespace quillora::test
