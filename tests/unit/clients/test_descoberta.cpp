// The set-up checks against fakes on loopback addresses: the port rule, the local-host
// rule, the process list, the address probe, the connection test and the first-run probe,
// and the four commands through the dispatcher. Scans of networks and of every port run
// in namespaces of their own (tests/e2e/test_descoberta_rede.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "clients/descoberta.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/propresenter_fake.hpp"
#include "foundation/rt.hpp"
#include "platform/processos.hpp"
#include "shell/app/app.hpp"
#include "testkit.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using descoberta::ProbeOutcome;
using Json = nlohmann::json;

const std::string kTok = "tok-teste";
const Json kRequired = {"GetCurrentPresentation", "ActionNext", "ActionPrevious", "ActionGoToIndex",
                        "GetLyrics"};
const std::string kConnect =
    "não deu para conectar (Holyrics fechado, API Server desligado ou endereço errado)";

template <class T>
T run(rt::asio::awaitable<T> op) {
    rt::Runtime runtime;
    auto r = runtime.block_on(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().message);
    return std::move(*r);
}

// A peer that answers its scripted replies in turn (the last one again and again), each
// after its delay.
class Roteiro : public fakes::HttpFake {
  public:
    struct Passo {
        fakes::Reply reply;
        std::chrono::milliseconds delay{0};
    };
    explicit Roteiro(std::vector<Passo> passos) : passos_(std::move(passos)) {}
    ~Roteiro() override { stop(); }

  protected:
    fakes::Reply answer(const fakes::LoggedRequest&) override {
        const std::size_t n = std::min(count_++, passos_.size() - 1);
        std::this_thread::sleep_for(passos_[n].delay);
        return passos_[n].reply;
    }

  private:
    std::vector<Passo> passos_;
    std::atomic<std::size_t> count_{0};
};

const fakes::Reply kApiRefusal =
    fakes::Reply::json(R"({"status":"error","error":"invalid token"})");
const fakes::Reply kHtml{200, "text/html", "<html><body>It works!</body></html>"};

// ---- the port and local-host rules ----------------------------------------------------

TEST(PortFromArg, TextsAndNumbersWithinRange) {
    const std::pair<Json, std::optional<uint16_t>> cases[] = {
        {"8091", 8091},
        {" \t+8091 \n", 8091},
        {"\u00a08091\u2003", 8091},  // Unicode white space around it
        {"0", 0},
        {"65535", 65535},
        {"00080", 80},
        {"000000000000000000000008091", 8091},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"++8091", std::nullopt},
        {"+ 8091", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"8091a", std::nullopt},
        {"80 91", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"８０９１", std::nullopt},  // full-width digits are not decimal digits here
        {8091, 8091},
        {0, 0},
        {65535, 65535},
        {65536, std::nullopt},
        {-1, std::nullopt},
        {8091.5, std::nullopt},
        {8091.0, std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({8091}), std::nullopt},
        {Json{{"port", 8091}}, std::nullopt},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(descoberta::port_from_arg(arg), want) << arg;
}

TEST(IsLocalHost, OnlyTheFourSpellingsAfterTrimming) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"   ", true},
        {"127.0.0.1", true},
        {" localhost\t", true},
        {"::1", true},
        {"LOCALHOST", false},
        {"127.0.0.2", false},
        {"[::1]", false},
        {"0.0.0.0", false},
        {"192.168.0.23", false},
        {"127.0.0.1:8091", false},
    };
    for (const auto& [host, local] : cases)
        EXPECT_EQ(descoberta::is_local_host(host), local) << host;
}

// ---- the process list -------------------------------------------------------------------

