#include "app/App/URLSchemeHandler.hpp"

#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/URLSchemeRoute.hpp"
#include "core/Logging/Log.hpp"

#include <utility>

namespace quillora::app {

void URLSchemeHandler::handleArguments(const std::vector<std::string>& arguments) {
    Log::app().info("收到另一次启动转交的参数：%d 个", static_cast<int>(arguments.size()));
    // Handed on in order. Of several for the same window, each would replace the one before
    // it unseen, so only the last of them that is not ignored is delivered: read from the
    // end, an address for a window already served is passed over without being read.
    bool toReader = false, toMainWindow = false;
    const auto servedAlready = [&](URLSchemeRoute::Kind window) -> bool& {
        return window == URLSchemeRoute::Kind::openReader ? toReader : toMainWindow;
    };
    std::vector<URLSchemeRoute> taken; // last first
    for (std::size_t i = arguments.size(); i-- > 0 && !(toReader && toMainWindow);) {
        const auto window = URLSchemeRoute::windowOf(arguments[i]);
        if (window == URLSchemeRoute::Kind::ignored || servedAlready(window)) continue;
        URLSchemeRoute route = URLSchemeRoute::parse(arguments[i]);
        if (route.kind == URLSchemeRoute::Kind::ignored || servedAlready(route.kind)) continue;
        servedAlready(route.kind) = true;
        taken.push_back(std::move(route));
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        deliver(*it);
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
