/*
 * Assembles the application's long-lived objects and wires them together. The constructor builds
 * them in dependency order, because most receive raw pointers to earlier ones; bootstrap() then
 * applies the stored settings and switches on what acts by itself, such as the tray icon, hot keys
 * and clipboard monitoring. Where two objects need each other, one side either gets a callback
 * that reads a container member when it is called, or is given the other through a setter once it
 * exists. The destructor first silences the sources of calls and then takes down the use cases
 * they reach. Settings changed later come back through the small apply and refresh methods that
 * bootstrap() also uses.
 */
#include "app/App/AppContainer.hpp"

#include "app/App/AIActionUseCase.hpp"
#include "app/App/AboutPanel.hpp"
#include "app/App/Appearance.hpp"
#include "app/App/AuxServiceVerification.hpp"
#include "app/App/CloudConsentGate.hpp"
#include "app/App/CloudServiceVerification.hpp"
#include "app/App/CommandDispatch.hpp"
#include "app/App/CompareUseCase.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/HelpPage.hpp"
#include "app/App/ImageTranslation.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/OnboardingFlow.hpp"
#include "app/App/PrivacyReport.hpp"
#include "app/App/ReaderViewModelFactory.hpp"
#include "app/App/ResultPanelPresenter.hpp"
#include "app/App/ScreenshotOCR.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/App/SettingsSaveNotice.hpp"
#include "app/App/SettingsStore.hpp"
#include "app/App/TrayNotices.hpp"
#include "app/App/URLSchemeHandler.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/Capture/FileManagerImageCapture.hpp"
#include "app/Platform/Capture/TextCaptureService.hpp"
#include "app/Platform/ColorSchemePortal.hpp"
#include "app/Platform/DesktopSession.hpp"
#include "app/Platform/DoubleTapModifierMonitor.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/Platform/KeychainMigration.hpp"
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "app/Platform/LLM/SystemHardwareSniffer.hpp"
#include "app/Platform/Packages/PackageKitInstaller.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "app/Platform/Screenshot/ScreenshotFiles.hpp"
#include "app/Platform/Screenshot/ScreenshotSelectionController.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Actions/AIActionPanelView.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/ImageTranslation/ImageOverlayWindowController.hpp"
#include "app/UI/Main/MainInputBridge.hpp"
#include "app/UI/Onboarding/OnboardingWindowController.hpp"
#include "app/UI/Settings/SettingsPanes.hpp"
#include "app/UI/Settings/SettingsWindowController.hpp"
#include "app/UI/TranslationResultView/TranslationRunServices.hpp"
#include "core/Actions/AIActionStore.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Base/Paths.hpp"
#include "core/Base/WorkerPool.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Dictionaries/OfflineDictionaryService.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"
#include "core/ImageTranslation/RuleInpainter.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/TranslationModeSwitch.hpp"
#include "core/OCR/CloudOCRFallback.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/HistoryRetention.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/HistoryWriter.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/dictionary/DictdSystemDictionary.hpp"
#include "platform/graphics/QtOverlayRenderer.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "platform/language/LanguageServices.hpp"
#include "platform/llm/CPUBackend.hpp"
#include "platform/pdf/PopplerPDFOpener.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "platform/vision/TesseractTextRecognizer.hpp"
#include "platform/vision/ZXingBarcodeDetector.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "platform/x11/SystemTrayColors.hpp"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace quillora::app {

namespace {

// A non-owning pointer: setShared() fills it, and the destructor clears it only if it still points
// to the container being destroyed.
AppContainer* sharedContainer = nullptr;

constexpr const char* keychainService = "com.quillora.app";
// Both history bounds are passed to HistoryRetention once per run, in step 9 of bootstrap().
constexpr int historyMaxAgeDays = 180;
constexpr int historyMaxCount = 10000;

// Opens one SQLite store; a failure leaves it absent and becomes a line of `faults`.
template <class Store>
std::unique_ptr<Store> openStore(const std::string& label, const char* file,
                                 std::vector<std::string>& faults) {
    // The store's constructor reports failure by throwing. Only std::exception and its descendants
    // are turned into a fault; anything else propagates out of the container's constructor. With
    // the label 历史记录 and the error text "disk full", the line added to `faults` reads 历史记录（disk
    // full）.
    try {
        return std::make_unique<Store>(AppContainer::appSupportFile(file));
    } catch (const std::exception& error) {
        faults.push_back(label + "（" + error.what() + "）");
        Log::app().error("本地存储初始化失败：%{public}s %{public}s", label,
                         std::string(error.what()));
        return nullptr;
    }
}

// Each step of the start-up sequence leaves a debug line, so that a slow or missing step can
// be told from the log (QUILLORA_LOG_DEBUG=1).
void step(int number, const char* what) {
    Log::app().debug("启动步骤 %d：%{public}s", number, what);
}

} // namespace

// The production set of dependencies. It leaves privacyProbeURL and dictionaryEndpoint at their
// defaults; the constructor uses the Cambridge engine's own endpoint when the latter is empty.
AppContainer::Dependencies AppContainer::Dependencies::standard() {
    Dependencies d;
    d.defaults = &UserDefaults::standard();
    d.secrets = std::make_shared<platform::KeychainSecretStore>(keychainService);
    d.systemTranslator = std::make_shared<platform::ApertiumTranslator>();
    d.systemDictionary = std::make_shared<SystemDictionary>(
        std::make_shared<platform::DictdSystemDictionary>(), EnglishChineseDictionary::bundled());
    return d;
}

