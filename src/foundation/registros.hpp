// Upload of the per-day event logs to the maker's server: each day file of the last
// week whose size changed since it was sent goes out masked and gzip-compressed; a
// small bookkeeping file remembers what was sent and when.
//
//   auto ctx = registros::upload_context(settings_copy);       // none without a credential
//   Json r = co_await registros::rodada(client, *ctx, "diario");  // {"enviados","ok",...}
//   auto r = registros::rodada_limitada(client, *ctx, "fechar", 5s);  // exit: bounded, blocking
#pragma once

#include "foundation/net.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {
struct Settings;
}
namespace rt {
class AsyncMutex;
class Runtime;
}  // namespace rt

namespace registros {

namespace fs = std::filesystem;
using Dia = std::chrono::year_month_day;

// The upload bookkeeping, "registros_enviados.json" in the application folder.
struct Estado {
    std::map<std::string, uint64_t> enviados;  // "%Y-%m-%d" -> size of the day file sent
    uint64_t ultimo_diario = 0;                // end of the last good pass not at exit
    uint64_t ultimo_envio = 0;                 // end of the last good pass
    std::string ultimo_erro;                   // of the last pass; empty when it succeeded

    bool operator==(const Estado&) const = default;
};

// What a pass needs to reach the server.
struct UploadContext {
    std::string base;          // the server base address
    std::string access_token;  // sent as the bearer credential
    std::string device_id;
    std::vector<std::string> segredos;  // masked in the logs: the Holyrics token, the credential
};

// "logs" in the application folder.
fs::path pasta();
// "registros_enviados.json" in the application folder.
fs::path caminho_estado();

// The date that a day file's name ("2026-03-01.jsonl") gives.
std::optional<Dia> dia_do_arquivo(std::string_view nome);
std::string dia_texto(Dia dia);
// The local date now.
Dia hoje();

// (date, size) of the day files in `pasta`, in the folder's order.
std::vector<std::pair<Dia, uint64_t>> listar(const fs::path& pasta);

// Forgiving read: defaults for anything unusable.
Estado carregar();
Estado carregar(const fs::path& arquivo);
// Pretty JSON, keys in order, written atomically; failures are ignored.
void salvar(const Estado& estado);
void salvar(const Estado& estado, const fs::path& arquivo);
std::string texto_do_estado(const Estado& estado);

// Drops entries of `enviados` that are not dates or lie 31 days or more before today.
void podar(Estado& estado, Dia hoje);

// Days to send, ascending: not empty, of today or the six days before, and never sent
// at this size (or today, when `forcar_hoje`).
std::vector<Dia> pendentes(const std::vector<std::pair<Dia, uint64_t>>& dias, Dia hoje,
                           bool forcar_hoje, const Estado& estado);

// Every secret longer than 3 bytes (trimmed), also as it appears inside a JSON text,
// then the run after each "token=" or "Bearer " style marker, becomes "[oculto]".
std::string limpar_segredos(std::string_view texto, const std::vector<std::string>& segredos);

// A gzip stream (level 6) of `dados`; empty on failure.
std::string gzip(std::string_view dados);

// Whole seconds since the Unix epoch (0 before it).
uint64_t agora();

// From a copy of the settings; none when `account_token` is empty.
std::optional<UploadContext> upload_context(const settings::Settings& s);

// Held by a pass from its first step to its last: passes run one at a time.
rt::AsyncMutex& trava();

// What a caller may add to a pass.
struct Opcoes {
    // Ends a request under way (the bounded pass at exit raises it when it gives up).
    std::optional<net::Cancel> cancel;
    // The compressor; tests put a failing one here.
    std::function<std::string(std::string_view)> comprimir;
};

// One pass; `motivo` is "agora", "diario" or "fechar". Gives
// {"enviados": n, "erro"?: text, "ok": bool, "ultimo_envio": seconds}.
boost::asio::awaitable<nlohmann::json> rodada(net::HttpClient client, UploadContext ctx,
                                              std::string motivo, Opcoes opcoes = {});

// The pass run on `runtime` while this thread waits at most `limite` (the lock's wait
// included); when the limit passes the pass is abandoned (it saves nothing, its request is
// cancelled, the lock is released) and nothing is returned.
std::optional<nlohmann::json> rodada_limitada(net::HttpClient client, UploadContext ctx,
                                              std::string motivo, std::chrono::milliseconds limite);
std::optional<nlohmann::json> rodada_limitada(net::HttpClient client, UploadContext ctx,
                                              std::string motivo, std::chrono::milliseconds limite,
                                              rt::Runtime& runtime);

}  // namespace registros
