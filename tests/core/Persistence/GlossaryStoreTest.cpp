#include "core/Persistence/GlossaryStore.hpp"
#include "core/LLM/GlossaryLimit.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "tests/support/MalformedUTF8.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnwritableFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillora;

namespace quillora {
void PrintTo(const GlossaryTerm& t, std::ostream* os) {
    *os << "{" << t.source << " | " << t.target << " | " << t.domain << " | " << t.priority << "}";
}
} // namespace quillora

namespace {

class GlossaryStoreTest : public testing::Test {
protected:
    test::TempDir dir{"quillora-glossary"};
    std::string path = (dir / GlossaryStore::fileName).string();
    GlossaryStore store{path};

    static GlossaryTerm term(std::string source, std::string target, std::string domain = "",
                             int priority = 0) {
        return {0, std::move(source), std::move(target), std::move(domain), priority};
    }

    // The terms without their ids.
    std::vector<GlossaryTerm> contents() {
        auto terms = store.all();
        for (auto& t : terms)
            t.id = 0;
        return terms;
    }
};

} // namespace

TEST_F(GlossaryStoreTest, listsByPriorityThenNewestFirst) {
    const auto older = store.add(term("kernel", "内核", "", 1));
    store.add(term("kernel", "核心", "", 1)); // duplicates are allowed
    const auto low = store.add(term("shell", "外壳"));
    store.add(term("LLM", "大语言模型", "AI", 9));

    EXPECT_EQ(
        store.pairs(),
        (std::vector<GlossaryPair>{
            {"LLM", "大语言模型"}, {"kernel", "核心"}, {"kernel", "内核"}, {"shell", "外壳"}}));
    store.setPriority(low, 10);
    store.remove(older);
    store.setPriority(424242, 5); // a missing id changes nothing
    EXPECT_EQ(contents(), (std::vector<GlossaryTerm>{term("shell", "外壳", "", 10),
                                                     term("LLM", "大语言模型", "AI", 9),
                                                     term("kernel", "核心", "", 1)}));
    EXPECT_EQ(store.count(), 3);
    store.clear();
    EXPECT_EQ(store.count(), 0);
}

TEST_F(GlossaryStoreTest, exportQuotesOnlyWhatNeedsIt) {
    store.add(term("plain", "say \"hi\"", "", -3));
    store.add(term("a,b", "第一行\n第二行", "IT", 2));
    EXPECT_EQ(store.exportCSV(), "source,target,domain,priority\n"
                                 "\"a,b\",\"第一行\n第二行\",IT,2\n"
                                 "plain,\"say \"\"hi\"\"\",,-3\n");
    store.clear();
    EXPECT_EQ(store.exportCSV(), "source,target,domain,priority\n");
}

TEST_F(GlossaryStoreTest, exportImportsBackToTheSameTermsEvenBehindAByteOrderMark) {
    // Terms of equal priority come back in reverse order (new ids), so all priorities differ.
    const std::vector<GlossaryTerm> original = {
        term("comma, inside", "逗号，\"引号\"", "法律", 7),
        term("multi\r\nline", "多\n行", "", 0),
        term("trailing", "结尾", "a\"b", -2),
        term("原文中", "源", "", 2147483646),
        term("Source", "来源", "", 2147483647), // first after the header: must not be taken for one
    };
    for (const auto& t : original)
        store.add(t);
    const auto exported = store.exportCSV();
    const auto before = contents();

    GlossaryStore copy((dir / "copy.sqlite").string());
    EXPECT_EQ(copy.importCSV("\xEF\xBB\xBF" + exported), 5);
    auto imported = copy.all();
    for (auto& t : imported)
        t.id = 0;
    EXPECT_EQ(imported, before);
}

