#pragma once

#include "app/UI/Settings/SettingsPage.hpp"

#include <QPointer>
#include <QWidget>

class QListWidget;
class QVBoxLayout;

namespace quillora::app {

class OverlayScrollersTracker;

// The settings window's content: the sidebar of pages in three groups ("翻译", "数据与隐私"
// and one without a header) and, beside it, the pane of the selected page. Exactly one page
// is selected at any time; choosing a row announces the page, and the owner hands in the new
// pane. Every scroll area in the window uses overlay scroll bars. Interface thread only.
class SettingsRootView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 840;
    static constexpr int fixedHeight = 520;
    static constexpr int sidebarWidth = 160;

    explicit SettingsRootView(SettingsPage initialPage, QWidget* parent = nullptr);

    SettingsPage page() const { return page_; }
    // Selects the page's row; announces it when it is another page.
    void selectPage(SettingsPage page);
    // Shows `pane` (taking it) in place of the current one, which is deleted.
    void setPane(QWidget* pane);
    QWidget* pane() const { return pane_; }
    QListWidget* sidebar() const { return sidebar_; }

signals:
    void pageSelected(SettingsPage page);

private:
    void rowChosen();
    int rowOf(SettingsPage page) const;

    SettingsPage page_;
    QListWidget* sidebar_ = nullptr;
    QVBoxLayout* detail_ = nullptr;
    QPointer<QWidget> pane_;
    OverlayScrollersTracker* scrollers_ = nullptr;
};

} // namespace quillora::app
