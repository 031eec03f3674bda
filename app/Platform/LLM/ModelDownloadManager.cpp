#include "app/Platform/LLM/ModelDownloadManager.hpp"

#include "core/Logging/Log.hpp"

#include "core/Base/AtomicFile.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/Paths.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/LLM/FileIntegrity.hpp"
#include "core/LLM/ModelRepoManifest.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/URLError.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <utility>
#include <vector>

namespace quillora::app {

namespace fs = std::filesystem;
using DownloadError = ModelDownloadManager::DownloadError;

// ---- DownloadError -------------------------------------------------------------------------

DownloadError::DownloadError(Kind kind, std::string message)
    : DomainError(errorDomain, static_cast<long>(kind), std::move(message)), kind_(kind) {}

DownloadError DownloadError::insufficientDisk(double neededGB) {
    char text[96];
    std::snprintf(text, sizeof text, "磁盘空间不足：至少需要 %.1fGB 可用空间", neededGB);
    DownloadError error(Kind::insufficientDisk, text);
    error.neededGB_ = neededGB;
    return error;
}

DownloadError DownloadError::httpStatus(int status) {
    DownloadError error(Kind::httpStatus, "下载失败（HTTP " + std::to_string(status) + "）");
    error.status_ = status;
    return error;
}

DownloadError DownloadError::checksumMismatch(std::string file) {
    DownloadError error(Kind::checksumMismatch,
                        "文件校验失败（" + file + "），已删除损坏文件，请重试");
    error.file_ = std::move(file);
    return error;
}

DownloadError DownloadError::privacyMode() {
    return DownloadError(Kind::privacyMode, "隐私模式已开启，已暂停模型下载");
}

DownloadError DownloadError::noRepo() {
    return DownloadError(Kind::noRepo, "该模型暂无分发源");
}

DownloadError DownloadError::alreadyDownloading() {
    return DownloadError(Kind::alreadyDownloading,
                         "该模型正在下载中（可能是首启后台下载），请稍候");
}

DownloadError DownloadError::manifestUnavailable() {
    return DownloadError(Kind::manifestUnavailable,
                         "无法获取模型文件清单（官方源与镜像均不可达），请检查网络后重试");
}

DownloadError DownloadError::cancelled() {
    return DownloadError(Kind::cancelled, "已取消下载");
}

// ---- shared state --------------------------------------------------------------------------

struct ModelDownloadManager::Shared {
    Options options;

    // Guards the two fields below; held only for table operations, never across a wait, a
    // request or file work.
    mutable std::mutex mutex;
    std::condition_variable runsEnded;
    // Downloads accepted and not yet delivered, with the source that stops each.
    std::map<std::string, std::stop_source> inFlight;
    int runningThreads = 0;
    bool closed = false;

    fs::path modelsDirectory() const {
        fs::path dir = options.modelsDirectory.empty() ? Paths::applicationSupportDir() / "Models"
                                                       : options.modelsDirectory;
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        return dir;
    }

