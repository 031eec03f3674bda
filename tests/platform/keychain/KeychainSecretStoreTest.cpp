// KeychainSecretStore against a real Secret Service. The binary runs in three settings (see
// tests/platform/CMakeLists.txt), told apart by QUILLORA_TEST_KEYRING:
//   live: a real, unlocked gnome-keyring on a private session bus (scripts/with-keyring);
//   none: no session bus at all, or a session bus on which nothing provides the service.
// Each test skips itself outside the setting it needs, so running the binary by hand never fails.
#include "platform/keychain/KeychainSecretStore.hpp"

#include "core/Logging/Log.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quillora::Log;
using quillora::SecretStoreError;
using quillora::platform::KeychainSecretStore;
using Clock = std::chrono::steady_clock;

// Both fixtures and `storeWithSecretTool` use this service name, and `clearService` deletes every
// item under it, so it must not be a name that real credentials are stored under.
constexpr const char* testService = "com.quillora.test";
// scripts/with-keyring creates and unlocks the login keyring with this password.
constexpr const char* keyringPassword = "ci-pass";

// An unset variable matches no setting, and the null check has to come first because building a
// `std::string` from a null pointer is undefined. The match is exact, so "live" does not accept
// "live2".
bool inSetting(const char* name) {
    const char* value = std::getenv("QUILLORA_TEST_KEYRING");
    return value != nullptr && std::string(value) == name;
}

// GTEST_SKIP returns from the function it stands in, so this only works directly in a void
// function such as SetUp, where a skip also keeps the test body from running. The argument must be
// a string literal, because it is joined to the message at compile time.
#define REQUIRE_SETTING(name)                                                                      \
    do {                                                                                           \
        if (!inSetting(name)) GTEST_SKIP() << "runs with QUILLORA_TEST_KEYRING=" name;             \
    } while (0)

// Takes ownership of the error and frees it, so a caller must not touch its own pointer
// afterwards. A null error gives an empty string. Callers put it on the right of `<<` after a
// check, where googletest evaluates it only if that check failed.
std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    return message;
}

// --- direct access to the keyring, to check what the store did -----------------------------

struct StoredItem {
    std::string path;
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
    std::string contentType;
    // Creation time as the keyring reports it. An unchanged value across a write is one of the two
    // signs that the item was updated and not recreated.
    guint64 created = 0;
};

// Returns a reference the caller must release, or null after recording a failure. It uses EXPECT
// and not ASSERT because ASSERT returns without a value, which does not compile in a function that
// returns one. The open session is what lets secrets be transferred later.
SecretService* testSideService() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(service, nullptr) << takeMessage(error);
    return service;
}

// Every item of the service, in every collection, that has these two attributes.
std::vector<StoredItem> storedItems(const std::string& service, const std::string& account) {
    std::vector<StoredItem> found;
    SecretService* secretService = testSideService();
    if (!secretService) return found;
    // The table has no free functions and just borrows the characters of `service` and `account`,
    // so both strings must outlive the search. The casts only satisfy the `gpointer` parameters,
    // as nothing writes through them.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search stops at one match and the tests that expect exactly
    // one item could not see a duplicate. There is no unlock flag, so a locked collection is left
    // locked.
    GList* items = secret_service_search_sync(
        secretService, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    EXPECT_EQ(error, nullptr) << takeMessage(error);
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        StoredItem stored;
        stored.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        gchar* label = secret_item_get_label(item);
        stored.label = label ? label : "";
        g_free(label);
        // The attributes come as a new reference. Their strings are copied into the map before the
        // table is released, so `stored` does not depend on it.
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, itemAttributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        g_hash_table_unref(itemAttributes);
        // The value is null when no secret was loaded, as for a locked item. `secret` and
        // `contentType` then stay empty, and the item itself is still counted.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Assigning with the explicit length keeps embedded zero bytes, which
            // `valuesRoundTripByteForByte` relies on. Assigning from the pointer alone would cut
            // the value at the first one.
            stored.secret.assign(bytes, length);
            stored.contentType = secret_value_get_content_type(secret);
            secret_value_unref(secret);
        }
        stored.created = secret_item_get_created(item);
        found.push_back(std::move(stored));
    }
    // The list owns a reference to each item, so both the nodes and the items are released here.
    // `found` holds copies only.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secretService);
    return found;
}

