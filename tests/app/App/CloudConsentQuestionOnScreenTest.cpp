/*
 * Opens the cloud consent question while another X11 client, running under Openbox, has just taken
 * a click and a key press. The other client's input has to arrive before the question opens, and
 * this program's event loop stands still meanwhile, so the program has seen no recent input of its
 * own. The test then checks the stacking order, the active window and the above state. It clicks
 * back into the other client and checks the stacking again with the same lambda.
 */
#include "app/App/CloudConsentGate.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"
#include "tests/app/UI/Support/OpenboxSession.hpp"
#include "tests/app/UI/Support/X11Probe.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <thread>

using namespace quillora;
using app::CloudConsentGate;
using quillora::test::pumpUntil;
namespace X11Probe = quillora::test::X11Probe;

namespace {

class CloudConsentQuestionOnScreenTest : public quillora::test::DisplayTestSuite {};

TEST_F(CloudConsentQuestionOnScreenTest, theQuestionIsAboveTheWindowTheUserWorksIn) {
    auto windowManager = quillora::test::startWindowManager(quillora::test::WindowManager::openbox);
    ASSERT_TRUE(windowManager->isRunning());
    // The user works in another program (a terminal that called TranslateText): it has the
    // focus from a click just now.
    quillora::test::X11TestClient other;
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(other.window()); }));
    const QRect otherFrame = X11Probe::rootGeometry(other.window());
    quillora::test::XTestPointer pointer;
    pointer.click(otherFrame.center().x(), otherFrame.center().y());
    // This program sees none of it: the call comes over the bus, not from its windows.
    const auto waitWithoutEvents = [](const std::function<bool()>& done) {
        // Sleeping instead of pumping leaves this program's Qt events unhandled. The limit is 3000
        // rounds of 10 ms, about 30 seconds.
        for (int i = 0; i < 3000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitWithoutEvents([&] { return other.buttonPresses() > 0; }));
    other.typeKeys({XK_a});
    ASSERT_TRUE(waitWithoutEvents([&] { return other.keyPresses() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::optional<CloudConsentGate::Decision> answer;
    QPointer<QWidget> box =
        CloudConsentGate::systemDialog("OpenAI", [&](CloudConsentGate::Decision d) { answer = d; });
    ASSERT_TRUE(box);
    const auto id = static_cast<std::uint32_t>(box->winId());
    ASSERT_TRUE(pumpUntil([&] { return X11Probe::isViewable(id); }));
    // A later place in the list means higher on the screen. Both windows must be found: a missing
    // question would stand at end(), past each real entry, and would otherwise count as being on
    // top.
    const auto above = [&] {
        const auto order = X11Probe::clientStacking();
        const auto mine = std::find(order.begin(), order.end(), id);
        const auto theirs = std::find(order.begin(), order.end(), other.window());
        return mine != order.end() && theirs != order.end() && mine > theirs;
    };
    EXPECT_TRUE(pumpUntil(above)) << "the question opened under the window the user works in";
    EXPECT_TRUE(pumpUntil([&] { return box->isActiveWindow(); }));
    const auto states = X11Probe::atomNames(id, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    // A click back into that program, where the question leaves it in view, raises it; the
    // question the caller waits for stays above.
    const QRect question = X11Probe::rootGeometry(id);
    // The scan goes row by row in steps of 2 pixels and stops at the first point outside the
    // question, because both loop conditions test uncovered.
    std::optional<QPoint> uncovered;
    for (int y = otherFrame.top(); y <= otherFrame.bottom() && !uncovered; y += 2)
        for (int x = otherFrame.left(); x <= otherFrame.right() && !uncovered; x += 2)
            if (!question.contains(x, y)) uncovered = QPoint(x, y);
    ASSERT_TRUE(uncovered) << "the question covers all of the other window";
    // The first click has already been counted, so the wait below compares with this number and
    // not with zero.
    const int pressed = other.buttonPresses();
    pointer.click(uncovered->x(), uncovered->y());
    ASSERT_TRUE(pumpUntil([&] { return other.buttonPresses() > pressed; }));
    // The condition never holds, so this is a plain 300 ms wait with events handled, in which a
    // late change of stacking would show.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(above()) << "a click elsewhere buried the open question";
    box->close();
    // Closing the box without choosing a button must still deliver a decision.
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
}

} // namespace
