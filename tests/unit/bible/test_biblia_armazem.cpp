#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bible/biblia.hpp"
#include "bible/biblia/interno.hpp"
#include "bible/biblia/vigia.hpp"
#include "fakes/biblias.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = testkit::biblias;
using Codigos = std::vector<std::string>;

const fx::Texto ARA = {
    {{"No princípio criou Deus os céus e a terra.", "A terra era sem forma e vazia."},
     {"Assim os céus e a terra foram acabados."}},
    {{"Estes pois são os nomes dos filhos de Israel."}},
};
const fx::Texto NVI = {{{"No princípio Deus criou os céus e a terra."}}};
const fx::Texto ACF = {
    {{"No princípio criou Deus os céus e a terra.", "E a terra era sem forma."}}};

// The store sees a change to its folders once their watch has read it, a moment
// later; the tests take it in at once, so that the next look-up sees it.
void em_dia() {
    biblia::interno::vigia_em_dia();
}

class BibliaArmazem : public ::testing::Test {
  protected:
    fs::path arquivo() const { return home.app_dir() / "biblias.dat"; }
    void grava(const std::string& bytes) const {
        testkit::write_file(arquivo(), bytes);
        em_dia();
    }
    // Removes the file and lets the store see it gone, so the next file is a
    // reload even when it has the size of the last one.
    void descarrega() const {
        fs::remove(arquivo());
        em_dia();
        ASSERT_EQ(biblia::versoes(), Codigos{});
    }
    testkit::ScopedAppHome home;
};

TEST_F(BibliaArmazem, NoFileIsAnEmptyStore) {
    EXPECT_EQ(biblia::versoes(), Codigos{});
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), std::nullopt);
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 1, 1), 0u);
    EXPECT_EQ(biblia::achar_arquivo(), std::nullopt);
    EXPECT_EQ(biblia::diagnostico(),
              (nlohmann::json{{"arquivo", "nenhum"}, {"tamanho", 0}, {"versoes", 0}}));
}

TEST_F(BibliaArmazem, ServesVersionsAndVerses) {
    const std::string bytes = fx::container({{"NVI", NVI}, {"ARA", ARA}, {"ACF", ACF}});
    grava(bytes);
    EXPECT_EQ(biblia::versoes(), (Codigos{"ACF", "ARA", "NVI"}));
    EXPECT_EQ(biblia::achar_arquivo(), arquivo());
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 2), "A terra era sem forma e vazia.");
    EXPECT_EQ(biblia::verso("ARA", 2, 1, 1), "Estes pois são os nomes dos filhos de Israel.");
    EXPECT_EQ(biblia::verso("NVI", 1, 1, 1), "No princípio Deus criou os céus e a terra.");
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 1, 1), 2u);
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 1, 2), 1u);
    EXPECT_EQ(biblia::diagnostico(),
              (nlohmann::json{{"arquivo", "dados"}, {"tamanho", bytes.size()}, {"versoes", 3}}));
}

TEST_F(BibliaArmazem, VerseBounds) {
    grava(fx::container({{"ARA", ARA}}));
    struct Caso {
        std::size_t livro, capitulo, verso;
        bool existe;
    };
    const Caso casos[] = {
        {1, 1, 1, true},  {1, 1, 2, true},   {1, 1, 3, false},        {1, 1, 0, false},
        {1, 0, 1, false}, {0, 1, 1, false},  {1, 3, 1, false},        {3, 1, 1, false},
        {2, 1, 1, true},  {66, 1, 1, false}, {1, 1, SIZE_MAX, false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(biblia::verso("ARA", c.livro, c.capitulo, c.verso).has_value(), c.existe)
            << c.livro << " " << c.capitulo << " " << c.verso;
    }
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 0, 1), 0u);
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 1, 0), 0u);
    EXPECT_EQ(biblia::versos_no_capitulo("ARA", 9, 1), 0u);
    EXPECT_EQ(biblia::verso("ara", 1, 1, 1), std::nullopt);  // codes compare byte for byte
}

TEST_F(BibliaArmazem, LaterRecordOfTheSameCodeWins) {
    grava(fx::container({{"ARA", ARA}, {"ARA", NVI}}));
    EXPECT_EQ(biblia::versoes(), Codigos{"ARA"});
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "No princípio Deus criou os céus e a terra.");
}