    std::string baseAddress(ModelHubEndpoint endpoint) const {
        if (auto found = options.baseAddresses.find(endpoint); found != options.baseAddresses.end())
            return found->second;
        return std::string(toRaw(endpoint));
    }
};

namespace {

using Shared = ModelDownloadManager::Shared;
using Progress = ModelDownloadManager::Progress;
using Outcome = ModelDownloadManager::Outcome;

constexpr std::uint64_t mebibyte = 1024 * 1024;
constexpr double gibibyte = 1024.0 * 1024.0 * 1024.0;

// One transfer attempt ended without a usable answer; worth another attempt.
struct TransferFailure {
    std::exception_ptr underlying;
};

bool isPrivacyRefusal(const std::exception& error) {
    const auto* domain = dynamic_cast<const DomainError*>(&error);
    return domain && domain->domain() == PrivacyGuard::errorDomain;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::uint64_t fileSizeOrZero(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return 0;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

fs::path partialPath(const fs::path& destination) {
    fs::path part = destination;
    part += ".part";
    return part;
}

// Beside the part: the validator (ETag or Last-Modified) of the answer the part came from,
// which a resumed request sends as If-Range so that the server sends the whole file again
// when it has changed, instead of the rest of another version.
fs::path validatorPath(const fs::path& destination) {
    fs::path path = destination;
    path += ".part.validator";
    return path;
}

constexpr std::size_t maxValidatorBytes = 512;

bool isUsableValidator(std::string_view value) {
    return !value.empty() && value.size() <= maxValidatorBytes &&
           std::none_of(value.begin(), value.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

// A strong ETag, else Last-Modified: what If-Range may carry (a weak ETag may not).
std::optional<std::string> validatorOf(const HTTPResponse& head) {
    if (auto etag = head.header("ETag");
        etag && !etag->starts_with("W/") && isUsableValidator(*etag))
        return etag;
    if (auto modified = head.header("Last-Modified"); modified && isUsableValidator(*modified))
        return modified;
    return std::nullopt;
}

std::optional<std::string> readValidator(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error || size > maxValidatorBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!isUsableValidator(value)) return std::nullopt;
    return value;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The size of the whole file a 2xx answer is part of: the total of its Content-Range, or
// its Content-Length for a whole file. Absent when the head does not say.
std::optional<std::uint64_t> announcedFileSize(const HTTPResponse& head) {
    std::optional<std::string> text;
    if (head.status == 206) {
        const auto range = head.header("Content-Range");
        const auto slash = range ? range->rfind('/') : std::string::npos;
        if (slash == std::string::npos) return std::nullopt;
        text = range->substr(slash + 1);
    } else {
        text = head.header("Content-Length");
    }
    if (!text || text->empty() || text->size() > 19 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(*text);
}

// The answer a transfer got is not the file the listing describes (another size, or more
// bytes than listed, or a range of another version): what is on disk of it is dropped.
struct NotTheListedFile {};

// A file already in place counts only when the listing gave its size and it has exactly that
// size. Only verified files ever take a destination name, so this needs no hash.
bool existingFileMatches(const fs::path& destination, const ModelRepoFile& file) {
    if (!file.sizeKnown) return false;
    std::error_code error;
    if (!fs::is_regular_file(destination, error)) return false;
    const auto size = fs::file_size(destination, error);
    return !error && size == static_cast<std::uint64_t>(file.sizeBytes);
}

// The result of one run, with the user-facing sentence taken from the error.
Outcome outcomeOf(std::exception_ptr error) {
    Outcome outcome;
    outcome.error = error;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        outcome.downloadError = e;
        outcome.errorMessage = e.message();
    } catch (const DomainError& e) {
        outcome.errorMessage = e.message();
    } catch (const CancellationError&) {
        outcome.downloadError = DownloadError::cancelled();
        outcome.errorMessage = outcome.downloadError->message();
    } catch (const std::exception& e) {
        outcome.errorMessage = e.what();
    } catch (...) {
        outcome.errorMessage = "下载失败";
    }
    return outcome;
}

// Whether a failed pass is worth one more pass over the other endpoint: not for a full disk, a
// cancel or privacy mode, where the other endpoint would end the same way.
bool shouldFailover(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.kind() != DownloadError::Kind::insufficientDisk &&
               e.kind() != DownloadError::Kind::cancelled &&
               e.kind() != DownloadError::Kind::privacyMode;
    } catch (...) {
        return true;
    }
}

// One background run of one model.
class DownloadRun {
public:
    DownloadRun(std::shared_ptr<Shared> shared, ModelSpec model,
                ModelDownloadManager::ProgressHandler progress, std::stop_token stop)
        : shared_(std::move(shared)), model_(std::move(model)), repoID_(*model_.repoID),
          progress_(std::move(progress)), stop_(std::move(stop)) {}

    fs::path run(bool preferMirror) {
        auto [endpoint, files] = fetchManifest(preferMirror);
        try {
            return downloadAll(endpoint, files);
        } catch (...) {
            const auto error = std::current_exception();
            if (stop_.stop_requested()) throw DownloadError::cancelled();
            if (!shouldFailover(error)) throw;
            const ModelHubEndpoint other = otherEndpoint(endpoint);
            Log::engine().notice("模型下载中断，切换备用端点续传：%{public}s", toRaw(other));
            return downloadAll(other, files);
        }
    }

private:
    std::shared_ptr<Shared> shared_;
    ModelSpec model_;
    std::string repoID_;
    ModelDownloadManager::ProgressHandler progress_;
    std::stop_token stop_;

    const ModelDownloadManager::Options& options() const { return shared_->options; }

    void checkCancelled() const {
        if (stop_.stop_requested()) throw DownloadError::cancelled();
    }

    // Every report is its own main-thread task, in order.
    void report(std::uint64_t completed, std::uint64_t total, const std::string& detail) const {
        if (!progress_) return;
        Progress progress;
        progress.fraction =
            std::min(static_cast<double>(completed) / static_cast<double>(total), 1.0);
        progress.receivedMB = static_cast<int>(completed / mebibyte);
        progress.totalMB = static_cast<int>(total / mebibyte);
        progress.detail = detail;
        MainThread::post([shared = shared_, handler = progress_, progress] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->closed) return;
            }
            handler(progress);
        });
    }

    // The listing from the first endpoint that gives a usable one, following its pages.
    std::pair<ModelHubEndpoint, std::vector<ModelRepoFile>> fetchManifest(bool preferMirror) {
        const std::array<ModelHubEndpoint, 2> order =
            preferMirror ? std::array{ModelHubEndpoint::mirror, ModelHubEndpoint::huggingFace}
                         : std::array{ModelHubEndpoint::huggingFace, ModelHubEndpoint::mirror};
        std::exception_ptr lastError =
            std::make_exception_ptr(DownloadError::manifestUnavailable());
        for (ModelHubEndpoint endpoint : order) {
            const auto url = modelManifestURL(shared_->baseAddress(endpoint), repoID_);
            if (!url) continue;
            try {
                return {endpoint, ModelRepoManifest::requiredFiles(fetchListingPages(*url))};
            } catch (const CancellationError&) {
                throw DownloadError::cancelled();
            } catch (const DownloadError& error) {
                if (error.kind() == DownloadError::Kind::cancelled) throw;
                lastError = std::current_exception();
            } catch (const std::exception& error) {
                // The other endpoint goes through the same switch: no point asking it.
                if (isPrivacyRefusal(error)) throw DownloadError::privacyMode();
                lastError = std::current_exception();
            }
            Log::engine().notice("模型清单获取失败，尝试备用端点：%{public}s", toRaw(endpoint));
        }
        std::rethrow_exception(lastError);
    }

    std::vector<std::string> fetchListingPages(std::string url) {
        std::vector<std::string> pages;
        while (true) {
            checkCancelled();
            if (static_cast<int>(pages.size()) == options().maxListingPages)
                throw ModelRepoManifest::ManifestError(
                    ModelRepoManifest::ManifestError::Kind::invalidJSON);
            HTTPRequest request = HTTPRequest::get(url);
            request.timeout = options().listingTimeout;
            HTTPResponse response = NetworkService::session().data(request, stop_);
            if (response.status >= 400) throw DownloadError::httpStatus(response.status);
            pages.push_back(std::move(response.body));
            const auto link = response.header("Link");
            const auto next = link ? ModelRepoManifest::nextPageURL(*link, url) : std::nullopt;
            if (!next) return pages;
            url = *next;
        }
    }

    void ensureDiskSpace(std::uint64_t bytesToFetch, const fs::path& folder) const {
        std::optional<std::uint64_t> available;
        if (options().availableBytes) {
            available = options().availableBytes(folder);
        } else {
            std::error_code error;
            const auto space = fs::space(folder, error);
            if (!error) available = space.available;
        }
        if (!available) return;
        const auto needed =
            static_cast<std::uint64_t>(static_cast<long double>(bytesToFetch) * 1.1L);
        if (*available < needed) throw DownloadError::insufficientDisk(needed / gibibyte);
    }

    fs::path downloadAll(ModelHubEndpoint endpoint, const std::vector<ModelRepoFile>& files) {
        if (!ModelRepoManifest::isSafeRepoPath(model_.id) ||
            model_.id.find('/') != std::string::npos)
            throw FileError("模型标识不能用作文件夹名", EINVAL);
        const fs::path folder = shared_->modelsDirectory() / model_.id;
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw FileError("无法创建模型文件夹", error.value());

        std::uint64_t total = 0;
        std::uint64_t stillToFetch = 0;
        for (const ModelRepoFile& file : files) {
            const auto size = static_cast<std::uint64_t>(file.sizeBytes);
            total += size;
            const fs::path destination = folder / file.path;
            if (existingFileMatches(destination, file)) continue;
            // What an earlier run already wrote is resumed, not fetched again.
            const auto partial = fileSizeOrZero(partialPath(destination));
            stillToFetch += partial < size ? size - partial : 0;
        }
        total = std::max<std::uint64_t>(total, 1);
        ensureDiskSpace(stillToFetch, folder);

        std::vector<ModelRepoManifest::LocalEntry> entries;
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            checkCancelled();
            const ModelRepoFile& file = files[i];
            const fs::path destination = folder / file.path;
            const std::string label = std::to_string(i + 1) + "/" + std::to_string(files.size()) +
                                      " · " + std::string(lastComponent(file.path));
            std::uint64_t size = static_cast<std::uint64_t>(file.sizeBytes);
            if (existingFileMatches(destination, file)) {
                done += size;
                report(done, total, label);
            } else {
                const auto url = modelFileURL(shared_->baseAddress(endpoint), repoID_, file.path);
                if (!url) throw DownloadError::manifestUnavailable();
                size = fetchFile(*url, destination, file, label, done, total);
                done += static_cast<std::uint64_t>(file.sizeBytes);
            }
            // The size on disk, so that a file the listing gave no size for is checkable too.
            entries.push_back({file.path, static_cast<std::int64_t>(size)});
        }
        writeFileAtomically(folder / "manifest.json", ModelRepoManifest::localManifestJSON(
                                                          repoID_, toRaw(endpoint), entries));
        return folder;
    }

