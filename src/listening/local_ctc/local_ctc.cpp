#include "listening/local_ctc.hpp"

#include <fcntl.h>
#include <fftw3.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/arquivos.hpp"
#include "foundation/doduza.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "platform/ort.hpp"

namespace local_ctc {
namespace {

constexpr std::size_t kWindow = 400;
constexpr float kNoScore = -1e9f;

// ---- finders ----

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The file named by an environment variable, when it is valid text naming a file.
std::optional<fs::path> from_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || !text::is_valid_utf8(value)) return std::nullopt;
    fs::path p(value);
    if (!is_file(p)) return std::nullopt;
    return p;
}

std::optional<fs::path> first_file(const std::vector<fs::path>& folders,
                                   std::initializer_list<const char*> names) {
    for (const fs::path& folder : folders) {
        for (const char* name : names) {
            fs::path p = folder / name;
            if (is_file(p)) return p;
        }
    }
    return std::nullopt;
}

// Owned by this user and writable by nobody else.
bool private_to_user(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

constexpr std::initializer_list<const char*> kOrtNames = {"libonnxruntime.so.1",
                                                          "libonnxruntime.so"};

}  // namespace

std::optional<fs::path> executable_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::vector<fs::path> program_folders(const fs::path& exe_folder) {
    const fs::path share = exe_folder / ".." / "share" / "sambriquel";
    return {exe_folder, exe_folder / "resources", share, share / "resources"};
}

namespace detail {

std::optional<fs::path> find_ort_dylib(const std::optional<fs::path>& exe_folder) {
    if (auto p = from_env("SAMBRIQUEL_ORT_DYLIB")) return p;
    if (exe_folder) {
        if (auto p = first_file(program_folders(*exe_folder), kOrtNames)) return p;
    }
    // The application folder holds downloaded data; code is loaded from it only when
    // nobody but this user could have put it there.
    const fs::path app = settings::app_dir();
    if (!private_to_user(app)) return std::nullopt;
    for (const char* name : kOrtNames) {
        fs::path p = app / name;
        if (is_file(p) && private_to_user(p)) return p;
    }
    return std::nullopt;
}

std::optional<fs::path> find_local_model(const std::optional<fs::path>& exe_folder) {
    if (auto p = from_env("SAMBRIQUEL_LOCAL_MODEL")) return p;
    std::vector<fs::path> folders;
    if (exe_folder) folders = program_folders(*exe_folder);
    folders.push_back(settings::app_dir());
    return first_file(folders, {"doduza.dat", "whisper_base_pt_v3_int8.onnx", "model.onnx",
                                "whisper_small_pt_v3_int8.onnx"});
}

std::optional<fs::path> find_reading_model(const std::optional<fs::path>& exe_folder) {
    if (auto p = from_env("SAMBRIQUEL_LEITURA_MODEL")) return p;
    if (!exe_folder) return std::nullopt;
    std::vector<fs::path> folders = program_folders(*exe_folder);
    folders.resize(3);
    folders.push_back(settings::app_dir());
    return first_file(folders, {"doduza_leitura.dat"});
}

}  // namespace detail

std::optional<fs::path> find_ort_dylib() {
    return detail::find_ort_dylib(executable_folder());
}
std::optional<fs::path> find_local_model() {
    return detail::find_local_model(executable_folder());
}
std::optional<fs::path> find_reading_model() {
    return detail::find_reading_model(executable_folder());
}

// ---- runtime environment ----

std::expected<std::shared_ptr<ort::Env>, std::string> get_ort_env(
    const std::optional<fs::path>& library) {
    using Outcome = std::expected<std::shared_ptr<ort::Env>, std::string>;
    static std::mutex mutex;
    // Never destroyed: the runtime stays usable until the process ends.
    static Outcome* outcome = nullptr;
    std::lock_guard lock(mutex);
    if (!outcome) outcome = new Outcome(ort::Env::open(library));
    return *outcome;
}

std::expected<std::shared_ptr<ort::Env>, std::string> ort_env() {
    return get_ort_env(find_ort_dylib());
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    const int err = arquivos::ler_inteiro(
        path.c_str(), [&](std::size_t n) { bytes.reserve(n); },
        [&](const char* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); });
    if (err != 0) return std::unexpected(std::string(std::strerror(err)));
    return bytes;
}

// ---- front end ----

