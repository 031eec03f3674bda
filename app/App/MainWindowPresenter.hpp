#pragma once

#include "app/UI/Main/DictionarySlotModel.hpp"
#include "core/Actions/AIAction.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace quillora {
class AppSettings;
class UserDefaults;
} // namespace quillora

namespace quillora::app {

class ClipboardWriter;
class MainInputBridge;
class MainTranslateView;
class MainWindowController;
class TranslationViewModel;
class ViewModelFactory;

// Makes the main translator window on first use and connects what its view asks for: slot and
// dictionary models from the view-model factory, copy through the program's clipboard writer,
// speech, the window's own height, pin and close, and the AI-action palette (Ctrl+K), whose
// chosen action becomes the window's single action slot. Requests that lead to other windows leave
// as the presenter's signals. Everything is borrowed for the presenter's lifetime. Interface
// thread only.
class MainWindowPresenter final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        UserDefaults* defaults = nullptr;
        AppSettings* settings = nullptr;
        MainInputBridge* bridge = nullptr;
        ViewModelFactory* viewModels = nullptr;
        const ClipboardWriter* clipboard = nullptr;
        // The sources of the dictionary slot (its vocabulary hook included).
        DictionarySlotModel::Services dictionary;
        // The continued capture of an OCR session: one more region's recognised text.
        std::function<void(std::function<void(const std::string& text)> completion)>
            captureScreenshotText;
        // Builds the AI-action palette; it calls `run` with the chosen action. Absent: the
        // palette does not open.
        std::function<QWidget*(std::function<void(const AIAction&)> run)> makeActionPalette;
        // The view model of an action's result over (text, source, target); null when no
        // engine can run the action.
        std::function<std::unique_ptr<TranslationViewModel>(
            const AIAction& action, const std::string& text, const std::string& source,
            const std::string& target)>
            makeActionViewModel;
    };

    explicit MainWindowPresenter(Dependencies dependencies, QObject* parent = nullptr);
    ~MainWindowPresenter() override;

    // The window's controller, made on the first call.
    MainWindowController& window();
    // Hands the trimmed text (if any) to the window and shows it; a visible window is shown
    // again, never hidden.
    void show(const std::string& text = {}, bool ocrContinuable = false);
    // Puts a text from outside the program into the input without translating it.
    void propose(const std::string& text);
    void close();
    bool isPinned() const;
    bool exists() const { return window_ != nullptr; }

signals:
    // `fromOutside`: the text is another program's proposal the user has not edited.
    void openReaderRequested(const std::string& text, bool fromOutside);
    void openSettingsRequested();
    void openHistoryRequested();
    void openModelMarketRequested();
    void switchToCompactRequested(const std::string& text);

private:
    QWidget* makeContent();
    void connectView(MainTranslateView& view);
    void showActionPalette(MainTranslateView& view, QWidget* anchor);

    Dependencies deps_;
    std::unique_ptr<MainWindowController> window_;
};

} // namespace quillora::app
