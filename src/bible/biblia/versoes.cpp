// Version codes, their display names and the naming of versions by the
// presentation program.

#include <algorithm>

#include "bible/biblia.hpp"
#include "foundation/text.hpp"

namespace biblia {

// clang-format off
constinit const std::array<Versao, 14> VERSOES{{
    {"NAA", "Nova Almeida Atualizada", {"naa", "nova almeida"}},
    {"NTLH", "Nova Tradução na Linguagem de Hoje", {"ntlh", "linguagem de hoje"}},
    {"NVT", "Nova Versão Transformadora", {"nvt", "nova versão transformadora", "nova versao transformadora"}},
    {"NVI", "Nova Versão Internacional", {"nvi", "nova versão internacional", "nova versao internacional"}},
    {"NBV", "Nova Bíblia Viva", {"nbv", "nova bíblia viva", "nova biblia viva", "biblia viva"}},
    {"KJA", "King James Atualizada", {"kja", "king james atualizada"}},
    {"AS21", "Almeida Século 21", {"as21", "século 21", "seculo 21", "a21"}},
    {"JFAA", "João Ferreira de Almeida Atualizada", {"jfaa", "ferreira de almeida atualizada"}},
    {"ALM1911", "Almeida 1911", {"alm1911", "almeida 1911", "1911"}},
    {"BLIVRE", "Bíblia Livre", {"blivre", "bíblia livre", "biblia livre"}},
    {"ACF", "Almeida Corrigida Fiel", {"acf", "corrigida fiel"}},
    {"ARC", "Almeida Revista e Corrigida", {"arc", "revista e corrigida"}},
    {"ARA", "Almeida Revista e Atualizada", {"ara", "revista e atualizada", "ra"}},
    {"TB", "Tradução Brasileira", {"tb", "tradução brasileira", "traducao brasileira"}},
}};
// clang-format on

namespace {

constexpr std::string_view KJF_APELIDOS[] = {"kjf", "king james fiel", "kj1611",         "kjf1611",
                                             "bkj", "bkj1611",         "king james 1611"};

constexpr std::string_view ARA_NOMES[] = {"ara", "ra", "revista e atualizada",
                                          "almeida revista e atualizada"};

std::string_view sem_prefixos(std::string_view s, std::string_view prefixo) {
    while (s.starts_with(prefixo)) s.remove_prefix(prefixo.size());
    return s;
}

// Lower case, then leading "pt_" repetitions, then leading "pt-" repetitions.
std::string normalizar(std::string_view texto) {
    const std::string m = text::lower(texto);
    return std::string(sem_prefixos(sem_prefixos(m, "pt_"), "pt-"));
}

bool nomeia(std::string_view t, std::string_view apelido) {
    if (t == apelido) return true;
    if (t.starts_with(apelido) && t.substr(apelido.size()).starts_with('_')) return true;
    if (t.find(" " + std::string(apelido)) != std::string_view::npos) return true;
    return apelido.size() > 3 && t.find(apelido) != std::string_view::npos;
}

template <class Lista>
bool nomeia_algum(std::string_view t, const Lista& apelidos) {
    return std::any_of(std::begin(apelidos), std::end(apelidos),
                       [&](std::string_view a) { return nomeia(t, a); });
}

}  // namespace

std::string_view nome_da_versao(std::string_view codigo) {
    for (const Versao& v : VERSOES) {
        if (v.codigo == codigo) return v.nome;
    }
    return {};
}

std::string versao_de(std::string_view texto) {
    const std::vector<std::string> instaladas = versoes();
    const std::string t = normalizar(texto);
    if (nomeia_algum(t, KJF_APELIDOS)) return std::string(VERSAO_PADRAO);
    for (const Versao& v : VERSOES) {
        if (!nomeia_algum(t, v.apelidos)) continue;
        if (std::binary_search(instaladas.begin(), instaladas.end(), v.codigo)) {
            return std::string(v.codigo);
        }
    }
    return std::string(VERSAO_PADRAO);
}

std::optional<std::string_view> versao_de_estrita(std::string_view texto) {
    const std::string v = versao_de(texto);
    const std::string m = text::lower(texto);
    const std::string_view t = sem_prefixos(m, "pt_");
    const bool direto = std::any_of(std::begin(ARA_NOMES), std::end(ARA_NOMES), [&](auto n) {
        return t == n || (t.starts_with(n) && t.substr(n.size()).starts_with('_'));
    });
    if (v == VERSAO_PADRAO && !direto) return std::nullopt;
    for (const Versao& x : VERSOES) {
        if (x.codigo == v) return x.codigo;
    }
    return std::nullopt;
}

std::optional<std::string_view> versao_sem_texto(std::string_view texto) {
    if (nomeia_algum(normalizar(texto), KJF_APELIDOS)) return VERSAO_KJF;
    return std::nullopt;
}

}  // namespace biblia