TEST(RunningApps, HolyricsIsTheProgramRunNotAWordOfTheArguments) {
    struct Caso {
        const char* nome;  // the executable's name as the system keeps it
        std::vector<std::string> argumentos;
        bool holyrics;
    };
    const Caso casos[] = {
        {"java", {"java", "-jar", "/opt/Holyrics/Holyrics.jar"}, true},
        {"java", {"/opt/holyrics/jre/bin/java", "-Xmx2g", "-jar", "holyrics-2.23.jar"}, true},
        {"java", {"/usr/bin/java", "-cp", "/opt/Holyrics/Holyrics.jar", "Main"}, true},
        {"Holyrics", {"/opt/Holyrics/Holyrics"}, true},
        {"holyrics", {"holyrics", "--minimizado"}, true},
        {"sleep", {"Holyrics", "30"}, true},  // a launcher that names its program
        {"Holyrics.exe", {"C:\\Program Files\\Holyrics\\Holyrics.exe"}, true},
        {"HOLYRICS", {"/usr/bin/HOLYRICS"}, true},
        // An editor, a compiler, test peers and this program naming Holyrics.
        {"vim", {"vim", "holyrics.txt"}, false},
        {"gedit", {"gedit", "/home/ana/Holyrics/notas.md"}, false},
        {"cc1plus", {"/usr/lib/gcc/cc1plus", "holyrics.cpp", "-o", "holyrics.o"}, false},
        {"javac", {"javac", "Holyrics.java"}, false},
        {"test_holyrics", {"./build/tests/test_holyrics"}, false},
        {"python3", {"python3", "tests/holyrics_fake.py", "--porta", "8091"}, false},
        {"holyrics_fake", {"./holyrics_fake"}, false},
        {"java", {"java", "-jar", "/tmp/ferramenta.jar", "holyrics.jar.txt"}, false},
        {"sambriquel", {"/opt/Sambriquel/sambriquel", "--abrir", "Holyrics"}, false},
        {"sh", {"/bin/sh", "/opt/holyrics/holyrics.sh"}, false},
        {"java", {"java", "-version"}, false},
        {"holyrics", {}, false},  // no arguments: a zombie left behind
    };
    for (const auto& c : casos)
        EXPECT_EQ(descoberta::e_o_holyrics(processos::Processo{c.nome, c.argumentos}), c.holyrics)
            << c.nome << " " << (c.argumentos.empty() ? "" : c.argumentos.front());
}

TEST(RunningApps, ReadsEveryProcessWithItsArguments) {
    testkit::TempDir proc;
    auto process = [&](const std::string& pid, std::optional<std::string> cmdline,
                       std::optional<std::string> comm) {
        std::filesystem::create_directories(proc.path() / pid);
        if (cmdline) testkit::write_file(proc.path() / pid / "cmdline", *cmdline);
        if (comm) testkit::write_file(proc.path() / pid / "comm", *comm);
    };
    process("1", std::string("java\0-jar\0/opt/Holy Rics/Holyrics.jar\0", 38), "java\n");
    process("22", "", "kworker/0:1\n");                       // a kernel thread: no arguments
    process("333", std::nullopt, std::nullopt);               // ended while the list was read
    process("self", std::string("nao\0conta\0", 10), "x\n");  // not a process folder
    process("4444", std::string("semfim\0\0sem-nul", 15), "semfim\n");
    auto lista = processos::em_execucao(proc.path());
    std::sort(lista.begin(), lista.end(),
              [](const auto& a, const auto& b) { return a.nome < b.nome; });
    using P = processos::Processo;
    EXPECT_EQ(lista, (std::vector<P>{P{"java", {"java", "-jar", "/opt/Holy Rics/Holyrics.jar"}},
                                     P{"semfim", {"semfim", "", "sem-nul"}}}));
    EXPECT_TRUE(processos::em_execucao(proc.path() / "nada").empty());
}

