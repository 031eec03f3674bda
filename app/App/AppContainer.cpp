#include "core/Logging/Log.hpp"

#include "app/App/AppContainer.hpp"

#include "app/App/CloudConsentGate.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/Main/DictionarySlotModel.hpp"
#include "app/UI/Main/MainTranslateView.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "app/UI/TranslationResultView/TranslationRunServices.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Base/Paths.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Config/SupportLinks.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "platform/dictionary/DictdSystemDictionary.hpp"
#include "platform/keychain/KeychainSecretStore.hpp"
#include "platform/language/LanguageServices.hpp"
#include "platform/llm/CPUBackend.hpp"
#include "platform/translation/ApertiumTranslator.hpp"
#include "platform/x11/SystemClipboard.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace quillora::app {

namespace {

AppContainer* sharedContainer = nullptr;

constexpr const char* keychainService = "com.quillora.app";
constexpr const char* migrationFlag = "keychain.rebindStableSigning.v1";
constexpr int historyMaxAgeDays = 180;
constexpr int historyMaxCount = 10000;

// Opens one SQLite store; a failure leaves it absent and becomes a line of `faults`.
template <class Store, class Build>
std::unique_ptr<Store> makeStore(const std::string& label, Build build,
                                 std::vector<std::string>& faults) {
    try {
        return build();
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

void MainInputBridge::hand(std::string text, bool isOCR) {
    pendingText_ = std::move(text);
    pendingIsOCR_ = isOCR;
    emit pendingTextChanged();
}

std::optional<std::string> MainInputBridge::take() {
    auto text = std::move(pendingText_);
    pendingText_.reset();
    pendingIsOCR_ = false;
    return text;
}

AppContainer::Dependencies AppContainer::Dependencies::standard() {
    Dependencies d;
    d.defaults = &UserDefaults::standard();
    d.secrets = std::make_shared<platform::KeychainSecretStore>(keychainService);
    d.systemTranslator = std::make_shared<platform::ApertiumTranslator>();
    d.systemDictionary =
        std::make_shared<SystemDictionary>(std::make_shared<platform::DictdSystemDictionary>());
    return d;
}

AppContainer::AppContainer(Dependencies dependencies)
    : defaults_(dependencies.defaults), secrets_(std::move(dependencies.secrets)),
      settings_(*defaults_) {
    // The language ports (recognition, script conversion) serve every later step.
    platform::installLanguageServices();

    clipboard_ = std::make_unique<platform::SystemClipboard>();
    textCapture_ = std::make_unique<TextCaptureService>(*clipboard_);
    // Records the clipboard's change count now: what is on it at launch is never "new".
    clipboardMonitor_ = std::make_unique<ClipboardMonitor>(*clipboard_);
    modelInstall_ = std::make_unique<ModelInstallStore>(*defaults_, ModelDownloadManager::shared(),
                                                        NotificationHub::shared());

    // The gate is made here rather than on first use: engines ask it from worker threads,
    // and a lazily made gate would be made on whichever thread asked first.
    cloudConsent_ = std::make_unique<CloudConsentGate>(AppSettings(*defaults_));
    engineManager_ =
        std::make_unique<EngineManager>(secrets_, *defaults_, cloudConsent_->consentCallback());
    aiActionStore_ = std::make_unique<AIActionStore>(*defaults_);
    cambridgeEngine_ = std::make_shared<CambridgeDictionaryEngine>(NetworkService::session());
    systemTranslator_ = std::move(dependencies.systemTranslator);
    systemDictionary_ = dependencies.systemDictionary ? std::move(dependencies.systemDictionary)
                                                      : std::make_shared<SystemDictionary>(nullptr);

    std::vector<std::string> faults;
    historyStore_ = makeStore<HistoryStore>(
        "历史记录", [] { return std::make_unique<HistoryStore>(appSupportFile("history.sqlite")); },
        faults);
    vocabularyStore_ = makeStore<VocabularyStore>(
        "生词本",
        [] { return std::make_unique<VocabularyStore>(appSupportFile("vocabulary.sqlite")); },
        faults);
    glossaryStore_ = makeStore<GlossaryStore>(
        "术语表", [] { return std::make_unique<GlossaryStore>(appSupportFile("glossary.sqlite")); },
        faults);
    storageFaults_ = std::move(faults);

    offlineDictionary_ = std::make_shared<OfflineDictionaryService>();
    QPointer<AppContainer> self(this);
    viewModels_ = std::make_unique<ViewModelFactory>(ViewModelFactory::Dependencies{
        &settings_, engineManager_.get(),
        [self] { return self ? self->localLLMEngine() : nullptr; }, cambridgeEngine_,
        [self](EnginePtr engine) { return self ? self->consentGated(std::move(engine)) : nullptr; },
        systemDictionary_, TranslationRunServices::shared(systemTranslator_), historyStore_.get(),
        vocabularyStore_.get(),
        [self] {
            if (self) self->openSettingsWindow();
        },
        [self] {
            if (self) self->openModelMarketWindow();
        }});

    resultPanel_ = std::make_unique<FloatingPanelController>();
    hotkeys_ = std::make_unique<GlobalHotkeyManager>();
}

AppContainer::~AppContainer() {
    if (sharedContainer == this) sharedContainer = nullptr;
    doubleTapMonitor_.stop();
    // The shared speech service outlives the container: drop its closure over our store.
    if (bootstrapped_) SpeechService::shared().setCloudSynthesizer({});
    // A capture still running borrows the capture service and the clipboard, and its
    // clipboard calls need this thread: ask it to stop and serve it until it has.
    destroying_ = true;
    captureStop_.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capturesRunning_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

AppContainer* AppContainer::shared() {
    return sharedContainer;
}
void AppContainer::setShared(AppContainer* container) {
    sharedContainer = container;
}

std::string AppContainer::appSupportFile(const std::string& name) {
    const std::filesystem::path folder = Paths::applicationSupportDir();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / name).string();
}

void AppContainer::bootstrap() {
    if (bootstrapped_) return;
    bootstrapped_ = true;
    QPointer<AppContainer> self(this);

    step(1, "外观");
    applyAppearance(settings_.appearance());

    step(2, "隐私模式");
    PrivacyGuard::shared().setPrivacyMode(settings_.privacyMode());

    step(3, "本地大模型后端");
    LocalLLMBackendRegistry::shared().registerProvider(platform::llm::CPUBackend::shared());

    step(4, "状态栏图标");
    statusItem_ = std::make_unique<StatusItemController>();
    statusItem_->onCommand = [self](StatusItemController::Command command) {
        if (self) self->handle(command);
    };
    statusItem_->currentMode = [self] {
        return self ? self->currentTranslationMode() : TranslationMode::fast;
    };
    statusItem_->leftClickAction = [self] {
        return self ? self->settings_.menuBarLeftClickAction()
                    : AppSettings::MenuBarClickAction::menu;
    };
    statusItem_->hotkeyProvider = [self] {
        return self ? self->settings_.currentHotkeys() : defaultHotkeyCombos();
    };
    statusItem_->show();

    step(5, "双击手势");
    applyDoubleTapGesture();

    step(6, "全局快捷键");
    hotkeys_->setHandler([self](HotkeyAction action) {
        if (self) self->handle(action);
    });
    reloadHotkeys();

    step(7, "剪贴板监听");
    clipboardMonitor_->onChange = [self](const std::string& text) {
        if (self) self->showTranslation(text, std::nullopt, false);
    };
    setClipboardMonitoring(settings_.clipboardMonitoring());

    step(8, "提示词上下文");
    refreshPromptContext();

    step(9, "历史记录保留策略");
    if (historyStore_) {
        try {
            historyStore_->applyRetentionPolicy(historyMaxAgeDays, historyMaxCount,
                                                std::chrono::system_clock::now());
        } catch (const std::exception&) {
            // A failed clean-up only means old rows stay until the next launch.
        }
    }

    step(10, "首启引导");
    // Onboarding opens here on first run once its window exists.

    step(11, "本地大模型预热");
    preheatLocalLLMIfDefault();

    step(12, "朗读语速");
    SpeechService::shared().setRate(static_cast<float>(settings_.speechRate()));

    step(13, "朗读服务");
    applyTTSService();

    step(14, "钥匙串迁移");
    migrateKeychainOwnershipIfNeeded();

    const auto mainWindowKey = settings_.hotkey(HotkeyAction::toggleMainWindow);
    Log::app().info("装配完成：菜单栏常驻 + 全功能就绪（%{public}s 唤起主面板）",
                    mainWindowKey ? mainWindowKey->displayString() : std::string("快捷键未设置，"));
}

void AppContainer::applyDoubleTapGesture() {
    if (settings_.doubleTapModifierEnabled() && PermissionsManager::isAccessibilityTrusted()) {
        QPointer<AppContainer> self(this);
        doubleTapMonitor_.start(settings_.doubleTapModifier(), settings_.doubleTapIntervalMs(),
                                [self] {
                                    if (self) self->captureAndTranslate();
                                });
        return;
    }
    doubleTapMonitor_.stop();
}

void AppContainer::reloadHotkeys() {
    hotkeys_->reload(settings_.currentHotkeys());
}

void AppContainer::setClipboardMonitoring(bool on) {
    if (on) {
        clipboardMonitor_->start();
    } else {
        clipboardMonitor_->stop();
    }
}

void AppContainer::refreshPromptContext() {
    std::vector<GlossaryPair> glossary;
    if (glossaryStore_) {
        try {
            glossary = glossaryStore_->pairs();
        } catch (const std::exception&) {
            glossary.clear(); // an unreadable glossary translates as if it were empty
        }
    }
    PromptContext::shared().update(settings_.translationPersona(), std::move(glossary));
}

void AppContainer::applyTTSService() {
    // The credential is read from the store at each request; the consent question and privacy
    // mode apply to speech as to every request that sends the user's text away.
    SpeechService::shared().setCloudSynthesizer(SpeechService::cloudSynthesizerFor(
        settings_.ttsServiceID(), secrets_, cloudConsent_->consentCallback()));
}

void AppContainer::preheatLocalLLMIfDefault() {
    if (settings_.defaultEngineID() != "local.llm") return;
    auto backend = LocalLLMBackendRegistry::shared().current();
    if (!backend) return;
    auto model = preferredReadyModel();
    if (!model) return;
    backend->preload(ModelDownloadManager::shared().modelsDirectory() / model->id, model->id);
    Log::app().info("默认引擎为本地大模型，已触发启动预热：%{public}s", model->id);
}

void AppContainer::startBackgroundModelDownloadIfNeeded(const std::string& modelID) {
    auto model = ModelCatalog::model(modelID);
    if (!model) return;
    if (modelInstall_->isInstalled(modelID)) return;
    if (settings_.privacyMode()) return;
    QPointer<AppContainer> self(this);
    ModelDownloadManager::shared().download(
        *model, [](const ModelDownloadManager::Progress&) {},
        [self, modelID](const ModelDownloadManager::Outcome& outcome) {
            if (outcome.succeeded()) {
                if (self) self->modelInstall_->markInstalled(modelID);
                Log::app().info("推荐模型后台下载完成");
            } else {
                Log::app().notice("推荐模型后台下载未完成：%{public}s", outcome.errorMessage);
            }
        });
}

std::optional<ModelSpec> AppContainer::preferredReadyModel() const {
    auto preferred = ModelCatalog::model(settings_.preferredLocalModelID());
    if (preferred && modelInstall_->isInstalled(preferred->id)) return preferred;
    auto ready = modelInstall_->installedReadyModels();
    if (ready.empty()) return std::nullopt;
    return ready.front();
}

std::shared_ptr<const LocalLLMEngine> AppContainer::localLLMEngine() {
    auto backend = LocalLLMBackendRegistry::shared().current();
    if (!backend) return nullptr;
    auto model = preferredReadyModel();
    if (!model) return nullptr;
    if (cachedLLM_ && cachedLLM_->first == model->id) return cachedLLM_->second;
    auto generator = backend->makeGenerator(
        ModelDownloadManager::shared().modelsDirectory() / model->id, model->id);
    if (!generator) return nullptr;
    auto engine = std::make_shared<const LocalLLMEngine>("local.llm", "本地大模型 · " + model->name,
                                                         generator);
    cachedLLM_.emplace(model->id, engine);
    return engine;
}

void AppContainer::migrateKeychainOwnershipIfNeeded() {
    // Secret Service items belong to the user's session, not to a code signature: there is
    // nothing to re-create, so the one-time pass only records that it has run.
    if (defaults_->boolValue(migrationFlag)) return;
    defaults_->set(DefaultsValue(true), migrationFlag);
}

TranslationMode AppContainer::currentTranslationMode() const {
    if (settings_.privacyMode()) return TranslationMode::privacy;
    if (CloudEngineCatalog::descriptor(settings_.defaultEngineID())) return TranslationMode::pro;
    return TranslationMode::fast;
}

void AppContainer::applyAppearance(AppSettings::Appearance appearance) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    static const QPalette systemPalette = app->palette();
    switch (appearance) {
    case AppSettings::Appearance::system:
        app->setPalette(systemPalette);
        break;
    case AppSettings::Appearance::light: {
        QStyle* fusion = QStyleFactory::create("Fusion");
        app->setPalette(fusion ? fusion->standardPalette() : systemPalette);
        delete fusion;
        break;
    }
    case AppSettings::Appearance::dark: {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(55, 55, 58));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
        dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(64, 128, 220));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
        app->setPalette(dark);
        break;
    }
    }
}