// `defaults` must not be null, since settings_ dereferences it during initialisation. The argument
// is taken by value and only partly moved from here: the translator, the system dictionary and the
// dictionary endpoint are still read in the body. Members are initialised in the order of their
// declaration, whatever the order of this list.
AppContainer::AppContainer(Dependencies dependencies)
    : defaults_(dependencies.defaults), settingsFlush_{defaults_},
      secrets_(std::move(dependencies.secrets)),
      privacyProbeURL_(std::move(dependencies.privacyProbeURL)), settings_(*defaults_) {
    // The language ports (recognition, script conversion) serve every later step.
    platform::installLanguageServices();

    // One clipboard object is shared by the capture service, the monitor, the writer and, later,
    // the image file capture, so all four work on the same instance.
    clipboard_ = TextCaptureService::makeSharedClipboard();
    textCapture_ = std::make_shared<const TextCaptureService>(clipboard_);
    // Records the clipboard's change count now: what is on it at launch is never "new".
    clipboardMonitor_ = std::make_unique<ClipboardMonitor>(*clipboard_);
    // Takes the monitor as well as the clipboard, so it has to be made after both.
    clipboardWriter_ = std::make_unique<ClipboardWriter>(*clipboard_, *clipboardMonitor_);
    modelInstall_ = std::make_unique<ModelInstallStore>(*defaults_, ModelDownloadManager::shared(),
                                                        NotificationHub::shared());

    // The gate is made here rather than on first use: engines ask it from worker threads,
    // and a lazily made gate would be made on whichever thread asked first.
    cloudConsent_ = std::make_unique<CloudConsentGate>(AppSettings(*defaults_));
    // The consent callback goes in at construction, which is why the gate is built first.
    engineManager_ =
        std::make_unique<EngineManager>(secrets_, *defaults_, cloudConsent_->consentCallback());
    notices_ = std::make_unique<TrayNotices>();
    saveNotice_ = std::make_unique<SettingsSaveNotice>(
        *defaults_,
        [notices = notices_.get()](const std::string& message) { notices->show(message); });
    // Pro mode with no cloud service enabled opens the settings, where one is enabled.
    modes_ = std::make_unique<TranslationModeSwitch>(settings_, engineManager_->config(),
                                                     [this] { windows_->openSettings(); });
    aiActionStore_ = std::make_unique<AIActionStore>(*defaults_);
    // An empty endpoint in the dependencies selects the engine's default address. The engine is
    // kept ungated here; consent is added where it is handed to its users.
    cambridgeEngine_ = std::make_shared<CambridgeDictionaryEngine>(
        NetworkService::session(), dependencies.dictionaryEndpoint.empty()
                                       ? CambridgeDictionaryEngine::defaultEndpoint
                                       : dependencies.dictionaryEndpoint);
    systemTranslator_ = std::move(dependencies.systemTranslator);
    systemDictionary_ = dependencies.systemDictionary ? std::move(dependencies.systemDictionary)
                                                      : std::make_shared<SystemDictionary>(nullptr);
    offlineDictionary_ = std::make_shared<OfflineDictionaryService>();
    localModels_ = std::make_unique<LocalModelEngines>(settings_, *modelInstall_);
    // Must precede buildPresentation(), which copies the raw store pointers into the windows and
    // the view model factory. A store that failed to open is passed on as null and stays so for
    // the whole run.
    buildStores();
    permissions_ = std::make_unique<PermissionChecks>();
    // Creates windows_, which the callback given to modes_ above reads only when it is called.
    // Until this returns that member is null, so nothing may switch the translation mode earlier
    // in the constructor.
    buildPresentation();
    hotkeys_ = std::make_unique<GlobalHotkeyManager>();
    doubleTapMonitor_ = std::make_unique<DoubleTapModifierMonitor>();
    onboardingWindow_ =
        std::make_unique<OnboardingWindowController>(OnboardingWindowController::Dependencies{
            [] { return SystemHardwareSniffer::profile(); },
            [] { return DesktopSession::current().isWayland(); }, clipboardWriter_.get(),
            [translator = systemTranslator_] {
                // The closure shares ownership of the translator, which may be null; without one,
                // no installed directions are reported.
                return translator ? translator->installedDirections()
                                  : std::vector<SystemLanguageDirection>{};
            }});
    onboarding_ = std::make_unique<OnboardingFlow>(settings_, *onboardingWindow_, *localModels_);
    MainWindowPresenter* mainWindow = mainWindow_.get();
    // The main window is also the connection's context object, so Qt drops the connection when the
    // window is destroyed and the raw pointer in the lambda is not used after that.
    connect(onboarding_.get(), &OnboardingFlow::mainWindowRequested, mainWindow,
            [mainWindow] { mainWindow->show(); });
    // Comes last because the panes take the hot key manager, the stores and windows_, all of which
    // are made above.
    buildSettingsWindow();
}

