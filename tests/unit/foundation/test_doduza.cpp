#include "foundation/doduza.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* kHeaderError = "modelo blindado inválido (cabeçalho)";
constexpr const char* kDecryptError = "falha ao decifrar o modelo (chave ou arquivo inválido)";

struct Key {
    std::array<unsigned char, 32> bytes{};
    Key() { crypto_aead_xchacha20poly1305_ietf_keygen(bytes.data()); }
    std::string raw() const { return std::string(bytes.begin(), bytes.end()); }
    std::string hex() const {
        std::array<char, 65> out{};
        sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
        return std::string(out.data());
    }
};

Bytes seal(const Key& key, const Bytes& plain) {
    const std::string sealed =
        testkit::seal_envelope(key.bytes, std::string(plain.begin(), plain.end()));
    return Bytes(sealed.begin(), sealed.end());
}

// A key file in a temporary folder, named through the environment for the scope.
class KeyFile {
  public:
    explicit KeyFile(const std::string& contents)
        : path_(dir_.path() / "key"), env_("SAMBRIQUEL_DODUZA_KEY_FILE", path_.string()) {
        testkit::write_file(path_, contents);
    }

  private:
    testkit::TempDir dir_;
    std::filesystem::path path_;
    testkit::ScopedEnv env_;
};

class Doduza : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    Key key;
    Bytes payload{'o', 'n', 'n', 'x', 0, 1, 2, 255};
};

TEST_F(Doduza, OpensWithRawOrHexKey) {
    const Bytes env = seal(key, payload);
    for (const std::string& contents :
         {key.raw(), key.hex(), key.hex() + "\n", key.hex() + "\r\n", key.hex() + "\r"}) {
        KeyFile file(contents);
        auto plain = doduza::decrypt(env);
        ASSERT_TRUE(plain.has_value()) << plain.error() << " " << contents.size();
        EXPECT_EQ(*plain, payload);
    }
}

TEST_F(Doduza, SmallestEnvelopeHoldsEmptyPayload) {
    KeyFile file(key.raw());
    const Bytes env = seal(key, {});
    ASSERT_EQ(env.size(), 48u);
    auto plain = doduza::decrypt(env);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_TRUE(plain->empty());
}

TEST_F(Doduza, HeaderAndLengthRules) {
    KeyFile file(key.raw());
    const Bytes good = seal(key, payload);
    Bytes wrong_magic = good;
    wrong_magic[7] = '2';
    struct Case {
        const char* name;
        Bytes input;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, kHeaderError},
        {"32 bytes with magic", Bytes(good.begin(), good.begin() + 32), kHeaderError},
        {"wrong magic", wrong_magic, kHeaderError},
        {"plain onnx bytes", Bytes(64, 0x08), kHeaderError},
        {"33 bytes", Bytes(good.begin(), good.begin() + 33), kDecryptError},
        {"47 bytes", Bytes(good.begin(), good.begin() + 47), kDecryptError},
        {"truncated tag", Bytes(good.begin(), good.end() - 1), kDecryptError},
    };
    for (const Case& c : cases) {
        auto out = doduza::decrypt(c.input);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
}

TEST_F(Doduza, AnyChangedByteAfterMagicFails) {
    KeyFile file(key.raw());
    const Bytes good = seal(key, payload);
    for (std::size_t i = 8; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        auto out = doduza::decrypt(bad);
        ASSERT_FALSE(out.has_value()) << "byte " << i;
        EXPECT_EQ(out.error(), kDecryptError) << "byte " << i;
    }
}

TEST_F(Doduza, NoUsableKeyFailsEveryEnvelope) {
    const Bytes env = seal(key, payload);
    const Key other;
    struct Case {
        const char* name;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"other key", other.raw()},
        {"short key", key.raw().substr(0, 31)},
        {"long key", key.raw() + "x"},
        {"bad hex", std::string(64, 'g')},
        {"empty file", ""},
        // After the hex digits, one line ending and nothing more.
        {"two line feeds", key.hex() + "\n\n"},
        {"text after the line", key.hex() + "\nx"},
        {"junk past the first bytes", key.hex() + "\n\n\nresto do arquivo"},
        {"junk after crlf", key.hex() + "\r\n" + std::string(100, 'z')},
        {"blank after the key", key.hex() + " "},
    };
    for (const Case& c : cases) {
        KeyFile file(c.contents);
        auto out = doduza::decrypt(env);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), kDecryptError) << c.name;
    }
    testkit::ScopedEnv missing("SAMBRIQUEL_DODUZA_KEY_FILE", "/nonexistent/sambriquel.key");
    auto out = doduza::decrypt(env);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), kDecryptError);
}

// A key file that is a FIFO or a folder is no key, and is refused without waiting for
// a writer.
TEST_F(Doduza, AKeyFileThatIsNoRegularFileIsRefusedAtOnce) {
    const Bytes env = seal(key, payload);
    testkit::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "key.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const std::filesystem::path& f : {fifo, dir.path()}) {
        testkit::ScopedEnv named("SAMBRIQUEL_DODUZA_KEY_FILE", f.string());
        auto abrindo = std::async(std::launch::async, [&] { return doduza::decrypt(env); });
        if (abrindo.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let an opening stuck on the FIFO go, so the failure does not hang the test.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            ADD_FAILURE() << f << " held the opening";
        }
        const auto out = abrindo.get();
        ASSERT_FALSE(out.has_value()) << f;
        EXPECT_EQ(out.error(), kDecryptError) << f;
    }
}

