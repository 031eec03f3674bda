/*
 * Runs ModelDownloadManager against two local HubTestServer hubs, one standing for each endpoint,
 * and checks what ends up on disk, which requests were made and what the callbacks received. The
 * fixture starts a download, then pumps a manually driven main thread until the outcome callback
 * fires. Transfers run in the background meanwhile, and retry pauses go to a clock that returns at
 * once. Tests queue faults on the hubs before starting, and afterwards compare recorded requests,
 * pauses, log text and the model folder. Fixture fields that feed the manager's options have to be
 * set before the manager is first used, except those read through callbacks.
 */
#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/MainThread.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"
#include "core/LLM/ModelRepoManifest.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/app/Platform/LLM/HubTestServer.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

using namespace quillora;
using namespace std::chrono_literals;
using app::ModelDownloadManager;
using test::HubFault;
using test::HubFile;
using test::HubTestServer;
using Kind = ModelDownloadManager::DownloadError::Kind;
using Outcome = ModelDownloadManager::Outcome;
using Progress = ModelDownloadManager::Progress;
namespace fs = std::filesystem;

namespace {

// Pauses end at once and are remembered, so retries cost no real seconds.
class RecordingClock : public Clock {
public:
    WallTime now() const override { return Clock::system().now(); }
    Instant monotonicNow() const override { return Clock::system().monotonicNow(); }
    // Called by the downloading thread between attempts. A false result says that a stop was
    // requested during the pause, so the caller can give up instead of trying again.
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token) override {
        // The hook is copied under the lock but run after it is released. The mutex is not
        // recursive, so a hook that called pauses() while it was held would deadlock.
        std::function<void()> during;
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(duration);
            during = duringPause;
        }
        if (during) during();
        return !token.stop_requested();
    }
    // Runs in each pause between two attempts (set before the download starts).
    std::function<void()> duringPause;
    // Returns a copy taken under the lock, because the download thread may still be appending
    // while the test thread reads.
    std::vector<std::chrono::nanoseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> pauses_;
};

// Both hubs serve this repository path, and it is the repoID of the model under test. The two must
// agree or the client's requests would not match the routes.
const std::string repo = "org/tiny-model";

// The id doubles as the folder name below the models directory, so folder() repeats it literally.
// Change both together.
ModelSpec tinyModel() {
    ModelSpec model;
    model.id = "local.llm.tiny";
    model.name = "Tiny";
    model.repoID = repo;
    return model;
}

// A file that cannot be opened reads as an empty string and raises no error. Comparing with
// non-empty content therefore also proves that the file exists, but an empty file needs a separate
// fs::exists check.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, so a test can plant files before any download has made the
// model folder. The temporary stream closes at the end of the statement, which puts the bytes on
// disk before the function returns.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What one download call has delivered so far. The callbacks write it while the test thread pumps
// the main-thread queue, so it needs no lock. An empty outcome means the download has not
// completed yet.
struct Delivery {
    std::vector<Progress> progress;
    std::optional<Outcome> outcome;
};

class ModelDownloadManagerTest : public ::testing::Test {
protected:
    // Both hubs hold identical files, so a fail-over can continue with the same listing. README.md
    // is there to be left out: the model consists of the other three files.
    ModelDownloadManagerTest() {
        for (HubTestServer* hub : {&primary, &mirror}) {
            hub->addFile(config);
            hub->addFile(tokenizer);
            hub->addFile(weights);
            hub->addFile(HubFile::plain("README.md", "# Tiny model\n"));
        }
    }

    // Built on first use, so that a test can adjust the option fields beforehand. A test that
    // needs other endpoints assigns manager_ itself, and this accessor then returns that instance.
    ModelDownloadManager& manager() {
        if (!manager_) {
            ModelDownloadManager::Options options;
            options.modelsDirectory = models.path();
            options.baseAddresses = {{ModelHubEndpoint::huggingFace, primary.baseURL()},
                                     {ModelHubEndpoint::mirror, mirror.baseURL()}};
            // This callback and availableBytes read the fixture's fields when they are called, so
            // later changes to those fields take effect. The clock pointer, progressStepBytes and
            // maxUnlistedFileBytes are copied here, and changing them once the manager exists does
            // nothing.
            options.preferMirror = [this] { return preferMirror; };
            options.clock = clockInUse;
            options.availableBytes = [this](const fs::path&) { return availableBytes; };
            options.progressStepBytes = progressStepBytes;
            options.maxUnlistedFileBytes = maxUnlistedFileBytes;
            manager_ = std::make_unique<ModelDownloadManager>(std::move(options));
        }
        return *manager_;
    }

    // Starts a download without waiting for it. The callbacks hold the Delivery by shared_ptr, so
    // it stays alive even if the test returns early after a failed assertion while the download is
    // still running.
    std::shared_ptr<Delivery> start(const ModelSpec& model = tinyModel()) {
        auto run = std::make_shared<Delivery>();
        manager().download(
            model, [run](const Progress& progress) { run->progress.push_back(progress); },
            [run](const Outcome& outcome) { run->outcome = outcome; });
        return run;
    }

    // Runs queued main-thread work on the calling thread until the outcome arrives, or returns
    // false after ten seconds. Without this pumping no callback would fire.
    bool finish(const std::shared_ptr<Delivery>& run) {
        return mainThread->runUntil([&] { return run->outcome.has_value(); }, 10s);
    }

