#include "listening/whisper_pt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>

#include "foundation/json.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using whisper_pt::FileSet;

constexpr int kEot = 300, kSot = 301, kPt = 302, kTranscribe = 303, kNoTimestamps = 304;
constexpr int kMundo = 256;  // "Ġmundo": " mundo"

// What the scripted decoder says: scores per position, and the tokens it must be fed.
struct Script {
    int layers = 2, heads = 2, head_dim = 4, cross_len = 3;
    std::map<int, std::map<int, float>> steps;
    std::vector<std::int64_t> expect = {kSot, kPt, kTranscribe, kNoTimestamps};
    std::string kv = "ok";

    // The decoder spells `tokens` from step 3 on, then gives the end token.
    static Script spelling(const std::vector<int>& tokens) {
        Script s;
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            s.steps[3 + static_cast<int>(k)] = {{tokens[k], 10.0f}};
            s.expect.push_back(tokens[k]);
        }
        return s;
    }
};

std::vector<int> byte_tokens(std::string_view s) {
    std::vector<int> out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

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

nlohmann::json vocabulary() {
    const auto table = whisper_pt::bytes_to_unicode();
    nlohmann::json v = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) v[utf8(table[static_cast<std::size_t>(b)])] = b;
    v[utf8(table[' ']) + "mundo"] = kMundo;
    v["<|endoftext|>"] = kEot;
    v["<|startoftranscript|>"] = kSot;
    v["<|pt|>"] = kPt;
    v["<|transcribe|>"] = kTranscribe;
    v["<|notimestamps|>"] = kNoTimestamps;
    return v;
}

nlohmann::json config(const Script& s) {
    return {{"sot", kSot},
            {"pt", kPt},
            {"transcribe", kTranscribe},
            {"notimestamps", kNoTimestamps},
            {"eot", kEot},
            {"layers", s.layers},
            {"heads", s.heads},
            {"head_dim", s.head_dim}};
}

class Whisper : public ::testing::Test {
  protected:
    // Writes the networks for `s` (and, unless given, the configuration and vocabulary).
    void write_set(const Script& s, const fs::path& dir, std::optional<nlohmann::json> cfg = {}) {
        fs::create_directories(dir);
        nlohmann::json spec = {
            {"layers", s.layers},       {"heads", s.heads},  {"head_dim", s.head_dim},
            {"cross_len", s.cross_len}, {"vocab_size", 310}, {"eot", kEot},
            {"expect", s.expect},       {"kv", s.kv},        {"steps", nlohmann::json::object()}};
        for (const auto& [pos, scores] : s.steps) {
            nlohmann::json row = nlohmann::json::object();
            for (const auto& [id, score] : scores) row[std::to_string(id)] = score;
            spec["steps"][std::to_string(pos)] = row;
        }
        testkit::write_file(dir / "spec.json", spec.dump());
        ASSERT_EQ(testkit::run_model_script(
                      "gen_models.py", {"whisper", dir.string(), (dir / "spec.json").string()}),
                  0);
        testkit::write_file(dir / "whisper_cfg.json", (cfg ? *cfg : config(s)).dump());
        testkit::write_file(dir / "whisper_vocab.json", vocabulary().dump());
    }

    FileSet files(const fs::path& dir) {
        auto found = whisper_pt::detail::achar_arquivos(dir, empty.path());
        EXPECT_TRUE(found.has_value()) << found.error();
        return found.value_or(FileSet{});
    }

    std::expected<std::string, std::string> transcribe(const Script& s,
                                                       std::optional<nlohmann::json> cfg = {}) {
        write_set(s, dir.path(), cfg);
        auto w = whisper_pt::WhisperPt::load(files(dir.path()), 1);
        if (!w) return std::unexpected("load: " + w.error());
        return w->transcrever(std::vector<float>(16000, 0.1f));
    }

    testkit::TempDir dir, empty;
};

TEST_F(Whisper, SpellsTheScriptedText) {
    std::vector<int> tokens = byte_tokens(" Olá,");
    tokens.push_back(kMundo);
    tokens.push_back('!');
    tokens.push_back(' ');
    auto text = transcribe(Script::spelling(tokens));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "Olá, mundo!");
}

TEST_F(Whisper, EndTokenRightAfterThePromptGivesEmptyText) {
    auto text = transcribe(Script::spelling({}));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "");
}

