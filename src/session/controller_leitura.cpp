#include "session/controller_leitura.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bible/biblia.hpp"
#include "foundation/json.hpp"
#include "foundation/segredos.hpp"
#include "foundation/settings.hpp"
#include "listening/local_ctc.hpp"
#include "listening/modelos.hpp"
#include "scripture/pregacao.hpp"

namespace controller {

namespace asio = rt::asio;
using json = nlohmann::json;
using holyrics::ParteLeitura;

namespace {

void emitir(const EventCallback& events, const json& event) {
    if (!events) return;
    try {
        events(event);
    } catch (...) {  // the callback's own failures are not the session's
    }
}

bool contem(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string some(std::optional<int64_t> v) {
    return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// The first `n` characters of a UTF-8 text.
std::string prefixo(std::string_view text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == n) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

struct Ultima {
    std::mutex mutex;
    std::optional<std::pair<std::string, rt::Clock::time_point>> falha;
};

Ultima& ultima() {
    static Ultima u;
    return u;
}

}  // namespace

// ---- Start of a passage ------------------------------------------------------------

std::string motivo_leitura(std::string_view reason) {
    if (contem(reason, "sem texto para a versão ")) return "versao_sem_texto";
    if (contem(reason, "sem o texto de")) return "sem_texto_no_arquivo";
    if (contem(reason, "não reconheci a referência")) return "referencia";
    if (contem(reason, "permiss")) return "permissao";
    return "outro";
}

bool falha_a_relatar(std::string_view name, rt::Clock::time_point now) {
    Ultima& u = ultima();
    std::lock_guard lock(u.mutex);
    if (u.falha && u.falha->first == name && now - u.falha->second < std::chrono::seconds(600) &&
        now >= u.falha->second)
        return false;
    u.falha.emplace(std::string(name), now);
    return true;
}

bool leitura_pronta() {
    for (const modelos::Pacote& p : modelos::catalogo())
        if (p.nome == "leitura") return modelos::pronto(p.arquivos);
    return false;
}

std::string rotulo(const std::vector<ParteLeitura>& parts, std::size_t index, int64_t number) {
    if (index >= parts.size()) return std::to_string(number);
    const ParteLeitura& p = parts[index];
    std::string out = std::to_string(p.de);
    if (p.partes >= 2) out += " (" + std::to_string(p.parte) + "/" + std::to_string(p.partes) + ")";
    return out;
}

void reescrever_versos(std::vector<song::Slide>& slides) {
    for (song::Slide& s : slides) {
        std::replace(s.text.begin(), s.text.end(), '\n', ' ');
        s.text = biblia::em_linhas(s.text, 7);
    }
}

namespace {

// Why a reading without its files is not followed, by the published state of the reading
// package's download: it says a download will come only when one will.
std::string sem_arquivos() {
    const json publicado = modelos::publicado();
    const json* estado = ::json::member(publicado, "leitura");
    if (!estado || !estado->is_object() || estado->value("estado", "") != "erro")
        return biblia::mensagem_leitura_baixando();
    const std::string motivo = estado->value("motivo", "");
    if (motivo == "sem_digesto") return biblia::mensagem_leitura_sem_conferir();
    if (motivo == "tenta_de_novo") return biblia::mensagem_leitura_baixando();
    return biblia::mensagem_leitura_nao_baixou();
}

void falhou(const std::string& reason, const holyrics::Presentation& p, const EventCallback& events,
            const std::vector<std::string>& secrets, rt::Clock::time_point now) {
    settings::app_log("leitura: " + segredos::mascarar(reason, secrets));
    const bool pronto = leitura_pronta();
    json event = biblia::diagnostico();
    if (!event.is_object()) event = json::object();
    event["type"] = "leitura_falhou";
    event["motivo"] = motivo_leitura(reason);
    event["pronto"] = pronto;
    if (!falha_a_relatar(p.name, now)) return;
    emitir(events, event);
    std::string msg;
    if (contem(reason, "sem texto para a versão "))
        msg =
            "A leitura acompanhada não está disponível para a versão que está no Holyrics. Passe "
            "os versículos pelo Holyrics, como de costume.";
    else
        msg = pronto ? biblia::mensagem_leitura_falhou(p.name) : sem_arquivos();
    emitir(events, json{{"type", "info"}, {"msg", msg}});
}

ReadingStart montada(holyrics::VerseSlides& built, holyrics::Presentation& p, uint64_t& cut_limit,
                     const EventCallback& events) {
    std::size_t cortados = 0;
    for (const auto& part : built.parts)
        if (part.parte == 2) ++cortados;
    settings::app_log(
        "leitura: \"" + p.name + "\" " + (built.whole_chapter ? "capítulo," : "trecho,") + " " +
        std::to_string(built.slides.size()) + " slides (" + std::to_string(cortados) +
        " versículos cortados), versão " + built.version + " (aba do Holyrics: \"" + built.tab +
        "\"), nº do slide " + some(p.orig_slide) + ", limite de corte " +
        some(built.limit_found ? std::optional<int64_t>(static_cast<int64_t>(*built.limit_found))
                               : std::nullopt) +
        " (guardado " + std::to_string(cut_limit) + ")");

    ReadingStart r;
    r.cut_discovered = built.limit_found.has_value();
    if (built.limit_found && *built.limit_found != cut_limit) {
        cut_limit = *built.limit_found;
        emitir(events, json{{"type", "leitura_corte"}, {"limite", cut_limit}});
    }
    r.position = holyrics::PosHolyrics::novo(built.parts);
    const auto refs = biblia::versos_da_referencia(p.name);
    if (!refs.empty()) r.reading_ref = std::make_pair(refs[0].livro, refs[0].capitulo);
    if (p.slide_number && p.orig_slide)
        r.reading_seen = std::make_pair(*p.slide_number, *p.orig_slide);
    if (p.slide_number) {
        const auto [verse, part] = r.position.ver(*p.slide_number, p.orig_slide);
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < built.parts.size() && !index; ++i) {
            const auto& x = built.parts[i];
            if (static_cast<int64_t>(x.de) <= verse && verse <= static_cast<int64_t>(x.ate) &&
                x.parte == part)
                index = i + 1;
        }
        p.slide_number =
            index ? std::optional<int64_t>(static_cast<int64_t>(*index)) : std::nullopt;
        if (index && p.orig_slide) r.reading_anchor = std::make_pair(*index, *p.orig_slide);
    }
    r.version = built.version;
    r.parts = built.parts;
    p.slides = std::move(built.slides);
    p.total_slides = static_cast<int64_t>(p.slides.size());
    if (p.type == "verse" && !refs.empty() && refs[0].livro >= 1 && refs[0].livro <= 66)
        p.name = std::string(biblia::LIVROS[refs[0].livro - 1].nome) + " " +
                 std::to_string(refs[0].capitulo);
    emitir(events, json{{"type", "leitura_versao"}, {"versao", r.version}, {"aba", built.tab}});
    return r;
}

}  // namespace

asio::awaitable<std::expected<ReadingStart, SemInicio>> start_reading(
    holyrics::HolyricsClient client, holyrics::Presentation& p, uint64_t& cut_limit,
    EventCallback events, std::vector<std::string> secrets, rt::Clock::time_point now) {
    const auto diag = co_await rt::blocking([&] {
        return holyrics::sync::holyrics_call(client, "GetCurrentPresentation", json::object());
    });
    if (diag)
        settings::app_log("leitura: GetCurrentPresentation = " +
                          segredos::mascarar(prefixo(::json::compact(*diag), 400), secrets));
    else if (diag.error().is_network())  // the calls after it would wait out their time too
        co_return std::unexpected(SemInicio{diag.error()});
    const uint64_t limit = cut_limit;
    auto built =
        co_await rt::blocking([&] { return holyrics::sync::verse_slides(client, p, limit); });
    if (!built) {
        if (built.error().sem_resposta)
            co_return std::unexpected(SemInicio{built.error().sem_resposta});
        falhou(built.error().motivo, p, events, secrets, now);
        co_return std::unexpected(SemInicio{});
    }
    co_return montada(*built, p, cut_limit, events);
}

// ---- The walk ------------------------------------------------------------------------

namespace {

enum class Sentido { Chegou, Frente, Tras };

Sentido sentido(const Walk& w, const holyrics::Presentation& p, int64_t verse, uint8_t part) {
    if (w.own_target && *w.own_target > 0 && p.orig_slide) {
        if (*p.orig_slide == *w.own_target) return Sentido::Chegou;
        return *p.orig_slide < *w.own_target ? Sentido::Frente : Sentido::Tras;
    }
    const ParteLeitura& t =
        w.reading_parts[static_cast<std::size_t>(std::max<int64_t>(w.to - 1, 0))];
    const auto f = static_cast<int64_t>(t.de);
    const auto l = static_cast<int64_t>(t.ate);
    if (verse < f) return Sentido::Frente;
    if (f <= verse && verse <= l && part == t.parte) return Sentido::Chegou;
    if (verse == f && part < t.parte) return Sentido::Frente;
    return Sentido::Tras;
}

bool mudou(const std::optional<int64_t>& before, const std::optional<int64_t>& now) {
    return before != now;
}

}  // namespace

asio::awaitable<std::expected<bool, std::string>> walk_reading(Walk w) {
    constexpr int kMaxSteps = 16;
    for (int steps = 0;; ++steps) {
        // Two walks toward different targets would undo each other's steps.
        if (w.generation && w.generation->load() != w.mine) co_return false;
        if (steps >= kMaxSteps)
            co_return std::unexpected("o Holyrics não chegou ao slide " + std::to_string(w.to) +
                                      " em " + std::to_string(kMaxSteps) + " passos");
        auto shown = co_await rt::blocking(
            [&] { return holyrics::sync::current_presentation(w.client, false); });
        if (!shown) co_return std::unexpected(shown.error().message());
        if (!*shown || !(*shown)->slide_number)
            co_return std::unexpected(std::string("o Holyrics não mostra mais a leitura"));
        const holyrics::Presentation& p = **shown;
        std::pair<int64_t, uint8_t> at;
        {
            std::lock_guard lock(w.position->mutex);
            at = w.position->pos.ver(*p.slide_number, p.orig_slide);
        }
        const Sentido s = sentido(w, p, at.first, at.second);
        if (s == Sentido::Chegou) {
            if (steps >= 2)
                settings::app_log("leitura: " + std::to_string(w.from) + "→" +
                                  std::to_string(w.to) + " em " + std::to_string(steps) +
                                  " passos");
            co_return true;
        }
        const bool forward = s == Sentido::Frente;
        auto moved = co_await rt::blocking([&] {
            return forward ? holyrics::sync::next_slide(w.client)
                           : holyrics::sync::previous_slide(w.client);
        });
        if (!moved) co_return std::unexpected(moved.error().message());
        const std::optional<int64_t> slide = p.slide_number;
        const std::optional<int64_t> own = p.orig_slide;
        for (int wait = 0; wait < 12; ++wait) {
            co_await rt::sleep(std::chrono::milliseconds(100));
            auto again = co_await rt::blocking(
                [&] { return holyrics::sync::current_presentation(w.client, false); });
            if (!again) co_return std::unexpected(again.error().message());
            if (!*again) continue;
            const bool changed =
                own ? mudou(own, (*again)->orig_slide) : mudou(slide, (*again)->slide_number);
            if (changed) break;
        }
    }
}

// ---- Tasks ---------------------------------------------------------------------------

EventCallback completar_citacoes(std::shared_ptr<SharedText> version, EventCallback events,
                                 bool pode_projetar) {
    return [version = std::move(version), events = std::move(events),
            pode_projetar](const json& event) {
        const json* type = ::json::member(event, "type");
        if (!type || *type != "citacao") {
            emitir(events, event);
            return;
        }
        json completed = event;
        const auto number = [&](std::string_view key, uint64_t otherwise) {
            const json* v = ::json::member(event, key);
            if (!v) return otherwise;
            return ::json::as_u64(*v).value_or(otherwise);
        };
        const uint64_t livro = number("n_livro", 0);
        const uint64_t cap = number("cap", 0);
        const uint64_t verso = number("verso", 1);
        const std::string v = version->get();
        completed["versao"] = v;
        completed["pode_projetar"] = pode_projetar;
        const auto texto = biblia::verso(v, livro, cap, verso);
        completed["texto"] = texto ? json(*texto) : json(nullptr);
        emitir(events, completed);
    };
}

asio::awaitable<void> bible_mode_task(holyrics::HolyricsClient client,
                                      std::shared_ptr<SharedText> version,
                                      std::shared_ptr<pregacao::Controle> preaching,
                                      EventCallback events, std::shared_ptr<audio::AudioBus> bus,
                                      StartPreaching start) {
    const bool pode_projetar = client.projetor == holyrics::Projetor::Holyrics;
    std::string code = biblia::versao_de("");
    if (pode_projetar) {
        auto reply = co_await rt::blocking([&] {
            return holyrics::sync::holyrics_call(client, "GetBibleSettings", json::object());
        });
        std::string tab;
        if (reply && reply->is_object())
            if (const json* t = ::json::member(*reply, "tab_version_1"); t && t->is_string())
                tab = t->get<std::string>();
        code = biblia::versao_sem_texto(tab) ? std::string() : biblia::versao_de(tab);
    }
    version->set(code);
    if (start)
        start(std::move(bus), std::move(preaching),
              completar_citacoes(version, events, pode_projetar));
}

namespace {

std::string lista_entre_colchetes(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

}  // namespace

asio::awaitable<void> permission_task(holyrics::HolyricsClient client, EventCallback events,
                                      std::shared_ptr<pregacao::Controle> preaching) {
    static const std::vector<std::string> kAcoes = {"ShowVerse", "GetBibleSettings",
                                                    "SetBibleSettings", "GetBibleVersionsV2"};
    std::optional<holyrics::Permissoes> reported;
    for (;;) {
        if (preaching->parar.load()) co_return;
        auto asked =
            co_await rt::blocking([&] { return holyrics::sync::pedir_permissoes(client, kAcoes); });
        if (!asked) {
            co_await rt::sleep(std::chrono::seconds(5));
            continue;
        }
        if (reported != *asked) {
            settings::app_log("Holyrics: permissões da Bíblia que faltam " +
                              lista_entre_colchetes(asked->recusadas) +
                              " (pedido: " + asked->request_status + ")");
            emitir(events, json{{"type", "holyrics_permissao"},
                                {"faltam", asked->recusadas},
                                {"pedido", asked->request_status}});
            reported = *asked;
        }
        if (asked->recusadas.empty()) co_return;
        co_await rt::sleep(std::chrono::seconds(15));
    }
}

asio::awaitable<void> verse_task(holyrics::HolyricsClient client, EventCallback events,
                                 uint32_t livro, uint32_t cap, uint32_t verso) {
    const std::size_t n = biblia::versos_no_capitulo("ARA", livro, cap);
    const auto last = static_cast<uint32_t>(std::max<std::size_t>(n, verso));
    auto shown = co_await rt::blocking(
        [&] { return holyrics::sync::show_verses(client, livro, cap, verso, last); });
    if (shown) {
        emitir(
            events,
            json{{"type", "citacao_projetada"}, {"livro", livro}, {"cap", cap}, {"verso", verso}});
    } else {
        emitir(events, json{{"type", "error"},
                            {"msg", "Não consegui projetar o versículo: " +
                                        holyrics::redact(shown.error().message(), client.token)}});
    }
}

}  // namespace controller

// ---- Learning the cut from a jump ------------------------------------------------------

namespace controller {

std::optional<uint64_t> Session::aprender_corte(int64_t verse, int64_t own) {
    if (cut_discovered || !reading_ref || !reading_seen) return std::nullopt;
    const auto [s, o] = *reading_seen;
    if (!(s < verse) || s < 1 || reading_parts.empty()) return std::nullopt;
    const auto jump = checked_sub(own, o);
    if (!jump) return std::nullopt;
    const auto [book, chapter] = *reading_ref;
    const auto limits =
        biblia::limites_pelo_salto(reading_version, book, chapter, static_cast<std::size_t>(s),
                                   static_cast<std::size_t>(verse), *jump);
    if (limits.empty()) return std::nullopt;
    std::erase_if(cut_candidates, [&](uint64_t c) {
        return std::find(limits.begin(), limits.end(), c) == limits.end();
    });
    if (cut_candidates.empty()) return std::nullopt;

    const uint64_t last = reading_parts.back().ate;
    std::optional<std::vector<std::size_t>> common;
    for (uint64_t c : cut_candidates) {
        auto counts = biblia::partes_por_verso(reading_version, book, chapter,
                                               static_cast<std::size_t>(s), last, c);
        if (common && *common != counts) return std::nullopt;
        common = std::move(counts);
    }
    std::vector<std::size_t> current;
    for (uint64_t v = static_cast<uint64_t>(s); v <= last && current.size() < common->size(); ++v) {
        std::size_t count = 1;
        for (const auto& part : reading_parts)
            if (part.de == v) {
                count = part.partes;
                break;
            }
        current.push_back(count);
    }
    if (current == *common) return std::nullopt;
    return cut_candidates.front();
}

}  // namespace controller
