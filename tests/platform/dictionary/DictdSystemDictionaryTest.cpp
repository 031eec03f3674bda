/*
 * Tests the dictd dictionary reader from its number decoding up to the text a panel shows, mostly
 * on small dictionaries the tests write into a temporary folder. The helpers build an index and
 * its data file, plain or dictzip, byte by byte, so a test knows exactly which bytes a look-up
 * should give back and can spoil chosen ones. Look-ups then go through one of three layers:
 * DictdDictionary with raw entries and DictdError, DictdSystemDictionary with cleaned text and a
 * log line for failures, or SystemDictionary on top of it. The last tests read the WordNet
 * installed on the machine and are skipped where there is none.
 */
#include "platform/dictionary/DictdSystemDictionary.hpp"

#include "core/Dictionaries/SystemDictionary.hpp"
#include "platform/dictionary/DictdDictionary.hpp"
#include "platform/dictionary/DictdError.hpp"
#include "platform/dictionary/DictdFileAccess.hpp"
#include "tests/support/MalformedUTF8.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace quillora;
using namespace quillora::platform;

namespace {

// Writes a number in the index's base-64 digits, most significant first and without padding, by
// putting each remainder in front of the digits so far. The do-while gives zero its one digit: 0
// becomes "A", and 64 becomes "BA" (remainder 0, then 1).
std::string encodeNumber(std::uint64_t value) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % 64]);
        value /= 64;
    } while (value > 0);
    return out;
}

// Replaces whatever the file held, in place. A dictionary that already has this file open
// therefore sees the new bytes, so tests that spoil a data file finish their look-ups before
// writing the next version.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Low byte first, the order gzip uses for its numbers. Bits above the sixteenth are dropped, so
// chunk lengths and counts passed here must stay below 65536.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, unsigned long value) {
    put16(out, value & 0xffff);
    put16(out, (value >> 16) & 0xffff);
}

