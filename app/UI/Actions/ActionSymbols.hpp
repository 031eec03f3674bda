#pragma once

#include <QIcon>

#include <string>
#include <string_view>
#include <vector>

// The icons of AI actions. An action names its icon by a symbol name ("wand.and.stars",
// "curlybraces"), the same for the built-in actions and those the user writes; this maps the
// names the program knows to icons of the desktop theme.
namespace quillora::app::actionsymbols {

// The theme icon names tried for `symbol`, in order; empty for a name the program does not
// know (an empty name included).
const std::vector<std::string_view>& themeNames(std::string_view symbol);

// The icon of `symbol`, or a null icon when the name is unknown or the theme has none of its
// icons: the row keeps an empty icon column then and works as usual.
QIcon icon(std::string_view symbol);

} // namespace quillora::app::actionsymbols
