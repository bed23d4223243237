#include "foundation/segredos.hpp"

#include <algorithm>
#include <vector>

namespace segredos {
namespace {

constexpr std::string_view kMask = "***";

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string replace_all(std::string_view text, std::string_view secret) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(secret, pos)) != std::string_view::npos;) {
        out.append(text.substr(pos, hit - pos));
        out += kMask;
        pos = hit + secret.size();
    }
    out.append(text.substr(pos));
    return out;
}

// A query value may carry a secret in a form the list does not know (percent-encoded).
std::string mask_token_values(std::string_view text) {
    constexpr std::string_view key = "token=";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(key, pos)) != std::string_view::npos;) {
        const std::size_t start = hit + key.size();
        std::size_t end = text.find_first_of(" \"&)", start);
        if (end == std::string_view::npos) end = text.size();
        out.append(text.substr(pos, start - pos));
        out += kMask;
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string mascarar(std::string_view texto, std::span<const std::string_view> segredos) {
    std::vector<std::string_view> secrets;
    for (std::string_view s : segredos)
        if (const auto t = trim(s); !t.empty()) secrets.push_back(t);
    // A secret that holds another is masked whole before the shorter one cuts it up.
    std::sort(secrets.begin(), secrets.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::string out(texto);
    for (std::string_view s : secrets) out = replace_all(out, s);
    return mask_token_values(out);
}

std::string mascarar(std::string_view texto, std::initializer_list<std::string_view> segredos) {
    return mascarar(texto, std::span<const std::string_view>(segredos.begin(), segredos.size()));
}

std::string mascarar(std::string_view texto, std::span<const std::string> segredos) {
    const std::vector<std::string_view> views(segredos.begin(), segredos.end());
    return mascarar(texto, std::span<const std::string_view>(views));
}

}  // namespace segredos
