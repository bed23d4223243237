// Helpers shared by the tests: temporary folders and scoped environment values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& contents);

}  // namespace testkit
