#include "listening/local_ctc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using local_ctc::Symbols;

fs::path make_ctc(const fs::path& dir, const std::string& variant = "ok") {
    const fs::path p = dir / ("ctc_" + variant + ".onnx");
    EXPECT_EQ(testkit::run_model_script("gen_models.py", {"ctc", p.string(), variant}), 0);
    return p;
}

void write_floats(const fs::path& p, const std::vector<float>& v) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<long>(v.size() * sizeof(float)));
}

template <typename T>
std::vector<T> read_values(const fs::path& p) {
    const std::string bytes = testkit::read_file(p);
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

Symbols ids(std::initializer_list<char> letters) {
    Symbols out;
    for (char c : letters) {
        out.push_back(c == ' '    ? local_ctc::kSeparator
                      : c == '\'' ? local_ctc::kApostrophe
                                  : static_cast<std::uint8_t>(2 + (c - 'a')));
    }
    return out;
}

// ---- finders ----

class Finders : public ::testing::Test {
  protected:
    void touch(const fs::path& p, mode_t mode = 0644) {
        fs::create_directories(p.parent_path());
        testkit::write_file(p, "x");
        ::chmod(p.c_str(), mode);
    }
    testkit::ScopedAppHome home;
    testkit::TempDir tree;
    fs::path exe = tree.path() / "prefix" / "bin";
    // As the finders spell it: the executable folder must exist for ".." to resolve.
    fs::path share = exe / ".." / "share" / "sambriquel";
    testkit::ScopedEnv no_ort{"SAMBRIQUEL_ORT_DYLIB", std::nullopt};
    testkit::ScopedEnv no_local{"SAMBRIQUEL_LOCAL_MODEL", std::nullopt};
    testkit::ScopedEnv no_reading{"SAMBRIQUEL_LEITURA_MODEL", std::nullopt};
};

TEST_F(Finders, EnvironmentWinsOnlyWhenItNamesAFile) {
    using local_ctc::detail::find_local_model;
    touch(exe / "model.onnx");
    const fs::path named = tree.path() / "elsewhere.onnx";
    touch(named);
    {
        testkit::ScopedEnv env("SAMBRIQUEL_LOCAL_MODEL", named.string());
        EXPECT_EQ(find_local_model(exe), named);
    }
    for (const std::string& bad : {tree.path().string(), (tree.path() / "missing").string()}) {
        testkit::ScopedEnv env("SAMBRIQUEL_LOCAL_MODEL", bad);
        EXPECT_EQ(find_local_model(exe), exe / "model.onnx") << bad;
    }
}

TEST_F(Finders, FolderOrderBeatsNameOrder) {
    using local_ctc::detail::find_local_model;
    touch(home.app_dir() / "doduza.dat");
    EXPECT_EQ(find_local_model(exe), home.app_dir() / "doduza.dat");
    touch(share / "resources" / "whisper_small_pt_v3_int8.onnx");
    EXPECT_EQ(find_local_model(exe), share / "resources" / "whisper_small_pt_v3_int8.onnx");
    touch(exe / "model.onnx");
    EXPECT_EQ(find_local_model(exe), exe / "model.onnx");
    touch(exe / "doduza.dat");
    EXPECT_EQ(find_local_model(exe), exe / "doduza.dat");
    // Without an executable folder only the application folder is left.
    EXPECT_EQ(find_local_model(std::nullopt), home.app_dir() / "doduza.dat");
}

TEST_F(Finders, ReadingModelSkipsFolderFourAndNeedsTheExecutable) {
    using local_ctc::detail::find_reading_model;
    touch(share / "resources" / "doduza_leitura.dat");
    EXPECT_EQ(find_reading_model(exe), std::nullopt);
    touch(home.app_dir() / "doduza_leitura.dat");
    EXPECT_EQ(find_reading_model(exe), home.app_dir() / "doduza_leitura.dat");
    EXPECT_EQ(find_reading_model(std::nullopt), std::nullopt);
    touch(share / "doduza_leitura.dat");
    EXPECT_EQ(find_reading_model(exe), share / "doduza_leitura.dat");
}

TEST_F(Finders, RuntimeLibraryPlaces) {
    using local_ctc::detail::find_ort_dylib;
    EXPECT_EQ(find_ort_dylib(exe), std::nullopt);
    const fs::path in_app = home.app_dir() / "libonnxruntime.so.1";
    touch(in_app, 0644);
    EXPECT_EQ(find_ort_dylib(std::nullopt), in_app);
    touch(share / "libonnxruntime.so", 0755);
    EXPECT_EQ(find_ort_dylib(exe), share / "libonnxruntime.so");
    touch(exe / "resources" / "libonnxruntime.so.1", 0755);
    EXPECT_EQ(find_ort_dylib(exe), exe / "resources" / "libonnxruntime.so.1");
}

TEST_F(Finders, RuntimeLibraryInApplicationFolderMustBePrivate) {
    using local_ctc::detail::find_ort_dylib;
    const fs::path in_app = home.app_dir() / "libonnxruntime.so.1";
    struct Case {
        mode_t file;
        mode_t folder;
        bool found;
    };
    for (const Case& c : {Case{0644, 0700, true}, Case{0664, 0700, false}, Case{0646, 0700, false},
                          Case{0644, 0777, false}, Case{0644, 0775, false}}) {
        touch(in_app, c.file);
        ::chmod(home.app_dir().c_str(), c.folder);
        EXPECT_EQ(find_ort_dylib(std::nullopt).has_value(), c.found)
            << std::oct << c.file << " in " << c.folder;
    }
    ::chmod(home.app_dir().c_str(), 0700);
}

// ---- front end ----

TEST(Frontend, MatchesNumpyReference) {
    testkit::TempDir dir;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const local_ctc::WhisperMelFrontend frontend;
    for (std::size_t n : {1u, 100u, 250u, 16000u, 20871u}) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] =
                0.4f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f) +
                0.2f * std::sin(2.0f * 3.14159265f * 3100.0f * static_cast<float>(i) / 16000.0f) +
                noise(rng);
        }
        write_floats(dir.path() / "in.f32", x);
        ASSERT_EQ(
            testkit::run_model_script("reference.py", {"logmel", (dir.path() / "in.f32").string(),
                                                       (dir.path() / "out.f64").string()}),
            0);
        const auto want = read_values<double>(dir.path() / "out.f64");
        const auto got = frontend.compute(x);
        ASSERT_EQ(got.frames, std::max<std::size_t>(1, n / 160)) << n;
        ASSERT_EQ(got.values.size(), want.size()) << n;
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            worst = std::max(worst, std::abs(static_cast<double>(got.values[i]) - want[i]));
        }
        EXPECT_LT(worst, 5e-6) << n << " samples";
    }
}