namespace {

// FFTW's planner is not thread-safe; plans are made and destroyed under this lock.
std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

std::vector<float> slaney_filters() {
    constexpr double kMaxMel = 45.245640471924965;
    constexpr double kLinearMel = 14.999999999999998;
    constexpr double kLogStep = 0.06875177742094912;
    constexpr double kLinearHz = 66.66666666666667;
    std::vector<double> hz(kMelBands + 2);
    for (std::size_t j = 0; j < hz.size(); ++j) {
        const double m = static_cast<double>(j) * kMaxMel / 81.0;
        hz[j] = m >= kLinearMel ? 1000.0 * std::exp((m - kLinearMel) * kLogStep) : m * kLinearHz;
    }
    std::vector<float> filters(kMelBands * kFftBins);
    for (std::size_t m = 0; m < kMelBands; ++m) {
        for (std::size_t k = 0; k < kFftBins; ++k) {
            const double f = static_cast<double>(k) * 8000.0 / 200.0;
            const double lower = (f - hz[m]) / (hz[m + 1] - hz[m]);
            const double upper = (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1]);
            const double weight = std::max(0.0, std::min(lower, upper)) * 2.0 / (hz[m + 2] - hz[m]);
            filters[m * kFftBins + k] = static_cast<float>(weight);
        }
    }
    return filters;
}

std::vector<float> hann_window() {
    std::vector<float> w(kWindow);
    for (std::size_t n = 0; n < kWindow; ++n) {
        w[n] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(n) /
                                                        static_cast<double>(kWindow))));
    }
    return w;
}

template <typename T>
struct FftwDeleter {
    void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwDeleter<T>>;

template <typename T>
FftwBuffer<T> fftw_buffer(std::size_t n) {
    return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * n)));
}

}  // namespace

// A real-input forward transform of length 400 (the 201 non-negative frequencies of the
// complex transform of a real signal). Buffers of every call come from fftwf_malloc, so
// they share the alignment of the planning buffers.
struct WhisperMelFrontend::Plan {
    fftwf_plan plan = nullptr;
    Plan() {
        auto in = fftw_buffer<float>(kWindow);
        auto out = fftw_buffer<fftwf_complex>(kFftBins);
        std::lock_guard lock(fftw_planner_mutex());
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kWindow), in.get(), out.get(), FFTW_ESTIMATE);
    }
    ~Plan() {
        std::lock_guard lock(fftw_planner_mutex());
        fftwf_destroy_plan(plan);
    }
};

WhisperMelFrontend::WhisperMelFrontend()
    : filters_(slaney_filters()), window_(hann_window()), plan_(std::make_unique<Plan>()) {
    band_bins_.resize(kMelBands, {0, 0});
    for (std::size_t m = 0; m < kMelBands; ++m) {
        const float* filter = filters_.data() + m * kFftBins;
        std::size_t first = kFftBins, last = 0;
        for (std::size_t k = 0; k < kFftBins; ++k) {
            if (filter[k] != 0.0f) {
                first = std::min(first, k);
                last = k + 1;
            }
        }
        if (first < last) band_bins_[m] = {first, last};
    }
}
WhisperMelFrontend::~WhisperMelFrontend() = default;
WhisperMelFrontend::WhisperMelFrontend(WhisperMelFrontend&&) noexcept = default;
WhisperMelFrontend& WhisperMelFrontend::operator=(WhisperMelFrontend&&) noexcept = default;

