#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "json.hpp"
#include "local_ctc.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

// The folder of the program under test: the sanitizer pass names its own build.
fs::path program_folder() {
    const char* named = std::getenv("SAMBRIQUEL_TEST_PROGRAM_DIR");
    return named != nullptr && *named != '\0' ? fs::path(named) : fs::path(SAMBRIQUEL_BUILD_DIR);
}

int run_program() {
    const std::string cmd =
        "'" + (program_folder() / "sambriquel").string() + "' </dev/null >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// Without a display the window cannot open: the settings and the event-log folder are
// still made, and the program ends with its clear message instead of hanging or crashing.
// (The start with a window is the real-window test's.)
TEST(Startup, WithoutADisplayTheStartFailsClearly) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv server("SAMBRIQUEL_SERVER", "http://127.0.0.1:9");
    testkit::ScopedEnv no_x("DISPLAY", std::nullopt);
    testkit::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    const int status = run_program();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const fs::path dir = home.app_dir();
    const auto first = json::parse(testkit::read_file(dir / "settings.json"));
    ASSERT_TRUE(first.has_value());
    const std::string id = (*first)["device_id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("pc-[0-9a-f]{32}"))) << id;
    EXPECT_TRUE(fs::is_directory(dir / "logs"));
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} erro ao iniciar o Sambriquel: sem tela para abrir a janela\n)");
    EXPECT_TRUE(std::regex_match(testkit::read_file(dir / "sambriquel.log"), line))
        << testkit::read_file(dir / "sambriquel.log");

    // A second start keeps the installation's identifier.
    run_program();
    EXPECT_EQ(json::parse(testkit::read_file(dir / "settings.json")).value()["device_id"], id);
}

// The build puts the runtime library where the program's own search finds it, and it
// is a working runtime, not a stale or partial copy.
TEST(Startup, ProgramFolderHoldsTheRuntime) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv no_override("SAMBRIQUEL_ORT_DYLIB", std::nullopt);
    const fs::path folder = program_folder();
    ASSERT_TRUE(fs::is_regular_file(folder / "sambriquel"));
    const auto found = local_ctc::detail::find_ort_dylib(folder);
    ASSERT_EQ(found, folder / "libonnxruntime.so.1");
    const auto env = local_ctc::get_ort_env(found);
    EXPECT_TRUE(env.has_value()) << env.error();
}

}  // namespace