TEST(Frontend, FrameCountsAndSilence) {
    const local_ctc::WhisperMelFrontend frontend;
    EXPECT_EQ(frontend.compute(std::vector<float>(16000, 0.0f)).frames, 100u);
    EXPECT_EQ(frontend.compute(std::vector<float>(100, 0.0f)).frames, 1u);
    EXPECT_EQ(frontend.compute(std::vector<float>(159, 0.0f)).frames, 1u);
    EXPECT_EQ(frontend.compute(std::vector<float>(321, 0.0f)).frames, 2u);
    // Silence: every value is log10(1e-10) clamped, offset and scaled.
    const auto empty = frontend.compute({});
    ASSERT_EQ(empty.frames, 1u);
    for (float v : empty.values) EXPECT_FLOAT_EQ(v, (-10.0f + 4.0f) * 0.25f);
}

// ---- scorer ----

TEST(Scorer, MatchesNumpyReferenceExactly) {
    testkit::TempDir dir;
    std::mt19937 rng(9);
    struct Block {
        std::size_t t;
        bool coarse;  // few distinct values, so ties are everywhere
    };
    for (const Block& block :
         {Block{1, false}, Block{2, true}, Block{40, true}, Block{300, false}, Block{300, true}}) {
        std::vector<float> rows(block.t * 29);
        std::uniform_int_distribution<int> level(0, 2);
        std::normal_distribution<float> g(0.0f, 2.0f);
        for (float& v : rows) v = block.coarse ? -static_cast<float>(level(rng)) : g(rng);
        // Plant "amor" around the middle of the block.
        const Symbols planted = local_ctc::text_to_29("amor");
        for (std::size_t i = 0; i < planted.size() && block.t > 20; ++i) {
            for (std::size_t r = block.t / 2 + 3 * i; r < block.t / 2 + 3 * i + 2; ++r) {
                rows[r * 29 + planted[i]] = 6.0f;
            }
        }
        std::vector<Symbols> targets = {planted,
                                        ids({'a'}),
                                        ids({'a', 'a'}),
                                        ids({'l', 'l', 'o'}),
                                        local_ctc::text_to_29("amor de deus"),
                                        local_ctc::text_to_29("it's")};
        std::uniform_int_distribution<int> letter(0, 28);
        for (int k = 0; k < 6; ++k) {
            Symbols s(1 + k * 2);
            for (auto& id : s) id = static_cast<std::uint8_t>(letter(rng));
            targets.push_back(s);
        }
        nlohmann::json cases = {{"t", block.t}, {"targets", nlohmann::json::array()}};
        for (const Symbols& s : targets) cases["targets"].push_back(s);
        write_floats(dir.path() / "rows.f32", rows);
        testkit::write_file(dir.path() / "cases.json", cases.dump());
        ASSERT_EQ(
            testkit::run_model_script("reference.py", {"scorer", (dir.path() / "rows.f32").string(),
                                                       (dir.path() / "cases.json").string(),
                                                       (dir.path() / "out.json").string()}),
            0);
        const auto want = nlohmann::json::parse(testkit::read_file(dir.path() / "out.json"));
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto got = local_ctc::ctc_subseq_llr_29(rows, block.t, targets[i]);
            EXPECT_EQ(got.score, want[i][0].get<float>()) << "T " << block.t << " target " << i;
            EXPECT_EQ(got.first, want[i][1].get<std::size_t>())
                << "T " << block.t << " target " << i;
            EXPECT_EQ(got.last, want[i][2].get<std::size_t>())
                << "T " << block.t << " target " << i;
        }
    }
}

