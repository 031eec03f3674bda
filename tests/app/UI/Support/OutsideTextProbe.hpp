#pragma once

#include "app/UI/Components/LongTextWrap.hpp"
#include "core/Base/UnicodeText.hpp"

#include <QElapsedTimer>
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

// Texts from outside that Qt's layout cannot take whole, and what a window must make of them.
namespace quillora::test {

struct OutsideTextSample {
    const char* name;
    std::string text;
};

// One user-perceived character of 300 000 code points (a letter and its combining marks, then
// more text), and one word of 300 000 letters without a place to break.
inline const std::vector<OutsideTextSample>& outsideTextSamples() {
    static const std::vector<OutsideTextSample> samples = [] {
        std::string marks;
        marks.reserve(2 * 300000);
        for (int i = 0; i < 300000; ++i)
            marks += "\u0301";
        std::string word;
        word.reserve(300000);
        for (int i = 0; i < 300000; ++i)
            word += static_cast<char>('a' + i % 26);
        return std::vector<OutsideTextSample>{{"cluster", "Z" + marks + "algo"}, {"word", word}};
    }();
    return samples;
}

// The longest time the interface thread went without turning its event loop, measured by a
// timer of 20 ms from construction to the last read.
class LoopWatch {
public:
    LoopWatch() {
        ticker_.setInterval(20);
        QObject::connect(&ticker_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        ticker_.start();
    }
    qint64 longestGap() const { return std::max(longest_, since_.elapsed()); }

private:
    QTimer ticker_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// A liveness bound, not a speed target: an idle machine stays far below it, the unbounded
// layouts took from twenty seconds to minutes.
inline constexpr qint64 loopAnswersWithinMs = 15000;

// Code points of the longest user-perceived character of `text`.
inline std::size_t longestClusterOf(const QString& text) {
    std::size_t longest = 0;
    for (const std::string& cluster : unicode::graphemes(text.toStdString()))
        longest = std::max(longest, unicode::codepoints(cluster).size());
    return longest;
}

// Characters of the longest stretch with neither white space nor a zero width space.
inline int longestUnbrokenOf(const QString& text) {
    int longest = 0, run = 0;
    for (const QChar ch : text) {
        run = ch.isSpace() || ch == QChar(0x200B) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// What in `window` shows outside text unbounded: a label or tooltip with a character longer
// than the cluster bound or an unbroken run a layout cannot wrap; an editor with such a
// character, or with a long run while it wraps only at word boundaries. Empty when all is well.
inline std::vector<std::string> unboundedTexts(QWidget& window) {
    using app::LongTextWrap;
    std::vector<std::string> found;
    auto check = [&](const QObject* where, const char* what, const QString& text, bool label) {
        const std::string name = where->objectName().toStdString() + " (" + what + ")";
        if (longestClusterOf(text) > static_cast<std::size_t>(LongTextWrap::longestCluster))
            found.push_back(name + ": a character of " + std::to_string(longestClusterOf(text)) +
                            " code points");
        if (label && longestUnbrokenOf(text) > LongTextWrap::longestRun)
            found.push_back(name + ": a run of " + std::to_string(longestUnbrokenOf(text)) +
                            " characters without a break");
    };
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        if (!widget->toolTip().isEmpty()) check(widget, "tooltip", widget->toolTip(), true);
        if (auto* label = qobject_cast<QLabel*>(widget)) check(label, "label", label->text(), true);
        if (auto* editor = qobject_cast<QTextEdit*>(widget)) {
            const QString text = editor->toPlainText();
            check(editor, "editor", text, false);
            if (LongTextWrap::hasLongRun(text) &&
                editor->wordWrapMode() != QTextOption::WrapAnywhere)
                found.push_back(editor->objectName().toStdString() +
                                " (editor): a long run wrapped at word boundaries");
        }
    }
    return found;
}

} // namespace quillora::test
