#include "app/App/LocalServerModels.hpp"

#include "core/Base/BoundedJSON.hpp"
#include "core/Base/UnicodeText.hpp"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace quillora::app {

std::optional<std::string> LocalServerModels::tagsURL(std::string_view endpoint) {
    std::string root = unicode::trimmed(endpoint);
    auto dropSlashes = [&root] {
        while (!root.empty() && root.back() == '/')
            root.pop_back();
    };
    dropSlashes();
    // Only a whole last segment: "http://v1.lan:11434" and ".../v1beta" keep their "v1".
    constexpr std::string_view version = "/v1";
    if (root.size() > version.size() &&
        std::string_view(root).substr(root.size() - version.size()) == version) {
        const std::string shorter = root.substr(0, root.size() - version.size());
        // The "/v1" must be a path segment, not the end of the host part ("http://a/v1" has a
        // path; "http://v1" has none).
        const QUrl check(QString::fromStdString(shorter + "/"), QUrl::StrictMode);
        if (check.isValid() && !check.host().isEmpty()) {
            root = shorter;
            dropSlashes();
        }
    }
    const std::string address = root + "/api/tags";
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    return address;
}

std::vector<std::string> LocalServerModels::parseTags(std::string_view body) {
    const nlohmann::json reply = boundedjson::parse(body);
    std::vector<std::string> names;
    for (const nlohmann::json& entry : reply.at("models").get<std::vector<nlohmann::json>>())
        names.push_back(entry.at("name").get<std::string>());
    return names;
}

} // namespace quillora::app
