#include "fakes/servidor_fake.hpp"

#include "fakes/http_fake.hpp"

#include <httplib.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testkit.hpp"

namespace fakes {

namespace {

constexpr std::string_view kPrefixo = "/releases/modelos/v2/";

std::optional<std::string> inflar(const std::string& corpo) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(corpo.data()));
    z.avail_in = static_cast<uInt>(corpo.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool fim = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!fim) return std::nullopt;
    return out;
}

std::optional<std::string> cabecalho(const httplib::Request& req, const char* nome) {
    if (!req.has_header(nome)) return std::nullopt;
    return req.get_header_value(nome);
}

// "bytes=N-": N.
std::optional<uint64_t> inicio_pedido(const std::optional<std::string>& range) {
    if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
    const std::string n = range->substr(6, range->size() - 7);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(n);
}

}  // namespace

struct ServidorFake::Estado {
    Opcoes opcoes;
    mutable std::mutex mutex;
    std::condition_variable acordar;
    bool parado = false;
    std::map<std::string, std::string> arquivos;
    std::map<std::string, std::deque<FalhaArquivo>> falhas;
    std::vector<PedidoArquivo> pedidos;
    std::deque<RespostaEnvio> respostas;
    std::vector<Envio> envios;
    std::unique_ptr<httplib::Server> servidor;
    std::thread laco;
    uint16_t port = 0;
    testkit::TempDir pasta;

    // Waits `d` of real time, less when the fake stops; false when it stopped.
    bool esperar(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !acordar.wait_for(lock, d, [this] { return parado; });
    }

    void servir_arquivo(const httplib::Request& req, httplib::Response& res);
    void receber_envio(const httplib::Request& req, httplib::Response& res);
};

namespace {

// How a body is streamed: `cortar_em` ends the connection there, `calar_em` goes silent
// there for `espera` first, `pedaco` and `pausa` pace it.
struct Ritmo {
    std::optional<uint64_t> cortar_em, calar_em;
    std::chrono::milliseconds espera{0};
    std::size_t pedaco = 16384;
    std::chrono::milliseconds pausa{0};
};

void em_pedacos(httplib::Response& res, ServidorFake::Estado& est, std::string corpo, Ritmo r) {
    const std::size_t total = corpo.size();
    res.set_content_provider(
        total, "application/octet-stream",
        [&est, corpo = std::move(corpo), r](size_t offset, size_t length, httplib::DataSink& sink) {
            const auto& [cortar_em, calar_em, espera, pedaco, pausa] = r;
            if (cortar_em && offset >= *cortar_em) return false;
            if (calar_em && offset >= *calar_em) {
                est.esperar(espera);
                return false;
            }
            if (offset > 0 && pausa.count() > 0 && !est.esperar(pausa)) return false;
            std::size_t n = std::min<std::size_t>(length, pedaco);
            for (auto limite : {cortar_em, calar_em})
                if (limite && offset < *limite) n = std::min<std::size_t>(n, *limite - offset);
            return sink.write(corpo.data() + offset, n);
        });
}

}  // namespace

void ServidorFake::Estado::servir_arquivo(const httplib::Request& req, httplib::Response& res) {
    // The answer is this fake's own; the library must not cut it by the Range header.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string nome = req.path.substr(kPrefixo.size());
    const auto range = cabecalho(req, "Range");
    std::optional<std::string> conteudo;
    std::optional<FalhaArquivo> falha;
    {
        std::lock_guard lock(mutex);
        pedidos.push_back({nome, range, cabecalho(req, "Authorization")});
        if (auto it = arquivos.find(nome); it != arquivos.end()) conteudo = it->second;
        if (auto it = falhas.find(nome); it != falhas.end() && !it->second.empty()) {
            falha = it->second.front();
            it->second.pop_front();
        }
    }
    using T = FalhaArquivo::Tipo;
    if (falha && falha->tipo == T::Demora && !esperar(falha->espera)) return;
    if (falha && falha->tipo == T::Status) {
        res.status = falha->status;
        res.set_content("{\"error\":\"falha\"}", "application/json");
        return;
    }
    if (!conteudo) {
        res.status = 404;
        res.set_content("{\"error\":\"não encontrado\"}", "application/json");
        return;
    }
    uint64_t inicio = inicio_pedido(range).value_or(0);
    if (falha && falha->tipo == T::IgnoraFaixa) inicio = 0;
    if (falha && falha->tipo == T::FaixaErrada) inicio += falha->extra;
    if (inicio > conteudo->size()) {
        res.status = 416;
        return;
    }
    const bool parcial = range && inicio_pedido(range) && !(falha && falha->tipo == T::IgnoraFaixa);
    res.status = parcial ? 206 : 200;
    if (parcial)
        res.set_header("Content-Range", "bytes " + std::to_string(inicio) + "-" +
                                            std::to_string(conteudo->size() - 1) + "/" +
                                            std::to_string(conteudo->size()));
    std::string corpo = conteudo->substr(inicio);
    if (falha && falha->tipo == T::Maior) corpo.append(falha->extra, 'x');
    Ritmo ritmo;
    if (falha && falha->tipo == T::Corta) ritmo.cortar_em = falha->bytes;
    if (falha && falha->tipo == T::Cala) {
        ritmo.calar_em = falha->bytes;
        ritmo.espera = falha->espera;
    }
    if (falha && falha->tipo == T::Lento) {
        ritmo.pedaco = static_cast<std::size_t>(std::max<uint64_t>(1, falha->bytes));
        ritmo.pausa = falha->espera;
    }
    em_pedacos(res, *this, std::move(corpo), ritmo);
}