TEST_F(BibliaArmazem, MagicAloneIsAValidEmptyContainer) {
    grava("SBB1");
    EXPECT_EQ(biblia::versoes(), Codigos{});
    EXPECT_EQ(biblia::diagnostico()["tamanho"], 4);
    EXPECT_EQ(biblia::diagnostico()["arquivo"], "dados");
}

TEST_F(BibliaArmazem, MalformedContainersLeaveTheStoreEmpty) {
    const std::string bom = fx::registro("ARA", fx::zlib(fx::json_de(ARA)));
    std::string curto = fx::registro("NVI", std::string(10, 'x'));
    curto.pop_back();  // the length says 10, only 9 remain
    const std::string casos[] = {
        "SBB1" + bom + curto,
        "SBB1" + bom + "\x05" + "AR",           // name runs past the end
        "SBB1" + bom + "\x03" + "NVI\x01\x00",  // length field runs past the end
        "SBB2" + bom,
        "SB",
        "",
        // 32 bytes beginning with the envelope's magic are no envelope.
        "DODUZA01" + std::string(24, '\0'),
    };
    for (const std::string& bytes : casos) {
        // A good file of another size first: the bad one must drop it.
        grava("SBB1" + bom + bom);
        ASSERT_EQ(biblia::versoes(), Codigos{"ARA"});
        grava(bytes);
        EXPECT_EQ(biblia::versoes(), Codigos{}) << bytes.size();
        EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), std::nullopt);
    }
}

TEST_F(BibliaArmazem, BadVersionIsListedButAbsent) {
    std::string invalido = fx::json_de({{{"verso"}}});
    invalido.replace(invalido.find("verso"), 5, "v\xff\xfeso");  // invalid UTF-8 in a string
    const std::string ruins[] = {
        "isto não é zlib",
        fx::zlib(R"({"livros": []})"),  // another shape
        fx::zlib(R"([[["a", 1]]])"),
        fx::zlib(R"([[[["a"]]]])"),  // a level too deep
        fx::zlib(R"([[["a"]])"),     // cut short
        fx::zlib("[[[\"a\"]]] lixo"),
        fx::zlib(invalido),
        fx::zlib("").substr(0, 4),  // a stream that ends early
    };
    for (const std::string& dados : ruins) {
        descarrega();
        grava(fx::container({{"ARA", ARA}}) + fx::registro("BAD", dados));
        EXPECT_EQ(biblia::versoes(), (Codigos{"ARA", "BAD"}));
        EXPECT_EQ(biblia::verso("BAD", 1, 1, 1), std::nullopt) << dados;
        EXPECT_EQ(biblia::versos_no_capitulo("BAD", 1, 1), 0u);
        EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "No princípio criou Deus os céus e a terra.");
    }
}

TEST_F(BibliaArmazem, OversizedVersionIsAbsent) {
    // A small stream that inflates past the cap, as a hostile file could.
    std::string enorme = "[[[\"";
    enorme.append(biblia::MAX_TEXTO_VERSAO, 'a');
    enorme += "\"]]]";
    grava(fx::container({{"ARA", ARA}}) + fx::registro("BIG", fx::zlib(enorme)));
    EXPECT_EQ(biblia::versoes(), (Codigos{"ARA", "BIG"}));
    EXPECT_EQ(biblia::verso("BIG", 1, 1, 1), std::nullopt);
    EXPECT_TRUE(biblia::verso("ARA", 1, 1, 1).has_value());
}

TEST_F(BibliaArmazem, ReloadsWhenTheSizeChanges) {
    grava(fx::container({{"ARA", ARA}}));
    const auto antes = biblia::versao_em_cache("ARA");
    ASSERT_TRUE(antes);
    EXPECT_EQ(biblia::versao_em_cache("ARA"), antes);  // opened once, then shared

    grava(fx::container({{"ARA", NVI}, {"TB", ACF}}));
    EXPECT_EQ(biblia::versoes(), (Codigos{"ARA", "TB"}));
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "No princípio Deus criou os céus e a terra.");
    EXPECT_NE(biblia::versao_em_cache("ARA"), antes);

    fs::remove(arquivo());
    em_dia();
    EXPECT_EQ(biblia::versoes(), Codigos{});
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), std::nullopt);
}

TEST_F(BibliaArmazem, SameSizeAtSamePathKeepsTheLoadedIndex) {
    const fx::Texto a = {{{"aaaa"}}}, b = {{{"bbbb"}}};
    const std::string ba = fx::container({{"ARA", a}}), bb = fx::container({{"ARA", b}});
    ASSERT_EQ(ba.size(), bb.size());
    grava(ba);
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "aaaa");
    grava(bb);
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "aaaa");
}

