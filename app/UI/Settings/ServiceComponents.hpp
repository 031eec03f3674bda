#pragma once

#include "app/UI/Components/Icons.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QVBoxLayout;

namespace quillora::app {

// The named colours of the service marks and badges. They are fixed hues, the same in light
// and dark themes, as the services' tiles are.
enum class ServiceColour {
    red,
    orange,
    yellow,
    green,
    teal,
    cyan,
    blue,
    indigo,
    purple,
    pink,
    brown,
    gray,
    secondary
};
QColor colourOf(ServiceColour colour);

// One always-present translation service of the services list.
struct BuiltInService {
    std::string id;
    std::string name;
    icons::Symbol symbol;
    ServiceColour colour;
    // The description its detail pane shows.
    std::string detail;
};

// The translation services that are always present, in list order: "local.fast",
// "local.llm", "dict.cambridge.builtin" (the online dictionary's list identifier; its engine
// identifier stays "dict.cambridge") and "dict.system".
struct TranslationServiceItems {
    static const std::vector<BuiltInService>& builtIns();
    // The entry with exactly this identifier; absent otherwise ("dict.cambridge" included).
    static std::optional<BuiltInService> builtIn(std::string_view id);
};

// How a service is marked: a symbol of the icon provider, or the initial of a service whose
// mark is its letter in a square, on a tile of the colour.
struct ServiceMark {
    std::variant<icons::Symbol, char> glyph;
    ServiceColour colour;
    bool operator==(const ServiceMark&) const = default;
};

// The mark of a service identifier: a built-in's own, then the table of cloud, recognition
// and speech services; any other identifier gets the generic mark in the secondary colour.
ServiceMark serviceMark(std::string_view serviceID);

// The 25 × 25 tile of a service: its mark in white on a rounded square of its colour, with a
// slight gradient.
class ServiceIcon final : public QWidget {
    Q_OBJECT
public:
    explicit ServiceIcon(const std::string& serviceID, QWidget* parent = nullptr);
    const ServiceMark& mark() const { return mark_; }
    QSize sizeHint() const override { return {25, 25}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServiceMark mark_;
};

// A small capsule label ("内置", "秘钥"): the text in the colour on a pale capsule of it.
class TypeBadge final : public QLabel {
    Q_OBJECT
public:
    TypeBadge(const QString& text, ServiceColour colour, QWidget* parent = nullptr);
    ServiceColour colour() const { return colour_; }
    void setBadge(const QString& text, ServiceColour colour);
    // On a selected list row the badge is drawn in the selection's text colour, since its own
    // hue would vanish into the selection.
    void setOnSelection(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor fill() const;
    void refreshInk();

    ServiceColour colour_;
    bool onSelection_ = false;
};

// A grouped card of a detail pane: a rounded, faintly filled panel holding rows, usually
// DetailRows separated by dividers.
class DetailCard final : public QFrame {
    Q_OBJECT
public:
    explicit DetailCard(QWidget* parent = nullptr);
    // Adds `row` (taken) under the rows already there.
    void addRow(QWidget* row);
    // A hairline between two rows.
    void addDivider();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

// A titled row of a card: the title with an optional caption under it that wraps instead of
// being cut, and a control at the trailing end.
class DetailRow final : public QWidget {
    Q_OBJECT
public:
    // `trailing` is taken; null leaves the end empty.
    DetailRow(const QString& title, const QString& subtitle, QWidget* trailing,
              QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    // Null when the row has no subtitle.
    QLabel* subtitleLabel() const { return subtitle_; }
    void setSubtitle(const QString& subtitle);
    QWidget* trailing() const { return trailing_; }

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QWidget* trailing_;
};

// A switch: a rounded track with a knob, on in the accent colour. Checkable; toggles on a
// click or Space, and `clicked(bool)` reports what the user asked for.
class SwitchToggle final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { mini, small };
    explicit SwitchToggle(Size size = Size::small, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Size size_;
};

// The scrolling column of a detail pane inside `pane`: content at the top leading corner, inset
// 16 on every side, `spacing` between its parts.
QVBoxLayout* makeDetailColumn(QWidget* pane, int spacing);
// A detail pane's header: the service's tile, its name in a larger semibold font, and a badge;
// `trailing` (taken, may be null) stands at the far end.
QWidget* detailHeader(const std::string& serviceID, const QString& name, const QString& badge,
                      ServiceColour badgeColour, QWidget* trailing = nullptr);

} // namespace quillora::app
