#include "listening/whisper_pt.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/json.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "platform/ort.hpp"

namespace whisper_pt {
namespace {

constexpr const char* kCfg = "whisper_cfg.json";
constexpr const char* kVocab = "whisper_vocab.json";
constexpr const char* kEnc = "whisper_enc.onnx";
constexpr const char* kDec = "whisper_dec.onnx";
constexpr int kDeepestScanned = 3;

// ---- finding the files ----

struct Found {
    fs::path path;
    std::optional<fs::file_time_type> mtime;
};

void scan(const fs::path& folder, int depth, std::map<std::string, std::vector<Found>>& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::path> subfolders;
    for (const fs::directory_entry& entry : it) {
        std::error_code e;
        if (entry.is_directory(e)) {
            subfolders.push_back(entry.path());
            continue;
        }
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || !name.starts_with("whisper_") || !text::is_valid_utf8(name)) {
            continue;
        }
        Found f{entry.path(), std::nullopt};
        const auto t = entry.last_write_time(e);
        if (!e) f.mtime = t;
        found[name].push_back(std::move(f));
    }
    if (depth >= kDeepestScanned) return;
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& sub : subfolders) scan(sub, depth + 1, found);
}

// ---- reading files ----

std::expected<std::string, std::string> read_text(const fs::path& path) {
    auto bytes = local_ctc::read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    std::string s(bytes->begin(), bytes->end());
    if (!text::is_valid_utf8(s)) return std::unexpected("o conteúdo não é texto UTF-8 válido");
    return s;
}

std::string read_error(const fs::path& path, const std::string& why) {
    return path.string() + ": " + why;
}

// Candidates for one network: whole files newest first, then the numbered parts joined.
std::vector<std::expected<std::vector<std::uint8_t>, std::string>> network_candidates(
    const FileSet& files, const std::string& name) {
    std::vector<std::expected<std::vector<std::uint8_t>, std::string>> out;
    if (auto it = files.find(name); it != files.end()) {
        for (const fs::path& p : it->second) {
            auto bytes = local_ctc::read_bytes(p);
            if (bytes) {
                out.emplace_back(std::move(*bytes));
            } else {
                out.emplace_back(std::unexpected(read_error(p, bytes.error())));
            }
        }
    }
    if (files.contains(name + ".1")) {
        std::vector<std::uint8_t> joined;
        for (int part = 1;; ++part) {
            auto it = files.find(name + "." + std::to_string(part));
            if (it == files.end() || it->second.empty()) break;
            auto bytes = local_ctc::read_bytes(it->second.front());
            if (!bytes) {
                out.emplace_back(std::unexpected(read_error(it->second.front(), bytes.error())));
                break;
            }
            joined.insert(joined.end(), bytes->begin(), bytes->end());
        }
        out.emplace_back(std::move(joined));
    }
    if (out.empty()) out.emplace_back(std::unexpected("falta " + name));
    return out;
}

std::expected<std::shared_ptr<ort::Session>, std::string> load_network(const ort::Env& env,
                                                                       const FileSet& files,
                                                                       const std::string& name,
                                                                       int intra_threads) {
    std::string last_error;
    for (auto& candidate : network_candidates(files, name)) {
        if (!candidate) {
            last_error = candidate.error();
            continue;
        }
        auto session = env.session(*candidate, intra_threads);
        if (session) return *session;
        last_error = session.error().message;
    }
    if (last_error.find("ConvInteger") != std::string::npos) {
        return std::unexpected(name +
                               " é a versão antiga, que este computador não abre. Use o da "
                               "Whisper-parte-1-v2 (apague o antigo)");
    }
    return std::unexpected(name + ": " + last_error);
}

// ---- configuration ----

std::vector<std::int64_t> id_list(const nlohmann::json* v) {
    std::vector<std::int64_t> out;
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v) {
        if (auto id = json::as_i64(e); id && *id >= 0) out.push_back(*id);
    }
    return out;
}

