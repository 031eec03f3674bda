#pragma once

#include "app/UI/Components/TextTone.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

// Checks of what a new user sees on a window: the icons of its buttons and the contrast of its
// texts. Each returns the problems found, in words, so that a failing test says what is wrong.
namespace quillora::test {

// The icon drawn at `size`, in a format fit for comparing.
inline QImage iconImage(const QIcon& icon, int size, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(size, size), 1.0, mode)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Whether `icon` draws, at `size`, like one of the style's standard pixmaps.
inline bool looksLikeAStandardPixmap(const QIcon& icon, int size) {
    QStyle* style = QApplication::style();
    const QImage drawn = iconImage(icon, size);
    for (int sp = QStyle::SP_TitleBarMenuButton; sp <= int(QStyle::SP_TabCloseButton); ++sp) {
        const QIcon standard = style->standardIcon(static_cast<QStyle::StandardPixmap>(sp));
        if (standard.isNull()) continue;
        if (standard.cacheKey() == icon.cacheKey() || iconImage(standard, size) == drawn)
            return true;
    }
    return false;
}

// What is wrong with an icon a user should recognise: missing, not ours nor the theme's
// (standard icons carry no name), or a style's standard pixmap.
inline std::vector<std::string> iconProblems(const QIcon& icon, const std::string& what,
                                             int size = 16) {
    if (icon.isNull()) return {what + ": no icon"};
    std::vector<std::string> problems;
    if (icon.name().isEmpty()) problems.push_back(what + ": an icon from neither theme nor bundle");
    if (looksLikeAStandardPixmap(icon, size)) problems.push_back(what + ": a standard pixmap");
    const QImage drawn = iconImage(icon, size);
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qAlpha(drawn.pixel(x, y)) > 0;
    if (!inked) problems.push_back(what + ": the icon draws nothing");
    return problems;
}

inline std::string describe(const QToolButton* button) {
    std::string name = button->objectName().toStdString();
    if (name.empty()) name = button->toolTip().toStdString();
    if (name.empty()) name = button->text().toStdString();
    if (name.empty())
        name = button->parentWidget() ? button->parentWidget()->metaObject()->className() : "";
    return std::string(button->metaObject()->className()) + " «" + name + "»";
}

// Every tool button under `root` that the user can see: a button showing only an icon needs a
// proper one, a button with text must not be a letter standing in for an icon, and every
// button has a tooltip.
inline std::vector<std::string> buttonProblems(const QWidget& root) {
    std::vector<std::string> problems;
    for (const QToolButton* button : root.findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(&root)) continue;
        const std::string what = describe(button);
        if (button->toolTip().trimmed().isEmpty()) problems.push_back(what + ": no tooltip");
        const QString text = button->text().trimmed();
        // A button without an icon shows its text whatever its style.
        const bool showsText =
            !text.isEmpty() &&
            (button->toolButtonStyle() != Qt::ToolButtonIconOnly || button->icon().isNull());
        if (showsText) {
            QString label = text;
            label.remove(QStringLiteral("▾")).remove(QLatin1Char(' '));
            if (label.size() <= 1) problems.push_back(what + ": a letter for a label");
            if (!button->icon().isNull())
                for (const auto& p : iconProblems(button->icon(), what, button->iconSize().width()))
                    problems.push_back(p);
        } else {
            for (const auto& p : iconProblems(button->icon(), what, button->iconSize().width()))
                problems.push_back(p);
        }
    }
    return problems;
}

// Menu items: every plain command carries a proper icon; a checkable item shows its check.
inline std::vector<std::string> actionProblems(const QList<QAction*>& actions) {
    std::vector<std::string> problems;
    for (const QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const std::string what = "item «" + action->text().toStdString() + "»";
        if (action->isCheckable()) {
            if (!action->icon().isNull()) problems.push_back(what + ": an icon hides its check");
            continue;
        }
        for (const auto& p : iconProblems(action->icon(), what))
            problems.push_back(p);
    }
    return problems;
}

// Every text under `root` given a tone (secondary, tertiary, error, accent) that a user can
// see, with its contrast where it falls short of `minimum`.
inline std::vector<std::string> contrastProblems(const QWidget& root, double minimum,
                                                 int* checked = nullptr) {
    std::vector<std::string> problems;
    int count = 0;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!app::tone::toneOf(widget) || !widget->isVisibleTo(&root)) continue;
        ++count;
        double worst = 21;
        for (const QColor& surface : app::tone::textSurfaces(widget->palette()))
            worst = std::min(worst, app::tone::contrastRatio(
                                        widget->palette().color(QPalette::WindowText), surface));
        if (worst < minimum) {
            QString text = widget->property("text").toString().left(20);
            problems.push_back(std::string(widget->metaObject()->className()) + " «" +
                               text.toStdString() + "»: " + std::to_string(worst));
        }
    }
    if (checked) *checked = count;
    return problems;
}

// The program as it looks on a bare X server, with no icon theme: every icon a bundled one
// (a desktop theme on the test machine would otherwise decide what the captures show).
class BundledIconsOnly {
public:
    BundledIconsOnly() : theme_(QIcon::themeName()), fallback_(QIcon::fallbackThemeName()) {
        QIcon::setThemeName(QStringLiteral("quillora-no-such-theme"));
        QIcon::setFallbackThemeName(QStringLiteral("quillora-no-such-theme"));
    }
    ~BundledIconsOnly() {
        QIcon::setThemeName(theme_);
        QIcon::setFallbackThemeName(fallback_);
    }
    BundledIconsOnly(const BundledIconsOnly&) = delete;
    BundledIconsOnly& operator=(const BundledIconsOnly&) = delete;

private:
    QString theme_, fallback_;
};

// The contrast of a label's text against the surfaces it is painted on (its palette's).
inline double shownContrast(const QWidget& label) {
    double worst = 21;
    for (const QColor& surface : app::tone::textSurfaces(label.palette()))
        worst = std::min(
            worst, app::tone::contrastRatio(label.palette().color(QPalette::WindowText), surface));
    return worst;
}

} // namespace quillora::test
