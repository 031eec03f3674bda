/*
 * Builds the settings pane of one service from its descriptor and turns presses into signals. The
 * constructor fills the column from top to bottom: header with switch, notice, credential inputs,
 * endpoint inputs, verify row. The descriptor decides which optional widgets are made; those left
 * out stay null, and the accessors for them cope with that. Values come in through the setters and
 * are read back through the getters. The verify button depends on two things, the last status and
 * the state of the credential inputs, so setStatus() keeps the status and runs again when the
 * credential state changes.
 */
#include "app/UI/Settings/CloudServiceDetailView.hpp"

#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::qs;

namespace {

// Wrapping is off for the short field titles; the verify row turns it on again for its status
// text.
QLabel* caption(QWidget* parent, const QString& text) {
    QLabel* label =
        mainview::makeLabel(parent, text, mainview::TextStyle::caption, mainview::Level::secondary);
    label->setWordWrap(false);
    return label;
}

// Chosen by exact id; any other service with credential labels gets the general text. addNotice()
// calls this only when there are labels.
QString noticeText(const CloudEngineDescriptor& d) {
    if (d.id == "cloud.custom")
        return QString::fromUtf8(
            "接入任意 OpenAI 接口兼容的服务（Chat Completions 格式）：填写接口地址、模型与 Key "
            "后点「验证并启用」。Key 仅保存在系统密钥环。");
    return QString::fromUtf8("本服务需自行申请秘钥并填写到下方设置项；填写后点「验证并启用」。"
                             "Key 仅保存在系统密钥环。");
}

} // namespace

// Starts from the waiting look and replaces colour, symbol and line for ok and failed.
// CredentialInputs draws its keyring line with this too, so a change here shows in both places.
void showVerifyStatus(QLabel* icon, QLabel* text, const VerifyStatus& status, const QString& okText,
                      const QString& testingText) {
    // The status may quote what a service answered.
    text->setTextFormat(Qt::PlainText);
    using K = VerifyStatus::Kind;
    // The text stays in the row even when empty, so the button keeps its place at the end.
    icon->setVisible(status.kind != K::idle);
    // These defaults serve testing as they are. For idle they do no harm, since the icon is hidden
    // and the line is empty.
    QColor colour = tone::colour(tone::Tone::secondary, text->palette());
    icons::Symbol symbol = icons::Symbol::history;
    QString line = status.kind == K::idle ? QString() : testingText;
    if (status.kind == K::ok) {
        colour = tone::colour(tone::Tone::success, text->palette());
        symbol = icons::Symbol::done;
        // A caller's own wording wins. With an empty okText, as setStatus() passes, an ok status
        // shows its message instead.
        line = okText.isEmpty() ? qs(status.message) : okText;
    } else if (status.kind == K::failed) {
        colour = tone::readable(auxstyle::orange(), tone::textSurfaces(text->palette()));
        symbol = icons::Symbol::warning;
        line = qs(status.message);
    }
    // 14 matches the fixed 14 by 14 size that both callers give the icon label.
    icon->setPixmap(icons::mark(symbol, colour).pixmap(14));
    text->setText(line);
    mainview::setForeground(text, colour);
}

// The descriptor is copied into descriptor_, which the add...() helpers read, so the caller's
// object need not outlive the pane.
CloudServiceDetailView::CloudServiceDetailView(const CloudEngineDescriptor& descriptor,
                                               const std::optional<std::string>& helpLink,
                                               QWidget* parent)
    : QWidget(parent), descriptor_(descriptor) {
    setObjectName(QStringLiteral("cloudServiceDetail"));
    QVBoxLayout* column = makeDetailColumn(this, 14);

    auto* enableBox = new QWidget;
    auto* enableRow = new QHBoxLayout(enableBox);
    enableRow->setContentsMargins(0, 0, 0, 0);
    enableRow->setSpacing(6);
    enableRow->addWidget(new QLabel(QString::fromUtf8("启用"), enableBox));
    enable_ = new SwitchToggle(SwitchToggle::Size::small, enableBox);
    enable_->setObjectName(QStringLiteral("serviceEnableSwitch"));
    enable_->setAccessibleName(QString::fromUtf8("启用"));
    // Example: the switch is off and gets pressed, so `wanted` is true. It is put back to off,
    // enableRequested(true) goes out, and it turns on only when setServiceEnabled(true) is called.
    // A refused request therefore needs no undoing.
    connect(enable_, &SwitchToggle::clicked, this, [this](bool wanted) {
        // The switch shows the stored state; the presenter decides and sets it.
        const QSignalBlocker quiet(enable_);
        enable_->setChecked(!wanted);
        emit enableRequested(wanted);
    });
    enableRow->addWidget(enable_);
    column->addWidget(
        detailHeader(descriptor.id, qs(descriptor.name), {}, ServiceColour::blue, enableBox));

    // The order of these calls is the order on screen.
    addNotice(column, helpLink);
    addCredentialFields(column);
    addEndpointFields(column);

    auto* verifyRow = new QHBoxLayout;
    statusIcon_ = new QLabel(this);
    statusIcon_->setFixedSize(14, 14);
    statusText_ = caption(this, {});
    statusText_->setObjectName(QStringLiteral("verifyStatus"));
    statusText_->setWordWrap(true);
    // Icon and button are aligned to the top so that they stay beside the first line when a long
    // message wraps.
    verifyRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    verifyRow->addWidget(statusText_, 1);
    verify_ = new QPushButton(QString::fromUtf8("验证并启用"), this);
    verify_->setObjectName(QStringLiteral("verifyButton"));
    verify_->setDefault(true);
    verify_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(verify_, &QPushButton::clicked, this, &CloudServiceDetailView::verifyRequested);
    verifyRow->addWidget(verify_, 0, Qt::AlignTop);
    column->addLayout(verifyRow);
    // Has to come last: it uses the verify button, both status labels and credentials_. The button
    // starts enabled, because new credential inputs count as read.
    setStatus({});
}