// The dictzip form of `text`: gzip with an "RA" field, each `chunkLength` bytes deflated up
// to a full flush, as dictzip writes it.
std::string dictzip(const std::string& text, unsigned chunkLength) {
    z_stream stream{};
    // Negative window bits make zlib emit raw deflate data with no header or trailer of its own;
    // the gzip header and trailer are put together by hand below.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string body;
    std::vector<unsigned> lengths;
    for (std::size_t at = 0; at < text.size(); at += chunkLength) {
        std::string chunk = text.substr(at, chunkLength);
        const bool last = at + chunkLength >= text.size();
        // Room for the worst case, 96 bytes for a 16-byte chunk, so that a single deflate call
        // takes all the input and finishes its flush. The unused tail is cut off afterwards, and
        // what remains is the packed length the chunk table records.
        std::string out(chunk.size() * 2 + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_in = static_cast<uInt>(chunk.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // A full flush ends on a byte boundary and forgets earlier text, which lets a reader start
        // inflating at any chunk. The last chunk closes the deflate stream instead.
        deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
        out.resize(out.size() - stream.avail_out);
        lengths.push_back(static_cast<unsigned>(out.size()));
        body += out;
    }
    deflateEnd(&stream);

    // The subfield's own length counts what follows it: version, chunk length and chunk count (6
    // bytes) and two bytes for each chunk. With three chunks it is 12, and the whole extra field,
    // with "RA" and that length, takes 16 bytes.
    std::string extra = "RA";
    put16(extra, 6 + 2 * static_cast<unsigned>(lengths.size()));
    put16(extra, 1);
    put16(extra, chunkLength);
    put16(extra, static_cast<unsigned>(lengths.size()));
    for (unsigned length : lengths)
        put16(extra, length);

    // The fourth byte holds the flags: 0x0c announces both an extra field and a file name, so the
    // name must follow the extra field and end with a NUL.
    std::string file = {'\x1f', '\x8b', '\x08', '\x0c', 0, 0, 0, 0, '\x02', '\x03'};
    put16(file, static_cast<unsigned>(extra.size()));
    file += extra;
    file += std::string("tiny.dict") + '\0';
    file += body;
    // The gzip trailer is eight bytes, the CRC and then the length of the unpacked text. The
    // damaged-data test counts back over these eight bytes to find the end of the deflate data.
    put32(file,
          crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    put32(file, text.size());
    return file;
}

// A dictzip file of `chunks` chunks of `chunkLength` zero bytes each, made without holding
// the text: after a full flush every chunk compresses to the same few bytes.
std::string zeroDictzip(unsigned chunks, unsigned chunkLength) {
    const std::string zeros(chunkLength, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string packed(chunkLength + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = chunkLength;
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    // One chunk is packed once and its bytes are repeated, which works because a full flush leaves
    // no reference to earlier data. The stream is not closed with a final block and the file gets
    // no trailer, so it can be read through its chunk table but is not a complete gzip file.
    deflate(&stream, Z_FULL_FLUSH);
    packed.resize(packed.size() - stream.avail_out);
    deflateEnd(&stream);

    std::string extra = "RA";
    put16(extra, 6 + 2 * chunks);
    put16(extra, 1);
    put16(extra, chunkLength);
    put16(extra, chunks);
    for (unsigned i = 0; i < chunks; ++i)
        put16(extra, static_cast<unsigned>(packed.size()));
    // Flag 0x04 announces the extra field alone, so the packed chunks begin right after it, with
    // no file name between.
    std::string file = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, '\x02', '\x03'};
    put16(file, static_cast<unsigned>(extra.size()));
    file += extra;
    for (unsigned i = 0; i < chunks; ++i)
        file += packed;
    return file;
}

// A small dictionary written by the test: entries as (headword, text), an index in dictd's
// form, and the data as plain text and as dictzip with 16-byte chunks, so that every entry
// but the shortest crosses a chunk boundary.
struct TinyDictionary {
    // Tests refer to entries by their position here (1 is alpha, 4 is café), so a new entry
    // belongs at the end. The first one describes the dictionary itself and must not be found as a
    // headword.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"00-database-short", "00-database-short\n     Tiny test dictionary\n"},
        {"alpha", "alpha\n    n 1: the first letter of the Greek alphabet; a beginning\n         "
                  "of some-\n         thing\n    2: the brightest star\n"},
        {"Beta", "Beta\n    n : the second letter\n"},
        {"ice cream", "ice cream\n    n : frozen dessert [syn: {ice cream}, {icecream}]\n"},
        {"café", "café\n    n : a small restaurant\n"},
    };
    std::string text;
    std::string index;

    TinyDictionary() { build(); }
    explicit TinyDictionary(std::vector<std::pair<std::string, std::string>> own)
        : entries(std::move(own)) {
        build();
    }

    // Each index line takes the text's size before its body is appended as the offset. The first
    // body is 44 bytes, so its line reads offset "A", length "s", and alpha starts at "s". Runs
    // once, from the constructor; a second run would append every entry again. The lines keep the
    // order of the entries and are not sorted by headword.
    void build() {
        for (const auto& [headword, body] : entries) {
            index += headword + "\t" + encodeNumber(text.size()) + "\t" +
                     encodeNumber(body.size()) + "\n";
            text += body;
        }
    }

    // Writes the pair of files and returns the index's path. Extra index lines go after the good
    // ones and have no text of their own in the data file, which is how tests add entries that
    // point to the wrong place.
    std::filesystem::path write(const test::TempDir& folder, const std::string& name,
                                bool compressed, const std::string& extraIndexLines = "") const {
        writeFile(folder / (name + ".index"), index + extraIndexLines);
        if (compressed)
            writeFile(folder / (name + ".dict.dz"), dictzip(text, 16));
        else
            writeFile(folder / (name + ".dict"), text);
        return folder / (name + ".index");
    }
};

// Needs a data file beside the index, since the optional is dereferenced unchecked. Errors from
// opening pass through to the caller.
DictdDictionary openDictionary(const std::filesystem::path& index) {
    return DictdDictionary(index, *DictdDictionary::dataFileFor(index));
}

} // namespace

TEST(DictdNumbers, decodesTheDictdBase64Alphabet) {
    // "Ci" is 2 * 64 + 34 = 162. Eleven digits carry 66 bits, more than the 64-bit result holds,
    // so the last case must be refused rather than wrapped round. An empty string is no number,
    // not zero.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"A", 0},
        {"B", 1},
        {"/", 63},
        {"BA", 64},
        {"xzLm", 13054694},
        {"Ci", 162},
        {"", std::nullopt},
        {"A=", std::nullopt},
        {"A A", std::nullopt},
        {"///////////", std::nullopt},
    };
    for (const auto& [digits, value] : cases)
        EXPECT_EQ(DictdDictionary::decodeNumber(digits), value) << digits;
}

// The parameter says whether the data file is written as dictzip, so each test here runs against
// both forms with the same expectations.
class TinyDictdTest : public testing::TestWithParam<bool> {};

TEST_P(TinyDictdTest, findsEntriesWithoutRegardToCaseAcrossChunkBoundaries) {
    test::TempDir folder;
    TinyDictionary tiny;
    const auto dictionary = openDictionary(tiny.write(folder, "tiny", GetParam()));
    EXPECT_EQ(dictionary.headwordCount(), 4u) << "the dictionary's own entry is not a headword";

    // The number is the entry's position in the tiny dictionary, whose body must come back byte
    // for byte. "CAFÉ" checks that case is folded beyond ASCII too.
    const std::vector<std::pair<std::string, std::size_t>> lookups = {
        {"alpha", 1},     {"ALPHA", 1},     {"beta", 2}, {"Beta", 2},
        {"ice cream", 3}, {"ICE CREAM", 3}, {"CAFÉ", 4}, {"café", 4},
    };
    for (const auto& [term, entry] : lookups) {
        const auto texts = dictionary.entries(term);
        ASSERT_EQ(texts.size(), 1u) << term;
        EXPECT_EQ(texts[0], tiny.entries[entry].second) << term;
    }
    // "alph" and "alphas" show that the whole headword must match, not a beginning of it or of the
    // term.
    for (const char* absent : {"gamma", "alph", "alphas", "", "00-database-short"})
        EXPECT_TRUE(dictionary.entries(absent).empty()) << absent;
}

// The data file is opened once and kept: a name swapped for a named pipe afterwards (whose
// open would wait for a writer for ever) is never opened, and look-ups read what was opened.
TEST_P(TinyDictdTest, aDataFileSwappedForAPipeAfterOpeningIsNeverOpenedAgain) {
    test::TempDir folder;
    TinyDictionary tiny;
    const auto index = tiny.write(folder, "tiny", GetParam());
    const auto data = *DictdDictionary::dataFileFor(index);
    const DictdDictionary dictionary(index, data);
    std::filesystem::rename(data, folder / "moved");
    ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);

    // Looked up on another thread so that an open stuck on the pipe shows as a failure after ten
    // seconds instead of hanging the run. The future must still be completed, as get() waits for
    // the thread; opening the pipe for writing releases a stuck reader, and O_NONBLOCK keeps that
    // open from waiting itself.
    auto lookedUp = std::async(std::launch::async, [&]() -> std::string {
        try {
            const auto texts = dictionary.entries("alpha");
            return texts.size() == 1 ? texts[0] : "entries: " + std::to_string(texts.size());
        } catch (const DictdError& e) {
            return e.message();
        }
    });
    if (lookedUp.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(data.c_str(), O_WRONLY | O_NONBLOCK)); // let a blocked open go
        ADD_FAILURE() << "the look-up never returned";
    }
    EXPECT_EQ(lookedUp.get(), tiny.entries[1].second);
}

