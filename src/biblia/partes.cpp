// The verse-slide cut: reproducing, counting and discovering the presentation
// program's cut of long verses into slides.
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "biblia.hpp"
#include "interno.hpp"
#include "json.hpp"
#include "text.hpp"

namespace biblia {
namespace {

// A slide as a range [inicio, fim) of the verse's code points.
struct Trecho32 {
    std::size_t inicio, fim;
};

bool pontuacao_forte(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';';
}

// A blank preceded by accepted punctuation, searched from hi down to lo.
std::optional<std::size_t> corte_pontuado(std::u32string_view resto, std::size_t limite,
                                          bool aceita_virgula) {
    const std::size_t m = resto.size();
    std::size_t hi_antes = 0, lo_antes = 1;  // no window searched yet
    for (const int pct : {60, 70, 80, 90}) {
        // Single precision, as the presentation program computes it.
        const float alvo = static_cast<float>(pct) / 100.0f * static_cast<float>(m);
        const std::size_t t = std::min(limite, static_cast<std::size_t>(alvo));
        const std::size_t hi =
            std::min(static_cast<std::size_t>(static_cast<double>(t) * 1.1), m - 1);
        const std::size_t lo = t / 2;
        // Once 60 % of the rest passes the limit every target gives the same
        // window, and a window already searched finds nothing new.
        if (hi < lo || (hi == hi_antes && lo == lo_antes)) continue;
        hi_antes = hi;
        lo_antes = lo;
        for (std::size_t i = hi + 1; i-- > lo;) {
            if (i < 1 || resto[i] != U' ') continue;
            const char32_t p = resto[i - 1];
            if (pontuacao_forte(p) || (aceita_virgula && p == U',')) return i;
        }
    }
    return std::nullopt;
}

// The last blank at or before min(limite, m - 1), else the first one after it.
std::optional<std::size_t> corte_no_branco(std::u32string_view resto, std::size_t limite) {
    const std::size_t teto = std::min(limite, resto.size() - 1);
    const auto antes = resto.substr(0, teto + 1).rfind(U' ');
    if (antes != std::u32string_view::npos) return antes;
    const auto depois = resto.find(U' ', teto + 1);
    if (depois != std::u32string_view::npos) return depois;
    return std::nullopt;
}

// Cuts a verse's code points into slides; returns their number and, when
// asked, the slides as ranges of the code points.
std::size_t cortar(std::u32string_view c, std::size_t limite, std::vector<Trecho32>* partes) {
    if (limite <= 20 || c.size() <= limite) {
        if (partes) partes->push_back({0, c.size()});
        return 1;
    }
    std::size_t n = 0;
    const auto parte = [&](std::size_t inicio, std::size_t fim) {
        ++n;
        if (partes) partes->push_back({inicio, fim});
    };
    std::size_t inicio = 0;
    while (c.size() - inicio > limite) {
        const std::u32string_view resto = c.substr(inicio);
        auto i = corte_pontuado(resto, limite, false);
        if (!i) i = corte_pontuado(resto, limite, true);
        if (!i) i = corte_no_branco(resto, limite);
        if (!i) {
            parte(inicio, c.size());
            inicio = c.size();
            break;
        }
        parte(inicio, inicio + *i);
        inicio += *i + 1;  // the blank is dropped
    }
    if (inicio < c.size()) {
        const std::u32string_view resto = c.substr(inicio);
        if (resto.size() <= 10 || resto.find(U' ') == std::u32string_view::npos) {
            // Joined to the slide before with one blank: the one the cut dropped.
            if (partes) partes->back().fim = c.size();
        } else {
            parte(inicio, c.size());
        }
    }
    return n;
}

std::string para_utf8(std::u32string_view c) {
    std::string out;
    out.reserve(c.size());
    for (const char32_t x : c) {
        const auto u = static_cast<std::uint32_t>(x);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Characters (code points) of well-formed UTF-8: the bytes that do not continue one.
std::size_t conta_caracteres(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Decodes into a buffer kept between calls (ill-formed sequences as U+FFFD):
// counting a whole version's slides must not allocate per verse.
void decodifica(std::string_view s, std::u32string& out) {
    out.resize(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::size_t n = 0;
    for (std::int32_t i = 0; i < len;) {
        if (p[i] < 0x80) {
            out[n++] = p[i++];
            continue;
        }
        UChar32 c;
        U8_NEXT(p, i, len, c);
        out[n++] = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    out.resize(n);
}

std::size_t conta_partes(std::string_view texto, std::size_t limite) {
    if (limite < LIMITE_MINIMO || texto.empty()) return 1;
    // Most verses fit: no byte count, or no character count, above the limit.
    if (texto.size() <= limite) return 1;
    if (conta_caracteres(texto) <= limite && text::is_valid_utf8(texto)) return 1;
    thread_local std::u32string c;
    decodifica(texto, c);
    return cortar(c, limite, nullptr);
}

// Verse texts of one opened version, by 1-based numbers.
const std::string* texto_do_verso(const TextoVersao& t, std::size_t livro, std::size_t capitulo,
                                  std::size_t verso) {
    if (livro == 0 || capitulo == 0 || verso == 0 || livro > t.size()) return nullptr;
    const auto& caps = t[livro - 1];
    if (capitulo > caps.size()) return nullptr;
    const auto& vs = caps[capitulo - 1];
    return verso > vs.size() ? nullptr : &vs[verso - 1];
}

std::size_t versos_em(const TextoVersao& t, std::size_t livro, std::size_t capitulo) {
    if (livro == 0 || capitulo == 0 || livro > t.size()) return 0;
    const auto& caps = t[livro - 1];
    return capitulo > caps.size() ? 0 : caps[capitulo - 1].size();
}

// The slide counts of the verses of one chapter of an opened version (or of
// no version: every verse is then one slide).
class Capitulo {
  public:
    Capitulo(std::string_view versao, std::size_t livro, std::size_t capitulo)
        : texto_(versao_em_cache(versao)), livro_(livro), capitulo_(capitulo) {}

    std::size_t versos() const { return texto_ ? versos_em(*texto_, livro_, capitulo_) : 0; }

    std::size_t partes(std::size_t verso, std::size_t limite) const {
        const std::string* t = texto_ ? texto_do_verso(*texto_, livro_, capitulo_, verso) : nullptr;
        return t ? conta_partes(*t, limite) : 1;
    }

  private:
    std::shared_ptr<const TextoVersao> texto_;
    std::size_t livro_, capitulo_;
};

std::shared_ptr<const Indice> construir_indice(const TextoVersao& t, std::size_t limite) {
    auto indice = std::make_shared<Indice>();
    std::uint64_t total = 0;
    for (const auto& livro : t) {
        auto& primeiros = indice->primeiro_verso.emplace_back();
        for (const auto& capitulo : livro) {
            primeiros.push_back(indice->partes_antes.size());
            for (const std::string& v : capitulo) {
                indice->partes_antes.push_back(total);
                total += conta_partes(v, limite);
            }
        }
    }
    return indice;
}

std::uint64_t distancia(std::int64_t mostrado, std::uint64_t posicao) {
    const auto d = static_cast<__int128>(mostrado) - static_cast<__int128>(posicao);
    const auto a = d < 0 ? -d : d;
    return a > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(a);
}

constexpr std::array<std::size_t, LIMITES_COMUNS> PRIMEIROS{0, 80, 100, 120, 150, 200};

}  // namespace

namespace interno {

std::pair<bool, std::size_t> escolher_limite(std::vector<Candidato> candidatos) {
    if (candidatos.empty()) return {false, 0};
    std::sort(candidatos.begin(), candidatos.end(), [](const Candidato& a, const Candidato& b) {
        return a.distancia != b.distancia ? a.distancia < b.distancia : a.limite < b.limite;
    });
    const Candidato& melhor = candidatos[0];
    if (melhor.distancia > 400) return {false, melhor.limite};
    const bool sozinho = candidatos.size() == 1;
    const bool aceito =
        sozinho || candidatos[1].distancia >= 4 * std::max<std::uint64_t>(melhor.distancia, 1);
    return {aceito, melhor.limite};
}

}  // namespace interno

std::vector<std::string> partes_holyrics(std::string_view texto, std::size_t limite) {
    std::u32string c;
    decodifica(texto, c);
    std::vector<Trecho32> partes;
    cortar(c, limite, &partes);
    if (partes.size() == 1 && partes[0].fim == c.size()) return {std::string(texto)};
    std::vector<std::string> out;
    out.reserve(partes.size());
    for (const Trecho32& p : partes) {
        out.push_back(para_utf8(std::u32string_view(c).substr(p.inicio, p.fim - p.inicio)));
    }
    return out;
}

std::size_t partes_do_verso(std::string_view versao, std::size_t livro, std::size_t capitulo,
                            std::size_t verso, std::size_t limite) {
    if (limite < LIMITE_MINIMO) return 1;
    return Capitulo(versao, livro, capitulo).partes(verso, limite);
}

std::vector<std::size_t> partes_por_verso(std::string_view versao, std::size_t livro,
                                          std::size_t capitulo, std::size_t de, std::size_t ate,
                                          std::size_t limite) {
    if (ate < de) return {};
    // A peer's verse numbers are 64-bit: never allocate for an absurd range.
    const std::size_t n = std::min(ate - de, MAX_VERSOS_REFERENCIA - 1) + 1;
    const Capitulo cap(versao, livro, capitulo);
    std::vector<std::size_t> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.push_back(cap.partes(de + k, limite));
    return out;
}

std::optional<std::uint64_t> posicao_holyrics(std::string_view versao, std::size_t livro,
                                              std::size_t capitulo, std::size_t verso,
                                              std::size_t limite) {
    interno::verificar();
    std::shared_ptr<const Indice> indice = interno::indice_guardado(versao, limite);
    if (!indice) {
        const auto aberta = interno::abrir(versao);
        if (!aberta) return std::nullopt;
        indice = construir_indice(*aberta->texto, limite);
        interno::guardar_indice(versao, limite, indice, aberta->geracao);
    }
    if (livro == 0 || capitulo == 0 || verso == 0) return std::nullopt;
    if (livro > indice->primeiro_verso.size()) return std::nullopt;
    const auto& caps = indice->primeiro_verso[livro - 1];
    if (capitulo > caps.size()) return std::nullopt;
    const std::size_t primeiro = caps[capitulo - 1];
    const std::size_t total = indice->partes_antes.size();
    // primeiro + verso - 1 < total, written so that a huge verse cannot wrap.
    if (primeiro >= total || verso - 1 >= total - primeiro) return std::nullopt;
    return indice->partes_antes[primeiro + verso - 1] + 1;
}

std::pair<bool, std::size_t> descobrir_em(std::size_t k, std::string_view versao, std::size_t livro,
                                          std::size_t capitulo, std::size_t verso,
                                          std::int64_t mostrado) {
    std::vector<interno::Candidato> candidatos;
    for (std::size_t i = 0; i < std::min(k, LIMITES.size()); ++i) {
        if (const auto pos = posicao_holyrics(versao, livro, capitulo, verso, LIMITES[i])) {
            candidatos.push_back({distancia(mostrado, *pos), LIMITES[i]});
        }
    }
    return interno::escolher_limite(std::move(candidatos));
}

std::pair<bool, std::size_t> descobrir_limite(std::string_view versao, std::size_t livro,
                                              std::size_t capitulo, std::size_t verso,
                                              std::int64_t mostrado) {
    const auto comum = descobrir_em(LIMITES_COMUNS, versao, livro, capitulo, verso, mostrado);
    if (comum.first) return comum;
    return descobrir_em(LIMITES.size(), versao, livro, capitulo, verso, mostrado);
}

std::optional<Trecho> trecho_em(std::span<const std::size_t> limites, std::string_view versao,
                                std::size_t livro, std::size_t capitulo, std::size_t verso,
                                std::int64_t slide, std::int64_t total, std::size_t dica) {
    const Capitulo cap(versao, livro, capitulo);
    const std::size_t contagem = cap.versos();
    if (slide > total || total <= 0 || slide <= 0 || verso == 0 || verso - 1 >= contagem) {
        return std::nullopt;
    }
    const auto alvo_antes = static_cast<std::uint64_t>(slide - 1);
    const auto alvo = static_cast<std::uint64_t>(total);

    std::vector<Trecho> candidatos;
    for (const std::size_t limite : limites) {
        std::size_t primeiro = verso;
        std::uint64_t antes = 0;
        if (slide >= 2 && verso >= 2) {
            do {
                --primeiro;
                antes += cap.partes(primeiro, limite);
            } while (primeiro >= 2 && antes < alvo_antes);
        }
        if (antes != alvo_antes || primeiro > contagem) continue;

        std::uint64_t soma = 0;
        std::size_t v = primeiro, ultimo = 0;
        while (soma < alvo && v <= contagem) {
            soma += cap.partes(v, limite);
            ultimo = v++;
        }
        if (soma == alvo && ultimo >= verso) candidatos.push_back({limite, primeiro, ultimo});
    }
    if (candidatos.empty()) return std::nullopt;

    const Trecho& a = candidatos[0];
    const auto contagens = [&](const Trecho& t) {
        std::vector<std::size_t> out;
        for (std::size_t v = t.primeiro; v <= t.ultimo; ++v) out.push_back(cap.partes(v, t.limite));
        return out;
    };
    const std::vector<std::size_t> de_a = contagens(a);
    const bool concordam = std::all_of(candidatos.begin(), candidatos.end(), [&](const Trecho& t) {
        return t.primeiro == a.primeiro && t.ultimo == a.ultimo && contagens(t) == de_a;
    });
    const auto com_dica = [&](const std::vector<Trecho>& lista) -> std::optional<Trecho> {
        for (const Trecho& t : lista) {
            if (t.limite == dica) return t;
        }
        return std::nullopt;
    };
    if (concordam) return com_dica(candidatos).value_or(a);

    std::vector<Trecho> ate_o_fim;
    std::copy_if(candidatos.begin(), candidatos.end(), std::back_inserter(ate_o_fim),
                 [&](const Trecho& t) { return t.ultimo == contagem; });
    if (ate_o_fim.size() == 1) return ate_o_fim[0];
    return com_dica(ate_o_fim.empty() ? candidatos : ate_o_fim);
}

std::optional<Trecho> trecho_holyrics(std::string_view versao, std::size_t livro,
                                      std::size_t capitulo, std::size_t verso, std::int64_t slide,
                                      std::int64_t total, std::size_t dica) {
    std::vector<std::size_t> primeiros(PRIMEIROS.begin(), PRIMEIROS.end());
    if (dica != 0 && std::find(primeiros.begin(), primeiros.end(), dica) == primeiros.end()) {
        primeiros.push_back(dica);
    }
    if (auto t = trecho_em(primeiros, versao, livro, capitulo, verso, slide, total, dica)) return t;
    const std::span<const std::size_t> resto(LIMITES.begin() + LIMITES_COMUNS, LIMITES.end());
    return trecho_em(resto, versao, livro, capitulo, verso, slide, total, dica);
}

std::vector<std::size_t> limites_pelo_salto(std::string_view versao, std::size_t livro,
                                            std::size_t capitulo, std::size_t de, std::size_t ate,
                                            std::int64_t salto) {
    if (ate <= de || salto < 0 || static_cast<std::uint64_t>(salto) < ate - de) return {};
    const Capitulo cap(versao, livro, capitulo);
    // Verses past the chapter's end have no text: one slide each, counted at once.
    const std::size_t ate_texto = std::min(ate, std::max(cap.versos() + 1, de));
    std::vector<std::size_t> out;
    for (const std::size_t limite : LIMITES) {
        std::uint64_t soma = ate - ate_texto;
        for (std::size_t v = de; v < ate_texto; ++v) soma += cap.partes(v, limite);
        if (soma == static_cast<std::uint64_t>(salto)) out.push_back(limite);
    }
    return out;
}

std::uint64_t json_u64_field(const nlohmann::json& valor, std::string_view key) {
    const nlohmann::json* campo = json::member(valor, key);
    if (!campo) return 0;
    if (const auto n = json::as_unsigned<std::uint64_t>(*campo)) return *n;
    const auto s = json::as_string(*campo);
    if (!s) return 0;
    std::string_view d = *s;
    if (d.starts_with('+')) d.remove_prefix(1);
    if (d.empty()) return 0;
    std::uint64_t v = 0;
    for (const char c : d) {
        if (c < '0' || c > '9') return 0;
        const auto x = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - x) / 10) return 0;  // too large
        v = v * 10 + x;
    }
    return v;
}

std::string mensagem_leitura_falhou(std::string_view nome) {
    return "Não consegui acompanhar a leitura de \"" + std::string(nome) + "\".";
}

std::string mensagem_leitura_baixando() {
    return "A leitura da Bíblia passa sozinha assim que o programa terminar de baixar os "
           "arquivos dela (só na primeira vez).";
}

}  // namespace biblia
