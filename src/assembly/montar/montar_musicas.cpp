// Finding the library's songs in the liturgy's tokens. A short or common title
// is believed only with an announcement before it ("Cântico"), inside a music
// zone, or standing alone as a phrase; matches that compete for the same words
// are resolved by score, span and library order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "assembly/montar/montar_passos.hpp"
#include "foundation/text.hpp"

namespace montar {
namespace {

// Words common in song titles.
constexpr std::array<std::string_view, 41> GENERICAS{
    "deus",  "santo",    "senhor", "jesus", "cristo", "aleluia", "gloria",    "graca",    "gracas",
    "amor",  "vida",     "fe",     "paz",   "louvor", "oracao",  "ofertorio", "adoracao", "rei",
    "pai",   "espirito", "hosana", "amem",  "bencao", "cruz",    "luz",       "nome",     "fiel",
    "digno", "eterno",   "teu",    "tu",    "meu",    "o",       "a",         "e",        "de",
    "da",    "do",       "em",     "no",    "na"};

// Words of people, roles and programme notes, which start no song title.
constexpr std::array<std::string_view, 115> PESSOAS{
    "pr",           "pra",        "pastor",       "pastora",      "dirigente",  "ministro",
    "ministra",     "pregador",   "pregadora",    "lider",        "regente",    "banda",
    "equipe",       "projecao",   "som",          "avisos",       "aviso",      "oracao",
    "oferta",       "ofertas",    "ofertorio",    "dizimos",      "leitura",    "texto",
    "pregacao",     "mensagem",   "saudacao",     "boas",         "bencao",     "intervalo",
    "encerramento", "abertura",   "momento",      "recolhimento", "visitantes", "aniversariantes",
    "ceia",         "batismo",    "apresentacao", "pb",           "presb",      "diac",
    "dc",           "ev",         "miss",         "irmao",        "irma",       "responsavel",
    "obs",          "observacao", "local",        "data",         "horario",    "tempo",
    "acao",         "pergunta",   "resposta",     "slide",        "video",      "vinheta",
    "contagem",     "culto",      "liturgia",     "igreja",       "tema",       "convite",
    "apelo",        "posludio",   "preludio",     "instrumental", "silencio",   "credo",
    "pai",          "confissao",  "declaracao",   "palavra",      "testemunho", "louvor",
    "louvores",     "adoracao",   "imagem",       "arquivo",      "midia",      "anexo",
    "anexada",      "foto",       "figura",       "audio",        "documento",  "mensagem",
    "chamada",      "sermao",     "esboco",       "escala",       "campanha",   "reuniao",
    "ensaio",       "escola",     "cantina",      "retiro",       "biblia",     "domingo",
    "sabado",       "segunda",    "terca",        "quarta",       "quinta",     "sexta",
    "manha",        "tarde",      "noite",        "hoje",         "amanha",     "semana",
    "dia"};

// Words that may join a song word and a number on an announcement line.
constexpr std::array<std::string_view, 4> LIGACOES{"de", "do", "da", "e"};

// Words skipped between a song word and the title it announces.
constexpr std::array<std::string_view, 5> CONECTIVOS{"de", "e", "n", "o", "a"};

constexpr double MINIMO_JANELA = 88;    // a window that is not the exact title
constexpr double MINIMO_PARECIDA = 60;  // more options for a title found with a typo
constexpr double MINIMO_SUGESTAO = 70;  // suggestions for a title not found
constexpr double EMPATE = 0.01;         // findings this close share their span
constexpr std::size_t CONTEXTO = 6;     // tokens before a window that may announce it
constexpr std::size_t MAX_POR_NUMERO = 8;
constexpr std::size_t MAX_PARECIDAS = 2;
constexpr std::size_t MAX_SUGESTOES = 3;
constexpr std::size_t MAX_PALAVRAS_TITULO = 10;

bool musical(std::string_view w) {
    return na_tabela(PALAVRAS_MUSICA, w);
}

std::string juntar(std::span<const Tok> toks) {
    std::string out;
    for (const Tok& t : toks) {
        if (!out.empty()) out += ' ';
        out += t.palavra;
    }
    return out;
}

// The library songs with key words whose key scores at least the minimum against
// the text, best first (library order among equals), skipping those listed.
std::vector<std::size_t> similares(const Leitor& l, std::string_view texto, double minimo,
                                   const std::vector<std::size_t>& fora, std::size_t limite) {
    const Biblioteca& bib = l.bib;
    const Classes classes(texto);
    std::vector<std::pair<double, std::size_t>> achadas;
    for (std::size_t j = 0; j < bib.musicas.size(); ++j) {
        if (bib.palavras_chave[j].empty() || std::ranges::find(fora, j) != fora.end()) continue;
        const double p = semelhanca(l.chaves[j], bib.chave(j), classes, texto, minimo);
        if (p >= minimo) achadas.emplace_back(p, j);
    }
    std::ranges::stable_sort(achadas, std::greater<>{}, [](const auto& a) { return a.first; });
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < achadas.size() && k < limite; ++k) out.push_back(achadas[k].second);
    return out;
}

std::vector<Opcao> opcoes_de(const Biblioteca& bib, const std::vector<std::size_t>& indices) {
    std::vector<Opcao> out;
    for (std::size_t j : indices) out.push_back(opcao_de(bib.musicas, j));
    return out;
}

// ---------------------------------------------------------------------------
// The search

struct Chave {
    const std::vector<std::string>& kw;
    std::string texto;
    std::vector<std::uint32_t> ids{};  // the key words' numbers in the tokens
    bool generica = false;
    bool so_tabelas = false;  // every word is a person, section or common word

