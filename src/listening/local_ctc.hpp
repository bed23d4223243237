// Local CTC acoustic model: where the runtime and the model files are found, the one
// ONNX Runtime environment of the process, the cache of loaded models, the log-mel
// front end, the model's inference, the 29-symbol alphabet and the subsequence scorer.
//
// Alphabet: 0 blank, 1 word separator, 2..27 the letters a..z, 28 the apostrophe; the
// model gives 50 rows of 29 log-probabilities per second of 16 kHz audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lyrics/matcher.hpp"
#include "lyrics/song.hpp"

namespace ort {
class Env;
class Session;
}  // namespace ort

namespace local_ctc {

namespace fs = std::filesystem;

inline constexpr std::size_t kSymbols = 29;
inline constexpr std::uint8_t kBlank = 0;
inline constexpr std::uint8_t kSeparator = 1;
inline constexpr std::uint8_t kApostrophe = 28;
inline constexpr std::size_t kMelBands = 80;
inline constexpr std::size_t kFftBins = 201;
inline constexpr std::size_t kHop = 160;

using Symbols = std::vector<std::uint8_t>;

// ---- Where things are found ----

// The folder of the running executable, when its path can be read.
std::optional<fs::path> executable_folder();

// The program folders built from an executable folder, in search order: the folder,
// "resources" in it, "../share/sambriquel" and "../share/sambriquel/resources".
std::vector<fs::path> program_folders(const fs::path& exe_folder);

// The ONNX Runtime library: SAMBRIQUEL_ORT_DYLIB when it names a file, then
// "libonnxruntime.so.1" and "libonnxruntime.so" in the program folders, then in the
// application folder, but there only a file owned by this user that neither the
// group nor others may write, in a folder of the same kind.
std::optional<fs::path> find_ort_dylib();
// The song-following model: SAMBRIQUEL_LOCAL_MODEL, then "doduza.dat",
// "whisper_base_pt_v3_int8.onnx", "model.onnx", "whisper_small_pt_v3_int8.onnx" in
// the program folders and the application folder (folder by folder).
std::optional<fs::path> find_local_model();
// The reading model: SAMBRIQUEL_LEITURA_MODEL, then "doduza_leitura.dat" in program
// folders 1 to 3 and the application folder; nothing without an executable folder.
std::optional<fs::path> find_reading_model();

namespace detail {
// The finders with the executable folder given (nullopt: its path cannot be read).
std::optional<fs::path> find_ort_dylib(const std::optional<fs::path>& exe_folder);
std::optional<fs::path> find_local_model(const std::optional<fs::path>& exe_folder);
std::optional<fs::path> find_reading_model(const std::optional<fs::path>& exe_folder);
}  // namespace detail

// ---- The runtime environment ----

// The process's one environment. The first call loads the runtime (from `library`, or
// from the loader's default location) and creates it; its outcome, environment or
// error text, is final for the life of the process.
std::expected<std::shared_ptr<ort::Env>, std::string> get_ort_env(
    const std::optional<fs::path>& library);
// get_ort_env(find_ort_dylib()).
std::expected<std::shared_ptr<ort::Env>, std::string> ort_env();

// Reads a whole file; the error is the operating system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path);

// ---- Front end ----

// The Whisper log-mel features for 16 kHz audio: 80 Slaney bands up to 8 kHz, a
// 400-point periodic Hann window, hop 160, one frame per 160 input samples.
class WhisperMelFrontend {
  public:
    WhisperMelFrontend();
    ~WhisperMelFrontend();
    WhisperMelFrontend(WhisperMelFrontend&&) noexcept;
    WhisperMelFrontend& operator=(WhisperMelFrontend&&) noexcept;

    struct Features {
        std::vector<float> values;  // 80 x frames, band-major (band m at m x frames)
        std::size_t frames = 0;
    };
    // At least one frame; an empty input is read as one silent sample.
    Features compute(std::span<const float> samples) const;

    const std::vector<float>& filters() const { return filters_; }

  private:
    struct Plan;
    std::vector<float> filters_;                                  // 80 x 201, band-major
    std::vector<float> window_;                                   // 400
    std::vector<std::pair<std::size_t, std::size_t>> band_bins_;  // nonzero bins [first, last)
    std::unique_ptr<Plan> plan_;
};

// ---- Model ----

struct Rows {
    std::vector<float> values;  // T x 29, row-major
    std::size_t t = 0;
};

class LocalWhisperCtc {
  public:
    // Loads a plain ONNX file or a "DODUZA01" envelope. Errors: the runtime's, then
    // "falha ao abrir modelo {}: {}", the envelope's, "session builder: {}",
    // "intra threads: {}", "inter threads: {}", "falha ao carregar modelo {}: {}".
    static std::expected<LocalWhisperCtc, std::string> load(const fs::path& model,
                                                            const std::optional<fs::path>& library,
                                                            int intra_threads);

    // The model's rows for 16 kHz samples. Errors: "tensor: {}", "ort run: {}",
    // "extract log_probs: {}" (also when the output is not a float tensor [1, T, 29]).
    std::expected<Rows, std::string> infer(std::span<const float> samples) const;

