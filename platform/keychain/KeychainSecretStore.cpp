#include "platform/keychain/KeychainSecretStore.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Logging/Log.hpp"

// CreateItem with our own properties and the session path (to close the session we open) are
// only in the "paths" part of the API, which libsecret marks unstable but has kept unchanged
// for many releases.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <tuple>
#include <utility>

namespace quillora::platform {
namespace {

// --- small owners for GLib objects ---------------------------------------------------------

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};

struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct SecretValueUnref {
    void operator()(SecretValue* value) const {
        if (value) secret_value_unref(value);
    }
};

// Collects a GError out-parameter into an owner.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
    ~ErrorSlot() { g_clear_error(&raw_); }

private:
    GError* raw_ = nullptr;
};

// --- the item layout -----------------------------------------------------------------------

// Two string attributes and nothing else. With DONT_MATCH_NAME a search does not ask for an
// "xdg:schema" attribute, so items written by secret-tool or any other program with the same two
// attributes are found as well.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quillora.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The table borrows the strings; they outlive every call it is passed to.
std::unique_ptr<GHashTable, HashTableUnref> itemAttributes(const std::string& service,
                                                           const std::string& account) {
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

// D-Bus strings must be UTF-8 without NUL; anything else would be cut short or refused deep
// inside GLib, naming a different item or none.
bool usableAttribute(const std::string& text) {
    return text.find('\0') == std::string::npos && unicode::isValidUTF8(text);
}

// What a keyring manager lists: the program and the key, never the value.
std::string itemLabel(const std::string& account) {
    return "翎澜 (Quillora): " + account;
}

// --- failures ------------------------------------------------------------------------------

enum class Cause {
    noBus,               // no session bus to connect to
    noProvider,          // nothing owns (or can be started as) org.freedesktop.secrets
    noDefaultCollection, // the service has no "default" alias
    locked,              // the default collection is locked; unlocking would prompt
    timedOut,            // the watchdog cancelled a call
    failed,              // the service refused or failed the request
};

struct Failure {
    Cause cause;
    int code; // the GError code, or libsecret's code for conditions we detect ourselves
};

bool meansNoProvider(const GError* error) {
    if (error == nullptr || error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

bool isMissingObject(const GError* error) {
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// --- the one-time notice -------------------------------------------------------------------

struct NoticeState {
    std::mutex mutex;
    std::function<void(const std::string&)> handler;
    bool given = false;
};

NoticeState& noticeState() {
    static NoticeState state;
    return state;
}

constexpr const char* noPlaintextSentence =
    "翎澜只把云服务凭据保存在系统密钥环中，不会以明文形式保存到其他任何地方；在密钥环可用之前，"
    "凭据既无法保存也无法读取。";

std::string noticeMessage(Cause cause) {
    std::string missing;
    std::string remedy;
    switch (cause) {
    case Cause::noBus:
        missing = "找不到 D-Bus 会话总线，因此无法连接系统密钥环（Secret Service）。";
        remedy = "请在图形桌面会话中运行翎澜，并安装、启动一个 Secret Service 提供程序，例如 "
                 "gnome-keyring（Debian 软件包 gnome-keyring）或启用了 Secret Service 集成的 "
                 "KeePassXC。";
        break;
    case Cause::noDefaultCollection:
        missing = "系统密钥环服务中没有默认密钥环。";
        remedy =
            "请在密钥环程序（例如“密码和密钥”或 KeePassXC）中创建一个密钥环并设为默认，然后重试。";
        break;
    default:
        missing = "系统中没有正在运行的密钥环服务（Secret Service）。";
        remedy = "请安装并启动一个 Secret Service 提供程序，例如 gnome-keyring（Debian 软件包 "
                 "gnome-keyring）或启用了 Secret Service 集成的 KeePassXC，然后重试。";
        break;
    }
    return missing + noPlaintextSentence + remedy;
}

void giveNoticeOnce(Cause cause) {
    if (cause != Cause::noBus && cause != Cause::noProvider && cause != Cause::noDefaultCollection)
        return;
    std::function<void(const std::string&)> handler;
    {
        auto& state = noticeState();
        std::lock_guard lock(state.mutex);
        if (state.given) return;
        state.given = true;
        handler = state.handler;
    }
    const std::string message = noticeMessage(cause);
    if (handler)
        handler(message);
    else
        Log::privacy().error("%{public}s", message);
}

// --- bounded calls -------------------------------------------------------------------------

// Cancels `cancellable` once `limit` has passed, unless destroyed first. Every libsecret call
// of an operation takes this cancellable, so a service that accepts a call and never answers
// holds the caller for `limit` at most.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), thread_([this, limit](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              wake.wait_for(lock, stop, limit, [] { return false; });
              if (stop.stop_requested()) return;
              fired_ = true;
              g_cancellable_cancel(cancellable_.get());
          }) {}

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool fired() const { return fired_; }

private:
    GObjectPtr<GCancellable> cancellable_;
    std::atomic<bool> fired_{false};
    std::jthread thread_; // last: stopped and joined before the cancellable goes
};

// One operation's connection: the service proxy, its default collection, and the encryption
// session libsecret opens on first transfer of a secret (closed again at the end, since the
// daemon would otherwise keep it until the process leaves the bus).
class Connection {
public:
    explicit Connection(std::chrono::milliseconds limit) : watchdog_(limit) {}

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        if (!service_ || watchdog_.fired()) return;
        const gchar* session = secret_service_get_session_dbus_path(service_.get());
        if (session == nullptr) return;
        GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), session,
            "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, watchdog_.cancellable(), nullptr);
        if (reply) g_variant_unref(reply);
    }

    // Reaches the default collection without starting anything that could prompt: no unlock,
    // no collection created. Empty on success.
    std::optional<Failure> open() {
        ErrorSlot error;
        GObjectPtr<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable(), error.out()));
        if (!bus) return failure(error.take().get(), Cause::noBus, G_IO_ERROR_NOT_FOUND);

        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                                cancellable(), error.out()));
        if (!service_)
            return failure(error.take().get(), Cause::noProvider, G_DBUS_ERROR_SERVICE_UNKNOWN);
        // The proxy is created even when nobody owns the name and nothing can be started.
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service_.get()));
        if (owner == nullptr)
            return failure(nullptr, Cause::noProvider, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_free(owner);

        collection_.reset(
            secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, cancellable(), error.out()));
        if (!collection_)
            return failure(error.take().get(), Cause::noDefaultCollection,
                           SECRET_ERROR_NO_SUCH_OBJECT);
        if (secret_collection_get_locked(collection_.get()))
            return Failure{Cause::locked, SECRET_ERROR_IS_LOCKED};
        return std::nullopt;
    }

    // Classifies a failed call: a cancelled call is a time-out, a vanished service is a missing
    // provider, a locked object is `locked`, and anything else is `otherwise`.
    Failure failure(const GError* error, Cause otherwise, int fallbackCode = 0) const {
        if (watchdog_.fired()) return {Cause::timedOut, G_IO_ERROR_TIMED_OUT};
        const int code = error ? error->code : fallbackCode;
        if (meansNoProvider(error)) return {Cause::noProvider, code};
        if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            return {Cause::locked, code};
        return {otherwise, code};
    }

    GCancellable* cancellable() const { return watchdog_.cancellable(); }
    bool timedOut() const { return watchdog_.fired(); }
    SecretService* service() const { return service_.get(); }
    SecretCollection* collection() const { return collection_.get(); }

