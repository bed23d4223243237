#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "assembly/montar_analise.hpp"

namespace {

constexpr const char* PALAVRAS[] = {
    "Grande",  "Deus",     "Senhor",  "Santo",    "Glória",  "Rei",       "Amor",     "Fiel",
    "Vida",    "Luz",      "Caminho", "Eterno",   "Graça",   "Poder",     "Nome",     "Jesus",
    "Cristo",  "Espírito", "Vem",     "Quero",    "Louvar",  "Adorar",    "Tua",      "Minha",
    "Alegria", "Paz",      "Rocha",   "Refúgio",  "Castelo", "Forte",     "Cordeiro", "Trono",
    "Céu",     "Terra",    "Mar",     "Montanha", "Fogo",    "Rio",       "Fonte",    "Esperança",
    "Bondade", "Mercê",    "Coração", "Aleluia",  "Hosana",  "Majestade", "Soberano", "Salvador"};

std::string titulo(std::mt19937& g) {
    std::uniform_int_distribution<std::size_t> palavra(0, std::size(PALAVRAS) - 1);
    std::uniform_int_distribution<int> tamanho(2, 5);
    std::string t;
    for (int k = tamanho(g); k > 0; --k) {
        if (!t.empty()) t += ' ';
        t += PALAVRAS[palavra(g)];
    }
    return t;
}

// A library as presentation programs hold them: hymnal numbers, artists after a
// dash, live and playback versions.
std::vector<montar::Musica> biblioteca(std::size_t n) {
    std::mt19937 g(7);
    std::vector<montar::Musica> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string t = titulo(g);
        switch (i % 5) {
            case 0:
                t = "HNC " + std::to_string(i % 600) + " - " + t;
                break;
            case 1:
                t += " (Ao Vivo)";
                break;
            case 2:
                t += " - Ministério Zoe";
                break;
            case 3:
                t += " Playback";
                break;
            default:
                break;
        }
        out.push_back({std::to_string(i), t, "", ""});
    }
    return out;
}

// Service after service of sections, announced and bare titles, hymn numbers,
// readings and notices, up to the number of lines.
std::string liturgia(const std::vector<montar::Musica>& bib, std::size_t linhas) {
    std::mt19937 g(11);
    std::uniform_int_distribution<std::size_t> musica(0, bib.size() - 1);
    std::vector<std::string> out;
    while (out.size() < linhas) {
        out.push_back("Culto da Noite – 19h");
        out.push_back("LOUVOR");
        for (int k = 0; k < 4; ++k) out.push_back(montar::base_titulo(bib[musica(g)].titulo));
        out.push_back("PALAVRA");
        out.push_back("Leitura: Sl 23.1-6");
        out.push_back("Cântico: " + titulo(g));
        out.push_back("Hino " + std::to_string(musica(g) % 700));
        out.push_back("Cântico: " + montar::base_titulo(bib[musica(g)].titulo));
        out.push_back("AVISOS");
        out.push_back("Ensaio da equipe no sábado às 16h");
        out.push_back("Pr. João Silva – mensagem");
    }
    out.resize(linhas);
    std::string texto;
    for (const std::string& l : out) texto += l + "\n";
    return texto;
}

void BM_AnalisarLiturgia(benchmark::State& state) {
    const std::vector<montar::Musica> bib = biblioteca(static_cast<std::size_t>(state.range(1)));
    const std::string texto = liturgia(bib, static_cast<std::size_t>(state.range(0)));
    std::size_t itens = 0;
    for (auto _ : state) {
        const montar::Analise a = montar::analisar(texto, bib);
        itens = a.itens.size();
        benchmark::DoNotOptimize(itens);
    }
    state.counters["itens"] = static_cast<double>(itens);
}
BENCHMARK(BM_AnalisarLiturgia)
    ->Args({2000, 5000})
    ->Args({200, 5000})
    ->Unit(benchmark::kMillisecond);

// A liturgy pasted or read from a PDF without line breaks: one line dense with
// references or song titles, against the same text cut into lines of about 80
// characters. The pieces are taken in turn.
std::string denso(std::span<const std::string> pecas, std::size_t bytes, bool linhas_curtas) {
    std::string texto, linha;
    for (std::size_t k = 0; texto.size() + linha.size() < bytes; ++k) {
        linha += pecas[k % pecas.size()];
        if (linhas_curtas && linha.size() >= 80) {
            texto += linha + "\n";
            linha.clear();
        }
    }
    return texto + linha + "\n";
}

// The pieces of a dense line: 0 and 1 a reference, 2 announced song titles of the
// library ("Cântico: Castelo Forte | "), 3 those titles and references in turn.
std::vector<std::string> pecas_densas(int tipo, const std::vector<montar::Musica>& bib) {
    if (tipo == 0) return {"Sl 23.1-2 "};
    if (tipo == 1) return {"Romanos 8 28 "};
    std::mt19937 g(13);
    std::uniform_int_distribution<std::size_t> musica(0, bib.size() - 1);
    std::vector<std::string> out;
    for (int k = 0; k < 64; ++k) {
        out.push_back("Cântico: " + montar::base_titulo(bib[musica(g)].titulo) + " | ");
        if (tipo == 3) out.push_back("Leitura: Sl " + std::to_string(k % 150 + 1) + ".1-6 | ");
    }
    return out;
}

void BM_AnalisarLinhaDensa(benchmark::State& state) {
    const std::vector<montar::Musica> bib = biblioteca(5000);
    const std::vector<std::string> pecas = pecas_densas(static_cast<int>(state.range(0)), bib);
    const std::string texto =
        denso(pecas, static_cast<std::size_t>(state.range(1)), state.range(2) != 0);
    std::size_t itens = 0, escrito = 0;
    for (auto _ : state) {
        const montar::Analise a = montar::analisar(texto, bib);
        itens = a.itens.size();
        escrito = 0;
        for (const montar::Item& item : a.itens) {
            if (const auto* l = std::get_if<montar::ItemLeitura>(&item))
                escrito += l->escrito.size();
            if (const auto* m = std::get_if<montar::ItemMusica>(&item))
                escrito += m->escrito.size();
        }
        benchmark::DoNotOptimize(itens);
    }
    state.counters["itens"] = static_cast<double>(itens);
    state.counters["escrito"] = static_cast<double>(escrito);
}
// {pieces, bytes, short lines}: each long line next to its short-line twin.
BENCHMARK(BM_AnalisarLinhaDensa)
    ->ArgNames({"tipo", "bytes", "curtas"})
    ->Args({0, 12 << 10, 1})
    ->Args({0, 12 << 10, 0})
    ->Args({0, 64 << 10, 1})
    ->Args({0, 64 << 10, 0})
    ->Args({1, 64 << 10, 1})
    ->Args({1, 64 << 10, 0})
    ->Args({2, 40 << 10, 1})
    ->Args({2, 40 << 10, 0})
    ->Args({3, 200 << 10, 1})
    ->Args({3, 200 << 10, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
