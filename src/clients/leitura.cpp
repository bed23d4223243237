#include "clients/leitura.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "bible/biblia.hpp"
#include "foundation/json.hpp"

namespace holyrics {

using json = nlohmann::json;

std::string id_verso(uint32_t livro, uint32_t cap, uint32_t verso) {
    char code[40];
    std::snprintf(code, sizeof code, "%02u%03u%03u", livro, cap, verso);
    return code;
}

uint64_t letras(std::string_view text) {
    uint64_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

// Below this limit Holyrics does not cut verses.
constexpr uint64_t kMinimo = biblia::LIMITE_MINIMO;

struct Referencia {
    std::size_t livro = 0;
    std::size_t cap = 0;
    std::size_t verso = 0;
};

std::string nao_reconheci(std::string_view name) {
    return "não reconheci a referência \"" + std::string(name) + "\"";
}

// The first reference Holyrics identifies in its reply: entries with a 0 or an unreadable
// book, chapter or verse are skipped.
std::optional<Referencia> primeira_identificada(const json& data) {
    std::vector<const json*> refs;
    if (data.is_array()) {
        for (const json& e : data) refs.push_back(&e);
    } else if (!data.is_null()) {
        refs.push_back(&data);
    }
    for (const json* r : refs) {
        const json* verses = r->is_object() ? ::json::member(*r, "verses") : nullptr;
        if (!verses || !verses->is_array()) continue;
        for (const json& v : *verses) {
            const uint64_t b = biblia::json_u64_field(v, "book");
            const uint64_t c = biblia::json_u64_field(v, "chapter");
            const uint64_t n = biblia::json_u64_field(v, "verse");
            if (b == 0 || c == 0 || n == 0) continue;
            return Referencia{b, c, n};
        }
    }
    return std::nullopt;
}

SemSlides falha_de(const HolyricsError& e) {
    return SemSlides{e.message(), e.is_network() ? std::optional<HolyricsError>(e) : std::nullopt};
}

std::expected<Referencia, SemSlides> referencia(const HolyricsClient& client,
                                                std::string_view name) {
    const auto refs = biblia::versos_da_referencia(name);
    if (!refs.empty()) return Referencia{refs[0].livro, refs[0].capitulo, refs[0].verso};
    const auto reply =
        sync::holyrics_call(client, "IdentifyVerseReferences", json{{"value", std::string(name)}});
    if (!reply)
        return std::unexpected(falha_de(sem_permissao(reply.error(), "IdentifyVerseReferences")));
    if (auto r = primeira_identificada(*reply)) return *r;
    return std::unexpected(SemSlides{nao_reconheci(name), std::nullopt});
}

struct Ajustes {
    std::string tab;
    uint64_t show = 1;  // verses per slide
};

std::expected<Ajustes, SemSlides> ajustes_da_biblia(const HolyricsClient& client) {
    Ajustes a;
    const auto reply = sync::holyrics_call(client, "GetBibleSettings", json::object());
    if (!reply && reply.error().is_network()) return std::unexpected(falha_de(reply.error()));
    if (!reply || !reply->is_object()) return a;
    if (const json* t = ::json::member(*reply, "tab_version_1"); t && t->is_string())
        a.tab = t->get<std::string>();
    if (const json* s = ::json::member(*reply, "show_x_verses"))
        if (auto v = ::json::as_u64(*s)) a.show = std::max<uint64_t>(*v, 1);
    return a;
}

std::string texto_do_verso(std::string_view version, const Referencia& r, uint64_t verso) {
    return biblia::verso(version, r.livro, r.cap, verso).value_or("");
}

// The slides one verse takes under `limite`.
uint64_t partes_de(std::string_view version, const Referencia& r, uint64_t verso, uint64_t limite) {
    if (limite < kMinimo) return 1;
    return biblia::partes_holyrics(texto_do_verso(version, r, verso), limite).size();
}

// The last verse of a passage of `expected` slides from the cited verse on (v <= n).
uint64_t fim_do_trecho(std::string_view version, const Referencia& r, uint64_t n, uint64_t limite,
                       uint64_t expected) {
    const uint64_t v = r.verso;
    const uint64_t by_count = expected - 1 >= n - v ? n : v + expected - 1;
    uint64_t count = 0;
    for (uint64_t w = v; w <= n; ++w) {
        count += partes_de(version, r, w, limite);
        if (count == expected) return w;
        if (count > expected) return by_count;
    }
    return by_count;
}

// One reading slide per part of each group of `show` verses from `de` to `ate`.
void montar_slides(VerseSlides& out, std::string_view version, const Referencia& r, uint64_t de,
                   uint64_t ate, uint64_t show, uint64_t limite) {
    for (uint64_t first = de; first <= ate;) {
        const uint64_t last = show - 1 >= ate - first ? ate : first + show - 1;
        std::string group;
        for (uint64_t v = first; v <= last; ++v) {
            if (auto t = biblia::verso(version, r.livro, r.cap, v)) {
                if (!group.empty()) group += ' ';
                group += *t;
            }
        }
        std::vector<std::string> parts;
        if (last > first || limite < kMinimo)
            parts.push_back(group);
        else
            parts = biblia::partes_holyrics(group, limite);
        const auto m = static_cast<uint8_t>(std::min<std::size_t>(parts.size(), 255));
        for (std::size_t k = 0; k < m; ++k) {
            out.slides.push_back(song::Slide{biblia::em_linhas(parts[k], 7),
                                             static_cast<int64_t>(out.slides.size() + 1)});
            out.parts.push_back(
                ParteLeitura{first, last, letras(group), static_cast<uint8_t>(k + 1), m});
        }
        if (last == ate) break;
        first = last + 1;
    }
}

}  // namespace

namespace sync {

std::expected<VerseSlides, SemSlides> verse_slides(const HolyricsClient& client,
                                                   const Presentation& p, uint64_t cut_limit) {
    const auto falha = [](std::string motivo) {
        return std::unexpected(SemSlides{std::move(motivo), std::nullopt});
    };
    const auto ref = referencia(client, p.name);
    if (!ref) return std::unexpected(ref.error());
    const Referencia& r = *ref;
    const auto ajustes = ajustes_da_biblia(client);
    if (!ajustes) return std::unexpected(ajustes.error());
    const Ajustes& a = *ajustes;
    if (auto sem = biblia::versao_sem_texto(a.tab))
        return falha("sem texto para a versão " + std::string(*sem));
    VerseSlides out;
    out.tab = a.tab;
    out.version = biblia::versao_de(a.tab);
    const uint64_t n = biblia::versos_no_capitulo(out.version, r.livro, r.cap);
    if (n == 0) return falha("sem o texto de " + p.name + " na versão " + out.version);

    const bool verse_type = p.type == "verse";
    const int64_t total = p.total_slides.value_or(0);
    const auto expected = static_cast<uint64_t>(
        std::max<int64_t>(p.total_slides.value_or(static_cast<int64_t>(n)), 1));
    out.whole_chapter = !verse_type || expected == (n + a.show - 1) / a.show;

    uint64_t limite = 0, de = 1, ate = n;
    std::optional<biblia::Trecho> trecho;
    if (verse_type && a.show == 1 && total != static_cast<int64_t>(n) && p.orig_slide)
        trecho = biblia::trecho_holyrics(out.version, r.livro, r.cap, r.verso, *p.orig_slide, total,
                                         cut_limit);
    if (trecho) {
        out.limit_found = trecho->limite;
        limite = trecho->limite;
        de = trecho->primeiro;
        ate = trecho->ultimo;
    } else {
        if (p.orig_slide) {
            const auto [found, l] =
                biblia::descobrir_limite(out.version, r.livro, r.cap, r.verso, *p.orig_slide);
            if (found) out.limit_found = l;
        }
        if (a.show >= 2) {
            limite = 0;
        } else {
            limite = out.limit_found.value_or(cut_limit);
            if (!out.whole_chapter) {
                // A cited verse past the chapter's end names no passage of it.
                if (r.verso > n) return falha(nao_reconheci(p.name));
                de = r.verso;
                ate = fim_do_trecho(out.version, r, n, limite, expected);
            }
        }
    }
    montar_slides(out, out.version, r, de, ate, a.show, limite);
    return out;
}

Resultado<void> show_verses(const HolyricsClient& client, uint32_t livro, uint32_t cap,
                            uint32_t verso, uint32_t ultimo) {
    if (client.projetor == Projetor::ProPresenter)
        return std::unexpected(
            HolyricsError::api("o ProPresenter não abre versículo pela API; projete por lá"));
    const uint64_t fim = std::min<uint64_t>(ultimo, uint64_t{verso} + 99);
    json ids = json::array();
    for (uint64_t v = verso; v <= fim; ++v)
        ids.push_back(id_verso(livro, cap, static_cast<uint32_t>(v)));
    if (sync::holyrics_call(client, "ShowVerse", json{{"ids", std::move(ids)}})) return {};
    const auto one =
        sync::holyrics_call(client, "ShowVerse", json{{"id", id_verso(livro, cap, verso)}});
    if (one) return {};
    return std::unexpected(sem_permissao(one.error(), "ShowVerse"));
}

}  // namespace sync
}  // namespace holyrics
