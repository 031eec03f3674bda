#pragma once

#include "core/Persistence/GlossaryTerm.hpp"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillora::app {

// The glossary's terms as the pane lists them, in the order given. A new list that differs from
// the one shown by one term moved, added or removed (a step of a priority, an add, a delete)
// arrives as that one change, so the list keeps its current row and the rows around it; any
// other list replaces the whole. Interface thread only.
class GlossaryTermModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit GlossaryTermModel(QObject* parent = nullptr);

    void setTerms(std::vector<GlossaryTerm> terms);
    const GlossaryTerm& term(int row) const { return terms_[static_cast<std::size_t>(row)]; }
    const std::vector<GlossaryTerm>& terms() const { return terms_; }
    // The row of the term with `id`, if it is listed.
    std::optional<int> rowOf(std::int64_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // "source → target" for the display and accessibility roles; the rest is the delegate's.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // Applies `terms` as one move, insert or removal when it is one; false when it is not.
    bool applyOneChange(std::vector<GlossaryTerm>& terms);

    std::vector<GlossaryTerm> terms_;
};

} // namespace quillora::app
