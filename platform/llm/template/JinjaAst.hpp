#pragma once

#include "platform/llm/template/JinjaValue.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillora::platform::llm::jinja {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One expression node. `name` holds the variable, attribute, filter, test or operator name;
// `children` the operands in the order the kind documents.
struct Expr {
    enum class Kind {
        literal,   // value
        name,      // name
        list,      // children: items
        tuple,     // children: items
        dict,      // children: key, value, key, value, ...
        attribute, // children: object; name: attribute
        subscript, // children: object, index
        slice,     // children: object, start, stop, step (each may be null)
        call,      // children: callee, positional arguments; named: keyword arguments
        filter,    // children: operand, arguments; named; name: filter
        test,      // children: operand, arguments; name: test; negated for "is not"
        unary,     // children: operand; name: "not", "-", "+"
        binary,    // children: left, right; name: operator ("and", "in", "not in", "==", "~", ...)
        conditional, // children: value, condition, otherwise (may be null)
    };
    Kind kind;
    int line = 0;
    Value value;
    std::string name;
    bool negated = false;
    std::vector<ExprPtr> children;
    std::vector<std::pair<std::string, ExprPtr>> named;

    Expr() = default;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    // A long chain of operators is a tree as deep as the chain is long: it is taken apart
    // one level at a time, so that freeing it cannot run out of stack.
    ~Expr() {
        std::vector<ExprPtr> pending;
        const auto detach = [&pending](Expr& e) {
            for (auto& c : e.children)
                if (c) pending.push_back(std::move(c));
            for (auto& [_, c] : e.named)
                if (c) pending.push_back(std::move(c));
        };
        detach(*this);
        while (!pending.empty()) {
            ExprPtr e = std::move(pending.back());
            pending.pop_back();
            detach(*e);
        }
    }
};

struct Node;
using NodePtr = std::unique_ptr<Node>;
using Body = std::vector<NodePtr>;

struct Node {
    enum class Kind {
        text,
        output,
        branch,
        loop,
        assign,
        assignBlock,
        breakLoop,
        continueLoop,
        macro,
        scope
    };
    Kind kind;
    int line = 0;
    std::string text;                               // text
    ExprPtr expr;                                   // output, assign value, loop iterable
    std::vector<std::pair<ExprPtr, Body>> branches; // branch: condition and body per if/elif
    Body body;                                      // loop, assignBlock, macro, scope; branch: else
    Body otherwise;                                 // loop: else
    ExprPtr condition;                              // loop: "if" filter
    std::vector<std::string> targets;               // loop, assign, assignBlock: names
    std::string attribute;                          // assign: "ns.attr" form
    std::vector<std::pair<std::string, ExprPtr>> params; // macro: parameters with defaults
};

} // namespace quillora::platform::llm::jinja
