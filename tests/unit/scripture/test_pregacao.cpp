// Preaching mode with scripted models and a virtual clock: the ring, the repeat filter,
// the tap cycle, the worker's start, states and passes; then the two real threads with
// audio pushed on the hub.
#include "scripture/pregacao.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <thread>

#include "foundation/text.hpp"
#include "listening/audio.hpp"
#include "listening/local_ctc.hpp"
#include "scripture/pregacao_trabalho.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using pregacao::Controle;

std::size_t caracteres(std::string_view s) {
    return text::code_points(s).size();
}

bool serializa(const json& j) {
    try {
        (void)j.dump();
        return true;
    } catch (...) {
        return false;
    }
}

// Virtual seconds, advanced by sleeps and by the scripted models' running time.
struct Relogio {
    std::mutex mutex;
    double t = 1000.0;
    double agora() {
        std::lock_guard lock(mutex);
        return t;
    }
    void avancar(double s) {
        std::lock_guard lock(mutex);
        t += s;
    }
};

// A transcriber that answers from a script; each answer takes `custo` virtual seconds.
struct Roteiro {
    std::mutex mutex;
    std::deque<std::expected<std::string, std::string>> respostas;
    std::expected<std::string, std::string> padrao = std::string();
    double custo = 1.0;
    int chamadas = 0;
    std::size_t amostras = 0;       // how many samples the last call heard
    std::function<void()> durante;  // runs inside each call
};

class TranscritorRoteiro final : public pregacao::Transcritor {
  public:
    TranscritorRoteiro(std::shared_ptr<Roteiro> r, std::shared_ptr<Relogio> c)
        : r_(std::move(r)), c_(std::move(c)) {}
    std::expected<std::string, std::string> transcrever(std::span<const float> s) const override {
        std::function<void()> durante;
        std::expected<std::string, std::string> resposta;
        {
            std::lock_guard lock(r_->mutex);
            ++r_->chamadas;
            r_->amostras = s.size();
            resposta = r_->padrao;
            if (!r_->respostas.empty()) {
                resposta = r_->respostas.front();
                r_->respostas.pop_front();
            }
            durante = r_->durante;
            c_->avancar(r_->custo);
        }
        if (durante) durante();
        return resposta;
    }

  private:
    std::shared_ptr<Roteiro> r_;
    std::shared_ptr<Relogio> c_;
};

// The CTC rows whose greedy text is `texto`.
pregacao::Linhas linhas_de(std::string_view texto) {
    pregacao::Linhas l;
    for (uint8_t s : local_ctc::text_to_29(texto)) {
        for (uint8_t id : {s, local_ctc::kBlank}) {
            for (std::size_t k = 0; k < local_ctc::kSymbols; ++k)
                l.valores.push_back(k == id ? 0.0f : -9.0f);
            ++l.t;
        }
    }
    if (l.t == 0) {
        for (std::size_t k = 0; k < local_ctc::kSymbols; ++k)
            l.valores.push_back(k == 0 ? 0.0f : -9.0f);
        l.t = 1;
    }
    return l;
}

class CtcRoteiro final : public pregacao::ModeloCtc {
  public:
    explicit CtcRoteiro(std::shared_ptr<Roteiro> r) : r_(std::move(r)) {}
    std::expected<pregacao::Linhas, std::string> inferir(std::span<const float> s) const override {
        std::lock_guard lock(r_->mutex);
        ++r_->chamadas;
        r_->amostras = s.size();
        auto resposta = r_->padrao;
        if (!r_->respostas.empty()) {
            resposta = r_->respostas.front();
            r_->respostas.pop_front();
        }
        if (!resposta) return std::unexpected(resposta.error());
        if (*resposta == "#curto") {  // claims more rows than it holds
            pregacao::Linhas l = linhas_de("romanos oito vinte e oito");
            l.t += 1;
            return l;
        }
        return linhas_de(*resposta);
    }

  private:
    std::shared_ptr<Roteiro> r_;
};

// The scripted world of one worker.
struct Mundo {
    testkit::ScopedAppHome home;
    std::shared_ptr<Relogio> relogio = std::make_shared<Relogio>();
    std::shared_ptr<Roteiro> whisper = std::make_shared<Roteiro>();
    std::shared_ptr<Roteiro> ctc = std::make_shared<Roteiro>();
    std::shared_ptr<Controle> controle = Controle::create();
    std::shared_ptr<pregacao::Anel> anel = std::make_shared<pregacao::Anel>();

