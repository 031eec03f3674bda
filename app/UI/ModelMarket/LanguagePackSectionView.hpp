#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillora::app {

class LanguagePackModel;

// The model market's section of the on-device translator's missing language data: one row per
// direction with "下载" (or a note that Debian packages none), a spinner while the package
// installs, the status line and, when no installer answers, the apt command with "复制". It
// takes no room while nothing is missing, and checks the list each time it comes on screen.
class LanguagePackSectionView final : public QWidget {
    Q_OBJECT
public:
    // Borrows `model` for its lifetime.
    explicit LanguagePackSectionView(LanguagePackModel& model, QWidget* parent = nullptr);

    // For tests and screenshots.
    QPushButton* downloadButton(const std::string& pairID) const;
    QStringList rowTitles() const;
    QLabel* statusLabel() const { return status_; }
    QLineEdit* commandField() const { return command_; }
    QPushButton* copyButton() const { return copy_; }

signals:
    void copyRequested(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    LanguagePackModel& model_;
    QVBoxLayout* rows_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* commandRow_ = nullptr;
    QLineEdit* command_ = nullptr;
    QPushButton* copy_ = nullptr;
};

} // namespace quillora::app
