/*
 * Lays out a built-in service's header and description, then adds a settings card for the two
 * services that have one. User actions leave as signals carrying engine or model identifiers,
 * while the setters write values into the widgets with the widgets' own signals blocked. Widgets
 * of a card that was not added stay null, and the setters return early on that, so a caller may
 * use them on a pane of another service.
 */
#include "app/UI/Settings/BuiltInServiceDetailView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/SettingsForm.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillora::app {

using settingsform::qs;

BuiltInServiceDetailView::BuiltInServiceDetailView(const BuiltInService& service, QWidget* parent)
    : QWidget(parent), serviceID_(service.id) {
    setObjectName(QStringLiteral("builtInServiceDetail"));
    QVBoxLayout* column = makeDetailColumn(this, 12);
    QWidget* header = detailHeader(service.id, qs(service.name),
                                   QString::fromUtf8("内置 · 始终可用"), ServiceColour::green);
    // The header is built by a shared helper, so its badge is looked up among the children. It is
    // kept because the text and colour set here are only the starting values, which
    // setAvailability() can replace.
    badge_ = header->findChild<TypeBadge*>();
    column->addWidget(header);
    QLabel* detail = mainview::makeLabel(this, qs(service.detail), mainview::TextStyle::callout,
                                         mainview::Level::secondary);
    detail->setObjectName(QStringLiteral("serviceDescription"));
    column->addWidget(detail);
    if (service.id == "local.llm") addLocalModelCard(column);
    if (service.id == "local.fast") addDefaultEngineCard(column);
}

void BuiltInServiceDetailView::addDefaultEngineCard(QVBoxLayout* column) {
    auto* card = new DetailCard(this);
    enginePicker_ = new QComboBox;
    enginePicker_->setObjectName(QStringLiteral("defaultEnginePicker"));
    enginePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox emits activated only when the user picks an entry, also when it is the one already
    // shown. The identifier travels as item data, so the visible title can change without
    // affecting what is stored.
    connect(enginePicker_, &QComboBox::activated, this, [this](int index) {
        emit defaultEngineChosen(enginePicker_->itemData(index).toString().toStdString());
    });
    card->addRow(new DetailRow(QString::fromUtf8("默认引擎"),
                               QString::fromUtf8("划词与主窗口优先使用的翻译服务"), enginePicker_));
    column->addWidget(card);
}

void BuiltInServiceDetailView::addLocalModelCard(QVBoxLayout* column) {
    auto* card = new DetailCard(this);
    card->setObjectName(QStringLiteral("localModelCard"));

    // One container holds the ready mark, the picker and the download button, because the row
    // takes a single trailing widget. setLocalModels() shows either the first two or the button.
    auto* trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* ready = new QLabel(trailing);
    ready->setObjectName(QStringLiteral("modelReadyMark"));
    ready->setToolTip(QString::fromUtf8("已就绪"));
    ready->setAccessibleName(QString::fromUtf8("已就绪"));
    ready->setPixmap(icons::mark(icons::Symbol::done, colourOf(ServiceColour::green)).pixmap(16));
    readyMark_ = ready;
    row->addWidget(ready);
    modelPicker_ = new QComboBox(trailing);
    modelPicker_->setObjectName(QStringLiteral("localModelPicker"));
    modelPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        emit modelChosen(modelPicker_->itemData(index).toString().toStdString());
    });
    row->addWidget(modelPicker_);
    download_ = new QPushButton(QString::fromUtf8("去模型市场下载"), trailing);
    download_->setObjectName(QStringLiteral("downloadModelsButton"));
    download_->setDefault(true);
    connect(download_, &QPushButton::clicked, this,
            &BuiltInServiceDetailView::modelMarketRequested);
    row->addWidget(download_);
    auto* models = new DetailRow(QString::fromUtf8("本地模型"),
                                 QString::fromUtf8("下载一次即永久离线可用"), trailing);
    // The row creates this label. It is kept so that setLocalModels() can swap the download hint
    // for the number of installed models.
    modelSubtitle_ = models->subtitleLabel();
    card->addRow(models);
    card->addDivider();

    market_ = new QPushButton(QString::fromUtf8("打开模型市场"));
    market_->setObjectName(QStringLiteral("openModelMarketButton"));
    connect(market_, &QPushButton::clicked, this, &BuiltInServiceDetailView::modelMarketRequested);
    card->addRow(new DetailRow(QString::fromUtf8("模型管理"),
                               QString::fromUtf8("下载更多模型，或删除已装模型释放空间"), market_));
    card->addDivider();

    mirror_ = new SwitchToggle(SwitchToggle::Size::small);
    mirror_->setObjectName(QStringLiteral("mirrorSwitch"));
    mirror_->setAccessibleName(QString::fromUtf8("国内镜像下载"));
    connect(mirror_, &SwitchToggle::toggled, this, &BuiltInServiceDetailView::mirrorToggled);
    // The blank subtitle is a placeholder until setMirror() writes the mirror's name into the
    // label taken from the row below.
    auto* mirrorRow =
        new DetailRow(QString::fromUtf8("国内镜像下载"), QStringLiteral(" "), mirror_);
    mirrorSubtitle_ = mirrorRow->subtitleLabel();
    card->addRow(mirrorRow);
    column->addWidget(card);
    // Puts the card into its nothing-installed state before any data arrives. It must follow the
    // creation of the subtitle, mark, picker and button, because setLocalModels() checks only the
    // picker for null before using them all.
    setLocalModels({}, std::nullopt);
}

