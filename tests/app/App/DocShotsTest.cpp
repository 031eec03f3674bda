// The documentation screenshots' runner over windows of the test's own, on the real X server:
// which windows a pass saves and under what names, a scene's own window saved alone, the lines
// on stdout, the sample settings put back; and where the command line asks for it.
#include "app/App/DocShots.hpp"
#include "app/App/CommandLine.hpp"
#include "core/Config/UserDefaults.hpp"
#include "tests/app/App/RunningProgram.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Support/PaintedWindow.hpp"
#include "tests/support/TempDir.hpp"

#include <QImage>
#include <QPointer>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>

using namespace quillora;
using app::DocShots;
using namespace std::chrono_literals;

namespace {

// A window of two colours: its top half blue, its bottom half `bottom`.
std::unique_ptr<test::PaintedWindow> window(const QRect& geometry, const QString& title,
                                            QColor bottom = Qt::yellow) {
    // `bottom` is captured by value because the painter runs later, after this function has
    // returned. The blue rectangle goes over the full fill, so a 400x300 window has rows 0 to 149
    // blue and rows 150 to 299 in `bottom`.
    auto w =
        std::make_unique<test::PaintedWindow>(geometry, [bottom](QPainter& p, const QRect& area) {
            p.fillRect(area, bottom);
            p.fillRect(QRect(area.topLeft(), QSize(area.width(), area.height() / 2)), Qt::blue);
        });
    w->setWindowTitle(title);
    return w;
}

// Each test gets its own temporary folder, which holds both the settings file and the saved
// pictures. The tests hand scenes to `run` and compare the returned lines, then look at the PNG
// files or the settings.
class DocShotsTest : public test::DisplayTestSuite {
protected:
    // Runs `scenes` to the end and returns the lines written.
    std::vector<std::string> run(std::vector<DocShots::Scene> scenes) {
        DocShots::Dependencies d;
        // Empty unless the test assigned it before calling `run`. With it empty the tests expect
        // no SHOT_FALLBACK line.
        d.grabScreen = grabScreen;
        d.start = [this] { ++starts; };
        d.settings = &settings;
        d.scenes = std::move(scenes);
        d.folder = QString::fromStdString(dir.path().string());
        d.settle = 300ms;
        std::vector<std::string> lines;
        // The callback holds a reference to `lines`, which is declared before `shots` and so
        // outlives it.
        d.out = [&lines](const std::string& line) { lines.push_back(line); };
        DocShots shots(std::move(d));
        bool finished = false;
        // Connected before `start`, so the signal is not missed however early it comes.
        QObject::connect(&shots, &DocShots::finished, [&] { finished = true; });
        shots.start();
        // A fatal ASSERT cannot be used in a function that returns a value. On a time-out the test
        // fails here and the caller still gets the lines written so far.
        EXPECT_TRUE(test::pumpUntil([&] { return finished; }, 60s));
        return lines;
    }
    std::string file(const std::string& name) const { return (dir / (name + ".png")).string(); }

    // The order of these members matters: `defaults` takes its path from `dir`, and `settings` is
    // built over `defaults`. They are destroyed the other way round.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    // Counts the calls of the start hook; a pass is expected to make exactly one.
    int starts = 0;
    std::function<std::optional<QImage>(const QRect&)> grabScreen;
};

} // namespace