// Matches on the service attribute alone, so it removes the items of every account under that
// service, including those written by `storeWithSecretTool`. Errors are dropped, so a test that
// needs an empty keyring must not take this call as proof of one.
void clearService(const std::string& service) {
    SecretService* secretService = testSideService();
    if (!secretService) return;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    GError* error = nullptr;
    secret_service_clear_sync(secretService, nullptr, attributes, nullptr, &error);
    g_clear_error(&error); // nothing to clear is reported as an error too
    g_hash_table_unref(attributes);
    g_object_unref(secretService);
}

// Resolves the "default" alias, the same one `unlockDefaultCollection` reads over D-Bus, so both
// helpers act on the same collection. The caller releases the returned reference.
SecretCollection* defaultCollection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    EXPECT_NE(collection, nullptr) << takeMessage(error);
    return collection;
}

// Locking needs no prompt. Unlocking normally does, so the test unlocks through
// gnome-keyring's own unlock-with-password call instead, over a "plain" session.
void lockDefaultCollection() {
    SecretService* service = testSideService();
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = defaultCollection(service);
    ASSERT_NE(collection, nullptr);
    // A one-element list on the stack: data, next, prev. It borrows `collection`, so it must not
    // be passed to a function that frees lists.
    GList objects{collection, nullptr, nullptr};
    GError* error = nullptr;
    // The return value is the number of objects locked, so 1 means that the one collection passed
    // in was really locked. Had this silently failed, the tests of a locked keyring would run
    // against an open one.
    const int locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
    EXPECT_EQ(locked, 1) << takeMessage(error);
    g_object_unref(collection);
    g_object_unref(service);
}

// Three calls in a fixed order: ReadAlias finds the collection, OpenSession gives a session to
// send the password under, and UnlockWithMasterPassword uses both paths. A test that locks the
// collection must call this before it ends, or the fixture's clean-up and the tests after it meet
// a locked keyring.
void unlockDefaultCollection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << takeMessage(error);
    GVariant* alias = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(alias, nullptr) << takeMessage(error);
    GVariant* session = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(session, nullptr) << takeMessage(error);
    const gchar* collectionPath = nullptr;
    // The "&" makes `collectionPath` point into `alias`, so `alias` has to stay alive until the
    // unlock call has been made. The same holds for `sessionPath` and `session`.
    g_variant_get(alias, "(&o)", &collectionPath);
    GVariant* output = nullptr;
    const gchar* sessionPath = nullptr;
    // The "v" hands over a new reference in `output`, which therefore needs its own unref, unlike
    // the borrowed path beside it. A plain session negotiates nothing, so the content of `output`
    // is not used.
    g_variant_get(session, "(v&o)", &output, &sessionPath);
    // The secret is built as session path, parameters, value and content type. The parameters are
    // empty because a plain session sends the password as it is. Each "@ay" takes over the
    // floating array it is given, so the arrays are not released here.
    GVariant* master = g_variant_new(
        "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, keyringPassword, strlen(keyringPassword), 1),
        "text/plain");
    // "@(oayays)" consumes `master` in the same way, which is why no unref for it follows. The
    // null reply type accepts whatever the call returns, since only success matters.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", collectionPath, master), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    EXPECT_NE(reply, nullptr) << takeMessage(error);
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(session);
    g_variant_unref(alias);
    g_object_unref(bus);
}

// Stores an item the way a user or another program would, with secret-tool.
void storeWithSecretTool(const std::string& account, const std::string& value) {
    // The attribute names and values alternate after the label and match the pair that
    // `storedItems` searches for. The array must end in a null pointer, and `account` must outlive
    // the launch. The secret is not an argument but goes in through stdin.
    const gchar* argv[] = {"secret-tool", "store",   "--label=x",     "service",
                           testService,   "account", account.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDIN_PIPE, &error);
    ASSERT_NE(process, nullptr) << takeMessage(error);
    // Built with an explicit size, so bytes that are not text, such as the ff fe pair in one test,
    // reach the tool unchanged.
    GBytes* input = g_bytes_new(value.data(), value.size());
    // Sends the input, closes stdin so the tool sees the end of the secret, and waits for it to
    // exit. Only after that may the exit status be asked for, and only then is the item there for
    // the next read.
    const gboolean communicated =
        g_subprocess_communicate(process, input, nullptr, nullptr, nullptr, &error);
    EXPECT_TRUE(communicated) << takeMessage(error);
    EXPECT_TRUE(g_subprocess_get_successful(process));
    g_bytes_unref(input);
    g_object_unref(process);
}

