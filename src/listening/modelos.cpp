#include "listening/modelos.hpp"

#include "bible/biblia.hpp"
#include "foundation/arquivos.hpp"
#include "foundation/rt.hpp"
#include "foundation/settings.hpp"
#include "listening/local_ctc.hpp"
#include "listening/whisper_pt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace modelos {
namespace {

using Json = nlohmann::json;

#ifndef SAMBRIQUEL_MODELOS_SHA256_FILE
#define SAMBRIQUEL_MODELOS_SHA256_FILE ""
#endif

// A list of six lines is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxLista = 64 * 1024;

constexpr int kTentativas = 4;
constexpr auto kIntervaloProgresso = std::chrono::milliseconds(500);
constexpr std::size_t kBloco = std::size_t{1} << 20;

std::string erro_do_sistema(int codigo) {
    return std::generic_category().message(codigo);
}

bool digesto_valido(std::string_view d) {
    return d.size() == 64 && std::all_of(d.begin(), d.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::mutex& publicado_mutex() {
    static std::mutex m;
    return m;
}

Json& publicado_tabela() {
    static Json tabela = Json::object();
    return tabela;
}

// Progress of one attempt at a package, throttled on the runtime's clock.
class Progresso {
  public:
    Progresso(const Publicar& publicar, std::string pacote, rt::Clock& clock)
        : publicar_(publicar), pacote_(std::move(pacote)), clock_(clock), desde_(clock.now()) {}

    void baixando(uint64_t baixado, uint64_t total) {
        publicar_estado(publicar_, pacote_,
                        Json{{"estado", "baixando"}, {"baixado", baixado}, {"total", total}});
    }
    void reiniciar() { desde_ = clock_.now(); }
    void talvez(uint64_t baixado, uint64_t total) {
        if (clock_.now() - desde_ < kIntervaloProgresso) return;
        baixando(baixado, total);
        reiniciar();
    }

  private:
    const Publicar& publicar_;
    std::string pacote_;
    rt::Clock& clock_;
    rt::Clock::time_point desde_;
};

uint64_t tamanho_ou_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

std::string sem_barras_finais(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The first byte of a 206 answer: "bytes START-END/TOTAL".
std::optional<uint64_t> inicio_da_faixa(const net::Pairs& headers) {
    for (const auto& [nome, valor] : headers) {
        if (nome != "content-range") continue;
        std::string_view v = valor;
        if (!v.starts_with("bytes ")) return std::nullopt;
        v.remove_prefix(6);
        uint64_t inicio = 0;
        std::size_t i = 0;
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && i < 19; ++i)
            inicio = inicio * 10 + static_cast<uint64_t>(v[i] - '0');
        if (i == 0 || i >= v.size() || v[i] != '-') return std::nullopt;
        return inicio;
    }
    return std::nullopt;
}

// One file's transfer into its ".part" sibling.
struct Transferencia {
    Transferencia(const Arquivo& a, fs::path p) : arquivo(a), parte(std::move(p)) {}
    Transferencia(const Transferencia&) = delete;
    Transferencia& operator=(const Transferencia&) = delete;

    const Arquivo& arquivo;
    fs::path parte;
    uint64_t pedido = 0;  // the offset asked for with a range
    uint64_t offset = 0;  // where the body lands in the part file
    uint64_t recebido = 0;
    int fd = -1;
    bool aberto = false;  // the answer's status was looked at
    bool maior = false;
    std::optional<std::string> erro;

    ~Transferencia() { fechar(); }
    void fechar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool abrir(long status, const net::Pairs& headers) {
        aberto = true;
        if (status == 200) {
            fd = ::open(parte.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                erro = "não consegui gravar " + parte.string() + ": " + erro_do_sistema(errno);
            offset = 0;
            return fd >= 0;
        }
        if (status == 206 && pedido > 0) {
            if (inicio_da_faixa(headers) != pedido) {
                erro = "o servidor respondeu 206 fora do ponto pedido para " + arquivo.name;
                return false;
            }
            fd = ::open(parte.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) erro = erro_do_sistema(errno);
            offset = pedido;
            return fd >= 0;
        }
        erro = "o servidor respondeu " + std::to_string(status) + " para " + arquivo.name;
        return false;
    }

    bool gravar(std::string_view pedaco) {
        while (!pedaco.empty()) {
            const ssize_t n = ::write(fd, pedaco.data(), pedaco.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                erro = "não consegui gravar " + arquivo.name +
                       " (disco cheio?): " + erro_do_sistema(n < 0 ? errno : ENOSPC);
                return false;
            }
            recebido += static_cast<uint64_t>(n);
            pedaco.remove_prefix(static_cast<std::size_t>(n));
        }
        if (offset + recebido > arquivo.size) {
            maior = true;
            return false;
        }
        return true;
    }
};

using Falha = std::unexpected<std::string>;

std::expected<void, std::string> conferir_e_por(const Arquivo& a, const fs::path& parte,
                                                const fs::path& destino) {
    const uint64_t tamanho = tamanho_ou_zero(parte);
    if (tamanho != a.size)
        return Falha(a.name + " veio incompleto (" + std::to_string(tamanho) + " de " +
                     std::to_string(a.size) + " bytes)");
    const auto digesto = sha256_arquivo(parte);
    if (!digesto) return Falha(digesto.error());
    if (!digesto_valido(a.sha256) || *digesto != a.sha256) {
        std::error_code ec;
        fs::remove(parte, ec);
        return Falha(
            a.name +
            " veio corrompido (conferência não bateu); baixa de novo na próxima tentativa");
    }
    std::error_code ec;
    fs::remove(destino, ec);
    fs::rename(parte, destino, ec);
    if (ec) return Falha("não consegui pôr " + a.name + " no lugar: " + ec.message());
    return {};
}

std::expected<void, std::string> baixar_arquivo(const Config& cfg, const net::HttpClient& client,
                                                const Arquivo& a, Progresso& progresso,
                                                uint64_t presente, uint64_t total) {
    const fs::path destino = destino_em(cfg.pasta, a);
    std::error_code ec;
    fs::create_directories(destino.parent_path(), ec);
    if (ec)
        return Falha("não consegui criar " + destino.parent_path().string() + ": " + ec.message());

    Transferencia t{a, destino.parent_path() / (a.name + ".part")};
    t.pedido = fs::exists(t.parte, ec) ? tamanho_ou_zero(t.parte) : 0;
    if (t.pedido >= a.size) {
        fs::remove(t.parte, ec);
        t.pedido = 0;
    }

    net::Request req;
    req.url = sem_barras_finais(cfg.base) + "/releases/modelos/v2/" + a.name;
    if (t.pedido > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(t.pedido) + "-");
    req.on_head = [&t](long status, const net::Pairs& headers) { return t.abrir(status, headers); };
    req.sink = [&](std::string_view pedaco) {
        if (!t.gravar(pedaco)) return false;
        progresso.talvez(presente + t.offset + t.recebido, total);
        return true;
    };
    const net::Result res = client.send(req);
    // An answer without a body never reached the sink: look at its status now.
    if (res && !t.aberto && !res->body_failure) t.abrir(res->status, res->headers);
    t.fechar();

    if (t.maior) {
        fs::remove(t.parte, ec);
        return Falha(a.name + " veio maior que o esperado");
    }
    if (t.erro) return Falha(*t.erro);
    if (!res) return Falha("sem conexão com o servidor (" + res.error().description + ")");
    if (res->body_failure)
        return Falha("a conexão caiu no meio de " + a.name + " (" + res->body_failure->description +
                     ")");
    return conferir_e_por(a, t.parte, destino);
}

std::expected<void, std::string> tentativa(const Config& cfg, const Pacote& pacote,
                                           Progresso& progresso) {
    const net::HttpClient client(cfg.http);
    uint64_t total = 0;
    uint64_t presente = 0;
    for (const Arquivo& a : pacote.arquivos) {
        total += a.size;
        if (completo(cfg.pasta, a)) presente += a.size;
    }
    progresso.baixando(presente, total);
    progresso.reiniciar();
    for (const Arquivo& a : pacote.arquivos) {
        if (completo(cfg.pasta, a)) continue;
        if (auto r = baixar_arquivo(cfg, client, a, progresso, presente, total); !r) return r;
        presente += a.size;
        progresso.baixando(presente, total);
    }
    return {};
}

uint64_t megabytes(const Pacote& p) {
    uint64_t soma = 0;
    for (const Arquivo& a : p.arquivos) soma += a.size;
    return soma / 1'000'000;
}

Arquivo entrada(std::string name, std::string subfolder, uint64_t size) {
    return Arquivo{std::move(name), std::move(subfolder), std::string(), size};
}

// The "erro" payload of a package with a missing file whose digest is not known: such a
// file is never fetched, so trying again changes nothing. Null when every missing file can
// be checked.
Json recusa(const Config& cfg, const Pacote& pacote) {
    std::string nomes;
    for (const Arquivo& a : pacote.arquivos)
        if (!digesto_valido(a.sha256) && !completo(cfg.pasta, a))
            nomes += (nomes.empty() ? "" : ", ") + a.name;
    if (nomes.empty()) return nullptr;
    return Json{{"estado", "erro"},
                {"erro", "sem como conferir " + nomes +
                             ": o SHA-256 publicado não é conhecido; nada foi baixado"},
                {"motivo", "sem_digesto"}};
}

std::vector<std::string_view> campos(std::string_view linha) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < linha.size()) {
        while (i < linha.size() && (linha[i] == ' ' || linha[i] == '\t')) ++i;
        const std::size_t inicio = i;
        while (i < linha.size() && linha[i] != ' ' && linha[i] != '\t') ++i;
        if (i > inicio) out.push_back(linha.substr(inicio, i - inicio));
    }
    return out;
}

}  // namespace

const std::vector<Pacote>& catalogo() {
    static const std::vector<Pacote> cat = {
        {"leitura",
         {entrada("doduza_leitura.dat", "", 25'891'193), entrada("biblias.dat", "", 18'077'500)}},
        {"citacao",
         {entrada("whisper_cfg.json", "whisper", 678),
          entrada("whisper_vocab.json", "whisper", 967'452),
          entrada("whisper_enc.onnx", "whisper", 112'242'840),
          entrada("whisper_dec.onnx", "whisper", 179'918'770)}},
    };
    return cat;
}

std::expected<std::map<std::string, std::string>, std::string> ler_digestos(
    const fs::path& arquivo) {
    // Only a regular file is read, and it is opened without waiting: a FIFO would
    // otherwise hold the download task until some writer came.
    std::string texto(kMaxLista + 1, '\0');
    const auto lido = arquivos::ler_comum(arquivo.c_str(), texto);
    if (!lido && lido.error() == arquivos::kNaoComum)
        return Falha(arquivo.string() + " não é um arquivo comum");
    if (!lido) return Falha("não consegui ler " + arquivo.string());
    texto.resize(*lido);
    if (texto.size() > kMaxLista)
        return Falha(arquivo.string() + " é grande demais para uma lista de SHA-256");

    std::map<std::string, std::string> lidos;
    std::size_t numero = 0;
    for (std::size_t inicio = 0; inicio < texto.size();) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        std::string_view linha(texto.data() + inicio, fim - inicio);
        inicio = fim + 1;
        ++numero;
        if (linha.ends_with('\r')) linha.remove_suffix(1);
        const auto f = campos(linha);
        if (f.empty() || f[0].starts_with('#')) continue;
        const std::string onde = "linha " + std::to_string(numero) + " de " + arquivo.string();
        if (f.size() != 2) return Falha(onde + ": esperava \"<nome do arquivo> <SHA-256>\"");
        const std::string nome(f[0]);
        if (!digesto_valido(f[1]))
            return Falha(onde + ": o SHA-256 de " + nome +
                         " não tem 64 dígitos hexadecimais minúsculos");
        bool conhecido = false;
        for (const Pacote& p : catalogo())
            for (const Arquivo& a : p.arquivos) conhecido = conhecido || a.name == nome;
        if (!conhecido) return Falha(onde + ": " + nome + " não é um dos arquivos dos pacotes");
        if (!lidos.emplace(nome, std::string(f[1])).second)
            return Falha(onde + ": " + nome + " aparece duas vezes");
    }
    return lidos;
}

fs::path arquivo_de_digestos() {
    if (const char* env = std::getenv("SAMBRIQUEL_MODELOS_SHA256_FILE"); env && *env) return env;
    return SAMBRIQUEL_MODELOS_SHA256_FILE;
}

std::vector<Pacote> catalogo_conferido() {
    std::vector<Pacote> cat = catalogo();
    const fs::path arquivo = arquivo_de_digestos();
    if (arquivo.empty()) {
        settings::app_log(
            "conferência dos arquivos: nenhuma lista de SHA-256 informada "
            "(SAMBRIQUEL_MODELOS_SHA256_FILE)");
        return cat;
    }
    const auto lidos = ler_digestos(arquivo);
    if (!lidos) {
        settings::app_log("conferência dos arquivos: lista de SHA-256 recusada: " + lidos.error());
        return cat;
    }
    // Taken, but it checks nothing: as good as no list, which is said too.
    if (lidos->empty())
        settings::app_log("conferência dos arquivos: a lista de SHA-256 " + arquivo.string() +
                          " está vazia (nenhum nome com o seu SHA-256)");
    for (Pacote& p : cat)
        for (Arquivo& a : p.arquivos)
            if (const auto it = lidos->find(a.name); it != lidos->end()) a.sha256 = it->second;
    return cat;
}

fs::path destino_em(const fs::path& pasta, const Arquivo& arquivo) {
    if (arquivo.subfolder.empty()) return pasta / arquivo.name;
    return pasta / arquivo.subfolder / arquivo.name;
}

bool completo(const fs::path& pasta, const Arquivo& arquivo) {
    std::error_code ec;
    const auto n = fs::file_size(destino_em(pasta, arquivo), ec);
    return !ec && n == arquivo.size;
}

std::expected<std::string, std::string> sha256_arquivo(const fs::path& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(erro_do_sistema(errno));
    crypto_hash_sha256_state estado;
    crypto_hash_sha256_init(&estado);
    std::vector<unsigned char> bloco(kBloco);
    for (;;) {
        const ssize_t n = ::read(fd, bloco.data(), bloco.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return std::unexpected(erro_do_sistema(e));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&estado, bloco.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    unsigned char digesto[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&estado, digesto);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digesto, sizeof digesto);
    return std::string(hex);
}

bool pronto(const std::vector<Arquivo>& arquivos) {
    const bool leitura = std::any_of(arquivos.begin(), arquivos.end(),
                                     [](const Arquivo& a) { return a.name == "biblias.dat"; });
    if (leitura) return local_ctc::find_reading_model().has_value() && !biblia::versoes().empty();
    return whisper_pt::achar_arquivos().has_value();
}

std::vector<std::string> apagar_antigos(const fs::path& app_dir) {
    return apagar_antigos(app_dir, catalogo());
}

std::vector<std::string> apagar_antigos(const fs::path& app_dir, const std::vector<Pacote>& cat) {
    std::vector<std::string> apagados;
    for (const Pacote& p : cat) {
        for (const Arquivo& a : p.arquivos) {
            const fs::path alvo = destino_em(app_dir, a);
            std::error_code ec;
            const auto n = fs::file_size(alvo, ec);
            if (ec || n == a.size) continue;
            if (!fs::remove(alvo, ec) || ec) continue;
            fs::remove(alvo.parent_path() / (a.name + ".part"), ec);
            apagados.push_back(a.name);
        }
    }
    return apagados;
}

Config Config::padrao() {
    Config c;
    c.base = server_base_url();
    c.pasta = settings::app_dir();
    c.catalogo = catalogo_conferido();
    c.pronto = [](const std::vector<Arquivo>& a) { return modelos::pronto(a); };
    c.http.timeout = std::chrono::milliseconds(0);
    c.http.connect_timeout = std::chrono::seconds(20);
    c.http.stall_timeout = std::chrono::seconds(60);
    return c;
}

void publicar_estado(const Publicar& publicar, const std::string& pacote, const Json& payload) {
    {
        std::lock_guard lock(publicado_mutex());
        publicado_tabela()[pacote] = payload;
    }
    if (publicar) publicar(pacote, payload);
}

boost::asio::awaitable<void> anunciar_recusas(Publicar publicar) {
    co_await anunciar_recusas(Config::padrao(), std::move(publicar));
}

boost::asio::awaitable<void> anunciar_recusas(Config cfg, Publicar publicar) {
    for (const Pacote& pacote : cfg.catalogo) {
        Json r = recusa(cfg, pacote);
        if (r.is_null()) continue;
        if (co_await rt::blocking([&cfg, &pacote] { return cfg.pronto(pacote.arquivos); }))
            continue;
        publicar_estado(publicar, pacote.nome, r);
    }
}

boost::asio::awaitable<void> baixar(Publicar publicar) {
    co_await baixar(Config::padrao(), std::move(publicar));
}

boost::asio::awaitable<void> baixar(Config cfg, Publicar publicar) {
    rt::Clock* clock = co_await rt::current_clock();
    for (std::size_t i = 0; i < cfg.catalogo.size(); ++i) {
        const Pacote& pacote = cfg.catalogo[i];
        if (co_await rt::blocking([&cfg, &pacote] { return cfg.pronto(pacote.arquivos); })) {
            publicar_estado(publicar, pacote.nome, Json{{"estado", "pronto"}});
            continue;
        }
        if (Json r = recusa(cfg, pacote); !r.is_null()) {
            // Nothing that cannot be checked is fetched: no digest, no download.
            settings::app_log("download da " + pacote.nome + ": " + r["erro"].get<std::string>());
            publicar_estado(publicar, pacote.nome, r);
            continue;
        }
        settings::app_log("baixando os arquivos da " + pacote.nome + " (" +
                          std::to_string(megabytes(pacote)) + " MB)");
        std::string falha;
        bool feito = false;
        for (int n = 1; n <= kTentativas && !feito; ++n) {
            Progresso progresso(publicar, pacote.nome, *clock);
            auto r = co_await rt::blocking(
                [&cfg, &pacote, &progresso] { return tentativa(cfg, pacote, progresso); });
            if (r) {
                feito = true;
                break;
            }
            falha = r.error();
            settings::app_log("download da " + pacote.nome + " (tentativa " + std::to_string(n) +
                              "): " + falha);
            if (n < kTentativas) {
                // The pages show the failure while the next attempt waits, not the
                // progress of an attempt that has ended, and that it is tried again.
                publicar_estado(
                    publicar, pacote.nome,
                    Json{{"estado", "erro"}, {"erro", falha}, {"motivo", "tenta_de_novo"}});
                co_await rt::sleep(cfg.espera * n);
            }
        }
        if (feito) {
            settings::app_log("arquivos da " + pacote.nome + " prontos");
            novos_modelos().store(true);
            publicar_estado(publicar, pacote.nome, Json{{"estado", "pronto"}});
            continue;
        }
        for (std::size_t j = 0; j < cfg.catalogo.size(); ++j) {
            const Pacote& outro = cfg.catalogo[j];
            bool erro = j == i;
            if (!erro)
                erro =
                    !co_await rt::blocking([&cfg, &outro] { return cfg.pronto(outro.arquivos); });
            if (erro)
                publicar_estado(publicar, outro.nome, Json{{"estado", "erro"}, {"erro", falha}});
        }
        co_return;
    }
}

Json publicado() {
    std::lock_guard lock(publicado_mutex());
    return publicado_tabela();
}

std::atomic<bool>& novos_modelos() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace modelos
