#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bible/biblia.hpp"
#include "fakes/biblias.hpp"
#include "testkit.hpp"

namespace {

namespace fx = testkit::biblias;
using Opt = std::optional<std::string_view>;

// A store holding the given codes, each with one verse.
class BibliaVersoes : public ::testing::Test {
  protected:
    void instala(const std::vector<std::string>& codigos) const {
        std::vector<std::pair<std::string, fx::Texto>> vs;
        for (const auto& c : codigos) vs.push_back({c, {{{"v"}}}});
        testkit::write_file(home.app_dir() / "biblias.dat", fx::container(vs));
    }
    testkit::ScopedAppHome home;
};

TEST_F(BibliaVersoes, VersaoDe) {
    instala({"ACF", "ALM1911", "ARA", "ARC", "AS21", "JFAA", "KJA", "NVI", "TB"});
    const std::pair<std::string, std::string> casos[] = {
        {"pt_acf", "ACF"},
        {"ACF", "ACF"},
        {"pt_pt_acf", "ACF"},
        {"pt_pt-acf", "ACF"},
        {"pt-pt_acf", "ARA"},  // "pt-" goes first, then "pt_acf" names nothing
        {"pt-nvi", "NVI"},
        {"acf_2017", "ACF"},
        {"almeida acf", "ACF"},
        {"Almeida Revista e Corrigida", "ARC"},
        {"Almeida Revista e Atualizada", "ARA"},
        {"Nova Versão Internacional", "NVI"},
        {"nova versao internacional", "NVI"},
        {"minvi", "ARA"},  // short aliases only as words
        {"versao1911", "ALM1911"},
        {"Almeida Século 21", "AS21"},
        {"João Ferreira de Almeida Atualizada", "JFAA"},
        {"King James Atualizada", "KJA"},
        {"pt_kjf", "ARA"},
        {"King James 1611", "ARA"},
        {"nova almeida nvi", "NVI"},  // NAA is named first but not installed
        {"NTLH", "ARA"},              // named, not installed
        {"", "ARA"},
        {"qualquer coisa", "ARA"},
    };
    for (const auto& [texto, codigo] : casos) EXPECT_EQ(biblia::versao_de(texto), codigo) << texto;
}

TEST_F(BibliaVersoes, InstalledVersionComesFirstInTableOrder) {
    instala({"NAA", "NVI"});
    EXPECT_EQ(biblia::versao_de("nova almeida nvi"), "NAA");
    EXPECT_EQ(biblia::versao_de("pt_acf"), "ARA");  // ACF absent
}

TEST_F(BibliaVersoes, EmptyStoreAlwaysGivesTheDefault) {
    for (const auto* t : {"pt_acf", "NVI", "pt_ara", ""}) EXPECT_EQ(biblia::versao_de(t), "ARA");
    EXPECT_EQ(biblia::versao_de_estrita("pt_ara"), Opt("ARA"));
    EXPECT_EQ(biblia::versao_de_estrita("pt_acf"), std::nullopt);
}

TEST_F(BibliaVersoes, Estrita) {
    instala({"ACF", "ARA"});
    const std::pair<std::string, Opt> casos[] = {
        {"pt_ara", "ARA"},
        {"ARA", "ARA"},
        {"ra", "ARA"},
        {"ara_2017", "ARA"},
        {"pt_pt_ara", "ARA"},
        {"pt-ara", std::nullopt},
        {"pt_kjf", std::nullopt},
        {"", std::nullopt},
        {"nada", std::nullopt},
        {"pt_acf", "ACF"},
        {"Almeida Revista e Atualizada", "ARA"},
        {"Revista e Atualizada (2ª ed.)", std::nullopt},
        {"NVI", std::nullopt},  // not installed, so the default without naming it
    };
    for (const auto& [texto, esperado] : casos) {
        EXPECT_EQ(biblia::versao_de_estrita(texto), esperado) << texto;
    }
}

TEST(BibliaVersoesSemLoja, SemTextoAndNames) {
    const std::pair<std::string, Opt> casos[] = {
        {"pt_kjf", "KJF"},
        {"KJF", "KJF"},
        {"King James Fiel", "KJF"},
        {"bíblia kj1611", "KJF"},
        {"bkj_2020", "KJF"},
        {"King James 1611", "KJF"},
        {"King James Atualizada", std::nullopt},
        {"pt_ara", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) {
        EXPECT_EQ(biblia::versao_sem_texto(texto), esperado) << texto;
    }
    EXPECT_EQ(biblia::nome_da_versao("ARA"), "Almeida Revista e Atualizada");
    EXPECT_EQ(biblia::nome_da_versao("NTLH"), "Nova Tradução na Linguagem de Hoje");
    EXPECT_EQ(biblia::nome_da_versao("ara"), "");
    EXPECT_EQ(biblia::nome_da_versao("KJF"), "");
    EXPECT_EQ(biblia::VERSOES.size(), 14u);
}

}  // namespace