TEST_F(GlossaryStoreTest, importSkipsHeadersOnlyBeforeTheFirstTerm) {
    struct Case {
        std::string csv;
        std::vector<GlossaryTerm> expected;
    };
    const std::vector<Case> cases = {
        {"source,target\nhello,你好", {term("hello", "你好")}},
        {"SOURCE,Target\nhello,你好", {term("hello", "你好")}},
        {"原文,译文\nhello,你好", {term("hello", "你好")}},
        {"hello,你好\nsource,target", {term("source", "target"), term("hello", "你好")}},
        {"\n,\nsource,target\nSource,来源", {term("Source", "来源")}}, // one header at most
    };
    for (const auto& c : cases) {
        store.clear();
        EXPECT_EQ(store.importCSV(c.csv), static_cast<int>(c.expected.size())) << c.csv;
        EXPECT_EQ(contents(), c.expected) << c.csv;
    }
}

// A CSV in another encoding would give every term wrong: a file with one byte that is not
// UTF-8 adds nothing, and the terms already there stay.
TEST_F(GlossaryStoreTest, aCSVThatIsNotUTF8AddsNothing) {
    store.add(term("kept", "保留"));
    const auto file = dir / "legacy.csv";
    for (const auto& c : test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        const std::string csv = "first,第一\nbe" + c.bytes + "fore,前后\nnext,下一个\n";
        EXPECT_THROW(store.importCSV(csv), HistoryStoreError);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << csv;
        EXPECT_THROW(GlossaryStore::readCSVFile(file), HistoryStoreError);
        EXPECT_EQ(contents(), (std::vector<GlossaryTerm>{term("kept", "保留")}));
    }
}

TEST_F(GlossaryStoreTest, importReadsQuotedFieldsAndSkipsMalformedRecords) {
    const std::string csv =
        "\n"
        "   \n"                                      // blank: ignored
        "lonely\n"                                   // one field: skipped
        " \t,目标\n"                                 // empty source: skipped
        "source only,\t \n"                          // empty target: skipped
        "\"a, \"\"b\"\"\nc\",\"译\",\" 领域 \",+7\n" // quoted comma, quote, line break
        "  padded\t,  两边空白  ,,-3\n"
        "x,y,,7.5\n"
        "p,q,d,abc\n"
        "big,大,,99999999999\n"
        "huge,巨,,99999999999999999999\n"
        "trailing,逗号,\n";
    EXPECT_EQ(store.importCSV(csv), 7);
    auto imported = store.all();
    for (auto& t : imported)
        t.id = 0;
    EXPECT_EQ(imported, (std::vector<GlossaryTerm>{
                            term("big", "大", "", 2147483647), // beyond 32 bits: the nearest end
                            term("a, \"b\"\nc", "译", "领域", 7),
                            term("trailing", "逗号"),
                            term("huge", "巨"), // beyond 64 bits: unreadable
                            term("p", "q", "d"),
                            term("x", "y"),
                            term("padded", "两边空白", "", -3),
                        }));
}

TEST_F(GlossaryStoreTest, importTreatsCarriageReturnsLikeLineFeeds) {
    const std::string lf = "source,target,domain\nalpha,阿尔法,\"x\ny\"\nbeta,贝塔,\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string cr;
    for (char c : lf)
        cr += c == '\n' ? '\r' : c;

    store.importCSV(lf);
    const auto fromLF = contents();
    // Line breaks inside quotes are kept as written.
    EXPECT_EQ(fromLF.back(), term("alpha", "阿尔法", "x\ny"));
    for (const auto* text : {&crlf, &cr}) {
        store.clear();
        EXPECT_EQ(store.importCSV(*text), 2);
        auto terms = contents();
        ASSERT_EQ(terms.size(), 2u);
        EXPECT_EQ(terms[0], fromLF[0]);
        EXPECT_EQ(terms[1].source, "alpha");
    }
}

TEST_F(GlossaryStoreTest, anUnbalancedQuoteSwallowsTheRestAsOneRecord) {
    EXPECT_EQ(GlossaryStore::parseCSVRecords("a,\"open\nb,c\nd,e"),
              (std::vector<std::string>{"a,\"open\nb,c\nd,e"}));
    EXPECT_EQ(store.importCSV("a,\"open\nb,c\nd,e"), 1);
    EXPECT_EQ(contents(), (std::vector<GlossaryTerm>{term("a", "open\nb,c\nd,e")}));
}

