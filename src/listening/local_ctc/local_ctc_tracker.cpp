// The acoustic slide tracker and its jump search.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "foundation/text.hpp"
#include "listening/local_ctc.hpp"

namespace local_ctc {
namespace {

constexpr float kMissing = -99.0f;
constexpr std::size_t kRecent = 12;
constexpr std::size_t kRun = 5;  // letters that two texts must share in a row

Symbols joined_symbols(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        if (!all.empty()) all += ' ';
        all += line;
    }
    return text_to_29(all);
}

// The first four words of a line, split at white space.
Symbols head_of(std::string_view line) {
    std::string head;
    std::size_t words = 0;
    std::size_t i = 0;
    while (words < 4 && i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == start) break;
        if (!head.empty()) head += ' ';
        head.append(line.substr(start, i - start));
        ++words;
    }
    return text_to_29(head);
}

std::size_t alphabetic_count(std::string_view s) {
    std::size_t n = 0;
    for (char32_t c : text::code_points(s)) {
        if (u_isUAlphabetic(static_cast<UChar32>(c))) ++n;
    }
    return n;
}

std::string only_az(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= 'a' && c <= 'z') out += c;
    }
    return out;
}

bool starts_with(const Symbols& s, const Symbols& prefix) {
    return prefix.size() <= s.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

bool contains_run(const Symbols& haystack, std::span<const std::uint8_t> needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A constant of the jump search: the first with jump_any on, the second with it off.
float pair(bool ja, float with, float without) {
    return ja ? with : without;
}

}  // namespace

std::optional<float> env_float(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string_view v(raw);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    float out = 0.0f;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) {
        return std::nullopt;
    }
    return out;
}

CtcSlideTracker::Span CtcSlideTracker::to_span(const SubseqScore& s) {
    return {s.score, s.first, s.last};
}

struct CtcSlideTracker::Candidate {
    float score = kMissing;
    std::size_t last = 0;
    std::size_t content = 0;
    bool first_line = true;
};

CtcSlideTracker CtcSlideTracker::from_song(const song::Song& song, int64_t current, bool song_mode,
                                           float threshold) {
    CtcSlideTracker t;
    for (const song::SongSlide& ss : song.slides) {
        const std::vector<std::string> lines = strip_annotation_lines(ss.text);
        if (lines.empty()) continue;
        TrackerSlide s;
        s.first = text_to_29(lines.front());
        if (s.first.empty()) continue;
        s.head = head_of(lines.front());
        s.last = text_to_29(lines.back());
        s.full = joined_symbols(lines);
        s.tail = lines.size() > 1 && s.first == s.last ? s.full : s.last;
        s.letters = letters_of(s.full);
        s.number = ss.number;
        s.content_id = ss.content_id;
        t.slides_.push_back(std::move(s));
    }
    std::stable_sort(
        t.slides_.begin(), t.slides_.end(),
        [](const TrackerSlide& a, const TrackerSlide& b) { return a.number < b.number; });

    std::set<std::size_t> seen;
    std::map<Symbols, std::set<std::size_t>> by_first;
    std::map<Symbols, std::set<std::size_t>> by_last;
    for (std::size_t i = 0; i < t.slides_.size(); ++i) {
        const TrackerSlide& s = t.slides_[i];
        if (seen.insert(s.content_id).second) t.content_first_.push_back(i);
        by_first[s.first].insert(s.content_id);
        by_last[s.last].insert(s.content_id);
    }
    for (TrackerSlide& s : t.slides_) {
        s.first_unique = by_first[s.first].size() == 1 && s.first.size() >= 12;
        s.last_unique = by_last[s.last].size() == 1 && s.last.size() >= 12 && s.last != s.first;
        if (&s != &t.slides_.front()) t.song_letters_ += '|';
        t.song_letters_ += s.letters;
    }
    t.rows_.reserve(300 * kSymbols);
    t.current_ = current;
    t.song_mode = song_mode;
    t.threshold_ = threshold;
    return t;
}

const TrackerSlide* CtcSlideTracker::slide_numbered(int64_t number) const {
    for (const TrackerSlide& s : slides_) {
        if (s.number == number) return &s;
    }
    return nullptr;
}

