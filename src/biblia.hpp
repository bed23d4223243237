// The Bible: the 66 books and written references to them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace biblia {

// A short constant list of names (at most four), usable in constant tables.
class Nomes {
  public:
    constexpr Nomes(std::initializer_list<std::string_view> nomes) {
        for (std::string_view n : nomes) nomes_[tamanho_++] = n;
    }
    constexpr const std::string_view* begin() const { return nomes_.data(); }
    constexpr const std::string_view* end() const { return nomes_.data() + tamanho_; }
    constexpr std::size_t size() const { return tamanho_; }
    constexpr std::string_view operator[](std::size_t i) const { return nomes_[i]; }

  private:
    std::array<std::string_view, 4> nomes_{};
    std::size_t tamanho_ = 0;
};

struct Livro {
    std::string_view nome;  // display name, e.g. "1 Coríntios"
    unsigned capitulos;
    Nomes falas;        // how the book is said: lower case, no accents, 1 to 3 words
    Nomes abreviacoes;  // written abbreviations, read only by livro_de
};

// The books in canonical order: book number n is LIVROS[n - 1].
extern const std::array<Livro, 66> LIVROS;

// One verse: book 1..66, chapter and verse counted from 1.
struct VersoRef {
    std::size_t livro = 0;
    std::size_t capitulo = 0;
    std::size_t verso = 0;
    friend bool operator==(const VersoRef&, const VersoRef&) = default;
};

// Most verses a single written reference may name.
inline constexpr std::size_t MAX_VERSOS_REFERENCIA = 200;

// Canonical decomposition, combining marks dropped, then lower case.
std::string sem_acento(std::string_view s);

// The book number (1..66) of a written book name or abbreviation ("1 Co", "Jó",
// "apoc"), or none.
std::optional<std::size_t> livro_de(std::string_view nome);

// The verses a written reference names ("João 3:16-18", "1 Co 13.4,7",
// "Salmos 23"), in the order written; empty when the text is not a reference.
// A reference without verses names verse 1 of the chapter.
std::vector<VersoRef> versos_da_referencia(std::string_view texto);

// The words of the text re-wrapped into balanced lines of at most n words
// (n = 0 counts as 1), joined by "\n".
std::string em_linhas(std::string_view texto, std::size_t n);

}  // namespace biblia
