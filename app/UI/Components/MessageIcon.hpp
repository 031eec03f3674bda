#pragma once

#include "app/UI/Components/Icons.hpp"

class QMessageBox;

namespace quillora::app {

// A message box shows one of the program's own symbols, `side` points wide, in place of the
// style's standard pixmap (a bare X server's style draws an old bitmap that says nothing about
// the question): warnings in the error colour, every other symbol in the text colour.
void showSymbol(QMessageBox& box, icons::Symbol symbol, int side = 40);

} // namespace quillora::app