EnginePtr AppContainer::consentGated(EnginePtr engine) {
    return CloudConsentGating::gate(std::move(engine), cloudConsent_->consentCallback());
}

CloudConsentGate& AppContainer::cloudConsent() {
    return *cloudConsent_;
}

void AppContainer::copyToPasteboard(const std::string& text) {
    if (text.empty()) return;
    AppContainer* container = shared();
    if (!container) return;
    container->clipboard_->writeText(text);
    container->clipboardMonitor_->markOwnChange();
}

void AppContainer::handle(HotkeyAction action) {
    Log::app().info("快捷键触发：%{public}s", std::string(toRaw(action)));
    switch (action) {
    case HotkeyAction::translateSelection:
        captureAndTranslate();
        break;
    case HotkeyAction::translateScreenshot:
        startScreenshotTranslation();
        break;
    case HotkeyAction::silentScreenshotOCR:
        if (permissions_.ensureScreenRecording()) startSilentScreenshotOCR();
        break;
    case HotkeyAction::ocrFinderImage:
        startFinderImageOCR();
        break;
    case HotkeyAction::imageTranslate:
        startImageTranslation();
        break;
    case HotkeyAction::translateInput:
        mainWindow().show();
        break;
    case HotkeyAction::openReader:
        openReader(std::nullopt, std::nullopt);
        break;
    // Brings the window up; a visible one is shown again, never hidden.
    case HotkeyAction::toggleMainWindow:
        mainWindow().show();
        break;
    case HotkeyAction::speakSelection:
        captureAndSpeak();
        break;
    case HotkeyAction::togglePrivacyMode:
        togglePrivacyMode();
        break;
    }
}

