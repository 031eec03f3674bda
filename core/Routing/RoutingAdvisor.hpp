#pragma once

#include <string>
#include <vector>

namespace quillora {

// Where a translation goes.
struct RouteTarget {
    enum class Kind { cloud, systemLocal, localLLM, dictionary };
    Kind kind;
    // The catalogue identifier of the cloud case; empty otherwise.
    std::string engineID;

    static RouteTarget cloud(std::string id) { return {Kind::cloud, std::move(id)}; }
    static RouteTarget systemLocal() { return {Kind::systemLocal, {}}; }
    static RouteTarget localLLM() { return {Kind::localLLM, {}}; }
    static RouteTarget dictionary() { return {Kind::dictionary, {}}; }
    bool operator==(const RouteTarget&) const = default;
};

struct RouteDecision {
    RouteTarget target;
    // Short Chinese reasons, in order.
    std::vector<std::string> reasons;
    bool operator==(const RouteDecision&) const = default;
};

// Turns the configured engine identifier into a concrete route, falling back to the system
// translator ("local.fast") whenever the chosen engine cannot serve. Pure functions.
struct RoutingAdvisor {
    static RouteDecision route(const std::string& engineID, bool localLLMReady, bool isKnownCloud,
                               bool cloudEnabled);
    // Whether a text is long or structured enough to suggest a cloud engine: at least
    // `longThreshold` user-perceived characters after trimming, or four sentence marks.
    static bool suggestsProfessional(const std::string& text, int longThreshold);
};

} // namespace quillora
