/*
 * Holds the built-in actions as a fixed table and finds them by id. The table is built on first
 * use and then shared; lookups go through the same accessor as listing, so both see one list in
 * one order.
 */
#include "core/Actions/AIActionCatalog.hpp"

namespace quillora {

namespace {

// The initialisation is positional and must follow the member order of AIAction: the first four
// are all strings, so a swap would still compile.
AIAction builtin(const char* id, const char* name, const char* icon, const char* prompt) {
    return AIAction{id, name, icon, prompt, AIAction::EngineBinding::auto_, true};
}

std::vector<AIAction> makeCatalog() {
    // Placeholders stay literal here. Prompts without {{target_lang}} tell the model to keep the
    // language of the text or message instead.
    return {
        builtin("builtin.translate", "翻译", "character.bubble",
                "把下面的文本翻译成{{target_lang}}，只输出译文：\n\n{{text}}"),
        builtin("builtin.polish.formal", "润色 · 书面", "wand.and.stars",
                "润色下面的文本，使其更通顺、书面、专业；保持原文语言与原意，只输出润色后的文本："
                "\n\n{{text}}"),
        builtin(
            "builtin.polish.casual", "润色 · 口语", "bubble.left.and.bubble.right",
            "把下面的文本改得更自然、口语化；保持原文语言与原意，只输出改写后的文本：\n\n{{text}}"),
        builtin(
            "builtin.grammar", "语法纠错", "checkmark.circle",
            "修正下面文本中的语法、拼写与标点错误；保持原文语言，尽量少改动，只输出修正后的文本："
            "\n\n{{text}}"),
        builtin("builtin.summarize", "总结要点", "list.bullet.rectangle",
                "用{{target_lang}}总结下面的文本，输出不超过 5 条要点，每条一行：\n\n{{text}}"),
        builtin(
            "builtin.expand", "扩写", "arrow.up.left.and.arrow.down.right",
            "在保持原意与原文语言不变的前提下，扩写下面的文本，使其更充实具体，只输出扩写后的文本："
            "\n\n{{text}}"),
        builtin("builtin.condense", "缩写", "arrow.down.right.and.arrow.up.left",
                "精简下面的文本，保留关键信息，删去冗余；保持原文语言，只输出精简后的文本："
                "\n\n{{text}}"),
        builtin("builtin.tone.formal", "改为正式语气", "person.text.rectangle",
                "把下面的文本改写为正式、礼貌、专业的语气；保持原文语言与原意，只输出改写后的文本："
                "\n\n{{text}}"),
        builtin(
            "builtin.code.explain", "解释代码", "curlybraces",
            "用{{target_lang}}解释下面这段代码的作用、输入输出与关键逻辑，简明分点：\n\n{{text}}"),
        builtin("builtin.reply", "生成回复", "arrowshape.turn.up.left",
                "阅读下面的消息，用与消息相同的语言起草一封得体、简洁的回复，只输出回复正文："
                "\n\n{{text}}"),
    };
}

} // namespace

const std::vector<AIAction>& AIActionCatalog::all() {
    // A function-local static is initialised once even when threads race on the first call, and
    // the returned reference stays valid until static destruction.
    static const std::vector<AIAction> catalog = makeCatalog();
    return catalog;
}

// Returns a copy, so a caller's edits do not reach the catalogue. With duplicate ids the earlier
// entry would win.
std::optional<AIAction> AIActionCatalog::action(std::string_view id) {
    for (const AIAction& action : all())
        if (action.id == id) return action;
    return std::nullopt;
}

} // namespace quillora
