#pragma once

#include <QImage>
#include <QImageReader>
#include <QString>

namespace quillora::test {

// The program's icon as the shipped file draws it, `side` pixels square: what the desktop
// shows for the launcher entry, to compare the windows' pictures with.
inline QImage programIconFile(int side) {
    QImageReader reader(QStringLiteral(QUILLORA_SOURCE_DIR "/resources/icons/quillora.svg"));
    reader.setScaledSize(QSize(side, side));
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

} // namespace quillora::test