// Builds the settings side: the appearance controller and settings store first, then the
// dependencies of the panes, then the window that asks the panes for its pages. Everything is
// passed as raw pointers or closures over container members, so the panes see live objects and not
// a snapshot of the settings.
void AppContainer::buildSettingsWindow() {
    colorScheme_ = std::make_unique<ColorSchemePortal>();
    appearance_ = std::make_unique<AppearanceController>(colorScheme_.get());
    settingsStore_ = std::make_unique<SettingsStore>(SettingsStore::Dependencies{
        &settings_, &PrivacyGuard::shared(), appearance_.get(), clipboardMonitor_.get()});
    SettingsPanes::Dependencies panes;
    panes.store = settingsStore_.get();
    panes.settings = &settings_;
    panes.hotkeys = hotkeys_.get();
    panes.glossary = glossaryStore_.get();
    // The faults are settled once, when buildStores() runs, and are handed over as a result.
    // Whether a store is read-only can change while the program runs, so the next line passes a
    // question to be asked again each time.
    panes.storageFaults = storageFaults_;
    panes.readOnlyStores = [this] { return readOnlyStores(); };
    panes.probeURL = privacyProbeURL_;
    cloudVerification_ = std::make_unique<CloudServiceVerification>(*engineManager_);
    AuxServiceVerification::Dependencies aux;
    aux.engines = engineManager_.get();
    aux.settings = &settings_;
    aux.consent = cloudConsent_->consentCallback();
    // Goes through the container so that a change of speech service takes the same path as step 13
    // of bootstrap().
    aux.applyTTSService = [this] { applyTTSService(); };
    aux.speech = []() -> SpeechService& { return SpeechService::shared(); };
    auxVerification_ = std::make_unique<AuxServiceVerification>(std::move(aux));
    // A reference into `panes`, so the assignments below fill the structure in place. They all
    // have to be done before `panes` is moved into SettingsPanes.
    ServicesPageDependencies& services = panes.services;
    services.cloudVerification = cloudVerification_.get();
    services.auxVerification = auxVerification_.get();
    services.engines = engineManager_.get();
    services.settings = &settings_;
    services.notifications = &NotificationHub::shared();
    ModelInstallStore* installs = modelInstall_.get();
    LocalModelEngines* models = localModels_.get();
    // This and the two closures after it ask the install store or the model engines at each call,
    // so a model installed or removed while the settings are open is seen without rebuilding the
    // pane.
    services.installedModels = [installs] { return installs->installedReadyModels(); };
    services.activeModel = [models] { return models->preferredReadyModel(); };
    // Ready means that an engine can actually be obtained, which is a separate question from which
    // model is preferred.
    services.localModelReady = [models] { return models->engine() != nullptr; };
    services.canRunLocalModel = &SystemHardwareSniffer::canRunACatalogueModel;
    FeatureWindows* windows = windows_.get();
    services.openModelMarket = [windows] { windows->openModelMarket(); };
    services.speech = []() -> SpeechService& { return SpeechService::shared(); };
    services.applyTTSService = [this] { applyTTSService(); };
    services.openURL = [](const std::string& address) { HelpPage::openAddress(address); };
    services.session = &NetworkService::session();
    settingsPanes_ = std::make_unique<SettingsPanes>(std::move(panes));
    // The panes only report that something changed. The container then rereads the settings and
    // applies them, here to the gesture monitor and below to the prompt context.
    connect(settingsPanes_.get(), &SettingsPanes::gestureChanged, this,
            &AppContainer::applyDoubleTapGesture);
    connect(settingsPanes_.get(), &SettingsPanes::promptInputsChanged, this,
            &AppContainer::refreshPromptContext);
    SettingsPanes* factory = settingsPanes_.get();
    // The window gets a page factory, not finished pages. It calls through a raw pointer, so
    // settingsPanes_ must live as long as the window can ask for a page.
    settingsWindow_ = std::make_unique<SettingsWindowController>(
        [factory](SettingsPage page) { return factory->make(page); });
    // Closes a loop: the panes need windows_ to open the model market, and windows_ needs this
    // window to open the settings. windows_ therefore exists first and receives the window here.
    windows_->setSettingsWindow(settingsWindow_.get());
}

namespace {

// The same labels name a store in the start-up faults and in the read-only list, so the two lists
// speak of it in the same words.
constexpr const char* historyLabel = "历史记录";
constexpr const char* vocabularyLabel = "生词本";
constexpr const char* glossaryLabel = "术语表";

} // namespace

// Each store is opened on its own, so one that fails does not keep the others from opening. The
// failed one stays null and leaves its line in storageFaults_, which the settings panes receive
// later.
void AppContainer::buildStores() {
    std::vector<std::string> faults;
    historyStore_ = openStore<HistoryStore>(historyLabel, "history.sqlite", faults);
    // Without a history there is nothing to write to, so the writer stays null and the view model
    // factory is given that null.
    if (historyStore_)
        historyWriter_ =
            std::make_unique<HistoryWriter>(*historyStore_, appSupportFile(HistoryStore::fileName));
    vocabularyStore_ = openStore<VocabularyStore>(vocabularyLabel, "vocabulary.sqlite", faults);
    glossaryStore_ = openStore<GlossaryStore>(glossaryLabel, "glossary.sqlite", faults);
    storageFaults_ = std::move(faults);
}

