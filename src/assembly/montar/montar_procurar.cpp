// The library search behind the service builder's search box.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "assembly/montar_analise.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace montar {

namespace {

// The first n characters of a UTF-8 text.
std::string_view primeiros(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (; i < s.size() && n > 0; --n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

std::size_t caracteres(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool contem(std::string_view s, std::string_view parte) {
    return s.find(parte) != std::string_view::npos;
}

// The song's score for the normalised query, or nothing when it does not match.
std::optional<double> pontos(std::string_view qn, const std::vector<std::string>& palavras,
                             const Musica& m) {
    const std::string t = text::normalize(m.titulo);
    const std::string a = text::normalize(m.artista);
    const double tam = static_cast<double>(t.size()) / 100.0;
    if (t == qn) return 300.0;
    if (t.starts_with(qn)) return 250.0 - tam;
    if (contem(t, qn)) return 200.0 - tam;
    if (std::all_of(palavras.begin(), palavras.end(),
                    [&](const std::string& w) { return contem(t, w) || contem(a, w); }))
        return 150.0;
    double f = text::ratio(t, qn);
    if (qn.size() + 2 < t.size())
        f = std::max(f, text::ratio(primeiros(t, caracteres(qn)), qn) - 5);
    if (f < 70) return std::nullopt;
    return f;
}

}  // namespace

std::vector<Opcao> procurar(std::string_view q, std::span<const Musica> biblioteca,
                            std::size_t limite) {
    const std::string qn = text::normalize(q);
    if (caracteres(qn) <= 1) return {};
    std::vector<std::string> palavras;
    for (std::size_t i = 0; i <= qn.size();) {
        const std::size_t fim = std::min(qn.find(' ', i), qn.size());
        palavras.emplace_back(qn.substr(i, fim - i));
        i = fim + 1;
    }
    std::vector<std::pair<double, std::size_t>> achados;
    for (std::size_t i = 0; i < biblioteca.size(); ++i)
        if (const auto p = pontos(qn, palavras, biblioteca[i])) achados.emplace_back(*p, i);
    std::stable_sort(achados.begin(), achados.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<Opcao> out;
    for (std::size_t k = 0; k < achados.size() && k < limite; ++k)
        out.push_back(opcao_de(biblioteca, achados[k].second));
    return out;
}

std::string json_text_value(const nlohmann::json& v) {
    if (v.is_number()) return json::compact(v);
    if (v.is_string()) return std::string(text::trim(v.get_ref<const std::string&>()));
    return "";
}

}  // namespace montar
