/*
 * Converts preference values between their in-memory variant and the JSON kept on disk.
 * UserDefaults turns its whole dictionary into JSON with toJSON() when it saves and rebuilds each
 * member with fromJSON() when it loads. Both functions call themselves for nested arrays and
 * dictionaries. They share two conventions, the "@data" wrapper for bytes and the extra "@" on
 * keys, so a change to one function needs the matching change in the other.
 */
#include "core/Config/DefaultsValue.hpp"

#include "core/Base/Base64.hpp"

namespace quillora {

namespace {
constexpr const char* dataKey = "@data";
}

// Builds an Array of string values, the shape UserDefaults::stringArray() reads back; an empty
// list gives an empty Array.
DefaultsValue::DefaultsValue(const std::vector<std::string>& strings) {
    Array a;
    a.reserve(strings.size());
    for (const auto& s : strings)
        a.emplace_back(s);
    storage_ = std::move(a);
}

DefaultsValue DefaultsValue::data(std::string_view bytes) {
    return DefaultsValue(Data(bytes.begin(), bytes.end()));
}

std::optional<std::string> DefaultsValue::dataAsString() const {
    // The copy goes by range, not by terminator, so zero bytes inside the data survive.
    if (const auto* d = get<Data>()) return std::string(d->begin(), d->end());
    return std::nullopt;
}

nlohmann::json DefaultsValue::toJSON() const {
    using nlohmann::json;
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Data>) {
                // Without this branch json(v) would turn the bytes into an array of numbers, which
                // fromJSON() would read back as an Array.
                return json{{dataKey, base64::encode(std::string_view(
                                          reinterpret_cast<const char*>(v.data()), v.size()))}};
            } else if constexpr (std::is_same_v<T, Array>) {
                // Starting from array() makes an empty list come out as [], where a default json
                // would be null and be dropped on reading.
                json a = json::array();
                for (const auto& item : v)
                    a.push_back(item.toJSON());
                return a;
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                json o = json::object();
                for (const auto& [key, item] : v)
                    o[key.starts_with('@') ? "@" + key : key] = item.toJSON();
                return o;
            } else {
                return json(v);
            }
        },
        storage_);
}

std::optional<DefaultsValue> DefaultsValue::fromJSON(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::boolean:
        return DefaultsValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return DefaultsValue(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        // The parser reports non-negative integers as unsigned, so 5 arrives here and -5 in the
        // case above. Values beyond INT64_MAX become a double, which may round them but keeps them
        // from turning negative.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return DefaultsValue(static_cast<double>(u));
        return DefaultsValue(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float:
        return DefaultsValue(j.get<double>());
    case nlohmann::json::value_t::string:
        return DefaultsValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        // A null item is left out and later ones move up: [1,null,2] gives two elements.
        Array a;
        for (const auto& item : j)
            if (auto v = fromJSON(item)) a.push_back(std::move(*v));
        return DefaultsValue(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        // When the base64 text does not decode, control falls through to the loop below, which
        // skips the key, so the result is an empty Dictionary and not an absent value.
        if (j.size() == 1 && j.contains(dataKey) && j[dataKey].is_string()) {
            if (auto bytes = base64::decode(j[dataKey].get<std::string>())) return data(*bytes);
        }
        Dictionary d;
        // Takes off the "@" that toJSON() added: "@@data" becomes "@data" again.
        for (const auto& [key, item] : j.items()) {
            if (key == dataKey) continue; // a malformed data value: drop it rather than invent one
            if (auto v = fromJSON(item))
                d[key.starts_with("@@") ? key.substr(1) : key] = std::move(*v);
        }
        return DefaultsValue(std::move(d));
    }
    default:
        return std::nullopt;
    }
}

} // namespace quillora