std::vector<std::string> AppContainer::readOnlyStores() const {
    // Each store's connection follows every other connection of the program to its file (the
    // glossary pane's own among them): read-only here means that none can write it now.
    std::vector<std::string> stores;
    // A store that never opened is not listed here, since storageFaults_ already names it. If the
    // history is absent and the glossary is read-only, the result holds 术语表 alone.
    if (historyStore_ && historyStore_->isReadOnly()) stores.push_back(historyLabel);
    if (vocabularyStore_ && vocabularyStore_->isReadOnly()) stores.push_back(vocabularyLabel);
    if (glossaryStore_ && glossaryStore_->isReadOnly()) stores.push_back(glossaryLabel);
    return stores;
}

// Builds the windows, presenters and use cases and then connects their signals. The order matters:
// most constructors below copy raw pointers out of unique_ptr members, and a pointer taken before
// its object exists would stay null for good. The exceptions are closures that capture `this` and
// read the member when called.
void AppContainer::buildPresentation() {
    // Filled step by step and then moved into FeatureWindows, so every field must be set before
    // windows_ is made.
    ModelMarketWindowController::Dependencies market;
    market.settings = &settings_;
    market.installs = modelInstall_.get();
    market.downloads = &ModelDownloadManager::shared();
    market.notifications = &NotificationHub::shared();
    LocalModelEngines* models = localModels_.get();
    market.activeModel = [models] { return models->preferredReadyModel(); };
    market.profile = [] { return SystemHardwareSniffer::profile(); };
    market.languagePacks = &SystemLanguagePackPrompter::shared();
    market.translator = systemTranslator_;
    market.installer = std::make_shared<PackageKitInstaller>();
    market.clipboard = clipboardWriter_.get();
    LocalModelEngines* localModels = localModels_.get();
    // The comparison gets the Cambridge engine already wrapped in the consent gate. The view model
    // factory below gets the bare engine with a function that wraps it, and the main window gets
    // it with the consent callback. A new user of this engine needs one of these forms, or its
    // requests would go out without the consent question.
    compare_ = std::make_unique<CompareUseCase>(CompareUseCase::Dependencies{
        &settings_, engineManager_.get(), [localModels] { return localModels->engine(); },
        CloudConsentGating::gate(cambridgeEngine_, cloudConsent_->consentCallback()),
        systemTranslator_, &SystemLanguagePackPrompter::shared(), &Clock::system(),
        clipboardWriter_.get()});
    windows_ = std::make_unique<FeatureWindows>(
        FeatureWindows::Dependencies{&settings_, clipboardWriter_.get(), historyStore_.get(),
                                     vocabularyStore_.get(), std::move(market), compare_.get()});
    CloudConsentGate* consent = cloudConsent_.get();
    FeatureWindows* windows = windows_.get();
    TranslationRunServices runServices = TranslationRunServices::shared(systemTranslator_);
    // The local engine is given as a question and not as a pointer: each call asks localModels_
    // again, so a model that becomes ready or is replaced later is picked up without rebuilding
    // the factory.
    viewModels_ = std::make_unique<ViewModelFactory>(ViewModelFactory::Dependencies{
        &settings_, engineManager_.get(), [localModels] { return localModels->engine(); },
        cambridgeEngine_,
        [consent](EnginePtr engine) {
            return CloudConsentGating::gate(std::move(engine), consent->consentCallback());
        },
        systemDictionary_, runServices, historyWriter_.get(), vocabularyStore_.get(),
        // Asked when a cloud engine is wanted and none is enabled.
        [windows] { windows->openSettings(); }, [windows] { windows->openModelMarket(); }});

    ViewModelFactory* factory = viewModels_.get();
    // Shared by the floating panel and the main window, so a dictionary lookup made in either is
    // recorded through the same factory.
    const auto recordLookup = [factory](const std::string& term, const std::string& shown) {
        factory->recordDictionaryLookup(term, shown);
    };
    AIActionStore* actionStore = aiActionStore_.get();
    // Makes a new palette at each call and returns it as a bare pointer with no parent passed in,
    // so the receiver has to adopt or delete it. The view reads from the one action store both
    // surfaces share.
    const auto makeActionPalette = [actionStore](std::function<void(const AIAction&)> run) {
        return static_cast<QWidget*>(new AIActionPanelView(*actionStore, std::move(run)));
    };
    mainInputBridge_ = std::make_unique<MainInputBridge>();
    resultPanel_ = std::make_unique<FloatingPanelController>();
    resultPresenter_ = std::make_unique<ResultPanelPresenter>(
        *resultPanel_, settings_, *clipboardWriter_,
        TranslationDictionaryLookup::Services{systemDictionary_, offlineDictionary_, recordLookup},
        makeActionPalette);
    // Takes the view model factory and the result presenter by pointer, and so has to follow both.
    aiActions_ = std::make_unique<AIActionUseCase>(AIActionUseCase::Dependencies{
        &settings_, viewModels_.get(), resultPresenter_.get(),
        [windows] { windows->openSettings(); }, [windows] { windows->openModelMarket(); }});
    AIActionUseCase* actions = aiActions_.get();
    mainWindow_ = std::make_unique<MainWindowPresenter>(MainWindowPresenter::Dependencies{
        defaults_, &settings_, mainInputBridge_.get(), viewModels_.get(), clipboardWriter_.get(),
        DictionarySlotModel::Services{cambridgeEngine_, cloudConsent_->consentCallback(),
                                      offlineDictionary_, systemDictionary_, recordLookup},
        [this](std::function<void(const std::string&)> completion) {
            // screenshots_ does not exist yet: buildScreenshotOCR() makes it, needs selection_ for
            // that, and selection_ in turn needs mainWindow_. Reading the member through `this` at
            // call time breaks the circle; capturing its pointer here would keep a null.
            screenshots_->captureScreenshotText(std::move(completion));
        },
        makeActionPalette,
        [actions](const AIAction& action, const std::string& text, const std::string& source,
                  const std::string& target) {
            // The main window runs an action through the same engine choice as the floating panel,
            // but supplies its own pair of languages and displays the view model itself.
            return actions->makeViewModel(action, text, source, target);
        }});
    selection_ = std::make_unique<SelectionTranslation>(SelectionTranslation::Dependencies{
        &settings_, textCapture_, permissions_.get(), viewModels_.get(), resultPresenter_.get(),
        mainWindow_.get()});
    // Has to come after selection_, to which recognised text is sent, and before
    // buildImageTranslation(), which reuses the region picker and the text recogniser created in
    // it. The command dispatch and the reader factory below also depend on what it makes.
    buildScreenshotOCR();
    buildImageTranslation();
    about_ = std::make_unique<AboutPanel>();
    privacyReport_ = std::make_unique<PrivacyReport>(*clipboardWriter_);
    // Stores plain pointers to its targets, so all eight must have been built by now. The tray
    // menu and the hot keys both end up here once bootstrap() connects them.
    commands_ = std::make_unique<CommandDispatch>(CommandDispatch::Dependencies{
        selection_.get(), mainWindow_.get(), windows_.get(), modes_.get(), about_.get(),
        privacyReport_.get(), permissions_.get(), screenshots_.get()});
    urlScheme_ = std::make_unique<URLSchemeHandler>(*mainWindow_, *windows_);
    readerViewModels_ =
        std::make_unique<ReaderViewModelFactory>(ReaderViewModelFactory::Dependencies{
            &settings_,
            engineManager_.get(),
            [localModels] { return localModels->engine(); },
            [factory] { return factory->slotEngineOptions(); },
            [windows] { windows->openSettings(); },
            &NetworkService::session(),
            std::make_shared<const platform::PopplerPDFOpener>(),
            textRecognizer_,
            {TranslationRun::Services::shared(), &SystemLanguagePackPrompter::shared(),
             systemTranslator_}});
    ReaderViewModelFactory* readers = readerViewModels_.get();
    // windows_ was made long before the reader factory, so it gets its way of making readers
    // afterwards.
    windows_->setReaderViewModelMaker([readers] { return readers->makeReaderViewModel(); });

    SelectionTranslation* selection = selection_.get();
    // This connection and the switchToCompactRequested one further down are a pair: the card moves
    // its text to the full window, and the main window moves it back to the compact popup. Both go
    // through switchSelectionStyle() with the text on show.
    connect(resultPresenter_.get(), &ResultPanelPresenter::switchToFullWindowRequested, selection,
            [selection](const std::string& text) {
                selection->switchSelectionStyle(AppSettings::SelectionResultStyle::fullWindow,
                                                text);
            });
    connect(resultPresenter_.get(), &ResultPanelPresenter::compareRequested, windows_.get(),
            &FeatureWindows::openCompare);
    connect(resultPresenter_.get(), &ResultPanelPresenter::continueCaptureRequested, this,
            [this](ResultPanelPresenter::TextSink append) {
                // The presenter's own sink is passed as the completion, so the captured text goes
                // back to the presenter that asked and does not take the usual route through
                // showTranslation().
                screenshots_->captureScreenshotText(std::move(append));
            });
    connect(resultPresenter_.get(), &ResultPanelPresenter::aiActionRequested, actions,
            &AIActionUseCase::show);
    connect(resultPresenter_.get(), &ResultPanelPresenter::openSettingsRequested, windows_.get(),
            &FeatureWindows::openSettings);
    connect(mainWindow_.get(), &MainWindowPresenter::switchToCompactRequested, selection,
            [selection](const std::string& text) {
                selection->switchSelectionStyle(AppSettings::SelectionResultStyle::compactPopup,
                                                text);
            });
    // Another program's proposal keeps its origin on the way: a page it names is fetched as
    // an outside address, which never reaches this machine or the local network.
    connect(mainWindow_.get(), &MainWindowPresenter::openReaderRequested, windows_.get(),
            [windows](const std::string& text, bool fromOutside) {
                windows->openReader(text, std::nullopt,
                                    fromOutside ? WebPageFetcher::Origin::outside
                                                : WebPageFetcher::Origin::user);
            });
    connect(mainWindow_.get(), &MainWindowPresenter::openSettingsRequested, windows_.get(),
            &FeatureWindows::openSettings);
    connect(mainWindow_.get(), &MainWindowPresenter::openHistoryRequested, windows_.get(),
            &FeatureWindows::openHistory);
    connect(mainWindow_.get(), &MainWindowPresenter::openModelMarketRequested, windows_.get(),
            &FeatureWindows::openModelMarket);
}

