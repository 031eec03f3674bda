/*
 * Shows the state of one dictionary slot as a foldable card: a header with the source label and
 * fold button, content that depends on the model's status, and a copy row when there is text to
 * copy. The header and the copy row are made once; the content is thrown away and built again by
 * rebuildContent(), which status changes and folding both go through. The card changes no engine
 * and removes nothing itself: those requests, and speech, go out through callbacks, and a callback
 * that is not set is skipped.
 */
#include "app/UI/Main/DictionaryCard.hpp"

#include "app/UI/Components/LongTextWrap.hpp"
#include "app/UI/Main/MainViewStyle.hpp"

#include "app/UI/Main/DictionaryCardSkeleton.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora::app {

namespace {

using Kind = DictionarySlotModel::Status::Kind;

using mainview::fontFor;
using mainview::Level;
using mainview::TextStyle;

// Text goes through LongTextWrap rather than straight into the label. Primary text keeps the
// label's default colour, and the other levels get a tone. A caller that wants a different tone,
// such as the error message, applies it afterwards.
QLabel* cardLabel(QWidget* parent, const std::string& text, TextStyle style, Level level,
                  bool selectable = false, bool bold = false) {
    auto* label = new QLabel(parent);
    LongTextWrap::setText(*label, QString::fromStdString(text));
    label->setWordWrap(true);
    label->setFont(fontFor(parent, style, bold));
    if (level != Level::primary) tone::apply(label, mainview::toneFor(level));
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A heading over a text: "英文释义" over the definition, "例句 1" over an example.
QWidget* headed(QWidget* parent, const std::string& heading, const std::string& text,
                const std::string& translation = {}) {
    auto* box = new QWidget(parent);
    auto* layout = column(box, 2);
    layout->addWidget(cardLabel(box, heading, TextStyle::caption2, Level::tertiary));
    layout->addWidget(cardLabel(box, text, TextStyle::callout, Level::primary, true));
    // Without a translation no label is added, so no blank line is left under the text.
    if (!translation.empty())
        layout->addWidget(cardLabel(box, translation, TextStyle::callout, Level::secondary, true));
    return box;
}

} // namespace

DictionaryCard::DictionaryCard(DictionarySlotModel* model, bool canRemove,
                               std::set<std::string> usedEngineIDs, Callbacks callbacks,
                               bool collapsed, QWidget* parent)
    : QWidget(parent), model_(model), canRemove_(canRemove),
      usedEngineIDs_(std::move(usedEngineIDs)), callbacks_(std::move(callbacks)),
      collapsed_(collapsed) {
    setObjectName(QStringLiteral("dictionaryCard"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(6);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);

    badge_ = new QToolButton(header);
    badge_->setAutoRaise(true);
    badge_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    badge_->setFont(fontFor(this, TextStyle::caption));
    badge_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    badge_->setCursor(Qt::PointingHandCursor);
    badge_->setToolTip(QStringLiteral("切换词典或引擎"));
    tone::apply(badge_, tone::Tone::secondary);
    connect(badge_, &QToolButton::clicked, this, [this] {
        // Built anew on each click, so that it lists the engine options of that moment. popup()
        // returns at once, and the menu frees itself on closing.
        QMenu* menu = buildEngineMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(badge_->mapToGlobal(QPoint(0, badge_->height())));
    });
    headerLayout->addWidget(badge_);
    headerLayout->addStretch(1);

    toggle_ = new QToolButton(header);
    toggle_->setAutoRaise(true);
    toggle_->setIconSize(QSize(12, 12));
    connect(toggle_, &QToolButton::clicked, this, [this] { setCollapsed(!collapsed_); });
    headerLayout->addWidget(toggle_);
    layout_->addWidget(header);

    // Made here but not yet put in the layout; rebuildContent() places it under the content when
    // there is something to copy.
    copyRow_ = new QWidget(this);
    auto* copyLayout = new QHBoxLayout(copyRow_);
    copyLayout->setContentsMargins(0, 0, 0, 0);
    copyLayout->setSpacing(14);
    copyButton_ = new QToolButton(copyRow_);
    copyButton_->setAutoRaise(true);
    copyButton_->setIcon(icons::icon(icons::Symbol::copy));
    copyButton_->setIconSize(QSize(14, 14));
    copyButton_->setToolTip(QStringLiteral("复制词条"));
    connect(copyButton_, &QToolButton::clicked, this, [this] { copy(); });
    copyLayout->addWidget(copyButton_);
    copyLayout->addStretch(1);

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = buildContextMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // An empty menu is never shown and so never closed, which means WA_DeleteOnClose would not
        // free it.
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->popup(mapToGlobal(at));
    });

