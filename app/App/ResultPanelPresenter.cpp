/*
 * Turns a translation view model into a result card shown in the floating panel, and wires the
 * card's signals when it is created. Ownership passes from the caller to the card, so the view
 * model lives exactly as long as the card that shows it. Copy, speech and panel requests are
 * handled here; the others are re-emitted as the presenter's own signals, with the card's text
 * read at the moment of the click.
 */
#include "app/App/ResultPanelPresenter.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"

#include <QPointer>

namespace quillora::app {

ResultPanelPresenter::ResultPanelPresenter(FloatingPanelController& panel, AppSettings& settings,
                                           const ClipboardWriter& clipboard,
                                           TranslationDictionaryLookup::Services dictionary,
                                           ActionPaletteMaker makeActionPalette, QObject* parent)
    : QObject(parent), panel_(panel), settings_(settings), clipboard_(clipboard),
      dictionary_(std::move(dictionary)), makeActionPalette_(std::move(makeActionPalette)) {}

void ResultPanelPresenter::present(std::unique_ptr<TranslationViewModel> viewModel,
                                   const std::string& text, Placement placement) {
    TranslationResultView::Options options;
    options.settings = &settings_;
    options.dictionary = dictionary_;
    options.offersFullWindow = placement.switchable;
    options.offersContinueCapture = placement.ocrContinuable;
    options.makeActionPalette = makeActionPalette_;
    // The card is built while the unique pointer still owns the view model, so a throwing
    // constructor leaks nothing. Ownership is released only afterwards and goes to the card as Qt
    // parent.
    auto* card = new TranslationResultView(viewModel.get(), std::move(options));
    TranslationViewModel* model = viewModel.release();
    model->setParent(card); // the card owns its view model

    connect(card, &TranslationResultView::copyRequested, this,
            [this](const std::string& shown) { clipboard_.write(shown); });
    // The language is looked up at the click, so it follows later changes in the view model. The
    // setting "auto" is passed as no language, since it names none.
    connect(card, &TranslationResultView::speakSourceRequested, model, [model] {
        std::optional<std::string> language;
        if (model->sourceLanguage() != "auto") language = model->sourceLanguage();
        SpeechService::shared().speak(model->sourceText(), language);
    });
    connect(card, &TranslationResultView::speakTargetRequested, model,
            [model](const std::string& shown) {
                SpeechService::shared().speak(shown, model->targetLanguage());
            });
    connect(card, &TranslationResultView::closeRequested, &panel_, &FloatingPanelController::close);
    connect(card, &TranslationResultView::pinChanged, &panel_, &FloatingPanelController::setPinned);
    connect(card, &TranslationResultView::layoutChanged, &panel_,
            &FloatingPanelController::refreshSize);
    // The sink handed out here can be called long after the card was closed, as the user still has
    // to select a region. The guarded pointer then makes the call do nothing. With "A" on the card
    // and "B" recognised, "A\nB" is translated.
    QPointer<TranslationViewModel> appendTo(model);
    connect(card, &TranslationResultView::continueCaptureRequested, this, [this, appendTo] {
        emit continueCaptureRequested([appendTo](const std::string& text) {
            if (appendTo) appendTo->retranslate(appendTo->sourceText() + "\n" + text);
        });
    });
    connect(card, &TranslationResultView::openSettingsRequested, this,
            &ResultPanelPresenter::openSettingsRequested);
    // The card's text: the view model's source while it exists, else what was presented. An
    // action's card hands on its source text too, never its prompt.
    QPointer<TranslationViewModel> weak(model);
    // Both parts are captured by value because the lambda runs after this function has returned.
    // If "a" was presented and a continued capture made it "a\nb", the other windows receive
    // "a\nb".
    const auto cardText = [weak, text] { return weak ? weak->sourceText() : text; };
    connect(card, &TranslationResultView::switchToFullWindowRequested, this,
            [this, cardText] { emit switchToFullWindowRequested(cardText()); });
    connect(card, &TranslationResultView::compareRequested, this,
            [this, cardText] { emit compareRequested(cardText()); });
    connect(
        card, &TranslationResultView::aiActionRequested, this,
        [this, cardText](const AIAction& action) { emit aiActionRequested(action, cardText()); });

    if (placement.at) {
        // The y-up point is wrapped in an empty rectangle because the conversion takes a
        // rectangle; its top left corner is the point in Qt's coordinates.
        panel_.show(card, ScreenCoordinates::toQt(Rect{*placement.at, Size{0, 0}}).topLeft());
    } else {
        panel_.showAtPointer(card);
    }
}

} // namespace quillora::app
