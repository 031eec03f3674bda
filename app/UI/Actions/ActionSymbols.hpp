#pragma once

#include "app/UI/Components/Icons.hpp"

#include <QIcon>

#include <optional>
#include <string_view>

// The icons of AI actions. An action names its icon by a symbol name ("wand.and.stars",
// "curlybraces"), the same for the built-in actions and those the user writes; the names the
// program knows stand for one of the program's icons (the desktop theme's, else the bundled
// one).
namespace quillora::app::actionsymbols {

// The icon a symbol name stands for; absent for a name the program does not know (an empty
// name included).
std::optional<icons::Symbol> symbol(std::string_view name);

// The icon of `name`, or a null icon for a name the program does not know: the row keeps an
// empty icon column then and works as usual.
QIcon icon(std::string_view name);

} // namespace quillora::app::actionsymbols
