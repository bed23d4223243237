// Opening one version: inflating its zlib stream and reading its JSON into the
// three-level array, within fixed bounds on what a version may build.
#include <libdeflate.h>
#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <new>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"

namespace biblia::interno {
namespace {

// The inflated text and, after it, the spare bytes the JSON reader may read past
// the end.
struct Inflado {
    std::unique_ptr<char[]> bytes;
    std::size_t tamanho = 0;
    std::size_t capacidade = 0;
};

struct Descompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Descompressor() = default;
    Descompressor(const Descompressor&) = delete;
    Descompressor& operator=(const Descompressor&) = delete;
    ~Descompressor() { libdeflate_free_decompressor(d); }
};

// The stream's size is not stored: start from a generous guess (pages never
// written cost no memory) and double it up to the cap.
std::optional<Inflado> inflar(std::string_view comprimido) {
    Descompressor dz;
    if (!dz.d) return std::nullopt;
    std::size_t teto = std::clamp<std::size_t>(comprimido.size() * 8, 1u << 20, MAX_TEXTO_VERSAO);
    for (;;) {
        Inflado out;
        out.capacidade = teto + simdjson::SIMDJSON_PADDING;
        out.bytes = std::make_unique_for_overwrite<char[]>(out.capacidade);
        const auto r = libdeflate_zlib_decompress(dz.d, comprimido.data(), comprimido.size(),
                                                  out.bytes.get(), teto, &out.tamanho);
        if (r == LIBDEFLATE_SUCCESS) return out;
        // Past the cap the version is too large for a Bible: a bad version.
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || teto >= MAX_TEXTO_VERSAO) return std::nullopt;
        teto = std::min(teto * 2, MAX_TEXTO_VERSAO);
    }
}

// Counts what a version builds and refuses it past the bounds: a small stream of
// empty arrays or strings would otherwise build gigabytes.
class Limites {
  public:
    bool livro() { return ++livros_ <= MAX_LIVROS_VERSAO && soma(sizeof(TextoVersao::value_type)); }
    bool capitulo() {
        return ++capitulos_ <= MAX_CAPITULOS_VERSAO &&
               soma(sizeof(TextoVersao::value_type::value_type));
    }
    bool verso(std::size_t tamanho) {
        // Short texts live inside the string object, longer ones beside it.
        const std::size_t fora = tamanho < sizeof(std::string) / 2 ? 0 : tamanho + 1;
        return ++versos_ <= MAX_VERSOS_VERSAO && soma(sizeof(std::string) + fora);
    }

  private:
    bool soma(std::size_t n) { return (bytes_ += n) <= MAX_BYTES_VERSAO; }
    std::size_t livros_ = 0, capitulos_ = 0, versos_ = 0, bytes_ = 0;
};

namespace od = simdjson::ondemand;

bool ler_capitulo(od::array versos, std::vector<std::string>& out, Limites& limites) {
    for (auto v : versos) {
        std::string_view s;
        if (v.get_string().get(s) || !limites.verso(s.size())) return false;
        out.emplace_back(s);
    }
    return true;
}

bool ler_livro(od::array capitulos, std::vector<std::vector<std::string>>& out, Limites& limites) {
    for (auto c : capitulos) {
        od::array versos;
        if (c.get_array().get(versos) || !limites.capitulo()) return false;
        if (!ler_capitulo(versos, out.emplace_back(), limites)) return false;
    }
    return true;
}

// Books of chapters of strings and nothing else: another shape, invalid UTF-8
// or anything after the outer array refuses the version.
std::optional<TextoVersao> ler_json(const Inflado& json) {
    od::parser leitor;
    od::document doc;
    if (leitor.iterate(json.bytes.get(), json.tamanho, json.capacidade).get(doc)) {
        return std::nullopt;
    }
    od::array livros;
    if (doc.get_array().get(livros)) return std::nullopt;
    TextoVersao texto;
    Limites limites;
    for (auto l : livros) {
        od::array capitulos;
        if (l.get_array().get(capitulos) || !limites.livro()) return std::nullopt;
        if (!ler_livro(capitulos, texto.emplace_back(), limites)) return std::nullopt;
    }
    const char* resto = nullptr;
    if (!doc.current_location().get(resto)) return std::nullopt;  // something after the array
    return texto;
}

}  // namespace

std::shared_ptr<const TextoVersao> ler_versao(std::string_view comprimido) {
    try {
        const auto json = inflar(comprimido);
        if (!json) return nullptr;
        auto texto = ler_json(*json);
        if (!texto) return nullptr;
        return std::make_shared<const TextoVersao>(std::move(*texto));
    } catch (const std::bad_alloc&) {
        return nullptr;  // no memory for it: the version is absent
    }
}

}  // namespace biblia::interno
