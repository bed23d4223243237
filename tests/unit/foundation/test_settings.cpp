#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "foundation/json.hpp"
#include "foundation/settings.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using matcher::MatcherConfig;
using settings::Settings;
using testkit::read_file;
using testkit::write_file;

namespace {

const std::regex kDeviceId("pc-[0-9a-f]{32}");

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

std::size_t count_lines(const std::string& s) {
    return std::count(s.begin(), s.end(), '\n');
}

TEST(Settings, NoFileGivesDefaultsAndWritesThem) {
    testkit::ScopedAppHome home;
    const Settings s = Settings::load();
    EXPECT_TRUE(std::regex_match(s.device_id, kDeviceId)) << s.device_id;
    Settings expected = Settings::defaults();
    expected.device_id = s.device_id;
    EXPECT_EQ(s, expected);

    const fs::path file = home.app_dir() / "settings.json";
    EXPECT_EQ(Settings::path(), file);
    const std::string text = read_file(file);
    EXPECT_EQ(text, s.to_text());
    EXPECT_EQ(json::parse(text).value().size(), 24u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(home.app_dir()), 0700u);
    EXPECT_FALSE(fs::exists(home.app_dir() / "settings.json.rejeitado"));
}

TEST(Settings, ExactFileText) {
    Settings s;
    s.port = 9000;
    s.token = "tok \"x\"";
    s.device = "Mesa (USB)";
    s.channel = 1;
    s.device_id = "pc-00112233445566778899aabbccddeeff";
    s.matcher = json::parse(R"({"b": 1, "a": {"z": [], "y": 0.25}})").value();
    s.ensaio_desde = "2024-05-12 09:31";
    s.cultos = {9240, 10070};
    s.enderecos =
        json::parse(R"({"propresenter": {"port": 1025, "host": "10.0.0.2"}, "holyrics": {}})")
            .value();
    s.versao_biblia = "NVI";
    s.leitura_corte.limite = 120;
    const std::string expected = R"J({
  "projetor": "holyrics",
  "host": "127.0.0.1",
  "port": 9000,
  "token": "tok \"x\"",
  "device": "Mesa (USB)",
  "channel": 1,
  "live": true,
  "auto_start": true,
  "onboarded": false,
  "auto_update": true,
  "account_token": "",
  "device_id": "pc-00112233445566778899aabbccddeeff",
  "matcher": {
    "a": {
      "y": 0.25,
      "z": []
    },
    "b": 1
  },
  "ensaio": false,
  "ensaio_desde": "2024-05-12 09:31",
  "cultos": [
    9240,
    10070
  ],
  "use_cloud": false,
  "send_logs": true,
  "versao_vista": "",
  "modo_musica": true,
  "modo_biblia": true,
  "enderecos": {
    "holyrics": {},
    "propresenter": {
      "host": "10.0.0.2",
      "port": 1025
    }
  },
  "versao_biblia": "NVI",
  "leitura_corte": {
    "limite": 120
  }
})J";
    EXPECT_EQ(s.to_text(), expected);
    // Reading the text back gives the same record.
    EXPECT_EQ(Settings::from_text(expected).value(), s);

    const std::string defaults_text = Settings::defaults().to_text();
    EXPECT_NE(defaults_text.find("  \"device\": null,\n  \"channel\": null,\n"), std::string::npos);
    EXPECT_NE(defaults_text.find("  \"matcher\": {},\n"), std::string::npos);
    EXPECT_NE(defaults_text.find("  \"cultos\": [],\n"), std::string::npos);
    EXPECT_EQ(defaults_text.back(), '}');
}