std::optional<std::size_t> CtcSlideTracker::next_index() const {
    for (std::size_t i = 0; i < slides_.size(); ++i) {
        if (slides_[i].number > current_) return i;
    }
    return std::nullopt;
}

bool CtcSlideTracker::past_gate(double t) const {
    return frames_ >= 25 && !(t - last_move_ < min_gap);
}

std::uint64_t CtcSlideTracker::frames_since_move() const {
    return frame_count_ > frames_at_move_ ? frame_count_ - frames_at_move_ : 0;
}

// The target over the newest `window` rows; `last` counts from the window's oldest row.
CtcSlideTracker::Span CtcSlideTracker::score(std::size_t window,
                                             std::span<const std::uint8_t> target) const {
    return score_with_prefix(window, target, {}).first;
}

// A target and a prefix of it over the same rows, in one pass of the scorer when the
// prefix really begins the target (else in two); an empty prefix gives the empty score.
std::pair<CtcSlideTracker::Span, CtcSlideTracker::Span> CtcSlideTracker::score_with_prefix(
    std::size_t window, std::span<const std::uint8_t> target,
    std::span<const std::uint8_t> prefix) const {
    window = std::min(window, frames_);
    const std::span<const float> rows(rows_.data() + (frames_ - window) * kSymbols,
                                      window * kSymbols);
    std::array<SubseqScore, 2> out{};
    if (target.empty()) {
        return {to_span(out[0]), prefix.empty() ? to_span(out[1]) : score(window, prefix)};
    }
    const bool shared = !prefix.empty() && prefix.size() <= target.size() &&
                        std::equal(prefix.begin(), prefix.end(), target.begin());
    const std::array<std::size_t, 2> lengths = {target.size(), prefix.size()};
    scorer_.score(rows, window, target, std::span(lengths).first(shared ? 2 : 1), out);
    if (!shared && !prefix.empty()) {
        scorer_.score(rows, window, prefix, std::span(lengths).last(1), std::span(out).last(1));
    }
    return {to_span(out[0]), to_span(out[1])};
}

std::size_t CtcSlideTracker::lyric_hits(std::string_view letters) const {
    std::size_t hits = 0;
    for (const std::string& heard : recent_) {
        if (heard.size() < kRun) continue;
        for (std::size_t i = 0; i + kRun <= heard.size(); ++i) {
            if (letters.find(std::string_view(heard).substr(i, kRun)) != std::string_view::npos) {
                ++hits;
                break;
            }
        }
    }
    return hits;
}

bool CtcSlideTracker::slide_heard(int64_t number) const {
    const TrackerSlide* s = slide_numbered(number);
    return s && lyric_hits(s->letters) >= 1;
}

std::optional<int64_t> CtcSlideTracker::pick_slide_in_group(std::size_t content_id) const {
    std::optional<int64_t> after;
    std::optional<int64_t> nearest;
    int64_t nearest_distance = 0;
    for (const TrackerSlide& s : slides_) {
        if (s.content_id != content_id) continue;
        if (s.number > current_ && (!after || s.number < *after)) after = s.number;
        const int64_t distance = s.number > current_ ? s.number - current_ : current_ - s.number;
        if (!nearest || distance < nearest_distance) {
            nearest = s.number;
            nearest_distance = distance;
        }
    }
    return after ? after : nearest;
}

void CtcSlideTracker::forget_llr() {
    llr_pending_.reset();
    llr_count_ = 0;
}

void CtcSlideTracker::set_slide(int64_t number, double t) {
    prev_ = current_;
    current_ = number;
    last_move_ = t;
    frames_at_move_ = frame_count_;
    forget_llr();
}

matcher::Decision CtcSlideTracker::move(int64_t to, bool jump, const char* rule, float score,
                                        std::size_t r, std::string_view heard, double t) {
    matcher::Decision d{.heard = std::string(heard),
                        .rule = rule,
                        .from = current_,
                        .to = to,
                        .score = static_cast<double>(score),
                        .time = t,
                        .latency = tracker_latency(r)};
    prev_ = current_;
    current_ = to;
    last_move_ = t;
    if (jump) last_jump_ = t;
    frames_at_move_ = frame_count_;
    forget_llr();
    return d;
}

