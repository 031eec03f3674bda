/*
 * Maps symbol names to the program's icons through one fixed table. icon() goes through symbol(),
 * so both know the same names and a new entry serves both.
 */
#include "app/UI/Actions/ActionSymbols.hpp"

#include <map>

namespace quillora::app::actionsymbols {

std::optional<icons::Symbol> symbol(std::string_view name) {
    using icons::Symbol;
    // Built once, on the first call. The keys are views of string literals, which last as long as
    // the program; a view of a temporary string would dangle here. Names match exactly: "plus" is
    // found, "Plus" is not.
    static const std::map<std::string_view, Symbol, std::less<>> table = {
        {"character.bubble", Symbol::actionTranslate},
        {"wand.and.stars", Symbol::actionPolish},
        {"bubble.left.and.bubble.right", Symbol::actionCasual},
        {"checkmark.circle", Symbol::actionGrammar},
        {"list.bullet.rectangle", Symbol::actionSummary},
        {"arrow.up.left.and.arrow.down.right", Symbol::actionExpand},
        {"arrow.down.right.and.arrow.up.left", Symbol::actionCondense},
        {"person.text.rectangle", Symbol::actionFormalTone},
        {"curlybraces", Symbol::actionCode},
        {"arrowshape.turn.up.left", Symbol::actionReply},
        {"sparkles", Symbol::aiActions},
        {"plus", Symbol::addSlot},
        {"doc.on.doc", Symbol::copy},
        {"exclamationmark.triangle", Symbol::warning},
        {"cpu", Symbol::onDevice},
        {"cloud", Symbol::cloud},
    };
    auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

QIcon icon(std::string_view name) {
    auto known = symbol(name);
    return known ? icons::icon(*known) : QIcon();
}

} // namespace quillora::app::actionsymbols
