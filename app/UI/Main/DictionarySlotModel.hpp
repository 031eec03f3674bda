#pragma once

#include "core/Dictionaries/OfflineDictionaryService.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "core/Engines/CambridgeEntry.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

// The model of the main window's dictionary card: for one term and one target language it
// picks the sources, runs the look-up off the interface thread, publishes a status and the
// name of the source that answered, keeps a process-wide cache of finished outcomes and
// offers every shown text or entry to the vocabulary book.
//
// Short Chinese terms (CJK, at most 8 characters, no space) ask the system dictionary and
// then CC-CEDICT; every other term must pass the English word test (phrases and sentences do
// not) and asks the online dictionary, retries once with the word a short system entry points
// to, and falls back to the system dictionary and the CMUdict pronunciation.
//
// Lives on the interface thread; every member is read and written there. A look-up replaced
// by a newer load() or outlived by its model publishes nothing.
class DictionarySlotModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sourceLabel READ sourceLabelText NOTIFY sourceLabelChanged)
    Q_PROPERTY(bool hasNoContent READ hasNoContent NOTIFY statusChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY statusChanged)

public:
    // What the card shows.
    struct Status {
        enum class Kind { entry, text, unsupported, needsSetup, failed, loading };
        Kind kind = Kind::loading;
        // The message of unsupported, needsSetup and failed; the text of text.
        std::string text;
        // Present exactly for entry.
        std::optional<CambridgeEntry> entry;

        static Status ofEntry(CambridgeEntry e) { return {Kind::entry, {}, std::move(e)}; }
        static Status ofText(std::string t) { return {Kind::text, std::move(t), {}}; }
        static Status unsupported(std::string m) { return {Kind::unsupported, std::move(m), {}}; }
        static Status needsSetup(std::string m) { return {Kind::needsSetup, std::move(m), {}}; }
        static Status failed(std::string m) { return {Kind::failed, std::move(m), {}}; }
        static Status loading() { return {}; }
        bool operator==(const Status&) const = default;
    };

    // Hands the term and the shown text to the vocabulary book (the shell decides whether
    // auto-capture is on and cuts the preview). Called on the interface thread.
    using RecordLookup = std::function<void(const std::string& term, const std::string& rendered)>;

    // Everything the look-up uses, shared with the look-up's thread so that it may outlive
    // the model. Any of them may be null: a missing source simply does not answer.
    struct Services {
        std::shared_ptr<const CambridgeDictionaryEngine> online;
        // Asked before the term goes to the online dictionary; may block for the user, which
        // is why look-ups run on threads of their own and never on a pool thread.
        ConsentCallback consent;
        std::shared_ptr<OfflineDictionaryService> offline;
        std::shared_ptr<const SystemDictionary> system;
        RecordLookup recordLookup;
    };

    static constexpr std::size_t cacheCapacity = 64;

    // Source names.
    static constexpr const char* onlineLabel = "剑桥词典";
    static constexpr const char* systemLabel = "系统词典";
    static constexpr const char* cedictLabel = "CC-CEDICT";
    static constexpr const char* englishChineseLabel = "CC-CEDICT 英汉";
    static constexpr const char* cmudictLabel = "CMUdict";

    // Messages.
    static constexpr const char* notAWordMessage = "词典适用于单词或短语";
    static constexpr const char* notInSystemMessage = "系统词典无此词条";
    static constexpr const char* notFoundMessage = "未找到该词条";
    static constexpr const char* privacyMessage = "隐私模式下在线词典已停用";
    static constexpr const char* genericFailureMessage = "词典查询失败，请重试";
    // needsSetup when dictionaries are installed but none is Chinese, and when none is.
    static constexpr const char* noChineseDictionaryMessage =
        "尚未安装中文系统词库：把 dictd 格式的汉英词典（.index 与 .dict.dz 文件）放进 "
        "/usr/share/dictd 即可离线查中文词";
    static constexpr const char* noSystemDictionaryMessage =
        "尚未安装系统词典：执行 sudo apt install dict-wn 可离线查英文词；汉英词典需 dictd "
        "格式，放进 /usr/share/dictd 即可";

    // `term` is trimmed of white space and line breaks. Starts nothing.
    DictionarySlotModel(const std::string& term, std::string targetLanguage, Services services,
                        QObject* parent = nullptr);
    // Stops the running look-up; its outcome is dropped.
    ~DictionarySlotModel() override;

    const std::string& term() const { return term_; }
    const std::string& targetLanguage() const { return targetLanguage_; }
    const std::string& sourceLabel() const { return sourceLabel_; }
    QString sourceLabelText() const { return QString::fromStdString(sourceLabel_); }
    const Status& status() const { return status_; }
    // True exactly while the status is unsupported: the card collapses then.
    bool hasNoContent() const { return status_.kind == Status::Kind::unsupported; }
    bool isLoading() const { return status_.kind == Status::Kind::loading; }
    // No dictd dictionary is installed, so the system dictionary can never stand in.
    bool systemDictionaryMissing() const;

    // Publishes a cached outcome, an immediate one or loading, and starts the look-up when
    // one is needed. Called right after creation and by the card's retry button.
    void load();

    // The entry as plain text with the first sense's examples: the vocabulary preview and
    // what the card copies.
    static std::string plainText(const CambridgeEntry& entry);
    // The message of a failed online look-up.
    static std::string friendlyMessage(const std::exception_ptr& error);

    // The process-wide cache, for tests and diagnostics.
    static std::size_t cachedOutcomeCount();
    static bool isCached(const std::string& term, const std::string& targetLanguage);
    static void clearCache();

signals:
    void statusChanged();
    void sourceLabelChanged();

private:
    struct Outcome {
        Status status;
        // The label that goes with it; absent leaves the label as it is.
        std::optional<std::string> label;
        bool remember = false;
        bool record = false;
    };

    bool isChineseTerm() const;
    std::string cacheKey() const;
    void setStatus(Status status);
    void setSourceLabel(std::string label);
    void recordVocabulary(const Status& status) const;
    // Starts `work` on its own thread; its outcome is published unless a newer look-up or
    // the model's end came first.
    void startLookUp(std::function<std::optional<Outcome>(const Services&, std::stop_token)> work);
    void publish(std::uint64_t generation, Outcome outcome);

    static std::optional<Outcome> chineseLookUp(const std::string& term, const Services& services,
                                                std::stop_token stop);
    static std::optional<Outcome> englishLookUp(const std::string& term,
                                                const std::string& targetLanguage,
                                                const Services& services, std::stop_token stop);

    const std::string term_;
    const std::string targetLanguage_;
    const std::shared_ptr<const Services> services_;
    std::string sourceLabel_;
    Status status_;
    std::uint64_t generation_ = 0;
    std::stop_source running_;
};

} // namespace quillora::app
