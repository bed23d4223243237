// A Bible passage on Holyrics, read aloud: the reading slides rebuilt from the Bible
// store exactly as Holyrics cuts and groups its verses, and the projection of a cited
// verse with the rest of its chapter.
//
//     auto built = holyrics::sync::verse_slides(client, presentation, cut_limit);
//     if (!built) log(built.error().motivo);   // a Portuguese reason
//     auto shown = holyrics::sync::show_verses(client, 43, 3, 16, 36);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/holyrics.hpp"

namespace holyrics {

// The reading slides of a passage, one ParteLeitura per slide.
struct VerseSlides {
    std::vector<song::Slide> slides;
    std::vector<ParteLeitura> parts;
    std::string version;  // the Bible version code used
    std::string tab;      // Holyrics' "tab_version_1", empty when absent
    // The cut limit worked out from what Holyrics shows, when one was.
    std::optional<uint64_t> limit_found;
    bool whole_chapter = false;
};

// Why the slides of a passage could not be built.
struct SemSlides {
    std::string motivo;  // in Portuguese
    // Holyrics' failure when it did not answer: the passage itself may be fine.
    std::optional<HolyricsError> sem_resposta;
};

// A verse id as Holyrics takes it: book (2 digits), chapter (3), verse (3), 43003016.
std::string id_verso(uint32_t livro, uint32_t cap, uint32_t verso);

// Characters (Unicode scalar values) of a UTF-8 text.
uint64_t letras(std::string_view text);

namespace sync {

// Rebuilds the slides of the Bible passage `p` shows, trying `cut_limit` (0: none) among
// the cut limits. Bible settings that Holyrics refuses count as none; settings it does
// not answer for leave the passage unbuilt, as a guess could cut it wrongly.
std::expected<VerseSlides, SemSlides> verse_slides(const HolyricsClient& client,
                                                   const Presentation& p, uint64_t cut_limit);

// Shows the verses `verso` to `ultimo` (at most 100) of a chapter on Holyrics, falling
// back to the single verse when the list form is refused. ProPresenter cannot.
Resultado<void> show_verses(const HolyricsClient& client, uint32_t livro, uint32_t cap,
                            uint32_t verso, uint32_t ultimo);

}  // namespace sync
}  // namespace holyrics