    // Starts a download and waits for its end, leaving the progress reports in the fixture field.
    // A timeout records a non-fatal failure and returns a default Outcome, so the caller's own
    // checks still run.
    Outcome download(const ModelSpec& model = tinyModel()) {
        auto run = start(model);
        EXPECT_TRUE(finish(run)) << "the download never completed";
        progress = run->progress;
        return run->outcome.value_or(Outcome{});
    }

    fs::path folder() const { return models.path() / "local.llm.tiny"; }

    // Size of the partial weights file, or 0 when it does not exist or cannot be examined.
    std::uintmax_t partSize() const {
        std::error_code error;
        const auto size = fs::file_size(weightsPart(), error);
        return error ? 0 : size;
    }

    fs::path weightsPath() const { return folder() / "model.safetensors"; }
    fs::path weightsPart() const { return folder() / "model.safetensors.part"; }

    // Parsing throws if the manifest does not exist, since readFile then gives an empty string,
    // which is not valid JSON. That ends the test as a failure.
    nlohmann::json localManifest() const {
        return nlohmann::json::parse(readFile(folder() / "manifest.json"));
    }

    void expectAllFilesInPlace() const {
        EXPECT_EQ(readFile(folder() / "config.json"), config.content);
        EXPECT_EQ(readFile(folder() / "tokenizer.json"), tokenizer.content);
        EXPECT_EQ(readFile(weightsPath()), weights.content);
    }

    // Sizes matter to several tests: 39 bytes here, 3000 for the tokenizer and 614400 for the
    // weights, 617439 in total. Downloads go from the smallest file to the largest, so faults on
    // the weights strike after the other two files are complete.
    HubFile config = HubFile::plain("config.json", R"({"model_type":"qwen3","hidden_size":64})");
    HubFile tokenizer = HubFile::plain("tokenizer.json", std::string(3000, 't'));
    // Unlike the plain files, this one can be checked by hash, which is what lets tests detect a
    // flipped byte that leaves the size unchanged.
    HubFile weights = HubFile::stored("model.safetensors", test::pseudoRandomBytes(600 * 1024, 7));

    test::TempDir models{"quillora-models"};
    HubTestServer primary{repo};
    HubTestServer mirror{repo};
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    // Declared after mainThread because members are initialised in declaration order and this one
    // is constructed from it.
    ScopedMainThread scopedMainThread{mainThread};
    RecordingClock clock;
    Clock* clockInUse = &clock;
    bool preferMirror = false;
    std::optional<std::uint64_t> availableBytes;
    // 64 KiB is about 10.6% of the 617439 bytes, so the weights give several reports on the way.
    // Tests that need finer steps set this before calling manager().
    std::uint64_t progressStepBytes = 64 * 1024;
    std::uint64_t maxUnlistedFileBytes = 1024 * 1024;
    std::vector<Progress> progress;
    // Last, so that it is stopped before the servers and the clock go away.
    std::unique_ptr<ModelDownloadManager> manager_;
};

// ---- the whole path --------------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, downloadsPagedListingWithProgressAndWritesManifestLast) {
    primary.setPageSize(2);
    // Two entries that look like weights by name but must not be fetched: a path that climbs out
    // of the model folder, and a directory. With the four regular files they make up the six
    // listing entries.
    primary.addRawEntry({{"type", "file"}, {"path", "../escape.safetensors"}, {"size", 5}});
    primary.addRawEntry({{"type", "directory"}, {"path", "weights.safetensors"}});

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_EQ(*outcome.folder, folder());
    expectAllFilesInPlace();
    EXPECT_FALSE(fs::exists(folder() / "README.md"));
    EXPECT_FALSE(fs::exists(models.path() / "escape.safetensors"));
    EXPECT_TRUE(manager().isModelReady(tinyModel()));

    // Six entries in pages of two, each page found through the previous one's Link header.
    EXPECT_EQ(primary.listingRequests(), 3u);
    EXPECT_TRUE(mirror.requests().empty());
    // The weights came through the resolve route's redirect to the blob route.
    const auto weightRequests = primary.contentRequests("model.safetensors");
    ASSERT_EQ(weightRequests.size(), 1u);
    // The signature is part of the redirect target's query, so finding it shows that the redirect
    // was followed with its query intact.
    EXPECT_NE(weightRequests[0].query.find("X-Signature"), std::string::npos);

    const nlohmann::json manifest = localManifest();
    EXPECT_EQ(manifest["repo"], repo);
    EXPECT_EQ(manifest["endpoint"], std::string(toRaw(ModelHubEndpoint::huggingFace)));
    const auto entries = ModelRepoManifest::readLocalManifest(manifest.dump());
    ASSERT_TRUE(entries);
    // The manifest keeps the download order, smallest file first, and the comparison depends on
    // that order.
    const std::vector<ModelRepoManifest::LocalEntry> expected = {
        {"config.json", static_cast<std::int64_t>(config.content.size())},
        {"tokenizer.json", static_cast<std::int64_t>(tokenizer.content.size())},
        {"model.safetensors", static_cast<std::int64_t>(weights.content.size())}};
    EXPECT_EQ(*entries, expected);

    for (const auto& entry : fs::recursive_directory_iterator(models.path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    // Progress: smallest file first, never backwards, ending complete; the weights report
    // while they arrive and once more while they are checked.
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].fraction, progress[i - 1].fraction);
    EXPECT_EQ(progress.front().detail, "1/3 · config.json");
    EXPECT_DOUBLE_EQ(progress.back().fraction, 1.0);
    bool sawPartialWeights = false;
    bool sawChecking = false;
    for (const Progress& report : progress) {
        // The two small files are only 3039 of 617439 bytes, about 0.5%, so a fraction between 0.1
        // and 0.9 can only come from weights that are partly there. After the first 64 KiB it is
        // 68575 / 617439, about 0.11.
        if (report.detail == "3/3 · model.safetensors" && report.fraction > 0.1 &&
            report.fraction < 0.9)
            sawPartialWeights = true;
        if (report.detail == "3/3 · model.safetensors（校验中…）") sawChecking = true;
    }
    EXPECT_TRUE(sawPartialWeights);
    EXPECT_TRUE(sawChecking);
}

