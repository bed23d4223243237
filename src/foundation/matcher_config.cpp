#include "foundation/matcher_config.hpp"

#include "foundation/json.hpp"

#include <array>
#include <variant>

namespace matcher {
namespace {

using FieldPtr =
    std::variant<double MatcherConfig::*, uint64_t MatcherConfig::*, bool MatcherConfig::*>;

struct Field {
    const char* key;
    FieldPtr ptr;
};

// The fields in the order of their JSON keys.
const std::array<Field, 24> kFields = {{
    {"threshold", &MatcherConfig::threshold},
    {"min_words", &MatcherConfig::min_words},
    {"min_chars", &MatcherConfig::min_chars},
    {"query_words", &MatcherConfig::query_words},
    {"zone_min_words", &MatcherConfig::zone_min_words},
    {"end_slack_words", &MatcherConfig::end_slack_words},
    {"advance_delay_s", &MatcherConfig::advance_delay_s},
    {"next_threshold", &MatcherConfig::next_threshold},
    {"next_min_words", &MatcherConfig::next_min_words},
    {"next_min_chars", &MatcherConfig::next_min_chars},
    {"margin", &MatcherConfig::margin},
    {"jump_threshold", &MatcherConfig::jump_threshold},
    {"jump_min_words", &MatcherConfig::jump_min_words},
    {"relocate_threshold", &MatcherConfig::relocate_threshold},
    {"skip_penalty", &MatcherConfig::skip_penalty},
    {"back_penalty", &MatcherConfig::back_penalty},
    {"relocate_min_words", &MatcherConfig::relocate_min_words},
    {"relocate_words", &MatcherConfig::relocate_words},
    {"debounce_s", &MatcherConfig::debounce_s},
    {"skip_title_slide", &MatcherConfig::skip_title_slide},
    {"repeat_similarity", &MatcherConfig::repeat_similarity},
    {"jump_far_cap", &MatcherConfig::jump_far_cap},
    {"relocate_cap", &MatcherConfig::relocate_cap},
    {"jump_any", &MatcherConfig::jump_any},
}};

template <class T>
std::optional<T> read_as(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, double>) {
        return json::as_double(v);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return json::as_u64(v);
    } else {
        return json::as_bool(v);
    }
}

}  // namespace

nlohmann::ordered_json MatcherConfig::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& f : kFields) {
        std::visit([&](auto ptr) { out[f.key] = this->*ptr; }, f.ptr);
    }
    return out;
}

std::expected<MatcherConfig, std::string> MatcherConfig::from_json(const nlohmann::json& obj) {
    if (!obj.is_object()) return std::unexpected("configuração do matcher não é um objeto");
    MatcherConfig cfg;
    for (const Field& f : kFields) {
        const nlohmann::json* v = json::member(obj, f.key);
        if (!v) continue;
        const bool ok = std::visit(
            [&]<class T>(T MatcherConfig::*ptr) {
                const std::optional<T> value = read_as<T>(*v);
                if (value) cfg.*ptr = *value;
                return value.has_value();
            },
            f.ptr);
        if (!ok) {
            return std::unexpected(std::string("valor inválido para \"") + f.key +
                                   "\" na configuração do matcher");
        }
    }
    return cfg;
}

}  // namespace matcher
