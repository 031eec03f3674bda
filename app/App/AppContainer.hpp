#pragma once

#include "core/Config/AppSettings.hpp"
#include "core/Privacy/PrivacySelfTest.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {
class AIActionStore;
class BarcodeDetector;
class CambridgeDictionaryEngine;
class GlossaryStore;
class HistoryRetention;
class HistoryStore;
class HistoryWriter;
class OfflineDictionaryService;
class SecretStore;
class SystemDictionary;
class SystemTranslator;
class TextRecognizer;
class TranslationModeSwitch;
class UserDefaults;
class VocabularyStore;
} // namespace quillora

namespace quillora::platform {
class SystemClipboard;
}

namespace quillora::app {

class AIActionUseCase;
class AboutPanel;
class AppearanceController;
class AuxServiceVerification;
class ClipboardMonitor;
class ColorSchemePortal;
class ClipboardWriter;
class CloudConsentGate;
class CloudServiceVerification;
class CommandDispatch;
class CompareUseCase;
class FileManagerImageCapture;
class DoubleTapModifierMonitor;
class EngineManager;
class FeatureWindows;
class FloatingPanelController;
class GlobalHotkeyManager;
class ImageOverlayWindowController;
class ImageTranslation;
class LocalModelEngines;
class MainInputBridge;
class MainWindowPresenter;
class ModelInstallStore;
class OnboardingFlow;
class OnboardingWindowController;
class PermissionChecks;
class PrivacyReport;
class ResultPanelPresenter;
class ScreenshotOCR;
class ScreenshotSelectionController;
class SelectionTranslation;
class SettingsPanes;
class SettingsStore;
class SettingsWindowController;
class StatusItemController;
class TextCaptureService;
class SettingsSaveNotice;
class TrayNotices;
class ReaderViewModelFactory;
class URLSchemeHandler;
class ViewModelFactory;

// The composition root: builds every store, service, use case and window presenter of the
// running utility, connects them, and runs the start-up sequence. It decides nothing of its
// own: what a key, a menu command or a window's button does lives in the use cases it wires.
// Main thread only; it lives for the whole process.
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
        // Where the privacy page's self-test sends its probe (tests use a loopback listener).
        std::string privacyProbeURL = PrivacySelfTest::defaultProbeURL;
        // The online dictionary's site; empty: the real one (tests use a loopback listener).
        std::string dictionaryEndpoint;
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

    // Steps of the start-up sequence that the settings panes apply again.
    void applyDoubleTapGesture();
    void reloadHotkeys();
    void setClipboardMonitoring(bool on);
    void refreshPromptContext();
    void applyTTSService();

    // The parts, for the frontends (bus, command line, smoke modes) and for tests.
    AppSettings& settings() { return settings_; }
    UserDefaults& defaults() { return *defaults_; }
    CommandDispatch& commands() { return *commands_; }
    SelectionTranslation& selection() { return *selection_; }
    ScreenshotOCR& screenshots() { return *screenshots_; }
    ScreenshotSelectionController& screenshotSelection() { return *screenshotSelection_; }
    ImageTranslation& imageTranslation() { return *imageTranslation_; }
    ImageOverlayWindowController& imageOverlay() { return *imageOverlay_; }
    URLSchemeHandler& urlScheme() { return *urlScheme_; }
    TranslationModeSwitch& modes() { return *modes_; }
    MainWindowPresenter& mainWindow() { return *mainWindow_; }
    FloatingPanelController& resultPanel() { return *resultPanel_; }
    AIActionUseCase& aiActions() { return *aiActions_; }
    CompareUseCase& compare() { return *compare_; }
    AIActionStore& aiActionStore() { return *aiActionStore_; }
    ViewModelFactory& viewModels() { return *viewModels_; }
    LocalModelEngines& localModels() { return *localModels_; }
    const std::shared_ptr<SystemTranslator>& systemTranslator() const { return systemTranslator_; }
    MainInputBridge& mainInputBridge() { return *mainInputBridge_; }
    GlobalHotkeyManager& hotkeys() { return *hotkeys_; }
    const TextCaptureService& textCapture() const { return *textCapture_; }
    ClipboardMonitor& clipboardMonitor() { return *clipboardMonitor_; }
    platform::SystemClipboard& systemClipboard() { return *clipboard_; }
    EngineManager& engineManager() { return *engineManager_; }
    HistoryStore* historyStore() { return historyStore_.get(); }
    VocabularyStore* vocabularyStore() { return vocabularyStore_.get(); }
    GlossaryStore* glossaryStore() { return glossaryStore_.get(); }
    const std::vector<std::string>& storageFaults() const { return storageFaults_; }
    // The names of the stores that can only be read now (a full disk, a read-only mount).
    std::vector<std::string> readOnlyStores() const;
    StatusItemController* statusItem() { return statusItem_.get(); }
    const ClipboardWriter& clipboardWriter() const { return *clipboardWriter_; }
    ModelInstallStore& modelInstall() { return *modelInstall_; }
    CloudConsentGate& cloudConsent() { return *cloudConsent_; }
    DoubleTapModifierMonitor& doubleTapMonitor() { return *doubleTapMonitor_; }
    FeatureWindows& windows() { return *windows_; }
    AppearanceController& appearance() { return *appearance_; }
    SettingsStore& settingsStore() { return *settingsStore_; }
    SettingsPanes& settingsPanes() { return *settingsPanes_; }
    SettingsWindowController& settingsWindow() { return *settingsWindow_; }
    OnboardingWindowController& onboardingWindow() { return *onboardingWindow_; }
    OnboardingFlow& onboarding() { return *onboarding_; }

private:
    void buildStores();
    void buildPresentation();
    void buildScreenshotOCR();
    void buildImageTranslation();
    // The continued capture of the result card and the main window: one more region's text.
    void buildSettingsWindow();

