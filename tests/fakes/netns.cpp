#include "fakes/netns.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace testkit::netns {
namespace {

constexpr const char* kMarca = "SAMBRIQUEL_NETNS_PROPRIO";

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The exit status of `args` (looked up on the search path), or -1.
int run(std::vector<std::string> args) {
    auto argv = argv_of(args);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// unshare, a user namespace mapping us to root, a network namespace, then this program.
std::vector<std::string> copy_inside(std::vector<std::string> args) {
    std::vector<std::string> all = {"unshare", "-rn",
                                    std::filesystem::read_symlink("/proc/self/exe").string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}

}  // namespace

bool inside() {
    static const bool in = [] {
        if (!std::getenv(kMarca)) return false;
        ip({"link", "set", "lo", "up"});
        return true;
    }();
    return in;
}

bool ran_inside() {
    if (inside()) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ::setenv(kMarca, "1", 1);
    const int status = run(copy_inside({filter}));
    ::unsetenv(kMarca);
    EXPECT_EQ(status, 0) << "the test inside its own network namespace failed (see above)";
    return true;
}

void become_inside() {
    if (inside()) return;
    auto args = own_arguments();
    if (args.empty()) throw std::runtime_error("netns: no arguments of our own");
    args.erase(args.begin());
    ::setenv(kMarca, "1", 1);
    auto all = copy_inside(std::move(args));
    auto argv = argv_of(all);
    ::execvp(argv[0], argv.data());
    throw std::runtime_error("netns: cannot run unshare");
}

void ip(const std::vector<std::string>& args) {
    // Often in a folder that only root's search path holds.
    std::string program = "ip";
    for (const char* at : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(at, X_OK) == 0) {
            program = at;
            break;
        }
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    if (run(all) != 0) throw std::runtime_error("netns: ip failed");
}

}  // namespace testkit::netns