// Installs a handler that counts the unavailable notices, and restores the default after.
class NoticeRecorder {
public:
    // The handler is shared by all stores and captures `this`, so the recorder must outlive any
    // call that could give a notice, and two recorders must not overlap: the later one would take
    // over the handler.
    NoticeRecorder() {
        KeychainSecretStore::setUnavailableHandler([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        });
    }
    // The handler is replaced in the destructor body, which runs before the mutex and the vector
    // are destroyed, so later notices do not reach a dead object.
    ~NoticeRecorder() { KeychainSecretStore::setUnavailableHandler({}); }
    // Returns a copy made under the lock, so the caller can inspect it while the handler may still
    // be adding.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Calls `setSecret` and returns the kind of the error it threw. An empty `value` asks for a
// deletion, so one helper covers both writes. If nothing is thrown, the recorded failure already
// fails the test and `writeFailed` merely fills the return. Exceptions of other types pass through
// to googletest.
SecretStoreError::Kind writeErrorKind(KeychainSecretStore& store,
                                      const std::optional<std::string>& value,
                                      const std::string& key, std::string* message = nullptr) {
    try {
        store.setSecret(value, key);
    } catch (const SecretStoreError& error) {
        if (message) *message = error.message();
        return error.kind();
    }
    ADD_FAILURE() << "setSecret did not throw";
    return SecretStoreError::Kind::writeFailed;
}

// The kind of the error readSecret() threw, with its message.
SecretStoreError::Kind readErrorKind(KeychainSecretStore& store, const std::string& key,
                                     std::string* message = nullptr) {
    try {
        const auto read = store.readSecret(key);
        // Says only whether a value was read and not what it was, so a secret does not end up in
        // the test output.
        ADD_FAILURE() << "readSecret did not throw but read " << (read ? "a value" : "none");
    } catch (const SecretStoreError& error) {
        if (message) *message = error.message();
        return error.kind();
    }
    return SecretStoreError::Kind::writeFailed;
}

// --- a live, unlocked gnome-keyring --------------------------------------------------------

class LiveKeyring : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SETTING("live");
        // Cleared before the test as well as after, because a run that was cut short may have left
        // items that would upset the exact counts.
        clearService(testService);
        clearService(otherService);
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp skipped. Without this check the clean-up would
        // try to reach a keyring that is not there, and `testSideService` would turn the skip into
        // a failure.
        if (!inSetting("live")) return;
        clearService(testService);
        clearService(otherService);
    }

    static constexpr const char* otherService = "com.quillora.test.other";
    // Built anew for each test with the default watchdog. Tests that measure time create their own
    // store with an explicit one.
    KeychainSecretStore store{testService};
};

TEST_F(LiveKeyring, storesReplacesInPlaceAndDeletes) {
    store.setSecret(std::string("first-secret-value"), "cloud.deepl");
    EXPECT_EQ(store.secret("cloud.deepl"), "first-secret-value");
    const auto before = storedItems(testService, "cloud.deepl");
    // ASSERT, because `before[0]` is read further down and an empty vector must stop the test
    // here.
    ASSERT_EQ(before.size(), 1u);

    store.setSecret(std::string("second-secret-value"), "cloud.deepl");
    EXPECT_EQ(store.secret("cloud.deepl"), "second-secret-value");
    const auto after = storedItems(testService, "cloud.deepl");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].secret, "second-secret-value");
    // The same item was overwritten: a delete-then-add would have made a new object.
    EXPECT_EQ(after[0].path, before[0].path);
    // The path alone could be reused for a new object, so the creation time is compared too.
    EXPECT_EQ(after[0].created, before[0].created);

    store.setSecret(std::nullopt, "cloud.deepl");
    EXPECT_EQ(store.secret("cloud.deepl"), std::nullopt);
    EXPECT_TRUE(storedItems(testService, "cloud.deepl").empty());
    // Deleting is idempotent: it succeeds for a key just deleted and for one that was never
    // written.
    EXPECT_NO_THROW(store.setSecret(std::nullopt, "cloud.deepl"));
    EXPECT_NO_THROW(store.setSecret(std::nullopt, "never.written"));
}

