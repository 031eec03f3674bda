#include "app/App/URLSchemeHandler.hpp"

#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/URLSchemeRoute.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

void URLSchemeHandler::handleArguments(const std::vector<std::string>& arguments) {
    Log::app().info("收到另一次启动转交的参数：%d 个", static_cast<int>(arguments.size()));
    // Each proposal replaces the one before it unseen, so only the last one that is not
    // ignored is delivered; the earlier ones are not even read.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        if (deliver(URLSchemeRoute::parse(*it))) return;
    }
}

void URLSchemeHandler::handleURL(const std::string& address) {
    deliver(URLSchemeRoute::parse(address));
}

bool URLSchemeHandler::deliver(const URLSchemeRoute& route) {
    switch (route.kind) {
    case URLSchemeRoute::Kind::ignored:
        return false;
    case URLSchemeRoute::Kind::openReader:
        Log::ui().info("URL Scheme 打开阅读器（有 url 参数=%{bool,public}d）",
                       route.pageURL.has_value());
        windows_.proposeToReader(route.text, route.pageURL);
        return true;
    case URLSchemeRoute::Kind::propose:
        // Another program's text is a proposal: it waits in the input for the user.
        mainWindow_.propose(*route.text);
        return true;
    }
    return false;
}

} // namespace quillora::app