WhisperMelFrontend::Features WhisperMelFrontend::compute(std::span<const float> samples) const {
    static constexpr float kSilence[1] = {0.0f};
    if (samples.empty()) samples = kSilence;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(samples.size());
    constexpr std::ptrdiff_t kPad = kWindow / 2;

    // Reflection padding without repeating the edge sample, clamped for short inputs.
    std::vector<float> padded(samples.size() + 2 * kPad);
    for (std::ptrdiff_t j = 0; j < static_cast<std::ptrdiff_t>(padded.size()); ++j) {
        std::ptrdiff_t i = j - kPad;
        if (i < 0) {
            i = -i;
        } else if (i >= n) {
            i = 2 * (n - 1) - i;
        }
        i = std::clamp<std::ptrdiff_t>(i, 0, n - 1);
        padded[static_cast<std::size_t>(j)] = samples[static_cast<std::size_t>(i)];
    }

    Features out;
    out.frames = std::max<std::size_t>(1, samples.size() / kHop);
    out.values.resize(kMelBands * out.frames);
    auto frame = fftw_buffer<float>(kWindow);
    auto spectrum = fftw_buffer<fftwf_complex>(kFftBins);
    std::array<float, kFftBins> power{};
    float top = -std::numeric_limits<float>::infinity();
    for (std::size_t d = 0; d < out.frames; ++d) {
        const float* src = padded.data() + d * kHop;
        for (std::size_t i = 0; i < kWindow; ++i) frame[i] = src[i] * window_[i];
        fftwf_execute_dft_r2c(plan_->plan, frame.get(), spectrum.get());
        for (std::size_t k = 0; k < kFftBins; ++k) {
            power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        }
        for (std::size_t m = 0; m < kMelBands; ++m) {
            // Only the bins under the band's triangle: the zero weights outside it add
            // exactly nothing to the sum of finite powers.
            const float* filter = filters_.data() + m * kFftBins;
            float s = 0.0f;
            for (std::size_t k = band_bins_[m].first; k < band_bins_[m].second; ++k) {
                s += filter[k] * power[k];
            }
            const float value = std::log10(std::max(s, 1e-10f));
            out.values[m * out.frames + d] = value;
            top = std::max(top, value);
        }
    }
    const float floor = top - 8.0f;
    for (float& v : out.values) v = (std::max(v, floor) + 4.0f) * 0.25f;
    return out;
}

// ---- model ----

std::expected<LocalWhisperCtc, std::string> LocalWhisperCtc::load(
    const fs::path& model, const std::optional<fs::path>& library, int intra_threads) {
    auto env = get_ort_env(library);
    if (!env) return std::unexpected(env.error());
    auto bytes = read_bytes(model);
    if (!bytes) {
        return std::unexpected("falha ao abrir modelo " + model.string() + ": " + bytes.error());
    }
    if (doduza::is_envelope(*bytes)) {
        auto plain = doduza::decrypt(*bytes);
        if (!plain) return std::unexpected(plain.error());
        *bytes = std::move(*plain);
    }
    auto session = (*env)->session(*bytes, intra_threads);
    if (!session) {
        using Stage = ort::SessionError::Stage;
        const std::string& why = session.error().message;
        switch (session.error().stage) {
            case Stage::Options:
                return std::unexpected("session builder: " + why);
            case Stage::IntraThreads:
                return std::unexpected("intra threads: " + why);
            case Stage::InterThreads:
                return std::unexpected("inter threads: " + why);
            case Stage::Create:
                break;
        }
        return std::unexpected("falha ao carregar modelo " + model.string() + ": " + why);
    }
    return LocalWhisperCtc(*env, *session);
}

std::expected<Rows, std::string> LocalWhisperCtc::infer(std::span<const float> samples) const {
    auto features = frontend_.compute(samples);
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(kMelBands),
                                  static_cast<std::int64_t>(features.frames)};
    auto input = ort::Value::tensor(env_, std::move(features.values), shape);
    if (!input) return std::unexpected("tensor: " + input.error());

    const char* input_names[] = {"input_features"};
    const char* output_names[] = {"log_probs"};
    const ort::Value* inputs[] = {&*input};
    auto outputs = session_->run(input_names, inputs, output_names);
    if (!outputs) return std::unexpected("ort run: " + outputs.error());

    const ort::Value& out = (*outputs)[0];
    auto info = out.info();
    if (!info) return std::unexpected("extract log_probs: " + info.error());
    if (info->shape.size() != 3 || info->shape[0] != 1 || info->shape[2] != kSymbols) {
        std::string dims;
        for (std::int64_t d : info->shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
        return std::unexpected("extract log_probs: forma [" + dims + "], esperada [1, T, 29]");
    }
    auto data = out.floats();
    if (!data) return std::unexpected("extract log_probs: " + data.error());
    Rows rows;
    rows.t = static_cast<std::size_t>(info->shape[1]);
    rows.values.assign(data->begin(), data->end());
    return rows;
}

// ---- model cache ----

std::shared_ptr<LocalWhisperCtc> ModelCache::Guard::find(const fs::path& path) const {
    for (const auto& [p, model] : cache_.entries_) {
        if (p == path) return model;
    }
    return nullptr;
}

