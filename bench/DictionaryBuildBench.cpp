// Building dictionaries.sqlite from the two bundled word lists against the sqlite3 command-line
// tool's bulk import (.import of CSV) of the same rows into the same schema, and a headword
// look-up through the store against a bare indexed SELECT prepared once (headwordLookupRatio
// prints the ratio of the two, measured side by side; the store should stay within 1.5 of it).
// Needs resources/Dictionaries (scripts/fetch-data) and the sqlite3 tool.
#include "core/Base/Resources.hpp"
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"
#include "core/Dictionaries/OfflineDictionaryStore.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

using namespace quillora;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Sources {
    std::string cedict;
    std::string cmudict;
};

const std::optional<Sources>& sources() {
    static const std::optional<Sources> loaded = []() -> std::optional<Sources> {
        auto cedict = Resources::path("Dictionaries/cedict_ts.u8");
        auto cmudict = Resources::path("Dictionaries/cmudict.dict");
        if (!cedict || !cmudict) return std::nullopt;
        return Sources{readFile(*cedict), readFile(*cmudict)};
    }();
    return loaded;
}

// A private scratch folder, removed at exit.
const fs::path& scratch() {
    static struct Folder {
        fs::path path;
        Folder() {
            std::string pattern =
                (fs::temp_directory_path() / "quillora-dict-bench-XXXXXX").string();
            path = mkdtemp(pattern.data());
        }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

void removeDatabase(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix);
}

std::string csvField(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The rows our build inserts, as CSV files for the tool's .import, and the script that imports
// them into the same schema inside one transaction.
const fs::path& importScript() {
    static const fs::path script = [] {
        const auto& src = *sources();
        std::ofstream cedict(scratch() / "cedict.csv", std::ios::binary);
        std::istringstream lines(src.cedict);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto entry = CEDICTParser::parse(line);
            if (!entry) continue;
            std::string definitions;
            for (const auto& d : entry->definitions)
                definitions += (definitions.empty() ? "" : "\x1F") + d;
            cedict << csvField(entry->simplified) << ',' << csvField(entry->traditional) << ','
                   << csvField(entry->pinyin) << ',' << csvField(definitions) << '\n';
        }
        std::ofstream cmudict(scratch() / "cmudict.csv", std::ios::binary);
        std::unordered_set<std::string> seen;
        std::istringstream words(src.cmudict);
        for (std::string line; std::getline(words, line);) {
            auto p = CMUDictParser::parse(line);
            if (p && seen.insert(p->word).second)
                cmudict << csvField(p->word) << ',' << csvField(p->ipa) << '\n';
        }
        const fs::path path = scratch() / "import.sql";
        std::ofstream sql(path);
        sql << "PRAGMA journal_mode=WAL;\n"
               "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
               "CREATE TABLE cedict(simplified TEXT NOT NULL, traditional TEXT NOT NULL, pinyin "
               "TEXT NOT NULL, "
               "definitions TEXT NOT NULL);\n"
               "CREATE TABLE headword(term TEXT NOT NULL, entry INTEGER NOT NULL, "
               "PRIMARY KEY(term, entry)) WITHOUT ROWID;\n"
               "CREATE TABLE cmudict(word TEXT PRIMARY KEY, ipa TEXT NOT NULL);\n"
               "BEGIN;\n"
            << ".import --csv " << (scratch() / "cedict.csv").string() << " cedict\n"
            << ".import --csv " << (scratch() / "cmudict.csv").string() << " cmudict\n"
            << "INSERT INTO headword SELECT simplified, rowid FROM cedict UNION SELECT "
               "traditional, rowid FROM cedict ORDER BY 1, 2;\n"
            << "INSERT INTO meta VALUES('built_version','" << OfflineDictionaryStore::schemaVersion
            << "');\nCOMMIT;\n";
        return path;
    }();
    return script;
}

// Runs `sqlite3 DB` with the script on standard input; true when it exited with 0.
bool runSqliteTool(const fs::path& database, const fs::path& script) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string db = database.string();
    char tool[] = "sqlite3";
    char* argv[] = {tool, db.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rows of cedict plus rows of cmudict, to check both builds hold the same data.
long long rowCount(const fs::path& file) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT (SELECT COUNT(*) FROM cedict) + (SELECT COUNT(*) FROM cmudict)", -1,
                &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

void buildFromWordLists(benchmark::State& state) {
    if (!sources()) return state.SkipWithError("word lists missing: run scripts/fetch-data");
    const fs::path file = scratch() / "ours.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(file);
        state.ResumeTiming();
        OfflineDictionaryStore store(file.string());
        store.build(sources()->cedict, sources()->cmudict);
    }
    state.counters["rows"] = static_cast<double>(rowCount(file));
}
BENCHMARK(buildFromWordLists)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void sqliteToolBulkImport(benchmark::State& state) {
    if (!sources()) return state.SkipWithError("word lists missing: run scripts/fetch-data");
    const fs::path script = importScript();
    const fs::path file = scratch() / "tool.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(file);
        state.ResumeTiming();
        if (!runSqliteTool(file, script))
            return state.SkipWithError("sqlite3 tool missing or failed");
    }
    state.counters["rows"] = static_cast<double>(rowCount(file));
}
BENCHMARK(sqliteToolBulkImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A built database shared by the look-up benchmarks.
const std::optional<fs::path>& lookupDatabase() {
    static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
        if (!sources()) return std::nullopt;
        const fs::path file = scratch() / "lookup.sqlite";
        OfflineDictionaryStore store(file.string());
        store.build(sources()->cedict, sources()->cmudict);
        // The store keys both forms in one table; the bare SELECT is the plain OR over one
        // index per form, as a hand-written query against the entries would be.
        store.database().exec(
            "CREATE INDEX IF NOT EXISTS idx_cedict_simplified ON cedict(simplified);"
            "CREATE INDEX IF NOT EXISTS idx_cedict_traditional ON cedict(traditional);");
        return file;
    }();
    return path;
}

