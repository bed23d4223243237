#include "fakes/pulse_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testkit {

namespace {

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// This process's environment with some variables replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.starts_with(name);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The program's path from PATH, or empty.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto args = argv;
    auto c_args = c_strings(args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.out.append(buf, n);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    return result;
}

std::unique_ptr<PulseDaemon> PulseDaemon::start(bool with_sink) {
    std::unique_ptr<PulseDaemon> d(new PulseDaemon());
    const fs::path root = d->dir();
    fs::create_directories(root / "run");
    fs::create_directories(root / "home");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = (root / "native").string();
    // A cookie of our own, so that neither side reads or writes the user's.
    write_file(root / "cookie", std::string(256, '\0'));

    std::vector<std::string> args = {
        "pulseaudio",
        "-n",  // no default script: only the modules below
        "--daemonize=no",
        "--system=no",
        "--use-pid-file=no",
        "--exit-idle-time=-1",
        "--disallow-exit=yes",
        "--realtime=no",
        "--high-priority=no",
        "--disable-shm=yes",
        "--log-level=notice",
        "--log-target=stderr",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
    };
    if (with_sink) {
        args.push_back(
            "--load=module-null-sink sink_name=fones sink_properties=device.description=Fones");
    }
    // An untranslated server: an output's monitor is then "Monitor of <output>".
    auto env = environment_with({"LC_ALL=C.UTF-8", "HOME=" + (root / "home").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                 "XDG_CONFIG_HOME=" + (root / "home" / "config").string(),
                                 "PULSE_COOKIE=" + (root / "cookie").string()});
    const std::string log = (root / "pulseaudio.log").string();
    const std::string program = find_program("pulseaudio");
    if (program.empty()) {
        std::fprintf(stderr, "pulseaudio is not installed (scripts/setup installs it)\n");
        return nullptr;
    }
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    // fork rather than posix_spawn: the server is told to die with this
    // process, so a test that crashes leaves no server behind. Between fork
    // and exec only async-signal-safe calls.
    const pid_t parent = ::getpid();
    d->pid_ = ::fork();
    if (d->pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(program.c_str(), c_args.data(), c_env.data());
        ::_exit(127);
    }
    if (d->pid_ < 0) {
        std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
        return nullptr;
    }

    d->server_env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + socket);
    d->cookie_env_ = std::make_unique<ScopedEnv>("PULSE_COOKIE", (root / "cookie").string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(socket) && d->pactl({"info"})) return d;
        int status = 0;
        if (::waitpid(d->pid_, &status, WNOHANG) == d->pid_) {
            d->pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "pulseaudio did not start:\n%s\n", read_file(log).c_str());
    return nullptr;
}

PulseDaemon::~PulseDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

std::optional<std::string> PulseDaemon::pactl(const std::vector<std::string>& args) const {
    // The server named outright: a test may point PULSE_SERVER elsewhere.
    std::vector<std::string> argv = {"pactl", "--server=unix:" + (dir() / "native").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_command(argv);
    if (r.status != 0) return std::nullopt;
    return r.out;
}

std::optional<std::uint32_t> PulseDaemon::load_module(const std::string& name,
                                                      const std::string& args) const {
    // One argument: the server parses the quotes inside it.
    auto out = pactl({"load-module", name, args});
    if (!out) return std::nullopt;
    try {
        return static_cast<std::uint32_t>(std::stoul(*out));
    } catch (...) {
        return std::nullopt;
    }
}

bool PulseDaemon::unload_module(std::uint32_t index) const {
    return pactl({"unload-module", std::to_string(index)}).has_value();
}

std::vector<std::string> PulseDaemon::recording_sources() const {
    // "index name driver spec state" per source, then "index source ..." per
    // record stream.
    std::vector<std::pair<std::string, std::string>> sources;
    std::istringstream list(pactl({"list", "short", "sources"}).value_or(""));
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) sources.emplace_back(index, name);
    }
    std::vector<std::string> names;
    std::istringstream outputs(pactl({"list", "short", "source-outputs"}).value_or(""));
    for (std::string line; std::getline(outputs, line);) {
        std::istringstream fields(line);
        std::string index, source;
        if (!(fields >> index >> source)) continue;
        for (const auto& [i, n] : sources) {
            if (i == source) names.push_back(n);
        }
    }
    return names;
}

PipeSource::PipeSource(const PulseDaemon& daemon, std::string name, std::string description,
                       std::string format, unsigned rate, unsigned channels)
    : daemon_(daemon) {
    const auto fifo = daemon.dir() / (name + ".fifo");
    module_ = daemon.load_module(
        "module-pipe-source",
        "source_name=" + name + " file=" + fifo.string() + " format=" + format +
            " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
            " source_properties=\"device.description='" + description + "'\"");
    // Writes after the source is gone must fail, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (module_) fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

PipeSource::~PipeSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool PipeSource::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // A full FIFO means nobody reads: the rest is lost, as on a device.
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void PipeSource::unload() {
    if (module_) daemon_.unload_module(*module_);
    module_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

void append_sample(std::vector<std::byte>& out, const std::string& format, double v) {
    auto put = [&](auto sample) {
        const auto* p = reinterpret_cast<const std::byte*>(&sample);
        out.insert(out.end(), p, p + sizeof sample);
    };
    if (format == "float32le") {
        put(static_cast<float>(v));
    } else if (format == "s32le") {
        put(static_cast<std::int32_t>(v * 2147483647.0));
    } else if (format == "u8") {
        put(static_cast<std::uint8_t>(128 + v * 127));
    } else {
        put(static_cast<std::int16_t>(v * 32767.0));
    }
}

}  // namespace

ToneFeeder::ToneFeeder(PipeSource& source, std::string format, unsigned rate, unsigned channels,
                       unsigned tone_channel, double amplitude)
    : thread_([=, this, &source] {
          const unsigned frames = rate / 50;
          std::uint64_t n = 0;
          auto next = std::chrono::steady_clock::now();
          while (!stop_) {
              std::vector<std::byte> block;
              for (unsigned f = 0; f < frames; ++f, ++n) {
                  const double t = static_cast<double>(n) / rate;
                  const double v = amplitude * std::sin(2 * std::numbers::pi * 440.0 * t);
                  for (unsigned c = 0; c < channels; ++c) {
                      append_sample(block, format, c == tone_channel ? v : 0.0);
                  }
              }
              if (!source.write(block)) break;
              next += std::chrono::milliseconds(20);
              std::this_thread::sleep_until(next);
          }
      }) {}

void ToneFeeder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace testkit
