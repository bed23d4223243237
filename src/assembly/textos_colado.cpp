#include "assembly/textos_colado.hpp"

#include <algorithm>
#include <variant>

#include "foundation/text.hpp"

namespace textos {
namespace {

bool ascii_digito(char c) {
    return c >= '0' && c <= '9';
}

// The text without White_Space characters at its end.
std::string sem_espaco_final(std::string_view s) {
    std::u32string cs = text::code_points(s);
    while (!cs.empty() && text::is_space(cs.back())) cs.pop_back();
    return text::utf8(cs);
}

// The line without the blanks and invisible marks a chat export puts before a
// header (byte-order mark, left-to-right and right-to-left marks).
std::string sem_marcas_iniciais(std::string_view linha) {
    const std::u32string cs = text::code_points(linha);
    std::size_t i = 0;
    while (i < cs.size() &&
           (text::is_space(cs[i]) || cs[i] == 0xFEFF || cs[i] == 0x200E || cs[i] == 0x200F)) {
        ++i;
    }
    return text::utf8(std::u32string_view(cs).substr(i));
}

std::vector<std::string> linhas_de(std::string_view texto) {
    std::string t;
    t.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] != '\r') {
            t += texto[i];
        } else {
            t += '\n';
            if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
        }
    }
    std::vector<std::string> out;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t fim = t.find('\n', inicio);
        if (fim == std::string::npos) break;
        out.push_back(t.substr(inicio, fim - inicio));
        inicio = fim + 1;
    }
    out.push_back(t.substr(inicio));
    return out;
}

bool algum_cabecalho(std::span<const std::string> linhas) {
    return std::ranges::any_of(linhas,
                               [](const std::string& l) { return cabecalho_whats(l).has_value(); });
}

}  // namespace

bool parece_data_hora(std::string_view s) {
    static constexpr std::string_view PERMITIDOS = "/:,. -apmAPM";
    if (s.find('/') == std::string_view::npos || s.find(':') == std::string_view::npos)
        return false;
    const bool validos = std::ranges::all_of(
        s, [](char c) { return ascii_digito(c) || PERMITIDOS.find(c) != std::string_view::npos; });
    return validos && std::ranges::count_if(s, ascii_digito) >= 6;
}

std::optional<std::string> cabecalho_whats(std::string_view bruta) {
    const std::string limpa = sem_marcas_iniciais(bruta);
    const std::string_view linha = limpa;
    std::string_view resto;
    if (linha.starts_with('[')) {
        const std::size_t fecha = linha.find(']');
        if (fecha == std::string_view::npos || !parece_data_hora(linha.substr(1, fecha - 1))) {
            return std::nullopt;
        }
        resto = linha.substr(fecha + 1);
    } else {
        const std::size_t traco = linha.find(" - ");
        if (traco == std::string_view::npos || traco >= 25 ||
            !parece_data_hora(linha.substr(0, traco))) {
            return std::nullopt;
        }
        resto = linha.substr(traco + 3);
    }
    const std::size_t dois_pontos = resto.find(':');
    if (dois_pontos == std::string_view::npos) return std::nullopt;
    const std::string_view nome = text::trim(resto.substr(0, dois_pontos));
    if (nome.empty() || text::code_points(nome).size() > 50 ||
        nome.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view mensagem = resto.substr(dois_pontos + 1);
    const std::string_view aparada = text::trim(mensagem);
    if (aparada.empty()) return std::string{};
    return std::string(aparada.data(), mensagem.data() + mensagem.size() - aparada.data());
}

void fechar_bloco(std::vector<std::string>& atual, std::vector<std::string>& blocos) {
    std::string junto;
    for (std::size_t i = 0; i < atual.size(); ++i) {
        if (i > 0) junto += '\n';
        junto += atual[i];
    }
    atual.clear();
    const std::size_t ini = junto.find_first_not_of('\n');
    if (ini == std::string::npos) return;
    junto = junto.substr(ini, junto.find_last_not_of('\n') - ini + 1);
    const std::u32string cs = text::code_points(junto);
    if (std::ranges::count_if(cs, text::is_alpha) > 2) blocos.push_back(std::move(junto));
}

std::vector<std::string> separar(std::string_view texto) {
    const std::vector<std::string> linhas = linhas_de(texto);
    const bool mensagens = algum_cabecalho(linhas);
    std::vector<std::string> blocos;
    std::vector<std::string> atual;
    std::size_t brancas = 0;
    for (const std::string& linha : linhas) {
        if (auto msg = cabecalho_whats(linha)) {
            fechar_bloco(atual, blocos);
            if (!text::trim(*msg).empty()) atual.push_back(sem_espaco_final(*msg));
            brancas = 0;
        } else if (!text::trim(linha).empty()) {
            if (!mensagens && brancas >= 2) fechar_bloco(atual, blocos);
            atual.push_back(sem_espaco_final(linha));
            brancas = 0;
        } else {
            ++brancas;
            atual.emplace_back();
        }
    }
    fechar_bloco(atual, blocos);
    return blocos;
}

bool eh_liturgia(std::string_view bloco, std::span<const montar::Musica> biblioteca) {
    const montar::Analise a = montar::analisar(bloco, biblioteca);
    std::size_t musicas = 0, leituras = 0, secoes = 0, achadas = 0;
    for (const montar::Item& item : a.itens) {
        if (const auto* m = std::get_if<montar::ItemMusica>(&item)) {
            ++musicas;
            if (m->status != "nao_achei") ++achadas;
        } else if (std::holds_alternative<montar::ItemLeitura>(item)) {
            ++leituras;
        } else {
            ++secoes;
        }
    }
    if (musicas + leituras >= 2 && secoes >= 2) return true;
    const std::string tipo = ler(bloco).tipo;
    if (tipo == "nomes" || tipo == "catecismo" || tipo == "esboco") return achadas >= 2;
    return musicas + leituras >= 2;
}

Separado separar_colado(std::string_view colado, std::span<const montar::Musica> biblioteca,
                        bool so_textos) {
    Separado out;
    if (!so_textos && !algum_cabecalho(linhas_de(colado)) && eh_liturgia(colado, biblioteca)) {
        out.liturgia = std::string(text::trim(colado));
        return out;
    }
    for (std::string& bloco : separar(colado)) {
        if (!so_textos && eh_liturgia(bloco, biblioteca)) {
            if (!out.liturgia.empty()) out.liturgia += "\n\n";
            out.liturgia += bloco;
        } else {
            out.textos.push_back(std::move(bloco));
        }
    }
    return out;
}

}  // namespace textos
