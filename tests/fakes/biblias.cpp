#include "biblias.hpp"

#include <sodium.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

#include "bible/biblia.hpp"

namespace testkit::biblias {

std::string json_de(const Texto& texto) {
    return nlohmann::json(texto).dump();
}

std::string zlib(std::string_view bytes) {
    uLongf tamanho = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(tamanho, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &tamanho,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(tamanho);
    return out;
}

std::string registro(std::string_view codigo, std::string_view dados) {
    std::string out;
    out += static_cast<char>(codigo.size());
    out += codigo;
    const auto d = static_cast<std::uint32_t>(dados.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((d >> (8 * i)) & 0xFF);
    out += dados;
    return out;
}

std::string container(const std::vector<std::pair<std::string, Texto>>& versoes) {
    std::string out = "SBB1";
    for (const auto& [codigo, texto] : versoes) out += registro(codigo, zlib(json_de(texto)));
    return out;
}

Chave chave_de_teste() {
    Chave c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<unsigned char>(0xA5 ^ (7 * i));
    return c;
}

std::string selar(std::string_view bytes, const Chave& chave) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    std::string out = "DODUZA01";
    std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::string cifra(bytes.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(cifra.data()), &n,
                                               reinterpret_cast<const unsigned char*>(bytes.data()),
                                               bytes.size(), nullptr, 0, nullptr, nonce.data(),
                                               chave.data());
    cifra.resize(n);
    return out + cifra;
}

Texto versao_sintetica(std::uint32_t semente) {
    static const char* const palavras[] = {
        "Senhor", "Deus",  "povo",     "terra", "disse",   "coração", "filhos",
        "Israel", "casa",  "caminho",  "luz",   "vida",    "fé",      "graça",
        "eis",    "então", "porque",   "sobre", "todos",   "nações",  "céus",
        "águas",  "pão",   "espírito", "Jesus", "palavra", "sábio",   "justiça"};
    const char* const sinais[] = {"", "", "", "", ",", ",", ";", ":", ".", "!", "?"};
    std::mt19937 gen(semente);
    const auto sorte = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };

    // 1,189 chapters of 26 verses, the first 188 with one more: 31,102 verses.
    Texto texto;
    std::size_t capitulo_n = 0;
    for (const auto& livro : biblia::LIVROS) {
        auto& caps = texto.emplace_back();
        for (unsigned c = 0; c < livro.capitulos; ++c, ++capitulo_n) {
            auto& versos = caps.emplace_back(capitulo_n < 188 ? 27 : 26);
            for (std::string& v : versos) {
                // Mostly 20 to 230 characters, one verse in twenty 250 to 500: about
                // 140 on average, as in a Portuguese Bible (some 4.4 MB of text).
                const std::size_t alvo = sorte(20) ? 20 + sorte(211) : 250 + sorte(251);
                while (v.size() < alvo) {
                    if (!v.empty()) v += ' ';
                    v += palavras[sorte(std::size(palavras))];
                    v += sinais[sorte(std::size(sinais))];
                }
                v += '.';
            }
        }
    }
    return texto;
}

}  // namespace testkit::biblias