TEST(Settings, StrictReadingAccepts) {
    struct Case {
        std::string text;
        std::function<void(Settings&)> expected;  // change from the defaults
    };
    const Case cases[] = {
        {"{}", [](Settings&) {}},
        {R"({"port": 9000})", [](Settings& s) { s.port = 9000; }},
        {R"({"port": 0, "channel": 0})",
         [](Settings& s) {
             s.port = 0;
             s.channel = 0;
         }},
        {R"({"port": 65535, "channel": 18446744073709551615})",
         [](Settings& s) {
             s.port = 65535;
             s.channel = UINT64_MAX;
         }},
        {R"({"channel": null, "device": null})", [](Settings&) {}},
        {R"({"device": "Mesa", "live": false, "ensaio": true})",
         [](Settings& s) {
             s.device = "Mesa";
             s.live = false;
             s.ensaio = true;
         }},
        {R"({"leitura_corte": {}})", [](Settings&) {}},
        {R"({"leitura_corte": {"outro": "x", "limite": 150}})",
         [](Settings& s) { s.leitura_corte.limite = 150; }},
        {R"({"cultos": [0, 65535, 9240]})",
         [](Settings& s) {
             s.cultos = {0, 65535, 9240};
         }},
        {R"({"nao_existe": {"x": [1, null]}, "outra": null, "host": "h"})",
         [](Settings& s) { s.host = "h"; }},
        {R"({"matcher": {"threshold": "qualquer"}})",
         [](Settings& s) {
             s.matcher = {{"threshold", "qualquer"}};
         }},
        {" \n{\"token\": \"ção\"}\n\t ", [](Settings& s) { s.token = "ção"; }},
        {R"({"device_id": ""})", [](Settings&) {}},
        // Maps the program only carries keep a repeated key's last value.
        {R"({"matcher": {"threshold": 70, "threshold": 80}})",
         [](Settings& s) {
             s.matcher = {{"threshold", 80}};
         }},
        {R"({"enderecos": {"holyrics": {"host": "a", "host": "b", "port": 1}}})",
         [](Settings& s) {
             s.enderecos = {{"holyrics", {{"host", "b"}, {"port", 1}}}};
         }},
        {R"({"leitura_corte": {"outro": 1, "outro": 2, "limite": 3}})",
         [](Settings& s) { s.leitura_corte.limite = 3; }},
    };
    for (const auto& c : cases) {
        Settings expected;
        c.expected(expected);
        const auto got = Settings::from_text(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, expected) << c.text;
    }
}

TEST(Settings, StrictReadingRejects) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {R"({"port": "8091"})", "\"port\""},
        {R"({"port": 8091.0})", "\"port\""},
        {R"({"port": 70000})", "\"port\""},
        {R"({"port": -1})", "\"port\""},
        {R"({"live": "true"})", "\"live\""},
        {R"({"live": 1})", "\"live\""},
        {R"({"token": null})", "\"token\""},
        {R"({"device": 5})", "\"device\""},
        {R"({"channel": -1})", "\"channel\""},
        {R"({"channel": 1.5})", "\"channel\""},
        {R"({"cultos": [70000]})", "\"cultos\""},
        {R"({"cultos": [1, "2"]})", "\"cultos\""},
        {R"({"cultos": {}})", "\"cultos\""},
        {R"({"matcher": []})", "\"matcher\""},
        {R"({"enderecos": null})", "\"enderecos\""},
        {R"({"leitura_corte": 5})", "\"leitura_corte\""},
        {R"({"leitura_corte": {"limite": -1}})", "\"leitura_corte\""},
        {R"({"leitura_corte": {"limite": 1.0}})", "\"leitura_corte\""},
        {R"({"leitura_corte": {"limite": null}})", "\"leitura_corte\""},
        {R"({"port": 1, "port": 1})", "chave repetida \"port\""},
        {R"({"leitura_corte": {"limite": 1, "limite": 1}})", "chave repetida \"limite\""},
        {R"({"extra": 1, "extra": 1})", "chave repetida \"extra\""},
        {R"({"port": 1} x)", "não é um JSON válido"},
        {R"({"port": 1)", "não é um JSON válido"},
        {"", "não é um JSON válido"},
        {"[]", "não é um objeto JSON"},
        {"\"x\"", "não é um objeto JSON"},
        {"{\"host\": \"a\xff\"}", "não é UTF-8"},
        {"{\"host\": \"a\"}\xc3", "não é UTF-8"},
    };
    for (const auto& c : cases) {
        const auto got = Settings::from_text(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_NE(got.error().find(c.reason), std::string::npos) << c.text << ": " << got.error();
    }
}

TEST(Settings, PartialFileIsCompletedAndRewritten) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    write_file(file, R"({"port": 9000, "extra": [1, 2], "token": "t"})");
    const Settings s = Settings::load();
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.token, "t");
    EXPECT_TRUE(std::regex_match(s.device_id, kDeviceId));
    const std::string text = read_file(file);
    EXPECT_EQ(text, s.to_text());
    EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST(Settings, DeviceIdKeptAndNothingWritten) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    // A file in a layout the program never writes, with an unknown key: left as it is.
    const std::string original = R"({"device_id":"pc-1","extra":true,"port":1234})";
    write_file(file, original);
    const ino_t inode = inode_of(file);
    const Settings a = Settings::load();
    const Settings b = Settings::load();
    EXPECT_EQ(a.device_id, "pc-1");
    EXPECT_EQ(b, a);
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(inode_of(file), inode);
    // The unknown key goes at the next save.
    a.save();
    EXPECT_EQ(read_file(file), a.to_text());
    EXPECT_EQ(Settings::load(), a);

    // Generated identifiers: the fixed form, different each time.
    const std::string x = settings::new_device_id(), y = settings::new_device_id();
    EXPECT_TRUE(std::regex_match(x, kDeviceId)) << x;
    EXPECT_NE(x, y);
}