    // Downloads one file into "<destination>.part", verifies it and moves it into place.
    // Returns its size.
    std::uint64_t fetchFile(const std::string& url, const fs::path& destination,
                            const ModelRepoFile& file, const std::string& label, std::uint64_t done,
                            std::uint64_t total) {
        const fs::path part = partialPath(destination);
        const fs::path validator = validatorPath(destination);
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error) throw FileError("无法创建模型文件夹", error.value());
        const auto expected = static_cast<std::uint64_t>(file.sizeBytes);
        // A part left by an earlier run can be checked later only by its size or its hash; a
        // file the listing gives neither for starts over (such files are small).
        if (!file.sizeKnown && !file.sha256) fs::remove(part, error);

        for (int attempt = 1;; ++attempt) {
            checkCancelled();
            std::uint64_t offset = fileSizeOrZero(part);
            if (offset == 0 || (file.sizeKnown && offset > expected)) {
                fs::remove(part, error);
                offset = 0;
            }
            const auto resumeValidator =
                offset > 0 ? readValidator(validator) : std::optional<std::string>();
            // Only the server's validator or the file's hash can tell that the part and the
            // rest are of one version: a file with neither is never resumed.
            if (offset > 0 && !resumeValidator && !file.sha256) {
                fs::remove(part, error);
                offset = 0;
            }
            if (offset == 0) removeQuietly(validator);
            // A part that already has the listed size (an earlier run ended before checking
            // it) needs no transfer, only the check.
            const bool complete = file.sizeKnown && offset > 0 && offset == expected;
            bool asListed = true;
            if (!complete) {
                try {
                    transfer(url, part, validator, offset, resumeValidator, file, label, done,
                             total);
                } catch (const NotTheListedFile&) {
                    asListed = false;
                } catch (const TransferFailure& failure) {
                    checkCancelled();
                    if (attempt >= options().attemptsPerFile)
                        std::rethrow_exception(failure.underlying);
                    Log::engine().notice("模型文件传输中断，第 %{public}ld 次重试（支持断点续传）",
                                         static_cast<long>(attempt));
                    if (!options().clock->sleepFor(options().retryPause, stop_))
                        throw DownloadError::cancelled();
                    continue;
                }
            }

            const std::uint64_t size = fileSizeOrZero(part);
            bool intact = asListed && (!file.sizeKnown || size == expected);
            if (intact && file.sha256) {
                report(done + size, total, label + "（校验中…）");
                std::string digest;
                try {
                    digest = FileIntegrity::sha256Hex(part, stop_);
                } catch (const CancellationError&) {
                    throw DownloadError::cancelled();
                }
                intact = equalsIgnoringCase(digest, *file.sha256);
            }
            if (!intact) {
                fs::remove(part, error);
                removeQuietly(validator);
                // A resumed file may owe its fault to the part written earlier: one more
                // attempt from the first byte. A fresh copy that fails is the server's.
                if (offset > 0 && attempt < options().attemptsPerFile) {
                    Log::engine().notice("续传的模型文件校验失败，从头重新下载：%{public}s",
                                         file.path);
                    continue;
                }
                throw DownloadError::checksumMismatch(file.path);
            }

            fs::remove(destination, error);
            fs::rename(part, destination, error);
            if (error) throw FileError("无法把下载的文件移动到位", error.value());
            removeQuietly(validator);
            return size;
        }
    }

