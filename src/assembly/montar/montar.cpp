#include "assembly/montar.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "bible/biblia.hpp"
#include "foundation/text.hpp"

namespace montar {
namespace {

bool ascii_letra(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool digito(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool letra(char32_t c) {
    return ascii_letra(c) || (c >= 0xAA && text::is_alpha(c));
}
bool maiuscula(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && text::is_upper(c));
}

bool so_digitos(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool tem_digito(std::string_view s) {
    return std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::string juntar(const std::vector<std::string>& palavras) {
    std::string out;
    for (const std::string& p : palavras) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string_view sem_finais(std::string_view s, std::string_view conjunto) {
    while (!s.empty() && conjunto.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// Removes a trailing run of any of the given (possibly multi-byte) suffixes.
std::string_view sem_sufixos(std::string_view s, std::span<const std::string_view> sufixos) {
    for (bool tirou = true; tirou;) {
        tirou = false;
        for (std::string_view f : sufixos) {
            if (s.ends_with(f)) {
                s.remove_suffix(f.size());
                tirou = true;
            }
        }
    }
    return s;
}

// The pieces of a text between separators (an empty text is one empty piece).
std::vector<std::string_view> partes(std::string_view texto, char separador) {
    std::vector<std::string_view> out;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t fim = texto.find(separador, inicio);
        if (fim == std::string_view::npos) break;
        out.push_back(texto.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    out.push_back(texto.substr(inicio));
    return out;
}

// The lines of a text split at "\n", a "\r" before the "\n" dropped.
std::vector<std::string_view> linhas_de(std::string_view texto) {
    std::vector<std::string_view> out = partes(texto, '\n');
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i].ends_with('\r')) out[i].remove_suffix(1);
    }
    return out;
}

}  // namespace

bool na_tabela(std::span<const std::string_view> tabela, std::string_view palavra) {
    return std::ranges::find(tabela, palavra) != tabela.end();
}

// ---------------------------------------------------------------------------
// Liturgy lines

std::size_t conta_letras(std::string_view linha) {
    const std::u32string cs = text::code_points(linha);
    return static_cast<std::size_t>(std::ranges::count_if(cs, letra));
}

std::string palavras_token(std::string_view linha) {
    static constexpr std::u32string_view MANTIDOS = U" .,;:!?'’´`\"-–—|/()[]{}#&ªº°+";
    std::u32string out;
    for (char32_t c : text::code_points(linha)) {
        if (letra(c) || digito(c) || (c >= 0xB2 && text::is_numeric(c))) {
            out += c;
        } else if (MANTIDOS.find(c) != std::u32string_view::npos) {
            out += (c == U'`' || c == U'´') ? U'’' : c == U'—' ? U'–' : c;
        } else if (c != U'*' && c != U'_' && c != U'~') {
            out += U' ';
        }
    }
    return juntar(text::split_ws(text::utf8(out)));
}

namespace {

// A counted candidate of tira_numeracao: not empty and beginning with a letter.
bool candidato_valido(std::u32string_view c) {
    return !c.empty() && letra(c.front());
}

std::u32string_view sem_espacos_iniciais(std::u32string_view s) {
    while (!s.empty() && text::is_space(s.front())) s.remove_prefix(1);
    return s;
}

}  // namespace

std::pair<std::string, bool> tira_numeracao(std::string_view linha) {
    static constexpr std::u32string_view MARCAS = U".)-–ºª:|";
    const std::u32string cs = text::code_points(linha);
    std::u32string_view s = cs;
    while (!s.empty() && (text::is_space(s.front()) || s.front() == U'-' || s.front() == U'–' ||
                          s.front() == U'•')) {
        s.remove_prefix(1);
    }
    std::size_t d = 0;
    while (d < s.size() && digito(s[d])) ++d;
    if (d == 1 || d == 2) {
        const std::u32string_view resto = sem_espacos_iniciais(s.substr(d));
        std::u32string_view candidato = resto;
        bool contado = false;
        if (!resto.empty() && MARCAS.find(resto.front()) != std::u32string_view::npos) {
            candidato = sem_espacos_iniciais(resto.substr(1));
            contado = candidato.empty() || !digito(candidato.front());
        }
        if (!contado) {
            contado =
                d < s.size() && s[d] == U' ' && !candidato.empty() && maiuscula(candidato.front());
        }
        if (contado && candidato_valido(candidato)) {
            return {text::utf8(candidato), true};
        }
    }
    return {std::string(linha), false};
}

bool caixa_alta(std::string_view linha) {
    std::size_t letras = 0, maiusculas = 0;
    for (char32_t c : text::code_points(linha)) {
        if (!ascii_letra(c) && !text::is_alpha(c)) continue;
        ++letras;
        if (maiuscula(c)) ++maiusculas;
    }
    return letras >= 5 && 100 * maiusculas / letras >= 86;
}

namespace {

constexpr std::array<std::string_view, 7> FINAIS_HORARIO{"’", "'", "´", "`", "\"", ",", "."};
constexpr std::array<std::string_view, 3> FINAIS_DURACAO{"’", "'", "´"};

bool eh_horario(std::string_view l) {
    const auto digitos = std::ranges::count_if(l, [](char c) { return c >= '0' && c <= '9'; });
    const bool tem_h = l.find('h') != std::string_view::npos;
    const bool tem_dois_pontos = l.find(':') != std::string_view::npos;
    if (!tem_h && !(tem_dois_pontos && digitos >= 3)) return false;
    const std::string_view t = sem_sufixos(l, FINAIS_HORARIO);
    std::string s;
    for (char c : t) {
        if (c != 'h' && c != ':') s += c;
    }
    return so_digitos(s) && s.size() < 5 && !t.starts_with(':');
}

bool eh_duracao(std::string_view l) {
    const bool marca = (l.ends_with("’") && l.size() > 2) || l.ends_with("'") ||
                       (l.ends_with("´") && l.size() >= 2);
    return marca && so_digitos(sem_sufixos(l, FINAIS_DURACAO));
}

}  // namespace

std::string tira_horarios(std::string_view linha) {
    const std::vector<std::string> palavras = text::split_ws(linha);
    std::vector<std::string> mantidas;
    for (std::size_t k = 0; k < palavras.size(); ++k) {
        const std::string l = text::lower(palavras[k]);
        if (tem_digito(l) && (eh_horario(l) || eh_duracao(l))) continue;
        const bool minutos = l == "min" || l == "min." || l == "minutos";
        if (minutos && k > 0 && so_digitos(palavras[k - 1])) continue;
        mantidas.push_back(palavras[k]);
    }
    return juntar(mantidas);
}

bool eh_cifra(std::string_view palavra) {
    const std::string_view p = sem_finais(palavra, ",.;");
    if (p.empty() || p.front() < 'A' || p.front() > 'G') return false;
    return na_tabela(SUFIXOS_CIFRA, p.substr(1));
}

namespace {

std::string sem_colchetes(std::string_view linha) {
    std::u32string out;
    std::size_t profundidade = 0;
    for (char32_t c : text::code_points(linha)) {
        if (c == U'(' || c == U'[' || c == U'{') {
            out += U' ';
            ++profundidade;
        } else if (c == U')' || c == U']' || c == U'}') {
            out += U' ';
            if (profundidade > 0) --profundidade;
        } else if (profundidade == 0) {
            out += c;
        }
    }
    return text::utf8(out);
}

bool eh_separador(std::string_view p) {
    return p == "-" || p == "|" || p == "–" || p == "•";
}

}  // namespace

std::string tira_parenteses_cifras(std::string_view linha) {
    const std::vector<std::string> palavras = text::split_ws(sem_colchetes(linha));
    std::vector<std::string> mantidas;
    for (std::size_t k = 0; k < palavras.size(); ++k) {
        const std::string& w = palavras[k];
        const std::string forma(sem_finais(text::lower(w), ":"));
        const bool ha_proxima = k + 1 < palavras.size();
        if ((forma == "tonalidade" || forma == "tom" || forma == "key") && ha_proxima) {
            std::string_view proxima = palavras[k + 1];
            while (proxima.starts_with(':')) proxima.remove_prefix(1);
            if (eh_cifra(proxima)) {
                ++k;
                continue;
            }
        }
        if (w.size() >= 4 && (w.starts_with("Tom:") || w.starts_with("tom:")) &&
            eh_cifra(std::string_view(w).substr(4))) {
            continue;
        }
        const bool no_fim = !ha_proxima || eh_separador(palavras[k + 1]);
        if (no_fim && k != 0 && eh_cifra(w)) continue;
        mantidas.push_back(w);
    }
    return juntar(mantidas);
}

std::string titulo_secao(std::string_view linha) {
    static constexpr std::u32string_view APARAR = U"|:-–•.";
    const std::u32string cs = text::code_points(tira_horarios(linha));
    std::u32string_view s = cs;
    const auto aparar = [](char32_t c) {
        return text::is_space(c) || digito(c) || APARAR.find(c) != std::u32string_view::npos;
    };
    while (!s.empty() && aparar(s.front())) s.remove_prefix(1);
    while (!s.empty() && aparar(s.back())) s.remove_suffix(1);
    while (!s.empty() && s.back() == U':') s.remove_suffix(1);
    return text::utf8(text::trim(s));
}

namespace {

// The bold skeleton of a line: its letters, digits, "*", "_" and ":".
bool em_negrito(std::string_view linha) {
    std::u32string esqueleto;
    for (char32_t c : text::code_points(linha)) {
        if (letra(c) || digito(c) || c == U'*' || c == U'_' || c == U':') esqueleto += c;
    }
    std::u32string_view e = esqueleto;
    return e.starts_with(U'*') && (e.ends_with(U'*') || e.ends_with(U"*:") || e.ends_with(U":*"));
}

}  // namespace

LinhasAnalisadas linhas_analisadas(std::string_view texto) {
    LinhasAnalisadas out;
    for (std::string_view bruta : linhas_de(texto)) {
        if (conta_letras(bruta) == 0) continue;
        const std::string limpa = palavras_token(bruta);
        if (conta_letras(limpa) == 0) continue;
        auto [linha, numerada] = tira_numeracao(limpa);
        out.linhas.push_back(std::move(linha));
        out.negrito.push_back(em_negrito(bruta));
        out.numerada.push_back(numerada);
    }
    return out;
}

std::size_t conta_caixa_alta(std::span<const std::string> linhas) {
    return static_cast<std::size_t>(
        std::ranges::count_if(linhas, [](const std::string& l) { return caixa_alta(l); }));
}

bool documento_caixa_alta(std::span<const std::string> linhas) {
    return linhas.size() >= 4 && 100 * conta_caixa_alta(linhas) / linhas.size() >= 61;
}

// ---------------------------------------------------------------------------
// Bible references

namespace {

// The written forms of each book, in book order (the numeral of a numbered book
// comes from its display name).
constexpr std::array<std::string_view, 66> FORMAS_DOS_LIVROS{"genesis gen gn",
                                                             "exodo ex exo",
                                                             "levitico lv lev",
                                                             "numeros nm num",
                                                             "deuteronomio dt deut",
                                                             "josue js",
                                                             "juizes jz jui",
                                                             "rute rt",
                                                             "samuel sm sam",
                                                             "samuel sm sam",
                                                             "reis rs",
                                                             "reis rs",
                                                             "cronicas cr cro",
                                                             "cronicas cr cro",
                                                             "esdras ed esd",
                                                             "neemias ne nee",
                                                             "ester et est",
                                                             "jobb",
                                                             "salmos salmo sl sal slm",
                                                             "proverbios pv prov pr",
                                                             "eclesiastes ec ecl",
                                                             "cantares ct cant",
                                                             "isaias is isa",
                                                             "jeremias jr jer",
                                                             "lamentacoes lm lam",
                                                             "ezequiel ez eze",
                                                             "daniel dn dan",
                                                             "oseias os",
                                                             "joel jl",
                                                             "amos am",
                                                             "obadias ob obd",
                                                             "jonas jn",
                                                             "miqueias mq",
                                                             "naum na",
                                                             "habacuque hc hab",
                                                             "sofonias sf",
                                                             "ageu ag",
                                                             "zacarias zc zac",
                                                             "malaquias ml mal",
                                                             "mateus mt mat",
                                                             "marcos mc mar",
                                                             "lucas lc luc",
                                                             "joao jo",
                                                             "atos at",
                                                             "romanos rm rom",
                                                             "corintios co cor",
                                                             "corintios co cor",
                                                             "galatas gl gal",
                                                             "efesios ef efe",
                                                             "filipenses fp fl fil flp",
                                                             "colossenses cl col",
                                                             "tessalonicenses ts tes",
                                                             "tessalonicenses ts tes",
                                                             "timoteo tm tim",
                                                             "timoteo tm tim",
                                                             "tito tt",
                                                             "filemom fm filemon",
                                                             "hebreus hb heb",
                                                             "tiago tg",
                                                             "pedro pe pd",
                                                             "pedro pe pd",
                                                             "joao jo",
                                                             "joao jo",
                                                             "joao jo",
                                                             "judas jd",
                                                             "apocalipse ap apoc"};

unsigned numeral_do_livro(std::size_t livro) {
    const std::string_view nome = biblia::LIVROS[livro - 1].nome;
    return nome.size() > 1 && nome[0] >= '1' && nome[0] <= '3' && nome[1] == ' '
               ? static_cast<unsigned>(nome[0] - '0')
               : 0;
}

// Verses per chapter, book by book; the books are separated by ";", their
// chapters by ",". A public versification, with 3 João read as 15 verses.
constexpr std::string_view VERSOS_POR_CAPITULO = R"(
    31,25,24,26,32,22,24,22,29,32,32,20,18,24,21,16,27,33,38,18,34,24,20,67,34,35,46,22,35,43,
    55,32,20,31,29,43,36,30,23,23,57,38,34,34,28,34,31,22,33,26;
    22,25,22,31,23,30,25,32,35,29,10,51,22,31,27,36,16,27,25,26,36,31,33,18,40,37,21,43,46,38,
    18,35,23,35,35,38,29,31,43,38;
    17,16,17,35,19,30,38,36,24,20,47,8,59,57,33,34,16,30,37,27,24,33,44,23,55,46,34;
    54,34,51,49,31,27,89,26,23,36,35,16,33,45,41,50,13,32,22,29,35,41,30,25,18,65,23,31,40,16,
    54,42,56,29,34,13;
    46,37,29,49,33,25,26,20,29,22,32,32,18,29,23,22,20,22,21,20,23,30,25,22,19,19,26,68,29,20,
    30,52,29,12;
    18,24,17,24,15,27,26,35,27,43,23,24,33,15,63,10,18,28,51,9,45,34,16,33;
    36,23,31,24,31,40,25,35,57,18,40,15,25,20,20,31,13,31,30,48,25;
    22,23,18,22;
    28,36,21,22,12,21,17,22,27,27,15,25,23,52,35,23,58,30,24,42,15,23,29,22,44,25,12,25,11,31,
    13;
    27,32,39,12,25,23,29,18,13,19,27,31,39,33,37,23,29,33,43,26,22,51,39,25;
    53,46,28,34,18,38,51,66,28,29,43,33,34,31,34,34,24,46,21,43,29,53;
    18,25,27,44,27,33,20,29,37,36,21,21,25,29,38,20,41,37,37,21,26,20,37,20,30;
    54,55,24,43,26,81,40,40,44,14,47,40,14,17,29,43,27,17,19,8,30,19,32,31,31,32,34,21,30;
    17,18,17,22,14,42,22,18,31,19,23,16,22,15,19,14,19,34,11,37,20,12,21,27,28,23,9,27,36,27,21,
    33,25,33,27,23;
    11,70,13,24,17,22,28,36,15,44;
    11,20,32,23,19,19,73,18,38,39,36,47,31;
    22,23,15,17,14,14,10,17,32,3;
    22,13,26,21,27,30,21,22,35,22,20,25,28,22,35,22,16,21,29,29,34,30,17,25,6,14,23,28,25,31,40,
    22,33,37,16,33,24,41,30,24,34,17;
    6,12,8,8,12,10,17,9,20,18,7,8,6,7,5,11,15,50,14,9,13,31,6,10,22,12,14,9,11,12,24,11,22,22,
    28,12,40,22,13,17,13,11,5,26,17,11,9,14,20,23,19,9,6,7,23,13,11,11,17,12,8,12,11,10,13,20,7,
    35,36,5,24,20,28,23,10,12,20,72,13,19,16,8,18,12,13,17,7,18,52,17,16,15,5,23,11,13,12,9,9,5,
    8,28,22,35,45,48,43,13,31,7,10,10,9,8,18,19,2,29,176,7,8,9,4,8,5,6,5,6,8,8,3,18,3,3,21,26,9,
    8,24,13,10,7,12,15,21,10,20,14,9,6;
    33,22,35,27,23,35,27,36,18,32,31,28,25,35,33,33,28,24,29,30,31,29,35,34,28,28,27,28,27,33,
    31;
    18,26,22,16,20,12,29,17,18,20,10,14;
    17,17,11,16,16,13,13,14;
    31,22,26,6,30,13,25,22,21,34,16,6,22,32,9,14,14,7,25,6,17,25,18,23,12,21,13,29,24,33,9,20,
    24,17,10,22,38,22,8,31,29,25,28,28,25,13,15,22,26,11,23,15,12,17,13,12,21,14,21,22,11,12,19,
    12,25,24;
    19,37,25,31,31,30,34,22,26,25,23,17,27,22,21,21,27,23,15,18,14,30,40,10,38,24,22,17,32,24,
    40,44,26,22,19,32,21,28,18,16,18,22,13,30,5,28,7,47,39,46,64,34;
    22,22,66,22,22;
    28,10,27,17,17,14,27,18,11,22,25,28,23,23,8,63,24,32,14,49,32,31,49,27,17,21,36,26,21,26,18,
    32,33,31,15,38,28,23,29,49,26,20,27,31,25,24,23,35;
    21,49,30,37,31,28,28,27,27,21,45,13;
    11,23,5,19,15,11,16,14,17,15,12,14,16,9;
    20,32,21;
    15,16,15,13,27,14,17,14,15;
    21;
    17,10,10,11;
    16,13,12,13,15,16,20;
    15,13,19;
    17,20,19;
    18,15,20;
    15,23;
    21,13,10,14,11,15,14,23,17,12,17,14,9,21;
    14,17,18,6;
    25,23,17,25,48,34,29,34,38,42,30,50,58,36,39,28,27,35,30,34,46,46,39,51,46,75,66,20;
    45,28,35,41,43,56,37,38,50,52,33,44,37,72,47,20;
    80,52,38,44,39,49,50,56,62,42,54,59,35,35,32,31,37,43,48,47,38,71,56,53;
    51,25,36,54,47,71,53,59,41,42,57,50,38,31,27,33,26,40,42,31,25;
    26,47,26,37,42,15,60,40,43,48,30,25,52,28,41,40,34,28,41,38,40,30,35,27,27,32,44,31;
    32,29,31,25,21,23,25,39,33,21,36,21,14,23,33,27;
    31,16,23,21,13,20,40,13,27,33,34,31,13,40,58,24;
    24,17,18,18,21,18,16,24,15,18,33,21,14;
    24,21,29,31,26,18;
    23,22,21,32,33,24;
    30,30,21,23;
    29,23,25,18;
    10,20,13,18,28;
    12,17,18;
    20,15,16,16,25,21;
    18,26,17,22;
    16,15,15;
    25;
    14,18,19,16,14,20,28,13,28,39,40,29,25;
    27,26,18,17,20;
    25,25,22,19,14;
    21,22,18;
    10,29,24,21,21;
    13;
    15;
    25;
    20,29,22,11,14,17,17,13,21,11,19,17,18,20,8,21,18,24,21,15,27,21
)";

std::vector<std::vector<std::uint32_t>> ler_versos(std::string_view texto) {
    std::vector<std::vector<std::uint32_t>> livros;
    texto = text::trim(texto);
    for (std::string_view livro : partes(texto, ';')) {
        std::vector<std::uint32_t>& caps = livros.emplace_back();
        for (std::string_view entrada : partes(livro, ',')) {
            entrada = text::trim(entrada);
            std::uint32_t n = 0;
            const auto [fim, erro] =
                std::from_chars(entrada.data(), entrada.data() + entrada.size(), n);
            caps.push_back(erro == std::errc{} && fim == entrada.data() + entrada.size() ? n : 0);
        }
    }
    return livros;
}

}  // namespace

const Formas& formas() {
    static const Formas tabela = [] {
        Formas t;
        for (std::size_t livro = 1; livro <= FORMAS_DOS_LIVROS.size(); ++livro) {
            const std::vector<std::string> escritas = text::split_ws(FORMAS_DOS_LIVROS[livro - 1]);
            for (const std::string& f : escritas) {
                t[f].emplace_back(numeral_do_livro(livro), static_cast<unsigned>(livro));
            }
        }
        return t;
    }();
    return tabela;
}

const std::vector<std::vector<std::uint32_t>>& versos_tab() {
    static const auto tabela = ler_versos(VERSOS_POR_CAPITULO);
    return tabela;
}

std::uint32_t versos_no_capitulo(std::uint32_t livro, std::uint32_t cap) {
    const auto& t = versos_tab();
    if (livro == 0 || cap == 0 || livro > t.size() || cap > t[livro - 1].size()) return 0;
    return t[livro - 1][cap - 1];
}

namespace {

std::string trocar_tudo(std::string s, std::string_view de, std::string_view por) {
    for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + por.size())) {
        s.replace(p, de.size(), por);
    }
    return s;
}

std::string_view ordinal_como_digito(std::string_view palavra) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> ORDINAIS{{
        {"i", "1"},
        {"1a", "1"},
        {"1o", "1"},
        {"primeira", "1"},
        {"primeiro", "1"},
        {"ii", "2"},
        {"2a", "2"},
        {"2o", "2"},
        {"segunda", "2"},
        {"segundo", "2"},
        {"iii", "3"},
        {"3a", "3"},
        {"3o", "3"},
        {"terceira", "3"},
        {"terceiro", "3"},
    }};
    for (const auto& [escrito, digito] : ORDINAIS) {
        if (escrito == palavra) return digito;
    }
    return palavra;
}

}  // namespace

std::string limpar_linha_referencias(std::string_view linha) {
    std::string s = trocar_tudo(trocar_tudo(text::lower(linha), "jó", "jobb"), "jô", "jo");
    std::u32string mantido;
    for (char32_t c : text::code_points(text::sem_acento_canonico(s))) {
        const bool fica = ascii_letra(c) || digito(c) || text::is_alpha(c) ||
                          (c >= 0xB2 && text::is_numeric(c)) ||
                          std::u32string_view(U":.,-–;").find(c) != std::u32string_view::npos;
        mantido += !fica ? U' ' : c == U'–' ? U'-' : c;
    }
    std::vector<std::string> palavras = text::split_ws(text::utf8(mantido));
    for (std::string& p : palavras) p = std::string(ordinal_como_digito(p));
    return juntar(palavras);
}

namespace {

// Byte classes of the reference search: ASCII letters and digits only.
bool b_letra(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool b_digito(char c) {
    return c >= '0' && c <= '9';
}
bool b_alnum(char c) {
    return b_letra(c) || b_digito(c);
}

// A run of digits from p: its end, and its value when it has 1 to 3 digits.
struct Numero {
    std::size_t fim = 0;
    std::size_t tamanho = 0;
    std::uint32_t valor = 0;
    bool curto() const { return tamanho >= 1 && tamanho <= 3; }
};

Numero numero_em(std::string_view s, std::size_t p) {
    Numero n{p, 0, 0};
    while (n.fim < s.size() && b_digito(s[n.fim])) ++n.fim;
    n.tamanho = n.fim - p;
    if (n.curto()) std::from_chars(s.data() + p, s.data() + n.fim, n.valor);
    return n;
}

std::size_t pular(std::string_view s, std::size_t p, char c) {
    while (p < s.size() && s[p] == c) ++p;
    return p;
}

// Where the verses begin after a chapter that ends at p, or npos for a whole
// chapter.
std::size_t inicio_dos_versos(std::string_view s, std::size_t p, bool aceita_espaco) {
    const std::size_t q = pular(s, p, ' ');
    const bool espacos = q > p;
    if (q >= s.size()) return std::string_view::npos;
    if (aceita_espaco && espacos && b_digito(s[q])) {
        const Numero n = numero_em(s, q);
        if (n.curto() && (n.fim == s.size() || !b_alnum(s[n.fim]))) return q;
    }
    if (s[q] == ':' || s[q] == '.' || s[q] == ',') {
        const std::size_t r = pular(s, q + 1, ' ');
        if (r < s.size() && b_digito(s[r]) && !(espacos && s[q] == ',')) return r;
    }
    return std::string_view::npos;
}

// Reads the verses from p into the reference (first verse, optional range).
void ler_versos_da_ref(std::string_view s, std::size_t p, Ref& ref) {
    const Numero primeiro = numero_em(s, pular(s, p, ' '));
    if (!primeiro.curto()) return;
    ref.de = ref.ate = primeiro.valor;
    ref.fim = primeiro.fim;
    std::size_t q = pular(s, primeiro.fim, ' ');
    if (q < s.size() && s[q] == '-') {
        ++q;
    } else if (q + 1 < s.size() && s[q] == 'a' && s[q + 1] == ' ') {
        q += 2;
    } else {
        return;
    }
    const Numero ultimo = numero_em(s, pular(s, q, ' '));
    const bool outro_capitulo = ultimo.fim < s.size() && s[ultimo.fim] == ':';
    if (ultimo.curto() && ultimo.valor >= primeiro.valor && !outro_capitulo) {
        ref.ate = ultimo.valor;
        ref.fim = ultimo.fim;
    }
}

// Checks the chapter and verses against the verse table, lowering the last verse.
bool conferir(Ref& ref) {
    const std::uint32_t total = versos_no_capitulo(ref.livro, ref.cap);
    if (ref.cap < 1 || total == 0) return false;
    if (ref.de == 0) {
        ref.ate = 0;
        return true;
    }
    if (ref.de > total) return false;
    ref.ate = std::min(ref.ate, total);
    return true;
}

bool firme(std::string_view palavra, unsigned numeral) {
    if (palavra.size() >= 3 && !na_tabela(FORMAS_AMBIGUAS, palavra)) return true;
    return numeral != 0 && palavra.size() >= 2;
}

// The book of a written form for the numeral read, or 0.
unsigned livro_da_forma(std::string_view palavra, unsigned numeral) {
    const auto it = formas().find(palavra);
    if (it == formas().end()) return 0;
    for (const auto& [n, livro] : it->second) {
        if (n == numeral) return livro;
    }
    return 0;
}

// The reference that starts at i, or the position where the search goes on.
struct Achado {
    std::optional<Ref> ref;
    std::size_t proximo = 0;
};

Achado referencia_em(std::string_view s, std::size_t i, bool aceita_espaco) {
    unsigned numeral = 0;
    std::size_t w = i;
    if (s[i] >= '1' && s[i] <= '3' && i + 1 < s.size() && (s[i + 1] == ' ' || b_letra(s[i + 1]))) {
        numeral = static_cast<unsigned>(s[i] - '0');
        w = s[i + 1] == ' ' ? i + 2 : i + 1;
    }
    std::size_t fim_palavra = w;
    while (fim_palavra < s.size() && b_letra(s[fim_palavra])) ++fim_palavra;
    if (fim_palavra == w) return {std::nullopt, i + 1};
    const std::string_view palavra = s.substr(w, fim_palavra - w);
    const std::size_t depois_da_palavra = std::max(i + 1, fim_palavra);
    Ref ref;
    ref.livro = livro_da_forma(palavra, numeral);
    if (ref.livro == 0) return {std::nullopt, depois_da_palavra};

    std::size_t p = fim_palavra;
    while (p < s.size() && (s[p] == '.' || s[p] == ' ')) ++p;
    if (p + 1 < s.size() && s[p] == 'n' && s[p + 1] == ' ') p += 2;
    const Numero capitulo = numero_em(s, p);
    if (!capitulo.curto()) return {std::nullopt, depois_da_palavra};
    ref.cap = capitulo.valor;
    ref.fim = capitulo.fim;
    const std::size_t versos = inicio_dos_versos(s, capitulo.fim, aceita_espaco);
    if (versos != std::string_view::npos) ler_versos_da_ref(s, versos, ref);
    if (!conferir(ref)) return {std::nullopt, std::max(i + 1, capitulo.fim)};
    ref.inicio = i;
    ref.firme = firme(palavra, numeral);
    ref.com_versos = ref.de != 0;
    return {ref, std::max(i + 1, ref.fim)};
}

}  // namespace

std::vector<Ref> achar_referencias(std::string_view linha, bool aceita_espaco) {
    std::vector<Ref> out;
    std::size_t i = 0;
    while (i < linha.size()) {
        if ((i > 0 && b_alnum(linha[i - 1])) || !b_alnum(linha[i])) {
            ++i;
            continue;
        }
        Achado a = referencia_em(linha, i, aceita_espaco);
        if (a.ref) out.push_back(*a.ref);
        i = a.proximo;
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> capitulos_citados(std::string_view texto) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::string_view linha : linhas_de(texto)) {
        for (const Ref& r : achar_referencias(limpar_linha_referencias(linha), true)) {
            out.emplace_back(r.livro, r.cap);
        }
    }
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace montar