TEST_F(Whisper, StopsAfter120DecoderRuns) {
    auto text = transcribe(Script::spelling(std::vector<int>(200, 'a')));
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, std::string(117, 'a'));
}

TEST_F(Whisper, MasksFromStepThreeAndTiesToTheHighestId) {
    Script s;
    for (int p = 0; p < 3; ++p) s.steps[p] = {{'X', 50.0f}};  // outputs before step 3 are unused
    s.steps[3] = {{'B', 9.0f}, {'C', 5.0f}};                  // B may not begin the text
    s.steps[4] = {{'X', 9.0f}, {'D', 5.0f}};                  // X is never produced
    s.steps[5] = {{305, 9.0f}, {'E', 5.0f}};                  // ids above the end token
    s.steps[6] = {{'F', 5.0f}, {'G', 5.0f}};                  // a tie
    s.steps[7] = {{'B', 9.0f}};                               // allowed after the first token
    s.steps[8] = {{'H', 5.0f}, {kEot, 5.0f}, {'I', 4.0f}};    // a tie: H is below the end token
    s.expect.insert(s.expect.end(), {'C', 'D', 'E', 'G', 'B', 'H'});
    nlohmann::json cfg = config(s);
    cfg["suppress"] = {'X', -1, "Y", 100000};
    cfg["begin_suppress"] = {'B'};
    auto text = transcribe(s, cfg);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "CDEGB");
}

TEST_F(Whisper, EndTokenAtTheTopOfTheRangeMasksNothing) {
    // No id lies above the largest 64-bit end token: the decoder's own end-of-text id
    // (300) is then an ordinary token, produced until the step cap.
    Script s = Script::spelling(byte_tokens("ok"));
    nlohmann::json cfg = config(s);
    cfg["eot"] = std::numeric_limits<std::int64_t>::max();
    auto text = transcribe(s, cfg);
    ASSERT_TRUE(text.has_value()) << text.error();
    std::string want = "ok";
    for (int k = 0; k < 115; ++k) want += "<|endoftext|>";
    EXPECT_EQ(*text, want);
}

TEST_F(Whisper, DefaultCacheShape) {
    Script s = Script::spelling(byte_tokens("ok"));
    s.layers = 12;
    s.heads = 12;
    s.head_dim = 64;
    s.cross_len = 1;
    nlohmann::json cfg = config(s);
    cfg.erase("layers");
    cfg.erase("heads");
    cfg.erase("head_dim");
    auto text = transcribe(s, cfg);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "ok");
}

TEST_F(Whisper, CacheOfTheWrongSizeIsAnError) {
    Script s = Script::spelling(byte_tokens("abc"));
    s.kv = "grow2";
    auto text = transcribe(s);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().rfind("past_k: ", 0), 0u) << text.error();
}

TEST_F(Whisper, SplitDecoderIsJoined) {
    write_set(Script::spelling(byte_tokens("dividido")), dir.path());
    const std::string whole = testkit::read_file(dir.path() / "whisper_dec.onnx");
    fs::remove(dir.path() / "whisper_dec.onnx");
    testkit::write_file(dir.path() / "whisper_dec.onnx.1", whole.substr(0, whole.size() / 3));
    testkit::write_file(dir.path() / "whisper_dec.onnx.2", whole.substr(whole.size() / 3));
    auto w = whisper_pt::WhisperPt::load(files(dir.path()), 1);
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(w->transcrever({}).value_or("?"), "dividido");
}

TEST_F(Whisper, NewerBrokenCopyFallsBackToTheOlder) {
    write_set(Script::spelling(byte_tokens("velho")), dir.path());
    const fs::path newer = dir.path() / "sub" / "whisper_enc.onnx";
    fs::create_directories(newer.parent_path());
    testkit::write_file(newer, "broken");
    fs::last_write_time(dir.path() / "whisper_enc.onnx",
                        fs::last_write_time(newer) - std::chrono::hours(1));
    const FileSet set = files(dir.path());
    ASSERT_EQ(set.at("whisper_enc.onnx").front(), newer);
    auto w = whisper_pt::WhisperPt::load(set, 1);
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(w->transcrever({}).value_or("?"), "velho");
}

