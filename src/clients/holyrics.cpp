#include "clients/holyrics.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "bible/biblia.hpp"
#include "clients/holyrics_limites.hpp"
#include "foundation/json.hpp"
#include "foundation/json_limites.hpp"
#include "foundation/rt.hpp"
#include "foundation/segredos.hpp"
#include "foundation/text.hpp"

namespace holyrics {
namespace {

using nlohmann::json;

constexpr std::string_view kNaoEApi =
    ": o Holyrics respondeu algo que não é a API (porta de outro programa?)";
constexpr std::string_view kProNaoEApi =
    ": o ProPresenter respondeu algo que não é a API (porta de outro programa?)";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The host as it goes into an address, or nothing when it cannot be one.
std::optional<std::string> host_for_url(std::string_view host) {
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host)
        if (c < 0x20 || c == 0x7f || is_blank(static_cast<char>(c)) || c == '/' || c == '?' ||
            c == '#' || c == '@' || c == '\\')
            return std::nullopt;
    std::string_view bare = host;
    if (bare.front() == '[' && bare.back() == ']' && bare.size() > 2)
        bare = bare.substr(1, bare.size() - 2);
    if (bare.find(':') != std::string_view::npos) {
        // An IPv6 literal, possibly with a zone ("fe80::1%eth0").
        const auto zone = bare.find('%');
        const std::string address(bare.substr(0, zone));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
        std::string out = "[" + address;
        if (zone != std::string_view::npos) {
            const std::string_view name = bare.substr(zone + 1);
            if (name.empty()) return std::nullopt;
            out += "%25";
            out += net::percent_encode(name);
        }
        return out + "]";
    }
    if (bare.size() != host.size() || host.find_first_of("[]%") != std::string_view::npos)
        return std::nullopt;
    return std::string(host);
}

std::chrono::milliseconds timeout_ms(double seconds) {
    // The callers pass small positive constants; anything else is kept in range
    // rather than converted out of it.
    if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(1);
    const double ms = std::min(seconds * 1000.0, 86'400'000.0);
    return std::chrono::milliseconds(std::max<int64_t>(1, std::llround(ms)));
}

HolyricsError sem_conexao(std::string_view what) {
    net::Failure f{net::FailureKind::Connect, {}};
    return HolyricsError::network(std::string(what) + ": " + std::string(network_reason(f)));
}

HolyricsError sem_resposta(std::string_view what, const net::Failure& f) {
    return HolyricsError::network(std::string(what) + ": " + std::string(network_reason(f)));
}

constexpr std::string_view kLentaDemais = ": a resposta não chegou inteira a tempo";

// A reply whose body could not be read whole says what happened to it: too large to be
// read, begun but not finished before the time limit (the program answers too slowly), or
// cut off on the way (the HTTP layer's own words). None of these tells that another
// program holds the port, nor that the program is closed.
HolyricsError corpo_falhou(std::string_view what, const net::Failure& f) {
    if (f.kind == net::FailureKind::TooLarge) return grande_demais(what);
    if (f.kind == net::FailureKind::Timeout)
        return HolyricsError::network(std::string(what) + std::string(kLentaDemais));
    return HolyricsError::network(std::string(what) + ": " + f.description);
}

// An integer member that fits a signed 64-bit number.
std::optional<int64_t> i64_member(const json& obj, std::string_view key) {
    const json* v = ::json::member(obj, key);
    return v ? ::json::as_i64(*v) : std::nullopt;
}

std::string string_member(const json& obj, std::string_view key) {
    const json* v = ::json::member(obj, key);
    if (!v) return {};
    const auto s = ::json::as_string(*v);
    return s ? std::string(*s) : std::string();
}

// The member's text when it is a string, else the first of the fallbacks that is.
std::optional<std::string> first_string(const json& obj,
                                        std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (const json* v = ::json::member(obj, key); v && v->is_string())
            return v->get<std::string>();
    return std::nullopt;
}

// Line breaks of a ProPresenter slide text: CRLF and lone CR become LF.
std::string unix_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

Resultado<void> dropped(const Resultado<json>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

Resultado<std::optional<Presentation>> holyrics_presentation(const HolyricsClient& client,
                                                             bool include_slides) {
    auto data = sync::holyrics_call(client, "GetCurrentPresentation",
                                    json{{"include_slides", include_slides}});
    if (!data) return std::unexpected(data.error());
    if (data->is_null()) return std::optional<Presentation>();
    if (const json* slides = ::json::member(*data, "slides");
        slides && slides->is_array() && slides->size() > MAX_SLIDES)
        return std::unexpected(grande_demais("GetCurrentPresentation"));
    Presentation p = Presentation::from_api(*data);
    if (!cabe(p)) return std::unexpected(grande_demais("GetCurrentPresentation"));
    return std::optional<Presentation>(std::move(p));
}

Resultado<std::optional<Presentation>> propresenter_presentation(const HolyricsClient& client,
                                                                 bool include_slides) {
    auto active = sync::propresenter_get_json(client, "/v1/presentation/active");
    if (!active) return std::unexpected(active.error());
    static const json null;
    const json* found = ::json::member(*active, "presentation");
    const json& p = found ? *found : null;
    const json* idv = ::json::member(p, "id");
    const auto id = idv ? first_string(p, {"id"}) : std::nullopt;
    const auto uuid = idv && idv->is_object() ? first_string(*idv, {"uuid"}) : std::nullopt;
    // The identifier is "id" when that is a text, else the uuid inside it.
    const std::optional<std::string> ident = id ? id : uuid;
    if (!ident || ident->empty()) return std::optional<Presentation>();

    Presentation out;
    out.propresenter = true;
    out.id = *ident;
    bool has_text = false;
    int64_t count = 0;
    std::size_t texto = 0;
    constexpr std::string_view kAtiva = "/v1/presentation/active";
    if (const json* groups = ::json::member(p, "groups"); groups && groups->is_array())
        for (const json& g : *groups) {
            const json* slides = ::json::member(g, "slides");
            if (!slides || !slides->is_array()) continue;
            for (const json& s : *slides) {
                if (static_cast<std::size_t>(count) >= MAX_SLIDES)
                    return std::unexpected(grande_demais(kAtiva));
                // The text is bounded even where it is not kept.
                if (const json* t = ::json::member(s, "text"); t && t->is_string()) {
                    texto += t->get_ref<const std::string&>().size();
                    if (t->get_ref<const std::string&>().size() > MAX_TEXTO_SLIDE ||
                        texto > MAX_TEXTO_APRESENTACAO)
                        return std::unexpected(grande_demais(kAtiva));
                }
                const json* enabled = ::json::member(s, "enabled");
                const bool disabled = enabled && enabled->is_boolean() && !enabled->get<bool>();
                std::string text = disabled ? std::string() : unix_lines(string_member(s, "text"));
                if (!trim(text).empty()) has_text = true;
                ++count;
                if (include_slides) out.slides.push_back(song::Slide{std::move(text), count});
            }
        }
    const std::string destination = first_string(p, {"destination"}).value_or("presentation");

    // A failed slide-index read only leaves the slide number out.
    const auto index = sync::propresenter_get_json(client, "/v1/presentation/slide_index");
    const json& reply = index ? *index : null;
    const json* pi = ::json::member(reply, "presentation_index");
    if (pi) {
        const json* pid = ::json::member(*pi, "presentation_id");
        std::optional<std::string> owner;
        if (pid && pid->is_string())
            owner = pid->get<std::string>();
        else if (pid)
            owner = first_string(*pid, {"uuid"});
        const auto at = i64_member(*pi, "index");
        if (owner && *owner == out.id && at && *at < INT64_MAX) out.slide_number = *at + 1;
    }
    out.type = destination == "presentation" && has_text ? "song" : destination;
    // The name: "id" when it is a text, then the "name" inside the id object.
    if (id)
        out.name = *id;
    else if (idv && idv->is_object())
        out.name = first_string(*idv, {"name"}).value_or("");
    out.total_slides = count;
    if (!cabe(out)) return std::unexpected(grande_demais(kAtiva));
    return std::optional<Presentation>(std::move(out));
}

// Both programs count the target from 0; a slide number with no predecessor
// has no position to go to.
std::optional<int64_t> index_of(int64_t slide) {
    if (slide == INT64_MIN) return std::nullopt;
    return slide - 1;
}

// The reply to a GET of `path`, or the failure of a request that got none.
Resultado<net::Response> propresenter_get(const HolyricsClient& client, std::string_view path) {
    if (!client.host_ok()) return std::unexpected(sem_conexao(path));
    net::Request request;
    request.url = client.base + std::string(path);
    auto reply = client.transport.send(request);
    if (!reply) return std::unexpected(sem_resposta(path, reply.error()));
    return std::move(*reply);
}

HolyricsError propresenter_status(std::string_view path, const net::Response& reply) {
    return HolyricsError::api(std::string(path) + ": o ProPresenter respondeu " +
                              reply.status_line());
}

// The values a reply may hold: the presentation on screen is polled, and a playlist or
// the background list is far smaller than a library.
std::size_t max_valores(std::string_view action_or_path) {
    if (action_or_path == "GetCurrentPresentation" ||
        action_or_path.starts_with("/v1/presentation/active"))
        return MAX_VALORES_APRESENTACAO;
    if (action_or_path == "GetMediaPlaylist" || action_or_path == "GetBackgrounds")
        return MAX_VALORES_LISTA;
    return MAX_VALORES;
}

// A read: no content and "not found" are an empty answer; a body must be JSON.
Resultado<json> read_propresenter_reply(std::string_view path, const net::Response& reply) {
    if (reply.status == 204 || reply.status == 404) return json();
    if (reply.status < 200 || reply.status > 299)
        return std::unexpected(propresenter_status(path, reply));
    if (reply.body_failure) return std::unexpected(corpo_falhou(path, *reply.body_failure));
    if (trim(reply.body).empty()) return json();
    auto doc = ::json::parse(reply.body, max_valores(path));
    if (!doc && ::json::too_big(doc.error())) return std::unexpected(grande_demais(path));
    if (!doc)
        return std::unexpected(HolyricsError::api(std::string(path) + std::string(kProNaoEApi)));
    return std::move(*doc);
}

// A slide move is a read of a trigger path, except that "not found" (past the last
// slide, no such slide) is a move that did not happen.
Resultado<void> propresenter_trigger(const HolyricsClient& client, std::string_view path) {
    auto reply = propresenter_get(client, path);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status == 404) return std::unexpected(propresenter_status(path, *reply));
    return dropped(read_propresenter_reply(path, *reply));
}

// A Holyrics move refused in the refusal form is reported as the operator's
// instruction, never as the reply's JSON.
Resultado<void> holyrics_move(const HolyricsClient& client, std::string_view action,
                              const json& body) {
    auto reply = sync::holyrics_call(client, action, body);
    if (!reply && reply.error().is_recusa())
        return std::unexpected(sem_permissao(reply.error(), action));
    return dropped(reply);
}

}  // namespace

