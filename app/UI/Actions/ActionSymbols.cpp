#include "app/UI/Actions/ActionSymbols.hpp"

#include <map>

namespace quillora::app::actionsymbols {

const std::vector<std::string_view>& themeNames(std::string_view symbol) {
    // Freedesktop names first, then the names other common themes use for the same idea.
    static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> table = {
        {"character.bubble", {"accessories-character-map", "preferences-desktop-locale"}},
        {"wand.and.stars", {"tools-wizard", "draw-freehand"}},
        {"bubble.left.and.bubble.right", {"internet-group-chat", "user-available"}},
        {"checkmark.circle", {"tools-check-spelling", "emblem-default"}},
        {"list.bullet.rectangle", {"view-list-text", "format-justify-left"}},
        {"arrow.up.left.and.arrow.down.right", {"zoom-in", "view-fullscreen"}},
        {"arrow.down.right.and.arrow.up.left", {"zoom-out", "view-restore"}},
        {"person.text.rectangle", {"x-office-address-book", "contact-new"}},
        {"curlybraces", {"text-x-script", "applications-development"}},
        {"arrowshape.turn.up.left", {"mail-reply-sender", "edit-undo"}},
        {"sparkles", {"tools-wizard"}},
        {"plus", {"list-add"}},
        {"doc.on.doc", {"edit-copy"}},
        {"exclamationmark.triangle", {"dialog-warning"}},
        {"cpu", {"computer", "cpu"}},
        {"cloud", {"weather-overcast", "network-workgroup"}},
    };
    static const std::vector<std::string_view> none;
    auto found = table.find(symbol);
    return found == table.end() ? none : found->second;
}

QIcon icon(std::string_view symbol) {
    for (std::string_view name : themeNames(symbol)) {
        QIcon themed = QIcon::fromTheme(QString::fromUtf8(name.data(), qsizetype(name.size())));
        if (!themed.isNull()) return themed;
    }
    return {};
}

} // namespace quillora::app::actionsymbols
