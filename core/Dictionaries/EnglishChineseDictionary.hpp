#pragma once

#include "core/Dictionaries/EnglishChineseIndex.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The English→Chinese index of the bundled CC-CEDICT, built from the file on the first
// look-up (about half a second) and kept for the process. A file that is missing or unreadable
// is logged once and reads as "no answer" from then on.
//
// Thread-safe. Look-ups block while the index is built: call them off the interface thread.
// Why it cannot deadlock: one mutex, held only while the index is built or handed out, and
// the build calls nothing that takes a lock of ours or waits for another thread. Callers that
// arrive during the build wait for that one build, which then serves them all.
class EnglishChineseDictionary final {
public:
    // `file` is asked once, at the first look-up: the path of cedict_ts.u8, or absent.
    explicit EnglishChineseDictionary(std::function<std::optional<std::filesystem::path>()> file);

    // Over the bundled "Dictionaries/cedict_ts.u8".
    static std::shared_ptr<EnglishChineseDictionary> bundled();

    // The card text of the word's best Chinese equivalents (EnglishChineseIndex::render), or
    // absent when there are none or the dictionary cannot be read.
    std::optional<std::string> equivalents(std::string_view word) const;
    // The index, built on first use; null when the file cannot be read.
    std::shared_ptr<const EnglishChineseIndex> index() const;

private:
    std::function<std::optional<std::filesystem::path>()> file_;
    mutable std::mutex mutex_;
    mutable bool attempted_ = false;
    mutable std::shared_ptr<const EnglishChineseIndex> index_;
};

} // namespace quillora
