#include "core/Base/BoundedJSON.hpp"

#include "core/Base/UnicodeText.hpp"

#include <string>

namespace quillora::boundedjson {
namespace {

using Json = nlohmann::json;

// The document builder of nlohmann::json::parse with a depth count in front of it: an event
// that would open one level too many stops the parse.
class DepthLimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    DepthLimitedBuilder(Json& result, bool allowExceptions, int depthLimit)
        : dom_(result, allowExceptions), depthLimit_(depthLimit) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(string_t& value) { return dom_.string(value); }
    bool binary(binary_t& value) { return dom_.binary(value); }
    bool key(string_t& value) { return dom_.key(value); }
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // A template like the builder's own, so that the parser's exception is thrown with its
    // own type (parse_error, out_of_range), not as the base class.
    template <class Error>
    bool parse_error(std::size_t position, const std::string& token, const Error& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    bool enter() {
        if (++depth_ <= depthLimit_) return true;
        tooDeep_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    const int depthLimit_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

} // namespace

Json parse(std::string_view bytes, bool allowExceptions, int depthLimit) {
    // Checked in one pass; copied only when something must be replaced.
    std::string replaced;
    std::string_view text = bytes;
    if (!unicode::isValidUTF8(bytes)) {
        replaced = unicode::lossyUTF8(bytes);
        text = replaced;
    }
    Json result;
    // Malformed text throws from inside sax_parse when exceptions are allowed, with the
    // parser's own message and position.
    DepthLimitedBuilder builder(result, allowExceptions, depthLimit);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    if (parsed) return result;
    // The half-built document is dropped here; nlohmann destroys nested values without
    // recursion, and this one is at most depthLimit deep anyway.
    result = Json(Json::value_t::discarded);
    if (allowExceptions) {
        throw Json::parse_error::create(
            101, 0,
            builder.tooDeep() ? "nesting deeper than " + std::to_string(depthLimit) + " levels"
                              : std::string("not a JSON text"),
            nullptr);
    }
    return result;
}

} // namespace quillora::boundedjson
