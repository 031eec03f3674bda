#pragma once

#include "core/Config/AppSettings.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace quillora::app {

class AppContainer;

// The documentation screenshots: the real windows of the program, opened one scene after the
// other with sample content, each saved as a PNG with one line on stdout per file:
//   SHOT <file> <width>x<height>     a PNG was written (the window's size in points)
//   SHOT_FALLBACK <name>（…）         the screen could not be read; the window drew itself
//   SHOT_FAIL <name>                 nothing could be captured; no file
//   DOC_SHOTS_DONE <folder>          the sequence is finished
// A scene either opens windows of the program, and then every visible window of at least
// 200 × 100 is saved as "<scene>-<n>-<title>", or makes a window of its own, which is saved
// alone as "<scene>" and closed again. The selection-result style and the default languages
// hold sample values while the scenes run. Every stored setting is put back as it was before
// the start (also those the start-up or a window changed, and also when the run is ended
// early) and written out before the process ends. No failed capture stops the sequence.
// Interface thread only.
class DocShots final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* flag = "--doc-shots";
    static constexpr const char* defaultFolder = "/tmp/qx-doc-shots";
    static constexpr int minimumWidth = 200;
    static constexpr int minimumHeight = 100;
    // Why a documentation run does not start beside a running program.
    static constexpr const char* alreadyRunningMessage =
        "翎澜已在运行：文档截图会启动一个完整的翎澜，与正在运行的程序争用快捷键和设置。"
        "请先退出正在运行的翎澜，再重新运行本命令";

    struct Scene {
        std::string name;
        // How long the windows get to lay out and finish their translations.
        std::chrono::milliseconds wait;
        // Opens the scene. A window it returns is the scene's one capture; with none, every
        // visible window is captured.
        std::function<std::unique_ptr<QWidget>()> open;
    };

    struct Dependencies {
        // The start-up sequence, run before the first scene.
        std::function<void()> start;
        // Saves what the windows keep to save later (the main window's frame once a move has
        // rested), so that it is put back too rather than stored after the settings came back.
        std::function<void()> savePending;
        AppSettings* settings = nullptr;
        std::vector<Scene> scenes;
        QString folder = QString::fromLatin1(defaultFolder);
        // Receives each output line, without its line feed.
        std::function<void(const std::string&)> out;
        // How long a window raised for its capture gets to come to the front and draw.
        std::chrono::milliseconds settle = std::chrono::seconds(1);
        // The screen's pixels under a window's frame (Qt's top-left coordinates); absent where
        // the display server gives none. The screen capturer's when not set.
        std::function<std::optional<QImage>(const QRect& frame)> grabScreen;
    };

    explicit DocShots(Dependencies dependencies, QObject* parent = nullptr);
    ~DocShots() override;

    // Runs the start-up, then the scenes; finished() follows the last line, once the
    // settings are back.
    void start();
    // Puts the stored settings back as start() found them and writes them out; later calls do
    // nothing. The destructor calls it too.
    void restoreSettings();

    // A scene of the documentation: what it opens over the program's container.
    struct DocumentationScene {
        std::string name;
        std::chrono::milliseconds wait;
        std::function<std::unique_ptr<QWidget>(AppContainer&)> open;
    };
    // The documentation's scenes, in order; a window that comes is one more line here.
    static const std::vector<DocumentationScene>& documentationScenes();
    // The text the reader scene opens.
    static std::string_view readerSampleText();
    // Those scenes bound to `container`.
    static std::vector<Scene> scenes(AppContainer& container);
    // The file name (without ".png") of the `index`-th window of a pass under `prefix`.
    static QString captureName(const std::string& prefix, int index, const QString& title);
    // `image` drawn over white, opaque.
    static QImage flattenedOnWhite(const QImage& image);
    // The whole process of a documentation run: the application, its container and its
    // start-up, the scenes; ends with status 0 whatever the captures gave. With the program
    // already running it says so on stderr and ends with status 1, touching nothing.
    static int run(int argc, char** argv, const std::string& folder);

signals:
    void finished();

private:
    void next();
    // Captures `windows` one after the other, then goes on with the next scene.
    void captureEach(std::vector<QPointer<QWidget>> windows, std::vector<QString> names);
    void captureNow(QWidget* window, const QString& name);
    void finish();

    Dependencies deps_;
    std::size_t scene_ = 0;
    std::unique_ptr<QWidget> ownWindow_;
    // The stored settings before the run; absent once they are back.
    std::optional<DefaultsValue::Dictionary> saved_;
};

} // namespace quillora::app
