#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QMessageBox;
class QObject;

namespace quillora::app {

// What image translation tells the user in a box of its own: no engine, no text, a failure.
struct ImageTranslationAlert {
    QString objectName; // names the box for tests
    QString title;
    QString text;
    // An extra button that does something ("打开模型市场"); empty for a box with only "好".
    QString actionLabel;
};

// Opens the alert in front of every window without blocking; `action` runs when its action
// button is pressed, while `context` lives. The box deletes itself when closed. Returns it.
QMessageBox* showImageTranslationAlert(const ImageTranslationAlert& alert, QObject* context,
                                       std::function<void()> action);

// Asks where to save a PNG, starting in the home folder with `suggestedName`, without blocking;
// `chosen` gets the path (nothing when cancelled), while `context` lives.
void chooseImageSaveFile(const QString& suggestedName, QObject* context,
                         std::function<void(std::optional<std::filesystem::path>)> chosen);

} // namespace quillora::app
