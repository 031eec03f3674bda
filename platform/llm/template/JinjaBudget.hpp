#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillora::platform::llm::jinja {

// A render that ran past one of its bounds. The renderer turns it into the model's load error.
struct BudgetExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one render may spend, and the one place that decides it. Every statement, expression,
// loop pass, filter, test, comparison and copy charges its work here before doing it, and
// every string or list is asked for here before it is built, so that a template ends within a
// bounded time and memory however it combines the operations: a filter over a long list in a
// loop, a list sorted or searched a hundred thousand times, a long string joined or printed a
// hundred thousand times over.
class Budget {
public:
    // Steps a render may take: a real template takes a few thousand for a short prompt and
    // passes a message as long as a model's whole context a handful of times (at the rate
    // below); this many take well under a second.
    static constexpr std::int64_t maxSteps = 1'000'000;
    // Bytes of text copied, compared or searched that count as one step (searching them takes
    // about as long as a step). With maxSteps this also bounds the bytes one render builds in
    // all (64 MiB): a prompt of a model's whole context is a few hundred KiB.
    static constexpr std::size_t bytesPerStep = 64;
    // The longest string (in bytes) and the longest list or dict one value may be: a template
    // that doubles a string or a list in a loop reaches them in a few dozen passes.
    static constexpr std::size_t maxLength = std::size_t{1} << 24;
    static constexpr std::size_t maxItems = std::size_t{1} << 20;

    void charge(std::int64_t steps) {
        steps_ += steps;
        if (steps_ > maxSteps) throw BudgetExceeded("模板的计算量过大");
    }
    // Work over `bytes` bytes of text: at least one step.
    void chargeBytes(std::size_t bytes) {
        charge(1 + static_cast<std::int64_t>(std::min(bytes, maxLength * 4) / bytesPerStep));
    }
    // Before a string is made `bytes` long: refused past the bound, else `added` bytes of work.
    void growText(std::size_t bytes, std::size_t added, const char* what = "字符串过长") {
        if (bytes > maxLength)
            throw BudgetExceeded(std::string(what) + "（上限 " + std::to_string(maxLength) +
                                 " 字节）");
        chargeBytes(added);
    }
    // Before a list or dict is made `items` long: refused past the bound, else `added` steps.
    void growItems(std::size_t items, std::size_t added) {
        if (items > maxItems)
            throw BudgetExceeded("列表或字典过长（上限 " + std::to_string(maxItems) + " 项）");
        charge(static_cast<std::int64_t>(added));
    }

    std::int64_t steps() const { return steps_; }

private:
    std::int64_t steps_ = 0;
};

// A string built piece by piece, each piece checked against the budget before it is added, so
// that a text past the bound is refused before its memory is taken.
class TextBuilder {
public:
    explicit TextBuilder(Budget& budget, const char* what = "字符串过长")
        : budget_(budget), what_(what) {}

    TextBuilder& operator+=(std::string_view piece) {
        budget_.growText(text_.size() + piece.size(), piece.size(), what_);
        text_ += piece;
        return *this;
    }
    TextBuilder& operator+=(char c) { return *this += std::string_view(&c, 1); }
    void append(std::size_t count, char c) {
        if (count > Budget::maxLength) count = Budget::maxLength + 1; // refused below
        budget_.growText(text_.size() + count, count, what_);
        text_.append(count, c);
    }

    std::size_t size() const { return text_.size(); }
    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }
    Budget& budget() const { return budget_; }

private:
    Budget& budget_;
    const char* what_;
    std::string text_;
};

} // namespace quillora::platform::llm::jinja
