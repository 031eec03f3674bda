#pragma once

#include "core/Config/AppSettings.hpp"

#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;

namespace quillora::app {

class SettingHelpButton;

// The "通用设置" pane: a warning when local stores failed to open, launch at login, translate
// on copy (with its help popover), the theme, and the default languages. It only shows values
// and reports the user's choices; values set from code never come back as choices.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    // `storageFaults`: one line per store that failed to open at start-up.
    explicit GeneralSettingsView(const std::vector<std::string>& storageFaults,
                                 QWidget* parent = nullptr);

    // The stores that can only be read now, by name: a warning that their changes are not kept,
    // gone when none is left.
    void setReadOnlyStores(const std::vector<std::string>& stores);

    void setLaunchAtLogin(bool on);
    // Says that the last change of launch at login failed (cleared by the next success).
    void setLaunchAtLoginProblem(bool failed);
    void setClipboardMonitoring(bool on);
    void setAppearance(AppSettings::Appearance appearance);
    // A code not in the list leaves the picker without a selection.
    void setSourceLanguage(const std::string& code);
    void setTargetLanguage(const std::string& code);

    QCheckBox* launchAtLoginBox() const { return launchAtLogin_; }
    QCheckBox* clipboardBox() const { return clipboard_; }
    SettingHelpButton* clipboardHelp() const { return clipboardHelp_; }
    QAbstractButton* appearanceButton(AppSettings::Appearance appearance) const;
    QComboBox* sourcePicker() const { return source_; }
    QComboBox* targetPicker() const { return target_; }
    QWidget* storageWarning() const { return storageWarning_; }
    QWidget* readOnlyWarning() const { return readOnlyWarning_; }
    QLabel* readOnlyStoresLabel() const { return readOnlyStores_; }
    QLabel* launchAtLoginProblem() const { return launchProblem_; }

signals:
    void launchAtLoginToggled(bool on);
    void clipboardMonitoringToggled(bool on);
    void appearanceChosen(AppSettings::Appearance appearance);
    void sourceLanguageChosen(const std::string& code);
    void targetLanguageChosen(const std::string& code);
    // The pane came on screen (again): its values should be read afresh.
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* storageWarning_ = nullptr;
    QWidget* readOnlyWarning_ = nullptr;
    QLabel* readOnlyStores_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* launchProblem_ = nullptr;
    QCheckBox* clipboard_ = nullptr;
    SettingHelpButton* clipboardHelp_ = nullptr;
    std::map<AppSettings::Appearance, QAbstractButton*> appearanceButtons_;
    QComboBox* source_ = nullptr;
    QComboBox* target_ = nullptr;
};

} // namespace quillora::app
