#include "foundation/registros.hpp"

#include "foundation/json.hpp"
#include "foundation/rt.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace registros {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;

constexpr std::size_t kLimiteComprimido = 2'097'152;
constexpr const char* kOculto = "[oculto]";
constexpr const char* kSemConexao = "Sem conexão com o servidor do Sambriquel.";
constexpr const char* kInseguro =
    "O endereço do servidor não é seguro (http) para enviar a credencial.";

std::string arquivo_do_dia(Dia d) {
    return dia_texto(d) + ".jsonl";
}

long dias_entre(Dia antes, Dia depois) {
    return static_cast<long>((sys_days(depois) - sys_days(antes)).count());
}

// A bearer credential goes in clear only to this computer.
bool credencial_permitida(std::string_view url) {
    if (url.starts_with("https://")) return true;
    if (!url.starts_with("http://")) return false;
    std::string_view resto = url.substr(7);
    resto = resto.substr(0, resto.find_first_of("/?#"));
    if (const auto arroba = resto.rfind('@'); arroba != std::string_view::npos)
        resto.remove_prefix(arroba + 1);
    std::string_view host = resto;
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h == "localhost" || h == "[::1]") return true;
    // An IPv4 literal in 127.0.0.0/8, not a name that merely begins with "127.".
    in_addr addr{};
    return h.starts_with("127.") && ::inet_pton(AF_INET, h.c_str(), &addr) == 1;
}

std::string_view aparar(std::string_view s) {
    const auto branco = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && branco(s.front())) s.remove_prefix(1);
    while (!s.empty() && branco(s.back())) s.remove_suffix(1);
    return s;
}

// The forms in which a secret may stand in a day file: as it is and, where JSON escapes
// some of its characters, as written inside a JSON text.
std::vector<std::string> formas(const std::vector<std::string>& segredos) {
    std::vector<std::string> out;
    for (const std::string& s : segredos) {
        const std::string aparado(aparar(s));
        if (aparado.size() <= 3) continue;
        out.push_back(aparado);
        std::string escapado = json::compact(Json(aparado));
        escapado = escapado.substr(1, escapado.size() - 2);
        if (escapado != aparado) out.push_back(std::move(escapado));
    }
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    return out;
}

void substituir_todos(std::string& texto, std::string_view alvo) {
    std::size_t pos = 0;
    while ((pos = texto.find(alvo, pos)) != std::string::npos) {
        texto.replace(pos, alvo.size(), kOculto);
        pos += std::string_view(kOculto).size();
    }
}

bool char_de_credencial(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.~%+/=").find(c) != std::string_view::npos;
}

void mascarar_apos(std::string& texto, std::string_view marcador) {
    std::size_t pos = 0;
    while ((pos = texto.find(marcador, pos)) != std::string::npos) {
        const std::size_t inicio = pos + marcador.size();
        std::size_t fim = inicio;
        while (fim < texto.size() && char_de_credencial(texto[fim])) ++fim;
        if (fim == inicio) {
            pos = inicio;
            continue;
        }
        texto.replace(inicio, fim - inicio, kOculto);
        pos = inicio + std::string_view(kOculto).size();
    }
}

