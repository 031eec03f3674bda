/*
 * Shows a dictionary result under a translation as a header with a toggle and one of three bodies:
 * the entry, a setup hint or a loading skeleton. The constructor creates all of them once, and
 * refresh() then picks what is visible from the view model and the collapsed flag. Nothing here
 * listens to the view model, so the owner has to call refresh() when its dictionary state changes.
 */
#include "app/UI/TranslationResultView/ResultDictionarySection.hpp"

#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "app/UI/Main/DictionaryCardSkeleton.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quillora::app {

ResultDictionarySection::ResultDictionarySection(TranslationViewModel* viewModel, bool collapsed,
                                                 QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), collapsed_(collapsed) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: palette(midlight);");
    outer->addWidget(divider);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(4);
    outer->addLayout(column);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(4);
    header_ = new QLabel(this);
    header_->setTextFormat(Qt::PlainText);
    header_->setObjectName("dictionaryHeader");
    QFont small = header_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    header_->setFont(small);
    tone::apply(header_, tone::Tone::secondary);
    toggle_ = ResultFooter::iconButton(icons::Symbol::collapse, {}, this);
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    headerRow->addWidget(toggle_);
    column->addLayout(headerRow);

    // A dictionary's entry is outside text: shown as it is, never as markup.
    entry_ = new QLabel(this);
    entry_->setTextFormat(Qt::PlainText);
    entry_->setObjectName("dictionaryEntry");
    entry_->setWordWrap(true);
    entry_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    entry_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont caption = entry_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    entry_->setFont(caption);
    column->addWidget(entry_);

    setup_ = new QLabel("尚未安装中文词库：装上 dictd 的中英词典后即可离线查词", this);
    setup_->setObjectName("dictionarySetup");
    static_cast<QLabel*>(setup_)->setWordWrap(true);
    tone::apply(setup_, tone::Tone::secondary);
    column->addWidget(setup_);

    placeholder_ = new DictionaryCardSkeleton(this);
    placeholder_->setMinimumHeight(64);
    column->addWidget(placeholder_, 0, Qt::AlignLeft | Qt::AlignTop);

    // The flag flips and the section redraws before the signal goes out, so a listener already
    // finds the new layout. Only this click emits collapsedChanged; calling setCollapsed() from
    // code stays silent.
    connect(toggle_, &QToolButton::clicked, this, [this] {
        setCollapsed(!collapsed_);
        emit collapsedChanged(collapsed_);
    });
    refresh();
}

// One of text, a pending lookup or a needed setup is enough. A missing view model counts as
// nothing to show, which is the null check refresh() relies on.
bool ResultDictionarySection::wantsToShow() const {
    if (!viewModel_) return false;
    return viewModel_->dictionaryText() || viewModel_->dictionaryPending() ||
           viewModel_->dictionaryNeedsSetup();
}

void ResultDictionarySection::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    refresh();
}

void ResultDictionarySection::refresh() {
    const bool show = wantsToShow();
    if (!show) {
        setVisible(false);
        return;
    }
    // Safe to dereference, since wantsToShow() has just returned false for a null view model.
    const TranslationViewModel& vm = *viewModel_;
    header_->setText(QStringLiteral("词典 · ") + QString::fromStdString(vm.dictionarySource()));
    toggle_->setIcon(icons::icon(collapsed_ ? icons::Symbol::expand : icons::Symbol::collapse));
    toggle_->setToolTip(collapsed_ ? "打开词典（记住选择）" : "关闭词典（记住选择）");
    toggle_->setAccessibleName(toggle_->toolTip());
    const bool hasText = vm.dictionaryText().has_value();
    // While collapsed, all three bodies are hidden and only the divider and header row remain.
    entry_->setVisible(!collapsed_ && hasText);
    if (hasText) LongTextWrap::setText(*entry_, QString::fromStdString(*vm.dictionaryText()));
    // Text takes precedence over the hint, and the hint over the skeleton. With no text but both a
    // pending lookup and a needed setup, the hint is shown.
    setup_->setVisible(!collapsed_ && !hasText && vm.dictionaryNeedsSetup());
    // Without text or a needed setup, the lookup must be pending, as wantsToShow() was true; hence
    // no separate test for it here.
    placeholder_->setVisible(!collapsed_ && !hasText && !vm.dictionaryNeedsSetup());
    setVisible(true);
}

} // namespace quillora::app