    bool tem(std::uint32_t id) const { return std::ranges::find(ids, id) != ids.end(); }
};

Chave chave_de(const Biblioteca& bib, const Tokens& t, std::size_t s) {
    Chave c{bib.palavras_chave[s], bib.chave(s)};
    for (const std::string& w : c.kw) c.ids.push_back(t.numero(w));
    c.generica = c.kw.size() == 1 || c.texto.size() < 10 ||
                 std::ranges::all_of(c.kw, [](const std::string& w) {
                     return na_tabela(GENERICAS, w) || w.size() < 3;
                 });
    c.so_tabelas = std::ranges::all_of(c.kw, [](const std::string& w) {
        return na_tabela(PESSOAS, w) || na_tabela(SECOES, w) || na_tabela(GENERICAS, w);
    });
    return c;
}

// The positions of the key word that occurs least in the liturgy (the first such
// word on a tie); none when no key word occurs. q is that word's place in the key.
const std::vector<std::size_t>* mais_rara(const Tokens& t, const Chave& c, std::size_t& q) {
    const std::vector<std::size_t>* melhor = nullptr;
    for (std::size_t k = 0; k < c.ids.size(); ++k) {
        if (c.ids[k] == SEM_PALAVRA) continue;
        const std::vector<std::size_t>& p = t.posicoes[c.ids[k]];
        if (!melhor || p.size() < melhor->size()) {
            melhor = &p;
            q = k;
        }
    }
    return melhor;
}

// The window starts around every position, each once, in order. Positions ascend,
// so the starts of one position only repeat starts of the one before it.
std::vector<std::size_t> inicios(const std::vector<std::size_t>& posicoes, std::size_t q) {
    std::vector<std::size_t> out;
    for (std::size_t p : posicoes) {
        for (int d = -1; d <= 1; ++d) {
            const long long st = static_cast<long long>(p) - static_cast<long long>(q) + d;
            if (st < 0 || (!out.empty() && static_cast<std::size_t>(st) <= out.back())) continue;
            out.push_back(static_cast<std::size_t>(st));
        }
    }
    return out;
}

// A song word among the six tokens before the window on its line, or a line
// above made only of song words, numbers and joining words ("Hino:", "Cântico de 45").
bool com_contexto(const Leitor& l, std::size_t st) {
    const std::size_t linha = l.t.toks[st].linha;
    const std::size_t a = l.t.faixas[linha].inicio;
    for (std::size_t p = std::max(a, st >= CONTEXTO ? st - CONTEXTO : 0); p < st; ++p) {
        if (musical(l.t.toks[p].palavra)) return true;
    }
    if (linha == 0 || st != a || !l.s.tem_musica[linha - 1]) return false;
    const Faixa f = l.t.faixas[linha - 1];
    for (std::size_t p = f.inicio; p < f.fim; ++p) {
        const std::string& w = l.t.toks[p].palavra;
        if (!musical(w) && !so_digitos_ascii(w) && !na_tabela(LIGACOES, w)) return false;
    }
    return true;
}

// Whether a window that matched the key is believable where it stands.
bool aceita(const Leitor& l, const Chave& c, std::size_t st, std::size_t fim, bool exata) {
    const bool frase = l.t.fronteira(st) && l.t.fronteira(fim);
    const bool contexto = com_contexto(l, st);
    const std::size_t linha = l.t.toks[st].linha;
    if (c.so_tabelas && c.generica && !contexto) return false;
    if (contexto) {
        if (!frase && c.generica) return false;
    } else if (l.s.zona_musical[linha]) {
        if (!frase) return false;
    } else if (!frase || c.generica) {
        return false;
    }
    if (l.s.eh_secao[linha]) return exata && frase && !na_tabela(SECOES, c.texto);
    return true;
}

void buscar_musica(const Leitor& l, std::size_t s, std::vector<Achado>& out) {
    const Chave c = chave_de(l.bib, l.t, s);
    const std::size_t n = c.kw.size();
    std::size_t q = 0;
    const std::vector<std::size_t>* posicoes = mais_rara(l.t, c, q);
    if (!posicoes) return;
    const std::size_t precisa = std::max<std::size_t>(1, 2 * n / 3);
    const std::size_t total = l.t.toks.size();
    for (std::size_t st : inicios(*posicoes, q)) {
        for (std::size_t L : {n - 1, n, n + 1}) {
            if (L == 0 || st + L > total) continue;
            const std::span<const Tok> janela(l.t.toks.data() + st, L);
            const std::span<const std::uint32_t> ids(l.t.ids.data() + st, L);
            const auto comuns =
                std::ranges::count_if(ids, [&](std::uint32_t id) { return c.tem(id); });
            if (static_cast<std::size_t>(comuns) < precisa) continue;
            const bool exata = L == n && std::ranges::equal(ids, c.ids);
            double pontos = 100;
            if (!exata) {
                if (n < 3 || c.generica) continue;
                const std::string escrita = juntar(janela);
                pontos = semelhanca(Classes(escrita), escrita, l.chaves[s], c.texto, MINIMO_JANELA);
                if (pontos < MINIMO_JANELA) continue;
            }
            if (aceita(l, c, st, st + L, exata))
                out.push_back(Achado{s, st, st + L, pontos, exata});
        }
    }
}

}  // namespace

