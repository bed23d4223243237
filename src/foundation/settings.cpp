#include "foundation/settings.hpp"

#include "foundation/arquivos.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace settings {
namespace {

constexpr const char* kAppFolder = "Sambriquel";
constexpr const char* kLegacyFolder = "Zentivalo";
constexpr const char* kDefaultServer = "https://sambriquel.app";

const char* env_or_null(const char* name) {
    return std::getenv(name);
}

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
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        const auto after = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
        if (c == 0xc2 && after >= 0x80 && after <= 0x9f) {
            // A control character of the C1 range (NEL, U+0085, ends a line for some readers).
            out += "\\u00";
            out += hex[after >> 4];
            out += hex[after & 15];
            ++i;
        } else if (c == '\n') {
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

// The local calendar time of `t`, and its milliseconds (0..999).
std::tm local_tm(std::chrono::system_clock::time_point t, int& ms) {
    using namespace std::chrono;
    const auto since = duration_cast<milliseconds>(t.time_since_epoch());
    const auto whole = floor<seconds>(since);
    ms = static_cast<int>((since - whole).count());
    const std::time_t secs = static_cast<std::time_t>(whole.count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// "%Y-%m-%d" `sep` "%H:%M:%S.mmm".
std::string stamp_text(const std::tm& tm, int ms, char sep) {
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf - 1, "%Y-%m-%d", &tm);
    buf[n++] = sep;
    n += std::strftime(buf + n, sizeof buf - n, "%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", ms);
    return buf;
}

}  // namespace

fs::path app_dir_path() {
    return base_dir() / kAppFolder;
}

fs::path app_dir() {
    const fs::path base = base_dir();
    const fs::path dir = app_dir_path();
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
    int ms = 0;
    const std::tm tm = local_tm(std::chrono::system_clock::now(), ms);
    return stamp_text(tm, ms, ' ');
}

void app_log(std::string_view message) {
    std::string line = log_timestamp();
    line += ' ';
    line += escape_controls(text::lossy_utf8(message));
    line += '\n';
    const fs::path file = app_dir() / "sambriquel.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

namespace {

std::string system_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

// A temporary file beside `target` that no other save can share, locked for as long
// as it is open, so that start-up clean-up tells a save under way from a leftover.
struct Temporary {
    int fd = -1;
    std::string path;
};

std::expected<Temporary, std::string> create_temporary(const fs::path& target) {
    const std::string name = target.filename().string() + ".tmp";
    for (int attempt = 0; attempt < 3; ++attempt) {
        Temporary t{-1, target.string() + ".tmp.XXXXXX"};
        t.fd = ::mkostemp(t.path.data(), O_CLOEXEC);
        if (t.fd < 0) return std::unexpected("criar " + name + ": " + system_text(errno));
        ::flock(t.fd, LOCK_EX);
        struct stat st {};
        if (::fstat(t.fd, &st) == 0 && st.st_nlink > 0) return t;
        // Taken for a leftover between its creation and the lock: make another.
        ::close(t.fd);
    }
    return std::unexpected("criar " + name + ": removido por outra instância");
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& target,
                                                   std::string_view contents, unsigned mode) {
    auto made = create_temporary(target);
    if (!made) return std::unexpected(made.error());
    const Temporary tmp = std::move(*made);
    const std::string tmp_name = fs::path(tmp.path).filename().string();
    // Only the file this call made is ever removed.
    const auto failed = [&](const char* step, int err) {
        ::unlink(tmp.path.c_str());
        ::close(tmp.fd);
        return std::unexpected(std::string(step) + " " + tmp_name + ": " + system_text(err));
    };
    if (::fchmod(tmp.fd, mode) != 0) return failed("permissões de", errno);
    for (std::size_t done = 0; done < contents.size();) {
        const ssize_t n = ::write(tmp.fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed("gravar", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(tmp.fd) != 0) return failed("sincronizar", errno);
    // Renamed while still open and locked, so clean-up never takes it for a leftover.
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) return failed("renomear", errno);
    ::close(tmp.fd);
    // Sync the folder too, so that the rename itself survives a power cut.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {

// Removes the temporary files of saves that are no longer under way; gives how many.
std::size_t remove_leftover_temporaries(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".tmp.";
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!p.filename().string().starts_with(prefix)) continue;
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A save under way holds its lock; the lock of a killed one went with it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(p.c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

}  // namespace

// ---- Settings --------------------------------------------------------------------

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Readers of one value of each field type: false when the JSON value is not exactly of
// that type. Writers give the value as the file holds it.
bool read_value(const Json& v, std::string& out) {
    const auto s = json::as_string(v);
    if (s) out = *s;
    return s.has_value();
}
bool read_value(const Json& v, bool& out) {
    const auto b = json::as_bool(v);
    if (b) out = *b;
    return b.has_value();
}
bool read_value(const Json& v, uint16_t& out) {
    const auto n = json::as_unsigned<uint16_t>(v);
    if (n) out = *n;
    return n.has_value();
}
bool read_value(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    return read_value(v, out.emplace());
}
bool read_value(const Json& v, std::optional<uint64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    out = json::as_u64(v);
    return out.has_value();
}
bool read_value(const Json& v, Json& out) {
    if (!v.is_object()) return false;
    out = v;
    return true;
}
bool read_value(const Json& v, std::vector<uint16_t>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const Json& item : v) {
        const auto n = json::as_unsigned<uint16_t>(item);
        if (!n) return false;
        out.push_back(*n);
    }
    return true;
}
bool read_value(const Json& v, Corte& out) {
    if (!v.is_object()) return false;
    out = Corte{};
    const Json* limite = json::member(v, "limite");
    if (!limite) return true;
    const auto n = json::as_u64(*limite);
    if (n) out.limite = *n;
    return n.has_value();
}

OrderedJson write_value(const std::string& v) {
    return v;
}
OrderedJson write_value(bool v) {
    return v;
}
OrderedJson write_value(uint16_t v) {
    return v;
}
OrderedJson write_value(const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
OrderedJson write_value(const std::optional<uint64_t>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
// A map comes out with its keys sorted (and at every depth: Json keeps them sorted).
OrderedJson write_value(const Json& v) {
    return v.is_object() ? OrderedJson(v) : OrderedJson::object();
}
OrderedJson write_value(const std::vector<uint16_t>& v) {
    return v;
}
OrderedJson write_value(const Corte& v) {
    return OrderedJson{{"limite", v.limite}};
}

struct Key {
    const char* name;
    bool (*read)(const Json&, Settings&);
    OrderedJson (*write)(const Settings&);
};

template <auto Field>
constexpr Key key(const char* name) {
    return {name, [](const Json& v, Settings& s) { return read_value(v, s.*Field); },
            [](const Settings& s) { return write_value(s.*Field); }};
}

// The keys of the file, in the order they are written.
constexpr std::array<Key, 24> kKeys = {
    key<&Settings::projetor>("projetor"),
    key<&Settings::host>("host"),
    key<&Settings::port>("port"),
    key<&Settings::token>("token"),
    key<&Settings::device>("device"),
    key<&Settings::channel>("channel"),
    key<&Settings::live>("live"),
    key<&Settings::auto_start>("auto_start"),
    key<&Settings::onboarded>("onboarded"),
    key<&Settings::auto_update>("auto_update"),
    key<&Settings::account_token>("account_token"),
    key<&Settings::device_id>("device_id"),
    key<&Settings::matcher>("matcher"),
    key<&Settings::ensaio>("ensaio"),
    key<&Settings::ensaio_desde>("ensaio_desde"),
    key<&Settings::cultos>("cultos"),
    key<&Settings::use_cloud>("use_cloud"),
    key<&Settings::send_logs>("send_logs"),
    key<&Settings::versao_vista>("versao_vista"),
    key<&Settings::modo_musica>("modo_musica"),
    key<&Settings::modo_biblia>("modo_biblia"),
    key<&Settings::enderecos>("enderecos"),
    key<&Settings::versao_biblia>("versao_biblia"),
    key<&Settings::leitura_corte>("leitura_corte"),
};

constexpr const char* kRejectedSuffix = ".rejeitado";
// Set-aside settings files kept; each may hold tokens, so not without bound.
constexpr std::size_t kRejectedKept = 5;

// A repeated key refuses the file where the file's own keys are read: at the top and
// inside "leitura_corte". The maps the program only carries ("matcher", "enderecos")
// keep the last value, as any JSON reader would.
bool refuses_repeated(std::span<const std::string> path, std::string_view key) {
    return path.empty() || (path.size() == 1 && path[0] == "leitura_corte" && key == "limite");
}

// The whole file; nullopt when it does not exist; an error when it cannot be read.
std::expected<std::optional<std::string>, std::string> read_whole(const fs::path& file) {
    std::string text;
    const int err = arquivos::ler_inteiro(
        file.c_str(), [&](std::size_t n) { text.reserve(n); },
        [&](const char* p, std::size_t n) { text.append(p, n); });
    if (err == ENOENT) return std::nullopt;
    if (err != 0)
        return std::unexpected("ilegível: " +
                               std::error_code(err, std::system_category()).message());
    return text;
}

// The number of a set-aside file: 1 for "settings.json.rejeitado", n for
// "settings.json.rejeitado.n"; nothing for any other name.
std::optional<unsigned> rejected_number(const std::string& name, const std::string& prefix) {
    if (name == prefix) return 1;
    if (!name.starts_with(prefix + ".")) return std::nullopt;
    const std::string digits = name.substr(prefix.size() + 1);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(digits));
}

// The files set aside so far, by number (the order they were set aside in).
std::map<unsigned, fs::path> rejected_files(const fs::path& file) {
    const std::string prefix = file.filename().string() + kRejectedSuffix;
    std::map<unsigned, fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto n = rejected_number(it->path().filename().string(), prefix)) out[*n] = it->path();
    }
    return out;
}

// A rename that never replaces `to`; 0 or the error number.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system without that flag: look first (two instances could still race).
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves `file` to the next free set-aside name without replacing an earlier one.
std::expected<fs::path, std::string> move_aside(const fs::path& file) {
    const auto earlier = rejected_files(file);
    unsigned n = earlier.empty() ? 1 : earlier.rbegin()->first + 1;
    for (int attempt = 0; attempt < 100; ++attempt, ++n) {
        fs::path aside = file;
        aside += kRejectedSuffix;
        if (n > 1) aside += "." + std::to_string(n);
        const int err = rename_no_replace(file, aside);
        if (err == 0) return aside;
        if (err != EEXIST) return std::unexpected(system_text(err));
    }
    return std::unexpected(system_text(EEXIST));
}

// Keeps the newest kRejectedKept set-aside files.
void drop_oldest_rejected(const fs::path& file) {
    auto kept = rejected_files(file);
    std::error_code ec;
    while (kept.size() > kRejectedKept) {
        fs::remove_all(kept.begin()->second, ec);
        kept.erase(kept.begin());
    }
}

// Moves a settings file that cannot be used out of the way, so that the defaults
// written next do not destroy the operator's host and tokens; earlier ones stay.
// False when it stays where it is.
bool set_aside(const fs::path& file, const std::string& reason) {
    const auto aside = move_aside(file);
    if (!aside) {
        app_log("configurações: " + file.filename().string() + " recusado (" + reason +
                ") e não pôde ser guardado à parte (" + aside.error() + "); arquivo mantido");
        return false;
    }
    drop_oldest_rejected(file);
    app_log("configurações: " + file.filename().string() + " recusado (" + reason +
            "); guardado como " + aside->filename().string() + "; usando o padrão");
    return true;
}

}  // namespace

Settings Settings::defaults() {
    return Settings{};
}

fs::path Settings::path() {
    return app_dir() / "settings.json";
}

std::string Settings::to_text() const {
    OrderedJson out = OrderedJson::object();
    for (const Key& k : kKeys) out[k.name] = k.write(*this);
    return json::pretty(out);
}

std::expected<Settings, std::string> Settings::from_text(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::unexpected("não é UTF-8");
    const auto doc = json::parse(text, &refuses_repeated);
    if (!doc) {
        // Syntax messages quote the input; only the other kinds are safe to pass on.
        if (doc.error().kind == json::Error::Kind::syntax) {
            return std::unexpected("não é um JSON válido");
        }
        return std::unexpected(doc.error().message);
    }
    if (!doc->is_object()) return std::unexpected("não é um objeto JSON");
    Settings s;
    for (const Key& k : kKeys) {
        const Json* v = json::member(*doc, k.name);
        if (v && !k.read(*v, s)) {
            return std::unexpected(std::string("valor de tipo errado em \"") + k.name + "\"");
        }
    }
    return s;
}

Settings Settings::load() {
    const fs::path file = path();
    // Temporary files of saves that a killed run left behind hold tokens.
    if (const std::size_t removed = remove_leftover_temporaries(file); removed > 0)
        app_log("configurações: " + std::to_string(removed) +
                " arquivo(s) temporário(s) de gravações interrompidas removido(s)");
    Settings s;
    bool may_write = true;
    const auto content = read_whole(file);
    std::optional<std::string> rejection;
    if (!content) {
        rejection = content.error();
    } else if (*content) {
        auto parsed = from_text(**content);
        if (parsed) {
            s = std::move(*parsed);
        } else {
            rejection = parsed.error();
        }
    }
    if (rejection) may_write = set_aside(file, *rejection);
    if (s.device_id.empty()) {
        s.device_id = new_device_id();
        if (may_write) s.save();
    }
    return s;
}

std::expected<void, std::string> Settings::save() const {
    const auto written = write_file_atomic(path(), to_text(), 0600);
    if (written) return {};
    app_log("configurações: não foi possível salvar (" + written.error() + ")");
    return std::unexpected("não foi possível salvar as configurações (" + written.error() + ")");
}

::matcher::MatcherConfig Settings::matcher_config() const {
    Json merged = Json(::matcher::MatcherConfig{}.to_json());
    if (matcher.is_object()) {
        for (const auto& [k, v] : matcher.items()) merged[k] = v;
    }
    ::matcher::MatcherConfig cfg =
        ::matcher::MatcherConfig::from_json(merged).value_or(::matcher::MatcherConfig{});
    if (ensaio) {
        cfg.relocate_threshold = 84.0;
        cfg.skip_penalty = 0.3;
        cfg.back_penalty = 0.3;
        cfg.relocate_min_words = 3;
        cfg.relocate_words = 6;
        cfg.debounce_s = 0.6;
        cfg.jump_any = true;
    }
    return cfg;
}

std::string new_device_id() {
    // Keys drawn once per process: ids of two installations never follow each other.
    static const auto hash_key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        if (::sodium_init() < 0) std::abort();
        ::randombytes_buf(k.data(), k.size());
        return k;
    }();
    const auto hash = [&](const std::string& bytes) {
        std::array<unsigned char, crypto_shorthash_BYTES> out{};
        ::crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), hash_key.data());
        uint64_t v = 0;
        for (std::size_t i = 0; i < out.size(); ++i) v |= uint64_t{out[i]} << (8 * i);
        return v;
    };
    const auto append_le = [](std::string& to, auto v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) to += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const unsigned __int128 when = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    std::string name;
    if (const char* v = std::getenv("COMPUTERNAME"); v && text::is_valid_utf8(v)) name = v;

