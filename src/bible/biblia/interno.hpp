// What the store shares with the verse-slide cut: opening a version together
// with the load it came from, and the cache of running slide indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bible/biblia.hpp"

namespace biblia::interno {

// An opened version and the number of the (re)load attempt it was read under.
struct Aberta {
    std::shared_ptr<const TextoVersao> texto;
    std::uint64_t geracao = 0;
};

std::optional<Aberta> abrir(std::string_view versao);

// Inflates and reads one version's compressed bytes; none when the stream, its
// JSON or its shape is bad, or when it would build more than a version may.
std::shared_ptr<const TextoVersao> ler_versao(std::string_view comprimido);

// The check every look-up starts with: reloads the store when the file found on
// disk is not the one loaded (which also drops the running indexes).
void verificar();

// Takes in at once every change to the search folders made before the call, which
// the check otherwise sees a moment later (when the folder watch has read it).
void vigia_em_dia();

std::shared_ptr<const Indice> indice_guardado(std::string_view versao, std::size_t limite);

// Keeps an index built from a version opened under `geracao`; an index built
// from a file that has been reloaded since is not kept.
void guardar_indice(std::string_view versao, std::size_t limite,
                    std::shared_ptr<const Indice> indice, std::uint64_t geracao);

// One candidate of limit discovery: distance between the slide shown and the
// verse's position under the limit.
struct Candidato {
    std::uint64_t distancia = 0;
    std::size_t limite = 0;
};

// The acceptance rule of limit discovery: the nearest candidate (ties to the
// smaller limit) is accepted when it is at most 400 slides off and alone or
// clearly ahead (the second at least 4 times as far, counting 0 as 1).
std::pair<bool, std::size_t> escolher_limite(std::vector<Candidato> candidatos);

}  // namespace biblia::interno