// Sets up text recognition from the screen or an image file. The region picker and the recogniser
// are kept as members because image translation, and for the recogniser also the reader, use the
// same instances.
void AppContainer::buildScreenshotOCR() {
    screenshotSelection_ = std::make_unique<ScreenshotSelectionController>();
    textRecognizer_ = std::make_shared<const platform::TesseractTextRecognizer>();
    imageFiles_ = std::make_unique<FileManagerImageCapture>(clipboard_);
    const EngineConfigStore* config = &engineManager_->config();
    AppSettings* settings = &settings_;
    // The fallback gets questions instead of values: privacy mode and whether a service is enabled
    // are looked up when it asks, so a change in the settings applies to the next recognition. The
    // credentials and the consent callback come along for the same kind of use.
    auto cloudOCR = std::make_shared<const CloudOCRFallback>(
        CloudOCRFallback::Settings{
            [settings] { return settings->privacyMode(); },
            [config](const std::string& id) { return config->isEnabled(id); }},
        secrets_, cloudConsent_->consentCallback());

    ScreenshotOCR::Dependencies d;
    ScreenshotSelectionController* picker = screenshotSelection_.get();
    d.selectRegion = [picker](ScreenRegionCompletion completion) {
        picker->selectRegion(std::move(completion));
    };
    PermissionChecks* permissions = permissions_.get();
    d.ensureScreenRecording = [permissions] { return permissions->ensureScreenRecording(); };
    d.recognizer = textRecognizer_;
    d.barcodes = std::make_shared<const platform::ZXingBarcodeDetector>();
    d.cloudFallback = std::move(cloudOCR);
    SelectionTranslation* selection = selection_.get();
    // Recognised text joins the ordinary selection flow. ocrContinuable is passed through as
    // given, whereas the clipboard monitor's handler in bootstrap() sends false.
    d.showTranslation = [selection](const std::string& text, bool ocrContinuable) {
        selection->showTranslation(text, std::nullopt, ocrContinuable);
    };
    const ClipboardWriter* clipboard = clipboardWriter_.get();
    d.copyToClipboard = [clipboard](const std::string& text) { clipboard->write(text); };
    TrayNotices* notices = notices_.get();
    d.notify = [notices](const std::string& message) { notices->show(message); };
    FileManagerImageCapture* files = imageFiles_.get();
    d.chooseImageFile = [files](ImageFileAnswer chosen, ImageFileProgress progress) {
        files->chooseImageFile(std::move(chosen), std::move(progress));
    };
    // `d` is moved from here, so every field has to be set above this line.
    screenshots_ = std::make_unique<ScreenshotOCR>(std::move(d));
}