Classes::Classes(std::string_view s) {
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) == 0x80) continue;
        ++n[b & 63];
        ++total;
    }
}

double semelhanca(const Classes& ca, std::string_view a, const Classes& cb, std::string_view b,
                  double minimo) {
    if (text::ratio_of(ca.total, cb.total, std::min(ca.total, cb.total)) < minimo) return 0;
    std::size_t comum = 0;
    for (std::size_t k = 0; k < ca.n.size(); ++k) comum += std::min(ca.n[k], cb.n[k]);
    if (text::ratio_of(ca.total, cb.total, comum) < minimo) return 0;
    return text::ratio(a, b);
}

std::vector<Classes> classes_das_chaves(const Biblioteca& bib) {
    std::vector<Classes> out;
    out.reserve(bib.musicas.size());
    for (std::size_t j = 0; j < bib.musicas.size(); ++j) out.emplace_back(bib.chave(j));
    return out;
}

std::vector<Achado> buscar_musicas(const Leitor& l) {
    std::vector<Achado> out;
    for (std::size_t s = 0; s < l.bib.musicas.size(); ++s) {
        if (!l.bib.palavras_chave[s].empty()) buscar_musica(l, s, out);
    }
    return out;
}

std::vector<Grupo> agrupar(std::vector<Achado> achados) {
    std::ranges::stable_sort(achados, [](const Achado& a, const Achado& b) {
        if (a.pontos != b.pontos) return a.pontos > b.pontos;
        if (a.fim - a.inicio != b.fim - b.inicio) return a.fim - a.inicio > b.fim - b.inicio;
        return a.musica < b.musica;
    });
    std::vector<Grupo> grupos;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> por_trecho;
    std::unordered_set<std::size_t> usadas;
    for (const Achado& a : achados) {
        if (const auto it = por_trecho.find({a.inicio, a.fim}); it != por_trecho.end()) {
            Grupo& g = grupos[it->second];
            const bool junto = std::abs(a.pontos - g.achado.pontos) < EMPATE;
            if (junto && a.musica != g.achado.musica &&
                std::ranges::find(g.outros, a.musica) == g.outros.end()) {
                g.outros.push_back(a.musica);
            }
            continue;
        }
        bool livre = true;
        for (std::size_t p = a.inicio; p < a.fim && livre; ++p) livre = !usadas.contains(p);
        if (!livre) continue;
        for (std::size_t p = a.inicio; p < a.fim; ++p) usadas.insert(p);
        por_trecho.emplace(std::pair{a.inicio, a.fim}, grupos.size());
        grupos.push_back(Grupo{a, {}});
    }
    return grupos;
}

