#pragma once

#include "core/Logging/Log.hpp"

#include <mutex>
#include <vector>

namespace quillora::test {

// Collects log records so that tests can read what was written.
class MemoryLogSink : public LogSink {
public:
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::string allText() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& r : records_)
            all += renderLogLine(r) + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Installs a fresh MemoryLogSink as the only sink for the lifetime of this object.
class ScopedLogCapture {
public:
    ScopedLogCapture() : sink_(std::make_shared<MemoryLogSink>()) { Log::setSinks({sink_}); }
    ~ScopedLogCapture() { Log::setSinks({}); }
    MemoryLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<MemoryLogSink> sink_;
};

} // namespace quillora::test
