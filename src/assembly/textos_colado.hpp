// Splitting what the operator pasted into the service builder: the liturgy for
// the analysis and the loose text blocks (often a run of WhatsApp messages).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/montar_analise.hpp"

namespace textos {

// Whether the text looks like the date and time of a WhatsApp message.
bool parece_data_hora(std::string_view s);

// The message after a WhatsApp header ("[12/03/2024, 19:45:10] Fulano: ..." or
// "12/03/2024 19:45 - Fulano: ..."), or nothing when the line has none.
std::optional<std::string> cabecalho_whats(std::string_view linha);

// Closes the block being collected: it joins the finished blocks only when it
// holds more than 2 letters; atual is emptied either way.
void fechar_bloco(std::vector<std::string>& atual, std::vector<std::string>& blocos);

// The blocks of a text: one per message when it holds WhatsApp headers, else
// pieces separated by two or more blank lines.
std::vector<std::string> separar(std::string_view texto);

// Whether the block reads as a liturgy against the song library.
bool eh_liturgia(std::string_view bloco, std::span<const montar::Musica> biblioteca);

struct Separado {
    std::string liturgia;
    std::vector<std::string> textos;
};

// The pasted text split into the liturgy and loose texts; with so_textos every
// block is a text.
Separado separar_colado(std::string_view colado, std::span<const montar::Musica> biblioteca,
                        bool so_textos);

}  // namespace textos
