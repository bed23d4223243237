#include "assembly/textos_fundos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "assembly/montar.hpp"
#include "foundation/text.hpp"

namespace textos {
namespace {

constexpr std::string_view AVISOS[] = {"aviso",        "avisos",  "agenda",     "informativo",
                                       "informativos", "anuncio", "anuncios",   "comunicado",
                                       "comunicados",  "eventos", "programacao"};
constexpr std::string_view CATECISMO[] = {"catecismo", "confessional", "confissao", "westminster",
                                          "credo",     "doutrina",     "doutrinas"};
constexpr std::string_view ESBOCO[] = {"pregacao", "sermao",    "mensagem",   "palavra",
                                       "esboco",   "exposicao", "edificacao", "estudo",
                                       "pregador", "divisoes",  "topicos",    "escrituras"};
constexpr std::string_view NOMES[] = {"oracao",  "oracoes",  "intercessao", "intercessoes",
                                      "pedido",  "pedidos",  "clamor",      "nomes",
                                      "membros", "familias", "familiares",  "aniversariantes"};

// Title words that say nothing about which background fits.
constexpr std::string_view PARADAS[] = {"para",  "pelos", "pelas",  "como", "mais", "seus",
                                        "suas",  "este",  "esta",   "isso", "pela", "pelo",
                                        "sobre", "entre", "semana", "culto"};
// Words that any text or background name may carry.
constexpr std::string_view GENERICAS[] = {"texto",  "textos",  "slide",
                                          "slides", "leitura", "palavra"};

bool contem(std::span<const std::string_view> lista, std::string_view w) {
    return std::ranges::find(lista, w) != lista.end();
}

bool parecida_com_alguma(std::string_view w, std::span<const std::string_view> lista) {
    return std::ranges::any_of(lista, [&](std::string_view k) { return parecidas(w, k); });
}

bool parecida_com_alguma(std::string_view w, std::span<const std::string> lista) {
    return std::ranges::any_of(lista, [&](const std::string& k) { return parecidas(w, k); });
}

std::string primeiras_linhas(std::string_view texto, std::size_t n) {
    std::size_t fim = 0;
    for (std::size_t i = 0; i < n && fim != std::string_view::npos; ++i) {
        fim = texto.find('\n', i == 0 ? 0 : fim + 1);
    }
    return std::string(texto.substr(0, fim));
}

std::optional<std::size_t> parte_pela_linha(std::size_t linha, std::span<const Parte> partes) {
    std::optional<std::size_t> achada;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (partes[i].linha <= linha) achada = i;
    }
    return achada;
}

using Capitulos = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

int pontos_da_parte(const Parte& p, std::span<const std::string_view> chaves,
                    const Capitulos& caps) {
    int pontos = 0;
    for (const std::string& w : palavras(p.conteudo)) {
        if (parecida_com_alguma(w, chaves)) pontos += 2;
    }
    if (!caps.empty()) {
        const Capitulos daparte = montar::capitulos_citados(p.conteudo);
        const bool comum = std::ranges::any_of(
            caps, [&](const auto& c) { return std::ranges::find(daparte, c) != daparte.end(); });
        if (comum) pontos += 6;
    }
    return pontos;
}

std::vector<std::string> palavras_do_titulo(const Texto& t, const Parte* parte) {
    std::vector<std::string> ws = palavras(t.titulo);
    if (parte != nullptr) std::ranges::copy(palavras(parte->titulo), std::back_inserter(ws));
    std::erase_if(ws, [](const std::string& w) {
        return text::code_points(w).size() < 4 || contem(PARADAS, w) || contem(GENERICAS, w);
    });
    return ws;
}

int soma_do_fundo(const Fundo& f, std::span<const std::string_view> chaves,
                  std::span<const std::string> titulo) {
    std::string nome = f.nome + " ";
    for (std::size_t i = 0; i < f.tags.size(); ++i) {
        if (i > 0) nome += ' ';
        nome += f.tags[i];
    }
    int soma = 0;
    for (const std::string& w : palavras(nome)) {
        if (parecida_com_alguma(w, chaves)) {
            soma += 4;
        } else if (parecida_com_alguma(w, titulo)) {
            soma += 2;
        } else if (contem(GENERICAS, w)) {
            soma += 1;
        }
    }
    return soma;
}

}  // namespace

nlohmann::json para_json(const Fundo& f) {
    return {{"id", f.id}, {"tipo", f.tipo}, {"nome", f.nome}, {"tags", f.tags}};
}

std::vector<std::string> palavras(std::string_view texto) {
    std::set<std::string> ws;
    for (std::string& w : text::split_ws(text::normalize(texto))) {
        if (text::code_points(w).size() > 2) ws.insert(std::move(w));
    }
    return {ws.begin(), ws.end()};
}

bool parecidas(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::u32string ca = text::code_points(a);
    const std::u32string cb = text::code_points(b);
    if (ca.size() < 5 || cb.size() < 5) return false;
    const auto [fim_a, fim_b] = std::ranges::mismatch(ca, cb);
    const std::size_t prefixo = static_cast<std::size_t>(fim_a - ca.begin());
    return prefixo > 4 && prefixo * 100 / std::min(ca.size(), cb.size()) > 79;
}

std::span<const std::string_view> palavras_do_tipo(std::string_view tipo) {
    if (tipo == "avisos") return AVISOS;
    if (tipo == "catecismo") return CATECISMO;
    if (tipo == "esboco") return ESBOCO;
    if (tipo == "nomes") return NOMES;
    return {};
}

std::optional<std::size_t> achar_parte(const Texto& t, std::span<const Parte> partes) {
    if (t.linha) return parte_pela_linha(*t.linha, partes);
    const Capitulos caps = montar::capitulos_citados(primeiras_linhas(t.texto, 6));
    const auto chaves = palavras_do_tipo(t.tipo);
    std::optional<std::size_t> melhor;
    int maior = 3;  // a part needs at least 4 points
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const int pontos = pontos_da_parte(partes[i], chaves, caps);
        if (pontos > maior) {
            maior = pontos;
            melhor = i;
        }
    }
    return melhor;
}

std::optional<std::size_t> sugerir_fundo(const Texto& t, const Parte* parte,
                                         std::span<const Fundo> fundos) {
    const auto chaves = palavras_do_tipo(t.tipo);
    const std::vector<std::string> titulo = palavras_do_titulo(t, parte);
    std::optional<std::size_t> melhor;
    int maior = 0;
    for (std::size_t i = 0; i < fundos.size(); ++i) {
        const int soma = soma_do_fundo(fundos[i], chaves, titulo);
        if (soma == 0) continue;
        const int rank = soma * 10 + (fundos[i].tipo == "theme" ? 1 : 0);
        if (rank > maior) {
            maior = rank;
            melhor = i;
        }
    }
    return melhor;
}

}  // namespace textos