const char* const headwords[] = {"和", "你好", "學習", "行", "中国", "电脑", "不在乎", "鑢"};

void storeHeadwordLookup(benchmark::State& state) {
    if (!lookupDatabase()) return state.SkipWithError("word lists missing: run scripts/fetch-data");
    OfflineDictionaryStore store(lookupDatabase()->string());
    std::size_t i = 0;
    for (auto _ : state) {
        auto entries = store.chineseEntries(headwords[i++ % std::size(headwords)], 4);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(storeHeadwordLookup);

// The indexed SELECT on its own connection, prepared once: the floor of a look-up.
class BareSelect {
public:
    explicit BareSelect(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db_,
                           "SELECT simplified, traditional, pinyin, definitions FROM cedict "
                           "WHERE simplified=?1 OR traditional=?1 LIMIT 4",
                           -1, &statement_, nullptr);
    }
    ~BareSelect() {
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }
    std::size_t lookUp(const char* headword) {
        sqlite3_reset(statement_);
        sqlite3_bind_text(statement_, 1, headword, -1, SQLITE_STATIC);
        std::size_t bytes = 0;
        while (sqlite3_step(statement_) == SQLITE_ROW)
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement_, 3));
        return bytes;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

void bareIndexedSelect(benchmark::State& state) {
    if (!lookupDatabase()) return state.SkipWithError("word lists missing: run scripts/fetch-data");
    BareSelect bare(*lookupDatabase());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bare.lookUp(headwords[i++ % std::size(headwords)]));
    }
}
BENCHMARK(bareIndexedSelect);

// Both look-ups in turn on the same headwords, each timed on its own, so that the ratio does
// not depend on how busy the machine was during one of two separate runs.
void headwordLookupRatio(benchmark::State& state) {
    if (!lookupDatabase()) return state.SkipWithError("word lists missing: run scripts/fetch-data");
    using Clock = std::chrono::steady_clock;
    OfflineDictionaryStore store(lookupDatabase()->string());
    BareSelect bare(*lookupDatabase());
    Clock::duration storeTime{}, bareTime{};
    std::size_t i = 0;
    for (auto _ : state) {
        const char* headword = headwords[i++ % std::size(headwords)];
        const auto t0 = Clock::now();
        auto entries = store.chineseEntries(headword, 4);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bare.lookUp(headword));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(entries);
        storeTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["store_us"] = micros(storeTime);
    state.counters["bare_us"] = micros(bareTime);
    state.counters["ratio"] = micros(storeTime) / micros(bareTime);
}
BENCHMARK(headwordLookupRatio);

} // namespace
