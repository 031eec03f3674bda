#include "core/Actions/AIActionStore.hpp"

#include "core/Actions/AIActionCatalog.hpp"
#include "core/Logging/Log.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace quillora {

namespace {

// A random (version 4) UUID in canonical upper-case form.
std::string newUUID() {
    static thread_local std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace

AIActionStore::AIActionStore(UserDefaults& defaults)
    : defaults_(defaults), key_("ai.actions.custom") {}

std::vector<AIAction> AIActionStore::allActions() const {
    std::vector<AIAction> all = AIActionCatalog::all();
    for (AIAction& action : customActions())
        all.push_back(std::move(action));
    return all;
}

std::vector<AIAction> AIActionStore::customActions() const {
    std::vector<AIAction> actions;
    for (Element& element : load().elements)
        if (element.action) actions.push_back(std::move(*element.action));
    return actions;
}

AIAction AIActionStore::addCustom(const std::string& name, const std::string& systemIcon,
                                  const std::string& promptTemplate,
                                  AIAction::EngineBinding engineBinding) {
    AIAction action{"custom." + newUUID(), name, systemIcon, promptTemplate, engineBinding, false};
    Stored stored = load();
    std::vector<Element> elements = stored.elements;
    elements.push_back({action.toJSON(), action});
    save(stored, elements);
    return action;
}

void AIActionStore::update(const AIAction& action) {
    if (action.isBuiltin) return;
    Stored stored = load();
    std::vector<Element> elements = stored.elements;
    for (Element& element : elements) {
        if (element.action && element.action->id == action.id) {
            // Keys this version does not know (a newer version's) stay with the action.
            nlohmann::json merged = element.stored;
            merged.update(action.toJSON());
            element = {std::move(merged), action};
            save(stored, elements);
            return;
        }
    }
}

void AIActionStore::removeCustom(const std::string& id) {
    Stored stored = load();
    std::vector<Element> kept;
    for (const Element& element : stored.elements)
        if (!element.action || element.action->id != id) kept.push_back(element);
    save(stored, kept);
}

AIActionStore::Stored AIActionStore::load() const {
    Stored stored;
    const std::optional<DefaultsValue> value = defaults_.object(key_);
    if (!value) return stored;
    const DefaultsValue::Data* data = value->get<DefaultsValue::Data>();
    nlohmann::json json;
    if (data)
        json = nlohmann::json::parse(data->begin(), data->end(), nullptr,
                                     /*allow_exceptions=*/false);
    if (!data || json.is_discarded() || !json.is_array()) {
        stored.unreadable = true;
        return stored;
    }
    std::size_t skipped = 0;
    for (nlohmann::json& element : json) {
        std::optional<AIAction> action = AIAction::fromJSON(element);
        if (!action) ++skipped;
        stored.elements.push_back({std::move(element), std::move(action)});
    }
    if (skipped > 0)
        Log::app().debug("自定义 AI 动作中有 %d 项无法读取，已跳过", static_cast<int>(skipped));
    return stored;
}

void AIActionStore::save(const Stored& previous, const std::vector<Element>& elements) {
    if (previous.unreadable) {
        // The replaced value may be the user's only copy of their actions: keep it aside.
        if (auto old = defaults_.object(key_)) {
            defaults_.set(*old, unreadableKey());
            Log::app().error("无法读取已保存的自定义 AI 动作，原数据已另存到 %{public}s",
                             unreadableKey());
        }
    }
    nlohmann::json array = nlohmann::json::array();
    for (const Element& element : elements)
        array.push_back(element.stored);
    // Invalid UTF-8 in a name or template is stored as U+FFFD rather than losing the save.
    const std::string bytes = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    defaults_.set(DefaultsValue::data(bytes), key_);
}

} // namespace quillora
