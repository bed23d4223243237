// The records the service builder receives, and their JSON forms.
#include <nlohmann/json.hpp>

#include <array>

#include "assembly/montar_analise.hpp"
#include "foundation/json.hpp"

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

// ---------------------------------------------------------------------------
// Reading the sent list.

namespace {

using Json = nlohmann::json;

enum class Forma { Texto, Numero, Textos, TextoOuNulo };

struct Campo {
    std::string_view nome;
    Forma forma;
    bool obrigatorio;
};

struct Especie {
    std::string_view tipo;
    std::vector<Campo> campos;
};

const std::array<Especie, 5>& especies() {
    static const std::array<Especie, 5> e{{
        {"secao", {{"titulo", Forma::Texto, true}}},
        {"musica", {{"id", Forma::Texto, true}, {"titulo", Forma::Texto, true}}},
        {"nome", {{"titulo", Forma::Texto, true}}},
        {"leitura",
         {{"livro", Forma::Numero, true},
          {"cap", Forma::Numero, true},
          {"de", Forma::Numero, true},
          {"ate", Forma::Numero, true},
          {"nome", Forma::Texto, true}}},
        {"texto",
         {{"titulo", Forma::Texto, true},
          {"slides", Forma::Textos, true},
          {"fundo", Forma::TextoOuNulo, false},
          {"fundo_tipo", Forma::TextoOuNulo, false}}},
    }};
    return e;
}

using Erro = std::unexpected<std::string>;

Erro campo_ruim(std::string_view tipo, std::string_view campo, std::string_view esperado) {
    return Erro("item \"" + std::string(tipo) + "\": o campo '" + std::string(campo) +
                "' devia ser " + std::string(esperado));
}

// The fields' values in declaration order; a missing optional one is null.
using Valores = std::vector<const Json*>;

std::expected<void, std::string> conferir(std::string_view tipo, const Campo& c, const Json* v) {
    if (!v) {
        if (!c.obrigatorio) return {};
        return Erro("item \"" + std::string(tipo) + "\": falta o campo '" + std::string(c.nome) +
                    "'");
    }
    switch (c.forma) {
        case Forma::Texto:
            if (!v->is_string()) return campo_ruim(tipo, c.nome, "um texto");
            break;
        case Forma::Numero:
            if (!json::as_unsigned<std::uint32_t>(*v))
                return campo_ruim(tipo, c.nome, "um inteiro de 0 a 4294967295");
            break;
        case Forma::Textos:
            if (!v->is_array()) return campo_ruim(tipo, c.nome, "uma lista de textos");
            for (const Json& e : *v)
                if (!e.is_string()) return campo_ruim(tipo, c.nome, "uma lista de textos");
            break;
        case Forma::TextoOuNulo:
            if (!v->is_string() && !v->is_null())
                return campo_ruim(tipo, c.nome, "um texto ou null");
            break;
    }
    return {};
}

std::string texto(const Json* v) {
    return v->get<std::string>();
}
std::uint32_t numero(const Json* v) {
    return *json::as_unsigned<std::uint32_t>(*v);
}
std::optional<std::string> talvez(const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::string>();
}

Envio montar_envio(std::size_t especie, const Valores& v) {
    switch (especie) {
        case 0:
            return EnvioSecao{texto(v[0])};
        case 1:
            return EnvioMusica{texto(v[0]), texto(v[1])};
        case 2:
            return EnvioNome{texto(v[0])};
        case 3:
            return EnvioLeitura{numero(v[0]), numero(v[1]), numero(v[2]), numero(v[3]),
                                texto(v[4])};
        default:
            return EnvioTexto{texto(v[0]), v[1]->get<std::vector<std::string>>(), talvez(v[2]),
                              talvez(v[3])};
    }
}

std::expected<std::size_t, std::string> especie_de(const Json* tag) {
    if (!tag) return Erro("item da lista sem o campo 'tipo'");
    if (!tag->is_string()) return Erro("item da lista: o campo 'tipo' devia ser um texto");
    const std::string& t = tag->get_ref<const std::string&>();
    for (std::size_t i = 0; i < especies().size(); ++i)
        if (especies()[i].tipo == t) return i;
    return Erro("item da lista com tipo desconhecido \"" + t +
                "\": esperava secao, musica, nome, leitura ou texto");
}

}  // namespace

std::expected<Envio, std::string> envio_from_json(const Json& v) {
    const bool lista = v.is_array();
    if (!lista && !v.is_object()) return Erro("item da lista devia ser um objeto");
    if (lista && v.empty()) return Erro("item da lista sem o campo 'tipo'");
    const auto especie = especie_de(lista ? &v[0] : json::member(v, "tipo"));
    if (!especie) return Erro(especie.error());
    const Especie& e = especies()[*especie];
    if (lista && v.size() > e.campos.size() + 1)
        return Erro("item \"" + std::string(e.tipo) + "\": elementos demais na lista");
    Valores valores;
    for (std::size_t i = 0; i < e.campos.size(); ++i) {
        const Json* campo =
            lista ? (i + 1 < v.size() ? &v[i + 1] : nullptr) : json::member(v, e.campos[i].nome);
        if (auto ok = conferir(e.tipo, e.campos[i], campo); !ok) return Erro(ok.error());
        valores.push_back(campo);
    }
    return montar_envio(*especie, valores);
}

std::expected<std::vector<Envio>, std::string> envios_from_json(const Json& v) {
    if (!v.is_array()) return Erro("a lista de itens devia ser um array");
    std::vector<Envio> out;
    for (const Json& e : v) {
        auto item = envio_from_json(e);
        if (!item) return Erro(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace montar