// Five windows are made and two are expected in the pass. The one 150 wide and the one 99 high are
// left out for their size, and `hidden` is never shown. The windows left out use up no number:
// `untitled` is the fourth one shown but is saved with index 1.
TEST_F(DocShotsTest, aPassSavesEveryLargeEnoughVisibleWindowInOrderUnderItsCleanedTitle) {
    auto first = window({40, 60, 400, 300}, QString::fromUtf8("历史 / History"));
    auto narrow = window({500, 60, 150, 300}, QStringLiteral("too narrow"));
    auto flat = window({40, 420, 300, 99}, QStringLiteral("too flat"));
    auto untitled = window({700, 60, 300, 200}, QString(), Qt::red);
    auto hidden = window({700, 400, 300, 200}, QStringLiteral("hidden"));
    for (auto* w : {first.get(), narrow.get(), flat.get(), untitled.get()})
        w->show();

    // A scene that returns no window of its own has the visible windows of the process captured
    // instead, each with an index and a title in its file name.
    const auto lines = run({{"07-scene", 100ms, [] { return nullptr; }}});
    EXPECT_EQ(starts, 1);
    // The spaces around the slash are dropped and the slash itself becomes a single dash, so the
    // title cannot add a folder level to the path.
    const std::string named = file("07-scene-0-历史-History");
    const std::string second = file("07-scene-1-untitled");
    ASSERT_EQ(lines,
              (std::vector<std::string>{"SHOT " + named + " 400x300", "SHOT " + second + " 300x200",
                                        "DOC_SHOTS_DONE " + dir.path().string()}));
    // The pixels of the screen where each window is.
    const QImage picture(QString::fromStdString(named));
    // The size is asserted first because the pixels read next must lie inside the picture. Rows 10
    // and 290 are far from the colour boundary at row 150, so a wrong offset or a picture of
    // another window shows up as a wrong colour.
    ASSERT_EQ(picture.size(), QSize(400, 300));
    EXPECT_EQ(picture.pixel(200, 10), QColor(Qt::blue).rgb());
    EXPECT_EQ(picture.pixel(200, 290), QColor(Qt::yellow).rgb());
    EXPECT_EQ(QImage(QString::fromStdString(second)).pixel(150, 190), QColor(Qt::red).rgb());
}

// When the scene returns a window, the file takes the scene's name alone, "05-own", with no index
// or title. `other` is visible all the while and must not appear in the lines.
TEST_F(DocShotsTest, aScenesOwnWindowIsSavedAloneAndClosedAfterwards) {
    auto other = window({40, 60, 400, 300}, QStringLiteral("other"));
    other->show();
    QPointer<QWidget> own;
    const auto lines = run({{"05-own", 100ms, [&own] {
                                 auto w = window({500, 60, 320, 240}, QStringLiteral("own"));
                                 w->show();
                                 // Noted before the move below empties `w`. A QPointer turns null
                                 // when its widget is destroyed, which is how the test sees that
                                 // the runner let the window go.
                                 own = w.get();
                                 return std::unique_ptr<QWidget>(std::move(w));
                             }}});
    ASSERT_EQ(lines, (std::vector<std::string>{"SHOT " + file("05-own") + " 320x240",
                                               "DOC_SHOTS_DONE " + dir.path().string()}));
    EXPECT_TRUE(own.isNull()) << "closed and gone after its capture";
    EXPECT_EQ(QImage(QString::fromStdString(file("05-own"))).size(), QSize(320, 240));
}

TEST_F(DocShotsTest, withoutAPictureOfTheScreenTheWindowDrawsItselfAndSaysSo) {
    // `run` copies this function into the dependencies, so it has to be set beforehand. An empty
    // optional stands for a screen that could not be grabbed.
    grabScreen = [](const QRect&) { return std::nullopt; };
    auto shown = window({40, 60, 400, 300}, QStringLiteral("shown"));
    shown->show();
    const auto lines = run({{"09-offscreen", 100ms, [] { return nullptr; }}});
    // The SHOT_FALLBACK line carries this bare name, while the SHOT line after it carries the full
    // path of the file.
    const std::string name = "09-offscreen-0-shown";
    ASSERT_EQ(lines,
              (std::vector<std::string>{
                  "SHOT_FALLBACK " + name + "（离屏缓存：Lazy 容器内容可能缺失）",
                  "SHOT " + file(name) + " 400x300", "DOC_SHOTS_DONE " + dir.path().string()}));
    const QImage drawn(QString::fromStdString(file(name)));
    ASSERT_EQ(drawn.size(), QSize(400, 300));
    EXPECT_EQ(drawn.pixel(200, 10), QColor(Qt::blue).rgb());
    EXPECT_EQ(drawn.pixel(200, 290), QColor(Qt::yellow).rgb());
}

