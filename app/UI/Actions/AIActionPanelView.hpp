#pragma once

#include "app/UI/Actions/AIActionEditorView.hpp"
#include "core/Actions/AIAction.hpp"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quillora {
class AIActionStore;
}

namespace quillora::app {

// The AI-action palette: a search field over the list of built-in and custom actions, each
// row run by a click, and a footer button that creates a custom action. Custom rows have a
// context menu to edit ("编辑") or delete ("删除", at once) them. It is the content of the
// popup that its hosts (the main window's Ctrl+K, the result card's AI button) open.
//
// The palette only lists and chooses: a click calls `onRun` with the row's action, exactly
// once, and changes nothing else; closing the popup and running the action are the host's.
// The editor is a page of the palette itself: while it is open it stands in the list's place
// (the popup grows to its size), and the list comes back when it is done, saved or not.
//
// The list is a copy of the store's, read when the palette comes on screen, after an edit is
// saved and after a delete; typing only filters the copy. Interface thread only.
class AIActionPanelView final : public QFrame {
    Q_OBJECT
public:
    static constexpr int listWidth = 300;
    static constexpr int listHeight = 380;
    using Run = std::function<void(const AIAction& action)>;

    // `store` is borrowed for the palette's lifetime.
    AIActionPanelView(AIActionStore& store, Run onRun, QWidget* parent = nullptr);
    ~AIActionPanelView() override;

    // The in-memory copy and what the search leaves of it, in order.
    const std::vector<AIAction>& actions() const { return actions_; }
    std::vector<AIAction> filtered() const;
    // Reads the store again and rebuilds the rows.
    void reload();

    // Opens the editor for a new action (no argument) or for a custom action.
    void openEditor(std::optional<AIAction> action = std::nullopt);
    bool isEditorOpen() const { return editor_ != nullptr; }
    // The context menu of a row; null for a built-in action. The caller owns it.
    QMenu* buildContextMenu(const AIAction& action, QWidget* parent = nullptr);

    // Pieces, for the hosts and for tests.
    QLineEdit* searchField() const { return search_; }
    QToolButton* createButton() const { return create_; }
    AIActionEditorView* editor() const { return editor_; }
    QScrollArea* list() const { return scroller_; }
    // The rows on screen (those the search leaves), in order.
    std::vector<QAbstractButton*> visibleRows() const;
    // The row of an action, or null.
    QAbstractButton* rowFor(const std::string& actionID) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRows();
    void applyFilter();
    void finishEdit(std::optional<AIActionEditorView::Result> result);
    void closeEditor();
    void remove(const std::string& actionID);

    AIActionStore& store_;
    Run onRun_;
    std::vector<AIAction> actions_;

    QWidget* listPage_ = nullptr;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<QAbstractButton*> rows_;
    QToolButton* create_ = nullptr;
    QPointer<AIActionEditorView> editor_;
};

} // namespace quillora::app