    const WhisperMelFrontend& frontend() const { return frontend_; }

  private:
    LocalWhisperCtc(std::shared_ptr<ort::Env> env, std::shared_ptr<ort::Session> session)
        : env_(std::move(env)), session_(std::move(session)) {}

    std::shared_ptr<ort::Env> env_;
    std::shared_ptr<ort::Session> session_;
    WhisperMelFrontend frontend_;
};

// ---- Model cache ----

// At most two loaded models, oldest first. Entries are shared: a run that holds a model
// keeps it alive even after the cache evicts it.
class ModelCache {
  public:
    class Guard {
      public:
        // The entry whose path equals `path` (component by component), or null.
        std::shared_ptr<LocalWhisperCtc> find(const fs::path& path) const;
        // Appends an entry, evicting the oldest when two are held.
        void append(fs::path path, std::shared_ptr<LocalWhisperCtc> model);
        // find, else evict when full, load and append. A failed load leaves the
        // cache as it was after the eviction.
        std::expected<std::shared_ptr<LocalWhisperCtc>, std::string> get_or_load(
            const fs::path& path, const std::optional<fs::path>& library, int intra_threads);
        // The cached paths, oldest first.
        std::vector<fs::path> paths() const;

      private:
        friend class ModelCache;
        explicit Guard(ModelCache& cache) : cache_(cache), lock_(cache.mutex_) {}
        ModelCache& cache_;
        std::unique_lock<std::mutex> lock_;
    };

    // Takes the cache's lock for the guard's lifetime.
    Guard lock() { return Guard(*this); }

  private:
    std::mutex mutex_;
    std::vector<std::pair<fs::path, std::shared_ptr<LocalWhisperCtc>>> entries_;
};

// The process-wide cache.
ModelCache& model_cache();

// ---- Alphabet ----

// Lower case, NFD, accents dropped; a..z, the apostrophe and single separators between
// words; everything else dropped.
Symbols text_to_29(std::string_view text);
// The letters among the ids, in order.
std::string letters_of(std::span<const std::uint8_t> ids);
// Best id per row (lower id on ties), repeats merged, blanks dropped, single spaces.
std::string greedy_decode_29(std::span<const float> rows, std::size_t t);

// One lyric line without "(...)", "[...]", "{...}" and with single blanks.
std::string strip_annotations(std::string_view line);
// A lyric text cleaned line by line; lines that come out empty are dropped.
std::vector<std::string> strip_annotation_lines(std::string_view text);

// ---- Scorer ----

struct SubseqScore {
    float score = -1e9f;
    std::size_t first = 0;
    std::size_t last = 0;
};

// How well `target` is heard inside the rows: the best per-symbol log-likelihood ratio
// of a span (0 best), with the span's first and last rows. Invalid input (too few
// values for T rows, ids above 28) gives the empty result.
SubseqScore ctc_subseq_llr_29(std::span<const float> rows, std::size_t t,
                              std::span<const std::uint8_t> target);

// Rows made relative to their best symbol (each row's maximum subtracted), as the
// scorer reads them: a caller that scores the same rows many times prepares them once.
void relative_rows(std::span<const float> rows, std::size_t t, std::vector<float>& out);

// The scorer on prepared rows, for a target and any of its prefixes in one pass:
// out[i] is what ctc_subseq_llr_29 gives for the first lengths[i] symbols of the target
// (each length from 1 to the target's). A state of the scorer depends only on the
// states before it, so a prefix's states are the first states of the whole target's.
// Ids must be below 29 and the rows fewer than 2^31. Keeps its buffers between calls.
class Scorer {
  public:
    void score(std::span<const float> relative, std::size_t t, std::span<const std::uint8_t> target,
               std::span<const std::size_t> lengths, std::span<SubseqScore> out);

  private:
    Symbols ext_;
    std::vector<std::int32_t> skip_;  // -1 where a state may be entered by skipping
    std::vector<float> a_, b_;        // the previous and the current row's values
    std::vector<std::int32_t> a_start_, b_start_;
    std::vector<float> emit_;  // each state's symbol in the current row
};

// ---- Acoustic slide tracker ----

// One lyric slide as symbol sequences.
struct TrackerSlide {
    Symbols first;        // the first cleaned line
    Symbols last;         // the last cleaned line
    Symbols tail;         // the end target: `full` when a multi-line slide starts and ends
                          // with the same line, else `last`
    Symbols full;         // every cleaned line, joined with single blanks
    std::string letters;  // the letters a..z of `full`
    Symbols head;         // the first four words of the first line
    int64_t number = 0;
    std::size_t content_id = 0;
    bool first_unique = false;  // 12+ symbols and no other content begins with it
    bool last_unique = false;   // 12+ symbols, no other content ends with it, differs from first
};

// Follows a song (or a read passage) from the model's rows: scores the lines of the
// current and next slides, and of every content for jumps, against the newest rows
// and decides when to move. Reason codes: "fim_llr", "destrava_fim", "inicio_prox",
// "destrava_prox", "inicio_curto", "pulo_leitura", "pulo_bloco", "pulo_linha",
// "pulo_fim", "pulo_llr". Scores are per-symbol log-likelihood ratios (0 best); times
// are seconds on the caller's clock; rows come at 50 per second.
class CtcSlideTracker {
  public:
    static constexpr std::size_t kMaxFrames = 500;

