#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

namespace {

TEST(AppDir, BaseFolderChoice) {
    TempDir tmp;
    const auto cwd = fs::current_path();
    fs::current_path(tmp.path());
    struct Case {
        std::optional<std::string> xdg, home, appdata;
        fs::path expected;
    };
    const auto t = tmp.path().string();
    const Case cases[] = {
        {t + "/xdg", t + "/h", t + "/ad", fs::path(t) / "xdg/Sambriquel"},
        {std::string(""), t + "/h", std::nullopt, fs::path(t) / "h/.local/share/Sambriquel"},
        {std::nullopt, t + "/h", t + "/ad", fs::path(t) / "h/.local/share/Sambriquel"},
        {std::nullopt, std::nullopt, t + "/ad", fs::path(t) / "ad/Sambriquel"},
        {std::nullopt, std::nullopt, std::nullopt, fs::path("./Sambriquel")},
        {std::nullopt, std::string(""), std::nullopt, fs::path(".local/share/Sambriquel")},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home), appdata("APPDATA", c.appdata);
        const fs::path dir = settings::app_dir();
        EXPECT_EQ(dir, c.expected);
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    fs::current_path(cwd);
}

TEST(AppDir, FolderIsPrivate) {
    testkit::ScopedAppHome home;
    const fs::path dir = settings::app_dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppDir, LegacySettingsCarriedOverOnlyAtCreation) {
    testkit::ScopedAppHome home;
    const fs::path legacy = home.root() / "Zentivalo" / "settings.json";
    testkit::write_file(legacy, "{\"port\": 9000}");
    const fs::path dir = settings::app_dir();
    EXPECT_EQ(testkit::read_file(dir / "settings.json"), "{\"port\": 9000}");
    EXPECT_EQ(testkit::read_file(legacy), "{\"port\": 9000}");
    // Once the folder exists, a missing settings file is never fetched again.
    fs::remove(dir / "settings.json");
    settings::app_dir();
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().extension(), ".log") << e.path();
}

TEST(AppDir, FirstRunWithoutLegacyIsEmpty) {
    testkit::ScopedAppHome home;
    const fs::path dir = settings::app_dir();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(AppLog, OneLinePerCallWithStamp) {
    testkit::ScopedAppHome home;
    settings::app_log("x");
    settings::app_log("holyrics: erro\r\nlinha falsa\x01");
    const std::string log = testkit::read_file(settings::app_dir() / "sambriquel.log");
    const std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} x\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} holyrics: erro\\r\\nlinha falsa\\x01\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(AppLog, ControlCharactersOfEveryRangeAreEscaped) {
    testkit::ScopedAppHome home;
    // NEL (U+0085) ends a line for many readers; other non-ASCII text stays as it is.
    settings::app_log("peer: a\u0085b\u009fc ção\x7f");
    const std::string log = testkit::read_file(settings::app_dir() / "sambriquel.log");
    ASSERT_GT(log.size(), 24u);
    EXPECT_EQ(log.substr(24), "peer: a\\u0085b\\u009fc ção\\x7f\n");
}

TEST(AppLog, LineIsUtf8WhateverTheMessage) {
    testkit::ScopedAppHome home;
    // Outside texts may hold bytes that are not UTF-8; the log line stays UTF-8.
    settings::app_log("peer: a\xff\xc2\n");
    const std::string log = testkit::read_file(settings::app_dir() / "sambriquel.log");
    ASSERT_GT(log.size(), 24u);
    EXPECT_EQ(log.substr(24), "peer: a\uFFFD\uFFFD\\n\n");
    EXPECT_TRUE(text::is_valid_utf8(log));
}

TEST(ServerBaseUrl, EnvironmentOrDefault) {
    {
        ScopedEnv e("SAMBRIQUEL_SERVER", std::string("http://127.0.0.1:9"));
        EXPECT_EQ(server_base_url(), "http://127.0.0.1:9");
    }
    {
        ScopedEnv e("SAMBRIQUEL_SERVER", std::string(" "));
        EXPECT_EQ(server_base_url(), " ");
    }
    std::string fallback;
    {
        ScopedEnv e("SAMBRIQUEL_SERVER", std::string(""));
        fallback = server_base_url();
    }
    EXPECT_TRUE(fallback.starts_with("https://"));
    EXPECT_FALSE(fallback.ends_with("/"));
    ScopedEnv bad("SAMBRIQUEL_SERVER", std::string("http://\xff"));
    EXPECT_EQ(server_base_url(), fallback);
}

}  // namespace