// Trims Unicode white space from both ends of valid UTF-8.
std::string trim_white_space(const std::string& s) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    const auto is_space = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
    std::int32_t begin = 0;
    while (begin < len) {
        std::int32_t i = begin;
        UChar32 c = 0;
        U8_NEXT(data, i, len, c);
        if (!is_space(c)) break;
        begin = i;
    }
    std::int32_t end = len;
    while (end > begin) {
        std::int32_t i = end;
        UChar32 c = 0;
        U8_PREV(data, begin, i, c);
        if (!is_space(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

// ---- file set ----

namespace detail {

std::expected<FileSet, std::string> achar_arquivos(const std::optional<fs::path>& exe_folder,
                                                   const fs::path& whisper_folder) {
    std::map<std::string, std::vector<Found>> found;
    if (exe_folder) scan(*exe_folder, 0, found);
    scan(whisper_folder, 1, found);

    FileSet files;
    for (auto& [name, list] : found) {
        std::stable_sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
            if (a.mtime && b.mtime) return *a.mtime > *b.mtime;
            return a.mtime.has_value() && !b.mtime.has_value();
        });
        std::vector<fs::path>& paths = files[name];
        for (const Found& f : list) {
            if (std::find(paths.begin(), paths.end(), f.path) == paths.end()) {
                paths.push_back(f.path);
            }
        }
    }

    std::vector<std::string> missing;
    for (const char* name : {kCfg, kVocab}) {
        if (!files.contains(name)) missing.emplace_back(name);
    }
    for (const std::string name : {kEnc, kDec}) {
        if (!files.contains(name) && !files.contains(name + ".1")) missing.push_back(name);
    }
    const std::string dec(kDec);
    if (files.contains(dec + ".1") && !files.contains(dec) && !files.contains(dec + ".2")) {
        missing.push_back(dec + ".2 (Whisper-parte-3)");
    }
    if (files.contains(dec + ".2") && !files.contains(dec + ".1")) {
        missing.push_back(dec + ".1 (Whisper-parte-2)");
    }
    if (!missing.empty()) {
        std::string joined;
        for (const std::string& m : missing) joined += (joined.empty() ? "" : ", ") + m;
        return std::unexpected("faltam " + joined);
    }
    return files;
}

std::vector<float> janela_30s(std::span<const float> samples) {
    std::vector<float> window(kSamples, 0.0f);
    const std::size_t n = std::min(samples.size(), kSamples);
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end(), window.begin());
    return window;
}

}  // namespace detail

std::expected<FileSet, std::string> achar_arquivos() {
    return detail::achar_arquivos(local_ctc::executable_folder(), settings::app_dir() / "whisper");
}

std::array<char32_t, 256> bytes_to_unicode() {
    std::array<char32_t, 256> table{};
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
        table[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
    }
    return table;
}

// ---- loading ----

