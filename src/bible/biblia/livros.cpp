#include "bible/biblia.hpp"
#include "foundation/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace biblia {

// clang-format off
constinit const std::array<Livro, 66> LIVROS{{
    {"Gênesis", 50, {"genesis"}, {"gn", "gen"}},
    {"Êxodo", 40, {"exodo"}, {"ex", "exo"}},
    {"Levítico", 27, {"levitico"}, {"lv", "lev"}},
    {"Números", 36, {"numeros"}, {"nm", "num"}},
    {"Deuteronômio", 34, {"deuteronomio"}, {"dt", "deut"}},
    {"Josué", 24, {"josue"}, {"js", "jos"}},
    {"Juízes", 21, {"juizes"}, {"jz", "juiz"}},
    {"Rute", 4, {"rute"}, {"rt"}},
    {"1 Samuel", 31, {"primeiro samuel", "primeira samuel", "um samuel", "i samuel"}, {"1sm"}},
    {"2 Samuel", 24, {"segundo samuel", "segunda samuel", "dois samuel"}, {"2sm"}},
    {"1 Reis", 22, {"primeiro reis", "primeira reis", "um reis"}, {"1rs"}},
    {"2 Reis", 25, {"segundo reis", "segunda reis", "dois reis"}, {"2rs"}},
    {"1 Crônicas", 29, {"primeiro cronicas", "primeira cronicas", "um cronicas"}, {"1cr"}},
    {"2 Crônicas", 36, {"segundo cronicas", "segunda cronicas", "dois cronicas"}, {"2cr"}},
    {"Esdras", 10, {"esdras"}, {"ed", "esd"}},
    {"Neemias", 13, {"neemias"}, {"ne", "nee"}},
    {"Ester", 10, {"ester"}, {"et", "est"}},
    {"Jó", 42, {"jo"}, {"jó", "job"}},
    {"Salmos", 150, {"salmos", "salmo"}, {"sl", "sal"}},
    {"Provérbios", 31, {"proverbios"}, {"pv", "prov"}},
    {"Eclesiastes", 12, {"eclesiastes"}, {"ec", "ecl"}},
    {"Cantares", 8, {"cantares", "cantico dos canticos", "canticos"}, {"ct", "cnt", "cant"}},
    {"Isaías", 66, {"isaias"}, {"is", "isa"}},
    {"Jeremias", 52, {"jeremias"}, {"jr", "jer"}},
    {"Lamentações", 5, {"lamentacoes"}, {"lm", "lam"}},
    {"Ezequiel", 48, {"ezequiel"}, {"ez", "eze"}},
    {"Daniel", 12, {"daniel"}, {"dn", "dan"}},
    {"Oseias", 14, {"oseias"}, {"os"}},
    {"Joel", 3, {"joel"}, {"jl"}},
    {"Amós", 9, {"amos"}, {"am"}},
    {"Obadias", 1, {"obadias"}, {"ob", "abd"}},
    {"Jonas", 4, {"jonas"}, {"jn"}},
    {"Miqueias", 7, {"miqueias"}, {"mq"}},
    {"Naum", 3, {"naum"}, {"na"}},
    {"Habacuque", 3, {"habacuque"}, {"hc"}},
    {"Sofonias", 3, {"sofonias"}, {"sf"}},
    {"Ageu", 2, {"ageu"}, {"ag"}},
    {"Zacarias", 14, {"zacarias"}, {"zc"}},
    {"Malaquias", 4, {"malaquias"}, {"ml"}},
    {"Mateus", 28, {"mateus"}, {"mt"}},
    {"Marcos", 16, {"marcos"}, {"mc"}},
    {"Lucas", 24, {"lucas"}, {"lc"}},
    {"João", 21, {"joao"}, {"jo", "joa"}},
    {"Atos", 28, {"atos", "atos dos apostolos"}, {"at"}},
    {"Romanos", 16, {"romanos"}, {"rm", "rom"}},
    {"1 Coríntios", 16, {"primeira corintios", "primeira aos corintios", "primeiro corintios", "um corintios"}, {"1co"}},
    {"2 Coríntios", 13, {"segunda corintios", "segunda aos corintios", "segundo corintios", "dois corintios"}, {"2co"}},
    {"Gálatas", 6, {"galatas"}, {"gl"}},
    {"Efésios", 6, {"efesios"}, {"ef"}},
    {"Filipenses", 4, {"filipenses"}, {"fp", "fl", "fil"}},
    {"Colossenses", 4, {"colossenses"}, {"cl", "col"}},
    {"1 Tessalonicenses", 5, {"primeira tessalonicenses", "primeira aos tessalonicenses", "primeiro tessalonicenses"}, {"1ts"}},
    {"2 Tessalonicenses", 3, {"segunda tessalonicenses", "segunda aos tessalonicenses", "segundo tessalonicenses"}, {"2ts"}},
    {"1 Timóteo", 6, {"primeira timoteo", "primeira a timoteo", "primeiro timoteo"}, {"1tm"}},
    {"2 Timóteo", 4, {"segunda timoteo", "segunda a timoteo", "segundo timoteo"}, {"2tm"}},
    {"Tito", 3, {"tito"}, {"tt"}},
    {"Filemom", 1, {"filemom", "filemon"}, {"fm"}},
    {"Hebreus", 13, {"hebreus"}, {"hb"}},
    {"Tiago", 5, {"tiago"}, {"tg"}},
    {"1 Pedro", 5, {"primeira pedro", "primeira de pedro", "primeiro pedro"}, {"1pe", "1pd"}},
    {"2 Pedro", 3, {"segunda pedro", "segunda de pedro", "segundo pedro"}, {"2pe", "2pd"}},
    {"1 João", 5, {"primeira joao", "primeira de joao", "primeiro joao"}, {"1jo"}},
    {"2 João", 1, {"segunda joao", "segunda de joao", "segundo joao"}, {"2jo"}},
    {"3 João", 1, {"terceira joao", "terceira de joao", "terceiro joao"}, {"3jo"}},
    {"Judas", 1, {"judas"}, {"jd"}},
    {"Apocalipse", 22, {"apocalipse"}, {"ap"}},
}};
// clang-format on

