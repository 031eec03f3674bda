// Downloads to a file, with Range resume, against a server that answers ranges itself.
#include "NetworkTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <iterator>

using namespace quillora;
using namespace quillora::test;
using Code = URLError::Code;

namespace {

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, not an error.
std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // a download starts. Truncating removes what an earlier case left behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Serves a 300,000-byte model at /model.bin and gives each test a temporary folder to download it
// into. Tests pass a resume offset to the download and then compare the file with the model.
class DownloadTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Multiplying by 7 alone would repeat every 256 bytes. The second term adds one more every
        // 251 bytes, so a block written 256 bytes off does not match: byte 250 is 214 and byte 251
        // is 222, a step of 8 instead of 7.
        for (std::size_t i = 0; i < 300'000; ++i)
            model.push_back(static_cast<char>((i * 7 + i / 251) % 256));
        server.on("GET", "/model.bin", Reply::text(200, model, "application/octet-stream"));
    }

    struct Progress {
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
        // The returned callback holds a pointer to this object, so the Progress must outlive the
        // download it is passed to.
        auto callback() {
            return [this](std::uint64_t received, std::optional<std::uint64_t> total) {
                calls.emplace_back(received, total);
            };
        }
    };

    std::string model;
    TempDir dir;
    // Built from the folder above, so it must stay declared after it.
    std::filesystem::path file = dir / "model.bin";
};

} // namespace

TEST_F(DownloadTest, writesTheExactBytesAndReportsProgress) {
    Progress progress;
    const HTTPResponse response =
        session.download(quickRequest(server.url("/model.bin")), file, 0, progress.callback());
    EXPECT_EQ(response.status, 200);
    // The bytes go to the file, and the body of a successful download stays empty.
    EXPECT_EQ(response.body, "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 bytes.
    EXPECT_TRUE(fileContents(file) == model);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().first, model.size());
    EXPECT_EQ(progress.calls.back().second, model.size());
    // Pairs compare by the received count first, so this shows that progress does not run
    // backwards.
    EXPECT_TRUE(std::is_sorted(progress.calls.begin(), progress.calls.end()));
    EXPECT_FALSE(server.lastRequest().hasHeader("Range"));
}

TEST_F(DownloadTest, resumesWithARangeRequestAndAppends) {
    const std::size_t offset = 123'457;
    // The partial file holds stray bytes past the offset (a torn last write): they go.
    writeFile(file, model.substr(0, offset) + "garbage");
    Progress progress;
    const HTTPResponse response =
        session.download(quickRequest(server.url("/model.bin")), file, offset, progress.callback());

    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=123457-");
    EXPECT_TRUE(fileContents(file) == model);
    ASSERT_FALSE(progress.calls.empty());
    // Progress counts the bytes already on disk, so it starts at the offset and ends at the full
    // size, not at the size of the range.
    EXPECT_EQ(progress.calls.front().first, offset);
    EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{model.size()},
                                                    std::optional<std::uint64_t>(model.size())));
}

TEST_F(DownloadTest, startsOverWhenTheServerIgnoresTheRange) {
    server.on("GET", "/plain.bin",
              Reply::text(200, model, "application/octet-stream").ignoringRange());
    writeFile(file, model.substr(0, 1000));
    const HTTPResponse response =
        session.download(quickRequest(server.url("/plain.bin")), file, 1000, nullptr);
    // A 200 to a range request carries the file from its first byte, so appending it at offset
    // 1000 would repeat the start.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=1000-");
    EXPECT_TRUE(fileContents(file) == model) << "not appended to the partial file";
}