TEST_F(DocShotsTest, theStyleAndLanguagesHoldSampleValuesWhileTheScenesRunAndComeBack) {
    // The stored languages differ from the sample ones, "auto" and "zh-Hans", so putting them back
    // can be told apart from never having changed them.
    settings.setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
    settings.setSourceLanguage("en");
    settings.setTargetLanguage("ja");
    std::vector<std::string> seen;
    const auto lines =
        run({{"01-look", 10ms, [&] {
                  // Read inside the scene, since the sample values are in force only while the run
                  // lasts.
                  seen = {settings.sourceLanguage(), settings.targetLanguage()};
                  EXPECT_EQ(settings.selectionResultStyle(),
                            AppSettings::SelectionResultStyle::fullWindow);
                  // A scene may change the style; it comes back too.
                  settings.setSelectionResultStyle(AppSettings::SelectionResultStyle::compactPopup);
                  // The target language passes through four states: "ja" stored, "zh-Hans" as the
                  // sample, "fr" from the scene and "ja" at the end. What comes back is therefore
                  // the value from before the run, not the last one seen.
                  settings.setTargetLanguage("fr");
                  return nullptr;
              }}});
    EXPECT_EQ(seen, (std::vector<std::string>{"auto", "zh-Hans"}));
    EXPECT_EQ(lines.back(), "DOC_SHOTS_DONE " + dir.path().string());
    EXPECT_EQ(settings.selectionResultStyle(), AppSettings::SelectionResultStyle::compactPopup);
    EXPECT_EQ(settings.sourceLanguage(), "en");
    EXPECT_EQ(settings.targetLanguage(), "ja");
    // Read anew from the file: what was stored is back too.
    UserDefaults reread(dir / "defaults.json");
    // A second UserDefaults over the same file cannot answer from the first one's memory, so this
    // checks what reached the disk.
    EXPECT_EQ(AppSettings(reread).targetLanguage(), "ja");
}

// Not only the three sample values: whatever the start-up or a window stored comes back, a
// setting that was not stored before is not stored after, and the file says so.
TEST_F(DocShotsTest, everyStoredSettingIsAsBeforeAfterTheRun) {
    defaults.set(DefaultsValue(std::string("kept")), "settings.kept");
    defaults.set(DefaultsValue(true), "settings.changedByAScene");
    // Taken after both keys are stored and before the runner exists. It is the state that the
    // whole run must lead back to.
    const DefaultsValue::Dictionary before = defaults.persistentDomain();
    // The dependencies are filled in by hand because `run` waits for the finish, and this test
    // needs a run that is cut short and a start hook that stores something.
    DocShots::Dependencies d;
    d.grabScreen = grabScreen;
    // This key is absent from `before`, so putting old values back is not enough: the key has to
    // be removed again.
    d.start = [this] { defaults.set(DefaultsValue(true), "settings.storedByTheStartUp"); };
    d.settings = &settings;
    d.scenes = {{"01-scene", 10ms,
                 [this] {
                     // Written before the style, which the wait below looks for.
                     defaults.set(DefaultsValue(false), "settings.changedByAScene");
                     settings.setSelectionResultStyle(
                         AppSettings::SelectionResultStyle::compactPopup);
                     return nullptr;
                 }},
                // Ended before this scene runs.
                {"02-never", 10s, [] { return nullptr; }}};
    d.folder = QString::fromStdString(dir.path().string());
    d.settle = 10ms;
    d.out = [](const std::string&) {};
    {
        // The inner block makes the runner's destructor run at its closing brace, while the second
        // scene's wait of 10 s is still ahead. The settings are compared only after that.
        DocShots shots(std::move(d));
        shots.start();
        EXPECT_TRUE(test::pumpUntil([&] {
            return settings.selectionResultStyle() ==
                   AppSettings::SelectionResultStyle::compactPopup;
        }));
        // The run is ended early, as a Ctrl+C ends the process.
    }
    // Whole dictionaries are compared, so a key left over fails the test just as a lost or changed
    // one does.
    EXPECT_EQ(defaults.persistentDomain(), before);
    UserDefaults reread(dir / "defaults.json");
    EXPECT_EQ(reread.persistentDomain(), before);
}

