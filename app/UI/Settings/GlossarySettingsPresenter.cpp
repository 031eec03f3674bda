#include "app/UI/Settings/GlossarySettingsPresenter.hpp"

#include "app/App/SettingsObserver.hpp"
#include "app/UI/Settings/GlossarySettingsView.hpp"
#include "core/Base/AtomicFile.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Persistence/GlossaryStore.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace quillora::app {

namespace {

QString text(const std::exception& error) {
    return QString::fromStdString(FriendlyErrors::message(error));
}

QString text(std::exception_ptr error) {
    return QString::fromStdString(FriendlyErrors::message(error));
}

} // namespace

GlossarySettingsPresenter::GlossarySettingsPresenter(GlossarySettingsView& view,
                                                     AppSettings& settings,
                                                     std::shared_ptr<GlossaryLane> lane,
                                                     QString& folder)
    : QObject(&view), view_(view), settings_(settings), lane_(std::move(lane)), folder_(folder) {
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

GlossaryLane::Answer GlossarySettingsPresenter::whileHere(GlossaryLane::Answer then) {
    return [alive = std::weak_ptr<int>(alive_),
            then = std::move(then)](std::optional<Outcome> outcome, std::exception_ptr error) {
        if (!alive.expired()) then(std::move(outcome), error);
    };
}

void GlossarySettingsPresenter::submitListing(const char* what, GlossaryLane::Work work,
                                              GlossaryLane::Answer then) {
    ++listingsDue_;
    lane_->submit(what, std::move(work), whileHere(std::move(then)));
}

void GlossarySettingsPresenter::showListing(const std::optional<Outcome>& outcome,
                                            std::exception_ptr error, bool sayWhyUnread) {
    --listingsDue_;
    if (outcome && outcome->terms) listed_ = *outcome->terms;
    // Only the last listing due shows: the ones before it were read before the changes still
    // to come, which the list shows already (a step) or will show with theirs.
    if (listingsDue_ > 0) return;
    if (outcome && outcome->terms) {
        view_.setTerms(*listed_);
        view_.setReadProblem({});
        return;
    }
    // A glossary that could not be read is not shown as an empty one: the rows go back to the
    // glossary as last read (a step never made with them), and the pane says why.
    if (listed_) view_.setTerms(*listed_);
    if (!sayWhyUnread) return;
    const std::exception_ptr why = outcome ? outcome->readProblem : error;
    Log::ui().error("读取术语表失败：%{public}s", FriendlyErrors::message(why));
    view_.setReadProblem(QString::fromUtf8("未能读取术语表：") + text(why));
}

void GlossarySettingsPresenter::reload() {
    if (!lane_) {
        view_.setTerms({});
        return;
    }
    submitListing("读取术语表", &GlossaryLane::list,
                  [this](std::optional<Outcome> outcome, std::exception_ptr error) {
                      showListing(outcome, error);
                  });
}

void GlossarySettingsPresenter::add(const GlossaryTerm& term) {
    // The inputs empty at every add; one the store refused (a full glossary among others) says
    // why beside the button once its answer comes.
    view_.clearInputs();
    if (!lane_) {
        view_.setAddProblem(QString::fromUtf8("未能添加：术语表数据库未能打开"));
        view_.setTerms({});
        emit promptInputsChanged();
        return;
    }
    submitListing(
        "添加术语",
        [term](GlossaryStore& store) {
            return GlossaryLane::changeThenList(store, [&](GlossaryStore& s) { s.add(term); });
        },
        [this](std::optional<Outcome> outcome, std::exception_ptr error) {
            const std::exception_ptr refused = outcome ? outcome->problem : error;
            view_.setAddProblem(refused ? QString::fromUtf8("未能添加：") + text(refused)
                                        : QString());
            // Without an outcome the add's own problem says why.
            showListing(outcome, error, outcome.has_value());
        });
}

void GlossarySettingsPresenter::changeQuietly(const char* what,
                                              std::function<void(GlossaryStore&)> change) {
    if (!lane_) return;
    submitListing(
        what,
        [change = std::move(change)](GlossaryStore& store) {
            return GlossaryLane::changeThenList(store, change);
        },
        [this, what](std::optional<Outcome> outcome, std::exception_ptr error) {
            const std::exception_ptr failed = outcome ? outcome->problem : error;
            if (failed)
                Log::ui().error("%{public}s失败：%{public}s", what,
                                FriendlyErrors::message(failed));
            // The list shows what is stored: a step that failed goes back.
            showListing(outcome, error);
        });
}

void GlossarySettingsPresenter::setPriority(std::int64_t id, int priority) {
    changeQuietly("更新术语优先级",
                  [id, priority](GlossaryStore& s) { s.setPriority(id, priority); });
}

void GlossarySettingsPresenter::remove(std::int64_t id) {
    changeQuietly("删除术语", [id](GlossaryStore& s) { s.remove(id); });
}

QFileDialog* GlossarySettingsPresenter::makeDialog(const QString& title) {
    if (dialog_) dialog_->deleteLater();
    // The toolkit's own dialog: the same on every desktop, and never a portal that blocks.
    auto* dialog = new QFileDialog(view_.window(), title);
    dialog->setObjectName(QStringLiteral("glossaryFileDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDirectory(!folder_.isEmpty() && QDir(folder_).exists() ? folder_ : QDir::homePath());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) folder_ = QFileInfo(path).absolutePath();
    });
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
    if (!lane_) {
        // Nothing reaches storage; the list and the prompts stay empty.
        view_.setTerms({});
        emit promptInputsChanged();
        return;
    }
    // Reading, checking and splitting a file of up to 64 MiB, and adding what it holds, all on
    // the lane. A confirmed import goes through even when the pane is left meanwhile.
    submitListing(
        "导入术语表",
        [file = path.toStdString()](GlossaryStore& store) {
            std::vector<GlossaryTerm> terms;
            try {
                terms = GlossaryStore::readCSVFile(file);
            } catch (const HistoryStoreError&) {
                // Not a change: the glossary stays as it is.
                Outcome unread = GlossaryLane::list(store);
                unread.problem = std::current_exception();
                return unread;
            }
            return GlossaryLane::changeThenList(store,
                                                [&](GlossaryStore& s) { s.importTerms(terms); });
        },
        [this](std::optional<Outcome> outcome, std::exception_ptr error) {
            if (!outcome) {
                // No thread, or no connection: the file was never read.
                view_.setImportProblem(text(error));
            } else if (!outcome->changed) {
                // A file that cannot be read as UTF-8 text stops the import without a word;
                // the log keeps why.
                Log::ui().error("导入术语表失败：%{public}s",
                                FriendlyErrors::message(outcome->problem));
            } else if (outcome->problem) {
                // The terms before the one that failed stay, and the pane says where it
                // stopped. How many terms came in is not shown.
                view_.setImportProblem(text(outcome->problem));
            }
            showListing(outcome, error, outcome.has_value());
        });
}

void GlossarySettingsPresenter::chooseExportFile() {
    if (!lane_) return;
    view_.setExportProblem({});
    lane_->submit(
        "导出术语表",
        [](GlossaryStore& store) {
            Outcome outcome;
            outcome.csv = store.exportCSV();
            return outcome;
        },
        whileHere([this](std::optional<Outcome> outcome, std::exception_ptr error) {
            if (!outcome) {
                Log::ui().error("读取术语表失败：%{public}s", FriendlyErrors::message(error));
                view_.setExportProblem(QString::fromUtf8("导出失败：") + text(error));
                return;
            }
            if (outcome->csv.empty()) return;
            QFileDialog* dialog = makeDialog(QString::fromUtf8("导出术语表"));
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->setNameFilters({QString::fromUtf8("CSV 文件 (*.csv)")});
            dialog->setDefaultSuffix(QStringLiteral("csv"));
            dialog->selectFile(QStringLiteral("glossary.csv"));
            connect(dialog, &QFileDialog::fileSelected, this,
                    [this, csv = std::move(outcome->csv)](const QString& path) {
                        exportTo(path, csv);
                    });
            dialog->open();
        }));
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
