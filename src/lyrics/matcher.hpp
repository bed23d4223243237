// The lyric matcher: follows one song from what is sung and decides slide moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/matcher_config.hpp"
#include "lyrics/song.hpp"

namespace matcher {

// A slide-change decision, made by the lyric matcher (one of its four rules) and
// by the local recogniser's acoustic slide tracker (one of its reason codes).
struct Decision {
    std::string heard;
    std::string rule;
    int64_t from = 0;
    int64_t to = 0;
    double score = 0.0;
    double time = 0.0;
    double latency = 0.0;

    bool operator==(const Decision&) const = default;
};

// The lyric matcher's rule names.
inline constexpr std::string_view kFimDoSlide = "fim_do_slide";
inline constexpr std::string_view kInicioDoProximo = "inicio_do_proximo";
inline constexpr std::string_view kSalto = "salto";
inline constexpr std::string_view kReencontrou = "reencontrou";

// Where a list of heard words best matches a stretch of a slide's words.
struct Match {
    double score = 0.0;     // text::ratio of the heard words and the window
    std::size_t start = 0;  // first word of the window
    std::size_t end = 0;    // one past the window's last word

    bool operator==(const Match&) const = default;
};

// Scores the heard words against every window of the slide's words of about the
// same length. With a from position only windows reaching past it count, and the
// earliest-ending good window wins; without one the best, latest-ending window wins.
Match match_words(const std::vector<std::string>& heard, const song::SongSlide& slide,
                  std::optional<std::size_t> from = std::nullopt);

// A score rounded to one decimal place, halves away from zero.
double round_score(double score);

namespace detail {

// A list of words as one run of code points: the words joined with single blanks.
struct Joined {
    std::u32string chars;
    std::vector<std::size_t> starts;  // index in chars of each word's first character

    void clear();
    // Appends one word (UTF-8).
    void push(std::string_view word);
    std::size_t count() const { return starts.size(); }
    // Index in chars one past the end of word e - 1 (0 for e = 0).
    std::size_t end_of(std::size_t e) const;
    // The last k words joined.
    std::u32string_view tail(std::size_t k) const;
};

// A query text prepared for the bit-parallel longest-common-subsequence count.
class Pattern {
  public:
    void build(std::u32string_view query);
    std::size_t size() const { return len_; }
    std::size_t blocks() const { return blocks_; }
    // The query's positions of c as a bit mask of blocks() words; null when absent.
    const uint64_t* mask(char32_t c) const {
        const uint32_t index = c < ascii_.size() ? ascii_[c] : other(c);
        return index == 0 ? nullptr : masks_.data() + index * blocks_;
    }

    // The first block of mask(c), 0 when absent: all of it for queries of up to 64
    // characters.
    uint64_t first_block(char32_t c) const {
        if (c < first_.size()) return first_[c];
        const uint64_t* m = mask(c);
        return m == nullptr ? 0 : *m;
    }

  private:
    uint32_t other(char32_t c) const;

    std::size_t len_ = 0;
    std::size_t blocks_ = 0;
    std::array<uint32_t, 128> ascii_{};  // 0: absent, else index of the mask
    std::array<uint64_t, 128> first_{};  // first block of each ASCII character's mask
    std::vector<std::pair<char32_t, uint32_t>> other_;
    std::vector<uint64_t> masks_;  // mask 0 is all zeros
};

// The patterns of the tails of one list of heard words, built on first use.
struct Tails {
    const Joined* heard = nullptr;
    std::vector<Pattern> patterns;  // indexed by the tail's word count
    std::vector<bool> built;

    void reset(const Joined& words);
    const Pattern& of(std::size_t k);
};

// Reused buffers of the window search.
struct Scratch {
    std::vector<uint64_t> bits;
    std::vector<double> scores;
};

// The longest common subsequence of every suffix of a text with a whole slide, from
// one pass over the slide: the pattern is the text reversed and is fed the slide
// reversed, and the suffix of l characters is then the pattern's first l.
class Suffixes {
  public:
    void build(std::u32string_view text);
    std::size_t size() const { return pattern_.size(); }
    std::size_t blocks() const { return pattern_.blocks(); }
    // Compares every suffix with a slide given last character first; `state` (blocks()
    // words) receives what common() reads.
    void compare(std::u32string_view reversed_slide, Scratch& scratch, uint64_t* state) const;
    // compare() for several slides, into one state each.
    void compare_many(std::span<const std::u32string_view> reversed_slides, Scratch& scratch,
                      std::span<uint64_t* const> states) const;
    // The longest common subsequence of the last l characters and the compared slide.
    std::size_t common(const uint64_t* state, std::size_t l) const;

