#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace quillora::app {

// The "关于" pane: the program's mark, name and version, the links to the user guide and to
// the feedback section of the help site, and the licence notes of the local models and the
// bundled dictionary data. It changes nothing; the links leave as helpRequested().
class AboutSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit AboutSettingsView(QWidget* parent = nullptr);

    // "版本 <version> (Build <build>)", with "0.1.0" and "1" for what is absent or empty.
    static QString versionText(const std::optional<QString>& version,
                               const std::optional<QString>& build);

    QLabel* versionLabel() const { return version_; }
    QLabel* guideLink() const { return guide_; }
    QLabel* feedbackLink() const { return feedback_; }

signals:
    // Open the help site; at this anchor when given.
    void helpRequested(const std::optional<std::string>& anchor);

private:
    QLabel* version_ = nullptr;
    QLabel* guide_ = nullptr;
    QLabel* feedback_ = nullptr;
};

} // namespace quillora::app
