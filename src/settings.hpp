// Settings, application folder, application log and the server address.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// The per-user application folder ($XDG_DATA_HOME or ~/.local/share, then
// "Sambriquel"), created on use. On its first creation the settings file of the
// program's former name is carried over once.
std::filesystem::path app_dir();

// Appends one time-stamped line to "sambriquel.log" in the application folder.
// Control characters in the message are escaped so that one call is one line.
// Never fails towards the caller.
void app_log(std::string_view message);

// The local time as "%Y-%m-%d %H:%M:%S.mmm" (the application log's stamp).
std::string log_timestamp();

}  // namespace settings

// Base address of the maker's server: SAMBRIQUEL_SERVER when set and not empty,
// else the built-in default (no trailing slash).
std::string server_base_url();
