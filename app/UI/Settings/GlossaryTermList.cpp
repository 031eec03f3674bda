#include "app/UI/Settings/GlossaryTermList.hpp"

#include "app/UI/Components/Icons.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/GlossaryTermModel.hpp"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStyleOptionToolButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace quillora::app {

namespace {

constexpr int lowestPriority = 0;
constexpr int highestPriority = 9;
// Between two rows, as the column of row widgets spaced them.
constexpr int rowGap = 4;
// What the line edit of a spin box leaves beside its text.
constexpr int fieldTextMargin = 2;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString arrowText() {
    return QStringLiteral("→");
}

QString priorityText(int priority) {
    return QString::fromUtf8("优先级 %1").arg(priority);
}

// Shown clamped, stored as it is: only a step of the user's writes.
int shownPriority(const GlossaryTerm& term) {
    return std::clamp(term.priority, lowestPriority, highestPriority);
}

bool multiLine(const std::string& text) {
    // A line feed, or the Unicode line separator (E2 80 A8), as the painter breaks lines.
    return text.find('\n') != std::string::npos || text.find("\xE2\x80\xA8") != std::string::npos;
}

// The size a label gives plain text: every line, and the bearings of their glyphs.
QSize labelSize(const QFontMetrics& metrics, const QString& text) {
    return metrics.boundingRect(QRect(0, 0, INT_MAX / 2, INT_MAX / 2), Qt::AlignLeft, text).size();
}

int textHeight(const QFontMetrics& metrics, const std::string& text) {
    // Rows are laid out from their line counts: a line's height needs no text laid out.
    if (!multiLine(text)) return metrics.height();
    return labelSize(metrics, qs(text)).height();
}

QString fitted(const QFontMetrics& metrics, QString text, int width) {
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

// The widths of texts that do not all fit in `room`: each gets what it wants up to an equal
// share of what the others leave, so a short text stays whole beside a long one.
std::vector<int> sharedWidths(const std::vector<int>& wanted, int room) {
    std::vector<int> given(wanted.size(), 0);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] > 0) open.push_back(i);
    while (!open.empty()) {
        const int share = std::max(0, room) / static_cast<int>(open.size());
        const auto fits = std::stable_partition(open.begin(), open.end(),
                                                [&](std::size_t i) { return wanted[i] > share; });
        if (fits == open.end()) {
            for (std::size_t i : open)
                given[i] = share;
            break;
        }
        for (auto it = fits; it != open.end(); ++it) {
            given[*it] = wanted[*it];
            room -= wanted[*it];
        }
        open.erase(fits, open.end());
    }
    return given;
}

// The widgets the rows once held, never shown: what their options are made from.
class StepperLook final : public QSpinBox {
public:
    using QSpinBox::initStyleOption;
    using QSpinBox::QSpinBox;
};

class BinLook final : public QToolButton {
public:
    using QToolButton::initStyleOption;
    using QToolButton::QToolButton;
};

QStyle::SubControl subControlOf(GlossaryTermList::Control control) {
    switch (control) {
    case GlossaryTermList::Control::stepUp:
        return QStyle::SC_SpinBoxUp;
    case GlossaryTermList::Control::stepDown:
        return QStyle::SC_SpinBoxDown;
    case GlossaryTermList::Control::stepperField:
        return QStyle::SC_SpinBoxEditField;
    default:
        return QStyle::SC_None;
    }
}

// The contrast of a stepper arrow that cannot step (at an end of the range) with its button:
// dimmer than one that can, still seen.
constexpr double endArrowContrast = 2.2;

