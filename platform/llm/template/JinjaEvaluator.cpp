/*
 * Renders a parsed template tree to text, with one Renderer object for each call of render().
 * Statements run through exec(), which writes into a TextBuilder and hands break and continue back
 * as a Flow, while expressions run through eval(), which returns a Value and dispatches to the
 * operator, method, filter and test functions. Names live in a stack of frames whose first one
 * holds the caller's variables, the global functions and the template's top-level names. Both
 * walks, and the helpers that do their work, charge one shared Budget and raise RenderError for a
 * template's mistakes. render() turns such failures into ModelLoadError with the line of the
 * statement last begun, so the Renderer has to outlive the failure.
 */
#include "platform/llm/template/JinjaEvaluator.hpp"

#include "core/Base/UnicodeText.hpp"
#include "platform/llm/ModelContainer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace quillora::platform::llm::jinja {
namespace {

// An error raised while rendering; turned into ModelLoadError with the line at the top.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being [[noreturn]], it lets functions that return a value end in a call to it, as the default
// cases of length() and iterate() do, without a dummy return.
[[noreturn]] void error(const std::string& what) {
    throw RenderError(what);
}

// Integers are 64-bit here where Python's are unbounded: a result that does not fit is the
// template's error, never a wrapped number.
[[noreturn]] void overflow(const std::string& op) {
    error("整数运算超出 64 位范围（" + op + "）");
}

// The builtin stores the wrapped sum in r and reports whether it failed to fit. The wrapped number
// is not returned, because overflow() throws first. Subtraction and multiplication below follow
// the same pattern.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow("+");
    return r;
}
std::int64_t checkedSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) overflow("-");
    return r;
}
std::int64_t checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflow("*");
    return r;
}
// The smallest 64-bit integer is -2^63 and its opposite, 2^63, is one past the largest, so it is
// tested before the negation, which would be undefined behaviour for it.
std::int64_t checkedNegate(std::int64_t a) {
    if (a == std::numeric_limits<std::int64_t>::min()) overflow("-");
    return -a;
}
// Raises by repeated squaring, so the passes number the bits of the exponent and not its value.
// For 3 ** 5 (101 in binary): result becomes 3, base 9, then base 81, then result 3 * 81 = 243.
// The exponent must not be negative; arithmetic() sends negative ones to std::pow.
std::int64_t checkedPower(std::int64_t base, std::int64_t exponent) {
    std::int64_t result = 1;
    while (exponent > 0) {
        if (exponent & 1) {
            if (__builtin_mul_overflow(result, base, &result)) overflow("**");
        }
        // The exponent is shifted before the base is squared so that the last, unneeded squaring
        // is skipped. In 2 ** 32 the base reaches 2^32 just as the exponent runs out; squaring it
        // once more would overflow although the result fits.
        exponent >>= 1;
        // 0, 1 and -1 stay in range whatever the exponent; any other base overflows long
        // before the exponent runs out.
        if (exponent > 0 && __builtin_mul_overflow(base, base, &base)) overflow("**");
    }
    return result;
}

// The most elements or characters a template's own numbers may make one operation build (a
// range, a repetition, an indent or JSON indent width): far more than any chat template asks
// for, far less than would exhaust the memory of the process.
constexpr std::int64_t maxBuilt = 100000;

// The size of `count` copies of something `unit` long, as Python counts them (a count below
// one makes nothing); over maxBuilt is the template's error. One copy is the thing itself,
// however long.
std::size_t builtSize(std::int64_t count, std::size_t unit, const std::string& what) {
    // Count and unit are each held to maxBuilt before they are multiplied, so the product is at
    // most 10^10 and cannot wrap. With a unit of 400, 250 copies make exactly 100000 and pass,
    // while 300 copies make 120000 and are refused.
    if (count <= 0 || unit == 0) return 0;
    if (count == 1) return unit;
    if (count > maxBuilt || unit > static_cast<std::size_t>(maxBuilt) ||
        static_cast<std::size_t>(count) * unit > static_cast<std::size_t>(maxBuilt))
        error(what + " 过大（上限 " + std::to_string(maxBuilt) + "）");
    return static_cast<std::size_t>(count) * unit;
}

// How many of start, start + step, … lie before stop (after it, for a negative step), in
// arithmetic that cannot overflow whatever the three are.
std::uint64_t stepCount(std::int64_t start, std::int64_t stop, std::int64_t step) {
    // The distance between two signed numbers may not fit a signed one, so the arithmetic is
    // unsigned. From 0 to 10 by 3: (10 - 0 - 1) / 3 + 1 = 4, for 0, 3, 6, 9. From 5 to 0 by -2: (5
    // - 0 - 1) / 2 + 1 = 3, for 5, 3, 1. Here 0 - ustep is the size of a negative step, right even
    // for the smallest integer. A zero step would divide by zero; range() and sliceOf() refuse it
    // beforehand.
    const auto ustart = static_cast<std::uint64_t>(start);
    const auto ustop = static_cast<std::uint64_t>(stop);
    const auto ustep = static_cast<std::uint64_t>(step);
    if (step > 0) return start < stop ? (ustop - ustart - 1) / ustep + 1 : 0;
    return start > stop ? (ustart - ustop - 1) / (0 - ustep) + 1 : 0;
}

// The k-th of start, start + step, …, which stepCount says lies between start and stop, so
// that it fits.
std::int64_t stepAt(std::int64_t start, std::int64_t step, std::uint64_t k) {
    // Unsigned arithmetic wraps modulo 2^64, which makes a negative step work: with start 5, step
    // -2 and k 2 the sum wraps round to 1. The caller keeps k below stepCount's answer, which is
    // what makes the cast back exact.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                     k * static_cast<std::uint64_t>(step));
}

// Strings are held as UTF-8 bytes while Python counts characters, so code that indexes, slices or
// measures text decodes it here first. That costs a pass over the whole string, which callers
// charge to the budget.
std::u32string cps(const std::string& s) {
    return unicode::codepoints(s);
}
std::string utf8(const std::u32string& s) {
    return unicode::fromCodepoints(s);
}

// Wider than the C library's isspace: it also takes the separators 0x1C to 0x1F, the no-break
// space and the Unicode spaces. strip() and split() share it, so both agree on what whitespace is.
bool isPythonSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The first `needle` in `hay` at or after `from`, in time linear in the bytes looked at
// (glibc's memmem), which are charged; npos when there is none.
std::size_t findText(std::string_view hay, std::string_view needle, std::size_t from,
                     Budget& budget) {
    // A start equal to the length is allowed and searches an empty rest, which happens when a
    // separator ends the text; beyond it, the pointer arithmetic would leave the string.
    if (from > hay.size()) return std::string::npos;
    const void* found = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    // A miss counts as having looked through to the end, so the charge covers the whole rest of
    // the text. In "a,b,c" a search for "," from 2 finds it at 3 and charges 1 byte passed plus 1
    // byte of needle. The work is charged after it is done, so the budget can be overrun by one
    // search at most.
    const std::size_t at = found ? static_cast<const char*>(found) - hay.data() : hay.size();
    budget.chargeBytes(at - from + needle.size());
    return found ? at : std::string::npos;
}

// Removes characters from the chosen ends for as long as they belong to a set; the chars argument
// is a set, not a prefix or suffix, so "xxabyx" stripped of "xy" gives "ab". It works on code
// points so that a multi-byte character in the set is matched whole and not byte by byte.
// Undefined or none stands for whitespace, and an empty set strips nothing.
std::string strip(const std::string& s, const Value& chars, bool left, bool right, Budget& budget) {
    budget.chargeBytes(s.size() + (chars.isString() ? chars.string().size() : 0));
    std::u32string text = cps(s);
    std::u32string set = chars.isString() ? cps(chars.string()) : std::u32string();
    const bool whitespace = chars.isUndefined() || chars.isNone();
    auto strippable = [&](char32_t c) {
        return whitespace ? isPythonSpace(c) : set.find(c) != std::u32string::npos;
    };
    // What is kept is the half-open range from b to e. Both loops stop when the two meet, so a
    // text made wholly of strippable characters comes out empty.
    std::size_t b = 0, e = text.size();
    if (left)
        while (b < e && strippable(text[b]))
            ++b;
    if (right)
        while (e > b && strippable(text[e - 1]))
            --e;
    return utf8(text.substr(b, e - b));
}

// Splits in one of two modes, as Python does: with no separator, runs of whitespace count as one
// break and give no empty pieces, so "  a  b " yields "a" and "b"; with a separator, neighbouring
// ones do give empty pieces, so "a,,b" yields "a", "" and "b".
Value split(const std::string& s, const Value& sep, const Value& maxSplit, Budget& budget) {
    Array out;
    // Each piece is asked for before it is made: a long text of short pieces is refused at the
    // bound on a list's items, not after it has taken memory for all of them.
    const auto add = [&](std::string piece) {
        budget.growItems(out.size() + 1, 1);
        budget.chargeBytes(piece.size());
        out.emplace_back(std::move(piece));
    };
    // The limit is the number of splits still allowed and is tested against zero exactly. Starting
    // from -1 it counts down away from zero, so a missing or negative maxsplit means no limit.
    std::int64_t limit = maxSplit.kind() == Value::Kind::integer ? maxSplit.integer() : -1;
    if (sep.isUndefined() || sep.isNone()) {
        budget.chargeBytes(s.size());
        std::u32string text = cps(s);
        std::size_t i = 0;
        while (true) {
            while (i < text.size() && isPythonSpace(text[i]))
                ++i;
            if (i >= text.size()) break;
            if (limit == 0) {
                std::size_t e = text.size();
                while (e > i && isPythonSpace(text[e - 1]))
                    --e;
                add(utf8(text.substr(i, e - i)));
                break;
            }
            std::size_t j = i;
            while (j < text.size() && !isPythonSpace(text[j]))
                ++j;
            add(utf8(text.substr(i, j - i)));
            --limit;
            i = j;
        }
        return Value(std::move(out));
    }
    if (!sep.isString()) error("split() 的分隔符必须是字符串");
    const std::string& d = sep.string();
    // An empty separator would be found at the same place again and again without moving on, so it
    // is refused as Python refuses it.
    if (d.empty()) error("empty separator");
    std::size_t at = 0;
    while (limit != 0) {
        std::size_t found = findText(s, d, at, budget);
        if (found == std::string::npos) break;
        add(s.substr(at, found - at));
        at = found + d.size();
        --limit;
    }
    // The rest after the last separator is a piece too, even when empty: "a," gives "a" and "",
    // and a text without the separator comes back as the sole piece. With maxsplit 1, "a,b,c"
    // leaves "b,c" here.
    add(s.substr(at));
    return Value(std::move(out));
}

