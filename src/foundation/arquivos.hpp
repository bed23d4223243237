// Reading a whole file with plain reads, every result checked: a folder, a device or a
// failing disk gives its error code instead of an exception from a stream buffer.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>

namespace arquivos {

// Opens `caminho`, calls `reservar` once with the size of a regular file, then `juntar` with
// each piece read, in order. Returns 0, or the errno of the open or read that failed.
int ler_inteiro(const char* caminho, const std::function<void(std::size_t)>& reservar,
                const std::function<void(const char*, std::size_t)>& juntar);

// Why `ler_comum` read nothing, besides the errno of an open or read that failed: the
// path names something other than a regular file.
inline constexpr int kNaoComum = -1;

// Reads at most `destino.size()` bytes of the regular file `caminho` into `destino`; gives
// how many. The file is opened without waiting, so a FIFO (like a folder or a device) is
// refused at once with kNaoComum instead of holding the caller until some writer comes.
std::expected<std::size_t, int> ler_comum(const char* caminho, std::span<char> destino);

}  // namespace arquivos
