#include "core/Reader/EPUBDocument.hpp"
#include "core/Reader/DocumentImportError.hpp"
#include "core/Reader/EPUBArchive.hpp"
#include "tests/core/Reader/EPUBTestBooks.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace quillora::test {
namespace {

using Files = std::map<std::string, std::string>;

EPUBDocument::ReadFile reader(const Files& files, std::vector<std::string>* asked = nullptr) {
    return [&files, asked](const std::string& path) -> std::optional<std::string> {
        if (asked) asked->push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

const std::string prose = "<p>This chapter holds more than forty characters of prose.</p>";

std::vector<std::string> texts(const EPUBDocument::Parsed& parsed) {
    std::vector<std::string> out;
    for (const auto& s : parsed.segments)
        out.push_back(s.text);
    return out;
}

TEST(EPUBDocument, resolvesReferencesAgainstThePackageFolder) {
    EXPECT_EQ(EPUBDocument::resolve("Text/ch1.xhtml", "OEBPS"), "OEBPS/Text/ch1.xhtml");
    EXPECT_EQ(EPUBDocument::resolve("../Text/ch1.xhtml", "OEBPS"), "Text/ch1.xhtml");
    EXPECT_EQ(EPUBDocument::resolve("../../x.xhtml", "OEBPS"), std::nullopt);
    EXPECT_EQ(EPUBDocument::resolve("./a//b.xhtml", ""), "a/b.xhtml");
    EXPECT_EQ(EPUBDocument::resolve("ch%201.xhtml", "OEBPS"), "OEBPS/ch 1.xhtml");
    EXPECT_EQ(EPUBDocument::resolve("100%.xhtml", ""), "100%.xhtml");
    EXPECT_EQ(EPUBDocument::resolve("", ""), std::nullopt);
    EXPECT_EQ(EPUBDocument::resolve("a/..", ""), std::nullopt);
}

TEST(EPUBDocument, followsContainerManifestAndSpine) {
    Files files = {
        {"META-INF/container.xml", containerXML("OEBPS/content.opf")},
        {"OEBPS/content.opf",
         packageXML(
             "  测试书 ",
             {{"c1", "Text/ch1.xhtml"}, {"c2", "../Shared/ch2.xhtml"}, {"up", "../../x.xhtml"}},
             {"c1", "c2", "up", "missing", "c1"})},
        {"OEBPS/Text/ch1.xhtml", chapter("<h1>第一章</h1>" + prose + "<pre>  code\n</pre>")},
        {"Shared/ch2.xhtml", chapter("<p>second</p>")},
    };
    std::vector<std::string> asked;
    const auto parsed = EPUBDocument::parse(reader(files, &asked));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, "测试书");
    const std::string proseText = "This chapter holds more than forty characters of prose.";
    // The chapter listed twice adds its segments twice, read from its file once.
    EXPECT_EQ(texts(*parsed), (std::vector<std::string>{"第一章", proseText, "  code", "second",
                                                        "第一章", proseText, "  code"}));
    for (std::size_t i = 0; i < parsed->segments.size(); ++i)
        EXPECT_EQ(parsed->segments[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(parsed->segments[2].kind, ReaderSegment::Kind::code());
    EXPECT_EQ(parsed->segments[6].kind, ReaderSegment::Kind::code());
    for (const auto& path : asked)
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "OEBPS/Text/ch1.xhtml"), 1);

    // The container's package path is normalised as chapter paths are.
    for (const char* path : {"./OEBPS/content.opf", "OEBPS//content.opf", "/OEBPS/content.opf"}) {
        files["META-INF/container.xml"] = containerXML(path);
        const auto normalised = EPUBDocument::parse(reader(files));
        ASSERT_TRUE(normalised) << path;
        EXPECT_EQ(texts(*normalised).size(), 7u) << path;
    }
    files["META-INF/container.xml"] = containerXML("../OEBPS/content.opf");
    EXPECT_FALSE(EPUBDocument::parse(reader(files)));
}

TEST(EPUBDocument, mediaTypesTitlesAndTheMinimumOfProse) {
    Files files = {
        {"META-INF/container.xml", containerXML("content.opf")},
        {"content.opf", packageXML("", {{"img", "cover.jpg"}, {"c", "CH.HTM"}}, {"img", "c"}, "")},
        {"cover.jpg", chapter(prose)},
        {"CH.HTM", chapter(prose)}};
    auto parsed = EPUBDocument::parse(reader(files));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, std::nullopt);
    EXPECT_EQ(parsed->segments.size(), 1u);

    files["content.opf"] = packageXML("T", {{"c", "ch.xhtml"}}, {"c"});
    files["ch.xhtml"] =
        chapter("<p>" + std::string(39, 'x') + "</p><pre>" + std::string(99, 'c') + "</pre>");
    EXPECT_FALSE(EPUBDocument::parse(reader(files)));
    files["ch.xhtml"] = chapter("<p>" + std::string(40, 'x') + "</p>");
    EXPECT_TRUE(EPUBDocument::parse(reader(files)));

    EXPECT_FALSE(EPUBDocument::parse(reader(Files{})));
    EXPECT_FALSE(EPUBDocument::parse(reader(Files{{"META-INF/container.xml", "<not xml"}})));
    EXPECT_FALSE(EPUBDocument::parse(reader(Files{{"META-INF/container.xml", containerXML("")}})));
    // A DTD with an external entity is never followed.
    Files external = files;
    external["META-INF/container.xml"] =
        "<?xml version=\"1.0\"?><!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
        containerXML("content.opf").substr(21);
    const auto withDTD = EPUBDocument::parse(reader(external));
    ASSERT_TRUE(withDTD);
    for (const auto& s : withDTD->segments)
        EXPECT_EQ(s.text.find("root:"), std::string::npos);
}

class EPUBArchiveTest : public ::testing::Test {
protected:
    TempDir folder{"quillora-epub-test"};
    std::filesystem::path book = folder / "book.epub";

