#pragma once

#include "platform/llm/template/JinjaBudget.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillora::platform::llm::jinja {

class Value;
using Array = std::vector<Value>;

// A dict that keeps insertion order, as the template language's dicts do.
struct Object {
    std::vector<std::pair<std::string, Value>> items;
    const Value* find(const std::string& key) const;
    Value* find(const std::string& key);
    void set(const std::string& key, Value value);
};

struct CallArguments;
using Function = std::function<Value(CallArguments&)>;

// A value of the template language, with the semantics the templates were written against:
// truthiness, printing, equality and ordering as in Python.
class Value {
public:
    enum class Kind { undefined, none, boolean, integer, number, string, array, object, function };

    Value() = default; // undefined
    static Value none();
    Value(bool b);
    Value(std::int64_t i);
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(double d);
    Value(std::string s);
    Value(const char* s) : Value(std::string(s)) {}
    Value(Array a);
    Value(Object o);
    static Value namespaceObject(Object o); // the mutable result of namespace(...)
    static Value tuple(Array a);            // an array that prints as (a, b)
    static Value function(std::string name, Function f);

    Kind kind() const { return kind_; }
    bool isUndefined() const { return kind_ == Kind::undefined; }
    bool isNone() const { return kind_ == Kind::none; }
    bool isString() const { return kind_ == Kind::string; }
    bool isNumber() const { return kind_ == Kind::integer || kind_ == Kind::number; }
    bool isArray() const { return kind_ == Kind::array; }
    bool isObject() const { return kind_ == Kind::object; }
    bool isNamespace() const { return kind_ == Kind::object && namespace_; }
    bool isTuple() const { return kind_ == Kind::array && tuple_; }
    bool isFunction() const { return kind_ == Kind::function; }

    bool boolean() const { return boolean_; }
    std::int64_t integer() const { return integer_; }
    double number() const {
        return kind_ == Kind::integer ? static_cast<double>(integer_) : number_;
    }
    const std::string& string() const { return *string_; }
    const Array& array() const { return *array_; }
    const Object& object() const { return *object_; }
    Object& mutableObject() const { return *object_; }
    const Function& callable() const { return *function_; }
    const std::string& functionName() const { return *string_; }

    bool truthy() const;
    // Printing goes through a builder, which asks the render's budget before each piece, so
    // a long list of long strings is refused before it is printed.
    // What {{ value }} prints (Python's str()).
    void print(TextBuilder& out) const;
    // Python's repr(), used inside printed lists and dicts.
    void printRepr(TextBuilder& out) const;
    // JSON as Python's json.dumps(ensure_ascii=False) writes it; indent < 0 is one line.
    // Throws std::runtime_error for values JSON cannot hold.
    void printJson(TextBuilder& out, int indent = -1, bool sortKeys = false) const;
    std::string typeName() const;

    static Value fromJson(const nlohmann::json& json);

    // How deep lists and dicts may nest. Printing, comparing, serialising and freeing a value
    // recurse through it, so a template that wraps a list in a list in a loop must stop long
    // before the stack does. A namespace counts as a leaf: those operations do not look into
    // it (it compares by identity and is not JSON), and it alone can change after it is made.
    static constexpr int maxDepth = 500;
    // The longest string and list a value may be (Budget says why). Operations ask the
    // budget before they build; the constructors check again for values made from outside
    // the render (message contents, the context).
    static constexpr std::size_t maxLength = Budget::maxLength;
    static constexpr std::size_t maxItems = Budget::maxItems;
    int depth() const { return depth_; }

    // Python equality and ordering, each step of the walk through lists, dicts and strings
    // charged to `budget`; compare throws std::runtime_error for values that have no order.
    static bool equal(const Value& a, const Value& b, Budget& budget);
    static int compare(const Value& a, const Value& b, Budget& budget);

private:
    Kind kind_ = Kind::undefined;
    bool boolean_ = false;
    bool namespace_ = false;
    bool tuple_ = false;
    int depth_ = 0;
    std::int64_t integer_ = 0;
    double number_ = 0;
    std::shared_ptr<const std::string> string_;
    std::shared_ptr<Array> array_;
    std::shared_ptr<Object> object_;
    std::shared_ptr<const Function> function_;
};

struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;
    // The positional argument `index` or the named one, or undefined.
    Value get(std::size_t index, const char* name) const;
};

// Python's repr of a float ("1.0", "0.1", "1e+16").
std::string formatFloat(double d);

} // namespace quillora::platform::llm::jinja