void AppContainer::handle(StatusItemController::Command command) {
    Log::app().info("菜单命令：%{public}s", std::string(toRaw(command)));
    using C = StatusItemController::Command;
    switch (command) {
    case C::mainWindow:
        mainWindow().show();
        break;
    case C::translateClipboard:
        if (auto text = textCapture_->clipboardText(); text && !unicode::isBlank(*text)) {
            showTranslation(*text, std::nullopt, false);
        } else {
            Log::capture().notice("剪贴板为空，无可翻译文本");
        }
        break;
    case C::screenshot:
        startScreenshotTranslation();
        break;
    case C::input:
        mainWindow().show();
        break; // the user types in the main window
    case C::reader:
        openReader(std::nullopt, std::nullopt);
        break;
    case C::history:
        openHistoryWindow();
        break;
    case C::vocabulary:
        openVocabularyWindow();
        break;
    case C::modelMarket:
        openModelMarketWindow();
        break;
    case C::settings:
        openSettingsWindow();
        break;
    case C::about:
        showAboutPanel();
        break;
    case C::setModeFast:
        applyTranslationMode(TranslationMode::fast);
        break;
    case C::setModePrivacy:
        applyTranslationMode(TranslationMode::privacy);
        break;
    case C::setModePro:
        applyTranslationMode(TranslationMode::pro);
        break;
    case C::privacyReport:
        showPrivacyReport();
        break;
    case C::help:
        openHelpPage(std::nullopt);
        break;
    }
}

