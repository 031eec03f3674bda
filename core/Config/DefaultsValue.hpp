#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillora {

// One value of the user-defaults store: the property-list types.
class DefaultsValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;
    using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Array, Dictionary>;

    DefaultsValue() : storage_(false) {}
    DefaultsValue(bool v) : storage_(v) {}
    DefaultsValue(int v) : storage_(static_cast<std::int64_t>(v)) {}
    DefaultsValue(long v) : storage_(static_cast<std::int64_t>(v)) {}
    DefaultsValue(long long v) : storage_(static_cast<std::int64_t>(v)) {}
    DefaultsValue(double v) : storage_(v) {}
    DefaultsValue(const char* v) : storage_(std::string(v)) {}
    DefaultsValue(std::string v) : storage_(std::move(v)) {}
    DefaultsValue(Data v) : storage_(std::move(v)) {}
    DefaultsValue(Array v) : storage_(std::move(v)) {}
    DefaultsValue(Dictionary v) : storage_(std::move(v)) {}
    DefaultsValue(const std::vector<std::string>& strings);

    static DefaultsValue data(std::string_view bytes);

    const Storage& storage() const { return storage_; }
    template <class T> const T* get() const { return std::get_if<T>(&storage_); }
    template <class T> bool is() const { return std::holds_alternative<T>(storage_); }

    // The bytes of a data value as a string (absent for other types).
    std::optional<std::string> dataAsString() const;

    bool operator==(const DefaultsValue& other) const { return storage_ == other.storage_; }

    // The file form. Data is written as {"@data": "<base64>"}; a dictionary key that starts
    // with "@" gets one more "@" so that no dictionary can pass for data.
    nlohmann::json toJSON() const;
    // Absent when the JSON holds a null (which has no property-list form).
    static std::optional<DefaultsValue> fromJSON(const nlohmann::json& json);

private:
    Storage storage_;
};

} // namespace quillora
