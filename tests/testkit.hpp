// Helpers shared by the tests: temporary folders and scoped environment values.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points the application folder at a fresh temporary folder for a scope.
class ScopedAppHome {
public:
    ScopedAppHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path app_dir() const { return dir_.path() / "Sambriquel"; }

private:
    TempDir dir_;
    ScopedEnv xdg_;
};

// The ONNX Runtime library for tests: SAMBRIQUEL_ORT_DYLIB when set (ctest sets it),
// else the library scripts/setup unpacked into third_party/.
std::filesystem::path ort_dylib();

// Runs a script of tests/models with Debian's own Python 3 (the one that sees
// python3-onnx and python3-numpy), without a shell; returns its exit status.
int run_model_script(const std::string& script, const std::vector<std::string>& args);

// Seals `plain` in a "DODUZA01" envelope with `key` and a random nonce.
std::string seal_envelope(const std::array<unsigned char, 32>& key, std::string_view plain);

// A random envelope key for a scope, written to a temporary file that
// SAMBRIQUEL_DODUZA_KEY_FILE names while the object lives.
class EnvelopeKey {
public:
    EnvelopeKey();
    std::string seal(std::string_view plain) const { return seal_envelope(key_, plain); }

private:
    TempDir dir_;
    std::array<unsigned char, 32> key_{};
    ScopedEnv env_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& contents);

}  // namespace testkit
