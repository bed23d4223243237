// Text helpers: every comparison of words in the program goes through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Lower case (full mapping), NFKD, marks dropped, every character that is not
// alphanumeric turned into a blank, blanks collapsed and trimmed.
std::string normalize(std::string_view s);

namespace detail {
// normalize() through ICU alone; normalize() itself takes a table for Latin text.
std::string normalize_icu(std::string_view s);
}  // namespace detail

// The words of normalize(s); never an empty word.
std::vector<std::string> words(std::string_view s);

// NFKD with every combining mark dropped; case and all else kept.
std::string sem_acento(std::string_view s);

// Canonical decomposition (NFD) with every combining mark dropped: unlike
// sem_acento, compatibility characters such as "ª" or "ﬁ" stay as they are.
std::string sem_acento_canonico(std::string_view s);

// Canonical composition (NFC): a letter and its combining accents become the one
// precomposed character where Unicode has it. Text already composed comes back unchanged.
std::string nfc(std::string s);

// Full Unicode lower-case mapping (root locale), nothing else changed.
std::string lower(std::string_view s);

// Similarity 0..100 by the longest common subsequence of code points.
double ratio(std::string_view a, std::string_view b);

// The similarity ratio() gives two texts of la and lb characters whose longest
// common subsequence is lcs characters long.
inline double ratio_of(std::size_t la, std::size_t lb, std::size_t lcs) {
    if (la + lb == 0) return 100.0;
    if (la == 0 || lb == 0) return 0.0;
    const double l = static_cast<double>(lcs);
    const double total = static_cast<double>(la + lb);
    return 100.0 * (1.0 - (total - 2.0 * l) / total);
}

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// s with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The code points of s (ill-formed sequences read as U+FFFD).
std::u32string code_points(std::string_view s);

// Appends the code points of s to out (ill-formed sequences read as U+FFFD).
void append_code_points(std::u32string& out, std::string_view s);

// UTF-8 of the code points (surrogates and values past U+10FFFF are skipped).
std::string utf8(std::u32string_view s);

// Character classes of the Unicode properties: White_Space; Alphabetic; numeric
// (general categories Nd, Nl, No); Uppercase; Lowercase (which holds "ª" and "º").
bool is_space(char32_t c);
bool is_alpha(char32_t c);
bool is_numeric(char32_t c);
bool is_upper(char32_t c);
bool is_lower(char32_t c);
inline bool is_alnum(char32_t c) {
    return is_alpha(c) || is_numeric(c);
}

// s without White_Space characters at both ends.
std::string_view trim(std::string_view s);
std::u32string_view trim(std::u32string_view s);

// The pieces of s between runs of White_Space characters; never an empty piece.
std::vector<std::string> split_ws(std::string_view s);

}  // namespace text
