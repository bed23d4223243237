// The release notes shown once after an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novidades {

// A version text as numbers: parts split at ".", "-" and "+", each a decimal number that
// fits in 32 bits (an optional leading "+"); any other part reads as 0. "3.8.9-beta"
// gives (3, 8, 9, 0). Compared part by part; a prefix is the smaller.
std::vector<uint32_t> numero_da_versao(std::string_view versao);

// The lines to show for the running version `atual`, given the version for which the
// notes were last considered (`vista`, possibly empty) and whether the first-run set-up
// is done. None on a first run, for the same version, after a downgrade, and when the
// running version has no notes.
std::optional<std::vector<std::string>> para_mostrar(std::string_view vista, std::string_view atual,
                                                     bool onboarded);

}  // namespace novidades