void AppContainer::announceUnavailable(const std::string& feature) {
    Log::ui().notice("尚未提供：%{public}s", feature);
    if (statusItem_ && statusItem_->trayIcon() && statusItem_->trayIcon()->isVisible()) {
        statusItem_->trayIcon()->showMessage(
            QString::fromUtf8("翎澜"),
            QString::fromStdString("「" + feature + "」还不在这个版本里。"),
            QSystemTrayIcon::Information, 4000);
    }
}

// The windows of these features are not part of the program yet; each operation is the one
// place its window will be opened from.
void AppContainer::openHistoryWindow() {
    announceUnavailable("历史记录");
}
void AppContainer::openVocabularyWindow() {
    announceUnavailable("生词本");
}
void AppContainer::openModelMarketWindow() {
    announceUnavailable("本地模型市场");
}
void AppContainer::openSettingsWindow() {
    announceUnavailable("偏好设置");
}

void AppContainer::openSettings() {
    if (AppContainer* container = shared()) container->openSettingsWindow();
}

void AppContainer::openReader(const std::optional<std::string>& text,
                              const std::optional<std::string>& url) {
    Log::ui().info("打开阅读器：文本 %{bool,public}d，地址 %{bool,public}d", text.has_value(),
                   url.has_value());
    announceUnavailable("对照阅读 / 文档翻译");
}

