#include "lyrics/matcher.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/text.hpp"

namespace matcher {
namespace detail {

void Joined::clear() {
    chars.clear();
    starts.clear();
}

void Joined::push(std::string_view word) {
    if (!starts.empty()) chars.push_back(U' ');
    starts.push_back(chars.size());
    text::append_code_points(chars, word);
}

std::size_t Joined::end_of(std::size_t e) const {
    if (e == 0) return 0;
    return e >= starts.size() ? chars.size() : starts[e] - 1;
}

std::u32string_view Joined::tail(std::size_t k) const {
    const std::u32string_view all(chars);
    if (k == 0) return all.substr(all.size());
    return all.substr(starts[starts.size() - std::min(k, starts.size())]);
}

void Pattern::build(std::u32string_view query) {
    len_ = query.size();
    blocks_ = std::max<std::size_t>(1, (len_ + 63) / 64);
    ascii_.fill(0);
    other_.clear();
    // Mask 0 stays all zeros; each distinct character takes the next one, and there
    // are at most len_ of them.
    masks_.assign((len_ + 1) * blocks_, 0);
    uint32_t used = 1;
    for (std::size_t i = 0; i < len_; ++i) {
        const char32_t c = query[i];
        uint32_t* slot = nullptr;
        if (c < ascii_.size()) {
            slot = &ascii_[c];
        } else {
            auto it = std::ranges::find(other_, c, &std::pair<char32_t, uint32_t>::first);
            if (it == other_.end()) it = other_.insert(it, {c, 0});
            slot = &it->second;
        }
        if (*slot == 0) *slot = used++;
        masks_[*slot * blocks_ + i / 64] |= uint64_t{1} << (i % 64);
    }
    first_.fill(0);
    for (const char32_t c : query) {
        if (c < first_.size()) first_[c] = masks_[ascii_[c] * blocks_];
    }
}

uint32_t Pattern::other(char32_t c) const {
    const auto it = std::ranges::find(other_, c, &std::pair<char32_t, uint32_t>::first);
    return it == other_.end() ? 0 : it->second;
}

void Tails::reset(const Joined& words) {
    heard = &words;
    built.assign(words.count() + 1, false);
    if (patterns.size() < built.size()) patterns.resize(built.size());
}

const Pattern& Tails::of(std::size_t k) {
    if (!built[k]) {
        patterns[k].build(heard->tail(k));
        built[k] = true;
    }
    return patterns[k];
}

}  // namespace detail

namespace {

using detail::Joined;
using detail::Pattern;
using detail::Scratch;

// Set bits of x. Without a popcnt instruction in the baseline target, std::popcount
// becomes a library call that costs more than this.
inline std::size_t ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// Longest common subsequence of a pattern and a text fed in pieces, by the
// bit-parallel method: bit i of the state is 0 where pattern character i is
// matched; each text character updates all bits at once.
class Lcs {
  public:
    Lcs(const Pattern& p, std::vector<uint64_t>& bits) : p_(p), bits_(bits) {}

    void start() {
        one_ = ~uint64_t{0};
        if (p_.blocks() > 1) bits_.assign(p_.blocks(), ~uint64_t{0});
    }

    // Small enough to be inlined into the window loops, where most patterns fit one block.
    void feed(std::u32string_view text) {
        if (p_.blocks() != 1) return feed_blocks(text);
        uint64_t v = one_;
        for (const char32_t c : text) {
            const uint64_t m = p_.first_block(c);
            v = (v + (v & m)) | (v & ~m);
        }
        one_ = v;
    }

    void feed_blocks(std::u32string_view text) {
        for (const char32_t c : text) {
            const uint64_t* m = p_.mask(c);
            if (m == nullptr) continue;
            uint64_t carry = 0;
            for (std::size_t b = 0; b < p_.blocks(); ++b) {
                const uint64_t v = bits_[b];
                const uint64_t u = v & m[b];
                const uint64_t sum = v + u;
                const uint64_t total = sum + carry;
                carry = (sum < v || total < sum) ? 1 : 0;
                bits_[b] = total | (v & ~m[b]);
            }
        }
    }

    // The state: the pattern's blocks() words, bit i clear where character i is matched.
    void save(uint64_t* out) const {
        if (p_.blocks() == 1) {
            out[0] = one_;
            return;
        }
        std::copy(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(p_.blocks()), out);
    }

    std::size_t length() const {
        const std::size_t n = p_.size();
        std::size_t zeros = 0;
        for (std::size_t b = 0; b < p_.blocks(); ++b) {
            const uint64_t v = p_.blocks() == 1 ? one_ : bits_[b];
            const std::size_t bits = std::min<std::size_t>(64, n - std::min(n, b * 64));
            const uint64_t valid = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
            zeros += ones(~v & valid);
        }
        return zeros;
    }

  private:
    const Pattern& p_;
    std::vector<uint64_t>& bits_;
    uint64_t one_ = 0;
};

// A window's score, text::ratio_of(la, lb, common), worked out on demand.
struct Score {
    std::size_t la, lb, common;

