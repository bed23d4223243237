#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// The instant of a local date and time.
Clock::time_point local(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::istringstream in(testkit::read_file(file));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(EventLog, RecordsAndSkippedTypes) {
    testkit::ScopedAppHome home;
    settings::EventLog log;
    const fs::path logs = home.app_dir() / "logs";
    EXPECT_TRUE(fs::is_directory(logs));
    const auto at = local(2024, 5, 12, 9, 31, 7, 123);
    const json events[] = {
        {{"type", "status"}, {"x", 1}},
        {{"type", "level"}, {"db", -20.5}},
        json("só um texto"),
        json(42),
        {{"type", "decision"}, {"to", 3}},
        {{"type", "info"}, {"ts", "o meu"}, {"msg", "ção \"x\""}},
        {{"type", 7}, {"b", nullptr}},
    };
    for (const json& e : events) log.write(e, at);
    EXPECT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
    const auto lines = lines_of(logs / "2024-05-12.jsonl");
    const std::vector<std::string> expected = {
        R"({"ts":"2024-05-12T09:31:07.123"})",
        R"({"ts":"2024-05-12T09:31:07.123"})",
        R"({"to":3,"ts":"2024-05-12T09:31:07.123","type":"decision"})",
        R"({"msg":"ção \"x\"","ts":"o meu","type":"info"})",
        R"({"b":null,"ts":"2024-05-12T09:31:07.123","type":7})",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(testkit::read_file(logs / "2024-05-12.jsonl").back(), '\n');
}

TEST(EventLog, BibleTextRemoval) {
    struct Step {
        json event;
        json expected;
        bool reading_after;
    };
    const json slides_with_text = json::array({{{"n", 1}, {"text", "No princípio"}}, "solto", 3});
    const json slides_without_text = json::array({{{"n", 1}}, "solto", 3});
    const Step steps[] = {
        {{{"type", "citacao"},
          {"referencia", "Jo 3:16"},
          {"texto", "Porque Deus"},
          {"ouvido", "jo"}},
         {{"type", "citacao"}, {"referencia", "Jo 3:16"}},
         false},
        {{{"type", "decision"}, {"heard", "a b"}}, {{"type", "decision"}, {"heard", "a b"}}, false},
        {{{"type", "transcript"}, {"text", "x"}}, {{"type", "transcript"}, {"text", "x"}}, false},
        {{{"type", "song_start"}, {"leitura", true}, {"slides", slides_with_text}},
         {{"type", "song_start"}, {"leitura", true}, {"slides", slides_without_text}},
         true},
        {{{"type", "decision"}, {"heard", "a b"}, {"to", 2}},
         {{"type", "decision"}, {"to", 2}},
         true},
        {{{"type", "transcript"}, {"text", "x"}, {"final", true}},
         {{"type", "transcript"}, {"final", true}},
         true},
        {{{"type", "citacao"}, {"texto", "t"}}, {{"type", "citacao"}}, true},
        {{{"type", "info"}, {"text", "x"}, {"heard", "y"}},
         {{"type", "info"}, {"text", "x"}, {"heard", "y"}},
         true},
        {{{"type", 5}, {"heard", "y"}}, {{"type", 5}, {"heard", "y"}}, true},
        {json("texto"), json("texto"), true},
        {{{"type", "song_stop"}}, {{"type", "song_stop"}}, false},
        {{{"type", "decision"}, {"heard", "a"}}, {{"type", "decision"}, {"heard", "a"}}, false},
        {{{"type", "song_start"}, {"leitura", true}, {"slides", "não é lista"}},
         {{"type", "song_start"}, {"leitura", true}, {"slides", "não é lista"}},
         true},
        {{{"type", "song_start"}, {"leitura", "true"}, {"slides", slides_with_text}},
         {{"type", "song_start"}, {"leitura", "true"}, {"slides", slides_with_text}},
         false},
        {{{"type", "song_start"}, {"leitura", true}},
         {{"type", "song_start"}, {"leitura", true}},
         true},
        {{{"type", "song_start"}, {"slides", slides_with_text}},
         {{"type", "song_start"}, {"slides", slides_with_text}},
         false},
    };
    // The function alone, then the same steps through the writer.
    std::atomic<bool> reading{false};
    for (const auto& s : steps) {
        EXPECT_EQ(settings::sem_texto_biblico(s.event, reading), s.expected) << s.event;
        EXPECT_EQ(reading.load(), s.reading_after) << s.event;
    }
    testkit::ScopedAppHome home;
    settings::EventLog log;
    EXPECT_FALSE(log.reading());
    const auto at = local(2024, 5, 12, 9, 0, 0, 0);
    for (const auto& s : steps) {
        log.write(s.event, at);
        EXPECT_EQ(log.reading(), s.reading_after) << s.event;
    }
    const auto lines = lines_of(home.app_dir() / "logs" / "2024-05-12.jsonl");
    ASSERT_EQ(lines.size(), std::size(steps));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        json record = json::parse(lines[i]);
        EXPECT_EQ(record["ts"], "2024-05-12T09:00:00.000");
        record.erase("ts");
        const json& e = steps[i].expected;
        EXPECT_EQ(record, e.is_object() ? e : json::object()) << lines[i];
    }
}

TEST(EventLog, DayFileFollowsTheStamp) {
    testkit::ScopedAppHome home;
    settings::EventLog log;
    const auto midnight = local(2024, 12, 31, 0, 0, 0, 0) + std::chrono::hours(24);
    log.write({{"type", "a"}}, midnight - std::chrono::milliseconds(1));
    log.write({{"type", "b"}}, midnight);
    const fs::path logs = home.app_dir() / "logs";
    EXPECT_EQ(lines_of(logs / "2024-12-31.jsonl"),
              std::vector<std::string>{R"({"ts":"2024-12-31T23:59:59.999","type":"a"})"});
    EXPECT_EQ(lines_of(logs / "2025-01-01.jsonl"),
              std::vector<std::string>{R"({"ts":"2025-01-01T00:00:00.000","type":"b"})"});
}

TEST(EventLog, MissingFolderDropsTheEvent) {
    testkit::ScopedAppHome home;
    settings::EventLog log;
    fs::remove_all(home.app_dir() / "logs");
    log.write({{"type", "decision"}});
    EXPECT_FALSE(fs::exists(home.app_dir() / "logs"));
}

TEST(EventLog, ConcurrentWritersNeverInterleave) {
    testkit::ScopedAppHome home;
    settings::EventLog log;
    const auto at = local(2024, 5, 12, 10, 0, 0, 0);
    constexpr int kThreads = 6, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                log.write({{"type", "transcript"}, {"text", std::string(500, 'a' + t)}, {"i", i}},
                          at);
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto lines = lines_of(home.app_dir() / "logs" / "2024-05-12.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& line : lines) {
        const auto record = json::parse(line);
        const std::string text = record["text"];
        EXPECT_EQ(text, std::string(500, text[0]));
    }
}

}  // namespace