// Credential labels take precedence over isLocalService: a local service that also has labels gets
// the credential text.
void CloudServiceDetailView::addNotice(QVBoxLayout* column,
                                       const std::optional<std::string>& helpLink) {
    QString text;
    QString linkTitle;
    if (!descriptor_.keyFieldLabels.empty()) {
        text = noticeText(descriptor_);
        linkTitle = QString::fromUtf8("查看申请教程");
    } else if (descriptor_.isLocalService) {
        text = QString::fromUtf8(
            "需本机已安装并运行 Ollama（系统服务或 `ollama serve`），且下方「模型」必须是已拉取的"
            "模型名（终端 `ollama list` 查看、`ollama pull <模型>` 拉取）。免秘钥、数据不出本机。");
        linkTitle = QString::fromUtf8("Ollama 官网");
    } else {
        // With neither labels nor a local server there is no notice, and help_ stays null even if
        // a link was given.
        return;
    }
    auto* notice = new QVBoxLayout;
    notice->setSpacing(6);
    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(QString::fromUtf8("使用须知"), this);
    title->setFont(mainview::fontFor(this, mainview::TextStyle::body, true));
    heading->addWidget(title);
    heading->addStretch(1);
    if (helpLink) {
        // The "#" target is a mere placeholder: a click emits helpRequested() and whoever listens
        // opens the page. The real address appears only in the tooltip. The title is escaped
        // because it is placed inside HTML.
        help_ =
            new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(linkTitle.toHtmlEscaped()), this);
        help_->setObjectName(QStringLiteral("vendorHelpLink"));
        help_->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
        help_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        help_->setToolTip(qs(*helpLink));
        connect(help_, &QLabel::linkActivated, this, &CloudServiceDetailView::helpRequested);
        heading->addWidget(help_);
    }
    notice->addLayout(heading);
    QLabel* body =
        mainview::makeLabel(this, text, mainview::TextStyle::caption, mainview::Level::secondary);
    body->setObjectName(QStringLiteral("serviceNotice"));
    notice->addWidget(body);
    column->addLayout(notice);
}

// The inputs are created even for a service without labels and then hidden, so setFields(),
// fields() and setStatus() can use credentials_ without a null check.
void CloudServiceDetailView::addCredentialFields(QVBoxLayout* column) {
    credentials_ = new CredentialInputs(descriptor_.keyFieldLabels, this);
    credentials_->setVisible(!descriptor_.keyFieldLabels.empty());
    // Passes the kept status back in. Assigning status_ to itself changes nothing; the call is
    // there to work out the button's state again.
    connect(credentials_, &CredentialInputs::storedChanged, this, [this] { setStatus(status_); });
    column->addWidget(credentials_);
}