TEST_F(Whisper, LoadFailures) {
    write_set(Script::spelling({}), dir.path());
    const FileSet good = files(dir.path());
    testkit::TempDir other;
    const auto with = [&](const std::string& name, const std::string& contents) {
        const fs::path p =
            other.path() / (name + std::to_string(good.size()) + "_" + std::to_string(std::rand()));
        testkit::write_file(p, contents);
        FileSet set = good;
        set[name] = {p};
        return set;
    };
    const fs::path old_encoder = other.path() / "whisper_enc.onnx";
    ASSERT_EQ(testkit::run_model_script("gen_models.py", {"convinteger", old_encoder.string()}), 0);
    FileSet old_set = good;
    old_set["whisper_enc.onnx"] = {old_encoder};
    FileSet no_encoder = good;
    no_encoder.erase("whisper_enc.onnx");
    FileSet unreadable_part = good;
    unreadable_part.erase("whisper_dec.onnx");
    unreadable_part["whisper_dec.onnx.1"] = {other.path() / "gone"};
    nlohmann::json zero_layers = config(Script{});
    zero_layers["layers"] = 0;
    nlohmann::json huge_heads = config(Script{});
    huge_heads["heads"] = 1000000000;
    nlohmann::json big_id = vocabulary();
    big_id["x"] = 1000001;

    struct Case {
        const char* name;
        FileSet set;
        std::string want_prefix;
    };
    const std::vector<Case> cases = {
        {"old encoder", old_set,
         "whisper_enc.onnx é a versão antiga, que este computador não abre. Use o da "
         "Whisper-parte-1-v2 (apague o antigo)"},
        {"no encoder", no_encoder, "whisper_enc.onnx: falta whisper_enc.onnx"},
        {"broken decoder", with("whisper_dec.onnx", "broken"), "whisper_dec.onnx: "},
        {"unreadable part", unreadable_part, "whisper_dec.onnx: "},
        {"bad cfg json", with("whisper_cfg.json", "{\"sot\": "),
         json::parse("{\"sot\": ").error().message},
        {"vocab not utf-8", with("whisper_vocab.json", "{\"\xff\": 1}"),
         "o conteúdo não é texto UTF-8 válido"},
        {"vocab id too big", with("whisper_vocab.json", big_id.dump()), "o vocabulário dá a \"x\""},
        {"vocab negative id", with("whisper_vocab.json", "{\"a\": -1}"), "o vocabulário dá a"},
        {"zero layers", with("whisper_cfg.json", zero_layers.dump()),
         "whisper_cfg.json: layers fora do intervalo (1 a 128)"},
        {"huge heads", with("whisper_cfg.json", huge_heads.dump()),
         "whisper_cfg.json: heads fora do intervalo (1 a 128)"},
    };
    for (const Case& c : cases) {
        auto w = whisper_pt::WhisperPt::load(c.set, 1);
        ASSERT_FALSE(w.has_value()) << c.name;
        EXPECT_FALSE(w.error().empty()) << c.name;
        EXPECT_EQ(w.error().rfind(c.want_prefix, 0), 0u) << c.name << ": " << w.error();
    }
    // A configuration that is not an object gives the defaults.
    auto defaults = whisper_pt::WhisperPt::load(with("whisper_cfg.json", "[1, 2]"), 1);
    EXPECT_TRUE(defaults.has_value()) << defaults.error();
}

TEST(WhisperFiles, MissingNames) {
    struct Case {
        std::vector<std::string> present;
        std::string want_error;  // empty: complete
    };
    const std::vector<std::string> json = {"whisper_cfg.json", "whisper_vocab.json"};
    const auto plus = [&](std::vector<std::string> more) {
        more.insert(more.end(), json.begin(), json.end());
        return more;
    };
    const std::vector<Case> cases = {
        {{}, "faltam whisper_cfg.json, whisper_vocab.json, whisper_enc.onnx, whisper_dec.onnx"},
        {plus({"whisper_enc.onnx", "whisper_dec.onnx"}), ""},
        {plus({"whisper_enc.onnx.1", "whisper_dec.onnx.1", "whisper_dec.onnx.2"}), ""},
        {plus({"whisper_enc.onnx", "whisper_dec.onnx.1"}),
         "faltam whisper_dec.onnx.2 (Whisper-parte-3)"},
        {plus({"whisper_enc.onnx", "whisper_dec.onnx.2"}),
         "faltam whisper_dec.onnx, whisper_dec.onnx.1 (Whisper-parte-2)"},
        {{"whisper_vocab.json", "whisper_enc.onnx", "whisper_dec.onnx"}, "faltam whisper_cfg.json"},
    };
    for (const Case& c : cases) {
        testkit::TempDir exe, whisper;
        for (const std::string& name : c.present) testkit::write_file(exe.path() / name, "x");
        auto found = whisper_pt::detail::achar_arquivos(exe.path(), whisper.path());
        if (c.want_error.empty()) {
            EXPECT_TRUE(found.has_value()) << found.error();
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), c.want_error);
        }
    }
}

