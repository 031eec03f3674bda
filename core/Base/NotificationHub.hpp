#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillora {

// In-process notifications by name (such as "qx.localModelsDidChange"). Observers are called
// on the main thread, through MainThread::post, never under the hub's lock.
class NotificationHub {
public:
    struct Notification {
        std::string name;
        std::map<std::string, std::string> userInfo;
    };
    using Observer = std::function<void(const Notification&)>;

    // Keeps an observer registered for as long as it lives. Move-only.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { cancel(); }
        // Removes the observer; a notification already queued to it is then not delivered.
        void cancel();

    private:
        friend class NotificationHub;
        Registration(std::weak_ptr<NotificationHub*> hub, std::uint64_t id)
            : hub_(std::move(hub)), id_(id) {}
        std::weak_ptr<NotificationHub*> hub_;
        std::uint64_t id_ = 0;
    };

    NotificationHub();
    ~NotificationHub();
    NotificationHub(const NotificationHub&) = delete;
    NotificationHub& operator=(const NotificationHub&) = delete;

    static NotificationHub& shared();

    // Registers `observer` for notifications named `name`.
    [[nodiscard]] Registration addObserver(const std::string& name, Observer observer);
    // Queues one delivery to every observer of `name` registered now.
    void post(const std::string& name, std::map<std::string, std::string> userInfo = {});

private:
    struct Entry {
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    void remove(std::uint64_t id);

    std::mutex mutex_;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, Entry> observers_;
    std::shared_ptr<NotificationHub*> self_;
};

} // namespace quillora
