/*
 * Answers definition and IPA queries from a dictionary store on disk, which is built from two text
 * resources when it is not built yet. Each query first obtains the store: one caller opens or
 * builds it while others wait, and later callers get the kept pointer. The lookup then runs under
 * a second mutex, taken only after the first is released. Failures come back as absent results,
 * and a failed attempt leaves no store behind, so a later query tries again.
 */
#include "core/Dictionaries/OfflineDictionaryService.hpp"

#include "core/Base/Paths.hpp"
#include "core/Base/Resources.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace quillora {
namespace {

// The whole file as UTF-8 text; absent when it cannot be read or is not UTF-8.
std::optional<std::string> readText(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    // Binary mode keeps the bytes as they are in the file, without line-end translation.
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string bytes = std::move(text).str();
    if (!unicode::isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

} // namespace

OfflineDictionaryService::Locations OfflineDictionaryService::defaultLocations() {
    return Locations{Paths::applicationSupportDir(),
                     [](std::string_view name) { return Resources::path(name); }};
}

OfflineDictionaryService::OfflineDictionaryService(Locations locations)
    : locations_(std::move(locations)) {}

OfflineDictionaryService& OfflineDictionaryService::shared() {
    static OfflineDictionaryService service;
    return service;
}

std::optional<std::string> OfflineDictionaryService::chineseDefinition(std::string_view term,
                                                                       std::stop_token stop) {
    // The stop token only cuts short the wait for another caller's build; it interrupts neither a
    // build run by this call nor the lookup below.
    const auto store = readyStore(stop);
    if (!store) return std::nullopt;
    std::lock_guard lock(lookupMutex_);
    try {
        return OfflineDictionaryStore::renderChinese(store->chineseEntries(term, 4));
    } catch (const HistoryStoreError&) {
        return std::nullopt;
    }
}

std::optional<std::string> OfflineDictionaryService::ipa(std::string_view word,
                                                         std::stop_token stop) {
    const auto store = readyStore(stop);
    if (!store) return std::nullopt;
    // The same mutex guards definition lookups, so the shared store serves one query at a time.
    std::lock_guard lock(lookupMutex_);
    try {
        return store->ipa(word);
    } catch (const HistoryStoreError&) {
        return std::nullopt;
    }
}

// Lets one attempt run at a time. A caller arriving meanwhile waits for that attempt and takes its
// outcome, null if it failed, rather than starting another.
std::shared_ptr<OfflineDictionaryStore>
OfflineDictionaryService::readyStore(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (store_) return store_;
    if (building_) {
        const auto running = attempts_;
        // Waits for the counter to change, not for building_ to clear: after a failure a new
        // caller may set building_ again before this thread wakes, and it would then sleep through
        // a second attempt. A stop request also ends the wait, usually with store_ still null.
        attemptEnded_.wait(lock, stop, [&] { return attempts_ != running; });
        return store_;
    }
    building_ = true;
    // Released for the slow part, so that others can reach the wait above and be cancelled there.
    // openOrBuild must not throw: building_ would stay set and the waiters would never be woken.
    lock.unlock();
    auto opened = openOrBuild(locations_);
    lock.lock();
    store_ = std::move(opened);
    building_ = false;
    ++attempts_;
    attemptEnded_.notify_all();
    return store_;
}

std::shared_ptr<OfflineDictionaryStore>
OfflineDictionaryService::openOrBuild(const Locations& locations) noexcept {
    try {
        std::error_code ignored;
        // With the error code overload a file system refusal does not throw; the attempt goes on
        // to open the store.
        fs::create_directories(locations.folder, ignored);

        std::shared_ptr<OfflineDictionaryStore> store;
        try {
            store = std::make_shared<OfflineDictionaryStore>(
                (locations.folder / std::string(OfflineDictionaryStore::fileName)).string());
        } catch (const HistoryStoreError&) {
            return nullptr;
        }
        // The source texts are read only when the store still has to be built.
        if (store->isBuilt()) return store;

        const auto cedict =
            readText(locations.resource ? locations.resource(cedictResource) : std::nullopt);
        const auto cmudict =
            readText(locations.resource ? locations.resource(cmudictResource) : std::nullopt);
        // Both texts are needed before building starts. A missing resource function, path or file,
        // or text that is not UTF-8, ends the attempt here.
        if (!cedict || !cmudict) {
            Log::app().notice(
                "离线词典数据不在应用资源目录内，跳过建库（需运行 scripts/fetch-data 获取）");
            return nullptr;
        }

        const auto started = std::chrono::steady_clock::now();
        try {
            store->build(*cedict, *cmudict);
        } catch (const HistoryStoreError& e) {
            Log::app().error("离线词典建库失败：%{public}s", e.message());
            return nullptr;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        // One decimal with a point whatever the process locale says.
        char seconds[32];
        // to_chars writes no terminating zero, so the string below is made from the range up to
        // written.ptr; 3.24 seconds gives "3.2".
        const auto written = std::to_chars(seconds, seconds + sizeof seconds, elapsed.count(),
                                           std::chars_format::fixed, 1);
        Log::app().info("离线词典建库完成：CC-CEDICT + CMUdict（%{public}ss）",
                        std::string(seconds, written.ptr));
        return store;
    } catch (const std::exception& e) {
        // Out of memory while reading or building: no dictionary this time, try again later.
        Log::app().error("离线词典建库失败：%{public}s", std::string(e.what()));
        return nullptr;
    }
}

} // namespace quillora
