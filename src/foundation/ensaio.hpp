// Rehearsal mode's reminder: whether to warn that it is still on, and the record of the
// times at which the congregation's services usually happen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ensaio {

// A local date and time, to the minute.
using Momento = std::chrono::local_time<std::chrono::minutes>;

inline constexpr uint16_t kMinutosNaSemana = 10080;
inline constexpr std::size_t kMaxCultos = 12;

enum class Tipo { outro_dia, horario, domingo };

// Why to warn now.
struct Motivo {
    Tipo tipo;
    std::string desde;  // "outro_dia" only: "ontem", a weekday or "%d/%m"

    // The name given to the pages: "outro_dia", "horario" or "domingo".
    std::string nome() const;
    // The sentence to show.
    std::string texto() const;

    bool operator==(const Motivo&) const = default;
};

// The local date and time of an instant (seconds dropped).
Momento momento_local(std::chrono::system_clock::time_point t);

// Monday 00:00 is 0, Sunday 23:59 is 10,079.
uint16_t minuto_da_semana(Momento m);

// Records a service time: times within 60 minutes of it (around the week) are
// replaced, it goes to the end, and only the newest 12 are kept.
void registrar_culto(std::vector<uint16_t>& cultos, uint16_t minuto);

// The reason to warn, if any: rehearsal mode on since an earlier day; now within an
// hour of a recorded service time; or, with none recorded, the usual Sunday hours.
std::optional<Motivo> motivo(bool ligado, std::optional<Momento> desde, Momento agora,
                             const std::vector<uint16_t>& cultos);

// Reads "%Y-%m-%d %H:%M" (surrounding whitespace ignored); none unless all of it fits.
std::optional<Momento> ler_data(std::string_view texto);

// Writes "%Y-%m-%d %H:%M", the form `ler_data` reads.
std::string escrever_data(Momento m);

}  // namespace ensaio
