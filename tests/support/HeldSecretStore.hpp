// Threads: HeldSecretStore is called from the threads of the code under test and steered from
// the test's thread. One mutex guards its counts and its flags; a held call waits on the
// condition variable with the predicate "no longer held", checked under that mutex, and open()
// clears the flags under it before notifying, so no opening is missed. The wait has a bound, so
// a test that fails before opening cannot hang the run; a test that holds calls opens the store
// when it ends.
#pragma once

#include "core/Privacy/SecretStore.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace quillora::test {

// What a keyring says when it refused a write as a locked one does, and when it did not answer
// a read in time: whole sentences, as the real store's are.
inline constexpr const char* lockedWrite = "密钥环已锁定，未能保存凭据。";
inline constexpr const char* unansweredRead =
    "未能读取凭据：系统密钥环没有及时响应。请确认密钥环程序运行正常，然后重试。";

// A keyring behind the secret-store port whose writes, or reads, the test can hold as calls
// that have not been answered yet; otherwise it answers from memory, or refuses every write
// as a locked one does, or every read as one that does not answer.
class HeldSecretStore final : public SecretStore {
public:
    void holdWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = true;
    }
    void holdReads() {
        std::lock_guard lock(mutex_);
        holdReads_ = true;
    }
    // Lets every held call go on, and holds none from now on.
    void open() {
        {
            std::lock_guard lock(mutex_);
            holdWrites_ = holdReads_ = false;
        }
        opened_.notify_all();
    }
    void refuseWrites() {
        std::lock_guard lock(mutex_);
        refuseWrites_ = true;
    }
    // Every read fails from now on, or answers again.
    void refuseReads(bool refuse = true) {
        std::lock_guard lock(mutex_);
        refuseReads_ = refuse;
    }
    // Calls waiting now; writes and reads begun so far.
    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    void setSecret(const std::optional<std::string>& value, const std::string& key) override {
        if (wait(writes_, holdWrites_, refuseWrites_))
            throw SecretStoreError(SecretStoreError::Kind::locked, lockedWrite);
        values_.setSecret(value, key);
    }
    std::optional<std::string> secret(const std::string& key) override {
        if (wait(reads_, holdReads_, refuseReads_)) return std::nullopt;
        return values_.secret(key);
    }
    std::optional<std::string> readSecret(const std::string& key) override {
        if (wait(reads_, holdReads_, refuseReads_))
            throw SecretStoreError(SecretStoreError::Kind::unavailable, unansweredRead);
        return values_.secret(key);
    }

private:
    // Counts the call and waits while `holding`; whether it is then refused.
    bool wait(int& begun, const bool& holding, const bool& refusing) {
        std::unique_lock lock(mutex_);
        ++begun;
        ++held_;
        opened_.wait_for(lock, std::chrono::seconds(60), [&] { return !holding; });
        --held_;
        return refusing;
    }

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool holdWrites_ = false;
    bool holdReads_ = false;
    bool refuseWrites_ = false;
    bool refuseReads_ = false;
    int held_ = 0;
    int writes_ = 0;
    int reads_ = 0;
    InMemorySecretStore values_;
};

} // namespace quillora::test
