// Usage-log upload: day files, bookkeeping, masking, compression, and passes against a
// fake of the maker's server.
#include "foundation/registros.hpp"

#include "fakes/servidor_fake.hpp"
#include "foundation/rt.hpp"
#include "foundation/settings.hpp"
#include "testkit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono;
using namespace std::chrono_literals;
using registros::Dia;
using Resposta = fakes::ServidorFake::RespostaEnvio;

Dia D(int y, unsigned m, unsigned d) {
    return Dia{year(y), month(m), day(d)};
}
Dia antes(Dia d, int n) {
    return Dia{sys_days(d) - days(n)};
}

std::string ler(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void gravar(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::string inflar(const std::string& z) {
    z_stream s{};
    inflateInit2(&s, 15 + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    std::string out(1 << 20, '\0');
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : "<não é gzip>";
}

std::vector<std::string> linhas_do_log() {
    std::vector<std::string> out;
    std::istringstream in(ler(settings::app_dir() / "sambriquel.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 24 ? l.substr(24) : l);
    return out;
}

// ---- Pure helpers ----

TEST(RegistrosDias, FileNamesThatNameADay) {
    const std::vector<std::pair<std::string, std::optional<Dia>>> casos = {
        {"2026-03-01.jsonl", D(2026, 3, 1)},
        {"2024-02-29.jsonl", D(2024, 2, 29)},
        {"2026-02-29.jsonl", std::nullopt},
        {"2026-3-01.jsonl", std::nullopt},
        {"2026-03-01.json", std::nullopt},
        {"2026-03-01.jsonl.part", std::nullopt},
        {"x2026-03-01.jsonl", std::nullopt},
        {"2026-13-01.jsonl", std::nullopt},
        {".jsonl", std::nullopt},
    };
    for (const auto& [nome, dia] : casos) EXPECT_EQ(registros::dia_do_arquivo(nome), dia) << nome;
    EXPECT_EQ(registros::dia_texto(D(2026, 3, 1)), "2026-03-01");
}

TEST(RegistrosDias, ListsDayFilesWithSizes) {
    testkit::TempDir dir;
    gravar(dir.path() / "2026-03-01.jsonl", "abc");
    gravar(dir.path() / "2026-03-02.jsonl", "");
    gravar(dir.path() / "notas.txt", "x");
    gravar(dir.path() / "2026-03-0x.jsonl", "x");
    auto lista = registros::listar(dir.path());
    std::sort(lista.begin(), lista.end());
    EXPECT_EQ(lista,
              (std::vector<std::pair<Dia, uint64_t>>{{D(2026, 3, 1), 3}, {D(2026, 3, 2), 0}}));
    EXPECT_TRUE(registros::listar(dir.path() / "nada").empty());
}

TEST(RegistrosEstado, PruningKeepsTheLastThirtyDaysAndTheFuture) {
    const Dia hoje = D(2026, 3, 31);
    registros::Estado e;
    e.enviados = {
        {"2026-03-01", 1}, {"2026-02-28", 2}, {"2026-04-02", 3}, {"lixo", 4}, {"2026-03-31", 5}};
    registros::podar(e, hoje);
    EXPECT_EQ(e.enviados, (std::map<std::string, uint64_t>{
                              {"2026-03-01", 1}, {"2026-03-31", 5}, {"2026-04-02", 3}}));
}

TEST(RegistrosEstado, PendingDays) {
    const Dia hoje = D(2026, 3, 12);
    registros::Estado e;
    e.enviados = {{"2026-03-10", 5000}, {"2026-03-11", 100}, {"2026-03-12", 7}};
    const std::vector<std::pair<Dia, uint64_t>> lista = {
        {D(2026, 3, 12), 7},     // today, unchanged
        {D(2026, 3, 11), 200},   // grew since it was sent
        {D(2026, 3, 10), 5000},  // unchanged
        {D(2026, 3, 9), 0},      // empty
        {D(2026, 3, 6), 9},      // six days ago, never sent
        {D(2026, 3, 5), 9},      // seven days ago
        {D(2026, 3, 13), 9},     // tomorrow
    };
    EXPECT_EQ(registros::pendentes(lista, hoje, false, e),
              (std::vector<Dia>{D(2026, 3, 6), D(2026, 3, 11)}));
    EXPECT_EQ(registros::pendentes(lista, hoje, true, e),
              (std::vector<Dia>{D(2026, 3, 6), D(2026, 3, 11), D(2026, 3, 12)}));
}

TEST(RegistrosSegredos, Masking) {
    const std::vector<std::string> segredos = {"  hol-123  ", "abc", "conta-xyz-789"};
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"url?token=Ab12.~%+/=&x=1", "url?token=[oculto]&x=1"},
        {"TOKEN= seguido", "TOKEN= seguido"},
        {"bearer abcDEF outro", "bearer [oculto] outro"},
        {"Authorization: Bearer qq token=zz", "Authorization: Bearer [oculto] token=[oculto]"},
        {"Token=a Token=b", "Token=[oculto] Token=[oculto]"},
        {"o hol-123 solto e conta-xyz-789", "o [oculto] solto e [oculto]"},
        {"abc fica: curto", "abc fica: curto"},
        {"token=hol-123&", "token=[oculto]&"},
        {"", ""},
    };
    for (const auto& [texto, esperado] : casos)
        EXPECT_EQ(registros::limpar_segredos(texto, segredos), esperado) << texto;
}

TEST(RegistrosSegredos, LongestSecretFirst) {
    EXPECT_EQ(registros::limpar_segredos("xx segredo-longo yy", {"segredo", "segredo-longo"}),
              "xx [oculto] yy");
}

TEST(RegistrosSegredos, ASecretAsWrittenInsideAJsonTextIsMaskedToo) {
    const std::string segredo = "ab\"cd\\ef";
    // An event log line holds the secret escaped.
    const std::string linha = Json{{"msg", "falhou com " + segredo}}.dump();
    ASSERT_EQ(linha.find(segredo), std::string::npos);
    EXPECT_EQ(registros::limpar_segredos(linha, {segredo}), R"({"msg":"falhou com [oculto]"})");
}

TEST(RegistrosGzip, RoundTrip) {
    for (const std::string& dados :
         {std::string(), std::string("linha\n"), std::string(300000, 'a')}) {
        const std::string z = registros::gzip(dados);
        ASSERT_GE(z.size(), 10u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);
        EXPECT_EQ(inflar(z), dados);
    }
}

TEST(RegistrosEstado, FileFormatAndForgivingReading) {
    testkit::TempDir dir;
    const auto arq = dir.path() / "registros_enviados.json";
    registros::Estado e;
    e.enviados = {{"2026-03-02", 20}, {"2026-03-01", 10}};
    e.ultimo_diario = 5;
    e.ultimo_envio = 6;
    e.ultimo_erro = "falhou";
    registros::salvar(e, arq);
    EXPECT_EQ(ler(arq),
              "{\n  \"enviados\": {\n    \"2026-03-01\": 10,\n    \"2026-03-02\": 20\n  },\n"
              "  \"ultimo_diario\": 5,\n  \"ultimo_envio\": 6,\n  \"ultimo_erro\": \"falhou\"\n}");
    EXPECT_EQ(registros::carregar(arq), e);
    struct stat st {};
    ASSERT_EQ(::stat(arq.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<std::pair<std::string, registros::Estado>> casos = {
        {R"({"ultimo_envio": 9, "outra": [1]})", registros::Estado{{}, 0, 9, ""}},
        {R"({"ultimo_envio": 9, "ultimo_envio": 9})", {}},
        {R"({"ultimo_envio": -1})", {}},
        {R"({"enviados": {"2026-03-01": "10"}})", {}},
        {R"({"ultimo_erro": 3})", {}},
        {"não é json", {}},
        {"[]", {}},
    };
    for (const auto& [texto, esperado] : casos) {
        gravar(arq, texto);
        EXPECT_EQ(registros::carregar(arq), esperado) << texto;
    }
    EXPECT_EQ(registros::carregar(dir.path() / "nada.json"), registros::Estado{});
}

TEST(RegistrosContexto, FromTheSettings) {
    settings::Settings s;
    s.token = "hol";
    s.device_id = "pc-1";
    EXPECT_FALSE(registros::upload_context(s));
    s.account_token = "conta";
    const auto ctx = registros::upload_context(s);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->base, server_base_url());
    EXPECT_EQ(ctx->access_token, "conta");
    EXPECT_EQ(ctx->device_id, "pc-1");
    EXPECT_EQ(ctx->segredos, (std::vector<std::string>{"hol", "conta"}));
}

// ---- Passes against the fake server ----

class RegistrosRodada : public ::testing::Test {
  protected:
    RegistrosRodada() : runtime({.threads = 0}) {
        ctx.base = fake.base();
        ctx.access_token = "tok-conta";
        ctx.device_id = "pc-abc";
        ctx.segredos = {"hol-secreto", "tok-conta"};
        hoje = registros::hoje();
    }

    fs::path dia(Dia d) { return registros::pasta() / (registros::dia_texto(d) + ".jsonl"); }

    Json rodar(std::string motivo, registros::Opcoes opcoes = {}) {
        auto r = runtime.block_on(registros::rodada(cliente, ctx, std::move(motivo), opcoes));
        EXPECT_TRUE(r);
        return r ? *r : Json();
    }

    std::vector<std::string> dias_enviados() {
        std::vector<std::string> out;
        for (const auto& e : fake.envios()) out.push_back(e.dia);
        return out;
    }

    testkit::ScopedAppHome home;
    fakes::ServidorFake fake;
    net::HttpClient cliente{net::Options{5000ms}};
    rt::Runtime runtime;
    registros::UploadContext ctx;
    Dia hoje;
};

TEST_F(RegistrosRodada, NoDayFiles) {
    const uint64_t antes_da_rodada = registros::agora();
    const Json r = rodar("diario");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["enviados"], 0);
    EXPECT_FALSE(r.contains("erro"));
    EXPECT_GE(r["ultimo_envio"].get<uint64_t>(), antes_da_rodada);
    const auto e = registros::carregar();
    EXPECT_EQ(e.ultimo_envio, r["ultimo_envio"]);
    EXPECT_EQ(e.ultimo_diario, e.ultimo_envio);
    EXPECT_EQ(linhas_do_log().back(), "registro (diario): 0 dia(s) enviado(s)");
}

TEST_F(RegistrosRodada, SendsEachPendingDayMaskedAndCompressedOverHttps) {
    fakes::ServidorFake tls({.tls = true});
    testkit::ScopedEnv cert("SSL_CERT_FILE", tls.certificado().string());
    ctx.base = tls.base();
    const std::string linha = Json{{"msg", "token=abc&x hol-secreto"}}.dump() + "\n";
    gravar(dia(antes(hoje, 1)), linha);
    gravar(dia(hoje), "{}\n");
    const Json r = rodar("diario");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["enviados"], 2);
    const auto envios = tls.envios();
    ASSERT_EQ(envios.size(), 2u);
    const auto& e = envios[0];
    EXPECT_EQ(e.raw_query,
              "dia=" + registros::dia_texto(antes(hoje, 1)) + "&device=pc-abc&motivo=diario");
    EXPECT_EQ(e.authorization, "Bearer tok-conta");
    EXPECT_EQ(e.app, std::string(SAMBRIQUEL_VERSION) + "; linux");
    EXPECT_EQ(e.content_type, "application/gzip");
    EXPECT_EQ(e.conteudo, R"({"msg":"token=[oculto]&x [oculto]"})"
                          "\n");
    EXPECT_EQ(envios[1].dia, registros::dia_texto(hoje));
    const auto estado = registros::carregar();
    EXPECT_EQ(estado.enviados.at(registros::dia_texto(antes(hoje, 1))), linha.size());
    EXPECT_EQ(estado.enviados.at(registros::dia_texto(hoje)), 3u);
    EXPECT_EQ(linhas_do_log().back(), "registro (diario): 2 dia(s) enviado(s)");
}

TEST_F(RegistrosRodada, WhatIsSentAgainAndWhatIsNot) {
    gravar(dia(antes(hoje, 2)), std::string(5000, 'a'));
    gravar(dia(antes(hoje, 7)), "velho");
    gravar(dia(hoje), "hoje");
    rodar("diario");
    EXPECT_EQ(dias_enviados(), (std::vector<std::string>{registros::dia_texto(antes(hoje, 2)),
                                                         registros::dia_texto(hoje)}));
    rodar("diario");  // nothing changed
    EXPECT_EQ(fake.envios().size(), 2u);
    rodar("agora");  // today again, the unchanged earlier day not
    ASSERT_EQ(fake.envios().size(), 3u);
    EXPECT_EQ(fake.envios()[2].dia, registros::dia_texto(hoje));
    EXPECT_EQ(fake.envios()[2].motivo, "agora");
    gravar(dia(antes(hoje, 2)), std::string(5001, 'a'));  // grew: sent again whole
    rodar("diario");
    ASSERT_EQ(fake.envios().size(), 4u);
    EXPECT_EQ(fake.envios()[3].conteudo.size(), 5001u);
}

TEST_F(RegistrosRodada, AFailingDayStopsThePassAndKeepsWhatWasAccepted) {
    struct Caso {
        Resposta resposta;
        std::string erro;
    };
    const std::vector<Caso> casos = {
        {{500, R"({"error":"disco do servidor cheio"})"}, "disco do servidor cheio"},
        {{500, ""}, "O servidor respondeu 500."},
        {{503, R"({"error": 7})"}, "O servidor respondeu 503."},
        {{.sem_resposta = true}, "Sem conexão com o servidor do Sambriquel."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.erro);
        fs::remove_all(registros::pasta());
        registros::salvar(registros::Estado{{}, 11, 22, ""});
        for (int n : {2, 1, 0}) gravar(dia(antes(hoje, n)), "dia " + std::to_string(n));
        const auto antes_n = fake.envios().size();
        fake.responder_envio({});
        fake.responder_envio(caso.resposta);
        const Json r = rodar("diario");
        EXPECT_EQ(
            r, (Json{{"enviados", 1}, {"erro", caso.erro}, {"ok", false}, {"ultimo_envio", 22}}));
        EXPECT_EQ(fake.envios().size() - antes_n, 2u);  // the third day is not tried
        const auto e = registros::carregar();
        EXPECT_EQ(e.enviados,
                  (std::map<std::string, uint64_t>{{registros::dia_texto(antes(hoje, 2)), 5}}));
        EXPECT_EQ(e.ultimo_erro, caso.erro);
        EXPECT_EQ(e.ultimo_diario, 11u);
        EXPECT_EQ(linhas_do_log().back(),
                  "registro (diario): 1 dia(s) enviado(s); erro: " + caso.erro);
    }
}

TEST_F(RegistrosRodada, AtExitOnlyTodayAndTheDailyMarkStays) {
    registros::salvar(registros::Estado{{}, 11, 22, "antigo"});
    gravar(dia(antes(hoje, 1)), "ontem");
    gravar(dia(hoje), "hoje");
    const Json r = rodar("fechar");
    EXPECT_EQ(dias_enviados(), std::vector<std::string>{registros::dia_texto(hoje)});
    const auto e = registros::carregar();
    EXPECT_EQ(e.ultimo_diario, 11u);
    EXPECT_GT(e.ultimo_envio, 22u);
    EXPECT_EQ(e.ultimo_erro, "");
    EXPECT_EQ(r["ultimo_envio"], e.ultimo_envio);
}

TEST_F(RegistrosRodada, ADayTooLargeIsRecordedButNotSent) {
    std::mt19937 g(7);
    std::string ruido(3'000'000, '\0');
    for (char& c : ruido) c = static_cast<char>('!' + g() % 90);  // barely compressible
    gravar(dia(hoje), ruido);
    const Json r = rodar("diario");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["enviados"], 0);
    EXPECT_TRUE(fake.envios().empty());
    EXPECT_EQ(registros::carregar().enviados.at(registros::dia_texto(hoje)), ruido.size());
    const auto kb = registros::gzip(ruido).size() / 1024;
    const auto log = linhas_do_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "registro " + registros::dia_texto(hoje) + ": " +
                                       std::to_string(kb) +
                                       " KB comprimido, acima do limite; não enviado");
}