    std::mutex mutex;
    bool tem_whisper = true;
    bool tem_ctc = true;
    bool citacao_pronta = false;
    bool leitura_pronta = false;
    int cargas_whisper = 0;
    std::vector<json> eventos;
    std::function<bool()> novos = [] { return false; };
    std::function<void()> ao_dormir;

    std::shared_ptr<pregacao::Ambiente> ambiente() {
        auto a = std::make_shared<pregacao::Ambiente>();
        a->whisper =
            [this](
                int) -> std::expected<std::shared_ptr<const pregacao::Transcritor>, std::string> {
            std::lock_guard lock(mutex);
            ++cargas_whisper;
            if (!tem_whisper) return std::unexpected(std::string("faltam whisper_enc.onnx"));
            return std::make_shared<TranscritorRoteiro>(whisper, relogio);
        };
        a->ctc =
            [this](int) -> std::expected<std::shared_ptr<const pregacao::ModeloCtc>, std::string> {
            std::lock_guard lock(mutex);
            if (!tem_ctc)
                return std::unexpected(std::string("não achei doduza_leitura.dat nem doduza.dat"));
            return std::make_shared<CtcRoteiro>(ctc);
        };
        a->pacote_pronto = [this](std::string_view p) {
            std::lock_guard lock(mutex);
            return p == "citacao" ? citacao_pronta : p == "leitura" && leitura_pronta;
        };
        a->novos_modelos = [this] { return novos(); };
        a->agora = [r = relogio] { return r->agora(); };
        a->dormir = [this](std::chrono::milliseconds d) {
            relogio->avancar(std::chrono::duration<double>(d).count());
            if (ao_dormir) ao_dormir();
        };
        a->lancar = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
        a->threads = 2;
        return a;
    }

    std::shared_ptr<const pregacao::Callback> callback() {
        return std::make_shared<const pregacao::Callback>([this](const json& e) {
            std::lock_guard lock(mutex);
            eventos.push_back(e);
        });
    }

    pregacao::Trabalhador trabalhador() {
        return pregacao::Trabalhador(anel, controle, callback(), ambiente());
    }

    std::vector<json> de(std::string_view tipo) {
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (const json& e : eventos)
            if (e.at("type") == tipo) out.push_back(e);
        return out;
    }

    // `segundos` of speech-loud audio into the ring (as the tap thread would put it).
    void falar(double segundos, int16_t valor = 3000) {
        const auto n = static_cast<std::size_t>(segundos * 16000.0);
        std::vector<int16_t> chunk(audio::CHUNK_SAMPLES, valor);
        for (std::size_t i = 0; i < n; i += chunk.size()) anel->acrescentar(chunk);
    }

    std::string log() const {
        const auto path = home.app_dir() / "sambriquel.log";
        return std::filesystem::exists(path) ? testkit::read_file(path) : std::string();
    }
};

// ---- Ring, repeats, helpers -----------------------------------------------------------

