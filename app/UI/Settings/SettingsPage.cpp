/*
 * Maps each settings page to its raw name, sidebar title and sidebar group, and a raw name back to
 * its page. The way back compares toRaw over allSettingsPages, so a new page needs an entry there
 * as well as a case in the switches.
 */
#include "app/UI/Settings/SettingsPage.hpp"

namespace quillora::app {

std::string_view toRaw(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
        return "general";
    case SettingsPage::services:
        return "services";
    case SettingsPage::shortcuts:
        return "shortcuts";
    case SettingsPage::privacy:
        return "privacy";
    case SettingsPage::glossary:
        return "glossary";
    case SettingsPage::about:
        return "about";
    }
    return "general";
}

std::optional<SettingsPage> settingsPageFromRaw(std::string_view raw) {
    // The match is exact: "privacy" gives the privacy page, while "Privacy" or an empty text gives
    // nothing.
    for (SettingsPage page : allSettingsPages)
        if (toRaw(page) == raw) return page;
    return std::nullopt;
}

std::string_view title(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
        return "通用设置";
    case SettingsPage::services:
        return "服务";
    case SettingsPage::shortcuts:
        return "快捷键";
    case SettingsPage::privacy:
        return "隐私";
    case SettingsPage::glossary:
        return "术语与人格";
    case SettingsPage::about:
        return "关于";
    }
    return "";
}

// Pages of one group must stay neighbours in allSettingsPages, because the sidebar starts a header
// wherever the group changes.
std::string_view group(SettingsPage page) {
    switch (page) {
    case SettingsPage::general:
    case SettingsPage::services:
    case SettingsPage::shortcuts:
        return "翻译";
    case SettingsPage::privacy:
    case SettingsPage::glossary:
        return "数据与隐私";
    case SettingsPage::about:
        return "";
    }
    return "";
}

} // namespace quillora::app
