#pragma once

#include "core/Logging/Log.hpp"

#include "app/UI/Main/TranslationSlot.hpp"
#include "core/Config/AppSettings.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quillora::app {

class MainHeaderBar;
class MainInputBridge;
class OutsideTextEdit;

// The content of the main translator window: the header bar, the input box with its tool
// row and language menus, and below them a column of engine slots, one card per engine, all
// fed by the same input. Return translates every stored slot; cards can be switched to
// another engine, removed and added, and the list of slot engines is remembered.
//
// What the view needs from the rest of the program (the view models of its slots, the engine
// list) comes through `Hooks`, filled by the shell (tests fill their own): the view never builds
// an engine itself. What the user asks of the program beyond the view leaves as signals.
// Interface thread only.
class MainTranslateView final : public QWidget {
    Q_OBJECT
public:
    using ViewModelPtr = std::unique_ptr<TranslationViewModel>;
    // The view model of an AI action's result for (text, source, target), or null when no
    // engine can run the action.
    using MakeActionViewModel = std::function<ViewModelPtr(
        const std::string& text, const std::string& source, const std::string& target)>;

    struct Hooks {
        // The view model of one translation slot (never for "dict.cambridge"); with
        // `recordsHistory` it carries the history hook.
        std::function<ViewModelPtr(const std::string& engineID, const std::string& text,
                                   const std::string& source, const std::string& target,
                                   bool recordsHistory)>
            makeSlotViewModel;
        // The model of a dictionary slot; the view starts its look-up.
        std::function<std::unique_ptr<DictionarySlotModel>(const std::string& term,
                                                           const std::string& target)>
            makeDictionaryModel;
        // The engines offered for the slots, asked anew each time.
        std::function<std::vector<TranslationViewModel::EngineOption>()> slotEngineOptions;
        // One more screen region's recognised text; the completion gets only non-empty text.
        // Absent: the continued capture does nothing.
        std::function<void(std::function<void(const std::string& text)> completion)>
            captureScreenshotText;
    };

    static constexpr std::size_t maxSlots = 5;
    static constexpr int minInputHeight = 34;
    static constexpr int maxInputHeight = 180;
    static constexpr int stitchHintMilliseconds = 8000;

    // The language menus' entries, in order: (code, name).
    static const std::vector<std::pair<std::string, std::string>>& languages();
    // The display name of a code; an unknown code shows as itself.
    static std::string name(const std::string& code);

    // Reads the languages from `settings` once, now. `settings` must outlive the view; the
    // bridge may be null.
    MainTranslateView(AppSettings& settings, MainInputBridge* bridge, Hooks hooks,
                      QWidget* parent = nullptr);
    ~MainTranslateView() override;

    // State.
    std::string input() const;
    void setInput(const std::string& text);
    const std::string& source() const { return source_; }
    const std::string& target() const { return target_; }
    void setSource(const std::string& code);
    void setTarget(const std::string& code);
    bool isPinned() const { return pinned_; }
    bool isOCRSession() const { return ocrSession_; }
    // Whether the input is a proposal of another program that the user has not edited yet: it
    // keeps that outside origin (a page it names is fetched as an outside address).
    bool inputIsFromOutside() const { return proposedInput_.has_value(); }
    bool isStitchHintVisible() const { return stitchHintVisible_; }
    const std::vector<TranslationSlot>& translationSlots() const { return slots_; }
    double contentHeight() const { return contentHeight_; }
    double viewportHeight() const { return viewportHeight_; }