// Fusion draws a spin box's arrows in its window text at alpha 160 over the button, and one that
// cannot step halfway between that and the button colour: on the dark palette, as small as they
// are, both barely show. Its own are drawn in the button colour, so that they do not show, and
// the stepper's go over them: one that steps reads as a caption does on the button, one that
// cannot shows dimmer.
void drawStepperArrows(QPainter& painter, const QStyleOptionSpinBox& stepper, QStyle& style,
                       const QWidget* widget) {
    const QColor button = stepper.palette.color(QPalette::Button);
    // Fusion's fill of the buttons: a gradient from the button colour to a shade lighter, up to
    // 40 % lighter on a dark palette.
    const std::vector<QColor> fill{button, button.lighter(140)};
    const QColor steps = tone::readable(tone::colour(tone::Tone::secondary, stepper.palette), fill);
    const QColor cannot = tone::readable(button, fill, endArrowContrast);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const auto& [control, flag] :
         {std::pair{QStyle::SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled},
          std::pair{QStyle::SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled}}) {
        const QRectF rect = style.subControlRect(QStyle::CC_SpinBox, &stepper, control, widget);
        // A triangle as wide as twice its height, filling half the button's height.
        const qreal height = std::max(3.0, std::floor(rect.height() / 2));
        const QPointF centre = rect.center() + QPointF(0.5, 0.5);
        const qreal tip = control == QStyle::SC_SpinBoxUp ? -height / 2 : height / 2;
        const QPointF triangle[3] = {centre + QPointF(-height, -tip),
                                     centre + QPointF(height, -tip), centre + QPointF(0, tip)};
        painter.setBrush(stepper.stepEnabled & flag ? steps : cannot);
        painter.drawPolygon(triangle, 3);
    }
    painter.restore();
}

bool onStepper(GlossaryTermList::Control control) {
    return control == GlossaryTermList::Control::stepUp ||
           control == GlossaryTermList::Control::stepDown ||
           control == GlossaryTermList::Control::stepperField;
}

} // namespace

// Where the things in a row go, as a row of widgets laid out left to right would put them: the
// texts from the left, each as wide as it needs while they fit, the stepper and the bin at the
// right, each one centred in the row's height. The texts as they fit their widths.
struct GlossaryTermList::RowGeometry {
    QRect source;
    QRect arrow;
    QRect target;
    QRect domain; // empty without a domain
    QRect stepper;
    QRect remove;
    QString sourceText;
    QString targetText;
    QString domainText;
};

// Paints each row through the list and measures it from its line counts; the bin's tooltip.
class GlossaryTermList::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(GlossaryTermList* list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // As wide as the viewport: a list row takes its width.
        return {0, list_->itemHeight(index.row())};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        list_->paintRow(*painter, option, index.row());
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && index.isValid() &&
            list_->spotAt(event->pos()).control == Control::remove) {
            QToolTip::showText(event->globalPos(), QString::fromUtf8("删除"), view->viewport(),
                               list_->controlRect(index.row(), Control::remove));
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    GlossaryTermList* list_;
};