ItemMusica item_do_grupo(const Leitor& l, const Grupo& g) {
    const Achado& a = g.achado;
    std::vector<std::size_t> candidatas = l.bib.versoes(a.musica);
    for (std::size_t o : g.outros) {
        for (std::size_t j : l.bib.versoes(o)) {
            if (std::ranges::find(candidatas, j) == candidatas.end()) candidatas.push_back(j);
        }
    }
    ItemMusica item;
    if (candidatas.size() >= 2) {
        item.status = "confira";
        item.motivo = "mesmo_nome";
    } else if (a.exata) {
        item.status = "ok";
    } else {
        item.status = "confira";
        item.motivo = "parecida";
        const std::string escrito = juntar(std::span(l.t.toks).subspan(a.inicio, a.fim - a.inicio));
        for (std::size_t j : similares(l, escrito, MINIMO_PARECIDA, candidatas, MAX_PARECIDAS)) {
            candidatas.push_back(j);
        }
    }
    item.escolha = candidatas.front();
    item.opcoes = opcoes_de(l.bib, candidatas);
    item.escrito = l.escritos.de(l.t.toks, a.inicio, a.fim);
    item.linha = l.t.toks[a.inicio].linha;
    return item;
}

// ---------------------------------------------------------------------------
// Songs announced but not found, and hymn numbers

std::optional<std::string> titulo_da_frase(const Leitor& l, std::size_t a, std::size_t b) {
    const std::span<const Tok> frase(l.t.toks.data() + a, b - a);
    const bool so_anuncio = std::ranges::all_of(frase, [](const Tok& t) {
        return musical(t.palavra) || so_digitos_ascii(t.palavra) ||
               na_tabela(CONECTIVOS, t.palavra);
    });
    if (so_anuncio || frase.empty()) return {};
    if (na_tabela(PESSOAS, frase.front().palavra) || frase.size() >= MAX_PALAVRAS_TITULO) return {};
    std::size_t bytes = 0;
    for (const Tok& t : frase) bytes += t.palavra.size();
    if (bytes <= 2) return {};
    return l.escritos.de(l.t.toks, a, b);
}