Projetor Projetor::from_setting(std::string_view setting) {
    const std::string_view t = trim(setting);
    constexpr std::string_view want = "propresenter";
    if (t.size() != want.size()) return Holyrics;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return Holyrics;
    }
    return ProPresenter;
}

std::string_view HolyricsError::kind() const {
    if (variante_ == Variante::Network) return "offline";
    const std::string m = text::lower(message_);
    if (contains(m, "invalid token") || contains(m, "token inválido")) return "token";
    if (recusa_ || contains(m, "permission") || contains(m, "not allowed") ||
        contains(m, "permiss"))
        return "permission";
    return "api";
}

HolyricsClient HolyricsClient::with(Projetor projetor, std::string_view host, uint16_t port,
                                    std::string_view token, double timeout_s) {
    net::Options options;
    options.timeout = timeout_ms(timeout_s);
    options.direct = true;
    HolyricsClient c{projetor, {}, {}, std::string(trim(token)), net::HttpClient(options)};
    if (const auto h = host_for_url(trim(host))) {
        c.base = "http://" + *h + ":" + std::to_string(port);
        c.api = c.base + "/api";
    }
    return c;
}

std::string_view network_reason(const net::Failure& failure) {
    switch (failure.kind) {
        case net::FailureKind::Timeout:
            return "o Holyrics não respondeu a tempo";
        case net::FailureKind::Connect:
            return "não deu para conectar (Holyrics fechado, API Server desligado ou endereço "
                   "errado)";
        default:
            return "falha de rede ao falar com o Holyrics";
    }
}

