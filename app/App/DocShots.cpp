/*
 * Walks the program through a list of scenes, gives the windows of a scene time to fill, saves
 * them as PNG files and then puts the user's settings back. A chain of single-shot timers drives
 * it: next() opens a scene, captureEach() takes its windows one after another and, once none is
 * left, moves scene_ on and calls next() again, until finish(). The steps share scene_, ownWindow_
 * and the settings snapshot saved_. start() must take that snapshot before the program's own
 * start-up runs, and the DocShots object must go before the container, because its destructor also
 * writes settings back.
 */
#include "app/App/DocShots.hpp"

#include "app/App/AppContainer.hpp"
#include "app/App/AppDelegate.hpp"
#include "app/App/Appearance.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/QtMainThreadDispatcher.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/App/TerminationSignals.hpp"
#include "app/Platform/Screenshot/ScreenCapturer.hpp"
#include "app/UI/Main/MainWindowController.hpp"
#include "app/UI/Settings/SettingsPage.hpp"
#include "app/UI/Settings/SettingsPanes.hpp"
#include "app/UI/Settings/SettingsRootView.hpp"
#include "app/UI/WindowPresentation/ScreenCoordinates.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Logging/Log.hpp"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace quillora::app {

using namespace std::chrono_literals;

namespace {

// A scene that opens windows of the program; every visible one is captured.
DocShots::DocumentationScene opening(std::string name, std::chrono::milliseconds wait,
                                     std::function<void(AppContainer&)> open) {
    // The null result tells next() that the scene hands over no window of its own, so the visible
    // top-level windows are searched instead.
    return {std::move(name), wait,
            [open = std::move(open)](AppContainer& c) -> std::unique_ptr<QWidget> {
                open(c);
                return nullptr;
            }};
}

// A scene that translates `text` where the selection-result style says.
DocShots::DocumentationScene translating(std::string name, std::chrono::milliseconds wait,
                                         const char* text) {
    // The lambda keeps the bare pointer and the scene list is static, so `text` must live as long
    // as the process; string literals do.
    return opening(std::move(name), wait, [text](AppContainer& c) {
        c.selection().showTranslation(text, std::nullopt, false);
    });
}

// The caller owns the window. The scene passes it on to ownWindow_, which deletes it after its
// capture, so one settings page does not show up in the pictures of the next.
std::unique_ptr<QWidget> settingsWindowOn(SettingsPanes& panes, SettingsPage page) {
    auto root = std::make_unique<SettingsRootView>(page);
    root->setWindowTitle(QString::fromUtf8("偏好设置"));
    // Titled only: a picture of the page, not a window to close or resize.
    root->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    root->setPane(panes.make(page));
    root->show();
    root->raise();
    root->activateWindow();
    return root;
}

// The visible top-level windows of the application in the order they were made.
std::vector<QWidget*> visibleWindowsInOrder() {
    // The order ends up in file names, since captureName() takes a window's position. It is
    // therefore read from the window list, and the widget list serves only to find the widget
    // behind a window; a window without a visible widget is left out.
    std::vector<QWidget*> widgets;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        for (QWidget* widget : tops) {
            if (widget->windowHandle() == window && widget->isVisible()) {
                widgets.push_back(widget);
                break;
            }
        }
    }
    return widgets;
}

} // namespace

DocShots::DocShots(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    // A grabber passed in, such as a test's, is kept. The default converts the frame from Qt's
    // coordinates to the capturer's before it grabs.
    if (!deps_.grabScreen)
        deps_.grabScreen = [](const QRect& frame) {
            return ScreenCapturer::capture(ScreenCoordinates::fromQt(frame));
        };
}

DocShots::~DocShots() {
    // Covers a run that ends before finish(). After finish() the snapshot is gone and this does
    // nothing.
    restoreSettings();
}

std::string_view DocShots::readerSampleText() {
    return "Reading is a conversation with the finest minds of past centuries. A good reader "
           "rereads: the first pass is for the story, the second for the craft. Translation, at "
           "its best, lets that conversation cross languages without losing its voice.";
}

