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

// The words of normalize(s); never an empty word.
std::vector<std::string> words(std::string_view s);

// NFKD with every combining mark dropped; case and all else kept.
std::string sem_acento(std::string_view s);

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

}  // namespace text