void AppContainer::startScreenshotTranslation() {
    announceUnavailable("截图翻译");
}
void AppContainer::startSilentScreenshotOCR() {
    announceUnavailable("静默截图识字");
}
void AppContainer::startFinderImageOCR() {
    announceUnavailable("图片文件识字");
}
void AppContainer::startImageTranslation() {
    announceUnavailable("图片翻译");
}

void AppContainer::showAboutPanel() {
    if (!aboutBox_) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8("关于 翎澜"),
                                    QString::fromUtf8("<b>翎澜</b> Quillora<br>版本 %1")
                                        .arg(QCoreApplication::applicationVersion().isEmpty()
                                                 ? QStringLiteral(QUILLORA_VERSION)
                                                 : QCoreApplication::applicationVersion()));
        box->setInformativeText(QString::fromUtf8("常驻托盘的划词、截图与文档翻译工具。\n"
                                                  "云端服务、本地大模型与离线词典，一处调用。"));
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(QString::fromUtf8("好"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName(QStringLiteral("aboutPanel"));
        aboutBox_ = box;
    }
    // Not modal: the about box never holds up the hot keys or the menu.
    aboutBox_->show();
    aboutBox_->raise();
    aboutBox_->activateWindow();
}

std::string AppContainer::privacyReportText(const TranslationMetrics::WeekSummary& week,
                                            std::int64_t blocked) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    return "翎澜 · 隐私周报（" + week.weekKey + "）\n" + "本周完成翻译 " + n(week.total) +
           " 条：本地完成 " + n(week.localCount) + " 条（" +
           std::to_string(week.localSharePercent()) + "%），缓存即时命中 " + n(week.cacheHits) +
           " 条，云端处理 " + n(week.cloudCount) + " 条。\n" + "隐私模式累计拦截 " + n(blocked) +
           " 次网络请求（可在断网状态自行验证）。\n" +
           "以上统计全部在本机完成，不含任何原文内容，永不上传。";
}

void AppContainer::showPrivacyReport() {
    const std::string report = privacyReportText(TranslationMetrics::shared().weekSummary(),
                                                 PrivacyGuard::shared().blockedRequestCount());
    if (privacyReportBox_) privacyReportBox_->close(); // one report at a time, always current
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8("隐私周报"),
                                QString::fromUtf8("隐私周报"));
    box->setInformativeText(QString::fromStdString(report));
    QPushButton* copy = box->addButton(QString::fromUtf8("复制"), QMessageBox::AcceptRole);
    box->addButton(QString::fromUtf8("关闭"), QMessageBox::RejectRole);
    box->setDefaultButton(copy);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("privacyReport"));
    // Modal for the user, but shown without a nested event loop: the menu command (or the
    // D-Bus call) that opened it returns at once.
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [copy, report](QAbstractButton* button) {
                         if (button == copy) AppContainer::copyToPasteboard(report);
                     });
    privacyReportBox_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void AppContainer::openHelpPage(const std::optional<std::string>& anchor) {
    const QString version = QCoreApplication::applicationVersion();
    std::optional<std::string> appVersion;
    if (!version.isEmpty()) appVersion = version.toStdString();
    const std::string address = SupportLinks::helpURL(appVersion, anchor);
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode))) {
        Log::ui().error("无法打开浏览器：%{public}s", address);
    }
}

