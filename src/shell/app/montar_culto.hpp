// The service-assembly commands that talk to the presentation program: reading the
// song library, analysing a liturgy against it, searching it and sending the list.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <vector>

#include "assembly/montar_analise.hpp"
#include "clients/holyrics.hpp"
#include "shell/app/app.hpp"
#include "shell/app/comandos_internos.hpp"

namespace app {

// The song library last read, for the whole run; empty until the first read.
// Readers hold the lock only to copy it out or for one search.
struct BibliotecaLida {
    std::mutex mutex;
    std::vector<montar::Musica> musicas;
};
BibliotecaLida& BIBLIOTECA_LIDA();

// A client of the configured presentation program, from a copy of the settings.
holyrics::HolyricsClient current_projector_client(AppState& state, double timeout_s);

// A uuid the program gave us, as one segment of a request path: every byte outside
// the unreserved set percent-encoded, and "." or ".." never left as they are.
std::string segmento_de_caminho(std::string_view uuid);

// The failure reply {ok: false, kind, error} of the service-assembly commands; `lenta` is
// true for a reply that began but did not arrive whole in time (kind "offline").
nlohmann::json presenter_error_message(const holyrics::HolyricsError& error, bool propresenter);

// What a read that failed was reading, for the operator's sentence.
struct Lendo {
    std::string lido;   // the reply, as the sentence begins: "A biblioteca de músicas do ..."
    std::string frase;  // for a failure that is no refusal and no reply too large or slow
    std::string entao;  // what followed from it, after the reply's fate (", então ...")
    // The question's refusals come apart from its failures (Holyrics' permission question):
    // none of these is a refusal, though the request's name reads as a permission.
    bool sem_recusa = false;
};
// The failure reply of a read that did not happen: the token, permission and connection
// sentences as for any request, a reply too large (`grande`) or too slow (`lenta`) said as
// such with the reply named, and `lendo.frase` for every other failure (nothing was refused).
nlohmann::json falha_de_leitura(const holyrics::HolyricsError& error, bool propresenter,
                                const Lendo& lendo);

// A text of the service builder as its commands read it: composed (NFC), so that accents
// written as combining marks read as the letters they are and count as one character each,
// and refused (ArgumentoRuim, in the operator's words) past montar::MAX_CARACTERES.
std::string texto_de_montar(const Args& a, std::string_view nome);

rt::asio::awaitable<nlohmann::json> cmd_montar_biblioteca(App app, nlohmann::json);
nlohmann::json montar_procurar(std::string_view q);
// Runs the analysis on the blocking pool; one that fails is logged and gives the
// empty analysis.
rt::asio::awaitable<montar::Analise> analise_ou_vazia(
    const std::function<montar::Analise()>& analisar);
rt::asio::awaitable<nlohmann::json> cmd_montar_analisar(App app, nlohmann::json args);
// The list of montar_enviar's argument itens; a list the reader refuses refuses the call.
std::vector<montar::Envio> itens_enviados(const Args& a);
rt::asio::awaitable<nlohmann::json> cmd_montar_enviar(App app, nlohmann::json args);

}  // namespace app
