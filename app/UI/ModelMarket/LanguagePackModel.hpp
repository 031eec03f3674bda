#pragma once

#include "core/Config/UserDefaults.hpp"
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {
class Clock;
class SystemTranslator;
} // namespace quillora

namespace quillora::app {

class PackageInstaller;

// The on-device translator's missing language data, for the model market: the directions a
// translation found without their Apertium pair (kept by the prompter across launches), each
// with the Debian package that provides it. "下载" asks the desktop's package installer
// (PackageKit) for that package and waits for it at most `attemptLimitSeconds`; without an
// installer it shows the apt command to run instead. A direction is installed when its mode
// file is there, which each revalidate() checks, so packages installed elsewhere drop out.
// Interface thread only; the installation waits on a thread of its own.
class LanguagePackModel final : public QObject {
    Q_OBJECT
public:
    using Pair = SystemLanguagePackPrompter::MissingPair;
    static constexpr std::uint64_t attemptLimitSeconds = 180;
    // "未完成——下载可能仍在后台进行，稍后重新打开本页会自动核对"
    static const char* unfinishedText;

    struct Row {
        Pair pair;
        // "英语 → 西班牙语": the languages' Chinese names, else their codes.
        std::string title;
        // The package that provides the direction; absent when Debian packages none.
        std::optional<std::string> package;
        bool downloading = false;
    };

    // Borrows the prompter and `clock` (the attempt's time limit; it must outlive every
    // attempt, as the system clock does) for its lifetime.
    LanguagePackModel(SystemLanguagePackPrompter& prompter,
                      std::shared_ptr<SystemTranslator> translator,
                      std::shared_ptr<PackageInstaller> installer, Clock& clock,
                      QObject* parent = nullptr);
    ~LanguagePackModel() override;

    std::vector<Row> rows() const;
    bool isEmpty() const { return prompter_.missingPairs().empty(); }
    const std::optional<std::string>& status() const { return status_; }
    // The command to copy when no installer answers, after "下载" was pressed.
    const std::optional<std::string>& manualCommand() const { return manualCommand_; }

    // Drops every listed direction whose language data is installed now.
    void revalidate();
    // Installs the package of the direction with that identity ("en→es").
    void download(const std::string& pairID);

    // "sudo apt install apertium-fr-es"
    static std::string aptCommand(const std::string& package);

signals:
    void changed();

private:
    void finish(const Pair& pair, bool installerSucceeded);

    SystemLanguagePackPrompter& prompter_;
    std::shared_ptr<SystemTranslator> translator_;
    std::shared_ptr<PackageInstaller> installer_;
    Clock& clock_;
    std::optional<Pair> downloading_;
    std::optional<std::string> status_;
    std::optional<std::string> manualCommand_;
    UserDefaults::Observation listChanges_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