bool e_lenta_demais(const HolyricsError& error) {
    return error.is_network() && error.message().ends_with(kLentaDemais);
}

std::optional<std::string> propresenter_da_versao(const json& version) {
    if (!version.is_object()) return std::nullopt;
    const std::string nome = string_member(version, "name");
    if (contains(text::lower(nome), "propresenter") || version.contains("api_version") ||
        version.contains("host_description"))
        return nome;
    return std::nullopt;
}

std::string redact(std::string_view text, std::string_view token) {
    return segredos::mascarar(text, {token});
}

const std::vector<std::string> ACOES = {
    "GetCurrentPresentation",  "ActionNext",       "ActionPrevious",
    "ActionGoToIndex",         "GetLyrics",        "ShowVerse",
    "GetBibleSettings",        "SetBibleSettings", "GetBibleVersionsV2",
    "IdentifyVerseReferences", "GetSongs",         "AddToPlaylist",
    "GetMediaPlaylist",        "GetBackgrounds",
};
const std::vector<std::string> ACOES_NECESSARIAS(ACOES.begin(), ACOES.begin() + 5);

std::string lista_de_permissoes() {
    std::string out;
    for (const auto& a : ACOES) {
        if (!out.empty()) out += ',';
        out += a;
    }
    return out;
}