// Copies the text between matches and puts `to` in place of each match, up to count of them; a
// negative count replaces them all. The search goes on in the source after the match and not in
// the result, so inserted text is not matched again: "aaaa" with "aa" replaced by "a" gives "aa".
// The result may outgrow the source, hence the TextBuilder.
std::string replaceAll(const std::string& s, const std::string& from, const std::string& to,
                       std::int64_t count, Budget& budget) {
    budget.chargeBytes(s.size());
    if (from.empty()) return s; // rare; Python would insert between characters
    TextBuilder out(budget);
    const std::string_view text(s);
    std::size_t at = 0;
    while (count != 0) {
        std::size_t found = findText(s, from, at, budget);
        if (found == std::string::npos) break;
        out += text.substr(at, found - at);
        out += to;
        at = found + from.size();
        --count;
    }
    out += text.substr(at);
    return out.take();
}

// Changes the letters a to z and leaves other bytes alone. The bytes of a multi-byte UTF-8
// character are 0x80 or above, so they pass through unharmed and the length stays the same.
std::string asciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Lowers the whole text first, so capitals further in are lost as well: "hELLO wORLD" becomes
// "Hello world". A first letter outside a to z stays in its lowered form.
std::string capitalize(const std::string& s) {
    std::string lower = unicode::lowercased(s);
    if (!lower.empty() && lower[0] >= 'a' && lower[0] <= 'z')
        lower[0] = static_cast<char>(lower[0] - 32);
    return lower;
}

// Raises a letter that follows a non-letter and lowers the others, so "don't" becomes "Don'T", as
// in Python. A byte of a multi-byte character counts as cased for what follows, which keeps the c
// of "école" small. The casts to unsigned char are needed because the C character functions are
// undefined for negative values.
std::string title(const std::string& s) {
    std::string out;
    bool previousCased = false;
    for (char c : s) {
        const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        if (letter)
            out += previousCased ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                                 : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else
            out += c;
        previousCased = letter || static_cast<unsigned char>(c) >= 0x80;
    }
    return out;
}

// Copies the stretches between special characters in one piece instead of byte by byte, since an
// append through TextBuilder costs at least one step. `run` marks the start of the stretch not yet
// copied: for "a<b" the "<" at 1 writes "a" and its entity and sets run to 2, and the last line
// adds "b".
std::string escapeHtml(const std::string& s, Budget& budget) {
    TextBuilder out(budget);
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char* entity = nullptr;
        switch (s[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&#34;";
            break;
        case '\'':
            entity = "&#39;";
            break;
        default:
            // This continues the for loop, not the switch: an ordinary character stays part of the
            // pending stretch.
            continue;
        }
        out += std::string_view(s).substr(run, i - run);
        out += entity;
        run = i + 1;
    }
    out += std::string_view(s).substr(run);
    return out.take();
}

// Text is measured in characters, so "é" has length 1 although it takes two bytes. An undefined
// value has length 0, while a kind without a length, such as a number, is an error.
std::int64_t length(const Value& v, Budget& budget) {
    switch (v.kind()) {
    case Value::Kind::undefined:
        return 0;
    case Value::Kind::string:
        budget.chargeBytes(v.string().size());
        return static_cast<std::int64_t>(cps(v.string()).size());
    case Value::Kind::array:
        return static_cast<std::int64_t>(v.array().size());
    case Value::Kind::object:
        return static_cast<std::int64_t>(v.object().items.size());
    default:
        error("object of type '" + v.typeName() + "' has no len()");
    }
}

// The elements a for loop or a filter walks: list items, dict keys, string characters; the
// copy is charged, and a string of more characters than a list may hold is refused before
// they are made.
Array iterate(const Value& v, Budget& budget) {
    switch (v.kind()) {
    case Value::Kind::undefined:
        // An undefined value iterates as empty, so a for loop over a variable that was not passed
        // runs its else part instead of failing.
        return {};
    case Value::Kind::array:
        budget.charge(static_cast<std::int64_t>(v.array().size()));
        return v.array();
    case Value::Kind::object: {
        Array keys;
        budget.charge(static_cast<std::int64_t>(v.object().items.size()));
        for (const auto& [k, _] : v.object().items) {
            budget.chargeBytes(k.size());
            keys.emplace_back(k);
        }
        return keys;
    }
    case Value::Kind::string: {
        budget.chargeBytes(v.string().size());
        const std::u32string text = cps(v.string());
        // Asked for after decoding, because the bound is on characters and the byte count may be
        // up to four times that.
        budget.growItems(text.size(), text.size());
        Array chars;
        chars.reserve(text.size());
        for (char32_t c : text)
            chars.emplace_back(utf8(std::u32string(1, c)));
        return chars;
    }
    default:
        error("'" + v.typeName() + "' object is not iterable");
    }
}

// The meaning of "in" depends on the container: a substring for text, an equal element for a list,
// a key for a dict. A non-string looked for in a dict is simply absent, while one looked for in a
// string is an error.
bool contains(const Value& container, const Value& item, Budget& budget) {
    switch (container.kind()) {
    case Value::Kind::undefined:
        return false;
    case Value::Kind::string:
        if (!item.isString()) error("'in <string>' requires string as left operand");
        return findText(container.string(), item.string(), 0, budget) != std::string::npos;
    case Value::Kind::array:
        return std::any_of(container.array().begin(), container.array().end(),
                           [&](const Value& x) { return Value::equal(x, item, budget); });
    case Value::Kind::object:
        budget.charge(static_cast<std::int64_t>(container.object().items.size()));
        return item.isString() && container.object().find(item.string()) != nullptr;
    default:
        error("argument of type '" + container.typeName() + "' is not iterable");
    }
}

// Reads one element and answers undefined, not an error, for an index out of range, a missing key
// or an unsuitable index, so a template can test the result with "is defined". Booleans index as 0
// and 1.
Value pythonIndex(const Value& container, const Value& index, Budget& budget) {
    if (container.isArray() || container.isString()) {
        if (index.kind() != Value::Kind::integer && index.kind() != Value::Kind::boolean)
            return Value();
        std::int64_t i = index.kind() == Value::Kind::boolean ? index.boolean() : index.integer();
        if (container.isArray()) {
            const auto n = static_cast<std::int64_t>(container.array().size());
            // A negative index counts from the end: in a list of 3, -1 becomes 2, while -4 becomes
            // -1 and is out of range. The second check therefore has to come after the addition.
            if (i < 0) i += n;
            if (i < 0 || i >= n) return Value();
            return container.array()[static_cast<std::size_t>(i)];
        }
        // A character position cannot be found in UTF-8 without decoding, so reading one character
        // costs the whole string. A template that walks a text by index pays for its full length
        // at each read.
        budget.chargeBytes(container.string().size());
        std::u32string text = cps(container.string());
        const auto n = static_cast<std::int64_t>(text.size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) return Value();
        return Value(utf8(std::u32string(1, text[static_cast<std::size_t>(i)])));
    }
    if (container.isObject() && index.isString()) {
        budget.charge(static_cast<std::int64_t>(container.object().items.size()));
        const Value* v = container.object().find(index.string());
        return v ? *v : Value();
    }
    return Value();
}

// A slice holds no more than its sequence, so it stays inside the bounds that one does.
template <class Seq>
Seq sliceOf(const Seq& seq, const Value& startV, const Value& stopV, const Value& stepV,
            Budget& budget) {
    // Works on a list or on decoded text alike. The bounds are first brought into range and then
    // handed to stepCount and stepAt, so the copy loop needs no checks of its own.
    const auto n = static_cast<std::int64_t>(seq.size());
    // Tells a bound that was left out, given as none or undefined, from a bound of 0, since the
    // two have different meanings when the step is negative.
    auto asInt = [](const Value& v, bool& given) -> std::int64_t {
        given = v.kind() == Value::Kind::integer;
        if (!given && !v.isNone() && !v.isUndefined())
            error("slice indices must be integers or None");
        return given ? v.integer() : 0;
    };
    bool hasStart, hasStop, hasStep;
    std::int64_t start = asInt(startV, hasStart), stop = asInt(stopV, hasStop),
                 step = asInt(stepV, hasStep);
    if (!hasStep) step = 1;
    if (step == 0) error("slice step cannot be zero");
    auto clamp = [&](std::int64_t v, bool given, std::int64_t fallback) {
        // The fallback is returned before negative values are shifted, because the default stop of
        // a backward slice is -1 and means "before the first element". A stop of -1 written in the
        // template means the last element instead.
        if (!given) return fallback;
        if (v < 0) v += n;
        // Going forward a bound may be 0 to n, going backward -1 to n - 1. With 5 elements,
        // [1:10:2] has its stop cut to 5 and takes 1 and 3, and [::-1] runs from 4 to -1 and takes
        // all 5.
        if (step > 0) return std::clamp<std::int64_t>(v, 0, n);
        return std::clamp<std::int64_t>(v, -1, n - 1);
    };
    start = clamp(start, hasStart, step > 0 ? 0 : n - 1);
    stop = clamp(stop, hasStop, step > 0 ? n : -1);
    Seq out;
    const std::uint64_t count = stepCount(start, stop, step);
    // Decoded text takes four bytes a character and is charged by bytes, a list by elements; both
    // before the memory is reserved.
    if constexpr (std::is_same_v<Seq, std::u32string>)
        budget.chargeBytes(static_cast<std::size_t>(count) * 4);
    else
        budget.charge(static_cast<std::int64_t>(count));
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k)
        out.push_back(seq[static_cast<std::size_t>(stepAt(start, step, k))]);
    return out;
}