    double value() const { return text::ratio_of(la, lb, common); }
    // True when value() < best by more than any rounding: the score is 200 common /
    // (la + lb) but for rounding (and 100 when both lengths are 0).
    bool clearly_below(double best) const {
        if (la + lb == 0) return false;
        return 200.0 * static_cast<double>(common) < (best - 1e-6) * static_cast<double>(la + lb);
    }
};

// Every window from start `first` on, by start, then length: the windows of one start
// share their beginning, so its text is fed to the common-subsequence pass once, and
// each window's Score is handed to `visit(i, start, end, score)` (`i` is the length's
// index in `lengths`).
template <class Visit>
void each_window(const Pattern& query, const Joined& slide,
                 const std::array<std::size_t, 4>& lengths, std::size_t count, std::size_t first,
                 Scratch& scratch, Visit&& visit) {
    const std::size_t m = slide.count();
    Lcs lcs(query, scratch.bits);
    for (std::size_t s = first; s + lengths[0] <= m; ++s) {
        lcs.start();
        std::size_t pos = m == 0 ? 0 : slide.starts[s];
        const std::size_t begin = pos;
        for (std::size_t i = 0; i < count && s + lengths[i] <= m; ++i) {
            const std::size_t e = s + lengths[i];
            const std::size_t stop = std::max(slide.end_of(e), begin);
            lcs.feed(std::u32string_view(slide.chars).substr(pos, stop - pos));
            pos = stop;
            visit(i, s, e, Score{query.size(), stop - begin, lcs.length()});
        }
    }
}

// The search without a from position, choosing as it goes: the best score, then the
// latest end, then the window generated first (by length, then start: the shortest
// of those ending there).
Match search_anywhere(const Pattern& query, const Joined& slide,
                      const std::array<std::size_t, 4>& lengths, std::size_t count,
                      Scratch& scratch) {
    std::optional<Match> chosen;
    std::size_t chosen_length = 0;
    each_window(query, slide, lengths, count, 0, scratch,
                [&](std::size_t i, std::size_t s, std::size_t e, const Score& score) {
                    // Most windows score clearly below the best so far, which shows
                    // without the division.
                    if (chosen && score.clearly_below(chosen->score)) return;
                    const double value = score.value();
                    const bool better =
                        !chosen || value > chosen->score ||
                        (value == chosen->score &&
                         (e > chosen->end || (e == chosen->end && i < chosen_length)));
                    if (better) {
                        chosen = Match{value, s, e};
                        chosen_length = i;
                    }
                });
    return chosen.value_or(Match{});
}

// The window search of match_words on prepared words: the query is a pattern of
// n words, the slide's words are joined.
Match search(const Pattern& query, std::size_t n, const Joined& slide,
             std::optional<std::size_t> from, Scratch& scratch) {
    const std::size_t m = slide.count();
    std::array<std::size_t, 4> lengths{};
    std::size_t count = 0;
    const std::size_t shortest = n >= 2 ? n - 1 : 1;
    const std::size_t longest = n + (from ? 2 : 1);
    for (std::size_t l = shortest; l <= longest; ++l) {
        const std::size_t len = std::min(l, m);
        if (count == 0 || lengths[count - 1] != len) lengths[count++] = len;
    }

    if (!from) return search_anywhere(query, slide, lengths, count, scratch);

    // Scores by length and start; a window that does not count stays NaN.
    const std::size_t stride = m + 1;
    scratch.scores.assign(count * stride, std::numeric_limits<double>::quiet_NaN());
    const std::size_t first = *from >= lengths[count - 1] ? *from - lengths[count - 1] + 1 : 0;
    each_window(query, slide, lengths, count, first, scratch,
                [&](std::size_t i, std::size_t s, std::size_t e, const Score& score) {
                    if (e > *from) scratch.scores[i * stride + s] = score.value();
                });

    // The recorded windows, in the order the search generates them: by length, then start.
    struct Window {
        double score;
        std::size_t start, end;
    };
    auto each = [&](auto&& visit) {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t s = 0; s + lengths[i] <= m; ++s) {
                const double score = scratch.scores[i * stride + s];
                if (!std::isnan(score)) visit(Window{score, s, s + lengths[i]});
            }
        }
    };
    std::optional<double> best;
    each([&](const Window& w) { best = std::max(best.value_or(w.score), w.score); });
    if (!best) return {};

    // Forward: the earliest end among the good windows, then the higher score.
    std::optional<Window> chosen;
    each([&](const Window& w) {
        if (w.score < *best - 3) return;
        if (!chosen || w.end < chosen->end || (w.end == chosen->end && w.score > chosen->score))
            chosen = w;
    });
    return {chosen->score, chosen->start, chosen->end};
}

}  // namespace