    UserDefaults* defaults_;
    // Declared first after the store, so destroyed last: what the windows save as they go (the
    // main window's frame) is on disk when the container is gone, whatever ends the program.
    struct SettingsFlush {
        UserDefaults* defaults;
        ~SettingsFlush();
    } settingsFlush_;
    std::shared_ptr<SecretStore> secrets_;
    std::string privacyProbeURL_;
    AppSettings settings_;
    // Shared with the selection captures, which may outlast the container.
    std::shared_ptr<platform::SystemClipboard> clipboard_;
    std::shared_ptr<const TextCaptureService> textCapture_;
    std::unique_ptr<ClipboardMonitor> clipboardMonitor_;
    std::unique_ptr<ClipboardWriter> clipboardWriter_;
    std::unique_ptr<ModelInstallStore> modelInstall_;
    std::unique_ptr<CloudConsentGate> cloudConsent_;
    std::unique_ptr<EngineManager> engineManager_;
    std::unique_ptr<TranslationModeSwitch> modes_;
    std::unique_ptr<AIActionStore> aiActionStore_;
    std::shared_ptr<const CambridgeDictionaryEngine> cambridgeEngine_;
    std::shared_ptr<SystemTranslator> systemTranslator_;
    std::shared_ptr<const SystemDictionary> systemDictionary_;
    std::shared_ptr<OfflineDictionaryService> offlineDictionary_;
    std::unique_ptr<LocalModelEngines> localModels_;
    std::unique_ptr<HistoryStore> historyStore_;
    // The translations' adds to it, which wait for another program's lock off the interface
    // thread; absent with the store.
    std::unique_ptr<HistoryWriter> historyWriter_;
    // The start-up trim of the history, on a thread of its own; stopped when the container goes.
    std::unique_ptr<HistoryRetention> historyRetention_;
    std::unique_ptr<VocabularyStore> vocabularyStore_;
    std::unique_ptr<GlossaryStore> glossaryStore_;
    std::vector<std::string> storageFaults_;
    std::unique_ptr<PermissionChecks> permissions_;
    std::unique_ptr<MainInputBridge> mainInputBridge_;
    std::unique_ptr<TrayNotices> notices_;
    std::unique_ptr<SettingsSaveNotice> saveNotice_; // before the notices it speaks through go
    std::unique_ptr<CompareUseCase> compare_;
    std::unique_ptr<FeatureWindows> windows_;
    std::unique_ptr<ViewModelFactory> viewModels_;
    std::unique_ptr<FloatingPanelController> resultPanel_;
    std::unique_ptr<ResultPanelPresenter> resultPresenter_;
    std::unique_ptr<AIActionUseCase> aiActions_;
    std::unique_ptr<MainWindowPresenter> mainWindow_;
    std::unique_ptr<SelectionTranslation> selection_;
    std::unique_ptr<ScreenshotSelectionController> screenshotSelection_;
    std::shared_ptr<const TextRecognizer> textRecognizer_;
    std::unique_ptr<FileManagerImageCapture> imageFiles_;
    std::unique_ptr<ScreenshotOCR> screenshots_;
    std::unique_ptr<ImageOverlayWindowController> imageOverlay_;
    std::unique_ptr<ImageTranslation> imageTranslation_;
    std::unique_ptr<AboutPanel> about_;
    std::unique_ptr<PrivacyReport> privacyReport_;
    std::unique_ptr<CommandDispatch> commands_;
    std::unique_ptr<URLSchemeHandler> urlScheme_;
    std::unique_ptr<ReaderViewModelFactory> readerViewModels_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<GlobalHotkeyManager> hotkeys_;
    std::unique_ptr<DoubleTapModifierMonitor> doubleTapMonitor_;
    std::unique_ptr<ColorSchemePortal> colorScheme_;
    std::unique_ptr<AppearanceController> appearance_;
    std::unique_ptr<SettingsStore> settingsStore_;
    // Whether the platform's own palette, before the program's theme, was dark.
    bool desktopPaletteDark_ = false;
    std::unique_ptr<CloudServiceVerification> cloudVerification_;
    std::unique_ptr<AuxServiceVerification> auxVerification_;
    std::unique_ptr<SettingsPanes> settingsPanes_;
    std::unique_ptr<SettingsWindowController> settingsWindow_;
    std::unique_ptr<OnboardingWindowController> onboardingWindow_;
    std::unique_ptr<OnboardingFlow> onboarding_;
    bool bootstrapped_ = false;
};

} // namespace quillora::app