TEST_F(ModelDownloadManagerTest, progressAndCompletionArriveOnlyThroughTheMainThread) {
    auto run = start();
    // The background run ends, but nothing is delivered until the main thread runs its queue.
    ASSERT_TRUE(BackgroundThreads::waitForAll(10s));
    EXPECT_TRUE(run->progress.empty());
    EXPECT_FALSE(run->outcome.has_value());
    ASSERT_TRUE(finish(run));
    EXPECT_TRUE(run->outcome->succeeded());
    EXPECT_FALSE(run->progress.empty());
}

// ---- interrupted and damaged transfers -------------------------------------------------------

TEST_F(ModelDownloadManagerTest, resumesWithRangeAfterConnectionDropsMidFile) {
    test::ScopedLogCapture log;
    // The connection breaks after 204800 bytes. These stay in the .part file, and the retry asks
    // for the rest with a range starting at exactly that offset.
    primary.addFault("model.safetensors", HubFault::dropAfter(200 * 1024));

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    expectAllFilesInPlace();

    const auto requests = primary.contentRequests("model.safetensors");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].range);
    EXPECT_EQ(requests[1].range, "bytes=204800-");
    // The second attempt asked the resolve route again rather than the old CDN address.
    std::size_t resolves = 0;
    for (const auto& request : primary.requests())
        if (request.path == "/" + repo + "/resolve/main/model.safetensors") ++resolves;
    EXPECT_EQ(resolves, 2u);
    // One failed attempt gives one pause of two seconds, recorded by the clock but not waited for.
    EXPECT_EQ(clock.pauses(), std::vector<std::chrono::nanoseconds>{2s});
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_NE(log.sink().allText().find("模型文件传输中断，第 1 次重试（支持断点续传）"),
              std::string::npos);
}

TEST_F(ModelDownloadManagerTest, serverIgnoringRangeStartsTheFileOver) {
    primary.addFault("model.safetensors", HubFault::dropAfter(100 * 1024));
    // Faults are used up in order: the first request is cut at 102400 bytes, and the second gets
    // the whole file although it asked for a range. Appending that answer to the part would repeat
    // the first 100 KiB, so the part has to be overwritten.
    primary.addFault("model.safetensors", HubFault::ignoringRange());

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_EQ(readFile(weightsPath()), weights.content);
    const auto requests = primary.contentRequests("model.safetensors");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=102400-");
}

TEST_F(ModelDownloadManagerTest, corruptedByteIsRejectedAndFetchedAgainFromMirror) {
    test::ScopedLogCapture log;
    // The size stays right and only the hash reveals the damage. A checksum failure is not retried
    // on the same endpoint, hence the single weights request to the primary before the mirror
    // takes over.
    primary.addFault("model.safetensors", HubFault::corruptByte(12345));

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    expectAllFilesInPlace();
    EXPECT_EQ(primary.contentRequests("model.safetensors").size(), 1u);
    // The second pass uses the first listing and skips the files already in place.
    EXPECT_EQ(mirror.listingRequests(), 0u);
    EXPECT_EQ(mirror.contentRequests("model.safetensors").size(), 1u);
    EXPECT_TRUE(mirror.contentRequests("config.json").empty());
    EXPECT_TRUE(mirror.contentRequests("tokenizer.json").empty());
    // The manifest names the endpoint that completed the download, not the one that supplied the
    // listing.
    EXPECT_EQ(localManifest()["endpoint"], std::string(toRaw(ModelHubEndpoint::mirror)));
    EXPECT_NE(log.sink().allText().find("模型下载中断，切换备用端点续传：https://hf-mirror.com"),
              std::string::npos);
}

TEST_F(ModelDownloadManagerTest, corruptedCopiesEverywhereEndWithChecksumMismatchAndNoFile) {
    primary.addFault("model.safetensors", HubFault::corruptByte(0));
    // The primary damages the first byte and the mirror the last one, index 614399, so a hash that
    // left out either end of the file would let a bad copy through.
    mirror.addFault("model.safetensors", HubFault::corruptByte(600 * 1024 - 1));

    const Outcome outcome = download();
    ASSERT_FALSE(outcome.succeeded());
    ASSERT_TRUE(outcome.downloadError);
    EXPECT_EQ(outcome.downloadError->kind(), Kind::checksumMismatch);
    EXPECT_EQ(outcome.errorMessage, "文件校验失败（model.safetensors），已删除损坏文件，请重试");
    EXPECT_FALSE(fs::exists(weightsPath()));
    EXPECT_FALSE(fs::exists(weightsPart()));
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
    EXPECT_FALSE(manager().isModelReady(tinyModel()));
}