    std::optional<EPUBDocument::Parsed> parse(EPUBArchive& archive) {
        return EPUBDocument::parse([&](const std::string& path) { return archive.read(path); });
    }
};

TEST_F(EPUBArchiveTest, readsANamespacedBookWithAnEncodedHrefAndRefusesUnsafeEntries) {
    writeArchive(
        book,
        {{"mimetype", "application/epub+zip"},
         {"META-INF/container.xml", containerXML("OEBPS/content.opf")},
         {"OEBPS/content.opf", packageXML("测试书",
                                          {{"c1", "Text/ch%201.xhtml"},
                                           {"link", "link.xhtml"},
                                           {"back", "..%5Cevil.xhtml"},
                                           {"escape", "../../evil.xhtml"}},
                                          {"c1", "link", "back", "escape"})},
         {"OEBPS/Text/ch 1.xhtml", chapter(prose)},
         {"OEBPS/link.xhtml", "/etc/passwd", true},
         {"OEBPS/..\\evil.xhtml", chapter("<p>backslash entry must never be read at all</p>")},
         {"../evil.xhtml", chapter("<p>an entry outside the book must never be read</p>")}});
    EPUBArchive archive(book);
    const auto parsed = parse(archive);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, "测试书");
    EXPECT_EQ(texts(*parsed),
              std::vector<std::string>{"This chapter holds more than forty characters of prose."});
    EXPECT_EQ(archive.read("OEBPS/link.xhtml"), std::nullopt);
    EXPECT_EQ(archive.read("../evil.xhtml"), std::nullopt);
    EXPECT_EQ(archive.read("OEBPS/..\\evil.xhtml"), std::nullopt);
    // Nothing of the book was unpacked anywhere.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);

