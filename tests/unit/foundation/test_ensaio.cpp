#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/ensaio.hpp"

using ensaio::Momento;
using ensaio::Motivo;
using ensaio::Tipo;

namespace ensaio {
void PrintTo(const Motivo& m, std::ostream* os) {
    *os << m.nome() << "(" << m.desde << ")";
}
}  // namespace ensaio

namespace {

Momento em(const char* texto) {
    const auto m = ensaio::ler_data(texto);
    EXPECT_TRUE(m.has_value()) << texto;
    return m.value_or(Momento{});
}

TEST(Ensaio, MinutoDaSemana) {
    struct Case {
        const char* quando;
        uint16_t minuto;
    };
    const Case cases[] = {
        {"2024-05-06 00:00", 0},      // Monday
        {"2024-05-08 13:30", 3690},   // Wednesday
        {"2024-05-12 10:00", 9240},   // Sunday
        {"2024-05-12 23:59", 10079},  // Sunday
        {"2024-12-29 23:50", 10070},  // Sunday, end of the year
        {"2025-01-01 00:00", 2880},   // Wednesday
    };
    for (const auto& c : cases)
        EXPECT_EQ(ensaio::minuto_da_semana(em(c.quando)), c.minuto) << c.quando;
}

TEST(Ensaio, Motivo) {
    struct Case {
        bool ligado;
        const char* desde;  // as stored in the settings; nullptr: never set
        const char* agora;
        std::vector<uint16_t> cultos;
        std::optional<Motivo> esperado;
    };
    const Motivo ontem{Tipo::outro_dia, "ontem"};
    const Motivo horario{Tipo::horario, {}};
    const Motivo domingo{Tipo::domingo, {}};
    const std::vector<uint16_t> nenhum;
    const Case cases[] = {
        {false, "2024-05-01 10:00", "2024-05-12 10:00", nenhum, std::nullopt},
        {false, nullptr, "2024-05-12 10:00", {9240}, std::nullopt},
        {true, "2024-05-11 23:59", "2024-05-12 00:01", nenhum, ontem},
        {true, "2024-05-09 08:00", "2024-05-12 07:00", nenhum, Motivo{Tipo::outro_dia, "quinta"}},
        {true, "2024-05-06 23:00", "2024-05-12 01:00", nenhum, Motivo{Tipo::outro_dia, "segunda"}},
        {true, "2024-05-11 09:00", "2024-05-13 10:00", nenhum, Motivo{Tipo::outro_dia, "sábado"}},
        {true, "2024-05-05 09:00", "2024-05-12 01:00", nenhum, Motivo{Tipo::outro_dia, "05/05"}},
        {true, "2024-02-03 12:00", "2024-02-13 12:00", nenhum, Motivo{Tipo::outro_dia, "03/02"}},
        {true, "2023-12-31 12:00", "2024-01-01 00:00", {0}, ontem},  // before the time rules
        // Since today, or a date to come: only the time rules.
        {true, "2024-05-12 00:00", "2024-05-12 23:59", nenhum, std::nullopt},
        {true, "2024-05-12 09:00", "2024-05-12 09:00", nenhum, domingo},
        {true, "2024-06-01 09:00", "2024-05-12 09:00", nenhum, domingo},
        {true, " lixo ", "2024-05-12 09:00", nenhum, domingo},
        // No recorded time: the usual Sunday hours.
        {true, nullptr, "2024-05-12 08:29", nenhum, std::nullopt},
        {true, nullptr, "2024-05-12 08:30", nenhum, domingo},
        {true, nullptr, "2024-05-12 11:59", nenhum, domingo},
        {true, nullptr, "2024-05-12 12:00", nenhum, std::nullopt},
        {true, nullptr, "2024-05-12 17:29", nenhum, std::nullopt},
        {true, nullptr, "2024-05-12 17:30", nenhum, domingo},
        {true, nullptr, "2024-05-12 21:29", nenhum, domingo},
        {true, nullptr, "2024-05-12 21:30", nenhum, std::nullopt},
        {true, nullptr, "2024-05-11 10:00", nenhum, std::nullopt},
        // Recorded times, around the week, and the Sunday hours no longer apply.
        {true, nullptr, "2024-05-12 09:00", {9240}, horario},
        {true, nullptr, "2024-05-12 11:00", {9240}, horario},
        {true, nullptr, "2024-05-12 08:59", {9240}, std::nullopt},
        {true, nullptr, "2024-05-12 11:01", {9240}, std::nullopt},
        {true, nullptr, "2024-05-12 19:00", {9240}, std::nullopt},
        {true, nullptr, "2024-05-13 00:40", {10070}, horario},
        {true, nullptr, "2024-05-13 00:51", {10070}, std::nullopt},
        {true, nullptr, "2024-05-12 23:30", {20}, horario},
        {true, nullptr, "2024-05-08 14:20", {9240, 3690}, horario},
        {true, nullptr, "2024-05-12 10:00", {65535}, std::nullopt},  // 65535 % 10080 = 5055
    };
    for (const auto& c : cases) {
        const auto desde = c.desde ? ensaio::ler_data(c.desde) : std::nullopt;
        EXPECT_EQ(ensaio::motivo(c.ligado, desde, em(c.agora), c.cultos), c.esperado)
            << (c.desde ? c.desde : "-") << " / " << c.agora;
    }
}

TEST(Ensaio, NomeETexto) {
    const Motivo ontem{Tipo::outro_dia, "ontem"};
    const Motivo horario{Tipo::horario, {}};
    const Motivo domingo{Tipo::domingo, {}};
    EXPECT_EQ(ontem.nome(), "outro_dia");
    EXPECT_EQ(ontem.texto(), "O Modo Ensaio está ligado desde ontem.");
    EXPECT_EQ(horario.nome(), "horario");
    EXPECT_EQ(horario.texto(),
              "O Modo Ensaio está ligado no horário em que vocês costumam ter culto.");
    EXPECT_EQ(domingo.nome(), "domingo");
    EXPECT_EQ(domingo.texto(), "O Modo Ensaio está ligado num horário comum de culto.");
}

TEST(Ensaio, RegistrarCulto) {
    struct Case {
        std::vector<uint16_t> antes;
        uint16_t minuto;
        std::vector<uint16_t> depois;
    };
    std::vector<uint16_t> doze;
    for (uint16_t i = 0; i < 12; ++i) doze.push_back(static_cast<uint16_t>(i * 500));
    std::vector<uint16_t> doze_mais = {doze.begin() + 1, doze.end()};
    doze_mais.push_back(9000);
    const Case cases[] = {
        {{}, 9240, {9240}},
        {{9240}, 9270, {9270}},
        {{9240, 100}, 9270, {100, 9270}},
        {{9270, 100}, 9270, {100, 9270}},
        {{10070, 5000}, 20, {5000, 20}},  // 30 minutes apart around the week's end
        {{9240}, 9300, {9300}},           // exactly 60: replaced
        {{9240}, 9301, {9240, 9301}},     // 61: kept
        {{9200, 9300, 1}, 9250, {1, 9250}},
        {{}, 10085, {5}},         // taken modulo a week
        {doze, 9000, doze_mais},  // a 13th time drops the oldest
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> cultos = c.antes;
        ensaio::registrar_culto(cultos, c.minuto);
        EXPECT_EQ(cultos, c.depois) << c.minuto;
    }
}

TEST(Ensaio, LerEEscreverData) {
    struct Case {
        const char* texto;
        std::optional<const char*> escrito;  // the same moment written back
    };
    const Case cases[] = {
        {"2024-05-12 09:31", "2024-05-12 09:31"},
        {"  2024-05-12 09:31\n", "2024-05-12 09:31"},
        {"2024-5-2 9:05", "2024-05-02 09:05"},
        {"2024-02-29 23:59", "2024-02-29 23:59"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2024-05-12", std::nullopt},
        {"2024-05-12 09:31:00", std::nullopt},
        {"2024-05-12T09:31", std::nullopt},
        {"2024-05-12 09:31x", std::nullopt},
        {"2023-02-29 10:00", std::nullopt},
        {"2024-13-01 10:00", std::nullopt},
        {"2024-05-12 24:00", std::nullopt},
        {"2024-05-12 10:60", std::nullopt},
        {"24-05-12 10:00", std::nullopt},
        {"2024-05-12 -1:00", std::nullopt},
        {"2024-005-12 10:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = ensaio::ler_data(c.texto);
        ASSERT_EQ(m.has_value(), c.escrito.has_value()) << c.texto;
        if (m) {
            EXPECT_EQ(ensaio::escrever_data(*m), *c.escrito);
        }
    }
}

TEST(Ensaio, MomentoLocal) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 12;
    tm.tm_hour = 9;
    tm.tm_min = 31;
    tm.tm_sec = 59;
    tm.tm_isdst = -1;
    const auto t =
        std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
    EXPECT_EQ(ensaio::escrever_data(ensaio::momento_local(t)), "2024-05-12 09:31");
}

}  // namespace