TEST_F(LiveKeyring, itemHoldsTheBareValueUnderTwoAttributes) {
    store.setSecret(std::string("sk-layout-check"), "cloud.openai");
    const auto items = storedItems(testService, "cloud.openai");
    ASSERT_EQ(items.size(), 1u);
    // A copy, since `items` is const and the attribute added by the keyring has to be erased
    // before the comparison.
    auto attributes = items[0].attributes;
    // gnome-keyring adds this generic schema attribute to the items it reloads from its file (at
    // unlock, so at every login); other tests lock and unlock, so it may have done so here.
    // What the store writes is the two attributes alone.
    if (attributes.count("xdg:schema") &&
        attributes["xdg:schema"] == "org.freedesktop.Secret.Generic")
        attributes.erase("xdg:schema");
    const std::map<std::string, std::string> expected{{"service", testService},
                                                      {"account", "cloud.openai"}};
    EXPECT_EQ(attributes, expected);
    EXPECT_EQ(items[0].secret, "sk-layout-check");
    EXPECT_EQ(items[0].contentType, "text/plain");
    // The label has to name the account and the application, so a user can recognise the item in a
    // keyring program, and it must not contain the secret.
    EXPECT_NE(items[0].label.find("cloud.openai"), std::string::npos);
    EXPECT_NE(items[0].label.find("Quillora"), std::string::npos);
    EXPECT_EQ(items[0].label.find("sk-layout-check"), std::string::npos);
    EXPECT_NE(items[0].path.find("/collection/login/"), std::string::npos)
        << "not in the default collection";
}

TEST_F(LiveKeyring, valuesRoundTripByteForByte) {
    // The zero-byte case needs its length spelled out: "nul", the zero byte and "inside" make 3 +
    // 1 + 6 = 10 bytes, whereas the constructor without a length would keep just the first 3.
    const std::vector<std::string> values{
        "", // a value, not a deletion
        "plain-ascii-key-0123",
        "密钥：翻译服务的凭据",
        "🔑🧪 emoji 👩‍👩‍👧",
        "{\"accessKey\":\"AK\",\"secret\":\"S K\"}\n",
        std::string("nul\0inside", 10),
        "  spaces at both ends  ",
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string key = "value." + std::to_string(i);
        store.setSecret(values[i], key);
        const auto read = store.secret(key);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, values[i]);
        // Reading back through the store alone would not notice a prefix or an encoding that it
        // adds and strips itself, so the raw bytes are compared as well.
        const auto items = storedItems(testService, key);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].secret, values[i]) << "stored bytes carry framing";
    }
}

TEST_F(LiveKeyring, keysAndServicesAreMatchedExactly) {
    KeychainSecretStore other{otherService};
    store.setSecret(std::string("lower-case-key"), "cloud.deepl");
    store.setSecret(std::string("mixed-case-key"), "Cloud.DeepL");
    other.setSecret(std::string("other-service-key"), "cloud.deepl");

    EXPECT_EQ(store.secret("cloud.deepl"), "lower-case-key");
    EXPECT_EQ(store.secret("Cloud.DeepL"), "mixed-case-key");
    // Two spellings of this key exist by now but not this third one, so a lookup that ignored case
    // would return one of them instead of nothing.
    EXPECT_EQ(store.secret("CLOUD.DEEPL"), std::nullopt);
    EXPECT_EQ(other.secret("cloud.deepl"), "other-service-key");
    EXPECT_EQ(other.secret("Cloud.DeepL"), std::nullopt);

    // The deletion uses a key that exists under both services. The other store's item goes, and
    // the next line checks that this one's stays.
    other.setSecret(std::nullopt, "cloud.deepl");
    EXPECT_EQ(store.secret("cloud.deepl"), "lower-case-key");
}