TEST_F(BibliaArmazem, SealedEnvelope) {
    const auto chave = fx::chave_de_teste();
    const fs::path arquivo_chave = home.root() / "chave";
    testkit::write_file(arquivo_chave, std::string(chave.begin(), chave.end()));
    testkit::ScopedEnv env("SAMBRIQUEL_DODUZA_KEY_FILE", arquivo_chave.string());

    grava(fx::selar(fx::container({{"ARA", ARA}, {"NVI", NVI}}), chave));
    EXPECT_EQ(biblia::versoes(), (Codigos{"ARA", "NVI"}));
    EXPECT_EQ(biblia::verso("NVI", 1, 1, 1), "No princípio Deus criou os céus e a terra.");

    // Opened contents must be a plain container themselves.
    grava(fx::selar("nada disso", chave));
    EXPECT_EQ(biblia::versoes(), Codigos{});

    auto outra = chave;
    outra[0] ^= 1;
    grava(fx::selar(fx::container({{"ARA", ARA}}), outra));
    EXPECT_EQ(biblia::versoes(), Codigos{});
}

TEST_F(BibliaArmazem, DeletesCopiesOfAnotherSize) {
    grava("SBB1");
    biblia::apagar_copias_antigas();
    EXPECT_FALSE(fs::exists(arquivo()));

    grava("");
    fs::resize_file(arquivo(), biblia::TAMANHO_BIBLIAS_DAT);
    biblia::apagar_copias_antigas();
    EXPECT_TRUE(fs::exists(arquivo()));
}

TEST_F(BibliaArmazem, SearchFolders) {
    const auto pastas = biblia::pastas_da_biblia();
    ASSERT_EQ(pastas.size(), 4u);
    EXPECT_EQ(pastas[1], pastas[0] / "resources");
    EXPECT_EQ(pastas[2], pastas[0] / ".." / "share" / "sambriquel");
    EXPECT_EQ(pastas[3], home.app_dir());
}

}  // namespace