// The order of 0 … count-1 that `less` sorts stably. The values stay where they are, so a
// comparison that throws (a type error, the budget) leaves nothing half moved.
template <class Less> std::vector<std::size_t> sortedOrder(std::size_t count, Less less) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

struct Macro {
    const Node* node;
};

// How a statement ended. break and continue are passed up as return values: a body stops at the
// first result that is not normal and hands it on until execLoop consumes it.
enum class Flow { normal, breakLoop, continueLoop };

// The state of one render. The function values it creates hold a pointer to it, so it can be
// neither copied nor moved, and those functions must not be called after it is gone.
class Renderer {
public:
    // The caller's variables go in before the globals, since installGlobals leaves names alone
    // that exist already: a variable called "range" hides the built-in one.
    explicit Renderer(const std::unordered_map<std::string, Value>& variables) {
        frames_.emplace_back(variables);
        installGlobals();
    }

    // A namespace is the one value that changes after it is made, so only through one can a
    // value come to hold itself (ns.self = ns) or a chain grow past the nesting bound. Emptying
    // every namespace once the render is over frees such cycles and takes the chains apart at
    // each namespace.
    ~Renderer() {
        for (const auto& ns : namespaces_)
            ns.mutableObject().items.clear();
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The Flow of the outermost body can be ignored, because a break or continue with no loop open
    // is an error and does not return.
    std::string run(const Body& tree) {
        TextBuilder out = output();
        exec(tree, out);
        return out.take();
    }

    // The line of the statement last begun, which render() puts into its message. It is not set
    // back when a nested body ends, so an expression that fails after calling a macro reports a
    // line of the macro.
    int line() const { return line_; }

private:
    using Frame = std::unordered_map<std::string, Value>;

    // Statements and expressions inside one another, through macro calls too, as deep as the
    // renderer may recurse: a long chain of operators (a + b + c …) is a tree as deep as it
    // is long.
    static constexpr int maxDepth = 1000;
    void charge(std::int64_t steps) { budget_.charge(steps); }

    // Guards one level of recursion for the length of a scope. exec() and eval() each open one on
    // entry, so this is also where the basic step of each statement and expression is charged.
    class Deeper {
    public:
        explicit Deeper(Renderer& r) : r_(r) {
            r_.charge(1);
            if (++r_.depth_ > maxDepth) {
                // A constructor that throws has no destructor run for it, so the level is given
                // back by hand. The charge above comes before the increment for the same reason:
                // if it throws, the depth has not changed.
                --r_.depth_;
                error("模板的嵌套层次过深");
            }
        }
        ~Deeper() { --r_.depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        Renderer& r_;
    };

    // Text a render writes goes to its output or a block's capture, not through a string
    // value, and is bounded as those are.
    TextBuilder output() { return TextBuilder(budget_, "模板输出过长"); }

    // What {{ v }} prints, built under the budget (a string is its own text).
    std::string str(const Value& v) {
        // Printing straight into a TextBuilder makes a large list or dict hit the length bound
        // while it is being written, not after its whole text exists.
        TextBuilder b(budget_);
        v.print(b);
        return b.take();
    }
    Value text(const Value& v) { return v.isString() ? v : Value(str(v)); }

    void installGlobals() {
        Frame& g = frames_.front();
        auto define = [&](const std::string& name, Function f) {
            // Defines a function unless the caller has passed a variable of that name.
            if (!g.count(name)) g.emplace(name, Value::function(name, std::move(f)));
        };
        // Lets a template reject its input, for example roles in the wrong order. The message
        // travels as a RenderError, so it ends the whole render; a template has no means to catch
        // it.
        define("raise_exception", [this](CallArguments& a) -> Value {
            error("模板报告错误：" + str(a.get(0, "message")));
        });
        // Builds the one kind of object whose attributes a set statement may change, which is how
        // a template carries a value out of a loop. Dicts given by position are taken in first and
        // keywords after them.
        define("namespace", [this](CallArguments& a) -> Value {
            Object o;
            for (const auto& v : a.positional) {
                if (!v.isObject()) error("namespace() 的参数必须是字典");
                for (const auto& [k, x] : v.object().items) {
                    // A set is charged as the number of entries so far plus one, so 100 different
                    // keys cost 1 + 2 + … + 100 = 5050 steps and a huge dict meets the budget
                    // early.
                    charge(static_cast<std::int64_t>(o.items.size()) + 1);
                    o.set(k, x);
                }
            }
            for (auto& [k, v] : a.named) {
                charge(static_cast<std::int64_t>(o.items.size()) + 1);
                o.set(k, v);
            }
            // The handle kept here is for the destructor, which empties each namespace at the end
            // of the render.
            namespaces_.push_back(Value::namespaceObject(std::move(o)));
            return namespaces_.back();
        });
        define("strftime_now", [this](CallArguments& a) -> Value {
            const std::string format = str(a.get(0, "format"));
            std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            char buf[256];
            // strftime returns 0 when the text with its terminator does not fit the 256 bytes, and
            // the result is then an empty string. The time is local time.
            const std::size_t n = std::strftime(buf, sizeof buf, format.c_str(), &local);
            return Value(std::string(buf, n));
        });
        // One argument is the stop, two are start and stop, and a third is the step, as in Python.
        // The whole list is built at once, which is why its length has to be bounded.
        define("range", [this](CallArguments& a) -> Value {
            std::int64_t start = 0, stop = 0, step = 1;
            auto num = [](const Value& v) {
                if (v.kind() != Value::Kind::integer) error("range() 的参数必须是整数");
                return v.integer();
            };
            if (a.positional.size() == 1)
                stop = num(a.positional[0]);
            else if (a.positional.size() >= 2) {
                start = num(a.positional[0]);
                stop = num(a.positional[1]);
                if (a.positional.size() > 2) step = num(a.positional[2]);
            }
            if (step == 0) error("range() 的步长不能为 0");
            const std::uint64_t count = stepCount(start, stop, step);
            Array out;
            // The count is cut to maxBuilt + 1 before it becomes signed. A count of 2^63 or more
            // would otherwise turn negative and be taken by builtSize for "nothing to build"; cut,
            // it is still over the limit and is refused. Once past this line the count is at most
            // 100000.
            out.reserve(
                builtSize(static_cast<std::int64_t>(std::min<std::uint64_t>(count, maxBuilt + 1)),
                          1, "range()"));
            charge(static_cast<std::int64_t>(count));
            for (std::uint64_t k = 0; k < count; ++k)
                out.emplace_back(stepAt(start, step, k));
            return Value(std::move(out));
        });
        define("dict", [this](CallArguments& a) -> Value {
            Object o;
            for (auto& [k, v] : a.named) {
                charge(static_cast<std::int64_t>(o.items.size()) + 1);
                o.set(k, v);
            }
            return Value(std::move(o));
        });
    }

    // Searches from the innermost frame outwards, so inner names hide outer ones. An unknown name
    // gives undefined and not an error, which is what lets "is defined" and the default filter
    // work on it.
    Value lookup(const std::string& name) const {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end()) return found->second;
        }
        return Value();
    }

    // Writes to the innermost frame even when an outer one has the name: a set inside a loop hides
    // the outer value for that pass and leaves it unchanged. Carrying a value out takes a
    // namespace.
    void assign(const std::string& name, Value v) { frames_.back()[name] = std::move(v); }

    Flow exec(const Body& body, TextBuilder& out) {
        for (const auto& node : body) {
            Flow f = exec(*node, out);
            if (f != Flow::normal) return f;
        }
        return Flow::normal;
    }