const std::vector<DocShots::DocumentationScene>& DocShots::documentationScenes() {
    // Built on the first call and kept, so the returned reference stays valid. The scenes run in
    // list order.
    static const std::vector<DocumentationScene> list = [] {
        std::vector<DocumentationScene> scenes = {
            translating("01-main-word", 10s, "serendipity"),
            translating("02-main-sentence", 10s,
                        "The quick brown fox jumps over the lazy dog, and everyone applauds its "
                        "effortless grace."),
            opening("03-compare", 10s,
                    [](AppContainer& c) { c.windows().openCompare("Stay hungry, stay foolish."); }),
            // Long enough for the on-device translator to finish all three paragraphs.
            opening("04-reader", 16s,
                    [](AppContainer& c) {
                        c.windows().openReader(std::string(readerSampleText()), std::nullopt);
                    }),
        };
        // These scenes return their own window, so the file is named after the scene alone,
        // without index or title.
        for (SettingsPage page : allSettingsPages)
            scenes.push_back(
                {"05-settings-" + std::string(toRaw(page)), 3s,
                 [page](AppContainer& c) { return settingsWindowOn(c.settingsPanes(), page); }});
        // Changes the result style for the rest of the run, so scenes that translate into the full
        // window have to stand before this one.
        scenes.push_back(opening("06-popup", 8s, [](AppContainer& c) {
            c.settings().setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
            c.selection().showTranslation("Less is more.", std::nullopt, false);
        }));
        scenes.push_back(
            opening("07-history", 4s, [](AppContainer& c) { c.windows().openHistory(); }));
        scenes.push_back(
            opening("08-vocabulary", 4s, [](AppContainer& c) { c.windows().openVocabulary(); }));
        scenes.push_back(
            opening("09-market", 6s, [](AppContainer& c) { c.windows().openModelMarket(); }));
        return scenes;
    }();
    return list;
}

std::vector<DocShots::Scene> DocShots::scenes(AppContainer& container) {
    std::vector<Scene> bound;
    // `open` is copied but the container is held by reference, so it must outlive the returned
    // scenes.
    for (const DocumentationScene& scene : documentationScenes())
        bound.push_back(
            {scene.name, scene.wait, [&container, open = scene.open] { return open(container); }});
    return bound;
}

QString DocShots::captureName(const std::string& prefix, int index, const QString& title) {
    // A slash in a title would be taken for a folder in the file path. With prefix "07-history",
    // index 0 and title "A / B" the result is "07-history-0-A-B"; a title of spaces alone becomes
    // "untitled".
    QString cleaned = title;
    cleaned.replace(QLatin1Char('/'), QLatin1Char('-'));
    cleaned.remove(QLatin1Char(' '));
    if (cleaned.isEmpty()) cleaned = QStringLiteral("untitled");
    return QString::fromStdString(prefix) + QLatin1Char('-') + QString::number(index) +
           QLatin1Char('-') + cleaned;
}

QImage DocShots::flattenedOnWhite(const QImage& image) {
    // The format has no alpha, so transparent parts of the picture come out white.
    QImage canvas(image.size(), QImage::Format_RGB32);
    // Must match the image before painting starts. An image of 1600x1200 pixels at ratio 2 is
    // drawn 800x600 units large; on a canvas of ratio 1 it would fill just a quarter.
    canvas.setDevicePixelRatio(image.devicePixelRatio());
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    return canvas;
}

void DocShots::start() {
    QDir().mkpath(deps_.folder);
    AppSettings& settings = *deps_.settings;
    // Before the start-up, which may store settings of its own.
    saved_ = settings.defaults().persistentDomain();
    if (deps_.start) deps_.start();
    // Set after the start-up, so that nothing it stores replaces these values and the pictures do
    // not depend on the user's languages or result style.
    settings.setSourceLanguage("auto");
    settings.setTargetLanguage("zh-Hans");
    settings.setSelectionResultStyle(AppSettings::SelectionResultStyle::fullWindow);
    scene_ = 0;
    QTimer::singleShot(0, this, &DocShots::next);
}

