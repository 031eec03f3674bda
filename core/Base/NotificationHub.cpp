/*
 * Delivers named notifications by queuing one closure for each matching observer on the main
 * thread. The closures go out after the mutex is released, because MainThread::post runs work at
 * once when no dispatcher is installed, and an observer that registers, cancels or posts would
 * then deadlock.
 */
#include "core/Base/NotificationHub.hpp"

#include "core/Base/MainThread.hpp"

#include <vector>

namespace quillora {

NotificationHub::Registration&
NotificationHub::Registration::operator=(Registration&& other) noexcept {
    // Without this test a self-move would cancel the registration it is meant to keep.
    if (this != &other) {
        cancel();
        hub_ = std::move(other.hub_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void NotificationHub::Registration::cancel() {
    if (id_ == 0) return;
    // Fails once the hub is gone, and also after the defaulted move constructor, which copies the
    // id but empties the source's hub_.
    if (auto hub = hub_.lock()) (*hub)->remove(id_);
    id_ = 0;
}

NotificationHub::NotificationHub() : self_(std::make_shared<NotificationHub*>(this)) {}
NotificationHub::~NotificationHub() = default;

NotificationHub& NotificationHub::shared() {
    static NotificationHub hub;
    return hub;
}

NotificationHub::Registration NotificationHub::addObserver(const std::string& name,
                                                           Observer observer) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextID_++;
    observers_[id] = Entry{name, std::make_shared<Observer>(std::move(observer))};
    return Registration(self_, id);
}

void NotificationHub::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void NotificationHub::post(const std::string& name, std::map<std::string, std::string> userInfo) {
    std::vector<std::weak_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : observers_)
            if (entry.name == name) targets.push_back(entry.observer);
    }
    if (targets.empty()) return;
    // One immutable copy serves every target and lives until the last queued closure is destroyed.
    auto note = std::make_shared<const Notification>(Notification{name, std::move(userInfo)});
    for (auto& target : targets) {
        // A weak reference: an observer removed before delivery is skipped.
        MainThread::post([target, note] {
            if (auto observer = target.lock()) (*observer)(*note);
        });
    }
}

} // namespace quillora
