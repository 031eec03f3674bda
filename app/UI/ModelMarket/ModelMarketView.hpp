#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QGridLayout;
class QScrollArea;

namespace quillora::app {

class LanguagePackModel;
class LanguagePackSectionView;
class ModelCardView;
class ModelMarketModel;

// The model market's content, in one scrolling column: this machine's processor and memory,
// a card for every catalogue model in as many columns as fit, the system language-pack
// section, and the licence note.
class ModelMarketView final : public QWidget {
    Q_OBJECT
public:
    // Borrows both models for its lifetime.
    ModelMarketView(ModelMarketModel& market, LanguagePackModel& packs, QWidget* parent = nullptr);

    ModelCardView* card(const std::string& id) const;
    const std::vector<ModelCardView*>& cards() const { return cards_; }
    LanguagePackSectionView* languagePacks() const { return packs_; }
    QScrollArea* scrollArea() const { return scroll_; }

signals:
    void copyRequested(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void layOutCards();

    ModelMarketModel& market_;
    QScrollArea* scroll_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<ModelCardView*> cards_;
    LanguagePackSectionView* packs_ = nullptr;
    int columns_ = 0;
};

} // namespace quillora::app