// One dictionary answers many threads at once (the panel, the card and the reader may all ask):
// every answer is the entry, whole, however the reads interleave.
TEST_P(TinyDictdTest, lookUpsOnManyThreadsAtOnceEachReadTheirWholeEntry) {
    test::TempDir folder;
    TinyDictionary tiny;
    const auto dictionary = openDictionary(tiny.write(folder, "tiny", GetParam()));
    const std::vector<std::pair<std::string, std::size_t>> lookups = {
        {"alpha", 1}, {"beta", 2}, {"ice cream", 3}, {"café", 4}};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Starting each thread at a different entry keeps different parts of the data being read at
    // the same time. The threads only count wrong answers, and the count is checked after all have
    // been joined, which must happen before the locals they refer to go away.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                const auto& [term, entry] = lookups[static_cast<std::size_t>(round + t) % 4];
                const auto texts = dictionary.entries(term);
                if (texts.size() != 1 || texts[0] != tiny.entries[entry].second) ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndDictzip, TinyDictdTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dictzip" : "plain"; });

TEST(DictdDictionaryErrors, anOffsetOutsideTheDataIsAClearErrorNotACrash) {
    // "liar" starts 5000 bytes past the end; "overlong" starts inside, at 10, but asks for the
    // whole text's length and so ends 10 bytes past it. Opening succeeds with both lines present:
    // the ranges are refused at look-up, and other entries stay usable.
    for (bool compressed : {false, true}) {
        test::TempDir folder;
        TinyDictionary tiny;
        // One entry whose offset lies past the end, one whose length runs past it.
        const std::string lying = "liar\t" + encodeNumber(tiny.text.size() + 5000) + "\tZ\n" +
                                  "overlong\t" + encodeNumber(10) + "\t" +
                                  encodeNumber(tiny.text.size()) + "\n";
        const auto index = tiny.write(folder, "tiny", compressed, lying);
        const auto dictionary = openDictionary(index);
        for (const char* term : {"liar", "overlong"}) {
            try {
                dictionary.entries(term);
                ADD_FAILURE() << term << " read past the data";
            } catch (const DictdError& e) {
                EXPECT_EQ(e.message(), "系统词典索引与数据不符（词条位置超出数据范围）");
            }
        }
        EXPECT_EQ(dictionary.entries("alpha").size(), 1u) << "good entries still read";

        // Through the system layer the broken entry reads as unknown, and the log says why.
        test::ScopedLogCapture log;
        DictdSystemDictionary system({folder.path()});
        EXPECT_EQ(system.textDefinition("liar"), std::nullopt);
        EXPECT_NE(log.sink().allText().find("超出数据范围"), std::string::npos);
    }
}

// A dictionary's text is outside data: its bad bytes read as U+FFFD and the rest of the entry
// stays, plain or compressed, down to the text the panel shows.
TEST(DictdDictionaryErrors, badBytesInAnEntryAreReplacedAndTheRestOfItStays) {
    for (const auto& c : test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        for (bool compressed : {false, true}) {
            test::TempDir folder;
            // The index gives the length of the raw bytes, before any are replaced, so the entry's
            // end must be found before decoding. The raw look-up keeps headword and indentation;
            // the system layer's text has dropped both.
            TinyDictionary tiny({{"word", "word\n    n : before " + c.bytes + " after\n"}});
            const auto index = tiny.write(folder, "tiny", compressed);
            const auto entries = openDictionary(index).entries("word");
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0], "word\n    n : before " + c.decoded + " after\n");
            DictdSystemDictionary system({folder.path()});
            EXPECT_EQ(system.textDefinition("word"), "n : before " + c.decoded + " after");
        }
    }
}