TEST_F(GlossaryStoreTest, aFailingAddStopsTheImportAndKeepsTheTermsBeforeIt) {
    {
        SQLiteDatabase raw(path);
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON glossary WHEN NEW.source='boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    try {
        store.importCSV("a,甲\nb,乙\nboom,炸\nc,丙");
        FAIL() << "the failed add was not reported";
    } catch (const HistoryStoreError& error) {
        EXPECT_EQ(error.message(), "已导入 2 条后停止：refused");
    }
    EXPECT_EQ(contents(), (std::vector<GlossaryTerm>{term("b", "乙"), term("a", "甲")}));
    // The transaction is over: the store goes on working.
    store.add(term("d", "丁"));
    EXPECT_EQ(GlossaryStore(path).count(), 3);
}

namespace {

// Terms of exactly 32 bytes against the limit ("t0001" => 22 letters, and the line's own five):
// 1024 of them fill it to the byte.
GlossaryTerm limitTerm(int i, int priority = 0) {
    char source[16];
    std::snprintf(source, sizeof source, "t%04d", i);
    return {0, source, std::string(22, 'x'), "", priority};
}
constexpr int termsThatFit = static_cast<int>(GlossaryLimit::maxBytes / 32);

// `terms` (ids in their order) as all() lists them: highest priority first, then newest first.
std::vector<GlossaryTerm> inListingOrder(std::vector<GlossaryTerm> terms) {
    std::reverse(terms.begin(), terms.end());
    std::stable_sort(terms.begin(), terms.end(),
                     [](const auto& a, const auto& b) { return a.priority > b.priority; });
    return terms;
}

} // namespace

// The glossary goes into every language-model request, so it holds no more than a prompt can
// carry: an add or an import beyond that stops with the reason and keeps what is there, and a
// glossary that grew larger before there was a limit is read no further than it.
TEST_F(GlossaryStoreTest, theGlossaryStopsAtItsLimitOnEveryPath) {
    ASSERT_EQ(GlossaryLimit::bytes(limitTerm(1).source, limitTerm(1).target), 32u);
    std::string csv = "source,target\n";
    for (int i = 0; i < termsThatFit + 200; ++i)
        csv += limitTerm(i).source + "," + limitTerm(i).target + "\n";

    // Importing stops at the first term that does not fit.
    try {
        store.importCSV(csv);
        FAIL() << "an import beyond the limit went through";
    } catch (const HistoryStoreError& error) {
        EXPECT_EQ(error.message(), "已导入 " + std::to_string(termsThatFit) + " 条后停止：" +
                                       GlossaryLimit::fullMessage);
    }
    EXPECT_EQ(store.count(), termsThatFit);
    // Reading a file stops there too: what comes back is never more than a glossary can hold.
    EXPECT_EQ(GlossaryStore::termsOfCSV(csv).size(), static_cast<std::size_t>(termsThatFit) + 1);

    // A full glossary refuses even the smallest term, and keeps working after a delete.
    try {
        store.add(term("a", "甲"));
        FAIL() << "an add beyond the limit went through";
    } catch (const HistoryStoreError& error) {
        EXPECT_EQ(error.message(), GlossaryLimit::fullMessage);
    }
    EXPECT_EQ(store.count(), termsThatFit);
    store.remove(store.all().back().id);
    EXPECT_THROW(store.add(term("a", "甲", std::string(24, 'd'))), HistoryStoreError)
        << "the domain counts too";
    EXPECT_NO_THROW(store.add(limitTerm(9999)));

    // A glossary made before the limit: 3000 terms, the highest priorities last in the table.
    // The prompt and the list get the leading terms within the limit, in their order.
    const std::string oldPath = (dir / "old.sqlite").string();
    {
        GlossaryStore old(oldPath);
        SQLiteDatabase raw(oldPath);
        raw.transaction([&] {
            for (int i = 0; i < 3000; ++i) {
                const GlossaryTerm t = limitTerm(i, i / 1000);
                raw.exec("INSERT INTO glossary(source,target,priority) VALUES('" + t.source +
                         "','" + t.target + "'," + std::to_string(t.priority) + ")");
            }
        });
    }
    GlossaryStore old(oldPath);
    EXPECT_EQ(old.count(), 3000);
    const auto pairs = old.pairs();
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(termsThatFit));
    EXPECT_EQ(pairs.front().source, "t2999");
    EXPECT_EQ(pairs.back().source, limitTerm(2999 - termsThatFit + 1).source);
    EXPECT_EQ(old.all().size(), pairs.size());
    EXPECT_THROW(old.add(term("a", "甲")), HistoryStoreError);
    EXPECT_THROW(old.importCSV("a,甲\n"), HistoryStoreError);
    EXPECT_EQ(old.count(), 3000);
}

