// The preaching mode end to end with the program's own model loading: a generated
// Whisper file set in the application folder whose decoder spells a citation, the real
// ONNX Runtime, audio put on the hub as a capture would, and the "citacao" event.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <thread>

#include "foundation/settings.hpp"
#include "listening/audio.hpp"
#include "listening/whisper_pt.hpp"
#include "scripture/pregacao.hpp"
#include "testkit.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr int kEot = 300, kSot = 301, kPt = 302, kTranscribe = 303, kNoTimestamps = 304;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A byte-level vocabulary: token b is byte b; then the special tokens.
json vocabulario() {
    const auto table = whisper_pt::bytes_to_unicode();
    json v = json::object();
    for (int b = 0; b < 256; ++b) v[utf8(table[static_cast<std::size_t>(b)])] = b;
    v["<|endoftext|>"] = kEot;
    v["<|startoftranscript|>"] = kSot;
    v["<|pt|>"] = kPt;
    v["<|transcribe|>"] = kTranscribe;
    v["<|notimestamps|>"] = kNoTimestamps;
    return v;
}

// Writes a Whisper file set whose decoder spells `texto` byte by byte.
void gerar_whisper(const std::filesystem::path& pasta, std::string_view texto) {
    std::filesystem::create_directories(pasta);
    json spec = {{"layers", 2},       {"heads", 2},  {"head_dim", 4}, {"cross_len", 3},
                 {"vocab_size", 310}, {"eot", kEot}, {"kv", "ok"},    {"steps", json::object()}};
    json espera = {kSot, kPt, kTranscribe, kNoTimestamps};
    for (std::size_t k = 0; k < texto.size(); ++k) {
        const int byte = static_cast<unsigned char>(texto[k]);
        spec["steps"][std::to_string(3 + k)] = {{std::to_string(byte), 10.0}};
        espera.push_back(byte);
    }
    spec["expect"] = espera;
    testkit::write_file(pasta / "spec.json", spec.dump());
    ASSERT_EQ(testkit::run_model_script(
                  "gen_models.py", {"whisper", pasta.string(), (pasta / "spec.json").string()}),
              0);
    std::filesystem::remove(pasta / "spec.json");
    testkit::write_file(pasta / "whisper_cfg.json", json{{"sot", kSot},
                                                         {"pt", kPt},
                                                         {"transcribe", kTranscribe},
                                                         {"notimestamps", kNoTimestamps},
                                                         {"eot", kEot},
                                                         {"layers", 2},
                                                         {"heads", 2},
                                                         {"head_dim", 4}}
                                                        .dump());
    testkit::write_file(pasta / "whisper_vocab.json", vocabulario().dump());
}

bool esperar(const std::function<bool()>& pronto, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PregacaoWhisper, AGeneratedDecoderSpellingACitationGivesOneEvent) {
    testkit::ScopedAppHome home;
    testkit::ScopedEnv leitura("SAMBRIQUEL_LEITURA_MODEL", std::nullopt);
    testkit::ScopedEnv local("SAMBRIQUEL_LOCAL_MODEL", std::nullopt);
    gerar_whisper(settings::app_dir() / "whisper", " Leia Romanos 8:28 agora");

    std::mutex mutex;
    std::vector<json> eventos;
    auto callback = std::make_shared<const pregacao::Callback>([&](const json& e) {
        std::lock_guard lock(mutex);
        eventos.push_back(e);
    });
    auto de = [&](std::string_view tipo) {
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (const json& e : eventos)
            if (e.at("type") == tipo) out.push_back(e);
        return out;
    };

    auto bus = audio::AudioBus::create(3.0f);
    auto controle = pregacao::Controle::create();
    controle->ouvindo = true;
    auto ambiente = pregacao::Ambiente::real();
    const std::weak_ptr<const pregacao::Ambiente> vivo = ambiente;
    pregacao::iniciar(bus, controle, callback, std::move(ambiente));
    ASSERT_TRUE(esperar([&] { return !de("pregacao").empty(); }, 30s));
    EXPECT_EQ(
        de("pregacao").front(),
        (json{{"type", "pregacao"}, {"estado", "pronto"}, {"modo", "completo"}, {"erro", ""}}));
    EXPECT_EQ(controle->estado.load(), pregacao::Controle::kPronto);

    // A capture's chunks of a loud tone, four times faster than real time, for 12 s.
    audio::Chunk chunk(audio::CHUNK_SAMPLES);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<int16_t>(i % 32 < 16 ? 4000 : -4000);
    for (int i = 0; i < 120; ++i) {
        bus->put(chunk);
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(esperar([&] { return !de("citacao").empty(); }, 30s));
    controle->parar = true;
    const auto cs = de("citacao");
    ASSERT_EQ(cs.size(), 1u);  // heard on every pass, reported once
    EXPECT_EQ(cs[0].at("referencia"), "Romanos 8:28");
    EXPECT_EQ(cs[0].at("fonte"), "whisper");
    EXPECT_EQ(cs[0].at("ouvido"), "Leia Romanos 8:28 agora");
    EXPECT_EQ(controle->ouvido(), "Leia Romanos 8:28 agora");
    // Both threads let go of what they hold before the folder goes.
    EXPECT_TRUE(esperar([&] { return vivo.expired(); }, 10s));
}

}  // namespace
