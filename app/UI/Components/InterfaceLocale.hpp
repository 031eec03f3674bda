#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// The interface speaks Simplified Chinese whatever the process locale is, so the dates it
// shows do too: never "16 Dec 2026" beside Chinese labels under an English locale.
namespace quillora::app {

inline QLocale interfaceLocale() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

// A day without its time, as the interface writes it: "2026年12月16日".
inline QString dayText(const QDate& date) {
    return interfaceLocale().toString(date, QStringLiteral("yyyy年M月d日"));
}

} // namespace quillora::app
