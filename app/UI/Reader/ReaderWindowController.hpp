#pragma once

#include "app/UI/Reader/ReaderView.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <QByteArray>
#include <QFileDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace quillora::app {

class ClipboardWriter;
class ReaderViewModel;

// The one reader window ("翎澜 · 对照阅读") and its one view model, both made on first use and
// kept for the process: closing the window only hides it, and the document, its translations
// and the choices survive. Exports are built when their entry is chosen and saved through the
// toolkit's save dialog, atomically, so a failed write never damages the file it would have
// replaced. Interface thread only.
class ReaderWindowController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<std::unique_ptr<ReaderViewModel>()> makeViewModel;
        // Every copy goes through it; borrowed.
        const ClipboardWriter* clipboard = nullptr;
    };

    explicit ReaderWindowController(Dependencies dependencies, QObject* parent = nullptr);
    ~ReaderWindowController() override;

    // Shows the window; the address is loaded, else a text that is not blank. `origin` says
    // whose they are: a page of an outside text or address never reaches local addresses.
    void show(const std::optional<std::string>& text, const std::optional<std::string>& url,
              WebPageFetcher::Origin origin = WebPageFetcher::Origin::user);
    // Shows the window with another program's address or text waiting in its input.
    void propose(const std::optional<std::string>& text, const std::optional<std::string>& url);

    ReaderViewModel* viewModel();
    // Absent before the first show.
    QWidget* window() const { return window_.get(); }
    ReaderView* view() const { return view_; }
    QFileDialog* saveDialog() const { return saveDialog_; }

    // The proposed file name of an export ("对照翻译-双语.md").
    static QString suggestedFileName(const std::string& baseName, ReaderView::Export choice,
                                     const QString& extension);
    // Writes the export, replacing `path` only once the new file is complete; says why not.
    std::optional<QString> writeExport(const QString& path, const QByteArray& bytes) const;

private:
    void present();
    void exportDocument(ReaderView::Export choice);
    void chooseFile(QByteArray bytes, const QString& fileName, const QString& extension);

    Dependencies deps_;
    std::unique_ptr<ReaderViewModel> viewModel_;
    std::unique_ptr<QWidget> window_;
    ReaderView* view_ = nullptr;
    QPointer<QFileDialog> saveDialog_;
};

} // namespace quillora::app