// The scorer written as plainly as it is described: state by state, row by row.
local_ctc::SubseqScore plain_scorer(const std::vector<float>& rows, std::size_t t,
                                    std::span<const std::uint8_t> target) {
    local_ctc::SubseqScore best;
    const std::size_t l = target.size();
    const std::size_t states = 2 * l + 1;
    std::vector<std::uint8_t> e(states, 0);
    for (std::size_t i = 0; i < l; ++i) e[2 * i + 1] = target[i];
    auto c = [&](std::size_t r, std::uint8_t id) {
        const float* row = &rows[r * 29];
        return row[id] - *std::max_element(row, row + 29);
    };
    std::vector<float> a(states, -1e9f), b(states);
    std::vector<std::size_t> as(states, 0), bs(states);
    a[0] = 0.0f;
    a[1] = c(0, target[0]);
    for (std::size_t r = 1; r < t; ++r) {
        b[0] = 0.0f;
        bs[0] = r;
        for (std::size_t q = 1; q < states; ++q) {
            float v = a[q];
            std::size_t from = as[q];
            if (a[q - 1] > v) {
                v = a[q - 1];
                from = q == 1 ? r : as[q - 1];
            }
            if (q >= 2 && e[q] != 0 && e[q] != e[q - 2] && a[q - 2] > v) {
                v = a[q - 2];
                from = as[q - 2];
            }
            b[q] = v + c(r, e[q]);
            bs[q] = from;
        }
        for (std::size_t q : {states - 2, states - 1}) {
            const std::size_t length = r + 1 - bs[q];
            if (length < static_cast<std::size_t>(std::floor(1.2f * static_cast<float>(l))) ||
                length > 25 * l) {
                continue;
            }
            const float score = b[q] / static_cast<float>(l);
            if (score > best.score) best = {score, bs[q], r};
        }
        std::swap(a, b);
        std::swap(as, bs);
    }
    return best;
}

