/*
 * Builds the three first-start pages up front in a QStackedWidget and moves between them through
 * setStep(), which derives the step label and the state of the footer buttons from step_ and the
 * agreement box. The constructor first settles the recommended model from the hardware profile,
 * because the hardware page depends on it. Page builders also fill member pointers that later code
 * reads: agree_ exists on every run, while download_, modelCard_ and chineseLine_ stay null when
 * their part is not offered. The results leave through the finished and copyRequested signals.
 */
#include "app/UI/Onboarding/OnboardingView.hpp"

#include "app/App/DBusCommands.hpp"
#include "app/App/SingleInstance.hpp"
#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/Models/LanguageNames.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillora::app {

using namespace mainview;

namespace {

// Callers that need the label later look it up in the returned row as a child QLabel named "text".
QWidget* labelled(QWidget* parent, icons::Symbol symbol, const QString& text, TextStyle style,
                  const QColor& colour, int symbolSize = 16) {
    return auxstyle::symbolLine(parent, symbol, text, fontFor(parent, style), colour, symbolSize);
}

QLabel* headline(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(fontFor(parent, TextStyle::body, true));
    return label;
}

// A prefix test, so "zh", "zh-Hans" and "zh-TW" all count.
bool isChinese(const std::string& tag) {
    return tag.rfind("zh", 0) == 0;
}

// Whether the translator has a direction from `source` into `target`; "zh" stands for every
// Chinese tag.
bool hasDirection(const std::vector<SystemLanguageDirection>& directions, std::string_view source,
                  std::string_view target) {
    // Only a wanted "zh" is matched loosely. Other tags must be equal, so a wanted "en" does not
    // match "en-US".
    const auto matches = [](const std::string& tag, std::string_view wanted) {
        return wanted == "zh" ? isChinese(tag) : tag == wanted;
    };
    // Source and target must match within the same entry, and the reverse direction does not
    // count: with only en → zh-Hans installed, ("en", "zh") is true and ("zh", "en") is false.
    return std::any_of(directions.begin(), directions.end(), [&](const auto& d) {
        return matches(d.source, source) && matches(d.target, target);
    });
}

QString nameOf(const std::string& tag) {
    return QString::fromStdString(LanguageNames::name(tag));
}

QVBoxLayout* stepColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    return column;
}

} // namespace

// The command is put together from the constants of SingleInstance and DBusCommands rather than
// spelled out, so it follows a change of the service name. The text field and the copy button on
// the Wayland page both call this, which keeps the shown and the copied text the same.
QString OnboardingView::selectionCommand() {
    return QStringLiteral("gdbus call --session --dest %1 --object-path %2 --method %3.%4")
        .arg(QString::fromLatin1(SingleInstance::serviceName),
             QString::fromLatin1(SingleInstance::objectPath),
             QString::fromLatin1(DBusCommands::interfaceName),
             DBusCommands::methodName("translateClipboard"));
}

// Walks the list once and keeps the directions already written in done. For en → es, es → en, en →
// fr the first entry finds its reverse and writes "⇄", the second is skipped, and the third gets
// "→", so two items result. An empty list gives an empty string.
QString OnboardingView::directionsText(const std::vector<SystemLanguageDirection>& directions) {
    QStringList items;
    std::vector<SystemLanguageDirection> done;
    for (const SystemLanguageDirection& d : directions) {
        // Skips repeated entries as well as the reverse half of a pair already written.
        if (std::find(done.begin(), done.end(), d) != done.end()) continue;
        const SystemLanguageDirection back{d.target, d.source};
        // Searches the whole list, not just the rest of it, so the order of the two halves does
        // not matter for the arrow. It does decide the names' order: the half found first puts its
        // source on the left.
        const bool both = std::find(directions.begin(), directions.end(), back) != directions.end();
        items << nameOf(d.source) + (both ? QStringLiteral(" ⇄ ") : QStringLiteral(" → ")) +
                     nameOf(d.target);
        done.push_back(d);
        // Without this the reverse entry would be written as a second "⇄" item with the names
        // swapped.
        if (both) done.push_back(back);
    }
    return items.join(QStringLiteral("、"));
}

