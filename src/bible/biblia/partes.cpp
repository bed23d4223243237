// The verse-slide cut: reproducing, counting and discovering the presentation
// program's cut of long verses into slides.
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace biblia {
namespace {

// A slide as a range [inicio, fim) of the verse's code points.
struct Trecho32 {
    std::size_t inicio, fim;
};

constexpr bool pontuacao_forte(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';';
}

// A verse decoded once for cutting under any limit: its number of characters,
// its blanks in order, and for every position the number of blanks at or before
// it. Every window the cut searches then costs a few looks, and reading a verse
// writes one number per character.
class Marcas {
  public:
    // The blanks the cut looks for: any; right after strong punctuation; right
    // after strong punctuation or a comma.
    enum Tipo { BRANCO, FORTE, VIRGULA };

    // Ill-formed sequences count as one character each, as text::code_points
    // decodes them (to U+FFFD).
    void ler(std::string_view texto) {
        // Grown only: a shorter verse leaves the rest unread, and nothing is cleared.
        if (posto_.size() < texto.size() + 1) {
            posto_.resize(texto.size() + 1);
            brancos_.resize(texto.size() + 1);
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
        const auto len = static_cast<std::int32_t>(texto.size());
        std::uint32_t k = 0;           // blanks so far
        Pontuacao anterior = NENHUMA;  // of the character before
        std::uint32_t n = 0;
        for (std::int32_t i = 0; i < len; ++n) {
            const std::uint8_t b = p[i];
            // Blanks and punctuation are ASCII: a longer (or ill-formed) sequence
            // is only measured. Accented Latin letters take two bytes.
            if (b < 0x80) {
                ++i;
            } else if (b >= 0xC2 && b <= 0xDF && i + 1 < len && (p[i + 1] & 0xC0) == 0x80) {
                i += 2;
            } else {
                UChar32 u;
                U8_NEXT(p, i, len, u);
            }
            // Written at every character and kept only at a blank: no branch to
            // mispredict at blanks, which fall at no pattern.
            brancos_[k] = {n, anterior};
            k += b == ' ';
            posto_[n] = k;
            anterior = PONTUACAO[b];
        }
        n_ = n;
        marcar_pontuados(k);
    }

    std::size_t size() const { return n_; }

    // The last blank of the kind in [desde, ate].
    std::optional<std::size_t> ultimo(Tipo tipo, std::size_t desde, std::size_t ate) const {
        const std::uint32_t r = posto_[ate];
        if (r == 0) return std::nullopt;
        const std::uint32_t j = tipo == BRANCO ? r : ultimos_[r - 1][tipo - 1];
        if (j == 0 || brancos_[j - 1].posicao < desde) return std::nullopt;
        return brancos_[j - 1].posicao;
    }

    // The first blank at or after `desde`.
    std::optional<std::size_t> proximo_branco(std::size_t desde) const {
        const std::uint32_t r = desde == 0 ? 0 : posto_[desde - 1];
        if (r >= n_brancos_) return std::nullopt;
        return brancos_[r].posicao;
    }

  private:
    enum Pontuacao : std::uint8_t { NENHUMA, VIRGULA_ANTES, FORTE_ANTES };
    static constexpr std::array<Pontuacao, 256> PONTUACAO = [] {
        std::array<Pontuacao, 256> t{};
        for (char32_t c = 0; c < 0x80; ++c) {
            if (pontuacao_forte(c)) t[c] = FORTE_ANTES;
        }
        t[','] = VIRGULA_ANTES;
        return t;
    }();

    struct Branco {
        std::uint32_t posicao;
        Pontuacao antes;
    };

    // Blank after blank, the last one so far after strong punctuation, and after
    // strong punctuation or a comma.
    void marcar_pontuados(std::uint32_t k) {
        n_brancos_ = k;
        if (ultimos_.size() < k) ultimos_.resize(k);
        std::uint32_t forte = 0, virgula = 0;
        // Without branches, as the punctuation falls at no pattern: j + 1 only
        // grows, so the last blank of a kind is the largest index it gave.
        for (std::uint32_t j = 0; j < k; ++j) {
            const std::uint32_t aqui = j + 1;
            forte = std::max(forte, aqui * (brancos_[j].antes == FORTE_ANTES));
            virgula = std::max(virgula, aqui * (brancos_[j].antes != NENHUMA));
            ultimos_[j] = {forte, virgula};
        }
    }

    std::size_t n_ = 0;
    std::uint32_t n_brancos_ = 0;
    std::vector<std::uint32_t> posto_;  // by character: blanks at or before it
    std::vector<Branco> brancos_;       // the blanks in order, and one spare slot
    // By blank: the last blank up to it of kind FORTE and VIRGULA, as index + 1 (0: none).
    std::vector<std::array<std::uint32_t, 2>> ultimos_;
};

// No blank to cut at. The searches below return a plain index, not an optional:
// they run for every cut of every verse under every limit, and an optional
// returned through memory stalls each call.
constexpr std::size_t SEM_CORTE = std::numeric_limits<std::size_t>::max();

// A blank preceded by accepted punctuation, searched from hi down to lo, in the
// rest that starts at `inicio` and has m characters; its index in the rest.
std::size_t corte_pontuado(const Marcas& v, std::size_t inicio, std::size_t m, std::size_t limite,
                           bool aceita_virgula) {
    // Single precision, as the presentation program computes it: 60% to 90%.
    static constexpr std::array<float, 4> FRACOES{60.0f / 100.0f, 70.0f / 100.0f, 80.0f / 100.0f,
                                                  90.0f / 100.0f};
    std::size_t antes = std::numeric_limits<std::size_t>::max();
    for (const float fracao : FRACOES) {
        const float alvo = fracao * static_cast<float>(m);
        const std::size_t t = std::min(limite, static_cast<std::size_t>(alvo));
        // The same target as the last percentage (both past the limit): the same
        // window, searched already.
        if (t == antes) continue;
        antes = t;
        const std::size_t hi =
            std::min(static_cast<std::size_t>(static_cast<double>(t) * 1.1), m - 1);
        const std::size_t lo = t / 2;
        if (hi < lo) continue;
        // The blank must have a character before it within the rest: i >= 1.
        const auto i = v.ultimo(aceita_virgula ? Marcas::VIRGULA : Marcas::FORTE,
                                inicio + std::max<std::size_t>(lo, 1), inicio + hi);
        if (i) return *i - inicio;
    }
    return SEM_CORTE;
}

// The last blank at or before min(limite, m - 1), else the first one after it.
std::size_t corte_no_branco(const Marcas& v, std::size_t inicio, std::size_t m,
                            std::size_t limite) {
    const std::size_t teto = std::min(limite, m - 1);
    if (const auto i = v.ultimo(Marcas::BRANCO, inicio, inicio + teto)) return *i - inicio;
    if (const auto i = v.proximo_branco(inicio + teto + 1)) return *i - inicio;
    return SEM_CORTE;
}

// Cuts a verse into slides; returns their number and, when asked, the slides
// as ranges of its characters.
std::size_t cortar(const Marcas& v, std::size_t limite, std::vector<Trecho32>* partes) {
    const std::size_t n = v.size();
    if (limite <= 20 || n <= limite) {
        if (partes) partes->push_back({0, n});
        return 1;
    }
    std::size_t total = 0;
    std::size_t inicio = 0;
    while (n - inicio > limite) {
        const std::size_t m = n - inicio;
        std::size_t i = corte_pontuado(v, inicio, m, limite, false);
        if (i == SEM_CORTE) i = corte_pontuado(v, inicio, m, limite, true);
        if (i == SEM_CORTE) i = corte_no_branco(v, inicio, m, limite);
        // No blank left to cut at: the rest is one slide.
        const std::size_t fim = i == SEM_CORTE ? n : inicio + i;
        ++total;
        if (partes) partes->push_back({inicio, fim});
        inicio = i == SEM_CORTE ? n : fim + 1;  // the blank is dropped
    }
    if (inicio < n) {
        if (n - inicio <= 10 || !v.ultimo(Marcas::BRANCO, inicio, n - 1)) {
            // Joined to the slide before with one blank: the one the cut dropped.
            if (partes) partes->back().fim = n;
        } else {
            ++total;
            if (partes) partes->push_back({inicio, n});
        }
    }
    return total;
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

// The slides of one verse; `marcas` is filled only when the verse must be cut.
std::size_t conta_partes(std::string_view texto, std::size_t limite, Marcas& marcas, bool& lido) {
    if (limite < LIMITE_MINIMO || texto.empty()) return 1;
    // Most verses fit: no byte count, or no character count, above the limit.
    if (texto.size() <= limite) return 1;
    if (!lido) {
        marcas.ler(texto);
        lido = true;
    }
    return cortar(marcas, limite, nullptr);
}

std::size_t conta_partes(std::string_view texto, std::size_t limite) {
    if (limite < LIMITE_MINIMO || texto.empty() || texto.size() <= limite) return 1;
    if (conta_caracteres(texto) <= limite && text::is_valid_utf8(texto)) return 1;
    thread_local Marcas marcas;  // reused: counting many verses must not allocate per verse
    bool lido = false;
    return conta_partes(texto, limite, marcas, lido);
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

// The running indexes of a version for several limits in one walk: each verse
// is decoded once, however many limits cut it.
std::vector<std::shared_ptr<const Indice>> construir_indices(const TextoVersao& t,
                                                             std::span<const std::size_t> limites) {
    Indice base;
    std::size_t versos = 0;
    for (const auto& livro : t) {
        auto& primeiros = base.primeiro_verso.emplace_back();
        for (const auto& capitulo : livro) {
            primeiros.push_back(versos);
            versos += capitulo.size();
        }
    }
    std::vector<std::shared_ptr<Indice>> novos;
    std::vector<std::uint64_t*> saidas;  // each index's slides before every verse
    for (std::size_t k = 0; k < limites.size(); ++k) {
        auto& i = novos.emplace_back(std::make_shared<Indice>());
        i->primeiro_verso = base.primeiro_verso;
        i->partes_antes.resize(versos);
        saidas.push_back(i->partes_antes.data());
    }
    std::vector<std::uint64_t> totais(limites.size(), 0);
    Marcas marcas;
    std::size_t plano = 0;  // the verse's flat index
    for (const auto& livro : t) {
        for (const auto& capitulo : livro) {
            for (const std::string& v : capitulo) {
                bool lido = false;
                for (std::size_t k = 0; k < limites.size(); ++k) {
                    saidas[k][plano] = totais[k];
                    totais[k] += conta_partes(v, limites[k], marcas, lido);
                }
                ++plano;
            }
        }
    }
    return {novos.begin(), novos.end()};
}

// The verse's running position under one index, or none.
std::optional<std::uint64_t> posicao_em(const Indice& indice, std::size_t livro,
                                        std::size_t capitulo, std::size_t verso) {
    if (livro == 0 || capitulo == 0 || verso == 0) return std::nullopt;
    if (livro > indice.primeiro_verso.size()) return std::nullopt;
    const auto& caps = indice.primeiro_verso[livro - 1];
    if (capitulo > caps.size()) return std::nullopt;
    const std::size_t primeiro = caps[capitulo - 1];
    const std::size_t total = indice.partes_antes.size();
    // primeiro + verso - 1 < total, written so that a huge verse cannot wrap.
    if (primeiro >= total || verso - 1 >= total - primeiro) return std::nullopt;
    return indice.partes_antes[primeiro + verso - 1] + 1;
}

// The running indexes of a version for the limits, from the cache or built
// together (none each when the version cannot be opened).
std::vector<std::shared_ptr<const Indice>> indices_de(std::string_view versao,
                                                      std::span<const std::size_t> limites) {
    interno::verificar();
    std::vector<std::shared_ptr<const Indice>> out(limites.size());
    std::vector<std::size_t> faltam;
    for (std::size_t k = 0; k < limites.size(); ++k) {
        out[k] = interno::indice_guardado(versao, limites[k]);
        if (!out[k]) faltam.push_back(limites[k]);
    }
    if (faltam.empty()) return out;
    const auto aberta = interno::abrir(versao);
    if (!aberta) return out;
    const auto novos = construir_indices(*aberta->texto, faltam);
    for (std::size_t k = 0, j = 0; k < limites.size(); ++k) {
        if (out[k]) continue;
        out[k] = novos[j++];
        interno::guardar_indice(versao, limites[k], out[k], aberta->geracao);
    }
    return out;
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
    const std::u32string c = text::code_points(texto);
    Marcas marcas;
    marcas.ler(texto);
    std::vector<Trecho32> partes;
    cortar(marcas, limite, &partes);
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
    const std::array<std::size_t, 1> um{limite};
    const auto indices = indices_de(versao, um);
    if (!indices[0]) return std::nullopt;
    return posicao_em(*indices[0], livro, capitulo, verso);
}

std::pair<bool, std::size_t> descobrir_em(std::size_t k, std::string_view versao, std::size_t livro,
                                          std::size_t capitulo, std::size_t verso,
                                          std::int64_t mostrado) {
    const std::span<const std::size_t> limites(LIMITES.data(), std::min(k, LIMITES.size()));
    // Every index the candidates need is built in one walk over the version.
    const auto indices = indices_de(versao, limites);
    std::vector<interno::Candidato> candidatos;
    for (std::size_t i = 0; i < limites.size(); ++i) {
        if (!indices[i]) continue;
        if (const auto pos = posicao_em(*indices[i], livro, capitulo, verso)) {
            candidatos.push_back({distancia(mostrado, *pos), limites[i]});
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

std::string mensagem_leitura_sem_conferir() {
    return "O Sambriquel não acompanha a leitura da Bíblia nesta instalação: ela veio sem a lista "
           "oficial que confere os arquivos de que ele precisa. Quem instalou o Sambriquel pode "
           "acrescentar essa lista (veja “Local models” no README).";
}

std::string mensagem_leitura_nao_baixou() {
    return "A leitura da Bíblia não pode ser acompanhada: não consegui baixar os arquivos dela. "
           "Confira a internet deste computador e toque em \"Tentar de novo\" em Ao vivo.";
}

}  // namespace biblia
