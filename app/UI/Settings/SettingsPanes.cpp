#include "app/UI/Settings/SettingsPanes.hpp"

#include "app/App/HelpPage.hpp"
#include "app/UI/Settings/AboutSettingsView.hpp"
#include "app/UI/Settings/GeneralSettingsPresenter.hpp"
#include "app/UI/Settings/GeneralSettingsView.hpp"
#include "app/UI/Settings/GlossarySettingsPresenter.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "app/UI/Settings/PrivacySettingsPresenter.hpp"
#include "app/UI/Settings/PrivacySettingsView.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/ShortcutsSettingsPresenter.hpp"
#include "app/UI/Settings/ShortcutsSettingsView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

// The services page arrives with the next release; until then it says so.
QWidget* servicesPlaceholder() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("servicesSettings"));
    const settingsform::FormPage page = settingsform::makeFormPage(pane);
    auto* section = new settingsform::FormSection(QString::fromUtf8("服务"), pane);
    section->addRow(new QLabel(QString::fromUtf8("在下一版本提供")));
    section->addCaption(QString::fromUtf8(
        "翻译服务、文字识别与语音服务的启用和凭据将在这里设置。当前可在托盘菜单中切换翻译模式。"));
    page.column->addWidget(section);
    page.column->addStretch(1);
    return pane;
}

} // namespace

SettingsPanes::SettingsPanes(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

QWidget* SettingsPanes::make(SettingsPage page) {
    switch (page) {
    case SettingsPage::general: {
        auto* view = new GeneralSettingsView(deps_.storageFaults);
        new GeneralSettingsPresenter(*view, *deps_.store);
        return view;
    }
    case SettingsPage::services:
        return servicesPlaceholder();
    case SettingsPage::shortcuts: {
        auto* view = new ShortcutsSettingsView;
        auto* presenter = new ShortcutsSettingsPresenter(*view, *deps_.settings, *deps_.hotkeys);
        connect(presenter, &ShortcutsSettingsPresenter::gestureChanged, this,
                &SettingsPanes::gestureChanged);
        return view;
    }
    case SettingsPage::privacy: {
        auto* view = new PrivacySettingsView;
        new PrivacySettingsPresenter(*view, *deps_.store, PrivacySelfTest(deps_.probeURL));
        return view;
    }
    case SettingsPage::glossary: {
        auto* view = new GlossarySettingsView;
        auto* presenter = new GlossarySettingsPresenter(*view, *deps_.settings, deps_.glossary);
        connect(presenter, &GlossarySettingsPresenter::promptInputsChanged, this,
                &SettingsPanes::promptInputsChanged);
        return view;
    }
    case SettingsPage::about: {
        auto* view = new AboutSettingsView;
        connect(view, &AboutSettingsView::helpRequested, view,
                [](const std::optional<std::string>& anchor) { HelpPage::open(anchor); });
        return view;
    }
    }
    return new QWidget;
}

} // namespace quillora::app
