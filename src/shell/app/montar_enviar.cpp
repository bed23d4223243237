// Sending the reviewed service list: appended to the media list open in Holyrics
// (unless the same run is already there), or made into a new ProPresenter playlist.
#include "shell/app/montar_culto.hpp"

#include "clients/holyrics_limites.hpp"
#include "foundation/json.hpp"
#include "foundation/net.hpp"

#include <chrono>

namespace app {

using holyrics::HolyricsClient;
using holyrics::HolyricsError;
using holyrics::Projetor;
using montar::Chave;

std::vector<montar::Envio> itens_enviados(const Args& a) {
    auto itens = montar::envios_from_json(a.value("itens"));
    if (!itens)
        throw ArgumentoRuim("argumento 'itens' do comando montar_enviar inválido: " +
                            itens.error());
    return std::move(*itens);
}

namespace {

constexpr int CONFERENCIAS = 20;
constexpr auto ESPERA_CONFERENCIA = std::chrono::milliseconds(250);
const std::string PLAYLIST_PADRAO = "Culto (Sambriquel)";

std::vector<Chave> chaves_da_lista(const std::vector<holyrics::MediaItem>& lista) {
    std::vector<Chave> out;
    for (const auto& m : lista) out.push_back({m.type, m.key, m.name, m.sem_id});
    return out;
}

// Whether the expected entries stand one after the other from position s on.
bool sequencia_em(const std::vector<Chave>& esperadas, const std::vector<Chave>& lista,
                  std::size_t s) {
    for (std::size_t j = 0; j < esperadas.size(); ++j)
        if (!montar::mesmo_item(esperadas[j], lista[s + j])) return false;
    return true;
}

bool ja_esta(const std::vector<Chave>& esperadas, const std::vector<Chave>& lista) {
    const std::size_t k = esperadas.size();
    if (k == 0 || lista.size() < k) return false;
    for (std::size_t s = 0; s + k <= lista.size(); ++s)
        if (sequencia_em(esperadas, lista, s)) return true;
    return false;
}

struct Relato {
    std::size_t antes = 0, depois = 0, esperados = 0;
    bool conferido = false, ja_estava = false;
};

Json resposta_holyrics(const Relato& r) {
    settings::app_log("montar culto: Holyrics lista " + std::to_string(r.antes) + " → " +
                      std::to_string(r.depois) + " (" + std::to_string(r.esperados) +
                      " enviados, conferido " + (r.conferido ? "true" : "false") + ", já estava " +
                      (r.ja_estava ? "true" : "false") + ")");
    return Json{{"ok", true},
                {"projetor", "holyrics"},
                {"antes", r.antes},
                {"depois", r.depois},
                {"novos", r.depois > r.antes ? r.depois - r.antes : 0},
                {"esperados", r.esperados},
                {"conferido", r.conferido},
                {"ja_estava", r.ja_estava}};
}

Json falha(const HolyricsError& e, bool pro) {
    settings::app_log(std::string("montar culto: ") + (pro ? "ProPresenter" : "Holyrics") +
                      " falhou: " + e.message());
    return presenter_error_message(e, pro);
}

// The media list could not be read before sending, so nothing was sent (and Holyrics
// refused nothing).
Json lista_nao_lida(const HolyricsError& e) {
    settings::app_log("montar culto: Holyrics falhou: " + e.message());
    return falha_de_leitura(
        e, false,
        Lendo{"A lista aberta no Holyrics",
              "Não consegui ler a lista aberta no Holyrics, então não enviei nada. Tente de "
              "novo; se continuar, confira a conexão em Configurações.",
              ", então não enviei nada", false});
}

rt::asio::awaitable<Json> enviar_holyrics(HolyricsClient client,
                                          std::vector<montar::Envio> envios) {
    const Json itens = montar::holyrics_itens(envios);
    const std::vector<Chave> esperadas = montar::holyrics_chaves(envios);
    const std::size_t k = esperadas.size();
    const auto lida =
        co_await rt::blocking([&] { return holyrics::sync::read_media_playlist(client); });
    if (!lida) co_return lista_nao_lida(lida.error());
    std::vector<Chave> lista = chaves_da_lista(*lida);
    Relato r{lista.size(), lista.size(), envios.size(), true, true};
    if (ja_esta(esperadas, lista)) co_return resposta_holyrics(r);
    Json corpo = Json::object();
    corpo["items"] = itens;
    const auto posto = co_await rt::blocking(
        [&] { return holyrics::sync::holyrics_call(client, "AddToPlaylist", corpo); });
    if (!posto) co_return falha(posto.error(), false);
    for (int i = 0; i < CONFERENCIAS && lista.size() < r.antes + k; ++i) {
        co_await rt::sleep(ESPERA_CONFERENCIA);
        if (auto nova =
                co_await rt::blocking([&] { return holyrics::sync::read_media_playlist(client); }))
            lista = chaves_da_lista(*nova);
    }
    r.depois = lista.size();
    r.ja_estava = false;
    r.conferido = k == 0 || (lista.size() >= k && sequencia_em(esperadas, lista, lista.size() - k));
    co_return resposta_holyrics(r);
}

const std::string* texto_em(const Json& obj, std::string_view a, std::string_view b) {
    const Json* x = json::member(obj, a);
    const Json* y = x ? json::member(*x, b) : nullptr;
    return y && y->is_string() ? &y->get_ref<const std::string&>() : nullptr;
}

bool tem_texto(const std::optional<std::string>& nome) {
    return nome && nome->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

rt::asio::awaitable<Json> enviar_propresenter(HolyricsClient client,
                                              std::vector<montar::Envio> envios,
                                              std::optional<std::string> nome) {
    const std::string enviado = tem_texto(nome) ? *nome : PLAYLIST_PADRAO;
    Json pedido = Json::object();
    pedido["name"] = enviado;
    pedido["type"] = "playlist";
    const auto criada = co_await rt::blocking([&] {
        return holyrics::sync::propresenter_send_json(client, "POST", "/v1/playlists", pedido);
    });
    if (!criada) co_return falha(criada.error(), true);
    const std::string* uuid = texto_em(*criada, "id", "uuid");
    if (!uuid || uuid->empty())
        co_return falha(
            HolyricsError::api("/v1/playlists: o ProPresenter não devolveu a playlist criada"),
            true);
    const std::string caminho = "/v1/playlist/" + segmento_de_caminho(*uuid);
    const Json itens = montar::propresenter_itens(envios);
    const auto posta = co_await rt::blocking(
        [&] { return holyrics::sync::propresenter_send_json(client, "PUT", caminho, itens); });
    if (!posta) co_return falha(posta.error(), true);
    std::size_t contados = 0;
    const auto lida = co_await rt::blocking(
        [&] { return holyrics::sync::propresenter_get_json(client, caminho); });
    if (lida)
        if (const Json* itens = json::member(*lida, "items"); itens && itens->is_array())
            contados = itens->size();
    const std::string* nome_dado = texto_em(*criada, "id", "name");
    if (nome_dado && nome_dado->size() > holyrics::MAX_NOME) nome_dado = nullptr;
    settings::app_log("montar culto: ProPresenter playlist com " + std::to_string(contados) +
                      " de " + std::to_string(envios.size()) + " itens");
    co_return Json{{"ok", true},
                   {"projetor", "propresenter"},
                   {"playlist", nome_dado ? *nome_dado : enviado},
                   {"itens", contados},
                   {"esperados", envios.size()}};
}

}  // namespace

rt::asio::awaitable<Json> cmd_montar_enviar(App app, Json args) {
    const Args a("montar_enviar", args);
    std::vector<montar::Envio> envios = itens_enviados(a);
    std::optional<std::string> nome = a.text_or_null("nome");
    HolyricsClient client = current_projector_client(*app.state, 8);
    if (envios.empty())
        co_return Json{{"ok", false}, {"kind", "vazio"}, {"error", "A lista está vazia."}};
    if (client.projetor == Projetor::ProPresenter)
        co_return co_await enviar_propresenter(std::move(client), std::move(envios),
                                               std::move(nome));
    co_return co_await enviar_holyrics(std::move(client), std::move(envios));
}

}  // namespace app
