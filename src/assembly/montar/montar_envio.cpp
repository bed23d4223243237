// The list the operator sends, as Holyrics media-list items and as a ProPresenter
// playlist.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "assembly/montar.hpp"
#include "assembly/montar_analise.hpp"
#include "foundation/text.hpp"

namespace montar {

namespace {

using Json = nlohmann::json;

std::string id_verso(std::uint32_t livro, std::uint32_t cap, std::uint32_t verso) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u%03u%03u", livro, cap, verso);
    return buf;
}

std::string juntar(const std::vector<std::string>& partes, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i) out += sep;
        out += partes[i];
    }
    return out;
}

// Trimmed non-empty lines of one slide; "\r\n" ends a line, a lone "\r" does not.
std::string linhas_do_slide(std::string_view slide) {
    std::vector<std::string> linhas;
    for (std::size_t i = 0; i <= slide.size();) {
        const std::size_t fim = std::min(slide.find('\n', i), slide.size());
        std::string_view linha = slide.substr(i, fim - i);
        if (fim < slide.size() && linha.ends_with('\r')) linha.remove_suffix(1);
        linha = text::trim(linha);
        if (!linha.empty()) linhas.emplace_back(linha);
        i = fim + 1;
    }
    return juntar(linhas, "\n");
}

Json cabecalho(const std::string& nome, std::size_t i, double r, double g, double b) {
    return {{"id", {{"uuid", nullptr}, {"name", nome}, {"index", i}}},
            {"type", "header"},
            {"header_color", {{"red", r}, {"green", g}, {"blue", b}, {"alpha", 1.0}}},
            {"is_hidden", false},
            {"is_pco", false}};
}

template <class... F>
struct Visita : F... {
    using F::operator()...;
};

}  // namespace

std::vector<std::string> ids_versos(std::uint32_t livro, std::uint32_t cap, std::uint32_t de,
                                    std::uint32_t ate) {
    if (livro < 1 || livro > 66 || cap == 0) return {};
    const std::uint32_t no_capitulo = versos_no_capitulo(livro, cap);
    std::uint64_t primeiro = de, ultimo = std::max(de, ate);
    if (de == 0) {
        primeiro = 1;
        ultimo = no_capitulo;
    } else if (no_capitulo > 0) {
        ultimo = std::min<std::uint64_t>(ultimo, no_capitulo);
    }
    std::vector<std::string> ids;
    for (std::uint64_t v = primeiro; v <= ultimo && ids.size() < MAX_IDS_VERSOS; ++v)
        ids.push_back(id_verso(livro, cap, static_cast<std::uint32_t>(v)));
    return ids;
}

std::string texto_holyrics(std::span<const std::string> slides) {
    std::vector<std::string> blocos;
    for (const std::string& s : slides)
        if (std::string b = linhas_do_slide(s); !b.empty()) blocos.push_back(std::move(b));
    return juntar(blocos, "\n\n");
}

Json holyrics_itens(std::span<const Envio> envios) {
    Json out = Json::array();
    for (const Envio& e : envios)
        std::visit(
            Visita{
                [&](const EnvioSecao& s) {
                    out.push_back(
                        {{"type", "title"}, {"name", s.titulo}, {"background_color", "C56D4B"}});
                },
                [&](const EnvioMusica& m) {
                    out.push_back({{"type", "song"}, {"id", m.id}});
                },
                [&](const EnvioNome& n) {
                    out.push_back({{"type", "title"}, {"name", n.titulo}});
                },
                [&](const EnvioLeitura& l) {
                    auto ids = ids_versos(l.livro, l.cap, l.de, l.ate);
                    if (!ids.empty()) out.push_back({{"type", "verse"}, {"ids", std::move(ids)}});
                },
                [&](const EnvioTexto& t) {
                    Json item = {{"type", "plain_text"},
                                 {"name", t.titulo},
                                 {"text", texto_holyrics(t.slides)}};
                    if (t.fundo && !t.fundo->empty())
                        item[t.fundo_tipo == "theme" ? "theme" : "background"] = *t.fundo;
                    out.push_back(std::move(item));
                },
            },
            e);
    return out;
}

std::vector<Chave> holyrics_chaves(std::span<const Envio> envios) {
    std::vector<Chave> out;
    for (const Envio& e : envios)
        std::visit(Visita{
                       [&](const EnvioSecao& s) {
                           out.push_back({"title", s.titulo});
                       },
                       [&](const EnvioMusica& m) {
                           out.push_back({"song", m.id, m.titulo});
                       },
                       [&](const EnvioNome& n) {
                           out.push_back({"title", n.titulo});
                       },
                       [&](const EnvioLeitura& l) {
                           const auto ids = ids_versos(l.livro, l.cap, l.de, l.ate);
                           if (!ids.empty()) out.push_back({"verse", juntar(ids, ",")});
                       },
                       [&](const EnvioTexto& t) {
                           out.push_back({"plain_text", t.titulo});
                       },
                   },
                   e);
    return out;
}

bool mesmo_item(const Chave& esperada, const Chave& na_lista) {
    if (esperada.tipo == "plain_text") return esperada.nome == na_lista.nome;
    if (esperada.tipo != na_lista.tipo) return false;
    if (!na_lista.sem_id) return esperada.nome == na_lista.nome;
    return esperada.tipo != "song" || esperada.titulo == na_lista.titulo;
}

Json propresenter_itens(std::span<const Envio> envios) {
    Json out = Json::array();
    for (std::size_t i = 0; i < envios.size(); ++i)
        std::visit(
            Visita{
                [&](const EnvioMusica& m) {
                    out.push_back({{"id", {{"uuid", m.id}, {"name", m.titulo}, {"index", i}}},
                                   {"type", "presentation"},
                                   {"is_hidden", false},
                                   {"is_pco", false}});
                },
                [&](const EnvioSecao& s) {
                    out.push_back(cabecalho(s.titulo, i, 0.77, 0.43, 0.29));
                },
                [&](const EnvioNome& n) { out.push_back(cabecalho(n.titulo, i, 0.5, 0.5, 0.5)); },
                [&](const EnvioLeitura& l) {
                    out.push_back(cabecalho("Leitura: " + l.nome, i, 0.3, 0.3, 0.3));
                },
                [&](const EnvioTexto& t) {
                    out.push_back(cabecalho("Texto: " + t.titulo, i, 0.3, 0.3, 0.3));
                },
            },
            envios[i]);
    return out;
}

}  // namespace montar
