#include "app/App/URLSchemeRoute.hpp"

#include "core/Base/InputLimits.hpp"
#include "core/Logging/Log.hpp"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace quillora::app {

namespace {

// A percent-encoded text may be three times as long as the text itself.
bool tooLong(const std::string& address) {
    return address.size() > 3 * InputLimits::maxOutsideTextBytes + 4096;
}

// The one reading of where an address goes, for parse() and windowOf() alike: QUrl keeps the
// scheme in lower case and the host as IDNA maps it, so "READER", full-width letters and the
// invisible characters IDNA drops all leave "reader".
URLSchemeRoute::Kind windowOfURL(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("quillora"))
        return URLSchemeRoute::Kind::ignored;
    return url.host() == QLatin1String("reader") ? URLSchemeRoute::Kind::openReader
                                                 : URLSchemeRoute::Kind::propose;
}

} // namespace

URLSchemeRoute URLSchemeRoute::parse(const std::string& address) {
    URLSchemeRoute route;
    if (tooLong(address)) {
        Log::ui().notice("URL Scheme 地址过长，已忽略（%ld 字节）",
                         static_cast<long>(address.size()));
        return route;
    }
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const Kind window = windowOfURL(url);
    if (window == Kind::ignored) return route;
    const QUrlQuery query(url);
    // A text beyond the limit reads as none, and says so.
    const auto item = [&query](const char* name) {
        QString value = query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        if (static_cast<std::size_t>(value.toUtf8().size()) > InputLimits::maxOutsideTextBytes) {
            Log::ui().notice("URL Scheme 参数 %{public}s %{public}s", std::string(name),
                             std::string(InputLimits::tooLongMessage));
            value.clear();
        }
        return value;
    };
    if (window == Kind::openReader) {
        route.kind = Kind::openReader;
        // The page address must be a whole address of its own; an empty one is none.
        const QUrl page(item("url"), QUrl::StrictMode);
        if (page.isValid() && !page.scheme().isEmpty())
            route.pageURL = page.toString(QUrl::FullyEncoded).toStdString();
        else if (const QString text = item("text"); !text.isEmpty())
            route.text = text.toStdString();
        return route;
    }
    if (const QString text = item("text"); !text.isEmpty()) {
        route.kind = Kind::propose;
        route.text = text.toStdString();
    }
    return route;
}

URLSchemeRoute::Kind URLSchemeRoute::windowOf(const std::string& address) {
    if (tooLong(address)) return Kind::ignored;
    // Only the scheme and the authority go through QUrl: they end at the first '/', '?' or
    // '#' after "//", or at the scheme's ':' when no authority follows, and QUrl reads them
    // the same whatever comes after.
    const auto colon = address.find(':');
    if (colon == std::string::npos) return Kind::ignored;
    std::size_t end = colon + 1;
    if (address.compare(end, 2, "//") == 0)
        end = std::min(address.find_first_of("/?#", end + 2), address.size());
    return windowOfURL(
        QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(end)), QUrl::StrictMode));
}

} // namespace quillora::app