// Whoever installs the program reads in the log why enciphered files do not open: each key
// file refused, with why, and never a byte of what it holds; a refusal repeated at every
// opening is said once, and a key read in between lets it be said again.
TEST_F(Doduza, EachRefusedKeyFileIsLoggedWithWhy) {
    testkit::ScopedAppHome home;
    const Bytes env = seal(key, payload);
    testkit::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "chave.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const auto arquivo = [&](const char* nome, const std::string& conteudo) {
        const std::filesystem::path f = dir.path() / nome;
        testkit::write_file(f, conteudo);
        return f;
    };
    const std::string formato = "a chave tem 32 bytes, ou 64 dígitos hexadecimais";
    const struct {
        std::filesystem::path path;
        std::string why;
    } cases[] = {
        {fifo, "é um FIFO, não um arquivo comum"},
        {dir.path(), "é uma pasta, não um arquivo"},
        {"/dev/zero", "é um dispositivo, não um arquivo"},
        {arquivo("vazia", ""), "está vazio"},
        {arquivo("curta", key.raw().substr(0, 31)), "tem 31 bytes; " + formato},
        {arquivo("longa", key.hex() + "\n\n"), "tem 66 bytes; " + formato},
        {arquivo("muito-longa", key.hex() + key.hex()), "tem 67 bytes ou mais; " + formato},
        {arquivo("nao-hex", std::string(63, 'a') + "g"), "não são 64 dígitos hexadecimais"},
        {dir.path() / "nao-existe", "não pôde ser lido (No such file or directory)"},
    };
    for (const auto& c : cases) {
        testkit::ScopedEnv named("SAMBRIQUEL_DODUZA_KEY_FILE", c.path.string());
        EXPECT_EQ(doduza::decrypt(env).error(), kDecryptError) << c.path;
    }
    {
        testkit::ScopedEnv none("SAMBRIQUEL_DODUZA_KEY_FILE", "");
        EXPECT_FALSE(doduza::decrypt(env).has_value());
    }
    const auto linhas = [&] { return testkit::read_file(home.app_dir() / "sambriquel.log"); };
    std::string log = linhas();
    for (const auto& c : cases)
        EXPECT_NE(log.find("arquivos cifrados: arquivo de chave " + c.path.string() +
                           " recusado: " + c.why + "\n"),
                  std::string::npos)
            << c.path << "\n"
            << log;
    EXPECT_NE(log.find("arquivos cifrados: nenhum arquivo de chave informado "
                       "(SAMBRIQUEL_DODUZA_KEY_FILE)\n"),
              std::string::npos);
    EXPECT_EQ(log.find(key.hex()), std::string::npos);
    EXPECT_EQ(log.find(key.hex().substr(0, 16)), std::string::npos);

    // The same refusal at every opening is one line; after a key that opens, it is new.
    const std::filesystem::path vazia = dir.path() / "vazia";
    const auto contar = [&] {
        const std::string texto = linhas();
        std::size_t n = 0;
        for (auto at = texto.find(vazia.string() + " recusado"); at != std::string::npos;
             at = texto.find(vazia.string() + " recusado", at + 1))
            ++n;
        return n;
    };
    {
        testkit::ScopedEnv named("SAMBRIQUEL_DODUZA_KEY_FILE", vazia.string());
        (void)doduza::decrypt(env);
        (void)doduza::decrypt(env);
        EXPECT_EQ(contar(), 2u);  // the first round's line, and this one
    }
    {
        KeyFile good(key.raw());
        EXPECT_TRUE(doduza::decrypt(env).has_value());
    }
    testkit::ScopedEnv named("SAMBRIQUEL_DODUZA_KEY_FILE", vazia.string());
    (void)doduza::decrypt(env);
    EXPECT_EQ(contar(), 3u);
}

TEST_F(Doduza, OpensInPlaceAsACopyWould) {
    KeyFile file(key.raw());
    Bytes grande(1 << 20);
    randombytes_buf(grande.data(), grande.size());
    const Bytes good = seal(key, payload);
    Bytes tampered = seal(key, grande);
    tampered[40] ^= 0x01;
    struct Case {
        const char* name;
        Bytes input;
    };
    const std::vector<Case> cases = {
        {"small", good},
        {"one megabyte", seal(key, grande)},
        {"empty payload", seal(key, {})},
        {"32 bytes with magic", Bytes(good.begin(), good.begin() + 32)},
        {"47 bytes", Bytes(good.begin(), good.begin() + 47)},
        {"tampered", tampered},
    };
    for (const Case& c : cases) {
        const auto copia = doduza::decrypt(c.input);
        Bytes buffer = c.input;
        const auto lugar = doduza::decrypt_in_place(buffer);
        ASSERT_EQ(lugar.has_value(), copia.has_value()) << c.name;
        if (copia) {
            EXPECT_EQ(Bytes(lugar->begin(), lugar->end()), *copia) << c.name;
            EXPECT_EQ(lugar->data(), buffer.data() + 32) << c.name;  // right after the header
        } else {
            EXPECT_EQ(lugar.error(), copia.error()) << c.name;
        }
    }
}

TEST_F(Doduza, KeyBufferIsWipedOnEveryPath) {
    KeyFile file(key.raw());
    const Bytes good = seal(key, payload);
    Bytes tampered = good;
    tampered.back() ^= 0x80;
    for (const Bytes* input : std::array<const Bytes*, 2>{&good, &tampered}) {
        std::array<unsigned char, 32> buffer;
        buffer.fill(0xAA);
        auto out = doduza::detail::decrypt_with_key_buffer(*input, buffer);
        EXPECT_EQ(out.has_value(), input == &good);
        EXPECT_TRUE(
            std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0; }));
    }
}

}  // namespace
