#include "fakes/atualizacao_fake.hpp"

#include "fakes/asr_server.hpp"

#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "testkit.hpp"

namespace fakes {

namespace {

struct Rota {
    enum class Tipo { Arquivo, SemTamanho, Redireciona, Cala } tipo = Tipo::Arquivo;
    std::string corpo;  // the file, or the redirect's destination
    int status = 200;
};

}  // namespace

struct AtualizacaoFake::Estado {
    bool tls = true;
    mutable std::mutex mutex;
    std::condition_variable acordar;
    bool parado = false;
    std::map<std::string, Rota> rotas;
    std::map<std::string, std::function<void()>> ganchos;
    std::vector<std::string> pedidos;
    std::unique_ptr<httplib::Server> servidor;
    std::thread laco;
    uint16_t port = 0;
    testkit::TempDir pasta;

    void atender(const httplib::Request& req, httplib::Response& res) {
        std::optional<Rota> rota;
        std::function<void()> antes;
        {
            std::lock_guard lock(mutex);
            pedidos.push_back(req.path);
            if (auto it = rotas.find(req.path); it != rotas.end()) rota = it->second;
            if (auto it = ganchos.find(req.path); it != ganchos.end()) antes = it->second;
        }
        if (antes) antes();
        if (!rota) {
            res.status = 404;
            return;
        }
        switch (rota->tipo) {
            case Rota::Tipo::Arquivo:
                res.set_content(rota->corpo, "application/octet-stream");
                return;
            case Rota::Tipo::SemTamanho:
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [corpo = rota->corpo](size_t offset, httplib::DataSink& sink) {
                        if (offset >= corpo.size()) {
                            sink.done();
                            return true;
                        }
                        return sink.write(corpo.data() + offset,
                                          std::min<size_t>(4096, corpo.size() - offset));
                    });
                return;
            case Rota::Tipo::Redireciona:
                res.status = rota->status;
                res.set_header("Location", rota->corpo);
                return;
            case Rota::Tipo::Cala: {
                std::unique_lock lock(mutex);
                acordar.wait(lock, [this] { return parado; });
                res.status = 503;
                return;
            }
        }
    }
};

AtualizacaoFake::AtualizacaoFake(bool tls) : estado_(std::make_shared<Estado>()) {
    auto& est = *estado_;
    est.tls = tls;
    if (tls) {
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
        ".*", [&est](const httplib::Request& q, httplib::Response& r) { est.atender(q, r); });
    const int port = est.servidor->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("servidor de atualização falso: sem porta");
    est.port = static_cast<uint16_t>(port);
    est.laco = std::thread([&est] { est.servidor->listen_after_bind(); });
    while (!est.servidor->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AtualizacaoFake::~AtualizacaoFake() {
    parar();
}

void AtualizacaoFake::parar() {
    {
        std::lock_guard lock(estado_->mutex);
        if (estado_->parado) return;
        estado_->parado = true;
    }
    estado_->acordar.notify_all();
    estado_->servidor->stop();
    if (estado_->laco.joinable()) estado_->laco.join();
}

std::string AtualizacaoFake::base() const {
    return (estado_->tls ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(estado_->port);
}

std::filesystem::path AtualizacaoFake::certificado() const {
    return estado_->pasta.path() / "ca.pem";
}

void AtualizacaoFake::servir(const std::string& caminho, std::string corpo) {
    std::lock_guard lock(estado_->mutex);
    estado_->rotas[caminho] = {Rota::Tipo::Arquivo, std::move(corpo)};
}

void AtualizacaoFake::servir_sem_tamanho(const std::string& caminho, std::string corpo) {
    std::lock_guard lock(estado_->mutex);
    estado_->rotas[caminho] = {Rota::Tipo::SemTamanho, std::move(corpo)};
}

void AtualizacaoFake::redirecionar(const std::string& caminho, std::string destino, int status) {
    std::lock_guard lock(estado_->mutex);
    estado_->rotas[caminho] = {Rota::Tipo::Redireciona, std::move(destino), status};
}

void AtualizacaoFake::calar(const std::string& caminho) {
    std::lock_guard lock(estado_->mutex);
    estado_->rotas[caminho] = {Rota::Tipo::Cala, {}};
}

void AtualizacaoFake::ao_pedir(const std::string& caminho, std::function<void()> antes) {
    std::lock_guard lock(estado_->mutex);
    estado_->ganchos[caminho] = std::move(antes);
}

std::vector<std::string> AtualizacaoFake::pedidos() const {
    std::lock_guard lock(estado_->mutex);
    return estado_->pedidos;
}

}  // namespace fakes
