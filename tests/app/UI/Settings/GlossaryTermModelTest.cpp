// The glossary pane's model of its terms: a new list that differs from the one shown by one term
// moved, added or removed arrives as exactly that change, anything else as a new list, and in
// every case the model ends holding the new list.
#include "app/UI/Settings/GlossaryTermModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillora;
using app::GlossaryTermModel;

namespace {

// Terms by id, newest first as the store lists them; the text tells a changed term apart.
std::vector<GlossaryTerm> termsOf(const std::vector<int>& ids, const std::string& text = "t") {
    std::vector<GlossaryTerm> terms;
    for (int id : ids)
        terms.push_back({id, text + std::to_string(id), "译", "", 0});
    return terms;
}

// What the model told its views, one line per signal.
std::vector<std::string> changesOf(GlossaryTermModel& model, const std::vector<GlossaryTerm>& to) {
    std::vector<std::string> seen;
    const auto say = [&](std::string line) { seen.push_back(std::move(line)); };
    QObject scope;
    QObject::connect(&model, &QAbstractItemModel::modelReset, &scope, [&] { say("reset"); });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &scope,
                     [&](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                         say("move " + std::to_string(first) + "-" + std::to_string(last) +
                             " before " + std::to_string(to));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &scope,
                     [&](const QModelIndex&, int first, int last) {
                         say("insert " + std::to_string(first) + "-" + std::to_string(last));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &scope,
                     [&](const QModelIndex&, int first, int last) {
                         say("remove " + std::to_string(first) + "-" + std::to_string(last));
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &scope,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         say("data " + std::to_string(first.row()) + "-" +
                             std::to_string(last.row()));
                     });
    model.setTerms(to);
    return seen;
}

} // namespace

TEST(GlossaryTermModelTest, aChangeOfOneTermArrivesAsThatChangeAndAnyOtherAsANewList) {
    struct Case {
        const char* what;
        std::vector<int> from;
        std::vector<int> to;
        std::vector<std::string> changes;
    };
    const std::vector<Case> cases = {
        {"the same list", {5, 4, 3}, {5, 4, 3}, {}},
        {"the first removed", {5, 4, 3}, {4, 3}, {"remove 0-0"}},
        {"one in the middle removed", {5, 4, 3}, {5, 3}, {"remove 1-1"}},
        {"the last removed", {5, 4, 3}, {5, 4}, {"remove 2-2"}},
        {"the only one removed", {5}, {}, {"remove 0-0"}},
        {"one added at the top", {4, 3}, {5, 4, 3}, {"insert 0-0"}},
        {"one added in the middle", {5, 3}, {5, 4, 3}, {"insert 1-1"}},
        {"one added at the end", {5, 4}, {5, 4, 3}, {"insert 2-2"}},
        {"the first to an empty list", {}, {5}, {"insert 0-0"}},
        {"the last raised to the top", {5, 4, 3, 2}, {2, 5, 4, 3}, {"move 3-3 before 0"}},
        {"one raised in the middle", {5, 4, 3, 2, 1}, {5, 2, 4, 3, 1}, {"move 3-3 before 1"}},
        {"two neighbours swapped: one of them moves", {5, 4, 3}, {5, 3, 4}, {"move 1-1 before 3"}},
        {"the top lowered to the end", {5, 4, 3, 2}, {4, 3, 2, 5}, {"move 0-0 before 4"}},
        {"one lowered in the middle", {5, 4, 3, 2}, {5, 3, 2, 4}, {"move 1-1 before 4"}},
        {"two swapped far apart", {5, 4, 3, 2}, {2, 4, 3, 5}, {"reset"}},
        {"two removed", {5, 4, 3}, {5}, {"reset"}},
        {"two added", {5}, {5, 4, 3}, {"reset"}},
        {"one replaced by another", {5, 4, 3}, {5, 9, 3}, {"reset"}},
        {"all new", {5, 4}, {9, 8}, {"reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlossaryTermModel model;
        model.setTerms(termsOf(c.from));
        const std::vector<GlossaryTerm> to = termsOf(c.to);
        EXPECT_EQ(changesOf(model, to), c.changes);
        EXPECT_EQ(model.terms(), to);
        EXPECT_EQ(model.rowCount(), static_cast<int>(to.size()));
    }
}

// A kept term whose texts or priority changed is repainted, with the one structural change
// around it when there is one; its new values are what the model holds.
TEST(GlossaryTermModelTest, keptTermsWithNewValuesArriveAsDataChanges) {
    GlossaryTermModel model;
    model.setTerms(termsOf({5, 4, 3, 2}));
    std::vector<GlossaryTerm> to = termsOf({5, 4, 3, 2});
    to[1].target = "新";
    to[2].priority = 3;
    EXPECT_EQ(changesOf(model, to), (std::vector<std::string>{"data 1-2"}));
    EXPECT_EQ(model.terms(), to);

    // Raised to the top and renamed on the way (the store filled again under the same id).
    std::vector<GlossaryTerm> moved = {to[3], to[0], to[1], to[2]};
    moved[0].source = "again";
    EXPECT_EQ(changesOf(model, moved), (std::vector<std::string>{"move 3-3 before 0", "data 0-0"}));
    EXPECT_EQ(model.terms(), moved);
    EXPECT_EQ(model.rowOf(2), 0);
    EXPECT_FALSE(model.rowOf(7).has_value());
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
              QString::fromUtf8("again → 译"));
}
