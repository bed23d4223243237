// The fixed word lists of the citation detector. Lists that are searched from the top
// keep their order: the first match wins.
#include "scripture/achar.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "bible/biblia.hpp"

namespace achar::vocab {

namespace {

using sv = std::string_view;

constexpr std::array<Valor, 2> kCentenas{{{"cem", 100}, {"cento", 100}}};
constexpr std::array<Valor, 12> kDezenas10{{{"dez", 10},
                                            {"onze", 11},
                                            {"doze", 12},
                                            {"treze", 13},
                                            {"catorze", 14},
                                            {"quatorze", 14},
                                            {"quinze", 15},
                                            {"dezesseis", 16},
                                            {"dezasseis", 16},
                                            {"dezessete", 17},
                                            {"dezoito", 18},
                                            {"dezenove", 19}}};
constexpr std::array<Valor, 8> kDezenas{{{"vinte", 20},
                                         {"trinta", 30},
                                         {"quarenta", 40},
                                         {"cinquenta", 50},
                                         {"sessenta", 60},
                                         {"setenta", 70},
                                         {"oitenta", 80},
                                         {"noventa", 90}}};
constexpr std::array<Valor, 12> kUnidades{{{"zero", 0},
                                           {"um", 1},
                                           {"uma", 1},
                                           {"dois", 2},
                                           {"duas", 2},
                                           {"tres", 3},
                                           {"quatro", 4},
                                           {"cinco", 5},
                                           {"seis", 6},
                                           {"sete", 7},
                                           {"oito", 8},
                                           {"nove", 9}}};

// clang-format off
constexpr std::array<sv, 33> kNumeros{
    "um", "uma", "dois", "duas", "tres", "quatro", "cinco", "seis", "sete", "oito", "nove",
    "dez", "onze", "doze", "treze", "catorze", "quatorze", "quinze", "dezesseis", "dezessete",
    "dezoito", "dezenove", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta",
    "oitenta", "noventa", "cem", "cento", "capitulo"};

constexpr std::array<sv, 20> kFalaUnidades{
    "zero", "um", "dois", "tres", "quatro", "cinco", "seis", "sete", "oito", "nove", "dez",
    "onze", "doze", "treze", "catorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
constexpr std::array<sv, 8> kFalaDezenas{
    "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
constexpr std::array<sv, 9> kFalaCentenas{
    "cento", "duzentos", "trezentos", "quatrocentos", "quinhentos", "seiscentos", "setecentos",
    "oitocentos", "novecentos"};

constexpr std::array<Par, 13> kOrdinais{{
    {"primeiro", "um"}, {"primeira", "um"}, {"segundo", "dois"}, {"segunda", "dois"},
    {"terceiro", "tres"}, {"terceira", "tres"}, {"quarto", "quatro"}, {"quinto", "cinco"},
    {"sexto", "seis"}, {"setimo", "sete"}, {"oitavo", "oito"}, {"nono", "nove"},
    {"decimo", "dez"}}};

constexpr std::array<sv, 3> kCapitulo{"capitulo", "capitulos", "cap"};
constexpr std::array<sv, 5> kVersiculo{"versiculo", "versiculos", "verso", "versos", "vers"};

constexpr std::array<sv, 3> kConectoresDigito{"aos", "a", "de"};
constexpr std::array<sv, 3> kNumeradosMasculinos{"samuel", "reis", "cronicas"};
constexpr std::array<sv, 5> kRadicaisFemininos{"corintios", "tessalonicenses", "timoteo",
                                               "pedro", "joao"};
constexpr std::array<sv, 6> kConectoresCapitulo{"de", "do", "da", "livro", "o", "a"};
constexpr std::array<sv, 6> kArtigos{"os", "o", "a", "aos", "no", "em"};
constexpr std::array<sv, 8> kLivrosNumerados{"samuel", "reis", "cronicas", "corintios",
                                             "tessalonicenses", "timoteo", "pedro", "joao"};
constexpr std::array<sv, 3> kConectoresOrdinal{"a", "aos", "de"};
constexpr std::array<sv, 6> kPalavrasOrdinais{"primeira", "segunda", "terceira",
                                              "primeiro", "segundo", "terceiro"};
constexpr std::array<Par, 9> kOrdinalDoLivro{{
    {"um", "primeira"}, {"primeiro", "primeira"}, {"primeira", "primeira"},
    {"dois", "segunda"}, {"segundo", "segunda"}, {"segunda", "segunda"},
    {"tres", "terceira"}, {"terceiro", "terceira"}, {"terceira", "terceira"}}};

constexpr std::array<Par, 47> kIngles{{
    {"john", "joao"}, {"psalm", "salmo"}, {"psalms", "salmos"}, {"malachi", "malaquias"},
    {"philippians", "filipenses"}, {"philippe", "filipenses"}, {"exodus", "exodo"},
    {"leviticus", "levitico"}, {"deuteronomy", "deuteronomio"}, {"joshua", "josue"},
    {"ruth", "rute"}, {"chronicles", "cronicas"}, {"ezra", "esdras"}, {"nehemiah", "neemias"},
    {"esther", "ester"}, {"proverbs", "proverbios"}, {"ecclesiastes", "eclesiastes"},
    {"isaiah", "isaias"}, {"jeremiah", "jeremias"}, {"lamentations", "lamentacoes"},
    {"ezekiel", "ezequiel"}, {"hosea", "oseias"}, {"obadiah", "obadias"}, {"jonah", "jonas"},
    {"micah", "miqueias"}, {"nahum", "naum"}, {"habakkuk", "habacuque"},
    {"zephaniah", "sofonias"}, {"haggai", "ageu"}, {"zechariah", "zacarias"},
    {"matthew", "mateus"}, {"luke", "lucas"}, {"acts", "atos"}, {"romans", "romanos"},
    {"corinthians", "corintios"}, {"galatians", "galatas"}, {"ephesians", "efesios"},
    {"colossians", "colossenses"}, {"thessalonians", "tessalonicenses"},
    {"timothy", "timoteo"}, {"titus", "tito"}, {"philemon", "filemom"}, {"hebrews", "hebreus"},
    {"james", "tiago"}, {"peter", "pedro"}, {"jude", "judas"}, {"revelation", "apocalipse"}}};

constexpr std::array<sv, 50> kBloqueadas{
    "este", "esta", "estes", "estas", "esse", "essa", "isso", "isto", "outros", "atras",
    "joga", "jogo", "marcas", "lucros", "nomes", "numero", "ruth", "rota", "tito", "titulo",
    "daniela", "joia", "jonas", "galera", "gatos", "gata", "efeito", "rumo", "rumos", "romano",
    "romana", "salmao", "salao", "cantar", "cantamos", "cantando", "cantou", "canta", "cantem",
    "cante", "cantico", "canticos", "marco", "numero", "numeros", "mais", "canto", "cantos",
    "cantor", "cantora"};

constexpr std::array<sv, 8> kCabecasOrdinais{"primeira", "primeiro", "segunda", "segundo",
                                             "terceira", "terceiro", "um", "dois"};
// clang-format on

// The words of a form, split at its single blanks.
std::vector<sv> palavras_da_forma(sv forma) {
    std::vector<sv> out;
    while (!forma.empty()) {
        const auto blank = forma.find(' ');
        out.push_back(forma.substr(0, blank));
        if (blank == sv::npos) break;
        forma.remove_prefix(blank + 1);
    }
    return out;
}

struct Tabelas {
    std::vector<Forma> formas;
    std::vector<sv> simples;
    std::unordered_set<sv> conjunto;
};

Tabelas montar() {
    Tabelas t;
    for (std::size_t livro = 0; livro < biblia::LIVROS.size(); ++livro) {
        for (sv forma : biblia::LIVROS[livro].falas) {
            std::vector<sv> palavras = palavras_da_forma(forma);
            std::optional<sv> simples;
            if (palavras.size() == 1) simples = palavras[0];
            if (palavras.size() == 2 && contem(kCabecasOrdinais, palavras[0]))
                simples = palavras[1];
            if (simples && t.conjunto.insert(*simples).second) t.simples.push_back(*simples);
            t.formas.push_back(Forma{std::move(palavras), livro});
        }
    }
    std::stable_sort(t.formas.begin(), t.formas.end(), [](const Forma& a, const Forma& b) {
        return a.palavras.size() > b.palavras.size();
    });
    return t;
}

// Built on first use and never destroyed: the preaching worker is a detached thread
// that may still read them while the process exits.
const Tabelas& tabelas() {
    static const Tabelas* t = new Tabelas(montar());
    return *t;
}

}  // namespace

const std::span<const Valor> CENTENAS{kCentenas};
const std::span<const Valor> DEZENAS_10{kDezenas10};
const std::span<const Valor> DEZENAS{kDezenas};
const std::span<const Valor> UNIDADES{kUnidades};
const std::span<const sv> NUMEROS{kNumeros};
const std::span<const sv> FALA_UNIDADES{kFalaUnidades};
const std::span<const sv> FALA_DEZENAS{kFalaDezenas};
const std::span<const sv> FALA_CENTENAS{kFalaCentenas};
const std::span<const Par> ORDINAIS{kOrdinais};
const std::span<const sv> CAPITULO{kCapitulo};
const std::span<const sv> VERSICULO{kVersiculo};
const std::span<const sv> CONECTORES_DIGITO{kConectoresDigito};
const std::span<const sv> NUMERADOS_MASCULINOS{kNumeradosMasculinos};
const std::span<const sv> RADICAIS_FEMININOS{kRadicaisFemininos};
const std::span<const sv> CONECTORES_CAPITULO{kConectoresCapitulo};
const std::span<const sv> ARTIGOS{kArtigos};
const std::span<const sv> LIVROS_NUMERADOS{kLivrosNumerados};
const std::span<const sv> CONECTORES_ORDINAL{kConectoresOrdinal};
const std::span<const sv> PALAVRAS_ORDINAIS{kPalavrasOrdinais};
const std::span<const Par> ORDINAL_DO_LIVRO{kOrdinalDoLivro};
const std::span<const Par> INGLES{kIngles};
const std::span<const sv> BLOQUEADAS{kBloqueadas};
const std::span<const sv> CABECAS_ORDINAIS{kCabecasOrdinais};

bool contem(std::span<const sv> lista, sv palavra) {
    return std::find(lista.begin(), lista.end(), palavra) != lista.end();
}

const Par* par_de(std::span<const Par> lista, sv palavra) {
    for (const Par& p : lista)
        if (p.de == palavra) return &p;
    return nullptr;
}

const std::vector<Forma>& book_seqs() {
    return tabelas().formas;
}

const std::vector<sv>& simples() {
    return tabelas().simples;
}

bool eh_simples(sv palavra) {
    return tabelas().conjunto.contains(palavra);
}

}  // namespace achar::vocab