TEST_F(ModelDownloadManagerTest, damagedPartFromEarlierRunIsFetchedAgainFromFirstByte) {
    // Plants 307200 bytes with one flipped bit, as if an earlier run had left them. The client
    // resumes from there, finds the wrong hash on the complete file, drops the part and fetches
    // everything again without a range. Damage in resumed bytes does not count against the
    // endpoint, so the mirror is not asked.
    std::string damaged = weights.content.substr(0, 300 * 1024);
    damaged[10] = static_cast<char>(damaged[10] ^ 0x01);
    writeFile(weightsPart(), damaged);

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_EQ(readFile(weightsPath()), weights.content);
    const auto requests = primary.contentRequests("model.safetensors");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "bytes=307200-");
    EXPECT_FALSE(requests[1].range);
    EXPECT_TRUE(mirror.requests().empty());
}

TEST_F(ModelDownloadManagerTest, wrongSizeFromServerIsNeverMovedIntoPlace) {
    HubFile shortWeights = weights;
    // Listed as 614401 bytes while the hub sends 614400. A size that disagrees with the listing is
    // reported as the same error kind as a wrong hash, and the part is deleted too.
    shortWeights.listedSize = static_cast<std::int64_t>(weights.content.size()) + 1;
    HubTestServer lying(repo);
    lying.addFile(config);
    lying.addFile(shortWeights);
    // Both endpoints are the lying hub: its file is one byte shorter than listed.
    manager_.reset();
    ModelDownloadManager::Options options;
    options.modelsDirectory = models.path();
    options.baseAddresses = {{ModelHubEndpoint::huggingFace, lying.baseURL()},
                             {ModelHubEndpoint::mirror, lying.baseURL()}};
    options.preferMirror = [] { return false; };
    options.clock = &clock;
    manager_ = std::make_unique<ModelDownloadManager>(std::move(options));

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.downloadError);
    EXPECT_EQ(outcome.downloadError->kind(), Kind::checksumMismatch);
    EXPECT_FALSE(fs::exists(weightsPath()));
    EXPECT_FALSE(fs::exists(weightsPart()));
}

TEST_F(ModelDownloadManagerTest, serverSendingFarMoreThanListedIsCutOffAtTheListedSize) {
    HubFile vocabulary = HubFile::plain("vocab.txt", "a\nb\nc\n");
    vocabulary.omitSize = true;
    for (HubTestServer* hub : {&primary, &mirror})
        hub->addFile(vocabulary);
    // 64 MiB for a file listed at a few dozen bytes, and for one listed without a size (which
    // may take at most maxUnlistedFileBytes, 1 MiB here).
    for (const std::string path : {"config.json", "vocab.txt"}) {
        SCOPED_TRACE(path);
        // Requests add up over both turns of the loop, and the first turn may already have asked
        // for the second file. Comparing with a count taken beforehand isolates this turn's single
        // request per hub.
        std::vector<std::size_t> requestsBefore;
        for (HubTestServer* hub : {&primary, &mirror}) {
            hub->addFault(path, HubFault::oversized(64u << 20));
            requestsBefore.push_back(hub->contentRequests(path).size());
        }

        const Outcome outcome = download();
        ASSERT_TRUE(outcome.downloadError);
        EXPECT_EQ(outcome.downloadError->kind(), Kind::checksumMismatch);
        EXPECT_EQ(outcome.errorMessage, "文件校验失败（" + path + "），已删除损坏文件，请重试");
        // Stopped right after the listed size: what the server got rid of is what the
        // connection's buffers took, nowhere near the 64 MiB it meant to send.
        for (std::size_t i = 0; i < 2; ++i) {
            HubTestServer* hub = i == 0 ? &primary : &mirror;
            EXPECT_LT(hub->bytesSent(path), 16u << 20);
            EXPECT_EQ(hub->contentRequests(path).size(), requestsBefore[i] + 1)
                << "no retry of an oversized file";
        }
        EXPECT_FALSE(fs::exists(folder() / path));
        EXPECT_FALSE(fs::exists(folder() / (path + ".part")));
        // The next turn starts from an empty folder, so no file finished in this one is skipped.
        fs::remove_all(folder());
    }
}

