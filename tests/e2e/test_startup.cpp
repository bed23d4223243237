#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "json.hpp"
#include "local_ctc.hpp"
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

// The build puts the runtime library where the program's own search finds it, and it
// is a working runtime, not a stale or partial copy.
TEST(Startup, ProgramFolderHoldsTheRuntime) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv no_override("SAMBRIQUEL_ORT_DYLIB", std::nullopt);
    const fs::path program_folder = SAMBRIQUEL_BUILD_DIR;
    ASSERT_TRUE(fs::is_regular_file(program_folder / "sambriquel"));
    const auto found = local_ctc::detail::find_ort_dylib(program_folder);
    ASSERT_EQ(found, program_folder / "libonnxruntime.so.1");
    const auto env = local_ctc::get_ort_env(found);
    EXPECT_TRUE(env.has_value()) << env.error();
}

}  // namespace
