// The pages and their files, compiled into the program (Brotli-compressed) from ui/.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app::assets {

struct Asset {
    std::string bytes;
    std::string content_type;
};

// The asset at exactly this path ("/index.html"): no prefix matching, no case folding.
// Nothing for an unknown path or data that does not decompress.
std::optional<Asset> buscar(std::string_view path);

// The content type served for a path, by its extension.
std::string content_type(std::string_view path);

namespace gerado {
struct Entrada {
    const char* path;
    const unsigned char* data;
    std::size_t size;
};
extern const Entrada tabela[];
extern const std::size_t tamanho;
}  // namespace gerado

}  // namespace app::assets