void ModelCache::Guard::append(fs::path path, std::shared_ptr<LocalWhisperCtc> model) {
    auto& entries = cache_.entries_;
    if (entries.size() >= 2) entries.erase(entries.begin());
    entries.emplace_back(std::move(path), std::move(model));
}

std::expected<std::shared_ptr<LocalWhisperCtc>, std::string> ModelCache::Guard::get_or_load(
    const fs::path& path, const std::optional<fs::path>& library, int intra_threads) {
    if (auto model = find(path)) return model;
    auto& entries = cache_.entries_;
    if (entries.size() >= 2) entries.erase(entries.begin());
    auto loaded = LocalWhisperCtc::load(path, library, intra_threads);
    if (!loaded) return std::unexpected(loaded.error());
    auto model = std::make_shared<LocalWhisperCtc>(std::move(*loaded));
    entries.emplace_back(path, model);
    return model;
}

std::vector<fs::path> ModelCache::Guard::paths() const {
    std::vector<fs::path> out;
    for (const auto& entry : cache_.entries_) out.push_back(entry.first);
    return out;
}

ModelCache& model_cache() {
    static ModelCache* cache = new ModelCache();
    return *cache;
}

// ---- alphabet ----

Symbols text_to_29(std::string_view input) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
    u.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString d = nfd->normalize(u, status);
        if (U_SUCCESS(status)) u = std::move(d);
    }
    Symbols ids;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (c >= 0x300 && c <= 0x36F) continue;
        if (c >= 'a' && c <= 'z') {
            ids.push_back(static_cast<std::uint8_t>(2 + (c - 'a')));
        } else if (c == '\'') {
            ids.push_back(kApostrophe);
        } else if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!ids.empty() && ids.back() >= 2) ids.push_back(kSeparator);
        }
    }
    if (!ids.empty() && ids.back() == kSeparator) ids.pop_back();
    return ids;
}

std::string letters_of(std::span<const std::uint8_t> ids) {
    std::string out;
    for (std::uint8_t id : ids) {
        if (id >= 2 && id <= 27) out += static_cast<char>('a' + (id - 2));
    }
    return out;
}

