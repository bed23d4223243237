#include "foundation/ensaio.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace ensaio {
namespace {

using namespace std::chrono;

constexpr uint16_t kHora = 60;

uint16_t distancia(uint16_t a, uint16_t b) {
    const uint16_t d = static_cast<uint16_t>((a > b ? a - b : b - a) % kMinutosNaSemana);
    return std::min<uint16_t>(d, kMinutosNaSemana - d);
}

// 0 for Monday up to 6 for Sunday.
unsigned indice_do_dia(local_days d) {
    return (weekday(d).c_encoding() + 6) % 7;
}

// Reads 1 to `max` digits at `pos` and moves past them.
std::optional<int> numero(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
    std::size_t fim = pos;
    while (fim < s.size() && fim - pos < max && s[fim] >= '0' && s[fim] <= '9') ++fim;
    if (fim - pos < min) return std::nullopt;
    int n = 0;
    std::from_chars(s.data() + pos, s.data() + fim, n);
    pos = fim;
    return n;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string Motivo::nome() const {
    switch (tipo) {
        case Tipo::outro_dia:
            return "outro_dia";
        case Tipo::horario:
            return "horario";
        case Tipo::domingo:
            return "domingo";
    }
    return {};
}

std::string Motivo::texto() const {
    switch (tipo) {
        case Tipo::outro_dia:
            return "O Modo Ensaio está ligado desde " + desde + ".";
        case Tipo::horario:
            return "O Modo Ensaio está ligado no horário em que vocês costumam ter culto.";
        case Tipo::domingo:
            return "O Modo Ensaio está ligado num horário comum de culto.";
    }
    return {};
}

Momento momento_local(system_clock::time_point t) {
    const std::time_t secs = system_clock::to_time_t(floor<seconds>(t));
    std::tm tm{};
    localtime_r(&secs, &tm);
    const local_days dia{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday};
    return dia + hours(tm.tm_hour) + minutes(tm.tm_min);
}

uint16_t minuto_da_semana(Momento m) {
    const local_days dia = floor<days>(m);
    const auto minuto_do_dia = duration_cast<minutes>(m - dia).count();
    return static_cast<uint16_t>(indice_do_dia(dia) * 1440 + minuto_do_dia);
}

void registrar_culto(std::vector<uint16_t>& cultos, uint16_t minuto) {
    minuto %= kMinutosNaSemana;
    std::erase_if(cultos, [&](uint16_t c) { return distancia(c, minuto) <= kHora; });
    cultos.push_back(minuto);
    if (cultos.size() > kMaxCultos) {
        cultos.erase(cultos.begin(),
                     cultos.begin() + static_cast<std::ptrdiff_t>(cultos.size() - kMaxCultos));
    }
}

std::optional<Motivo> motivo(bool ligado, std::optional<Momento> desde, Momento agora,
                             const std::vector<uint16_t>& cultos) {
    if (!ligado) return std::nullopt;
    const local_days hoje = floor<days>(agora);
    if (desde && floor<days>(*desde) < hoje) {
        static constexpr std::array<const char*, 7> kDias = {
            "segunda", "terça", "quarta", "quinta", "sexta", "sábado", "domingo"};
        const local_days dia = floor<days>(*desde);
        const auto passados = (hoje - dia).count();
        std::string texto;
        if (passados == 1) {
            texto = "ontem";
        } else if (passados < 7) {
            texto = kDias[indice_do_dia(dia)];
        } else {
            const year_month_day ymd(dia);
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02u/%02u", static_cast<unsigned>(ymd.day()),
                          static_cast<unsigned>(ymd.month()));
            texto = buf;
        }
        return Motivo{Tipo::outro_dia, texto};
    }
    const uint16_t m = minuto_da_semana(agora);
    if (!cultos.empty()) {
        for (uint16_t c : cultos) {
            if (distancia(c, m) <= kHora) return Motivo{Tipo::horario, {}};
        }
        return std::nullopt;
    }
    const bool domingo = indice_do_dia(hoje) == 6;
    const auto minuto_do_dia = m % 1440;
    const bool manha = minuto_do_dia >= 510 && minuto_do_dia < 720;
    const bool noite = minuto_do_dia >= 1050 && minuto_do_dia < 1290;
    if (domingo && (manha || noite)) return Motivo{Tipo::domingo, {}};
    return std::nullopt;
}

std::optional<Momento> ler_data(std::string_view texto) {
    constexpr std::string_view kBrancos = " \t\n\r\f\v";
    const std::size_t ini = texto.find_first_not_of(kBrancos);
    if (ini == std::string_view::npos) return std::nullopt;
    const std::string_view s = texto.substr(ini, texto.find_last_not_of(kBrancos) - ini + 1);
    std::size_t pos = 0;
    const auto ano = numero(s, pos, 4, 4);
    if (!ano || !literal(s, pos, '-')) return std::nullopt;
    const auto mes = numero(s, pos, 1, 2);
    if (!mes || !literal(s, pos, '-')) return std::nullopt;
    const auto dia = numero(s, pos, 1, 2);
    if (!dia || !literal(s, pos, ' ')) return std::nullopt;
    const auto hora = numero(s, pos, 1, 2);
    if (!hora || !literal(s, pos, ':')) return std::nullopt;
    const auto minuto = numero(s, pos, 1, 2);
    if (!minuto || pos != s.size()) return std::nullopt;
    const year_month_day data{year(*ano), month(static_cast<unsigned>(*mes)),
                              day(static_cast<unsigned>(*dia))};
    if (!data.ok() || *hora > 23 || *minuto > 59) return std::nullopt;
    return local_days(data) + hours(*hora) + minutes(*minuto);
}

std::string escrever_data(Momento m) {
    const local_days dia = floor<days>(m);
    const year_month_day ymd(dia);
    const auto resto = duration_cast<minutes>(m - dia).count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(resto / 60), static_cast<int>(resto % 60));
    return buf;
}

}  // namespace ensaio