// A glossary filled before there was a limit (a 64 MiB import made millions of terms) was
// sorted whole at every read, and rows of hundreds of megabytes were built before their size
// was looked at. A read walks the order's index and stops at the limit; a term with a field
// beyond what an import takes is passed over without its texts being read, and takes no room.
TEST_F(GlossaryStoreTest, aGlossaryFromBeforeTheBoundIsReadAlongAnIndexLeavingHugeFieldsUnread) {
    const std::string oldPath = (dir / "old.sqlite").string();
    constexpr int smallTerms = 9000;
    constexpr std::size_t hugeBytes = 16u * 1024 * 1024;
    {
        SQLiteDatabase raw(oldPath);
        raw.exec("CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT "
                 "NULL, target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '', priority INTEGER "
                 "NOT NULL DEFAULT 0)");
        raw.transaction([&] {
            SQLiteStatement insert(raw,
                                   "INSERT INTO glossary(source,target,priority) VALUES(?,?,?)");
            for (int i = 0; i < smallTerms; ++i) {
                const GlossaryTerm t = limitTerm(i, i % 5);
                insert.bind(1, t.source).bind(2, t.target).bind(3, t.priority);
                insert.run();
                insert.reset();
            }
            // Three terms of the highest priority, each with one field of 16 MiB ("0" * n is
            // the hex text of a zero blob).
            const std::string huge = "hex(zeroblob(" + std::to_string(hugeBytes / 2) + "))";
            raw.exec("INSERT INTO glossary(source,target,domain,priority) VALUES(" + huge +
                     ",'甲','',9), ('乙'," + huge + ",'',9), ('丙','丁'," + huge + ",9)");
        });
    }
    GlossaryStore old(oldPath);
    {
        SQLiteDatabase raw(oldPath);
        SQLiteStatement plan(raw, "EXPLAIN QUERY PLAN SELECT id,priority FROM glossary ORDER BY "
                                  "priority DESC, id DESC");
        std::string detail;
        while (plan.step())
            detail += plan.columnText(3) + "\n";
        EXPECT_NE(detail.find("COVERING INDEX idx_glossary_order"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << detail;
    }

    // What SQLite allocates while the list is read: a few pages, never one of the huge fields.
    const auto before = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    const auto terms = old.all();
    const auto peak = sqlite3_memory_highwater(0) - before;
    EXPECT_LT(peak, 4 * 1024 * 1024) << "reading the list took " << peak << " bytes";

    ASSERT_EQ(terms.size(), static_cast<std::size_t>(termsThatFit));
    EXPECT_EQ(terms.front().source, limitTerm(smallTerms - 1).source);
    EXPECT_EQ(terms.front().priority, 4);
    for (const auto& t : terms)
        EXPECT_LE(GlossaryLimit::bytes(t.source, t.target, t.domain), 32u);
    EXPECT_EQ(old.pairs().size(), terms.size());
    EXPECT_EQ(old.count(), smallTerms + 3) << "nothing stored is lost";

    // The huge terms take no room: beside them alone the glossary still takes terms.
    SQLiteDatabase(oldPath).exec("DELETE FROM glossary WHERE priority < 9");
    EXPECT_TRUE(old.all().empty());
    old.add(term("kernel", "内核"));
    EXPECT_EQ(old.pairs(), (std::vector<GlossaryPair>{{"kernel", "内核"}}));
}

namespace {

// A glossary as a build before the order's index left it: the table alone, with `count` terms of
// limitTerm in mixed priorities (ids 1, 2, … in that order).
std::vector<GlossaryTerm> writeGlossaryWithoutIndex(const std::string& path, int count) {
    std::vector<GlossaryTerm> terms;
    SQLiteDatabase raw(path);
    raw.exec("CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, "
             "target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '', priority INTEGER NOT NULL "
             "DEFAULT 0)");
    raw.transaction([&] {
        SQLiteStatement insert(raw, "INSERT INTO glossary(source,target,priority) VALUES(?,?,?)");
        for (int i = 0; i < count; ++i) {
            terms.push_back(limitTerm(i, (i * 7) % 5 - 2));
            insert.bind(1, terms.back().source).bind(2, terms.back().target);
            insert.bind(3, terms.back().priority);
            insert.run();
            insert.reset();
        }
    });
    return terms;
}

bool hasOrderIndex(const std::string& path) {
    SQLiteDatabase raw(path);
    SQLiteStatement index(raw, "SELECT 1 FROM sqlite_master WHERE name='idx_glossary_order'");
    return index.step();
}

using test::ModesBind;
using test::OnEveryConnection;

} // namespace

// The order's index came after the glossary: an older file gets it at its first open. A file
// that cannot take it (a full disk, a read-only file or mount) made the store fail to open, and
// the glossary was gone for the whole run. It opens without the index, lists every term in the
// order all the same (sorted), says why once, and a later open that can write makes the index.
TEST_F(GlossaryStoreTest, aGlossaryThatCannotTakeTheOrderIndexOpensAndListsAsBefore) {
    struct Case {
        const char* what;
        // What keeps the file from taking the index while it lives.
        std::function<std::shared_ptr<void>(const std::string& path)> refuse;
        const char* reason; // SQLite's message
    };
    const std::vector<Case> cases = {
        {"full", // the file may not grow by a page
         [](const std::string&) {
             return std::make_shared<OnEveryConnection>("PRAGMA max_page_count=1");
         },
         "database or disk is full"},
        {"read-only file",
         [](const std::string& path) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 chmod((path + suffix).c_str(), 0444);
             auto modes = std::make_shared<ModesBind>();
             const int fd = open(path.c_str(), O_RDWR);
             EXPECT_LT(fd, 0) << "the file stayed writable";
             if (fd >= 0) close(fd);
             return modes;
         },
         "attempt to write a readonly database"},
        {"read-only connection",
         [](const std::string&) {
             return std::make_shared<OnEveryConnection>("PRAGMA query_only=1");
         },
         "attempt to write a readonly database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string oldPath = (dir / (std::string(c.what) + ".sqlite")).string();
        // Within the limit, so every term is listed.
        const auto expected = inListingOrder(writeGlossaryWithoutIndex(oldPath, 1000));
        {
            test::ScopedLogCapture log;
            const auto refusing = c.refuse(oldPath);
            std::optional<GlossaryStore> old;
            EXPECT_NO_THROW(old.emplace(oldPath));
            if (!old) continue;
            auto listed = old->all();
            for (auto& t : listed)
                t.id = 0;
            EXPECT_EQ(listed, expected);
            EXPECT_EQ(old->pairs().size(), expected.size());
            const auto csv = old->exportCSV();
            const std::string head = "source,target,domain,priority\n" + expected[0].source + "," +
                                     expected[0].target + ",," +
                                     std::to_string(expected[0].priority) + "\n";
            EXPECT_EQ(csv.substr(0, head.size()), head);
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1001);
            int told = 0;
            for (const auto& record : log.sink().records())
                if (record.message.find(c.reason) != std::string::npos) ++told;
            EXPECT_EQ(told, 1) << log.sink().allText();
        }
        for (const char* suffix : {"", "-wal", "-shm"})
            chmod((oldPath + suffix).c_str(), 0644);
        EXPECT_FALSE(hasOrderIndex(oldPath));
        GlossaryStore writable(oldPath);
        EXPECT_TRUE(hasOrderIndex(oldPath));
        EXPECT_EQ(writable.all().size(), expected.size());
    }
}

// A term larger than the whole limit (stored by hand, or before there was one) at the head of
// the order ended the reading there: nothing was listed, nothing reached the prompts or the
// export, and every add was refused as if the glossary were full. It is passed over like a term
// with a field too long to read, and the terms after it are read, up to the limit.
TEST_F(GlossaryStoreTest, aTermLargerThanTheLimitIsPassedOverAndTheTermsAfterItRead) {
    // Its source, beside a target of three bytes and the line's five.
    const std::vector<std::size_t> oversizeSources = {
        GlossaryLimit::maxBytes - 8 + 1, // one byte beyond
        40 * 1024,
        GlossaryStore::maxFieldBytes, // the longest field an import reads
    };
    const auto storeByHand = [&](std::size_t sourceBytes) {
        SQLiteDatabase raw(path);
        SQLiteStatement insert(raw,
                               "INSERT INTO glossary(source,target,priority) VALUES(?,'大',9)");
        insert.bind(1, std::string(sourceBytes, 'o'));
        insert.run();
    };
    for (const std::size_t sourceBytes : oversizeSources) {
        SCOPED_TRACE(sourceBytes);
        store.clear();
        std::vector<GlossaryTerm> small;
        for (int i = 0; i < 100; ++i) {
            small.push_back(limitTerm(i, i % 3));
            store.add(small.back());
        }
        storeByHand(sourceBytes);
        ASSERT_EQ(store.count(), 101);

        const auto expected = inListingOrder(small);
        EXPECT_EQ(contents(), expected);
        PromptContext prompts;
        prompts.setGlossary(store.pairs());
        EXPECT_EQ(prompts.snapshot().glossary.size(), 100u);
        EXPECT_EQ(prompts.snapshot().glossary.front().source, expected.front().source);
        const auto csv = store.exportCSV();
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 101);
        EXPECT_EQ(csv.find("ooo"), std::string::npos);

        EXPECT_NO_THROW(store.add(term("kernel", "内核", "", 9)));
        EXPECT_EQ(store.all().size(), 101u);
        EXPECT_EQ(store.pairs().front(), (GlossaryPair{"kernel", "内核"}));
    }

    // The limit holds for the terms after it: a full glossary behind it is listed up to the
    // limit, and refuses more.
    store.clear();
    storeByHand(40 * 1024);
    SQLiteDatabase raw(path);
    raw.transaction([&] {
        for (int i = 0; i < termsThatFit + 10; ++i)
            raw.exec("INSERT INTO glossary(source,target) VALUES('" + limitTerm(i).source + "','" +
                     limitTerm(i).target + "')");
    });
    EXPECT_EQ(store.all().size(), static_cast<std::size_t>(termsThatFit));
    EXPECT_THROW(store.add(term("a", "甲")), HistoryStoreError);

    // A term that fits the limit on its own is listed, and fills it.
    store.clear();
    for (int i = 0; i < 3; ++i)
        store.add(limitTerm(i));
    storeByHand(GlossaryLimit::maxBytes - 8);
    const auto listed = store.all();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].source.size(), GlossaryLimit::maxBytes - 8);
    EXPECT_THROW(store.add(term("a", "甲")), HistoryStoreError);
}

