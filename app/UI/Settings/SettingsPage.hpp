#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora::app {

// The pages of the settings window, in sidebar order. Stored and exchanged by raw value (the
// case name).
enum class SettingsPage { general, services, shortcuts, privacy, glossary, about };

constexpr std::array<SettingsPage, 6> allSettingsPages = {
    SettingsPage::general, SettingsPage::services, SettingsPage::shortcuts,
    SettingsPage::privacy, SettingsPage::glossary, SettingsPage::about};

std::string_view toRaw(SettingsPage page);
// Absent for any text other than the six raw values.
std::optional<SettingsPage> settingsPageFromRaw(std::string_view raw);
// The sidebar row: "通用设置", "服务", "快捷键", "隐私", "术语与人格", "关于".
std::string_view title(SettingsPage page);
// The sidebar group the row stands in: "翻译", "数据与隐私", or "" for the group without a
// header.
std::string_view group(SettingsPage page);

} // namespace quillora::app