// Members are initialised in the order the header declares them: profile_, onDevice_,
// recommendedID_, recommendedModel_. The later two read the earlier ones, so that order must be
// kept, and they use profile_ because the parameter has been moved from by then. recommendedModel_
// is optional and is tested before use.
OnboardingView::OnboardingView(HardwareProfile profile, bool waylandSession,
                               std::vector<SystemLanguageDirection> onDevice, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)), onDevice_(std::move(onDevice)),
      recommendedID_(HardwareSniffer::recommendedModelID(
          profile_.totalRAMGB, profile_.canRunLocalModel, ModelCatalog::all())),
      recommendedModel_(ModelCatalog::model(recommendedID_)) {
    setObjectName(QStringLiteral("onboardingView"));
    // The pages share this one size and do not scroll, so text added to a step has to fit the
    // height left between header and footer.
    setFixedSize(520, 460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(headline(this, QStringLiteral("翎澜")));
    header->addStretch(1);
    stepLabel_ = makeLabel(this, {}, TextStyle::caption, Level::secondary);
    stepLabel_->setObjectName(QStringLiteral("stepLabel"));
    stepLabel_->setWordWrap(false);
    header->addWidget(stepLabel_);
    column->addLayout(header);
    column->addWidget(auxstyle::divider(this));

    steps_ = new QStackedWidget(this);
    // The order of these calls is the step number: index 0 is the welcome, 1 the hardware, 2 the
    // access page. A page added here also needs totalSteps raised, or setStep() never reaches the
    // last one. makeWelcome() must have run before the footer is connected, since it creates
    // agree_.
    steps_->addWidget(makeWelcome());
    steps_->addWidget(makeHardware());
    steps_->addWidget(makeAccess(waylandSession));
    column->addWidget(steps_, 1);
    column->addWidget(auxstyle::divider(this));

    auto* footer = new QHBoxLayout;
    back_ = new QPushButton(QStringLiteral("上一步"), this);
    back_->setObjectName(QStringLiteral("back"));
    // In a dialog an auto-default button takes over Return once it has the focus. Turning that off
    // leaves Return to the forward button chosen in setStep().
    back_->setAutoDefault(false);
    footer->addWidget(back_);
    footer->addStretch(1);
    next_ = new QPushButton(QStringLiteral("下一步"), this);
    next_->setObjectName(QStringLiteral("next"));
    finish_ = new QPushButton(QStringLiteral("开始使用"), this);
    finish_->setObjectName(QStringLiteral("finish"));
    footer->addWidget(next_);
    footer->addWidget(finish_);
    column->addLayout(footer);
    connect(back_, &QPushButton::clicked, this, [this] { setStep(step_ - 1); });
    // setStep() already disables this button on the first page until the box is ticked; the
    // handler repeats the condition so that advancing never depends on the button's state alone.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (step_ == 0 && !agreed()) return;
        setStep(step_ + 1);
    });
    // The recommended ID is sent even when no download was chosen, so a receiver has to look at
    // the second argument before fetching anything.
    connect(finish_, &QPushButton::clicked, this,
            [this] { emit finished(recommendedID_, downloadChosen()); });
    // Setting the current step again leaves the page as it is but recomputes whether the forward
    // button is enabled.
    connect(agree_, &QCheckBox::toggled, this, [this] { setStep(step_); });
    // Comes last because setStep() touches the stack, the label, the agreement box and the three
    // buttons, which must all exist.
    setStep(0);
}

