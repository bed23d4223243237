#include "shell/app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace app::assets {

namespace {

std::optional<std::string> inflate(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!dec) return std::nullopt;
    std::string out;
    std::array<uint8_t, 4096> in_buf{}, out_buf{};
    std::size_t offset = 0;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    for (;;) {
        const std::size_t take = std::min(in_buf.size(), size - offset);
        std::copy_n(data + offset, take, in_buf.begin());
        offset += take;
        std::size_t avail_in = take;
        const uint8_t* next_in = in_buf.data();
        do {
            std::size_t avail_out = out_buf.size();
            uint8_t* next_out = out_buf.data();
            r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out,
                                              nullptr);
            out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
        } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        if (r == BROTLI_DECODER_RESULT_SUCCESS)
            return avail_in == 0 && offset == size ? std::optional(out) : std::nullopt;
        if (r == BROTLI_DECODER_RESULT_ERROR || offset == size) return std::nullopt;
    }
}

}  // namespace

std::string content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [ext, type] : kTypes)
        if (path.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::optional<Asset> buscar(std::string_view path) {
    const gerado::Entrada* begin = gerado::tabela;
    const gerado::Entrada* end = gerado::tabela + gerado::tamanho;
    const auto* it = std::lower_bound(
        begin, end, path,
        [](const gerado::Entrada& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == end || std::string_view(it->path) != path) return std::nullopt;
    auto bytes = inflate(it->data, it->size);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), content_type(path)};
}

}  // namespace app::assets
