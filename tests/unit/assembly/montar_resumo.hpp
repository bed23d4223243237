// One line per analysed item, so tests can compare whole item lists at a glance.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "assembly/montar_analise.hpp"

namespace montar_teste {

// "secao Louvor @0", "musica ok 'Grandioso és Tu' [2] @1" (options by library
// index, the chosen one marked with *), "leitura Salmos 23 @4".
inline std::string resumo(const montar::Item& item) {
    if (const auto* s = std::get_if<montar::ItemSecao>(&item)) {
        return "secao " + s->titulo + " @" + std::to_string(s->linha);
    }
    if (const auto* l = std::get_if<montar::ItemLeitura>(&item)) {
        return "leitura " + l->nome + " @" + std::to_string(l->linha);
    }
    const auto& m = std::get<montar::ItemMusica>(item);
    std::string out = "musica " + m.status;
    if (!m.motivo.empty()) out += "/" + m.motivo;
    out += " '" + m.escrito + "' [";
    for (std::size_t k = 0; k < m.opcoes.size(); ++k) {
        if (k > 0) out += ",";
        if (m.escolha == m.opcoes[k].idx) out += "*";
        out += std::to_string(m.opcoes[k].idx);
    }
    return out + "] @" + std::to_string(m.linha);
}

inline std::vector<std::string> resumos(const montar::Analise& a) {
    std::vector<std::string> out;
    for (const montar::Item& i : a.itens) out.push_back(resumo(i));
    return out;
}

inline std::vector<montar::Musica> biblioteca(const std::vector<std::string>& titulos) {
    std::vector<montar::Musica> out;
    for (std::size_t i = 0; i < titulos.size(); ++i) {
        out.push_back({std::to_string(1000 + i), titulos[i], "", ""});
    }
    return out;
}

}  // namespace montar_teste
