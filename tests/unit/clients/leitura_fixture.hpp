// A small Bible store for the reading tests: version ARA with
//   Rute 1 (book 8): 7 short verses;
//   Salmos 119 (book 19): 176 short verses;
//   João 1 and 2 (book 43): one short verse each; João 3: 20 verses: 3:1-4 and 3:16 of
//   110 characters (cut in two under a limit of 80 or 100, whole from 120 on), 3:6-9 of
//   91 (cut in two under 80 only), the others short. Holyrics' own slide numbers then
//   tell the limit 100 apart from every other common limit.
#pragma once

#include <algorithm>
#include <string>

#include "fakes/biblias.hpp"
#include "testkit.hpp"

namespace leitura_fixture {

namespace fx = testkit::biblias;

inline const std::string kLongo =
    "Porque Deus amou o mundo de tal maneira que deu o seu Filho unigênito. Para que todo "
    "aquele que nele crê viva.";

inline const std::string kMedio =
    "Assim como Moisés levantou a serpente no deserto. Assim importa que o Filho seja "
    "levantado.";

inline std::string curto(int n) {
    return "Texto curto do verso " + std::to_string(n) + ".";
}

inline fx::Texto texto() {
    fx::Texto t(66);
    t[7] = {{}};
    for (int v = 1; v <= 7; ++v) t[7][0].push_back(curto(v));
    t[18].resize(119);
    for (int v = 1; v <= 176; ++v) t[18][118].push_back(curto(v));
    t[42] = {{curto(1)}, {curto(1)}, {}};
    for (int v = 1; v <= 20; ++v)
        t[42][2].push_back(v <= 4 || v == 16 ? kLongo : v >= 6 && v <= 9 ? kMedio : curto(v));
    return t;
}

// Writes the store into the application folder of `home`.
inline void instalar(const testkit::ScopedAppHome& home) {
    testkit::write_file(home.app_dir() / "biblias.dat", fx::container({{"ARA", texto()}}));
}

// Holyrics' own slide number of João 3:v over the whole version under the limit 100
// (3:1-4 and 3:16 cut in two): Rute 1, Salmos 119, João 1:1 and 2:1 come first.
inline int64_t proprio(int v) {
    return 7 + 176 + 2 + v + std::min(v - 1, 4) + (v > 16 ? 1 : 0);
}

}  // namespace leitura_fixture