TEST(Settings, RejectedFileIsKeptAside) {
    const std::string cases[] = {
        R"({"host": "10.0.0.9", "token": "segredo-123", "port": "8091"})",
        R"({"host": "10.0.0.9", "token": "segredo-123", "token": "segredo-123"})",
        R"({"host": "10.0.0.9", "token": "segredo-123", "leitura_corte": {"limite": -4}})",
        "{\"host\": \"10.0.0.9\", \"token\": \"segredo-123\xff\"}",
        R"({"host": "10.0.0.9", "token": "segredo-123"} {"token": "segredo-123"})",
        R"({"host": "10.0.0.9", "token": "segredo-123", "live": tru})",
    };
    for (const auto& bad : cases) {
        testkit::ScopedAppHome home;
        const fs::path file = home.app_dir() / "settings.json";
        write_file(file, bad);
        const Settings s = Settings::load();
        Settings expected;
        expected.device_id = s.device_id;
        EXPECT_EQ(s, expected) << bad;
        EXPECT_TRUE(std::regex_match(s.device_id, kDeviceId));
        EXPECT_EQ(read_file(file), s.to_text()) << bad;
        EXPECT_EQ(read_file(home.app_dir() / "settings.json.rejeitado"), bad);
        const std::string log = read_file(home.app_dir() / "sambriquel.log");
        EXPECT_EQ(count_lines(log), 1u) << log;
        EXPECT_NE(log.find("configurações: settings.json recusado ("), std::string::npos) << log;
        EXPECT_NE(log.find("guardado como settings.json.rejeitado"), std::string::npos) << log;
        EXPECT_EQ(log.find("segredo"), std::string::npos) << log;
    }
}

// A second rejected file does not replace the first (each may hold tokens); only the
// newest five are kept.
TEST(Settings, EveryRejectedFileIsKeptUpToFive) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    const auto bad = [](int i) {
        return R"({"token": "segredo-)" + std::to_string(i) + R"(", "port": "x"})";
    };
    for (int i = 1; i <= 7; ++i) {
        write_file(file, bad(i));
        (void)Settings::load();
    }
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(home.app_dir()))
        if (e.path().filename().string().starts_with("settings.json.rejeitado"))
            names.insert(e.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"settings.json.rejeitado.3", "settings.json.rejeitado.4",
                                     "settings.json.rejeitado.5", "settings.json.rejeitado.6",
                                     "settings.json.rejeitado.7"}));
    for (int i = 3; i <= 7; ++i)
        EXPECT_EQ(read_file(home.app_dir() / ("settings.json.rejeitado." + std::to_string(i))),
                  bad(i));
    EXPECT_NE(read_file(home.app_dir() / "sambriquel.log")
                  .find("guardado como settings.json.rejeitado.2;"),
              std::string::npos);
}

TEST(Settings, UnreadableFileIsKeptAside) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    fs::create_directories(file / "dentro");  // cannot be read as a file
    const Settings s = Settings::load();
    EXPECT_EQ(s.host, Settings::defaults().host);
    EXPECT_TRUE(fs::is_directory(home.app_dir() / "settings.json.rejeitado" / "dentro"));
    EXPECT_EQ(read_file(file), s.to_text());
    EXPECT_NE(read_file(home.app_dir() / "sambriquel.log").find("recusado (ilegível"),
              std::string::npos);
}

TEST(Settings, SaveReplacesFileWithPrivateMode) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    write_file(file, "{}");
    ::chmod(file.c_str(), 0644);
    Settings s;
    s.device_id = "pc-x";
    s.save();
    EXPECT_EQ(read_file(file), s.to_text());
    EXPECT_EQ(mode_of(file), 0600u);
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Settings, SaveFailureLeavesOldFileAndIsLogged) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    // A folder in the way of the rename: the save fails, nothing else is touched.
    fs::create_directories(file / "x");
    Settings s;
    s.device_id = "pc-x";
    const auto saved = s.save();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("não foi possível salvar as configurações (renomear "))
        << saved.error();
    EXPECT_TRUE(fs::is_directory(file / "x"));
    EXPECT_NE(read_file(home.app_dir() / "sambriquel.log").find("não foi possível salvar"),
              std::string::npos);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
    EXPECT_EQ(entries, 2u);  // settings.json (the folder) and the log
}