void ServidorFake::Estado::receber_envio(const httplib::Request& req, httplib::Response& res) {
    Envio e;
    e.dia = req.get_param_value("dia");
    e.device = req.get_param_value("device");
    e.motivo = req.get_param_value("motivo");
    if (auto q = req.target.find('?'); q != std::string::npos)
        e.raw_query = req.target.substr(q + 1);
    e.authorization = cabecalho(req, "Authorization");
    e.app = cabecalho(req, "x-sb-app");
    e.content_type = req.get_header_value("Content-Type");
    e.corpo = req.body;
    if (auto inflado = inflar(req.body)) {
        e.conteudo = std::move(*inflado);
        e.gzip_valido = true;
    }
    RespostaEnvio r;
    {
        std::lock_guard lock(mutex);
        if (!respostas.empty()) {
            r = respostas.front();
            respostas.pop_front();
        }
    }
    // The server's own checks come before any scripted answer.
    if (e.authorization != "Bearer " + opcoes.token) {
        r = {401, "{\"error\":\"credencial inválida\"}"};
    } else if (e.content_type != "application/gzip" || !e.gzip_valido) {
        r = {400, "{\"error\":\"corpo inválido\"}"};
    } else if (e.dia.empty() || e.device.empty() || e.motivo.empty()) {
        r = {400, "{\"error\":\"faltam parâmetros\"}"};
    }
    if (r.espera.count() > 0 && !esperar(r.espera)) r.sem_resposta = true;
    e.respondido = r.sem_resposta ? 0 : r.status;
    {
        std::lock_guard lock(mutex);
        envios.push_back(e);
    }
    // One connection per upload, so that a connection closed without an answer is
    // not a reused one (which the client would retry on its own).
    res.set_header("Connection", "close");
    if (r.sem_resposta) {
        hang_up(port, req.remote_port);
        return;
    }
    res.status = r.status;
    if (!r.corpo.empty()) res.set_content(r.corpo, "application/json");
}

ServidorFake::ServidorFake() : ServidorFake(Opcoes{}) {}

ServidorFake::ServidorFake(Opcoes opcoes) : estado_(std::make_shared<Estado>()) {
    auto& est = *estado_;
    est.opcoes = std::move(opcoes);
    if (est.opcoes.tls) {
        const TestCertificate cert = make_certificate({"localhost", "127.0.0.1"});
        const auto crt = est.pasta.path() / "ca.pem";
        const auto key = est.pasta.path() / "chave.pem";
        std::ofstream(crt) << cert.cert_pem;
        std::ofstream(key) << cert.key_pem;
        est.servidor = std::make_unique<httplib::SSLServer>(crt.c_str(), key.c_str());
    } else {
        est.servidor = std::make_unique<httplib::Server>();
    }
    est.servidor->Get(
        std::string(kPrefixo) + "(.+)",
        [&est](const httplib::Request& q, httplib::Response& r) { est.servir_arquivo(q, r); });
    est.servidor->Post("/api/registros", [&est](const httplib::Request& q, httplib::Response& r) {
        est.receber_envio(q, r);
    });
    const int port = est.servidor->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("servidor falso: sem porta");
    est.port = static_cast<uint16_t>(port);
    est.laco = std::thread([&est] { est.servidor->listen_after_bind(); });
    while (!est.servidor->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorFake::~ServidorFake() {
    parar();
}

void ServidorFake::parar() {
    {
        std::lock_guard lock(estado_->mutex);
        estado_->parado = true;
    }
    estado_->acordar.notify_all();
    estado_->servidor->stop();
    if (estado_->laco.joinable()) estado_->laco.join();
}

uint16_t ServidorFake::port() const {
    return estado_->port;
}

std::string ServidorFake::base() const {
    return (estado_->opcoes.tls ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(estado_->port);
}

std::filesystem::path ServidorFake::certificado() const {
    return estado_->pasta.path() / "ca.pem";
}

void ServidorFake::publicar(std::string nome, std::string conteudo) {
    std::lock_guard lock(estado_->mutex);
    estado_->arquivos[std::move(nome)] = std::move(conteudo);
}

void ServidorFake::falhar_arquivo(std::string nome, FalhaArquivo falha) {
    std::lock_guard lock(estado_->mutex);
    estado_->falhas[std::move(nome)].push_back(falha);
}

std::vector<ServidorFake::PedidoArquivo> ServidorFake::pedidos_de_arquivo() const {
    std::lock_guard lock(estado_->mutex);
    return estado_->pedidos;
}

void ServidorFake::responder_envio(RespostaEnvio resposta) {
    std::lock_guard lock(estado_->mutex);
    estado_->respostas.push_back(std::move(resposta));
}

std::vector<ServidorFake::Envio> ServidorFake::envios() const {
    std::lock_guard lock(estado_->mutex);
    return estado_->envios;
}

}  // namespace fakes
