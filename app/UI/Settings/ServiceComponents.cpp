/*
 * Provides the building blocks of the service pages: colours and marks looked up by service
 * identifier, and the widgets that paint them. An identifier resolves to a glyph and a named
 * colour, which ServiceIcon turns into a tile; TypeBadge works out a readable ink for its own
 * capsule. Cards, rows, the scrolling column and the header are assembled from these and from
 * plain layouts. The painted widgets take theme colours from the palette at paint time, while the
 * badge's ink is stored and has to be refreshed when its inputs change.
 */
#include "app/UI/Settings/ServiceComponents.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace quillora::app {

using settingsform::qs;

QColor colourOf(ServiceColour colour) {
    // The switch has no default, so a compiler that checks enumerations can point out a new colour
    // left without a case.
    switch (colour) {
    case ServiceColour::red:
        return {0xFF, 0x3B, 0x30};
    case ServiceColour::orange:
        return {0xFF, 0x95, 0x00};
    case ServiceColour::yellow:
        return {0xF5, 0xB8, 0x00};
    case ServiceColour::green:
        return {0x28, 0xB4, 0x46};
    case ServiceColour::teal:
        return {0x30, 0xB0, 0xC7};
    case ServiceColour::cyan:
        return {0x32, 0xAD, 0xE6};
    case ServiceColour::blue:
        return {0x00, 0x7A, 0xFF};
    case ServiceColour::indigo:
        return {0x58, 0x56, 0xD6};
    case ServiceColour::purple:
        return {0xAF, 0x52, 0xDE};
    case ServiceColour::pink:
        return {0xFF, 0x2D, 0x55};
    case ServiceColour::brown:
        return {0xA2, 0x84, 0x5E};
    case ServiceColour::gray:
        return {0x8E, 0x8E, 0x93};
    case ServiceColour::secondary:
        return {0x6E, 0x6E, 0x73};
    }
    // Reached only by a value outside the enumeration, which is drawn as gray.
    return {0x8E, 0x8E, 0x93};
}

const std::vector<BuiltInService>& TranslationServiceItems::builtIns() {
    using S = icons::Symbol;
    // Built once, on the first call, and kept until the program ends, so references into it stay
    // valid.
    static const std::vector<BuiltInService> table = {
        {"local.fast", "本地极速", S::serviceFast, ServiceColour::yellow,
         "系统翻译引擎（Apertium）：离线、免费、不限次数，短句划词的默认路径。无需任何配置。"},
        {"local.llm", "本地大模型", S::serviceLocalModel, ServiceColour::green,
         "本机 CPU 运行的本地大模型（Qwen3 / 混元MT 等）：长文、润色与 Ctrl+K AI "
         "动作的引擎，全程离线。在「模型市场」下载模型后自动就绪。"},
        {"dict.cambridge.builtin", "剑桥词典", S::serviceOnlineDictionary, ServiceColour::indigo,
         "英中词典：音标（美/英可朗读）、释义、例句对照。联网服务，隐私模式自动停用。"},
        {"dict.system", "系统词典", S::serviceSystemDictionary, ServiceColour::brown,
         "系统已安装的 dictd 词典：中文词离线释义。词库可用包管理器安装（如 WordNet、"
         "CC-CEDICT 的 dictd 版本）。"},
    };
    return table;
}

std::optional<BuiltInService> TranslationServiceItems::builtIn(std::string_view id) {
    // Identifiers are compared whole, and the caller gets a copy of the entry, independent of the
    // table.
    for (const BuiltInService& service : builtIns())
        if (service.id == id) return service;
    return std::nullopt;
}

ServiceMark serviceMark(std::string_view id) {
    if (auto builtIn = TranslationServiceItems::builtIn(id))
        return {builtIn->symbol, builtIn->colour};
    using S = icons::Symbol;
    using C = ServiceColour;
    // The keys are views of string literals, which outlive the map, and a lookup needs no
    // temporary string. A quoted letter fills the char side of the glyph and an S:: value the
    // symbol side. Marks need not be unique: "cloud.baidu" and "ocr.baidu" both give a blue 'B'.
    static const std::map<std::string_view, ServiceMark> table = {
        {"cloud.youdao", {'Y', C::red}},
        {"cloud.baidu", {'B', C::blue}},
        {"cloud.caiyun", {S::serviceCaiyun, C::teal}},
        {"cloud.niutrans", {'N', C::green}},
        {"cloud.tencent", {'T', C::blue}},
        {"cloud.aliyun", {'A', C::orange}},
        {"cloud.volcengine", {S::serviceVolcengine, C::red}},
        {"cloud.deepl", {'D', C::indigo}},
        {"cloud.google", {'G', C::orange}},
        {"cloud.microsoft", {'M', C::cyan}},
        {"cloud.openai", {S::serviceOpenAI, C::gray}},
        {"cloud.claude", {'A', C::brown}},
        {"cloud.gemini", {S::serviceGemini, C::purple}},
        {"cloud.deepseek", {S::serviceDeepSeek, C::blue}},
        {"cloud.ollama", {S::serviceOllama, C::secondary}},
        {"cloud.custom", {S::serviceCustom, C::secondary}},
        {"ocr.system", {S::serviceTextRecognition, C::blue}},
        {"ocr.baidu", {'B', C::blue}},
        {"ocr.tencent", {'T', C::blue}},
        {"tts.system", {S::serviceSystemVoice, C::pink}},
        {"tts.youdao", {'Y', C::red}},
        {"tts.baidu", {'B', C::blue}},
    };
    if (auto found = table.find(id); found != table.end()) return found->second;
    return {S::serviceOther, C::secondary};
}

