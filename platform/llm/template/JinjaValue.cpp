/*
 * Implements the runtime values a template works on: the limits they must meet when built, their
 * truth value, their text and JSON forms, and their equality and ordering. Size and nesting limits
 * are checked in the constructors, so the recursive code further down does no depth check of its
 * own. Text goes out through a TextBuilder passed down the recursion, while equality and ordering
 * pass a Budget along and charge it for the work done. Printing, float formatting and comparison
 * follow Python's conventions, and operations that have no meaning for a kind throw
 * std::runtime_error.
 */
#include "platform/llm/template/JinjaValue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quillora::platform::llm::jinja {

// Scans linearly in insertion order and returns null when the key is absent. The pointer refers to
// the entry inside items, so don't hold it across a change that adds entries.
const Value* Object::find(const std::string& key) const {
    for (const auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}
Value* Object::find(const std::string& key) {
    for (auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}
// Overwriting keeps the key's original position; a new key goes to the end. Going through find()
// is what keeps keys unique, at the cost of a scan per call. The item limit is not looked at here
// but when the Object is turned into a Value.
void Object::set(const std::string& key, Value value) {
    if (Value* existing = find(key))
        *existing = std::move(value);
    else
        items.emplace_back(key, std::move(value));
}

Value Value::none() {
    Value v;
    v.kind_ = Kind::none;
    return v;
}
Value::Value(bool b) : kind_(Kind::boolean), boolean_(b) {}
Value::Value(std::int64_t i) : kind_(Kind::integer), integer_(i) {}
Value::Value(double d) : kind_(Kind::number), number_(d) {}
Value::Value(std::string s) : kind_(Kind::string) {
    // The limit counts bytes, not characters, and is tested before the text is moved into shared
    // storage.
    if (s.size() > maxLength)
        throw std::runtime_error("字符串过长（上限 " + std::to_string(maxLength) + " 字节）");
    string_ = std::make_shared<const std::string>(std::move(s));
}

namespace {

// Checks the item limit and returns the nesting depth of a new container: one more than its
// deepest item, or 1 when it is empty. Only direct items are visited, because each already carries
// its own depth, so wrapping a large tree costs one step per direct item. `get` picks the Value
// out of an entry, which lets lists and key/value pairs share this code.
template <class Items, class Get> int depthOf(const Items& items, Get get) {
    if (items.size() > Value::maxItems)
        throw std::runtime_error("列表或字典过长（上限 " + std::to_string(Value::maxItems) +
                                 " 项）");
    int deepest = 0;
    for (const auto& item : items)
        deepest = std::max(deepest, get(item).depth());
    // Refusing a container here bounds the recursion of later printing and comparison, since a
    // value nested deeper than maxDepth is never constructed.
    if (deepest + 1 > Value::maxDepth)
        throw std::runtime_error("列表或字典嵌套过深（上限 " + std::to_string(Value::maxDepth) +
                                 " 层）");
    return deepest + 1;
}

} // namespace

// depthOf must read `a` before it is moved into array_. Members are initialized in the order the
// class declares them, not in the order written here, so depth_ has to stay declared ahead of
// array_, and likewise ahead of object_ in the next constructor.
Value::Value(Array a)
    : kind_(Kind::array), depth_(depthOf(a, [](const Value& v) -> const Value& { return v; })),
      array_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Object o)
    : kind_(Kind::object),
      depth_(depthOf(o.items, [](const auto& item) -> const Value& { return item.second; })),
      object_(std::make_shared<Object>(std::move(o))) {}
Value Value::namespaceObject(Object o) {
    Value v(std::move(o));
    v.namespace_ = true;
    // A namespace counts as a leaf for nesting: printing writes a fixed tag, JSON output refuses
    // it and equality compares identity, so none of them descends into it. The limits were still
    // applied to its initial contents by the constructor above.
    v.depth_ = 0;
    return v;
}
// A tuple is an ordinary array with a flag on top, so its kind stays array and code that handles
// lists handles it too. The flag changes the brackets in printRepr.
Value Value::tuple(Array a) {
    Value v(std::move(a));
    v.tuple_ = true;
    return v;
}
Value Value::function(std::string name, Function f) {
    Value v;
    v.kind_ = Kind::function;
    // The name is kept in string_, which is otherwise the text of a string value; printRepr reads
    // it back for functions.
    v.string_ = std::make_shared<const std::string>(std::move(name));
    v.function_ = std::make_shared<const Function>(std::move(f));
    return v;
}

bool Value::truthy() const {
    switch (kind_) {
    case Kind::undefined:
    case Kind::none:
        return false;
    case Kind::boolean:
        return boolean_;
    case Kind::integer:
        return integer_ != 0;
    case Kind::number:
        return number_ != 0;
    case Kind::string:
        return !string_->empty();
    case Kind::array:
        return !array_->empty();
    case Kind::object:
        // A namespace is true even with no entries, unlike an empty dict.
        return namespace_ || !object_->items.empty();
    case Kind::function:
        return true;
    }
    return false;
}

// Writes a double as Python's repr does, so a whole number keeps its ".0". The number is split
// into bare digits and a decimal exponent, then the point is placed again by hand. 1234.5 becomes
// 1.2345e+03, that is digits 12345 and exponent 3, and comes out as 1234.5.
std::string formatFloat(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // Positive and negative zero compare equal, so the sign has to be read from the sign bit.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then Python's choice between fixed and scientific.
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    // That is at most 17 digits plus sign, point and exponent, well within the 64 bytes.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    // stoi accepts the leading sign and zeros, so "+03" gives 3 and "-05" gives -5.
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    std::string out = negative ? "-" : "";
    // Scientific form is used below 1e-4 and from 1e16 upward: 0.0001 stays fixed, 0.00001 becomes
    // 1e-05, and 1e16 becomes 1e+16. The exponent has at least two digits.
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char expBuf[16];
        std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        out += expBuf;
    } else if (exponent < 0) {
        // The zeros between the point and the first digit number one less than the negated
        // exponent: 0.0012 has digits 12 and exponent -3, giving "0." + "00" + "12".
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // An exponent of e means e + 1 digits stand before the point. If there are fewer digits
        // than that, zeros fill the gap: 100.0 has the single digit 1 and exponent 2, so two zeros
        // and ".0" are added.
        const auto intDigits = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= intDigits) {
            out += digits + std::string(intDigits - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
        }
    }
    return out;
}