    for (const char* name : {"/etc/passwd", "a/../b", "..", "a\\b", "C:/x", ""})
        EXPECT_FALSE(EPUBArchive::isSafeName(name)) << name;
    for (const char* name : {"OEBPS/a.xhtml", "a..b/c", "..a"})
        EXPECT_TRUE(EPUBArchive::isSafeName(name)) << name;
}

TEST_F(EPUBArchiveTest, zipBombsAndHugeEntryCountsAreRefused) {
    const std::string zeros(4 * 1024 * 1024, '\0');
    writeArchive(book, {{"META-INF/container.xml", containerXML("c.opf")}, {"bomb.xhtml", zeros}});
    EXPECT_LT(std::filesystem::file_size(book), 64u * 1024);
    EPUBArchive::Limits small;
    small.maxTotalBytes = 1024 * 1024;
    try {
        EPUBArchive archive(book, small);
        FAIL() << "the declared size passes the cap";
    } catch (const DocumentImportError& error) {
        EXPECT_EQ(error.kind(), DocumentImportError::Kind::archiveTooLarge);
    }
    // Within the total but beyond one entry's cap: refused when read.
    EPUBArchive::Limits perEntry;
    perEntry.maxEntryBytes = 1024 * 1024;
    EPUBArchive archive(book, perEntry);
    EXPECT_TRUE(archive.read("META-INF/container.xml"));
    EXPECT_THROW(archive.read("bomb.xhtml"), DocumentImportError);

    std::vector<ArchiveEntry> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({"f" + std::to_string(i), "x"});
    writeArchive(book, many);
    EPUBArchive::Limits few;
    few.maxEntries = 20;
    EXPECT_THROW(EPUBArchive(book, few), DocumentImportError);
}

TEST_F(EPUBArchiveTest, anEntryThatDoesNotInflateIsABrokenBookNotAnEmptyOne) {
    std::string body;
    for (int i = 0; i < 200; ++i)
        body += "<p>Paragraph " + std::to_string(i) + " of a chapter that deflates well.</p>";
    writeArchive(book, {{"META-INF/container.xml", containerXML("content.opf")},
                        {"content.opf", packageXML("T", {{"c", "ch.xhtml"}}, {"c"})},
                        {"ch.xhtml", chapter(body)}});
    // Damage the chapter's deflated bytes, which follow its local header and name.
    std::string bytes;
    {
        std::ifstream in(book, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t data = std::string::npos;
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
         at = bytes.find("PK\x03\x04", at + 4)) {
        const auto u16 = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])) |
                   static_cast<std::size_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        };
        if (bytes.compare(at + 30, u16(at + 26), "ch.xhtml") == 0)
            data = at + 30 + u16(at + 26) + u16(at + 28);
    }
    ASSERT_NE(data, std::string::npos);
    for (std::size_t i = data + 20; i < data + 100; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream(book, std::ios::binary | std::ios::trunc) << bytes;

    EPUBArchive archive(book);
    EXPECT_TRUE(archive.read("content.opf"));
    try {
        archive.read("ch.xhtml");
        FAIL() << "a damaged entry read as if it were fine";
    } catch (const DocumentImportError& error) {
        EXPECT_EQ(error.kind(), DocumentImportError::Kind::epubUnpackFailed);
        EXPECT_EQ(error.message(), "EPUB 解包失败（文件可能损坏或带 DRM）");
    }
}

TEST_F(EPUBArchiveTest, aDamagedArchiveFailsToOpen) {
    std::ofstream(book) << "PK\x03\x04 this is not really a zip file";
    try {
        EPUBArchive archive(book);
        FAIL();
    } catch (const DocumentImportError& error) {
        EXPECT_EQ(error.kind(), DocumentImportError::Kind::epubUnpackFailed);
        EXPECT_EQ(error.message(), "EPUB 解包失败（文件可能损坏或带 DRM）");
    }
}

} // namespace
} // namespace quillora::test