// Starts /bin/sleep under the first argument given, and stops it on leaving.
class Dorminhoco {
  public:
    explicit Dorminhoco(std::string argv0) : argv0_(std::move(argv0)) {
        char* argv[] = {argv0_.data(), segundos_.data(), nullptr};
        ok_ = ::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) == 0;
    }
    ~Dorminhoco() {
        if (!ok_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

  private:
    std::string argv0_, segundos_ = "30";
    pid_t pid_ = 0;
    bool ok_ = false;
};

TEST(RunningApps, TheScanSeesHolyricsRunningAndNotAFileNamedSo) {
    // Our own process is in the system's list, with its arguments.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string own{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto lista = processos::em_execucao();
    EXPECT_TRUE(std::any_of(lista.begin(), lista.end(), [&](const processos::Processo& p) {
        std::string junto;
        for (const auto& a : p.argumentos) junto += a + '\0';
        return junto == own;
    }));

    {
        // A program whose command line only mentions Holyrics does not open it.
        Dorminhoco outro("/tmp/holyrics/editor-de-holyrics.txt");
        ASSERT_TRUE(outro.ok());
        EXPECT_FALSE(descoberta::running_apps_scan());
    }
    Dorminhoco holyrics("Holyrics");
    ASSERT_TRUE(holyrics.ok());
    // The wizard scans again every second or so; one listing of /proc taken while many
    // other processes start and end (a loaded test run) has been seen to come back short.
    bool visto = false;
    for (int i = 0; i < 50 && !visto; ++i) {
        visto = descoberta::running_apps_scan();
        if (!visto) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(visto);
}

TEST(OpenFiles, HeadroomStaysUnderTheSoftLimit) {
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const std::size_t headroom = processos::open_file_headroom(0);
    EXPECT_LT(headroom, lim.rlim_cur);
    EXPECT_GE(headroom, 1u);
    EXPECT_EQ(processos::open_file_headroom(lim.rlim_cur), 1u);
    EXPECT_EQ(processos::open_file_headroom(0) - processos::open_file_headroom(100), 100u);
}

// ---- the address probe ------------------------------------------------------------------

TEST(ProbeHolyricsAt, TellsTheApiOtherProgramsAndSilence) {
    fakes::HolyricsFake holyrics;
    holyrics.start();
    const auto api = run(descoberta::probe_holyrics_at("127.0.0.1", holyrics.port()));
    EXPECT_EQ(api, ProbeOutcome::Api);  // refused for want of a token: still the API
    const auto log = holyrics.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/api/CheckPermissions");
    EXPECT_EQ(log[0].param("token"), "");
    EXPECT_EQ(Json::parse(log[0].body), (Json{{"actions", "GetLyrics"}}));

    struct Case {
        const char* what;
        std::optional<fakes::Fault> fault;
        ProbeOutcome want;
    };
    const Case cases[] = {
        {"html", fakes::Fault::html(), ProbeOutcome::OtherProgram},
        {"not json", fakes::Fault::not_json(), ProbeOutcome::OtherProgram},
        {"json without status", fakes::Fault::status_code(200, R"({"x":1})"),
         ProbeOutcome::OtherProgram},
        {"the API with status 500", fakes::Fault::status_code(500, R"({"status":"ok"})"),
         ProbeOutcome::Api},
        {"an API error", fakes::Fault::status_code(200, R"({"status":"error","error":"x"})"),
         ProbeOutcome::Api},
        {"no reply", fakes::Fault::close_without_reply(), ProbeOutcome::NoAnswer},
        {"too slow", fakes::Fault::slow(2s), ProbeOutcome::NoAnswer},
        // An answer that began and stalls is there, too slow to count as anything.
        {"a reply that stalls", fakes::Fault::trickle(1s), ProbeOutcome::Slow},
    };
    for (const auto& c : cases) {
        holyrics.clear_faults();
        if (c.fault) holyrics.set_fault(*c.fault);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(run(descoberta::probe_holyrics_at("127.0.0.1", holyrics.port())), c.want)
            << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << c.what;
    }

    fakes::ProPresenterFake pro;
    pro.start();
    EXPECT_EQ(run(descoberta::probe_holyrics_at("127.0.0.1", pro.port())),
              ProbeOutcome::OtherProgram);
    EXPECT_EQ(run(descoberta::probe_holyrics_at("127.0.0.1", fakes::unused_port())),
              ProbeOutcome::NoAnswer);
    EXPECT_EQ(run(descoberta::probe_holyrics_at("nao existe/", holyrics.port())),
              ProbeOutcome::NoAnswer);
}

// ---- the connection test ----------------------------------------------------------------

Json test_connection(std::string host, Json port, std::string token,
                     std::optional<std::string> projetor = std::nullopt) {
    return run(descoberta::test_connection(std::move(host), std::move(port), std::move(token),
                                           std::move(projetor)));
}

class TestConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        holyrics.start();
        holyrics.add_token_with_all(kTok);
        pro.start();
    }
    fakes::HolyricsFake holyrics;
    fakes::ProPresenterFake pro;
};

