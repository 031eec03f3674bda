#include "app/UI/Vocabulary/ReviewSession.hpp"

#include "core/Base/Clock.hpp"
#include "core/Persistence/VocabularyStore.hpp"

namespace quillora::app {

ReviewSession::ReviewSession(VocabularyStore* store, Clock& clock, QObject* parent)
    : QObject(parent), store_(store), clock_(clock) {}

void ReviewSession::start() {
    queue_.clear();
    if (store_) {
        try {
            queue_ = store_->dueEntries(clock_.now(), passLimit);
        } catch (const std::exception&) {
            queue_.clear(); // an unreadable book has nothing due
        }
    }
    index_ = 0;
    revealed_ = false;
    reviewedCount_ = 0;
    emit changed();
}

ReviewSession::State ReviewSession::state() const {
    if (queue_.empty()) return State::empty;
    return index_ < queue_.size() ? State::card : State::finished;
}

std::optional<VocabularyEntry> ReviewSession::current() const {
    if (index_ >= queue_.size()) return std::nullopt;
    return queue_[index_];
}

std::string ReviewSession::progressText() const {
    if (!current()) return {};
    return std::to_string(index_ + 1) + " / " + std::to_string(queue_.size());
}

void ReviewSession::reveal() {
    if (!current() || revealed_) return;
    revealed_ = true;
    emit changed();
}

void ReviewSession::grade(SRSGrade grade) {
    const std::optional<VocabularyEntry> entry = current();
    if (!entry) return;
    if (store_) {
        try {
            store_->applyReview(entry->id, grade, clock_.now());
        } catch (const std::exception&) {
            // The user did grade the card, so it counts and the pass goes on even when the
            // book cannot store it (locked by another program, or the word deleted meanwhile).
        }
    }
    ++reviewedCount_;
    if (grade == SRSGrade::again) queue_.push_back(*entry);
    revealed_ = false;
    ++index_;
    emit changed();
}

} // namespace quillora::app
