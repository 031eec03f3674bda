#include "app/UI/Actions/ActionSymbols.hpp"

namespace quillora::app::actionsymbols {

const std::vector<Choice>& choices() {
    using icons::Symbol;
    static const std::vector<Choice> list = {
        {"sparkles", Symbol::aiActions, "星光"},
        {"character.bubble", Symbol::actionTranslate, "翻译"},
        {"wand.and.stars", Symbol::actionPolish, "润色"},
        {"bubble.left.and.bubble.right", Symbol::actionCasual, "对话"},
        {"checkmark.circle", Symbol::actionGrammar, "校对"},
        {"list.bullet.rectangle", Symbol::actionSummary, "摘要"},
        {"arrow.up.left.and.arrow.down.right", Symbol::actionExpand, "扩写"},
        {"arrow.down.right.and.arrow.up.left", Symbol::actionCondense, "精简"},
        {"person.text.rectangle", Symbol::actionFormalTone, "正式"},
        {"curlybraces", Symbol::actionCode, "代码"},
        {"arrowshape.turn.up.left", Symbol::actionReply, "回复"},
        {"plus", Symbol::addSlot, "加号"},
        {"doc.on.doc", Symbol::copy, "复制"},
        {"exclamationmark.triangle", Symbol::warning, "提醒"},
        {"cpu", Symbol::onDevice, "本机"},
        {"cloud", Symbol::cloud, "云端"},
    };
    return list;
}

std::optional<icons::Symbol> symbol(std::string_view name) {
    for (const Choice& choice : choices())
        if (choice.name == name) return choice.symbol;
    return std::nullopt;
}

QIcon icon(std::string_view name) {
    auto known = symbol(name);
    return known ? icons::icon(*known) : QIcon();
}

} // namespace quillora::app::actionsymbols