GlossaryTermList::GlossaryTermList(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("glossaryTerms"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    // The section's panel shows through, as it did behind the row widgets.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Not the wheel's: it scrolls the page, and passing over the list takes nothing.
    setFocusPolicy(Qt::StrongFocus);

    stepperLook_ = new StepperLook(this);
    stepperLook_->setRange(lowestPriority, highestPriority);
    stepperLook_->setPrefix(QString::fromUtf8("优先级 "));
    stepperLook_->setFont(mainview::fontFor(this, mainview::TextStyle::caption));
    stepperLook_->hide();
    binLook_ = new BinLook(this);
    binLook_->setAutoRaise(true);
    binLook_->setIcon(icons::icon(icons::Symbol::remove));
    binLook_->hide();

    model_ = new GlossaryTermModel(this);
    setModel(model_);
    delegate_ = new Delegate(this);
    setItemDelegate(delegate_);
}

GlossaryTermList::~GlossaryTermList() = default;

void GlossaryTermList::setTerms(std::vector<GlossaryTerm> terms) {
    model_->setTerms(std::move(terms));
    // Laid out now rather than at the loop's next turn, so the page takes the list's new height
    // before anything paints.
    doItemsLayout();
    // A row may have come or gone under the pointer, or moved away from under a press.
    setHovered(pointer_ ? spotAt(*pointer_) : Spot{});
    if (pressed_.id != 0 && !model_->rowOf(pressed_.id)) {
        pressed_ = {};
        repeat_.stop();
    }
}

QRect GlossaryTermList::contentRect(const QRect& itemRect, int row) const {
    QRect rect = itemRect;
    if (row + 1 < model_->rowCount()) rect.setHeight(rect.height() - rowGap);
    return rect;
}

int GlossaryTermList::contentHeight(int row) const {
    const GlossaryTerm& term = model_->term(row);
    if (!singleLineHeight_) {
        const QFontMetrics body(font());
        const QFontMetrics small(mainview::fontFor(this, mainview::TextStyle::caption2));
        singleLineHeight_ =
            std::max({stepperLook_->sizeHint().height(), binLook_->sizeHint().height(),
                      body.height(), small.height()});
    }
    // Nearly every term is one line: its row is measured without a text laid out.
    if (!multiLine(term.source) && !multiLine(term.target) && !multiLine(term.domain))
        return *singleLineHeight_;
    const QFontMetrics body(font());
    return std::max(
        {*singleLineHeight_, textHeight(body, term.source), textHeight(body, term.target),
         textHeight(QFontMetrics(mainview::fontFor(this, mainview::TextStyle::caption2)),
                    term.domain)});
}

int GlossaryTermList::itemHeight(int row) const {
    return contentHeight(row) + (row + 1 < model_->rowCount() ? rowGap : 0);
}

GlossaryTermList::RowGeometry GlossaryTermList::geometry(const QRect& rect, int row) const {
    const GlossaryTerm& term = model_->term(row);
    // What a row of widgets puts between two of them.
    int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    if (spacing < 0)
        spacing = std::max(0, style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::Label,
                                                     Qt::Horizontal, nullptr, this));
    const auto centred = [&](const QSize& size, int right) {
        return QRect(right - size.width(), rect.top() + (rect.height() - size.height()) / 2,
                     size.width(), size.height());
    };
    RowGeometry g;
    g.remove = centred(binLook_->sizeHint(), rect.right() + 1);
    g.stepper = centred(stepperLook_->sizeHint(), g.remove.left() - spacing);

    const QFontMetrics body(font());
    const QFontMetrics small(mainview::fontFor(this, mainview::TextStyle::caption2));
    const QString source = qs(term.source);
    const QString target = qs(term.target);
    const QString domain = qs(term.domain);
    const bool hasDomain = !term.domain.empty();
    const int arrowWidth = labelSize(body, arrowText()).width();
    const std::vector<int> wanted = {labelSize(body, source).width(),
                                     labelSize(body, target).width(),
                                     hasDomain ? labelSize(small, domain).width() : 0};
    const int room = g.stepper.left() - spacing - rect.left() - arrowWidth - 2 * spacing -
                     (hasDomain ? spacing : 0);
    const std::vector<int> widths = sharedWidths(wanted, room);
    int x = rect.left();
    const auto next = [&](int width) {
        const QRect box(x, rect.top(), width, rect.height());
        x += width + spacing;
        return box;
    };
    g.source = next(widths[0]);
    g.arrow = next(arrowWidth);
    g.target = next(widths[1]);
    g.sourceText = widths[0] < wanted[0] ? fitted(body, source, widths[0]) : source;
    g.targetText = widths[1] < wanted[1] ? fitted(body, target, widths[1]) : target;
    if (hasDomain) {
        g.domain = next(widths[2]);
        g.domainText = widths[2] < wanted[2] ? fitted(small, domain, widths[2]) : domain;
    }
    return g;
}

