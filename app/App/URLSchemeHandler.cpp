#include "app/App/URLSchemeHandler.hpp"

#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "core/Base/InputLimits.hpp"
#include "core/Logging/Log.hpp"

#include <QUrl>
#include <QUrlQuery>

namespace quillora::app {

void URLSchemeHandler::handleArguments(const std::vector<std::string>& arguments) {
    Log::app().info("收到另一次启动转交的参数：%d 个", static_cast<int>(arguments.size()));
    for (const std::string& argument : arguments)
        handleURL(argument);
}

void URLSchemeHandler::handleURL(const std::string& address) {
    // A percent-encoded text may be three times as long as the text itself.
    if (address.size() > 3 * InputLimits::maxOutsideTextBytes + 4096) {
        Log::ui().notice("URL Scheme 地址过长，已忽略（%ld 字节）",
                         static_cast<long>(address.size()));
        return;
    }
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("quillora")) return;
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
        Log::ui().info("URL Scheme 打开阅读器（有 url 参数=%{bool,public}d）",
                       query.hasQueryItem(QStringLiteral("url")));
        // The page address must be a whole address of its own; an empty one is none.
        const QUrl page(item("url"), QUrl::StrictMode);
        if (page.isValid() && !page.scheme().isEmpty()) {
            windows_.proposeToReader(std::nullopt, page.toString(QUrl::FullyEncoded).toStdString());
        } else if (const QString text = item("text"); !text.isEmpty()) {
            windows_.proposeToReader(text.toStdString(), std::nullopt);
        } else {
            windows_.proposeToReader(std::nullopt, std::nullopt);
        }
        return;
    }
    // Another program's text is a proposal: it waits in the input for the user.
    if (const QString text = item("text"); !text.isEmpty()) mainWindow_.propose(text.toStdString());
}

} // namespace quillora::app
