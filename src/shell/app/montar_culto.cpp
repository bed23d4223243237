// Service assembly against the presentation program: the failure reply, the client
// from the settings, the library read and search, and the liturgy analysis command.
#include "shell/app/montar_culto.hpp"

#include "clients/holyrics_limites.hpp"
#include "foundation/json.hpp"
#include "foundation/net.hpp"
#include "foundation/text.hpp"
#include "shell/app/comandos_internos.hpp"

#include <variant>

namespace app {

using holyrics::HolyricsClient;
using holyrics::HolyricsError;
using holyrics::Projetor;

BibliotecaLida& BIBLIOTECA_LIDA() {
    static BibliotecaLida b;
    return b;
}

HolyricsClient current_projector_client(AppState& state, double timeout_s) {
    settings::Settings s;
    {
        std::lock_guard lock(state.settings_mutex);
        s = state.settings;
    }
    return HolyricsClient::with(Projetor::from_setting(s.projetor), s.host, s.port, s.token,
                                timeout_s);
}

namespace {

std::string nome_do_programa(bool propresenter) {
    return propresenter ? "ProPresenter" : "Holyrics";
}

// Why a reply that began did not count: the program is there, answering too slowly.
std::string devagar_demais(bool propresenter) {
    return ": o " + nome_do_programa(propresenter) +
           " está respondendo devagar demais. Tente de novo; se continuar, confira se o "
           "computador dele e a rede não estão sobrecarregados.";
}

// A reply that was not read may still have been an answer to a request carried out.
std::string confira_o_que_chegou(const std::string& programa) {
    return " Confira no " + programa + " o que chegou antes de enviar de novo.";
}

}  // namespace

Json presenter_error_message(const HolyricsError& error, bool propresenter) {
    const std::string kind(error.kind());
    const std::string programa = nome_do_programa(propresenter);
    const bool lenta = holyrics::e_lenta_demais(error);
    std::string frase;
    if (kind == "token")
        frase = "O token do Holyrics não vale mais. Confira em Configurações.";
    else if (kind == "permission")
        frase = "O Holyrics não deu permissão. Clique em Permitir no Holyrics e tente de novo.";
    else if (lenta)
        frase = "O " + programa +
                " começou a responder, mas a resposta não chegou inteira a tempo: ele está "
                "respondendo devagar demais." +
                confira_o_que_chegou(programa);
    else if (holyrics::e_grande_demais(error))
        // The program answered, at a size never read: the request may have been done.
        frase = "A resposta do " + programa +
                " veio grande demais: o Sambriquel não lê uma resposta desse tamanho." +
                confira_o_que_chegou(programa);
    else if (kind == "offline")
        frase = "Não consegui falar com o " + programa +
                ". Confira se ele está aberto e conectado em Configurações.";
    else if (propresenter)
        frase =
            "O ProPresenter não aceitou montar a playlist. Nada foi mudado; monte por lá "
            "desta vez.";
    else
        frase = "O " + programa + " recusou o pedido. Nada foi mudado na lista.";
    Json r{{"ok", false}, {"kind", kind}, {"error", frase}};
    if (lenta) r["lenta"] = true;
    return r;
}

Json falha_de_leitura(const HolyricsError& error, bool propresenter, const Lendo& lendo) {
    Json r = presenter_error_message(error, propresenter);
    const bool grande = holyrics::e_grande_demais(error);
    // A reply too large refused nothing, nor does any failure of a question whose refusals
    // come apart, though the request's name ("CheckPermissions") reads as a permission.
    if (grande || (lendo.sem_recusa && r["kind"] == "permission")) r["kind"] = "api";
    const std::string kind = r["kind"];
    if (grande) {
        r["error"] = lendo.lido + " veio grande demais" + lendo.entao +
                     ": o Sambriquel não lê uma resposta desse tamanho.";
        r["grande"] = true;
    } else if (holyrics::e_lenta_demais(error)) {
        r["error"] =
            lendo.lido + " não chegou inteira a tempo" + lendo.entao + devagar_demais(propresenter);
    } else if (kind != "token" && kind != "permission" && kind != "offline") {
        r["error"] = lendo.frase;
    }
    return r;
}

namespace {

// ---- Reading the library -------------------------------------------------------------

std::string texto_de(const Json& item, std::string_view chave) {
    const Json* v = json::member(item, chave);
    return v ? montar::json_text_value(*v) : std::string();
}

std::string primeiros_caracteres(std::string_view s, std::size_t n) {
    std::u32string cs = text::code_points(s);
    if (cs.size() > n) cs.resize(n);
    return text::utf8(cs);
}

std::optional<montar::Musica> musica_holyrics(const Json& item) {
    if (const Json* arq = json::member(item, "archived"); arq && arq->is_boolean() && *arq)
        return std::nullopt;
    montar::Musica m;
    m.titulo = texto_de(item, "title");
    if (m.titulo.empty()) return std::nullopt;
    m.artista = texto_de(item, "artist");
    if (m.artista.empty()) m.artista = texto_de(item, "author");
    const std::string nota = primeiros_caracteres(texto_de(item, "note"), 60);
    const std::string tom = texto_de(item, "key");
    m.extra = nota;
    if (!tom.empty()) m.extra += (m.extra.empty() ? "tom " : " · tom ") + tom;
    m.id = texto_de(item, "id");
    return m;
}

bool retentavel(const HolyricsError& e) {
    if (e.is_network()) return false;
    const std::string m = text::lower(e.message());
    // Without the fields the reply only grows: a reply beyond the bounds is not tried again.
    return m.find("permission") == std::string::npos &&
           m.find("invalid token") == std::string::npos &&
           m.find("access denied") == std::string::npos && !holyrics::e_grande_demais(e);
}

holyrics::Resultado<std::vector<montar::Musica>> musicas_holyrics(const HolyricsClient& c) {
    auto data = holyrics::sync::holyrics_call(c, "GetSongs",
                                              Json{{"fields", "id,title,artist,author,note,key"}});
    if (!data && retentavel(data.error()))
        data = holyrics::sync::holyrics_call(c, "GetSongs", Json::object());
    if (!data) return std::unexpected(data.error());
    if (!data->is_array())
        return std::unexpected(
            HolyricsError::api("GetSongs: o Holyrics não devolveu a lista de músicas"));
    if (!holyrics::lista_cabe(*data, {"id", "title", "artist", "author", "key"}))
        return std::unexpected(holyrics::grande_demais("GetSongs"));
    std::vector<montar::Musica> out;
    for (const Json& item : *data)
        if (auto m = musica_holyrics(item)) out.push_back(std::move(*m));
    return out;
}

}  // namespace

std::string segmento_de_caminho(std::string_view uuid) {
    std::string s = net::percent_encode(uuid);
    if (s == "." || s == "..") {
        std::string pontos;
        for (std::size_t i = 0; i < s.size(); ++i) pontos += "%2E";
        return pontos;
    }
    return s;
}

namespace {

const std::string* texto_em(const Json& obj, std::string_view a, std::string_view b) {
    const Json* x = json::member(obj, a);
    const Json* y = x ? json::member(*x, b) : nullptr;
    return y && y->is_string() ? &y->get_ref<const std::string&>() : nullptr;
}

holyrics::Resultado<std::vector<montar::Musica>> musicas_propresenter(const HolyricsClient& c) {
    const auto libs = holyrics::sync::propresenter_get_json(c, "/v1/libraries");
    if (!libs) return std::unexpected(libs.error());
    // No list (also no content, or "not found") is a library not read, never an empty one.
    if (!libs->is_array())
        return std::unexpected(HolyricsError::api(
            "/v1/libraries: o ProPresenter não devolveu a lista de bibliotecas"));
    std::vector<montar::Musica> out;
    if (!holyrics::lista_cabe(*libs, {}))
        return std::unexpected(holyrics::grande_demais("/v1/libraries"));
    for (const Json& lib : *libs) {
        const std::string* uuid = texto_em(lib, "id", "uuid");
        if (!uuid) continue;
        const std::string* nome = texto_em(lib, "id", "name");
        if (uuid->size() > holyrics::MAX_NOME || (nome && nome->size() > holyrics::MAX_NOME))
            return std::unexpected(holyrics::grande_demais("/v1/libraries"));
        const std::string caminho = "/v1/library/" + segmento_de_caminho(*uuid);
        const auto itens = holyrics::sync::propresenter_get_json(c, caminho);
        if (!itens) return std::unexpected(itens.error());
        const Json* lista = json::member(*itens, "items");
        if (!lista || !lista->is_array())
            return std::unexpected(HolyricsError::api(
                caminho + ": o ProPresenter não devolveu as músicas da biblioteca"));
        if (!holyrics::lista_cabe(*lista, {"uuid", "name"}) ||
            out.size() + lista->size() > holyrics::MAX_ITENS)
            return std::unexpected(holyrics::grande_demais(caminho));
        for (const Json& item : *lista) {
            const Json* u = json::member(item, "uuid");
            const Json* n = json::member(item, "name");
            if (u && u->is_string() && n && n->is_string())
                out.push_back({u->get<std::string>(), n->get<std::string>(), "",
                               nome ? *nome : std::string()});
        }
    }
    return out;
}

// A library read: the songs, the Holyrics actions still refused, or the failure and
// whether it was the permission question asked first.
struct Faltam {
    holyrics::Permissoes permissoes;
};
struct FalhaNaLeitura {
    HolyricsError erro;
    bool nas_permissoes = false;
};
using Leitura = std::variant<std::vector<montar::Musica>, Faltam, FalhaNaLeitura>;

const std::vector<std::string> ACOES_BIBLIOTECA = {"GetSongs", "AddToPlaylist", "GetMediaPlaylist"};

std::string lista_entre_colchetes(const std::vector<std::string>& nomes) {
    std::string out = "[";
    for (std::size_t i = 0; i < nomes.size(); ++i) out += (i ? ", \"" : "\"") + nomes[i] + "\"";
    return out + "]";
}

// A failed library read: the token, permission and connection sentences as for any
// request, a reply too large or too slow said as such and named (the permission question
// asked first, or the library itself), and for every other failure a sentence that says
// the library was not read (nothing was refused, and no playlist was being made).
Json falha_na_biblioteca(const FalhaNaLeitura& f, bool pro) {
    const std::string programa = nome_do_programa(pro);
    const std::string lido = f.nas_permissoes
                                 ? "A resposta do Holyrics sobre as permissões do token"
                                 : "A biblioteca de músicas do " + programa;
    return falha_de_leitura(f.erro, pro,
                            Lendo{lido,
                                  "Não consegui ler a biblioteca de músicas do " + programa +
                                      ". Tente de novo; se continuar, confira a conexão em "
                                      "Configurações.",
                                  "", f.nas_permissoes});
}

Leitura ler_biblioteca(const HolyricsClient& c) {
    const bool pro = c.projetor == Projetor::ProPresenter;
    if (!pro) {
        auto perm = holyrics::sync::pedir_permissoes(c, ACOES_BIBLIOTECA);
        if (!perm) {
            settings::app_log("montar culto: permissões falharam: " + perm.error().message());
            return FalhaNaLeitura{perm.error(), true};
        }
        if (!perm->recusadas.empty()) return Faltam{std::move(*perm)};
    }
    auto musicas = pro ? musicas_propresenter(c) : musicas_holyrics(c);
    if (!musicas) {
        settings::app_log("montar culto: biblioteca falhou: " + musicas.error().message());
        return FalhaNaLeitura{musicas.error(), false};
    }
    return std::move(*musicas);
}

}  // namespace

rt::asio::awaitable<Json> cmd_montar_biblioteca(App app, Json) {
    {
        // A new library read starts from the program's backgrounds as they are now.
        std::lock_guard lock(app.state->fundos_mutex);
        app.state->fundos.reset();
    }
    const HolyricsClient client = current_projector_client(*app.state, 15);
    const bool pro = client.projetor == Projetor::ProPresenter;
    Leitura lida = co_await rt::blocking([&] { return ler_biblioteca(client); });
    if (auto* falha = std::get_if<FalhaNaLeitura>(&lida))
        co_return falha_na_biblioteca(*falha, pro);
    if (auto* faltam = std::get_if<Faltam>(&lida)) {
        const auto& p = faltam->permissoes;
        settings::app_log("montar culto: faltam permissões " + lista_entre_colchetes(p.recusadas) +
                          " (" + p.request_status + ")");
        co_return Json{{"ok", false},
                       {"kind", "permission"},
                       {"faltam", p.recusadas},
                       {"pedido", p.request_status}};
    }
    auto& musicas = std::get<std::vector<montar::Musica>>(lida);
    const std::size_t n = musicas.size();
    settings::app_log("montar culto: biblioteca com " + std::to_string(n) + " músicas");
    {
        std::lock_guard lock(BIBLIOTECA_LIDA().mutex);
        BIBLIOTECA_LIDA().musicas = std::move(musicas);
    }
    co_return Json{{"ok", true}, {"musicas", n}, {"projetor", pro ? "propresenter" : "holyrics"}};
}

Json montar_procurar(std::string_view q) {
    std::lock_guard lock(BIBLIOTECA_LIDA().mutex);
    return montar::opcoes_json(montar::procurar(q, BIBLIOTECA_LIDA().musicas, 8));
}

namespace {

// ---- First lyric lines of same-name candidates -------------------------------------------

constexpr std::size_t MAX_CONSULTAS_LETRA = 24;

// The first non-blank line of the first slide that has one.
std::optional<std::string> primeira_linha(const Json& letra) {
    const Json* slides = json::member(letra, "slides");
    if (!slides || !slides->is_array()) return std::nullopt;
    for (const Json& slide : *slides) {
        const Json* t = json::member(slide, "text");
        if (!t || !t->is_string()) continue;
        const std::string& texto = t->get_ref<const std::string&>();
        for (std::size_t i = 0; i <= texto.size();) {
            const std::size_t fim = std::min(texto.find('\n', i), texto.size());
            const std::string_view linha = text::trim(std::string_view(texto).substr(i, fim - i));
            if (!linha.empty()) return std::string(linha);
            i = fim + 1;
        }
    }
    return std::nullopt;
}

void marcar_primeira_linha(montar::Opcao& o, std::string_view linha) {
    const std::string marca = "começa com \u201C" + primeiros_caracteres(linha, 70) + "\u201D";
    o.extra = o.extra.empty() ? marca : o.extra + " · " + marca;
}

void primeiras_linhas(const HolyricsClient& c, montar::Analise& a) {
    std::size_t consultas = 0;
    for (montar::Item& item : a.itens) {
        auto* m = std::get_if<montar::ItemMusica>(&item);
        if (!m || m->motivo != "mesmo_nome") continue;
        for (montar::Opcao& o : m->opcoes) {
            if (consultas == MAX_CONSULTAS_LETRA) return;
            ++consultas;
            if (c.projetor == Projetor::ProPresenter) continue;
            const auto letra = holyrics::sync::holyrics_call(c, "GetLyrics", Json{{"id", o.id}});
            if (!letra) continue;
            if (const auto linha = primeira_linha(*letra)) marcar_primeira_linha(o, *linha);
        }
    }
}

void registrar_analise(const montar::Analise& a) {
    std::size_t ok = 0, confira = 0, nao_achei = 0;
    for (const montar::Item& item : a.itens)
        if (const auto* m = std::get_if<montar::ItemMusica>(&item)) {
            ok += m->status == "ok";
            confira += m->status == "confira";
            nao_achei += m->status == "nao_achei";
        }
    settings::app_log("montar culto: " + std::to_string(a.linhas) + " linhas, ok " +
                      std::to_string(ok) + ", confira " + std::to_string(confira) + ", não achei " +
                      std::to_string(nao_achei) + ", cultos " + std::to_string(a.cultos.size()));
}

}  // namespace

std::string texto_de_montar(const Args& a, std::string_view nome) {
    std::string texto = text::nfc(a.text(nome));
    if (auto grande = montar::grande_demais(texto)) throw ArgumentoRuim(*grande);
    return texto;
}

rt::asio::awaitable<montar::Analise> analise_ou_vazia(
    const std::function<montar::Analise()>& analisar) {
    try {
        co_return co_await rt::blocking([&] { return analisar(); });
    } catch (const std::exception& e) {
        // The operator still gets an answer; the log keeps why it is empty.
        settings::app_log(std::string("montar culto: a análise falhou: ") + e.what());
    }
    co_return montar::Analise{};
}

rt::asio::awaitable<Json> cmd_montar_analisar(App app, Json args) {
    const std::string texto = texto_de_montar(Args("montar_analisar", args), "texto");
    std::vector<montar::Musica> biblioteca;
    {
        std::lock_guard lock(BIBLIOTECA_LIDA().mutex);
        biblioteca = BIBLIOTECA_LIDA().musicas;
    }
    std::function<montar::Analise()> analisar = [&] { return montar::analisar(texto, biblioteca); };
    montar::Analise analise = co_await analise_ou_vazia(analisar);
    const HolyricsClient client = current_projector_client(*app.state, 3);
    co_await rt::blocking([&] { primeiras_linhas(client, analise); });
    registrar_analise(analise);
    co_return montar::analise_json(analise);
}

}  // namespace app
