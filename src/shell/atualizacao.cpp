#include "shell/atualizacao.hpp"

#include "foundation/json.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>

namespace atualizacao {

namespace {

using Falha = std::unexpected<std::string>;

constexpr std::size_t kMaxVersao = 64;
constexpr std::size_t kMaxAssinatura = 4096;
constexpr int kMaxRedirecionamentos = 5;

bool digitos(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number without leading zeros that fits in 64 bits.
std::optional<uint64_t> numero(std::string_view s) {
    if (!digitos(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::optional<std::vector<std::string>> identificadores(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t inicio = 0;;) {
        const std::size_t ponto = s.find('.', inicio);
        const std::string_view id = s.substr(inicio, ponto == s.npos ? s.npos : ponto - inicio);
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-';
            }))
            return std::nullopt;
        out.emplace_back(id);
        if (ponto == s.npos) return out;
        inicio = ponto + 1;
    }
}

int comparar_identificador(const std::string& a, const std::string& b) {
    const bool na = digitos(a), nb = digitos(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers come first
    return a.compare(b);
}

std::optional<std::string> base64(std::string_view texto, std::size_t maximo) {
    std::string out(maximo, '\0');
    std::size_t n = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), texto.data(),
                          texto.size(), nullptr, &n, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size())
        return std::nullopt;
    out.resize(n);
    return out;
}

// The lines of a text; a final line feed ends the last line, "\r" before it is dropped.
std::vector<std::string_view> linhas(std::string_view texto) {
    std::vector<std::string_view> out;
    while (!texto.empty()) {
        const std::size_t fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        if (linha.ends_with('\r')) linha.remove_suffix(1);
        out.push_back(linha);
        if (fim == texto.npos) break;
        texto.remove_prefix(fim + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool verifica(const unsigned char* assinatura, std::string_view mensagem, const Chave& chave) {
    return crypto_sign_verify_detached(assinatura,
                                       reinterpret_cast<const unsigned char*>(mensagem.data()),
                                       mensagem.size(), chave.publica.data()) == 0;
}

bool redirecionamento(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a Location header points, seen from `atual`.
std::string resolver(const std::string& atual, const std::string& destino) {
    if (destino.find("://") != std::string::npos) return destino;
    const std::size_t esquema = atual.find("://");
    if (destino.starts_with("//")) return atual.substr(0, esquema + 1) + destino;
    const std::size_t caminho = atual.find('/', esquema + 3);
    const std::string origem = atual.substr(0, caminho);
    if (destino.starts_with('/')) return origem + destino;
    std::string base = caminho == std::string::npos ? origem + "/" : atual;
    base = base.substr(0, base.find('?'));
    return base.substr(0, base.rfind('/') + 1) + destino;
}

// Sends `pedido`, following redirects while every address is https. `preparar` readies
// the request for each address (a download starts its buffer again).
boost::asio::awaitable<std::expected<net::Response, std::string>> pedir(
    net::HttpClient cliente, net::Request pedido, std::function<void()> preparar) {
    for (int salto = 0;; ++salto) {
        if (!https(pedido.url))
            co_return Falha(salto == 0 ? "o endereço não é https"
                                       : "o servidor redirecionou para um endereço sem https");
        if (preparar) preparar();
        auto r = co_await net::send_async(cliente, pedido);
        if (!r) co_return Falha(r.error().description);
        if (!redirecionamento(r->status)) co_return std::move(*r);
        const auto destino = r->header("location");
        if (!destino || destino->empty()) co_return Falha("redirecionamento sem destino");
        if (salto == kMaxRedirecionamentos) co_return Falha("redirecionamentos demais");
        pedido.url = resolver(pedido.url, *destino);
    }
}

std::string erro_do_sistema(std::string_view onde, int codigo) {
    return std::string(onde) + ": " + std::generic_category().message(codigo);
}

std::optional<uint64_t> tamanho_anunciado(const net::Pairs& headers) {
    for (const auto& [nome, valor] : headers)
        if (nome == "content-length" && digitos(valor) && valor.size() < 19)
            return std::stoull(valor);
    return std::nullopt;
}

}  // namespace

std::optional<Versao> ler_versao(std::string_view v) {
    if (v.empty() || v.size() > kMaxVersao) return std::nullopt;
    if (const auto mais = v.find('+'); mais != v.npos) {
        if (!identificadores(v.substr(mais + 1))) return std::nullopt;
        v = v.substr(0, mais);
    }
    Versao out;
    if (const auto traco = v.find('-'); traco != v.npos) {
        auto pre = identificadores(v.substr(traco + 1));
        if (!pre) return std::nullopt;
        for (const auto& id : *pre)
            if (digitos(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.pre = std::move(*pre);
        v = v.substr(0, traco);
    }
    const auto p1 = v.find('.');
    const auto p2 = p1 == v.npos ? v.npos : v.find('.', p1 + 1);
    if (p2 == v.npos) return std::nullopt;
    const auto a = numero(v.substr(0, p1)), b = numero(v.substr(p1 + 1, p2 - p1 - 1)),
               c = numero(v.substr(p2 + 1));
    if (!a || !b || !c) return std::nullopt;
    out.maior = *a;
    out.menor = *b;
    out.correcao = *c;
    return out;
}

int comparar(const Versao& a, const Versao& b) {
    for (const auto& [x, y] : {std::pair{a.maior, b.maior}, std::pair{a.menor, b.menor},
                               std::pair{a.correcao, b.correcao}})
        if (x != y) return x < y ? -1 : 1;
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
        if (const int c = comparar_identificador(a.pre[i], b.pre[i]); c != 0) return c < 0 ? -1 : 1;
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::expected<Chave, std::string> ler_chave(std::string_view b64) {
    const auto arquivo = base64(b64, 1024);
    if (!arquivo) return Falha("chave pública inválida: não é Base64");
    const auto ls = linhas(*arquivo);
    if (ls.size() != 2 || !ls[0].starts_with("untrusted comment:"))
        return Falha("chave pública inválida: não é um arquivo de chave do minisign");
    const auto bruta = base64(ls[1], 64);
    if (!bruta || bruta->size() != 42 || !bruta->starts_with("Ed"))
        return Falha("chave pública inválida: linha da chave");
    Chave c;
    std::copy_n(bruta->begin() + 2, 8, c.id.begin());
    std::copy_n(bruta->begin() + 10, 32, c.publica.begin());
    return c;
}

std::string comentario_confiavel(std::string_view plataforma, std::string_view versao) {
    return "sambriquel " + std::string(plataforma) + " " + std::string(versao);
}

std::expected<void, std::string> conferir_assinatura(const Chave& chave, std::string_view dados,
                                                     std::string_view assinatura,
                                                     std::string_view comentario) {
    static const int iniciado = sodium_init();
    if (iniciado < 0) return Falha("libsodium não iniciou");
    if (assinatura.size() > kMaxAssinatura) return Falha("assinatura inválida: grande demais");
    const auto ls = linhas(assinatura);
    constexpr std::string_view kConfiavel = "trusted comment: ";
    if (ls.size() != 4 || !ls[0].starts_with("untrusted comment:") ||
        !ls[2].starts_with(kConfiavel))
        return Falha("assinatura inválida: não é uma assinatura do minisign");
    const auto sig = base64(ls[1], 128);
    const auto global = base64(ls[3], 128);
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return Falha("assinatura inválida: tamanho");
    const std::string_view tipo(sig->data(), 2);
    if (tipo != "ED" && tipo != "Ed") return Falha("assinatura inválida: algoritmo desconhecido");
    if (std::memcmp(chave.id.data(), sig->data() + 2, chave.id.size()) != 0)
        return Falha("assinatura de outra chave");
    const auto* bytes_sig = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    bool ok = false;
    if (tipo == "ED") {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(dados.data()), dados.size(),
                           nullptr, 0);
        ok = verifica(bytes_sig,
                      std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                      chave);
    } else {
        ok = verifica(bytes_sig, dados, chave);
    }
    if (!ok) return Falha("assinatura não confere com o pacote");
    const std::string_view texto = ls[2].substr(kConfiavel.size());
    const std::string coberto = sig->substr(10) + std::string(texto);
    if (!verifica(reinterpret_cast<const unsigned char*>(global->data()), coberto, chave))
        return Falha("assinatura do comentário confiável não confere");
    if (texto != comentario) return Falha("o pacote assinado não é o desta versão e plataforma");
    return {};
}

std::expected<Atualizacao, std::string> ler_manifesto(std::string_view texto,
                                                      std::string_view plataforma,
                                                      std::string_view atual) {
    const auto doc = json::parse(texto);
    if (!doc || !doc->is_object()) return Falha("o manifesto não é um objeto JSON");
    const auto* versao = json::member(*doc, "version");
    if (!versao || !versao->is_string()) return Falha("o manifesto não traz a versão");
    if (!ler_versao(versao->get_ref<const std::string&>()))
        return Falha("versão inválida no manifesto");
    Atualizacao a;
    a.atual = std::string(atual);
    a.nova = versao->get<std::string>();
    if (const auto* notas = json::member(*doc, "notes"); notas && !notas->is_null()) {
        if (!notas->is_string()) return Falha("notas inválidas no manifesto");
        a.notas = notas->get<std::string>();
    }
    const auto* plataformas = json::member(*doc, "platforms");
    const auto* esta = plataformas ? json::member(*plataformas, plataforma) : nullptr;
    if (!esta || !esta->is_object())
        return Falha("o manifesto não traz a plataforma " + std::string(plataforma));
    const auto* url = json::member(*esta, "url");
    const auto* assinatura = json::member(*esta, "signature");
    if (!url || !url->is_string() || !https(url->get_ref<const std::string&>()))
        return Falha("o endereço do pacote não é https");
    if (!assinatura || !assinatura->is_string() ||
        assinatura->get_ref<const std::string&>().empty())
        return Falha("o manifesto não traz a assinatura");
    a.url = url->get<std::string>();
    a.assinatura = assinatura->get<std::string>();
    return a;
}

bool https(std::string_view url) {
    constexpr std::string_view kEsquema = "https://";
    if (url.size() <= kEsquema.size()) return false;
    for (std::size_t i = 0; i < kEsquema.size(); ++i) {
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] + 32) : url[i];
        if (c != kEsquema[i]) return false;
    }
    return url[kEsquema.size()] != '/';
}

std::expected<Atualizador, std::string> Atualizador::construir(Config config) {
    if (!https(config.manifesto)) return Falha("o endereço do manifesto não é https");
    if (!ler_versao(config.versao_atual)) return Falha("versão em uso inválida");
    auto chave = ler_chave(config.chave);
    if (!chave) return Falha(chave.error());
    return Atualizador(std::move(config), *chave);
}

boost::asio::awaitable<std::expected<std::optional<Atualizacao>, std::string>>
Atualizador::verificar(net::Cancel cancel) const {
    net::Request pedido;
    pedido.url = config_.manifesto;
    pedido.cancel = cancel;
    const net::HttpClient cliente(config_.http_manifesto);
    const auto r = co_await pedir(cliente, std::move(pedido), nullptr);
    if (!r) co_return Falha(r.error());
    if (r->status != 200) co_return Falha("o servidor respondeu " + r->status_line());
    if (r->body_failure) co_return Falha(r->body_failure->description);
    auto a = ler_manifesto(r->body, config_.plataforma, config_.versao_atual);
    if (!a) co_return Falha(a.error());
    if (comparar(*ler_versao(a->nova), *ler_versao(config_.versao_atual)) <= 0)
        co_return std::nullopt;
    co_return std::move(*a);
}

boost::asio::awaitable<std::expected<std::string, std::string>> Atualizador::baixar(
    const Atualizacao& a, Progresso progresso) const {
    // The callbacks run on the blocking pool; what they share lives in one block.
    struct Recebendo {
        std::string bytes;
        std::optional<uint64_t> total;
        std::optional<std::string> erro;
    };
    auto rec = std::make_shared<Recebendo>();
    const uint64_t limite = config_.limite_pacote;
    net::Request pedido;
    pedido.url = a.url;
    pedido.on_head = [rec, limite](long status, const net::Pairs& headers) {
        if (status != 200) return false;
        rec->total = tamanho_anunciado(headers);
        if (rec->total && *rec->total > limite) rec->erro = "o pacote passa do limite de tamanho";
        return !rec->erro;
    };
    pedido.sink = [rec, limite, progresso](std::string_view pedaco) {
        if (rec->bytes.size() + pedaco.size() > limite) {
            rec->erro = "o pacote passa do limite de tamanho";
            return false;
        }
        rec->bytes.append(pedaco);
        if (progresso) progresso(pedaco.size(), rec->total);
        return true;
    };
    std::function<void()> recomecar = [rec] { *rec = Recebendo{}; };
    const net::HttpClient cliente(config_.http_pacote);
    const auto r = co_await pedir(cliente, std::move(pedido), std::move(recomecar));
    if (!r) co_return Falha(r.error());
    if (r->status != 200) co_return Falha("o servidor respondeu " + r->status_line());
    if (rec->erro) co_return Falha(*rec->erro);
    if (r->body_failure) co_return Falha(r->body_failure->description);
    if (rec->total && *rec->total != rec->bytes.size()) co_return Falha("o pacote veio incompleto");
    co_return std::move(rec->bytes);
}

std::expected<void, std::string> Atualizador::conferir(const Atualizacao& a,
                                                       std::string_view pacote) const {
    return conferir_assinatura(chave_, pacote, a.assinatura,
                               comentario_confiavel(config_.plataforma, a.nova));
}

std::expected<void, std::string> Atualizador::instalar(const Atualizacao& a,
                                                       std::string_view pacote) const {
    if (auto ok = conferir(a, pacote); !ok) return ok;
    return substituir_arquivo(config_.executavel, pacote);
}

std::expected<void, std::string> Atualizador::reiniciar() const {
    if (!config_.reiniciar) return Falha("reinício não configurado");
    return config_.reiniciar();
}

std::expected<void, std::string> substituir_arquivo(const std::filesystem::path& destino,
                                                    std::string_view bytes) {
    std::filesystem::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = ".";
    struct stat st {};
    const mode_t modo = ::stat(destino.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    std::string temp = (pasta / ("." + destino.filename().string() + ".novo-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Falha(erro_do_sistema("não consegui gravar ao lado do programa", errno));
    const auto falhar = [&](std::string_view onde, int codigo) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Falha(erro_do_sistema(onde, codigo));
    };
    if (::fchmod(fd, modo) != 0) return falhar("não consegui ajustar as permissões", errno);
    for (std::string_view resto = bytes; !resto.empty();) {
        const ssize_t n = ::write(fd, resto.data(), resto.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return falhar("não consegui gravar o programa novo", n < 0 ? errno : ENOSPC);
        resto.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return falhar("não consegui gravar o programa novo", errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Falha(erro_do_sistema("não consegui gravar o programa novo", e));
    }
    if (::rename(temp.c_str(), destino.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Falha(erro_do_sistema("não consegui pôr o programa novo no lugar", e));
    }
    if (const int d = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    return {};
}

}  // namespace atualizacao
