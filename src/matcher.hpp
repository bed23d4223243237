// The lyric matcher: follows one song from what is sung and decides slide moves.
#pragma once

#include <cstdint>
#include <string>

#include "matcher_config.hpp"

namespace matcher {

// A slide-change decision, made by the lyric matcher (one of its four rules) and
// by the local recogniser's acoustic slide tracker (one of its reason codes).
struct Decision {
    std::string heard;
    std::string rule;
    int64_t from = 0;
    int64_t to = 0;
    double score = 0.0;
    double time = 0.0;
    double latency = 0.0;

    bool operator==(const Decision&) const = default;
};

}  // namespace matcher