namespace {

icu::UnicodeString para_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string para_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool eh_letra(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool eh_digito(char c) {
    return c >= '0' && c <= '9';
}

// The words of s split at Unicode white space.
std::vector<std::string> palavras(std::string_view s) {
    const icu::UnicodeString u = para_icu(s);
    std::vector<std::string> out;
    icu::UnicodeString atual;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            if (!atual.isEmpty()) out.push_back(para_utf8(atual));
            atual.remove();
        } else {
            atual.append(c);
        }
    }
    if (!atual.isEmpty()) out.push_back(para_utf8(atual));
    return out;
}

bool tem_letra(std::string_view s) {
    const icu::UnicodeString u = para_icu(s);
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (eh_letra(c)) return true;
    }
    return false;
}

std::size_t conta_letras(std::string_view s) {
    const icu::UnicodeString u = para_icu(s);
    std::size_t n = 0;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (eh_letra(c)) ++n;
    }
    return n;
}

// An unsigned decimal number with an optional leading "+"; none when empty,
// not all digits, or too large for the type.
std::optional<std::size_t> numero(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
        if (!eh_digito(c)) return std::nullopt;
        const auto d = static_cast<std::size_t>(c - '0');
        if (v > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string_view apara(std::string_view s) {
    constexpr std::string_view brancos = " \t\n\r\f\v";
    const auto ini = s.find_first_not_of(brancos);
    if (ini == std::string_view::npos) return {};
    return s.substr(ini, s.find_last_not_of(brancos) - ini + 1);
}

constexpr std::string_view TRAVESSAO = "\u2013";  // en dash

// The first "-" or en dash of s: (position, length), or none.
std::optional<std::pair<std::size_t, std::size_t>> primeiro_traco(std::string_view s) {
    const auto hifen = s.find('-');
    const auto meia = s.find(TRAVESSAO);
    if (hifen == std::string_view::npos && meia == std::string_view::npos) return std::nullopt;
    if (meia == std::string_view::npos || (hifen != std::string_view::npos && hifen < meia)) {
        return std::pair{hifen, std::size_t{1}};
    }
    return std::pair{meia, TRAVESSAO.size()};
}

// The reference's number part: digits and ":.,;-" and en dashes, up to the
// first other character.
std::string_view parte_numerica(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (eh_digito(s[i]) || std::string_view(":.,;-").find(s[i]) != std::string_view::npos) {
            ++i;
        } else if (s.substr(i).starts_with(TRAVESSAO)) {
            i += TRAVESSAO.size();
        } else {
            break;
        }
    }
    return s.substr(0, i);
}

// Appends the verses of one item of a verse list ("16", "16-18", "4–7"),
// keeping the whole list within MAX_VERSOS_REFERENCIA.
void junta_item(std::string_view item, std::size_t livro, std::size_t capitulo,
                std::vector<VersoRef>& out) {
    const auto traco = primeiro_traco(item);
    const std::string_view antes = traco ? item.substr(0, traco->first) : item;
    const auto inicio = numero(apara(antes));
    if (!inicio || *inicio == 0) return;
    std::size_t fim = *inicio;
    if (traco) fim = numero(apara(item.substr(traco->first + traco->second))).value_or(*inicio);
    fim = std::max(fim, *inicio);
    if (out.size() >= MAX_VERSOS_REFERENCIA) return;
    // Count the verses instead of adding to the start: near the largest number
    // an addition would wrap around.
    const std::size_t cabem = MAX_VERSOS_REFERENCIA - out.size();
    const std::size_t quantos = std::min(fim - *inicio, cabem - 1) + 1;
    for (std::size_t k = 0; k < quantos; ++k) out.push_back({livro, capitulo, *inicio + k});
}

}  // namespace