ServiceIcon::ServiceIcon(const std::string& serviceID, QWidget* parent)
    : QWidget(parent), mark_(serviceMark(serviceID)) {
    // The mark was resolved once in the initialiser and the identifier is not kept, so another
    // service needs another icon.
    setFixedSize(25, 25);
    setObjectName(QStringLiteral("serviceIcon"));
}

void ServiceIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // For a letter tile the contrast test runs on the lightest part, the gradient's top, and the
    // result is then scaled back to serve as the bottom. An HSV value of 200 is tested as 236 (200
    // × 1.18); if that already reads under white, darker(118) returns it to about 200.
    QColor base = colourOf(mark_.colour);
    // A tile with an initial on it is dark enough for the white letter to read, its lighter
    // top included.
    if (std::holds_alternative<char>(mark_.glyph))
        base = tone::readable(base.lighter(118), {QColor(Qt::white)}).darker(118);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 6.5, 6.5);
    painter.fillPath(tile, gradient);
    // Symbols are finished inside this branch and return, so the code after it can take the char
    // from the variant without a throw.
    if (const auto* symbol = std::get_if<icons::Symbol>(&mark_.glyph)) {
        const QIcon icon = icons::mark(*symbol, Qt::white);
        // On the 25-pixel tile the integer division gives an offset of (25 - 14) / 2 = 5, leaving
        // 6 pixels at the right and bottom.
        const int side = 14;
        icon.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side));
        return;
    }
    // A service whose mark is its initial in a square: the tile is the square.
    QFont font = painter.font();
    // Sized in pixels, not points, so the letter keeps its proportion to the fixed tile whatever
    // the screen's font scaling.
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter,
                     QString(QChar::fromLatin1(std::get<char>(mark_.glyph))));
}

TypeBadge::TypeBadge(const QString& text, ServiceColour colour, QWidget* parent)
    : QLabel(text, parent), colour_(colour) {
    setObjectName(QStringLiteral("typeBadge"));
    setFont(mainview::badgeFont(this));
    setContentsMargins(5, 1, 5, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The base class already has the text; this call is here for the ink, which has not been
    // worked out yet.
    setBadge(text, colour);
}

void TypeBadge::setBadge(const QString& text, ServiceColour colour) {
    colour_ = colour;
    setText(text);
    // Passes the current selection state back in, unchanged, to run the ink and repaint steps for
    // the new colour.
    setOnSelection(onSelection_);
}

void TypeBadge::setOnSelection(bool selected) {
    onSelection_ = selected;
    // The ink depends on fill(), which reads colour_ and onSelection_, so both must be set before
    // this. The explicit update() is needed because refreshInk may return early while the
    // capsule's own colour has changed.
    refreshInk();
    update();
}

QColor TypeBadge::fill() const {
    // On the selection a darker capsule: the selection's text colour keeps its contrast.
    QColor fill = onSelection_ ? QColor(Qt::black) : colourOf(colour_);
    fill.setAlphaF(onSelection_ ? 0.22f : 0.18f);
    return fill;
}

void TypeBadge::refreshInk() {
    // The text sits on the badge's tinted capsule, which lies over whatever the row shows:
    // its hue is moved just far enough to read at 4.5:1 on the capsule over each of them, in
    // the palette in use (a dark row takes a lighter blue).
    const QPalette shown = parentWidget() ? parentWidget()->palette() : palette();
    const QColor ink = onSelection_
                           ? QGuiApplication::palette().color(QPalette::HighlightedText)
                           : tone::readable(colourOf(colour_), tone::tintedSurfaces(shown, fill()));
    if (palette().color(QPalette::WindowText) == ink) return; // ends our own change's echo
    mainview::setForeground(this, ink);
}

void TypeBadge::changeEvent(QEvent* event) {
    // A move to another parent counts like a theme change, since the ink is computed from the
    // parent's palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        refreshInk();
    QLabel::changeEvent(event);
}

void TypeBadge::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel::paintEvent opens its own, as a widget
        // can have only one active painter at a time. The capsule goes first so that the text
        // lands on top of it.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF box(rect());
        // A radius of half the height makes the ends semicircles: a badge 18 pixels high gets a
        // radius of 9.
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, fill());
    }
    QLabel::paintEvent(event);
}

