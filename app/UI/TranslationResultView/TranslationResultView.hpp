#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/TranslationResultView/EngineDrivenRun.hpp"
#include "app/UI/TranslationResultView/TranslationDictionaryLookup.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "core/Actions/AIAction.hpp"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class OpacityFade;
class ResultDictionarySection;
class ResultFooter;
class ResultSourceRow;

// The result card of the floating panel: one translation view model with its source editor,
// engine menu, streamed result, failure and retry, hints, dictionary section and the footer
// buttons. Showing the card starts the view model's run (and its dictionary look-up); hiding
// or destroying it cancels them. Every change that can alter its size is reported through
// layoutChanged(), so the host can re-fit.
//
// Copy and speak receive the translation the card shows: while streaming the partial text,
// when done the result, after a failure nothing (the failure hides the partial text).
class TranslationResultView final : public QFrame {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 380;
    static constexpr int minimumBodyHeight = 44;
    static constexpr int maximumBodyHeight = 440;
    static constexpr int stitchHintMilliseconds = 8000;
    static constexpr int stitchFadeInMilliseconds = 200;
    static constexpr int stitchFadeOutMilliseconds = 400;

    struct Options {
        // Remembered choices (dictionary collapsed, capture hint shown); may be null.
        AppSettings* settings = nullptr;
        // The sources of the dictionary section; without them the section never shows.
        std::optional<TranslationDictionaryLookup::Services> dictionary;
        // Which optional buttons the card offers: the continued capture (and its hint), the
        // AI actions (only with a palette to build) and the move to the full window.
        bool offersContinueCapture = false;
        bool offersFullWindow = false;
        // Builds the AI-action palette; it calls `run` with the chosen action. Absent: no AI
        // button.
        std::function<QWidget*(std::function<void(const AIAction&)> run)> makeActionPalette;
    };

    TranslationResultView(TranslationViewModel* viewModel, Options options,
                          QWidget* parent = nullptr);
    ~TranslationResultView() override;

    TranslationViewModel* viewModel() const { return viewModel_; }
    // The translation copy and speak act on: what has arrived so far, also the text kept from
    // a stream that then failed (the card shows only the failure then); empty without text.
    std::string shownTranslation() const;
    // The last badge part of the current engine's title ("本地 · X" shows "X").
    std::string currentEngineTitle() const;
    int bodyHeight() const;
    bool isPinned() const { return pinned_; }
    bool isStitchHintVisible() const { return stitchHintVisible_; }
    // The hint row (in the layout only while it shows) and its opacity now.
    QWidget* stitchHint() const { return stitchHint_; }
    double stitchHintOpacity() const;

    // Pieces, for the host and for tests.
    ResultSourceRow* sourceRow() const { return sourceRow_; }
    ResultFooter* footer() const { return footer_; }
    ResultDictionarySection* dictionarySection() const { return dictionary_; }
    QToolButton* engineBadge() const { return badge_; }
    QLabel* statusLabel() const { return statusText_; }
    QWidget* failureBlock() const { return failure_; }
    QLabel* failureSymbol() const { return failureSymbol_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* settingsButton() const { return settings_; }
    QWidget* professionalHint() const { return proHint_; }
    QLabel* noticeLabel() const { return notice_; }
    QLabel* placeholderLabel() const { return placeholder_; }
    QScrollArea* body() const { return scroll_; }
    EngineDrivenRun& run() { return run_; }

    // Gives the source editor the keyboard (the empty card for typing).
    void focusSourceEditor();

signals:
    // Copy and speak carry the translation as shown (see shownTranslation()).
    void copyRequested(const std::string& shownTranslation);
    void speakSourceRequested();
    void speakTargetRequested(const std::string& shownTranslation);
    void closeRequested();
    void pinChanged(bool pinned);
    void compareRequested();
    void aiActionRequested(const AIAction& action);
    void continueCaptureRequested();
    // Anything that can alter the card's size changed; the host re-fits.
    void layoutChanged();
    void switchToFullWindowRequested();
    // The settings button of a failure whose advice leads there.
    void openSettingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildContent();
    QVBoxLayout* buildTranslationArea(QWidget* content);
    QWidget* buildFailureBlock(QWidget* content);
    QWidget* buildProfessionalHint(QWidget* content);
    QWidget* buildStitchHint();
    void connectControls();
    void connectViewModel();
    void refreshPlaceholder();
    void refreshSource();
    void refreshStatus();
    void refreshBadge();
    void refreshNotice();
    void refreshFooter();
    void remeasure();
    void noteLayoutChange();
    void submitDraft(const std::string& draft);
    void showActionPalette();
    void showStitchHintOnceIfNeeded();
    void setStitchHintVisible(bool visible);

    QPointer<TranslationViewModel> viewModel_;
    Options options_;
    EngineDrivenRun run_;
    std::unique_ptr<TranslationDictionaryLookup> lookup_;
    bool pinned_ = false;
    bool stitchHintVisible_ = false;
    bool stitchHintChecked_ = false;
    bool shownOnce_ = false;
    int bodyContentHeight_ = minimumBodyHeight;
    QTimer stitchTimer_;

    QToolButton* badge_ = nullptr;
    QLabel* badgeText_ = nullptr;
    ResultSourceRow* sourceRow_ = nullptr;
    QLabel* targetLanguage_ = nullptr;
    QWidget* spinnerRow_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureSymbol_ = nullptr;
    QLabel* failureMessage_ = nullptr;
    QPushButton* settings_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* proHint_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    ResultDictionarySection* dictionary_ = nullptr;
    QWidget* stitchHint_ = nullptr;
    OpacityFade* stitchFade_ = nullptr;
    ResultFooter* footer_ = nullptr;
};

} // namespace quillora::app
