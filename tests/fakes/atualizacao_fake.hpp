// A fake of the maker's release server for the updater: any path can serve a file (with
// or without a length), redirect elsewhere, or stay silent until the fake stops. HTTPS on
// "localhost" with a fresh test certificate authority (point `SSL_CERT_FILE` at
// `certificado()`), or plain HTTP on 127.0.0.1 to show that nothing goes there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

class AtualizacaoFake {
  public:
    explicit AtualizacaoFake(bool tls = true);
    ~AtualizacaoFake();
    AtualizacaoFake(const AtualizacaoFake&) = delete;
    AtualizacaoFake& operator=(const AtualizacaoFake&) = delete;

    // "https://localhost:<port>" or "http://127.0.0.1:<port>".
    std::string base() const;
    std::filesystem::path certificado() const;

    // 200 with the body and its Content-Length.
    void servir(const std::string& caminho, std::string corpo);
    // 200 with the body sent in chunks, without a length.
    void servir_sem_tamanho(const std::string& caminho, std::string corpo);
    // `status` (a redirect) pointing at `destino`.
    void redirecionar(const std::string& caminho, std::string destino, int status = 302);
    // Reads the request and answers nothing until the fake stops.
    void calar(const std::string& caminho);

    // Runs `antes` (on the server's thread) whenever `caminho` is requested, before answering.
    void ao_pedir(const std::string& caminho, std::function<void()> antes);

    // The paths requested, in order.
    std::vector<std::string> pedidos() const;
    void parar();

    struct Estado;

  private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace fakes