// baseURL_ and model_ are set only where the descriptor allows editing, so either can stay null.
void CloudServiceDetailView::addEndpointFields(QVBoxLayout* column) {
    if (!descriptor_.supportsBaseURLEdit && !descriptor_.supportsModelEdit) return;
    auto* fields = new QVBoxLayout;
    fields->setSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mainview::fontFor(this, mainview::TextStyle::caption).pointSizeF());
    // Adds a title with an input below it and returns the input for the caller to keep. The title
    // also serves as the accessible name.
    auto field = [&](const char* title, const char* name) {
        auto* block = new QVBoxLayout;
        block->setSpacing(3);
        block->addWidget(caption(this, QString::fromUtf8(title)));
        auto* input = new QLineEdit(this);
        input->setObjectName(QString::fromLatin1(name));
        input->setAccessibleName(QString::fromUtf8(title));
        input->setFont(mono);
        block->addWidget(input);
        fields->addLayout(block);
        return input;
    };
    if (descriptor_.supportsBaseURLEdit) baseURL_ = field("接口地址", "baseURLInput");
    if (descriptor_.supportsModelEdit) {
        model_ = field("模型", "modelInput");
        // Nested under the model input because a picked name is written there; a local service
        // without an editable model gets neither button.
        if (descriptor_.isLocalService) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            loadModels_ = new QPushButton(QString::fromUtf8("获取本机模型"), this);
            loadModels_->setObjectName(QStringLiteral("loadModelsButton"));
            connect(loadModels_, &QPushButton::clicked, this,
                    &CloudServiceDetailView::loadModelsRequested);
            row->addWidget(loadModels_);
            modelMenu_ = new QToolButton(this);
            modelMenu_->setObjectName(QStringLiteral("modelMenuButton"));
            modelMenu_->setPopupMode(QToolButton::InstantPopup);
            // setMenu() does not take ownership, so the button is made the menu's parent. The menu
            // is created once and refilled by setAvailableModels().
            modelMenu_->setMenu(new QMenu(modelMenu_));
            modelMenu_->setVisible(false);
            row->addWidget(modelMenu_);
            row->addStretch(1);
            fields->addLayout(row);
        }
    }
    column->addLayout(fields);
}

// Also marks the credential as read. After a read in progress or a failed one, that change leads
// to setStatus(), which may enable the verify button again.
void CloudServiceDetailView::setFields(const std::vector<std::string>& fields) {
    credentials_->setFields(fields);
}

// While the credential is being read or is unreadable, this gives one empty string per label, so
// check credentials()->stored() before saving the result.
std::vector<std::string> CloudServiceDetailView::fields() const {
    return credentials_->fields();
}

// Does nothing for a service without an endpoint input.
void CloudServiceDetailView::setBaseURL(const std::string& url) {
    if (baseURL_) baseURL_->setText(qs(url));
}
// An empty result can mean an empty input or no input at all; baseURLInput() tells the two apart.
std::string CloudServiceDetailView::baseURL() const {
    return baseURL_ ? baseURL_->text().toStdString() : std::string();
}
// Picks from the model menu arrive here as well.
void CloudServiceDetailView::setModel(const std::string& model) {
    if (model_) model_->setText(qs(model));
}
std::string CloudServiceDetailView::model() const {
    return model_ ? model_->text().toStdString() : std::string();
}

// Signals are blocked so that a value set from code is not reported as a user's choice.
void CloudServiceDetailView::setServiceEnabled(bool on) {
    const QSignalBlocker quiet(enable_);
    enable_->setChecked(on);
}

// The button needs both conditions. Example: an idle status while the keyring is still being read
// leaves it disabled, and the storedChanged() that follows enables it.
void CloudServiceDetailView::setStatus(const VerifyStatus& status) {
    status_ = status;
    const bool testing = status.kind == VerifyStatus::Kind::testing;
    // A credential not read yet cannot be verified: the press would store the empty inputs.
    verify_->setEnabled(!testing && credentials_->stored() == CredentialInputs::Stored::read);
    verify_->setText(QString::fromUtf8(testing ? "验证中…" : "验证并启用"));
    showVerifyStatus(statusIcon_, statusText_, status, {}, QString::fromUtf8("正在连接…"));
}

// Replaces the whole list on each call. Services without the local server's menu ignore it.
void CloudServiceDetailView::setAvailableModels(const std::vector<std::string>& names) {
    if (!modelMenu_) return;
    QMenu* menu = modelMenu_->menu();
    // Deletes the earlier actions, which the menu owns, and their connections go with them.
    menu->clear();
    for (const std::string& name : names) {
        QAction* action = menu->addAction(qs(name));
        // The name is captured by value, since the caller's list may be gone by the time an entry
        // is picked.
        connect(action, &QAction::triggered, this, [this, name] { setModel(name); });
    }
    // Three names give "选择（3 个已安装）"; with none the button is hidden again.
    modelMenu_->setText(
        QString::fromUtf8("选择（%1 个已安装）").arg(static_cast<int>(names.size())));
    modelMenu_->setVisible(!names.empty());
}

// Null when the index is negative or past the labels.
QLineEdit* CloudServiceDetailView::fieldInput(int index) const {
    return credentials_->input(index);
}

QToolButton* CloudServiceDetailView::revealButton(int index) const {
    return credentials_->revealButton(index);
}

} // namespace quillora::app
