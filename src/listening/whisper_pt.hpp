// Whisper transcriber: the newest 30 s of 16 kHz audio to text, greedily and without
// timestamps, with an encoder and a decoder (explicit key/value cache) on ONNX Runtime.
//
// File set: "whisper_cfg.json", "whisper_vocab.json", "whisper_enc.onnx",
// "whisper_dec.onnx"; either network may come split into "<name>.1", "<name>.2", ...
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "listening/local_ctc.hpp"

namespace ort {
class Env;
class Session;
}  // namespace ort

namespace whisper_pt {

namespace fs = std::filesystem;

// Each file name found, with its paths newest first.
using FileSet = std::map<std::string, std::vector<fs::path>>;

// Scans the executable's folder and the application folder's "whisper" subfolder.
// Error: "faltam {}" with the missing names.
std::expected<FileSet, std::string> achar_arquivos();

// The byte-level table of GPT-2 style tokenizers: the character that stands for each byte.
std::array<char32_t, 256> bytes_to_unicode();

// Upper bounds on what a configuration or vocabulary file may ask for.
inline constexpr std::int64_t kMaxTokenId = 1'000'000;
inline constexpr std::int64_t kMaxLayers = 128;
inline constexpr std::int64_t kMaxHeads = 128;
inline constexpr std::int64_t kMaxHeadDim = 1024;
inline constexpr std::size_t kSamples = 480'000;  // 30 s at 16 kHz
inline constexpr int kMaxSteps = 120;

namespace detail {
// achar_arquivos over the given folders (the executable folder is optional).
std::expected<FileSet, std::string> achar_arquivos(const std::optional<fs::path>& exe_folder,
                                                   const fs::path& whisper_folder);
// The newest 30 s of the samples at the start of 30 s of silence.
std::vector<float> janela_30s(std::span<const float> samples);
}  // namespace detail

class WhisperPt {
  public:
    // Loads configuration, vocabulary, encoder and decoder from a complete file set.
    static std::expected<WhisperPt, std::string> load(const FileSet& files, int intra_threads);

    // The text of the newest 30 s of audio (possibly empty), or an error text.
    std::expected<std::string, std::string> transcrever(std::span<const float> samples) const;

  private:
    struct Config {
        std::int64_t sot = 50258, pt = 50267, transcribe = 50359, notimestamps = 50363;
        std::int64_t eot = 50257;
        std::vector<std::int64_t> suppress, begin_suppress;
        std::int64_t layers = 12, heads = 12, head_dim = 64;
    };
    WhisperPt() = default;
    std::int64_t pick(std::span<const float> logits, int step) const;
    std::string detokenize(std::span<const std::int64_t> tokens) const;

    std::shared_ptr<ort::Env> env_;
    std::shared_ptr<ort::Session> encoder_, decoder_;
    std::vector<std::string> vocab_;  // id -> token text
    local_ctc::WhisperMelFrontend frontend_;
    std::unordered_map<char32_t, std::uint8_t> byte_of_;
    Config cfg_;
};

}  // namespace whisper_pt