void BuiltInServiceDetailView::setDefaultEngineOptions(const std::vector<EngineOption>& options,
                                                       const std::string& current) {
    if (!enginePicker_) return;
    // Stays in force until the method returns, so neither clearing, filling nor selecting sends
    // out a signal from the picker.
    const QSignalBlocker quiet(enginePicker_);
    enginePicker_->clear();
    for (const auto& [id, title] : options)
        enginePicker_->addItem(qs(title), qs(id));
    // findData() returns -1 for an engine that is not listed, and index -1 leaves the picker
    // without a selection. This also replaces the first entry, which QComboBox selects by itself
    // when items are added to an empty list.
    enginePicker_->setCurrentIndex(enginePicker_->findData(qs(current)));
}

void BuiltInServiceDetailView::setLocalModels(const std::vector<ModelSpec>& installed,
                                              const std::optional<std::string>& activeID) {
    if (!modelPicker_) return;
    // This one flag decides the subtitle, the download button, the ready mark and the picker
    // together, so the card cannot mix the installed and the empty state.
    const bool none = installed.empty();
    modelSubtitle_->setText(none ? QString::fromUtf8("下载一次即永久离线可用")
                                 : QString::fromUtf8("已安装 %1 个，切换即时生效")
                                       .arg(static_cast<int>(installed.size())));
    download_->setVisible(none);
    readyMark_->setVisible(!none);
    modelPicker_->setVisible(!none);
    const QSignalBlocker quiet(modelPicker_);
    modelPicker_->clear();
    // The quantization is part of the label so that two variants of one model can be told apart;
    // the identifier behind it is what modelChosen reports.
    for (const ModelSpec& model : installed)
        modelPicker_->addItem(qs(model.name + " · " + model.quantization), qs(model.id));
    // With models a, b and c installed, active c gives index 2. An active d, or none, gives -1 and
    // then 0. With nothing installed the index stays -1, as there is no entry to select. The
    // fallback changes only what is shown: no choice is reported.
    int index = activeID ? modelPicker_->findData(qs(*activeID)) : -1;
    // No active model among them reads as the first installed one.
    if (index < 0 && !none) index = 0;
    modelPicker_->setCurrentIndex(index);
}

void BuiltInServiceDetailView::setMirror(bool on, const QString& mirrorName) {
    if (!mirror_) return;
    // The switch's toggled signal is forwarded as mirrorToggled, so an unblocked setChecked()
    // could report a value read from the settings as a user's choice.
    const QSignalBlocker quiet(mirror_);
    mirror_->setChecked(on);
    mirrorSubtitle_->setText(mirrorName + QString::fromUtf8(" 加速，境内网络更快"));
}

void BuiltInServiceDetailView::setAvailability(const QString& text, ServiceColour colour) {
    // The lookup in the constructor yields null if the header holds no badge, and the call then
    // does nothing.
    if (badge_) badge_->setBadge(text, colour);
}

} // namespace quillora::app
