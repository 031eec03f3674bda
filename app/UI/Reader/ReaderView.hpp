#pragma once

#include <QWidget>

#include <array>
#include <string_view>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillora::app {

class ReaderDocumentView;
class ReaderInputView;
class ReaderViewModel;
class SegmentedControl;

// The reader window's whole content over its view model: a header with the title and, while
// a document is open, the reading toolbar (progress, pause, retry, engine, language, layout,
// font size, export, translate again); the one-line banner; and by phase the input view, a
// busy page with its cancel button, or the document's rows. It reads the view model and
// calls it; copying and exporting leave as signals for the window's controller.
class ReaderView final : public QWidget {
    Q_OBJECT
public:
    enum class Export {
        markdownBilingual,
        markdownTranslation,
        subtitleTranslation,
        subtitleBilingual,
        pdfBilingual,
        pdfTranslation,
        textBilingual,
        textTranslation,
        copyMarkdown,
    };

    struct Language {
        std::string_view code;
        std::string_view name;
    };
    static constexpr std::array<Language, 9> languages = {{
        {"zh-Hans", "简体中文"},
        {"zh-Hant", "繁体中文"},
        {"en", "英语"},
        {"ja", "日语"},
        {"ko", "韩语"},
        {"fr", "法语"},
        {"de", "德语"},
        {"es", "西班牙语"},
        {"ru", "俄语"},
    }};

    // Borrows `viewModel`, which must outlive the view.
    explicit ReaderView(ReaderViewModel& viewModel, QWidget* parent = nullptr);

    // The header's title for the view model's current document.
    QString headerTitle() const;

    // For tests and captures.
    ReaderInputView* inputView() const { return input_; }
    ReaderDocumentView* documentView() const { return document_; }
    QWidget* banner() const { return banner_; }
    QToolButton* engineMenuButton() const { return engineButton_; }
    QToolButton* languageMenuButton() const { return languageButton_; }
    QToolButton* exportMenuButton() const { return exportButton_; }
    QMenu* exportMenu() const { return exportMenu_; }
    SegmentedControl* layoutPicker() const { return layoutPicker_; }
    QLabel* progressLabel() const { return progress_; }
    QWidget* privacyBadge() const { return privacyBadge_; }

signals:
    void copyRequested(const QString& text);
    void exportRequested(Export choice);

private:
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildBusyPage();
    void refreshPhase();
    void refreshHeader();
    void refreshBanner();
    void refreshEngineMenu();
    void refreshLanguageMenu();
    void refreshExportMenu();

    ReaderViewModel& viewModel_;
    QToolButton* newDocument_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QWidget* privacyBadge_ = nullptr;
    QLabel* progress_ = nullptr;
    QToolButton* pause_ = nullptr;
    QToolButton* retry_ = nullptr;
    QToolButton* engineButton_ = nullptr;
    QMenu* engineMenu_ = nullptr;
    QToolButton* languageButton_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    SegmentedControl* layoutPicker_ = nullptr;
    QToolButton* exportButton_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerMessage_ = nullptr;
    QPushButton* bannerSettings_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ReaderInputView* input_ = nullptr;
    QLabel* busyMessage_ = nullptr;
    ReaderDocumentView* document_ = nullptr;
};

} // namespace quillora::app
