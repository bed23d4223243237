#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/json_limites.hpp"

using nlohmann::ordered_json;

namespace {

TEST(JsonParse, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool ok;
        std::string error_part;  // part of the message when refused
    };
    const Case cases[] = {
        {R"({"a": 1})", true, ""},
        {" [1, 2, {\"x\": null}] \n\t", true, ""},
        {R"("texto")", true, ""},
        {R"({"a": {"b": 1}, "c": {"b": 2}})", true, ""},  // same key in two objects
        {"", false, "inválido"},
        {"   ", false, "inválido"},
        {R"({"a": 1} x)", false, "inválido"},
        {R"({"a": 1}{})", false, "inválido"},
        {R"({"a": 1, "a": 1})", false, "chave repetida \"a\""},
        {R"({"port": 1, "leitura_corte": {"limite": 1, "limite": 2}})", false, "\"limite\""},
        {R"([{"x": [{"k": 1, "k": 2}]}])", false, "\"k\""},
        {R"({"a": 1, "b": {}, "a": 2})", false, "\"a\""},
        {"{\"a\": \"\xff\"}", false, "inválido"},
        {"{\"a\xc3\": 1}", false, "inválido"},
        {"[1e400]", false, "inválido"},
        {"[-1e400]", false, "inválido"},
        {R"({"a": 1,})", false, "inválido"},
        {"// c\n{}", false, "inválido"},
        {"{\"a\": \"\\ud800\"}", false, "inválido"},  // lone surrogate
    };
    for (const auto& c : cases) {
        const auto doc = json::parse(c.text);
        EXPECT_EQ(doc.has_value(), c.ok) << c.text;
        const auto ordered = json::parse_ordered(c.text);
        EXPECT_EQ(ordered.has_value(), c.ok) << c.text;
        if (!c.ok && !doc) {
            EXPECT_NE(doc.error().message.find(c.error_part), std::string::npos)
                << c.text << " -> " << doc.error().message;
        }
    }
}

TEST(JsonParse, ErrorKind) {
    using Kind = json::Error::Kind;
    EXPECT_EQ(json::parse("{").error().kind, Kind::syntax);
    EXPECT_EQ(json::parse(R"({"a": [{"b": 1, "b": 1}]})").error().kind, Kind::duplicate_key);
    EXPECT_EQ(json::parse(std::string(600, '[')).error().kind, Kind::too_deep);
}

// The rule sees the keys leading to the object that repeats one; array positions add
// nothing. Where it lets a repeat pass, the last value stays.
TEST(JsonParse, DuplicateRuleDecidesWhere) {
    static std::vector<std::string> seen;
    seen.clear();
    const auto refuse_only_c = [](std::span<const std::string> path, std::string_view key) {
        std::string where;
        for (const auto& k : path) where += k + "/";
        seen.push_back(where + std::string(key));
        return key == "c";
    };
    const auto doc =
        json::parse(R"({"a": [{"b": {"x": 1, "x": 2}}], "y": 3, "y": 4})", +refuse_only_c);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(*doc, nlohmann::json::parse(R"({"a": [{"b": {"x": 2}}], "y": 4})"));
    EXPECT_EQ(seen, (std::vector<std::string>{"a/b/x", "y"}));
    const auto refused = json::parse(R"({"k": {"c": 1, "c": 2}})", +refuse_only_c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, json::Error::Kind::duplicate_key);
}

TEST(JsonParse, BuildsTheSameDocumentAsNlohmann) {
    const std::string text =
        R"({"z": [1, -2, 3.5, "é", true, null, {"b": [], "a": {}}], "a": {"y": 18446744073709551615}})";
    const auto doc = json::parse(text);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc, nlohmann::json::parse(text));
    EXPECT_TRUE((*doc)["a"]["y"].is_number_unsigned());
    EXPECT_TRUE((*doc)["z"][1].is_number_integer());
    const auto ordered = json::parse_ordered(text);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->begin().key(), "z");  // file order kept
    EXPECT_EQ(*ordered, ordered_json::parse(text));
}

