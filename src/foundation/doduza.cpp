#include "foundation/doduza.hpp"

#include "foundation/arquivos.hpp"
#include "foundation/settings.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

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

// Room for 64 hex digits, a line ending and one byte more to notice longer files.
using Lido = std::array<char, 2 * kKeyLen + 3>;
constexpr std::string_view kFormato = "a chave tem 32 bytes, ou 64 dígitos hexadecimais";

// What a path that is no regular file names instead.
std::string nao_comum(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return "não é um arquivo comum";
    if (S_ISDIR(st.st_mode)) return "é uma pasta, não um arquivo";
    if (S_ISFIFO(st.st_mode)) return "é um FIFO, não um arquivo comum";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "é um dispositivo, não um arquivo";
    return "não é um arquivo comum";
}

// Puts the key that the first `len` bytes of `raw` hold into `key`, or says why they hold
// none, without a word of what the bytes are.
std::optional<std::string> extrair(const Lido& raw, std::size_t len,
                                   std::span<unsigned char, kKeyLen> key) {
    if (len == kKeyLen) {
        std::memcpy(key.data(), raw.data(), kKeyLen);
        return std::nullopt;
    }
    if (len == 0) return "está vazio";
    if (len == raw.size())
        return "tem " + std::to_string(raw.size()) + " bytes ou mais; " + std::string(kFormato);
    // The hex digits and at most one line ending ("\n", "\r\n" or "\r").
    std::size_t text_len = len;
    if (raw[text_len - 1] == '\n') --text_len;
    if (text_len > 0 && raw[text_len - 1] == '\r') --text_len;
    if (text_len != 2 * kKeyLen)
        return "tem " + std::to_string(len) + " bytes; " + std::string(kFormato);
    std::size_t bin_len = 0;
    if (sodium_hex2bin(key.data(), key.size(), raw.data(), text_len, nullptr, &bin_len, nullptr) !=
            0 ||
        bin_len != kKeyLen)
        return "não são 64 dígitos hexadecimais";
    return std::nullopt;
}

// Whoever installs the program learns from the log why enciphered files do not open: each
// refusal is said once, until its reason changes or a key is read.
void relatar(std::string linha) {
    static std::mutex mutex;
    static std::string ultimo;
    {
        std::lock_guard lock(mutex);
        if (linha == ultimo) return;
        ultimo = linha;
    }
    if (!linha.empty()) settings::app_log("arquivos cifrados: " + linha);
}

// Reads the key into `key`; false when there is no usable key. The raw text read is
// wiped before returning, whatever the outcome.
bool build_key(std::span<unsigned char, kKeyLen> key) {
    const char* path = key_file_path();
    if (!*path) {
        relatar("nenhum arquivo de chave informado (SAMBRIQUEL_DODUZA_KEY_FILE)");
        return false;
    }
    // A file that is not a regular one (a FIFO would hold the opening until some writer
    // came) or cannot be read is no key.
    Lido raw{};
    const auto lido = arquivos::ler_comum(path, raw);
    std::optional<std::string> motivo;
    if (!lido && lido.error() == arquivos::kNaoComum)
        motivo = nao_comum(path);
    else if (!lido)
        motivo = "não pôde ser lido (" + std::generic_category().message(lido.error()) + ")";
    else
        motivo = extrair(raw, *lido, key);
    sodium_memzero(raw.data(), raw.size());
    relatar(motivo ? "arquivo de chave " + std::string(path) + " recusado: " + *motivo : "");
    return !motivo;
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
