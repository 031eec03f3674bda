/*
 * Joins the built-in actions with the custom ones kept in the user defaults. Each change is a
 * read-modify-write: load() decodes the whole array, the method edits a list of elements, and
 * save() writes the whole array back. The Stored from load() must reach save(), because its
 * `unreadable` flag decides whether the old value is copied aside first. Another write between the
 * two steps would be overwritten.
 */
#include "core/Actions/AIActionStore.hpp"

#include "core/Actions/AIActionCatalog.hpp"
#include "core/Base/BoundedJSON.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Logging/Log.hpp"

namespace quillora {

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
    // The loop keeps the temporary from load() alive until it ends, so actions can be moved out of
    // it.
    for (Element& element : load().elements)
        if (element.action) actions.push_back(std::move(*element.action));
    return actions;
}

AIAction AIActionStore::addCustom(const std::string& name, const std::string& systemIcon,
                                  const std::string& promptTemplate,
                                  AIAction::EngineBinding engineBinding) {
    AIAction action{"custom." + SigningKit::randomUUID(),
                    name,
                    systemIcon,
                    promptTemplate,
                    engineBinding,
                    false};
    Stored stored = load();
    std::vector<Element> elements = stored.elements;
    // save() writes only the JSON half of an element, so both halves must describe the same
    // action.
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
            // Only top-level keys are merged: {"a":1,"x":2} updated with {"a":3} gives
            // {"a":3,"x":2}, while a nested object under a shared key is replaced whole.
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
    // An element that did not decode has no identifier to compare, so it is kept whatever `id` is.
    for (const Element& element : stored.elements)
        if (!element.action || element.action->id != id) kept.push_back(element);
    save(stored, kept);
}

AIActionStore::Stored AIActionStore::load() const {
    Stored stored;
    const std::optional<DefaultsValue> value = defaults_.object(key_);
    // Nothing stored yet is an ordinary empty list, not an unreadable one, so the first save
    // copies nothing aside.
    if (!value) return stored;
    const DefaultsValue::Data* data = value->get<DefaultsValue::Data>();
    nlohmann::json json;
    if (data)
        json = boundedjson::parse(
            std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), false);
    if (!data || json.is_discarded() || !json.is_array()) {
        stored.unreadable = true;
        return stored;
    }
    std::size_t skipped = 0;
    for (nlohmann::json& element : json) {
        std::optional<AIAction> action = AIAction::fromJSON(element);
        if (!action) ++skipped;
        // Decoding comes before this move, which empties `element`. Failed elements are added too,
        // since save() would otherwise drop them.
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
            // Must happen before the write to `key_` below. That write leaves a readable array, so
            // the next load() no longer sets the flag.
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