DetailCard::DetailCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("detailCard"));
    rows_ = new QVBoxLayout(this);
    // No inset at the top or bottom: a DetailRow brings 10 pixels of its own above and below, and
    // dividers sit flush between the rows.
    rows_->setContentsMargins(14, 0, 14, 0);
    rows_->setSpacing(0);
}

void DetailCard::addRow(QWidget* row) {
    rows_->addWidget(row);
}

void DetailCard::addDivider() {
    auto* line = new QFrame(this);
    // paintEvent finds dividers by this name. The widget draws nothing itself and only reserves
    // one pixel of height, so under another name the line would disappear and leave a gap.
    line->setObjectName(QStringLiteral("detailDivider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(false);
    rows_->addWidget(line);
}

void DetailCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 5% tint of the text colour darkens a light theme and lightens a dark one, without a
    // separate colour for each.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(card, fill);
    // The dividers are drawn here, as hairlines in the text colour, so they follow the theme.
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12f);
    for (const QObject* child : children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (!widget || widget->objectName() != QLatin1String("detailDivider")) continue;
        // The dividers are direct children of the card, so their geometry is already in the
        // coordinates being painted.
        painter.fillRect(widget->geometry(), line);
    }
}

DetailRow::DetailRow(const QString& title, const QString& subtitle, QWidget* trailing,
                     QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    texts->addWidget(title_);
    // The label is created only for a subtitle given here; without it subtitle_ stays null for the
    // life of the row.
    if (!subtitle.isEmpty()) {
        subtitle_ = mainview::makeLabel(this, subtitle, mainview::TextStyle::caption,
                                        mainview::Level::secondary);
        texts->addWidget(subtitle_);
    }
    // The texts take all the spare width, which pushes the control to the end of the row.
    row->addLayout(texts, 1);
    row->addSpacing(12);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

void DetailRow::setSubtitle(const QString& subtitle) {
    // Ignored on a row built without a subtitle. An empty text blanks an existing label but does
    // not remove it.
    if (subtitle_) subtitle_->setText(subtitle);
}

SwitchToggle::SwitchToggle(Size size, QWidget* parent) : QAbstractButton(parent), size_(size) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab as well as by click, so the switch can be worked from the keyboard;
    // paintEvent then draws the ring.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchToggle::sizeHint() const {
    return size_ == Size::mini ? QSize(28, 16) : QSize(34, 20);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for strokes centred on the track's edge: the rim reaches 0.5
    // pixel outside it and the focus ring 0.75.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(isEnabled() ? 0.22f : 0.1f);
    QColor on = palette().color(QPalette::Highlight);
    if (!isEnabled()) on.setAlphaF(0.4f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, radius, radius);
    // A faint rim keeps the track visible on a selected row, whose colour it shares.
    QColor rim(Qt::white);
    rim.setAlphaF(0.55f);
    painter.setPen(QPen(rim, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track, radius, radius);
    painter.setPen(Qt::NoPen);
    // The knob keeps 2 pixels from the track's edge. At 34 × 20 the track is 32 × 18 from (1, 1),
    // the knob is 14 wide, and its left side is at 3 when off and at 33 - 2 - 14 = 17 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.5f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 1.5));
        painter.drawRoundedRect(track, radius, radius);
    }
}

QVBoxLayout* makeDetailColumn(QWidget* pane, int spacing) {
    // `pane` must not have a layout yet, since a widget accepts only one.
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setObjectName(QStringLiteral("detailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width and the horizontal bar is off, so content has to wrap
    // or shrink; anything wider is cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    // Body and viewport share one background role, so no seam shows around the column.
    body->setBackgroundRole(QPalette::Base);
    scroll->viewport()->setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop);
    // The layout has to be on the body before this call; Qt does not show a scroll area's content
    // whose layout is added afterwards.
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // Its bars float from the first paint: the window's tracker would come to it only later.
    OverlayScrollers::apply(scroll);
    return column;
}

QWidget* detailHeader(const std::string& serviceID, const QString& name, const QString& badge,
                      ServiceColour badgeColour, QWidget* trailing) {
    // Created without a parent: it belongs to the caller until it is put into a layout or given
    // one.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("detailHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ServiceIcon(serviceID, header));
    auto* title = new QLabel(name, header);
    title->setObjectName(QStringLiteral("detailTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = mainview::fontFor(header, mainview::TextStyle::title2);
    // Scales the shared title style, for example from 20 to 18 points. This relies on a font sized
    // in points, as pointSizeF() is -1 for one sized in pixels.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    row->addWidget(title);
    // With an empty text no badge is made and `badgeColour` has no effect.
    if (!badge.isEmpty()) row->addWidget(new TypeBadge(badge, badgeColour, header));
    row->addStretch(1);
    if (trailing) {
        trailing->setParent(header);
        row->addWidget(trailing);
    }
    return header;
}

} // namespace quillora::app