    if (model_) {
        // The starting value to compare with: the first status change folds or opens the card only
        // if it really differs from the state the card was made in.
        hadNoContent_ = model_->hasNoContent();
        connect(model_, &DictionarySlotModel::statusChanged, this, [this] {
            // A card that turns into "not for this dictionary" folds away, and opens again
            // when it turns back, whatever the user did with the toggle meanwhile.
            const bool noContent = model_->hasNoContent();
            // Only a change in this answer touches the fold. Going from loading to an entry, with
            // content possible in both, leaves a card the user folded as it is.
            if (noContent != hadNoContent_) {
                hadNoContent_ = noContent;
                collapsed_ = noContent;
            }
            rebuildContent();
        });
        connect(model_, &DictionarySlotModel::sourceLabelChanged, this, [this] { updateHeader(); });
    }
    rebuildContent();
}

void DictionaryCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the card is shown, its fold follows the model again, so a fold set by the toggle
    // or by the constructor lasts only until the next show. Without a model it is left alone.
    if (model_ && collapsed_ != model_->hasNoContent()) setCollapsed(model_->hasNoContent());
}

void DictionaryCard::setCollapsed(bool collapsed) {
    // Asking for the present state must not rebuild, since that would discard the content widgets
    // and any text selected in them.
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    rebuildContent();
}

void DictionaryCard::updateHeader() {
    const QString label = model_ ? model_->sourceLabelText() : QString();
    badge_->setText(label + QStringLiteral(" ▾"));
    toggle_->setIcon(icons::icon(collapsed_ ? icons::Symbol::expand : icons::Symbol::collapse));
    toggle_->setToolTip(collapsed_ ? QStringLiteral("展开") : QStringLiteral("折叠"));
}

// Gives text only for an entry or a plain text answer; loading, failures and notices give nothing.
// rebuildContent() uses the same answer to decide whether the copy row appears. A status of kind
// entry must carry its entry, which is dereferenced here unchecked.
std::optional<std::string> DictionaryCard::copyText() const {
    if (!model_) return std::nullopt;
    const auto& status = model_->status();
    if (status.kind == Kind::entry) return DictionarySlotModel::plainText(*status.entry);
    if (status.kind == Kind::text) return status.text;
    return std::nullopt;
}

void DictionaryCard::copy() const {
    const auto text = copyText();
    // Nothing to copy leaves the clipboard as it was, rather than emptying it.
    if (!text || text->empty()) return;
    if (callbacks_.copyToClipboard)
        callbacks_.copyToClipboard(*text);
    else
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
}

// The caller owns the menu through `parent` or by deleting it. The actions capture the card, so
// the menu must not outlive it.
QMenu* DictionaryCard::buildEngineMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    if (callbacks_.engineOptions) {
        for (const auto& option : callbacks_.engineOptions()) {
            QAction* action = menu->addAction(QString::fromStdString(option.title));
            // The card's own engine stays enabled even though it may be in the used set. With own
            // engine "a", used "a" and "b", and options "a", "b" and "c": "a" is ticked, "b" is
            // greyed out and "c" can be picked.
            const bool own = option.id == engineID;
            action->setCheckable(own);
            action->setChecked(own);
            action->setEnabled(own || !usedEngineIDs_.contains(option.id));
            action->setData(QString::fromStdString(option.id));
            // A copy for the handler, which runs long after the loop's reference is gone.
            const std::string id = option.id;
            connect(action, &QAction::triggered, menu, [this, id] {
                if (callbacks_.onSwitchEngine) callbacks_.onSwitchEngine(id);
            });
        }
    }
    if (canRemove_) {
        menu->addSeparator();
        QAction* remove = menu->addAction(QStringLiteral("移除此翻译"));
        connect(remove, &QAction::triggered, menu, [this] {
            if (callbacks_.onRemove) callbacks_.onRemove();
        });
    }
    return menu;
}

