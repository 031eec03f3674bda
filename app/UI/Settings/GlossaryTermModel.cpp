#include "app/UI/Settings/GlossaryTermModel.hpp"

#include <algorithm>

namespace quillora::app {

GlossaryTermModel::GlossaryTermModel(QObject* parent) : QAbstractListModel(parent) {}

void GlossaryTermModel::setTerms(std::vector<GlossaryTerm> terms) {
    if (!applyOneChange(terms)) {
        beginResetModel();
        terms_ = std::move(terms);
        endResetModel();
        return;
    }
    // The same terms in the same places now: what changed is texts and priorities.
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (terms_[i] == terms[i]) continue;
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
    }
    terms_ = std::move(terms);
    if (first >= 0) emit dataChanged(index(first), index(last));
}

bool GlossaryTermModel::applyOneChange(std::vector<GlossaryTerm>& terms) {
    // The ids are the store's row ids, so unique: the lists differ only between the longest
    // run they start with alike and the longest they end with alike.
    const std::size_t shown = terms_.size();
    const std::size_t given = terms.size();
    std::size_t head = 0;
    while (head < shown && head < given && terms_[head].id == terms[head].id)
        ++head;
    if (head == shown && head == given) return true;
    std::size_t tail = 0;
    while (tail < shown - head && tail < given - head &&
           terms_[shown - 1 - tail].id == terms[given - 1 - tail].id)
        ++tail;
    const std::size_t went = shown - head - tail;
    const std::size_t came = given - head - tail;
    const int at = static_cast<int>(head);
    if (went == 1 && came == 0) {
        beginRemoveRows({}, at, at);
        terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(head));
        endRemoveRows();
        return true;
    }
    if (went == 0 && came == 1) {
        beginInsertRows({}, at, at);
        terms_.insert(terms_.begin() + static_cast<std::ptrdiff_t>(head), terms[head]);
        endInsertRows();
        return true;
    }
    if (went != came || went < 2) return false;
    // One term moved from one end of the differing run to the other, the run between shifted
    // by one.
    const std::size_t end = head + went; // one past the run
    const auto shifted = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = 0; k + 1 < went; ++k)
            if (terms_[from + k].id != terms[to + k].id) return false;
        return true;
    };
    const auto begin = terms_.begin() + static_cast<std::ptrdiff_t>(head);
    const auto stop = terms_.begin() + static_cast<std::ptrdiff_t>(end);
    if (terms_[head].id == terms[end - 1].id && shifted(head + 1, head)) {
        // Down: Qt names the place before which it goes, counted before the move.
        beginMoveRows({}, at, at, {}, static_cast<int>(end));
        std::rotate(begin, begin + 1, stop);
        endMoveRows();
        return true;
    }
    if (terms_[end - 1].id == terms[head].id && shifted(head, head + 1)) {
        beginMoveRows({}, static_cast<int>(end - 1), static_cast<int>(end - 1), {}, at);
        std::rotate(begin, stop - 1, stop);
        endMoveRows();
        return true;
    }
    return false;
}

std::optional<int> GlossaryTermModel::rowOf(std::int64_t id) const {
    const auto found = std::find_if(terms_.cbegin(), terms_.cend(),
                                    [id](const GlossaryTerm& term) { return term.id == id; });
    if (found == terms_.cend()) return std::nullopt;
    return static_cast<int>(found - terms_.cbegin());
}

int GlossaryTermModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(terms_.size());
}

QVariant GlossaryTermModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const GlossaryTerm& t = term(index.row());
    return QString::fromStdString(t.source) + QStringLiteral(" → ") +
           QString::fromStdString(t.target);
}

} // namespace quillora::app
