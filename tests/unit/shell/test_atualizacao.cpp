// The updater's pieces: strict versions, minisign signatures made by the real `minisign`
// with a key pair of the test's own, the manifest, the download over HTTPS only, and the
// replacement of the executable.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "fakes/atualizacao_fake.hpp"
#include "fakes/chaves_minisign.hpp"
#include "foundation/rt.hpp"
#include "platform/processos.hpp"
#include "shell/app/config.hpp"
#include "shell/atualizacao.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using atualizacao::Atualizacao;

TEST(AtualizacaoVersao, OnlyStrictSemanticVersionsAreRead) {
    const std::pair<std::string, bool> casos[] = {
        {"3.9.0", true},
        {"10.0.12", true},
        {"1.0.0-rc.1", true},
        {"1.0.0-alpha-2.x+build.7", true},
        {"0.0.0", true},
        {"3.9", false},
        {"3.9.0.1", false},
        {"03.9.0", false},
        {"3.9.0-01", false},  // numeric pre-release with a leading zero
        {"v3.9.0", false},
        {"3.9.0-", false},
        {"3.9.0+", false},
        {"3.9.0-a..b", false},
        {"../../3.9.0", false},
        {"3.9.0/../../x", false},
        {"3.9.0-a/b", false},
        {"3.9.0\n", false},
        {" 3.9.0", false},
        {"3.9.0-" + std::string(58, 'a'), true},  // 64 characters
        {"3.9.0-" + std::string(59, 'a'), false},
        {"99999999999999999999.0.0", false},  // past 64 bits
        {"", false},
    };
    for (const auto& [texto, ok] : casos)
        EXPECT_EQ(atualizacao::ler_versao(texto).has_value(), ok) << texto;
}

