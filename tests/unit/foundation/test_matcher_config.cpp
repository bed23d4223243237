#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/json.hpp"
#include "foundation/matcher_config.hpp"

using matcher::MatcherConfig;

namespace {

TEST(MatcherConfig, ReadsOverDefaults) {
    struct Case {
        std::string object;
        std::function<void(MatcherConfig&)> expected;  // change from the defaults
    };
    const auto same = [](MatcherConfig&) {};
    const Case cases[] = {
        {"{}", same},
        {R"({"margin": 7, "nao_existe": "texto"})", [](auto& c) { c.margin = 7.0; }},
        {R"({"threshold": 82})", [](auto& c) { c.threshold = 82.0; }},
        {R"({"threshold": 80.5, "min_words": 0, "jump_any": true, "skip_title_slide": false})",
         [](auto& c) {
             c.threshold = 80.5;
             c.min_words = 0;
             c.jump_any = true;
             c.skip_title_slide = false;
         }},
        {R"({"advance_delay_s": -1.5})", [](auto& c) { c.advance_delay_s = -1.5; }},
        {R"({"relocate_words": 18446744073709551615})",
         [](auto& c) { c.relocate_words = UINT64_MAX; }},
        {R"({"outro": null, "x": [1], "y": {}})", same},
    };
    for (const auto& c : cases) {
        MatcherConfig expected;
        c.expected(expected);
        const auto got = MatcherConfig::from_json(json::parse(c.object).value());
        ASSERT_TRUE(got.has_value()) << c.object << ": " << got.error();
        EXPECT_EQ(*got, expected) << c.object;
    }
}

TEST(MatcherConfig, WrongTypeIsAnError) {
    const char* cases[] = {
        R"({"min_words": 2.5})",
        R"({"min_words": -1})",
        R"({"min_words": 3.0})",
        R"({"min_words": "4"})",
        R"({"jump_any": "true"})",
        R"({"jump_any": 1})",
        R"({"threshold": null})",
        R"({"threshold": "80"})",
        R"({"threshold": true})",
        R"({"debounce_s": [1]})",
        R"({"skip_title_slide": {}})",
        R"({"margin": 7, "query_words": -5})",
        R"([])",
        R"(null)",
    };
    for (const char* c : cases) {
        const auto got = MatcherConfig::from_json(json::parse(c).value());
        EXPECT_FALSE(got.has_value()) << c;
    }
    const auto err = MatcherConfig::from_json(json::parse(R"({"min_words": 2.5})").value());
    EXPECT_NE(err.error().find("\"min_words\""), std::string::npos) << err.error();
}

TEST(MatcherConfig, WritesAllKeysInOrderAndReadsBack) {
    const char* keys[] = {
        "threshold",          "min_words",          "min_chars",       "query_words",
        "zone_min_words",     "end_slack_words",    "advance_delay_s", "next_threshold",
        "next_min_words",     "next_min_chars",     "margin",          "jump_threshold",
        "jump_min_words",     "relocate_threshold", "skip_penalty",    "back_penalty",
        "relocate_min_words", "relocate_words",     "debounce_s",      "skip_title_slide",
        "repeat_similarity",  "jump_far_cap",       "relocate_cap",    "jump_any"};
    MatcherConfig changed;
    changed.threshold = 70.25;
    changed.relocate_words = 11;
    changed.jump_any = true;
    for (const MatcherConfig& cfg : {MatcherConfig{}, changed}) {
        const nlohmann::ordered_json out = cfg.to_json();
        ASSERT_EQ(out.size(), 24u);
        std::size_t i = 0;
        for (auto it = out.begin(); it != out.end(); ++it, ++i) EXPECT_EQ(it.key(), keys[i]);
        EXPECT_TRUE(out["threshold"].is_number_float());
        EXPECT_TRUE(out["min_words"].is_number_unsigned());
        EXPECT_TRUE(out["jump_any"].is_boolean());
        // Through text, as the settings file carries it.
        const auto back = MatcherConfig::from_json(json::parse(json::compact(out)).value());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, cfg);
    }
}

}  // namespace
