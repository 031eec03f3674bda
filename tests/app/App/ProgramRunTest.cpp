// The end every run of the program shares, seen from a worker that made a QObject (the image
// reader's QBuffer, say): Qt cleans up such a thread when it exits, after the work has returned
// (the thread's finished signal, its deferred deletes, its thread data), and that clean-up must
// be over before the application object goes. Each round is a fresh process, since the
// application object of a round is destroyed for good.

#include "app/App/AppDelegate.hpp"
#include "core/Base/BackgroundThreads.hpp"

#include <QApplication>
#include <QBuffer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// What the clean-up of the worker's thread saw of the application object.
struct CleanUpWitness {
    std::mutex mutex;
    std::condition_variable changed;
    bool applicationGone = false;
    std::optional<bool> ranWhileTheApplicationLived;
};

// Deleted by Qt's clean-up of the worker's thread. It gives the application object a moment to
// go first, so that an end that does not wait for the clean-up is seen every time, not once in
// a few hundred runs.
class CleanUpProbe final : public QObject {
public:
    explicit CleanUpProbe(CleanUpWitness& witness) : witness_(witness) {}
    ~CleanUpProbe() override {
        std::unique_lock lock(witness_.mutex);
        witness_.changed.wait_for(lock, 100ms, [&] { return witness_.applicationGone; });
        witness_.ranWhileTheApplicationLived = !witness_.applicationGone;
        witness_.changed.notify_all();
    }

private:
    CleanUpWitness& witness_;
};

// One worker that reads into a QBuffer and leaves a probe for the thread's deferred deletes;
// the run's work is over once the worker's is.
class WorkerWithAQObject final : public app::ProgramRun {
public:
    explicit WorkerWithAQObject(CleanUpWitness& witness) : witness_(witness) {}
    int work() override {
        std::latch worked(1);
        const bool started = BackgroundThreads::start([&witness = witness_, &worked] {
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            buffer.write("\x89PNG");
            (new CleanUpProbe(witness))->deleteLater();
            worked.count_down();
        });
        if (!started) return 3;
        worked.wait();
        return 0;
    }

private:
    CleanUpWitness& witness_;
};

// Run in a child: 0 when the worker's clean-up ran while the application object lived, 1 when
// it ran after, 2 when it never ran, else the status of the run.
int cleanUpAgainstTheApplicationsEnd() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static CleanUpWitness witness; // the worker's thread may still use it at the process's end
    static int argc = 1;
    static char name[] = "program-run";
    static char* argv[] = {name, nullptr};
    const int status = app::runProgram(argc, argv, [](QApplication& application) {
        QObject::connect(&application, &QObject::destroyed, [] {
            std::lock_guard lock(witness.mutex);
            witness.applicationGone = true;
            witness.changed.notify_all();
        });
        return std::make_unique<WorkerWithAQObject>(witness);
    });
    if (status != 0) return status;
    std::unique_lock lock(witness.mutex);
    if (!witness.changed.wait_for(lock, 10s,
                                  [] { return witness.ranWhileTheApplicationLived.has_value(); }))
        return 2;
    return *witness.ranWhileTheApplicationLived ? 0 : 1;
}

} // namespace

TEST(ProgramRun, aWorkersQtCleanUpIsOverBeforeTheApplicationObjectGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EXIT(std::_Exit(cleanUpAgainstTheApplicationsEnd()), testing::ExitedWithCode(0), "");
    }
}
