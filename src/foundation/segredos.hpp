// Masking of the secrets the program holds (the presentation program's token, the
// account token, the speech service's key) in any text on its way to a log line, an
// event or a failure report. Every such text goes through `mascarar`.
//
//   settings::app_log(segredos::mascarar(text, {client.token, config.api_key}));
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace segredos {

// The text with every occurrence of each secret (trimmed of surrounding white space;
// empty secrets are skipped) replaced by "***", longer secrets first, and then the
// value after every "token=" (up to a blank, a double quote, "&", ")" or the end)
// replaced by "***" as well, whatever it was.
std::string mascarar(std::string_view texto, std::span<const std::string_view> segredos);
std::string mascarar(std::string_view texto, std::initializer_list<std::string_view> segredos);
std::string mascarar(std::string_view texto, std::span<const std::string> segredos);

}  // namespace segredos