// Files of other saves beside the target, even under the names an earlier version of
// this process would pick, are neither in the way nor touched.
TEST(Settings, SaveNeverCollidesWithOtherTemporaryFiles) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    std::vector<fs::path> others;
    for (int n = 0; n < 256; ++n) {
        others.push_back(home.app_dir() / ("settings.json.tmp." + std::to_string(::getpid()) + "." +
                                           std::to_string(n)));
        write_file(others.back(), "de outra gravação");
    }
    Settings s;
    s.device_id = "pc-x";
    s.save();
    EXPECT_EQ(read_file(file), s.to_text());
    for (const auto& p : others) EXPECT_EQ(read_file(p), "de outra gravação") << p;
}

// Start-up removes what killed saves left (it holds tokens), never a save under way.
TEST(Settings, LoadRemovesLeftoversOfInterruptedSaves) {
    testkit::ScopedAppHome home;
    const fs::path dir = home.app_dir();
    const fs::path old_style = dir / "settings.json.tmp.1.0";
    const fs::path left = dir / "settings.json.tmp.Ab12Cd";
    const fs::path busy = dir / "settings.json.tmp.Zz99Yy";
    const fs::path unrelated = dir / "outro.json.tmp.Ab12Cd";
    for (const auto& p : {old_style, left, busy, unrelated}) write_file(p, R"({"token": "t"})");
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a save in another process is writing it
    (void)Settings::load();
    EXPECT_FALSE(fs::exists(old_style));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(unrelated));
    ::close(held);
    EXPECT_NE(read_file(dir / "sambriquel.log").find("2 arquivo(s) temporário(s)"),
              std::string::npos);
}

// A process killed at any moment of a save leaves one whole version of the file.
TEST(Settings, KillDuringSaveLosesNothing) {
    testkit::ScopedAppHome home;
    const fs::path file = home.app_dir() / "settings.json";
    Settings a, b;
    a.device_id = "pc-a";
    b.device_id = "pc-b";
    a.host = "host-a";
    b.host = "host-b";
    // Big enough that a kill often lands in the middle of writing.
    a.matcher = {{"pad", std::string(400000, 'a')}};
    b.matcher = {{"pad", std::string(300000, 'b')}};
    a.save();
    const std::string text_a = a.to_text(), text_b = b.to_text();
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                b.save();
                a.save();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size();
    }
}

TEST(Settings, MatcherConfig) {
    struct Case {
        std::string matcher;
        bool ensaio;
        std::function<void(MatcherConfig&)> expected;  // change from the defaults
    };
    const auto rehearsal = [](MatcherConfig& c) {
        c.relocate_threshold = 84.0;
        c.skip_penalty = 0.3;
        c.back_penalty = 0.3;
        c.relocate_min_words = 3;
        c.relocate_words = 6;
        c.debounce_s = 0.6;
        c.jump_any = true;
    };
    const Case cases[] = {
        {"{}", false, [](MatcherConfig&) {}},
        {R"({"threshold": 70})", false, [](MatcherConfig& c) { c.threshold = 70.0; }},
        {R"({"threshold": 70, "min_words": "4"})", false, [](MatcherConfig&) {}},
        {R"({"advance_delay_s": 0.5, "nao_existe": "x"})", false,
         [](MatcherConfig& c) { c.advance_delay_s = 0.5; }},
        {R"({"jump_any": false, "relocate_threshold": 90, "margin": 9})", true,
         [&](MatcherConfig& c) {
             rehearsal(c);
             c.margin = 9.0;
         }},
        {R"({"threshold": 70, "min_words": -1})", true, rehearsal},
        {"{}", true, rehearsal},
    };
    for (const auto& c : cases) {
        Settings s;
        s.matcher = json::parse(c.matcher).value();
        s.ensaio = c.ensaio;
        MatcherConfig expected;
        c.expected(expected);
        EXPECT_EQ(s.matcher_config(), expected) << c.matcher << " ensaio " << c.ensaio;
        EXPECT_EQ(s.matcher, json::parse(c.matcher).value());  // the stored object is unchanged
    }
}

}  // namespace