TEST(DictdDictionaryErrors, aMissingDictionaryFailsAsADomainErrorWithItsSentence) {
    test::TempDir folder;
    // Caught as the base class on purpose: callers that know only DomainError must still get the
    // domain and the sentence.
    try {
        DictdDictionary(folder.path() / "absent.index", folder.path() / "absent.dict");
        ADD_FAILURE() << "opened a dictionary that is not there";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), DictdError::errorDomain);
        EXPECT_EQ(e.message(), "无法打开系统词典文件");
    }
}

TEST(DictdDictionaryErrors, damagedDictzipDataAndHeadersAreRefused) {
    test::TempDir folder;
    TinyDictionary tiny;
    const auto index = tiny.write(folder, "tiny", true);
    std::string zipped = dictzip(tiny.text, 16);

    // A chunk of garbage in place of deflate data.
    std::string garbled = zipped;
    // Steps back over the 8-byte trailer and the last 40 packed bytes, then spoils 20 of them.
    // "café" is the last entry, so the damage falls in its chunks. The header stays whole, so
    // opening succeeds and the look-up is what fails.
    const std::size_t dataStart = zipped.size() - 8 - 40;
    for (std::size_t i = dataStart; i < dataStart + 20; ++i)
        garbled[i] = '\xff';
    writeFile(folder / "tiny.dict.dz", garbled);
    const auto damaged = openDictionary(index);
    EXPECT_THROW(damaged.entries("café"), DictdError);

    // A gzip file without the chunk table cannot be read at random.
    std::string plainGzip = zipped;
    // Clearing the flags leaves the table's bytes in the file but no longer announces them.
    plainGzip[3] = 0;
    writeFile(folder / "tiny.dict.dz", plainGzip);
    EXPECT_THROW(openDictionary(index), DictdError);

    // A header cut short.
    writeFile(folder / "tiny.dict.dz", zipped.substr(0, 14));
    EXPECT_THROW(openDictionary(index), DictdError);
}