namespace {

// Appends `s` to `out`, each byte `escape` writes something for replaced by that, the runs
// between them appended whole (so that a long string costs its length, not a step per byte).
template <class Escape> void appendEscaped(const std::string& s, TextBuilder& out, Escape escape) {
    // `run` is the start of the text not yet written. For a, newline, b: at index 1 the "a" is
    // flushed, then the escape is written and run becomes 2, and the final append writes "b".
    std::size_t run = 0;
    char buf[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::string_view replaced = escape(static_cast<unsigned char>(s[i]), buf);
        // A view with a null data pointer means the byte stays as it is. A replacement may point
        // into buf, which the next call can overwrite, so it is appended straight away.
        if (replaced.data() == nullptr) continue;
        out += std::string_view(s).substr(run, i - run);
        out += replaced;
        run = i + 1;
    }
    // When the last byte was replaced, run equals s.size(); substr accepts that position and
    // yields an empty view.
    out += std::string_view(s).substr(run);
}

void pythonQuote(const std::string& s, TextBuilder& out) {
    // Python prefers single quotes unless the text has a single quote and no double quote.
    const bool useDouble = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = useDouble ? '"' : '\'';
    out += q;
    appendEscaped(s, out, [q](unsigned char c, char* buf) -> std::string_view {
        switch (c) {
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            // Only the quote chosen as delimiter is escaped. Text with both kinds is put in single
            // quotes, so its single quotes get a backslash and its double quotes stay bare.
            if (c == static_cast<unsigned char>(q)) {
                buf[0] = '\\';
                buf[1] = static_cast<char>(c);
                return {buf, 2};
            }
            // Bytes from 0x80 up pass through untouched, which keeps UTF-8 text readable. The byte
            // arrives as unsigned char; as a signed char it would be negative and wrongly count as
            // below 0x20.
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, 8, "\\x%02x", c);
                return {buf, 4};
            }
            return {};
        }
    });
    out += q;
}

void jsonString(const std::string& s, TextBuilder& out) {
    out += '"';
    appendEscaped(s, out, [](unsigned char c, char* buf) -> std::string_view {
        switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        default:
            if (c < 0x20) {
                std::snprintf(buf, 8, "\\u%04x", c);
                return {buf, 6};
            }
            return {};
        }
    });
    out += '"';
}

