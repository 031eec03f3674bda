#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillora::app {

// The "隐私" pane: privacy mode with the "验证断网" self-test and its count of refused requests,
// the question asked before text first goes to a cloud service, and whether text capture can
// work in this session. It only shows values and reports the user's choices; values set from
// code never come back as choices.
class PrivacySettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit PrivacySettingsView(QWidget* parent = nullptr);

    void setPrivacyMode(bool on);
    // The self-test can run (privacy mode is on in the guard).
    void setSelfTestEnabled(bool enabled);
    // The count of refused requests read at the end of the last self-test: green with the
    // check-mark shield from 1 on, the plain shield in the secondary colour at 0.
    void setBlockedCount(std::int64_t count);
    void setConfirmBeforeCloud(bool on);
    // `reason` explains an untrusted session; empty when trusted.
    void setAccessibility(bool trusted, const std::string& reason);

    QCheckBox* privacyBox() const { return privacy_; }
    QPushButton* selfTestButton() const { return selfTest_; }
    QLabel* blockedLabel() const { return blocked_; }
    QCheckBox* confirmBox() const { return confirm_; }
    QLabel* accessibilityLabel() const { return accessibility_; }
    QLabel* accessibilityReason() const { return accessibilityReason_; }
    QPushButton* refreshButton() const { return refresh_; }

signals:
    void privacyModeToggled(bool on);
    void selfTestRequested();
    void confirmBeforeCloudToggled(bool on);
    void accessibilityRefreshRequested();
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCheckBox* privacy_ = nullptr;
    QPushButton* selfTest_ = nullptr;
    QLabel* blockedIcon_ = nullptr;
    QLabel* blocked_ = nullptr;
    QCheckBox* confirm_ = nullptr;
    QLabel* accessibilityIcon_ = nullptr;
    QLabel* accessibility_ = nullptr;
    QLabel* accessibilityReason_ = nullptr;
    QPushButton* refresh_ = nullptr;
};

} // namespace quillora::app