namespace {

TEST(BibliaArmazemConcorrencia, LookUpsWhileTheFileIsReplaced) {
    // Readers on several threads while the file alternates between two texts
    // of different sizes: every answer comes whole from one of them.
    testkit::ScopedAppHome home;
    const fx::Texto a = {{{"primeiro texto"}}}, b = {{{"segundo texto, mais longo que o outro"}}};
    const std::string ba = fx::container({{"ARA", a}}),
                      bb = fx::container({{"ARA", b}, {"NVI", b}});
    const auto arquivo = home.app_dir() / "biblias.dat";
    testkit::write_file(arquivo, ba);
    std::atomic<bool> fim{false};
    std::atomic<int> erros{0};
    std::vector<std::thread> leitores;
    for (int t = 0; t < 4; ++t) {
        leitores.emplace_back([&] {
            while (!fim) {
                const auto v = biblia::verso("ARA", 1, 1, 1);
                if (v && *v != a[0][0][0] && *v != b[0][0][0]) ++erros;
                const auto p = biblia::posicao_holyrics("ARA", 1, 1, 1, 100);
                if (p && *p != 1) ++erros;
                const auto vs = biblia::versoes();
                if (!vs.empty() && vs != Codigos{"ARA"} && vs != (Codigos{"ARA", "NVI"})) ++erros;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Written aside and renamed, as the download does, so no half file is seen.
        testkit::write_file(arquivo.string() + ".tmp", i % 2 ? ba : bb);
        fs::rename(arquivo.string() + ".tmp", arquivo);
    }
    fim = true;
    for (auto& t : leitores) t.join();
    EXPECT_EQ(erros.load(), 0);
}

}  // namespace

namespace {

TEST(BibliaArmazemConcorrencia, PositionsFollowTheFileLoadedLast) {
    // A running index built from a version opened just before a reload must not
    // be kept for the new file: once the file stays put, every position comes
    // from it. Verse 1 takes 3 slides under limit 100 in one text and 1 in the
    // other, so verse 2 is at slide 4 or 2.
    testkit::ScopedAppHome home;
    std::string longo;
    while (longo.size() < 250) longo += "palavra de teste ";
    const fx::Texto a = {{{longo, "segundo"}}}, b = {{{"curto", "segundo", "terceiro"}}};
    const std::string ba = fx::container({{"ARA", a}}), bb = fx::container({{"ARA", b}});
    const auto arquivo = home.app_dir() / "biblias.dat";
    const auto grava = [&](const std::string& bytes) {
        testkit::write_file(arquivo.string() + ".tmp", bytes);
        fs::rename(arquivo.string() + ".tmp", arquivo);
    };
    for (int rodada = 0; rodada < 20; ++rodada) {
        std::atomic<bool> fim{false};
        std::vector<std::thread> leitores;
        for (int t = 0; t < 4; ++t) {
            leitores.emplace_back([&] {
                while (!fim) {
                    biblia::posicao_holyrics("ARA", 1, 1, 2, 100);
                    biblia::verso("ARA", 1, 1, 1);
                }
            });
        }
        for (int i = 0; i < 30; ++i) grava(i % 2 ? ba : bb);
        const bool final_a = rodada % 2 == 0;
        grava(final_a ? ba : bb);
        fim = true;
        for (auto& t : leitores) t.join();
        em_dia();
        EXPECT_EQ(biblia::posicao_holyrics("ARA", 1, 1, 2, 100), final_a ? 4u : 2u)
            << "round " << rodada;
    }
}

TEST(BibliaArmazemLimites, WhatAVersionMayBuildIsBounded) {
    // A few kilobytes of compressed empty arrays or strings must not build
    // gigabytes: past the bounds the version is absent, at them it opens.
    testkit::ScopedAppHome home;
    const auto repete = [](std::string_view item, std::size_t n) {
        std::string out;
        out.reserve(n * (item.size() + 1));
        for (std::size_t i = 0; i < n; ++i) (i ? out += ',' : out) += item;
        return out;
    };
    struct Caso {
        const char* nome;
        std::string json;
        bool abre;
    };
    using biblia::MAX_CAPITULOS_VERSAO, biblia::MAX_LIVROS_VERSAO, biblia::MAX_VERSOS_VERSAO;
    const Caso casos[] = {
        {"books at the bound", "[" + repete("[]", MAX_LIVROS_VERSAO) + "]", true},
        {"one book more", "[" + repete("[]", MAX_LIVROS_VERSAO + 1) + "]", false},
        {"chapters at the bound", "[[" + repete("[]", MAX_CAPITULOS_VERSAO) + "]]", true},
        {"one chapter more", "[[" + repete("[]", MAX_CAPITULOS_VERSAO + 1) + "]]", false},
        {"verses at the bound", "[[[" + repete("\"\"", MAX_VERSOS_VERSAO) + "]]]", true},
        {"one verse more", "[[[" + repete("\"\"", MAX_VERSOS_VERSAO + 1) + "]]]", false},
        {"4 million empty verses", "[[[" + repete("\"\"", 4'000'000) + "]]]", false},
        // Chapters spread over books count together.
        {"chapters over two books",
         "[[" + repete("[]", MAX_CAPITULOS_VERSAO / 2 + 1) + "],[" +
             repete("[]", MAX_CAPITULOS_VERSAO / 2) + "]]",
         false},
    };
    for (const Caso& c : casos) {
        testkit::write_file(
            home.app_dir() / "biblias.dat",
            fx::container({{"ARA", {{{"Um."}}}}}) + fx::registro("BIG", fx::zlib(c.json)));
        em_dia();
        EXPECT_EQ(biblia::versao_em_cache("BIG") != nullptr, c.abre) << c.nome;
        EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "Um.") << c.nome;
        fs::remove(home.app_dir() / "biblias.dat");
        em_dia();
        ASSERT_EQ(biblia::versoes(), Codigos{});
    }
}

}  // namespace

namespace {

// Whether this system offers inotify; without it every look-up looks at the disk.
bool com_inotify() {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Metadata look-ups the store's check makes during f.
template <class F>
std::uint64_t olhadas_em(F&& f) {
    const std::uint64_t antes = biblia::interno::olhadas();
    f();
    return biblia::interno::olhadas() - antes;
}

class BibliaVigia : public ::testing::Test {
  protected:
    fs::path arquivo() const { return home.app_dir() / "biblias.dat"; }
    testkit::ScopedAppHome home;
    const std::string um = fx::container({{"ARA", {{{"um"}}}}});
    const std::string dois = fx::container({{"ARA", {{{"dois, mais longo"}}}}});
};

TEST_F(BibliaVigia, UnchangedFolderIsNotLookedAtAgain) {
    if (!com_inotify()) GTEST_SKIP() << "no inotify here";
    testkit::write_file(arquivo(), um);
    ASSERT_EQ(biblia::verso("ARA", 1, 1, 1), "um");
    EXPECT_EQ(olhadas_em([] {
                  for (int i = 0; i < 100; ++i) ASSERT_TRUE(biblia::verso("ARA", 1, 1, 1));
              }),
              0u);
    // Other files of the folder changing do not count as a change.
    testkit::write_file(home.app_dir() / "outro.txt", "x");
    EXPECT_EQ(olhadas_em([] { biblia::versoes(); }), 0u);

    // Replaced in place, by a rename, removed: seen by the look-up right after the
    // watch took the change in, with no more looks than a check without a watch.
    testkit::write_file(arquivo(), dois);
    em_dia();
    EXPECT_LE(olhadas_em([] { EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "dois, mais longo"); }), 5u);
    testkit::write_file(arquivo().string() + ".tmp", um);
    fs::rename(arquivo().string() + ".tmp", arquivo());
    em_dia();
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "um");
    fs::remove(arquivo());
    em_dia();
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), std::nullopt);
}

