/*
 * Builds the pane from top to bottom and sends each change of the verify row through setStatus().
 * That method works out the button's state and caption from two inputs: the last status, kept in
 * status_, and whether the credential inputs have been read. The button itself only emits a
 * signal, and access to the fields is forwarded to CredentialInputs.
 */
#include "app/UI/Settings/AuxServiceDetailView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/ServiceComponents.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::qs;

namespace {
bool isSpeech(const AuxServiceDescriptor& d) {
    return d.category == AuxServiceDescriptor::Category::tts;
}
} // namespace

AuxServiceDetailView::AuxServiceDetailView(const AuxServiceDescriptor& descriptor, QWidget* parent)
    : QWidget(parent), descriptor_(descriptor) {
    setObjectName(QStringLiteral("auxServiceDetail"));
    QVBoxLayout* column = makeDetailColumn(this, 14);
    column->addWidget(detailHeader(descriptor.id, qs(descriptor.name), QString::fromUtf8("秘钥"),
                                   ServiceColour::blue));
    // Both hints quote the button's caption, which setStatus() picks with the same isSpeech()
    // test. A change to either caption there has to be made here too, or the hint will name a
    // button that is not on the pane.
    const QString hint =
        isSpeech(descriptor)
            ? QString::fromUtf8("选为朗读服务后所有朗读走该服务（失败自动回落系统语音）。填写凭据后"
                                "点「验证并设为朗读服务」（会合成并播放一句测试语音）。")
            : QString::fromUtf8("作为系统识别的高精度回退：本机识别为空时自动调用。填写凭据后点"
                                "「验证并启用」（会对一张内置测试图执行一次真实识别）。");
    QLabel* hintLabel =
        mainview::makeLabel(this, hint, mainview::TextStyle::caption, mainview::Level::secondary);
    hintLabel->setObjectName(QStringLiteral("serviceNotice"));
    column->addWidget(hintLabel);

    credentials_ = new CredentialInputs(descriptor.keyFieldLabels, this);
    // The read state can change while the status stays the same, so the last status is applied
    // again. Without this the button would stay disabled after the stored credential arrived.
    connect(credentials_, &CredentialInputs::storedChanged, this, [this] { setStatus(status_); });
    column->addWidget(credentials_);

    auto* verifyRow = new QHBoxLayout;
    statusIcon_ = new QLabel(this);
    statusIcon_->setFixedSize(14, 14);
    statusText_ =
        mainview::makeLabel(this, {}, mainview::TextStyle::caption, mainview::Level::secondary);
    statusText_->setObjectName(QStringLiteral("verifyStatus"));
    verifyRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    verifyRow->addWidget(statusText_, 1);
    verify_ = new QPushButton(this);
    verify_->setObjectName(QStringLiteral("verifyButton"));
    verify_->setDefault(true);
    verify_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(verify_, &QPushButton::clicked, this, &AuxServiceDetailView::verifyRequested);
    verifyRow->addWidget(verify_, 0, Qt::AlignTop);
    column->addLayout(verifyRow);
    // Has to come after the inputs, both labels and the button exist, since setStatus() uses them
    // all. It also gives the button its first caption.
    setStatus({});
}

void AuxServiceDetailView::setFields(const std::vector<std::string>& fields) {
    credentials_->setFields(fields);
}

std::vector<std::string> AuxServiceDetailView::fields() const {
    return credentials_->fields();
}

void AuxServiceDetailView::setStatus(const VerifyStatus& status) {
    // When the storedChanged handler passes status_ itself, this is a self-assignment and the
    // value stays as it was.
    status_ = status;
    // With the credential read, a testing status disables the button and captions it 验证中…; a
    // following failed status enables it again under its usual caption, so the test can be
    // repeated.
    const bool testing = status.kind == VerifyStatus::Kind::testing;
    // A credential not read yet cannot be verified: the press would store the empty inputs.
    verify_->setEnabled(!testing && credentials_->stored() == CredentialInputs::Stored::read);
    verify_->setText(testing                 ? QString::fromUtf8("验证中…")
                     : isSpeech(descriptor_) ? QString::fromUtf8("验证并设为朗读服务")
                                             : QString::fromUtf8("验证并启用"));
    showVerifyStatus(statusIcon_, statusText_, status, {}, QString::fromUtf8("正在验证…"));
}

QLineEdit* AuxServiceDetailView::fieldInput(int index) const {
    return credentials_->input(index);
}

QToolButton* AuxServiceDetailView::revealButton(int index) const {
    return credentials_->revealButton(index);
}

} // namespace quillora::app