QStyleOptionSpinBox GlossaryTermList::stepperOption(const QRect& rect, int row) const {
    const GlossaryTerm& term = model_->term(row);
    QStyleOptionSpinBox option;
    static_cast<StepperLook*>(stepperLook_)->initStyleOption(&option);
    // At the origin, as a widget's own: styles place a spin box's arrows from there.
    option.rect = QRect(QPoint(), rect.size());
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Sunken);
    option.activeSubControls = QStyle::SC_None;
    const int value = shownPriority(term);
    option.stepEnabled = {};
    if (value < highestPriority) option.stepEnabled |= QAbstractSpinBox::StepUpEnabled;
    if (value > lowestPriority) option.stepEnabled |= QAbstractSpinBox::StepDownEnabled;
    if (hasFocus() && currentIndex().row() == row) option.state |= QStyle::State_HasFocus;
    if (hovered_.id == term.id && onStepper(hovered_.control)) {
        option.state |= QStyle::State_MouseOver;
        option.activeSubControls = subControlOf(hovered_.control);
        // An arrow held down shows pressed while the pointer stays on it.
        if (pressed_ == hovered_ && hovered_.control != Control::stepperField)
            option.state |= QStyle::State_Sunken;
    }
    return option;
}

void GlossaryTermList::paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                                int row) const {
    const RowGeometry g = geometry(contentRect(option.rect, row), row);
    const QColor text = option.palette.color(QPalette::WindowText);
    constexpr int align = Qt::AlignLeft | Qt::AlignVCenter;
    painter.save();
    painter.setFont(font());
    painter.setPen(text);
    painter.drawText(g.source, align, g.sourceText);
    painter.setPen(tone::colour(tone::Tone::tertiary, option.palette));
    painter.drawText(g.arrow, align, arrowText());
    painter.setPen(text);
    painter.drawText(g.target, align, g.targetText);
    if (!g.domain.isNull()) {
        painter.setFont(mainview::fontFor(this, mainview::TextStyle::caption2));
        painter.setPen(tone::colour(tone::Tone::secondary, option.palette));
        painter.drawText(g.domain, align, g.domainText);
    }

    const QStyleOptionSpinBox stepper = stepperOption(g.stepper, row);
    QStyle* stepperStyle = stepperLook_->style();
    painter.save();
    painter.translate(g.stepper.topLeft());
    QStyleOptionSpinBox withoutArrows = stepper;
    withoutArrows.palette.setColor(QPalette::WindowText, stepper.palette.color(QPalette::Button));
    stepperStyle->drawComplexControl(QStyle::CC_SpinBox, &withoutArrows, &painter, stepperLook_);
    drawStepperArrows(painter, stepper, *stepperStyle, stepperLook_);
    const QRect field = stepperStyle->subControlRect(QStyle::CC_SpinBox, &stepper,
                                                     QStyle::SC_SpinBoxEditField, stepperLook_);
    painter.setFont(stepperLook_->font());
    painter.setPen(stepper.palette.color(QPalette::Text));
    painter.drawText(field.adjusted(fieldTextMargin, 0, -fieldTextMargin, 0), align,
                     priorityText(shownPriority(model_->term(row))));
    painter.restore();

    QStyleOptionToolButton bin;
    static_cast<BinLook*>(binLook_)->initStyleOption(&bin);
    bin.rect = g.remove;
    bin.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
    const Spot binSpot{model_->term(row).id, Control::remove};
    if (hovered_ == binSpot) {
        bin.state |= QStyle::State_MouseOver;
        if (pressed_ == binSpot) {
            bin.state |= QStyle::State_Sunken;
            bin.state &= ~QStyle::State_Raised;
            bin.activeSubControls = QStyle::SC_ToolButton;
        }
    }
    binLook_->style()->drawComplexControl(QStyle::CC_ToolButton, &bin, &painter, binLook_);
    painter.restore();
}

QRect GlossaryTermList::controlRect(int row, Control control) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const RowGeometry g = geometry(contentRect(visualRect(model_->index(row)), row), row);
    if (control == Control::remove) return g.remove;
    if (!onStepper(control)) return {};
    const QStyleOptionSpinBox stepper = stepperOption(g.stepper, row);
    return stepperLook_->style()
        ->subControlRect(QStyle::CC_SpinBox, &stepper, subControlOf(control), stepperLook_)
        .translated(g.stepper.topLeft());
}