TEST_F(RegistrosRodada, AFailedCompressionSkipsTheDayInsteadOfSendingNothing) {
    gravar(dia(hoje), "hoje");
    registros::Opcoes falha;
    falha.comprimir = [](std::string_view) { return std::string(); };
    const Json r = rodar("diario", falha);
    EXPECT_EQ(r["enviados"], 0);
    EXPECT_TRUE(fake.envios().empty());
    EXPECT_FALSE(registros::carregar().enviados.contains(registros::dia_texto(hoje)));
    rodar("diario");  // still pending
    EXPECT_EQ(dias_enviados(), std::vector<std::string>{registros::dia_texto(hoje)});
}

TEST_F(RegistrosRodada, TheCredentialGoesOverPlainHttpOnlyToThisComputer) {
    gravar(dia(hoje), "hoje");
    for (const std::string base : {"http://192.0.2.1:9", "http://127.0.0.1.exemplo.invalid:9",
                                   "http://localhost@192.0.2.1:9"}) {
        ctx.base = base;
        const Json r = rodar("diario");
        EXPECT_EQ(r["ok"], false) << base;
        EXPECT_EQ(r["erro"], "O endereço do servidor não é seguro (http) para enviar a credencial.")
            << base;
    }
    ctx.base = "http://localhost:" + std::to_string(fake.port());
    EXPECT_EQ(rodar("diario")["ok"], true);
    EXPECT_EQ(fake.envios().size(), 1u);
}

