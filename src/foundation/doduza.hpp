// The "DODUZA01" envelope: enciphered data files (local models, the Bible store).
//
// Layout: "DODUZA01" (8 bytes), XChaCha20 nonce (24 bytes), ciphertext with its
// 16-byte Poly1305 tag appended; no associated data.
//
// The 32-byte key is a deployment secret and is never part of the source. It is read,
// just before each opening, from the key file named by the environment variable
// SAMBRIQUEL_DODUZA_KEY_FILE or, when that is unset or empty, by the path given at
// configure time (CMake option SAMBRIQUEL_DODUZA_KEY_FILE). The file holds the key as
// 32 raw bytes or as 64 hexadecimal digits and at most one line ending. With no key
// file, or a malformed one, every envelope fails with the decryption message.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace doduza {

inline constexpr char kMagic[] = "DODUZA01";
inline constexpr std::size_t kMagicLen = 8;

// True for bytes a loader must hand to `decrypt`: longer than 32 bytes and starting
// with the magic. Any other file is used unchanged.
bool is_envelope(std::span<const std::uint8_t> bytes);

// Opens one envelope held wholly in memory; returns the plaintext or the Portuguese
// error message ("modelo blindado inválido (cabeçalho)" or
// "falha ao decifrar o modelo (chave ou arquivo inválido)").
std::expected<std::vector<std::uint8_t>, std::string> decrypt(std::span<const std::uint8_t> bytes);

// Opens one envelope inside its own buffer: the plaintext overwrites the ciphertext
// and the result is where it lies in `bytes`, so a large file is held only once.
// Same errors as `decrypt`; after a failure the buffer holds no plaintext.
std::expected<std::span<std::uint8_t>, std::string> decrypt_in_place(std::span<std::uint8_t> bytes);

namespace detail {
// Opens `bytes` into `plain` (room for the ciphertext without its tag; it may be
// the ciphertext itself); returns the plaintext's length. Wipes `key` on every path.
std::expected<std::size_t, std::string> decrypt_into(std::span<const std::uint8_t> bytes,
                                                     std::uint8_t* plain,
                                                     std::span<unsigned char, 32> key);

// `decrypt` with the caller's key buffer, so a test can see that the key is wiped
// after each opening. The buffer's contents on entry are ignored.
std::expected<std::vector<std::uint8_t>, std::string> decrypt_with_key_buffer(
    std::span<const std::uint8_t> bytes, std::span<unsigned char, 32> key);
}  // namespace detail

}  // namespace doduza