TEST(PregacaoAnel, KeepsTheNewestSixteenSecondsAndCountsEverySample) {
    pregacao::Anel anel;
    std::vector<int16_t> chunk(1600);
    for (int i = 0; i < 170; ++i) {  // 17 s, sample values = chunk index
        std::fill(chunk.begin(), chunk.end(), static_cast<int16_t>(i));
        anel.acrescentar(chunk);
    }
    const auto l = anel.ler();
    EXPECT_EQ(l.tamanho, 256'000u);
    EXPECT_EQ(l.total, 272'000u);
    const auto todas = anel.ultimas(1'000'000);
    ASSERT_EQ(todas.size(), 256'000u);
    EXPECT_FLOAT_EQ(todas.front(), 10.0f / 32768.0f);  // the first 10 chunks went out
    EXPECT_FLOAT_EQ(todas.back(), 169.0f / 32768.0f);
    EXPECT_EQ(anel.ultimas(3).size(), 3u);
    anel.limpar();
    EXPECT_EQ(anel.ler().total, 0u);
    EXPECT_TRUE(anel.ultimas(10).empty());
    // A sample of -32768 is exactly -1.
    anel.acrescentar(std::vector<int16_t>{-32768});
    EXPECT_FLOAT_EQ(anel.ultimas(1).at(0), -1.0f);
}

TEST(PregacaoRepeticao, OncePerChapterWithinNinetySecondsAndOneUpgradeToAVerse) {
    const achar::Citacao rm8{"Romanos", 45, 8, std::nullopt};
    const achar::Citacao rm8_28{"Romanos", 45, 8, 28};
    const achar::Citacao rm8_31{"Romanos", 45, 8, 31};
    const achar::Citacao rm9{"Romanos", 45, 9, std::nullopt};
    const achar::Citacao gl2_20{"Gálatas", 48, 2, 20};
    struct Passo {
        const achar::Citacao& c;
        double t;
        bool esperado;
    };
    const std::vector<std::vector<Passo>> historias = {
        // chapter first, then its verse once, then nothing
        {{rm8, 0, true}, {rm8_28, 10, true}, {rm8_31, 20, false}, {rm8, 30, false}},
        // a verse first: neither the chapter nor another verse follows
        {{rm8_28, 0, true}, {rm8, 5, false}, {rm8_31, 5, false}},
        // 90 s after the first report the entry is gone; 89.9 s is still a repeat
        {{rm8_28, 0, true}, {rm8_28, 89.9, false}, {rm8_28, 90, true}},
        // a suppressed repeat does not restart the 90 s
        {{rm8, 0, true}, {rm8, 60, false}, {rm8, 90, true}},
        // the upgrade restarts them
        {{rm8, 0, true}, {rm8_28, 60, true}, {rm8_28, 120, false}, {rm8_28, 150, true}},
        // other chapters and books are apart
        {{rm8_28, 0, true}, {rm9, 1, true}, {gl2_20, 2, true}, {rm9, 3, false}},
    };
    for (std::size_t h = 0; h < historias.size(); ++h) {
        pregacao::Repeticao r;
        for (std::size_t p = 0; p < historias[h].size(); ++p) {
            const Passo& passo = historias[h][p];
            EXPECT_EQ(r.novo(passo.c, passo.t), passo.esperado)
                << "história " << h << " passo " << p;
        }
    }
}

TEST(PregacaoTexto, ExcerptsAreValidUtf8CutAtCharacterBoundaries) {
    EXPECT_EQ(pregacao::ultimos_caracteres("ação", 3), "ção");
    EXPECT_EQ(pregacao::ultimos_caracteres("abc", 10), "abc");
    EXPECT_EQ(pregacao::ultimos_caracteres("a\xff"
                                           "b",
                                           2),
              "\xEF\xBF\xBD"
              "b");
    const std::string longo = std::string(200, 'a') + std::string(150, '\0') + "é";
    std::string cento_e_quarenta;
    for (int i = 0; i < 139; ++i) cento_e_quarenta += "é";
    EXPECT_EQ(pregacao::ultimos_caracteres("xx" + cento_e_quarenta + "é", 140),
              cento_e_quarenta + "é");
    EXPECT_NEAR(pregacao::rms(std::vector<float>{0.5f, -0.5f}), 0.5, 1e-9);
    EXPECT_EQ(pregacao::rms({}), 0.0);
    EXPECT_EQ(pregacao::threads_para(0), 1);
    EXPECT_EQ(pregacao::threads_para(3), 1);
    EXPECT_EQ(pregacao::threads_para(4), 2);
    EXPECT_EQ(pregacao::threads_para(64), 2);
}

// ---- The tap cycle --------------------------------------------------------------------

TEST(PregacaoEscuta, FillsOnlyWhileListeningAndDropsTheBacklog) {
    Mundo m;
    auto bus = audio::AudioBus::create(3.0f);
    bus->abrir_tap();
    pregacao::Escuta escuta(bus, m.controle, m.anel, m.ambiente());
    audio::Chunk chunk(1600, 1000);

    bus->put(chunk);
    escuta.ciclo();  // not listening: nothing taken, a 200 ms sleep
    EXPECT_EQ(m.anel->ler().total, 0u);
    EXPECT_NEAR(m.relogio->agora(), 1000.2, 1e-9);

    m.controle->ouvindo = true;
    escuta.ciclo();  // listening starts: the backlog goes, the empty tap means 50 ms
    EXPECT_EQ(m.anel->ler().total, 0u);
    EXPECT_NEAR(m.relogio->agora(), 1000.25, 1e-9);

    bus->put(chunk);
    bus->put(chunk);
    escuta.ciclo();  // both chunks, no sleep
    EXPECT_EQ(m.anel->ler().total, 3200u);
    EXPECT_NEAR(m.relogio->agora(), 1000.25, 1e-9);

    m.controle->ouvindo = false;
    bus->put(chunk);
    escuta.ciclo();  // listening stops: the ring is cleared
    EXPECT_EQ(m.anel->ler().total, 0u);
    EXPECT_EQ(m.anel->ler().tamanho, 0u);
}

// ---- The worker's start ---------------------------------------------------------------

TEST(PregacaoTrabalhador, StartStatesAndMessages) {
    const std::string msg(pregacao::kMensagemErro);
    struct Caso {
        const char* nome;
        bool whisper, ctc, citacao_pronta, leitura_pronta;
        uint8_t estado;
        const char* modo;
        std::string erro;
    };
    const std::vector<Caso> casos = {
        {"both", true, true, false, false, Controle::kPronto, "completo", ""},
        {"whisper only, no reading package", true, false, false, false, Controle::kPronto,
         "completo", ""},
        {"whisper only, reading package there", true, false, false, true, Controle::kPronto,
         "completo", msg},
        {"ctc only, no citation package", false, true, false, false, Controle::kProntoSoCtc,
         "so_doduza", ""},
        {"ctc only, citation package there", false, true, true, false, Controle::kProntoSoCtc,
         "so_doduza", msg},
    };
    for (const Caso& c : casos) {
        Mundo m;
        m.tem_whisper = c.whisper;
        m.tem_ctc = c.ctc;
        m.citacao_pronta = c.citacao_pronta;
        m.leitura_pronta = c.leitura_pronta;
        auto t = m.trabalhador();
        ASSERT_TRUE(t.preparar()) << c.nome;
        EXPECT_EQ(m.controle->estado.load(), c.estado) << c.nome;
        EXPECT_EQ(m.controle->erro(), c.erro) << c.nome;
        const auto prontos = m.de("pregacao");
        ASSERT_EQ(prontos.size(), 1u) << c.nome;
        EXPECT_EQ(
            prontos[0],
            (json{{"type", "pregacao"}, {"estado", "pronto"}, {"modo", c.modo}, {"erro", c.erro}}))
            << c.nome;
        EXPECT_NE(
            m.log().find(std::string("pregação: ouvindo citações (") + c.modo + ", 2 threads)"),
            std::string::npos)
            << c.nome;
    }
}

TEST(PregacaoTrabalhador, StartLogsEveryModelProblemOnOneLine) {
    Mundo m;
    m.tem_whisper = false;
    m.tem_ctc = false;
    auto t = m.trabalhador();
    m.ao_dormir = [&] { m.controle->parar = true; };
    EXPECT_FALSE(t.preparar());
    EXPECT_NE(m.log().find("pregação: Whisper: faltam whisper_enc.onnx · Doduza: não achei "
                           "doduza_leitura.dat nem doduza.dat\n"),
              std::string::npos);
}

TEST(PregacaoTrabalhador, WithoutModelsItWaitsReportsEachMinuteAndWakesOnNewModels) {
    Mundo m;
    m.tem_whisper = false;
    m.tem_ctc = false;
    const double inicio = m.relogio->agora();
    // The download brings the Whisper files after two and a half minutes.
    m.novos = [&] {
        if (m.relogio->agora() - inicio < 150.0) return false;
        std::lock_guard lock(m.mutex);
        m.tem_whisper = true;
        return true;
    };
    auto t = m.trabalhador();
    ASSERT_TRUE(t.preparar());
    const auto eventos = m.de("pregacao");
    ASSERT_EQ(eventos.size(), 4u);  // at 0 s, after 60 s, after 120 s, then ready
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(eventos[i], (json{{"type", "pregacao"}, {"estado", "sem_modelo"}, {"erro", ""}}));
    EXPECT_EQ(eventos[3].at("modo"), "completo");
    EXPECT_EQ(m.controle->estado.load(), Controle::kPronto);
    // Woken within one 100 ms sleep of the flag.
    EXPECT_LT(m.relogio->agora() - inicio, 150.2);
    // A failed retry is not logged again: only the start logs its problems.
    const std::string log = m.log();
    EXPECT_EQ(log.find("Whisper: "), log.rfind("Whisper: "));
}

TEST(PregacaoTrabalhador, NoModelButACompletePackageShowsTheMessage) {
    Mundo m;
    m.tem_whisper = false;
    m.tem_ctc = false;
    m.leitura_pronta = true;
    m.ao_dormir = [&] { m.controle->parar = true; };
    auto t = m.trabalhador();
    EXPECT_FALSE(t.preparar());
    EXPECT_EQ(m.controle->estado.load(), Controle::kSemModelo);
    EXPECT_EQ(m.controle->erro(), std::string(pregacao::kMensagemErro));
    const auto eventos = m.de("pregacao");
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].at("erro"), std::string(pregacao::kMensagemErro));
}

TEST(PregacaoTrabalhador, StoppedWhileWaitingReportsNothingMore) {
    Mundo m;
    m.tem_whisper = false;
    m.tem_ctc = false;
    const double inicio = m.relogio->agora();
    m.ao_dormir = [&] {
        if (m.relogio->agora() - inicio >= 30.0) m.controle->parar = true;
    };
    auto t = m.trabalhador();
    EXPECT_FALSE(t.preparar());
    EXPECT_EQ(m.de("pregacao").size(), 1u);
    EXPECT_LT(m.relogio->agora() - inicio, 30.2);
}

// ---- The worker's passes --------------------------------------------------------------

struct Pronto : Mundo {
    pregacao::Trabalhador t = trabalhador();
    Pronto(bool com_whisper = true, bool com_ctc = true) {
        tem_whisper = com_whisper;
        tem_ctc = com_ctc;
        controle->ouvindo = true;
        EXPECT_TRUE(t.preparar());
        std::lock_guard lock(mutex);
        eventos.clear();
    }
};

TEST(PregacaoPasses, WhisperReportsACitationOnceWithinNinetySeconds) {
    Pronto m(true, false);
    m.whisper->padrao = std::string("Vamos ler Romanos 8:28, irmãos.");
    m.whisper->custo = 2.0;
    m.falar(3.0);
    m.t.ciclo();
    ASSERT_EQ(m.whisper->chamadas, 1);
    auto cs = m.de("citacao");
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0], (json{{"type", "citacao"},
                           {"referencia", "Romanos 8:28"},
                           {"livro", "Romanos"},
                           {"n_livro", 45},
                           {"cap", 8},
                           {"verso", 28},
                           {"ouvido", "Vamos ler Romanos 8:28, irmãos."},
                           {"ms", 2000},
                           {"fonte", "whisper"}}));
    EXPECT_EQ(m.controle->ouvido(), "Vamos ler Romanos 8:28, irmãos.");
    EXPECT_NE(m.log().find("pregação: citação Romanos 8:28 (whisper, 2000 ms)"), std::string::npos);
    // Heard again on every pass for the next 80 s: nothing more.
    for (int i = 0; i < 20; ++i) {  // 4 s of audio and of time per pass
        m.falar(4.0);
        m.relogio->avancar(2.0);
        m.t.ciclo();
    }
    EXPECT_EQ(m.de("citacao").size(), 1u);
    for (int i = 0; i < 5; ++i) {
        m.falar(4.0);
        m.relogio->avancar(2.0);
        m.t.ciclo();
    }
    EXPECT_EQ(m.de("citacao").size(), 2u);
}