    // Translates the trimmed input in every stored slot; blank input changes nothing.
    void translate();
    // Takes the bridge's pending text, if any, and translates it.
    void consumePendingText();
    void continueCapture();
    void swapLanguages();
    void addSlot(const std::string& engineID);
    void removeSlot(std::size_t position);
    void switchEngine(std::size_t position, const std::string& engineID);
    // Shows the action's result as the only slot; false (nothing changes) for blank input
    // or when no engine can run it.
    bool runAction(const MakeActionViewModel& make);
    // The first slot's text, else the trimmed input.
    std::string currentSlotText() const;

signals:
    void copyRequested(const std::string& text);
    // An empty language means "detect it".
    void speakRequested(const std::string& text, const std::string& language);
    // `fromOutside`: the text is still as another program proposed it (see inputIsFromOutside).
    void openReaderRequested(const std::string& text, bool fromOutside);
    // The AI-action palette at `anchor`; the palette hands the chosen action to runAction().
    void actionPaletteRequested(QWidget* anchor);
    void openSettingsRequested();
    void openHistoryRequested();
    void openModelMarketRequested();
    void switchToCompactRequested(const std::string& text);
    // The result column needs `contentHeight` in a viewport `viewportHeight` high.
    void panelHeightAdjustRequested(double contentHeight, double viewportHeight);
    void panelHeightResetRequested();
    void pinChanged(bool pinned);
    void closeRequested();

public:
    // Widgets, for the window controller and for tests.
    MainHeaderBar* headerBar() const { return header_; }
    QTextEdit* editor() const;
    int inputAreaHeight() const;
    QToolButton* speakInputButton() const { return speakButton_; }
    QToolButton* copyInputButton() const { return copyButton_; }
    QToolButton* actionsButton() const { return actionsButton_; }
    QToolButton* readerButton() const { return readerButton_; }
    QToolButton* continueButton() const { return continueButton_; }
    QWidget* stitchHint() const { return stitchHint_; }
    QToolButton* sourceMenuButton() const { return sourceMenu_; }
    QToolButton* targetMenuButton() const { return targetMenu_; }
    QToolButton* swapButton() const { return swapButton_; }
    QWidget* emptyState() const { return emptyState_; }
    QLabel* emptyStateHint() const { return emptyHint_; }
    QScrollArea* resultScroller() const { return scroller_; }
    // The add row, or null while it is not shown.
    QToolButton* addSlotButton() const;
    // The card of each slot, in order (a SlotResultSection or a DictionaryCard).
    std::vector<QWidget*> slotCards() const;
    // The menus the view opens (the caller owns them).
    QMenu* buildLanguageMenu(bool forSource, QWidget* parent = nullptr);
    QMenu* buildAddMenu(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Card {
        QFrame* frame = nullptr;
        QWidget* card = nullptr;
        bool canRemove = false;
        std::set<std::string> used;
    };

    void buildInputBlock(QVBoxLayout* layout);
    QWidget* buildEditor(QWidget* block);
    QWidget* buildToolRow(QWidget* block);
    QWidget* buildStitchHint(QWidget* block);
    QWidget* buildLanguageRow(QWidget* block);
    void buildResultArea(QVBoxLayout* layout);
    QWidget* buildEmptyState();
    QWidget* buildSlotColumn();
    void refreshEmptyHint();
    TranslationSlot makeSlot(const std::string& engineID, const std::string& text,
                             bool recordsHistory);
    void persistSlots();
    void setSlots(std::vector<TranslationSlot> list);
    void rebuildColumn();
    // The add row's visibility and wording from the engines enabled now.
    void refreshAddRow();
    QWidget* makeCard(const TranslationSlot& slot, bool canRemove,
                      const std::set<std::string>& used, bool collapsed);
    std::optional<std::size_t> positionOf(const QUuid& id) const;
    void inputChanged();
    void updateInputHeight();
    void updateToolRow();
    void updateLanguageRow();
    void showStitchHintOnceIfNeeded();
    void setStitchHintVisible(bool visible);
    void scheduleMeasure();
    void measure();
    void syncPanelHeight();

    AppSettings& settings_;
    QPointer<MainInputBridge> bridge_;
    Hooks hooks_;

    std::string source_;
    std::string target_;
    std::vector<TranslationSlot> slots_;
    bool pinned_ = false;
    bool ocrSession_ = false;
    // The input as another program proposed it, while it stays unedited.
    std::optional<QString> proposedInput_;
    bool stitchHintVisible_ = false;
    double contentHeight_ = 0;
    double viewportHeight_ = 0;
    bool measureQueued_ = false;

    MainHeaderBar* header_ = nullptr;
    OutsideTextEdit* editor_ = nullptr;
    QWidget* editorArea_ = nullptr;
    QToolButton* speakButton_ = nullptr;
    QToolButton* copyButton_ = nullptr;
    QToolButton* actionsButton_ = nullptr;
    QToolButton* readerButton_ = nullptr;
    QToolButton* continueButton_ = nullptr;
    QWidget* stitchHint_ = nullptr;
    QTimer* stitchTimer_ = nullptr;
    QTimer* pulseTimer_ = nullptr;
    QToolButton* sourceMenu_ = nullptr;
    QToolButton* targetMenu_ = nullptr;
    QToolButton* swapButton_ = nullptr;
    QStackedWidget* results_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QToolButton* addButton_ = nullptr;
    std::map<QUuid, Card> cards_;
};

} // namespace quillora::app
