// The live session in real time: the cloud recogniser streams the fed audio to the fake
// recognition service, which answers with the song sung through; the session must move
// the fake Holyrics slide by slide to the end of the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/live_session.hpp"
#include "listening/asr.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::vector<std::string>& kSong = testkit::repeated_chorus_song();

TEST(ControllerRealtime, CloudSongWalksHolyricsToTheEnd) {
    testkit::LiveSession live({.slides = kSong});
    live.asr.push(testkit::repeated_chorus_sung());
    live.start();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(testkit::LiveSession::wait_until(
        [&] { return live.holyrics.presentation()->index == kSong.size() - 1; }, 25s))
        << "screen stayed on slide " << live.holyrics.presentation()->index + 1 << [&] {
               std::string out;
               for (const auto& e : live.events())
                   if (e.body.at("type") != "status") out += "\n" + e.body.dump();
               return out;
           }();
    // Let late moves or a poll that takes our move for the operator's show up.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(live.stop());
    const auto took = std::chrono::steady_clock::now() - started;

    // The decisions walk the song in order, and each one reached Holyrics once, in order.
    std::vector<std::pair<int64_t, int64_t>> moves;
    for (const auto& d : live.of("decision")) {
        moves.emplace_back(d.at("from"), d.at("to"));
        EXPECT_EQ(d.at("live"), true);
    }
    const std::vector<std::pair<int64_t, int64_t>> walk = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    EXPECT_EQ(moves, walk);
    std::vector<int64_t> indexes;
    for (const auto& r : live.holyrics.requests_to("/api/ActionGoToIndex"))
        indexes.push_back(json::parse(r.body).at("index").get<int64_t>());
    EXPECT_EQ(indexes, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    std::vector<int64_t> executed;
    for (const auto& e : live.of("executed")) executed.push_back(e.at("to"));
    EXPECT_EQ(executed, (std::vector<int64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(live.holyrics.presentation()->index, 5u);
    EXPECT_TRUE(live.of("operator").empty());
    EXPECT_TRUE(live.of("operator_ctx").empty());
    EXPECT_TRUE(live.of("error").empty());
    EXPECT_TRUE(live.of("asr_reconnect").empty());
    EXPECT_EQ(live.of("song_start").size(), 1u);

    // The recogniser was given the lyrics first, then streamed the fed audio.
    const auto connections = live.asr.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    ASSERT_FALSE(c.messages.empty());
    const json context = json::parse(c.messages[0]);
    EXPECT_EQ(context.at("message_type"), "session_context");
    std::string lyrics = "Digno";
    for (const auto& slide : kSong) lyrics += "\n" + slide;
    EXPECT_EQ(context.at("text"), lyrics);
    const std::string fed = asr::audio_message(audio::Chunk(audio::CHUNK_SAMPLES, 1500));
    const auto heard = std::count(c.messages.begin(), c.messages.end(), fed);
    EXPECT_GE(heard, 100) << "of " << live.chunks_fed() << " chunks fed";
    EXPECT_EQ(c.headers.at("authorization"), "Bearer tok-asr");

    const auto stops = live.of("song_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].at("reason"), "parado");
    EXPECT_LT(took, 25s);
}

}  // namespace