TEST(PregacaoPasses, ChapterThenVerseGivesTwoEventsAndThenNone) {
    Pronto m(true, false);
    m.whisper->respostas = {std::string("Abram em Romanos capítulo oito"),
                            std::string("Romanos oito vinte e oito diz"),
                            std::string("de novo Romanos 8:1")};
    m.falar(3.0);
    for (int i = 0; i < 3; ++i) {
        m.t.ciclo();
        m.falar(3.0);
    }
    ASSERT_EQ(m.whisper->chamadas, 3);
    const auto cs = m.de("citacao");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].at("verso"), nullptr);
    EXPECT_EQ(cs[0].at("referencia"), "Romanos 8");
    EXPECT_EQ(cs[1].at("verso"), 28);
}

TEST(PregacaoPasses, WhisperIntervalFollowsItsSpeed) {
    struct Caso {
        double custo;
        uint64_t intervalo;
    };
    for (const Caso& c : {Caso{2.0, 64'000}, Caso{1.5, 48'000}, Caso{0.2, 48'000},
                          Caso{4.0, 128'000}, Caso{9.0, 128'000}, Caso{3.0, 96'000}}) {
        Pronto m(true, false);
        m.whisper->custo = c.custo;
        m.falar(3.0);
        m.t.ciclo();
        ASSERT_EQ(m.whisper->chamadas, 1);
        // One chunk short of the interval: no pass; the chunk that completes it: a pass.
        m.falar(static_cast<double>(c.intervalo - 1600) / 16000.0);
        m.t.ciclo();
        EXPECT_EQ(m.whisper->chamadas, 1) << c.custo;
        m.falar(0.1);
        m.t.ciclo();
        EXPECT_EQ(m.whisper->chamadas, 2) << c.custo;
    }
}

TEST(PregacaoPasses, CtcNeedsTwoPassesInARowAndACandidateBringsWhisperEarly) {
    Pronto m(true, true);
    m.whisper->custo = 4.0;
    m.falar(3.0);
    m.t.ciclo();  // both pass over nothing; Whisper's interval becomes 8 s
    ASSERT_EQ(m.ctc->chamadas, 1);
    ASSERT_EQ(m.whisper->chamadas, 1);

    m.ctc->padrao = std::string("leia romanos oito vinte e oito");
    m.falar(2.0);
    m.t.ciclo();  // heard once: a candidate, not a citation
    EXPECT_EQ(m.ctc->chamadas, 2);
    EXPECT_EQ(m.whisper->chamadas, 1);
    EXPECT_TRUE(m.de("citacao").empty());

    m.falar(0.1);
    m.t.ciclo();  // 1 s past the last Whisper pass is enough after a candidate
    EXPECT_EQ(m.whisper->chamadas, 2);

    m.ctc->padrao = std::string("nada aqui");
    m.falar(1.9);
    m.t.ciclo();  // the next CTC pass does not hear it: forgotten
    EXPECT_EQ(m.ctc->chamadas, 3);
    EXPECT_EQ(m.whisper->chamadas, 2);  // the candidate went off with the early pass

    m.ctc->padrao = std::string("romanos oito vinte e oito");
    m.falar(2.0);
    m.t.ciclo();
    EXPECT_EQ(m.ctc->chamadas, 4);
    EXPECT_TRUE(m.de("citacao").empty());
    m.falar(2.0);
    m.t.ciclo();  // the second pass in a row: reported
    EXPECT_EQ(m.ctc->chamadas, 5);
    EXPECT_EQ(m.whisper->chamadas, 3);
    const auto cs = m.de("citacao");
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].at("fonte"), "doduza");
    EXPECT_EQ(cs[0].at("ouvido"), "");
    EXPECT_EQ(cs[0].at("referencia"), "Romanos 8:28");
}

TEST(PregacaoPasses, SilenceTranscribesNothingAndForgetsCtcPairs) {
    Pronto m(true, true);
    m.whisper->padrao = std::string("Romanos 8:28");
    m.ctc->padrao = std::string("romanos oito vinte e oito");
    m.controle->set_ouvido("antes");
    m.falar(3.0, 20);  // RMS 0.0006
    m.t.ciclo();
    EXPECT_EQ(m.whisper->chamadas, 0);
    EXPECT_EQ(m.ctc->chamadas, 0);
    EXPECT_EQ(m.controle->ouvido(), "antes");
    // CTC hears it, silence comes, CTC hears it again: no two passes in a row.
    m.whisper->padrao = std::string();
    m.falar(8.0);
    m.t.ciclo();
    m.falar(8.0, 0);
    m.t.ciclo();
    m.falar(8.0);
    m.t.ciclo();
    EXPECT_EQ(m.ctc->chamadas, 2);
    EXPECT_TRUE(m.de("citacao").empty());
}

TEST(PregacaoPasses, CtcHearsEightSecondsAndWhisperSixteen) {
    Pronto m(true, true);
    m.falar(3.0);
    m.t.ciclo();
    EXPECT_EQ(m.ctc->amostras, 48'000u);
    EXPECT_EQ(m.whisper->amostras, 48'000u);
    m.falar(20.0);
    m.t.ciclo();
    EXPECT_EQ(m.ctc->amostras, 128'000u);
    EXPECT_EQ(m.whisper->amostras, 256'000u);
}

TEST(PregacaoPasses, AFailedCtcPassKeepsWhatTheLastPassHeard) {
    // Unlike silence, a failed inference (or too few values) forgets nothing: the pass
    // after it still confirms the citation heard before it.
    for (const bool falha_de_ort : {true, false}) {
        Pronto m(false, true);
        const std::string ouvido("romanos oito vinte e oito");
        m.ctc->respostas = {ouvido,
                            falha_de_ort ? std::expected<std::string, std::string>(
                                               std::unexpected(std::string("ort run: boom")))
                                         : std::string("#curto"),
                            ouvido};
        for (int i = 0; i < 2; ++i) {
            m.falar(2.0);
            m.t.ciclo();
        }
        EXPECT_TRUE(m.de("citacao").empty()) << falha_de_ort;  // the second pass heard nothing
        m.falar(2.0);
        m.t.ciclo();
        EXPECT_EQ(m.ctc->chamadas, 3);
        EXPECT_EQ(m.de("citacao").size(), 1u) << falha_de_ort;
    }
}

TEST(PregacaoPasses, NotListeningOrStoppedDropsWhatThePassFound) {
    for (const char* como : {"ouvindo", "parar"}) {
        Pronto m(true, false);
        m.whisper->padrao = std::string("Romanos 8:28");
        m.whisper->durante = [&] {
            if (std::string_view(como) == "ouvindo")
                m.controle->ouvindo = false;
            else
                m.controle->parar = true;
        };
        m.falar(3.0);
        m.t.ciclo();
        EXPECT_EQ(m.whisper->chamadas, 1) << como;
        EXPECT_TRUE(m.de("citacao").empty()) << como;
        EXPECT_EQ(m.log().find("citação"), std::string::npos) << como;
    }
}

TEST(PregacaoPasses, ClearedRingResetsPositions) {
    Pronto m(true, false);
    m.falar(10.0);
    m.t.ciclo();
    EXPECT_EQ(m.whisper->chamadas, 1);
    m.anel->limpar();
    m.falar(2.0);
    m.t.ciclo();  // total below the positions: they go back to 0
    m.t.ciclo();  // 2 s heard since the clearing is not the 3 s interval
    EXPECT_EQ(m.whisper->chamadas, 1);
    m.falar(1.0);
    m.t.ciclo();
    EXPECT_EQ(m.whisper->chamadas, 2);
}

TEST(PregacaoPasses, WhisperFailureIsLoggedAndTheLoopGoesOn) {
    Pronto m(true, false);
    m.whisper->respostas = {std::unexpected(std::string("encoder: boom")), std::string("Judas 1")};
    m.falar(3.0);
    m.t.ciclo();
    EXPECT_NE(m.log().find("pregação: Whisper falhou: encoder: boom"), std::string::npos);
    m.falar(3.0);
    m.t.ciclo();
    EXPECT_EQ(m.de("citacao").size(), 1u);
}

TEST(PregacaoPasses, InvalidUtf8FromWhisperIsReplacedAndExcerptsCutAtCharacters) {
    Pronto m(true, false);
    std::string texto = "\xff\xfe";
    for (int i = 0; i < 200; ++i) texto += "ã";
    texto += " Romanos 8:28";
    m.whisper->padrao = texto;
    m.falar(3.0);
    m.t.ciclo();
    const auto cs = m.de("citacao");
    ASSERT_EQ(cs.size(), 1u);
    const std::string ouvido = cs[0].at("ouvido");
    EXPECT_TRUE(serializa(cs[0]));
    EXPECT_TRUE(text::is_valid_utf8(ouvido));
    EXPECT_EQ(caracteres(ouvido), 160u);
    EXPECT_TRUE(ouvido.ends_with("ã Romanos 8:28"));
    EXPECT_TRUE(text::is_valid_utf8(m.controle->ouvido()));
    EXPECT_EQ(caracteres(m.controle->ouvido()), 140u);
}

TEST(PregacaoPasses, ShortTranscriptWithInvalidUtf8StillMakesValidEvents) {
    Pronto m(true, false);
    m.whisper->padrao = std::string("Romanos 8:28 \xc3(");
    m.falar(3.0);
    m.t.ciclo();
    const auto cs = m.de("citacao");
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_TRUE(serializa(cs[0]));
    EXPECT_EQ(cs[0].at("ouvido"), "Romanos 8:28 \uFFFD(");
    EXPECT_EQ(m.controle->ouvido(), "Romanos 8:28 \uFFFD(");
}

TEST(PregacaoPasses, TranscriptsReachTheLogOnlyWhenAsked) {
    for (bool pedir : {false, true}) {
        std::optional<testkit::ScopedEnv> env;
        env.emplace("SAMBRIQUEL_LOG_PREGACAO",
                    pedir ? std::optional<std::string>("") : std::nullopt);
        Pronto m(true, false);
        m.whisper->padrao = std::string("segredo do sermão");
        m.falar(3.0);
        m.t.ciclo();
        const bool logado =
            m.log().find("pregação: whisper 1000 ms, ativo=true | segredo do sermão") !=
            std::string::npos;
        EXPECT_EQ(logado, pedir);
    }
}

TEST(PregacaoPasses, LateWhisperLoadsOnNewModelsOrAfterAMinute) {
    Pronto m(false, true);
    ASSERT_EQ(m.controle->estado.load(), Controle::kProntoSoCtc);
    m.citacao_pronta = true;
    const int cargas = m.cargas_whisper;
    m.t.ciclo();  // no flag, under a minute: no attempt
    EXPECT_EQ(m.cargas_whisper, cargas);
    m.relogio->avancar(60.0);
    m.t.ciclo();  // a minute: an attempt, which fails with a complete package
    EXPECT_EQ(m.cargas_whisper, cargas + 1);
    EXPECT_EQ(m.controle->erro(), std::string(pregacao::kMensagemErro));
    EXPECT_NE(m.log().find("pregação: Whisper completo mas não abriu: faltam whisper_enc.onnx"),
              std::string::npos);
    EXPECT_TRUE(m.de("pregacao").empty());

    m.tem_whisper = true;
    m.novos = [] { return true; };
    m.t.ciclo();
    EXPECT_EQ(m.controle->estado.load(), Controle::kPronto);
    EXPECT_EQ(m.controle->erro(), "");
    const auto eventos = m.de("pregacao");
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(
        eventos[0],
        (json{{"type", "pregacao"}, {"estado", "pronto"}, {"modo", "completo"}, {"erro", ""}}));
    // With Whisper loaded the flag is left alone.
    int tomadas = 0;
    m.novos = [&] { return ++tomadas > 0; };
    m.t.ciclo();
    EXPECT_EQ(tomadas, 0);
}

// ---- The two threads -------------------------------------------------------------------

double agora_real() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(PregacaoIniciar, ThreadsHearTheHubReportAndLetGoOnStop) {
    Mundo m;
    m.tem_ctc = false;
    m.whisper->padrao = std::string("Romanos 8:28");
    auto a = m.ambiente();
    a->agora = agora_real;
    a->dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    auto bus = audio::AudioBus::create(3.0f);
    m.controle->ouvindo = true;
    pregacao::iniciar(bus, m.controle, m.callback(), a);
    const std::weak_ptr<const pregacao::Ambiente> vivo = a;
    a.reset();
    // A capture's chunks, five times faster than real time.
    const audio::Chunk chunk(audio::CHUNK_SAMPLES, 3000);
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (m.de("citacao").empty() && std::chrono::steady_clock::now() < limite) {
        bus->put(chunk);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(m.de("citacao").size(), 1u);
    EXPECT_EQ(m.de("citacao")[0].at("referencia"), "Romanos 8:28");
    EXPECT_EQ(m.controle->estado.load(), Controle::kPronto);

    m.controle->parar = true;
    const auto fim = std::chrono::steady_clock::now() + 3s;
    while (!vivo.expired() && std::chrono::steady_clock::now() < fim)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(vivo.expired()) << "a thread still holds the mode's parts";
}

TEST(PregacaoIniciar, AThreadThatCannotStartIsAStateNotAnException) {
    for (int falha : {1, 2}) {
        Mundo m;
        auto a = m.ambiente();
        a->dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        auto lancados = std::make_shared<std::atomic<int>>(0);
        a->lancar = [falha, lancados](std::function<void()> f) {
            if (++*lancados == falha)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            std::thread(std::move(f)).detach();
        };
        auto bus = audio::AudioBus::create(3.0f);
        EXPECT_NO_THROW(pregacao::iniciar(bus, m.controle, m.callback(), a)) << falha;
        EXPECT_EQ(m.controle->estado.load(), Controle::kSemModelo) << falha;
        EXPECT_EQ(m.controle->erro(), std::string(pregacao::kMensagemErro)) << falha;
        // The tap thread that did start has no worker to feed: it ends by itself.
        const std::weak_ptr<const pregacao::Ambiente> vivo = a;
        a.reset();
        const auto fim = std::chrono::steady_clock::now() + 3s;
        while (!vivo.expired() && std::chrono::steady_clock::now() < fim)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(vivo.expired()) << falha;
        EXPECT_TRUE(m.eventos.empty());
    }
}

}  // namespace