// May come back empty, when the card cannot be removed; the caller has to check before showing it.
QMenu* DictionaryCard::buildContextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    if (canRemove_) {
        QAction* remove = menu->addAction(QStringLiteral("移除此翻译"));
        connect(remove, &QAction::triggered, menu, [this] {
            if (callbacks_.onRemove) callbacks_.onRemove();
        });
    }
    return menu;
}

// Brings the whole card in line with the model and the fold. It may run at any time and
// repeatedly: the old content goes first, then the new is built from the current status, and the
// copy row is put back last so that it stays at the bottom.
void DictionaryCard::rebuildContent() {
    updateHeader();
    if (content_) {
        layout_->removeWidget(content_);
        // Deleted later, not at once: the call may come from a signal of a widget inside this
        // content, such as the retry button.
        content_->deleteLater();
        content_ = nullptr;
    }
    layout_->removeWidget(copyRow_);
    copyRow_->hide();
    // A folded card builds nothing. Status changes that arrive meanwhile are not lost, because
    // unfolding reads the status afresh.
    if (collapsed_ || !model_) {
        updateGeometry();
        return;
    }

    const auto& status = model_->status();
    // Every case must set content_, which is used without a check after the switch; a new kind
    // needs a case of its own.
    switch (status.kind) {
    case Kind::entry:
        content_ = buildEntryView(*status.entry);
        break;
    case Kind::text: {
        content_ = new QWidget(this);
        auto* layout = column(content_, 6);
        // A plain text answer has no headword field, so the model's term serves as the title.
        layout->addWidget(
            cardLabel(content_, model_->term(), TextStyle::title2, Level::primary, true, true));
        layout->addWidget(
            cardLabel(content_, status.text, TextStyle::callout, Level::primary, true));
        break;
    }
    case Kind::unsupported:
        content_ = cardLabel(this, status.text, TextStyle::caption, Level::tertiary);
        break;
    case Kind::needsSetup: {
        content_ = new QWidget(this);
        auto* layout = column(content_, 6);
        layout->addWidget(
            cardLabel(content_, status.text, TextStyle::caption, Level::secondary, true));
        break;
    }
    case Kind::failed: {
        content_ = new QWidget(this);
        auto* layout = column(content_, 6);
        auto* message = cardLabel(content_, "⚠ " + status.text, TextStyle::caption, Level::primary);
        tone::apply(message, tone::Tone::error);
        layout->addWidget(message);
        if (model_->systemDictionaryMissing()) {
            layout->addWidget(cardLabel(content_,
                                        "未安装系统词典（dictd）：执行 sudo apt install dict-wn "
                                        "后可离线查英文词",
                                        TextStyle::caption2, Level::tertiary));
        }
        auto* retry = new QPushButton(QStringLiteral("重试"), content_);
        retry->setObjectName(QStringLiteral("retryButton"));
        retry->setFont(fontFor(this, TextStyle::caption));
        retry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The click only asks for a load; the card is redrawn when the model reports
        // statusChanged.
        connect(retry, &QPushButton::clicked, this, [this] {
            if (model_) model_->load();
        });
        layout->addWidget(retry, 0, Qt::AlignLeft);
        break;
    }
    case Kind::loading:
        content_ = new DictionaryCardSkeleton(this);
        // Holds the skeleton at its full height, so the layout cannot squeeze it while loading.
        content_->setMinimumHeight(content_->sizeHint().height());
        break;
    }
    layout_->addWidget(content_);
    // A child made after its parent became visible starts out hidden. The copy row below needs
    // show() as well, having been hidden explicitly above.
    content_->show();
    if (copyText()) {
        layout_->addWidget(copyRow_);
        copyRow_->show();
    }
    updateGeometry();
}