    // One attempt: requests the resolve URL afresh (its redirect target may have expired) and
    // appends to the part from `offset` with a Range request carrying the part's validator as
    // If-Range. The part never grows past the listed size (or, for a file listed without one,
    // past maxUnlistedFileBytes); an answer that is not the listed file throws
    // NotTheListedFile.
    void transfer(const std::string& url, const fs::path& part, const fs::path& validatorFile,
                  std::uint64_t offset, const std::optional<std::string>& validator,
                  const ModelRepoFile& file, const std::string& label, std::uint64_t done,
                  std::uint64_t total) {
        const auto expected = static_cast<std::uint64_t>(file.sizeBytes);
        HTTPRequest request = HTTPRequest::get(url);
        request.maxBodyBytes = file.sizeKnown ? expected : options().maxUnlistedFileBytes;
        // The session answers a range of another version than If-Range names by fetching the
        // whole file: a 206 seen here is of the part's version (or, sent without a validator,
        // checked by the listed hash afterwards).
        if (offset > 0 && validator) request.setHeader("If-Range", *validator);
        std::uint64_t lastReported = offset;
        const auto onHead = [&](const HTTPResponse& head) {
            if (const auto size = announcedFileSize(head);
                file.sizeKnown && size && *size != expected)
                throw NotTheListedFile{};
            if (head.status == 206) return;
            // The whole file, from its first byte.
            lastReported = 0;
            // Recorded before the first byte lands, so that an interrupted transfer can be
            // resumed against this very version.
            if (const auto fresh = validatorOf(head)) {
                try {
                    writeFileAtomically(validatorFile, *fresh);
                } catch (const std::exception&) {
                    removeQuietly(validatorFile); // the part will then not be resumed
                }
            } else {
                removeQuietly(validatorFile);
            }
        };
        const auto onProgress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
            // A file of unknown size does not move the total's progress.
            if (!file.sizeKnown) return;
            const bool finished = received >= expected;
            if (!finished &&
                received - std::min(received, lastReported) < options().progressStepBytes)
                return;
            lastReported = received;
            report(done + std::min(received, expected), total, label);
        };
        HTTPResponse response;
        try {
            response = NetworkService::session().download(request, part, offset, onProgress, stop_,
                                                          onHead);
        } catch (const CancellationError&) {
            throw DownloadError::cancelled();
        } catch (const DownloadError&) {
            throw;
        } catch (const NotTheListedFile&) {
            throw;
        } catch (const URLError& error) {
            // More bytes than the listing gives: the server holds another file than listed.
            if (error.urlCode() == URLError::Code::dataLengthExceedsMaximum)
                throw NotTheListedFile{};
            throw TransferFailure{std::current_exception()};
        } catch (const std::exception& error) {
            if (isPrivacyRefusal(error)) throw DownloadError::privacyMode();
            throw TransferFailure{std::current_exception()};
        }
        if (response.status >= 200 && response.status < 300) return;
        if (response.status == 416) {
            // The part is not a prefix of what the server holds: start over next time.
            std::error_code ignored;
            fs::remove(part, ignored);
        }
        throw TransferFailure{std::make_exception_ptr(DownloadError::httpStatus(response.status))};
    }
};

} // namespace