// Each case drops the transfer after 100 KiB, replaces the file on the server during the retry
// pause and lets the client resume. The listing has no hash for this file, so only the If-Range
// request header and the validators in the answer can show that the kept bytes belong to another
// version.
TEST_F(ModelDownloadManagerTest, resumedTransferNeverSplicesTwoVersionsOfAFile) {
    const std::string oldVersion = test::pseudoRandomBytes(200 * 1024, 11);
    const std::string newVersion = test::pseudoRandomBytes(200 * 1024, 12);
    using Carried = HubFault::RangeValidator;
    // Has to equal the ETag the hub derives from the old content, because it is compared with the
    // If-Range value that the client sends back.
    const std::string oldTag = "\"" + test::sha256HexOf(oldVersion).substr(0, 16) + "\"";
    const std::string oldDate = "Wed, 21 Oct 2026 07:10:00 GMT";
    struct Case {
        const char* name;
        test::HubValidators validators;
        bool serverIgnoresIfRange;
        // What the range of the new version carries when the server ignores If-Range.
        Carried carried;
        std::optional<std::string> expectedIfRange; // of the second request
        std::size_t expectedRequests;
    };
    // Two requests mean that the dropped transfer was followed by a whole file. Three mean that
    // the second answer was a range of the new version, which the client refused before starting
    // over without a range. With no validator at all, the second request already starts from the
    // first byte.
    const std::vector<Case> cases = {
        {"ETag: the server sends the new version whole", test::HubValidators::etag, false,
         Carried::current, oldTag, 2},
        {"Last-Modified: the same", test::HubValidators::lastModified, false, Carried::current,
         oldDate, 2},
        {"a server that answers the range of the new version anyway: start over",
         test::HubValidators::etag, true, Carried::current, oldTag, 3},
        {"a range without any validator proves nothing: start over", test::HubValidators::etag,
         true, Carried::none, oldTag, 3},
        {"nor does one without its date", test::HubValidators::lastModified, true, Carried::none,
         oldDate, 3},
        {"nor one with the weak form of the old ETag", test::HubValidators::etag, true,
         Carried::weakOfRequested, oldTag, 3},
        {"no validator and no hash: never resumed", test::HubValidators::none, false,
         Carried::current, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubTestServer hub(repo);
        hub.addFile(config);
        hub.addFile(weights);
        hub.addFile(HubFile::plain("merges.txt", oldVersion)); // no hash in the listing
        hub.setValidators(c.validators);
        hub.addFault("merges.txt", HubFault::dropAfter(100 * 1024));
        if (c.serverIgnoresIfRange)
            hub.addFault("merges.txt", HubFault::ignoringIfRange(c.carried));
        // The file changes on the server while the client waits to resume it.
        clock.duringPause = [&] { hub.replaceContent("merges.txt", newVersion); };
        manager_.reset();
        ModelDownloadManager::Options options;
        options.modelsDirectory = models.path();
        options.baseAddresses = {{ModelHubEndpoint::huggingFace, hub.baseURL()},
                                 {ModelHubEndpoint::mirror, hub.baseURL()}};
        options.preferMirror = [] { return false; };
        options.clock = &clock;
        manager_ = std::make_unique<ModelDownloadManager>(std::move(options));

        const Outcome outcome = download();
        // The hook refers to this turn's hub, which is destroyed at the end of the loop body, so
        // it must not outlive the turn.
        clock.duringPause = nullptr;
        ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two binary strings of 200 KiB
        // each.
        EXPECT_TRUE(readFile(folder() / "merges.txt") == newVersion)
            << "the file is one version, not the old one's start and the new one's end";
        const auto requests = hub.contentRequests("merges.txt");
        ASSERT_EQ(requests.size(), c.expectedRequests);
        EXPECT_FALSE(requests[0].ifRange);
        EXPECT_EQ(requests[1].ifRange, c.expectedIfRange);
        if (!c.expectedIfRange) {
            EXPECT_FALSE(requests[1].range) << "started over";
        }
        // Where the server ignores If-Range, the last request must carry no range, since the
        // successful transfer is the one that started over.
        EXPECT_FALSE(requests.back().range && c.serverIgnoresIfRange);
        // The validator is stored beside the part so that a resume can send it. Once the file is
        // complete it must be gone as well.
        EXPECT_FALSE(fs::exists(folder() / "merges.txt.part.validator"));
        // The manager goes before the hub it talks to, and the folder is emptied so that the next
        // case has neither finished files nor a part to resume.
        manager_.reset();
        fs::remove_all(folder());
    }
}

// ---- fail-over and retries ------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, failsOverToMirrorAfterThreeFailedAttempts) {
    for (int i = 0; i < 3; ++i)
        primary.addFault("model.safetensors", HubFault::httpStatus(404));

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    expectAllFilesInPlace();
    EXPECT_EQ(primary.contentRequests("model.safetensors").size(), 3u);
    // Three attempts have only two pauses between them. There is no pause after the last one,
    // because the client moves straight on to the mirror.
    EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::nanoseconds>{2s, 2s}));
    EXPECT_EQ(mirror.listingRequests(), 0u);
    EXPECT_EQ(mirror.contentRequests("model.safetensors").size(), 1u);
    EXPECT_TRUE(mirror.contentRequests("config.json").empty());
}

TEST_F(ModelDownloadManagerTest, fileMissingOnBothEndpointsEndsWithItsStatus) {
    for (int i = 0; i < 3; ++i) {
        primary.addFault("model.safetensors", HubFault::httpStatus(404));
        mirror.addFault("model.safetensors", HubFault::httpStatus(404));
    }
    const Outcome outcome = download();
    ASSERT_TRUE(outcome.downloadError);
    EXPECT_EQ(outcome.downloadError->kind(), Kind::httpStatus);
    EXPECT_EQ(outcome.errorMessage, "下载失败（HTTP 404）");
    // Two pauses for each endpoint's three attempts: the mirror gets a full set of attempts of its
    // own.
    EXPECT_EQ(clock.pauses().size(), 4u);
    EXPECT_EQ(mirror.contentRequests("model.safetensors").size(), 3u);
}

TEST_F(ModelDownloadManagerTest, listingComesFromHubWhenPreferredMirrorFails) {
    preferMirror = true;
    mirror.failListing(503);

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_EQ(mirror.listingRequests(), 1u);
    // The failed listing is the mirror's only request. It is not retried there, and the files then
    // come from the endpoint that supplied the listing, even though the mirror is preferred.
    EXPECT_EQ(mirror.requests().size(), 1u);
    EXPECT_EQ(primary.contentRequests("model.safetensors").size(), 1u);
    EXPECT_EQ(localManifest()["endpoint"], std::string(toRaw(ModelHubEndpoint::huggingFace)));
}

TEST_F(ModelDownloadManagerTest, preferredMirrorServesListingAndFiles) {
    preferMirror = true;
    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_TRUE(primary.requests().empty());
    EXPECT_EQ(mirror.contentRequests("model.safetensors").size(), 1u);
}