// Stacks title, pronunciations, translations and the first sense, leaving out each part the entry
// has no data for.
QWidget* DictionaryCard::buildEntryView(const CambridgeEntry& entry) {
    auto* view = new QWidget(this);
    auto* layout = column(view, 8);
    layout->addWidget(
        cardLabel(view, entry.headword, TextStyle::title2, Level::primary, true, true));

    // American: its own transcription, else the second general one; British: its own, else
    // the first general one.
    std::optional<std::string> american;
    // With no transcriptions marked by region and general ones "x" and "y", American gets "y" and
    // British "x". With "x" alone, only the British row appears, so one transcription is not shown
    // twice.
    if (!entry.usPhonetics.empty())
        american = entry.usPhonetics.front();
    else if (entry.phonetics.size() >= 2)
        american = entry.phonetics[1];
    std::optional<std::string> british;
    if (!entry.ukPhonetics.empty())
        british = entry.ukPhonetics.front();
    else if (!entry.phonetics.empty())
        british = entry.phonetics.front();
    if (american || british) {
        auto* block = new QWidget(view);
        auto* blockLayout = column(block, 3);
        if (american)
            blockLayout->addWidget(
                buildPhoneticRow(QStringLiteral("美"), *american, "en-US", entry.headword));
        if (british)
            blockLayout->addWidget(
                buildPhoneticRow(QStringLiteral("英"), *british, "en-GB", entry.headword));
        layout->addWidget(block);
    }

    const std::string translations = entry.joinedTranslations();
    if (!translations.empty()) {
        auto* box = new QWidget(view);
        auto* boxLayout = column(box, 2);
        // The part of speech belongs to the translations: an entry without translations does not
        // show it.
        if (!entry.partOfSpeech.empty())
            boxLayout->addWidget(
                cardLabel(box, entry.partOfSpeech, TextStyle::caption, Level::tertiary));
        boxLayout->addWidget(cardLabel(box, translations, TextStyle::body, Level::primary, true));
        box->setObjectName(QStringLiteral("translations"));
        layout->addWidget(box);
    }

    if (!entry.senses.empty()) {
        // Later senses are not shown. A level goes before the definition: "B1" and "to move" give
        // "B1 to move".
        const CambridgeSense& sense = entry.senses.front();
        const std::string definition =
            sense.level.empty() ? sense.definition : sense.level + " " + sense.definition;
        layout->addWidget(headed(view, "英文释义", definition));
        if (!sense.translation.empty())
            layout->addWidget(headed(view, "中文释义", sense.translation));
        // At most three examples, fewer when the sense has fewer; they are numbered from 1.
        const std::size_t shown = std::min<std::size_t>(3, sense.examples.size());
        for (std::size_t i = 0; i < shown; ++i) {
            QWidget* example = headed(view, "例句 " + std::to_string(i + 1), sense.examples[i].text,
                                      sense.examples[i].translation);
            example->setObjectName(QStringLiteral("example"));
            layout->addWidget(example);
        }
    }
    return view;
}

QWidget* DictionaryCard::buildPhoneticRow(const QString& label, const std::string& ipa,
                                          const std::string& voice, const std::string& word) {
    // Starts as a child of the card and moves under the pronunciation block when the caller adds
    // it to that block's layout.
    auto* row = new QWidget(this);
    // The voice doubles as the row's name: "en-US" gives "phonetic-en-US".
    row->setObjectName(QStringLiteral("phonetic-") + QString::fromStdString(voice));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(cardLabel(row, label.toStdString(), TextStyle::callout, Level::secondary));
    layout->addWidget(cardLabel(row, "[" + ipa + "]", TextStyle::callout, Level::primary, true));
    auto* speakButton = new QToolButton(row);
    speakButton->setAutoRaise(true);
    speakButton->setIcon(icons::icon(icons::Symbol::speak));
    speakButton->setIconSize(QSize(12, 12));
    speakButton->setToolTip(QStringLiteral("朗读（") + label + QStringLiteral("音）"));
    // Word and voice are captured by copy, since the references end with this call. The headword
    // is what gets spoken, not the transcription.
    connect(speakButton, &QToolButton::clicked, this, [this, word, voice] {
        if (callbacks_.speak) callbacks_.speak(word, voice);
    });
    layout->addWidget(speakButton);
    layout->addStretch(1);
    return row;
}

} // namespace quillora::app