    std::string input;
    append_le(input, when, 16);
    input += name;
    input += '\xff';  // ends the name, as a text is fed to a streaming hash
    const uint64_t first = hash(input);
    append_le(input, first, 8);
    const uint64_t second = hash(input);

    char id[40];
    std::snprintf(id, sizeof id, "pc-%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return id;
}

// ---- Event log -------------------------------------------------------------------

Json sem_texto_biblico(const Json& event, std::atomic<bool>& reading) {
    Json copy = event;
    const Json* type = json::member(copy, "type");
    if (!type || !type->is_string()) return copy;
    const std::string kind = type->get<std::string>();
    const auto flag = [&] { return reading.load(std::memory_order_relaxed); };
    if (kind == "citacao") {
        copy.erase("texto");
        copy.erase("ouvido");
    } else if (kind == "song_start") {
        const Json* leitura = json::member(copy, "leitura");
        const bool is_reading = leitura && leitura->is_boolean() && leitura->get<bool>();
        reading.store(is_reading, std::memory_order_relaxed);
        if (is_reading) {
            if (auto it = copy.find("slides"); it != copy.end() && it->is_array()) {
                for (Json& slide : *it) {
                    if (slide.is_object()) slide.erase("text");
                }
            }
        }
    } else if (kind == "song_stop") {
        reading.store(false, std::memory_order_relaxed);
    } else if (kind == "decision") {
        if (flag()) copy.erase("heard");
    } else if (kind == "transcript") {
        if (flag()) copy.erase("text");
    }
    return copy;
}

EventLog::EventLog() {
    std::error_code ec;
    fs::create_directories(app_dir() / "logs", ec);
}

void EventLog::write(const Json& event) {
    write(event, std::chrono::system_clock::now());
}

void EventLog::write(const Json& event, std::chrono::system_clock::time_point now) {
    if (const Json* type = json::member(event, "type"); type && type->is_string()) {
        const auto& kind = type->get_ref<const std::string&>();
        if (kind == "status" || kind == "level") return;
    }
    Json copy = sem_texto_biblico(event, reading_);

    // One reading of the clock gives both the stamp and the day file.
    int ms = 0;
    const std::tm tm = local_tm(now, ms);
    Json record = Json::object();
    record["ts"] = stamp_text(tm, ms, 'T');
    if (copy.is_object()) {
        for (auto& [k, v] : copy.items()) record[k] = std::move(v);
    }
    std::string line = json::compact(record);
    line += '\n';
    char day[48];
    std::strftime(day, sizeof day, "%Y-%m-%d.jsonl", &tm);
    const fs::path file = app_dir() / "logs" / day;

    std::lock_guard lock(append_);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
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