TEST_F(TestConnection, AnInvalidPortMakesNoRequest) {
    const Json invalid = {"", "+", "-8091", "8091a", "65536", " ", true, nullptr, 1.5, -3};
    for (const Json& port : invalid)
        EXPECT_EQ(test_connection("127.0.0.1", port, kTok),
                  (Json{{"ok", false}, {"kind", "offline"}, {"error", "Porta inválida."}}))
            << port;
    EXPECT_TRUE(holyrics.log().empty());
}

TEST_F(TestConnection, AGoodTokenReportsWhatIsOnScreen) {
    const Json nothing = {{"ok", true}, {"missing", Json::array()}, {"presenting", nullptr}};
    const std::string p = std::to_string(holyrics.port());
    EXPECT_EQ(test_connection("127.0.0.1", " +" + p + "\t", kTok), nothing);
    EXPECT_EQ(test_connection("   ", holyrics.port(), kTok), nothing);  // blanks: this computer
    holyrics.set_presentation(fakes::HolyricsPresentation::song("7", "Grande é o Senhor", {"a"}));
    EXPECT_EQ(
        test_connection(" 127.0.0.1 ", p, kTok),
        (Json{{"ok", true}, {"missing", Json::array()}, {"presenting", "Grande é o Senhor"}}));
    const auto asked = holyrics.requests_to("/api/GetCurrentPresentation");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(Json::parse(asked.back().body), (Json{{"include_slides", false}}));

    // A failed question about the screen leaves the success standing.
    holyrics.set_fault(fakes::Fault::html("/api/GetCurrentPresentation"));
    EXPECT_EQ(test_connection("127.0.0.1", p, kTok), nothing);
}

TEST_F(TestConnection, MissingPermissionsAreListed) {
    holyrics.add_token("parcial", {"GetCurrentPresentation", "ActionNext", "GetSongs"});
    EXPECT_EQ(
        test_connection("127.0.0.1", holyrics.port(), "parcial"),
        (Json{{"ok", false}, {"missing", {"ActionPrevious", "ActionGoToIndex", "GetLyrics"}}}));
    EXPECT_TRUE(holyrics.requests_to("/api/GetCurrentPresentation").empty());
}

TEST_F(TestConnection, FailuresByKind) {
    const uint16_t p = holyrics.port();
    EXPECT_EQ(
        test_connection("127.0.0.1", p, "desconhecido"),
        (Json{{"ok", false}, {"kind", "token"}, {"error", "CheckPermissions: invalid token"}}));

    holyrics.set_fault(fakes::Fault::status_code(
        200, R"({"status":"error","error":"Seu INVALID Token expirou"})"));
    EXPECT_EQ(test_connection("127.0.0.1", p, kTok),
              (Json{{"ok", false},
                    {"kind", "token"},
                    {"error", "CheckPermissions: Seu INVALID Token expirou"}}));

    // Either test names the port another program holds, and the program it is not.
    holyrics.clear_faults();
    holyrics.set_fault(fakes::Fault::html());
    EXPECT_EQ(
        test_connection("127.0.0.1", p, kTok),
        (Json{{"ok", false},
              {"kind", "other"},
              {"error", "A porta " + std::to_string(p) +
                            " é de outro programa, não do Holyrics (o vMix usa a 8088). Use a "
                            "porta do API Server do Holyrics, normalmente 8091."}}));
    const Json outro_que_nao_o_propresenter = {
        {"ok", false},
        {"kind", "other"},
        {"error", "A porta " + std::to_string(p) +
                      " é de outro programa, não do ProPresenter. Use a porta que o ProPresenter "
                      "mostra em Configurações › Rede."}};
    EXPECT_EQ(test_connection("127.0.0.1", p, "", "propresenter"), outro_que_nao_o_propresenter);
    // Holyrics' own port does not know ProPresenter's paths ("not found").
    holyrics.clear_faults();
    EXPECT_EQ(test_connection("127.0.0.1", p, "", "propresenter"), outro_que_nao_o_propresenter);
    // A ProPresenter that answers with an error status is not another program: it answered.
    pro.set_fault(fakes::Fault::status_code(500, "{}", "/version"));
    EXPECT_EQ(test_connection("127.0.0.1", pro.port(), "", "propresenter"),
              (Json{{"ok", false},
                    {"kind", "api"},
                    {"error", "/version: o ProPresenter respondeu 500 Internal Server Error"}}));

    const uint16_t closed = fakes::unused_port();
    EXPECT_EQ(
        test_connection("127.0.0.1", closed, kTok),
        (Json{{"ok", false}, {"kind", "offline"}, {"error", "CheckPermissions: " + kConnect}}));
    EXPECT_EQ(test_connection("127.0.0.1", closed, "", "ProPresenter"),
              (Json{{"ok", false}, {"kind", "offline"}, {"error", "/version: " + kConnect}}));
}