// Whether f() holds within ten seconds, asked again every millisecond.
template <class F>
bool em_breve(F&& f) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(BibliaVigia, TheWatchHandsChangesOverOnItsOwn) {
    // No em_dia() here: the watch's thread alone brings each change to the look-ups.
    if (!com_inotify()) GTEST_SKIP() << "no inotify here";
    testkit::write_file(arquivo(), um);
    ASSERT_EQ(biblia::verso("ARA", 1, 1, 1), "um");
    testkit::write_file(arquivo(), dois);
    EXPECT_TRUE(em_breve([] { return biblia::verso("ARA", 1, 1, 1) == "dois, mais longo"; }));
    testkit::write_file(arquivo().string() + ".tmp", um);
    fs::rename(arquivo().string() + ".tmp", arquivo());
    EXPECT_TRUE(em_breve([] { return biblia::verso("ARA", 1, 1, 1) == "um"; }));
    fs::remove(arquivo());
    EXPECT_TRUE(em_breve([] { return biblia::versoes().empty(); }));
    // The folder itself removed and made again: its watch ended, the one above it
    // sees it come back.
    fs::remove_all(home.app_dir());
    fs::create_directories(home.app_dir());
    testkit::write_file(arquivo(), dois);
    EXPECT_TRUE(em_breve([] { return biblia::verso("ARA", 1, 1, 1) == "dois, mais longo"; }));
}

TEST_F(BibliaVigia, FolderRemovedAndMadeAgain) {
    testkit::write_file(arquivo(), um);
    ASSERT_EQ(biblia::verso("ARA", 1, 1, 1), "um");
    fs::remove_all(home.app_dir());
    em_dia();
    EXPECT_EQ(biblia::versoes(), Codigos{});
    fs::create_directories(home.app_dir());
    testkit::write_file(arquivo(), dois);
    em_dia();
    EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "dois, mais longo");
}

TEST_F(BibliaVigia, LinksAreLookedAtEveryTime) {
    // A folder or a file reached through a symbolic link: a change behind the
    // link makes no event in the watched folder, so the check looks each time,
    // never more than five times.
    struct Caso {
        const char* nome;
        bool pasta_ligada;
    };
    for (const Caso c : {Caso{"linked folder", true}, Caso{"linked file", false}}) {
        testkit::ScopedAppHome casa;
        const fs::path real = casa.root() / "real";
        fs::create_directories(real);
        fs::path destino = real / "biblias.dat";
        if (c.pasta_ligada) {
            fs::create_directory_symlink(real, casa.app_dir());
        } else {
            fs::create_directories(casa.app_dir());
            fs::create_symlink(destino, casa.app_dir() / "biblias.dat");
        }
        testkit::write_file(destino, um);
        ASSERT_EQ(biblia::verso("ARA", 1, 1, 1), "um") << c.nome;
        const auto n = olhadas_em([] { biblia::versoes(); });
        EXPECT_GE(n, 1u) << c.nome;
        EXPECT_LE(n, 5u) << c.nome;
        testkit::write_file(real / "novo", dois);
        fs::rename(real / "novo", destino);
        EXPECT_EQ(biblia::verso("ARA", 1, 1, 1), "dois, mais longo") << c.nome;
    }
}

}  // namespace