TEST_F(ModelDownloadManagerTest, listingFailingEverywhereReportsTheLastEndpointsError) {
    test::ScopedLogCapture log;
    primary.failListing(404);
    mirror.failListing(404);

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.downloadError);
    EXPECT_EQ(outcome.downloadError->kind(), Kind::httpStatus);
    EXPECT_EQ(outcome.downloadError->status(), 404);
    EXPECT_EQ(outcome.errorMessage, "下载失败（HTTP 404）");
    const std::string text = log.sink().allText();
    EXPECT_NE(text.find("模型清单获取失败，尝试备用端点：https://huggingface.co"),
              std::string::npos);
    EXPECT_NE(text.find("模型清单获取失败，尝试备用端点：https://hf-mirror.com"),
              std::string::npos);
}

TEST_F(ModelDownloadManagerTest, listingWithoutWeightsIsAManifestError) {
    HubTestServer empty(repo);
    empty.addFile(config);
    manager_.reset();
    ModelDownloadManager::Options options;
    options.modelsDirectory = models.path();
    options.baseAddresses = {{ModelHubEndpoint::huggingFace, empty.baseURL()},
                             {ModelHubEndpoint::mirror, empty.baseURL()}};
    options.preferMirror = [] { return false; };
    manager_ = std::make_unique<ModelDownloadManager>(std::move(options));

    const Outcome outcome = download();
    ASSERT_FALSE(outcome.succeeded());
    // A listing error is not a DownloadError, so downloadError stays empty and the original
    // exception is available only through outcome.error. Rethrowing it is how the test reaches its
    // type and kind.
    EXPECT_FALSE(outcome.downloadError);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ModelRepoManifest::ManifestError& error) {
        EXPECT_EQ(error.kind(), ModelRepoManifest::ManifestError::Kind::missingWeights);
    }
    EXPECT_FALSE(outcome.errorMessage.empty());
}

// ---- cancellation ---------------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, cancelStopsRunningTransferAndLaterDownloadResumes) {
    primary.addFault("model.safetensors", HubFault::holdAfter(256 * 1024));
    // Has to be set before start() creates the manager, which copies the value.
    progressStepBytes = 1; // every piece that arrives is reported
    auto run = start();
    ASSERT_TRUE(primary.waitUntilHolding(5s));
    // Wait until the client has taken in what the server sent, so the cancel hits mid-file.
    const double total = static_cast<double>(config.content.size() + tokenizer.content.size() +
                                             weights.content.size());
    // The fraction at which the client has stored all that was sent: (39 + 3000 + 262144) /
    // 617439, about 0.43. Waiting for the server alone would not do, since bytes could still be on
    // their way. The small tolerance absorbs floating-point rounding.
    const double held =
        static_cast<double>(config.content.size() + tokenizer.content.size() + 256 * 1024);
    ASSERT_TRUE(mainThread->runUntil(
        [&] {
            return !run->progress.empty() && run->progress.back().fraction >= held / total - 1e-9;
        },
        5s));
    manager().cancel(tinyModel().id);
    ASSERT_TRUE(finish(run));
    ASSERT_TRUE(run->outcome->downloadError);
    EXPECT_EQ(run->outcome->downloadError->kind(), Kind::cancelled);
    EXPECT_EQ(run->outcome->errorMessage, "已取消下载");
    // Finished files stay; the model is not ready without its manifest.
    EXPECT_EQ(readFile(folder() / "config.json"), config.content);
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
    EXPECT_FALSE(fs::exists(weightsPath()));
    EXPECT_FALSE(manager().isModelReady(tinyModel()));
    EXPECT_TRUE(mirror.requests().empty()) << "a cancel never fails over";
    // Read before the held connection is released. The next download must ask for a range that
    // starts at this very size, 262144.
    const auto kept = partSize();
    EXPECT_EQ(kept, 256u * 1024);
    primary.releaseHeld();

    const Outcome again = download();
    ASSERT_TRUE(again.succeeded()) << again.errorMessage;
    EXPECT_EQ(readFile(weightsPath()), weights.content);
    EXPECT_EQ(primary.contentRequests("config.json").size(), 1u);
    EXPECT_EQ(primary.contentRequests("model.safetensors").back().range,
              "bytes=" + std::to_string(kept) + "-");
}

TEST_F(ModelDownloadManagerTest, cancelDuringRetryPauseEndsWithoutAnotherAttempt) {
    ManualClock manual;
    // This clock really blocks its sleepers until it is moved on, so the cancel is certain to
    // arrive during the pause. The pointer has to be swapped before start() creates the manager.
    clockInUse = &manual;
    primary.addFault("model.safetensors", HubFault::httpStatus(500));
    auto run = start();
    ASSERT_TRUE(manual.waitForSleepers(1, 5s));
    manager().cancel(tinyModel().id);
    ASSERT_TRUE(finish(run));
    ASSERT_TRUE(run->outcome->downloadError);
    EXPECT_EQ(run->outcome->downloadError->kind(), Kind::cancelled);
    EXPECT_EQ(primary.contentRequests("model.safetensors").size(), 1u);
    EXPECT_TRUE(mirror.requests().empty());
    manager_.reset(); // before the manual clock goes
}

