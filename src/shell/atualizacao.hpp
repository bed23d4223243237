// The program's self-update on Linux: the release manifest on the maker's server, the
// package download over HTTPS only, its minisign signature checked with libsodium, and
// the install that puts the new executable in place of the running one.
//
//     auto a = atualizacao::Atualizador::construir(config);      // the key and address checked
//     auto found = co_await a->verificar(cancel);                // nullopt: nothing newer
//     auto bytes = co_await a->baixar(*found->value(), progresso);
//     if (auto ok = a->conferir(update, *bytes); ok) a->instalar(update, *bytes);
//
// The manifest, one JSON object:
//
//     {"version": "3.9.0", "notes": "...",
//      "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text>"}}}
//
// A release is signed with `minisign -S -m <package> -t "sambriquel linux-x86_64 3.9.0"`:
// the trusted comment names the product, the platform and the version, and the global
// signature covers it, so that a package signed for an older version (or another
// platform) is refused when a manifest offers it as this one.
#pragma once

#include "foundation/net.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atualizacao {

// A semantic version, read strictly: MAJOR.MINOR.PATCH without leading zeros, then an
// optional "-pre.release" and "+build" of dot-separated [0-9A-Za-z-] identifiers; at
// most 64 characters. Such a text is safe as part of a file name.
struct Versao {
    uint64_t maior = 0, menor = 0, correcao = 0;
    std::vector<std::string> pre;  // pre-release identifiers
};
std::optional<Versao> ler_versao(std::string_view texto);
// Below zero, zero or above zero as `a` precedes, equals or follows `b` (build ignored).
int comparar(const Versao& a, const Versao& b);

// A minisign public key: its 8-byte id and its Ed25519 key.
struct Chave {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> publica{};
};
// From the Base64 encoding of a minisign public-key file (a comment line, the key line).
std::expected<Chave, std::string> ler_chave(std::string_view base64);

// The trusted comment a release's signature must carry.
std::string comentario_confiavel(std::string_view plataforma, std::string_view versao);

// Checks `dados` against a minisign signature file's text (the prehashed "ED" and the
// legacy "Ed" kinds): the key id, the signature of the data, the global signature over
// the trusted comment, and that comment being exactly `comentario`.
std::expected<void, std::string> conferir_assinatura(const Chave& chave, std::string_view dados,
                                                     std::string_view assinatura,
                                                     std::string_view comentario);

// An update that a check found.
struct Atualizacao {
    std::string atual = {};  // the running version
    std::string nova = {};   // the manifest's version
    std::string notas = {};  // "" when the manifest has none
    std::string url = {};
    std::string assinatura = {};
};

// Reads a manifest for one platform; `atual` is the running version, copied in.
std::expected<Atualizacao, std::string> ler_manifesto(std::string_view texto,
                                                      std::string_view plataforma,
                                                      std::string_view atual);

// Whether a text is an https address.
bool https(std::string_view url);

struct Config {
    std::string manifesto;  // https address of the manifest
    std::string chave;      // Base64 of the minisign public-key file
    std::string plataforma = "linux-x86_64";
    std::string versao_atual;
    std::filesystem::path executavel;  // the file an install replaces
    net::Options http_manifesto{.timeout = std::chrono::seconds(15),
                                .max_body = std::size_t{1} << 20};
    net::Options http_pacote{.timeout = std::chrono::milliseconds(0),
                             .connect_timeout = std::chrono::seconds(15),
                             .stall_timeout = std::chrono::seconds(30)};
    uint64_t limite_pacote = uint64_t{256} << 20;  // bytes
    // Runs the installed program in place of this process. Success means the restart
    // is under way (replacing the process, it does not come back at all).
    std::function<std::expected<void, std::string>()> reiniciar;
};

// Receives the length of each piece of the package as it arrives, and the total length
// when the server announced it.
using Progresso = std::function<void(std::size_t pedaco, std::optional<uint64_t> total)>;

class Atualizador {
  public:
    // Checks the configuration: the manifest address is https, the key and the running
    // version can be read.
    static std::expected<Atualizador, std::string> construir(Config config);

    // Fetches the manifest: an update when it offers a version above the running one.
    // Raising `cancel` ends the request under way.
    boost::asio::awaitable<std::expected<std::optional<Atualizacao>, std::string>> verificar(
        net::Cancel cancel) const;
    // The package's bytes, kept in memory; nothing is written.
    boost::asio::awaitable<std::expected<std::string, std::string>> baixar(
        const Atualizacao& a, Progresso progresso) const;
    // The signature of the package, for this platform and the update's version.
    std::expected<void, std::string> conferir(const Atualizacao& a, std::string_view pacote) const;
    // Checks once more, then writes the package beside the executable, flushes it to disk
    // and renames it over the executable. Blocking.
    std::expected<void, std::string> instalar(const Atualizacao& a, std::string_view pacote) const;
    // The configured restart.
    std::expected<void, std::string> reiniciar() const;

    const Config& config() const { return config_; }

  private:
    Atualizador(Config config, Chave chave) : config_(std::move(config)), chave_(chave) {}
    Config config_;
    Chave chave_;
};

// Writes `bytes` beside `destino` with `destino`'s permissions (0755 when it does not
// exist), flushes, renames over it and flushes the folder. Blocking.
std::expected<void, std::string> substituir_arquivo(const std::filesystem::path& destino,
                                                    std::string_view bytes);

}  // namespace atualizacao