private:
    Watchdog watchdog_; // first: outlives the calls made in the destructor
    GObjectPtr<SecretService> service_;
    GObjectPtr<SecretCollection> collection_;
};

// The item to read when several match: the most recently written one, then the lowest path
// for a stable choice.
SecretItem* newestItem(GList* items) {
    SecretItem* best = nullptr;
    auto rank = [](SecretItem* item) {
        return std::make_tuple(secret_item_get_modified(item), secret_item_get_created(item));
    };
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (best == nullptr || rank(item) > rank(best) ||
            (rank(item) == rank(best) &&
             g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)),
                       g_dbus_proxy_get_object_path(G_DBUS_PROXY(best))) < 0))
            best = item;
    }
    return best;
}

// --- writing -------------------------------------------------------------------------------

std::optional<Failure> storeItem(Connection& connection, const std::string& service,
                                 const std::string& key, const std::string& value) {
    // The item's properties are built here rather than by secret_item_create(), which adds an
    // "xdg:schema" attribute whatever the schema's flags say: the item would then differ from
    // one written by other tools, and the replace below would add a second item next to it.
    std::unique_ptr<GHashTable, HashTableUnref> properties(g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(itemLabel(key).c_str())));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", key.c_str());
    g_hash_table_insert(properties.get(),
                        const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));

    std::unique_ptr<SecretValue, SecretValueUnref> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    ErrorSlot error;
    // One CreateItem with replace: the service overwrites the item with these attributes in
    // place, so a failure leaves the previous value where it was.
    gchar* path = secret_service_create_item_dbus_path_sync(
        connection.service(), g_dbus_proxy_get_object_path(G_DBUS_PROXY(connection.collection())),
        properties.get(), secret.get(), SECRET_ITEM_CREATE_REPLACE, connection.cancellable(),
        error.out());
    if (path == nullptr) return connection.failure(error.take().get(), Cause::failed);
    g_free(path);
    return std::nullopt;
}