// ---- ModelDownloadManager ------------------------------------------------------------------

ModelDownloadManager::ModelDownloadManager() : ModelDownloadManager(Options{}) {}

ModelDownloadManager::ModelDownloadManager(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (!shared_->options.clock) shared_->options.clock = &Clock::system();
    shared_->options.attemptsPerFile = std::max(1, shared_->options.attemptsPerFile);
}

ModelDownloadManager::~ModelDownloadManager() {
    std::vector<std::stop_source> running;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        for (const auto& [id, source] : shared_->inFlight)
            running.push_back(source);
    }
    // Outside the lock: stop callbacks run inside request_stop().
    for (auto& source : running)
        source.request_stop();
    std::unique_lock lock(shared_->mutex);
    shared_->runsEnded.wait(lock, [&] { return shared_->runningThreads == 0; });
}

ModelDownloadManager& ModelDownloadManager::shared() {
    // Never destroyed: a download may still run while the process exits.
    static ModelDownloadManager* const instance = new ModelDownloadManager();
    return *instance;
}

void ModelDownloadManager::download(const ModelSpec& model, ProgressHandler progress,
                                    CompletionHandler completion) {
    const auto deliver = [shared = shared_, completion](Outcome outcome) {
        MainThread::post([shared, completion, outcome = std::move(outcome)] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->closed) return;
            }
            if (completion) completion(outcome);
        });
    };
    if (PrivacyGuard::shared().isPrivacyMode())
        return deliver(outcomeOf(std::make_exception_ptr(DownloadError::privacyMode())));
    if (!model.repoID) return deliver(outcomeOf(std::make_exception_ptr(DownloadError::noRepo())));

    std::stop_token stop;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed || shared_->inFlight.contains(model.id)) {
            // The download already running is not touched.
            return deliver(outcomeOf(std::make_exception_ptr(DownloadError::alreadyDownloading())));
        }
        // A fresh source: an old cancel never stops a new download.
        stop = shared_->inFlight[model.id].get_token();
        ++shared_->runningThreads;
    }
    const bool preferMirror = shared_->options.preferMirror
                                  ? shared_->options.preferMirror()
                                  : AppSettings(UserDefaults::standard()).preferModelMirror();

    const bool started = BackgroundThreads::start(
        [shared = shared_, model, progress = std::move(progress), completion, stop, preferMirror] {
            Outcome outcome;
            try {
                DownloadRun run(shared, model, progress, stop);
                outcome.folder = run.run(preferMirror);
            } catch (...) {
                outcome = outcomeOf(std::current_exception());
            }
            // The model stays in flight until its completion handler has returned, so a download
            // started from inside the handler is refused.
            MainThread::post([shared, id = model.id, completion, outcome = std::move(outcome)] {
                bool closed;
                {
                    std::lock_guard lock(shared->mutex);
                    closed = shared->closed;
                }
                if (!closed && completion) completion(outcome);
                std::lock_guard lock(shared->mutex);
                shared->inFlight.erase(id);
            });
            std::lock_guard lock(shared->mutex);
            --shared->runningThreads;
            shared->runsEnded.notify_all();
        });
    if (!started) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->inFlight.erase(model.id);
            --shared_->runningThreads;
            shared_->runsEnded.notify_all();
        }
        deliver(outcomeOf(BackgroundThreads::startFailure()));
    }
}

