#pragma once

#include "core/Dictionaries/OfflineDictionaryStore.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// The program's one entry point to the offline dictionaries. The first look-up opens
// "dictionaries.sqlite" in the application-support folder and, when it is not built for the
// current schema, builds it from the bundled word lists; later look-ups are one indexed query.
// Every failure reads as "no answer", so callers fall back to their other sources; a failed
// attempt is not remembered and the next look-up tries again.
//
// Thread-safe. Look-ups block: call them off the interface thread. The first caller runs the
// build on its own thread (no pool thread ever waits for it); callers arriving meanwhile wait
// for that same attempt, or give up when their stop token is requested.
class OfflineDictionaryService {
public:
    // Where the database lives and how the word lists are found.
    struct Locations {
        // Created (with its parents) when missing.
        std::filesystem::path folder;
        // The file of a bundled resource such as "Dictionaries/cedict_ts.u8", or absent.
        std::function<std::optional<std::filesystem::path>(std::string_view name)> resource;
    };

    // Paths::applicationSupportDir() and Resources::path.
    static Locations defaultLocations();

    explicit OfflineDictionaryService(Locations locations = defaultLocations());
    OfflineDictionaryService(const OfflineDictionaryService&) = delete;
    OfflineDictionaryService& operator=(const OfflineDictionaryService&) = delete;

    // The process-wide instance over the default locations.
    static OfflineDictionaryService& shared();

    // The card text of up to four CC-CEDICT entries whose simplified or traditional headword
    // is exactly `term`, or absent.
    std::optional<std::string> chineseDefinition(std::string_view term, std::stop_token stop = {});

    // The IPA of an English word, or absent.
    std::optional<std::string> ipa(std::string_view word, std::stop_token stop = {});

    static constexpr std::string_view cedictResource = "Dictionaries/cedict_ts.u8";
    static constexpr std::string_view cmudictResource = "Dictionaries/cmudict.dict";

private:
    // The ready store, opening or building it once; null when that failed (or `stop` ended
    // the wait for another caller's attempt).
    std::shared_ptr<OfflineDictionaryStore> readyStore(const std::stop_token& stop);
    // One open-or-build attempt; logs its outcome and never throws.
    static std::shared_ptr<OfflineDictionaryStore> openOrBuild(const Locations& locations) noexcept;

    const Locations locations_;

    // Guards store_, building_ and attempts_; never held while an attempt runs.
    std::mutex mutex_;
    std::condition_variable_any attemptEnded_;
    std::shared_ptr<OfflineDictionaryStore> store_;
    bool building_ = false;
    std::uint64_t attempts_ = 0;

    // The connection serves one look-up at a time.
    std::mutex lookupMutex_;
};

} // namespace quillora