TEST_F(GlossaryStoreTest, addsThePriorityColumnToAnOlderGlossary) {
    const std::string oldPath = (dir / "old.sqlite").string();
    {
        SQLiteDatabase raw(oldPath);
        raw.exec(
            "CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, "
            "target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT ''); "
            "INSERT INTO glossary(source, target) VALUES('old', '旧')");
    }
    GlossaryStore upgraded(oldPath);
    upgraded.add(term("new", "新", "", 3));
    EXPECT_EQ(upgraded.pairs(), (std::vector<GlossaryPair>{{"new", "新"}, {"old", "旧"}}));
    GlossaryStore reopened(oldPath);
    EXPECT_EQ(reopened.count(), 2);
}

TEST_F(GlossaryStoreTest, separatorsAreFoundAmongTheBytesSoMarksNeverHideThem) {
    // Read as user-perceived characters, ",\u0301", "\"\u0301" and "\n\u0301" were single
    // characters and the comma, quote or line break in them was not seen.
    EXPECT_EQ(GlossaryStore::parseCSVLine("a,\u0301b"), (std::vector<std::string>{"a", "\u0301b"}));
    EXPECT_EQ(GlossaryStore::parseCSVLine("\"\u0301x,\",y"),
              (std::vector<std::string>{"\u0301x,", "y"}));
    EXPECT_EQ(GlossaryStore::parseCSVRecords("a,b\n\u0301c,d\r\n\u20DDe,f"),
              (std::vector<std::string>{"a,b", "\u0301c,d", "\u20DDe,f"}));
    EXPECT_EQ(store.importCSV("cafe\u0301, 咖啡 \n \u0301x,y\n"), 2);
    EXPECT_EQ(contents(),
              (std::vector<GlossaryTerm>{term(" \u0301x", "y"), term("cafe\u0301", "咖啡")}));
}

