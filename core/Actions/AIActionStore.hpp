#pragma once

#include "core/Actions/AIAction.hpp"
#include "core/Config/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The list of AI actions: the built-ins followed by the user's custom actions, which live in
// the user defaults under "ai.actions.custom" as a data value holding a compact JSON array in
// the order they were added. Nothing is cached: every call reads the defaults again, so
// several stores over one defaults object see each other's changes. Built-in actions cannot
// be changed or removed. No lock; used from the main thread.
//
// Stored data is never thrown away by a later save: an element that does not decode (damaged,
// or written by a newer version) is hidden from the list but written back in its place, and a
// value that is not a readable array is copied to "ai.actions.custom.unreadable" before the
// first save replaces it.
class AIActionStore {
public:
    // `defaults` is borrowed and must outlive the store.
    explicit AIActionStore(UserDefaults& defaults);

    const std::string& key() const { return key_; }
    // Where an unreadable stored value is kept before it is replaced.
    std::string unreadableKey() const { return key_ + ".unreadable"; }

    // AIActionCatalog::all() followed by customActions().
    std::vector<AIAction> allActions() const;
    // The stored custom actions that decode, in stored order; empty when nothing readable is
    // stored. Never fails.
    std::vector<AIAction> customActions() const;

    // Makes an action "custom.<new upper-case UUID>" with the given fields (nothing is
    // validated), appends it, saves and returns it.
    AIAction addCustom(const std::string& name, const std::string& systemIcon,
                       const std::string& promptTemplate, AIAction::EngineBinding engineBinding);
    // Replaces the first stored custom action with the same identifier, keeping its place.
    // A built-in action, or an identifier that is not stored, changes nothing and writes
    // nothing.
    void update(const AIAction& action);
    // Removes every custom action with that identifier and saves, also when none matched.
    void removeCustom(const std::string& id);

private:
    // One stored element: decoded when it could be, always with its stored JSON.
    struct Element {
        nlohmann::json stored;
        std::optional<AIAction> action;
    };
    struct Stored {
        std::vector<Element> elements;
        // Something is stored under the key but it is not a readable JSON array.
        bool unreadable = false;
    };
    Stored load() const;
    void save(const Stored& previous, const std::vector<Element>& elements);

    UserDefaults& defaults_;
    std::string key_;
};

} // namespace quillora