    // Runs one statement. Text goes to `out`, which is the render's output, a macro's result or
    // the capture of a set block, and the returned Flow tells the enclosing body whether to go on.
    Flow exec(const Node& n, TextBuilder& out) {
        const Deeper deeper(*this);
        line_ = n.line;
        switch (n.kind) {
        case Node::Kind::text:
            out += n.text;
            return Flow::normal;
        case Node::Kind::output:
            eval(*n.expr).print(out);
            return Flow::normal;
        case Node::Kind::branch:
            for (const auto& [cond, body] : n.branches) {
                // The first true condition wins and later ones are not evaluated; n.body is the
                // else part and may be empty. No frame is opened, so names set inside an if remain
                // afterwards.
                if (eval(*cond).truthy()) return exec(body, out);
            }
            return exec(n.body, out);
        case Node::Kind::loop:
            return execLoop(n, out);
        case Node::Kind::assign: {
            // The value is computed before the target is touched, so ns.count = ns.count + 1 reads
            // the old count.
            Value v = eval(*n.expr);
            if (!n.attribute.empty()) {
                Value target = lookup(n.targets[0]);
                // Changing an attribute acts on the shared object and is seen by whoever holds it,
                // so it is allowed for namespaces alone; ordinary dicts stay as they were made.
                if (!target.isNamespace()) error("不能给非 namespace 对象的属性赋值");
                target.mutableObject().set(n.attribute, std::move(v));
            } else if (n.targets.size() == 1) {
                assign(n.targets[0], std::move(v));
            } else {
                // The right side has been evaluated in full by now, so "a, b = b, a" swaps the
                // two. The number of names must match the number of values exactly.
                Array items = iterate(v, budget_);
                if (items.size() != n.targets.size()) error("赋值的值个数不符");
                for (std::size_t i = 0; i < items.size(); ++i)
                    assign(n.targets[i], items[i]);
            }
            return Flow::normal;
        }
        case Node::Kind::assignBlock: {
            TextBuilder captured = output();
            // Names set inside the block go into a frame of their own and vanish with it. It is
            // removed before the captured text is assigned, since assign() writes to the innermost
            // frame and the text would otherwise vanish too.
            frames_.emplace_back();
            exec(n.body, captured);
            frames_.pop_back();
            assign(n.targets[0], Value(captured.take()));
            return Flow::normal;
        }
        case Node::Kind::breakLoop:
            // The count is zero inside a macro body as well, even when the macro is called from a
            // loop, so a macro cannot break its caller's loop.
            if (loopDepth_ == 0) error("循环之外的 break");
            return Flow::breakLoop;
        case Node::Kind::continueLoop:
            if (loopDepth_ == 0) error("循环之外的 continue");
            return Flow::continueLoop;
        // Defining a macro stores a function under its name in the current frame; the body runs
        // when it is called. The function keeps a pointer to the node, so the tree has to stay
        // alive throughout the render. Other macros can see it if it was defined at the top level.
        case Node::Kind::macro: {
            const Node* node = &n;
            assign(n.text, Value::function(n.text, [this, node](CallArguments& a) {
                       return callMacro(*node, a);
                   }));
            return Flow::normal;
        }
        // Runs its body in the current frame, so names set inside stay set afterwards.
        case Node::Kind::scope:
            return exec(n.body, out);
        }
        return Flow::normal;
    }

    // Runs a macro body in a stack of its own and returns what it wrote as a string. Calls may be
    // nested 64 deep; this limit is apart from maxDepth, which counts the statements and
    // expressions inside the calls too.
    Value callMacro(const Node& macro, CallArguments& a) {
        if (++callDepth_ > 64) error("宏调用层次过深");
        Frame frame;
        for (std::size_t i = 0; i < macro.params.size(); ++i) {
            // A parameter is filled by position or by name, then from its default, and is
            // undefined when it has neither. Defaults are evaluated before the frames are
            // exchanged, so they see the names at the place of the call and not the macro's other
            // parameters.
            Value v = a.get(i, macro.params[i].first.c_str());
            if (v.isUndefined() && macro.params[i].second) v = eval(*macro.params[i].second);
            frame[macro.params[i].first] = v;
        }
        // A macro sees the template's top-level names and its own parameters only (a copy of
        // them, charged, as the copy back is).
        charge(2 * static_cast<std::int64_t>(frames_.front().size()));
        // The caller's whole stack is put aside and replaced by two frames: a copy of the first
        // one and the parameters. The parameters are innermost, so a set in the macro body lands
        // there and is dropped at the end.
        std::vector<Frame> saved;
        saved.swap(frames_);
        frames_.push_back(saved.front());
        frames_.push_back(std::move(frame));
        const int savedLoops = loopDepth_;
        // The caller's loops do not count inside the macro; without this a break in its body would
        // pass for one inside a loop.
        loopDepth_ = 0;
        TextBuilder out = output();
        // The stack and both counters are put back on failure too, before the exception moves on
        // through the callers, whose own clean-up pops the frames they pushed. line_ is left
        // alone, so the message names the line inside the macro.
        try {
            exec(macro.body, out);
        } catch (...) {
            frames_.swap(saved);
            loopDepth_ = savedLoops;
            --callDepth_;
            throw;
        }
        saved.front() = frames_.front();
        frames_.swap(saved);
        loopDepth_ = savedLoops;
        --callDepth_;
        return Value(out.take());
    }

    // Copies the elements first and then runs the body once for each, so nothing the body does can
    // change what is walked. The frame and the loop count are undone on both the normal and the
    // failing way out of the body.
    Flow execLoop(const Node& n, TextBuilder& out) {
        Value iterable = eval(*n.expr);
        Array items = iterate(iterable, budget_);
        // An "if" on the loop is applied to all the elements before the first pass, so the numbers
        // in `loop` describe the kept ones: with 2 of 5 elements kept, loop.length is 2. Each test
        // has its own frame because the condition needs the loop variables bound.
        if (n.condition) {
            Array kept;
            for (auto& item : items) {
                frames_.emplace_back();
                bindTargets(n, item);
                const bool keep = eval(*n.condition).truthy();
                frames_.pop_back();
                if (keep) kept.push_back(std::move(item));
            }
            items.swap(kept);
        }
        // The else part runs when there was nothing to walk or the condition kept nothing. It is
        // outside this loop, so loopDepth_ has not been raised yet and a break in it belongs to an
        // enclosing loop, which is why its Flow is returned.
        if (items.empty()) {
            frames_.emplace_back();
            Flow f = exec(n.otherwise, out);
            frames_.pop_back();
            return f == Flow::normal ? Flow::normal : f;
        }
        ++loopDepth_;
        const auto count = static_cast<std::int64_t>(items.size());
        for (std::int64_t i = 0; i < count; ++i) {
            // A pass costs a step even if the body is empty, so nested loops over long lists stay
            // within the budget.
            charge(1);
            Object loop;
            // For the first of 3 elements index0 is 0, index 1, revindex0 2 and revindex 3; on the
            // last pass revindex is 1 and last is true. The object is made anew for each pass, so
            // a pass cannot alter the numbers of the next.
            loop.set("index0", Value(i));
            loop.set("index", Value(i + 1));
            loop.set("revindex0", Value(count - i - 1));
            loop.set("revindex", Value(count - i));
            loop.set("first", Value(i == 0));
            loop.set("last", Value(i == count - 1));
            loop.set("length", Value(count));
            // At the two ends there is no neighbour and the value is undefined, which a template
            // can test for.
            loop.set("previtem", i > 0 ? items[static_cast<std::size_t>(i - 1)] : Value());
            loop.set("nextitem", i + 1 < count ? items[static_cast<std::size_t>(i + 1)] : Value());
            // Each pass has its own names: a set inside the body neither survives the pass
            // nor leaks out of the loop.
            frames_.emplace_back();
            // `loop` is bound before the loop's own variables, so a variable that is itself called
            // "loop" takes its place.
            frames_.back()["loop"] = Value(std::move(loop));
            bindTargets(n, items[static_cast<std::size_t>(i)]);
            Flow f;
            try {
                f = exec(n.body, out);
            } catch (...) {
                frames_.pop_back();
                --loopDepth_;
                throw;
            }
            frames_.pop_back();
            // continue needs no code here: the body has already stopped and the next pass simply
            // begins.
            if (f == Flow::breakLoop) break;
        }
        --loopDepth_;
        // A break has done its work once this loop ends, so normal is returned and the statements
        // after the loop run.
        return Flow::normal;
    }

    // Binds the loop variables in the innermost frame, so the caller must have pushed one for
    // them. A single name takes the element whole; several take it apart, so that "for k, v in
    // d.items()" gives k the key and v the value. An element with another number of parts is an
    // error.
    void bindTargets(const Node& n, const Value& item) {
        if (n.targets.size() == 1) {
            frames_.back()[n.targets[0]] = item;
            return;
        }
        Array parts = iterate(item, budget_);
        if (parts.size() != n.targets.size()) error("循环变量的个数与元素不符");
        for (std::size_t k = 0; k < parts.size(); ++k)
            frames_.back()[n.targets[k]] = parts[k];
    }

    // The dot form looks for a method first and for a key second: on a dict with a key "items",
    // d.items is still the method. A missing name gives undefined, but reading from an undefined
    // object is an error, so a chain fails at the first step after the gap.
    Value attribute(const Value& object, const std::string& name) {
        if (object.isUndefined()) error("'" + name + "' 所属的对象未定义");
        if (Value m = method(object, name); !m.isUndefined()) return m;
        if (object.isObject()) {
            charge(static_cast<std::int64_t>(object.object().items.size()));
            const Value* v = object.object().find(name);
            return v ? *v : Value();
        }
        return Value();
    }

    // The bracket form has the opposite order: d["items"] is the key's value when there is one and
    // the method otherwise. This gives templates a way to reach keys that a method name hides.
    Value subscript(const Value& object, const Value& index) {
        if (object.isUndefined()) error("下标所属的对象未定义");
        Value v = pythonIndex(object, index, budget_);
        if (v.isUndefined() && index.isString()) return method(object, index.string());
        return v;
    }

