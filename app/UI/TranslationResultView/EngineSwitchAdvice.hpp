#pragma once

#include "core/Errors/FriendlyErrors.hpp"

#include <optional>
#include <string>

namespace quillora::app {

// The advice of an on-device failure. Every such failure says to switch engines, so its
// button leads to where another engine comes from: the model market when a local model can run
// on this machine, else the settings' services page (cloud services). The advice keeps the
// settings action, so every place that shows advice shows its button; the result card tells
// the two destinations apart by the button's title.
struct EngineSwitchAdvice {
    enum class Destination { modelMarket, services };

    static constexpr const char* modelMarketTitle = "获取本地大模型";
    static constexpr const char* servicesTitle = "配置云端服务";

    // Whether a local model suits this machine; set once by the shell at start-up (tests set
    // it as they need). Thread-safe.
    static void setLocalModelRunnable(bool runnable);
    static bool localModelRunnable();

    static FriendlyErrorAdvice make(const std::string& message);
    // Where the advice's button leads; absent for any other advice.
    static std::optional<Destination> destination(const FriendlyErrorAdvice& advice);
};

} // namespace quillora::app
