#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/EngineDrivenRun.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillora::app {

// The card of one translation slot of the main window: the engine badge (a menu to switch or
// remove the slot), a collapse toggle, the run's state, the fallback notice, and speak and
// copy buttons. The card owns the run driver of its view model: the run starts when the card
// is first shown and ends with the card. It holds no translation logic; switching and removal
// go to the column through the callbacks.
class SlotResultSection final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const std::string& engineID)> onSwitchEngine;
        std::function<void()> onRemove;
        std::function<void(const std::string& text)> copyToPasteboard;
        std::function<void(const std::string& text, const std::string& language)> speak;
    };

    // `targetLanguage` is asked on every press of the speak button, so a target chosen after
    // the translation is the hint for the existing result.
    SlotResultSection(TranslationViewModel* viewModel, std::function<std::string()> targetLanguage,
                      bool canRemove, std::set<std::string> usedEngineIDs, Callbacks callbacks,
                      bool collapsed = false, QWidget* parent = nullptr);
    ~SlotResultSection() override;

    // The column's view of the card's neighbours, which changes as slots come and go while
    // the card (and its run) stays.
    void setSlotContext(bool canRemove, std::set<std::string> usedEngineIDs);
    bool canRemove() const { return canRemove_; }

    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    // The badge's title: the option of the current engine, else the view model's label.
    std::string currentTitle() const;

    // The menus the card opens (the caller owns them).
    QMenu* buildEngineMenu(QWidget* parent = nullptr) const;
    QMenu* buildContextMenu(QWidget* parent = nullptr) const;

    TranslationViewModel* viewModel() const { return viewModel_; }
    EngineDrivenRun* run() const { return run_; }
    QToolButton* sourceBadge() const { return badge_; }
    QToolButton* collapseToggle() const { return toggle_; }
    QWidget* contentWidget() const { return content_; }
    QWidget* actionRow() const { return actions_; }
    QToolButton* speakButton() const { return speakButton_; }
    QToolButton* copyButton() const { return copyButton_; }
    QPushButton* retryButton() const { return retryButton_; }
    // The text now shown for the run (progress text, streamed text, result or message).
    QString shownText() const;
    // The notice line, or empty when none is shown.
    QString shownNotice() const;
    bool showsProgress() const;

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void updateHeader();

    QPointer<TranslationViewModel> viewModel_;
    std::function<std::string()> targetLanguage_;
    bool canRemove_;
    std::set<std::string> usedEngineIDs_;
    Callbacks callbacks_;
    bool collapsed_;
    EngineDrivenRun* run_ = nullptr;

    QToolButton* badge_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* textLabel_ = nullptr;
    QWidget* failureBox_ = nullptr;
    QLabel* failureLabel_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QWidget* actions_ = nullptr;
    QToolButton* speakButton_ = nullptr;
    QToolButton* copyButton_ = nullptr;
};

} // namespace quillora::app
