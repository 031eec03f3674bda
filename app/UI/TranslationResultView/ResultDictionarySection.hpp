#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/TranslationViewModel.hpp"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

namespace quillora::app {

class DictionaryCardSkeleton;

// The dictionary section under the result card's translation: "词典 · <source>" with a
// collapse toggle, and below it the entry, the set-up advice or the loading placeholder.
// Takes no space while the view model has nothing to show.
class ResultDictionarySection final : public QWidget {
    Q_OBJECT
public:
    ResultDictionarySection(TranslationViewModel* viewModel, bool collapsed,
                            QWidget* parent = nullptr);

    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);
    // Whether the view model's state asks for the section.
    bool wantsToShow() const;

    QLabel* headerLabel() const { return header_; }
    QToolButton* toggleButton() const { return toggle_; }
    QLabel* entryLabel() const { return entry_; }
    QWidget* setupBody() const { return setup_; }
    DictionaryCardSkeleton* placeholder() const { return placeholder_; }

    // Follows the view model; the card calls it after every dictionary change.
    void refresh();

signals:
    // The user flipped the toggle (the card remembers the choice).
    void collapsedChanged(bool collapsed);

private:
    QPointer<TranslationViewModel> viewModel_;
    bool collapsed_;
    QLabel* header_;
    QToolButton* toggle_;
    QLabel* entry_;
    QWidget* setup_;
    DictionaryCardSkeleton* placeholder_;
};

} // namespace quillora::app