TEST(AtualizacaoVersao, PrecedenceFollowsSemanticVersioning) {
    // Each one precedes the next.
    const char* ordem[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "3.8.9",
                           "3.9.0",        "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordem); ++i) {
        const auto a = atualizacao::ler_versao(ordem[i]), b = atualizacao::ler_versao(ordem[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(atualizacao::comparar(*a, *b), 0) << ordem[i] << " < " << ordem[i + 1];
        EXPECT_GT(atualizacao::comparar(*b, *a), 0) << ordem[i + 1] << " > " << ordem[i];
    }
    EXPECT_EQ(atualizacao::comparar(*atualizacao::ler_versao("3.9.0+a"),
                                    *atualizacao::ler_versao("3.9.0+b")),
              0);
}

TEST(AtualizacaoChave, TheCompiledInKeyIsAMinisignPublicKey) {
    const app::config::Config c;
    EXPECT_EQ(c.chave_atualizacao.size(), 152u);
    EXPECT_TRUE(atualizacao::ler_chave(c.chave_atualizacao));
    for (const char* ruim : {"", "não é base64", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(atualizacao::ler_chave(ruim)) << ruim;
}

TEST(AtualizacaoAssinatura, MinisignSignaturesAreCheckedWholly) {
    fakes::ChavesMinisign chaves, outras;
    const auto chave = atualizacao::ler_chave(chaves.publica_base64());
    ASSERT_TRUE(chave) << chave.error();
    const std::string pacote = "#!/bin/sh\necho nova\n";
    const std::string comentario = atualizacao::comentario_confiavel("linux-x86_64", "3.9.0");
    EXPECT_EQ(comentario, "sambriquel linux-x86_64 3.9.0");
    const std::string boa = chaves.assinar(pacote, comentario);
    // The trusted comment changed after signing: the global signature no longer covers it.
    std::string comentario_trocado = boa;
    comentario_trocado.replace(comentario_trocado.find("3.9.0"), 5, "3.9.1");

    struct Caso {
        const char* nome;
        std::string dados, assinatura, comentario;
        const char* erro;  // nullptr: accepted
    };
    const Caso casos[] = {
        {"prehashed", pacote, boa, comentario, nullptr},
        {"legacy", pacote, chaves.assinar(pacote, comentario, true), comentario, nullptr},
        {"crlf", pacote,
         [&] {
             std::string s;
             for (char c : boa) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(),
         comentario, nullptr},
        {"one byte changed", "#!/bin/sh\necho novA\n", boa, comentario,
         "assinatura não confere com o pacote"},
        {"another key", pacote, outras.assinar(pacote, comentario), comentario,
         "assinatura de outra chave"},
        {"an older release offered as new", pacote,
         chaves.assinar(pacote, atualizacao::comentario_confiavel("linux-x86_64", "3.8.5")),
         comentario, "o pacote assinado não é o desta versão e plataforma"},
        {"another platform", pacote,
         chaves.assinar(pacote, atualizacao::comentario_confiavel("linux-aarch64", "3.9.0")),
         comentario, "o pacote assinado não é o desta versão e plataforma"},
        {"comment edited", pacote, comentario_trocado,
         atualizacao::comentario_confiavel("linux-x86_64", "3.9.1"),
         "assinatura do comentário confiável não confere"},
        {"not a signature", pacote, "oi", comentario,
         "assinatura inválida: não é uma assinatura do minisign"},
        {"empty", pacote, "", comentario, "assinatura inválida: não é uma assinatura do minisign"},
    };
    for (const auto& c : casos) {
        const auto r =
            atualizacao::conferir_assinatura(*chave, c.dados, c.assinatura, c.comentario);
        if (!c.erro) {
            EXPECT_TRUE(r) << c.nome << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error(), c.erro) << c.nome;
        }
    }
}

std::string manifesto(const std::string& versao, const std::string& url, const std::string& sig,
                      const char* plataforma = "linux-x86_64") {
    return Json{{"version", versao},
                {"notes", "Melhorias"},
                {"platforms", {{plataforma, {{"url", url}, {"signature", sig}}}}}}
        .dump();
}

TEST(AtualizacaoManifesto, PlatformUrlAndVersionAreChecked) {
    struct Caso {
        const char* nome;
        std::string texto;
        const char* erro;
    };
    const Caso casos[] = {
        {"good", manifesto("3.9.0", "https://h/p", "s"), nullptr},
        {"no notes",
         R"({"version":"3.9.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
         nullptr},
        {"version as a path", manifesto("../../../.config/autostart/x", "https://h/p", "s"),
         "versão inválida no manifesto"},
        {"version as a number", R"({"version":3,"platforms":{}})", "o manifesto não traz a versão"},
        {"plain http package", manifesto("3.9.0", "http://h/p", "s"),
         "o endereço do pacote não é https"},
        {"file package", manifesto("3.9.0", "file:///etc/passwd", "s"),
         "o endereço do pacote não é https"},
        {"other platform only", manifesto("3.9.0", "https://h/p", "s", "darwin-aarch64"),
         "o manifesto não traz a plataforma linux-x86_64"},
        {"no signature", manifesto("3.9.0", "https://h/p", ""),
         "o manifesto não traz a assinatura"},
        {"not JSON", "<html>", "o manifesto não é um objeto JSON"},
        {"notes not text", R"({"version":"3.9.0","notes":7,"platforms":{}})",
         "notas inválidas no manifesto"},
    };
    for (const auto& c : casos) {
        const auto r = atualizacao::ler_manifesto(c.texto, "linux-x86_64", "3.8.9");
        if (!c.erro) {
            ASSERT_TRUE(r) << c.nome << ": " << r.error();
            EXPECT_EQ(r->atual, "3.8.9");
            EXPECT_EQ(r->nova, "3.9.0");
            EXPECT_EQ(r->url, "https://h/p");
            EXPECT_EQ(r->assinatura, "s");
        } else {
            ASSERT_FALSE(r) << c.nome;
            EXPECT_EQ(r.error(), c.erro) << c.nome;
        }
    }
    EXPECT_EQ(
        atualizacao::ler_manifesto(manifesto("3.9.0", "https://h/p", "s"), "linux-x86_64", "3.8.9")
            ->notas,
        "Melhorias");
}

// The updater against a local HTTPS server that the client trusts only here.
class AtualizacaoRede : public ::testing::Test {
  protected:
    atualizacao::Atualizador atualizador(std::string versao_atual = "3.8.9") {
        atualizacao::Config c;
        c.manifesto = fake.base() + "/latest.json";
        c.chave = chaves.publica_base64();
        c.versao_atual = std::move(versao_atual);
        c.executavel = pasta.path() / "sambriquel";
        c.limite_pacote = 1 << 20;
        auto a = atualizacao::Atualizador::construir(c);
        EXPECT_TRUE(a) << a.error();
        return std::move(*a);
    }
    std::expected<std::optional<Atualizacao>, std::string> verificar(
        const atualizacao::Atualizador& a) {
        auto r = runtime.block_on(a.verificar(net::Cancel{}));
        EXPECT_TRUE(r);
        return std::move(*r);
    }
    std::expected<std::string, std::string> baixar(const atualizacao::Atualizador& a,
                                                   const Atualizacao& u) {
        auto r = runtime.block_on(a.baixar(u, nullptr));
        EXPECT_TRUE(r);
        return std::move(*r);
    }

    testkit::TempDir pasta;
    fakes::AtualizacaoFake fake;
    testkit::ScopedEnv cert{"SSL_CERT_FILE", fake.certificado().string()};
    fakes::ChavesMinisign chaves;
    rt::Runtime runtime{{.threads = 1, .blocking_threads = 2}};
};

TEST_F(AtualizacaoRede, OnlyANewerVersionIsAnUpdate) {
    const auto a = atualizador();
    for (const auto& [versao, nova] : {std::pair{"3.8.9", false}, std::pair{"3.8.8", false},
                                       std::pair{"3.9.0-rc.1", true}, std::pair{"3.9.0", true}}) {
        fake.servir("/latest.json", manifesto(versao, fake.base() + "/p", "s"));
        const auto r = verificar(a);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->has_value(), nova) << versao;
    }
    fake.servir("/latest.json", "{}");
    EXPECT_EQ(verificar(a).error(), "o manifesto não traz a versão");
}

TEST_F(AtualizacaoRede, RedirectsAreFollowedOnlyToHttps) {
    fakes::AtualizacaoFake claro(false);
    const auto a = atualizador();
    fake.servir("/real.json", manifesto("3.9.0", fake.base() + "/pacote", "s"));
    fake.redirecionar("/latest.json", "/meio");
    fake.redirecionar("/meio", fake.base() + "/real.json", 301);
    const auto r = verificar(a);
    ASSERT_TRUE(r && *r) << (r ? "nada" : r.error());

    fake.servir("/pacote", "bytes do pacote");
    Atualizacao u = **r;
    EXPECT_EQ(baixar(a, u), "bytes do pacote");
    u.url = fake.base() + "/para-claro";
    fake.redirecionar("/para-claro", claro.base() + "/pacote", 307);
    claro.servir("/pacote", "bytes do pacote");
    EXPECT_EQ(baixar(a, u).error(), "o servidor redirecionou para um endereço sem https");
    fake.redirecionar("/latest.json", claro.base() + "/real.json");
    EXPECT_EQ(verificar(a).error(), "o servidor redirecionou para um endereço sem https");
    EXPECT_TRUE(claro.pedidos().empty());

    fake.redirecionar("/latest.json", "/latest.json");
    EXPECT_EQ(verificar(a).error(), "redirecionamentos demais");
}

TEST_F(AtualizacaoRede, DownloadFailuresAreTold) {
    const auto a = atualizador();
    Atualizacao u{.atual = "3.8.9", .nova = "3.9.0"};
    u.url = fake.base() + "/nada";
    EXPECT_EQ(baixar(a, u).error(), "o servidor respondeu 404 Not Found");
    u.url = fake.base() + "/grande";
    fake.servir("/grande", std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(baixar(a, u).error(), "o pacote passa do limite de tamanho");
    fake.servir_sem_tamanho("/grande", std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(baixar(a, u).error(), "o pacote passa do limite de tamanho");
    fake.servir_sem_tamanho("/grande", std::string(1 << 20, 'x'));
    EXPECT_EQ(baixar(a, u)->size(), std::size_t{1} << 20);
}

TEST_F(AtualizacaoRede, AConfigurationThatCannotBeUsedIsRefused) {
    atualizacao::Config c;
    c.manifesto = "http://127.0.0.1:1/latest.json";
    c.chave = chaves.publica_base64();
    c.versao_atual = "3.8.9";
    EXPECT_EQ(atualizacao::Atualizador::construir(c).error(),
              "o endereço do manifesto não é https");
    c.manifesto = fake.base() + "/latest.json";
    c.chave = "x";
    EXPECT_FALSE(atualizacao::Atualizador::construir(c));
    c.chave = chaves.publica_base64();
    c.versao_atual = "3.8";
    EXPECT_EQ(atualizacao::Atualizador::construir(c).error(), "versão em uso inválida");
}

TEST(AtualizacaoArquivo, TheExecutableIsReplacedWholeWithItsMode) {
    testkit::TempDir pasta;
    const fs::path exe = pasta.path() / "sambriquel";
    testkit::write_file(exe, "velho");
    ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
    ASSERT_TRUE(atualizacao::substituir_arquivo(exe, "novo programa"));
    EXPECT_EQ(testkit::read_file(exe), "novo programa");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta.path()), fs::directory_iterator()), 1);

    const auto falha = atualizacao::substituir_arquivo(pasta.path() / "nao-existe" / "x", "novo");
    ASSERT_FALSE(falha);
    EXPECT_TRUE(falha.error().starts_with("não consegui gravar ao lado do programa: "))
        << falha.error();
    // Renaming over a folder fails after the write: the temporary file goes.
    fs::create_directories(pasta.path() / "pasta");
    ASSERT_FALSE(atualizacao::substituir_arquivo(pasta.path() / "pasta", "novo"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta.path()), fs::directory_iterator()), 2);
}

}  // namespace