// An answer that came but could not be read, or that is an error of the program's own, is
// said as what happened: never as permissions missing, nor as the program being closed.
TEST_F(TestConnection, AnswersThatCouldNotBeReadSayWhatHappened) {
    const std::uint64_t dez_gb = std::uint64_t{10} << 30;
    const auto falha = [](const char* kind, std::string error) {
        return Json{{"ok", false}, {"kind", kind}, {"error", std::move(error)}};
    };
    const auto com = [](Json r, const char* marca) {
        r[marca] = true;
        return r;
    };
    struct Caso {
        const char* what;
        bool pro;
        fakes::Fault fault;
        Json want;
    };
    const Caso casos[] = {
        {"Holyrics stalls", false, fakes::Fault::trickle(1s),
         com(falha("offline", "CheckPermissions: a resposta não chegou inteira a tempo"), "lenta")},
        {"ProPresenter stalls", true, fakes::Fault::trickle(1s),
         com(falha("offline", "/version: a resposta não chegou inteira a tempo"), "lenta")},
        {"Holyrics announces 10 GB", false, fakes::Fault::announced_length(dez_gb, 10s),
         com(falha("api", "CheckPermissions: a resposta passa do tamanho que o Sambriquel lê"),
             "grande")},
        {"ProPresenter announces 10 GB", true, fakes::Fault::announced_length(dez_gb, 10s),
         com(falha("api", "/version: a resposta passa do tamanho que o Sambriquel lê"), "grande")},
        {"an error of Holyrics' own", false,
         fakes::Fault::status_code(200, R"({"status":"error","error":"algo deu errado"})"),
         falha("api", "CheckPermissions: algo deu errado")},
        {"a token Holyrics does not know, in Portuguese", false,
         fakes::Fault::status_code(200, R"({"status":"error","error":"token inválido"})"),
         falha("token", "CheckPermissions: token inválido")},
        {"a version without ProPresenter's signs", true,
         fakes::Fault::status_code(200, R"({"name":"vMix","version":"27"})", "/version"),
         falha("other", "A porta " + std::to_string(pro.port()) +
                            " é de outro programa, não do ProPresenter. Use a porta que o "
                            "ProPresenter mostra em Configurações › Rede.")},
    };
    for (const Caso& c : casos) {
        fakes::HttpFake& fake = c.pro ? static_cast<fakes::HttpFake&>(pro) : holyrics;
        fake.clear_faults();
        fake.set_fault(c.fault);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(test_connection("127.0.0.1", c.pro ? pro.port() : holyrics.port(), kTok,
                                  c.pro ? "propresenter" : "holyrics"),
                  c.want)
            << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.what;  // the 2 s limit
        fake.clear_faults();
    }
    EXPECT_TRUE(holyrics.requests_to("/api/GetCurrentPresentation").empty());
}

TEST_F(TestConnection, TheKindComesFromTheProjetorText) {
    fakes::ProPresentation on_screen;
    on_screen.uuid = "u-1";
    on_screen.name = "Culto de domingo";
    on_screen.groups = {{"Verso", {{"Santo, santo"}}}};
    pro.set_presentation(on_screen);
    const Json found = {
        {"ok", true}, {"missing", Json::array()}, {"presenting", "Culto de domingo"}};
    for (const char* projetor : {"propresenter", " ProPresenter\t", "PROPRESENTER"})
        EXPECT_EQ(test_connection("127.0.0.1", pro.port(), "", projetor), found) << projetor;
    // Anything else tests Holyrics, which the ProPresenter port is not.
    for (const std::optional<std::string>& projetor :
         {std::optional<std::string>(), std::optional<std::string>("holyrics"),
          std::optional<std::string>("pro presenter")})
        EXPECT_EQ(test_connection("127.0.0.1", pro.port(), kTok, projetor)["kind"], "other")
            << projetor.value_or("(none)");
}

