#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace quillora::app {

class TrayNotices;

// The one place each window and flow of the later features opens from (the tray menu, the
// hot keys, the bus, the buttons of other windows all come here). Those not part of the
// program yet say so to the user instead of doing nothing. Interface thread only.
class FeatureWindows final : public QObject {
    Q_OBJECT
public:
    explicit FeatureWindows(TrayNotices& notices, QObject* parent = nullptr)
        : QObject(parent), notices_(notices) {}

    void openHistory();
    void openVocabulary();
    void openModelMarket();
    void openSettings();
    // With a text or an address handed in, the reader opens with it in its input.
    void openReader(const std::optional<std::string>& text, const std::optional<std::string>& url);
    void openCompare();
    void startImageTranslation();

private:
    TrayNotices& notices_;
};

} // namespace quillora::app