TEST(DocShots, flattenedOnWhiteMakesEveryPixelOpaque) {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(255, 0, 0, 255));
    // Black at alpha 128 over white gives 255 × (1 − 128/255) = 127 in each channel; the check
    // below allows 2 either way for rounding.
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));
    image.setPixel(3, 0, qRgba(0, 0, 255, 255));
    const QImage flat = DocShots::flattenedOnWhite(image);
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(flat.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_NEAR(qRed(flat.pixel(2, 0)), 127, 2) << "half black over white is grey";
    EXPECT_EQ(flat.pixel(3, 0), qRgb(0, 0, 255));
}

TEST(DocShots, namesAndTheFolderTheCommandLineAsksFor) {
    // Spaces vanish and the slash becomes a dash, while the middle dot and the Chinese characters
    // stay as they are.
    EXPECT_EQ(DocShots::captureName("03-compare", 2, QStringLiteral("翎澜 · 多引擎 / 对照")),
              QString::fromUtf8("03-compare-2-翎澜·多引擎-对照"));
    // A title of nothing but spaces is treated like an empty one.
    EXPECT_EQ(DocShots::captureName("06-popup", 0, QStringLiteral("  ")),
              QStringLiteral("06-popup-0-untitled"));

    using Args = std::vector<std::string>;
    // No value means that no documentation run was asked for, which differs from the option given
    // without a folder: that yields the default one.
    EXPECT_EQ(app::docShotsFolder(Args{}), std::nullopt);
    EXPECT_EQ(app::docShotsFolder(Args{"--command", "settings"}), std::nullopt);
    EXPECT_EQ(app::docShotsFolder(Args{"--doc-shots"}), std::string("/tmp/qx-doc-shots"));
    // Options before it are passed over, and the first `--doc-shots` wins over a later one.
    EXPECT_EQ(app::docShotsFolder(Args{"--llm-smoke", "--doc-shots", "/x", "--doc-shots", "/y"}),
              std::string("/x"));
}

TEST(DocShots, theScenesComeInTheirOrderWithTheirWaits) {
    using std::chrono::seconds;
    const std::vector<std::pair<std::string, seconds>> expected = {
        {"01-main-word", seconds(10)},
        {"02-main-sentence", seconds(10)},
        {"03-compare", seconds(10)},
        {"04-reader", seconds(16)},
        {"05-settings-general", seconds(3)},
        {"05-settings-services", seconds(3)},
        {"05-settings-shortcuts", seconds(3)},
        {"05-settings-privacy", seconds(3)},
        {"05-settings-glossary", seconds(3)},
        {"05-settings-about", seconds(3)},
        {"06-popup", seconds(8)},
        {"07-history", seconds(4)},
        {"08-vocabulary", seconds(4)},
        {"09-market", seconds(6)},
    };
    // The waits are cut down to whole seconds for the comparison. Comparing the full vectors
    // checks names, order and number of scenes at once.
    std::vector<std::pair<std::string, seconds>> scenes;
    for (const auto& scene : DocShots::documentationScenes())
        scenes.emplace_back(scene.name, std::chrono::duration_cast<seconds>(scene.wait));
    EXPECT_EQ(scenes, expected);
    // Three sentences in one paragraph, as the documentation shows the reader.
    EXPECT_EQ(DocShots::readerSampleText().rfind("Reading is a conversation with the finest "
                                                 "minds of past centuries.",
                                                 0),
              0u);
    // The `rfind` from position 0 above matches only at the very start of the text, whereas this
    // `find` accepts the words anywhere.
    EXPECT_NE(DocShots::readerSampleText().find("without losing its voice."), std::string::npos);
}

namespace {

std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so callers may ask before the file
    // exists.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file once a running program has saved what its start-up stored: it saves within moments
// of a write, not at once, so the text is taken when it has stayed the same for a second.
std::string settledText(const std::filesystem::path& path) {
    std::string text = fileText(path);
    // An upper limit for a file that keeps changing: after 20 s the latest text is returned even
    // if it has not settled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < std::chrono::seconds(1) &&
           std::chrono::steady_clock::now() < deadline) {
        // The condition is never true, so this is a pause of 100 ms during which events are still
        // handled.
        test::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        std::string now = fileText(path);
        if (now != text) {
            text = std::move(now);
            // A change starts the quiet second afresh: one seen at 0.9 s moves the earliest return
            // to about 1.9 s.
            since = std::chrono::steady_clock::now();
        }
    }
    return text;
}