QWidget* OnboardingView::makeWelcome() {
    auto* page = new QWidget(this);
    QVBoxLayout* column = stepColumn(page);

    auto* intro = new QHBoxLayout;
    intro->setSpacing(10);
    auto* mark = new QLabel(page);
    mark->setObjectName(QStringLiteral("programIcon"));
    // The device pixel ratio makes the 36 × 36 icon sharp on scaled displays.
    mark->setPixmap(icons::application().pixmap(QSize(36, 36), devicePixelRatioF()));
    intro->addWidget(mark);
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("欢迎使用 翎澜"), page);
    QFont titleFont = fontFor(page, TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titles->addWidget(title);
    titles->addWidget(makeLabel(page, QStringLiteral("本地优先 · 开箱即用 · 隐私不出境"),
                                TextStyle::callout, Level::secondary));
    intro->addLayout(titles, 1);
    column->addLayout(intro);

    const QColor secondary = colourFor(this, Level::secondary);
    auto* features = new QVBoxLayout;
    features->setSpacing(8);
    struct Feature {
        icons::Symbol symbol;
        const char* text;
    };
    // The texts are plain char literals holding Chinese, so they go through fromUtf8() below.
    for (const Feature& f : {
             Feature{icons::Symbol::done, "本地翻译永久免费、不限次数，无需任何配置"},
             Feature{icons::Symbol::reader, "划中单词自动附词典释义（翻译 + 词典同屏）"},
             Feature{icons::Symbol::continueCapture, "截图翻译支持连续框选，长内容拼成一篇再译"},
             Feature{icons::Symbol::privacyReport, "隐私模式下彻底离线，数据不出本机"},
             Feature{icons::Symbol::visible, "每条结果都标注处理引擎，路径可视"},
         })
        features->addWidget(
            labelled(page, f.symbol, QString::fromUtf8(f.text), TextStyle::body, secondary));
    column->addLayout(features);

    // Starts unticked, which is why the view opens with its forward button disabled.
    agree_ = new QCheckBox(QStringLiteral("我已阅读并同意《隐私政策》与《用户协议》"), page);
    agree_->setObjectName(QStringLiteral("agreement"));
    column->addSpacing(4);
    column->addWidget(agree_);
    column->addStretch(1);
    return page;
}