void AppContainer::captureAndSpeak() {
    if (!permissions_.ensureAccessibility()) return;
    captureSelectionThen([](AppContainer& self, const std::string& text) {
        if (text.empty()) return; // nothing selected: nothing to say
        const std::string source = self.settings_.sourceLanguage();
        std::optional<std::string> language;
        if (source != "auto") language = source;
        SpeechService::shared().speak(text, language);
    });
}

void AppContainer::applyTranslationMode(TranslationMode mode) {
    switch (mode) {
    case TranslationMode::fast:
    case TranslationMode::privacy:
        settings_.setPrivacyMode(mode == TranslationMode::privacy);
        settings_.setDefaultEngineID("local.fast");
        break;
    case TranslationMode::pro: {
        auto engine = viewModels_->firstEnabledCloudEngineID();
        if (!engine) {
            // Nothing to switch to: the settings are where a cloud service is enabled.
            openSettings();
            return;
        }
        settings_.setPrivacyMode(false);
        settings_.setDefaultEngineID(*engine);
        break;
    }
    }
    PrivacyGuard::shared().setPrivacyMode(settings_.privacyMode());
    if (statusItem_) statusItem_->refreshIcon();
    Log::app().info("切换翻译模式：%{public}s", std::string(toRaw(mode)));
}

void AppContainer::togglePrivacyMode() {
    settings_.setPrivacyMode(!settings_.privacyMode());
    PrivacyGuard::shared().setPrivacyMode(settings_.privacyMode());
    if (statusItem_) statusItem_->refreshIcon();
    Log::privacy().notice("隐私模式 = %{bool,public}d", settings_.privacyMode());
}

void AppContainer::showTranslation(const std::string& text, std::optional<Point> at,
                                   bool ocrContinuable) {
    if (settings_.selectionResultStyle() != AppSettings::SelectionResultStyle::compactPopup) {
        showMainWindow(text, ocrContinuable);
        return;
    }
    // Continued capture needs the screenshot flow, which is not part of the program yet.
    presentResultPanel(viewModels_->makeTranslationViewModel(text, settings_.sourceLanguage(),
                                                             settings_.targetLanguage()),
                       text, at, true);
}

void AppContainer::presentResultPanel(std::unique_ptr<TranslationViewModel> viewModel,
                                      const std::string& text, std::optional<Point> at,
                                      bool switchable) {
    QPointer<AppContainer> self(this);
    QPointer<TranslationViewModel> model(viewModel.get());
    // The card text: the view model's source while it exists, else what was presented.
    auto cardText = [model, text] { return model ? model->sourceText() : text; };
    TranslationResultView::Callbacks callbacks;
    callbacks.onCopy = [](const std::string& shown) { AppContainer::copyToPasteboard(shown); };
    callbacks.onSpeakSource = [model] {
        if (!model) return;
        std::optional<std::string> language;
        if (model->sourceLanguage() != "auto") language = model->sourceLanguage();
        SpeechService::shared().speak(model->sourceText(), language);
    };
    callbacks.onSpeakTarget = [model](const std::string& shown) {
        if (model) SpeechService::shared().speak(shown, model->targetLanguage());
    };
    callbacks.onCompare = [self] {
        if (self) self->announceUnavailable("多引擎对照");
    };
    callbacks.onOpenSettings = [] { AppContainer::openSettings(); };
    callbacks.onClose = [self] {
        if (self) self->resultPanel_->close();
    };
    callbacks.onPinChanged = [self](bool pinned) {
        if (self) self->resultPanel_->setPinned(pinned);
    };
    callbacks.onLayoutChange = [self] {
        if (self) self->resultPanel_->refreshSize();
    };
    if (switchable) {
        callbacks.onSwitchToFullWindow = [self, cardText] {
            if (self)
                self->switchSelectionStyle(AppSettings::SelectionResultStyle::fullWindow,
                                           cardText());
        };
    }
    TranslationResultView::Options options;
    options.settings = &settings_;
    options.dictionary = TranslationDictionaryLookup::Services{
        systemDictionary_, offlineDictionary_,
        [self](const std::string& term, const std::string& shown) {
            if (self) self->viewModels_->recordDictionaryLookup(term, shown);
        }};
    auto* card =
        new TranslationResultView(viewModel.get(), std::move(callbacks), std::move(options));
    viewModel.release()->setParent(card); // the card owns its view model
    if (at) {
        resultPanel_->show(card, ScreenCoordinates::toQt(Rect{*at, Size{0, 0}}).topLeft());
    } else {
        resultPanel_->showAtPointer(card);
    }
}

