#include "foundation/doduza.hpp"

#include "foundation/arquivos.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace doduza {
namespace {

constexpr const char* kHeaderError = "modelo blindado inválido (cabeçalho)";
constexpr const char* kDecryptError = "falha ao decifrar o modelo (chave ou arquivo inválido)";
constexpr std::size_t kHeaderLen = kMagicLen + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeyLen = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

#ifndef SAMBRIQUEL_DODUZA_KEY_FILE
#define SAMBRIQUEL_DODUZA_KEY_FILE ""
#endif

// The key file's path: the environment wins over the path fixed at configure time.
const char* key_file_path() {
    if (const char* env = std::getenv("SAMBRIQUEL_DODUZA_KEY_FILE"); env && *env) return env;
    return SAMBRIQUEL_DODUZA_KEY_FILE;
}

// Reads the key into `key`; false when there is no usable key. The raw text read is
// wiped before returning, whatever the outcome.
bool build_key(std::span<unsigned char, kKeyLen> key) {
    const char* path = key_file_path();
    if (!*path) return false;
    // Room for 64 hex digits, a line ending and one byte more to notice longer files. A
    // file that is not a regular one (a FIFO would hold the opening until some writer
    // came) or cannot be read is treated as malformed below.
    std::array<char, 2 * kKeyLen + 3> raw{};
    const auto lido = arquivos::ler_comum(path, raw);
    const std::size_t len = lido ? *lido : raw.size();

    bool ok = false;
    if (len == kKeyLen) {
        std::memcpy(key.data(), raw.data(), kKeyLen);
        ok = true;
    } else {
        // The hex digits and at most one line ending ("\n", "\r\n" or "\r"); a file that
        // filled the buffer holds more than that and stays refused.
        std::size_t text_len = len;
        if (text_len > 0 && raw[text_len - 1] == '\n') --text_len;
        if (text_len > 0 && raw[text_len - 1] == '\r') --text_len;
        std::size_t bin_len = 0;
        ok = text_len == 2 * kKeyLen &&
             sodium_hex2bin(key.data(), key.size(), raw.data(), text_len, nullptr, &bin_len,
                            nullptr) == 0 &&
             bin_len == kKeyLen;
    }
    sodium_memzero(raw.data(), raw.size());
    return ok;
}

}  // namespace

bool is_envelope(std::span<const std::uint8_t> bytes) {
    return bytes.size() > kHeaderLen && std::memcmp(bytes.data(), kMagic, kMagicLen) == 0;
}

namespace detail {

std::expected<std::size_t, std::string> decrypt_into(std::span<const std::uint8_t> bytes,
                                                     std::uint8_t* plain,
                                                     std::span<unsigned char, 32> key) {
    std::expected<std::size_t, std::string> result = std::unexpected(kDecryptError);
    const auto tag_len = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    if (!is_envelope(bytes)) {
        result = std::unexpected(kHeaderError);
    } else if (const auto cipher = bytes.subspan(kHeaderLen);
               sodium_init() >= 0 && build_key(key) && cipher.size() >= tag_len) {
        // The tag is checked before anything is written; on a mismatch libsodium
        // clears the output, so nothing of a forged payload is handed out.
        unsigned long long plain_len = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &plain_len, nullptr, cipher.data(),
                                                       cipher.size(), nullptr, 0,
                                                       bytes.data() + kMagicLen, key.data()) == 0) {
            result = static_cast<std::size_t>(plain_len);
        }
    }
    sodium_memzero(key.data(), key.size());
    return result;
}

std::expected<std::vector<std::uint8_t>, std::string> decrypt_with_key_buffer(
    std::span<const std::uint8_t> bytes, std::span<unsigned char, 32> key) {
    // Room for the ciphertext without its tag; short or foreign input fails in
    // decrypt_into before anything is written.
    const std::size_t cipher_len = is_envelope(bytes) ? bytes.size() - kHeaderLen : 0;
    constexpr std::size_t tag_len = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    std::vector<std::uint8_t> plain(cipher_len > tag_len ? cipher_len - tag_len : 0);
    auto len = decrypt_into(bytes, plain.data(), key);
    if (!len) {
        sodium_memzero(plain.data(), plain.size());
        return std::unexpected(std::move(len.error()));
    }
    plain.resize(*len);
    return plain;
}

}  // namespace detail

std::expected<std::vector<std::uint8_t>, std::string> decrypt(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, kKeyLen> key{};
    return detail::decrypt_with_key_buffer(bytes, key);
}

std::expected<std::span<std::uint8_t>, std::string> decrypt_in_place(
    std::span<std::uint8_t> bytes) {
    std::array<unsigned char, kKeyLen> key{};
    // The plaintext takes the ciphertext's place: libsodium reads each block
    // before it writes it back.
    std::uint8_t* plain = bytes.data() + std::min(bytes.size(), kHeaderLen);
    auto len = detail::decrypt_into(bytes, plain, key);
    if (!len) return std::unexpected(std::move(len.error()));
    return bytes.subspan(kHeaderLen, *len);
}

}  // namespace doduza
