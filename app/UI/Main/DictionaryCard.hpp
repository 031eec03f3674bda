#pragma once

#include "app/UI/Main/DictionarySlotModel.hpp"
#include "core/Engines/EngineIDs.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace quillora::app {

// The main window's result card of the online-dictionary slot: a header with the source
// badge (also the menu that switches the slot to another engine) and a collapse toggle, then,
// unless collapsed, what the model's status holds (an entry with pronunciations, translations,
// the first sense's definitions and examples; a plain definition; a hint; a failure with
// retry; a pulsing placeholder) and a copy button when there is something to copy.
//
// Draws one DictionarySlotModel, borrowed: the model must outlive the card. Starts no look-up
// except through its retry button. Lives on the interface thread.
class DictionaryCard final : public QWidget {
    Q_OBJECT
public:
    // The card's own engine.
    static constexpr const char* engineID = EngineIDs::cambridgeDictionary;

    // An engine the slot can switch to.
    struct EngineChoice {
        std::string id;
        std::string title;
    };

    struct Callbacks {
        // The engines offered in the badge's menu, asked each time it opens.
        std::function<std::vector<EngineChoice>()> engineOptions;
        // The user chose an engine (the card's own included).
        std::function<void(const std::string& engineID)> onSwitchEngine;
        std::function<void()> onRemove;
        // Puts a text on the clipboard as the program's own change. Without it the card writes
        // the clipboard itself. Never called with an empty text.
        std::function<void(const std::string& text)> copyToClipboard;
        // Speaks the headword in "en-US" or "en-GB".
        std::function<void(const std::string& text, const std::string& language)> speak;
    };

    DictionaryCard(DictionarySlotModel* model, bool canRemove, std::set<std::string> usedEngineIDs,
                   Callbacks callbacks, bool collapsed = false, QWidget* parent = nullptr);

    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    // What the copy button copies now; absent when there is nothing to copy.
    std::optional<std::string> copyText() const;

    // The badge's menu and the context menu as they would open now (the caller owns them).
    QMenu* buildEngineMenu(QWidget* parent = nullptr) const;
    QMenu* buildContextMenu(QWidget* parent = nullptr) const;

    // Parts, for tests and for the window's layout code.
    QToolButton* sourceBadge() const { return badge_; }
    QToolButton* collapseToggle() const { return toggle_; }
    QWidget* contentWidget() const { return content_; }
    QToolButton* copyButton() const { return copyButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildContent();
    void updateHeader();
    QWidget* buildEntryView(const CambridgeEntry& entry);
    QWidget* buildPhoneticRow(const QString& label, const std::string& ipa,
                              const std::string& voice, const std::string& word);
    void copy() const;

    QPointer<DictionarySlotModel> model_;
    bool canRemove_;
    std::set<std::string> usedEngineIDs_;
    Callbacks callbacks_;
    bool collapsed_;
    bool hadNoContent_ = false;

    QVBoxLayout* layout_ = nullptr;
    QToolButton* badge_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* copyRow_ = nullptr;
    QToolButton* copyButton_ = nullptr;
};

} // namespace quillora::app