TEST_F(GlossaryStoreTest, aLongFieldIsSkippedAndTooLargeATextRefused) {
    const std::string longField(GlossaryStore::maxFieldBytes + 1, 'x');
    EXPECT_EQ(store.importCSV("a,甲\n" + longField + ",长\nb,\"" + longField + "\"\nc,丙"), 2);
    EXPECT_EQ(store.pairs(), (std::vector<GlossaryPair>{{"c", "丙"}, {"a", "甲"}}));
    // A field of the longest length is read; no glossary has room for it.
    EXPECT_EQ(
        GlossaryStore::termsOfCSV(std::string(GlossaryStore::maxFieldBytes, 'y') + ",最长"),
        (std::vector<GlossaryTerm>{term(std::string(GlossaryStore::maxFieldBytes, 'y'), "最长")}));

    store.clear();
    const std::string huge = "a,甲\n" + std::string(GlossaryStore::maxCSVBytes, '\n');
    EXPECT_THROW(store.importCSV(huge), HistoryStoreError);
    EXPECT_EQ(store.count(), 0);

    // A file that large is refused before it is read; a normal one imports.
    const auto big = dir / "big.csv";
    std::ofstream(big) << "a,甲\n";
    std::filesystem::resize_file(big, GlossaryStore::maxCSVBytes + 1);
    try {
        GlossaryStore::readCSVFile(big);
        FAIL() << "a file beyond the limit was read";
    } catch (const HistoryStoreError& error) {
        EXPECT_EQ(error.message(), "术语表 CSV 超过 64 MB，未导入任何术语");
    }
    const auto small = dir / "small.csv";
    std::ofstream(small) << "source,target\nb,乙\n";
    EXPECT_EQ(store.importTerms(GlossaryStore::readCSVFile(small)), 1);
    EXPECT_THROW(GlossaryStore::readCSVFile(dir / "missing.csv"), HistoryStoreError);
}