std::expected<WhisperPt, std::string> WhisperPt::load(const FileSet& files, int intra_threads) {
    auto env = local_ctc::ort_env();
    if (!env) return std::unexpected(env.error());

    const auto newest = [&](const char* name) -> std::expected<fs::path, std::string> {
        auto it = files.find(name);
        if (it == files.end() || it->second.empty()) {
            return std::unexpected("falta " + std::string(name));
        }
        return it->second.front();
    };
    auto cfg_path = newest(kCfg);
    if (!cfg_path) return std::unexpected(cfg_path.error());
    auto cfg_text = read_text(*cfg_path);
    if (!cfg_text) return std::unexpected(cfg_text.error());
    auto cfg = json::parse(*cfg_text);
    if (!cfg) return std::unexpected(cfg.error().message);
    auto vocab_path = newest(kVocab);
    if (!vocab_path) return std::unexpected(vocab_path.error());
    auto vocab_text = read_text(*vocab_path);
    if (!vocab_text) return std::unexpected(vocab_text.error());
    auto vocab = json::parse(*vocab_text);
    if (!vocab) return std::unexpected(vocab.error().message);
    if (!vocab->is_object()) return std::unexpected("o vocabulário não é um objeto JSON");

    WhisperPt w;
    std::int64_t largest = -1;
    for (const auto& [token, value] : vocab->items()) {
        const auto id = json::as_i64(value);
        if (!id || *id < 0 || *id > kMaxTokenId) {
            return std::unexpected("o vocabulário dá a \"" + token + "\" um id inválido (0 a " +
                                   std::to_string(kMaxTokenId) + ")");
        }
        largest = std::max(largest, *id);
    }
    w.vocab_.resize(static_cast<std::size_t>(largest + 1));
    for (const auto& [token, value] : vocab->items()) {
        w.vocab_[static_cast<std::size_t>(*json::as_i64(value))] = token;
    }

    const auto scalar = [&](const char* key, std::int64_t& slot) {
        if (const auto* v = json::member(*cfg, key)) {
            if (auto i = json::as_i64(*v)) slot = *i;
        }
    };
    Config& c = w.cfg_;
    scalar("sot", c.sot);
    scalar("pt", c.pt);
    scalar("transcribe", c.transcribe);
    scalar("notimestamps", c.notimestamps);
    scalar("eot", c.eot);
    scalar("layers", c.layers);
    scalar("heads", c.heads);
    scalar("head_dim", c.head_dim);
    c.suppress = id_list(json::member(*cfg, "suppress"));
    c.begin_suppress = id_list(json::member(*cfg, "begin_suppress"));
    for (auto [key, value, max] :
         {std::tuple{"layers", c.layers, kMaxLayers}, std::tuple{"heads", c.heads, kMaxHeads},
          std::tuple{"head_dim", c.head_dim, kMaxHeadDim}}) {
        if (value < 1 || value > max) {
            return std::unexpected(std::string(kCfg) + ": " + key + " fora do intervalo (1 a " +
                                   std::to_string(max) + ")");
        }
    }

    auto encoder = load_network(**env, files, kEnc, intra_threads);
    if (!encoder) return std::unexpected(encoder.error());
    auto decoder = load_network(**env, files, kDec, intra_threads);
    if (!decoder) return std::unexpected(decoder.error());

    w.env_ = *env;
    w.encoder_ = *encoder;
    w.decoder_ = *decoder;
    const auto table = bytes_to_unicode();
    for (std::size_t b = 0; b < table.size(); ++b) {
        w.byte_of_[table[b]] = static_cast<std::uint8_t>(b);
    }
    return w;
}

// ---- transcription ----

std::int64_t WhisperPt::pick(std::span<const float> logits, int step) const {
    std::vector<float> scores(logits.begin(), logits.end());
    const auto width = static_cast<std::int64_t>(scores.size());
    const auto mask = [&](std::int64_t id) {
        if (id >= 0 && id < width) scores[static_cast<std::size_t>(id)] = -INFINITY;
    };
    for (std::int64_t id : cfg_.suppress) mask(id);
    // Counted down from the top so that an end token near the 64-bit limit cannot overflow.
    for (std::int64_t id = width - 1; id >= 0 && id > cfg_.eot; --id) mask(id);
    if (step == 3) {
        for (std::int64_t id : cfg_.begin_suppress) mask(id);
    }
    std::int64_t best = 0;
    for (std::int64_t id = 1; id < width; ++id) {
        if (scores[static_cast<std::size_t>(id)] >= scores[static_cast<std::size_t>(best)]) {
            best = id;
        }
    }
    return best;
}

std::string WhisperPt::detokenize(std::span<const std::int64_t> tokens) const {
    std::string bytes;
    for (std::int64_t id : tokens) {
        if (id < 0 || static_cast<std::uint64_t>(id) >= vocab_.size()) continue;
        for (char32_t c : text::code_points(vocab_[static_cast<std::size_t>(id)])) {
            if (auto it = byte_of_.find(c); it != byte_of_.end()) {
                bytes += static_cast<char>(it->second);
            }
        }
    }
    return trim_white_space(text::lossy_utf8(bytes));
}

