#include "app/UI/Settings/GlossarySettingsPresenter.hpp"

#include "app/App/SettingsObserver.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/GlossaryStore.hpp"

#include <QFileDialog>

namespace quillora::app {

namespace {

QString text(const std::exception& error) {
    return QString::fromStdString(FriendlyErrors::message(error));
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
    // The inputs empty after every add; one the store refused (a full glossary among others)
    // says why beside the button.
    if (!store_) {
        view_.setAddProblem(QString::fromUtf8("未能添加：术语表数据库未能打开"));
    } else {
        try {
            store_->add(term);
            view_.setAddProblem({});
        } catch (const std::exception& error) {
            view_.setAddProblem(QString::fromUtf8("未能添加：") + text(error));
        }
    }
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
    if (path.isEmpty()) return;
    view_.setImportProblem({});
    // Reading, checking and splitting a file of up to 64 MiB happens off the interface thread;
    // what comes back is at most a full glossary's terms, added here in a moment.
    runOffMainThread(
        alive_, [file = path.toStdString()] { return GlossaryStore::readCSVFile(file); },
        [this](std::optional<std::vector<GlossaryTerm>> terms, std::exception_ptr error) {
            if (!terms) {
                // A file that cannot be read as UTF-8 text stops the import without a word;
                // the log keeps why.
                Log::ui().error("导入术语表失败：%{public}s", FriendlyErrors::message(error));
                return;
            }
            if (store_) {
                try {
                    // How many terms came in is not shown.
                    store_->importTerms(*terms);
                } catch (const std::exception& error) {
                    // The terms before the one that failed stay, and the pane says where it
                    // stopped.
                    view_.setImportProblem(text(error));
                }
            }
            reload();
            emit promptInputsChanged();
        });
}

void GlossarySettingsPresenter::chooseExportFile() {
    if (!store_) return;
    std::string csv;
    try {
        csv = store_->exportCSV();
    } catch (const std::exception& error) {
        Log::ui().error("读取术语表失败：%{public}s", FriendlyErrors::message(error));
        return;
    }
    if (csv.empty()) return;
    QFileDialog* dialog = makeDialog(QString::fromUtf8("导出术语表"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QString::fromUtf8("CSV 文件 (*.csv)")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("glossary.csv"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, csv](const QString& path) { exportTo(path, csv); });
    dialog->open();
}

void GlossarySettingsPresenter::exportTo(const QString& path, const std::string& csv) {
    if (path.isEmpty()) return;
    try {
        writeFileAtomically(path.toStdString(), csv);
    } catch (const std::exception& error) {
        // The dialog has closed as after a save: a file that was not written must say so.
        view_.setExportProblem(QString::fromUtf8("导出失败：") + text(error));
        return;
    }
    view_.setExportProblem({});
}

} // namespace quillora::app
