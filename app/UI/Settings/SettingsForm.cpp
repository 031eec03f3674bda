/*
 * Builds the parts of a settings form: a scrolling page with a top-aligned column, sections with
 * an optional title over a rounded panel, and rows for controls, captions and warnings. Labelled
 * rows and captions both go through addRow, which moves them into the section's panel. The section
 * itself paints the panel's background and edge. Qt parents own the widgets once they are placed.
 */
#include "app/UI/Settings/SettingsForm.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillora::app::settingsform {

namespace {
constexpr int sectionRadius = 8;
constexpr int rowPadding = 10;
} // namespace

FormSection::FormSection(const QString& title, QWidget* parent) : QFrame(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    if (!title.isEmpty()) {
        header_ = new QLabel(title, this);
        header_->setTextFormat(Qt::PlainText);
        header_->setFont(mainview::fontFor(this, mainview::TextStyle::callout, true));
        header_->setContentsMargins(4, 0, 0, 0);
        outer->addWidget(header_);
    }
    auto* panel = new QWidget(this);
    // paintEvent finds the panel by this name, so the two strings must stay the same; otherwise no
    // background is drawn.
    panel->setObjectName(QStringLiteral("sectionPanel"));
    rows_ = new QVBoxLayout(panel);
    rows_->setContentsMargins(rowPadding + 2, 6, rowPadding + 2, 6);
    rows_->setSpacing(6);
    outer->addWidget(panel);
}

QWidget* FormSection::addRow(QWidget* row) {
    row->setParent(rows_->parentWidget());
    rows_->addWidget(row);
    return row;
}

QWidget* FormSection::addLabeledRow(const QString& label, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control);
    return addRow(row);
}

QLabel* FormSection::addCaption(const QString& text) {
    QLabel* caption = captionLabel(text);
    addRow(caption);
    return caption;
}

void FormSection::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const QWidget* panel = findChild<QWidget*>(QStringLiteral("sectionPanel"));
    if (!panel) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one unit wide is centred on its path, so the half-unit inset keeps the edge inside the
    // panel. For a panel from 0 to 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to
    // 300.
    const QRectF frame = QRectF(panel->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, sectionRadius, sectionRadius);
    // A panel a shade off the window background, in both light and dark palettes.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QColor fill = palette().color(QPalette::Window);
    // A dark window needs the larger step to be noticed: a grey of 40 becomes 50 at 125 percent,
    // while a light window is raised by only 4 percent.
    fill = dark ? fill.lighter(125) : fill.lighter(104);
    painter.fillPath(path, fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
}

FormPage makeFormPage(QWidget* pane) {
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The content gets its layout before it is handed to the scroll area, the order Qt expects.
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return {scroll, column};
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(mainview::fontFor(label, mainview::TextStyle::caption));
    // A tone rather than a fixed colour: it follows a theme change and stays readable.
    tone::apply(label, tone::Tone::secondary);
    return label;
}

// Builds on iconTextRow and relies on its layout being a QHBoxLayout for the cast below. The
// stretch gives the wrapping text all the width the icon leaves. textLabel may be null when the
// caller does not need the label later.
QWidget* warningRow(const QString& text, QLabel** textLabel, QWidget* parent) {
    QLabel* icon = nullptr;
    QLabel* label = nullptr;
    QWidget* row = iconTextRow(icon, label, parent);
    icon->setPixmap(
        icons::tinted(icons::Symbol::warning, tone::colour(tone::Tone::error, row->palette()))
            .pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    label->setWordWrap(true);
    label->setText(text);
    tone::apply(label, tone::Tone::error);
    static_cast<QHBoxLayout*>(row->layout())->setStretchFactor(label, 1);
    if (textLabel) *textLabel = label;
    return row;
}

// Both references are overwritten with new labels owned by the row, and the caller fills them. The
// icon's fixed size holds its place even without a pixmap, so the text starts 16 + 6 = 22 from the
// row's left edge.
QWidget* iconTextRow(QLabel*& iconLabel, QLabel*& textLabel, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    iconLabel = new QLabel(row);
    iconLabel->setFixedSize(16, 16);
    textLabel = new QLabel(row);
    textLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(iconLabel);
    layout->addWidget(textLabel);
    return row;
}

} // namespace quillora::app::settingsform
