#include "assembly/textos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace textos {
namespace {

std::size_t chars(std::string_view s) {
    return text::code_points(s).size();
}

bool ascii_digito(char c) {
    return c >= '0' && c <= '9';
}

bool so_digitos(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, ascii_digito);
}

bool minuscula(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= 0xAA && text::is_lower(c));
}
bool maiuscula(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && text::is_upper(c));
}

char32_t primeiro(std::string_view s) {
    const std::u32string cs = text::code_points(s.substr(0, std::min<std::size_t>(s.size(), 4)));
    return cs.empty() ? U'\0' : cs.front();
}

std::string juntar(std::span<const std::string> partes, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i > 0) out += sep;
        out += partes[i];
    }
    return out;
}

// The lines of a text split at "\n", a "\r" before the "\n" dropped.
std::vector<std::string_view> linhas_de(std::string_view texto) {
    std::vector<std::string_view> out;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string_view::npos) break;
        std::string_view l = texto.substr(inicio, fim - inicio);
        if (l.ends_with('\r')) l.remove_suffix(1);
        out.push_back(l);
        inicio = fim + 1;
    }
    out.push_back(texto.substr(inicio));
    return out;
}

// The words of a normalised text split at its blanks.
std::vector<std::string_view> palavras(std::string_view norm) {
    std::vector<std::string_view> out;
    std::size_t inicio = 0;
    while (inicio < norm.size()) {
        std::size_t fim = norm.find(' ', inicio);
        if (fim == std::string_view::npos) fim = norm.size();
        if (fim > inicio) out.push_back(norm.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    return out;
}

bool comeca_com_palavra(std::string_view norm, std::string_view palavra) {
    return norm.starts_with(palavra) && norm.size() > palavra.size() && norm[palavra.size()] == ' ';
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines and slides

std::vector<std::string> juntar_linhas(std::string_view texto) {
    std::vector<std::string> out;
    bool anterior_em_branco = true;
    for (std::string_view bruta : linhas_de(texto)) {
        const std::string_view l = text::trim(bruta);
        if (l.empty()) {
            anterior_em_branco = true;
            continue;
        }
        if (!anterior_em_branco && !out.empty() && !marcador(l) && minuscula(primeiro(l))) {
            out.back() += ' ';
            out.back() += l;
        } else {
            out.emplace_back(l);
        }
        anterior_em_branco = false;
    }
    return out;
}

namespace {

bool marcador_numero(std::string_view resto) {
    if (resto.empty()) return false;
    if (resto.front() == ')') return true;
    if (chars(resto) == 1) return false;
    if (resto.starts_with("º")) {
        const std::u32string cs = text::code_points(resto);
        if (cs.size() > 1 && text::is_space(cs[1])) return true;
    }
    if (resto.starts_with(". ")) return true;
    if (resto.size() == 2) return false;
    return resto.starts_with(".\u00A0") || resto.starts_with(" - ") || resto.starts_with(" – ") ||
           resto.starts_with(" ) ");
}

bool marcador_letra(std::u32string_view cs) {
    if (cs.size() < 3 || !text::is_space(cs[2])) return false;
    const char32_t c = cs[0];
    if (!text::is_alpha(c)) return false;
    return cs[1] == U')' || (cs[1] == U'.' && minuscula(c));
}

bool marcador_romano(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && (s[n] == 'I' || s[n] == 'V' || s[n] == 'X')) ++n;
    if (n < 1 || n > 4) return false;
    const std::string_view resto = s.substr(n);
    return (resto.size() >= 2 && (resto.starts_with(") ") || resto.starts_with(". "))) ||
           (resto.size() > 2 && resto.starts_with(" - ")) ||
           (resto.size() >= 5 && resto.starts_with(" – "));
}

bool marcador_pergunta(std::string_view s) {
    const std::string norm = text::normalize(s);
    const std::vector<std::string_view> p = palavras(norm);
    if (p.size() < 2 || (p[0] != "pergunta" && p[0] != "questao")) return false;
    return std::ranges::all_of(p[1], ascii_digito);
}

}  // namespace

bool marcador(std::string_view linha) {
    static constexpr std::u32string_view BALAS = U"•●▪◦-–*";
    const std::u32string todos = text::code_points(linha);
    std::u32string_view cs = todos;
    while (!cs.empty() && text::is_space(cs.front())) cs.remove_prefix(1);
    if (cs.empty()) return false;
    if (BALAS.find(cs[0]) != std::u32string_view::npos) {
        return cs.size() > 1 && text::is_space(cs[1]);
    }
    const std::string s = text::utf8(cs);
    std::size_t d = 0;
    while (d < s.size() && ascii_digito(s[d])) ++d;
    if (d == 1 || d == 2) return marcador_numero(std::string_view(s).substr(d));
    if (marcador_letra(cs) || marcador_romano(s)) return true;
    return marcador_pergunta(s);
}

bool parece_cabecalho(std::string_view linha) {
    std::string_view t = text::trim(linha);
    while (t.ends_with(':')) t.remove_suffix(1);
    const std::size_t n = text::split_ws(t).size();
    if (t.empty() || n < 1 || n > 4) return false;
    if (std::string_view(".,;!?").find(t.back()) != std::string_view::npos) return false;
    return !marcador(linha) && maiuscula(primeiro(t));
}

namespace {

constexpr std::array<std::string_view, 50> CONECTORES{
    "e",      "da",      "de",     "do",    "das",   "dos",   "a",      "o",      "os",    "as",
    "sua",    "seu",     "suas",   "seus",  "filha", "filho", "filhas", "filhos", "mae",   "pai",
    "esposa", "esposo",  "marido", "neta",  "neto",  "netas", "netos",  "irma",   "irmao", "irmas",
    "irmaos", "familia", "sogra",  "sogro", "avo",   "avos",  "com",    "tia",    "tio",   "prima",
    "primo",  "pais",    "noiva",  "noivo", "bebe",  "y",     "del",    "van",    "von",   "di"};

// The pieces of a line between white space and commas.
std::vector<std::string> palavras_de_nomes(std::string_view s) {
    std::vector<std::string> out;
    for (const std::string& w : text::split_ws(s)) {
        std::size_t inicio = 0;
        while (inicio <= w.size()) {
            std::size_t fim = w.find(',', inicio);
            if (fim == std::string::npos) fim = w.size();
            if (fim > inicio) out.push_back(w.substr(inicio, fim - inicio));
            inicio = fim + 1;
        }
    }
    return out;
}

}  // namespace

bool parece_nomes(std::string_view linha) {
    std::string_view t = text::trim(linha);
    while (t.ends_with('.')) t.remove_suffix(1);
    if (t.find_first_of("?!:;0123456789") != std::string_view::npos) return false;
    const std::vector<std::string> ws = palavras_de_nomes(t);
    if (ws.empty() || ws.size() > 30) return false;
    std::size_t capitalizadas = 0;
    for (const std::string& w : ws) {
        if (maiuscula(primeiro(w))) {
            ++capitalizadas;
        } else if (std::ranges::find(CONECTORES, text::normalize(w)) == CONECTORES.end()) {
            return false;
        }
    }
    return capitalizadas >= 2 || (ws.size() == 1 && capitalizadas == 1);
}

bool tem_titulo(std::span<const std::string> linhas) {
    if (linhas.size() < 3) return false;
    const std::string& l = linhas[0];
    const std::size_t w = text::split_ws(l).size();
    if (chars(l) > 50) return l.ends_with(':') && w < 9;
    if (l.ends_with(':')) return true;
    if (std::ranges::none_of(l, ascii_digito) && w > 3) return false;
    return !parece_nomes(l);
}

namespace {

struct Peca {
    std::string texto;
    std::size_t tamanho = 0;
    bool primeira = false;  // the first piece of its source line
};

std::string aparado(std::u32string_view s) {
    return text::utf8(text::trim(s));
}

std::vector<std::u32string> frases(std::u32string_view linha) {
    static constexpr std::u32string_view FINAIS = U".?!;";
    std::vector<std::u32string> out;
    std::u32string buffer;
    for (std::size_t i = 0; i < linha.size(); ++i) {
        buffer += linha[i];
        const bool fim = FINAIS.find(linha[i]) != std::u32string_view::npos &&
                         (i + 1 == linha.size() || text::is_space(linha[i + 1]));
        if (fim && text::trim(std::u32string_view(buffer)).size() >= 2) {
            out.emplace_back(text::trim(std::u32string_view(buffer)));
            buffer.clear();
        }
    }
    if (!text::trim(std::u32string_view(buffer)).empty()) {
        out.emplace_back(text::trim(std::u32string_view(buffer)));
    }
    return out;
}

// A sentence longer than a slide, in chunks that end after a "," or a blank.
std::vector<std::string> pedacos(std::u32string_view frase) {
    std::vector<std::u32string> trechos(1);
    for (char32_t c : frase) {
        trechos.back() += c;
        if (c == U',' || c == U' ') trechos.emplace_back();
    }
    if (trechos.back().empty()) trechos.pop_back();
    std::vector<std::string> out;
    std::u32string buffer;
    for (const std::u32string& t : trechos) {
        if (!buffer.empty() && buffer.size() + t.size() > MAX_SLIDE) {
            if (!text::trim(std::u32string_view(buffer)).empty()) out.push_back(aparado(buffer));
            buffer.clear();
        }
        buffer += t;
    }
    if (!text::trim(std::u32string_view(buffer)).empty()) out.push_back(aparado(buffer));
    return out;
}

void pecas_da_linha(const std::string& linha, std::vector<Peca>& out) {
    std::vector<std::string> textos;
    const std::u32string cs = text::code_points(linha);
    if (cs.size() <= MAX_SLIDE) {
        textos.push_back(linha);
    } else {
        for (const std::u32string& f : frases(cs)) {
            if (f.size() <= MAX_SLIDE) {
                textos.push_back(text::utf8(f));
            } else {
                for (std::string& p : pedacos(f)) textos.push_back(std::move(p));
            }
        }
    }
    for (std::size_t i = 0; i < textos.size(); ++i) {
        out.push_back({textos[i], chars(textos[i]), i == 0});
    }
}

}  // namespace

std::vector<std::string> empacotar(std::span<const std::string> linhas) {
    if (linhas.empty()) return {};
    std::string inteiro = juntar(linhas, "\n");
    if (chars(inteiro) <= MAX_SLIDE) return {std::move(inteiro)};
    std::vector<Peca> pecas;
    for (const std::string& l : linhas) pecas_da_linha(l, pecas);

    std::vector<std::string> slides, atual;
    std::size_t usado = 0;
    const auto fechar = [&] {
        slides.push_back(juntar(atual, "\n"));
        atual.clear();
        usado = 0;
    };
    for (const Peca& p : pecas) {
        const bool cabecalho_sozinho = atual.size() == 1 && parece_cabecalho(atual[0]);
        if (usado + p.tamanho + 1 > MAX_SLIDE + 1 && !atual.empty() && !cabecalho_sozinho) fechar();
        if (p.primeira || atual.empty()) {
            atual.push_back(p.texto);
        } else {
            atual.back() += ' ';
            atual.back() += p.texto;
        }
        usado += p.tamanho + 1;
    }
    if (!atual.empty()) fechar();
    return slides;
}

namespace {

// The line count of a "lista:{n}" format: 4 when missing or unreadable, 1 to 12.
std::size_t contagem(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!so_digitos(s)) return 4;
    std::size_t n = 0;
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Every character is a digit: a count that does not fit is just a large count.
    if (erro == std::errc::result_out_of_range) n = std::numeric_limits<std::size_t>::max();
    return std::clamp<std::size_t>(n, 1, 12);
}

void acrescentar(std::vector<std::string>& slides, std::span<const std::string> grupo) {
    for (std::string& s : empacotar(grupo)) slides.push_back(std::move(s));
}

std::vector<std::string> em_lista(std::span<const std::string> linhas, std::size_t n) {
    std::vector<std::string> slides;
    if (tem_titulo(linhas)) {
        slides.push_back(linhas[0]);
        linhas = linhas.subspan(1);
    }
    std::vector<std::vector<std::string>> grupos;
    std::vector<std::string> grupo;
    for (const std::string& l : linhas) {
        if (!grupo.empty()) {
            const bool cheio =
                grupo.size() >= n || chars(juntar(grupo, "\n")) + 1 + chars(l) > MAX_SLIDE;
            if (cheio) grupos.push_back(std::exchange(grupo, {}));
        }
        grupo.push_back(l);
    }
    if (!grupo.empty()) grupos.push_back(std::move(grupo));
    if (grupos.size() > 1 && grupos.back().size() == 1 && grupos[grupos.size() - 2].size() >= 3 &&
        n >= 2) {
        auto& antes = grupos[grupos.size() - 2];
        grupos.back().insert(grupos.back().begin(), std::move(antes.back()));
        antes.pop_back();
    }
    for (const auto& g : grupos) acrescentar(slides, g);
    return slides;
}

std::vector<std::string> em_topicos(std::span<const std::string> linhas) {
    std::vector<std::string> slides;
    std::vector<std::string> grupo;
    for (std::size_t k = 0; k < linhas.size(); ++k) {
        const std::string& l = linhas[k];
        if (marcador(l)) {
            const bool so_cabecalho = grupo.size() == 1 && parece_cabecalho(grupo[0]);
            if (!grupo.empty() && !so_cabecalho) acrescentar(slides, std::exchange(grupo, {}));
        } else if (parece_cabecalho(l) && k + 1 < linhas.size() && marcador(linhas[k + 1])) {
            if (!grupo.empty()) acrescentar(slides, std::exchange(grupo, {}));
        }
        grupo.push_back(l);
    }
    if (!grupo.empty()) acrescentar(slides, grupo);
    return slides;
}

}  // namespace

std::vector<std::string> fatiar(std::string_view texto, std::string_view formato) {
    const std::vector<std::string> linhas = juntar_linhas(texto);
    if (linhas.empty()) return {};
    const std::size_t dois_pontos = formato.find(':');
    const std::string_view nome = formato.substr(0, dois_pontos);
    const std::size_t n =
        dois_pontos == std::string_view::npos ? 4 : contagem(formato.substr(dois_pontos + 1));
    if (nome == "unico") return {juntar(linhas, "\n")};
    if (nome == "paragrafos") {
        std::vector<std::string> slides;
        for (const std::string& l : linhas) acrescentar(slides, std::span(&l, 1));
        return slides;
    }
    if (nome == "lista") return em_lista(linhas, n);
    return em_topicos(linhas);
}

// ---------------------------------------------------------------------------
// Reading text blocks

std::string encurtar(std::string_view texto, std::size_t n) {
    std::string_view t = text::trim(texto);
    while (!t.empty() && std::string_view(".:,;").find(t.back()) != std::string_view::npos) {
        t.remove_suffix(1);
    }
    if (chars(t) <= n) return std::string(t);
    std::string out;
    std::size_t tomados = 0;
    for (const std::string& w : text::split_ws(t)) {
        const std::size_t c = chars(w);
        if (tomados + c + 1 + 1 > n) break;
        if (!out.empty()) {
            out += ' ';
            ++tomados;
        }
        out += w;
        tomados += c;
    }
    return out + "…";
}

std::optional<std::string> valor_do_campo(std::span<const std::string> linhas,
                                          std::span<const std::string_view> chaves) {
    for (const std::string& l : linhas) {
        const std::size_t p = l.find(':');
        if (p == std::string::npos) continue;
        const std::string chave = text::normalize(std::string_view(l).substr(0, p));
        if (std::ranges::find(chaves, chave) == chaves.end()) continue;
        const std::string_view valor = text::trim(std::string_view(l).substr(p + 1));
        if (!valor.empty()) return std::string(valor);
    }
    return std::nullopt;
}

namespace {

constexpr std::array<std::string_view, 3> CHAVES_TEMA{"tema", "titulo", "assunto"};
constexpr std::array<std::string_view, 5> CHAVES_BASE{"texto", "texto base", "texto biblico",
                                                      "passagem", "referencia"};
constexpr std::array<std::string_view, 7> PALAVRAS_AVISO{
    "aviso", "avisos", "agenda", "comunicado", "comunicados", "informativo", "programacao"};
constexpr std::array<std::string_view, 8> PAPEIS{
    "dirigente", "pregador", "projecao", "lider", "liturgo", "responsavel", "equipe", "texto bcw"};

// One line of a block: tabs as blanks, invisible marks and "*", "~" dropped, "_"
// kept only inside a word, white space collapsed, trimmed.
std::string limpar_linha(std::string_view linha) {
    const std::u32string cs = text::code_points(linha);
    std::u32string out;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const char32_t c = cs[i];
        if (c == U'*' || c == U'~' || c == 0x200B || c == 0x200E || c == 0x200F || c == 0xFEFF) {
            continue;
        }
        if (c == U'_') {
            const bool dentro = i > 0 && i + 1 < cs.size() && text::is_alnum(cs[i - 1]) &&
                                text::is_alnum(cs[i + 1]);
            if (!dentro) continue;
        }
        const bool espaco = c == U'\t' || text::is_space(c);
        if (espaco && !out.empty() && out.back() == U' ') continue;
        out += espaco ? U' ' : c;
    }
    return aparado(out);
}

std::string limpar_bloco(std::string_view bloco) {
    std::vector<std::string> linhas;
    for (std::string_view l : linhas_de(bloco)) linhas.push_back(limpar_linha(l));
    std::vector<std::string> out;
    for (std::string& l : linhas) {
        if (l.empty() && (out.empty() || out.back().empty())) continue;
        out.push_back(std::move(l));
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return juntar(out, "\n");
}

// A normalised line "pergunta 12" or "questao 3": its number.
std::optional<std::string_view> numero_da_pergunta(std::string_view norm) {
    const std::vector<std::string_view> p = palavras(norm);
    if (p.size() < 2 || (p[0] != "pergunta" && p[0] != "questao")) return std::nullopt;
    return p[1];
}

bool eh_catecismo(const std::vector<std::string>& norm) {
    const bool pergunta = std::ranges::any_of(norm, [](const std::string& n) {
        const auto num = numero_da_pergunta(n);
        return num && (comeca_com_palavra(n, "pergunta") || comeca_com_palavra(n, "questao")) &&
               so_digitos(*num);
    });
    const bool resposta = std::ranges::any_of(norm, [](const std::string& n) {
        return n == "resposta" || n == "r" || comeca_com_palavra(n, "resposta") ||
               comeca_com_palavra(n, "r");
    });
    return pergunta && resposta;
}

bool teste_das_palavras(const std::vector<std::string>& norm, std::size_t marcas) {
    for (std::size_t i = 0; i < norm.size() && i < 3; ++i) {
        if (norm[i].find("esboco") != std::string::npos ||
            norm[i].find("sermao") != std::string::npos) {
            return marcas >= 1;
        }
    }
    return false;
}

bool eh_esboco(const std::vector<std::string>& norm, std::size_t marcas, bool tema, bool base) {
    if (tema && marcas >= 2) return true;
    if (!tema) {
        if (marcas >= 2 && base) return true;
        const bool partes_do_sermao = std::ranges::any_of(norm, [](const std::string& n) {
            return n.starts_with("aplica") || n.starts_with("introdu") || n.starts_with("conclus");
        });
        if (marcas >= 3 && partes_do_sermao) return true;
    }
    return teste_das_palavras(norm, marcas);
}

bool eh_avisos(const std::vector<std::string>& norm) {
    for (std::size_t i = 0; i < norm.size() && i < 2; ++i) {
        for (std::string_view w : palavras(norm[i])) {
            if (std::ranges::find(PALAVRAS_AVISO, w) != PALAVRAS_AVISO.end()) return true;
        }
    }
    return false;
}

std::string nome_do_catecismo(const std::vector<std::string>& norm) {
    const auto contem = [&](std::string_view s) {
        return std::ranges::any_of(
            norm, [&](const std::string& n) { return n.find(s) != std::string::npos; });
    };
    if (contem("catecismo maior")) return "Catecismo Maior";
    if (contem("breve catecismo")) return "Breve Catecismo";
    return "Catecismo";
}

std::string titulo_do_catecismo(const std::vector<std::string>& norm) {
    std::vector<std::string> numeros;
    for (const std::string& n : norm) {
        const bool pergunta = n == "pergunta" || n == "questao" ||
                              comeca_com_palavra(n, "pergunta") || comeca_com_palavra(n, "questao");
        const auto num = numero_da_pergunta(n);
        if (pergunta && num) numeros.emplace_back(*num);
    }
    const std::string nome = nome_do_catecismo(norm);
    if (numeros.empty()) return nome;
    if (numeros.size() == 1) return nome + ": pergunta " + numeros[0];
    const std::string ultimo = numeros.back();
    numeros.pop_back();
    return nome + ": perguntas " + juntar(numeros, ", ") + " e " + ultimo;
}

struct Leitura {
    std::vector<std::string> linhas, norm, corpo;
    std::size_t marcas = 0;
    std::optional<std::string> tema, base;
    bool titulo = false;
};

std::string tipo_de(const Leitura& l, bool catecismo) {
    if (catecismo) return "catecismo";
    if (eh_esboco(l.norm, l.marcas, l.tema.has_value(), l.base.has_value())) return "esboco";
    if (l.corpo.size() > 2) {
        const auto nomes = static_cast<std::size_t>(
            std::ranges::count_if(l.corpo, [](const std::string& c) { return parece_nomes(c); }));
        if (nomes * 100 / l.corpo.size() > 59) return "nomes";
    }
    if (eh_avisos(l.norm)) return "avisos";
    return "geral";
}

std::string titulo_de(const Leitura& l, std::string_view tipo) {
    const std::string primeira = l.linhas.empty() ? std::string() : l.linhas[0];
    if (tipo == "esboco") {
        return "Sermão: " + encurtar(l.tema ? *l.tema : l.base ? *l.base : primeira, 60);
    }
    if (tipo == "avisos") return chars(primeira) > 40 ? "Avisos" : encurtar(primeira, 40);
    if (tipo == "nomes") {
        if (!l.titulo) return "Nomes";
        const std::string t = encurtar(primeira, 50);
        const std::string n = text::normalize(t);
        const bool proprio =
            n.find("aniversari") != std::string::npos || n.find("oracao") != std::string::npos;
        return proprio ? t : "Nomes: " + t;
    }
    if (tipo == "catecismo") return titulo_do_catecismo(l.norm);
    return encurtar(primeira, 60);
}

std::string formato_de(const Leitura& l, std::string_view tipo, std::string_view texto) {
    if (tipo == "nomes") {
        std::size_t total = 0;
        for (const std::string& c : l.corpo) total += chars(c);
        const std::size_t m = total / std::max<std::size_t>(l.corpo.size(), 1);
        const std::size_t n = std::clamp<std::size_t>(240 / std::max<std::size_t>(m, 1), 2, 6);
        return "lista:" + std::to_string(n);
    }
    if (tipo == "catecismo" || tipo == "esboco") return "topicos";
    if (tipo == "avisos") return "paragrafos";
    if (chars(texto) < 261 && l.linhas.size() < 7) return "unico";
    return l.marcas >= 2 ? "topicos" : "paragrafos";
}

}  // namespace

Texto ler(std::string_view bloco) {
    Texto t;
    t.texto = limpar_bloco(bloco);
    Leitura l;
    l.linhas = juntar_linhas(t.texto);
    for (const std::string& x : l.linhas) l.norm.push_back(text::normalize(x));
    l.marcas = static_cast<std::size_t>(
        std::ranges::count_if(l.linhas, [](const std::string& x) { return marcador(x); }));
    const bool catecismo = eh_catecismo(l.norm);
    l.tema = valor_do_campo(l.linhas, CHAVES_TEMA);
    l.base = valor_do_campo(l.linhas, CHAVES_BASE);
    l.titulo = tem_titulo(l.linhas);
    l.corpo.assign(l.linhas.begin() + (l.titulo ? 1 : 0), l.linhas.end());
    t.tipo = tipo_de(l, catecismo);
    t.titulo = titulo_de(l, t.tipo);
    t.formato = formato_de(l, t.tipo, t.texto);
    t.slides = fatiar(t.texto, t.formato);
    return t;
}

namespace {

bool comeca_pergunta(std::string_view linha) {
    const std::string norm = text::normalize(linha);
    const auto num = numero_da_pergunta(norm);
    return num && so_digitos(*num);
}

bool fim_da_pergunta(std::string_view linha) {
    const std::string norm = text::normalize(linha);
    return std::ranges::any_of(PAPEIS, [&](std::string_view p) { return norm.starts_with(p); });
}

// The catechism named by the title of the last part before line l, if any.
std::optional<std::string> catecismo_da_parte(std::span<const std::string> linhas,
                                              std::span<const std::size_t> partes, std::size_t l) {
    std::optional<std::size_t> ultima;
    for (std::size_t p : partes) {
        if (p < l) ultima = p;
    }
    if (!ultima || *ultima >= linhas.size()) return std::nullopt;
    const std::string norm = text::normalize(linhas[*ultima]);
    if (norm.find("catecismo maior") != std::string::npos) return "Catecismo Maior";
    if (norm.find("breve catecismo") != std::string::npos) return "Breve Catecismo";
    return std::nullopt;
}

}  // namespace

std::vector<Texto> na_liturgia(std::span<const std::string> linhas,
                               std::span<const std::size_t> partes) {
    std::vector<Texto> out;
    std::size_t l = 0;
    while (l < linhas.size()) {
        if (!comeca_pergunta(linhas[l])) {
            ++l;
            continue;
        }
        std::size_t b = l + 1;
        while (b < linhas.size() && std::ranges::find(partes, b) == partes.end() &&
               !fim_da_pergunta(linhas[b])) {
            ++b;
        }
        Texto t = ler(juntar(linhas.subspan(l, b - l), "\n"));
        if (t.tipo == "catecismo") {
            const auto nome = catecismo_da_parte(linhas, partes, l);
            const std::size_t p = t.titulo.find(':');
            if (nome && p != std::string::npos) t.titulo = *nome + ":" + t.titulo.substr(p + 1);
            t.linha = l;
            out.push_back(std::move(t));
        }
        l = std::max(l + 1, b);
    }
    return out;
}

// ---------------------------------------------------------------------------
// JSON forms

namespace {

nlohmann::json opcional(const std::optional<std::size_t>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

using Falha = std::unexpected<std::string>;

Falha faltando(std::string_view campo) {
    return Falha("missing field `" + std::string(campo) + "`");
}
Falha tipo_errado(std::string_view campo) {
    return Falha("invalid type: `" + std::string(campo) + "`");
}

std::expected<std::string, std::string> texto_em(const nlohmann::json& v, std::string_view campo) {
    const nlohmann::json* m = json::member(v, campo);
    if (!m) return faltando(campo);
    const auto s = json::as_string(*m);
    if (!s) return tipo_errado(campo);
    return std::string(*s);
}

// A member that may be missing or null.
std::expected<std::optional<std::size_t>, std::string> indice_em(const nlohmann::json& v,
                                                                 std::string_view campo) {
    const nlohmann::json* m = json::member(v, campo);
    if (!m || m->is_null()) return std::optional<std::size_t>{};
    const auto n = json::as_unsigned<std::size_t>(*m);
    if (!n) return tipo_errado(campo);
    return std::optional<std::size_t>(*n);
}

std::expected<std::vector<std::string>, std::string> textos_em(const nlohmann::json& v,
                                                               std::string_view campo) {
    const nlohmann::json* m = json::member(v, campo);
    if (!m) return faltando(campo);
    if (!m->is_array()) return tipo_errado(campo);
    std::vector<std::string> out;
    for (const nlohmann::json& e : *m) {
        const auto s = json::as_string(e);
        if (!s) return tipo_errado(campo);
        out.emplace_back(*s);
    }
    return out;
}

}  // namespace

nlohmann::json para_json(const Texto& t) {
    return {{"titulo", t.titulo},         {"tipo", t.tipo},
            {"texto", t.texto},           {"formato", t.formato},
            {"slides", t.slides},         {"linha", opcional(t.linha)},
            {"parte", opcional(t.parte)}, {"fundo", opcional(t.fundo)}};
}

nlohmann::json para_json(const Parte& p) {
    return {{"titulo", p.titulo}, {"linha", p.linha}, {"conteudo", p.conteudo}};
}

std::expected<Texto, std::string> texto_de_json(const nlohmann::json& v) {
    if (!v.is_object()) return Falha("invalid type: expected an object");
    Texto t;
    for (auto [campo, destino] : {std::pair{"titulo", &t.titulo}, std::pair{"tipo", &t.tipo},
                                  std::pair{"texto", &t.texto}, std::pair{"formato", &t.formato}}) {
        auto s = texto_em(v, campo);
        if (!s) return Falha(s.error());
        *destino = std::move(*s);
    }
    auto slides = textos_em(v, "slides");
    if (!slides) return Falha(slides.error());
    t.slides = std::move(*slides);
    for (auto [campo, destino] : {std::pair{"linha", &t.linha}, std::pair{"parte", &t.parte},
                                  std::pair{"fundo", &t.fundo}}) {
        auto n = indice_em(v, campo);
        if (!n) return Falha(n.error());
        *destino = *n;
    }
    return t;
}

std::expected<Parte, std::string> parte_de_json(const nlohmann::json& v) {
    if (!v.is_object()) return Falha("invalid type: expected an object");
    auto titulo = texto_em(v, "titulo");
    if (!titulo) return Falha(titulo.error());
    const nlohmann::json* linha = json::member(v, "linha");
    if (!linha) return faltando("linha");
    const auto n = json::as_unsigned<std::size_t>(*linha);
    if (!n) return tipo_errado("linha");
    auto conteudo = texto_em(v, "conteudo");
    if (!conteudo) return Falha(conteudo.error());
    return Parte{std::move(*titulo), *n, std::move(*conteudo)};
}

}  // namespace textos