// A server that ignores If-Range answers with the range of whatever it holds now. Unless the
// 206 carries the validator the request named (the same strong ETag, or that Last-Modified
// date), its bytes may be of another version: the file starts over with one request for all of
// it instead of joining the old version's start to the new one's end.
TEST_F(DownloadTest, aRangeWithoutTheValidatorOfItsIfRangeStartsTheFileOver) {
    const std::string monday = "Mon, 20 Oct 2025 07:10:00 GMT";
    const std::string tuesday = "Tue, 21 Oct 2025 07:10:00 GMT";
    struct Case {
        const char* name;
        std::string ifRange;
        std::vector<std::pair<std::string, std::string>> headers;
        bool sameVersion;
    };
    // A match needs the same kind of validator with the same value, and a tag must be strong on
    // both sides. In the last case the weak tag does not matter, because the request named the
    // date.
    const std::vector<Case> cases = {
        {"no validator at all", "\"v1\"", {}, false},
        {"the weak form of the tag", "\"v1\"", {{"ETag", "W/\"v1\""}}, false},
        {"another tag", "\"v1\"", {{"ETag", "\"v2\""}}, false},
        {"a date where a tag was named", "\"v1\"", {{"Last-Modified", monday}}, false},
        {"another date", monday, {{"Last-Modified", tuesday}}, false},
        {"a tag where a date was named", monday, {{"ETag", "\"v1\""}}, false},
        {"the same strong tag", "\"v1\"", {{"ETag", "\"v1\""}}, true},
        {"the same date", monday, {{"ETag", "W/\"x\""}, {"Last-Modified", monday}}, true},
    };
    const std::size_t offset = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = Reply::text(200, model, "application/octet-stream");
        for (const auto& [name, value] : c.headers)
            reply.withHeader(name, value);
        server.on("GET", "/versioned.bin", reply);
        // Empties the log so that the indexes and counts below belong to this case alone.
        server.clearRequests();
        // The part on disk: the start of this file, or of an older version of it.
        writeFile(file, c.sameVersion ? model.substr(0, offset) : std::string(offset, 'o'));
        HTTPRequest request = quickRequest(server.url("/versioned.bin"));
        request.setHeader("If-Range", c.ifRange);
        Progress progress;
        const HTTPResponse response = session.download(request, file, offset, progress.callback());

        EXPECT_TRUE(fileContents(file) == model) << "one version, whole";
        const auto requests = server.requests();
        // A mismatch costs a second request, sent without Range and If-Range so that the answer is
        // the whole file.
        ASSERT_EQ(requests.size(), c.sameVersion ? 1u : 2u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
        EXPECT_EQ(requests[0].header("If-Range"), c.ifRange);
        EXPECT_EQ(response.status, c.sameVersion ? 206 : 200);
        if (!c.sameVersion) {
            EXPECT_FALSE(requests[1].hasHeader("Range"));
            EXPECT_FALSE(requests[1].hasHeader("If-Range"));
            ASSERT_FALSE(progress.calls.empty());
            // Progress from the rejected range must not reach the caller, or the count would start
            // at 1000 and then fall back.
            EXPECT_EQ(progress.calls.front().first, 0u) << "counted from the first byte";
        }
    }
}

TEST_F(DownloadTest, followsARedirectAndKeepsTheRange) {
    server.on("GET", "/latest", Reply::redirect(302, "/model.bin"));
    writeFile(file, model.substr(0, 5000));
    const HTTPResponse response =
        session.download(quickRequest(server.url("/latest")), file, 5000, nullptr);
    // The range has to be sent again to the new address: a 206 shows it arrived there, and the
    // response names the final URL.
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.url, server.url("/model.bin"));
    EXPECT_TRUE(fileContents(file) == model);
}

TEST_F(DownloadTest, anErrorStatusLeavesTheFileAlone) {
    server.on("GET", "/gone", Reply::json(404, R"({"error":"no such model"})"));
    writeFile(file, "partial");
    // The offset 7 is the length of "partial", so the resume itself is valid. The error body is
    // returned in memory and is neither appended to the file nor written over it.
    const HTTPResponse response =
        session.download(quickRequest(server.url("/gone")), file, 7, nullptr);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"no such model"})");
    EXPECT_EQ(fileContents(file), "partial");
}

TEST_F(DownloadTest, refusesToResumePastTheEndOfThePartialFile) {
    writeFile(file, "short");
    // The file holds 5 bytes and the offset is 100; resuming would leave a gap. A missing file
    // fails in the same way even at offset 1. Both are refused before a request is sent.
    EXPECT_EQ(urlErrorOf([&] {
                  session.download(quickRequest(server.url("/model.bin")), file, 100, nullptr);
              }),
              Code::cannotResumeDownload);
    EXPECT_EQ(urlErrorOf([&] {
                  session.download(quickRequest(server.url("/model.bin")), dir / "absent", 1,
                                   nullptr);
              }),
              Code::cannotResumeDownload);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(fileContents(file), "short");
}

