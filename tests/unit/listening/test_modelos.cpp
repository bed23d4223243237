// Model packages: catalogue, verification, stale copies, and downloads from a fake of the
// maker's server over HTTPS, with the retry waits in virtual time.
#include "listening/modelos.hpp"

#include "fakes/servidor_fake.hpp"
#include "foundation/rt.hpp"
#include "testkit.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Falha = fakes::ServidorFake::FalhaArquivo;

std::string ler(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void gravar(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::string conteudo(std::size_t n, unsigned semente) {
    std::mt19937 g(semente);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

std::string sha256(std::string_view s) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

std::vector<std::string> linhas_do_log(const fs::path& app) {
    std::vector<std::string> out;
    std::istringstream in(ler(app / "sambriquel.log"));
    for (std::string l; std::getline(in, l);) {
        // Past the time stamp "YYYY-MM-DD HH:MM:SS.mmm ".
        out.push_back(l.size() > 24 ? l.substr(24) : l);
    }
    return out;
}

bool tem_linha(const std::vector<std::string>& linhas, std::string_view linha) {
    return std::find(linhas.begin(), linhas.end(), linha) != linhas.end();
}

// ---- Catalogue and file checks ----

TEST(ModelosCatalogo, TwoPackagesInOrderWithTheirFilesAndSizes) {
    const auto& cat = modelos::catalogo();
    ASSERT_EQ(cat.size(), 2u);
    EXPECT_EQ(cat[0].nome, "leitura");
    EXPECT_EQ(cat[1].nome, "citacao");
    std::vector<std::tuple<std::string, std::string, uint64_t>> got;
    for (const auto& p : cat)
        for (const auto& a : p.arquivos) got.emplace_back(a.name, a.subfolder, a.size);
    const std::vector<std::tuple<std::string, std::string, uint64_t>> want = {
        {"doduza_leitura.dat", "", 25'891'193},       {"biblias.dat", "", 18'077'500},
        {"whisper_cfg.json", "whisper", 678},         {"whisper_vocab.json", "whisper", 967'452},
        {"whisper_enc.onnx", "whisper", 112'242'840}, {"whisper_dec.onnx", "whisper", 179'918'770},
    };
    EXPECT_EQ(got, want);
}

TEST(ModelosCatalogo, NoDigestIsBuiltIn) {
    for (const auto& p : modelos::catalogo())
        for (const auto& a : p.arquivos) EXPECT_EQ(a.sha256, "") << a.name;
}

// ---- The maker's digests ----

const std::string kD1(64, 'a');
const std::string kD2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ModelosDigestos, AListOfNamesAndDigests) {
    testkit::TempDir dir;
    gravar(dir.path() / "sha256.txt",
           "# os arquivos de v2\n\nbiblias.dat " + kD1 + "\r\n  whisper_enc.onnx\t" + kD2 + "  \n");
    const auto lidos = modelos::ler_digestos(dir.path() / "sha256.txt");
    ASSERT_TRUE(lidos) << lidos.error();
    EXPECT_EQ(*lidos, (std::map<std::string, std::string>{{"biblias.dat", kD1},
                                                          {"whisper_enc.onnx", kD2}}));
}

TEST(ModelosDigestos, AnythingElseIsRefusedWithItsLine) {
    testkit::TempDir dir;
    const fs::path f = dir.path() / "sha256.txt";
    std::string upper = kD2;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        std::string texto;
        std::string erro;  // after "linha N de <file>: "
    } casos[] = {
        {"biblias.dat " + upper + "\n",
         "linha 1: o SHA-256 de biblias.dat não tem 64 dígitos hexadecimais minúsculos"},
        {"biblias.dat " + kD1.substr(1) + "\n",
         "linha 1: o SHA-256 de biblias.dat não tem 64 dígitos hexadecimais minúsculos"},
        {"biblias.dat desconhecido\n",
         "linha 1: o SHA-256 de biblias.dat não tem 64 dígitos hexadecimais minúsculos"},
        {"\nbiblias.dat " + kD1 + " extra\n", "linha 2: esperava \"<nome do arquivo> <SHA-256>\""},
        {kD1 + "\n", "linha 1: esperava \"<nome do arquivo> <SHA-256>\""},
        {"outro.dat " + kD1 + "\n", "linha 1: outro.dat não é um dos arquivos dos pacotes"},
        {"biblias.dat " + kD1 + "\nbiblias.dat " + kD2 + "\n",
         "linha 2: biblias.dat aparece duas vezes"},
    };
    for (const auto& caso : casos) {
        gravar(f, caso.texto);
        const auto lidos = modelos::ler_digestos(f);
        ASSERT_FALSE(lidos) << caso.texto;
        const std::string linha = caso.erro.substr(0, caso.erro.find(':'));
        EXPECT_EQ(lidos.error(), linha + " de " + f.string() + caso.erro.substr(linha.size()));
    }
    EXPECT_EQ(modelos::ler_digestos(dir.path() / "nada").error(),
              "não consegui ler " + (dir.path() / "nada").string());
    gravar(f, std::string(70'000, '#'));
    EXPECT_EQ(modelos::ler_digestos(f).error(),
              f.string() + " é grande demais para uma lista de SHA-256");
}

TEST(ModelosDigestos, TheRunTimeFileGivesTheCatalogueItsDigests) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const fs::path f = dir.path() / "sha256.txt";
    gravar(f, "doduza_leitura.dat " + kD1 + "\nwhisper_cfg.json " + kD2 + "\n");
    {
        testkit::ScopedEnv env("SAMBRIQUEL_MODELOS_SHA256_FILE", f.string());
        EXPECT_EQ(modelos::arquivo_de_digestos(), f);
        const auto cat = modelos::catalogo_conferido();
        std::map<std::string, std::string> got;
        for (const auto& p : cat)
            for (const auto& a : p.arquivos) got[a.name] = a.sha256;
        EXPECT_EQ(got["doduza_leitura.dat"], kD1);
        EXPECT_EQ(got["whisper_cfg.json"], kD2);
        EXPECT_EQ(got["biblias.dat"], "");
        EXPECT_EQ(modelos::Config::padrao().catalogo[0].arquivos[0].sha256, kD1);

        gravar(f, "doduza_leitura.dat " + kD1.substr(2) + "\n");
        for (const auto& p : modelos::catalogo_conferido())
            for (const auto& a : p.arquivos) EXPECT_EQ(a.sha256, "") << a.name;
    }
    const auto log = linhas_do_log(home.app_dir());
    EXPECT_TRUE(tem_linha(log, "conferência dos arquivos: lista de SHA-256 recusada: linha 1 de " +
                                   f.string() +
                                   ": o SHA-256 de doduza_leitura.dat não tem 64 dígitos "
                                   "hexadecimais minúsculos"));
}

// A list that names no file checks nothing, as if there were none: the log says so, with
// the list's name, whether it is empty or holds only comments and blank lines.
TEST(ModelosDigestos, AnEmptyListIsSaidByItsName) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    for (const char* conteudo : {"", "# os SHA-256 publicados\n\n   \n"}) {
        const fs::path f =
            dir.path() / (std::string("sha256-") + (*conteudo ? "comentario" : "vazia"));
        gravar(f, conteudo);
        testkit::ScopedEnv env("SAMBRIQUEL_MODELOS_SHA256_FILE", f.string());
        for (const auto& p : modelos::catalogo_conferido())
            for (const auto& a : p.arquivos) EXPECT_EQ(a.sha256, "") << a.name;
        EXPECT_TRUE(tem_linha(linhas_do_log(home.app_dir()),
                              "conferência dos arquivos: a lista de SHA-256 " + f.string() +
                                  " está vazia (nenhum nome com o seu SHA-256)"))
            << f;
    }
}

// A list named by the environment that is a FIFO or a folder is refused at once: opening
// a FIFO to read would wait for a writer, and the downloads with it, for good.
TEST(ModelosDigestos, AFifoOrAFolderIsRefusedWithoutWaiting) {
    testkit::ScopedAppHome home;
    testkit::TempDir dir;
    const fs::path fifo = dir.path() / "sha256.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path pasta = dir.path() / "pasta";
    fs::create_directories(pasta);
    for (const fs::path& f : {fifo, pasta}) {
        testkit::ScopedEnv env("SAMBRIQUEL_MODELOS_SHA256_FILE", f.string());
        auto lendo = std::async(std::launch::async, [] { return modelos::catalogo_conferido(); });
        if (lendo.wait_for(5s) != std::future_status::ready) {
            // Let a reader stuck in open() go, so the failure does not hang the test.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            ADD_FAILURE() << f << " held the reader";
        }
        for (const auto& p : lendo.get())
            for (const auto& a : p.arquivos) EXPECT_EQ(a.sha256, "") << a.name;
        const auto log = linhas_do_log(home.app_dir());
        EXPECT_TRUE(tem_linha(log, "conferência dos arquivos: lista de SHA-256 recusada: " +
                                       f.string() + " não é um arquivo comum"))
            << f;
    }
}

TEST(ModelosArquivo, PlaceAndCompleteness) {
    testkit::TempDir dir;
    const modelos::Arquivo top{"a.dat", "", "", 3};
    const modelos::Arquivo sub{"b.json", "whisper", "", 3};
    EXPECT_EQ(modelos::destino_em(dir.path(), top), dir.path() / "a.dat");
    EXPECT_EQ(modelos::destino_em(dir.path(), sub), dir.path() / "whisper" / "b.json");

    EXPECT_FALSE(modelos::completo(dir.path(), top));  // absent
    gravar(dir.path() / "a.dat", "ab");
    EXPECT_FALSE(modelos::completo(dir.path(), top));  // short
    gravar(dir.path() / "a.dat", "abc");
    EXPECT_TRUE(modelos::completo(dir.path(), top));
    gravar(dir.path() / "whisper" / "b.json", "abcd");
    EXPECT_FALSE(modelos::completo(dir.path(), sub));  // long
}

TEST(ModelosArquivo, Sha256OverSeveralBlocksAndItsFailure) {
    testkit::TempDir dir;
    const std::vector<std::string> casos = {"", "abc", conteudo((1u << 20) * 2 + 777, 1)};
    for (const auto& c : casos) {
        gravar(dir.path() / "f", c);
        EXPECT_EQ(modelos::sha256_arquivo(dir.path() / "f"), sha256(c)) << c.size();
    }
    const auto falta = modelos::sha256_arquivo(dir.path() / "nada");
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.error(), "No such file or directory");
}

TEST(ModelosApagarAntigos, DeletesOnlyWrongSizedCopiesAndTheirPartFiles) {
    testkit::TempDir dir;
    const auto app = dir.path();
    gravar(app / "whisper" / "whisper_cfg.json", std::string(678, 'c'));
    gravar(app / "whisper" / "whisper_cfg.json.part", "p");
    gravar(app / "biblias.dat", "12345");
    gravar(app / "biblias.dat.part", "parte");
    gravar(app / "whisper_vocab.json.part", "sem o arquivo: fica");

    EXPECT_EQ(modelos::apagar_antigos(app), std::vector<std::string>{"biblias.dat"});
    EXPECT_FALSE(fs::exists(app / "biblias.dat"));
    EXPECT_FALSE(fs::exists(app / "biblias.dat.part"));
    EXPECT_TRUE(fs::exists(app / "whisper" / "whisper_cfg.json"));
    EXPECT_TRUE(fs::exists(app / "whisper" / "whisper_cfg.json.part"));
    EXPECT_TRUE(fs::exists(app / "whisper_vocab.json.part"));
    EXPECT_TRUE(modelos::apagar_antigos(app).empty());
}

// ---- Downloads ----

struct Evento {
    std::string pacote;
    Json payload;
    rt::Clock::duration quando;  // virtual time since the start
};

// Two small packages on a fake server over HTTPS; the download runs in virtual time.
class ModelosBaixar : public ::testing::Test {
  protected:
    ModelosBaixar()
        : fake({.tls = true}),
          cert("SSL_CERT_FILE", fake.certificado().string()),
          runtime({.threads = 0, .clock = clock}) {
        a = conteudo(200'000, 2);
        b = conteudo(1'000, 3);
        c = conteudo(50'000, 4);
        fake.publicar("um.dat", a);
        fake.publicar("dois.json", b);
        fake.publicar("tres.onnx", c);
        cfg.base = fake.base() + "//";
        cfg.pasta = home.app_dir();
        cfg.catalogo = {
            {"leitura",
             {{"um.dat", "", sha256(a), a.size()}, {"dois.json", "", sha256(b), b.size()}}},
            {"citacao", {{"tres.onnx", "whisper", sha256(c), c.size()}}},
        };
        cfg.pronto = [this](const std::vector<modelos::Arquivo>& lista) {
            if (nunca_pronto) return false;
            return std::all_of(lista.begin(), lista.end(), [this](const modelos::Arquivo& x) {
                return modelos::completo(cfg.pasta, x);
            });
        };
        cfg.http.timeout = 0ms;
        cfg.http.connect_timeout = 5s;
        cfg.http.stall_timeout = 1s;
        inicio = clock->now();
    }

    void baixar() { baixar(runtime); }
    void baixar(rt::Runtime& em) {
        auto publicar = [this](std::string_view pacote, const Json& payload) {
            std::lock_guard lock(mutex);
            eventos.push_back({std::string(pacote), payload, clock->now() - inicio});
            if (ao_publicar) ao_publicar(payload);
        };
        ASSERT_TRUE(em.block_on(modelos::baixar(cfg, publicar)));
    }

    std::vector<Json> de(std::string_view pacote) {
        std::vector<Json> out;
        for (const auto& e : eventos)
            if (e.pacote == pacote) out.push_back(e.payload);
        return out;
    }

    std::vector<rt::Clock::duration> inicios_de_tentativa(std::string_view pacote) {
        std::vector<rt::Clock::duration> out;
        for (const auto& e : eventos)
            if (e.pacote == pacote && e.payload.value("baixado", -1) == 0) out.push_back(e.quando);
        return out;
    }

    fs::path destino(const std::string& nome, const std::string& sub = "") {
        return sub.empty() ? home.app_dir() / nome : home.app_dir() / sub / nome;
    }

    fakes::ServidorFake fake;
    testkit::ScopedEnv cert;
    testkit::ScopedAppHome home;
    std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
    rt::Runtime runtime;
    modelos::Config cfg;
    rt::Clock::time_point inicio;
    std::string a, b, c;
    bool nunca_pronto = false;
    std::mutex mutex;
    std::vector<Evento> eventos;
    std::function<void(const Json&)> ao_publicar;
};

const Json kPronto = {{"estado", "pronto"}};

TEST_F(ModelosBaixar, FetchesEveryMissingFileVerifiedAndReportsProgress) {
    modelos::novos_modelos().store(false);
    baixar();
    EXPECT_EQ(ler(destino("um.dat")), a);
    EXPECT_EQ(ler(destino("dois.json")), b);
    EXPECT_EQ(ler(destino("tres.onnx", "whisper")), c);
    EXPECT_FALSE(fs::exists(destino("um.dat.part")));
    const uint64_t total = a.size() + b.size();
    // The clock stands still, so no progress comes from inside a file.
    EXPECT_EQ(de("leitura"),
              (std::vector<Json>{{{"estado", "baixando"}, {"baixado", 0}, {"total", total}},
                                 {{"estado", "baixando"}, {"baixado", a.size()}, {"total", total}},
                                 {{"estado", "baixando"}, {"baixado", total}, {"total", total}},
                                 kPronto}));
    EXPECT_EQ(de("citacao").back(), kPronto);
    EXPECT_EQ(modelos::publicado(), (Json{{"leitura", kPronto}, {"citacao", kPronto}}));
    EXPECT_TRUE(modelos::novos_modelos().exchange(false));
    for (const auto& p : fake.pedidos_de_arquivo()) {
        EXPECT_FALSE(p.range) << p.nome;
        EXPECT_FALSE(p.authorization) << p.nome;
    }
    const auto log = linhas_do_log(home.app_dir());
    EXPECT_TRUE(tem_linha(log, "baixando os arquivos da leitura (0 MB)"));
    EXPECT_TRUE(tem_linha(log, "arquivos da leitura prontos"));
    EXPECT_TRUE(tem_linha(log, "arquivos da citacao prontos"));
}

TEST_F(ModelosBaixar, ProgressInsideAFileAtMostEvery500msOfTheRuntimesClock) {
    // 200,000 bytes in pieces of 20,000, 150 ms apart: about 1.4 s, on the real clock.
    fake.falhar_arquivo("um.dat", {.tipo = Falha::Tipo::Lento, .bytes = 20'000, .espera = 150ms});
    gravar(destino("tres.onnx", "whisper"), c);  // only "leitura" is fetched
    std::vector<std::pair<std::chrono::steady_clock::time_point, uint64_t>> dentro;
    ao_publicar = [&](const Json& p) {
        const auto n = p.value("baixado", uint64_t{0});
        if (p["estado"] == "baixando" && n > 0 && n < a.size())
            dentro.emplace_back(std::chrono::steady_clock::now(), n);
    };
    rt::Runtime real;
    baixar(real);
    EXPECT_EQ(ler(destino("um.dat")), a);
    ASSERT_GE(dentro.size(), 1u);
    EXPECT_LE(dentro.size(), 3u);
    for (std::size_t i = 1; i < dentro.size(); ++i) {
        EXPECT_GE(dentro[i].first - dentro[i - 1].first, 500ms);
        EXPECT_GT(dentro[i].second, dentro[i - 1].second);
    }
}

TEST_F(ModelosBaixar, ReadyPackagesAreNotFetched) {
    gravar(destino("um.dat"), a);
    gravar(destino("dois.json"), b);
    gravar(destino("tres.onnx", "whisper"), c);
    baixar();
    EXPECT_TRUE(fake.pedidos_de_arquivo().empty());
    EXPECT_EQ(de("leitura"), std::vector<Json>{kPronto});
    EXPECT_EQ(de("citacao"), std::vector<Json>{kPronto});
}

TEST_F(ModelosBaixar, FilesInPlaceButPackageNotReadySucceedAtOnce) {
    gravar(destino("um.dat"), a);
    gravar(destino("dois.json"), b);
    gravar(destino("tres.onnx", "whisper"), c);
    nunca_pronto = true;
    baixar();
    EXPECT_TRUE(fake.pedidos_de_arquivo().empty());
    const uint64_t total = a.size() + b.size();
    EXPECT_EQ(de("leitura"),
              (std::vector<Json>{{{"estado", "baixando"}, {"baixado", total}, {"total", total}},
                                 kPronto}));
}

TEST_F(ModelosBaixar, ResumesAfterACutWithARangeRequest) {
    fake.falhar_arquivo("um.dat", {.tipo = Falha::Tipo::Corta, .bytes = 70'000});
    baixar();
    EXPECT_EQ(ler(destino("um.dat")), a);
    const auto pedidos = fake.pedidos_de_arquivo();
    ASSERT_GE(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].nome, "um.dat");
    EXPECT_FALSE(pedidos[0].range);
    EXPECT_EQ(pedidos[1].nome, "um.dat");
    EXPECT_EQ(pedidos[1].range, "bytes=70000-");
    EXPECT_EQ(inicios_de_tentativa("leitura"), (std::vector<rt::Clock::duration>{0s, 20s}));
    const auto log = linhas_do_log(home.app_dir());
    const auto falha = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with(
            "download da leitura (tentativa 1): a conexão caiu no meio de um.dat (");
    });
    EXPECT_NE(falha, log.end());
}

TEST_F(ModelosBaixar, AnAnswerFromAnotherOffsetIsRefusedAndThePartKept) {
    gravar(destino("um.dat.part"), a.substr(0, 1000));
    fake.falhar_arquivo("um.dat", {.tipo = Falha::Tipo::FaixaErrada, .extra = 10});
    baixar();
    EXPECT_EQ(ler(destino("um.dat")), a);
    const auto pedidos = fake.pedidos_de_arquivo();
    ASSERT_GE(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].range, "bytes=1000-");
    EXPECT_EQ(pedidos[1].range, "bytes=1000-");
    EXPECT_TRUE(tem_linha(linhas_do_log(home.app_dir()),
                          "download da leitura (tentativa 1): o servidor respondeu 206 fora do "
                          "ponto pedido para um.dat"));
}

TEST_F(ModelosBaixar, PartFilesThatCannotBeResumed) {
    struct Caso {
        const char* nome;
        std::string parte;
        std::optional<Falha> falha;
        std::optional<std::string> range;
    };
    const std::vector<Caso> casos = {
        // A server that answers a range request with 200 starts the file over.
        {"200 a um pedido de faixa", std::string(4000, '?'),
         Falha{.tipo = Falha::Tipo::IgnoraFaixa}, "bytes=4000-"},
        // A part as long as the file or longer is dropped before asking.
        {"parte do tamanho do arquivo", std::string(a.size(), '?'), std::nullopt, std::nullopt},
        {"parte maior", std::string(a.size() + 5, '?'), std::nullopt, std::nullopt},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove(destino("um.dat"));
        fs::remove(destino("dois.json"));
        gravar(destino("um.dat.part"), caso.parte);
        if (caso.falha) fake.falhar_arquivo("um.dat", *caso.falha);
        const auto antes = fake.pedidos_de_arquivo().size();
        baixar();
        EXPECT_EQ(ler(destino("um.dat")), a);
        const auto pedidos = fake.pedidos_de_arquivo();
        ASSERT_GT(pedidos.size(), antes);
        EXPECT_EQ(pedidos[antes].range, caso.range);
    }
}

TEST_F(ModelosBaixar, FailuresOfOneAttemptAreRetriedWithTheirTexts) {
    struct Caso {
        const char* nome;
        Falha falha;
        std::string texto;  // of attempt 1 (a prefix when it ends with "(")
        bool parte_fica;
    };
    const std::vector<Caso> casos = {
        {"maior",
         {.tipo = Falha::Tipo::Maior, .extra = 5},
         "um.dat veio maior que o esperado",
         false},
        {"404",
         {.tipo = Falha::Tipo::Status, .status = 404},
         "o servidor respondeu 404 para um.dat",
         false},
        {"silêncio",
         {.tipo = Falha::Tipo::Cala, .bytes = 30'000, .espera = 20s},
         "a conexão caiu no meio de um.dat (",
         true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove(destino("um.dat"));
        fs::remove(destino("dois.json"));
        fs::remove(destino("um.dat.part"));
        fs::remove(home.app_dir() / "sambriquel.log");
        eventos.clear();
        fake.falhar_arquivo("um.dat", caso.falha);
        ao_publicar = [this, &caso](const Json& p) {
            // Right after the failed attempt, before the retry: the part file as left.
            if (p.value("baixado", -1) == 0 && eventos.size() > 1) {
                EXPECT_EQ(fs::exists(destino("um.dat.part")), caso.parte_fica);
            }
        };
        baixar();
        EXPECT_EQ(ler(destino("um.dat")), a);
        const auto log = linhas_do_log(home.app_dir());
        const std::string prefixo = "download da leitura (tentativa 1): " + caso.texto;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return caso.texto.ends_with("(") ? l.starts_with(prefixo) : l == prefixo;
        })) << prefixo;
    }
}

TEST_F(ModelosBaixar, FourFailedAttemptsWaitTwentyFortySixtyThenReportErrorsAndStop) {
    for (int i = 0; i < 4; ++i)
        fake.falhar_arquivo("um.dat", {.tipo = Falha::Tipo::Status, .status = 404});
    baixar();
    EXPECT_EQ(inicios_de_tentativa("leitura"),
              (std::vector<rt::Clock::duration>{0s, 20s, 60s, 120s}));
    EXPECT_EQ(clock->now() - inicio, 120s);
    const Json erro = {{"estado", "erro"}, {"erro", "o servidor respondeu 404 para um.dat"}};
    // Each failed attempt shows its failure while the next one waits, and that one comes:
    // asking for it is no use. The last failure has nothing coming after it.
    Json espera = erro;
    espera["motivo"] = "tenta_de_novo";
    const Json comeco = {{"estado", "baixando"}, {"baixado", 0}, {"total", a.size() + b.size()}};
    EXPECT_EQ(de("leitura"),
              (std::vector<Json>{comeco, espera, comeco, espera, comeco, espera, comeco, erro}));
    // The other package is not ready: it gets the same failure, and is never tried.
    EXPECT_EQ(de("citacao"), std::vector<Json>{erro});
    for (const auto& p : fake.pedidos_de_arquivo()) EXPECT_NE(p.nome, "tres.onnx");
    const auto log = linhas_do_log(home.app_dir());
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(tem_linha(log, "download da leitura (tentativa " + std::to_string(n) +
                                       "): o servidor respondeu 404 para um.dat"));
}

TEST_F(ModelosBaixar, ACorruptedFileIsDeletedEveryTimeAndNeverPutInPlace) {
    std::string estragado = a;
    estragado[1234] ^= 1;
    fake.publicar("tres.onnx", c);
    gravar(destino("tres.onnx", "whisper"), c);  // "citacao" is ready
    fake.publicar("um.dat", estragado);
    baixar();
    EXPECT_FALSE(fs::exists(destino("um.dat")));
    EXPECT_FALSE(fs::exists(destino("um.dat.part")));
    std::size_t pedidos_um = 0;
    for (const auto& p : fake.pedidos_de_arquivo()) {
        if (p.nome != "um.dat") continue;
        ++pedidos_um;
        EXPECT_FALSE(p.range);  // fetched whole each time
    }
    EXPECT_EQ(pedidos_um, 4u);
    const std::string texto =
        "um.dat veio corrompido (conferência não bateu); baixa de novo na próxima tentativa";
    EXPECT_EQ(de("leitura").back(), (Json{{"estado", "erro"}, {"erro", texto}}));
    EXPECT_TRUE(de("citacao").empty());  // ready, so no error for it
}

TEST_F(ModelosBaixar, AMissingFileWithoutAKnownDigestIsNeverFetched) {
    // The built-in catalogue knows no digest: nothing of "leitura" is fetched, its error
    // comes at once, and "citacao" is still fetched.
    cfg.catalogo[0].arquivos[0].sha256 = modelos::catalogo()[0].arquivos[0].sha256;
    cfg.catalogo[0].arquivos[1].sha256 = "desconhecido";
    baixar();
    const Json erro = {
        {"estado", "erro"},
        {"erro",
         "sem como conferir um.dat, dois.json: o SHA-256 publicado não é conhecido; nada foi "
         "baixado"},
        {"motivo", "sem_digesto"}};
    EXPECT_EQ(de("leitura"), std::vector<Json>{erro});
    EXPECT_EQ(clock->now() - inicio, 0s);
    for (const auto& p : fake.pedidos_de_arquivo()) EXPECT_EQ(p.nome, "tres.onnx");
    EXPECT_FALSE(fs::exists(destino("um.dat")));
    EXPECT_EQ(ler(destino("tres.onnx", "whisper")), c);
    EXPECT_EQ(de("citacao").back(), kPronto);
    EXPECT_TRUE(tem_linha(linhas_do_log(home.app_dir()),
                          "download da leitura: " + erro["erro"].get<std::string>()));
}

// Known before any run: a package that a run would refuse is reported so at once, and
// nothing is fetched; a ready package, or one whose missing files can be checked, is not.
TEST_F(ModelosBaixar, RefusalsAreAnnouncedBeforeAnyRun) {
    cfg.catalogo[0].arquivos[1].sha256.clear();  // "dois.json" of "leitura" cannot be checked
    // "citacao" cannot be checked either, but is ready without its files (found elsewhere).
    cfg.catalogo[1].arquivos[0].sha256.clear();
    cfg.pronto = [](const std::vector<modelos::Arquivo>& l) { return l[0].name == "tres.onnx"; };
    auto publicar = [this](std::string_view pacote, const Json& payload) {
        eventos.push_back({std::string(pacote), payload, {}});
    };
    ASSERT_TRUE(runtime.block_on(modelos::anunciar_recusas(cfg, publicar)));
    const Json recusa = {
        {"estado", "erro"},
        {"erro",
         "sem como conferir dois.json: o SHA-256 publicado não é conhecido; nada foi "
         "baixado"},
        {"motivo", "sem_digesto"}};
    EXPECT_EQ(de("leitura"), std::vector<Json>{recusa});
    EXPECT_TRUE(de("citacao").empty());
    EXPECT_EQ(modelos::publicado()["leitura"], recusa);
    EXPECT_TRUE(fake.pedidos_de_arquivo().empty());

    // Every missing file with its digest: nothing to announce, the run will fetch them.
    eventos.clear();
    cfg.catalogo = {{"leitura", {{"um.dat", "", sha256(a), a.size()}}}};
    ASSERT_TRUE(runtime.block_on(modelos::anunciar_recusas(cfg, publicar)));
    EXPECT_TRUE(eventos.empty());
}

TEST_F(ModelosBaixar, AFileInPlaceNeedsNoDigest) {
    gravar(destino("um.dat"), a);
    cfg.catalogo[0].arquivos[0].sha256.clear();
    baixar();
    EXPECT_EQ(ler(destino("dois.json")), b);
    EXPECT_EQ(de("leitura").back(), kPronto);
}

TEST_F(ModelosBaixar, NoServer) {
    fake.parar();
    baixar();
    const auto ultimo = de("leitura").back();
    EXPECT_EQ(ultimo["estado"], "erro");
    EXPECT_TRUE(ultimo["erro"].get<std::string>().starts_with("sem conexão com o servidor ("));
}

}  // namespace