TEST_F(RegistrosRodada, PassesRunOneAtATime) {
    gravar(dia(hoje), "hoje");
    fake.responder_envio({.espera = 300ms});
    rt::Runtime real;
    auto t1 = rt::spawn(real, registros::rodada(cliente, ctx, "diario"));
    auto t2 = rt::spawn(real, registros::rodada(cliente, ctx, "diario"));
    const auto r1 = t1.join_for(10s);
    const auto r2 = t2.join_for(10s);
    ASSERT_TRUE(r1 && *r1 && r2 && *r2);
    EXPECT_EQ((**r1)["enviados"].get<int>() + (**r2)["enviados"].get<int>(), 1);
    EXPECT_EQ(fake.envios().size(), 1u);
}

TEST_F(RegistrosRodada, TheExitPassIsBoundedAndSavesNothingWhenAbandoned) {
    gravar(dia(hoje), "hoje");
    registros::salvar(registros::Estado{{}, 11, 22, ""});
    const std::string antes_texto = ler(registros::caminho_estado());
    fake.responder_envio({.espera = 20s});
    rt::Runtime real;
    const auto t0 = steady_clock::now();
    const auto r = registros::rodada_limitada(cliente, ctx, "fechar", 500ms, real);
    EXPECT_FALSE(r);
    EXPECT_LT(steady_clock::now() - t0, 2s);
    // The abandoned pass lets go of the lock soon and leaves the bookkeeping alone.
    bool livre = false;
    for (int i = 0; i < 200 && !livre; ++i) {
        livre = registros::trava().try_lock().has_value();
        if (!livre) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(livre);
    EXPECT_EQ(ler(registros::caminho_estado()), antes_texto);

    const auto ok = registros::rodada_limitada(cliente, ctx, "fechar", 5s, real);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["enviados"], 1);
}

}  // namespace