TEST_F(ModelDownloadManagerTest, cancelBeforeDownloadDoesNotStopIt) {
    // Cancelling a model that is not downloading leaves no mark behind that could stop a later
    // download.
    manager().cancel(tinyModel().id);
    const Outcome outcome = download();
    EXPECT_TRUE(outcome.succeeded()) << outcome.errorMessage;
}

// ---- refusals -------------------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, privacyModeAndMissingRepositoryAreRefusedWithoutRequests) {
    PrivacyGuard::shared().setPrivacyMode(true);
    const Outcome privacy = download();
    // The guard is shared by the whole process, so it is switched back before any assertion can
    // leave the test early and affect the tests that follow.
    PrivacyGuard::shared().setPrivacyMode(false);
    ASSERT_TRUE(privacy.downloadError);
    EXPECT_EQ(privacy.downloadError->kind(), Kind::privacyMode);
    EXPECT_EQ(privacy.errorMessage, "隐私模式已开启，已暂停模型下载");

    ModelSpec noSource = tinyModel();
    // The privacy check above and this one both end the call before any network use, which the
    // empty request lists at the end confirm.
    noSource.repoID.reset();
    const Outcome noRepo = download(noSource);
    ASSERT_TRUE(noRepo.downloadError);
    EXPECT_EQ(noRepo.downloadError->kind(), Kind::noRepo);
    EXPECT_EQ(noRepo.errorMessage, "该模型暂无分发源");

    EXPECT_TRUE(primary.requests().empty());
    EXPECT_TRUE(mirror.requests().empty());
}

TEST_F(ModelDownloadManagerTest, secondDownloadOfSameModelIsRefusedUntilFirstHasCompleted) {
    primary.addFault("model.safetensors", HubFault::holdAfter(64 * 1024));
    auto first = start();
    ASSERT_TRUE(primary.waitUntilHolding(5s));
    EXPECT_TRUE(manager().isDownloading(tinyModel().id));

    auto second = start();
    // The refusal comes through the completion callback like any other outcome, so the queue has
    // to be pumped for it too. This also runs anything queued for the first download, which is why
    // its outcome is checked afterwards.
    ASSERT_TRUE(finish(second));
    ASSERT_TRUE(second->outcome->downloadError);
    EXPECT_EQ(second->outcome->downloadError->kind(), Kind::alreadyDownloading);
    EXPECT_EQ(second->outcome->errorMessage, "该模型正在下载中（可能是首启后台下载），请稍候");
    EXPECT_FALSE(first->outcome.has_value()) << "the running download goes on";

    primary.releaseHeld();
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(first->outcome->succeeded()) << first->outcome->errorMessage;

    // Inside its completion handler the model still counts as in flight.
    auto fromHandler = std::make_shared<Delivery>();
    auto third = std::make_shared<Delivery>();
    // The download started inside the handler must be refused, because the model is released only
    // after its handler has returned. Both Delivery pointers are captured by value, so they remain
    // valid for callbacks that fire later.
    manager().download(tinyModel(), nullptr, [&, third, fromHandler](const Outcome& outcome) {
        third->outcome = outcome;
        manager().download(tinyModel(), nullptr,
                           [fromHandler](const Outcome& inner) { fromHandler->outcome = inner; });
    });
    ASSERT_TRUE(finish(fromHandler));
    EXPECT_TRUE(third->outcome->succeeded());
    ASSERT_TRUE(fromHandler->outcome->downloadError);
    EXPECT_EQ(fromHandler->outcome->downloadError->kind(), Kind::alreadyDownloading);

    EXPECT_TRUE(download().succeeded()) << "accepted again once the handler returned";
}

// ---- disk space -----------------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, tooLittleFreeSpaceFailsBeforeAnyTransferAndWithoutFailover) {
    HubTestServer large(repo);
    HubFile huge = weights;
    // Only the listed size is 8 GiB; the content is still 600 KiB. The check adds a tenth, 8 x 1.1
    // = 8.8, which is the figure in the message and far more than the 1 GiB reported as free.
    huge.listedSize = 8'589'934'592;
    large.addFile(huge);
    manager_.reset();
    ModelDownloadManager::Options options;
    options.modelsDirectory = models.path();
    // The second endpoint is the ordinary mirror, so a fail-over would show up among its requests.
    // Another server cannot cure a full disk, so none may happen.
    options.baseAddresses = {{ModelHubEndpoint::huggingFace, large.baseURL()},
                             {ModelHubEndpoint::mirror, mirror.baseURL()}};
    options.preferMirror = [] { return false; };
    options.availableBytes = [](const fs::path&) { return std::optional<std::uint64_t>(1u << 30); };
    manager_ = std::make_unique<ModelDownloadManager>(std::move(options));

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.downloadError);
    EXPECT_EQ(outcome.downloadError->kind(), Kind::insufficientDisk);
    EXPECT_EQ(outcome.errorMessage, "磁盘空间不足：至少需要 8.8GB 可用空间");
    EXPECT_TRUE(large.contentRequests("model.safetensors").empty());
    EXPECT_TRUE(mirror.requests().empty());
}

