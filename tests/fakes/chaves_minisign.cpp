#include "fakes/chaves_minisign.hpp"

#include <sodium.h>

#include <atomic>
#include <stdexcept>

#include "platform/processos.hpp"

namespace fakes {

ChavesMinisign::ChavesMinisign() {
    const auto pub = pasta_.path() / "chave.pub", sec = pasta_.path() / "chave.key";
    if (!processos::executar(
            {"minisign", "-G", "-W", "-f", "-q", "-p", pub.string(), "-s", sec.string()}))
        throw std::runtime_error("minisign -G falhou (o pacote minisign está instalado?)");
    const std::string arquivo = testkit::read_file(pub);
    std::string b64(sodium_base64_ENCODED_LEN(arquivo.size(), sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(b64.data(), b64.size(),
                      reinterpret_cast<const unsigned char*>(arquivo.data()), arquivo.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.find('\0'));
    publica_ = b64;
}

std::string ChavesMinisign::assinar(const std::string& dados, const std::string& comentario,
                                    bool legado) const {
    static std::atomic<int> contador{0};
    const auto arquivo = pasta_.path() / ("pacote-" + std::to_string(contador++));
    const auto sig = arquivo.string() + ".minisig";
    testkit::write_file(arquivo, dados);
    std::vector<std::string> argv{"minisign",
                                  "-S",
                                  "-q",
                                  "-s",
                                  (pasta_.path() / "chave.key").string(),
                                  "-m",
                                  arquivo.string(),
                                  "-x",
                                  sig,
                                  "-t",
                                  comentario};
    if (legado) argv.push_back("-l");
    if (!processos::executar(argv)) throw std::runtime_error("minisign -S falhou");
    return testkit::read_file(sig);
}

}  // namespace fakes