namespace {

std::vector<Faixa> frases_de(const Tokens& t, Faixa f) {
    std::vector<Faixa> out;
    std::size_t inicio = f.inicio;
    for (std::size_t p = f.inicio + 1; p <= f.fim; ++p) {
        if (p == f.fim || t.fronteira(p)) {
            out.push_back(Faixa{inicio, p});
            inicio = p;
        }
    }
    return out;
}

std::string sem_zeros(const std::string& numero) {
    const std::size_t z = numero.find_first_not_of('0');
    return z == std::string::npos ? std::string() : numero.substr(z);
}

struct Anuncio {
    std::optional<std::string> pendente;
    std::optional<std::string> numero;
};

// A phrase that holds a song word: its hymn number and the title after it.
void ler_anuncio(const Leitor& l, Faixa f, Anuncio& an) {
    const std::span<const Tok> w(l.t.toks.data() + f.inicio, f.fim - f.inicio);
    const auto marca =
        std::ranges::find_if(w, [](const Tok& t) { return na_tabela(MARCAS_HINO, t.palavra); });
    if (marca != w.end() && marca + 1 != w.end() && so_digitos_ascii((marca + 1)->palavra)) {
        an.numero = sem_zeros((marca + 1)->palavra);
    }
    auto resto = std::ranges::find_if(w, [](const Tok& t) { return musical(t.palavra); }) + 1;
    while (resto != w.end() && (musical(resto->palavra) || so_digitos_ascii(resto->palavra) ||
                                na_tabela(CONECTIVOS, resto->palavra))) {
        ++resto;
    }
    const auto sobra = static_cast<std::size_t>(w.end() - resto);
    if (sobra > 0 && !an.pendente && !na_tabela(PESSOAS, resto->palavra) &&
        sobra < MAX_PALAVRAS_TITULO) {
        an.pendente = l.escritos.de(l.t.toks, f.fim - sobra, f.fim);
    }
}

Anuncio anuncio_da_linha(const Leitor& l, std::size_t i) {
    const std::vector<Faixa> frases = frases_de(l.t, l.t.faixas[i]);
    Anuncio an;
    if (l.s.tem_musica[i]) {
        bool visto = false;
        for (const Faixa f : frases) {
            const bool tem = std::any_of(l.t.toks.begin() + f.inicio, l.t.toks.begin() + f.fim,
                                         [](const Tok& t) { return musical(t.palavra); });
            if (!tem) {
                if (!an.pendente && visto) an.pendente = titulo_da_frase(l, f.inicio, f.fim);
                continue;
            }
            ler_anuncio(l, f, an);
            visto = true;
        }
        return an;
    }
    const std::string& linha = l.la.linhas[i];
    const Faixa f = l.t.faixas[i];
    if (l.s.zona_musical[i] && f.fim - f.inicio <= 6 && frases.size() <= 2 &&
        linha.find_first_of("!?") == std::string::npos) {
        for (const Faixa fr : frases) {
            an.pendente = titulo_da_frase(l, fr.inicio, fr.fim);
            if (an.pendente) break;
        }
    }
    return an;
}

}  // namespace

std::optional<ItemMusica> titulo_sem_musica(const Leitor& l, std::size_t i) {
    Anuncio an = anuncio_da_linha(l, i);
    const std::size_t linha = i;
    if (an.numero) {
        if (const auto it = l.bib.por_numero.find(*an.numero); it != l.bib.por_numero.end()) {
            // A title that carries its number twice is listed twice under it;
            // it is still one song to offer.
            std::vector<std::size_t> indices;
            for (std::size_t j : it->second) {
                if (indices.size() < MAX_POR_NUMERO &&
                    std::ranges::find(indices, j) == indices.end()) {
                    indices.push_back(j);
                }
            }
            return ItemMusica{"confira",       an.pendente.value_or(l.la.linhas[i]),
                              indices.front(), opcoes_de(l.bib, indices),
                              "numero",        linha};
        }
        if (!an.pendente) {
            const std::string limpa = tira_parenteses_cifras(tira_horarios(l.la.linhas[i]));
            an.pendente = aparar_simbolos(limpa);
        }
    }
    if (!an.pendente) return {};
    std::vector<std::size_t> sugestoes;
    const std::string normal = text::normalize(*an.pendente);
    if (normal.size() > 3) sugestoes = similares(l, normal, MINIMO_SUGESTAO, {}, MAX_SUGESTOES);
    return ItemMusica{"nao_achei", *an.pendente, {}, opcoes_de(l.bib, sugestoes), "", linha};
}

}  // namespace montar
