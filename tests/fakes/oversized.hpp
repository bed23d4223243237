// A hostile presentation program's answers: the switch of the fake peers for reads far
// beyond any real song, library, playlist or background list.
#pragma once

#include <cstddef>
#include <string>

namespace fakes {

// The reads answer `itens` entries (slides of the presentation on screen, songs, library
// items, playlist entries, backgrounds, lyric slides), each carrying a text of `bytes`
// bytes: one 8 MiB slide, or 200,000 short ones.
struct Oversized {
    std::size_t itens = 1;
    std::size_t bytes = std::size_t{8} << 20;
};

// Lyric-like text of exactly `bytes` bytes.
inline std::string oversized_text(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 12);
    while (out.size() < bytes) out += "Santo santo ";
    out.resize(bytes);
    return out;
}

}  // namespace fakes
