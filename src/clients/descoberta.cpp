#include "clients/descoberta.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include "clients/holyrics.hpp"
#include "clients/holyrics_limites.hpp"
#include "foundation/json.hpp"
#include "foundation/rt.hpp"
#include "foundation/text.hpp"
#include "platform/processos.hpp"

namespace descoberta {
namespace {

using holyrics::HolyricsClient;
using holyrics::HolyricsError;
using holyrics::Projetor;
using nlohmann::json;
using tcp = rt::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kHostPadrao = "127.0.0.1";
constexpr std::string_view kNaoEApi = "não é a API";

// Ports where Holyrics' API Server usually is, searched in this order when Holyrics runs
// here but does not answer on the port asked for.
constexpr std::array<uint16_t, 9> kPortasUsuais = {8091, 8090, 8092, 8093, 8094,
                                                   8095, 8080, 8088, 8089};

// Request limits of one client, in seconds.
constexpr double kPrazoTeste = 2.0;
constexpr double kPrazoSonda = 0.8;
constexpr double kPrazoToken = 1.5;
constexpr double kPrazoVersao = 0.8;

constexpr auto kPrazoConexaoHolyrics = 700ms;
// Files kept free for the rest of the program while a scan holds its connections.
constexpr std::size_t kReservaDeArquivos = 128;

// The text without leading and trailing white space (Unicode White_Space).
std::string_view aparar(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool contem(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<uint16_t> port_from_text(std::string_view text) {
    std::string_view t = aparar(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The name of what is on screen, or null when nothing is or the question failed.
Tarefa<json> presenting(HolyricsClient client) {
    auto on_screen = co_await holyrics::current_presentation(std::move(client), false);
    if (!on_screen || !*on_screen) co_return json(nullptr);
    co_return json((*on_screen)->name);
}

json falha(std::string_view kind, std::string error) {
    return json{{"ok", false}, {"kind", kind}, {"error", std::move(error)}};
}

// A failed test says what happened: no answer ("offline", with `lenta` when an answer
// began but did not finish in time), another program on the port ("other"), a token the
// program does not know ("token"), or an answer that is an error of the program's own
// ("api", with `grande` when it was too large to read).
json falha_do_teste(Projetor projetor, uint16_t port, const HolyricsError& e) {
    if (e.is_network()) {
        json r = falha("offline", e.message());
        if (holyrics::e_lenta_demais(e)) r["lenta"] = true;
        return r;
    }
    const std::string porta = "A porta " + std::to_string(port) + " é de outro programa, ";
    if (contem(e.message(), kNaoEApi))
        return falha("other", projetor == Projetor::Holyrics
                                  ? porta +
                                        "não do Holyrics (o vMix usa a 8088). Use a porta do "
                                        "API Server do Holyrics, normalmente 8091."
                                  : porta +
                                        "não do ProPresenter. Use a porta que o ProPresenter "
                                        "mostra em Configurações › Rede.");
    if (e.kind() == "token") return falha("token", e.message());
    json r = falha("api", e.message());
    if (holyrics::e_grande_demais(e)) r["grande"] = true;
    return r;
}

// What the probe could not read of an answer: "lenta" (it began but did not finish in
// time), "grande" (too large to read) or "erro" (an error of the program's own), or null.
json resposta_do_erro(const HolyricsError& e) {
    if (holyrics::e_lenta_demais(e)) return "lenta";
    if (e.is_network()) return nullptr;
    return holyrics::e_grande_demais(e) ? "grande" : "erro";
}

// ---- TCP connections --------------------------------------------------------------------

// Whether the kernel has finished connecting `fd`. Reads nothing the pending connect
// still needs (SO_ERROR would be cleared by a read).
bool conectado(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

// Whether a TCP connection opens to `ep` before `deadline`; it is closed at once. The
// time-out runs on the steady clock: these are real connections.
Tarefa<bool> conecta(tcp::endpoint ep, std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await rt::asio::this_coro::executor;
    auto socket = std::make_shared<tcp::socket>(ex);
    // The timer's handler runs on this coroutine's executor, so it never races with it;
    // it owns the socket, which may outlive the coroutine until the handler has run.
    rt::asio::steady_timer timer(ex, deadline);
    timer.async_wait([socket](const boost::system::error_code& ec) {
        if (ec) return;
        // On a busy computer this handler can run well after the kernel finished the
        // handshake; a connected socket is an open port, whatever the clock says.
        if (conectado(socket->native_handle())) return;
        boost::system::error_code ignored;
        socket->close(ignored);
    });
    auto [ec] = co_await socket->async_connect(ep, rt::asio::as_tuple(rt::asio::use_awaitable));
    timer.cancel();
    if (ec) co_return false;
    // Asked for a port of the ephemeral range on this computer, a socket may be given that
    // very port as its own and connect to itself; nothing listens there.
    boost::system::error_code local_ec;
    const tcp::endpoint local = socket->local_endpoint(local_ec);
    co_return !local_ec && local != ep;
}

// Whether a connection opens to one of the addresses (tried in order) on `port` within
// `prazo` in all.
Tarefa<bool> abre_com_prazo(std::shared_ptr<const std::vector<tcp::endpoint>> destinos,
                            uint16_t port, std::chrono::milliseconds prazo) {
    const auto deadline = std::chrono::steady_clock::now() + prazo;
    for (tcp::endpoint ep : *destinos) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        ep.port(port);
        if (co_await conecta(ep, deadline)) co_return true;
    }
    co_return false;
}

// Cancels the tasks it holds when dropped, so that a cancelled command stops its scan.
template <class T>
struct Tarefas {
    std::vector<rt::Task<T>> lista;
    ~Tarefas() {
        for (auto& t : lista) t.cancel();
    }
};

// ---- Port scan ----------------------------------------------------------------------------

struct Varredura {
    std::shared_ptr<const std::vector<tcp::endpoint>> destinos;
    std::chrono::milliseconds prazo;
    uint16_t primeira = 0;
    std::atomic<std::size_t> proxima{0};
    std::vector<uint8_t> aberta;  // one per port of the range
};

// Takes the next port to try until none is left. As many of these run as attempts may
// run at once, so no more sockets are open than that.
Tarefa<void> varre(std::shared_ptr<Varredura> v) {
    for (std::size_t i; (i = v->proxima.fetch_add(1)) < v->aberta.size();) {
        const auto port = static_cast<uint16_t>(v->primeira + i);
        if (co_await abre_com_prazo(v->destinos, port, v->prazo)) v->aberta[i] = 1;
    }
}

std::vector<tcp::endpoint> endpoints(const std::vector<std::string>& addresses) {
    std::vector<tcp::endpoint> out;
    for (const auto& a : addresses) {
        boost::system::error_code ec;
        const auto ip = rt::asio::ip::make_address(a, ec);
        if (!ec) out.emplace_back(ip, 0);
    }
    return out;
}

// The version question to one port: the name ProPresenter gives, when it answers as it.
Tarefa<std::optional<std::string>> versao_propresenter(std::string host, uint16_t port) {
    const auto client = HolyricsClient::with(Projetor::ProPresenter, host, port, "", kPrazoVersao);
    std::string path = "/version";
    auto reply = co_await holyrics::propresenter_get_json(client, std::move(path));
    if (!reply) co_return std::nullopt;
    co_return holyrics::propresenter_da_versao(*reply);
}

}  // namespace

std::optional<uint16_t> port_from_arg(const json& port) {
    if (port.is_string()) return port_from_text(port.get_ref<const std::string&>());
    return ::json::as_unsigned<uint16_t>(port);
}

bool is_local_host(std::string_view host) {
    const std::string_view h = aparar(host);
    return h.empty() || h == "127.0.0.1" || h == "localhost" || h == "::1";
}

bool e_este_computador(std::string_view host, const Sistema& sistema) {
    if (is_local_host(host)) return true;
    boost::system::error_code ec;
    const auto ip = rt::asio::ip::make_address(std::string(host), ec);
    if (ec) return false;
    if (ip.is_loopback()) return true;
    const auto me = sistema.ipv4_local();
    return me && ip.is_v4() && ip.to_v4().to_bytes() == *me;
}

Tarefa<ProbeOutcome> probe_holyrics_at(std::string host, uint16_t port) {
    const auto client = HolyricsClient::with(Projetor::Holyrics, host, port, "", kPrazoSonda);
    std::string action = "CheckPermissions";
    json body = {{"actions", "GetLyrics"}};
    const auto r = co_await holyrics::holyrics_call(client, std::move(action), std::move(body));
    if (r) co_return ProbeOutcome::Api;
    if (holyrics::e_lenta_demais(r.error())) co_return ProbeOutcome::Slow;
    if (r.error().is_network()) co_return ProbeOutcome::NoAnswer;
    co_return contem(r.error().message(), kNaoEApi) ? ProbeOutcome::OtherProgram
                                                    : ProbeOutcome::Api;
}

namespace {

// The file name at the end of a path, Linux's or Windows' (a program run under Wine).
std::string_view nome_do_arquivo(std::string_view caminho) {
    const std::size_t barra = caminho.find_last_of("/\\");
    return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

bool programa_holyrics(std::string_view nome) {
    std::string n = ascii_lower(nome_do_arquivo(nome));
    if (n.ends_with(".exe")) n.resize(n.size() - 4);
    return n == "holyrics";
}

bool jar_holyrics(std::string_view argumento) {
    const std::string n = ascii_lower(nome_do_arquivo(argumento));
    return n.starts_with("holyrics") && n.ends_with(".jar");
}

}  // namespace

bool e_o_holyrics(const processos::Processo& p) {
    if (p.argumentos.empty()) return false;
    if (programa_holyrics(p.nome) || programa_holyrics(p.argumentos.front())) return true;
    const bool java = p.nome == "java" || nome_do_arquivo(p.argumentos.front()) == "java";
    return java && std::any_of(p.argumentos.begin() + 1, p.argumentos.end(), jar_holyrics);
}

bool running_apps_scan() {
    const auto lista = processos::em_execucao();
    return std::any_of(lista.begin(), lista.end(), e_o_holyrics);
}

std::string dotted(const Ipv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<Ipv4> local_ipv4() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // A public resolver's address: connecting a UDP socket only picks the route.
    sockaddr_in publico{};
    publico.sin_family = AF_INET;
    publico.sin_port = htons(80);
    inet_pton(AF_INET, "1.1.1.1", &publico.sin_addr);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    const bool ok =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&publico), sizeof publico) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) == 0;
    ::close(fd);
    if (!ok || mine.sin_family != AF_INET) return std::nullopt;
    const uint32_t host_order = ntohl(mine.sin_addr.s_addr);
    const Ipv4 a = {static_cast<uint8_t>(host_order >> 24), static_cast<uint8_t>(host_order >> 16),
                    static_cast<uint8_t>(host_order >> 8), static_cast<uint8_t>(host_order)};
    // A loopback address is no network; neither is the unspecified one, which the system
    // reports when its only route out has no usable source address.
    if (a[0] == 127 || a[0] == 0) return std::nullopt;
    return a;
}

Tarefa<json> test_connection(std::string host, json port_arg, std::string token,
                             std::optional<std::string> projetor_arg) {
    const auto port = port_from_arg(port_arg);
    if (!port) co_return falha("offline", "Porta inválida.");
    if (aparar(host).empty()) host = kHostPadrao;
    const Projetor projetor = Projetor::from_setting(projetor_arg.value_or(""));
    const auto client = HolyricsClient::with(projetor, host, *port, token, kPrazoTeste);
    const auto faltam = co_await holyrics::holyrics_check_permissions(client);
    if (!faltam) co_return falha_do_teste(projetor, *port, faltam.error());
    if (!faltam->empty()) co_return json{{"ok", false}, {"missing", *faltam}};
    json nome = co_await presenting(client);
    co_return json{{"ok", true}, {"missing", json::array()}, {"presenting", std::move(nome)}};
}

Tarefa<json> holyrics_probe(std::string host_arg, json port_arg, std::string token,
                            Sistema sistema) {
    std::string host(aparar(host_arg));
    if (host.empty()) host = kHostPadrao;
    const uint16_t port = port_from_arg(port_arg).value_or(kPortaHolyrics);
    // Any address of this computer, however it is typed, is asked about as this computer.
    const bool local = e_este_computador(host, sistema);

    json running = nullptr;
    bool roda = false;
    if (local) {
        try {
            roda = co_await rt::blocking(std::move(sistema.holyrics_roda));
        } catch (const std::exception&) {
            roda = false;
        }
        running = roda;
    }

    const ProbeOutcome asked = co_await probe_holyrics_at(host, port);
    bool api = asked == ProbeOutcome::Api;
    std::optional<uint16_t> found_port;
    if (!api && local && roda)
        for (uint16_t p : kPortasUsuais) {
            if (p == port) continue;
            if (co_await probe_holyrics_at(host, p) != ProbeOutcome::Api) continue;
            found_port = p;
            api = true;
            break;
        }
    const bool other_program = asked == ProbeOutcome::OtherProgram && !found_port;
    json resposta = asked == ProbeOutcome::Slow && !found_port ? json("lenta") : json(nullptr);
    json erro = nullptr;

    const bool sem_token = aparar(token).empty();
    std::string estado = sem_token ? "empty" : "unknown";
    json missing = json::array();
    json nome = nullptr;
    if (api && !sem_token) {
        const auto client = HolyricsClient::with(Projetor::Holyrics, host,
                                                 found_port.value_or(port), token, kPrazoToken);
        const auto faltam = co_await holyrics::holyrics_check_permissions(client);
        if (faltam) {
            estado = "ok";
            missing = *faltam;
            if (faltam->empty()) nome = co_await presenting(client);
        } else if (contem(faltam.error().message(), kNaoEApi)) {
            api = false;
        } else if (faltam.error().kind() == "token") {
            estado = "invalid";
        } else {
            // The token could not be checked: the page says why.
            resposta = resposta_do_erro(faltam.error());
            if (!resposta.is_null()) erro = faltam.error().message();
        }
    }

    // An API that answers on this computer is Holyrics open here, whatever the process list
    // says (a launcher, a sandbox or a Java wrapper may hide its name).
    if (api && local) running = true;

    co_return json{{"local", local},
                   {"running", std::move(running)},
                   {"api", api},
                   {"found_port", found_port ? json(*found_port) : json(nullptr)},
                   {"other_program", other_program},
                   {"port", port},
                   {"token", estado},
                   {"missing", std::move(missing)},
                   {"required", holyrics::ACOES_NECESSARIAS},
                   {"presenting", std::move(nome)},
                   {"resposta", std::move(resposta)},
                   {"erro", std::move(erro)}};
}

Tarefa<std::optional<std::pair<Ipv4, uint16_t>>> probe_host(Ipv4 address, uint16_t port) {
    const std::string host = dotted(address);
    auto destino = std::make_shared<const std::vector<tcp::endpoint>>(
        1, tcp::endpoint(rt::asio::ip::make_address_v4(host), port));
    if (!co_await abre_com_prazo(std::move(destino), port, kPrazoConexaoHolyrics))
        co_return std::nullopt;
    if (co_await probe_holyrics_at(host, port) != ProbeOutcome::Api) co_return std::nullopt;
    co_return std::pair(address, port);
}

Tarefa<json> holyrics_discover(json port_arg, Sistema sistema) {
    const uint16_t asked = port_from_arg(port_arg).value_or(kPortaHolyrics);
    std::vector<uint16_t> ports = {asked};
    if (asked != kPortaHolyrics) ports.push_back(kPortaHolyrics);

    const std::optional<Ipv4> me = sistema.ipv4_local();
    if (!me)
        co_return json{{"found", json::array()},
                       {"error", "Este computador não está numa rede local."}};

    auto ex = co_await rt::asio::this_coro::executor;
    Tarefas<std::optional<std::pair<Ipv4, uint16_t>>> tarefas;
    for (int n = 1; n <= 254; ++n)
        for (uint16_t p : ports) {
            Ipv4 address = *me;
            address[3] = static_cast<uint8_t>(n);
            tarefas.lista.push_back(rt::spawn(ex, probe_host(address, p)));
        }

    json found = json::array();
    for (auto& t : tarefas.lista) {
        auto r = co_await t.join();
        if (!r || !*r) continue;
        const auto& [address, p] = **r;
        const bool this_pc = address == *me;
        found.push_back(json{{"host", this_pc ? std::string(kHostPadrao) : dotted(address)},
                             {"port", p},
                             {"this_pc", this_pc}});
    }
    co_return json{{"found", std::move(found)}, {"me", dotted(*me)}};
}

Limites limites_para(std::string_view host) {
    if (is_local_host(host)) return {150ms, 1024};
    return {300ms, 400};
}

std::vector<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return {};
    std::vector<std::string> out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        std::string address;
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) address = text;
            if (!address.empty() && in6->sin6_scope_id != 0)
                address += "%" + std::to_string(in6->sin6_scope_id);
        }
        if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(std::move(address));
    }
    ::freeaddrinfo(list);
    return out;
}