// Describes the machine from profile_ and then what translates offline from onDevice_. Three
// conditions shape the page: whether the processor can run a local model, whether English and
// Chinese are covered in both directions, and whether there is a model to offer. The model card
// and its download box are made only in the last case.
QWidget* OnboardingView::makeHardware() {
    auto* page = new QWidget(this);
    QVBoxLayout* column = stepColumn(page);
    // Tighter than the other steps: this one says more, and the model card must keep its height.
    column->setSpacing(8);
    column->addWidget(headline(page, QStringLiteral("已检测到你的设备")));

    const QColor secondary = colourFor(this, Level::secondary);
    const QColor green = auxstyle::readableText(auxstyle::green(), palette());
    auto* machine = new QHBoxLayout;
    machine->setSpacing(20);
    QWidget* chip = labelled(page, icons::Symbol::onDevice,
                             QString::fromStdString(profile_.chipName), TextStyle::body, secondary);
    // The lookup relies on symbolLine() naming its label "text". The same lookup further down is
    // dereferenced at once, so that name must not change on its own.
    machine_ = chip->findChild<QLabel*>(QStringLiteral("text"));
    machine->addWidget(chip, 1);
    machine->addWidget(labelled(page, icons::Symbol::memory,
                                QStringLiteral("%1 GB 内存").arg(profile_.totalRAMGB),
                                TextStyle::body, secondary));
    column->addLayout(machine);
    column->addWidget(
        profile_.canRunLocalModel
            ? labelled(page, icons::Symbol::accelerated,
                       QStringLiteral("支持本地大模型 CPU 加速（AVX2 / FMA）"), TextStyle::body,
                       green)
            : labelled(page, icons::Symbol::hint,
                       QStringLiteral("此处理器缺少本地大模型需要的指令：将使用本地极速引擎"),
                       TextStyle::body, secondary));
    column->addWidget(auxstyle::divider(page));
    // What works offline here is what the installed language pairs cover: no Chinese pair is
    // packaged for the on-device translator, so English↔Chinese needs a model or a cloud service.
    const bool chineseCovered =
        hasDirection(onDevice_, "en", "zh") && hasDirection(onDevice_, "zh", "en");
    // The same condition guards the model card further down. The two must stay equal, because the
    // hint chosen by this flag points to the download "below".
    const bool modelOffered = recommendedModel_ && profile_.canRunLocalModel;
    QWidget* onDeviceLine =
        onDevice_.empty()
            ? labelled(page, icons::Symbol::hint,
                       QStringLiteral("本地极速翻译：本机尚未安装任何语言对"), TextStyle::body,
                       secondary)
            : labelled(page, icons::Symbol::inUse,
                       QStringLiteral("本地极速翻译（离线）：") + directionsText(onDevice_),
                       TextStyle::body, green);
    onDeviceLine_ = onDeviceLine->findChild<QLabel*>(QStringLiteral("text"));
    // The list of language pairs can outgrow one line of the fixed-width view.
    onDeviceLine_->setWordWrap(true);
    column->addWidget(onDeviceLine);
    // When the pairs are covered, chineseLine_ stays null, and so does what chineseLine() returns.
    if (!chineseCovered) {
        QWidget* line = labelled(
            page, icons::Symbol::hint,
            modelOffered ? QStringLiteral("英中互译需要本地大模型（下方可选下载）或云端服务")
                         : QStringLiteral("英中互译需要云端服务（本机不能运行本地大模型）"),
            TextStyle::body, secondary);
        chineseLine_ = line->findChild<QLabel*>(QStringLiteral("text"));
        chineseLine_->setWordWrap(true);
        column->addWidget(line);
    }
    column->addWidget(labelled(page, icons::Symbol::reader,
                               QStringLiteral("离线词典已就绪：英汉 / 汉英释义与英文音标"),
                               TextStyle::body, secondary));

    // A recommendation alone is not enough: the processor must also be able to run it. Otherwise
    // modelCard_ and download_ stay null and downloadChosen() answers false.
    if (recommendedModel_ && profile_.canRunLocalModel) {
        auto* optional = headline(page, QStringLiteral("可选增强"));
        optional->setContentsMargins(0, 2, 0, 0);
        column->addWidget(optional);
        modelCard_ = new QWidget(page);
        // The object name and the name passed to cardStyle() have to match, so that the card's
        // style applies to this widget. WA_StyledBackground asks Qt to paint the style sheet's
        // background on a plain QWidget.
        modelCard_->setObjectName(QStringLiteral("recommendedModel"));
        modelCard_->setAttribute(Qt::WA_StyledBackground);
        modelCard_->setStyleSheet(auxstyle::cardStyle(QStringLiteral("recommendedModel")));
        auto* row = new QHBoxLayout(modelCard_);
        row->setContentsMargins(12, 12, 12, 12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* name = new QLabel(QString::fromStdString("离线大模型 · " + recommendedModel_->name),
                                modelCard_);
        QFont medium = fontFor(page, TextStyle::body);
        medium.setWeight(QFont::Medium);
        name->setFont(medium);
        texts->addWidget(name);
        texts->addWidget(makeLabel(modelCard_,
                                   QString::fromStdString("长文 / 润色 / AI 动作更强 · " +
                                                          recommendedModel_->sizeText() + " · " +
                                                          recommendedModel_->license),
                                   TextStyle::caption, Level::secondary));
        row->addLayout(texts, 1);
        // Unticked at the start: nothing is downloaded unless the user asks for it.
        download_ = new QCheckBox(QStringLiteral("现在后台下载"), modelCard_);
        download_->setObjectName(QStringLiteral("downloadNow"));
        download_->setFont(fontFor(page, TextStyle::caption));
        row->addWidget(download_);
        // A fixed vertical policy keeps the layout from squeezing the card below its size hint
        // when the lines above it wrap, and from stretching it when there is room.
        modelCard_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        column->addWidget(modelCard_);
        // The note promises full use without the download only when the English and Chinese pairs
        // are installed; otherwise it limits itself to the listed pairs and the dictionary.
        column->addWidget(labelled(
            page, icons::Symbol::hint,
            chineseCovered
                ? QStringLiteral("不下载也不影响使用；之后随时可在「模型市场」一键下载。")
                : QStringLiteral(
                      "不下载也可用上面的语言对与词典；之后随时可在「模型市场」一键下载。"),
            TextStyle::caption, secondary, 14));
    }
    column->addStretch(1);
    return page;
}

// The session type is passed in and fixed for the view's life. It picks the introduction, the
// status row and the lower part: Wayland gets a command to bind to a desktop shortcut, X11 a note
// on how selected text is read when the direct way fails.
QWidget* OnboardingView::makeAccess(bool wayland) {
    auto* page = new QWidget(this);
    QVBoxLayout* column = stepColumn(page);
    column->addWidget(headline(page, QStringLiteral("系统权限")));
    column->addWidget(makeLabel(
        page,
        wayland
            ? QStringLiteral("当前是 Wayland 会话：出于安全设计，程序不能读取其他窗口的选中文字、"
                             "注册全局快捷键或模拟按键。")
            : QStringLiteral(
                  "当前是 X11 会话：在任意程序中取词、全局快捷键和截图翻译都无需另行授权。"),
        TextStyle::callout, Level::secondary));

    auto* status = new QWidget(page);
    status->setObjectName(QStringLiteral("accessStatusRow"));
    status->setAttribute(Qt::WA_StyledBackground);
    // Styled by object name like the model card, here with 8 as the extra argument.
    status->setStyleSheet(auxstyle::cardStyle(QStringLiteral("accessStatusRow"), 8));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(10, 10, 10, 10);
    const QColor green = auxstyle::readableText(auxstyle::green(), palette());
    const QColor secondary = colourFor(this, Level::secondary);
    QWidget* line = wayland ? labelled(status, icons::Symbol::unavailable,
                                       QStringLiteral("Wayland 会话：划词翻译与全局快捷键不可用"),
                                       TextStyle::body, secondary)
                            : labelled(status, icons::Symbol::inUse,
                                       QStringLiteral("X11 会话：划词取词与全局快捷键可用"),
                                       TextStyle::body, green);
    accessStatus_ = line->findChild<QLabel*>(QStringLiteral("text"));
    statusRow->addWidget(line, 1);
    column->addWidget(status);

    if (wayland) {
        column->addWidget(makeLabel(
            page,
            QStringLiteral("托盘菜单、主窗口和输入翻译照常可用。要用快捷键翻译，可在桌面的"
                           "「键盘快捷键」设置中绑定下面的命令（先复制文字，再按快捷键），或改用 "
                           "X11（Xorg）会话登录以使用划词翻译。"),
            TextStyle::caption, Level::secondary));
        auto* commandRow = new QHBoxLayout;
        auto* command = new QLineEdit(selectionCommand(), page);
        command->setObjectName(QStringLiteral("selectionCommand"));
        command->setReadOnly(true);
        // A line edit puts the cursor after its initial text, which would scroll a long command to
        // its end; position 0 shows the beginning.
        command->setCursorPosition(0);
        commandRow->addWidget(command, 1);
        auto* copy =
            new QPushButton(icons::icon(icons::Symbol::copy), QStringLiteral("复制"), page);
        copy->setObjectName(QStringLiteral("copySelectionCommand"));
        // Kept out of the choice of default button, like the back button, so that Return still
        // finishes the last step.
        copy->setAutoDefault(false);
        // Only asks for the copy; writing to the clipboard is left to whoever receives the signal.
        connect(copy, &QPushButton::clicked, this,
                [this] { emit copyRequested(selectionCommand()); });
        commandRow->addWidget(copy);
        column->addLayout(commandRow);
    } else {
        column->addWidget(labelled(page, icons::Symbol::hint,
                                   QStringLiteral("读不到选中文字时，取词会降级为「模拟复制」"
                                                  "（不会在终端里按 Ctrl+C），仍可使用。"),
                                   TextStyle::caption, secondary, 14));
    }
    column->addStretch(1);
    return page;
}

bool OnboardingView::agreed() const {
    return agree_->isChecked();
}

// A null download_ means that no model was offered, which counts as not chosen.
bool OnboardingView::downloadChosen() const {
    return download_ && download_->isChecked();
}

// The single place where step_ changes. The value is clamped to 0..totalSteps - 1, so callers may
// pass step_ - 1 or step_ + 1 without checking: -1 becomes 0 and 3 becomes 2. Calling it with the
// current step is allowed and just refreshes the footer.
void OnboardingView::setStep(int step) {
    step_ = std::clamp(step, 0, totalSteps - 1);
    steps_->setCurrentIndex(step_);
    // step_ counts from 0 and the label from 1, so the first page reads "步骤 1 / 3".
    stepLabel_->setText(QStringLiteral("步骤 %1 / %2").arg(step_ + 1).arg(totalSteps));
    back_->setVisible(step_ >= 1);
    const bool last = step_ == totalSteps - 1;
    // Exactly one of the two forward buttons is visible at a time, in the same place in the
    // footer.
    next_->setVisible(!last);
    finish_->setVisible(last);
    // Only the first step can block. On later pages the button is enabled whatever the box says,
    // since leaving the first page already required the tick.
    next_->setEnabled(!(step_ == 0 && !agreed()));
    // Return presses the step's forward button; a disabled one ignores it.
    next_->setDefault(!last);
    finish_->setDefault(last);
}

} // namespace quillora::app
