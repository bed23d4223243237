// A minisign key pair of a test's own, made by Debian's `minisign` in a temporary folder
// (no password), and signatures made with it as a release would be signed.
#pragma once

#include <string>

#include "testkit.hpp"

namespace fakes {

class ChavesMinisign {
  public:
    ChavesMinisign();
    // The Base64 encoding of the public-key file, as the program holds its own key.
    const std::string& publica_base64() const { return publica_; }
    // The text of the signature file of `dados` with `comentario` as the trusted comment;
    // `legado`: the legacy kind, over the data itself instead of its hash.
    std::string assinar(const std::string& dados, const std::string& comentario,
                        bool legado = false) const;

  private:
    testkit::TempDir pasta_;
    std::string publica_;
};

}  // namespace fakes
