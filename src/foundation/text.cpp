#include "foundation/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace text {
namespace {

const icu::Normalizer2& nfkd() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKDInstance(status);
    }();
    return *instance;
}

bool is_mark(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

bool is_alphanumeric(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

const icu::Normalizer2& nfd() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFDInstance(status);
    }();
    return *instance;
}

const icu::Normalizer2& nfc_form() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        return icu::Normalizer2::getNFCInstance(status);
    }();
    return *instance;
}

icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

icu::UnicodeString decompose(const icu::UnicodeString& u, const icu::Normalizer2& form = nfkd()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = form.normalize(u, status);
    return U_SUCCESS(status) ? out : u;
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

std::string without_marks(const icu::UnicodeString& d, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    for (int32_t i = 0; i < d.length();) {
        const UChar32 c = d.char32At(i);
        i += U16_LENGTH(c);
        if (!is_mark(c)) append_utf8(out, c);
    }
    return out;
}

// normalize()'s output: letters and digits as they come, any run of other characters
// one blank between words, none at either end.
class Words {
  public:
    explicit Words(std::size_t reserve) { out_.reserve(reserve); }
    void letter(UChar32 c) {
        if (pending_blank_) out_ += ' ';
        pending_blank_ = false;
        append_utf8(out_, c);
    }
    void other() { pending_blank_ = !out_.empty(); }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool pending_blank_ = false;
};

// What normalize() makes of each code point below U+0250 (the Latin letters, digits and
// signs), taken alone: for these, lower-casing knows no context and the decomposition's
// reordering moves only marks, which are dropped, so a text of them normalizes piece by
// piece.
struct LatinPiece {
    uint8_t size = 0;
    char32_t chars[4] = {};  // 0: not alphanumeric, a break between words
};
constexpr UChar32 kLatinEnd = 0x250;

const std::array<LatinPiece, kLatinEnd>& latin_pieces() {
    static const std::array<LatinPiece, kLatinEnd> table = [] {
        std::array<LatinPiece, kLatinEnd> out{};
        for (UChar32 c = 0; c < kLatinEnd; ++c) {
            icu::UnicodeString u(c);
            u.toLower(icu::Locale::getRoot());
            const icu::UnicodeString d = decompose(u);
            LatinPiece& piece = out[static_cast<std::size_t>(c)];
            for (int32_t i = 0; i < d.length();) {
                const UChar32 x = d.char32At(i);
                i += U16_LENGTH(x);
                if (is_mark(x)) continue;
                // Never so long for these code points; the check keeps the table honest.
                if (piece.size == std::size(piece.chars)) std::abort();
                piece.chars[piece.size++] = is_alphanumeric(x) ? static_cast<char32_t>(x) : 0;
            }
        }
        return out;
    }();
    return table;
}

}  // namespace

namespace detail {

std::string normalize_icu(std::string_view s) {
    icu::UnicodeString u = from_utf8(s);
    u.toLower(icu::Locale::getRoot());
    const icu::UnicodeString d = decompose(u);
    Words out(s.size());
    for (int32_t i = 0; i < d.length();) {
        const UChar32 c = d.char32At(i);
        i += U16_LENGTH(c);
        if (is_mark(c)) continue;
        if (is_alphanumeric(c)) {
            out.letter(c);
        } else {
            out.other();
        }
    }
    return out.take();
}

}  // namespace detail

std::string normalize(std::string_view s) {
    const auto& pieces = latin_pieces();
    Words out(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c = p[i];
        if (c < 0x80) {
            ++i;
        } else {
            U8_NEXT(p, i, len, c);
            // Other scripts, and malformed text, take the whole ICU path.
            if (c < 0 || c >= kLatinEnd) return detail::normalize_icu(s);
        }
        const LatinPiece& piece = pieces[static_cast<std::size_t>(c)];
        for (uint8_t k = 0; k < piece.size; ++k) {
            const char32_t x = piece.chars[k];
            if (x != 0) {
                out.letter(static_cast<UChar32>(x));
            } else {
                out.other();
            }
        }
    }
    return out.take();
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    const std::string n = normalize(s);
    std::size_t start = 0;
    while (start < n.size()) {
        std::size_t end = n.find(' ', start);
        if (end == std::string::npos) end = n.size();
        if (end > start) out.emplace_back(n, start, end - start);
        start = end + 1;
    }
    return out;
}

std::string sem_acento(std::string_view s) {
    return without_marks(decompose(from_utf8(s)), s.size());
}

std::string sem_acento_canonico(std::string_view s) {
    return without_marks(decompose(from_utf8(s), nfd()), s.size());
}

std::string nfc(std::string s) {
    const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    if (nfc_form().isNormalizedUTF8(piece, status) || U_FAILURE(status)) return s;
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc_form().normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : s;
}

void append_code_points(std::u32string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    append_code_points(out, s);
    return out;
}

std::string lower(std::string_view s) {
    icu::UnicodeString u = from_utf8(s);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

double ratio(std::string_view a, std::string_view b) {
    thread_local std::u32string ca, cb;
    thread_local std::vector<uint32_t> prev, cur;
    ca = code_points(a);
    cb = code_points(b);
    const std::size_t la = ca.size(), lb = cb.size();
    if (la == 0 || lb == 0) return ratio_of(la, lb, 0);
    // A common prefix and suffix belong to every longest common subsequence.
    std::size_t head = 0;
    while (head < la && head < lb && ca[head] == cb[head]) ++head;
    std::size_t tail = 0;
    while (tail < la - head && tail < lb - head && ca[la - 1 - tail] == cb[lb - 1 - tail]) ++tail;
    const std::size_t ma = la - head - tail, mb = lb - head - tail;
    // Two rows of 32-bit counters: a common subsequence may exceed 65,535.
    prev.assign(mb + 1, 0);
    cur.assign(mb + 1, 0);
    for (std::size_t i = 0; i < ma; ++i) {
        const char32_t x = ca[head + i];
        cur[0] = 0;
        for (std::size_t j = 0; j < mb; ++j) {
            cur[j + 1] = x == cb[head + j] ? prev[j] + 1 : std::max(cur[j], prev[j + 1]);
        }
        std::swap(prev, cur);
    }
    return ratio_of(la, lb, head + tail + prev[mb]);
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (char32_t c : code_points(s)) append_utf8(out, static_cast<UChar32>(c));
    return out;
}

std::string utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c <= 0x10FFFF && !U_IS_SURROGATE(c)) append_utf8(out, static_cast<UChar32>(c));
    }
    return out;
}

bool is_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alpha(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) &
            (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
bool is_upper(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lower(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

namespace {

// Length of the code point starting at byte i (ill-formed bytes count one each).
struct Next {
    char32_t c;
    std::size_t len;
};
Next next_at(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t len = static_cast<int32_t>(s.size());
    int32_t j = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(p, j, len, c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(j) - i};
}
Next prev_at(std::string_view s, std::size_t end) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t j = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(p, 0, j, c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), end - static_cast<std::size_t>(j)};
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const Next n = next_at(s, b);
        if (!is_space(n.c)) break;
        b += n.len;
    }
    while (e > b) {
        const Next n = prev_at(s, e);
        if (!is_space(n.c)) break;
        e -= n.len;
    }
    return s.substr(b, e - b);
}

std::u32string_view trim(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        const Next n = next_at(s, i);
        if (is_space(n.c)) {
            if (in_word) out.emplace_back(s.substr(start, i - start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = i;
        }
        i += n.len;
    }
    if (in_word) out.emplace_back(s.substr(start));
    return out;
}

}  // namespace text
