#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// Strict readers for settings records: a value of the wrong JSON type makes
// the whole record unreadable (std::runtime_error naming the key).
namespace json_read {

using json = nlohmann::ordered_json;

[[noreturn]] inline void fail(const std::string& key, const char* expected) {
    throw std::runtime_error("\"" + key + "\" must be " + expected);
}

// Present and not null.
inline bool has(const json& object, const std::string& key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

inline bool boolean(const json& value, const std::string& key) {
    if (!value.is_boolean())
        fail(key, "a boolean");
    return value.get<bool>();
}

inline long long integer(const json& value, const std::string& key) {
    if (!value.is_number_integer())
        fail(key, "an integer");
    return value.get<long long>();
}

// A number written with a fraction (13.0); a plain integer is refused.
inline double floating(const json& value, const std::string& key) {
    if (!value.is_number_float())
        fail(key, "a number with a fraction");
    return value.get<double>();
}

inline std::string string(const json& value, const std::string& key) {
    if (!value.is_string())
        fail(key, "a string");
    return value.get<std::string>();
}

inline int index(const json& value, const std::string& key, int count) {
    const long long i = integer(value, key);
    if (i < 0 || i >= count)
        fail(key, "a valid index");
    return static_cast<int>(i);
}

} // namespace json_read