    // Bound methods of strings and dicts. Methods that would change a dict or list are refused,
    // as the sandbox the templates are written for refuses them.
    Value method(const Value& self, const std::string& name) {
        if (self.isString()) {
            // Known names are checked when the method is looked up, so that an unknown one is
            // undefined at once and not an error at the call. The list must agree with the chain
            // of tests below: join has no test of its own and is what is left at the end, so a
            // name added here alone would act as join.
            static const char* const names[] = {
                "strip", "lstrip", "rstrip",     "split",   "startswith", "endswith", "upper",
                "lower", "title",  "capitalize", "replace", "find",       "count",    "join"};
            if (std::find_if(std::begin(names), std::end(names),
                             [&](const char* x) { return name == x; }) == std::end(names))
                return Value();
            // The method holds its string as the value does (shared), not as a copy.
            return Value::function(name, [this, self, name](CallArguments& a) -> Value {
                const std::string& s = self.string();
                Budget& budget = budget_;
                if (name == "strip") return Value(strip(s, a.get(0, "chars"), true, true, budget));
                if (name == "lstrip")
                    return Value(strip(s, a.get(0, "chars"), true, false, budget));
                if (name == "rstrip")
                    return Value(strip(s, a.get(0, "chars"), false, true, budget));
                if (name == "split") return split(s, a.get(0, "sep"), a.get(1, "maxsplit"), budget);
                if (name == "startswith" || name == "endswith") {
                    Value arg = a.get(0, "prefix");
                    // A list of prefixes or suffixes is accepted as well as a single one, and one
                    // match is enough; an empty list matches nothing.
                    Array options = arg.isArray() ? iterate(arg, budget) : Array{arg};
                    for (const auto& o : options) {
                        if (!o.isString()) error(name + "() 的参数必须是字符串");
                        const std::string& x = o.string();
                        budget.chargeBytes(x.size());
                        if (name == "startswith" ? s.starts_with(x) : s.ends_with(x))
                            return Value(true);
                    }
                    return Value(false);
                }
                if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
                    // The text changes case in place: no longer than it was but for a few
                    // letters whose other case takes a byte more.
                    budget.chargeBytes(s.size());
                    if (name == "upper") return Value(asciiUpper(s));
                    if (name == "lower") return Value(unicode::lowercased(s));
                    if (name == "title") return Value(title(s));
                    return Value(capitalize(s));
                }
                if (name == "replace") {
                    // A count that is missing or not an integer becomes -1, which replaceAll takes
                    // as no limit.
                    Value count = a.get(2, "count");
                    return Value(replaceAll(
                        s, str(a.get(0, "old")), str(a.get(1, "new")),
                        count.kind() == Value::Kind::integer ? count.integer() : -1, budget));
                }
                if (name == "find") {
                    const std::size_t at = findText(s, str(a.get(0, "sub")), 0, budget);
                    if (at == std::string::npos) return Value(-1);
                    budget.chargeBytes(at);
                    // findText answers in bytes while the template expects characters, so the text
                    // before the match is decoded and counted. In "éa" the "a" is at byte 2 and
                    // the answer is 1.
                    return Value(static_cast<std::int64_t>(cps(s.substr(0, at)).size()));
                }
                if (name == "count") {
                    const std::string sub = str(a.get(0, "sub"));
                    // An empty text fits before each character and at the end, so "abc" counts 4,
                    // as in Python. The loop below could not count it: adding a length of 0 would
                    // leave it on the same spot.
                    if (sub.empty()) return Value(length(self, budget) + 1);
                    std::int64_t c = 0;
                    // The search resumes after the whole match, so overlapping matches do not
                    // count: "aaa" holds "aa" once.
                    for (std::size_t at = findText(s, sub, 0, budget); at != std::string::npos;
                         at = findText(s, sub, at + sub.size(), budget))
                        ++c;
                    return Value(c);
                }
                // join
                TextBuilder out(budget);
                bool first = true;
                for (const auto& item : iterate(a.get(0, "iterable"), budget)) {
                    // The method accepts nothing but strings, as Python's does; the join filter
                    // prints elements of other kinds.
                    if (!item.isString()) error("join() 只能连接字符串");
                    if (!first) out += s;
                    out += item.string();
                    first = false;
                }
                return Value(out.take());
            });
        }
        // Namespaces are left out, so their attributes may be called "items" or "get" without
        // being hidden by a method.
        if (self.isObject() && !self.isNamespace()) {
            if (name == "items" || name == "keys" || name == "values") {
                Value captured = self;
                return Value::function(name, [this, captured, name](CallArguments&) -> Value {
                    Array out;
                    charge(static_cast<std::int64_t>(captured.object().items.size()));
                    for (const auto& [k, v] : captured.object().items) {
                        // Pairs are made as tuples so that a loop with two variables can take them
                        // apart.
                        if (name == "items")
                            out.push_back(Value::tuple(Array{Value(k), v}));
                        else if (name == "keys")
                            out.emplace_back(k);
                        else
                            out.push_back(v);
                    }
                    return Value(std::move(out));
                });
            }
            if (name == "get") {
                Value captured = self;
                return Value::function(name, [this, captured](CallArguments& a) -> Value {
                    Value key = a.get(0, "key");
                    charge(static_cast<std::int64_t>(captured.object().items.size()));
                    const Value* v =
                        key.isString() ? captured.object().find(key.string()) : nullptr;
                    if (v) return *v;
                    Value fallback = a.get(1, "default");
                    // A missing key without a default gives none and not undefined, as Python's
                    // get does: the result is then defined but false.
                    return fallback.isUndefined() ? Value::none() : fallback;
                });
            }
            if (name == "update" || name == "pop" || name == "setdefault" || name == "clear" ||
                name == "popitem")
                return refused(name, "dict");
        }
        if (self.isArray()) {
            if (name == "append" || name == "extend" || name == "insert" || name == "pop" ||
                name == "remove" || name == "clear" || name == "sort" || name == "reverse")
                return refused(name, "list");
        }
        return Value();
    }

    // Returns a function that fails when it is called, so looking the name up does no harm and the
    // message can say which method was tried on which type.
    static Value refused(const std::string& name, const std::string& type) {
        return Value::function(name, [name, type](CallArguments&) -> Value {
            error("模板试图修改不可变的 " + type + "（" + name + "）");
        });
    }

    Value call(const Value& callee, CallArguments& args) {
        // The arguments have been evaluated by the time the callee is checked, so a mistake in an
        // argument is reported before an undefined function is.
        if (!callee.isFunction())
            error(callee.isUndefined() ? "调用了未定义的函数"
                                       : "'" + callee.typeName() + "' 不能被调用");
        return callee.callable()(args);
    }

    // firstChild is 1 for calls, filters and tests alike, because child 0 is the callee or the
    // operand. Positional arguments are evaluated before keyword ones.
    CallArguments evalArguments(const Expr& e, std::size_t firstChild) {
        CallArguments a;
        for (std::size_t i = firstChild; i < e.children.size(); ++i)
            a.positional.push_back(eval(*e.children[i]));
        for (const auto& [k, v] : e.named)
            a.named.emplace_back(k, eval(*v));
        return a;
    }

    // Handles joining and repetition of strings and lists first, then numbers. Booleans count as 0
    // and 1, so true + true is 2. Mixed operands such as a string plus a number are an error; the
    // ~ operator is the one that converts to text.
    Value arithmetic(const std::string& op, const Value& l, const Value& r) {
        if (op == "+") {
            if (l.isString() && r.isString()) {
                TextBuilder out(budget_);
                out += l.string();
                out += r.string();
                return Value(out.take());
            }
            if (l.isArray() && r.isArray()) {
                const std::size_t size = l.array().size() + r.array().size();
                // Both lists are copied into a new one and charged in full. Growing a list by one
                // element a pass therefore costs 1 + 2 + … + 1000 = 500500 steps over 1000 passes,
                // about half of what a render may spend.
                budget_.growItems(size, size);
                Array out;
                out.reserve(size);
                out.insert(out.end(), l.array().begin(), l.array().end());
                out.insert(out.end(), r.array().begin(), r.array().end());
                return Value(std::move(out));
            }
        }
        if (op == "*") {
            if ((l.isString() || l.isArray()) && r.kind() == Value::Kind::integer) {
                // The unit is bytes for text and elements for a list. "ab" * 3 has unit 2, size 6
                // and 3 copies; a count of -1 gives size 0 and no copies. Deriving the copies from
                // the size spares a second look at the sign, and the test for a zero unit avoids a
                // division by zero.
                const std::size_t unit = l.isString() ? l.string().size() : l.array().size();
                const std::size_t size = builtSize(r.integer(), unit, "重复");
                const std::size_t copies = unit == 0 ? 0 : size / unit;
                if (l.isString())
                    budget_.growText(size, size);
                else
                    budget_.growItems(size, size);
                if (l.isString()) {
                    std::string s;
                    s.reserve(size);
                    for (std::size_t i = 0; i < copies; ++i)
                        s += l.string();
                    return Value(std::move(s));
                }
                Array out;
                out.reserve(size);
                for (std::size_t i = 0; i < copies; ++i)
                    out.insert(out.end(), l.array().begin(), l.array().end());
                return Value(std::move(out));
            }
        }
        auto numeric = [](const Value& v) {
            return v.isNumber() || v.kind() == Value::Kind::boolean;
        };
        if (!numeric(l) || !numeric(r))
            error("unsupported operand type(s) for " + op + ": '" + l.typeName() + "' and '" +
                  r.typeName() + "'");
        auto asInt = [](const Value& v) {
            return v.kind() == Value::Kind::boolean ? std::int64_t{v.boolean()} : v.integer();
        };
        // Integer operands stay in 64-bit arithmetic from here on. The doubles x and y serve the
        // other paths, true division and the tests for zero, since a double cannot hold large
        // integers exactly.
        const bool ints = l.kind() != Value::Kind::number && r.kind() != Value::Kind::number;
        const double x = l.kind() == Value::Kind::boolean ? l.boolean() : l.number();
        const double y = r.kind() == Value::Kind::boolean ? r.boolean() : r.number();
        if (op == "+") return ints ? Value(checkedAdd(asInt(l), asInt(r))) : Value(x + y);
        if (op == "-") return ints ? Value(checkedSubtract(asInt(l), asInt(r))) : Value(x - y);
        if (op == "*") return ints ? Value(checkedMultiply(asInt(l), asInt(r))) : Value(x * y);
        if (op == "/") {
            if (y == 0) error("division by zero");
            // A single slash gives a double even for two integers: 4 / 2 is 2.0.
            return Value(x / y);
        }
        if (op == "//" || op == "%") {
            if (y == 0) error("integer division or modulo by zero");
            if (ints) {
                std::int64_t a = asInt(l), b = asInt(r);
                // This quotient is 2^63, which does not fit, and the processor may trap on the
                // division, so the pair is handled before a / b is computed. The remainder is 0
                // and well defined.
                if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
                    if (op == "//") overflow("//");
                    return Value(0);
                }
                std::int64_t q = a / b, m = a % b;
                // C++ rounds a quotient toward zero while Python rounds down, so both results are
                // corrected when the remainder and the divisor differ in sign. For -7 and 2: q is
                // -3 and m is -1, which become -4 and 1. For 7 and -2: -3 and 1 become -4 and -1.
                if (m != 0 && ((m < 0) != (b < 0))) {
                    --q;
                    m += b;
                }
                return op == "//" ? Value(q) : Value(m);
            }
            const double q = std::floor(x / y);
            return op == "//" ? Value(q) : Value(x - q * y);
        }
        if (op == "**") {
            // A negative exponent leaves the integers, so 2 ** -1 is 0.5.
            if (ints && asInt(r) >= 0) return Value(checkedPower(asInt(l), asInt(r)));
            return Value(std::pow(x, y));
        }
        error("未知的运算符 " + op);
    }

    // Computes the value of one expression node. The children are read in the order that
    // Expr::Kind documents; those that may be null are the bounds of a slice and the else part of
    // a conditional, and these are tested before use.
    Value eval(const Expr& e) {
        const Deeper deeper(*this);
        switch (e.kind) {
        case Expr::Kind::literal:
            return e.value;
        case Expr::Kind::name:
            return lookup(e.name);
        case Expr::Kind::list:
        case Expr::Kind::tuple: {
            Array items;
            charge(static_cast<std::int64_t>(e.children.size()));
            for (const auto& c : e.children)
                items.push_back(eval(*c));
            return e.kind == Expr::Kind::tuple ? Value::tuple(std::move(items))
                                               : Value(std::move(items));
        }
        case Expr::Kind::dict: {
            Object o;
            // Keys and values alternate among the children. The condition i + 1 < size keeps a key
            // without its value from being read past the end.
            for (std::size_t i = 0; i + 1 < e.children.size(); i += 2) {
                Value k = eval(*e.children[i]);
                if (!k.isString()) error("字典的键必须是字符串");
                charge(static_cast<std::int64_t>(o.items.size()) + 1);
                o.set(k.string(), eval(*e.children[i + 1]));
            }
            return Value(std::move(o));
        }
        case Expr::Kind::attribute:
            return attribute(eval(*e.children[0]), e.name);
        case Expr::Kind::subscript:
            return subscript(eval(*e.children[0]), eval(*e.children[1]));
        case Expr::Kind::slice: {
            Value target = eval(*e.children[0]);
            // Bounds left out stay undefined, which sliceOf reads as "not given".
            Value parts[3];
            for (int k = 0; k < 3; ++k)
                if (e.children[static_cast<std::size_t>(k + 1)])
                    parts[k] = eval(*e.children[static_cast<std::size_t>(k + 1)]);
            if (target.isArray())
                return Value(sliceOf(target.array(), parts[0], parts[1], parts[2], budget_));
            if (target.isString()) {
                // This pays for decoding the whole text; sliceOf charges what it copies.
                budget_.chargeBytes(target.string().size());
                return Value(
                    utf8(sliceOf(cps(target.string()), parts[0], parts[1], parts[2], budget_)));
            }
            if (target.isUndefined()) error("切片所属的对象未定义");
            error("'" + target.typeName() + "' 不能切片");
        }
        case Expr::Kind::call: {
            Value callee = eval(*e.children[0]);
            CallArguments args = evalArguments(e, 1);
            return call(callee, args);
        }
        case Expr::Kind::filter: {
            Value operand = eval(*e.children[0]);
            CallArguments args = evalArguments(e, 1);
            return applyFilter(e.name, operand, args);
        }
        case Expr::Kind::test: {
            Value operand = eval(*e.children[0]);
            CallArguments args = evalArguments(e, 1);
            const bool result = applyTest(e.name, operand, args);
            return Value(e.negated ? !result : result);
        }
        case Expr::Kind::unary: {
            Value v = eval(*e.children[0]);
            if (e.name == "not") return Value(!v.truthy());
            if (v.kind() == Value::Kind::integer)
                return e.name == "-" ? Value(checkedNegate(v.integer())) : v;
            if (v.kind() == Value::Kind::number) return e.name == "-" ? Value(-v.number()) : v;
            // A sign turns a boolean into an integer: -true is -1.
            if (v.kind() == Value::Kind::boolean)
                return Value(std::int64_t{e.name == "-" ? -v.boolean() : v.boolean()});
            error("bad operand type for unary " + e.name + ": '" + v.typeName() + "'");
        }
        case Expr::Kind::binary: {
            const std::string& op = e.name;
            // "and" and "or" return one of their operands and not a boolean, so "" or "x" is "x".
            // The right side is evaluated just when it decides the result, which lets a template
            // write "x is defined and x.y" without an error.
            if (op == "and") {
                Value l = eval(*e.children[0]);
                return l.truthy() ? eval(*e.children[1]) : l;
            }
            if (op == "or") {
                Value l = eval(*e.children[0]);
                return l.truthy() ? l : eval(*e.children[1]);
            }
            Value l = eval(*e.children[0]);
            Value r = eval(*e.children[1]);
            if (op == "~") {
                TextBuilder out(budget_);
                l.print(out);
                r.print(out);
                return Value(out.take());
            }
            if (op == "==") return Value(Value::equal(l, r, budget_));
            if (op == "!=") return Value(!Value::equal(l, r, budget_));
            // The container is the right operand, hence the swapped arguments.
            if (op == "in") return Value(contains(r, l, budget_));
            if (op == "not in") return Value(!contains(r, l, budget_));
            if (op == "<" || op == ">" || op == "<=" || op == ">=") {
                // One three-way comparison serves all four operators: below, equal or above zero
                // as the left is less than, equal to or greater than the right.
                const int c = Value::compare(l, r, budget_);
                return Value(op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0);
            }
            return arithmetic(op, l, r);
        }
        case Expr::Kind::conditional: {
            // The condition is child 1 but is evaluated first, and just the chosen side is
            // evaluated after it. Without an else part a false condition gives undefined.
            if (eval(*e.children[1]).truthy()) return eval(*e.children[0]);
            return e.children[2] ? eval(*e.children[2]) : Value();
        }
        }
        return Value();
    }

    // Follows a dotted path such as "function.name" from an element, for the filters that take an
    // attribute argument. A part made of digits is an index, so "calls.0.name" reads the key
    // calls, then the first element, then name.
    Value attributeOrItem(const Value& item, const std::string& path) {
        budget_.chargeBytes(path.size());
        Value v = item;
        std::size_t at = 0;
        while (true) {
            std::size_t dot = path.find('.', at);
            std::string part =
                path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            // Tested before the next step, because attribute() raises an error for an undefined
            // object. A path that breaks off midway gives undefined, which the filters can skip or
            // replace.
            if (v.isUndefined()) return v;
            std::int64_t index = 0;
            if (!part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
                // An index too large for 64 bits is past the end of anything.
                const auto parsed = std::from_chars(part.data(), part.data() + part.size(), index);
                v = parsed.ec == std::errc() ? pythonIndex(v, Value(index), budget_) : Value();
            } else
                v = attribute(v, part);
            if (dot == std::string::npos) return v;
            at = dot + 1;
        }
    }

    // Runs the filter of that name on v; eval() calls it for a filter in the template and map
    // calls it for each element. A filter added here must also be known to isKnownFilter, which
    // map consults.
    Value applyFilter(const std::string& name, const Value& v, CallArguments& a) {
        // Each filter charges its walk over the value (or the walk of what it calls), and
        // builds its result through the budget.
        if (name == "length" || name == "count") return Value(length(v, budget_));
        if (name == "tojson") {
            // As json.dumps: no indent is one line, an indent below one is newlines only.
            Value indent = a.get(0, "indent");
            // A width of -1 asks for one line. builtSize turns a negative indent into 0 and
            // refuses one above 100000, so the cast to int cannot lose anything.
            const int width =
                indent.kind() == Value::Kind::integer
                    ? static_cast<int>(builtSize(indent.integer(), 1, "tojson 的缩进"))
                    : -1;
            TextBuilder out(budget_);
            // BudgetExceeded is itself a runtime_error, so it has to be caught first to pass
            // through unchanged; the other errors of printing become RenderErrors like the rest of
            // the template's mistakes.
            try {
                v.printJson(out, width, a.get(3, "sort_keys").truthy());
            } catch (const BudgetExceeded&) {
                throw;
            } catch (const std::runtime_error& ex) {
                error(ex.what());
            }
            return Value(out.take());
        }
        if (name == "trim") return Value(strip(str(v), a.get(0, "chars"), true, true, budget_));
        if (name == "upper" || name == "lower" || name == "capitalize" || name == "title") {
            const Value t = text(v);
            budget_.chargeBytes(t.string().size());
            if (name == "upper") return Value(asciiUpper(t.string()));
            if (name == "lower") return Value(unicode::lowercased(t.string()));
            if (name == "capitalize") return Value(capitalize(t.string()));
            return Value(title(t.string()));
        }
        if (name == "string") return text(v);
        if (name == "safe") return v;
        if (name == "e" || name == "escape") return Value(escapeHtml(text(v).string(), budget_));
        if (name == "int") {
            if (v.kind() == Value::Kind::integer) return v;
            if (v.kind() == Value::Kind::number) {
                // Fractions are cut toward zero: 2.7 becomes 2 and -2.7 becomes -2. NaN takes the
                // default, or 0, while an infinity fails the range test below. That test must come
                // before the cast, which is undefined for a double outside the range.
                const double d = std::trunc(v.number());
                if (std::isnan(d)) {
                    Value fallback = a.get(0, "default");
                    return fallback.isUndefined() ? Value(0) : fallback;
                }
                // -2^63 is exact as a double; 2^63 is the first value past the range.
                if (d < -0x1p63 || d >= 0x1p63) overflow("int");
                return Value(static_cast<std::int64_t>(d));
            }
            if (v.kind() == Value::Kind::boolean) return Value(std::int64_t{v.boolean()});
            // Other kinds are read through their text. stoll stops at the decimal point, so "3.7"
            // gives 3. Text that does not start with a number takes the default, or 0, while a
            // number too large is an overflow; its handler comes first because out_of_range is
            // also a std::exception.
            const std::string digits = strip(str(v), Value(), true, true, budget_);
            try {
                return Value(static_cast<std::int64_t>(std::stoll(digits)));
            } catch (const std::out_of_range&) {
                overflow("int");
            } catch (const std::exception&) {
                Value fallback = a.get(0, "default");
                return fallback.isUndefined() ? Value(0) : fallback;
            }
        }
        // Numbers convert directly and other kinds through their text; what stod cannot read takes
        // the default, or 0.0.
        if (name == "float") {
            if (v.isNumber()) return Value(v.number());
            const std::string digits = str(v);
            budget_.chargeBytes(digits.size());
            try {
                return Value(std::stod(digits));
            } catch (const std::exception&) {
                Value fallback = a.get(0, "default");
                return fallback.isUndefined() ? Value(0.0) : fallback;
            }
        }
        if (name == "abs") {
            // The smallest integer has no positive counterpart, so its absolute value is an
            // overflow error here.
            if (v.kind() == Value::Kind::integer)
                return Value(v.integer() < 0 ? checkedNegate(v.integer()) : v.integer());
            if (v.kind() == Value::Kind::number) return Value(std::fabs(v.number()));
            error("bad operand type for abs()");
        }
        if (name == "round") {
            Value precision = a.get(0, "precision");
            const double x = v.number();
            // The value is scaled, rounded and scaled back. For 3.14159 and precision 2, p is 100
            // and 314.159 becomes 314, then 3.14. For 1234 and -2, p is 0.01 and 12.34 becomes 12,
            // then 1200. In the usual rounding mode nearbyint takes halves to the even side, so
            // 2.5 gives 2.
            const double p = std::pow(
                10.0, static_cast<double>(
                          precision.kind() == Value::Kind::integer ? precision.integer() : 0));
            // Past the digits a double holds nothing is left to round (x itself), and far
            // enough to the left of the point everything rounds to zero.
            if (!std::isfinite(x * p)) return Value(x);
            if (p == 0) return Value(std::copysign(0.0, x));
            return Value(std::nearbyint(x * p) / p);
        }
        if (name == "default" || name == "d") {
            // Without this flag just an undefined value is replaced and an empty string is kept;
            // with it, anything false is: ""|default("x", true) gives "x".
            const bool boolean = a.get(1, "boolean").truthy();
            if (v.isUndefined() || (boolean && !v.truthy())) {
                Value fallback = a.get(0, "default_value");
                return fallback.isUndefined() ? Value("") : fallback;
            }
            return v;
        }
        // Elements are printed, so numbers may be joined, and with an attribute the value at that
        // path is printed in place of the element. The separator goes before each element but the
        // first, so an empty input gives an empty text.
        if (name == "join") {
            const std::string sep = str(a.get(0, "d"));
            Value attr = a.get(1, "attribute");
            const std::string path = attr.isUndefined() ? "" : str(attr);
            TextBuilder out(budget_);
            bool first = true;
            for (const auto& item : iterate(v, budget_)) {
                if (!first) out += sep;
                (attr.isUndefined() ? item : attributeOrItem(item, path)).print(out);
                first = false;
            }
            return Value(out.take());
        }
        // A list is read at its ends without a walk over it; text and dicts go through iterate()
        // for their first or last character or key. An empty input gives undefined.
        if (name == "first" || name == "last") {
            if (v.isArray()) {
                if (v.array().empty()) return Value();
                return name == "first" ? v.array().front() : v.array().back();
            }
            Array items = iterate(v, budget_);
            if (items.empty()) return Value();
            return name == "first" ? items.front() : items.back();
        }
        if (name == "list") return Value(iterate(v, budget_));
        if (name == "reverse") {
            // Text is turned round by code points and stays text. Reversing the bytes would break
            // each multi-byte character.
            if (v.isString()) {
                budget_.chargeBytes(v.string().size());
                std::u32string s = cps(v.string());
                std::reverse(s.begin(), s.end());
                return Value(utf8(s));
            }
            Array items = iterate(v, budget_);
            std::reverse(items.begin(), items.end());
            return Value(std::move(items));
        }
        if (name == "items") {
            // A dict that was not passed counts as empty, so a loop over its items runs no pass;
            // other kinds are an error.
            if (v.isUndefined()) return Value(Array{});
            if (!v.isObject()) error("items 过滤器需要字典");
            charge(static_cast<std::int64_t>(v.object().items.size()));
            Array out;
            for (const auto& [k, x] : v.object().items)
                out.push_back(Value::tuple(Array{Value(k), x}));
            return Value(std::move(out));
        }
        if (name == "dictsort") {
            if (!v.isObject()) error("dictsort 过滤器需要字典");
            const auto& items = v.object().items;
            // Sorting ignores case: the lowered keys are made once here and not at each
            // comparison. The sort is stable, so "a" and "A" keep the order they have in the dict,
            // and the result holds the keys as they were written.
            std::vector<std::string> keys;
            charge(static_cast<std::int64_t>(items.size()));
            for (const auto& [k, x] : items) {
                budget_.chargeBytes(k.size());
                keys.push_back(unicode::lowercased(k));
            }
            Array out;
            for (std::size_t i : sortedOrder(keys.size(), [&](std::size_t p, std::size_t q) {
                     budget_.chargeBytes(std::min(keys[p].size(), keys[q].size()));
                     return keys[p] < keys[q];
                 }))
                out.push_back(Value::tuple(Array{Value(items[i].first), items[i].second}));
            return Value(std::move(out));
        }
        if (name == "replace") {
            Value count = a.get(2, "count");
            return Value(replaceAll(str(v), str(a.get(0, "old")), str(a.get(1, "new")),
                                    count.kind() == Value::Kind::integer ? count.integer() : -1,
                                    budget_));
        }
        // Puts the padding before each line but the first, and before empty lines just when
        // `blank` asks for it. With width 2, "a\n\nb" keeps "a" and the empty line as they are and
        // gives "  b". A string as width is used as the padding itself; without a width it is 4
        // spaces.
        if (name == "indent") {
            Value widthV = a.get(0, "width");
            const std::string pad =
                widthV.isString()
                    ? widthV.string()
                    : std::string(
                          builtSize(widthV.kind() == Value::Kind::integer ? widthV.integer() : 4, 1,
                                    "indent 的宽度"),
                          ' ');
            const bool firstLine = a.get(1, "first").truthy();
            const bool blank = a.get(2, "blank").truthy();
            // `s` and the line views look into this value's text, so it has to live until the loop
            // is done.
            const Value t = text(v);
            const std::string_view s = t.string();
            TextBuilder out(budget_);
            std::size_t at = 0;
            bool first = true;
            while (true) {
                const std::size_t nl = s.find('\n', at);
                const std::string_view lineText =
                    s.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
                if ((!first || firstLine) && (blank || !lineText.empty())) out += pad;
                out += lineText;
                if (nl == std::string::npos) break;
                out += '\n';
                at = nl + 1;
                first = false;
            }
            return Value(out.take());
        }
        // Counts the pieces of a whitespace split, so a text of blanks alone has 0 words.
        if (name == "wordcount")
            return Value(static_cast<std::int64_t>(
                split(text(v).string(), Value(), Value(), budget_).array().size()));
        // Keeps the first of equal elements in their original order: 1, 2, 1 gives 1, 2. Each
        // element is compared with those kept so far, so the work grows with the square of their
        // number; the comparisons are charged as they are made.
        if (name == "unique") {
            Array out;
            for (const auto& item : iterate(v, budget_))
                if (std::none_of(out.begin(), out.end(), [&](const Value& kept) {
                        return Value::equal(kept, item, budget_);
                    }))
                    out.push_back(item);
            return Value(std::move(out));
        }
        // Adds through arithmetic(), so integer overflow is caught and a list as `start` makes it
        // join lists. An empty input gives the start value, 0 if there is none.
        if (name == "sum") {
            Value total = a.get(1, "start").isUndefined() ? Value(0) : a.get(1, "start");
            Value attr = a.get(0, "attribute");
            const std::string path = attr.isUndefined() ? "" : str(attr);
            for (const auto& item : iterate(v, budget_))
                total =
                    arithmetic("+", total, attr.isUndefined() ? item : attributeOrItem(item, path));
            return total;
        }
        if (name == "min" || name == "max") {
            Array items = iterate(v, budget_);
            if (items.empty()) return Value();
            Value best = items[0];
            // The comparison is strict, so of equal elements the first is returned. An empty input
            // gives undefined.
            for (const auto& item : items) {
                const int c = Value::compare(item, best, budget_);
                if (name == "min" ? c < 0 : c > 0) best = item;
            }
            return best;
        }
        if (name == "sort") {
            Array items = iterate(v, budget_);
            const bool reverse = a.get(0, "reverse").truthy();
            Value attr = a.get(2, "attribute");
            Array keys;
            // The sort keys are read once per element into a list beside the elements, so `by` and
            // `items` share their indices and the elements themselves are copied out whole.
            if (!attr.isUndefined()) {
                const std::string path = str(attr);
                for (const auto& item : items)
                    keys.push_back(attributeOrItem(item, path));
            }
            const Array& by = attr.isUndefined() ? items : keys;
            Array out;
            out.reserve(items.size());
            for (std::size_t i : sortedOrder(items.size(), [&](std::size_t p, std::size_t q) {
                     const int c = Value::compare(by[p], by[q], budget_);
                     // Descending order turns the comparison round and not the finished list, so
                     // equal elements keep their original order in both directions.
                     return reverse ? c > 0 : c < 0;
                 }))
                out.push_back(items[i]);
            return Value(std::move(out));
        }
        if (name == "map") {
            Array out;
            // Position 99 is past what a template would write by position, so `attribute` and
            // `default` are in effect taken by keyword. This matters because the first positional
            // argument is the name of a filter.
            Value attr = a.get(99, "attribute");
            const std::string path = attr.isUndefined() ? "" : str(attr);
            for (const auto& item : iterate(v, budget_)) {
                charge(1);
                if (!attr.isUndefined()) {
                    Value x = attributeOrItem(item, path);
                    if (x.isUndefined() && !a.get(99, "default").isUndefined())
                        x = a.get(99, "default");
                    out.push_back(x);
                } else {
                    if (a.positional.empty() || !a.positional[0].isString())
                        error("map 过滤器缺少参数");
                    const std::string filter = a.positional[0].string();
                    // The name is a value that may be computed at run time, so parsing the
                    // template cannot vouch for it and it is checked here.
                    if (!isKnownFilterName(filter)) error("不支持的过滤器 “" + filter + "”");
                    CallArguments rest;
                    // What follows the filter's name is passed on as its arguments: map("replace",
                    // "a", "b") calls replace with "a" and "b".
                    rest.positional.assign(a.positional.begin() + 1, a.positional.end());
                    rest.named = a.named;
                    out.push_back(applyFilter(filter, item, rest));
                }
            }
            return Value(std::move(out));
        }
        // One loop serves four filters, which differ in what is tested and which answer is kept.
        // In selectattr("role", "equalto", "user") the attribute is "role", the test "equalto" and
        // its argument "user"; select and reject have no attribute and begin with the test. With
        // no test named, the truth of the value decides.
        if (name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
            const bool byAttribute = name == "selectattr" || name == "rejectattr";
            const bool keepMatches = name == "select" || name == "selectattr";
            std::size_t next = 0;
            std::string attr;
            if (byAttribute) {
                if (a.positional.empty()) error(name + " 过滤器缺少属性名");
                attr = str(a.positional[next++]);
            }
            std::string test;
            if (next < a.positional.size()) test = str(a.positional[next++]);
            if (!test.empty() && !isKnownTestName(test)) error("不支持的测试 “" + test + "”");
            CallArguments testArgs;
            testArgs.positional.assign(a.positional.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  next, a.positional.size())),
                                       a.positional.end());
            Array out;
            for (const auto& item : iterate(v, budget_)) {
                charge(1);
                Value subject = byAttribute ? attributeOrItem(item, attr) : item;
                const bool match =
                    test.empty() ? subject.truthy() : applyTest(test, subject, testArgs);
                // The attribute is just tested; the element itself goes into the result, in the
                // original order.
                if (match == keepMatches) out.push_back(item);
            }
            return Value(std::move(out));
        }
        error("不支持的过滤器 “" + name + "”");
    }

    // Declared here and defined at the end, because the parser's header with the lists of known
    // names is included after this class.
    static bool isKnownFilterName(const std::string& name);
    static bool isKnownTestName(const std::string& name);

    // Answers "v is name(arg)". Tests on the type go by the exact kind, so a boolean is neither an
    // integer nor a number here, although arithmetic() counts with it. An unknown name is an
    // error.
    bool applyTest(const std::string& name, const Value& v, CallArguments& a) {
        const Value arg = a.get(0, "value");
        if (name == "defined") return !v.isUndefined();
        if (name == "undefined") return v.isUndefined();
        if (name == "none") return v.isNone();
        if (name == "string") return v.isString();
        if (name == "number") return v.isNumber();
        if (name == "integer") return v.kind() == Value::Kind::integer;
        if (name == "float") return v.kind() == Value::Kind::number;
        if (name == "boolean") return v.kind() == Value::Kind::boolean;
        if (name == "true") return v.kind() == Value::Kind::boolean && v.boolean();
        if (name == "false") return v.kind() == Value::Kind::boolean && !v.boolean();
        if (name == "mapping") return v.isObject();
        if (name == "sequence") return v.isArray() || v.isString() || v.isObject();
        // Undefined is iterable because iterate() walks it as empty, but it is not a sequence.
        if (name == "iterable")
            return v.isArray() || v.isString() || v.isObject() || v.isUndefined();
        if (name == "callable") return v.isFunction();
        if (name == "lower" || name == "upper") {
            if (!v.isString()) return false;
            budget_.chargeBytes(v.string().size());
            return (name == "lower" ? unicode::lowercased(v.string()) : asciiUpper(v.string())) ==
                   v.string();
        }
        if (name == "odd" || name == "even") {
            if (v.kind() != Value::Kind::integer) error(name + " 测试需要整数");
            // Compared with zero and not with 1, since the remainder of a negative number is
            // negative in C++: -3 % 2 is -1.
            return (v.integer() % 2 != 0) == (name == "odd");
        }
        if (name == "divisibleby") {
            if (v.kind() != Value::Kind::integer || arg.kind() != Value::Kind::integer ||
                arg.integer() == 0)
                error("divisibleby 测试需要非零整数");
            // Every integer is divisible by -1, and answering so directly avoids the smallest
            // integer % -1, whose quotient overflows.
            return arg.integer() == -1 || v.integer() % arg.integer() == 0;
        }
        if (name == "eq" || name == "equalto" || name == "==") return Value::equal(v, arg, budget_);
        if (name == "ne") return !Value::equal(v, arg, budget_);
        // Equal in value and of the same kind, so 1 and 1.0 are not the same.
        if (name == "sameas") return Value::equal(v, arg, budget_) && v.kind() == arg.kind();
        // The tested value is the element and the argument is the container, hence the swapped
        // order.
        if (name == "in") return contains(arg, v, budget_);
        if (name == "lt") return Value::compare(v, arg, budget_) < 0;
        if (name == "le") return Value::compare(v, arg, budget_) <= 0;
        if (name == "gt") return Value::compare(v, arg, budget_) > 0;
        if (name == "ge") return Value::compare(v, arg, budget_) >= 0;
        error("不支持的测试 “" + name + "”");
    }

    // The innermost frame is last, and it is where assignments go. The first holds the variables,
    // the globals and what the template sets at top level; callMacro exchanges the whole stack
    // while a macro runs.
    std::vector<Frame> frames_;
    // A handle to each namespace made during the render, for the destructor to empty.
    std::vector<Value> namespaces_;
    // Loops open around the current statement, counted from the start of the macro it is in.
    int loopDepth_ = 0;
    // Macro calls in progress, held to 64 by callMacro.
    int callDepth_ = 0;
    // Statements and expressions in progress, counted through macro calls and raised and lowered
    // by Deeper alone.
    int depth_ = 0;
    // One budget for the whole render: the text builders hold a reference to it, so the work of
    // all loops, macros and captures adds up against the same limits.
    Budget budget_;
    int line_ = 0;
};

} // namespace
} // namespace quillora::platform::llm::jinja

