#include "app/UI/Settings/GlossarySettingsPresenter.hpp"

#include "app/App/SettingsObserver.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/GlossaryStore.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace quillora::app {

namespace {

QString text(const std::exception& error) {
    return QString::fromStdString(FriendlyErrors::message(error));
}

// "第 4、7 行" for at most a handful of lines, then how many more.
QString lineList(const std::vector<std::size_t>& lines) {
    constexpr std::size_t shown = 8;
    QStringList numbers;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i)
        numbers << QString::number(lines[i]);
    QString list =
        QString::fromUtf8("第 ") + numbers.join(QString::fromUtf8("、")) + QString::fromUtf8(" 行");
    if (lines.size() > shown)
        list += QString::fromUtf8(" 等 %1 行").arg(static_cast<qulonglong>(lines.size()));
    return list;
}

} // namespace

GlossarySettingsPresenter::GlossarySettingsPresenter(GlossarySettingsView& view,
                                                     AppSettings& settings, GlossaryStore* store)
    : QObject(&view), view_(view), settings_(settings), store_(store) {
    GlossarySettingsView* v = &view;
    connect(v, &GlossarySettingsView::personaChosen, this, [this](TranslationPersona persona) {
        // Written first, so the refresh carries the new persona.
        settings_.setTranslationPersona(persona);
        emit promptInputsChanged();
    });
    connect(v, &GlossarySettingsView::addRequested, this, &GlossarySettingsPresenter::add);
    connect(v, &GlossarySettingsView::priorityChosen, this,
            &GlossarySettingsPresenter::setPriority);
    connect(v, &GlossarySettingsView::deleteRequested, this, &GlossarySettingsPresenter::remove);
    connect(v, &GlossarySettingsView::importRequested, this,
            &GlossarySettingsPresenter::chooseImportFile);
    connect(v, &GlossarySettingsView::exportRequested, this,
            &GlossarySettingsPresenter::chooseExportFile);
    connect(v, &GlossarySettingsView::appeared, this, &GlossarySettingsPresenter::reload);

    // A persona switched elsewhere shows at once.
    observer_ = std::make_unique<SettingsObserver>(settings_.defaults());
    connect(observer_.get(), &SettingsObserver::changed, this,
            [this] { view_.setPersona(settings_.translationPersona()); });
    view_.setPersona(settings_.translationPersona());
    view_.setStoreAvailable(store_ != nullptr);
    reload();
}

GlossarySettingsPresenter::~GlossarySettingsPresenter() {
    // A dialog still open belongs to the window, not to the pane that is going.
    if (dialog_) dialog_->deleteLater();
}

void GlossarySettingsPresenter::reload() {
    std::vector<GlossaryTerm> terms;
    if (store_) {
        try {
            terms = store_->all();
        } catch (const std::exception& error) {
            // An unreadable glossary shows empty; the log keeps why.
            Log::ui().error("读取术语表失败：%{public}s", FriendlyErrors::message(error));
        }
    }
    view_.setTerms(terms);
}

void GlossarySettingsPresenter::add(const GlossaryTerm& term) {
    if (!store_) return;
    try {
        store_->add(term);
    } catch (const std::exception& error) {
        view_.setAddProblem(QString::fromUtf8("未能添加：") + text(error));
        return;
    }
    view_.setAddProblem({});
    view_.clearInputs();
    reload();
    emit promptInputsChanged();
}

void GlossarySettingsPresenter::setPriority(std::int64_t id, int priority) {
    if (!store_) return;
    try {
        store_->setPriority(id, priority);
    } catch (const std::exception& error) {
        Log::ui().error("更新术语优先级失败：%{public}s", FriendlyErrors::message(error));
    }
    reload();
    emit promptInputsChanged();
}

void GlossarySettingsPresenter::remove(std::int64_t id) {
    if (!store_) return;
    try {
        store_->remove(id);
    } catch (const std::exception& error) {
        Log::ui().error("删除术语失败：%{public}s", FriendlyErrors::message(error));
    }
    reload();
    emit promptInputsChanged();
}

QFileDialog* GlossarySettingsPresenter::makeDialog(const QString& title) {
    if (dialog_) dialog_->deleteLater();
    // The toolkit's own dialog: the same on every desktop, and never a portal that blocks.
    auto* dialog = new QFileDialog(view_.window(), title);
    dialog->setObjectName(QStringLiteral("glossaryFileDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    return dialog;
}

void GlossarySettingsPresenter::chooseImportFile() {
    if (!store_) return;
    QFileDialog* dialog = makeDialog(QString::fromUtf8("导入术语表"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QString::fromUtf8("CSV 文件 (*.csv)"),
                            QString::fromUtf8("文本文件 (*.txt)"),
                            QString::fromUtf8("所有文件 (*)")});
    connect(dialog, &QFileDialog::fileSelected, this, &GlossarySettingsPresenter::importFile);
    dialog->open();
}

void GlossarySettingsPresenter::importFile(const QString& path) {
    if (!store_ || path.isEmpty()) return;
    try {
        const GlossaryStore::CSVImport result = store_->importCSVFileReporting(path.toStdString());
        QString report = QString::fromUtf8("已导入 %1 条术语").arg(result.added);
        if (!result.skippedLines.empty())
            report += QString::fromUtf8("；%1未导入（缺少原文或译文、字段过长或列数过多）")
                          .arg(lineList(result.skippedLines));
        view_.setTransferReport(report, result.added == 0 && !result.skippedLines.empty());
    } catch (const std::exception& error) {
        view_.setTransferReport(QString::fromUtf8("导入失败，未导入任何术语：") + text(error),
                                true);
    }
    reload();
    emit promptInputsChanged();
}

void GlossarySettingsPresenter::chooseExportFile() {
    if (!store_) return;
    std::string csv;
    int terms = 0;
    try {
        csv = store_->exportCSV();
        terms = static_cast<int>(store_->count());
    } catch (const std::exception& error) {
        view_.setTransferReport(QString::fromUtf8("导出失败：") + text(error), true);
        return;
    }
    if (terms == 0) return;
    QFileDialog* dialog = makeDialog(QString::fromUtf8("导出术语表"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QString::fromUtf8("CSV 文件 (*.csv)")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("glossary.csv"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, csv, terms](const QString& path) { exportTo(path, csv, terms); });
    dialog->open();
}

void GlossarySettingsPresenter::exportTo(const QString& path, const std::string& csv, int terms) {
    if (path.isEmpty()) return;
    try {
        writeFileAtomically(path.toStdString(), csv);
    } catch (const std::exception& error) {
        view_.setTransferReport(QString::fromUtf8("导出失败：") + text(error), true);
        return;
    }
    view_.setTransferReport(
        QString::fromUtf8("已导出 %1 条术语到 %2").arg(terms).arg(QFileInfo(path).fileName()),
        false);
}

} // namespace quillora::app