bool ModelDownloadManager::isModelReady(const ModelSpec& model) const {
    try {
        const fs::path folder = modelFolder(model.id);
        const fs::path manifestPath = folder / "manifest.json";
        std::error_code error;
        const auto length = fs::file_size(manifestPath, error);
        if (error || length > 4 * mebibyte) return false;
        std::ifstream in(manifestPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) return false;
        const auto entries = ModelRepoManifest::readLocalManifest(text.str());
        if (!entries) return false;
        for (const auto& entry : *entries) {
            const fs::path file = folder / entry.path;
            if (!fs::is_regular_file(file, error)) return false;
            const auto size = fs::file_size(file, error);
            if (error || size != static_cast<std::uint64_t>(entry.size)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool ModelDownloadManager::isDownloading(const std::string& modelID) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inFlight.contains(modelID);
}

fs::path ModelDownloadManager::modelsDirectory() const {
    return shared_->modelsDirectory();
}

fs::path ModelDownloadManager::modelFolder(const std::string& modelID) const {
    return modelsDirectory() / modelID;
}

void ModelDownloadManager::cancel(const std::string& modelID) {
    std::stop_source source = std::stop_source(std::nostopstate);
    {
        std::lock_guard lock(shared_->mutex);
        if (auto found = shared_->inFlight.find(modelID); found != shared_->inFlight.end())
            source = found->second;
    }
    // Outside the lock: stop callbacks (the running transfer's) run inside request_stop().
    source.request_stop();
}

void ModelDownloadManager::removeFiles(const ModelSpec& model) {
    if (model.id.empty() || !ModelRepoManifest::isSafeRepoPath(model.id)) return;
    std::error_code ignored;
    fs::remove_all(modelFolder(model.id), ignored);
}

} // namespace quillora::app