TEST_F(LiveKeyring, sharesItemsWithSecretTool) {
    storeWithSecretTool("k", "stored-by-secret-tool-密钥");
    EXPECT_EQ(store.secret("k"), "stored-by-secret-tool-密钥");

    store.setSecret(std::string("replaced-by-the-store"), "k");
    // Exactly one item shows that the store recognised the foreign item as its own and replaced
    // it. Had it matched on anything secret-tool does not write, there would be two.
    const auto items = storedItems(testService, "k");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "replaced-by-the-store");
}

TEST_F(LiveKeyring, replacesInPlaceAfterTheKeyringWasReloaded) {
    store.setSecret(std::string("value-before-reload"), "cloud.deepl");
    lockDefaultCollection();
    unlockDefaultCollection(); // reloads the items from disk, adding gnome-keyring's own attribute
    // Taken after the reload and not before it, so the paths compared are those of the item as it
    // was loaded from disk.
    const auto before = storedItems(testService, "cloud.deepl");
    ASSERT_EQ(before.size(), 1u);

    store.setSecret(std::string("value-after-reload"), "cloud.deepl");
    const auto after = storedItems(testService, "cloud.deepl");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].path, before[0].path);
    EXPECT_EQ(store.secret("cloud.deepl"), "value-after-reload");
}

TEST_F(LiveKeyring, storedBytesThatAreNotUTF8ReadAsAbsent) {
    storeWithSecretTool("binary", "\xff\xfe not text");
    // Proves that the item exists, so the nullopt below comes from its bytes being rejected and
    // not from a store that never happened.
    ASSERT_EQ(storedItems(testService, "binary").size(), 1u);
    EXPECT_EQ(store.secret("binary"), std::nullopt);
}

TEST_F(LiveKeyring, lockedCollectionRefusesWithoutPromptAndKeepsTheOldValue) {
    // A long watchdog: failing well before it shows the store refused instead of waiting.
    KeychainSecretStore patient{testService, 20s};
    patient.setSecret(std::string("value-before-lock"), "cloud.deepl");
    lockDefaultCollection();

    const auto start = Clock::now();
    std::string message;
    // The write, the deletion and `readSecret` each report `locked`, while `secret` folds the same
    // state into nullopt. Callers that must tell "locked" from "none stored" therefore need
    // `readSecret`.
    EXPECT_EQ(writeErrorKind(patient, std::string("value-while-locked"), "cloud.deepl", &message),
              SecretStoreError::Kind::locked);
    EXPECT_NE(message.find("密钥环已锁定"), std::string::npos) << message;
    EXPECT_EQ(writeErrorKind(patient, std::nullopt, "cloud.deepl"), SecretStoreError::Kind::locked);
    EXPECT_EQ(patient.secret("cloud.deepl"), std::nullopt);
    // The read that must not take "locked" for "none stored" hears it.
    EXPECT_EQ(readErrorKind(patient, "cloud.deepl", &message), SecretStoreError::Kind::locked);
    EXPECT_EQ(message, "密钥环已锁定，未能读取凭据。请先在密钥环程序中解锁默认密钥环，然后重试。");
    // Covers two writes and two reads together. With a 20 s watchdog, even one call that waited
    // for a prompt would go far past 5 s.
    EXPECT_LT(Clock::now() - start, 5s);

    unlockDefaultCollection();
    EXPECT_EQ(patient.secret("cloud.deepl"), "value-before-lock");
    EXPECT_EQ(patient.readSecret("cloud.deepl"), "value-before-lock");
    EXPECT_EQ(patient.readSecret("cloud.other"), std::nullopt) << "none stored is no error";
    // One item holding the old value shows that the refused write neither replaced it nor queued a
    // second one.
    EXPECT_EQ(storedItems(testService, "cloud.deepl").size(), 1u);
}

TEST_F(LiveKeyring, secretsNeverReachTheLog) {
    quillora::test::ScopedLogCapture capture;
    // The two values take different routes: `written` is only handed to `setSecret`, and `read`
    // only comes out of `secret`. Both routes must make the log hide the value.
    const std::string written = "written-secret-7d1f";
    const std::string read = "read-only-secret-93ac";
    storeWithSecretTool("read.only", read); // never passed to the store as a value
    ASSERT_EQ(store.secret("read.only"), read);

    lockDefaultCollection();
    // The collection is locked so that the write fails, which produces the failure line searched
    // for below. A successful write would leave that check without its line.
    EXPECT_THROW(store.setSecret(written, "cloud.deepl"), SecretStoreError);
    unlockDefaultCollection();
    // "%{public}s" asks for the arguments in clear, yet both must come out as "<redacted>", so the
    // protection does not depend on how a log line is written.
    Log::privacy().error("careless line %{public}s / %{public}s", written, read);

    const std::string text = capture.sink().allText();
    EXPECT_NE(text.find("Keychain 写入失败 status="), std::string::npos) << text;
    EXPECT_NE(text.find("careless line <redacted> / <redacted>"), std::string::npos) << text;
    EXPECT_EQ(text.find(written), std::string::npos) << text;
    EXPECT_EQ(text.find(read), std::string::npos) << text;
}

