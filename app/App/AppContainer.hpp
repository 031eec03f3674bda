#pragma once

#include "core/Logging/Log.hpp"

#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/DoubleTapModifierMonitor.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "core/Actions/AIActionStore.hpp"
#include "core/Base/Geometry.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Dictionaries/OfflineDictionaryService.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"
#include "core/LLM/ModelSpec.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "core/Models/TranslationMode.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::platform {
class SystemClipboard;
}

namespace quillora::app {

class CloudConsentGate;
class FloatingPanelController;
class MainWindowController;
class TranslationViewModel;
class ViewModelFactory;

// Hands a text (and whether it came from OCR) from the container to the main translator
// window, which takes it and clears the bridge.
class MainInputBridge final : public QObject {
    Q_OBJECT
public:
    const std::optional<std::string>& pendingText() const { return pendingText_; }
    bool pendingIsOCR() const { return pendingIsOCR_; }
    void hand(std::string text, bool isOCR);
    // The text, once; the bridge is empty afterwards.
    std::optional<std::string> take();

signals:
    void pendingTextChanged();

private:
    std::optional<std::string> pendingText_;
    bool pendingIsOCR_ = false;
};

// The one object that owns every store, service and window of the running utility and runs
// its use cases. Main thread only. Callbacks it hands to long-lived objects hold it through a
// QPointer, so they do nothing once it is gone.
class AppContainer final : public QObject {
    Q_OBJECT
public:
    // What the container is built over. The application passes the standard user defaults
    // and the keyring; tests pass their own.
    struct Dependencies {
        UserDefaults* defaults = nullptr;     // borrowed for the container's lifetime
        std::shared_ptr<SecretStore> secrets; // the engine manager's credential store
        std::shared_ptr<SystemTranslator> systemTranslator;
        std::shared_ptr<const SystemDictionary> systemDictionary;
        static Dependencies standard();
    };

    explicit AppContainer(Dependencies dependencies);
    ~AppContainer() override;
    AppContainer(const AppContainer&) = delete;
    AppContainer& operator=(const AppContainer&) = delete;

    // The container of the running application; absent before the application built it and
    // in tests that build their own.
    static AppContainer* shared();
    static void setShared(AppContainer* container);

    // The start-up sequence; once per process, from the launch-finished event.
    void bootstrap();

    // The path of `name` in the application's data folder, which is created when missing (a
    // failure to create it shows later, when the store cannot open its file).
    static std::string appSupportFile(const std::string& name);

    // Re-applicable pieces of the start-up sequence, also called by the settings panes.
    void applyDoubleTapGesture();
    void reloadHotkeys();
    void setClipboardMonitoring(bool on);
    void refreshPromptContext();
    void applyTTSService();
    void preheatLocalLLMIfDefault();
    void startBackgroundModelDownloadIfNeeded(const std::string& modelID);
    void migrateKeychainOwnershipIfNeeded();
    TranslationMode currentTranslationMode() const;
    static void applyAppearance(AppSettings::Appearance appearance);

    // The preferred local model when it is installed and ready, else the first ready one.
    std::optional<ModelSpec> preferredReadyModel() const;
    std::optional<ModelSpec> activeLocalModel() const { return preferredReadyModel(); }
    // The one local-model engine, made again only when the preferred ready model changes;
    // absent without a backend or a ready model.
    std::shared_ptr<const LocalLLMEngine> localLLMEngine();

    // Wraps an engine with the one consent question of the cloud consent gate.
    EnginePtr consentGated(EnginePtr engine);
    CloudConsentGate& cloudConsent();

    // Every clipboard write of the program goes through here, so that the clipboard monitor
    // never takes it for the user's copy. Empty text does nothing.
    static void copyToPasteboard(const std::string& text);

    // The hot-key and menu entry points of the use cases.
    void handle(HotkeyAction action);
    void handle(StatusItemController::Command command);