// A spreadsheet may carry any number of columns after the four a term has: the record is a term
// all the same, and what follows its fourth field (even a field too long to keep) is never
// looked at. parseCSVLine, asked for them, hands out every field.
TEST_F(GlossaryStoreTest, aWideRecordKeepsItsFirstFieldsAndIgnoresTheRest) {
    const std::string notes = "," + std::string(GlossaryStore::maxFieldBytes + 1, 'n');
    const std::string wide = "a,甲,领域,3" + std::string(300, ',');
    const std::string commas = "b,乙,,-2" + std::string(1'000'000, ',') + "tail";
    const std::string longAfter = "c,丙,法律,1" + notes + notes;
    const std::string quotedAfter = "d,丁,,,\"x,\n\"\"y\"" + notes;
    EXPECT_EQ(
        store.importCSV(wide + "\n" + commas + "\n" + longAfter + "\n" + quotedAfter + "\ne,戊"),
        5);
    EXPECT_EQ(contents(), (std::vector<GlossaryTerm>{term("a", "甲", "领域", 3),
                                                     term("c", "丙", "法律", 1), term("e", "戊"),
                                                     term("d", "丁"), term("b", "乙", "", -2)}));

    const auto all = GlossaryStore::parseCSVLine(commas);
    ASSERT_EQ(all.size(), 1'000'004u);
    EXPECT_EQ(all[0], "b");
    EXPECT_EQ(all[3], "-2");
    EXPECT_EQ(all[4], "");
    EXPECT_EQ(all.back(), "tail");
    EXPECT_EQ(GlossaryStore::parseCSVLine(wide).size(), 304u);
    EXPECT_EQ(GlossaryStore::parseCSVLine(quotedAfter),
              (std::vector<std::string>{"d", "丁", "", "", "x,\n\"y", notes.substr(1)}));
}

