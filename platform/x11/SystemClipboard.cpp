#include "platform/x11/SystemClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace quillora::platform {
namespace {
QClipboard::Mode qtMode(SystemClipboard::Mode mode) {
    return mode == SystemClipboard::Mode::clipboard ? QClipboard::Clipboard : QClipboard::Selection;
}

QClipboard* qtClipboard() {
    return qGuiApp ? QGuiApplication::clipboard() : nullptr;
}

constexpr const char* passwordHint = "x-kde-passwordManagerHint";
} // namespace

SystemClipboard::SystemClipboard(QObject* parent) : QObject(parent) {
    if (QClipboard* clipboard = qtClipboard())
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) ++changeCount_;
        });
}

bool SystemClipboard::isMarkedSecret(Mode mode) const {
    QClipboard* clipboard = qtClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(qtMode(mode)) : nullptr;
    return data && data->hasFormat(passwordHint) &&
           data->data(passwordHint).trimmed() == QByteArrayLiteral("secret");
}

std::optional<std::string> SystemClipboard::text(Mode mode) const {
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return std::nullopt;
    if (mode == Mode::selection && !clipboard->supportsSelection()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(qtMode(mode));
    if (!data || !data->hasText()) return std::nullopt;
    if (isMarkedSecret(mode)) return std::nullopt;
    return data->text().toStdString();
}

std::vector<std::string> SystemClipboard::localFiles(Mode mode) const {
    std::vector<std::string> files;
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return files;
    if (mode == Mode::selection && !clipboard->supportsSelection()) return files;
    const QMimeData* data = clipboard->mimeData(qtMode(mode));
    if (!data || !data->hasUrls() || isMarkedSecret(mode)) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}

ClipboardSnapshot SystemClipboard::snapshot() const {
    ClipboardSnapshot snapshot;
    QClipboard* clipboard = qtClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data) return snapshot;
    for (const QString& format : data->formats()) {
        // Qt's own image format is synthesised from the image/* ones on reading.
        if (format.startsWith(QLatin1String("application/x-qt-image"))) continue;
        const QByteArray bytes = data->data(format);
        // A format the owner cannot deliver is left out, as if the item lacked it.
        if (bytes.isNull()) continue;
        snapshot.formats.emplace_back(format.toStdString(), bytes);
    }
    return snapshot;
}

bool SystemClipboard::restore(const ClipboardSnapshot& snapshot) {
    QClipboard* clipboard = qtClipboard();
    if (!clipboard) return false;
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
    } else {
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : snapshot.formats)
            data->setData(QString::fromStdString(format), bytes);
        clipboard->setMimeData(data, QClipboard::Clipboard);
    }
    ownChangeCount_ = changeCount_.load();
    return true;
}

void SystemClipboard::writeText(const std::string& text) {
    if (QClipboard* clipboard = qtClipboard())
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    ownChangeCount_ = changeCount_.load();
}

SystemClipboard::ProgramChange::ProgramChange(SystemClipboard& clipboard) : clipboard_(clipboard) {
    ++clipboard_.programChanges_;
}

SystemClipboard::ProgramChange::~ProgramChange() {
    clipboard_.ownChangeCount_ = clipboard_.changeCount_.load();
    --clipboard_.programChanges_;
}

} // namespace quillora::platform