// Sets up the translation of text inside pictures. It relies on buildScreenshotOCR() having run:
// the closures copy the picker's pointer, and the recogniser is shared.
void AppContainer::buildImageTranslation() {
    imageOverlay_ = std::make_unique<ImageOverlayWindowController>();
    ImageTranslation::Dependencies d;
    ViewModelFactory* factory = viewModels_.get();
    EngineManager* engines = engineManager_.get();
    // The engine is chosen at each request from the factory and the engine manager, so it follows
    // the services and models available at that moment.
    d.engine = [factory, engines] { return ImageTranslation::preferredEngine(*factory, *engines); };
    PermissionChecks* permissions = permissions_.get();
    d.ensureScreenRecording = [permissions] { return permissions->ensureScreenRecording(); };
    ScreenshotSelectionController* picker = screenshotSelection_.get();
    d.selectRegion = [picker](ScreenRegionCompletion completion) {
        picker->selectRegion(std::move(completion));
    };
    d.recognizer = textRecognizer_;
    d.inpainter = std::make_shared<const RuleInpainter>();
    d.renderer = std::make_shared<const platform::QtOverlayRenderer>();
    d.fontName = platform::QtOverlayRenderer::defaultFontName;
    d.pool = &WorkerPool::shared();
    d.settings = &settings_;
    // A raw pointer, so the overlay controller must outlive the use case; the destructor resets
    // the two in that order.
    d.overlay = imageOverlay_.get();
    const ClipboardWriter* clipboard = clipboardWriter_.get();
    d.copyToClipboard = [clipboard](const std::string& text) { clipboard->write(text); };
    TrayNotices* notices = notices_.get();
    d.notify = [notices](const std::string& message) { notices->show(message); };
    FeatureWindows* windows = windows_.get();
    d.openModelMarket = [windows] { windows->openModelMarket(); };
    d.showAlert = [this](const ImageTranslationAlert& alert, std::function<void()> action) {
        showImageTranslationAlert(alert, this, std::move(action));
    };
    d.openFile = [](const QUrl& file) { return QDesktopServices::openUrl(file); };
    d.chooseSaveFile = [this](const QString& name,
                              std::function<void(std::optional<std::filesystem::path>)> chosen) {
        chooseImageSaveFile(name, this, std::move(chosen));
    };
    imageTranslation_ = std::make_unique<ImageTranslation>(std::move(d));
    // Handed over late, like the settings window and the reader maker, because windows_ was needed
    // to build it.
    windows_->setImageTranslation(imageTranslation_.get());
}

