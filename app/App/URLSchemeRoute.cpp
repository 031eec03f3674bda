#include "app/App/URLSchemeRoute.hpp"

#include "core/Base/InputLimits.hpp"
#include "core/Logging/Log.hpp"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <string_view>

namespace quillora::app {

URLSchemeRoute URLSchemeRoute::parse(const std::string& address) {
    URLSchemeRoute route;
    // A percent-encoded text may be three times as long as the text itself.
    if (address.size() > 3 * InputLimits::maxOutsideTextBytes + 4096) {
        Log::ui().notice("URL Scheme 地址过长，已忽略（%ld 字节）",
                         static_cast<long>(address.size()));
        return route;
    }
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("quillora")) return route;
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
    if (url.host() == QLatin1String("reader")) {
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
    // The same reading as parse() on its first bytes: the scheme and the host are compared
    // without case, as QUrl keeps them in lower case.
    const auto sameWithoutCase = [](std::string_view a, std::string_view b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](char x, char y) { return lower(x) == lower(y); });
    };
    const std::string_view text(address);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !sameWithoutCase(text.substr(0, colon), "quillora"))
        return Kind::ignored;
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return Kind::propose;
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (const auto port = host.rfind(':'); port != std::string_view::npos)
        host = host.substr(0, port);
    return sameWithoutCase(host, "reader") ? Kind::openReader : Kind::propose;
}

} // namespace quillora::app