Tarefa<std::vector<uint16_t>> propresenter_procurar(std::string host, Limites limites,
                                                    Resolver resolver, Faixa faixa) {
    auto job = [&] { return endpoints(resolver(host)); };
    auto destinos = std::make_shared<const std::vector<tcp::endpoint>>(co_await rt::blocking(job));
    if (destinos->empty()) co_return std::vector<uint16_t>{};

    auto v = std::make_shared<Varredura>();
    v->destinos = std::move(destinos);
    v->prazo = limites.timeout;
    v->primeira = faixa.first;
    if (faixa.first <= faixa.last) v->aberta.assign(std::size_t{faixa.last} - faixa.first + 1, 0);
    const std::size_t at_once = std::clamp<std::size_t>(
        std::min(processos::open_file_headroom(kReservaDeArquivos), v->aberta.size()), 1,
        std::max<std::size_t>(limites.concurrency, 1));
    auto ex = co_await rt::asio::this_coro::executor;
    Tarefas<void> tarefas;
    for (std::size_t i = 0; i < at_once; ++i) tarefas.lista.push_back(rt::spawn(ex, varre(v)));
    for (auto& t : tarefas.lista) (void)co_await t.join();

    std::vector<uint16_t> open;
    for (std::size_t i = 0; i < v->aberta.size(); ++i)
        if (v->aberta[i]) open.push_back(static_cast<uint16_t>(v->primeira + i));
    co_return open;
}

Tarefa<json> propresenter_discover(std::string host_arg, Faixa faixa) {
    std::string host(aparar(host_arg));
    if (host.empty()) host = kHostPadrao;
    const auto open = co_await propresenter_procurar(host, limites_para(host), resolve, faixa);
    for (uint16_t port : open) {
        const auto nome = co_await versao_propresenter(host, port);
        if (!nome) continue;
        co_return json{{"found", true},
                       {"host", host},
                       {"port", port},
                       {"name", nome->empty() ? std::string("ProPresenter") : *nome}};
    }
    co_return json{{"found", false}, {"host", host}};
}

}  // namespace descoberta