// One pass for a target and its prefixes gives, for each prefix, exactly what the plain
// scorer gives for that prefix alone, on prepared rows and with one scorer reused for
// every call.
TEST(Scorer, PrefixesInOnePassMatchThePlainScorer) {
    std::mt19937 rng(17);
    local_ctc::Scorer scorer;
    std::vector<float> relative;
    for (int round = 0; round < 60; ++round) {
        const std::size_t t = std::uniform_int_distribution<std::size_t>(1, 280)(rng);
        const bool coarse = round % 2 == 0;
        std::vector<float> rows(t * 29);
        std::uniform_int_distribution<int> level(0, 2);
        std::normal_distribution<float> g(0.0f, 2.0f);
        for (float& v : rows) v = coarse ? -static_cast<float>(level(rng)) : g(rng);
        // Few distinct letters, so that targets are heard and repeat their symbols.
        std::uniform_int_distribution<int> letter(0, 5);
        Symbols target(std::uniform_int_distribution<std::size_t>(1, 70)(rng));
        for (auto& id : target) id = static_cast<std::uint8_t>(letter(rng));
        std::vector<std::size_t> lengths = {target.size()};
        for (int k = 0; k < 3; ++k) {
            lengths.push_back(std::uniform_int_distribution<std::size_t>(1, target.size())(rng));
        }
        local_ctc::relative_rows(rows, t, relative);
        std::vector<local_ctc::SubseqScore> got(lengths.size());
        scorer.score(relative, t, target, lengths, got);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const auto want = plain_scorer(rows, t, std::span(target).first(lengths[i]));
            EXPECT_EQ(got[i].score, want.score) << round << " prefix " << lengths[i];
            EXPECT_EQ(got[i].first, want.first) << round << " prefix " << lengths[i];
            EXPECT_EQ(got[i].last, want.last) << round << " prefix " << lengths[i];
        }
        const auto whole = local_ctc::ctc_subseq_llr_29(rows, t, target);
        EXPECT_EQ(whole.score, got[0].score) << round;
        EXPECT_EQ(whole.last, got[0].last) << round;
    }
}

// Rows that follow `sym` exactly for `len` rows each, with blanks elsewhere.
std::vector<float> spelled(const Symbols& syms, std::size_t per_symbol, std::size_t lead,
                           std::size_t tail) {
    std::vector<std::uint8_t> best(lead, local_ctc::kBlank);
    for (auto s : syms) best.insert(best.end(), per_symbol, s);
    best.insert(best.end(), tail, local_ctc::kBlank);
    std::vector<float> rows(best.size() * 29, -5.0f);
    for (std::size_t r = 0; r < best.size(); ++r) rows[r * 29 + best[r]] = 0.0f;
    return rows;
}

TEST(Scorer, EmptyInputsAndSpanLengthBounds) {
    const Symbols ten = local_ctc::text_to_29("abcdefghij");
    const auto rows = spelled(ten, 1, 5, 5);
    EXPECT_EQ(local_ctc::ctc_subseq_llr_29(rows, 0, ten).score, -1e9f);
    const auto none = local_ctc::ctc_subseq_llr_29(rows, 20, {});
    EXPECT_EQ(none.score, -1e9f);
    EXPECT_EQ(none.first, 0u);
    EXPECT_EQ(none.last, 0u);
    // Ten rows of perfect letters are shorter than 12: the first span accepted takes in
    // the two trailing blank rows.
    const auto tight = local_ctc::ctc_subseq_llr_29(rows, 20, ten);
    EXPECT_EQ(tight.score, 0.0f);
    EXPECT_EQ(tight.first, 5u);
    EXPECT_EQ(tight.last, 16u);
    // Two rows per letter: a perfect span of 20 rows.
    const auto rows2 = spelled(ten, 2, 3, 3);
    const auto exact = local_ctc::ctc_subseq_llr_29(rows2, rows2.size() / 29, ten);
    EXPECT_EQ(exact.score, 0.0f);
    EXPECT_EQ(exact.first, 3u);
    EXPECT_EQ(exact.last, 21u);  // the first row of the last letter: later ties do not replace
    // 26 rows per letter: 260 rows exceed 25 x 10, the full span cannot be taken.
    const auto rows26 = spelled(ten, 26, 0, 0);
    const auto wide = local_ctc::ctc_subseq_llr_29(rows26, 260, ten);
    EXPECT_LE(wide.last + 1 - wide.first, 250u);
    // Invalid input gives the empty result rather than reading out of bounds.
    EXPECT_EQ(local_ctc::ctc_subseq_llr_29(rows, 21, ten).score, -1e9f);
    EXPECT_EQ(local_ctc::ctc_subseq_llr_29(rows, 20, Symbols{2, 29}).score, -1e9f);
}

// ---- alphabet ----

