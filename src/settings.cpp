#include "settings.hpp"

#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;

namespace settings {
namespace {

constexpr const char* kAppFolder = "Sambriquel";
constexpr const char* kLegacyFolder = "Zentivalo";
constexpr const char* kDefaultServer = "https://sambriquel.app";

const char* env_or_null(const char* name) { return std::getenv(name); }

// The base folder under which the product folder and the legacy folder live.
fs::path base_dir() {
    if (const char* xdg = env_or_null("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg);
    if (const char* home = env_or_null("HOME")) return fs::path(home) / ".local" / "share";
    if (const char* appdata = env_or_null("APPDATA")) return fs::path(appdata);
    return fs::path(".");
}

// Copies through a temporary file and a rename, so two first runs at once can
// never leave a torn settings file behind.
void copy_legacy_settings(const fs::path& legacy, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(legacy, ec)) return;
    fs::path tmp = target;
    tmp += ".legacy." + std::to_string(::getpid()) + ".tmp";
    fs::copy_file(legacy, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return;
    }
    ::chmod(tmp.c_str(), 0600);
    fs::rename(tmp, target, ec);
    if (ec) fs::remove(tmp, ec);
}

std::string escape_controls(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

fs::path app_dir() {
    const fs::path base = base_dir();
    const fs::path dir = base / kAppFolder;
    std::error_code ec;
    const bool existed = fs::is_directory(dir, ec);
    if (!existed) {
        fs::create_directories(base, ec);
        if (::mkdir(dir.c_str(), 0700) == 0) {
            copy_legacy_settings(base / kLegacyFolder / "settings.json", dir / "settings.json");
        }
    }
    fs::create_directories(dir, ec);
    return dir;
}

std::string log_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf;
}

void app_log(std::string_view message) {
    std::string line = log_timestamp();
    line += ' ';
    line += escape_controls(message);
    line += '\n';
    const fs::path file = app_dir() / "sambriquel.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace settings

std::string server_base_url() {
    if (const char* v = std::getenv("SAMBRIQUEL_SERVER"); v && *v) {
        // Only a value that is valid UTF-8 counts; anything else is as if unset.
        if (text::is_valid_utf8(v)) return v;
    }
    return settings::kDefaultServer;
}
