/*
 * Checks the way of a log message from its category logger through formatting and redaction to a
 * sink. Formatting hides text arguments unless the format marks them public; secret values known
 * to the store are removed even then. The file sink appends records to a file readable by its
 * owner alone and moves a full file aside to a ".1" name.
 */
#include "core/Logging/Log.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillora;

TEST(Log, categoriesShareOneSubsystemAndAreCreatedOnce) {
    const std::vector<std::pair<const Logger*, std::string>> expected = {
        {&Log::app(), "app"}, {&Log::capture(), "capture"}, {&Log::engine(), "engine"},
        {&Log::ui(), "ui"},   {&Log::net(), "net"},         {&Log::privacy(), "privacy"},
    };
    for (const auto& [logger, category] : expected) {
        EXPECT_EQ(logger->category(), category);
        EXPECT_EQ(logger->subsystem(), "com.quillora.app");
    }
    // The addresses are compared, so the same Logger object must come back from both calls; an
    // equal copy would fail.
    EXPECT_EQ(&Log::engine(), &Log::engine());
}

TEST(Log, formatsLikeTheUnifiedLogWithTextPrivateUnlessMarkedPublic) {
    struct Case {
        std::string format;
        std::vector<LogArg> args;
        std::string expected;
    };
    // Numbers and booleans are shown by default and text is hidden; "public" and "private" in
    // braces override that. "%%" uses up no argument, and a specifier without an argument prints
    // <missing>. "%.1f" turns 12.345 into 12.3.
    const std::vector<Case> cases = {
        {"切换翻译模式：%{public}s", {"pro"}, "切换翻译模式：pro"},
        {"value=%s", {"hidden"}, "value=<private>"},
        {"value=%@", {"hidden"}, "value=<private>"},
        {"status=%d", {-25300}, "status=-25300"},
        {"有 url 参数=%{bool,public}d", {true}, "有 url 参数=true"},
        {"%.1f ms, %ld items, 100%%", {12.345, 7L}, "12.3 ms, 7 items, 100%"},
        {"count=%{private}d", {3}, "count=<private>"},
        {"%{public}s and %{public}s", {"one"}, "one and <missing>"},
        {"unsigned %u, big %lld", {42u, 9000000000LL}, "unsigned 42, big 9000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatLogMessage(c.format, c.args), c.expected) << c.format;
}

TEST(Log, neverWritesARegisteredSecretEvenWhenMarkedPublic) {
    test::ScopedLogCapture capture;
    InMemorySecretStore store;
    // Storing the value is what makes it known to the redaction, so it has to happen before the
    // message is logged.
    store.setSecret(std::string("sk-live-0123456789"), "cloud.openai");
    // The second argument merely contains the secret. Redaction works on the matching part, so it
    // becomes "<redacted>-extra".
    Log::engine().error("request failed for key %{public}s (prefix %{public}s)",
                        std::string("sk-live-0123456789"), std::string("sk-live-0123456789-extra"));
    std::string text = capture.sink().allText();
    EXPECT_EQ(text.find("sk-live-0123456789"), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
    EXPECT_NE(text.find("-extra"), std::string::npos) << "text around the secret stays";
}

TEST(Log, fileSinkWritesPrivateFileAndRotates) {
    test::TempDir dir;
    auto path = (dir.path() / "state" / "quillora" / "quillora.log").string();
    // Two records carry 240 x's alone, more than the limit of 200, so the second write fills the
    // file and the third opens a new one.
    FileLogSink sink(path, 200);
    LogRecord r{std::chrono::system_clock::now(), LogLevel::info, "com.quillora.app", "app",
                std::string(120, 'x')};
    sink.write(r);
    sink.write(r); // crosses the limit: the next line starts a new file
    sink.write(r);
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(path + ".1"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // This file was created by the rotation, so the private mode must be applied to new files too,
    // not just to the first. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    std::ifstream in(path);
    std::string line;
    // The first line of the current file is the third record; the first two moved to the ".1"
    // file.
    std::getline(in, line);
    EXPECT_NE(line.find("info [com.quillora.app:app] xxx"), std::string::npos) << line;
}