void CtcSlideTracker::push_silence(std::span<const float> rows, std::size_t n, double t) {
    append(rows, n, "");
    ++eval_count_;
    // Past the gate the rules could only move (the jump search needs a transcript),
    // which a silent step must not do.
    if (!past_gate(t)) forget_llr();
}

void CtcSlideTracker::append(std::span<const float> rows, std::size_t n, std::string_view heard) {
    n = std::min(n, rows.size() / kSymbols);
    // Held relative to each row's best symbol, as every scoring reads them.
    relative_rows(rows, n, fresh_);
    rows_.insert(rows_.end(), fresh_.begin(), fresh_.end());
    frame_count_ += n;
    frames_ += n;
    if (frames_ > kMaxFrames) {
        rows_.erase(rows_.begin(),
                    rows_.begin() + static_cast<std::ptrdiff_t>((frames_ - kMaxFrames) * kSymbols));
        frames_ = kMaxFrames;
    }
    recent_.push_back(only_az(heard));
    if (recent_.size() > kRecent) recent_.pop_front();
}

std::optional<matcher::Decision> CtcSlideTracker::push_and_eval(std::span<const float> rows,
                                                                std::size_t n,
                                                                std::string_view heard, double t) {
    append(rows, n, heard);
    ++eval_count_;
    if (!past_gate(t)) {
        forget_llr();
        return std::nullopt;
    }
    if (auto d = next_rules(heard, t)) return d;
    return jump_search(heard, t);
}

// The end of the current slide, the start of the next one and, when reading, the
// short start and the skip ahead.
std::optional<matcher::Decision> CtcSlideTracker::next_rules(std::string_view heard, double t) {
    const std::uint64_t f = frames_since_move();
    std::size_t w = std::min<std::size_t>(frames_, 225);
    if (reading) w = std::min<std::size_t>(w, std::max<std::uint64_t>(f + 15, 25));

    const TrackerSlide* cur = slide_numbered(current_);
    const std::optional<std::size_t> next_i = next_index();

    Span end_span;
    std::size_t gap_end = w;
    Span end10;
    bool fresh = false;
    Span start_cur;
    if (cur) {
        const std::size_t len = cur->tail.size();
        const std::size_t keep = std::max<std::size_t>((len + 1) / 2, 12);
        const long cut_wanted = std::lround(std::min(std::max(advance_delay, 0.0), 1.5) * 5.0);
        std::size_t end = len;
        if (len > keep && cut_wanted > 0) {
            end = len - std::min(static_cast<std::size_t>(cut_wanted), len - keep);
            while (end > keep && cur->tail[end - 1] == kSeparator) --end;
        }
        const bool shortened = end != len;
        const std::span<const std::uint8_t> target(cur->tail.data(), end);
        // The slide's beginning is usually the start of the end target as well.
        std::tie(end_span, start_cur) = score_with_prefix(w, target, cur->first);
        gap_end = w - end_span.last;
        end10 = score(w, target.last(std::min<std::size_t>(10, target.size())));
        fresh = end_span.first >= 11 && !shortened;
        const std::size_t u = static_cast<std::size_t>(std::min<std::uint64_t>(f, frames_));
        if (!target.empty() && u > w) {
            const Span longer = score(u, target);
            if (longer.score > end_span.score) {
                end_span.score = longer.score;
                gap_end = u - longer.last;
                fresh = false;
            }
        }
    }

    float unlock = 0.0f;
    const double held = static_cast<double>(f) / 50.0;
    if (song_mode && held > unlock_after_ && lyric_hits(song_letters_) >= 2) {
        unlock = static_cast<float>(std::min((held - 22.0) * 0.0625, 1.0) * 0.6);
    }
    const float thr = threshold_ - unlock;
    const float margin = next_margin_ - 0.6f * unlock;

    if (!next_i) return std::nullopt;
    const TrackerSlide& next = slides_[*next_i];

    const std::size_t gap10 = w - end10.last;
    if (cur && end_span.score >= thr && gap_end < 61 &&
        (fresh || (end10.score >= thr && gap10 < 61))) {
        return move(next.number, false, unlock > 0 ? "destrava_fim" : "fim_llr", end_span.score,
                    gap_end, heard, t);
    }
    // When reading, the next slide's head (its first words) is scored with its first line.
    const auto [sn, head] = score_with_prefix(
        w, next.first,
        reading ? std::span<const std::uint8_t>(next.head) : std::span<const std::uint8_t>{});
    if (sn.score >= thr && sn.score >= start_cur.score + std::max(margin, 0.12f) &&
        w - sn.last <= 75) {
        return move(next.number, false, unlock > 0 ? "destrava_prox" : "inicio_prox", sn.score,
                    w - sn.last, heard, t);
    }
    if (!reading) return std::nullopt;
    if (next.head.size() >= 4 && head.score >= threshold_ + 0.3f && w - head.last <= 40) {
        return move(next.number, false, "inicio_curto", head.score, w - head.last, heard, t);
    }
    return reading_skip(w, *next_i, head.score, heard, t);
}