QStringList GlossaryTermList::drawnTexts(int row) const {
    if (row < 0 || row >= model_->rowCount()) return {};
    const RowGeometry g = geometry(contentRect(visualRect(model_->index(row)), row), row);
    QStringList texts{g.sourceText, arrowText(), g.targetText};
    if (!g.domain.isNull()) texts << g.domainText;
    texts << priorityText(shownPriority(model_->term(row)));
    return texts;
}

GlossaryTermList::Spot GlossaryTermList::spotAt(const QPoint& at) const {
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return {};
    const int row = index.row();
    const QRect rect = contentRect(visualRect(index), row);
    const std::int64_t id = model_->term(row).id;
    if (!rect.contains(at)) return {};
    const RowGeometry g = geometry(rect, row);
    if (g.remove.contains(at)) return {id, Control::remove};
    if (!g.stepper.contains(at)) return {id, Control::none};
    const QStyleOptionSpinBox stepper = stepperOption(g.stepper, row);
    switch (stepperLook_->style()->hitTestComplexControl(QStyle::CC_SpinBox, &stepper,
                                                         at - g.stepper.topLeft(), stepperLook_)) {
    case QStyle::SC_SpinBoxUp:
        return {id, Control::stepUp};
    case QStyle::SC_SpinBoxDown:
        return {id, Control::stepDown};
    default:
        return {id, Control::stepperField};
    }
}

void GlossaryTermList::repaintTerm(std::int64_t id) {
    if (id == 0) return;
    if (const auto row = model_->rowOf(id)) viewport()->update(visualRect(model_->index(*row)));
}

void GlossaryTermList::setHovered(const Spot& spot) {
    if (spot == hovered_) return;
    const Spot was = hovered_;
    hovered_ = spot;
    repaintTerm(was.id);
    if (spot.id != was.id) repaintTerm(spot.id);
}

void GlossaryTermList::setCurrentRow(int row) {
    // The view repaints both rows, the focus ring moving with the current one.
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
}

void GlossaryTermList::choose(int row, int priority) {
    if (priority == shownPriority(model_->term(row))) return;
    // Shown at once, in the place the store's order gives it (higher priorities first, the
    // newer first among equals): a step taken before the store has answered goes on from it,
    // and the listing that answers moves nothing.
    std::vector<GlossaryTerm> terms = model_->terms();
    GlossaryTerm chosen = terms[static_cast<std::size_t>(row)];
    chosen.priority = priority;
    terms.erase(terms.begin() + row);
    const auto place = std::find_if(terms.begin(), terms.end(), [&](const GlossaryTerm& term) {
        return term.priority < chosen.priority ||
               (term.priority == chosen.priority && term.id < chosen.id);
    });
    const std::int64_t id = chosen.id;
    terms.insert(place, std::move(chosen));
    setTerms(std::move(terms));
    emit priorityChosen(id, priority);
}

bool GlossaryTermList::step(int row, int steps) {
    const int shown = shownPriority(model_->term(row));
    const int wanted = std::clamp(shown + steps, lowestPriority, highestPriority);
    if (wanted == shown) return false;
    choose(row, wanted);
    return true;
}

void GlossaryTermList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pointer_ = event->position().toPoint();
    const Spot spot = spotAt(*pointer_);
    setHovered(spot);
    event->accept();
    if (spot.control == Control::none) return;
    const int row = *model_->rowOf(spot.id);
    // The stepper takes the focus at a click, as a spin box does; the bin never does.
    if (onStepper(spot.control)) {
        setCurrentRow(row);
        setFocus(Qt::MouseFocusReason);
    }
    pressed_ = spot;
    repaintTerm(spot.id);
    if (spot.control == Control::stepUp || spot.control == Control::stepDown) {
        if (step(row, spot.control == Control::stepUp ? 1 : -1))
            repeat_.start(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold), this);
    }
}