#include "platform/llm/template/JinjaParser.hpp"

namespace quillora::platform::llm::jinja {
namespace {
bool Renderer::isKnownFilterName(const std::string& name) {
    return isKnownFilter(name);
}
bool Renderer::isKnownTestName(const std::string& name) {
    return isKnownTest(name);
}
} // namespace

// Renders the tree with these variables, or throws ModelLoadError naming a line. The Renderer is
// made outside the try block so that the handlers can still ask it for the line.
std::string render(const Body& tree, const std::unordered_map<std::string, Value>& variables) {
    Renderer renderer(variables);
    try {
        return renderer.run(tree);
    } catch (const RenderError& e) {
        throw ModelLoadError("聊天模板渲染失败（第 " + std::to_string(renderer.line()) + " 行）：" +
                             e.what());
    } catch (const std::runtime_error& e) {
        // A ModelLoadError already has its final form and goes on unchanged, without a second
        // prefix. The other runtime errors, a spent budget among them, get the same form as the
        // template's own mistakes.
        if (dynamic_cast<const ModelLoadError*>(&e)) throw;
        throw ModelLoadError("聊天模板渲染失败（第 " + std::to_string(renderer.line()) + " 行）：" +
                             e.what());
    }
}

} // namespace quillora::platform::llm::jinja
