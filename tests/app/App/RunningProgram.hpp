#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quillora::test {

// One run of the program binary with its own data folders and debug logging (its log lines
// on standard error).
class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
        env.insert("QUILLORA_LOG_DEBUG", "1");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~RunningProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Sets one more variable of the program's environment; before start().
    void setEnvironment(const QString& name, const QString& value) {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(name, value);
        process.setProcessEnvironment(env);
    }

    void start(const QStringList& arguments = {}) {
        process.start(QUILLORA_BINARY, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // Reads the log (stderr) until a line written after the first `from` characters of the
    // log contains `text`.
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (log.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (process.state() == QProcess::NotRunning) {
                log += process.readAllStandardError().toStdString();
                return log.find(text, from) != std::string::npos;
            }
            process.waitForReadyRead(100);
            log += process.readAllStandardError().toStdString();
        }
        return true;
    }
    // Takes in what the program has written so far without waiting.
    void readLog() { log += process.readAllStandardError().toStdString(); }
    bool finish(int& status, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!process.waitForFinished(static_cast<int>(timeout.count()))) return false;
        log += process.readAllStandardError().toStdString();
        status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return true;
    }

    QProcess process;
    std::string log;
};

} // namespace quillora::test