// ---- the first-run probe ----------------------------------------------------------------

struct Chamadas {
    std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
};

descoberta::Sistema rodando(bool roda, Chamadas c = {}) {
    return {.holyrics_roda =
                [roda, n = c.n] {
                    ++*n;
                    return roda;
                },
            .ipv4_local = [] { return std::optional<descoberta::Ipv4>(); }};
}

Json probe(std::string host, Json port, std::string token, descoberta::Sistema s) {
    return run(descoberta::holyrics_probe(std::move(host), std::move(port), std::move(token),
                                          std::move(s)));
}

Json probe_result(bool local, Json running, bool api, Json found_port, bool other, uint16_t port,
                  const char* token, Json missing = Json::array(), Json presenting = nullptr,
                  Json resposta = nullptr, Json erro = nullptr) {
    return {{"local", local},           {"running", running},     {"api", api},
            {"found_port", found_port}, {"other_program", other}, {"port", port},
            {"token", token},           {"missing", missing},     {"required", kRequired},
            {"presenting", presenting}, {"resposta", resposta},   {"erro", erro}};
}

class HolyricsProbe : public TestConnection {};

TEST_F(HolyricsProbe, TokenStates) {
    const uint16_t p = holyrics.port();
    holyrics.set_presentation(fakes::HolyricsPresentation::song("1", "Aleluia", {"a"}));
    EXPECT_EQ(probe("127.0.0.1", p, kTok, rodando(true)),
              probe_result(true, true, true, nullptr, false, p, "ok", Json::array(), "Aleluia"));

    holyrics.clear_log();
    for (const char* blank : {"", "  \t"})
        EXPECT_EQ(probe(" 127.0.0.1 ", std::to_string(p), blank, rodando(true)),
                  probe_result(true, true, true, nullptr, false, p, "empty"));
    EXPECT_EQ(holyrics.log().size(), 2u);  // the probes alone

    holyrics.add_token("parcial", {"GetCurrentPresentation", "GetLyrics"});
    holyrics.clear_log();
    EXPECT_EQ(probe("127.0.0.1", p, "parcial", rodando(true)),
              probe_result(true, true, true, nullptr, false, p, "ok",
                           {"ActionNext", "ActionPrevious", "ActionGoToIndex"}));
    EXPECT_TRUE(holyrics.requests_to("/api/GetCurrentPresentation").empty());

    EXPECT_EQ(probe("127.0.0.1", p, "errado", rodando(true)),
              probe_result(true, true, true, nullptr, false, p, "invalid"));
}

TEST_F(HolyricsProbe, NothingToAskWhenTheApiIsNotThere) {
    const uint16_t closed = fakes::unused_port();
    EXPECT_EQ(probe("localhost", closed, kTok, rodando(false)),
              probe_result(true, false, false, nullptr, false, closed, "unknown"));

    holyrics.set_fault(fakes::Fault::html());
    EXPECT_EQ(probe("127.0.0.1", holyrics.port(), kTok, rodando(false)),
              probe_result(true, false, false, nullptr, true, holyrics.port(), "unknown"));
    EXPECT_EQ(holyrics.log().size(), 1u);
}

