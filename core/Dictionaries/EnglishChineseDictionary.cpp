/*
 * Loads the dictionary text on the first call that needs it, builds one immutable index from it
 * and answers look-ups from that shared index. The mutex covers only loading and handing out:
 * equivalents() searches after index() has released it.
 */
#include "core/Dictionaries/EnglishChineseDictionary.hpp"

#include "core/Base/Resources.hpp"
#include "core/Logging/Log.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace quillora {

EnglishChineseDictionary::EnglishChineseDictionary(
    std::function<std::optional<std::filesystem::path>()> file)
    : file_(std::move(file)) {}

std::shared_ptr<EnglishChineseDictionary> EnglishChineseDictionary::bundled() {
    // The lambda puts off resolving the path until the first look-up.
    return std::make_shared<EnglishChineseDictionary>(
        [] { return Resources::path("Dictionaries/cedict_ts.u8"); });
}

std::shared_ptr<const EnglishChineseIndex> EnglishChineseDictionary::index() const {
    std::lock_guard lock(mutex_);
    if (attempted_) return index_;
    // Set before the file is opened, so a failed open counts too: later calls return the null
    // index_ without asking file_ again.
    attempted_ = true;
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::filesystem::path> path = file_ ? file_() : std::nullopt;
    std::ifstream in;
    if (path) in.open(*path, std::ios::binary);
    if (!in) {
        Log::app().error("英汉词典不可用：找不到 CC-CEDICT 词库文件");
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        Log::app().error("英汉词典不可用：CC-CEDICT 词库文件读取失败");
        return nullptr;
    }
    // build() gets a view of a temporary string that dies with this statement, so the index must
    // keep copies, not views.
    index_ = std::make_shared<const EnglishChineseIndex>(EnglishChineseIndex::build(text.str()));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    Log::app().info("英汉词典索引完成：%{public}s 条（%{public}s ms）",
                    std::to_string(index_->entryCount()), std::to_string(ms));
    return index_;
}

std::optional<std::string> EnglishChineseDictionary::equivalents(std::string_view word) const {
    const std::shared_ptr<const EnglishChineseIndex> built = index();
    if (!built) return std::nullopt;
    return EnglishChineseIndex::render(built->lookUp(word));
}

} // namespace quillora
