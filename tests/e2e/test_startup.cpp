#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "listening/local_ctc.hpp"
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

// ---- A real start under a private X server ----

// Starts `argv` with its standard streams on /dev/null, keeping `keep_fd` open in it.
pid_t start(const std::vector<std::string>& argv, int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// The exit status as waitpid gives it, or nothing when `limit` passed first.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Xvfb on a display it picks itself, for one test.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp"},
                     fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!wait_for(pid_, std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

std::vector<std::string> log_lines(const fs::path& dir) {
    std::vector<std::string> out;
    std::istringstream in(testkit::read_file(dir / "sambriquel.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 24 ? l.substr(24) : l);
    return out;
}

bool has_line(const fs::path& dir, const std::string& line) {
    const auto lines = log_lines(dir);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A logout or a shutdown sends SIGTERM, a terminal SIGINT: the program leaves as when its
// window is closed, switching the running assistant off and writing its closing line, and
// ends with status 0 within a few seconds.
TEST(Startup, SignalsEndTheProgramInOrder) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (const auto& [sinal, nome] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(nome);
        testkit::ScopedAppHome home;
        testkit::TempDir config;
        testkit::ScopedEnv server("SAMBRIQUEL_SERVER", "http://127.0.0.1:9");
        testkit::ScopedEnv display("DISPLAY", x.display());
        testkit::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
        testkit::ScopedEnv xdg_config("XDG_CONFIG_HOME", config.path().string());
        testkit::ScopedEnv no_sound("PULSE_SERVER", "unix:" + (config.path() / "sem-som").string());
        // Switched on by itself at start: the exit has a session to stop.
        testkit::write_file(home.app_dir() / "settings.json",
                            R"({"projetor": "holyrics", "host": "127.0.0.1", "port": 9,
                                "token": "tok", "onboarded": true, "auto_start": true,
                                "auto_update": false, "send_logs": false, "modo_biblia": false})");
        const pid_t pid = start({(program_folder() / "sambriquel").string()});
        ASSERT_GT(pid, 0);
        const auto on = [&] { return has_line(home.app_dir(), "ligado"); };
        for (int i = 0; i < 600 && !on(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!on()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "the assistant did not switch on:\n"
                   << testkit::read_file(home.app_dir() / "sambriquel.log");
        }

        const auto sent = std::chrono::steady_clock::now();
        kill(pid, sinal);
        const auto status = wait_for(pid, std::chrono::seconds(15));
        const auto took = std::chrono::steady_clock::now() - sent;
        if (!status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(status) << "still running 15 s after the signal";
        ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_LT(took, std::chrono::seconds(8));
        const auto lines = log_lines(home.app_dir());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string("encerrado: sinal ") + nome)
            << testkit::read_file(home.app_dir() / "sambriquel.log");
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "desligado") != lines.end());
    }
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