namespace {

// What reading the terms of `csv` adds to the peak resident size, measured in a child process
// whose peak belongs to this reading alone: {terms read, KiB}.
std::pair<long, long> importGrowthKiB(const std::string& csv) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {-1, 0};
    const pid_t child = fork();
    if (child < 0) return {-1, 0};
    if (child == 0) {
        close(pipeEnds[0]);
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        const long before = resident * sysconf(_SC_PAGESIZE) / 1024;
        long result[2] = {-1, 0};
        try {
            result[0] = static_cast<long>(GlossaryStore::termsOfCSV(csv).size());
        } catch (...) {
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        result[1] = usage.ru_maxrss - before;
        (void)!write(pipeEnds[1], result, sizeof result);
        _exit(0);
    }
    close(pipeEnds[1]);
    long result[2] = {-1, 0};
    const bool got =
        read(pipeEnds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    if (!got) return {-1, 0};
    return {result[0], result[1]};
}

} // namespace

TEST_F(GlossaryStoreTest, importsStayWithinMemoryProportionalToTheFile) {
    // Eight fields of almost a mebibyte each, Latin, Chinese and combining marks mixed: made
    // into one string per character, they took about forty times the file.
    std::string chunk;
    while (chunk.size() < GlossaryStore::maxFieldBytes - 64)
        chunk += "abc 汉字 e\u0301 ";
    std::string largeFields;
    for (int i = 0; i < 8; ++i)
        largeFields += "term" + std::to_string(i) + ",\"" + chunk + "\"\n";
    // Eight million empty columns after a term: made into one string each, they took a few
    // hundred megabytes.
    const std::string wideRecords = "wide,宽" + std::string(8'000'000, ',') + "\nnext,下\n";

    struct Case {
        const char* name;
        std::string csv;
        long terms;
    };
    // The reading ends at the first large field, which no glossary has room for; that one is
    // built all the same.
    for (const Case& c : std::vector<Case>{{"large fields", largeFields, 1},
                                           {"a record of millions of fields", wideRecords, 2}}) {
        SCOPED_TRACE(c.name);
        const auto [added, grownKiB] = importGrowthKiB(c.csv);
        EXPECT_EQ(added, c.terms);
        const long fileKiB = static_cast<long>(c.csv.size() / 1024);
        EXPECT_LT(grownKiB, 6 * fileKiB) << "the import grew the process by " << grownKiB
                                         << " KiB for a file of " << fileKiB << " KiB";
    }
}

TEST(GlossaryCSV, splitsRecordsIntoFields) {
    struct Case {
        std::string record;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"ab\"c,d\"e,f", {"abc,de", "f"}}, // quoting may open and close anywhere
        {"\"\"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlossaryStore::parseCSVLine(c.record), c.fields) << c.record;
}