void DocShots::next() {
    // An empty scene list ends here too, on the first call.
    if (scene_ >= deps_.scenes.size()) {
        finish();
        return;
    }
    const Scene& scene = deps_.scenes[scene_];
    Log::app().info("文档截图：%{public}s", scene.name);
    ownWindow_ = scene.open ? scene.open() : nullptr;
    // scene_ does not move until captureEach() has run out of windows, so the lambda finds the
    // same scene again after the wait. With `this` as context, the timer is dropped if the object
    // is destroyed first.
    QTimer::singleShot(scene.wait, this, [this] {
        const Scene& scene = deps_.scenes[scene_];
        std::vector<QPointer<QWidget>> windows;
        std::vector<QString> names;
        if (ownWindow_) {
            windows.emplace_back(ownWindow_.get());
            names.push_back(QString::fromStdString(scene.name));
        } else {
            for (QWidget* window : visibleWindowsInOrder()) {
                const QSize size = window->frameGeometry().size();
                // Being too small in one direction is enough to be skipped. The index below counts
                // the windows kept so far, so skipped ones leave no gap in the numbers.
                if (size.width() < minimumWidth || size.height() < minimumHeight) continue;
                names.push_back(captureName(scene.name, static_cast<int>(windows.size()),
                                            window->windowTitle()));
                windows.emplace_back(window);
            }
        }
        captureEach(std::move(windows), std::move(names));
    });
}

// Takes the front window, then calls itself from a timer with the rest. Both lists have the same
// length and order, so they must shrink together.
void DocShots::captureEach(std::vector<QPointer<QWidget>> windows, std::vector<QString> names) {
    if (windows.empty()) {
        // Ends the scene. A window the scene handed over goes away before the next scene opens;
        // windows the program opened itself are not closed here.
        if (ownWindow_) {
            ownWindow_->hide();
            ownWindow_.reset();
        }
        ++scene_;
        next();
        return;
    }
    QPointer<QWidget> window = windows.front();
    if (window) {
        // The grab copies an area of the screen, so a window lying on top would be in the picture.
        // The settle time lets the raised window come to the front and repaint.
        window->raise();
        window->activateWindow();
    }
    QTimer::singleShot(deps_.settle, this,
                       [this, windows = std::move(windows), names = std::move(names)]() mutable {
                           // The pointer is null if the window was destroyed during the settle
                           // time; its name is then dropped with it and the others keep theirs.
                           if (QWidget* w = windows.front()) captureNow(w, names.front());
                           windows.erase(windows.begin());
                           names.erase(names.begin());
                           captureEach(std::move(windows), std::move(names));
                       });
}

void DocShots::captureNow(QWidget* window, const QString& name) {
    const QRect frame = window->frameGeometry();
    QImage image;
    if (auto shot = deps_.grabScreen(frame)) image = *shot;
    // The size reported in points, which can differ from the pixels of the saved image. The
    // fallback replaces it with the size without the frame.
    QSize points = frame.size();
    if (image.isNull()) {
        // No picture of the screen (a display server that gives none): the window's own
        // drawing of its content, without the frame.
        image = window->grab().toImage();
        if (image.isNull()) {
            // No file is written for this window, and the run carries on with the next one.
            deps_.out("SHOT_FAIL " + name.toStdString());
            return;
        }
        deps_.out("SHOT_FALLBACK " + name.toStdString() + "（离屏缓存：Lazy 容器内容可能缺失）");
        points = window->size();
    }
    const QString file = deps_.folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!flattenedOnWhite(image).save(file, "PNG"))
        Log::app().error("文档截图写入失败：%{public}s", file.toStdString());
    deps_.out("SHOT " + file.toStdString() + " " + std::to_string(points.width()) + "x" +
              std::to_string(points.height()));
}

void DocShots::finish() {
    deps_.out("DOC_SHOTS_DONE " + deps_.folder.toStdString());
    // Comes before the signal, because the receiver ends the event loop on it.
    restoreSettings();
    emit finished();
}

