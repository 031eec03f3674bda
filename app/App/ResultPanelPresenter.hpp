#pragma once

#include "app/UI/TranslationResultView/TranslationDictionaryLookup.hpp"
#include "core/Actions/AIAction.hpp"
#include "core/Base/Geometry.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class ClipboardWriter;
class FloatingPanelController;
class TranslationViewModel;

// Shows a translation view model's result card in the floating panel and connects what the
// card asks for: copy and speak act on what the card shows, close, pin and re-fit act on the
// panel. What leads elsewhere (the full window, the compare window, the settings) leaves as
// the presenter's own signals. Everything is borrowed for the presenter's lifetime; the
// connections end with the card. Interface thread only.
class ResultPanelPresenter final : public QObject {
    Q_OBJECT
public:
    // Builds the AI-action palette of a card; it calls `run` with the chosen action.
    using ActionPaletteMaker = std::function<QWidget*(std::function<void(const AIAction&)> run)>;

    // Without a palette maker the cards offer no AI actions.
    ResultPanelPresenter(FloatingPanelController& panel, AppSettings& settings,
                         const ClipboardWriter& clipboard,
                         TranslationDictionaryLookup::Services dictionary,
                         ActionPaletteMaker makeActionPalette = {}, QObject* parent = nullptr);

    // Where a text goes (moc cannot spell the function type inside a signal itself).
    using TextSink = std::function<void(const std::string& text)>;

    // How the card opens: where, with the full-window button, as a continued OCR capture.
    struct Placement {
        std::optional<Point> at; // y-up screen point; absent: beside the pointer
        bool switchable = true;
        bool ocrContinuable = false;
    };

    // The card of `viewModel` (which the card then owns); `text` is what was presented, used
    // when the view model is already gone.
    void present(std::unique_ptr<TranslationViewModel> viewModel, const std::string& text,
                 Placement placement);
    FloatingPanelController& panel() { return panel_; }

signals:
    // The card's text as it stands now.
    void switchToFullWindowRequested(const std::string& text);
    void compareRequested(const std::string& text);
    void aiActionRequested(const AIAction& action, const std::string& text);
    // The card's continued capture: a further region's recognised text, handed to
    // `append`, is added to the card's text after a line break and translated again.
    void continueCaptureRequested(quillora::app::ResultPanelPresenter::TextSink append);
    void openSettingsRequested();

private:
    FloatingPanelController& panel_;
    AppSettings& settings_;
    const ClipboardWriter& clipboard_;
    TranslationDictionaryLookup::Services dictionary_;
    ActionPaletteMaker makeActionPalette_;
};

} // namespace quillora::app