  private:
    Pattern pattern_;
    std::u32string reversed_;
};

// The shortest and the longest character length of a slide's windows of each number
// of words, kept for the usual numbers and worked out for larger ones.
class Spans {
  public:
    void build(const Joined& slide);
    // For the slide it was built from.
    std::pair<std::size_t, std::size_t> of(std::size_t words, const Joined& slide) const;

  private:
    static constexpr std::size_t kKept = 64;
    std::vector<std::pair<uint32_t, uint32_t>> kept_;  // by number of words, up to kKept
};

// The most the search without a from position can score a query of n words and la
// characters against the slide when the two have at most `common` characters in
// common: a window of lb characters scores at most 200 min(common, la, lb) / (la + lb),
// and every window has between the shortest window's and the longest window's length.
double bound_of(std::size_t n, std::size_t la, std::size_t common, const Joined& slide,
                const Spans& spans);

}  // namespace detail

// An armed end-of-slide advance.
struct Pending {
    std::vector<std::string> words;  // the heard words when it was armed
    double due = 0.0;
    int64_t target = 0;
    double score = 0.0;

    bool operator==(const Pending&) const = default;
};

// Follows one song while it is on screen. Times are seconds on the session clock.
class Engine {
  public:
    Engine(song::Song song, MatcherConfig config, int64_t start, double now);

    // Takes a partial or final transcript; returns the decision it leads to, if any.
    // A returned decision has already moved the engine to its target.
    std::optional<Decision> on_transcript(std::string_view text, bool final, double now);
    // Fires an armed end-of-slide advance once it is due (not while paused).
    std::optional<Decision> tick(double now);
    // Moves to a slide without a decision (the operator's or the tracker's move).
    void reset(int64_t number, bool confirmed, double now);
    // Ends a pause; the words heard while paused are forgotten.
    void resume(double now);

    // The words heard for the current slide.
    std::vector<std::string> heard() const;
    // The score needed to move to slide `target` by "salto" or "reencontrou".
    double required_score(int64_t target) const;
    // The longest tail of the heard words (at most query_words) matching the slide
    // at threshold, else the best of the tails tried. A replacement of 0 counts as none.
    Match score_tail(const std::vector<std::string>& heard, const song::SongSlide& slide,
                     std::optional<uint64_t> min_words = std::nullopt,
                     std::optional<uint64_t> min_chars = std::nullopt,
                     std::optional<std::size_t> from = std::nullopt) const;

    const song::Song& song() const { return song_; }
    int64_t current() const { return current_; }
    std::size_t progress() const { return progress_; }
    bool confirmed() const { return confirmed_; }
    const std::optional<Pending>& pending() const { return pending_; }
    double last_change() const { return last_change_; }

    MatcherConfig config;  // the session may replace it while the song is followed
    bool paused = false;   // set and cleared by the session
    // The searches skip a slide whose best possible score cannot make it count, or
    // whose score cannot change the decision; off only to check that the skipping
    // changes no decision.
    bool bound_searches = true;
    // Added to every such bound: only a test sets it, to show that a bound below the
    // true score does change decisions.
    double bound_offset = 0.0;