std::optional<matcher::Decision> CtcSlideTracker::reading_skip(std::size_t w, std::size_t next,
                                                               float next_head,
                                                               std::string_view heard, double t) {
    if (alphabetic_count(heard) < 6) return std::nullopt;
    const float a = env_float("SAMBRIQUEL_PULO_A").value_or(0.6f);
    const float m = env_float("SAMBRIQUEL_PULO_M").value_or(0.4f);
    const TrackerSlide* cur = slide_numbered(current_);
    const TrackerSlide& nx = slides_[next];
    std::optional<std::pair<std::size_t, Span>> best;
    for (std::size_t i = next + 1; i <= next + 3 && i < slides_.size(); ++i) {
        const Symbols& head = slides_[i].head;
        if (head.size() < 4) continue;
        const std::span<const std::uint8_t> middle(head.data() + head.size() / 4,
                                                   head.data() + 3 * head.size() / 4);
        if ((cur && contains_run(cur->full, middle)) || contains_run(nx.full, middle)) continue;
        const Span s = score(w, head);
        if (s.score >= a + threshold_ && s.score >= m + next_head && w - s.last <= 30 &&
            (!best || s.score > best->second.score)) {
            best = {i, s};
        }
    }
    if (!best) return std::nullopt;
    return move(slides_[best->first].number, true, "pulo_leitura", best->second.score,
                w - best->second.last, heard, t);
}

