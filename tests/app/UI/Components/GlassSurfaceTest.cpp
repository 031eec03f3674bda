/*
 * Checks how glass surfaces look and measure with and without a compositing manager on the X
 * display. A second X connection can claim the compositor's selection, and the surfaces are then
 * asked for their shape, inset, radius and painted pixels. Each test begins without a compositor,
 * so whatever depends on that state is checked before the fake one is constructed. The fixture
 * supplies a row of buttons to wrap and keeps screenshots of the results.
 */
#include "app/UI/Components/GlassSurface.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QToolButton>

#include <X11/Xlib.h>

#include <string>

using namespace quillora::app;

namespace {

// Another X client that claims the compositing manager's selection, as a compositor does.
class FakeCompositor {
public:
    // If the display cannot be opened, the members keep their null values and owns() returns
    // false, so the ASSERT in each test that uses this stops it there.
    FakeCompositor() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // The selection is per screen: on screen 0 the name is _NET_WM_CM_S0.
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        selection_ = XInternAtom(display_, name.c_str(), False);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        // Waits until the server has handled the claim. Without it the request could still sit in
        // this connection's buffer while the code under test queries over its own.
        XSync(display_, False);
    }
    ~FakeCompositor() {
        if (!display_) return;
        XDestroyWindow(display_, window_); // gives the selection up
        XCloseDisplay(display_);
    }
    // Asks the server instead of remembering the claim, so it turns false if another client takes
    // the selection.
    bool owns() const { return display_ && XGetSelectionOwner(display_, selection_) == window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom selection_ = 0;
};

class GlassSurfaceTest : public quillora::test::DisplayTestSuite {
protected:
    // The row has no parent when returned; the test deletes only the strip wrapped around it. Its
    // zero margins mean that any inset measured belongs to the strip.
    static QWidget* buttonRow() {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        for (const char* name : {"history", "settings", "close"}) {
            auto* button = new QToolButton;
            button->setText(QString::fromUtf8(name));
            button->setAutoRaise(true);
            layout->addWidget(button);
        }
        return row;
    }

    static void save(QWidget& w, const QString& name) {
        const QString file = quillora::test::screenshotFile(name);
        // A failed ASSERT returns from this helper only; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
    }
};

TEST_F(GlassSurfaceTest, detectsACompositorByItsSelection) {
    // The test server runs no compositor.
    EXPECT_FALSE(GlassSurface::compositorActive());
    {
        FakeCompositor compositor;
        ASSERT_TRUE(compositor.owns());
        EXPECT_TRUE(GlassSurface::compositorActive());
        GlassSurface* chip = glassChipBackground(new QLabel(QStringLiteral("英语")), 7);
        EXPECT_TRUE(chip->isTranslucent());
        EXPECT_EQ(chip->shape(), GlassSurface::Shape::capsule);
        delete chip;
    }
    // Polls, because the selection was released over another connection and the answer may lag
    // behind.
    EXPECT_TRUE(quillora::test::pumpUntil([] { return !GlassSurface::compositorActive(); }));
}

TEST_F(GlassSurfaceTest, toolbarStripWithoutCompositorIsItsButtonsAloneAndWithOneAGlassCapsule) {
    QWidget* row = buttonRow();
    GlassSurface* strip = glassToolbarStrip(row);
    strip->show();
    strip->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip->drawsSurface());
    EXPECT_EQ(row->geometry().topLeft(), QPoint(0, 0)) << "an inset without a compositor";
    EXPECT_EQ(strip->size(), row->size());
    // Nothing is painted behind the buttons: the strip looks like the row alone.
    QWidget plain;
    plain.setFixedSize(strip->size());
    const QImage bare = plain.grab().toImage();
    const QImage drawn = strip->grab().toImage();
    // Samples the middle column one pixel below the top edge, where a painted surface would show.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 1), bare.pixelColor(bare.width() / 2, 1));
    save(*strip, QStringLiteral("glass-toolbar-strip-bare.png"));
    strip->hide();

    // A compositor that starts later gives the strip its inset capsule when it shows again.
    FakeCompositor compositor;
    ASSERT_TRUE(compositor.owns());
    strip->show();
    strip->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->isTranslucent());
    EXPECT_TRUE(strip->drawsSurface());
    EXPECT_EQ(strip->shape(), GlassSurface::Shape::capsule);
    EXPECT_EQ(row->geometry().topLeft(), QPoint(10, 5));
    // The inset is 10 at each side and 5 above and below: a 100 by 24 row gives a 120 by 34 strip
    // with a radius of 17.
    EXPECT_EQ(strip->width(), row->width() + 20);
    EXPECT_EQ(strip->height(), row->height() + 10);
    EXPECT_DOUBLE_EQ(strip->paintedRadius(), strip->height() / 2.0);
    save(*strip, QStringLiteral("glass-toolbar-strip-composited.png"));
    delete strip;
}

TEST_F(GlassSurfaceTest, chipWithoutCompositorIsARoundedRectOfTheGivenRadius) {
    auto* label = new QLabel(QStringLiteral("简体中文"));
    label->setContentsMargins(8, 3, 8, 3);
    GlassSurface* chip = glassChipBackground(label, 7);
    chip->show();
    chip->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(chip->shape(), GlassSurface::Shape::roundedRect);
    EXPECT_DOUBLE_EQ(chip->paintedRadius(), 7);
    EXPECT_EQ(chip->size(), label->size()) << "a chip adds no inset";

    // The corner is left unpainted by the rounding while the edge's middle is filled.
    const QImage image = chip->grab().toImage();
    const QColor middle = image.pixelColor(image.width() / 2, 1);
    // With a radius of 7 the arc's centre is (7, 7), and this pixel's centre lies about 9.2 away,
    // outside the curve.
    const QColor corner = image.pixelColor(0, 0);
    EXPECT_NE(corner, middle);
    save(*chip, QStringLiteral("glass-chip-opaque.png"));
    delete chip;
}

} // namespace