void AppContainer::switchSelectionStyle(AppSettings::SelectionResultStyle style,
                                        const std::string& text) {
    settings_.setSelectionResultStyle(style);
    Log::ui().notice("划词样式切换 → %{public}s（当前文本 %ld 字）", std::string(toRaw(style)),
                     static_cast<long>(unicode::graphemeCount(text)));
    if (style == AppSettings::SelectionResultStyle::compactPopup) {
        if (mainWindow_) mainWindow_->close();
        // The style is stored: both calls now take the compact route.
        if (unicode::isBlank(text)) {
            showEmptyTranslationWindow();
        } else {
            showTranslation(text, std::nullopt, false);
        }
        return;
    }
    resultPanel_->close();
    showMainWindow(text, false);
}

void AppContainer::captureSelectionThen(
    std::function<void(AppContainer& self, const std::string& text)> then) {
    // The capture blocks (the simulated copy waits for the other application), and its
    // clipboard calls hop to this thread: it runs on a thread of its own and the result comes
    // back here.
    QPointer<AppContainer> self(this);
    TextCaptureService* capture = textCapture_.get();
    std::atomic<int>* running = &capturesRunning_;
    ++capturesRunning_;
    BackgroundThreads::start(
        [self, capture, running, then = std::move(then), stop = captureStop_.get_token()] {
            std::optional<CapturedText> captured;
            try {
                captured = capture->captureSelection(stop);
            } catch (const std::exception&) {
                // A capture that failed or was stopped leaves nothing to use.
            }
            const std::string text = captured ? unicode::trimmed(captured->text) : std::string();
            QMetaObject::invokeMethod(
                qApp,
                [self, text, then] {
                    if (self && !self->destroying_) then(*self, text);
                },
                Qt::QueuedConnection);
            --*running; // last: the container may be gone right after this
        });
}

void AppContainer::captureAndTranslate() {
    if (!permissions_.ensureAccessibility()) return;
    captureSelectionThen([](AppContainer& self, const std::string& text) {
        if (!text.empty()) {
            self.showTranslation(text, std::nullopt, false);
            return;
        }
        Log::capture().notice("未捕获到选中文本，弹出空窗供输入");
        self.showEmptyTranslationWindow();
    });
}

void AppContainer::showEmptyTranslationWindow() {
    if (settings_.selectionResultStyle() != AppSettings::SelectionResultStyle::compactPopup) {
        mainWindow().show();
        return;
    }
    auto viewModel = viewModels_->makeTranslationViewModel("", settings_.sourceLanguage(),
                                                           settings_.targetLanguage());
    viewModel->showIdle(); // an idle card ready for typing
    presentResultPanel(std::move(viewModel), "", std::nullopt, true);
    resultPanel_->focusForTyping();
}

void AppContainer::showMainWindow(const std::string& text, bool ocrContinuable) {
    const std::string trimmed = unicode::trimmed(text);
    if (!trimmed.empty()) mainInputBridge_.hand(trimmed, ocrContinuable);
    mainWindow().show();
}

bool AppContainer::isMainWindowPinned() const {
    return mainWindow_ && mainWindow_->isPinned();
}

