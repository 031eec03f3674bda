#pragma once

#include "core/Persistence/SRSGrade.hpp"
#include "core/Persistence/VocabularyEntry.hpp"

#include <QObject>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillora {
class Clock;
class VocabularyStore;
} // namespace quillora

namespace quillora::app {

// One flash-card pass over the words due for review: at most `passLimit` of them, the most
// overdue first. A card shows its word, is revealed, then graded; each grade is written to the
// store's schedule at once, and a card graded "again" comes back at the end of the pass. The
// pass is taken once, when it starts: words falling due meanwhile wait for the next one.
// Interface thread only.
class ReviewSession final : public QObject {
    Q_OBJECT
public:
    static constexpr int passLimit = 50;

    enum class State {
        empty,    // nothing was due
        card,     // current() is shown
        finished, // every card, repeats included, has been graded
    };

    // Borrows `store` (null: nothing is due) and `clock` for its lifetime.
    ReviewSession(VocabularyStore* store, Clock& clock, QObject* parent = nullptr);

    // Reads the due words; once per pass.
    void start();

    State state() const;
    std::optional<VocabularyEntry> current() const;
    bool isRevealed() const { return revealed_; }
    // "3 / 50": the card's place and the pass's length, repeats included; empty without a card.
    std::string progressText() const;
    std::size_t queueLength() const { return queue_.size(); }
    // Grades given in this pass, repeats included, whether or not the store took them.
    int reviewedCount() const { return reviewedCount_; }

    void reveal();
    // Grades the current card (revealed or not) and moves to the next. Does nothing without one.
    void grade(SRSGrade grade);

signals:
    void changed();

private:
    VocabularyStore* store_;
    Clock& clock_;
    std::vector<VocabularyEntry> queue_;
    std::size_t index_ = 0;
    bool revealed_ = false;
    int reviewedCount_ = 0;
};

} // namespace quillora::app
