/*
 * Builds the syntax tree of a chat template from its tokens by recursive descent. Bodies and
 * statements call one another for nested blocks, and expressions go through one method per
 * precedence level, from the conditional down to literals, names and brackets. They all share one
 * position in the token list, which moves forward as tokens are taken. A body stops in front of
 * the tag that ends it, and the statement that asked for the body consumes that tag. Filter and
 * test names are checked while parsing, so an unknown one fails even in a branch that would never
 * be rendered.
 */
#include "platform/llm/template/JinjaParser.hpp"

#include "platform/llm/ModelContainer.hpp"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace quillora::platform::llm::jinja {
namespace {

using T = Token::Type;

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    Body parseAll() {
        // With no stop names, only the end token finishes this body. A stray "endif" goes to
        // parseStatement and is refused there as an unknown statement.
        Body body = parseBody({});
        if (peek().type != T::end) fail("多余的 " + peekStatementName());
        return body;
    }

private:
    // Reports the line of the next unread token, so the position at the time of the call decides
    // which line the user sees.
    [[noreturn]] void fail(const std::string& what) const {
        throw ModelLoadError("聊天模板语法错误（第 " + std::to_string(peek().line) + " 行）：" +
                             what);
    }
    // Brackets, unary operators and statements inside one another, as deep as the parser
    // recursion may go; real templates stay within a dozen.
    static constexpr int maxNesting = 200;

    // Counts one level of nesting for as long as it lives.
    class Nested {
    public:
        // Held by parseStatement, parseExpression, parseNot and the sign branch of parseUnary.
        // Every recursive path passes through one of them, so level 201 ends in an error instead
        // of exhausting the stack. If this throws, the destructor does not run, but the exception
        // ends the parse anyway.
        explicit Nested(Parser& p) : p_(p) {
            if (++p_.nesting_ > maxNesting) p_.fail("嵌套层次过深");
        }
        ~Nested() { --p_.nesting_; }
        // A copy would lower the counter a second time when destroyed.
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        Parser& p_;
    };

    // An integer literal; Python's have no bound, ours are 64-bit.
    std::int64_t integerLiteral(const std::string& digits) {
        std::int64_t value = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Both tests are needed: ec reports a value beyond 64 bits, and ptr shows whether all
        // characters were used. The digits carry no sign, so 9223372036854775807 is the largest
        // literal accepted.
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
            fail("整数 " + digits + " 超出 64 位范围");
        return value;
    }

    // A float literal past a double's range: strtod in the C locale rounds it to infinity or
    // to zero as Python does (from_chars only reports it).
    static double outOfRange(const std::string& digits) {
        // Created on first use and kept for the life of the process. Plain strtod follows the
        // current locale; where that writes decimals with a comma, it would stop at the dot of
        // "1.5e400".
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        return strtod_l(digits.c_str(), nullptr, c);
    }

    // Looking past the end gives the last token, the lexer's end token, so callers can look ahead
    // without checking bounds. The list must not be empty, or size() - 1 would wrap around.
    const Token& peek(std::size_t ahead = 0) const {
        return t_[std::min(i_ + ahead, t_.size() - 1)];
    }
    // The reference points into t_, which does not change after construction, so it stays valid
    // while parsing goes on.
    const Token& take() { return t_[std::min(i_++, t_.size() - 1)]; }
    // The type is compared as well, so a string literal holding "+" is not taken for the operator.
    bool isOp(const char* op, std::size_t ahead = 0) const {
        return peek(ahead).type == T::op && peek(ahead).value == op;
    }
    // Keywords arrive from the lexer as ordinary names; only the place where this is asked makes a
    // word a keyword.
    bool isName(const char* name, std::size_t ahead = 0) const {
        return peek(ahead).type == T::name && peek(ahead).value == name;
    }
    void expectOp(const char* op) {
        if (!isOp(op)) fail(std::string("此处应为 “") + op + "”");
        ++i_;
    }
    void expectName(const char* name) {
        if (!isName(name)) fail(std::string("此处应为 “") + name + "”");
        ++i_;
    }
    // Takes any name, keywords included, so an attribute may be called "if" or "in".
    std::string expectIdentifier() {
        if (peek().type != T::name) fail("此处应为名称");
        return take().value;
    }
    void expectBlockEnd() {
        if (peek().type != T::blockEnd) fail("标签中有多余的内容");
        ++i_;
    }
    std::string peekStatementName() const {
        return peek().type == T::blockBegin && peek(1).type == T::name ? "“" + peek(1).value + "”"
                                                                       : "内容";
    }

