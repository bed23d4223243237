#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "json.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

int run_program() {
    const std::string cmd = "'" SAMBRIQUEL_BUILD_DIR "/sambriquel' </dev/null >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

TEST(Startup, SettingsEventLogAndStartLine) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv server("SAMBRIQUEL_SERVER", "http://127.0.0.1:9");
    ASSERT_EQ(run_program(), 0);
    const fs::path dir = home.app_dir();
    const auto first = json::parse(testkit::read_file(dir / "settings.json"));
    ASSERT_TRUE(first.has_value());
    const std::string id = (*first)["device_id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("pc-[0-9a-f]{32}"))) << id;
    EXPECT_TRUE(fs::is_directory(dir / "logs"));
    const std::regex start_line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Sambriquel )" SAMBRIQUEL_VERSION
        R"( iniciado; servidor: http://127\.0\.0\.1:9\n)");
    EXPECT_TRUE(std::regex_match(testkit::read_file(dir / "sambriquel.log"), start_line));

    // A second start keeps the installation's identifier.
    ASSERT_EQ(run_program(), 0);
    EXPECT_EQ(json::parse(testkit::read_file(dir / "settings.json")).value()["device_id"], id);
}

}  // namespace
