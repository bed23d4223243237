// A fake of the maker's server for the model packages and the usage-log upload:
// "GET /releases/modelos/v2/<name>" serves published files (200, or 206 from the offset
// of a "Range: bytes=N-" request) with scripted faults, and "POST /api/registros"
// checks each upload and answers from a script. HTTPS with a test certificate
// authority, or plain HTTP on 127.0.0.1.
#pragma once

#include "asr_server.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakes {

class ServidorFake {
  public:
    // What the next request for a file meets (taken one per request, in order).
    struct FalhaArquivo {
        enum class Tipo {
            Status,       // `status` with a short body
            IgnoraFaixa,  // 200 with the whole file even when a range was asked
            FaixaErrada,  // 206 whose range starts `extra` bytes after the one asked
            Corta,        // the answer's first `bytes` bytes, then the connection closes
            Maior,        // the file followed by `extra` more bytes
            Cala,         // the first `bytes` bytes, then silence for `espera`
            Demora,       // nothing for `espera`, then the normal answer
            Lento,        // the answer in pieces of `bytes` bytes, `espera` apart
        };
        Tipo tipo = Tipo::Status;
        int status = 404;
        uint64_t bytes = 0;
        uint64_t extra = 0;
        std::chrono::milliseconds espera{0};
    };

    // One request for a file as it arrived.
    struct PedidoArquivo {
        std::string nome;
        std::optional<std::string> range;
        std::optional<std::string> authorization;
    };

    // One upload as it arrived, and what it was answered.
    struct Envio {
        std::string dia, device, motivo;
        std::string raw_query;
        std::optional<std::string> authorization;
        std::optional<std::string> app;  // "x-sb-app"
        std::string content_type;
        std::string corpo;     // as sent
        std::string conteudo;  // the body inflated (empty when it is not gzip)
        bool gzip_valido = false;
        int respondido = 0;  // the status sent, 0 when no answer was given
    };

    // An upload answer; `sem_resposta` closes the connection instead.
    struct RespostaEnvio {
        int status = 200;
        std::string corpo = "{}";
        bool sem_resposta = false;
        std::chrono::milliseconds espera{0};
    };

    struct Opcoes {
        bool tls = false;                 // HTTPS on "localhost" with a fresh test CA
        std::string token = "tok-conta";  // the access token the upload expects
    };

    ServidorFake();
    explicit ServidorFake(Opcoes opcoes);
    ~ServidorFake();
    ServidorFake(const ServidorFake&) = delete;
    ServidorFake& operator=(const ServidorFake&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://localhost:<port>".
    std::string base() const;
    // The certificate file a client must trust (TLS only).
    std::filesystem::path certificado() const;

    void publicar(std::string nome, std::string conteudo);
    void falhar_arquivo(std::string nome, FalhaArquivo falha);
    std::vector<PedidoArquivo> pedidos_de_arquivo() const;

    void responder_envio(RespostaEnvio resposta);  // one per upload, in order; then 200
    std::vector<Envio> envios() const;

    // Wakes silent and slow answers and stops serving.
    void parar();

    struct Estado;

  private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace fakes