// Takes down by hand what would be unsafe to leave to the reverse order of declaration. A
// container that was never bootstrapped still passes through here, so the steps that touch shared
// services or files on disk are guarded by bootstrapped_.
AppContainer::~AppContainer() {
    // Destroying a container that is not the registered one leaves the registered one reachable.
    if (sharedContainer == this) sharedContainer = nullptr;
    // First every source of calls into the use cases: the clipboard monitor's timer, the hot
    // keys and the gesture reach the selection use case through raw pointers, and the members
    // below go one by one, so none of them may fire into what is already gone.
    clipboardMonitor_->stop();
    // Stopping ends the monitoring; clearing the handler also drops the raw pointer to selection_
    // that bootstrap() stored in it.
    clipboardMonitor_->onChange = {};
    hotkeys_->setHandler({});
    doubleTapMonitor_->stop();
    // The shared speech service outlives the container: drop its closure over our store.
    if (bootstrapped_) {
        // Both handlers sit in a process-wide service, and a container that was not started must
        // not wipe what another one may have installed there.
        SpeechService::shared().setCloudSynthesizer({});
        SpeechService::shared().setProblemHandler({});
    }
    // Recognitions come back to the selection use case: they go first.
    screenshots_.reset();
    // Goes before the overlay controller, to which it holds a raw pointer.
    imageTranslation_.reset();
    imageOverlay_.reset();
    if (bootstrapped_) ScreenshotFiles::removeAll();
    // Captures still running share the capture service; the use case only stops them.
    selection_.reset();
}

// A member whose only job is to flush the defaults when it is destroyed. C++ destroys members in
// reverse order of declaration, so settings written by the destructors of members declared after
// this one are still included. Moving its declaration changes what gets flushed.
AppContainer::SettingsFlush::~SettingsFlush() {
    if (defaults) defaults->flush();
}

// Null before setShared() is called and again after the registered container is destroyed, so
// callers have to check.
AppContainer* AppContainer::shared() {
    return sharedContainer;
}
// Takes no ownership; a container registered earlier is merely forgotten, not deleted.
void AppContainer::setShared(AppContainer* container) {
    sharedContainer = container;
}

// Creates the folder on demand. A failure to do so is deliberately not reported here: the path is
// returned all the same, and opening a file in it then fails, which openStore() turns into a
// fault.
std::string AppContainer::appSupportFile(const std::string& name) {
    const std::filesystem::path folder = Paths::applicationSupportDir();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / name).string();
}

// Starts what the constructor only built. The flag is set before the first step, so a second call,
// even one made while the steps are running, returns at once. The order of the steps matters in
// several places, noted where it does.
void AppContainer::bootstrap() {
    if (bootstrapped_) return;
    bootstrapped_ = true;

    step(1, "外观");
    // The palette the platform gave us, before our own theme replaces it: a guess at the
    // tray panel's shade where neither the tray nor the settings portal says.
    desktopPaletteDark_ =
        trayart::isDarkSurface(QGuiApplication::palette().color(QPalette::Window));
    appearance_->apply(settings_.appearance());

    step(2, "隐私模式");
    // Applied ahead of the steps that set up speech and preheat a model, so they already run under
    // the stored choice.
    PrivacyGuard::shared().setPrivacyMode(settings_.privacyMode());

    step(3, "本地大模型后端");
    // Registered before step 11 preheats a model, and before the menu or a hot key can ask for
    // one.
    LocalLLMBackendRegistry::shared().registerProvider(platform::llm::CPUBackend::shared());

    step(4, "状态栏图标");
    // The status item exists only from here on, unlike the other parts, which the constructor
    // makes. Its callbacks are all set before show(), so the first drawing and the first click
    // find them in place.
    statusItem_ = std::make_unique<StatusItemController>();
    CommandDispatch* commands = commands_.get();
    statusItem_->onCommand = [commands](StatusItemController::Command command) {
        commands->handle(command);
    };
    // The item's readings may be asked after the container is gone (a copy of a callback):
    // they answer the defaults then.
    QPointer<AppContainer> self(this);
    statusItem_->currentMode = [self] {
        return self ? self->modes_->currentTranslationMode() : TranslationMode::fast;
    };
    statusItem_->leftClickAction = [self] {
        return self ? self->settings_.menuBarLeftClickAction()
                    : AppSettings::MenuBarClickAction::menu;
    };
    statusItem_->hotkeyProvider = [self] {
        return self ? self->settings_.currentHotkeys() : defaultHotkeyCombos();
    };
    // Asked live because no hot key is registered at this point; that happens in step 6. With the
    // container gone the answer is no.
    statusItem_->isHotkeyRegistered = [self](HotkeyAction action) {
        return self && self->hotkeys_->identifier(action).has_value();
    };
    // The panel's shade: what the tray publishes for its icons, else the desktop's scheme,
    // whatever theme the program's windows use; else the palette's guess.
    statusItem_->trayForeground = [] { return platform::systemTrayForeground(); };
    // An empty result means that the desktop states no preference, which is different from
    // preferring light; only then does the palette's guess below matter.
    statusItem_->panelIsDark = [self]() -> std::optional<bool> {
        if (!self) return std::nullopt;
        return self->colorScheme_->prefersDark();
    };
    statusItem_->paletteIsDark = [self] { return self && self->desktopPaletteDark_; };
    connect(colorScheme_.get(), &ColorSchemePortal::changed, statusItem_.get(),
            &StatusItemController::refreshIcon);
    statusItem_->show();
    // The notices were created in the constructor without an icon; they receive one only now that
    // the status item has made and shown it.
    notices_->setTrayIcon(statusItem_->trayIcon());

    step(5, "双击手势");
    applyDoubleTapGesture();

    step(6, "全局快捷键");
    // The handler goes in before the registration, so a key pressed right after reloadHotkeys()
    // finds its command.
    hotkeys_->setHandler([commands](HotkeyAction action) { commands->handle(action); });
    reloadHotkeys();

    step(7, "剪贴板监听");
    SelectionTranslation* selection = selection_.get();
    // Copied text takes the same path as recognised text. The handler is set before monitoring is
    // switched on just below, so the first change is not lost.
    clipboardMonitor_->onChange = [selection](const std::string& text) {
        selection->showTranslation(text, std::nullopt, false);
    };
    setClipboardMonitoring(settings_.clipboardMonitoring());

    step(8, "提示词上下文");
    refreshPromptContext();

    step(9, "历史记录保留策略");
    // A history that could only be opened for reading cannot be trimmed either: no thread is
    // spent on it.
    if (historyStore_ && !historyStore_->isReadOnly()) {
        // Off the interface thread: a history grown far beyond its bound takes seconds to trim.
        historyRetention_ = std::make_unique<HistoryRetention>(
            appSupportFile(HistoryStore::fileName), historyMaxAgeDays, historyMaxCount,
            std::chrono::system_clock::now());
    }

    step(10, "首启引导");
    // Comes after the tray, the hot keys and the clipboard are working, so the rest of the program
    // is already usable while the guide is open.
    onboarding_->startIfNeeded();

    step(11, "本地大模型预热");
    localModels_->preheatIfDefault();

    step(12, "朗读语速");
    SpeechService::shared().setRate(static_cast<float>(settings_.speechRate()));
    QPointer<TrayNotices> notices(notices_.get());
    // The speech service is shared by the process and can outlive the notices, so the closure
    // holds a QPointer and drops the message once they are gone.
    SpeechService::shared().setProblemHandler([notices](const std::string& message) {
        if (notices) notices->show(message);
    });

    step(13, "朗读服务");
    applyTTSService();

    step(14, "密钥环迁移");
    // May safely follow the speech set-up: credentials are read from the store at each request, so
    // a secret moved here is found by the next one. secrets_ is dereferenced and must not be null.
    KeychainMigration::runIfNeeded(*defaults_, *secrets_, engineManager_->config());

    // Screenshots a run that did not end cleanly left on disk.
    ScreenshotFiles::removeAll();

    // The combination is optional. When it is unset, the log line reads 快捷键未设置，唤起主面板 in place of
    // naming the keys.
    const auto mainWindowKey = settings_.hotkey(HotkeyAction::toggleMainWindow);
    Log::app().info("装配完成：后台常驻 + 全功能就绪（%{public}s 唤起主面板）",
                    mainWindowKey ? mainWindowKey->displayString() : std::string("快捷键未设置，"));
}

