// The tuning values of the lyric matcher and of the song model's construction.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace matcher {

struct MatcherConfig {
    double threshold = 80.0;
    uint64_t min_words = 3;
    uint64_t min_chars = 12;
    uint64_t query_words = 5;
    uint64_t zone_min_words = 2;
    uint64_t end_slack_words = 2;
    double advance_delay_s = 0.2;
    double next_threshold = 85.0;
    uint64_t next_min_words = 3;
    uint64_t next_min_chars = 12;
    double margin = 5.0;
    double jump_threshold = 85.0;
    uint64_t jump_min_words = 3;
    double relocate_threshold = 86.0;
    double skip_penalty = 2.0;
    double back_penalty = 4.0;
    uint64_t relocate_min_words = 4;
    uint64_t relocate_words = 8;
    double debounce_s = 1.0;
    bool skip_title_slide = true;
    double repeat_similarity = 95.0;
    double jump_far_cap = 90.0;
    double relocate_cap = 97.0;
    bool jump_any = false;

    bool operator==(const MatcherConfig&) const = default;

    // A JSON object with all 24 keys in field order: floats as numbers, counts as
    // integers, flags as booleans.
    nlohmann::ordered_json to_json() const;

    // Reads an object over the defaults: a missing key keeps its default, a key that
    // is not a field is ignored. A float takes any JSON number, a count only a
    // non-negative integer token, a flag only true or false; any other value (or a
    // value that is not an object) is an error naming the key, and no record is made.
    static std::expected<MatcherConfig, std::string> from_json(const nlohmann::json& obj);
};

}  // namespace matcher
