#pragma once

#include <QLocale>
#include <QString>

// The interface speaks Simplified Chinese whatever the process locale is, so the dates it
// shows do too: never "16 Dec 2026" beside Chinese labels under an English locale.
namespace quillora::app {

inline QLocale interfaceLocale() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

} // namespace quillora::app
