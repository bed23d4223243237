// The large data files of the local recognisers ("leitura": the reading model and the
// Bible store; "citacao": the Whisper transcriber's files): the built-in catalogue,
// download from the maker's server with resume, size and SHA-256 checks before a file
// is put in place, retries, progress for the pages, and removal of stale copies.
#pragma once

#include "foundation/net.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace modelos {

namespace fs = std::filesystem;

// One file of a package.
struct Arquivo {
    std::string name;
    std::string subfolder;  // under the application folder; empty: its top level
    std::string sha256;     // 64 lower-case hexadecimal digits; empty: not known
    uint64_t size = 0;
};

struct Pacote {
    std::string nome;
    std::vector<Arquivo> arquivos;
};

// "leitura" then "citacao", as built in: names, places and sizes. The digests are the
// maker's and are not built in (see `ler_digestos`); here they are all empty.
const std::vector<Pacote>& catalogo();

// The maker's digests of the published files, from a text file of lines
// "<file name> <64 lower-case hexadecimal digits>" (one blank or tab between; blank lines
// and lines starting with "#" are skipped). Gives file name -> digest, or why the whole
// file is refused: unreadable, not a regular file (a FIFO or a directory is refused at
// once, without waiting for a writer), a line of another shape, a digest of other digits,
// a name that is not in the catalogue, a name given twice.
std::expected<std::map<std::string, std::string>, std::string> ler_digestos(
    const fs::path& arquivo);

// Where the digests are read from: the file named by the environment variable
// SAMBRIQUEL_MODELOS_SHA256_FILE when it is set and not empty, else the one named at
// configure time (CMake option of the same name); empty when neither names one.
fs::path arquivo_de_digestos();

// The catalogue with the digests of the file above; a file that is missing or refused
// leaves every digest unknown, and says why in the application log.
std::vector<Pacote> catalogo_conferido();

// folder / subfolder / name (folder / name without a subfolder).
fs::path destino_em(const fs::path& pasta, const Arquivo& arquivo);

// The file is at its place with exactly its catalogue size (the digest is not read).
bool completo(const fs::path& pasta, const Arquivo& arquivo);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB blocks; the
// error is the system's text of the failure to open or read it.
std::expected<std::string, std::string> sha256_arquivo(const fs::path& caminho);

// Whether the package is usable, asked of its users: the reading package (the list
// holding "biblias.dat") when the reading model is found and the Bible store lists a
// version; any other list when a complete Whisper file set is found.
bool pronto(const std::vector<Arquivo>& arquivos);

// Deletes, for every file of the catalogue, a copy of the wrong size and its ".part"
// sibling; gives the names deleted. Run at start-up.
std::vector<std::string> apagar_antigos(const fs::path& app_dir);
std::vector<std::string> apagar_antigos(const fs::path& app_dir, const std::vector<Pacote>& cat);

// Receives each progress payload of a package: {"estado": "baixando", "baixado", "total"},
// {"estado": "pronto"} or {"estado": "erro", "erro"}, the last with a "motivo" when
// asking again is no use: "sem_digesto" (it would be refused again) or "tenta_de_novo"
// (the run tries again by itself). Called from the download's threads.
using Publicar = std::function<void(std::string_view pacote, const nlohmann::json& payload)>;

// What a download run works with; `padrao()` is the program's own.
struct Config {
    std::string base;  // the server base address
    fs::path pasta;    // the application folder
    std::vector<Pacote> catalogo;
    std::function<bool(const std::vector<Arquivo>&)> pronto;
    net::Options http;
    std::chrono::seconds espera{20};  // the wait after failed attempt n is n times this

    // The program's own: its server, folder and `catalogo_conferido()`.
    static Config padrao();
};

// Stores the payload as the package's published state (see `publicado`), then hands it to
// `publicar` when one is given.
void publicar_estado(const Publicar& publicar, const std::string& pacote,
                     const nlohmann::json& payload);

// What a download would refuse without trying is known before any run: every package
// that is not ready and has a missing file whose digest is not known gets, at once, the
// "erro" payload that `baixar` would give it ("motivo": "sem_digesto"). Nothing is fetched
// or logged.
boost::asio::awaitable<void> anunciar_recusas(Publicar publicar);
boost::asio::awaitable<void> anunciar_recusas(Config config, Publicar publicar);

// Downloads every package that is not ready, one after the other; at most four attempts
// a package, with waits of 20, 40 and 60 s on the runtime's clock, each wait after an
// "erro" payload of the failed attempt; after the fourth failure every package not
// ready gets an "erro" payload and the run ends; the "erro" payload of an attempt that is
// followed by another carries "motivo": "tenta_de_novo". A package
// with a missing file whose digest is not known is not fetched at all: it gets its
// "erro" payload at once (the file could not be checked) and the next package is
// looked at. Each payload goes through `publicar_estado`.
boost::asio::awaitable<void> baixar(Publicar publicar);
boost::asio::awaitable<void> baixar(Config config, Publicar publicar);

// The latest payload of each package, {} before the first one.
nlohmann::json publicado();

// Set when a download run has put a package in place; the preaching mode clears it and
// reloads its models.
std::atomic<bool>& novos_modelos();

}  // namespace modelos