TEST(WhisperFiles, DepthOrderAndBothFolders) {
    testkit::TempDir exe, whisper;
    const fs::path deep3 = exe.path() / "a" / "b" / "c" / "whisper_cfg.json";
    const fs::path deep4 = exe.path() / "a" / "b" / "c" / "d" / "whisper_vocab.json";
    const fs::path w2 = whisper.path() / "x" / "y" / "whisper_enc.onnx";
    const fs::path w3 = whisper.path() / "x" / "y" / "z" / "whisper_dec.onnx";
    const fs::path older = exe.path() / "whisper_cfg.json";
    for (const fs::path& p : {deep3, deep4, w2, w3, older}) {
        fs::create_directories(p.parent_path());
        testkit::write_file(p, "x");
    }
    fs::last_write_time(older, fs::last_write_time(deep3) - std::chrono::hours(1));
    testkit::write_file(exe.path() / "whisper_", "too short a name, but 8 bytes");
    auto found = whisper_pt::detail::achar_arquivos(exe.path(), whisper.path());
    ASSERT_FALSE(found.has_value());
    // The vocabulary four levels down and the decoder three levels below "whisper" are
    // beyond the scan.
    EXPECT_EQ(found.error(), "faltam whisper_vocab.json, whisper_dec.onnx");
    testkit::write_file(whisper.path() / "whisper_vocab.json", "x");
    testkit::write_file(whisper.path() / "x" / "whisper_dec.onnx", "x");
    found = whisper_pt::detail::achar_arquivos(exe.path(), whisper.path());
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->at("whisper_cfg.json"), (std::vector<fs::path>{deep3, older}));
    EXPECT_EQ(found->at("whisper_enc.onnx"), (std::vector<fs::path>{w2}));
    EXPECT_TRUE(found->contains("whisper_"));
    // The same folder scanned twice lists each file once.
    testkit::write_file(whisper.path() / "whisper_cfg.json", "x");
    auto twice = whisper_pt::detail::achar_arquivos(whisper.path(), whisper.path());
    ASSERT_TRUE(twice.has_value()) << twice.error();
    EXPECT_EQ(twice->at("whisper_cfg.json").size(), 1u);
    EXPECT_EQ(twice->at("whisper_enc.onnx").size(), 1u);
}

TEST(WhisperAudio, NewestThirtySecondsAtTheStart) {
    std::vector<float> long_input(whisper_pt::kSamples + 5);
    for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<float>(i);
    auto w = whisper_pt::detail::janela_30s(long_input);
    ASSERT_EQ(w.size(), whisper_pt::kSamples);
    EXPECT_EQ(w.front(), 5.0f);
    EXPECT_EQ(w.back(), static_cast<float>(long_input.size() - 1));
    const std::vector<float> short_input = {1.0f, 2.0f};
    w = whisper_pt::detail::janela_30s(short_input);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 2.0f);
    EXPECT_EQ(w[2], 0.0f);
    w = whisper_pt::detail::janela_30s({});
    EXPECT_EQ(std::count(w.begin(), w.end(), 0.0f), static_cast<long>(whisper_pt::kSamples));
}

TEST(WhisperBytes, ByteLevelTable) {
    const auto table = whisper_pt::bytes_to_unicode();
    EXPECT_EQ(std::set<char32_t>(table.begin(), table.end()).size(), 256u);
    EXPECT_EQ(table['!'], U'!');
    EXPECT_EQ(table['~'], U'~');
    EXPECT_EQ(table[0xA1], U'\u00a1');
    EXPECT_EQ(table[0xAE], U'\u00ae');
    EXPECT_EQ(table[0], U'\u0100');
    EXPECT_EQ(table[' '], U'\u0120');
    EXPECT_EQ(table[127], U'\u0121');
    EXPECT_EQ(table[160], U'\u0142');
    EXPECT_EQ(table[173], U'\u0143');
}

}  // namespace