TEST_F(DownloadTest, anUnwritableDestinationFails) {
    // The parent folders do not exist and are not created for the caller.
    EXPECT_EQ(urlErrorOf([&] {
                  session.download(quickRequest(server.url("/model.bin")),
                                   dir / "no" / "such" / "dir", 0, nullptr);
              }),
              Code::cannotCreateFile);
}

// The file never grows past the request's cap or past what the answer's head announced,
// whatever the server goes on sending: a server that sends gigabytes for a small file
// must not fill the disk.
TEST_F(DownloadTest, theFileStopsAtTheCapAndAtTheAnnouncedLength) {
    server.on("GET", "/endless",
              Reply::endless("", std::string(4096, 'e'), "application/octet-stream"));
    server.on("GET", "/announced-large", Reply::repeated(8u << 20, 'l'));
    Reply runsPastItsRange = Reply::endless("", std::string(4096, 'r'), "application/octet-stream");
    runsPastItsRange.status = 206;
    // This head promises bytes 1000 to 1999, which is 1000 bytes, so a file resumed at 1000 may
    // reach 2000 at most although the body goes on without end.
    runsPastItsRange.withHeader("Content-Range", "bytes 1000-1999/300000");
    server.on("GET", "/past-range", runsPastItsRange);

    struct Case {
        const char* name;
        std::string path;
        std::uint64_t resumeFrom;
        std::uint64_t cap;
        Code expected;
        std::uint64_t largestFile;
    };
    // Where the head already shows that the cap will be passed, no byte is written: the 8 MiB
    // answer leaves an empty file, and the resumed one, which would end at 300,000 against a cap
    // of 200,000, stays at 1000. Without an announced length, the cap is enforced while the body
    // arrives.
    const std::vector<Case> cases = {
        {"chunked body without end", "/endless", 0, 10'000, Code::dataLengthExceedsMaximum, 10'000},
        {"head announces more than the cap", "/announced-large", 0, 10'000,
         Code::dataLengthExceedsMaximum, 0},
        {"resumed range ends past the cap", "/model.bin", 1000, 200'000,
         Code::dataLengthExceedsMaximum, 1000},
        {"range body runs past its Content-Range", "/past-range", 1000, 1'000'000,
         Code::badServerResponse, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the file exactly the length the case resumes from; for offset 0 it is empty.
        writeFile(file, model.substr(0, c.resumeFrom));
        HTTPRequest request = quickRequest(server.url(c.path));
        request.maxBodyBytes = c.cap;
        std::uint64_t largest = 0;
        EXPECT_EQ(urlErrorOf([&] {
                      session.download(request, file, c.resumeFrom,
                                       [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                           // Keeps the highest count reported, so that progress is
                                           // held to the same bound as the file itself.
                                           largest = std::max(largest, received);
                                       });
                  }),
                  c.expected);
        EXPECT_LE(std::filesystem::file_size(file), c.largestFile);
        EXPECT_LE(largest, c.largestFile);
    }
}

// What download() tells its caller before the file is touched: the head of the answer it is
// about to write, so that a caller can record the validator for a later If-Range, or refuse
// an answer that is not the file it resumes.
TEST_F(DownloadTest, theHeadIsSeenBeforeTheFileAndCanRefuseIt) {
    server.on("GET", "/tagged.bin",
              Reply::text(200, model, "application/octet-stream").withHeader("ETag", "\"v2\""));
    std::optional<std::string> seen;
    session.download(quickRequest(server.url("/tagged.bin")), file, 0, nullptr, {},
                     [&](const HTTPResponse& head) { seen = head.header("ETag"); });
    EXPECT_EQ(seen, "\"v2\"");

    writeFile(file, "kept");
    // A type local to this test shows that the callback's own exception reaches the caller
    // unchanged, not turned into a URL error.
    struct Refused : std::exception {};
    EXPECT_THROW(session.download(quickRequest(server.url("/tagged.bin")), file, 0, nullptr, {},
                                  [](const HTTPResponse&) { throw Refused(); }),
                 Refused);
    // With offset 0 the download would replace the file, so the old content proves that the
    // callback ran before the file was truncated.
    EXPECT_EQ(fileContents(file), "kept");
}