TEST_F(LiveKeyring, isUsableFromSeveralThreadsAtOnce) {
    constexpr int threads = 4;
    constexpr int rounds = 8;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each thread has its own key, so the value it reads back must be the one it has just
        // written. All four share one store, which makes 4 × 8 = 32 writes, each followed by a
        // read.
        workers.emplace_back([&, t] {
            const std::string key = "thread." + std::to_string(t);
            for (int r = 0; r < rounds; ++r) {
                const std::string value = "value-" + std::to_string(t) + "-" + std::to_string(r);
                // An exception leaving a thread function would terminate the whole test program,
                // so it is counted as a mismatch instead.
                try {
                    store.setSecret(value, key);
                    if (store.secret(key) != value) ++mismatches;
                } catch (const SecretStoreError&) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches, 0);
    // Eight writes to a key must leave one item, so overlapping calls may not turn a replacement
    // into an addition.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(storedItems(testService, "thread." + std::to_string(t)).size(), 1u);
}

// --- no Secret Service ---------------------------------------------------------------------

class NoSecretService : public testing::Test {
protected:
    void SetUp() override { REQUIRE_SETTING("none"); }
};

TEST_F(NoSecretService, writesFailFastAsUnavailable) {
    KeychainSecretStore patient{testService, 20s};
    // The second value is an empty optional, so the loop covers a store and a deletion.
    for (const auto& value :
         {std::optional<std::string>("some-credential"), std::optional<std::string>()}) {
        SCOPED_TRACE(value ? "store" : "delete");
        const auto start = Clock::now();
        std::string message;
        EXPECT_EQ(writeErrorKind(patient, value, "cloud.deepl", &message),
                  SecretStoreError::Kind::unavailable);
        EXPECT_NE(message.find("密钥环"), std::string::npos) << message;
        EXPECT_LT(Clock::now() - start, 3s) << "waited for the watchdog instead of failing";
    }
}

TEST_F(NoSecretService, readsGiveAbsentQuietly) {
    NoticeRecorder notices; // keeps the notice out of the log
    quillora::test::ScopedLogCapture capture;
    KeychainSecretStore patient{testService, 20s};
    const auto start = Clock::now();
    EXPECT_EQ(patient.secret("cloud.deepl"), std::nullopt);
    // The read that tells the two apart says the keyring is not there, as quietly.
    std::string message;
    EXPECT_EQ(readErrorKind(patient, "cloud.deepl", &message), SecretStoreError::Kind::unavailable);
    // `rfind` from position 0 can only match at the start, so this checks a prefix: the message
    // has to open by saying that a read failed.
    EXPECT_EQ(message.rfind("未能读取凭据：", 0), 0u) << message;
    EXPECT_LT(Clock::now() - start, 3s);
    // Neither read may log anything itself. The notice goes to the recorder, so any record
    // captured here would be an extra line.
    EXPECT_TRUE(capture.sink().records().empty()) << capture.sink().allText();
}

TEST_F(NoSecretService, noticeIsGivenOnceInChinese) {
    NoticeRecorder notices;
    KeychainSecretStore store{testService};
    // Four failing calls, over two stores and both reads and writes, must give one notice between
    // them, so the "already told" state belongs to the process and not to a store.
    EXPECT_THROW(store.setSecret(std::string("some-credential"), "a"), SecretStoreError);
    EXPECT_EQ(store.secret("a"), std::nullopt);
    EXPECT_THROW(store.setSecret(std::nullopt, "b"), SecretStoreError);
    KeychainSecretStore other{"com.quillora.test.other"};
    EXPECT_EQ(other.secret("b"), std::nullopt);

    const auto messages = notices.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("密钥环"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("明文"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("gnome-keyring"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("KeePassXC"), std::string::npos) << messages[0];
    // It names what is missing: the bus itself, or the provider on it.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A bus address under /nonexistent/ marks the run without a bus. An unset address or any other
    // one is taken as a bus that lacks the provider, so the expected wording follows from the
    // environment.
    const bool noBus =
        address != nullptr && std::string(address).find("/nonexistent/") != std::string::npos;
    EXPECT_NE(messages[0].find(noBus ? "找不到 D-Bus 会话总线" : "没有正在运行的密钥环服务"),
              std::string::npos)
        << messages[0];
}

TEST_F(NoSecretService, defaultNoticeIsOneErrorLine) {
    KeychainSecretStore::setUnavailableHandler({}); // re-arms the default
    quillora::test::ScopedLogCapture capture;
    KeychainSecretStore store{testService};
    EXPECT_EQ(store.secret("a"), std::nullopt);
    // A second read with another key must add no line, as the default handler follows the same
    // once-only rule.
    EXPECT_EQ(store.secret("b"), std::nullopt);
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 1u) << capture.sink().allText();
    EXPECT_EQ(records[0].level, quillora::LogLevel::error);
    EXPECT_EQ(records[0].category, "privacy");
    EXPECT_NE(records[0].message.find("Secret Service"), std::string::npos) << records[0].message;
}

// A provider that takes the bus name but never answers: the watchdog must end every call.
class SilentProvider {
public:
    SilentProvider() {
        GError* error = nullptr;
        // Without a session bus there is no address. The constructor then returns with `owned_`
        // still false, and the test skips.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            g_clear_error(&error);
            return;
        }
        // A connection of its own and not the shared one from `g_bus_get_sync`, because the filter
        // drops incoming calls and the destructor closes the connection, which other users of a
        // shared one would feel.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection_) {
            g_clear_error(&error);
            return;
        }
        // Runs on GDBus's worker thread; dropping a call means it is never answered.
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer) -> GDBusMessage* {
                // Only incoming method calls are dropped. Replies must pass, or the constructor's
                // own RequestName call below would never complete. A filter that returns null has
                // to release the message itself.
                if (incoming &&
                    g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        // Requested after the filter is in place, so no call can arrive at the name and be
        // answered before it. Without queueing, a name that is already taken gives a result other
        // than 1, and `owned_` stays false.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned_ = result == 1; // PRIMARY_OWNER
            g_variant_unref(reply);
        }
        g_clear_error(&error);
    }
    // Closing the connection gives the name back to the bus, so later tests in the same process
    // find no provider again. A null connection means that the constructor gave up early.
    ~SilentProvider() {
        if (!connection_) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    bool owned() const { return owned_; }

private:
    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
};

TEST_F(NoSecretService, watchdogEndsCallsToAServiceThatNeverAnswers) {
    SilentProvider provider;
    if (!provider.owned())
        GTEST_SKIP() << "needs a session bus on which the test can own the service name";
    NoticeRecorder notices;
    // With 300 ms, the checks below bracket the wait: at least 250 ms shows that the call really
    // waited, with some slack for timers, and less than 3 s shows that the watchdog ended it.
    KeychainSecretStore store{testService, 300ms};

    auto start = Clock::now();
    std::string message;
    EXPECT_EQ(writeErrorKind(store, std::string("some-credential"), "cloud.deepl", &message),
              SecretStoreError::Kind::unavailable);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_NE(message.find("没有及时响应"), std::string::npos) << message;

    // The second call must wait out its own 300 ms. Failing at once would mean that the first
    // timeout had been remembered as a verdict on the service.
    start = Clock::now();
    EXPECT_EQ(store.secret("cloud.deepl"), std::nullopt);
    elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 250ms);
    EXPECT_LT(elapsed, 3s);

    EXPECT_EQ(readErrorKind(store, "cloud.deepl", &message), SecretStoreError::Kind::unavailable);
    EXPECT_EQ(message,
              "未能读取凭据：系统密钥环没有及时响应。请确认密钥环程序运行正常，然后重试。");
    // A service that is there but slow is not a missing one.
    EXPECT_TRUE(notices.messages().empty());
}

} // namespace
