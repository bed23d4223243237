// Reading a whole file with plain reads, every result checked: a folder, a device or a
// failing disk gives its error code instead of an exception from a stream buffer.
#pragma once

#include <cstddef>
#include <functional>

namespace arquivos {

// Opens `caminho`, calls `reservar` once with the size of a regular file, then `juntar` with
// each piece read, in order. Returns 0, or the errno of the open or read that failed.
int ler_inteiro(const char* caminho, const std::function<void(std::size_t)>& reservar,
                const std::function<void(const char*, std::size_t)>& juntar);

}  // namespace arquivos
