// Writes Bible store files ("biblias.dat") for tests and benchmarks: the "SBB1"
// container of zlib-compressed JSON versions, broken variants of it, the
// "DODUZA01" envelope around it, and a synthetic version of full size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit::biblias {

// Books of chapters of verse texts, as the store holds one version.
using Texto = std::vector<std::vector<std::vector<std::string>>>;

// The version's JSON text (an array of books of chapters of verse strings).
std::string json_de(const Texto& texto);

// One zlib stream (header and checksum) holding the bytes.
std::string zlib(std::string_view bytes);

// One record: name length, name, 32-bit little-endian data length, data.
std::string registro(std::string_view codigo, std::string_view dados);

// "SBB1" followed by the records, each version's JSON compressed.
std::string container(const std::vector<std::pair<std::string, Texto>>& versoes);

// A 32-byte test key, and the key file contents the envelope reader accepts.
using Chave = std::array<unsigned char, 32>;
Chave chave_de_teste();

// "DODUZA01", a random nonce, then the bytes sealed with XChaCha20-Poly1305.
std::string selar(std::string_view bytes, const Chave& chave);

// A version of the canon's full size: 66 books, 1,189 chapters, 31,102 verses of
// 20 to 500 characters (about 140 on average) of Portuguese-looking text with
// accents and punctuation, the same for the same seed.
inline constexpr std::size_t VERSOS_COMPLETOS = 31'102;
Texto versao_sintetica(std::uint32_t semente = 1);

}  // namespace testkit::biblias