    // The windows and flows the menu and the keys open. Those whose windows are not part of
    // the program yet say so to the user (a tray notice and a log line) instead of doing
    // nothing silently.
    void openHistoryWindow();
    void openVocabularyWindow();
    void openModelMarketWindow();
    void openSettingsWindow();
    // The settings of the running program, for views that offer a way there.
    static void openSettings();
    void openReader(const std::optional<std::string>& text, const std::optional<std::string>& url);
    void startScreenshotTranslation();
    void startSilentScreenshotOCR();
    void startFinderImageOCR();
    void startImageTranslation();
    // The standard about box: name, version, what the program is.
    void showAboutPanel();
    // This week's local/cloud/cache counts and the requests privacy mode stopped, with a
    // button that copies them.
    void showPrivacyReport();
    static std::string privacyReportText(const TranslationMetrics::WeekSummary& week,
                                         std::int64_t blocked);
    // The help site in the default browser, at `anchor` when given.
    void openHelpPage(const std::optional<std::string>& anchor);
    // Reads the selection of the frontmost application aloud.
    void captureAndSpeak();
    // Tells the user that `feature` is not part of this build yet.
    void announceUnavailable(const std::string& feature);
    // Shows the translation of `text` where the selection-result style says.
    void showTranslation(const std::string& text, std::optional<Point> at, bool ocrContinuable);
    // The selection of the frontmost application, translated; the empty translator when
    // nothing is selected.
    void captureAndTranslate();
    void showEmptyTranslationWindow();
    // Hands the trimmed text (if any) to the main window and shows it.
    void showMainWindow(const std::string& text, bool ocrContinuable);
    void togglePrivacyMode();
    // The three modes of the tray menu: privacy setting and default engine together.
    void applyTranslationMode(TranslationMode mode);
    // Stores the style and shows the text again in it.
    void switchSelectionStyle(AppSettings::SelectionResultStyle style, const std::string& text);
    // The result card of `viewModel` (which the card then owns) in the floating panel, at
    // `at` (y-up screen point) or at the pointer.
    void presentResultPanel(std::unique_ptr<TranslationViewModel> viewModel,
                            const std::string& text, std::optional<Point> at, bool switchable);
    FloatingPanelController& resultPanel() { return *resultPanel_; }
    MainWindowController& mainWindow();
    bool isMainWindowPinned() const;
    ViewModelFactory& viewModels() { return *viewModels_; }
    // Arguments handed over by a second start of the program (URLs of the quillora scheme).
    void handleArguments(const std::vector<std::string>& arguments);
    // A "quillora:" address opened by another program: "quillora://reader?url=…" or "?text=…"
    // opens the reader, any other host with "?text=…" translates the text. Anything else is
    // ignored.
    void handleURL(const std::string& address);

    AppSettings& settings() { return settings_; }
    UserDefaults& defaults() { return *defaults_; }
    GlobalHotkeyManager& hotkeys() { return *hotkeys_; }
    TextCaptureService& textCapture() { return *textCapture_; }
    ClipboardMonitor& clipboardMonitor() { return *clipboardMonitor_; }
    platform::SystemClipboard& systemClipboard() { return *clipboard_; }
    EngineManager& engineManager() { return *engineManager_; }
    SecretStore& secretStore() { return *secrets_; }
    AIActionStore& aiActionStore() { return *aiActionStore_; }
    const std::shared_ptr<const CambridgeDictionaryEngine>& cambridgeEngine() const {
        return cambridgeEngine_;
    }
    const std::shared_ptr<SystemTranslator>& systemTranslator() const { return systemTranslator_; }
    ModelInstallStore& modelInstall() { return *modelInstall_; }
    const std::shared_ptr<const SystemDictionary>& systemDictionary() const {
        return systemDictionary_;
    }
    HistoryStore* historyStore() { return historyStore_.get(); }
    VocabularyStore* vocabularyStore() { return vocabularyStore_.get(); }
    GlossaryStore* glossaryStore() { return glossaryStore_.get(); }
    const std::vector<std::string>& storageFaults() const { return storageFaults_; }
    MainInputBridge& mainInputBridge() { return mainInputBridge_; }
    PermissionChecks& permissions() { return permissions_; }
    StatusItemController* statusItem() { return statusItem_.get(); }
    DoubleTapModifierMonitor& doubleTapMonitor() { return doubleTapMonitor_; }

private:
    // Captures the selection on a thread of its own and hands the trimmed text (empty when
    // nothing was captured) to `then` on the interface thread, while the container lives.
    void
    captureSelectionThen(std::function<void(AppContainer& self, const std::string& text)> then);

    UserDefaults* defaults_;
    std::shared_ptr<SecretStore> secrets_;
    std::unique_ptr<platform::SystemClipboard> clipboard_;
    std::unique_ptr<TextCaptureService> textCapture_;
    std::unique_ptr<ClipboardMonitor> clipboardMonitor_;
    std::unique_ptr<ModelInstallStore> modelInstall_;
    std::unique_ptr<EngineManager> engineManager_;
    std::unique_ptr<AIActionStore> aiActionStore_;
    std::unique_ptr<CloudConsentGate> cloudConsent_;
    std::shared_ptr<const CambridgeDictionaryEngine> cambridgeEngine_;
    std::shared_ptr<SystemTranslator> systemTranslator_;
    std::shared_ptr<const SystemDictionary> systemDictionary_;
    std::optional<std::pair<std::string, std::shared_ptr<const LocalLLMEngine>>> cachedLLM_;
    std::unique_ptr<StatusItemController> statusItem_;
    MainInputBridge mainInputBridge_;
    PermissionChecks permissions_;
    AppSettings settings_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<VocabularyStore> vocabularyStore_;
    std::unique_ptr<GlossaryStore> glossaryStore_;
    std::vector<std::string> storageFaults_;
    std::shared_ptr<OfflineDictionaryService> offlineDictionary_;
    std::unique_ptr<ViewModelFactory> viewModels_;
    std::unique_ptr<MainWindowController> mainWindow_;
    std::unique_ptr<FloatingPanelController> resultPanel_;
    std::unique_ptr<GlobalHotkeyManager> hotkeys_;
    DoubleTapModifierMonitor doubleTapMonitor_;
    QPointer<QWidget> aboutBox_;
    QPointer<QWidget> privacyReportBox_;
    bool bootstrapped_ = false;
    // Selection captures running on their own threads, and the request to stop them.
    std::atomic<int> capturesRunning_{0};
    std::stop_source captureStop_;
    bool destroying_ = false;
};

} // namespace quillora::app
