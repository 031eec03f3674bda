// Stores left beyond today's bounds by older builds: a glossary of millions of terms with a few
// fields of many megabytes, and a history of hundreds of mebibytes. What a read of the
// glossary costs (as at every start and after every change in its pane), a delete in the pane,
// a read of a glossary within the bound beside them, and the history's start-up trim with what
// its files take on disk afterwards.
//
// Arguments: the glossary's number of terms (2 Mi by default; the store a 64 MiB import left
// holds 16.7 M), the history's number of records of 1 MiB (200).
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/SQLiteDatabase.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace quillora;

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// A private folder for the stores, removed with them when the program ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillora-store-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

std::filesystem::path scratchFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

double fileMiB(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0.0 : static_cast<double>(size) / MiB;
}

void removeStore(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
}

// A glossary as a build before the limit left it: the table without the order's index, `terms`
// terms of 32 bytes over ten priorities, and three terms of the highest priority with a field
// of 64 MiB each.
std::string oldGlossary(const char* name, long terms, bool huge) {
    const auto file = scratchFolder() / name;
    removeStore(file);
    SQLiteDatabase raw(file.string());
    raw.exec("CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, "
             "target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '', priority INTEGER NOT NULL "
             "DEFAULT 0);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(terms) +
             ") INSERT INTO glossary(source, target, priority) SELECT printf('t%08d', i), "
             "'xxxxxxxxxxxxxxxxxx', i % 10 FROM n;");
    if (huge) {
        const std::string field = "hex(zeroblob(" + std::to_string(32 * 1024 * 1024) + "))";
        raw.exec("INSERT INTO glossary(source,target,domain,priority) VALUES(" + field +
                 ",'a','',20), ('b'," + field + ",'',20), ('c','d'," + field + ",20)");
    }
    return file.string();
}

long glossaryTerms(const benchmark::State& state) {
    return static_cast<long>(state.range(0));
}

// The first open of such a glossary builds the order's index, once.
void glossaryFirstOpen(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = oldGlossary("open.sqlite", glossaryTerms(state), true);
        state.ResumeTiming();
        GlossaryStore store(file);
        benchmark::DoNotOptimize(&store);
    }
}
BENCHMARK(glossaryFirstOpen)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

// all(): what a start, the pane's opening and every change in it read (pairs() is the same).
void glossaryRead(benchmark::State& state) {
    const std::string file = oldGlossary(state.range(0) > 10000 ? "over.sqlite" : "within.sqlite",
                                         glossaryTerms(state), state.range(0) > 10000);
    GlossaryStore store(file);
    std::size_t listed = 0;
    sqlite3_int64 peak = 0;
    for (auto _ : state) {
        const auto before = sqlite3_memory_used();
        sqlite3_memory_highwater(1);
        listed = store.all().size();
        peak = std::max(peak, sqlite3_memory_highwater(0) - before);
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["sqlitePeakMiB"] = static_cast<double>(peak) / MiB;
}
BENCHMARK(glossaryRead)->Arg(2 << 20)->Arg(1000)->Unit(benchmark::kMillisecond);

// A delete in the pane: the term goes, the list is read again and so is the prompt's glossary.
void glossaryPaneDelete(benchmark::State& state) {
    const std::string file = oldGlossary(state.range(0) > 10000 ? "over.sqlite" : "within.sqlite",
                                         glossaryTerms(state), state.range(0) > 10000);
    GlossaryStore store(file);
    // The terms go oldest first: where they stand in the list does not change what a delete
    // costs.
    std::int64_t id = 0;
    for (auto _ : state) {
        store.remove(++id);
        benchmark::DoNotOptimize(store.all());
        benchmark::DoNotOptimize(store.pairs());
    }
}
BENCHMARK(glossaryPaneDelete)->Arg(2 << 20)->Arg(1000)->Unit(benchmark::kMillisecond);

// A history as a build before the bound left it: `records` records of 1 MiB, all made within
// the last hour.
void oldHistory(const std::filesystem::path& file, long records) {
    removeStore(file);
    SQLiteDatabase raw(file.string());
    raw.exec("CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "source_text TEXT NOT NULL, target_text TEXT NOT NULL, source_lang TEXT "
             "NOT NULL, target_lang TEXT NOT NULL, engine TEXT NOT NULL, is_local "
             "INTEGER NOT NULL, is_favorite INTEGER NOT NULL DEFAULT 0, created_at REAL "
             "NOT NULL);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(records) +
             ") INSERT INTO history(source_text, target_text, source_lang, "
             "target_lang, engine, is_local, created_at) SELECT 'old' || i || "
             "hex(zeroblob(262144)), hex(zeroblob(262144)), 'en', 'zh-Hans', 'x', 1, "
             "strftime('%s','now') - 1000 + i FROM n;");
}

// The start-up trim of such a history, and what its files take afterwards (the log while the
// program runs on, and the file).
void historyRetention(benchmark::State& state) {
    const auto file = scratchFolder() / "history.sqlite";
    double walMiB = 0, fileAfterMiB = 0, fileBeforeMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        oldHistory(file, static_cast<long>(state.range(0)));
        fileBeforeMiB = fileMiB(file);
        HistoryStore store(file.string());
        state.ResumeTiming();
        store.applyRetentionPolicy(180, 10000, std::chrono::system_clock::now());
        state.PauseTiming();
        walMiB = fileMiB(file.string() + "-wal");
        fileAfterMiB = fileMiB(file);
        state.ResumeTiming();
    }
    state.counters["fileBeforeMiB"] = fileBeforeMiB;
    state.counters["walAfterMiB"] = walMiB;
    state.counters["fileAfterMiB"] = fileAfterMiB;
}
BENCHMARK(historyRetention)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first translation's record, added to such a history before its trim has run.
void historyFirstAdd(benchmark::State& state) {
    const auto file = scratchFolder() / "history.sqlite";
    HistoryRecord record;
    record.sourceText = "Hello, world.";
    record.targetText = "你好，世界。";
    record.createdAt = std::chrono::system_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        oldHistory(file, static_cast<long>(state.range(0)));
        HistoryStore store(file.string());
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.insert(record));
    }
}
BENCHMARK(historyFirstAdd)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
