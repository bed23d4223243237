// A real install and restart: a copy of this test program checks a local HTTPS release
// server, downloads a signed package (a shell script), puts it in place of its own
// executable and re-executes itself, which runs the script with the same arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>

#include "despacho.hpp"
#include "fakes/atualizacao_fake.hpp"
#include "fakes/chaves_minisign.hpp"
#include "platform/processos.hpp"
#include "shell/app/app.hpp"
#include "shell/app/atualizar.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kPapel = "SAMBRIQUEL_TESTE_ATUALIZAR";  // set in the copy
constexpr const char* kManifesto = "SAMBRIQUEL_TESTE_MANIFESTO";
constexpr const char* kChave = "SAMBRIQUEL_TESTE_CHAVE";

// The copy's side: the program's own restart, on its own executable.
void atualizar_a_si_mesmo() {
    auto config = std::make_shared<atualizacao::Config>();
    config->manifesto = std::getenv(kManifesto);
    config->chave = std::getenv(kChave);
    config->versao_atual = "3.8.9";
    config->executavel = processos::executavel();
    config->reiniciar = [exe = config->executavel]() -> std::expected<void, std::string> {
        return std::unexpected(processos::reexecutar(exe));
    };
    rt::Runtime runtime{{.threads = 1, .blocking_threads = 2}};
    auto state = std::make_shared<app::AppState>();
    state->event_log = std::make_shared<settings::EventLog>();
    const app::App a{state, std::make_shared<testkit::SemJanelas>(), &runtime, nullptr, config};
    const auto achado = runtime.block_on(app::update_check_step(a));
    ASSERT_TRUE(achado && *achado) << "nenhuma atualização encontrada";
    const auto feito = runtime.block_on(app::download_and_install_update(a, false));
    ASSERT_TRUE(feito);
    // Only a failed restart comes back here.
    FAIL() << (*feito ? "voltou do reinício" : feito->error());
}

TEST(AtualizacaoReexec, AGoodUpdateReplacesTheProgramAndRunsIt) {
    if (std::getenv(kPapel)) return atualizar_a_si_mesmo();

    testkit::ScopedAppHome home;
    testkit::TempDir pasta;
    const fs::path copia = pasta.path() / "sambriquel";
    fs::copy_file(processos::executavel(), copia);
    const fs::path saida = pasta.path() / "argumentos.txt";
    const std::string pacote = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + saida.string() + "'\n";

    fakes::AtualizacaoFake fake;
    fakes::ChavesMinisign chaves;
    const std::string sig =
        chaves.assinar(pacote, atualizacao::comentario_confiavel("linux-x86_64", "3.9.0"));
    fake.servir("/latest.json",
                Json{{"version", "3.9.0"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", fake.base() + "/pacote"}, {"signature", sig}}}}}}
                    .dump());
    fake.servir("/pacote", pacote);

    testkit::ScopedEnv cert("SSL_CERT_FILE", fake.certificado().string());
    testkit::ScopedEnv papel(kPapel, "1");
    testkit::ScopedEnv manifesto(kManifesto, fake.base() + "/latest.json");
    testkit::ScopedEnv chave(kChave, chaves.publica_base64());
    const std::string filtro = "--gtest_filter=AtualizacaoReexec.*";
    ASSERT_TRUE(processos::executar({copia.string(), filtro, "segundo argumento"}));

    EXPECT_EQ(testkit::read_file(copia), pacote);
    EXPECT_EQ(testkit::read_file(saida), filtro + "\nsegundo argumento\n");
    EXPECT_EQ(fake.pedidos(), std::vector<std::string>({"/latest.json", "/pacote"}));
    struct stat st {};
    ASSERT_EQ(::stat(copia.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

}  // namespace