    // Parses until a block tag whose statement name is one of `stops` (left unconsumed).
    Body parseBody(const std::set<std::string>& stops) {
        Body body;
        while (true) {
            // Still names the opening token after i_ has moved on, so the node gets the line where
            // its tag began.
            const Token& tok = peek();
            if (tok.type == T::end) {
                // The set is sorted, and "else" and "elif" come before any "end..." name, so the
                // last element is the closing tag: {"elif", "else", "endif"} reports "endif".
                if (!stops.empty()) fail("缺少 " + *stops.rbegin());
                return body;
            }
            if (tok.type == T::text) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::text;
                n->line = tok.line;
                n->text = take().value;
                body.push_back(std::move(n));
            } else if (tok.type == T::variableBegin) {
                ++i_;
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::output;
                n->line = tok.line;
                n->expr = parseExpression();
                if (peek().type != T::variableEnd) fail("输出标签中有多余的内容");
                ++i_;
                body.push_back(std::move(n));
            } else if (tok.type == T::blockBegin) {
                if (peek(1).type != T::name) fail("标签中缺少语句名");
                // Neither the block opener nor the name is consumed. Callers read the name to see
                // which stop was met, or skip both with i_ += 2.
                if (stops.count(peek(1).value)) return body;
                ++i_;
                body.push_back(parseStatement());
            } else {
                fail("意外的内容");
            }
        }
    }

    // Starts at the keyword, with the block opener already taken, and returns after the end of the
    // whole statement, closing tag included.
    NodePtr parseStatement() {
        const Nested nested(*this);
        const int line = peek().line;
        const std::string keyword = take().value;
        auto n = std::make_unique<Node>();
        n->line = line;
        if (keyword == "if") {
            n->kind = Node::Kind::branch;
            ExprPtr cond = parseExpression();
            expectBlockEnd();
            while (true) {
                // Each round pairs the pending condition with its body, then elif supplies the
                // next condition. "{% if a %}A{% elif b %}B{% else %}C{% endif %}" gives the
                // branches (a, A) and (b, B), with C in n->body.
                Body b = parseBody({"elif", "else", "endif"});
                n->branches.emplace_back(std::move(cond), std::move(b));
                ++i_; // blockBegin
                const std::string which = take().value;
                if (which == "elif") {
                    cond = parseExpression();
                    expectBlockEnd();
                    continue;
                }
                if (which == "else") {
                    expectBlockEnd();
                    n->body = parseBody({"endif"});
                    // Skips the opener and "endif", which brings this path to the same place as a
                    // direct endif, whose name was taken above. The expectBlockEnd below serves
                    // both.
                    i_ += 2;
                }
                expectBlockEnd();
                break;
            }
        } else if (keyword == "for") {
            n->kind = Node::Kind::loop;
            n->targets.push_back(expectIdentifier());
            while (isOp(",")) {
                ++i_;
                n->targets.push_back(expectIdentifier());
            }
            expectName("in");
            // Inline conditionals are off here because an "if" after the iterable starts the
            // loop's filter: "for m in messages if m.content".
            n->expr = parseExpression(false);
            if (isName("if")) {
                ++i_;
                n->condition = parseExpression(false);
            }
            if (isName("recursive")) fail("不支持递归循环");
            expectBlockEnd();
            n->body = parseBody({"else", "endfor"});
            // parseBody stopped at a block opener, so the name that tells else from endfor is one
            // token further.
            if (isName("else", 1)) {
                i_ += 2;
                expectBlockEnd();
                n->otherwise = parseBody({"endfor"});
            }
            i_ += 2;
            expectBlockEnd();
        } else if (keyword == "set") {
            std::string first = expectIdentifier();
            // The dotted form sets one attribute: targets holds the object's name and attribute
            // the field, as in "set ns.found = true".
            if (isOp(".")) {
                ++i_;
                n->kind = Node::Kind::assign;
                n->targets.push_back(first);
                n->attribute = expectIdentifier();
                expectOp("=");
                n->expr = parseExpression();
                expectBlockEnd();
            } else {
                n->targets.push_back(first);
                while (isOp(",")) {
                    ++i_;
                    n->targets.push_back(expectIdentifier());
                }
                // Without "=" the tag opens a block that runs to endset, and its body takes the
                // place of the expression. That is why it allows one name only.
                if (isOp("=")) {
                    ++i_;
                    n->kind = Node::Kind::assign;
                    n->expr = parseTupleOrExpression();
                    expectBlockEnd();
                } else {
                    if (n->targets.size() != 1) fail("块赋值只能有一个名称");
                    if (isOp("|")) fail("不支持带过滤器的块赋值");
                    n->kind = Node::Kind::assignBlock;
                    expectBlockEnd();
                    n->body = parseBody({"endset"});
                    i_ += 2;
                    expectBlockEnd();
                }
            }
        } else if (keyword == "break" || keyword == "continue") {
            n->kind = keyword == "break" ? Node::Kind::breakLoop : Node::Kind::continueLoop;
            expectBlockEnd();
        } else if (keyword == "macro") {
            n->kind = Node::Kind::macro;
            n->text = expectIdentifier();
            expectOp("(");
            while (!isOp(")")) {
                std::string param = expectIdentifier();
                // Stays null for a parameter without a default, which sets it apart from one whose
                // default is none.
                ExprPtr fallback;
                if (isOp("=")) {
                    ++i_;
                    fallback = parseExpression();
                }
                n->params.emplace_back(param, std::move(fallback));
                // After a comma the loop tests for ")" again, so a trailing comma is accepted.
                if (!isOp(",")) break;
                ++i_;
            }
            expectOp(")");
            expectBlockEnd();
            n->body = parseBody({"endmacro"});
            i_ += 2;
            expectBlockEnd();
        } else if (keyword == "generation") {
            // The training-mask marker some templates carry; renders its body unchanged.
            n->kind = Node::Kind::scope;
            expectBlockEnd();
            n->body = parseBody({"endgeneration"});
            i_ += 2;
            expectBlockEnd();
        } else {
            // Steps back onto the keyword so that fail reports the line of that word.
            --i_;
            fail("不支持的模板语句 “" + keyword + "”");
        }
        return n;
    }

    ExprPtr make(Expr::Kind kind, int line) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = line;
        return e;
    }

    // "a, b" without brackets, as the right side of set.
    ExprPtr parseTupleOrExpression() {
        const int line = peek().line;
        ExprPtr first = parseExpression();
        // No comma means no tuple: the right side of "set a = 1" is the bare literal, while "set
        // a, b = 1, 2" gets a tuple of two children.
        if (!isOp(",")) return first;
        auto tuple = make(Expr::Kind::tuple, line);
        tuple->children.push_back(std::move(first));
        while (isOp(",")) {
            ++i_;
            tuple->children.push_back(parseExpression());
        }
        return tuple;
    }

    // The top of the precedence chain. Callers that pass false get everything up to an "if", which
    // stays unread for them.
    ExprPtr parseExpression(bool withConditional = true) {
        const Nested nested(*this);
        ExprPtr e = parseOr();
        if (!withConditional) return e;
        while (isName("if")) {
            const int line = take().line;
            auto c = make(Expr::Kind::conditional, line);
            // The children are value, condition, alternative, in that order: "a if c else b"
            // stores a, c, b. Without else the third is null, so there are three in either case.
            c->children.push_back(std::move(e));
            c->children.push_back(parseOr());
            if (isName("else")) {
                ++i_;
                // A full expression, so a second conditional after else nests inside the first: "a
                // if c else b if d else e" reads as a if c else (b if d else e).
                c->children.push_back(parseExpression());
            } else {
                c->children.push_back(nullptr);
            }
            e = std::move(c);
        }
        return e;
    }

    // Operators of the two-operand levels all have this shape: the operator's text in name, then
    // left and right.
    ExprPtr binary(const std::string& op, ExprPtr left, ExprPtr right, int line) {
        auto b = make(Expr::Kind::binary, line);
        b->name = op;
        b->children.push_back(std::move(left));
        b->children.push_back(std::move(right));
        return b;
    }

    // From here each level parses its operands with the next tighter one and folds repeats to the
    // left. "a or b and c" becomes or(a, and(b, c)), since parseAnd has taken "b and c" before the
    // "or" node is made.
    ExprPtr parseOr() {
        ExprPtr left = parseAnd();
        while (isName("or")) {
            const int line = take().line;
            left = binary("or", std::move(left), parseAnd(), line);
        }
        return left;
    }
    ExprPtr parseAnd() {
        ExprPtr left = parseNot();
        while (isName("and")) {
            const int line = take().line;
            left = binary("and", std::move(left), parseNot(), line);
        }
        return left;
    }
    // Stands above comparison, so "not a == b" negates the whole comparison. It calls itself for
    // "not not a", hence the nesting count.
    ExprPtr parseNot() {
        if (isName("not")) {
            const Nested nested(*this);
            const int line = take().line;
            auto u = make(Expr::Kind::unary, line);
            u->name = "not";
            u->children.push_back(parseNot());
            return u;
        }
        return parseCompare();
    }
    ExprPtr parseCompare() {
        ExprPtr left = parseMath1();
        while (true) {
            const int line = peek().line;
            std::string op;
            if (peek().type == T::op &&
                (peek().value == "==" || peek().value == "!=" || peek().value == "<" ||
                 peek().value == ">" || peek().value == "<=" || peek().value == ">=")) {
                op = take().value;
            } else if (isName("in")) {
                ++i_;
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                i_ += 2;
                op = "not in";
            } else {
                return left;
            }
            // Chains (a < b < c) are rare in templates; they read as (a < b) < c here.
            left = binary(op, std::move(left), parseMath1(), line);
        }
    }
    ExprPtr parseMath1() {
        ExprPtr left = parseConcat();
        while (isOp("+") || isOp("-")) {
            const int line = peek().line;
            std::string op = take().value;
            left = binary(op, std::move(left), parseConcat(), line);
        }
        return left;
    }
    // Binds tighter than "+" and "-" but looser than "*": "1 + 2 ~ 3" reads as 1 + (2 ~ 3).
    ExprPtr parseConcat() {
        ExprPtr left = parseMath2();
        while (isOp("~")) {
            const int line = take().line;
            left = binary("~", std::move(left), parseMath2(), line);
        }
        return left;
    }
    ExprPtr parseMath2() {
        ExprPtr left = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            const int line = peek().line;
            std::string op = take().value;
            left = binary(op, std::move(left), parsePow(), line);
        }
        return left;
    }
    // Groups to the left, unlike Python: "2 ** 3 ** 2" is (2 ** 3) ** 2. A sign is taken by
    // parseUnary first, so "-2 ** 2" raises -2.
    ExprPtr parsePow() {
        ExprPtr left = parseUnary();
        while (isOp("**")) {
            const int line = take().line;
            left = binary("**", std::move(left), parseUnary(), line);
        }
        return left;
    }
    // The operand of a sign is parsed without filters, and the filters are applied to the signed
    // result: "-x|abs" is abs(-x). Since filters are read here, below the operators, "a + b|trim"
    // trims only b.
    ExprPtr parseUnary(bool withFilter = true) {
        ExprPtr e;
        if (isOp("-") || isOp("+")) {
            const Nested nested(*this);
            const int line = peek().line;
            auto u = make(Expr::Kind::unary, line);
            u->name = take().value;
            u->children.push_back(parseUnary(false));
            e = std::move(u);
        } else {
            e = parsePostfix(parsePrimary());
        }
        return withFilter ? parseFilters(std::move(e)) : std::move(e);
    }

    ExprPtr parsePrimary() {
        const Token& tok = peek();
        const int line = tok.line;
        if (tok.type == T::string) {
            auto e = make(Expr::Kind::literal, line);
            std::string s = take().value;
            // Adjacent literals join, as in Python.
            while (peek().type == T::string)
                s += take().value;
            e->value = Value(std::move(s));
            return e;
        }
        if (tok.type == T::integer) {
            auto e = make(Expr::Kind::literal, line);
            e->value = Value(integerLiteral(take().value));
            return e;
        }
        if (tok.type == T::number) {
            auto e = make(Expr::Kind::literal, line);
            // Out of a double's range is infinity or zero, as in Python.
            const std::string digits = take().value;
            double value = 0;
            const auto parsed =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // from_chars leaves value unchanged when the number does not fit, so the 0 set above
            // would stand for an infinity as well.
            if (parsed.ec == std::errc::result_out_of_range) value = outOfRange(digits);
            e->value = Value(value);
            return e;
        }
        if (tok.type == T::name) {
            // Constants are recognised in both Jinja's and Python's spelling. Any other word turns
            // the node into a name, whose lookup is left to rendering.
            const std::string name = take().value;
            auto e = make(Expr::Kind::literal, line);
            if (name == "true" || name == "True")
                e->value = Value(true);
            else if (name == "false" || name == "False")
                e->value = Value(false);
            else if (name == "none" || name == "None")
                e->value = Value::none();
            else {
                e->kind = Expr::Kind::name;
                e->name = name;
            }
            return e;
        }
        if (isOp("(")) {
            ++i_;
            // Brackets make a tuple only when empty or when a comma appears: "()" has no children,
            // "(a)" is just a, and "(a,)" has one child because the loop below stops at a bracket
            // after a comma.
            if (isOp(")")) {
                ++i_;
                return make(Expr::Kind::tuple, line);
            }
            ExprPtr first = parseExpression();
            if (isOp(")")) {
                ++i_;
                return first;
            }
            auto tuple = make(Expr::Kind::tuple, line);
            tuple->children.push_back(std::move(first));
            while (isOp(",")) {
                ++i_;
                if (isOp(")")) break;
                tuple->children.push_back(parseExpression());
            }
            expectOp(")");
            return tuple;
        }
        if (isOp("[")) {
            ++i_;
            auto list = make(Expr::Kind::list, line);
            while (!isOp("]")) {
                list->children.push_back(parseExpression());
                if (!isOp(",")) break;
                ++i_;
            }
            expectOp("]");
            return list;
        }
        if (isOp("{")) {
            ++i_;
            auto dict = make(Expr::Kind::dict, line);
            while (!isOp("}")) {
                // Keys and values alternate in children: {"a": 1, "b": 2} is stored as "a", 1,
                // "b", 2, so the count is even.
                dict->children.push_back(parseExpression());
                expectOp(":");
                dict->children.push_back(parseExpression());
                if (!isOp(",")) break;
                ++i_;
            }
            expectOp("}");
            return dict;
        }
        fail("此处应为表达式");
    }

    // Appends to a node that already has its first child: the callee, the filter's input or the
    // tested value. Positional arguments therefore start at index 1, and named ones go to named in
    // written order.
    void parseArguments(Expr& call) {
        expectOp("(");
        while (!isOp(")")) {
            // "==" is a token of its own, so f(a == 1) is positional while f(a=1) is named.
            if (peek().type == T::name && isOp("=", 1)) {
                std::string key = take().value;
                ++i_;
                call.named.emplace_back(key, parseExpression());
            } else {
                call.children.push_back(parseExpression());
            }
            if (!isOp(",")) break;
            ++i_;
        }
        expectOp(")");
    }

    // Wraps e once for each suffix, left to right: "a.b[0](x)" is a call on a subscript on an
    // attribute of a.
    ExprPtr parsePostfix(ExprPtr e) {
        while (true) {
            const int line = peek().line;
            if (isOp(".")) {
                ++i_;
                auto a = make(Expr::Kind::attribute, line);
                if (peek().type == T::integer) {
                    // a.0 is a[0]
                    a->kind = Expr::Kind::subscript;
                    a->children.push_back(std::move(e));
                    auto index = make(Expr::Kind::literal, line);
                    index->value = Value(integerLiteral(take().value));
                    a->children.push_back(std::move(index));
                } else {
                    a->name = expectIdentifier();
                    a->children.push_back(std::move(e));
                }
                e = std::move(a);
            } else if (isOp("[")) {
                ++i_;
                // Start, stop and step; each colon moves on to the next. A part left out stays
                // null, so "x[1:]" fills only the first and "x[::2]" only the third.
                ExprPtr parts[3];
                int part = 0;
                bool isSlice = false;
                while (true) {
                    if (isOp(":")) {
                        isSlice = true;
                        ++i_;
                        // Fails on the third colon, before part could index past the array.
                        if (++part > 2) fail("切片的部分过多");
                        continue;
                    }
                    if (isOp("]")) break;
                    // Two expressions with no colon between them, as in "x[1 2]" or "x[1, 2]", end
                    // here.
                    if (parts[part]) fail("此处应为 “]”");
                    parts[part] = parseExpression();
                }
                expectOp("]");
                if (isSlice) {
                    auto s = make(Expr::Kind::slice, line);
                    // A slice has four children, the object and the three parts, with null for the
                    // ones left out.
                    s->children.push_back(std::move(e));
                    for (auto& p : parts)
                        s->children.push_back(std::move(p));
                    e = std::move(s);
                } else {
                    if (!parts[0]) fail("下标不能为空");
                    auto s = make(Expr::Kind::subscript, line);
                    s->children.push_back(std::move(e));
                    s->children.push_back(std::move(parts[0]));
                    e = std::move(s);
                }
            } else if (isOp("(")) {
                auto c = make(Expr::Kind::call, line);
                c->children.push_back(std::move(e));
                parseArguments(*c);
                e = std::move(c);
            } else {
                return e;
            }
        }
    }

    // Filters and tests share the loop and apply in written order: "x|trim|upper" is
    // upper(trim(x)), and "x|length is odd" tests the filtered value.
    ExprPtr parseFilters(ExprPtr e) {
        while (true) {
            const int line = peek().line;
            if (isOp("|")) {
                ++i_;
                auto f = make(Expr::Kind::filter, line);
                f->name = expectIdentifier();
                while (isOp(".")) { // dotted filter names do not exist in our set
                    ++i_;
                    f->name += "." + expectIdentifier();
                }
                if (!isKnownFilter(f->name)) fail("不支持的过滤器 “" + f->name + "”");
                // The input must become the first child before parseArguments adds the others.
                f->children.push_back(std::move(e));
                if (isOp("(")) parseArguments(*f);
                e = std::move(f);
            } else if (isName("is")) {
                ++i_;
                auto t = make(Expr::Kind::test, line);
                if (isName("not")) {
                    ++i_;
                    t->negated = true;
                }
                // "none", "true" and "false" are names here.
                t->name = expectIdentifier();
                if (!isKnownTest(t->name)) fail("不支持的测试 “" + t->name + "”");
                t->children.push_back(std::move(e));
                // A test may take one argument without brackets: "n is divisibleby 3" has the
                // children n and 3. Names that can continue the surrounding expression are
                // excluded, so in "x is defined and y" the "and" is not read as an argument.
                if (isOp("(")) {
                    parseArguments(*t);
                } else if (peek().type == T::string || peek().type == T::integer ||
                           peek().type == T::number ||
                           (peek().type == T::name && !isName("else") && !isName("and") &&
                            !isName("or") && !isName("if") && !isName("is") && !isName("in") &&
                            !isName("not"))) {
                    // Reads a primary with its suffixes but no operators, so in "n is divisibleby
                    // 3 and y" the argument ends at 3.
                    t->children.push_back(parsePostfix(parsePrimary()));
                }
                e = std::move(t);
            } else {
                return e;
            }
        }
    }

    std::vector<Token> t_;
    // Index of the next unread token. It moves forward, except where parseStatement steps back to
    // report an unknown keyword.
    std::size_t i_ = 0;
    // Number of Nested objects alive.
    int nesting_ = 0;
};

} // namespace