// The real program in a home of the test's own, with a user's settings stored.
class DocShotsProgramTest : public test::DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        // A skip in the base class returns only from its own SetUp, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus for the single-instance name";
        // An output stream creates the file but not the folders above it.
        std::filesystem::create_directories(settingsFile.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // when `before` is read from it.
        std::ofstream(settingsFile) << R"({"settings.hasCompletedOnboarding": true,)"
                                    << R"( "settings.selectionResultStyle": "fullWindow",)"
                                    << R"( "settings.sourceLanguage": "en",)"
                                    << R"( "settings.targetLanguage": "ja"})";
        before = UserDefaults(settingsFile).persistentDomain();
    }
    // Reads the file anew at each call, because another process is the one writing it.
    DefaultsValue::Dictionary stored() const {
        return UserDefaults(settingsFile).persistentDomain();
    }

    // Pictures go to a folder apart from the home, so an empty `shots` proves that nothing was
    // captured. `home` must stay declared above `settingsFile`, which is built from it.
    test::TempDir home;
    test::TempDir shots;
    std::filesystem::path settingsFile = home / "config" / "quillora" / "defaults.json";
    DefaultsValue::Dictionary before;
};

} // namespace

// Beside a running program a documentation run says why it does not start and ends, grabbing
// no hot key and leaving the user's settings alone.
TEST_F(DocShotsProgramTest, withTheProgramRunningItSaysSoAndTouchesNothing) {
    test::RunningProgram running(home.path());
    running.start();
    ASSERT_TRUE(running.waitForLog("装配完成")) << running.log;
    // The first program's own start-up may still be writing, so the reference text is taken once
    // the file is quiet. Otherwise a late write of that program would look like one by the
    // documentation run.
    const std::string storedText = settledText(settingsFile);

    // It shares the home of the running program and therefore the same settings file.
    test::RunningProgram docShots(home.path());
    docShots.start({QStringLiteral("--doc-shots"), QString::fromStdString(shots.path().string())});
    int status = -1;
    ASSERT_TRUE(docShots.finish(status)) << docShots.log;
    EXPECT_EQ(status, 1);
    EXPECT_NE(docShots.log.find(DocShots::alreadyRunningMessage), std::string::npos)
        << docShots.log;
    // The absence of these lines shows that it ended before its start-up steps and before
    // registering a hot key.
    EXPECT_EQ(docShots.log.find("启动步骤"), std::string::npos) << docShots.log;
    EXPECT_EQ(docShots.log.find("注册快捷键"), std::string::npos) << "it grabbed hot keys";
    EXPECT_TRUE(std::filesystem::is_empty(shots.path()));
    EXPECT_EQ(fileText(settingsFile), storedText);
    EXPECT_EQ(running.process.state(), QProcess::Running);
}

// Alone, a run ended half-way (Ctrl+C, a logout) still puts the user's settings back: the
// sample style and languages do not stay.
TEST_F(DocShotsProgramTest, aRunEndedHalfWayPutsTheUsersSettingsBack) {
    test::RunningProgram docShots(home.path());
    docShots.start({QStringLiteral("--doc-shots"), QString::fromStdString(shots.path().string())});
    // This line in the log marks the first scene, so the signal comes with the rest of the scenes
    // still to run.
    ASSERT_TRUE(docShots.waitForLog("文档截图：01-main-word", std::chrono::seconds(30)))
        << docShots.log;
    // The program saves its settings within moments, not at each write.
    EXPECT_TRUE(test::pumpUntil(
        [&] {
            // Waiting for the sample "auto" on disk in place of the user's "en" makes the final
            // comparison meaningful: the file has really been changed and must be changed back.
            return fileText(settingsFile).find(R"("settings.sourceLanguage": "auto")") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << "the sample values were not stored";
    ::kill(static_cast<pid_t>(docShots.process.processId()), SIGINT);
    int status = -1;
    ASSERT_TRUE(docShots.finish(status, std::chrono::seconds(20))) << docShots.log;
    // Read only after the process has ended, when it can no longer write to the file.
    EXPECT_EQ(stored(), before) << fileText(settingsFile);
}
