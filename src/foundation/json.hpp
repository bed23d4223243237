// JSON helpers on nlohmann-json: a parser for outside data that never throws and
// refuses duplicate keys, strict typed readers, and the two writers the program uses.
//
//   auto doc = json::parse(text);              // std::expected<nlohmann::json, json::Error>
//   if (!doc) settings::app_log("x: " + doc.error().message);
//   const nlohmann::json* p = json::member(*doc, "port");
//   auto port = p ? json::as_unsigned<uint16_t>(*p) : std::nullopt;   // 8091 only, not 8091.0
//   std::string line = json::compact(event);   // one line, keys in byte order, NaN -> null
//   std::string file = json::pretty(record);   // ordered_json keeps the record's field order
//
// Typed readers accept exactly the JSON token of their type: an integer reader takes
// only integer tokens (8091.0 and "8091" are refused), an unsigned reader refuses
// negative integers, a signed one refuses integers above its range; a float reader
// takes any number. They work on nlohmann::json and nlohmann::ordered_json alike.
//
// Key order: nlohmann::json keeps object keys sorted in byte order; ordered_json keeps
// insertion order. To write a record whose fields keep their order while its nested maps
// come out sorted, build the record as ordered_json and put each map in as a
// nlohmann::json (the conversion keeps the sorted order).
//
// This namespace is `json`: a file that includes this header cannot also say
// `using nlohmann::json;` at namespace scope; say `using Json = nlohmann::json;`.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace json {

struct Error {
    enum class Kind { syntax, duplicate_key, too_deep, too_big };
    std::string message;  // Portuguese, for the application log; may quote the input
    Kind kind = Kind::syntax;
};

// Nesting deeper than this is refused by the parsers (writing is recursive).
inline constexpr std::size_t kMaxDepth = 512;

// Parses one JSON value that makes up the whole text (only whitespace may follow).
// Refuses malformed JSON, invalid UTF-8, a key repeated in any object at any depth,
// numbers out of range and nesting deeper than kMaxDepth. Never throws.
std::expected<nlohmann::json, Error> parse(std::string_view text);
std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text);

// Which repeated keys refuse the text: `path` holds the keys that lead from the root to
// the object being read (array positions add nothing), `key` is the repeated one.
// Where the rule lets a repeated key pass, its last value is kept.
using DuplicateRule = bool (*)(std::span<const std::string> path, std::string_view key);
// `parse` with repeated keys refused only where `refuse` says so.
std::expected<nlohmann::json, Error> parse(std::string_view text, DuplicateRule refuse);

// One line: no blanks, keys in ascending byte order, non-finite floats as null,
// ill-formed UTF-8 replaced by U+FFFD, non-ASCII characters written as they are.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// Every member and element on its own line, indented by two blanks per level, a blank
// after each colon, {} and [] for empty containers, no line feed at the end; keys in
// the value's own order; non-finite floats as null, ill-formed UTF-8 replaced.
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// The member `key` of `obj`; nullptr when obj is not an object or has no such key.
template <class J>
const J* member(const J& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

template <class J>
std::optional<bool> as_bool(const J& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.template get<bool>();
}

template <class J>
std::optional<std::string_view> as_string(const J& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string_view(v.template get_ref<const typename J::string_t&>());
}

// Any JSON number (integer tokens included) as a double.
template <class J>
std::optional<double> as_double(const J& v) {
    if (!v.is_number()) return std::nullopt;
    return v.template get<double>();
}

// A JSON integer token within the range of T (0 and above).
template <std::unsigned_integral T, class J>
std::optional<T> as_unsigned(const J& v) {
    uint64_t u = 0;
    if (v.is_number_unsigned()) {
        u = v.template get<uint64_t>();
    } else if (v.is_number_integer()) {
        const int64_t i = v.template get<int64_t>();
        if (i < 0) return std::nullopt;
        u = static_cast<uint64_t>(i);
    } else {
        return std::nullopt;
    }
    if (u > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(u);
}

// A JSON integer token within the range of T.
template <std::signed_integral T, class J>
std::optional<T> as_signed(const J& v) {
    int64_t i = 0;
    if (v.is_number_unsigned()) {
        const uint64_t u = v.template get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        i = static_cast<int64_t>(u);
    } else if (v.is_number_integer()) {
        i = v.template get<int64_t>();
    } else {
        return std::nullopt;
    }
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        return std::nullopt;
    }
    return static_cast<T>(i);
}

template <class J>
std::optional<uint64_t> as_u64(const J& v) {
    return as_unsigned<uint64_t>(v);
}

template <class J>
std::optional<int64_t> as_i64(const J& v) {
    return as_signed<int64_t>(v);
}

}  // namespace json