namespace detail {

void Suffixes::build(std::u32string_view text) {
    reversed_.assign(text.rbegin(), text.rend());
    pattern_.build(reversed_);
}

void Suffixes::compare(std::u32string_view reversed_slide, Scratch& scratch,
                       uint64_t* state) const {
    Lcs lcs(pattern_, scratch.bits);
    lcs.start();
    lcs.feed(reversed_slide);
    lcs.save(state);
}

void Suffixes::compare_many(std::span<const std::u32string_view> reversed_slides, Scratch& scratch,
                            std::span<uint64_t* const> states) const {
    if (pattern_.blocks() != 1 || reversed_slides.size() != 4) {
        for (std::size_t j = 0; j < reversed_slides.size(); ++j)
            compare(reversed_slides[j], scratch, states[j]);
        return;
    }
    // Four passes side by side: each character's update waits on the previous one of
    // its own pass only, so the four overlap.
    std::size_t shortest = reversed_slides[0].size();
    for (const auto& r : reversed_slides) shortest = std::min(shortest, r.size());
    auto step = [this](uint64_t& v, char32_t c) {
        const uint64_t m = pattern_.first_block(c);
        v = (v + (v & m)) | (v & ~m);
    };
    const char32_t* r0 = reversed_slides[0].data();
    const char32_t* r1 = reversed_slides[1].data();
    const char32_t* r2 = reversed_slides[2].data();
    const char32_t* r3 = reversed_slides[3].data();
    uint64_t v[4] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    for (std::size_t i = 0; i < shortest; ++i) {
        step(v[0], r0[i]);
        step(v[1], r1[i]);
        step(v[2], r2[i]);
        step(v[3], r3[i]);
    }
    for (std::size_t j = 0; j < 4; ++j) {
        for (const char32_t c : reversed_slides[j].substr(shortest)) step(v[j], c);
        states[j][0] = v[j];
    }
}

std::size_t Suffixes::common(const uint64_t* state, std::size_t l) const {
    // Bit i of the state is clear where the reversed text's character i adds one to
    // the common subsequence of its first i + 1 characters.
    l = std::min(l, size());
    if (l < 64) return ones(~state[0] & ((uint64_t{1} << l) - 1));
    std::size_t out = 0;
    for (std::size_t b = 0; b * 64 < l; ++b) {
        const std::size_t bits = std::min<std::size_t>(64, l - b * 64);
        const uint64_t valid = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        out += ones(~state[b] & valid);
    }
    return out;
}

namespace {

// The shortest (longest) character length of the slide's windows of w words.
std::size_t span_of(const Joined& slide, std::size_t w, bool longest) {
    const std::size_t m = slide.count();
    if (m == 0 || w == 0 || w > m) return 0;
    std::size_t out = longest ? 0 : std::numeric_limits<std::size_t>::max();
    for (std::size_t s = 0; s + w <= m; ++s) {
        const std::size_t lb = slide.end_of(s + w) - slide.starts[s];
        out = longest ? std::max(out, lb) : std::min(out, lb);
    }
    return out;
}

}  // namespace

void Spans::build(const Joined& slide) {
    kept_.clear();
    for (std::size_t w = 0; w <= std::min(slide.count(), kKept); ++w) {
        kept_.emplace_back(static_cast<uint32_t>(span_of(slide, w, false)),
                           static_cast<uint32_t>(span_of(slide, w, true)));
    }
}

std::pair<std::size_t, std::size_t> Spans::of(std::size_t words, const Joined& slide) const {
    if (words < kept_.size()) return kept_[words];
    return {span_of(slide, words, false), span_of(slide, words, true)};
}

double bound_of(std::size_t n, std::size_t la, std::size_t common, const Joined& slide,
                const Spans& spans) {
    // The window lengths of search() without a from position: n - 1 to n + 1 words
    // (at least one), no more than the slide has.
    const std::size_t m = slide.count();
    const std::size_t fewest = std::min<std::size_t>(n >= 2 ? n - 1 : 1, m);
    const std::size_t shortest = spans.of(fewest, slide).first;
    const std::size_t longest = spans.of(std::min<std::size_t>(n + 1, m), slide).second;
    // For lb up to c the bound grows with lb, beyond it falls: its peak is at the
    // window length nearest c. The slack keeps this on the safe side of rounding.
    const std::size_t c = std::min(common, la);
    const std::size_t lb = std::clamp(c, shortest, std::max(shortest, longest));
    return text::ratio_of(la, lb, std::min(c, lb)) + 1e-9;
}

}  // namespace detail

