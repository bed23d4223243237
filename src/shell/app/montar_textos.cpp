// The service builder's pasted texts: splitting what was pasted, preparing the texts with
// their liturgy parts, and the Holyrics themes and backgrounds offered for them.
#include "shell/app/comandos_internos.hpp"
#include "shell/app/montar_culto.hpp"

#include "assembly/textos_colado.hpp"
#include "clients/holyrics.hpp"
#include "clients/holyrics_limites.hpp"
#include "foundation/segredos.hpp"
#include "foundation/text.hpp"

namespace app {

namespace {

using holyrics::HolyricsClient;
using textos::Fundo;

constexpr double kPrazoFundos = 6.0;  // seconds

// A client of the configured presentation program, from a copy of the settings.
HolyricsClient cliente_atual(AppState& state, double prazo) {
    settings::Settings s;
    {
        std::lock_guard lock(state.settings_mutex);
        s = state.settings;
    }
    return HolyricsClient::with(holyrics::Projetor::from_setting(s.projetor), s.host, s.port,
                                s.token, prazo);
}

// A string trimmed, or a number written in decimal; anything else is empty.
std::string texto_de(const Json& v) {
    if (v.is_string()) return std::string(text::trim(v.get_ref<const std::string&>()));
    if (v.is_number()) return v.dump();
    return {};
}

std::string campo(const Json& e, const char* nome) {
    const auto it = e.find(nome);
    return it == e.end() ? std::string() : texto_de(*it);
}

// One element of Holyrics' GetBackgrounds reply; nothing when it has no id or name.
std::optional<Fundo> fundo_de(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    Fundo f{.id = campo(e, "id"), .tipo = campo(e, "type"), .nome = campo(e, "name"), .tags = {}};
    if (f.id.empty() || f.nome.empty()) return std::nullopt;
    const auto tags = e.find("tags");
    if (tags != e.end() && tags->is_array()) {
        for (const Json& t : *tags) {
            std::string tag = texto_de(t);
            if (!tag.empty()) f.tags.push_back(std::move(tag));
        }
    }
    return f;
}

std::vector<Fundo> fundos_de(const Json& data) {
    std::vector<Fundo> out;
    if (!data.is_array()) return out;
    for (const Json& e : data) {
        if (auto f = fundo_de(e)) out.push_back(std::move(*f));
    }
    return out;
}

std::optional<std::vector<Fundo>> em_cache(AppState& state) {
    std::lock_guard lock(state.fundos_mutex);
    return state.fundos;
}

Json fundos_json(const std::vector<Fundo>& fundos) {
    Json out = Json::array();
    for (const Fundo& f : fundos) out.push_back(textos::para_json(f));
    return out;
}

// The arguments of montar_textos, converted.
struct PedidoTextos {
    std::vector<std::string> blocos;
    std::vector<textos::Parte> partes;
    std::vector<textos::Texto> prontos;
};

[[noreturn]] void argumento_ruim(std::string_view nome, std::string_view porque) {
    throw ArgumentoRuim("argumento '" + std::string(nome) +
                        "' do comando montar_textos inválido: " + std::string(porque));
}

const Json& lista(const Json& v, std::string_view nome) {
    if (!v.is_array()) argumento_ruim(nome, "esperava uma lista");
    return v;
}

template <class T, class Ler>
std::vector<T> registros(const Json& v, std::string_view nome, Ler ler) {
    std::vector<T> out;
    for (const Json& e : lista(v, nome)) {
        auto r = ler(e);
        if (!r) argumento_ruim(nome, r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

PedidoTextos ler_pedido(const Args& a) {
    PedidoTextos p;
    for (const Json& b : lista(a.value("blocos"), "blocos")) {
        if (!b.is_string()) argumento_ruim("blocos", "esperava textos");
        p.blocos.push_back(text::nfc(b.get<std::string>()));
    }
    // Every block is read into slides: together they are bounded as one pasted text is.
    if (auto grande = montar::grande_demais(p.blocos)) throw ArgumentoRuim(*grande);
    p.partes = registros<textos::Parte>(a.value("partes"), "partes",
                                        [](const Json& e) { return textos::parte_de_json(e); });
    if (const Json* prontos = a.value_or_null("prontos")) {
        p.prontos = registros<textos::Texto>(
            *prontos, "prontos", [](const Json& e) { return textos::texto_de_json(e); });
    }
    return p;
}

bool so_textos(const Args& a) {
    return a.value_or_null("soTextos") != nullptr && a.boolean("soTextos");
}

std::string resumo_dos_textos(const std::vector<textos::Texto>& ts) {
    std::string out = "montar culto: " + std::to_string(ts.size()) + " textos (";
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i > 0) out += ", ";
        out += ts[i].tipo + " " + std::to_string(ts[i].slides.size()) + " slides";
    }
    return out + ")";
}

// Places each text in its part and suggests its background; both replace what it carried.
void situar(std::vector<textos::Texto>& ts, const std::vector<textos::Parte>& partes,
            const std::vector<Fundo>& fundos) {
    for (textos::Texto& t : ts) {
        t.parte = textos::achar_parte(t, partes);
        const textos::Parte* parte =
            t.parte && *t.parte < partes.size() ? &partes[*t.parte] : nullptr;
        t.fundo = textos::sugerir_fundo(t, parte, fundos);
    }
}

}  // namespace

rt::asio::awaitable<FundosLidos> read_backgrounds(std::shared_ptr<AppState> state, bool forcar) {
    if (!forcar) {
        if (auto cache = em_cache(*state)) co_return FundosLidos{std::move(*cache), ""};
    }
    const HolyricsClient client = cliente_atual(*state, kPrazoFundos);
    if (client.projetor == holyrics::Projetor::ProPresenter)
        co_return FundosLidos{{}, "propresenter"};
    // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
    std::vector<std::string> acoes{"GetBackgrounds"};
    const auto permissoes = co_await client.pedir_permissoes(std::move(acoes));
    if (!permissoes) co_return FundosLidos{{}, std::string(permissoes.error().kind())};
    if (!permissoes->recusadas.empty()) co_return FundosLidos{{}, "permission"};
    std::string acao = "GetBackgrounds";
    Json corpo = Json::object();
    const auto data = co_await holyrics::holyrics_call(client, std::move(acao), std::move(corpo));
    if (!data) {
        settings::app_log("montar culto: fundos falharam: " +
                          segredos::mascarar(data.error().message(), {client.token}));
        co_return FundosLidos{{}, std::string(data.error().kind())};
    }
    if (!holyrics::lista_cabe(*data, {"id", "type", "name"})) {
        settings::app_log("montar culto: fundos falharam: " +
                          holyrics::grande_demais("GetBackgrounds").message());
        co_return FundosLidos{{}, "api"};
    }
    std::vector<Fundo> fundos = fundos_de(*data);
    settings::app_log("montar culto: " + std::to_string(fundos.size()) + " temas e fundos");
    {
        std::lock_guard lock(state->fundos_mutex);
        state->fundos = fundos;
    }
    co_return FundosLidos{std::move(fundos), ""};
}

void check_montar_separar(const Args& a) {
    (void)texto_de_montar(a, "colado");
    (void)so_textos(a);
}

rt::asio::awaitable<Json> cmd_montar_separar(App, Json args) {
    const Args a("montar_separar", args);
    const std::string colado = texto_de_montar(a, "colado");
    const bool so = so_textos(a);
    std::vector<montar::Musica> biblioteca;
    {
        std::lock_guard lock(BIBLIOTECA_LIDA().mutex);
        biblioteca = BIBLIOTECA_LIDA().musicas;
    }
    auto separar = [&] { return textos::separar_colado(colado, biblioteca, so); };
    const textos::Separado s = co_await rt::blocking(separar);
    co_return Json{{"liturgia", s.liturgia}, {"textos", s.textos}};
}

void check_montar_textos(const Args& a) {
    (void)ler_pedido(a);
}

rt::asio::awaitable<Json> cmd_montar_textos(App app, Json args) {
    PedidoTextos p = ler_pedido(Args("montar_textos", args));
    FundosLidos lidos = co_await read_backgrounds(app.state, false);
    std::vector<textos::Texto> ts = std::move(p.prontos);
    for (const std::string& b : p.blocos) ts.push_back(textos::ler(b));
    situar(ts, p.partes, lidos.fundos);
    settings::app_log(resumo_dos_textos(ts));
    Json lista_textos = Json::array();
    for (const textos::Texto& t : ts) lista_textos.push_back(textos::para_json(t));
    co_return Json{{"textos", std::move(lista_textos)},
                   {"fundos", fundos_json(lidos.fundos)},
                   {"fundos_motivo", lidos.motivo}};
}

rt::asio::awaitable<Json> cmd_montar_fundos(App app, Json) {
    FundosLidos lidos = co_await read_backgrounds(app.state, true);
    co_return Json{{"fundos", fundos_json(lidos.fundos)}, {"fundos_motivo", lidos.motivo}};
}

}  // namespace app
