#include "app/UI/Onboarding/OnboardingWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "core/Base/Resources.hpp"
#include "core/Logging/Log.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <fstream>
#include <sstream>

namespace quillora::app {

namespace {

const char* fileOf(OnboardingView::Document document) {
    return document == OnboardingView::Document::privacyPolicy ? "legal/privacy-policy.md"
                                                               : "legal/user-agreement.md";
}

const char* titleOf(OnboardingView::Document document) {
    return document == OnboardingView::Document::privacyPolicy ? "隐私政策" : "用户协议";
}

} // namespace

OnboardingWindowController::OnboardingWindowController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

OnboardingWindowController::~OnboardingWindowController() = default;

std::optional<std::string>
OnboardingWindowController::documentText(OnboardingView::Document document) {
    const auto path = Resources::path(fileOf(document));
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    return text.str();
}

void OnboardingWindowController::show() {
    if (window_) return;
    window_ = std::make_unique<QDialog>();
    window_->setObjectName(QStringLiteral("onboardingWindow"));
    window_->setWindowTitle(QStringLiteral("欢迎使用 翎澜"));
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::CustomizeWindowHint);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    const bool wayland = deps_.waylandSession && deps_.waylandSession();
    view_ = new OnboardingView(deps_.profile ? deps_.profile() : HardwareProfile{}, wayland,
                               deps_.onDeviceDirections ? deps_.onDeviceDirections()
                                                        : std::vector<SystemLanguageDirection>{},
                               window_.get());
    layout->addWidget(view_);
    window_->setFixedSize(view_->size());
    connect(view_, &OnboardingView::finished, this,
            [this](const std::string& modelID, bool download) {
                close();
                emit finished(modelID, download);
            });
    connect(view_, &OnboardingView::documentRequested, this,
            &OnboardingWindowController::openDocument);
    connect(view_, &OnboardingView::copyRequested, this, [this](const QString& text) {
        if (deps_.clipboard) deps_.clipboard->write(text.toStdString());
    });
    // The agreement can only be given where both documents can be read.
    const bool readable = documentText(OnboardingView::Document::privacyPolicy) &&
                          documentText(OnboardingView::Document::userAgreement);
    if (!readable) {
        Log::ui().error("缺少随程序提供的隐私政策或用户协议文件");
        view_->agreement()->setEnabled(false);
        view_->agreement()->setToolTip(QStringLiteral("缺少协议文件，请重新安装翎澜"));
    }
    // No level: onboarding is not an auxiliary window of the pinned main window.
    centreOnScreen(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OnboardingWindowController::close() {
    if (document_) document_->close();
    if (!window_) return;
    window_->hide();
    // Finishing runs inside the window's own button press: delete it once that is over.
    window_.release()->deleteLater();
    view_ = nullptr;
}

void OnboardingWindowController::openDocument(OnboardingView::Document document) {
    if (document_) document_->close();
    auto* reader = new QDialog(window_.get());
    reader->setObjectName(QStringLiteral("agreementDocument"));
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->setWindowTitle(QString::fromUtf8(titleOf(document)));
    reader->resize(480, 420);
    auto* column = new QVBoxLayout(reader);
    auto* text = new QTextBrowser(reader);
    text->setObjectName(QStringLiteral("documentText"));
    text->setOpenLinks(false);
    text->setMarkdown(QString::fromStdString(documentText(document).value_or("")));
    column->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, reader);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, reader, &QDialog::close);
    column->addWidget(buttons);
    document_ = reader;
    reader->open();
}

} // namespace quillora::app
