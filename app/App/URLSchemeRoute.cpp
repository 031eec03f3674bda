#include "app/App/URLSchemeRoute.hpp"

#include "core/Base/InputLimits.hpp"
#include "core/Logging/Log.hpp"

#include <QUrl>
#include <QUrlQuery>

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

} // namespace quillora::app
