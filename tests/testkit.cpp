#include "testkit.hpp"

#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// The ONNX Runtime library keeps a few small allocations of its own until it is
// unloaded, which never happens in our processes; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}

namespace testkit {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sambriquel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedAppHome::ScopedAppHome() : xdg_("XDG_DATA_HOME", dir_.path().string()) {}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& contents) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::filesystem::path ort_dylib() {
    if (const char* env = std::getenv("SAMBRIQUEL_ORT_DYLIB"); env && *env) return env;
    return SAMBRIQUEL_TEST_ORT_DYLIB;
}

int run_model_script(const std::string& script, const std::vector<std::string>& args) {
    const std::string python = "/usr/bin/python3";
    const std::string path = std::string(SAMBRIQUEL_TEST_SOURCE_DIR) + "/models/" + script;
    std::vector<std::string> all = {python, path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string seal_envelope(const std::array<unsigned char, 32>& key, std::string_view plain) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    std::string out = "DODUZA01";
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::string cipher(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(cipher.data()), &len,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0, nullptr,
        nonce.data(), key.data());
    cipher.resize(static_cast<std::size_t>(len));
    return out + cipher;
}

namespace {
std::array<unsigned char, 32> random_key() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::array<unsigned char, 32> key{};
    crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
    return key;
}
}  // namespace

EnvelopeKey::EnvelopeKey()
    : key_(random_key()), env_("SAMBRIQUEL_DODUZA_KEY_FILE", (dir_.path() / "key").string()) {
    write_file(dir_.path() / "key", std::string(key_.begin(), key_.end()));
}

}  // namespace testkit