// Recursive JSON writer. A negative indent puts everything on one line with ", " between items;
// zero or more starts a new line per item, indented by indent times level spaces. With indent 2,
// items of the outermost list get 2 spaces and its closing bracket none. If a nested value can't
// be written it throws, and the text produced so far is already in `out`.
void toJsonInto(const Value& v, int indent, bool sortKeys, int level, TextBuilder& out) {
    auto newline = [&](int l) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(l), ' ');
    };
    switch (v.kind()) {
    case Value::Kind::none:
        out += "null";
        return;
    case Value::Kind::boolean:
        out += v.boolean() ? "true" : "false";
        return;
    case Value::Kind::integer:
        out += std::to_string(v.integer());
        return;
    case Value::Kind::number: {
        double d = v.number();
        // JSON has no notation for these, so the names Python's json module writes are used.
        // Finite numbers share formatFloat with the Python-style output.
        out += std::isnan(d)   ? "NaN"
               : std::isinf(d) ? (d > 0 ? "Infinity" : "-Infinity")
                               : formatFloat(d);
        return;
    }
    case Value::Kind::string:
        jsonString(v.string(), out);
        return;
    case Value::Kind::array: {
        if (v.array().empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v.array()) {
            if (!first) out += indent < 0 ? ", " : ",";
            first = false;
            newline(level + 1);
            toJsonInto(item, indent, sortKeys, level + 1, out);
        }
        newline(level);
        out += ']';
        return;
    }
    case Value::Kind::object: {
        if (v.isNamespace())
            throw std::runtime_error("Object of type Namespace is not JSON serializable");
        if (v.object().items.empty()) {
            out += "{}";
            return;
        }
        // Sorting works on pointers, so no entry is copied and the object itself keeps its
        // insertion order.
        std::vector<const std::pair<std::string, Value>*> items;
        out.budget().charge(static_cast<std::int64_t>(v.object().items.size()));
        for (const auto& item : v.object().items)
            items.push_back(&item);
        if (sortKeys)
            std::stable_sort(items.begin(), items.end(), [&out](auto* a, auto* b) {
                // A key comparison can read as far as the shorter key, so that length is charged
                // for every comparison the sort makes.
                out.budget().chargeBytes(std::min(a->first.size(), b->first.size()));
                return a->first < b->first;
            });
        out += '{';
        bool first = true;
        for (const auto* item : items) {
            if (!first) out += indent < 0 ? ", " : ",";
            first = false;
            newline(level + 1);
            jsonString(item->first, out);
            out += ": ";
            toJsonInto(item->second, indent, sortKeys, level + 1, out);
        }
        newline(level);
        out += '}';
        return;
    }
    default:
        throw std::runtime_error("Object of type " + v.typeName() + " is not JSON serializable");
    }
}

} // namespace

// Top-level output: a string is written bare here but quoted once it sits inside a container, so
// 'a' prints as a while a list holding it prints as ['a'].
void Value::print(TextBuilder& out) const {
    switch (kind_) {
    case Kind::undefined:
        return;
    case Kind::string:
        out += *string_;
        return;
    default:
        printRepr(out);
    }
}

// An undefined value writes nothing, even as an item between separators.
void Value::printRepr(TextBuilder& out) const {
    switch (kind_) {
    case Kind::undefined:
        return;
    case Kind::none:
        out += "None";
        return;
    case Kind::boolean:
        out += boolean_ ? "True" : "False";
        return;
    case Kind::integer:
        out += std::to_string(integer_);
        return;
    case Kind::number:
        out += formatFloat(number_);
        return;
    case Kind::string:
        pythonQuote(*string_, out);
        return;
    case Kind::array: {
        out += tuple_ ? "(" : "[";
        for (std::size_t i = 0; i < array_->size(); ++i) {
            if (i) out += ", ";
            (*array_)[i].printRepr(out);
        }
        // A one-item tuple needs the trailing comma, as in (1,), to differ from a parenthesized
        // value.
        if (tuple_ && array_->size() == 1) out += ",";
        out += tuple_ ? ")" : "]";
        return;
    }
    case Kind::object: {
        // The contents are not visited, so a namespace that can be reached from its own entries
        // does not cause endless recursion.
        if (namespace_) {
            out += "<Namespace>";
            return;
        }
        out += "{";
        bool first = true;
        for (const auto& [k, v] : object_->items) {
            if (!first) out += ", ";
            pythonQuote(k, out);
            out += ": ";
            v.printRepr(out);
            first = false;
        }
        out += "}";
        return;
    }
    case Kind::function:
        out += "<function ";
        out += *string_;
        out += ">";
        return;
    }
}

void Value::printJson(TextBuilder& out, int indent, bool sortKeys) const {
    toJsonInto(*this, indent, sortKeys, 0, out);
}

// Python's names for the kinds, used in the error messages of JSON output and ordering.
std::string Value::typeName() const {
    switch (kind_) {
    case Kind::undefined:
        return "Undefined";
    case Kind::none:
        return "NoneType";
    case Kind::boolean:
        return "bool";
    case Kind::integer:
        return "int";
    case Kind::number:
        return "float";
    case Kind::string:
        return "str";
    case Kind::array:
        return "list";
    case Kind::object:
        return namespace_ ? "Namespace" : "dict";
    case Kind::function:
        return "function";
    }
    return "";
}

