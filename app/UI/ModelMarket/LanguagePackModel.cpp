// Threads: download() starts one background thread per attempt, which only calls the
// installer through SystemTranslationRace (whose own timer ends the wait after the limit) and
// then posts the outcome to the interface thread with MainThread::postWhileAlive. The thread
// owns copies of everything it uses (the installer's shared pointer, the package names, the
// pair) except the clock, which outlives it; it takes no lock and waits on nothing of the
// interface thread, and the interface thread never waits for it, so nothing can deadlock. The
// outcome cannot be lost: the race resolves exactly once, and a model destroyed meanwhile
// simply drops it.
#include "app/UI/ModelMarket/LanguagePackModel.hpp"

#include "app/Platform/Packages/PackageInstaller.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Engines/SystemTranslation/ApertiumLanguagePairs.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRace.hpp"
#include "core/Engines/SystemTranslation/SystemTranslator.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/LanguageNames.hpp"

namespace quillora::app {

const char* LanguagePackModel::unfinishedText =
    "未完成——下载可能仍在后台进行，稍后重新打开本页会自动核对";

namespace {

std::string title(const SystemLanguagePackPrompter::MissingPair& pair) {
    return LanguageNames::name(pair.source) + " → " + LanguageNames::name(pair.target);
}

} // namespace

LanguagePackModel::LanguagePackModel(SystemLanguagePackPrompter& prompter,
                                     std::shared_ptr<SystemTranslator> translator,
                                     std::shared_ptr<PackageInstaller> installer, Clock& clock,
                                     QObject* parent)
    : QObject(parent), prompter_(prompter), translator_(std::move(translator)),
      installer_(std::move(installer)), clock_(clock) {
    listChanges_ = prompter_.observeMissingPairs([this] { emit changed(); });
}

LanguagePackModel::~LanguagePackModel() = default;

std::string LanguagePackModel::aptCommand(const std::string& package) {
    return "sudo apt install " + package;
}

std::vector<LanguagePackModel::Row> LanguagePackModel::rows() const {
    std::vector<Row> out;
    for (const Pair& pair : prompter_.missingPairs()) {
        Row row{pair, title(pair), std::nullopt, downloading_ == pair};
        if (translator_) {
            const SystemLanguageAvailability availability =
                translator_->availability(pair.source, pair.target);
            if (availability.status == SystemLanguageAvailability::Status::supported)
                row.package = availability.package;
        }
        out.push_back(std::move(row));
    }
    return out;
}

void LanguagePackModel::revalidate() {
    if (!translator_) return;
    const std::vector<Pair> snapshot = prompter_.missingPairs();
    for (const Pair& pair : snapshot) {
        if (pair.source == "auto" || pair.target == "auto") continue;
        if (translator_->availability(pair.source, pair.target).status ==
            SystemLanguageAvailability::Status::installed)
            prompter_.notePackInstalled(pair.source, pair.target);
    }
}

void LanguagePackModel::download(const std::string& pairID) {
    std::optional<Row> chosen;
    for (Row& row : rows())
        if (row.pair.id() == pairID) chosen = std::move(row);
    if (!chosen || !chosen->package) return;
    status_.reset();
    manualCommand_.reset();
    if (!installer_ || !installer_->isAvailable()) {
        manualCommand_ = aptCommand(*chosen->package);
        status_ = "未找到桌面的软件安装服务（PackageKit）。请在终端中运行下面的命令，装好后重新打开"
                  "本页：";
        emit changed();
        return;
    }
    downloading_ = chosen->pair;
    emit changed();

    std::shared_ptr<PackageInstaller> installer = installer_;
    const std::vector<std::string> packages = {*chosen->package};
    const Pair pair = chosen->pair;
    Clock* clock = &clock_;
    std::weak_ptr<const void> alive = alive_;
    LanguagePackModel* self = this;
    const bool started = BackgroundThreads::start([installer, packages, pair, clock, alive, self] {
        bool succeeded = false;
        try {
            SystemTranslationRace::run(
                attemptLimitSeconds,
                [installer, packages](std::stop_token stop) { installer->install(packages, stop); },
                *clock);
            succeeded = true;
        } catch (const std::exception& error) {
            Log::app().notice("语言包安装未完成：%{public}s", FriendlyErrors::message(error));
        }
        MainThread::postWhileAlive(alive,
                                   [self, pair, succeeded] { self->finish(pair, succeeded); });
    });
    if (!started) {
        Log::app().notice("语言包安装未完成：%{public}s",
                          std::string(BackgroundThreads::startFailureMessage));
        finish(pair, false);
    }
}

void LanguagePackModel::finish(const Pair& pair, bool installerSucceeded) {
    if (downloading_ == pair) downloading_.reset();
    // The installer's word is not enough: the direction counts as installed when its mode is.
    const bool installed = installerSucceeded && translator_ &&
                           translator_->availability(pair.source, pair.target).status ==
                               SystemLanguageAvailability::Status::installed;
    if (installed) {
        status_ = title(pair) + " 已安装";
        prompter_.notePackInstalled(pair.source, pair.target);
    } else {
        status_ = unfinishedText;
    }
    emit changed();
}

} // namespace quillora::app