std::optional<std::string> ler_inteiro(const fs::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

std::optional<Estado> estado_de(const Json& doc) {
    if (!doc.is_object()) return std::nullopt;
    Estado e;
    if (const Json* m = json::member(doc, "enviados")) {
        if (!m->is_object()) return std::nullopt;
        for (const auto& [k, v] : m->items()) {
            const auto n = json::as_unsigned<uint64_t>(v);
            if (!n) return std::nullopt;
            e.enviados[k] = *n;
        }
    }
    for (auto [nome, campo] : {std::pair{"ultimo_diario", &e.ultimo_diario},
                               std::pair{"ultimo_envio", &e.ultimo_envio}}) {
        const Json* m = json::member(doc, nome);
        if (!m) continue;
        const auto n = json::as_unsigned<uint64_t>(*m);
        if (!n) return std::nullopt;
        *campo = *n;
    }
    if (const Json* m = json::member(doc, "ultimo_erro")) {
        const auto s = json::as_string(*m);
        if (!s) return std::nullopt;
        e.ultimo_erro = *s;
    }
    return e;
}

// Read, masked and compressed: the body of one day, or why it is not sent.
struct Preparo {
    uint64_t tamanho = 0;
    std::string corpo;
    bool lido = false;
};

Preparo preparar(Dia dia, const std::vector<std::string>& segredos,
                 const std::function<std::string(std::string_view)>& comprimir) {
    Preparo p;
    const auto bruto = ler_inteiro(pasta() / arquivo_do_dia(dia));
    if (!bruto) return p;
    p.lido = true;
    p.tamanho = bruto->size();
    p.corpo = comprimir(limpar_segredos(text::lossy_utf8(*bruto), segredos));
    return p;
}

net::Request pedido(const UploadContext& ctx, Dia dia, const std::string& motivo, std::string corpo,
                    const std::optional<net::Cancel>& cancel) {
    net::Request r;
    r.method = "POST";
    r.url = ctx.base + "/api/registros";
    r.query = {{"dia", dia_texto(dia)}, {"device", ctx.device_id}, {"motivo", motivo}};
    r.bearer = ctx.access_token;
    r.headers.emplace_back("x-sb-app", std::string(SAMBRIQUEL_VERSION) + "; linux");
    r.content_type = "application/gzip";
    r.body = std::move(corpo);
    r.cancel = cancel;
    return r;
}

std::string erro_do_status(const net::Response& res) {
    if (auto doc = json::parse(res.body)) {
        if (const Json* e = json::member(*doc, "error"))
            if (auto s = json::as_string(*e)) return std::string(*s);
    }
    return "O servidor respondeu " + std::to_string(res.status) + ".";
}

Json resultado(uint64_t enviados, const std::string& erro, uint64_t ultimo_envio) {
    Json r = Json::object();
    r["enviados"] = enviados;
    if (!erro.empty()) r["erro"] = erro;
    r["ok"] = erro.empty();
    r["ultimo_envio"] = ultimo_envio;
    return r;
}

}  // namespace

fs::path pasta() {
    return settings::app_dir() / "logs";
}
fs::path caminho_estado() {
    return settings::app_dir() / "registros_enviados.json";
}

std::optional<Dia> dia_do_arquivo(std::string_view nome) {
    if (!nome.ends_with(".jsonl")) return std::nullopt;
    const std::string_view d = nome.substr(0, nome.size() - 6);
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
    int y = 0, m = 0, dd = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (d[i] < '0' || d[i] > '9') return std::nullopt;
        int& alvo = i < 4 ? y : (i < 7 ? m : dd);
        alvo = alvo * 10 + (d[i] - '0');
    }
    const Dia dia{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(dd))};
    if (!dia.ok()) return std::nullopt;
    return dia;
}

std::string dia_texto(Dia d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

Dia hoje() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Dia{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
               day(static_cast<unsigned>(tm.tm_mday))};
}

std::vector<std::pair<Dia, uint64_t>> listar(const fs::path& dir) {
    std::vector<std::pair<Dia, uint64_t>> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto dia = dia_do_arquivo(text::lossy_utf8(it->path().filename().native()));
        if (!dia) continue;
        std::error_code e2;
        const auto tamanho = fs::file_size(it->path(), e2);
        if (e2) continue;
        out.emplace_back(*dia, static_cast<uint64_t>(tamanho));
    }
    return out;
}

Estado carregar() {
    return carregar(caminho_estado());
}

Estado carregar(const fs::path& arquivo) {
    const auto texto = ler_inteiro(arquivo);
    if (!texto) return {};
    const auto doc = json::parse(*texto);
    if (!doc) return {};
    return estado_de(*doc).value_or(Estado{});
}

std::string texto_do_estado(const Estado& e) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    Json enviados = Json::object();
    for (const auto& [k, v] : e.enviados) enviados[k] = v;
    doc["enviados"] = enviados;
    doc["ultimo_diario"] = e.ultimo_diario;
    doc["ultimo_envio"] = e.ultimo_envio;
    doc["ultimo_erro"] = e.ultimo_erro;
    return json::pretty(doc);
}

void salvar(const Estado& estado) {
    salvar(estado, caminho_estado());
}

void salvar(const Estado& estado, const fs::path& arquivo) {
    (void)settings::write_file_atomic(arquivo, texto_do_estado(estado), 0600);
}

void podar(Estado& estado, Dia hoje) {
    std::erase_if(estado.enviados, [hoje](const auto& entrada) {
        const auto dia = dia_do_arquivo(entrada.first + ".jsonl");
        return !dia || dias_entre(*dia, hoje) >= 31;
    });
}