std::string greedy_decode_29(std::span<const float> rows, std::size_t t) {
    t = std::min(t, rows.size() / kSymbols);
    std::string out;
    std::size_t previous = kSymbols;  // no id yet
    for (std::size_t r = 0; r < t; ++r) {
        const float* row = rows.data() + r * kSymbols;
        const std::size_t best =
            static_cast<std::size_t>(std::max_element(row, row + kSymbols) - row);
        if (best != previous && best != kBlank) {
            if (best == kSeparator) {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else if (best == kApostrophe) {
                out += '\'';
            } else {
                out += static_cast<char>('a' + (best - 2));
            }
        }
        previous = best;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string strip_annotations(std::string_view line) {
    const std::u32string cps = text::code_points(line);
    std::string kept;
    int depth = 0;
    for (char32_t c : cps) {
        if (c == U'(' || c == U'[' || c == U'{') {
            ++depth;
        } else if (c == U')' || c == U']' || c == U'}') {
            depth = std::max(0, depth - 1);
        } else if (depth == 0) {
            icu::UnicodeString one(static_cast<UChar32>(c));
            one.toUTF8String(kept);
        }
    }
    // Split at white space (Unicode White_Space) and join with single blanks.
    const std::u32string kept_cps = text::code_points(kept);
    std::string out;
    bool pending_blank = false;
    for (char32_t c : kept_cps) {
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    }
    return out;
}

std::vector<std::string> strip_annotation_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string cleaned = strip_annotations(line);
        if (!cleaned.empty()) lines.push_back(std::move(cleaned));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// ---- scorer ----

namespace {

// Four lanes of the scorer's states at once: GCC's generic vectors, which become SSE
// on any x86-64 and plain code elsewhere.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

template <class V, class T>
V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
void store(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

bool valid_target(std::span<const std::uint8_t> target) {
    return std::none_of(target.begin(), target.end(),
                        [](std::uint8_t id) { return id >= kSymbols; });
}

}  // namespace

void relative_rows(std::span<const float> rows, std::size_t t, std::vector<float>& out) {
    out.resize(t * kSymbols);
    for (std::size_t r = 0; r < t; ++r) {
        const float* row = rows.data() + r * kSymbols;
        const float top = *std::max_element(row, row + kSymbols);
        for (std::size_t id = 0; id < kSymbols; ++id) out[r * kSymbols + id] = row[id] - top;
    }
}

// The states live at index q + 2 of each array, behind two sentinels that never win, and
// are padded to whole vectors at the end; padding states follow the real ones, which
// never read them.
void Scorer::score(std::span<const float> relative, std::size_t t,
                   std::span<const std::uint8_t> target, std::span<const std::size_t> lengths,
                   std::span<SubseqScore> out) {
    std::fill(out.begin(), out.end(), SubseqScore{});
    const std::size_t l = target.size();
    if (t == 0 || l == 0 || relative.size() / kSymbols < t) return;
    const std::size_t states = 2 * l + 1;
    // States 1 and up go in whole vectors: `padded` is one past the last one computed.
    const std::size_t padded = 1 + (states - 1 + kLanes - 1) / kLanes * kLanes;
    const std::size_t size = padded + 2;
    constexpr float kNever = -std::numeric_limits<float>::infinity();

    ext_.assign(states, kBlank);
    for (std::size_t i = 0; i < l; ++i) ext_[2 * i + 1] = target[i];
    skip_.assign(size, 0);
    for (std::size_t q = 2; q < states; ++q) {
        skip_[q + 2] = ext_[q] != kBlank && ext_[q] != ext_[q - 2] ? -1 : 0;
    }
    a_.assign(size, kNoScore);
    b_.assign(size, kNoScore);
    a_start_.assign(size, 0);
    b_start_.assign(size, 0);
    emit_.assign(padded, 0.0f);
    a_[0] = a_[1] = b_[0] = b_[1] = kNever;
    a_[2] = 0.0f;
    a_[3] = relative[target[0]];

    for (std::size_t r = 1; r < t; ++r) {
        const float* row = relative.data() + r * kSymbols;
        for (std::size_t q = 0; q < states; ++q) emit_[q] = row[ext_[q]];
        // Advancing from the free leading blank starts the span at this row.
        const auto start = static_cast<std::int32_t>(r);
        a_start_[2] = start;
        for (std::size_t q = 1; q < padded; q += kLanes) {
            const std::size_t at = q + 2;
            F4 best = load<F4>(&a_[at]);
            I4 from = load<I4>(&a_start_[at]);
            // Staying wins ties; advancing and skipping must be strictly better.
            const F4 advance = load<F4>(&a_[at - 1]);
            const I4 by_advance = advance > best;
            best = by_advance ? advance : best;
            from = by_advance ? load<I4>(&a_start_[at - 1]) : from;
            const F4 skip = load<F4>(&a_[at - 2]);
            const I4 by_skip = load<I4>(&skip_[at]) & (skip > best);
            best = by_skip ? skip : best;
            from = by_skip ? load<I4>(&a_start_[at - 2]) : from;
            store(&b_[at], best + load<F4>(&emit_[q]));
            store(&b_start_[at], from);
        }
        b_[2] = 0.0f;
        b_start_[2] = start;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::size_t lp = lengths[i];
            const float lf = static_cast<float>(lp);
            const auto min_len = static_cast<std::size_t>(std::floor(1.2f * lf));
            const std::size_t max_len = 25 * lp;
            for (std::size_t q : {2 * lp - 1, 2 * lp}) {
                const std::size_t length = r + 1 - static_cast<std::size_t>(b_start_[q + 2]);
                if (length < min_len || length > max_len) continue;
                const float candidate = b_[q + 2] / lf;
                if (candidate > out[i].score) {
                    out[i] = {candidate, static_cast<std::size_t>(b_start_[q + 2]), r};
                }
            }
        }
        std::swap(a_, b_);
        std::swap(a_start_, b_start_);
    }
}

SubseqScore ctc_subseq_llr_29(std::span<const float> rows, std::size_t t,
                              std::span<const std::uint8_t> target) {
    SubseqScore result;
    if (t == 0 || target.empty() || rows.size() / kSymbols < t || !valid_target(target)) {
        return result;
    }
    std::vector<float> relative;
    relative_rows(rows, t, relative);
    const std::size_t length = target.size();
    Scorer().score(relative, t, target, {&length, 1}, {&result, 1});
    return result;
}

}  // namespace local_ctc
