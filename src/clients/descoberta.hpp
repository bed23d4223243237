// Set-up checks of a presentation-program address, for the pages that set the program
// up: the settings page's connection test, the first-run guide's probe, and the search
// for Holyrics on the local network and for ProPresenter's port on one host.
//
// Every body here reports the outside world's problems inside its result, never as a
// failure; each call builds its own short-lived clients and keeps nothing.
//
//     auto r = co_await descoberta::test_connection("127.0.0.1", 8091, token, "holyrics");
//     auto g = co_await descoberta::holyrics_probe("", "8091", token);
//     auto d = co_await descoberta::propresenter_discover("");
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace processos {
struct Processo;
}

namespace descoberta {

template <class T>
using Tarefa = boost::asio::awaitable<T>;

// The Holyrics API Server's default port.
inline constexpr uint16_t kPortaHolyrics = 8091;

// The operator's `port` argument: a text of decimal digits (blanks around it and one
// leading "+" allowed) or a JSON integer, from 0 to 65535; anything else is nothing.
std::optional<uint16_t> port_from_arg(const nlohmann::json& port);

// The host, without surrounding white space, is empty, "127.0.0.1", "localhost" or "::1".
bool is_local_host(std::string_view host);

// What answers at an address, asked without a token.
enum class ProbeOutcome {
    Api,           // the Holyrics API Server (a refusal counts: it has the API's form)
    OtherProgram,  // something speaking HTTP that is not the API
    NoAnswer,      // no HTTP answer at all
    Slow,          // an HTTP answer began but did not arrive whole in time
};
Tarefa<ProbeOutcome> probe_holyrics_at(std::string host, uint16_t port);

// Whether a running process is Holyrics itself, by the program it runs (not by any
// word of its arguments: an editor on "holyrics.txt" is not Holyrics). The program's
// name, or its first argument's file name, is "holyrics" in any case (".exe" under
// Wine); or a Java runtime runs a jar whose file name starts with "holyrics".
bool e_o_holyrics(const processos::Processo& processo);
// Whether Holyrics runs on this computer, from the system's process list. Blocking.
bool running_apps_scan();

using Ipv4 = std::array<uint8_t, 4>;
std::string dotted(const Ipv4& address);

// This computer's IPv4 address on the way out (the system's choice of source address
// for a public destination; nothing is sent). Nothing without a route, or when that
// address is a loopback one or the unspecified 0.0.0.0.
std::optional<Ipv4> local_ipv4();

// What the commands ask of this computer; tests put stand-ins here.
struct Sistema {
    std::function<bool()> holyrics_roda = running_apps_scan;
    std::function<std::optional<Ipv4>()> ipv4_local = local_ipv4;
};

// Whether the host names this computer: one of the spellings of `is_local_host`, any
// loopback address, or this computer's own address on the local network.
bool e_este_computador(std::string_view host, const Sistema& sistema = {});

// The settings page's test of the address, port, token and program the operator typed:
// {ok, missing, presenting}, {ok: false, missing} or {ok: false, kind, error}. `kind` is
// "offline" (no answer; with `lenta` true when an answer began but did not finish in
// time), "other" (another program's port), "token" or "api" (an error of the program's
// own; with `grande` true when the answer was too large to read).
Tarefa<nlohmann::json> test_connection(std::string host, nlohmann::json port, std::string token,
                                       std::optional<std::string> projetor);

// The first-run guide's questions about Holyrics at an address: {local, running, api,
// found_port, other_program, port, token, missing, required, presenting, resposta, erro}.
// `local` holds for any address of this computer (a loopback address or this computer's
// own); `running` is true whenever the API answers there, whatever the process list
// shows. `resposta` says what could not be read of an answer: "lenta" (the asked port
// began to answer and did not finish in time, or so did the token check), "grande" or
// "erro" (the token check's answer was too large, or an error of Holyrics' own); `erro` is
// the token check's message when it failed so, null otherwise.
Tarefa<nlohmann::json> holyrics_probe(std::string host, nlohmann::json port, std::string token,
                                      Sistema sistema = {});

// The address and port when a TCP connection opens there within 700 ms and the Holyrics
// API answers on it.
Tarefa<std::optional<std::pair<Ipv4, uint16_t>>> probe_host(Ipv4 address, uint16_t port);

// Holyrics on every host of this computer's /24 block, on the given port and on 8091:
// {found: [{host, port, this_pc}], me} or {found: [], error}.
Tarefa<nlohmann::json> holyrics_discover(nlohmann::json port, Sistema sistema = {});

// How a port scan of one host connects: the time-out of one attempt and how many
// attempts may run at once.
struct Limites {
    std::chrono::milliseconds timeout;
    std::size_t concurrency;
    friend bool operator==(const Limites&, const Limites&) = default;
};
// This computer: 150 ms and 1,024 at once; any other host: 300 ms and 400.
Limites limites_para(std::string_view host);

// A host's addresses as numeric texts, in the system's order; none when it has none.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> resolve(const std::string& host);  // blocking

// The ports a scan tries, `first` to `last` included: every port above the system's
// reserved ones unless a test narrows it.
struct Faixa {
    uint16_t first = 1024;
    uint16_t last = 65535;
};

// The open TCP ports of a host within `faixa`, in ascending order. The host is resolved
// once for the whole scan. Fewer attempts run at once than `limites` allow when this
// process is short of open files.
Tarefa<std::vector<uint16_t>> propresenter_procurar(std::string host, Limites limites,
                                                    Resolver resolver = resolve, Faixa faixa = {});

// ProPresenter's network API on one host ("" is this computer): {found: true, host,
// port, name} for the lowest open port that answers as it, else {found: false, host}.
Tarefa<nlohmann::json> propresenter_discover(std::string host, Faixa faixa = {});

}  // namespace descoberta