TEST_F(ModelDownloadManagerTest, freeSpaceCheckCountsOnlyBytesStillToFetch) {
    writeFile(folder() / "config.json", config.content);
    writeFile(folder() / "tokenizer.json", tokenizer.content);
    // Leaves 614400 - 512000 = 102400 bytes to fetch. With a tenth added that is 112640, just
    // below the 115712 reported as free, while the whole model would need about 679000.
    writeFile(weightsPart(), weights.content.substr(0, 500 * 1024));
    // Enough for the 100 KiB still missing (plus a tenth), far from enough for the whole model.
    availableBytes = 113 * 1024;

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    EXPECT_EQ(readFile(weightsPath()), weights.content);
    EXPECT_TRUE(primary.contentRequests("config.json").empty());

    // The manager sees the new value because its callback reads this field on each call. Only the
    // manifest is gone, so this run just has to write it again, and no free space is demanded for
    // that.
    availableBytes = 0; // all in place: nothing to fetch, nothing to check
    fs::remove(folder() / "manifest.json");
    EXPECT_TRUE(download().succeeded());
}

// ---- sizes the listing leaves open ----------------------------------------------------------

TEST_F(ModelDownloadManagerTest, filesOfZeroOrUnknownSizeStillLeaveAReadyModel) {
    primary.addFile(HubFile::plain("added_tokens.json", ""));
    HubFile vocabulary = HubFile::plain("vocab.txt", "a\nb\nc\n");
    vocabulary.omitSize = true;
    primary.addFile(vocabulary);

    const Outcome outcome = download();
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    // Checked by existence, because readFile cannot tell an empty file from an absent one.
    EXPECT_TRUE(fs::exists(folder() / "added_tokens.json"));
    EXPECT_EQ(readFile(folder() / "vocab.txt"), vocabulary.content);
    EXPECT_TRUE(manager().isModelReady(tinyModel()));
    const auto entries = ModelRepoManifest::readLocalManifest(localManifest().dump());
    ASSERT_TRUE(entries);
    // Returns -1 for a path that is not in the manifest, which keeps an absent entry apart from
    // one of size 0.
    const auto entryFor = [&](const std::string& path) {
        for (const auto& entry : *entries)
            if (entry.path == path) return entry.size;
        return std::int64_t{-1};
    };
    EXPECT_EQ(entryFor("added_tokens.json"), 0);
    // The listing gave no size for this file, so the manifest records the six bytes that actually
    // arrived. Readiness can then be checked by exact size here as well.
    EXPECT_EQ(entryFor("vocab.txt"), static_cast<std::int64_t>(vocabulary.content.size()));

    // Again: the file without a listed size cannot be trusted by size, so it is fetched anew,
    // and a part some earlier run left of it is not resumed, since nothing could check it.
    writeFile(folder() / "vocab.txt.part", "zz");
    ASSERT_TRUE(download().succeeded());
    const auto vocabularyRequests = primary.contentRequests("vocab.txt");
    ASSERT_EQ(vocabularyRequests.size(), 2u);
    EXPECT_FALSE(vocabularyRequests[1].range);
    EXPECT_EQ(readFile(folder() / "vocab.txt"), vocabulary.content);
    // A listed size of zero is still a known size, so the empty file counts as in place and is not
    // fetched a second time, unlike the one without a size.
    EXPECT_EQ(primary.contentRequests("added_tokens.json").size(), 1u);
    EXPECT_EQ(primary.contentRequests("model.safetensors").size(), 1u);
}

// ---- readiness and removal ------------------------------------------------------------------

TEST_F(ModelDownloadManagerTest, readinessNeedsManifestAndExactSizes) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> damage;
    };
    // Each change is applied to a freshly written, valid folder whose weights are 10 bytes long.
    // Sizes 9 and 11 show that the comparison is exact and not a minimum, and the empty list shows
    // that a manifest naming no files does not count as ready.
    const std::vector<Case> cases = {
        {"intact", [](const fs::path&) {}},
        {"no manifest", [](const fs::path& f) { fs::remove(f / "manifest.json"); }},
        {"empty file list",
         [](const fs::path& f) { writeFile(f / "manifest.json", R"({"files": []})"); }},
        {"manifest not JSON", [](const fs::path& f) { writeFile(f / "manifest.json", "{"); }},
        {"file missing", [](const fs::path& f) { fs::remove(f / "model.safetensors"); }},
        {"one byte short", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", 9); }},
        {"one byte long", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", 11); }},
        {"listed path leaves the folder",
         [](const fs::path& f) {
             writeFile(f / "manifest.json",
                       R"({"files": [{"path": "../outside.bin", "size": 1}]})");
             // The outside file exists with exactly the listed size of 1, so the model can only be
             // turned down because of its path, not because a file is absent or has the wrong
             // size.
             writeFile(f.parent_path() / "outside.bin", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        writeFile(folder() / "config.json", "{}");
        writeFile(folder() / "model.safetensors", "0123456789");
        writeFile(folder() / "manifest.json", ModelRepoManifest::localManifestJSON(
                                                  repo, toRaw(ModelHubEndpoint::huggingFace),
                                                  {{"config.json", 2}, {"model.safetensors", 10}}));
        c.damage(folder());
        // Only the case named "intact" is expected to be ready, so renaming it changes the
        // expectation.
        EXPECT_EQ(manager().isModelReady(tinyModel()), std::string(c.name) == "intact");
    }
}

TEST_F(ModelDownloadManagerTest, removeFilesDeletesTheModelFolder) {
    manager().removeFiles(tinyModel()); // no folder yet: nothing happens
    ASSERT_TRUE(download().succeeded());
    ASSERT_TRUE(manager().isModelReady(tinyModel()));
    manager().removeFiles(tinyModel());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(manager().isModelReady(tinyModel()));
    // Only the model's own folder goes; the models directory above it stays for other models.
    EXPECT_TRUE(fs::exists(manager().modelsDirectory()));
}

} // namespace