MainWindowController& AppContainer::mainWindow() {
    if (mainWindow_) return *mainWindow_;
    QPointer<AppContainer> self(this);
    mainWindow_ = std::make_unique<MainWindowController>(
        *defaults_, [self](MainWindowController::ContentHooks h) {
            MainTranslateView::Hooks hooks;
            hooks.makeSlotViewModel = [self](const std::string& engineID, const std::string& text,
                                             const std::string& source, const std::string& target,
                                             bool recordsHistory) {
                return self ? self->viewModels_->makeSlotViewModel(engineID, text, source, target,
                                                                   recordsHistory)
                            : nullptr;
            };
            hooks.makeDictionaryModel = [self](const std::string& term, const std::string& target) {
                std::unique_ptr<DictionarySlotModel> model;
                if (!self) return model;
                DictionarySlotModel::Services services{
                    self->cambridgeEngine_, self->cloudConsent_->consentCallback(),
                    self->offlineDictionary_, self->systemDictionary_,
                    [self](const std::string& looked, const std::string& rendered) {
                        if (self) self->viewModels_->recordDictionaryLookup(looked, rendered);
                    }};
                model = std::make_unique<DictionarySlotModel>(term, target, std::move(services));
                return model;
            };
            // The slots need the dictionary among their engines, which the reader's list leaves
            // out.
            hooks.slotEngineOptions = [self] {
                return self ? self->viewModels_->engineOptions()
                            : std::vector<TranslationViewModel::EngineOption>{};
            };
            hooks.copyToPasteboard = [](const std::string& text) {
                AppContainer::copyToPasteboard(text);
            };
            hooks.adjustPanelHeight = [self](double content, double viewport) {
                if (self && self->mainWindow_) self->mainWindow_->adjustHeight(content, viewport);
            };
            hooks.resetPanelHeight = [self] {
                if (self && self->mainWindow_) self->mainWindow_->resetHeight();
            };
            hooks.speak = [](const std::string& text, const std::string& language) {
                std::optional<std::string> code;
                if (!language.empty() && language != "auto") code = language;
                SpeechService::shared().speak(text, code);
            };
            hooks.openReader = [self](const std::string& text) {
                if (self) self->openReader(unicode::trimmed(text), std::nullopt);
            };
            hooks.openSettings = [] { AppContainer::openSettings(); };
            hooks.openHistory = [self] {
                if (self) self->openHistoryWindow();
            };
            hooks.openModelMarket = [self] {
                if (self) self->openModelMarketWindow();
            };
            hooks.switchToCompact = [self](const std::string& text) {
                if (self)
                    self->switchSelectionStyle(AppSettings::SelectionResultStyle::compactPopup,
                                               text);
            };
            hooks.onPinChanged = std::move(h.onPinChanged);
            hooks.onClose = std::move(h.onClose);
            return static_cast<QWidget*>(
                new MainTranslateView(self->settings_, &self->mainInputBridge_, std::move(hooks)));
        });
    return *mainWindow_;
}

void AppContainer::handleArguments(const std::vector<std::string>& arguments) {
    Log::app().info("收到另一次启动转交的参数：%d 个", static_cast<int>(arguments.size()));
    for (const std::string& argument : arguments)
        handleURL(argument);
}

void AppContainer::handleURL(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("quillora")) return;
    const QUrlQuery query(url);
    const auto item = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    if (url.host() == QLatin1String("reader")) {
        Log::ui().info("URL Scheme 打开阅读器（有 url 参数=%{bool,public}d）",
                       query.hasQueryItem(QStringLiteral("url")));
        // The page address must be a whole address of its own; an empty one is none.
        const QUrl page(item("url"), QUrl::StrictMode);
        if (page.isValid() && !page.scheme().isEmpty()) {
            openReader(std::nullopt, page.toString(QUrl::FullyEncoded).toStdString());
        } else if (const QString text = item("text"); !text.isEmpty()) {
            openReader(text.toStdString(), std::nullopt);
        } else {
            openReader(std::nullopt, std::nullopt);
        }
        return;
    }
    // Passed on as it came, untrimmed: the presentation trims where it must.
    if (const QString text = item("text"); !text.isEmpty())
        showTranslation(text.toStdString(), std::nullopt, false);
}

} // namespace quillora::app
