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

// Similarity 0..100 by the longest common subsequence of code points.
double ratio(std::string_view a, std::string_view b);

// The similarity ratio() gives two texts of la and lb characters whose longest
// common subsequence is lcs characters long.
double ratio_of(std::size_t la, std::size_t lb, std::size_t lcs);

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// s with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The code points of s (ill-formed sequences read as U+FFFD).
std::u32string code_points(std::string_view s);

}  // namespace text
