#pragma once

#include <QPointer>

#include <string>

#include <QMessageBox>

namespace quillora::app {

// The about box: name, version, what the program is, and the notices the bundled data's
// licences ask for (CC-CEDICT's attribution and share-alike licence, CMUdict's copyright and
// conditions), the full licence texts under "显示详细信息". One box at a time, not modal, so it
// never holds up the hot keys or the menu. Interface thread only.
class AboutPanel final {
public:
    void show();
    QMessageBox* box() const { return box_; }

    // The short notices shown in the box.
    static std::string creditsText();

private:
    QPointer<QMessageBox> box_;
};

} // namespace quillora::app
