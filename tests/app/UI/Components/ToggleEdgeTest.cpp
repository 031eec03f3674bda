// Check boxes and radio buttons drawn by the program's style, checked and not, in both
// themes: their box or circle stands out from the surface around it. No window of the
// program has a radio button yet, so this one stands for any that will.
#include "app/App/Appearance.hpp"
#include "app/UI/Components/TextTone.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

using namespace quillora;

namespace {

class ToggleEdgeTest : public test::DisplayTestSuite {
protected:
    void TearDown() override { app::Appearance::apply(AppSettings::Appearance::system); }
};

TEST_F(ToggleEdgeTest, checkBoxesAndRadioButtonsShowTheirEdgeInBothThemes) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    for (bool on : {false, true}) {
        auto* box =
            new QCheckBox(on ? QStringLiteral("已选中的复选框") : QStringLiteral("未选中的复选框"));
        box->setChecked(on);
        layout->addWidget(box);
    }
    // Radio buttons in one window are exclusive: the checked one comes second.
    for (bool on : {false, true}) {
        auto* radio = new QRadioButton(on ? QStringLiteral("已选中的单选按钮")
                                          : QStringLiteral("未选中的单选按钮"));
        radio->setChecked(on);
        layout->addWidget(radio);
    }
    window.resize(240, 160);
    window.show();
    ASSERT_TRUE(test::pumpUntil([&] { return window.isVisible(); }));

    // Both themes measured, the dark one saved; it ends in the light theme.
    test::expectReadableInBothThemes(window, QStringLiteral("toggle-edges"));
    int measured = 0;
    test::toggleEdgeProblems(window, app::tone::minimumEdgeContrast, &measured);
    EXPECT_EQ(measured, 4) << "every indicator measured";
    test::saveCapture(&window, QStringLiteral("toggle-edges"));
}

} // namespace