TEST(Alphabet, TextTo29) {
    struct Case {
        const char* text;
        Symbols want;
    };
    const std::vector<Case> cases = {
        {"  Olá, mundo!  ", ids({'o', 'l', 'a', ' ', 'm', 'u', 'n', 'd', 'o'})},
        {"it's", ids({'i', 't', '\'', 's'})},
        {"it\u2019s", ids({'i', 't', 's'})},
        {"Ção Ü", ids({'c', 'a', 'o', ' ', 'u'})},
        {"a\t\u00a0 b\n", ids({'a', ' ', 'b'})},
        {"3 , 4", {}},
        {"", {}},
        {"1 a", ids({'a'})},
        {"' x", ids({'\'', ' ', 'x'})},
        {"ΑΒΓ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(local_ctc::text_to_29(c.text), c.want) << c.text;
}

TEST(Alphabet, LettersOf) {
    EXPECT_EQ(local_ctc::letters_of(Symbols{0, 2, 1, 28, 27, 0}), "az");
    EXPECT_EQ(local_ctc::letters_of(local_ctc::text_to_29("Glória a Deus")), "gloriaadeus");
}

std::vector<float> rows_of(const std::vector<std::uint8_t>& best) {
    std::vector<float> rows(best.size() * 29, -3.0f);
    for (std::size_t r = 0; r < best.size(); ++r) rows[r * 29 + best[r]] = -0.1f;
    return rows;
}

TEST(Alphabet, GreedyDecode) {
    struct Case {
        std::vector<std::uint8_t> best;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{2, 2, 0, 2, 1, 1, 3}, "aa b"},
        {{1, 1, 2, 0, 1, 0, 1, 3, 1}, "a b"},
        {{0, 0, 0}, ""},
        {{1}, ""},
        {{2, 28, 20}, "a's"},
        {{2, 1, 0, 1, 3}, "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_ctc::greedy_decode_29(rows_of(c.best), c.best.size()), c.want);
    }
    // Equal values: the lower id wins (here the blank over "a").
    std::vector<float> tie(29, -1.0f);
    tie[0] = tie[2] = 0.0f;
    EXPECT_EQ(local_ctc::greedy_decode_29(tie, 1), "");
    tie[0] = -1.0f;
    tie[3] = 0.0f;
    EXPECT_EQ(local_ctc::greedy_decode_29(tie, 1), "a");
    // T beyond the rows given reads only the rows there are.
    EXPECT_EQ(local_ctc::greedy_decode_29(tie, 5), "a");
}

TEST(Alphabet, StripAnnotations) {
    struct Case {
        const char* line;
        const char* want;
    };
    for (const Case& c :
         {Case{"Aleluia (2x) [coro] glória", "Aleluia glória"}, Case{"a ) b", "a b"},
          Case{"(a (b) c) d", "d"}, Case{"  {x}  ", ""},
          Case{"sem\tanotação  aqui", "sem anotação aqui"}, Case{"fim (aberto", "fim"}}) {
        EXPECT_EQ(local_ctc::strip_annotations(c.line), c.want) << c.line;
    }
    EXPECT_EQ(local_ctc::strip_annotation_lines("Um (bis)\r\n[coro]\n\ndois\n"),
              (std::vector<std::string>{"Um", "dois"}));
}

// ---- model ----

class Model : public ::testing::Test {
  protected:
    testkit::TempDir dir;
    const fs::path lib = testkit::ort_dylib();
};

TEST_F(Model, InfersRowsAtHalfTheFrameRate) {
    const fs::path model = make_ctc(dir.path());
    auto loaded = local_ctc::LocalWhisperCtc::load(model, lib, 1);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    for (std::size_t n : {16000u, 160u, 3200u}) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        auto rows = loaded->infer(x);
        ASSERT_TRUE(rows.has_value()) << rows.error();
        EXPECT_EQ(rows->t, (n / 160 + 1) / 2) << n;
        ASSERT_EQ(rows->values.size(), rows->t * 29);
        for (std::size_t r = 0; r < rows->t; ++r) {
            double sum = 0;
            for (std::size_t k = 0; k < 29; ++k) sum += std::exp(rows->values[r * 29 + k]);
            EXPECT_NEAR(sum, 1.0, 1e-4);
        }
    }
}

TEST_F(Model, EnvelopeOpensToTheSameModel) {
    const fs::path plain = make_ctc(dir.path());
    testkit::EnvelopeKey key;
    const fs::path sealed = dir.path() / "doduza.dat";
    testkit::write_file(sealed, key.seal(testkit::read_file(plain)));
    auto a = local_ctc::LocalWhisperCtc::load(plain, lib, 1);
    auto b = local_ctc::LocalWhisperCtc::load(sealed, lib, 1);
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    const std::vector<float> x(4000, 0.25f);
    EXPECT_EQ(a->infer(x)->values, b->infer(x)->values);
}

TEST_F(Model, LoadFailures) {
    const fs::path plain = make_ctc(dir.path());
    std::string sealed_other;
    {
        testkit::EnvelopeKey other;
        sealed_other = other.seal(testkit::read_file(plain));
    }
    testkit::EnvelopeKey key;
    testkit::write_file(dir.path() / "other.dat", sealed_other);
    testkit::write_file(dir.path() / "short.dat", std::string("DODUZA01") + std::string(24, 'n'));
    testkit::write_file(dir.path() / "garbage.onnx", "not a model at all");
    struct Case {
        fs::path path;
        std::string want_prefix;
    };
    const std::vector<Case> cases = {
        {dir.path() / "missing.onnx",
         "falha ao abrir modelo " + (dir.path() / "missing.onnx").string() + ": No such file"},
        {dir.path() / "other.dat", "falha ao decifrar o modelo (chave ou arquivo inválido)"},
        {dir.path() / "short.dat",
         "falha ao carregar modelo " + (dir.path() / "short.dat").string() + ": "},
        {dir.path() / "garbage.onnx",
         "falha ao carregar modelo " + (dir.path() / "garbage.onnx").string() + ": "},
        // Opens, but every read fails.
        {dir.path() / "pasta.onnx",
         "falha ao abrir modelo " + (dir.path() / "pasta.onnx").string() + ": Is a directory"},
    };
    fs::create_directory(dir.path() / "pasta.onnx");
    for (const Case& c : cases) {
        auto loaded = local_ctc::LocalWhisperCtc::load(c.path, lib, 1);
        ASSERT_FALSE(loaded.has_value()) << c.path;
        EXPECT_EQ(loaded.error().rfind(c.want_prefix, 0), 0u) << loaded.error();
    }
}

TEST_F(Model, OutputMustBeFloatRowsOf29) {
    struct Case {
        const char* variant;
        const char* want_prefix;
    };
    for (const Case& c :
         {Case{"width28", "extract log_probs: "}, Case{"int64", "extract log_probs: "},
          Case{"rank2", "extract log_probs: "}, Case{"rename", "ort run: "}}) {
        auto loaded = local_ctc::LocalWhisperCtc::load(make_ctc(dir.path(), c.variant), lib, 1);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        auto rows = loaded->infer(std::vector<float>(3200, 0.1f));
        ASSERT_FALSE(rows.has_value()) << c.variant;
        EXPECT_EQ(rows.error().rfind(c.want_prefix, 0), 0u) << rows.error();
    }
}

TEST_F(Model, CacheEvictsOldestAndRunsKeepTheirModel) {
    std::vector<fs::path> paths;
    const fs::path base = make_ctc(dir.path());
    for (const char* name : {"one.onnx", "two.onnx", "three.onnx"}) {
        fs::copy_file(base, dir.path() / name);
        paths.push_back(dir.path() / name);
    }
    local_ctc::ModelCache cache;
    auto guard = cache.lock();
    auto first = guard.get_or_load(paths[0], lib, 1).value();
    // Redundant separators do not make another entry.
    EXPECT_EQ(guard.get_or_load(fs::path(dir.path().string() + "//one.onnx"), lib, 1).value(),
              first);
    ASSERT_TRUE(guard.get_or_load(paths[1], lib, 1).has_value());
    ASSERT_TRUE(guard.get_or_load(paths[2], lib, 1).has_value());
    EXPECT_EQ(guard.paths(), (std::vector<fs::path>{paths[1], paths[2]}));
    // The evicted model still runs for whoever holds it.
    EXPECT_TRUE(first->infer(std::vector<float>(1600, 0.2f)).has_value());
    auto reloaded = guard.get_or_load(paths[0], lib, 1).value();
    EXPECT_NE(reloaded, first);
    EXPECT_EQ(guard.paths(), (std::vector<fs::path>{paths[2], paths[0]}));
    // A failed load leaves the cache as it was after the eviction.
    EXPECT_FALSE(guard.get_or_load(dir.path() / "missing.onnx", lib, 1).has_value());
    EXPECT_EQ(guard.paths(), (std::vector<fs::path>{paths[0]}));
}

}  // namespace
