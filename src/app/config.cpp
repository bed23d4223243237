#include "app/config.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace app::config {

namespace {

// MAJOR.MINOR.PATCH, each a decimal number without leading zeros, with an optional
// "-pre-release" and "+build" of dot-separated identifiers.
bool semver(std::string_view v) {
    const auto number = [](std::string_view n) {
        unsigned long x = 0;
        const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), x);
        return !n.empty() && ec == std::errc{} && p == n.data() + n.size() &&
               (n.size() == 1 || n[0] != '0');
    };
    const auto idents = [](std::string_view s) {
        if (s.empty()) return false;
        for (std::size_t start = 0;;) {
            const std::size_t dot = s.find('.', start);
            const std::string_view id =
                s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
            if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-';
                }))
                return false;
            if (dot == std::string_view::npos) return true;
            start = dot + 1;
        }
    };
    if (const auto plus = v.find('+'); plus != v.npos) {
        if (!idents(v.substr(plus + 1))) return false;
        v = v.substr(0, plus);
    }
    if (const auto dash = v.find('-'); dash != v.npos) {
        if (!idents(v.substr(dash + 1))) return false;
        v = v.substr(0, dash);
    }
    const auto d1 = v.find('.');
    const auto d2 = d1 == v.npos ? v.npos : v.find('.', d1 + 1);
    if (d2 == v.npos) return false;
    return number(v.substr(0, d1)) && number(v.substr(d1 + 1, d2 - d1 - 1)) &&
           number(v.substr(d2 + 1));
}

}  // namespace

Config construir() {
    Config c;
    if (!semver(c.versao)) throw std::runtime_error("versão inválida: " + std::string(c.versao));
    c.principal = Janela{.label = "main",
                         .titulo = "Sambriquel",
                         .pagina = "/index.html",
                         .largura = 1180,
                         .altura = 780,
                         .min_largura = 980,
                         .min_altura = 660,
                         .fundo = "#120D0B"};
    c.aviso = Janela{.label = "aviso",
                     .titulo = "Sambriquel: citação",
                     .pagina = "/aviso.html",
                     .largura = 420,
                     .altura = 178,
                     .redimensionavel = false,
                     .decoracoes = false,
                     .sempre_acima = true,
                     .foco_ao_mostrar = false,
                     .fundo = "#1F1512"};
    return c;
}

bool tem_acesso(const Config& c, std::string_view label) {
    return std::find(c.rotulos_com_acesso.begin(), c.rotulos_com_acesso.end(), label) !=
           c.rotulos_com_acesso.end();
}

Posicao posicao_aviso(int mx, int my, int mw, int mh) {
    return {mx + mw - 420 - 24, my + mh - 178 - 64};
}

}  // namespace app::config