std::optional<Failure> deleteItems(Connection& connection, const std::string& service,
                                   const std::string& key) {
    auto attributes = itemAttributes(service, key);
    ErrorSlot error;
    std::unique_ptr<GList, ItemListFree> items(
        secret_collection_search_sync(connection.collection(), itemSchema(), attributes.get(),
                                      SECRET_SEARCH_ALL, connection.cancellable(), error.out()));
    if (auto e = error.take()) return connection.failure(e.get(), Cause::failed);
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        if (secret_item_delete_sync(static_cast<SecretItem*>(l->data), connection.cancellable(),
                                    error.out()))
            continue;
        auto e = error.take();
        if (isMissingObject(e.get()) && !connection.timedOut())
            continue; // deleted by someone else meanwhile: the goal is reached
        return connection.failure(e.get(), Cause::failed);
    }
    return std::nullopt;
}

// What a failed operation did not do, in the words of its messages.
enum class Operation { store, remove, read };

std::string failureMessage(Cause cause, Operation operation) {
    const std::string action = operation == Operation::store    ? "保存"
                               : operation == Operation::remove ? "删除"
                                                                : "读取";
    switch (cause) {
    case Cause::locked:
        return "密钥环已锁定，未能" + action + "凭据。请先在密钥环程序中解锁默认密钥环，然后重试。";
    case Cause::noBus:
    case Cause::noProvider:
        return "未能" + action +
               "凭据：找不到系统密钥环服务（Secret Service）。请安装并启动 gnome-keyring 或 "
               "KeePassXC "
               "等密钥环程序，然后重试。";
    case Cause::noDefaultCollection:
        return "未能" + action +
               "凭据：系统密钥环中没有默认密钥环。请在密钥环程序中创建默认密钥环，然后重试。";
    case Cause::timedOut:
        return "未能" + action +
               "凭据：系统密钥环没有及时响应。请确认密钥环程序运行正常，然后重试。";
    case Cause::failed:
        break;
    }
    return "未能" + action + "凭据：系统密钥环拒绝了这次操作。";
}

SecretStoreError::Kind errorKind(Cause cause, Operation operation) {
    switch (cause) {
    case Cause::locked:
        return SecretStoreError::Kind::locked;
    case Cause::failed:
        return operation == Operation::read ? SecretStoreError::Kind::readFailed
                                            : SecretStoreError::Kind::writeFailed;
    default:
        return SecretStoreError::Kind::unavailable;
    }
}

// A failed read is not logged: the engines read before every request, and the one-time notice
// already says when there is no keyring at all.
[[noreturn]] void fail(const Failure& failure, Operation operation) {
    giveNoticeOnce(failure.cause);
    if (operation != Operation::read)
        Log::privacy().error("Keychain 写入失败 status=%d", failure.code);
    throw SecretStoreError(errorKind(failure.cause, operation),
                           failureMessage(failure.cause, operation), failure.code);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

void KeychainSecretStore::setSecret(const std::optional<std::string>& value,
                                    const std::string& key) {
    if (value) Log::registerSecret(*value);
    const Operation operation = value ? Operation::store : Operation::remove;
    if (!usableAttribute(service_) || !usableAttribute(key))
        fail(Failure{Cause::failed, G_DBUS_ERROR_INVALID_ARGS}, operation);

    Connection connection(timeout_);
    if (auto failure = connection.open()) fail(*failure, operation);
    auto failure = value ? storeItem(connection, service_, key, *value)
                         : deleteItems(connection, service_, key);
    if (failure) fail(*failure, operation);
}

std::optional<std::string> KeychainSecretStore::readSecret(const std::string& key) {
    // No item can be stored under such a name, so none is.
    if (!usableAttribute(service_) || !usableAttribute(key)) return std::nullopt;

    Connection connection(timeout_);
    if (auto failure = connection.open()) fail(*failure, Operation::read);
    auto attributes = itemAttributes(service_, key);
    ErrorSlot error;
    std::unique_ptr<GList, ItemListFree> items(
        secret_collection_search_sync(connection.collection(), itemSchema(), attributes.get(),
                                      SECRET_SEARCH_ALL, connection.cancellable(), error.out()));
    if (auto e = error.take()) fail(connection.failure(e.get(), Cause::failed), Operation::read);
    SecretItem* item = newestItem(items.get());
    if (item == nullptr) return std::nullopt;
    if (!secret_item_load_secret_sync(item, connection.cancellable(), error.out()))
        fail(connection.failure(error.take().get(), Cause::failed), Operation::read);

    std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_item_get_secret(item));
    if (!secret) fail(Failure{Cause::failed, SECRET_ERROR_PROTOCOL}, Operation::read);
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    Log::registerSecret(text);
    // Bytes another program stored that no text field can show: as good as none, so the user
    // can replace them.
    if (!unicode::isValidUTF8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> KeychainSecretStore::secret(const std::string& key) {
    try {
        return readSecret(key);
    } catch (const SecretStoreError&) {
        return std::nullopt;
    }
}

void KeychainSecretStore::setUnavailableHandler(
    std::function<void(const std::string& message)> handler) {
    auto& state = noticeState();
    std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
    state.given = false;
}

} // namespace quillora::platform