TEST(JsonParse, NestingLimit) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).has_value());
    const auto deep = json::parse(nested(json::kMaxDepth + 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "JSON aninhado demais");
    EXPECT_FALSE(json::parse(nested(100000)).has_value());
}

// Values, keys and containers each count one; the text at the budget passes, one more fails.
TEST(JsonParse, ValueBudget) {
    const std::string text = R"({"a": [1, "x", null], "b": {}})";  // 8 values with the keys
    EXPECT_EQ(json::parse(text, std::size_t{8}).value(), json::parse(text).value());
    const auto over = json::parse(text, std::size_t{7});
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(json::too_big(over.error()));
    EXPECT_EQ(over.error().message, "JSON grande demais");
    EXPECT_TRUE(json::parse("[]", std::size_t{1}).has_value());
    EXPECT_FALSE(json::parse("[]", std::size_t{0}).has_value());
    std::string many = "[";
    for (int i = 0; i < 100000; ++i) many += i ? ",{}" : "{}";
    many += "]";
    EXPECT_TRUE(json::too_big(json::parse(many, std::size_t{1000}).error()));
}

// The pre-scan agrees with the parser's limit and is not fooled by brackets in strings.
TEST(JsonParse, DepthPreScan) {
    struct Case {
        std::string text;
        std::size_t max;
        bool within;
    };
    const Case cases[] = {
        {"", 0, true},
        {"1", 0, true},
        {"[]", 0, false},
        {"[[]]", 2, true},
        {"[[[]]]", 2, false},
        {"[[],[],[]]", 2, true},            // siblings do not add up
        {R"(["[[[[", "\"[[["])", 1, true},  // brackets inside strings, an escaped quote
        {R"({"k\\": [[1]]})", 3, true},     // an escaped backslash ends before the quote
        {R"({"k\\": [[1]]})", 2, false},
        {"{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}", json::kMaxDepth,
         false},
        {"{\"a\":{\"b\":{\"c\":1}}}", 3, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json::depth_within(c.text, c.max), c.within) << c.text;
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    for (std::size_t d : {json::kMaxDepth, json::kMaxDepth + 1})
        EXPECT_EQ(json::depth_within(nested(d), json::kMaxDepth),
                  json::parse(nested(d)).has_value())
            << d;
}

TEST(JsonRead, TypedReadersTakeOnlyTheirToken) {
    using std::nullopt;
    using std::optional;
    struct Case {
        std::string token;
        optional<uint16_t> u16;
        optional<uint64_t> u64;
        optional<int64_t> i64;
        optional<int32_t> i32;
        optional<double> f64;
        optional<bool> flag;
        optional<std::string> str;
    };
    constexpr uint64_t umax = std::numeric_limits<uint64_t>::max();
    constexpr int64_t imin = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"8091", 8091, 8091, 8091, 8091, 8091.0, nullopt, nullopt},
        {"0", 0, 0, 0, 0, 0.0, nullopt, nullopt},
        {"8091.0", nullopt, nullopt, nullopt, nullopt, 8091.0, nullopt, nullopt},
        {"8.091e3", nullopt, nullopt, nullopt, nullopt, 8091.0, nullopt, nullopt},
        {"\"8091\"", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, "8091"},
        {"65535", 65535, 65535, 65535, 65535, 65535.0, nullopt, nullopt},
        {"70000", nullopt, 70000, 70000, 70000, 70000.0, nullopt, nullopt},
        {"-1", nullopt, nullopt, -1, -1, -1.0, nullopt, nullopt},
        {"3000000000", nullopt, 3000000000u, 3000000000, nullopt, 3e9, nullopt, nullopt},
        {"18446744073709551615", nullopt, umax, nullopt, nullopt, 1.8446744073709552e19, nullopt,
         nullopt},
        {"-9223372036854775808", nullopt, nullopt, imin, nullopt, -9.223372036854775808e18, nullopt,
         nullopt},
        {"true", nullopt, nullopt, nullopt, nullopt, nullopt, true, nullopt},
        {"\"true\"", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, "true"},
        {"null", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"[1]", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {"{}", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        const auto v = json::parse(c.token);
        ASSERT_TRUE(v.has_value()) << c.token;
        EXPECT_EQ(json::as_unsigned<uint16_t>(*v), c.u16) << c.token;
        EXPECT_EQ(json::as_u64(*v), c.u64) << c.token;
        EXPECT_EQ(json::as_i64(*v), c.i64) << c.token;
        EXPECT_EQ(json::as_signed<int32_t>(*v), c.i32) << c.token;
        EXPECT_EQ(json::as_double(*v), c.f64) << c.token;
        EXPECT_EQ(json::as_bool(*v), c.flag) << c.token;
        const auto s = json::as_string(*v);
        EXPECT_EQ(s ? optional<std::string>(std::string(*s)) : nullopt, c.str) << c.token;
        // Values built in code (signed storage of a non-negative number) read the same.
        const auto ordered = json::parse_ordered(c.token);
        EXPECT_EQ(json::as_u64(*ordered), c.u64) << c.token;
    }
    EXPECT_EQ(json::as_u64(nlohmann::json(int64_t{5})), 5u);
    EXPECT_EQ(json::as_u64(nlohmann::json(int64_t{-5})), std::nullopt);
}

TEST(JsonRead, Member) {
    const auto doc = json::parse(R"({"a": 1, "b": null})").value();
    ASSERT_NE(json::member(doc, "a"), nullptr);
    EXPECT_EQ(*json::member(doc, "a"), 1);
    ASSERT_NE(json::member(doc, "b"), nullptr);
    EXPECT_TRUE(json::member(doc, "b")->is_null());
    EXPECT_EQ(json::member(doc, "c"), nullptr);
    EXPECT_EQ(json::member(nlohmann::json::array({1}), "a"), nullptr);
    EXPECT_EQ(json::member(nlohmann::json("a"), "a"), nullptr);
}

TEST(JsonWrite, Compact) {
    nlohmann::json v;
    v["type"] = "decision";
    v["to"] = 3;
    v["Z"] = std::nan("");
    v["é"] = std::numeric_limits<double>::infinity();
    v["a"] = {{"y", -std::numeric_limits<double>::infinity()}, {"x", 0.5}};
    v["bad"] = std::string(
        "a\xff"
        "b");
    v["quote"] = "\"\\\n\x01ç";
    EXPECT_EQ(json::compact(v),
              "{\"Z\":null,\"a\":{\"x\":0.5,\"y\":null},\"bad\":\"a\xef\xbf\xbd"
              "b\",\"quote\":\"\\\"\\\\\\n\\u0001ç\",\"to\":3,\"type\":\"decision\","
              "\"é\":null}");
    ordered_json o;
    o["type"] = "x";
    o["b"] = ordered_json::object({{"d", 1}, {"c", 2}});
    o["a"] = 1.0;
    EXPECT_EQ(json::compact(o), R"({"a":1.0,"b":{"c":2,"d":1},"type":"x"})");
}

TEST(JsonWrite, Pretty) {
    ordered_json record;
    record["projetor"] = "holyrics";
    record["port"] = 8091;
    record["device"] = nullptr;
    record["matcher"] = nlohmann::json{{"b", 1}, {"a", {{"z", 1}, {"y", nlohmann::json::array()}}}};
    record["cultos"] = nlohmann::json::array({1, 2});
    record["vazio"] = nlohmann::json::object();
    record["lista"] = nlohmann::json::array();
    record["nan"] = std::nan("");
    record["texto"] = std::string("\xc3");
    EXPECT_EQ(json::pretty(record),
              "{\n"
              "  \"projetor\": \"holyrics\",\n"
              "  \"port\": 8091,\n"
              "  \"device\": null,\n"
              "  \"matcher\": {\n"
              "    \"a\": {\n"
              "      \"y\": [],\n"
              "      \"z\": 1\n"
              "    },\n"
              "    \"b\": 1\n"
              "  },\n"
              "  \"cultos\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"vazio\": {},\n"
              "  \"lista\": [],\n"
              "  \"nan\": null,\n"
              "  \"texto\": \"\xef\xbf\xbd\"\n"
              "}");
    EXPECT_EQ(json::pretty(nlohmann::json::object()), "{}");
    EXPECT_EQ(json::pretty(nlohmann::json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

}  // namespace