namespace {

Joined join(const std::vector<std::string>& words) {
    Joined out;
    for (const auto& w : words) out.push(w);
    return out;
}

// The tail lengths the tail search tries, longest first: from query_words words (or
// as many as were heard) down to min_words, while the tail has min_chars characters.
// Each is handed to `visit(k)`, which returns true to stop there.
template <class Visit>
void each_tail(const MatcherConfig& config, const Joined& heard, uint64_t min_words,
               uint64_t min_chars, Visit&& visit) {
    const std::size_t min_w = min_words != 0 ? min_words : config.min_words;
    const std::size_t min_c = min_chars != 0 ? min_chars : config.min_chars;
    std::size_t k = std::min<uint64_t>(heard.count(), config.query_words);
    if (k < min_w) return;
    while (true) {
        if (heard.tail(k).size() < min_c) return;
        if (visit(k)) return;
        if (k == 0) return;
        --k;
        if (k < min_w) return;
    }
}

// The tail search of score_tail; match(k) is the window search of the last k words.
template <class MatchTail>
Match search_tail(const MatcherConfig& config, const Joined& heard, uint64_t min_words,
                  uint64_t min_chars, MatchTail&& match) {
    Match best;
    std::optional<Match> good;
    each_tail(config, heard, min_words, min_chars, [&](std::size_t k) {
        const Match m = match(k);
        if (m.score >= config.threshold) {
            good = m;
            return true;
        }
        if (m.score > best.score) best = m;
        return false;
    });
    return good.value_or(best);
}

std::string joined_tail(const std::vector<std::string>& words, uint64_t count) {
    std::string out;
    const std::size_t first = words.size() - std::min<uint64_t>(words.size(), count);
    for (std::size_t i = first; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// |a - b| without overflow.
uint64_t distance(int64_t a, int64_t b) {
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

constexpr std::size_t kMaxCommitted = 40;

// True when slide i is neither the current slide nor the next one.
bool apart(const std::vector<song::SongSlide>& slides, std::size_t i, int64_t current,
           std::optional<std::size_t> next) {
    return slides[i].number != current && !(next && slides[i].number == slides[*next].number);
}

}  // namespace

Match match_words(const std::vector<std::string>& heard, const song::SongSlide& slide,
                  std::optional<std::size_t> from) {
    const Joined query = join(heard);
    Pattern pattern;
    pattern.build(query.chars);
    Scratch scratch;
    return search(pattern, heard.size(), join(slide.words), from, scratch);
}

double round_score(double score) {
    return std::round(score * 10.0) / 10.0;
}

Engine::Engine(song::Song song, MatcherConfig config, int64_t start, double /*now*/)
    : config(config), song_(std::move(song)), current_(start) {
    const auto& slides = song_.slides;
    prepared_.reserve(slides.size());
    for (std::size_t i = 0; i < slides.size(); ++i) {
        prepared_.push_back(join(slides[i].words));
        const std::u32string& chars = prepared_.back().chars;
        reversed_.emplace_back(chars.rbegin(), chars.rend());
        const auto same = std::ranges::find(slides, slides[i].words, &song::SongSlide::words);
        same_words_.push_back(static_cast<std::size_t>(same - slides.begin()));
    }
    spans_.resize(slides.size());
    for (std::size_t i = 0; i < slides.size(); ++i) spans_[i].build(prepared_[i]);
}

std::optional<Decision> Engine::on_transcript(std::string_view text, bool final, double now) {
    std::vector<std::string> words = text::words(text);
    if (!final) {
        partial_ = std::move(words);
    } else {
        if (consumed_ < words.size()) {
            committed_.insert(committed_.end(), std::make_move_iterator(words.begin() + consumed_),
                              std::make_move_iterator(words.end()));
        }
        if (committed_.size() > kMaxCommitted) {
            committed_.erase(committed_.begin(), committed_.end() - kMaxCommitted);
        }
        partial_.clear();
        consumed_ = 0;
    }
    if (paused) return std::nullopt;
    return step(now);
}

std::optional<Decision> Engine::tick(double now) {
    if (paused || !pending_ || now < pending_->due) return std::nullopt;
    const Pending p = std::move(*pending_);
    return move(kFimDoSlide, p.target, p.score, p.words, false, now);
}

void Engine::reset(int64_t number, bool confirmed, double now) {
    move_to(number, confirmed, now);
}

void Engine::resume(double /*now*/) {
    paused = false;
    committed_.clear();
    consumed_ = partial_.size();
}

std::vector<std::string> Engine::heard() const {
    std::vector<std::string> out = committed_;
    if (consumed_ < partial_.size()) {
        out.insert(out.end(), partial_.begin() + static_cast<std::ptrdiff_t>(consumed_),
                   partial_.end());
    }
    return out;
}

double Engine::required_score(int64_t target) const {
    return required_score(
        target, std::ranges::binary_search(song_.slides, current_, {}, &song::SongSlide::number));
}

double Engine::required_score(int64_t target, bool on_a_slide) const {
    int64_t d = 0;
    if (__builtin_sub_overflow(target, current_, &d)) {
        d = target > current_ ? std::numeric_limits<int64_t>::max()
                              : std::numeric_limits<int64_t>::min();
    }
    if (d == 1) return config.jump_threshold;
    const auto& slides = song_.slides;
    if (!on_a_slide && !slides.empty() && current_ < slides.front().number) {
        return config.relocate_threshold;
    }
    const double k = d >= 2 ? static_cast<double>(d - 2) : -static_cast<double>(d);
    const double penalty = d >= 2 ? config.skip_penalty : config.back_penalty;
    return std::min(config.relocate_threshold + k * penalty, config.relocate_cap);
}

Match Engine::score_tail(const std::vector<std::string>& heard, const song::SongSlide& slide,
                         std::optional<uint64_t> min_words, std::optional<uint64_t> min_chars,
                         std::optional<std::size_t> from) const {
    const Joined words = join(heard);
    detail::Tails tails;
    tails.reset(words);
    Scratch scratch;
    const Joined slide_words = join(slide.words);
    return search_tail(
        config, words, min_words.value_or(0), min_chars.value_or(0),
        [&](std::size_t k) { return search(tails.of(k), k, slide_words, from, scratch); });
}

Match Engine::tail(std::size_t slide, uint64_t min_words, uint64_t min_chars,
                   std::optional<std::size_t> from) {
    return search_tail(config, heard_, min_words, min_chars, [&](std::size_t k) {
        return from ? search(tails_.of(k), k, prepared_[slide], from, scratch_) : window(k, slide);
    });
}

// Searches without a from position repeat within a step (the tail searches, the jump
// and the re-find try the same tails on the same slides), and slides with the same
// words give the same result: each is computed once per step.
Match Engine::window(std::size_t k, std::size_t slide) {
    const std::size_t index = k * song_.slides.size() + same_words_[slide];
    if (!window_known_[index]) {
        windows_[index] = search(tails_.of(k), k, prepared_[slide], std::nullopt, scratch_);
        window_known_[index] = true;
    }
    return windows_[index];
}

bool Engine::may_reach(std::size_t k, std::size_t slide, double cutoff) {
    const std::size_t index = k * song_.slides.size() + same_words_[slide];
    if (!bound_searches) return true;
    // A search done already answers exactly (the slack as for the bounds below).
    if (window_known_[index]) return windows_[index].score + 1e-9 + bound_offset >= cutoff;
    const std::size_t la = heard_.tail(k).size();
    const std::size_t common = common_part(suffix_state(slide), la);
    // The bound's peak first: it needs no window lengths and rules out most slides.
    if (!peak_reaches(la, common, cutoff)) return false;
    return detail::bound_of(k, la, common, prepared_[slide], spans_[slide]) + bound_offset >=
           cutoff;
}

std::size_t Engine::common_part(const uint64_t* state, std::size_t la) const {
    // A tail longer than the compared one (never, as the tails are tried) has no
    // known common part: all of it may be.
    return la <= suffixes_.size() ? suffixes_.common(state, la) : la;
}

bool Engine::peak_reaches(std::size_t la, std::size_t common, double cutoff) const {
    // The bound's peak is at a window as long as the common part; the slack keeps it
    // on the safe side of rounding.
    return text::ratio_of(la, common, common) + 1e-9 + bound_offset >= cutoff;
}

void Engine::most_in_common(const std::vector<std::size_t>& slides, std::size_t fewest,
                            std::size_t longest) {
    most_common_.assign(longest + 1, 0);
    if (!bound_searches || fewest > longest) return;
    suffix_states(slides);
    for (std::size_t k = fewest; k <= longest; ++k) {
        const std::size_t la = heard_.tail(k).size();
        std::size_t most = 0;
        for (const std::size_t slide : slides) {
            const uint64_t* state = suffix_states_.data() + same_words_[slide] * suffixes_.blocks();
            most = std::max(most, common_part(state, la));
        }
        most_common_[k] = most;
    }
}

bool Engine::any_may_reach(std::size_t k, bool any, double cutoff) const {
    if (!bound_searches) return true;
    if (!any) return false;
    // For a given tail the bound's peak grows with the common part: the slide with the
    // most in common bounds them all, and a search done already scores no more than
    // its peak. The wider slack keeps this on the safe side of may_reach's rounding.
    const std::size_t la = heard_.tail(k).size();
    const std::size_t c = std::min(most_common_[k], la);
    return text::ratio_of(la, c, c) + 1e-6 + bound_offset >= cutoff;
}

bool Engine::tail_may_match(std::size_t slide, double cutoff) {
    if (!bound_searches) return true;
    bool out = false;
    each_tail(config, heard_, 0, 0, [&](std::size_t k) {
        const std::size_t la = heard_.tail(k).size();
        out = peak_reaches(la, common_part(suffix_state(slide), la), cutoff);
        return out;
    });
    return out;
}

bool Engine::tail_may_reach(std::size_t slide, uint64_t min_words, uint64_t min_chars,
                            double cutoff) {
    bool out = false;
    each_tail(config, heard_, min_words, min_chars, [&](std::size_t k) {
        out = may_reach(k, slide, cutoff);
        return out;
    });
    return out;
}

std::optional<Match> Engine::window_reaching(std::size_t k, std::size_t slide, double cutoff) {
    if (!may_reach(k, slide, cutoff)) return std::nullopt;
    return window(k, slide);
}

void Engine::suffix_states(const std::vector<std::size_t>& slides) {
    build_suffixes();
    // The slides not compared yet, each once, four at a time.
    std::size_t group[4];
    uint64_t* states[4];
    std::size_t count = 0;
    auto flush = [&] {
        std::u32string_view texts[4];
        for (std::size_t j = 0; j < count; ++j) texts[j] = reversed_[group[j]];
        suffixes_.compare_many({texts, count}, scratch_, {states, count});
        count = 0;
    };
    for (const std::size_t slide : slides) {
        const std::size_t same = same_words_[slide];
        if (suffix_known_[same]) continue;
        suffix_known_[same] = true;
        group[count] = same;
        states[count] = suffix_states_.data() + same * suffixes_.blocks();
        if (++count == 4) flush();
    }
    if (count > 0) flush();
}

void Engine::build_suffixes() {
    if (suffixes_built_) return;
    // The longest tail the jump and the re-find try; each shorter one ends it.
    const uint64_t most = std::max(config.query_words, config.relocate_words);
    suffixes_.build(heard_.tail(std::min<uint64_t>(heard_.count(), most)));
    suffixes_built_ = true;
    suffix_states_.resize(song_.slides.size() * suffixes_.blocks());
    suffix_known_.assign(song_.slides.size(), false);
}

const uint64_t* Engine::suffix_state(std::size_t slide) {
    build_suffixes();
    const std::size_t same = same_words_[slide];
    uint64_t* state = suffix_states_.data() + same * suffixes_.blocks();
    if (!suffix_known_[same]) {
        suffixes_.compare(reversed_[same], scratch_, state);
        suffix_known_[same] = true;
    }
    return state;
}

double Engine::known_so_far(std::size_t k, std::optional<std::size_t> cur,
                            std::optional<std::size_t> next) const {
    double out = 0.0;
    for (const auto slide : {cur, next}) {
        if (!slide) continue;
        const std::size_t index = k * song_.slides.size() + same_words_[*slide];
        if (window_known_[index]) out = std::max(out, windows_[index].score);
    }
    return out;
}

double Engine::known(std::size_t k, std::optional<std::size_t> cur,
                     std::optional<std::size_t> next) {
    double out = 0.0;
    if (cur) out = std::max(out, window(k, *cur).score);
    if (next) out = std::max(out, window(k, *next).score);
    return out;
}

// The slide nearest to the current one: on equal distance the one after it, then
// the first in slide order.
std::size_t Engine::nearest(const std::vector<std::size_t>& slides) const {
    std::size_t best = slides.front();
    for (const std::size_t i : slides) {
        const int64_t number = song_.slides[i].number;
        const int64_t best_number = song_.slides[best].number;
        const uint64_t d = distance(number, current_);
        const uint64_t best_d = distance(best_number, current_);
        if (d < best_d || (d == best_d && number > current_ && best_number <= current_)) best = i;
    }
    return best;
}

std::optional<Decision> Engine::step(double now) {
    heard_.clear();
    for (const auto& w : committed_) heard_.push(w);
    for (std::size_t i = consumed_; i < partial_.size(); ++i) heard_.push(partial_[i]);
    tails_.reset(heard_);
    const std::size_t n = heard_.count();
    windows_.resize((n + 1) * song_.slides.size());
    window_known_.assign(windows_.size(), false);
    suffixes_built_ = false;
    if (n < std::min(config.min_words, config.next_min_words)) return std::nullopt;

    const auto& slides = song_.slides;
    const auto below = std::ranges::lower_bound(slides, current_, {}, &song::SongSlide::number);
    const auto above = std::ranges::upper_bound(slides, current_, {}, &song::SongSlide::number);
    std::optional<std::size_t> cur, next, prev;
    if (below != slides.end() && below->number == current_) cur = below - slides.begin();
    if (above != slides.end()) next = above - slides.begin();
    if (below != slides.begin()) prev = below - slides.begin() - 1;

    // The current slide: the forward match unless the best match anywhere is clearly better.
    Match s1, s2, matched;
    // Both searches matter only when one can match at the threshold.
    if (cur && tail_may_match(*cur, config.threshold)) {
        s1 = tail(*cur, 0, 0, progress_);
        s2 = tail(*cur, 0, 0, std::nullopt);
        matched = s1.score >= s2.score - 2 ? s1 : s2;
    }
    // The previous slide matters only if it may match as well as the current one, and
    // only to hold back a current slide that matches at the threshold.
    const bool on_current = cur && matched.score >= config.threshold;
    bool prev_better = false;
    if (prev && (on_current || !bound_searches) && tail_may_reach(*prev, 0, 0, matched.score)) {
        const Match sp = tail(*prev, 0, 0, std::nullopt);
        prev_better = sp.score >= matched.score && sp.end > slides[*prev].zone_start;
    }
    if (on_current && !prev_better) {
        if (s1.score >= s2.score - 2) progress_ = std::max(progress_, s1.end);
        if (matched.start < std::max<std::size_t>(slides[*cur].zone_start, 1)) confirmed_ = true;
    }

    if (now - last_change_ < config.debounce_s) return std::nullopt;

    // End of the slide: arm the advance once the final zone has been sung.
    if (on_current && !pending_ && next) {
        const auto& slide = slides[*cur];
        std::size_t zone_end = 0;
        if (__builtin_add_overflow(slide.zone_start, config.zone_min_words, &zone_end)) {
            zone_end = std::numeric_limits<std::size_t>::max();
        }
        const std::size_t wc = slide.words.size();
        const std::size_t slack_end = wc > config.end_slack_words ? wc - config.end_slack_words : 0;
        const bool same_as_prev = prev && slides[*prev].content_id == slide.content_id;
        if (progress_ >= std::max(zone_end, slack_end) && !prev_better &&
            (confirmed_ || !same_as_prev)) {
            const double delay = config.advance_delay_s > 0 ? config.advance_delay_s : 0.0;
            pending_ = Pending{heard(), now + delay, slides[*next].number, matched.score};
        }
    }
    if (auto fired = tick(now)) return fired;

    // The start of the next slide is being sung.
    if (next && tail_may_reach(*next, config.next_min_words, config.next_min_chars,
                               config.next_threshold)) {
        const auto& nx = slides[*next];
        const Match sn = tail(*next, config.next_min_words, config.next_min_chars, std::nullopt);
        if (sn.score >= config.next_threshold &&
            sn.start < std::max<std::size_t>(nx.zone_start, 1)) {
            const double c =
                cur ? tail(*cur, config.next_min_words, config.next_min_chars, std::nullopt).score
                    : 0.0;
            const double p =
                prev && slides[*prev].content_id != nx.content_id
                    ? tail(*prev, config.next_min_words, config.next_min_chars, std::nullopt).score
                    : 0.0;
            if (sn.score >= config.margin + std::max(c, p)) {
                Decision d = move(kInicioDoProximo, nx.number, sn.score, heard(), true, now);
                progress_ = sn.end;
                return d;
            }
        }
    }

    if (auto d = jump(cur, next, prev, now)) return d;
    return relocate(cur, next, prev, now);
}

std::optional<Decision> Engine::jump(std::optional<std::size_t> cur,
                                     std::optional<std::size_t> next,
                                     std::optional<std::size_t> prev, double now) {
    const auto& slides = song_.slides;
    const std::size_t longest = std::min<uint64_t>(heard_.count(), config.query_words);
    auto may_be_eligible = [&](std::size_t i) {
        return config.jump_any || song_.repeated(slides[i].content_id) || (prev && i == *prev);
    };
    // No score exceeds 100: when the current or next slide already matches this well,
    // no slide can be a candidate.
    auto settled = [&](double known_score) { return known_score + config.margin > 100.0; };
    for (std::size_t k = longest + 1; k-- > config.jump_min_words;) {
        if (heard_.tail(k).size() < config.min_chars) return std::nullopt;
        // Their searches are often done already, and then this settles the length at
        // no cost.
        if (settled(known_so_far(k, cur, next))) continue;
        // There is no jump at this length unless an eligible slide scores the jump
        // threshold: when none does, the current and next slides' searches are spared.
        bool reachable = false;
        for (std::size_t i = 0; i < slides.size() && !reachable; ++i) {
            reachable = apart(slides, i, current_, next) && may_be_eligible(i) &&
                        may_reach(k, i, config.jump_threshold) &&
                        window(k, i).score >= config.jump_threshold;
        }
        if (!reachable) continue;
        const double known_score = known(k, cur, next);
        if (settled(known_score)) continue;
        candidates_.clear();
        candidate_scores_.clear();
        std::optional<double> best;
        bool prev_is_candidate = false;
        auto consider = [&](std::size_t i, double cutoff) {
            const std::optional<Match> reached = window_reaching(k, i, cutoff);
            if (!reached) return;
            const Match m = *reached;
            const bool like_prev = prev && slides[i].content_id == slides[*prev].content_id;
            const std::size_t early =
                like_prev ? 2 : std::max<std::size_t>(slides[i].zone_start, 1);
            if (m.start >= early || m.score < known_score + config.margin) return;
            candidates_.push_back(i);
            candidate_scores_.push_back(m.score);
            if (prev && i == *prev) prev_is_candidate = true;
            if (m.score >= config.jump_threshold && may_be_eligible(i)) {
                best = std::max(best.value_or(m.score), m.score);
            }
        };
        // The slides that may be eligible first: without an eligible one there is no
        // jump at this length, and with one the others matter only near the best. A
        // slide scoring below the cutoff changes nothing: it is no candidate (below the
        // known score plus the margin), or neither eligible nor near the best (below
        // the jump threshold less 2, or the best less 2), which also holds for the
        // previous slide in the test against best - 2.
        const double floor = known_score + config.margin;
        for (std::size_t i = 0; i < slides.size(); ++i) {
            if (apart(slides, i, current_, next) && may_be_eligible(i)) {
                consider(i, std::max(floor, config.jump_threshold - 2.0));
            }
        }
        if (!best) continue;
        for (std::size_t i = 0; i < slides.size(); ++i) {
            if (apart(slides, i, current_, next) && !may_be_eligible(i)) {
                consider(i, std::max(floor, *best - 2.0));
            }
        }
        if (prev && !prev_is_candidate) {
            const Match mp = window(k, *prev);
            if (mp.score >= *best - 2 && mp.end > slides[*prev].zone_start) continue;
        }
        near_.clear();
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            if (candidate_scores_[c] >= *best - 2) near_.push_back(candidates_[c]);
        }
        std::ranges::sort(near_);  // slide order, which breaks ties of the nearest
        std::size_t target = 0;
        const bool back_to_prev =
            prev && !confirmed_ && std::ranges::any_of(near_, [&](std::size_t i) {
                return slides[i].content_id == slides[*prev].content_id;
            });
        target = back_to_prev ? *prev : nearest(near_);
        const bool is_prev = prev && target == *prev;
        const double required =
            config.jump_any || song_.repeated(slides[target].content_id) || is_prev
                ? std::max(config.jump_threshold,
                           std::min(required_score(slides[target].number), config.jump_far_cap))
                : required_score(slides[target].number);
        if (*best >= required || (is_prev && !confirmed_)) {
            std::vector<std::string> words = heard();
            words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(k));
            return move(kSalto, slides[target].number, *best, words, true, now);
        }
    }
    return std::nullopt;
}

std::optional<Decision> Engine::relocate(std::optional<std::size_t> cur,
                                         std::optional<std::size_t> next,
                                         std::optional<std::size_t> prev, double now) {
    const auto& slides = song_.slides;
    auto settled = [&](double known_score) {
        return known_score >= config.relocate_threshold || known_score + config.margin > 100.0;
    };
    const std::size_t longest = std::min<uint64_t>(heard_.count(), config.relocate_words);
    // The slides that may be candidates, the lowest score any of them requires and the
    // most any of them has in common with each tail, found on first need.
    std::optional<double> lowest;
    auto consider_slides = [&] {
        considered_.clear();
        lowest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < slides.size(); ++i) {
            if (!apart(slides, i, current_, next) ||
                (cur && slides[i].content_id == slides[*cur].content_id))
                continue;
            considered_.push_back(i);
            lowest = std::min(*lowest, required_score(slides[i].number, cur.has_value()));
        }
        most_in_common(considered_, config.relocate_min_words, longest);
    };
    for (std::size_t k = longest + 1; k-- > config.relocate_min_words;) {
        if (heard_.tail(k).size() < config.min_chars) return std::nullopt;
        // When the current and next slides match well enough, no slide is a candidate.
        // Their searches are often done already (the tail searches try the same tails),
        // and then this settles the length at no cost.
        if (settled(known_so_far(k, cur, next))) continue;
        // A candidate scores at least its required score: when no slide can reach
        // that, there is none whatever the current and next slides score, and their
        // searches are spared. Most often one bound for all the slides shows it.
        if (!lowest) consider_slides();
        if (!any_may_reach(k, !considered_.empty(), *lowest)) continue;
        reachable_.clear();
        for (const std::size_t i : considered_) {
            if (may_reach(k, i, required_score(slides[i].number, cur.has_value()))) {
                reachable_.push_back(i);
            }
        }
        if (reachable_.empty()) continue;
        const double known_score = known(k, cur, next);
        if (settled(known_score)) continue;
        candidates_.clear();
        candidate_scores_.clear();
        double best = 0.0;
        for (const std::size_t i : reachable_) {
            const double required = required_score(slides[i].number, cur.has_value());
            const std::optional<Match> reached =
                window_reaching(k, i, std::max(required, known_score + config.margin));
            if (!reached) continue;
            const Match m = *reached;
            if (m.score < required || m.score < known_score + config.margin) continue;
            best = candidates_.empty() ? m.score : std::max(best, m.score);
            candidates_.push_back(i);
            candidate_scores_.push_back(m.score);
        }
        bool skip = candidates_.empty();
        if (!skip && prev) {
            const Match mp = window(k, *prev);
            skip = mp.score >= best - 2 && mp.end > slides[*prev].zone_start;
        }
        if (skip) continue;
        near_.clear();
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            if (candidate_scores_[c] >= best - 2) near_.push_back(candidates_[c]);
        }
        const std::size_t target = nearest(near_);
        std::vector<std::string> words = heard();
        words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(k));
        return move(kReencontrou, slides[target].number, best, words, true, now);
    }
    return std::nullopt;
}

Decision Engine::move(std::string_view rule, int64_t target, double score,
                      const std::vector<std::string>& words, bool confirmed, double now) {
    Decision d{.heard = joined_tail(words, config.query_words),
               .rule = std::string(rule),
               .from = current_,
               .to = target,
               .score = round_score(score),
               .time = now,
               .latency = 0.0};
    move_to(target, confirmed, now);
    return d;
}

void Engine::move_to(int64_t target, bool confirmed, double now) {
    current_ = target;
    confirmed_ = confirmed;
    progress_ = 0;
    pending_.reset();
    last_change_ = now;
    committed_.clear();
    consumed_ = partial_.size();
}

}  // namespace matcher
