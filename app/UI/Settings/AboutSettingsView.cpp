/*
 * Builds the pane once, from top to bottom, in its constructor: mark, name, version, links,
 * divider and licence notes, all children of the pane. After that two things still happen: the
 * mark redraws itself when the palette changes, and a click on either link is turned into
 * helpRequested(), leaving it to the receiver to open anything. The version line comes from the
 * application's own version, with the build's macro and then fixed texts behind it.
 */
#include "app/UI/Settings/AboutSettingsView.hpp"

#include "app/Platform/StatusItemController.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

// The mark in the palette's accent colour, redrawn whenever the palette changes.
class BrandMark final : public QLabel {
public:
    explicit BrandMark(QWidget* parent) : QLabel(parent) {
        setFixedSize(markSize, markSize);
        redraw();
    }

protected:
    // The base class handles the event first, so the label has processed the new palette before
    // the mark is drawn from it.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) redraw();
    }

private:
    static constexpr int markSize = 48;
    void redraw() {
        const qreal ratio = devicePixelRatioF();
        // Drawn in device pixels and then tagged with the ratio, so it stays sharp at the same
        // size: at a ratio of 2 the image is 96 pixels wide and still fills 48 units. Without the
        // tag it would overflow the fixed label.
        QImage image = trayart::brandImage(static_cast<int>(markSize * ratio),
                                           palette().color(QPalette::Highlight));
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(ratio);
        setPixmap(pixmap);
    }
};

// A link in the palette's link colour; a click announces it through linkActivated.
QLabel* linkLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // The text is escaped because the label parses it as HTML. The target "open" is only a
    // placeholder that makes the text a link; the handlers ignore it and tell the links apart by
    // their label.
    label->setText(QStringLiteral("<a href=\"open\">%1</a>").arg(text.toHtmlEscaped()));
    // Besides the mouse, the link can be focused and activated from the keyboard.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    label->setFont(mainview::fontFor(parent, mainview::TextStyle::callout));
    return label;
}

} // namespace

// An absent value and an empty one are treated alike, each part on its own: version "1.2" without
// a build gives "版本 1.2 (Build 1)".
QString AboutSettingsView::versionText(const std::optional<QString>& version,
                                       const std::optional<QString>& build) {
    const QString shortVersion =
        version && !version->isEmpty() ? *version : QStringLiteral("0.1.0");
    const QString buildNumber = build && !build->isEmpty() ? *build : QStringLiteral("1");
    return QString::fromUtf8("版本 ") + shortVersion + QStringLiteral(" (Build ") + buildNumber +
           QStringLiteral(")");
}

AboutSettingsView::AboutSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("aboutSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);

    column->addWidget(new BrandMark(this), 0, Qt::AlignHCenter);
    auto* name = new QLabel(QString::fromUtf8("翎澜 · Quillora"), this);
    name->setFont(mainview::fontFor(this, mainview::TextStyle::body, true));
    column->addWidget(name, 0, Qt::AlignHCenter);

    // Empty unless the program has set it at startup; the macro then takes its place. It must be a
    // string literal for QStringLiteral. No build number is passed, so the pane shows Build 1.
    const QString appVersion = QCoreApplication::applicationVersion();
    version_ = settingsform::captionLabel(
        versionText(appVersion.isEmpty() ? QStringLiteral(QUILLORA_VERSION) : appVersion,
                    std::nullopt),
        this);
    version_->setWordWrap(false);
    column->addWidget(version_, 0, Qt::AlignHCenter);

    auto* links = new QHBoxLayout;
    links->setSpacing(14);
    // Equal stretches on both sides keep the pair of links centred.
    links->addStretch(1);
    guide_ = linkLabel(QString::fromUtf8("使用说明"), this);
    feedback_ = linkLabel(QString::fromUtf8("问题反馈"), this);
    links->addWidget(guide_);
    links->addWidget(feedback_);
    links->addStretch(1);
    column->addSpacing(2);
    column->addLayout(links);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addSpacing(6);
    column->addWidget(divider);
    column->addSpacing(6);

    // The texts are UTF-8 bytes and are decoded with fromUtf8() when the rows are made below.
    struct Note {
        icons::Symbol icon;
        const char* text;
    };
    const Note notes[] = {
        {icons::Symbol::done, "模型许可：Qwen 系列（Apache-2.0）、Hunyuan-MT（腾讯社区许可），"
                              "权重按需从 Hugging Face / 镜像下载"},
        {icons::Symbol::warning, "未采用 NLLB（CC-BY-NC）/ Llama2 作默认商用引擎"},
        {icons::Symbol::glossary, "离线词典数据：CC-CEDICT（MDBG 发布，CC BY-SA 4.0）· "
                                  "CMU Pronouncing Dictionary（BSD）"},
    };
    auto* noteColumn = new QVBoxLayout;
    noteColumn->setSpacing(6);
    for (const Note& note : notes) {
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
        // Fills in both pointers by reference; they are null until this call and used right after
        // it.
        QWidget* row = settingsform::iconTextRow(icon, text, this);
        // The tone comes before the icon, whose tint is read from the text's palette. In the other
        // order the icon would take the colour the text had before.
        tone::apply(text, tone::Tone::secondary);
        icon->setPixmap(
            icons::tinted(note.icon, text->palette().color(QPalette::WindowText)).pixmap(14, 14));
        icon->setAlignment(Qt::AlignTop);
        text->setText(QString::fromUtf8(note.text));
        text->setWordWrap(true);
        text->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
        // The cast relies on the row having a horizontal layout. The stretch gives the spare width
        // to the text, so it wraps only when the pane is narrow.
        static_cast<QHBoxLayout*>(row->layout())->setStretchFactor(text, 1);
        noteColumn->addWidget(row);
    }
    column->addLayout(noteColumn);
    // Takes the leftover height, so the content stays at the top.
    column->addStretch(1);

    // No anchor asks for the help site as a whole; the other link names its feedback section.
    connect(guide_, &QLabel::linkActivated, this, [this] { emit helpRequested(std::nullopt); });
    connect(feedback_, &QLabel::linkActivated, this,
            [this] { emit helpRequested(std::string("feedback")); });
}

} // namespace quillora::app