void DocShots::restoreSettings() {
    // Empty when start() has not taken a snapshot or the settings are already back, so a second
    // call is harmless.
    if (!saved_) return;
    // Has to come before the settings are read below: a window frame still waiting to be stored
    // would otherwise be written after the restore and stay.
    if (deps_.savePending) deps_.savePending();
    UserDefaults& defaults = deps_.settings->defaults();
    const DefaultsValue::Dictionary now = defaults.persistentDomain();
    // Walks a copy, so removing keys does not disturb the loop. With {a:1, b:2} saved and {a:1,
    // b:3, c:4} now, c is removed here, the next loop sets b to 2, and a is not written at all.
    for (const auto& [key, value] : now)
        if (!saved_->contains(key)) defaults.removeObject(key);
    for (const auto& [key, value] : *saved_) {
        const auto found = now.find(key);
        if (found == now.end() || !(found->second == value)) defaults.set(value, key);
    }
    saved_.reset();
    // On disk before the process ends, whatever the store's own pace of writing.
    if (!defaults.flush()) Log::app().error("文档截图后未能写回原来的设置");
}

namespace {

// The whole program, started as the tray utility starts, and the scenes over it.
class DocShotsRun final : public ProgramRun {
public:
    explicit DocShotsRun(QString folder) : folder_(std::move(folder)) {}
    ~DocShotsRun() override {
        // Runs before the members are destroyed, so the shared pointer is cleared while the
        // container is still alive. There is no container if work() returned early.
        if (container_) AppContainer::setShared(nullptr);
    }

    int work() override {
        // A second full program would fail to grab every hot key, answer nothing on the bus
        // and write the same settings as the running one.
        if (SingleInstance::runsElsewhere()) {
            std::fputs((std::string(DocShots::alreadyRunningMessage) + "\n").c_str(), stderr);
            Log::app().notice("文档截图未开始：翎澜已在运行");
            return 1;
        }
        // Ended early (Ctrl+C, a logout): the event loop ends and the settings still come back.
        quitOnTerminationSignals();
        // The pictures are of the light look, whatever the user chose.
        Appearance::apply(AppSettings::Appearance::light);
        container_ = std::make_unique<AppContainer>(AppContainer::Dependencies::standard());
        AppContainer::setShared(container_.get());
        DocShots::Dependencies d;
        // The callbacks below keep this raw pointer. It stays valid even for the restore in the
        // destructor of DocShots, as shots_ is destroyed before container_.
        AppContainer* c = container_.get();
        d.start = [c] {
            c->bootstrap();
            // The start-up applied the appearance setting.
            Appearance::apply(AppSettings::Appearance::light);
        };
        d.savePending = [c] {
            if (c->mainWindow().exists()) c->mainWindow().window().savePendingFrame();
        };
        d.settings = &container_->settings();
        d.scenes = DocShots::scenes(*container_);
        d.folder = folder_;
        d.out = [](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            // Flushed line by line, so a script reading through a pipe sees progress as it
            // happens.
            std::fflush(stdout);
        };
        shots_ = std::make_unique<DocShots>(std::move(d));
        QObject::connect(shots_.get(), &DocShots::finished, QCoreApplication::instance(),
                         [] { QCoreApplication::exit(0); });
        // Queued, so the start-up and the scenes run inside the event loop that exec() enters
        // next.
        QTimer::singleShot(0, shots_.get(), &DocShots::start);
        // Returns after the last scene or on an early end; in the second case the settings come
        // back when this object is destroyed.
        QApplication::exec();
        return 0;
    }

private:
    const QString folder_;
    std::unique_ptr<AppContainer> container_;
    // After the container, so that it goes first: its end puts the settings back while the
    // container still lives.
    std::unique_ptr<DocShots> shots_;
};

} // namespace

// Passes a factory, so the run is built when the QApplication already exists and has been
// prepared.
int DocShots::run(int argc, char** argv, const std::string& folder) {
    return runProgram(argc, argv, [&](QApplication& application) {
        prepareApplication(application);
        return std::make_unique<DocShotsRun>(QString::fromStdString(folder));
    });
}

} // namespace quillora::app