TEST_F(HolyricsProbe, ATokenCheckThatFailsLeavesTheTokenUnknown) {
    // The probe meets the API; the token check then meets another program, or no answer.
    Roteiro other({{kApiRefusal}, {kHtml}});
    const uint16_t p = other.start();
    EXPECT_EQ(probe("127.0.0.1", p, kTok, rodando(false)),
              probe_result(true, false, false, nullptr, false, p, "unknown"));

    Roteiro slow({{kApiRefusal}, {fakes::Reply::json(R"({"status":"ok"})"), 2500ms}});
    const uint16_t q = slow.start();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(probe("127.0.0.1", q, kTok, rodando(false)),
              probe_result(true, true, true, nullptr, false, q, "unknown"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2300ms);  // the 1.5 s limit
}

// An answer the probe could not read is said as what happened to it: the asked port that
// began to answer and stalls, and a token check too slow, too large or an error of
// Holyrics' own, none of which judged the token.
TEST_F(HolyricsProbe, AnAnswerThatCouldNotBeReadIsSaid) {
    const uint16_t p = holyrics.port();
    const std::string check = "/api/CheckPermissions";
    const std::uint64_t dez_gb = std::uint64_t{10} << 30;
    struct Caso {
        const char* what;
        fakes::Fault fault;
        Json want;
    };
    const Caso casos[] = {
        {"the asked port stalls", fakes::Fault::trickle(1s),
         probe_result(true, false, false, nullptr, false, p, "unknown", Json::array(), nullptr,
                      "lenta")},
        {"the token check stalls", fakes::Fault::trickle(1s, check).after(1),
         probe_result(true, true, true, nullptr, false, p, "unknown", Json::array(), nullptr,
                      "lenta", "CheckPermissions: a resposta não chegou inteira a tempo")},
        {"the token check is too large", fakes::Fault::announced_length(dez_gb, 10s, check),
         probe_result(true, true, true, nullptr, false, p, "unknown", Json::array(), nullptr,
                      "grande",
                      "CheckPermissions: a resposta passa do tamanho que o Sambriquel lê")},
        {"the token check meets an error of Holyrics' own",
         fakes::Fault::status_code(200, R"({"status":"error","error":"algo deu errado"})", check)
             .after(1),
         probe_result(true, true, true, nullptr, false, p, "unknown", Json::array(), nullptr,
                      "erro", "CheckPermissions: algo deu errado")},
        {"a token Holyrics does not know, in Portuguese",
         fakes::Fault::status_code(200, R"({"status":"error","error":"token inválido"})", check)
             .after(1),
         probe_result(true, true, true, nullptr, false, p, "invalid")},
    };
    for (const Caso& c : casos) {
        holyrics.clear_faults();
        holyrics.set_fault(c.fault);
        EXPECT_EQ(probe("127.0.0.1", p, kTok, rodando(false)), c.want) << c.what;
    }
}

// Holyrics launched through a wrapper, a sandbox or a Java launcher is not seen in the
// process list; its API answering on this computer says it is open here.
TEST_F(HolyricsProbe, AnApiAnsweringOnThisComputerIsHolyricsOpenHere) {
    const uint16_t p = holyrics.port();
    for (const char* host : {"127.0.0.1", "localhost", ""}) {
        Chamadas calls;
        EXPECT_EQ(probe(host, p, kTok, rodando(false, calls)),
                  probe_result(true, true, true, nullptr, false, p, "ok"))
            << host;
        EXPECT_EQ(*calls.n, 1) << host;
    }
    // Any loopback address is this computer too.
    fakes::HolyricsFake other_loopback;
    other_loopback.start_at("127.0.0.2", 0);
    other_loopback.add_token_with_all(kTok);
    Chamadas calls;
    EXPECT_EQ(probe("127.0.0.2", other_loopback.port(), kTok, rodando(false, calls)),
              probe_result(true, true, true, nullptr, false, other_loopback.port(), "ok"));
    EXPECT_EQ(*calls.n, 1);
}

// An address of this computer typed in any other spelling, with nothing answering there, is
// still this computer: the process list says whether Holyrics is open here.
TEST_F(HolyricsProbe, AnyAddressOfThisComputerIsAskedAboutAsThisComputer) {
    const uint16_t closed = fakes::unused_port();
    for (const bool roda : {false, true}) {
        Chamadas calls;
        const Json r = probe("127.0.0.2", closed, "", rodando(roda, calls));
        EXPECT_EQ(r["local"], true) << roda;
        EXPECT_EQ(r["running"], roda);
        EXPECT_EQ(r["api"], false) << roda;
        EXPECT_EQ(*calls.n, 1) << roda;
    }

    // A process scan that fails counts as Holyrics not running.
    descoberta::Sistema broken{.holyrics_roda = []() -> bool { throw std::runtime_error("x"); }};
    EXPECT_EQ(probe("", closed, "", broken)["running"], false);
}

TEST(HolyricsDiscover, WithoutAnAddressOfItsOwnNothingIsScanned) {
    descoberta::Sistema offline{.ipv4_local = [] { return std::optional<descoberta::Ipv4>(); }};
    EXPECT_EQ(
        run(descoberta::holyrics_discover("8091", offline)),
        (Json{{"found", Json::array()}, {"error", "Este computador não está numa rede local."}}));
}

TEST(ScanLimits, ThisComputerOrAnother) {
    const descoberta::Limites here{150ms, 1024}, there{300ms, 400};
    for (const char* h : {"", "127.0.0.1", "localhost", "::1"})
        EXPECT_EQ(descoberta::limites_para(h), here) << h;
    for (const char* h : {"192.168.0.40", "127.0.0.2", "igreja.local", "Localhost"})
        EXPECT_EQ(descoberta::limites_para(h), there) << h;
}

// ---- the commands through the dispatcher -----------------------------------------------

class Comandos : public TestConnection {
  protected:
    Json call(std::string name, Json args) {
        auto done = std::make_shared<std::promise<Json>>();
        auto future = done->get_future();
        app::Resposta r{[done](Json v) {
                            done->set_value(Json{{"ok", v}});
                        },
                        [done](std::string e) {
                            done->set_value(Json{{"erro", e}});
                        }};
        EXPECT_TRUE(app::command_dispatch(shell, {"main", std::move(name), std::move(args)}, r));
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    testkit::ScopedAppHome home;
    rt::Runtime runtime{{.threads = 2, .blocking_threads = 4}};
    app::App shell{std::make_shared<app::AppState>(), nullptr, &runtime, {}};
};

TEST_F(Comandos, ArgumentsAreCheckedBeforeTheBodyRuns) {
    const std::pair<const char*, Json> bad[] = {
        {"test_connection", {{"host", ""}, {"token", ""}}},
        {"test_connection", {{"host", 1}, {"port", 1}, {"token", ""}}},
        {"test_connection", {{"host", ""}, {"port", 1}, {"token", nullptr}}},
        {"test_connection", {{"host", ""}, {"port", 1}, {"token", ""}, {"projetor", 2}}},
        {"holyrics_probe", {{"host", ""}, {"port", 1}}},
        {"holyrics_probe", {{"host", ""}, {"token", ""}}},
        {"holyrics_discover", Json::object()},
        {"propresenter_discover", Json::object()},
        {"propresenter_discover", {{"host", nullptr}}},
    };
    for (const auto& [name, args] : bad) {
        const Json r = call(name, args);
        ASSERT_TRUE(r.contains("erro")) << name << " " << args << " " << r;
        EXPECT_NE(r["erro"].get<std::string>().find(std::string("do comando ") + name),
                  std::string::npos)
            << r;
    }
    EXPECT_NE(call("holyrics_discover", Json::object())["erro"].get<std::string>().find(
                  "falta o argumento 'port'"),
              std::string::npos);
    EXPECT_TRUE(holyrics.log().empty());
}

TEST_F(Comandos, TheBodiesAnswerTheCall) {
    // `port` may be any JSON value; `projetor` may be null or absent.
    EXPECT_EQ(call("test_connection", {{"host", ""}, {"port", nullptr}, {"token", kTok}}),
              (Json{{"ok", {{"ok", false}, {"kind", "offline"}, {"error", "Porta inválida."}}}}));
    const Json good = {{"ok", true}, {"missing", Json::array()}, {"presenting", nullptr}};
    EXPECT_EQ(call("test_connection", {{"host", "127.0.0.1"},
                                       {"port", std::to_string(holyrics.port())},
                                       {"token", kTok},
                                       {"projetor", nullptr}}),
              (Json{{"ok", good}}));
    EXPECT_EQ(call("test_connection", {{"host", "127.0.0.1"},
                                       {"port", pro.port()},
                                       {"token", ""},
                                       {"projetor", "propresenter"}}),
              (Json{{"ok", good}}));

    // A loopback address that is not one of the usual spellings is this computer too, and
    // the API answering there is Holyrics open on this computer.
    fakes::HolyricsFake loopback;
    loopback.start_at("127.0.0.2", 0);
    const Json r =
        call("holyrics_probe", {{"host", "127.0.0.2"}, {"port", loopback.port()}, {"token", ""}});
    EXPECT_EQ(r["ok"], probe_result(true, true, true, nullptr, false, loopback.port(), "empty"));
}

}  // namespace