TEST(DictdDictionaryErrors, anEntrySpanningEveryChunkIsRefusedBeforeAnythingInflates) {
    // 2000 chunks of 65535 zero bytes: a 260 KB file holding 131 MB of text.
    constexpr unsigned chunks = 2000, chunkLength = 65535;
    // Widened before multiplying. The one entry "bomb" asks for all 131,070,000 bytes, far over
    // the limit for one read, while "many" adds up to 6,000,000 bytes in a hundred reads and is
    // stopped by the budget its look-up shares.
    const std::uint64_t total = std::uint64_t{chunks} * chunkLength;
    test::TempDir folder;
    writeFile(folder / "bomb.dict.dz", zeroDictzip(chunks, chunkLength));
    std::string index = "bomb\tA\t" + encodeNumber(total) + "\n" + "largest\tA\t" +
                        encodeNumber(DictzipFile::maxReadBytes) + "\n";
    // One headword listed a hundred times over 60 KB pieces: each read is small, together they
    // would inflate the whole file.
    for (int i = 0; i < 100; ++i)
        index += "many\t" + encodeNumber(static_cast<std::uint64_t>(i) * chunkLength) + "\t" +
                 encodeNumber(60'000) + "\n";
    writeFile(folder / "bomb.index", index);
    const auto dictionary = openDictionary(folder / "bomb.index");

    for (const char* term : {"bomb", "many"}) {
        SCOPED_TRACE(term);
        try {
            dictionary.entries(term);
            ADD_FAILURE() << "the look-up read on";
        } catch (const DictdError& e) {
            EXPECT_EQ(e.message(), "系统词典词条过大，已拒绝读取（词典数据可能已损坏）");
        }
    }
    // An entry at the size limit still reads.
    const auto largest = dictionary.entries("largest");
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0], std::string(DictzipFile::maxReadBytes, '\0'));

    // The same limits hold for plain data.
    const DictzipFile plain = [&] {
        // The file is twice the read limit, so a read one byte over the limit still lies inside
        // the data and can only be refused for its size.
        writeFile(folder / "plain.dict", std::string(2 * DictzipFile::maxReadBytes, 'x'));
        return DictzipFile(folder / "plain.dict");
    }();
    EXPECT_THROW(plain.read(0, DictzipFile::maxReadBytes + 1), DictdError);
    // The budget is carried from read to read by the caller. Four reads of the largest size use it
    // up, after which even one byte is refused; a read without a budget is held to the single-read
    // limit alone.
    DictzipFile::LookUpBudget budget;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(plain.read(0, DictzipFile::maxReadBytes, &budget).size(),
                  DictzipFile::maxReadBytes);
    EXPECT_THROW(plain.read(0, 1, &budget), DictdError) << "the look-up's budget is spent";
}