void GlossaryTermList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click steps again, as on a spin box.
    mousePressEvent(event);
}

void GlossaryTermList::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position().toPoint();
    setHovered(spotAt(*pointer_));
    event->accept();
}

void GlossaryTermList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    repeat_.stop();
    const Spot was = pressed_;
    pressed_ = {};
    repaintTerm(was.id);
    event->accept();
    // A button's click: pressed and let go on the same bin.
    if (was.control == Control::remove && spotAt(event->position().toPoint()) == was)
        emit deleteRequested(was.id);
}

void GlossaryTermList::wheelEvent(QWheelEvent* event) {
    // The page scrolls: passing over a stepper must not change a priority.
    event->ignore();
}

void GlossaryTermList::timerEvent(QTimerEvent* event) {
    if (event->timerId() != repeat_.timerId()) {
        QListView::timerEvent(event);
        return;
    }
    // Steps on while the arrow is held and the pointer stays on it; a term that moved away
    // from under the pointer is not stepped further.
    const auto row = model_->rowOf(pressed_.id);
    if (!row || !(pressed_ == hovered_) ||
        !step(*row, pressed_.control == Control::stepUp ? 1 : -1)) {
        repeat_.stop();
        return;
    }
    repeat_.start(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate), this);
}

void GlossaryTermList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        event->ignore();
        return;
    }
    const int row = current.row();
    // The keys of a focused spin box over 0…9.
    switch (event->key()) {
    case Qt::Key_Up:
        step(row, 1);
        break;
    case Qt::Key_Down:
        step(row, -1);
        break;
    case Qt::Key_PageUp:
        step(row, 10);
        break;
    case Qt::Key_PageDown:
        step(row, -10);
        break;
    default: {
        const QString text = event->text();
        if (text.size() != 1 || !text[0].isDigit() || text[0].digitValue() < 0) {
            event->ignore();
            return;
        }
        choose(row, text[0].digitValue());
        break;
    }
    }
    event->accept();
    // The term keeps the keyboard as it moves to its new place.
    scrollTo(currentIndex());
}

void GlossaryTermList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    const int rows = model_->rowCount();
    if (rows == 0) return;
    // Tab comes in at the first stepper, Shift+Tab at the last, as along a column of spin boxes.
    if (event->reason() == Qt::TabFocusReason)
        setCurrentRow(0);
    else if (event->reason() == Qt::BacktabFocusReason)
        setCurrentRow(rows - 1);
    else
        return;
    scrollTo(currentIndex());
}

bool GlossaryTermList::focusNextPrevChild(bool next) {
    const QModelIndex current = currentIndex();
    const int to = current.row() + (next ? 1 : -1);
    if (hasFocus() && current.isValid() && to >= 0 && to < model_->rowCount()) {
        setCurrentRow(to);
        scrollTo(currentIndex());
        return true;
    }
    return QListView::focusNextPrevChild(next);
}

void GlossaryTermList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        singleLineHeight_.reset();
    QListView::changeEvent(event);
}

bool GlossaryTermList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        pointer_.reset();
        setHovered({});
    }
    return QListView::viewportEvent(event);
}

void GlossaryTermList::updateGeometries() {
    QListView::updateGeometries();
    // As tall as the rows: the page around the list scrolls it.
    // An empty list's contents have no size at all.
    const int height = std::max(0, contentsSize().height()) + 2 * frameWidth();
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

void GlossaryTermList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    for (QWidget* level = parentWidget(); level; level = level->parentWidget()) {
        auto* page = qobject_cast<QScrollArea*>(level);
        if (!page || !page->widget() || !page->widget()->isAncestorOf(this)) continue;
        const QRect rect = visualRect(index);
        const QPoint centre = viewport()->mapTo(page->widget(), rect.center());
        page->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + rowGap);
        return;
    }
    QListView::scrollTo(index, hint);
}

} // namespace quillora::app