// Matches exactly, case included. A dotted name put together by parseFilters is refused, as no
// entry has a dot. A new filter has to be added here as well, or templates using it will not
// parse.
bool isKnownFilter(const std::string& name) {
    static const std::set<std::string> known = {
        "abs",        "capitalize", "count",    "d",       "default", "dictsort", "e",
        "escape",     "first",      "float",    "indent",  "int",     "items",    "join",
        "last",       "length",     "list",     "lower",   "map",     "max",      "min",
        "reject",     "rejectattr", "replace",  "reverse", "round",   "safe",     "select",
        "selectattr", "sort",       "string",   "sum",     "title",   "tojson",   "trim",
        "unique",     "upper",      "wordcount"};
    return known.count(name) > 0;
}

// "==" is an operator token and cannot follow "is", so that entry matches only for a caller
// passing the name as a string.
bool isKnownTest(const std::string& name) {
    static const std::set<std::string> known = {
        "boolean", "callable", "defined",   "divisibleby", "eq",     "equalto",
        "even",    "false",    "float",     "ge",          "gt",     "in",
        "integer", "iterable", "le",        "lower",       "lt",     "mapping",
        "ne",      "none",     "number",    "odd",         "sameas", "sequence",
        "string",  "true",     "undefined", "upper",       "=="};
    return known.count(name) > 0;
}

// Each call has its own tokens and parser, so nothing carries over between templates. Lexing
// finishes before parsing starts, so a lexical error anywhere is reported ahead of a syntax error
// earlier in the source.
Body parseTemplate(std::string_view source) {
    return Parser(tokenize(source)).parseAll();
}

} // namespace quillora::platform::llm::jinja