std::optional<matcher::Decision> CtcSlideTracker::jump_search(std::string_view heard, double t) {
    const bool ja = jump_any;
    const std::uint64_t f = frames_since_move();
    if (heard.empty() || alphabetic_count(heard) < 4 || !song_mode || eval_count_ % 2 != 0 ||
        t - last_move_ < pair(ja, 2.0f, 2.5f) || t - last_jump_ < pair(ja, 2.5f, 4.0f) ||
        std::min<std::uint64_t>(f, frames_) < 75) {
        return std::nullopt;
    }
    const std::size_t j = static_cast<std::size_t>(std::min<std::uint64_t>({f, frames_, 275}));
    auto d = [j](std::size_t last) { return j - last; };

    const TrackerSlide* cur = slide_numbered(current_);
    const std::optional<std::size_t> next_i = next_index();
    const TrackerSlide* next = next_i ? &slides_[*next_i] : nullptr;
    std::set<std::size_t> avoid;
    if (cur) avoid.insert(cur->content_id);
    if (next) avoid.insert(next->content_id);
    if (prev_ && t - last_move_ < pair(ja, 4.0f, 7.0f)) {
        if (const TrackerSlide* p = slide_numbered(*prev_)) avoid.insert(p->content_id);
    }

    // Each slide's sequences are scored at most once per search: cur and next are often
    // the representatives of their contents, and a first line begins its full text.
    jump_scores_.assign(slides_.size(), {});
    auto scores_of = [&](const TrackerSlide& s, bool with_last) -> const JumpScores& {
        JumpScores& js = jump_scores_[static_cast<std::size_t>(&s - slides_.data())];
        if (!js.full) std::tie(js.full, js.first) = score_with_prefix(j, s.full, s.first);
        if (with_last && !js.last) js.last = score(j, s.last);
        return js;
    };

    float known = kMissing;
    for (const TrackerSlide* s : {cur, next}) {
        if (!s) continue;
        const JumpScores& js = scores_of(*s, true);
        known = std::max({known, js.first->score, js.last->score, js.full->score});
    }

    std::vector<Candidate> full_list;
    std::vector<Candidate> first_list;
    std::vector<Candidate> last_list;
    for (std::size_t index : content_first_) {
        const TrackerSlide& s = slides_[index];
        const JumpScores& js = scores_of(s, s.last_unique);
        const Span full = *js.full;
        full_list.push_back({full.score, full.last, s.content_id, true});
        if (s.first_unique) {
            const bool inside =
                (cur && cur->content_id != s.content_id && starts_with(cur->full, s.first)) ||
                (next && next->content_id != s.content_id && starts_with(next->full, s.first));
            if (inside) {
                first_list.push_back({full.score, full.last, s.content_id, false});
            } else {
                const Span first = s.first == s.full ? full : *js.first;
                first_list.push_back({first.score, first.last, s.content_id, true});
            }
        }
        if (s.last_unique) last_list.push_back({js.last->score, js.last->last, s.content_id, true});
    }
    if (full_list.empty()) return std::nullopt;
    auto by_score = [](const Candidate& a, const Candidate& b) { return a.score > b.score; };
    auto second = [](const std::vector<Candidate>& l) {
        return l.size() > 1 ? l[1].score : kMissing;
    };
    for (auto* l : {&full_list, &first_list, &last_list})
        std::stable_sort(l->begin(), l->end(), by_score);

    const float thr = threshold_;
    const Candidate& a0 = full_list.front();
    const float a1 = second(full_list);
    const bool a_ok = !avoid.contains(a0.content) && d(a0.last) < 96;
    const Candidate* b0 = first_list.empty() ? nullptr : &first_list.front();
    const float b1 = second(first_list);
    const bool b_ok = b0 && b0->first_line && !avoid.contains(b0->content) && d(b0->last) < 86;
    const Candidate* c0 = last_list.empty() ? nullptr : &last_list.front();
    const float c1 = second(last_list);
    const bool c_ok = c0 && !avoid.contains(c0->content) && d(c0->last) <= 75;

    auto jump_to = [&](const Candidate& c, const char* rule) -> std::optional<matcher::Decision> {
        const std::optional<int64_t> n = pick_slide_in_group(c.content);
        if (!n || !slide_heard(*n)) return std::nullopt;
        return move(*n, true, rule, c.score, d(c.last), heard, t);
    };

    if (a_ok && a0.score >= thr + pair(ja, 0.05f, 0.25f) &&
        a0.score >= a1 + pair(ja, 0.22f, 0.30f) && a0.score >= known + pair(ja, 0.45f, 0.60f)) {
        if (auto dec = jump_to(a0, "pulo_bloco")) return dec;
    }
    if (b_ok && b0->score >= thr + pair(ja, 0.35f, 0.50f) &&
        b0->score >= b1 + pair(ja, 0.30f, 0.40f) && b0->score >= known + pair(ja, 0.55f, 0.65f)) {
        if (auto dec = jump_to(*b0, "pulo_linha")) return dec;
    }
    if (c_ok && c0->score >= c1 + pair(ja, 0.45f, 0.55f) &&
        c0->score >= known + pair(ja, 0.80f, 0.95f) && c0->score >= thr + pair(ja, 0.65f, 0.75f)) {
        if (auto dec = jump_to(*c0, "pulo_fim")) return dec;
    }

    const Candidate* weak = nullptr;
    if (a_ok && a0.score >= thr + pair(ja, -0.25f, -0.10f) &&
        a0.score >= a1 + pair(ja, 0.15f, 0.22f) && a0.score >= known + pair(ja, 0.35f, 0.45f)) {
        weak = &a0;
    } else if (b_ok && b0->score >= thr + pair(ja, 0.0f, 0.15f) &&
               b0->score >= b1 + pair(ja, 0.20f, 0.28f) &&
               b0->score >= known + pair(ja, 0.40f, 0.50f)) {
        weak = b0;
    }
    if (!weak) {
        forget_llr();
        return std::nullopt;
    }
    if (llr_pending_ != weak->content) {
        llr_pending_ = weak->content;
        llr_count_ = 1;
        return std::nullopt;
    }
    if (llr_count_ < 255) ++llr_count_;
    if (llr_count_ < 2) return std::nullopt;
    return jump_to(*weak, "pulo_llr");
}

}  // namespace local_ctc