    static CtcSlideTracker from_song(const song::Song& song, int64_t current, bool song_mode,
                                     float threshold);

    // Appends n rows (the first n x 29 values of `rows`; fewer when `rows` holds fewer)
    // heard by time t with the transcript `heard`, and decides at most one move.
    std::optional<matcher::Decision> push_and_eval(std::span<const float> rows, std::size_t n,
                                                   std::string_view heard, double t);

    // Appends rows heard as silence (an empty transcript) by time t. The step counts
    // like an evaluation (the jump search's every-second rhythm, the gate that forgets
    // a weak jump candidate) but never moves: a move decided on silence could not be
    // reported, and the tracker would then be a slide ahead of the screen.
    void push_silence(std::span<const float> rows, std::size_t n, double t);

    // The slide on screen changed without this tracker (operator, failed move).
    void set_slide(int64_t number, double t);

    // How many of the recent transcripts (5+ letters) share a run of five letters with
    // `letters`.
    std::size_t lyric_hits(std::string_view letters) const;
    // A slide with this number exists and its letters were heard recently.
    bool slide_heard(int64_t number) const;
    // The slide of a content to move to: the first after `current`, else the nearest.
    std::optional<int64_t> pick_slide_in_group(std::size_t content_id) const;

    // Settings, written by the recogniser loop between evaluations.
    bool jump_any = false;
    double advance_delay = 0.0;  // seconds before the end of a slide that count as its end
    double min_gap = 1.8;        // least seconds between moves
    bool song_mode = true;
    bool reading = false;

    int64_t current() const { return current_; }
    std::optional<int64_t> prev() const { return prev_; }
    float threshold() const { return threshold_; }
    const std::vector<TrackerSlide>& slides() const { return slides_; }
    const std::vector<std::size_t>& content_first() const { return content_first_; }
    std::size_t frames() const { return frames_; }
    std::uint64_t frame_count() const { return frame_count_; }
    std::uint64_t eval_count() const { return eval_count_; }
    std::optional<std::size_t> llr_pending() const { return llr_pending_; }
    std::uint8_t llr_count() const { return llr_count_; }

  private:
    // A target's score over a window, with its first and last rows in the window.
    struct Span {
        float score = -99.0f;
        std::size_t first = 0;
        std::size_t last = 0;
    };
    // A slide's sequences over the jump search's window, each scored when first needed.
    struct JumpScores {
        std::optional<Span> full, first, last;
    };
    struct Candidate;

    void append(std::span<const float> rows, std::size_t n, std::string_view heard);
    const TrackerSlide* slide_numbered(int64_t number) const;
    std::optional<std::size_t> next_index() const;
    std::uint64_t frames_since_move() const;
    // Enough rows, and far enough from the last move, to decide anything.
    bool past_gate(double t) const;
    static Span to_span(const SubseqScore& s);
    Span score(std::size_t window, std::span<const std::uint8_t> target) const;
    std::pair<Span, Span> score_with_prefix(std::size_t window,
                                            std::span<const std::uint8_t> target,
                                            std::span<const std::uint8_t> prefix) const;
    void forget_llr();
    matcher::Decision move(int64_t to, bool jump, const char* rule, float score, std::size_t r,
                           std::string_view heard, double t);
    std::optional<matcher::Decision> next_rules(std::string_view heard, double t);
    std::optional<matcher::Decision> reading_skip(std::size_t window, std::size_t next,
                                                  float next_head, std::string_view heard,
                                                  double t);
    std::optional<matcher::Decision> jump_search(std::string_view heard, double t);

    std::vector<TrackerSlide> slides_;
    std::vector<std::size_t> content_first_;
    std::vector<float> rows_;   // frames_ x 29, oldest first, relative to each row's best
    std::vector<float> fresh_;  // the rows being appended, made relative
    mutable Scorer scorer_;
    std::vector<JumpScores> jump_scores_;  // by slide, during one jump search
    std::size_t frames_ = 0;
    std::uint64_t frame_count_ = 0;
    std::uint64_t eval_count_ = 0;
    std::deque<std::string> recent_;
    std::string song_letters_;
    int64_t current_ = 0;
    std::optional<int64_t> prev_;
    double last_move_ = -10.0;
    double last_jump_ = -10.0;
    std::uint64_t frames_at_move_ = 0;
    float threshold_ = -2.4f;
    float next_margin_ = 0.35f;
    float unlock_after_ = 22.0f;
    std::optional<std::size_t> llr_pending_;
    std::uint8_t llr_count_ = 0;
};

// An environment variable read as a finite 32-bit float; unset, unparsable, infinite or
// NaN values give nothing.
std::optional<float> env_float(const char* name);

// A decision's latency for a match that ended r rows before the newest row.
inline double tracker_latency(std::size_t r) {
    return static_cast<double>(r) / 50.0 + 0.75;
}

}  // namespace local_ctc