std::vector<Dia> pendentes(const std::vector<std::pair<Dia, uint64_t>>& dias, Dia hoje,
                           bool forcar_hoje, const Estado& estado) {
    std::vector<Dia> out;
    for (const auto& [dia, tamanho] : dias) {
        if (tamanho == 0) continue;
        const long idade = dias_entre(dia, hoje);
        if (idade < 0 || idade > 6) continue;
        const auto it = estado.enviados.find(dia_texto(dia));
        if ((forcar_hoje && dia == hoje) || it == estado.enviados.end() || it->second != tamanho)
            out.push_back(dia);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string limpar_segredos(std::string_view texto, const std::vector<std::string>& segredos) {
    std::string out(texto);
    for (const std::string& s : formas(segredos)) substituir_todos(out, s);
    for (std::string_view marcador : {"token=", "Token=", "TOKEN=", "Bearer ", "bearer "})
        mascarar_apos(out, marcador);
    return out;
}

std::string gzip(std::string_view dados) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, static_cast<uLong>(dados.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const auto escrito = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.resize(escrito);
    return out;
}

uint64_t agora() {
    const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::optional<UploadContext> upload_context(const settings::Settings& s) {
    if (s.account_token.empty()) return std::nullopt;
    return UploadContext{
        server_base_url(), s.account_token, s.device_id, {s.token, s.account_token}};
}

rt::AsyncMutex& trava() {
    static rt::AsyncMutex m;
    return m;
}

boost::asio::awaitable<Json> rodada(net::HttpClient client, UploadContext ctx, std::string motivo,
                                    Opcoes opcoes) {
    auto guarda = co_await trava().lock();
    const Dia dia_hoje = hoje();
    Estado estado = carregar();
    podar(estado, dia_hoje);
    std::vector<Dia> dias = pendentes(listar(pasta()), dia_hoje, motivo == "agora", estado);
    if (motivo == "fechar") std::erase_if(dias, [&](Dia d) { return d != dia_hoje; });
    std::function<std::string(std::string_view)> comprimir = opcoes.comprimir;
    if (!comprimir) comprimir = gzip;

    uint64_t enviados = 0;
    std::string erro;
    for (const Dia dia : dias) {
        Preparo p = co_await rt::blocking(
            [&dia, &ctx, &comprimir] { return preparar(dia, ctx.segredos, comprimir); });
        if (!p.lido) continue;
        if (p.corpo.empty()) {
            // Nothing to send in its place: the day stays pending for a later pass.
            settings::app_log("registro " + dia_texto(dia) +
                              ": não consegui comprimir; não enviado");
            continue;
        }
        if (p.corpo.size() > kLimiteComprimido) {
            settings::app_log("registro " + dia_texto(dia) + ": " +
                              std::to_string(p.corpo.size() / 1024) +
                              " KB comprimido, acima do limite; não enviado");
            estado.enviados[dia_texto(dia)] = p.tamanho;
            continue;
        }
        if (!credencial_permitida(ctx.base)) {
            erro = kInseguro;
            break;
        }
        const net::Result res = co_await net::send_async(
            client, pedido(ctx, dia, motivo, std::move(p.corpo), opcoes.cancel));
        // An abandoned pass records nothing: a later pass sends these days again.
        if (opcoes.cancel && opcoes.cancel->cancelled())
            co_return resultado(enviados, "Envio interrompido.", estado.ultimo_envio);
        if (!res) {
            erro = kSemConexao;
            break;
        }
        if (res->status < 200 || res->status > 299) {
            erro = erro_do_status(*res);
            break;
        }
        estado.enviados[dia_texto(dia)] = p.tamanho;
        ++enviados;
    }

    const uint64_t fim = agora();
    if (erro.empty()) {
        estado.ultimo_envio = fim;
        if (motivo != "fechar") estado.ultimo_diario = fim;
    }
    settings::app_log("registro (" + motivo + "): " + std::to_string(enviados) +
                      " dia(s) enviado(s)" + (erro.empty() ? "" : "; erro: " + erro));
    estado.ultimo_erro = erro;
    salvar(estado);
    co_return resultado(enviados, erro, estado.ultimo_envio);
}

std::optional<Json> rodada_limitada(net::HttpClient client, UploadContext ctx, std::string motivo,
                                    milliseconds limite) {
    return rodada_limitada(std::move(client), std::move(ctx), std::move(motivo), limite,
                           rt::default_runtime());
}

std::optional<Json> rodada_limitada(net::HttpClient client, UploadContext ctx, std::string motivo,
                                    milliseconds limite, rt::Runtime& runtime) {
    net::Cancel cancel;
    Opcoes opcoes;
    opcoes.cancel = cancel;
    auto tarefa = rt::spawn(
        runtime, rodada(std::move(client), std::move(ctx), std::move(motivo), std::move(opcoes)));
    if (auto r = tarefa.join_for(limite)) {
        if (*r) return std::move(**r);
        return std::nullopt;
    }
    cancel.cancel();
    tarefa.cancel();
    return std::nullopt;
}

}  // namespace registros