// Converts bottom-up: children become Values first, then the container constructor checks size and
// depth. Strings pass the length check in the same way, so oversized input throws from here.
Value Value::fromJson(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return none();
    case nlohmann::json::value_t::boolean:
        return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
        return Value(json.get<double>());
    case nlohmann::json::value_t::string:
        return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array a;
        for (const auto& item : json)
            a.push_back(fromJson(item));
        return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        Object o;
        // Keys of a parsed JSON object are already unique, so entries are appended directly;
        // calling set() would scan all earlier entries for each new one.
        for (const auto& [k, v] : json.items())
            o.items.emplace_back(k, fromJson(v));
        return Value(std::move(o));
    }
    default:
        return Value();
    }
}

// Deep equality that charges one step per pair of values visited, plus extra for strings and key
// lookups. Kinds that don't match are unequal rather than an error, in contrast to compare().
bool Value::equal(const Value& a, const Value& b, Budget& budget) {
    budget.charge(1);
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared exactly. As doubles, 9007199254740992 and 9007199254740993
        // would come out equal.
        if (a.kind() == Value::Kind::integer && b.kind() == Value::Kind::integer)
            return a.integer() == b.integer();
        return a.number() == b.number();
    }
    // Booleans compare as the integers 0 and 1, as in Python.
    if ((a.kind() == Value::Kind::boolean && b.isNumber()) ||
        (b.kind() == Value::Kind::boolean && a.isNumber())) {
        double x = a.kind() == Value::Kind::boolean ? (a.boolean() ? 1 : 0) : a.number();
        double y = b.kind() == Value::Kind::boolean ? (b.boolean() ? 1 : 0) : b.number();
        return x == y;
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::undefined:
    case Value::Kind::none:
        return true;
    case Value::Kind::boolean:
        return a.boolean() == b.boolean();
    case Value::Kind::string:
        // Differing lengths settle the answer without reading the text, so bytes are charged only
        // when the contents are really compared.
        if (a.string().size() != b.string().size()) return false;
        budget.chargeBytes(a.string().size());
        return a.string() == b.string();
    case Value::Kind::array: {
        const auto& x = a.array();
        const auto& y = b.array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i], budget)) return false;
        return true;
    }
    case Value::Kind::object: {
        // A namespace is equal only to itself, as in Python.
        if (a.isNamespace() || b.isNamespace()) return &a.object() == &b.object();
        if (a.object().items.size() != b.object().items.size()) return false;
        // Entry order doesn't matter: each key of `a` is looked up in `b`, and equal sizes with
        // unique keys rule out extra entries in `b`. Every lookup is a linear scan, hence the
        // charge of b's full size per key; two dicts of 100 keys can cost 10,000 steps for lookups
        // alone.
        for (const auto& [k, v] : a.object().items) {
            budget.charge(static_cast<std::int64_t>(b.object().items.size()));
            const Value* other = b.object().find(k);
            if (!other || !equal(*other, v, budget)) return false;
        }
        return true;
    }
    case Value::Kind::function:
        return &a.callable() == &b.callable();
    default:
        return false;
    }
}

// Three-way ordering that returns -1, 0 or 1. Numbers and booleans order together, strings order
// by bytes, and lists order by their first differing item; any other pairing throws.
int Value::compare(const Value& a, const Value& b, Budget& budget) {
    budget.charge(1);
    auto numeric = [](const Value& v) { return v.isNumber() || v.kind() == Kind::boolean; };
    if (numeric(a) && numeric(b)) {
        double x = a.kind() == Kind::boolean ? a.boolean() : a.number();
        double y = b.kind() == Kind::boolean ? b.boolean() : b.number();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        budget.chargeBytes(std::min(a.string().size(), b.string().size()));
        const int c = a.string().compare(b.string());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.isArray() && b.isArray()) {
        const auto& x = a.array();
        const auto& y = b.array();
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            // Equal items are skipped before any ordering is attempted, so items without an order,
            // such as none, are fine as long as they match. [none, 1] against [none, 2] is decided
            // by 1 and 2 and gives -1, whereas none against 1 throws.
            if (equal(x[i], y[i], budget)) continue;
            return compare(x[i], y[i], budget);
        }
        // With no differing item in the shared part, the shorter list comes first: [1] sorts
        // before [1, 2].
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    throw std::runtime_error("'<' not supported between instances of '" + a.typeName() + "' and '" +
                             b.typeName() + "'");
}

// A value passed by position wins over one passed by name. When neither is present a
// default-constructed Value is returned instead of an error, so the caller has to handle a missing
// argument.
Value CallArguments::get(std::size_t index, const char* name) const {
    if (index < positional.size()) return positional[index];
    for (const auto& [k, v] : named)
        if (k == name) return v;
    return Value();
}

} // namespace quillora::platform::llm::jinja