// Files found by name in a dictionary folder that are not dictionaries: a link to a device
// (endless bytes), a link to a named pipe (an open that would wait forever for a writer) and
// an index larger than any real one. Each is refused at once with its sentence.
TEST(DictdDictionaryErrors, devicesPipesAndHugeIndexesAreRefusedWithoutReading) {
    struct Case {
        const char* name;
        // Replaces the index or the data file of an otherwise good dictionary.
        std::function<void(const std::filesystem::path& index, const std::filesystem::path& data)>
            spoil;
        std::string message;
    };
    // The old file has to go first, because mkfifo fails on a name that exists; the same holds for
    // the symbolic link below.
    const auto fifo = [](const std::filesystem::path& path) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const auto linkTo = [](const std::filesystem::path& target, const std::filesystem::path& path) {
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
    };
    const std::vector<Case> cases = {
        {"index links to /dev/zero",
         [&](const auto& index, const auto&) { linkTo("/dev/zero", index); },
         "系统词典文件不是普通文件，已拒绝读取"},
        {"data links to /dev/urandom",
         [&](const auto&, const auto& data) { linkTo("/dev/urandom", data); },
         "系统词典文件不是普通文件，已拒绝读取"},
        {"index links to a named pipe",
         [&](const auto& index, const auto&) {
             fifo(index.parent_path() / "pipe");
             linkTo(index.parent_path() / "pipe", index);
         },
         "系统词典文件不是普通文件，已拒绝读取"},
        {"data is a named pipe", [&](const auto&, const auto& data) { fifo(data); },
         "系统词典文件不是普通文件，已拒绝读取"},
        {"index one byte past the cap",
         [](const auto& index, const auto&) {
             std::filesystem::resize_file(index, dictd::maxIndexBytes + 1); // sparse
         },
         "系统词典索引过大，已拒绝读取（超过 64 MB）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const auto index = TinyDictionary().write(folder, "tiny", false);
        const auto data = folder / "tiny.dict";
        c.spoil(index, data);
        // Opened on its own thread for the same reason as the swapped pipe above: a blocking open
        // must become a failed check. Before writers are opened, the names are tested for being
        // pipes, since some cases have none.
        auto opened = std::async(std::launch::async, [&]() -> std::string {
            try {
                DictdDictionary dictionary(index, data);
                return "opened";
            } catch (const DictdError& e) {
                return e.message();
            }
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a blocked open go (a writer on each pipe) before failing.
            for (const auto& pipe : {folder / "pipe", data})
                if (std::filesystem::is_fifo(pipe))
                    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the open never returned";
        }
        EXPECT_EQ(opened.get(), c.message);
    }
    // A link to a real dictionary file is still a dictionary.
    test::TempDir folder;
    // The data file keeps the name tiny.dict and there is no real.dict, so this also checks that
    // the data is sought under the link's name, not its target's.
    const auto index = TinyDictionary().write(folder, "tiny", false);
    std::filesystem::rename(index, folder / "real.index");
    std::filesystem::create_symlink(folder / "real.index", index);
    EXPECT_EQ(openDictionary(index).entries("alpha").size(), 1u);
}

TEST(DictdDictionaryErrors, unreadableIndexLinesAreSkipped) {
    test::TempDir folder;
    TinyDictionary tiny;
    // Two lines count as skipped: one without tabs and one whose offset has characters outside the
    // digit alphabet. The blank line is passed over without being counted.
    const auto index = tiny.write(folder, "tiny", false, "no tabs here\nbad\t!!\tB\n\n");
    const auto dictionary = openDictionary(index);
    EXPECT_EQ(dictionary.skippedLines(), 2u);
    EXPECT_EQ(dictionary.headwordCount(), 4u);
}

TEST(DictdSystemDictionaryTest, joinsWrappedLinesAndDropsTheRepeatedHeadword) {
    // A wrapped line joins with a space, except after a hyphen, where "some-" and "thing" become
    // "some-thing"; a numbered sense starts a new line. The first line is dropped when it equals
    // the term in any case, and the braces of cross-references go while their words stay.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"alpha\n    n 1: the first letter of the Greek alphabet; a beginning\n         of some-\n "
         "        thing\n    2: the brightest star\n",
         "alpha",
         "n 1: the first letter of the Greek alphabet; a beginning of some-thing\n2: the brightest "
         "star"},
        {"London\n    n 1: the capital\n", "london", "n 1: the capital"},
        {"ice cream\n    n : frozen [syn: {ice cream}, {icecream}]\n", "Ice Cream",
         "n : frozen [syn: ice cream, icecream]"},
        // A headword line that says more than the term stays.
        {"Hello \\Hel*lo\"\\, interj.\n   A greeting.\n", "hello",
         "Hello \\Hel*lo\"\\, interj.\nA greeting."},
        {"", "x", ""},
    };
    for (const auto& [entry, term, expected] : cases)
        EXPECT_EQ(DictdSystemDictionary::plainText(entry, term), expected) << entry;
}

