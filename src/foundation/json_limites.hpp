// Bounds on JSON from outside, for text whose size or nesting a peer or a page chooses:
//
//   if (!json::depth_within(text, json::kMaxDepth)) refuse();   // before any parsing
//   auto doc = json::parse(text, 200'000);   // at most 200,000 values built
//   if (!doc && json::too_big(doc.error())) ...
#pragma once

#include "foundation/json.hpp"

#include <cstddef>
#include <string_view>

namespace json {

// Whether no array or object in the text is nested deeper than `max` levels: one pass
// over the bytes that skips strings, for refusing a text before parsing it. Says nothing
// else of the text's validity.
bool depth_within(std::string_view text, std::size_t max);

// The message of a text refused for holding too many values.
inline constexpr std::string_view kTooBig = "JSON grande demais";

// `parse` that also refuses a text of more than `max_values` values (every object, array,
// string, number, literal and key counts one) before building more of it: bounds the
// memory a reply from a peer can take once parsed. The refusal's kind is too_big, its
// message kTooBig.
std::expected<nlohmann::json, Error> parse(std::string_view text, std::size_t max_values);

inline bool too_big(const Error& e) {
    return e.kind == Error::Kind::too_big;
}

}  // namespace json