std::string sem_acento(std::string_view s) {
    static const icu::Normalizer2* nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFDInstance(status);
    }();
    const icu::UnicodeString u = para_icu(s);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString d = nfd ? nfd->normalize(u, status) : u;
    if (U_FAILURE(status)) d = u;
    icu::UnicodeString sem;
    for (int32_t i = 0; i < d.length();) {
        const UChar32 c = d.char32At(i);
        i += U16_LENGTH(c);
        if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) sem.append(c);
    }
    sem.toLower(icu::Locale::getRoot());
    return para_utf8(sem);
}

std::optional<std::size_t> livro_de(std::string_view nome) {
    std::string k0;
    for (const std::string& p : palavras(text::lower(nome))) {
        for (char c : p) {
            if (c != '.') k0 += c;
        }
    }
    if (k0.empty()) return std::nullopt;
    if (k0 == "jó") return 18;
    const std::string k = sem_acento(k0);
    for (std::size_t n = 1; n <= LIVROS.size(); ++n) {
        for (std::string_view abrev : LIVROS[n - 1].abreviacoes) {
            // "jó" counts only with its accent (above), so that "jo" is João.
            if (abrev != "jó" && sem_acento(abrev) == k) return n;
        }
    }
    const bool curto = conta_letras(k) < 3;
    for (std::size_t n = 1; n <= LIVROS.size(); ++n) {
        std::string nome_livro = sem_acento(LIVROS[n - 1].nome);
        std::erase(nome_livro, ' ');
        if (nome_livro == k || (!curto && nome_livro.starts_with(k))) return n;
    }
    return std::nullopt;
}

std::vector<VersoRef> versos_da_referencia(std::string_view texto) {
    const std::vector<std::string> tokens = palavras(texto);
    std::size_t fronteira = 0;
    bool letra_antes = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i >= 1 && letra_antes && eh_digito(tokens[i].front())) {
            fronteira = i;
            break;
        }
        letra_antes = letra_antes || tem_letra(tokens[i]);
    }
    if (fronteira == 0) return {};

    std::string nome;
    for (std::size_t i = 0; i < fronteira; ++i) nome += tokens[i];
    const auto livro = livro_de(nome);
    if (!livro) return {};

    std::string resto;
    for (std::size_t i = fronteira; i < tokens.size(); ++i) resto += tokens[i];
    const std::string_view numeros = parte_numerica(resto);

    const auto sep = numeros.find_first_of(":.");
    const auto capitulo = numero(numeros.substr(0, sep));
    if (!capitulo) return {};
    if (sep == std::string_view::npos) return {{*livro, *capitulo, 1}};

    std::vector<VersoRef> out;
    std::string_view lista = numeros.substr(sep + 1);
    while (out.size() < MAX_VERSOS_REFERENCIA) {
        const auto fim = lista.find_first_of(";,");
        junta_item(lista.substr(0, fim), *livro, *capitulo, out);
        if (fim == std::string_view::npos) break;
        lista.remove_prefix(fim + 1);
    }
    return out;
}

std::string em_linhas(std::string_view texto, std::size_t n) {
    const std::vector<std::string> ws = palavras(texto);
    const std::size_t w = ws.size();
    const std::size_t por = std::max<std::size_t>(n, 1);
    const auto teto = [](std::size_t a, std::size_t b) { return a / b + (a % b != 0); };
    const std::size_t linhas = std::max<std::size_t>(teto(w, por), 1);
    const std::size_t por_linha = std::max<std::size_t>(teto(w, linhas), 1);
    std::string out;
    for (std::size_t i = 0; i < w; ++i) {
        if (i > 0) out += (i % por_linha == 0) ? '\n' : ' ';
        out += ws[i];
    }
    return out;
}

}  // namespace biblia