// Used at start-up and again whenever the gesture settings change. There are three outcomes:
// enabled and permitted starts the monitor, enabled but not permitted stops it and logs why, and
// disabled stops it without a word.
void AppContainer::applyDoubleTapGesture() {
    const bool enabled = settings_.doubleTapModifierEnabled();
    if (enabled && PermissionsManager::isAccessibilityTrusted()) {
        SelectionTranslation* selection = selection_.get();
        // The modifier and the interval are passed as they stand now, so a change to either needs
        // another call of this method.
        doubleTapMonitor_->start(settings_.doubleTapModifier(), settings_.doubleTapIntervalMs(),
                                 [selection] { selection->captureAndTranslate(); });
        return;
    }
    doubleTapMonitor_->stop();
    if (enabled) Log::app().notice("双击手势已开启，但当前会话不是 X11，暂不生效");
}

// Hands over the whole set of combinations from the settings, so the caller need not know which
// one changed.
void AppContainer::reloadHotkeys() {
    hotkeys_->reload(settings_.currentHotkeys());
}

// Switches the monitor only; the stored setting is neither read nor written here.
void AppContainer::setClipboardMonitoring(bool on) {
    if (on) {
        clipboardMonitor_->start();
    } else {
        clipboardMonitor_->stop();
    }
}

// Called in step 8 and whenever the panes report changed prompt inputs. The glossary starts out
// empty, which is also what a store that never opened yields.
void AppContainer::refreshPromptContext() {
    std::vector<GlossaryPair> glossary;
    if (glossaryStore_) {
        try {
            glossary = glossaryStore_->pairs();
        } catch (const std::exception&) {
            glossary.clear(); // an unreadable glossary translates as if it were empty
        }
    }
    // Persona and glossary are replaced together. After a failed read the persona is still
    // updated, and terms loaded earlier give way to the empty list instead of lingering.
    PromptContext::shared().update(settings_.translationPersona(), std::move(glossary));
}

// The service is fixed when the synthesizer is built, so choosing another one requires a new call;
// step 13, the settings pane and the auxiliary service verification all make it.
void AppContainer::applyTTSService() {
    // The credential is read from the store at each request; the consent question and privacy
    // mode apply to speech as to every request that sends the user's text away.
    SpeechService::shared().setCloudSynthesizer(SpeechService::cloudSynthesizerFor(
        settings_.ttsServiceID(), secrets_, cloudConsent_->consentCallback()));
}

} // namespace quillora::app