TEST(DictdSystemDictionaryTest, asksDictionariesInFileNameOrderAndSkipsUnreadableOnes) {
    test::TempDir folder;
    TinyDictionary tiny;
    tiny.write(folder, "b-tiny", true);
    // Both files hold alpha, and the answer must come from a-other, the earlier name, although
    // b-tiny was written first. "beta" is missing there and falls through to b-tiny.
    TinyDictionary other(std::vector<std::pair<std::string, std::string>>{
        {"alpha", "alpha\n    n : from the first file\n"}});
    other.write(folder, "a-other", false);
    // An index without data, and one whose data is not readable dictzip.
    writeFile(folder / "c-orphan.index", "alpha\tA\tB\n");
    // The header's explicit length of 4 keeps its NUL flag byte, which would otherwise end the
    // string. The log must name this index, while the good dictionaries go on answering.
    writeFile(folder / "d-broken.index", "alpha\tA\tB\n");
    writeFile(folder / "d-broken.dict.dz",
              std::string("\x1f\x8b\x08\x00", 4) + "not a chunk table");

    test::ScopedLogCapture log;
    DictdSystemDictionary system({folder.path()});
    EXPECT_TRUE(system.hasDictionaries());
    EXPECT_EQ(system.textDefinition("Alpha"), "n : from the first file");
    EXPECT_EQ(system.textDefinition("beta"), "n : the second letter");
    EXPECT_NE(log.sink().allText().find("d-broken.index"), std::string::npos);
}

TEST(DictdSystemDictionaryTest, aMachineWithoutDictionariesAnswersNothing) {
    test::TempDir empty;
    // Three ways to have nothing: an empty folder, a folder that does not exist and no folder at
    // all. None may throw.
    for (const auto& folders :
         std::vector<std::vector<std::filesystem::path>>{{empty.path()}, {empty / "missing"}, {}}) {
        auto port = std::make_shared<DictdSystemDictionary>(folders);
        SystemDictionary system(port);
        EXPECT_FALSE(system.hasDictionaries());
        EXPECT_EQ(system.definition("hello"), std::nullopt);
        EXPECT_EQ(system.formattedDefinition("hello"), std::nullopt);
        EXPECT_EQ(system.crossReference("hello"), std::nullopt);
    }
}

class WordNetTest : public testing::Test {
protected:
    // Skipping in SetUp keeps the test bodies from running, so they may take the installed files
    // for granted.
    void SetUp() override {
        if (!std::filesystem::exists("/usr/share/dictd/wn.index"))
            GTEST_SKIP() << "dict-wn is not installed (scripts/setup installs it)";
    }
};

TEST_F(WordNetTest, answersFromTheInstalledWordNet) {
    SystemDictionary system(std::make_shared<DictdSystemDictionary>());
    ASSERT_TRUE(system.hasDictionaries());
    struct Case {
        std::string term;
        // No value means the term must have no answer at all, as for the dictionary's own
        // information entry.
        std::optional<std::string> contains;
    };
    const std::vector<Case> cases = {
        {"hello", "n 1: an expression of greeting; \"every morning they exchanged polite hellos\" "
                  "[syn: hello, hullo, hi, howdy, how-do-you-do]"},
        {"HELLO", "an expression of greeting"},
        // Capitalised headword, looked up in any case.
        {"London", "the capital and largest city of England"},
        {"london", "United States writer of novels"},
        // Multi-word entry.
        {"new york", "the largest city in New York State"},
        {"qwzxvb", std::nullopt},
        {"00-database-info", std::nullopt},
        {"你好", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = system.definition(c.term);
        if (!c.contains) {
            EXPECT_EQ(text, std::nullopt) << c.term;
            continue;
        }
        ASSERT_TRUE(text) << c.term;
        EXPECT_NE(text->find(*c.contains), std::string::npos) << c.term << ": " << *text;
        EXPECT_NE(text->find('\n'), 0u);
    }
    // One line per sense: "hello" has one, "London" two.
    EXPECT_EQ(system.formattedDefinition("hello")->find('\n'), std::string::npos);
    // One line feed means exactly two lines, one for each sense.
    const auto london = *system.formattedDefinition("London");
    EXPECT_EQ(std::count(london.begin(), london.end(), '\n'), 1) << london;
    EXPECT_EQ(london.find("n 1: "), 0u);
}

TEST_F(WordNetTest, longEntriesAreBoundedForThePanel) {
    SystemDictionary system(std::make_shared<DictdSystemDictionary>());
    // "run" has dozens of senses.
    const auto text = system.formattedDefinition("run");
    ASSERT_TRUE(text);
    // Twelve line feeds allow at most thirteen lines, and the closing ellipsis shows that the
    // entry was cut rather than short enough to fit.
    EXPECT_LE(std::count(text->begin(), text->end(), '\n'), 12);
    EXPECT_TRUE(text->ends_with("…"));
}
