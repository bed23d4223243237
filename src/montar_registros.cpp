// The records the service builder receives, and their JSON forms.
#include <nlohmann/json.hpp>

#include "montar_analise.hpp"

namespace montar {

Opcao opcao_de(std::span<const Musica> biblioteca, std::size_t idx) {
    const Musica& m = biblioteca[idx];
    return Opcao{idx, m.id, m.titulo, m.artista, m.extra};
}

nlohmann::json opcoes_json(std::span<const Opcao> opcoes) {
    nlohmann::json out = nlohmann::json::array();
    for (const Opcao& o : opcoes) {
        out.push_back({{"idx", o.idx},
                       {"id", o.id},
                       {"titulo", o.titulo},
                       {"artista", o.artista},
                       {"extra", o.extra}});
    }
    return out;
}

namespace {

nlohmann::json para_json(const ItemSecao& s) {
    return {{"tipo", "secao"}, {"titulo", s.titulo}, {"linha", s.linha}};
}

nlohmann::json para_json(const ItemMusica& m) {
    return {{"tipo", "musica"},
            {"status", m.status},
            {"escrito", m.escrito},
            {"escolha", m.escolha ? nlohmann::json(*m.escolha) : nlohmann::json(nullptr)},
            {"opcoes", opcoes_json(m.opcoes)},
            {"motivo", m.motivo},
            {"linha", m.linha}};
}

nlohmann::json para_json(const ItemLeitura& l) {
    return {{"tipo", "leitura"}, {"livro", l.livro}, {"cap", l.cap},         {"de", l.de},
            {"ate", l.ate},      {"nome", l.nome},   {"escrito", l.escrito}, {"linha", l.linha}};
}

}  // namespace

nlohmann::json item_json(const Item& item) {
    return std::visit([](const auto& i) { return para_json(i); }, item);
}

nlohmann::json analise_json(const Analise& a) {
    nlohmann::json itens = nlohmann::json::array();
    for (const Item& i : a.itens) itens.push_back(item_json(i));
    nlohmann::json cultos = nlohmann::json::array();
    for (const Culto& c : a.cultos) {
        cultos.push_back({{"titulo", c.titulo}, {"linha", c.linha}, {"ate", c.ate}});
    }
    nlohmann::json partes = nlohmann::json::array();
    for (const textos::Parte& p : a.partes) partes.push_back(textos::para_json(p));
    nlohmann::json ts = nlohmann::json::array();
    for (const textos::Texto& t : a.textos) ts.push_back(textos::para_json(t));
    return {{"itens", std::move(itens)},
            {"cultos", std::move(cultos)},
            {"linhas", a.linhas},
            {"partes", std::move(partes)},
            {"textos", std::move(ts)}};
}

}  // namespace montar
