#pragma once

#include "core/Base/Clock.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"
#include "core/LLM/ModelRepoFile.hpp"
#include "core/LLM/ModelSpec.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillora::app {

// Puts a built-in local model on disk: fetches the repository listing from the hub or its
// mirror, checks free space, downloads every needed file with retries and Range resumption,
// verifies size and SHA-256 before a file is moved into place, and writes "manifest.json" last,
// which is what makes the model ready. Every request goes through the one network session, so
// privacy mode and the transport rules hold here too.
//
// On disk: <models directory>/<model id>/<repository path>. A transfer writes to
// "<path>.part" beside its destination; only a verified file takes the destination name, so an
// interrupted run never leaves a file that a later run would accept without checking. Beside a
// part, "<path>.part.validator" keeps the ETag (or Last-Modified) of the answer it came from:
// a resumed transfer sends it as If-Range and starts over when the server's file changed (a
// range answered without that very validator counts as changed); a part with neither a
// validator nor a listed hash is never resumed. No file grows past its
// listed size, whatever the server sends.
class ModelDownloadManager {
public:
    // One report of a running download.
    struct Progress {
        // Bytes done / total bytes, at most 1.
        double fraction = 0;
        int receivedMB = 0;
        int totalMB = 0;
        // The file label, e.g. "3/7 · model.safetensors".
        std::string detail;
        bool operator==(const Progress&) const = default;
    };

    class DownloadError : public DomainError {
    public:
        static constexpr const char* errorDomain = "Quillora.ModelDownload";
        enum class Kind {
            insufficientDisk = 1,
            httpStatus,
            checksumMismatch,
            privacyMode,
            noRepo,
            alreadyDownloading,
            manifestUnavailable,
            cancelled,
        };

        // "磁盘空间不足：至少需要 %.1fGB 可用空间"
        static DownloadError insufficientDisk(double neededGB);
        // "下载失败（HTTP 404）"
        static DownloadError httpStatus(int status);
        // "文件校验失败（<path>），已删除损坏文件，请重试"
        static DownloadError checksumMismatch(std::string file);
        static DownloadError privacyMode();
        static DownloadError noRepo();
        static DownloadError alreadyDownloading();
        static DownloadError manifestUnavailable();
        static DownloadError cancelled();

        Kind kind() const { return kind_; }
        double neededGB() const { return neededGB_; }
        int status() const { return status_; }
        // The repository path of the file that failed verification.
        const std::string& file() const { return file_; }

    private:
        DownloadError(Kind kind, std::string message);
        Kind kind_;
        double neededGB_ = 0;
        int status_ = 0;
        std::string file_;
    };

    // How one download ended: the model folder, or the error with its user-facing sentence.
    // Besides DownloadError the error may be a URLError, a FileError or a
    // ModelRepoManifest::ManifestError, passed on unchanged.
    struct Outcome {
        std::optional<std::filesystem::path> folder;
        std::exception_ptr error;
        std::string errorMessage;
        // A copy of the error when it is one of the manager's own.
        std::optional<DownloadError> downloadError;

        bool succeeded() const { return folder.has_value(); }
    };

    using ProgressHandler = std::function<void(const Progress&)>;
    using CompletionHandler = std::function<void(const Outcome&)>;

    struct Options {
        // Holds one folder per model; empty means Paths::applicationSupportDir() / "Models".
        std::filesystem::path modelsDirectory;
        // Base address used for an endpoint in place of its own (tests, a private mirror). The
        // endpoint's raw value is still what logs and "manifest.json" record.
        std::map<ModelHubEndpoint, std::string> baseAddresses;
        // Whether the mirror is asked first; empty means the "settings.preferModelMirror"
        // setting of the standard user defaults, read when a download starts.
        std::function<bool()> preferMirror;
        // Times the pauses between attempts; borrowed, must outlive the manager.
        Clock* clock = &Clock::system();
        // Free bytes on the volume of a folder, absent when unknown (then nothing is checked);
        // empty means std::filesystem::space.
        std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> availableBytes;
        int attemptsPerFile = 3;
        std::chrono::milliseconds retryPause{2000};
        std::chrono::milliseconds listingTimeout{20000};
        // A running transfer is reported each time this many more bytes arrived, and at its end.
        std::uint64_t progressStepBytes = 1024 * 1024;
        // A listing that keeps announcing further pages beyond this is refused as invalid.
        int maxListingPages = 100;
        // The most a file the listing gives no size for may take on disk (a listed file may
        // take exactly its listed size).
        std::uint64_t maxUnlistedFileBytes = 256ull * 1024 * 1024;
    };

    ModelDownloadManager();
    explicit ModelDownloadManager(Options options);
    // Stops running downloads and waits for them; their handlers are then not called.
    ~ModelDownloadManager();
    ModelDownloadManager(const ModelDownloadManager&) = delete;
    ModelDownloadManager& operator=(const ModelDownloadManager&) = delete;

    // The process's manager over the real folders and settings.
    static ModelDownloadManager& shared();

    // Starts downloading `model` and returns at once. `progress` is called any number of times
    // and `completion` exactly once, both on the main thread (MainThread::post). Refused at once
    // (through `completion`) in privacy mode, for a model without a repository, and while a
    // download of the same model is still in flight; the model counts as in flight until its
    // completion handler has returned. Callable from any thread.
    void download(const ModelSpec& model, ProgressHandler progress, CompletionHandler completion);

    // Whether "manifest.json" of the model's folder lists at least one file and every listed
    // file is present with exactly the listed size. Never throws; contents are not hashed.
    bool isModelReady(const ModelSpec& model) const;
    // Whether a download of that model is in flight.
    bool isDownloading(const std::string& modelID) const;

    // The folder that holds all model folders; created (errors ignored) on every read.
    std::filesystem::path modelsDirectory() const;
    std::filesystem::path modelFolder(const std::string& modelID) const;

    // Stops the download of that model if one runs: a running transfer ends at once, otherwise
    // the next check (before a file, before an attempt, during a pause or a hash) ends it, with
    // DownloadError::cancelled. A cancel before a download starts has no effect on it. Finished
    // files stay, so a later download skips them.
    void cancel(const std::string& modelID);

    // Deletes the model's folder with everything in it; errors (no folder) are ignored.
    void removeFiles(const ModelSpec& model);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace quillora::app
