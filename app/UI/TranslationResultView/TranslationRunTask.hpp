#pragma once

#include <memory>
#include <stop_token>
#include <string>

namespace quillora::app {

// One run of a translation view model: the task its view started for one task identity.
// The view cancels it when the identity changes or the view goes away; every continuation of
// the run checks it on the interface thread before it touches the view model, so a cancelled
// run publishes nothing. Shared by the view and the run's background work.
class TranslationRunTask {
public:
    explicit TranslationRunTask(std::string taskID) : taskID_(std::move(taskID)) {}

    // The view model's task identity when the run started.
    const std::string& taskID() const { return taskID_; }
    bool isCancelled() const { return stop_.stop_requested(); }
    // Stops the run's background waits (a stream being read, the session watchdog).
    std::stop_token token() const { return stop_.get_token(); }
    void cancel() { stop_.request_stop(); }

private:
    std::string taskID_;
    std::stop_source stop_;
};

using TranslationRunTaskPtr = std::shared_ptr<TranslationRunTask>;

} // namespace quillora::app
