#pragma once

#include <QWidget>

#include <string>

namespace quillora::app {

// The detail pane of a built-in service that only explains itself (the on-device text
// recognition): header with its badge, then the description.
class AuxInfoDetailView final : public QWidget {
    Q_OBJECT
public:
    AuxInfoDetailView(const std::string& serviceID, const QString& title, const QString& badge,
                      const QString& body, QWidget* parent = nullptr);
};

} // namespace quillora::app