std::optional<std::vector<std::string>> nao_autorizadas(const json& error,
                                                        std::span<const std::string> actions) {
    const json* list = ::json::member(error, "unauthorized_actions");
    if (!list || !list->is_string()) return std::nullopt;
    std::vector<std::string> refused;
    std::string_view rest = list->get_ref<const std::string&>();
    while (true) {
        const auto comma = rest.find(',');
        const auto piece = trim(rest.substr(0, comma));
        if (!piece.empty()) refused.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::vector<std::string> out;
    for (const auto& a : actions)
        if (std::find(refused.begin(), refused.end(), a) != refused.end()) out.push_back(a);
    return out;
}

HolyricsError sem_permissao(const HolyricsError& error, std::string_view action) {
    if (error.is_network()) return error;
    if (!error.is_recusa() && !contains(text::lower(error.message()), "unauthorized")) return error;
    const std::string a(action);
    return HolyricsError::api(
        "o token do Holyrics ainda não tem a permissão \"" + a +
        "\". Clique em Permitir no pedido que o Sambriquel abriu no Holyrics (ou em Arquivo › "
        "Configurações › API Server › gerenciar permissões, marque " +
        a + ")");
}

constexpr std::string_view kGrandeDemais = ": a resposta passa do tamanho que o Sambriquel lê";

HolyricsError grande_demais(std::string_view what) {
    return HolyricsError::api(std::string(what) + std::string(kGrandeDemais));
}

bool e_grande_demais(const HolyricsError& error) {
    return !error.is_network() && error.message().ends_with(kGrandeDemais);
}

bool lista_cabe(const json& lista, std::initializer_list<std::string_view> campos) {
    if (!lista.is_array()) return true;
    // The entries and the elements of their lists (a background's tags) count together.
    std::size_t itens = lista.size();
    for (const json& e : lista) {
        if (itens > MAX_ITENS) return false;
        if (!e.is_object()) continue;
        for (const json& v : e) {
            if (!v.is_array()) continue;
            itens += v.size();
            for (const json& x : v)
                if (x.is_string() && x.get_ref<const std::string&>().size() > MAX_NOME)
                    return false;
        }
        for (std::string_view campo : campos)
            if (const json* v = ::json::member(e, campo))
                if (const auto s = ::json::as_string(*v); s && s->size() > MAX_NOME) return false;
    }
    return itens <= MAX_ITENS;
}

bool cabe(const Presentation& p) {
    if (p.slides.size() > MAX_SLIDES || p.id.size() > MAX_NOME || p.type.size() > MAX_NOME ||
        p.name.size() > MAX_NOME)
        return false;
    std::size_t total = 0;
    for (const song::Slide& s : p.slides) {
        if (s.text.size() > MAX_TEXTO_SLIDE) return false;
        total += s.text.size();
    }
    return total <= MAX_TEXTO_APRESENTACAO;
}

Presentation Presentation::from_api(const json& data) {
    Presentation p;
    if (const json* slides = ::json::member(data, "slides"); slides && slides->is_array()) {
        int64_t position = 0;
        for (const json& s : *slides) {
            ++position;
            p.slides.push_back(
                song::Slide{string_member(s, "text"), i64_member(s, "number").value_or(position)});
        }
    }
    const json* id = ::json::member(data, "id");
    if (id && id->is_string())
        p.id = id->get<std::string>();
    else
        p.id = id ? ::json::compact(*id) : "null";
    p.type = string_member(data, "type");
    p.name = string_member(data, "name");
    p.slide_number = i64_member(data, "slide_number");
    p.total_slides = i64_member(data, "total_slides");

    if (p.type == "verse") {
        const auto refs = biblia::versos_da_referencia(p.name);
        if (!refs.empty()) {
            const auto& r = refs.front();
            p.orig_slide = p.slide_number;
            // A verse beyond the signed range has no position.
            p.slide_number = r.verso <= static_cast<uint64_t>(INT64_MAX)
                                 ? std::optional<int64_t>(static_cast<int64_t>(r.verso))
                                 : std::nullopt;
            p.id = "biblia:" + std::to_string(r.livro) + ":" + std::to_string(r.capitulo) + ":" +
                   std::to_string(p.total_slides.value_or(0));
        }
    }
    return p;
}

bool Presentation::is_bible() const {
    if (type == "verse") return true;
    if (propresenter && type == "song") return looks_like_reference(name);
    return false;
}

bool looks_like_reference(std::string_view name) {
    const auto refs = biblia::versos_da_referencia(name);
    if (refs.empty()) return false;
    if (contains(name, ":") || contains(name, ".")) return true;
    if (refs.front().livro != 19) return false;
    size_t words = 0;
    bool in_word = false;
    for (char c : name) {
        const bool blank = is_blank(c);
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words == 2;
}

PosHolyrics PosHolyrics::novo(std::span<const ParteLeitura> partes) {
    PosHolyrics p;
    for (const auto& parte : partes) {
        if (parte.de > static_cast<uint64_t>(INT64_MAX)) continue;
        // A count of 0 cannot describe a verse on screen; it counts as one part.
        p.parts_per_verse_[static_cast<int64_t>(parte.de)] = std::max<uint8_t>(parte.partes, 1);
    }
    return p;
}

uint8_t PosHolyrics::partes_de(int64_t verso) const {
    const auto it = parts_per_verse_.find(verso);
    return it == parts_per_verse_.end() ? 1 : it->second;
}

std::pair<int64_t, uint8_t> PosHolyrics::ver(int64_t verso, std::optional<int64_t> own_slide) {
    if (!own_slide) return {verso, 1};
    // Slide numbers come from the peer and may sit anywhere in the 64-bit range;
    // differences are taken in 128 bits, so none of them can overflow.
    using Wide = __int128;
    const int64_t own = *own_slide;
    int64_t m = partes_de(verso);
    const auto anchor = first_slide_.find(verso);

    if (anchor != first_slide_.end() && last_seen_ && last_seen_->first == verso &&
        Wide(last_seen_->second) == Wide(own) - 1) {
        const Wide d = Wide(own) - anchor->second;
        if (d >= m && d < 8) {
            m = static_cast<int64_t>(d) + 1;
            parts_per_verse_[verso] = static_cast<uint8_t>(m);
        }
    }

    int64_t f = 0;
    if (anchor != first_slide_.end() && Wide(own) - anchor->second >= 0 &&
        Wide(own) - anchor->second < m) {
        f = anchor->second;
    } else {
        Wide start = own;
        if (last_seen_ && verso < last_seen_->first && Wide(last_seen_->second) - own == 1)
            start = Wide(own) - m + 1;
        // An anchor below the signed range is no position at all.
        if (start < INT64_MIN) return {verso, 1};
        f = static_cast<int64_t>(start);
        first_slide_[verso] = f;
    }
    last_seen_ = std::pair{verso, own};
    const Wide part = std::clamp<Wide>(Wide(own) - f + 1, 1, m);
    return {verso, static_cast<uint8_t>(part)};
}

namespace sync {

Resultado<json> holyrics_call(const HolyricsClient& client, std::string_view action,
                              const json& body) {
    if (!client.host_ok()) return std::unexpected(sem_conexao(action));
    auto request =
        net::Request::json("POST", client.api + "/" + std::string(action), ::json::compact(body));
    request.query = {{"token", client.token}};
    const auto reply = client.transport.send(request);
    if (!reply) return std::unexpected(sem_resposta(action, reply.error()));
    const auto not_api = [&] {
        return std::unexpected(HolyricsError::api(std::string(action) + std::string(kNaoEApi)));
    };
    if (reply->body_failure) return std::unexpected(corpo_falhou(action, *reply->body_failure));
    const auto doc = ::json::parse(reply->body, max_valores(action));
    if (!doc && ::json::too_big(doc.error())) return std::unexpected(grande_demais(action));
    if (!doc) return not_api();
    const json* status = ::json::member(*doc, "status");
    if (!status) return not_api();
    if (status->is_string() && status->get_ref<const std::string&>() == "ok") {
        const json* data = ::json::member(*doc, "data");
        return data ? *data : json();
    }
    const json* error = ::json::member(*doc, "error");
    std::string text;
    if (error && error->is_string())
        text = error->get<std::string>();
    else
        text = error ? ::json::compact(*error) : "null";
    std::string message = redact(std::string(action) + ": " + text, client.token);
    if (error && (::json::member(*error, "request_status") ||
                  ::json::member(*error, "unauthorized_actions")))
        return std::unexpected(HolyricsError::recusa(std::move(message)));
    return std::unexpected(HolyricsError::api(std::move(message)));
}

Resultado<std::vector<std::string>> holyrics_check_permissions(const HolyricsClient& client) {
    if (client.projetor == Projetor::ProPresenter) {
        const auto version = sync::propresenter_get_json(client, "/version");
        if (!version) return std::unexpected(version.error());
        // Discovery's signs: any other answer is another program's port.
        if (!propresenter_da_versao(*version))
            return std::unexpected(HolyricsError::api("/version: não é a API do ProPresenter"));
        return std::vector<std::string>{};
    }
    const auto reply =
        sync::holyrics_call(client, "CheckPermissions", json{{"actions", lista_de_permissoes()}});
    if (reply) return std::vector<std::string>{};
    const HolyricsError& error = reply.error();
    if (error.is_network()) return std::unexpected(error);
    const std::string& message = error.message();
    if (contains(text::lower(message), "invalid token") || contains(message, "não é a API"))
        return std::unexpected(error);
    const auto sep = message.find(": ");
    const std::string_view texto = sep == std::string::npos
                                       ? std::string_view(message)
                                       : std::string_view(message).substr(sep + 2);
    if (const auto value = ::json::parse(texto))
        if (auto list = nao_autorizadas(*value, ACOES_NECESSARIAS)) return std::move(*list);
    std::vector<std::string> named;
    for (const auto& a : ACOES_NECESSARIAS)
        if (contains(message, a)) named.push_back(a);
    if (!named.empty()) return named;
    // A refusal that names no action withholds them all. Any other error (a reply too large
    // to read, a token Holyrics does not know, an error of its own) refused nothing and is
    // said as what it is; only Holyrics' text tells, as the action's own name speaks of
    // permissions.
    const std::string lido = text::lower(texto);
    if (error.kind() != "token" && (error.is_recusa() || contains(lido, "unauthorized") ||
                                    contains(lido, "not allowed") || contains(lido, "permiss")))
        return ACOES_NECESSARIAS;
    return std::unexpected(error);
}

Resultado<Permissoes> pedir_permissoes(const HolyricsClient& client,
                                       std::span<const std::string> actions) {
    if (client.projetor == Projetor::ProPresenter) return Permissoes{};
    if (!client.host_ok()) return std::unexpected(sem_conexao("CheckPermissions"));
    auto request = net::Request::json("POST", client.api + "/CheckPermissions",
                                      ::json::compact(json{{"actions", lista_de_permissoes()}}));
    request.query = {{"token", client.token}};
    const auto reply = client.transport.send(request);
    if (!reply) return std::unexpected(sem_resposta("CheckPermissions", reply.error()));
    // A reply that did not arrive whole refused nothing: it was not read.
    if (reply->body_failure)
        return std::unexpected(corpo_falhou("CheckPermissions", *reply->body_failure));
    json doc;
    if (auto parsed = ::json::parse(reply->body)) doc = std::move(*parsed);
    const json* status = ::json::member(doc, "status");
    if (status && status->is_string() && status->get_ref<const std::string&>() == "ok")
        return Permissoes{};
    static const json null;
    const json* e = ::json::member(doc, "error");
    const json& error = e ? *e : null;
    // A token Holyrics does not know is not a list of refused actions: the operator
    // has to fix the token, and granting anything would not help.
    if (error.is_string()) {
        auto refusal = HolyricsError::api(
            redact("CheckPermissions: " + error.get<std::string>(), client.token));
        if (refusal.kind() == "token") return std::unexpected(std::move(refusal));
    }
    Permissoes out;
    if (auto refused = nao_autorizadas(error, actions))
        out.recusadas = std::move(*refused);
    else
        out.recusadas.assign(actions.begin(), actions.end());
    out.request_status = first_string(error, {"request_status"}).value_or("");
    return out;
}

Resultado<std::vector<MediaItem>> read_media_playlist(const HolyricsClient& client) {
    const auto data = sync::holyrics_call(client, "GetMediaPlaylist", json::object());
    if (!data) return std::unexpected(data.error());
    // Anything but a list is a media list not read: taken as empty, a send would add
    // every item again.
    if (!data->is_array())
        return std::unexpected(
            HolyricsError::api("GetMediaPlaylist: o Holyrics não devolveu a lista de mídia"));
    if (!lista_cabe(*data, {"type", "verse_id", "song_id", "name"}))
        return std::unexpected(grande_demais("GetMediaPlaylist"));
    std::vector<MediaItem> out;
    for (const json& item : *data) {
        MediaItem m;
        m.type = string_member(item, "type");
        auto texto = [&](const char* chave) -> std::optional<std::string> {
            const json* v = ::json::member(item, chave);
            if (v && v->is_string()) return v->get<std::string>();
            if (v && v->is_number()) return ::json::compact(*v);
            return std::nullopt;
        };
        const bool com_id = m.type == "verse" || m.type == "song";
        const auto key = texto(m.type == "verse" ? "verse_id" : com_id ? "song_id" : "name");
        m.key = key.value_or("");
        m.name = texto("name").value_or("");
        m.sem_id = com_id && !key;
        out.push_back(std::move(m));
    }
    return out;
}

Resultado<json> propresenter_get_json(const HolyricsClient& client, std::string_view path) {
    auto reply = propresenter_get(client, path);
    if (!reply) return std::unexpected(reply.error());
    return read_propresenter_reply(path, *reply);
}

Resultado<json> propresenter_send_json(const HolyricsClient& client, std::string_view method,
                                       std::string_view path, const json& body) {
    if (!client.host_ok()) return std::unexpected(sem_conexao(path));
    const auto reply = client.transport.send(net::Request::json(
        std::string(method), client.base + std::string(path), ::json::compact(body)));
    if (!reply) return std::unexpected(sem_resposta(path, reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(HolyricsError::api(
            std::string(path) + ": o ProPresenter respondeu " + reply->status_line()));
    if (reply->body_failure || trim(reply->body).empty()) return json();
    auto doc = ::json::parse(reply->body);
    return doc ? std::move(*doc) : json();
}

Resultado<std::optional<Presentation>> current_presentation(const HolyricsClient& client,
                                                            bool include_slides) {
    return client.projetor == Projetor::ProPresenter
               ? propresenter_presentation(client, include_slides)
               : holyrics_presentation(client, include_slides);
}

Resultado<void> next_slide(const HolyricsClient& client) {
    if (client.projetor == Projetor::ProPresenter)
        return propresenter_trigger(client, "/v1/presentation/active/next/trigger");
    return holyrics_move(client, "ActionNext", json::object());
}

Resultado<void> previous_slide(const HolyricsClient& client) {
    if (client.projetor == Projetor::ProPresenter)
        return propresenter_trigger(client, "/v1/presentation/active/previous/trigger");
    return holyrics_move(client, "ActionPrevious", json::object());
}

Resultado<void> go_to_slide(const HolyricsClient& client, int64_t slide) {
    const bool pro = client.projetor == Projetor::ProPresenter;
    const auto index = index_of(slide);
    if (!index)
        return std::unexpected(
            HolyricsError::api(std::string(pro ? "/v1/presentation/active" : "ActionGoToIndex") +
                               ": slide fora do alcance"));
    if (pro)
        return propresenter_trigger(
            client, "/v1/presentation/active/" + std::to_string(*index) + "/trigger");
    return holyrics_move(client, "ActionGoToIndex", json{{"index", *index}});
}

}  // namespace sync

// Each call is a coroutine whose blocking job refers only to the coroutine's own
// copies of the arguments, which outlive the job (g++ 12 may destroy a temporary
// of a co_await expression twice, so the job holds nothing that cannot bear it).
Tarefa<json> holyrics_call(HolyricsClient client, std::string action, json body) {
    co_return co_await rt::blocking([&] { return sync::holyrics_call(client, action, body); });
}

Tarefa<std::vector<std::string>> holyrics_check_permissions(HolyricsClient client) {
    co_return co_await rt::blocking([&] { return sync::holyrics_check_permissions(client); });
}

namespace {
Tarefa<Permissoes> pedir(HolyricsClient client, std::vector<std::string> actions) {
    co_return co_await rt::blocking([&] { return sync::pedir_permissoes(client, actions); });
}
}  // namespace

// Not a coroutine itself: the call must hold a copy of the client, not `this`.
Tarefa<Permissoes> HolyricsClient::pedir_permissoes(std::vector<std::string> actions) const {
    return pedir(*this, std::move(actions));
}

Tarefa<std::vector<MediaItem>> read_media_playlist(HolyricsClient client) {
    co_return co_await rt::blocking([&] { return sync::read_media_playlist(client); });
}

Tarefa<json> propresenter_get_json(HolyricsClient client, std::string path) {
    co_return co_await rt::blocking([&] { return sync::propresenter_get_json(client, path); });
}

Tarefa<json> propresenter_send_json(HolyricsClient client, std::string method, std::string path,
                                    json body) {
    co_return co_await rt::blocking(
        [&] { return sync::propresenter_send_json(client, method, path, body); });
}

Tarefa<std::optional<Presentation>> current_presentation(HolyricsClient client,
                                                         bool include_slides) {
    co_return co_await rt::blocking(
        [&] { return sync::current_presentation(client, include_slides); });
}

Tarefa<void> next_slide(HolyricsClient client) {
    co_return co_await rt::blocking([&] { return sync::next_slide(client); });
}

Tarefa<void> previous_slide(HolyricsClient client) {
    co_return co_await rt::blocking([&] { return sync::previous_slide(client); });
}

Tarefa<void> go_to_slide(HolyricsClient client, int64_t slide) {
    co_return co_await rt::blocking([&] { return sync::go_to_slide(client, slide); });
}

}  // namespace holyrics