std::expected<std::string, std::string> WhisperPt::transcrever(
    std::span<const float> samples) const {
    auto features = frontend_.compute(detail::janela_30s(samples));
    const std::int64_t feature_shape[] = {1, static_cast<std::int64_t>(local_ctc::kMelBands),
                                          static_cast<std::int64_t>(features.frames)};
    auto input = ort::Value::tensor(env_, std::move(features.values), feature_shape);
    if (!input) return std::unexpected("tensor: " + input.error());
    const char* enc_in[] = {"input_features"};
    const char* enc_out[] = {"cross_k", "cross_v"};
    const ort::Value* enc_values[] = {&*input};
    auto encoded = encoder_->run(enc_in, enc_values, enc_out);
    if (!encoded) return std::unexpected("encoder: " + encoded.error());

    auto cross_k_info = (*encoded)[0].info();
    if (!cross_k_info) return std::unexpected("cross_k: " + cross_k_info.error());
    auto cross_k_data = (*encoded)[0].floats();
    if (!cross_k_data) return std::unexpected("cross_k: " + cross_k_data.error());
    auto cross_v_data = (*encoded)[1].floats();
    if (!cross_v_data) return std::unexpected("cross_v: " + cross_v_data.error());
    const std::vector<std::int64_t>& cross_shape = cross_k_info->shape;
    auto cross_k = ort::Value::tensor(
        env_, std::vector<float>(cross_k_data->begin(), cross_k_data->end()), cross_shape);
    if (!cross_k) return std::unexpected("cross_k: " + cross_k.error());
    // cross_v goes in with the shape of cross_k; the sizes must agree.
    auto cross_v = ort::Value::tensor(
        env_, std::vector<float>(cross_v_data->begin(), cross_v_data->end()), cross_shape);
    if (!cross_v) return std::unexpected("cross_v: " + cross_v.error());

    const std::int64_t prompt[] = {cfg_.sot, cfg_.pt, cfg_.transcribe, cfg_.notimestamps};
    std::vector<std::int64_t> produced;
    std::vector<float> past_k, past_v;
    const char* dec_in[] = {"token", "pos", "past_k", "past_v", "cross_k", "cross_v"};
    const char* dec_out[] = {"logits", "new_k", "new_v"};
    for (int i = 0; i < kMaxSteps; ++i) {
        const std::int64_t feed = i < 4 ? prompt[i] : produced.back();
        const std::int64_t token_shape[] = {1, 1};
        const std::int64_t pos_shape[] = {1};
        const std::int64_t kv_shape[] = {cfg_.layers, 1, cfg_.heads, i, cfg_.head_dim};
        auto token = ort::Value::tensor(env_, std::vector<std::int64_t>{feed}, token_shape);
        if (!token) return std::unexpected(token.error());
        auto pos = ort::Value::tensor(env_, std::vector<std::int64_t>{i}, pos_shape);
        if (!pos) return std::unexpected(pos.error());
        // The binding checks that the element count of the cache matches its shape.
        auto pk = ort::Value::tensor(env_, std::move(past_k), kv_shape);
        if (!pk) return std::unexpected("past_k: " + pk.error());
        auto pv = ort::Value::tensor(env_, std::move(past_v), kv_shape);
        if (!pv) return std::unexpected("past_v: " + pv.error());
        const ort::Value* dec_values[] = {&*token, &*pos, &*pk, &*pv, &*cross_k, &*cross_v};
        auto out = decoder_->run(dec_in, dec_values, dec_out);
        if (!out) return std::unexpected("decoder: " + out.error());

        auto logits = (*out)[0].floats();
        if (!logits) return std::unexpected(logits.error());
        auto new_k = (*out)[1].floats();
        if (!new_k) return std::unexpected(new_k.error());
        auto new_v = (*out)[2].floats();
        if (!new_v) return std::unexpected(new_v.error());
        past_k.assign(new_k->begin(), new_k->end());
        past_v.assign(new_v->begin(), new_v->end());
        if (i < 3) continue;

        // One score per vocabulary id: the last row of the logits.
        auto info = (*out)[0].info();
        if (!info) return std::unexpected(info.error());
        const auto width =
            info->shape.empty() ? logits->size() : static_cast<std::size_t>(info->shape.back());
        if (width == 0 || width > logits->size()) return std::unexpected("logits vazios");
        const std::int64_t next = pick(logits->last(width), i);
        if (next == cfg_.eot) break;
        produced.push_back(next);
    }
    return detokenize(produced);
}

}  // namespace whisper_pt