  private:
    std::optional<Decision> step(double now);
    std::optional<Decision> jump(std::optional<std::size_t> cur, std::optional<std::size_t> next,
                                 std::optional<std::size_t> prev, double now);
    std::optional<Decision> relocate(std::optional<std::size_t> cur,
                                     std::optional<std::size_t> next,
                                     std::optional<std::size_t> prev, double now);
    Match tail(std::size_t slide, uint64_t min_words, uint64_t min_chars,
               std::optional<std::size_t> from);
    Match window(std::size_t k, std::size_t slide);
    // False when window(k, slide) cannot score `cutoff`.
    bool may_reach(std::size_t k, std::size_t slide, double cutoff);
    // The most any of `slides` has in common with the tail of each number of words from
    // `fewest` to `longest`, into most_common_ (0 for fewer words).
    void most_in_common(const std::vector<std::size_t>& slides, std::size_t fewest,
                        std::size_t longest);
    // False when no slide that most_in_common saw (`any`: there was one) can score
    // `cutoff` in window(k, slide).
    bool any_may_reach(std::size_t k, bool any, double cutoff) const;
    // False when no tail that tail(slide, min_words, min_chars, nullopt) tries can
    // score `cutoff`.
    bool tail_may_reach(std::size_t slide, uint64_t min_words, uint64_t min_chars, double cutoff);
    // False when no tail that the current slide's searches try (tail(slide, 0, 0, from),
    // with a from position or without) can score `cutoff`: the bound's peak holds for
    // every window.
    bool tail_may_match(std::size_t slide, double cutoff);
    // window(k, slide), or nothing when it cannot score `cutoff`.
    std::optional<Match> window_reaching(std::size_t k, std::size_t slide, double cutoff);
    // The common part (at most la) of the tail of la characters and the slide whose
    // suffix_state is `state`.
    std::size_t common_part(const uint64_t* state, std::size_t la) const;
    // False when no window scores `cutoff` against a tail of la characters that has
    // `common` characters in common with the whole slide.
    bool peak_reaches(std::size_t la, std::size_t common, double cutoff) const;
    // The longest common subsequences of the tails with the slide (Suffixes::compare).
    const uint64_t* suffix_state(std::size_t slide);
    // Prepares the tails for suffix_state, once a step.
    void build_suffixes();
    // suffix_state() for each of `slides`, compared together.
    void suffix_states(const std::vector<std::size_t>& slides);
    // required_score when it is known whether the current number is a slide's.
    double required_score(int64_t target, bool on_a_slide) const;
    // known(k, cur, next) from the searches done so far in this step: at most the
    // full value.
    double known_so_far(std::size_t k, std::optional<std::size_t> cur,
                        std::optional<std::size_t> next) const;
    double known(std::size_t k, std::optional<std::size_t> cur, std::optional<std::size_t> next);
    std::size_t nearest(const std::vector<std::size_t>& slides) const;
    Decision move(std::string_view rule, int64_t target, double score,
                  const std::vector<std::string>& words, bool confirmed, double now);
    void move_to(int64_t target, bool confirmed, double now);

    song::Song song_;
    std::vector<detail::Joined> prepared_;  // the words of each slide of song_
    std::vector<std::u32string> reversed_;  // the characters of each slide, last first
    std::vector<detail::Spans> spans_;      // the window lengths of each slide
    std::vector<std::size_t> same_words_;   // first slide with the same words as each
    int64_t current_ = 0;
    std::vector<std::string> committed_;
    std::vector<std::string> partial_;
    std::size_t consumed_ = 0;
    std::optional<Pending> pending_;
    std::size_t progress_ = 0;
    bool confirmed_ = false;
    double last_change_ = -1e9;

    // Per-step buffers, kept to spare allocations.
    detail::Joined heard_;
    detail::Tails tails_;
    detail::Scratch scratch_;
    std::vector<Match> windows_;  // searches without a from position, by tail and slide
    std::vector<bool> window_known_;
    // The tails' longest common subsequences with each distinct slide, compared on
    // first need in a step.
    detail::Suffixes suffixes_;
    bool suffixes_built_ = false;
    std::vector<uint64_t> suffix_states_;  // suffixes_.blocks() words by slide
    std::vector<bool> suffix_known_;
    std::vector<std::size_t> candidates_;
    std::vector<double> candidate_scores_;
    std::vector<std::size_t> near_;
    std::vector<std::size_t> reachable_;
    std::vector<std::size_t> considered_;
    std::vector<std::size_t> most_common_;  // by number of words of the tail
};

}  // namespace matcher
