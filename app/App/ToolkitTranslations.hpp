#pragma once

class QCoreApplication;

namespace quillora::app {

// The toolkit's own texts (standard dialog buttons, the file dialog, a text field's context
// menu) in Simplified Chinese, the program's only language, whatever the desktop's locale;
// without them the save dialog of an export would be the one English window. Returns whether
// Qt's Chinese translations were found (Debian: qt6-translations-l10n); without them the
// toolkit's texts stay English and this is logged once.
bool installToolkitTranslations(QCoreApplication& application);

} // namespace quillora::app
