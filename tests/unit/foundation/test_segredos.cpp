#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/segredos.hpp"

namespace {

TEST(SegredosMascarar, Table) {
    const struct {
        std::string text;
        std::vector<std::string_view> secrets;
        std::string out;
    } cases[] = {
        // Every secret the program holds, wherever it stands in the text.
        {"holy=h0ly conta=c0nta chave=k3y",
         {"h0ly", "c0nta", "k3y"},
         "holy=*** conta=*** chave=***"},
        // A secret that contains another is masked whole, whatever the order given.
        {"Bearer abcdef e abc", {"abc", "abcdef"}, "Bearer *** e ***"},
        {"Bearer abcdef e abc", {"abcdef", "abc"}, "Bearer *** e ***"},
        // Blank and empty secrets mask nothing; blanks around a secret are not part of it.
        {"a b c", {"", "   "}, "a b c"},
        {"x tok y", {" tok\n"}, "x *** y"},
        // Query values named token are masked even when no secret is known.
        {"GET /api/X?token=abc%2B1&y=2 falhou", {}, "GET /api/X?token=***&y=2 falhou"},
        {"no fim token=", {}, "no fim token=***"},
        {"token=s3 e s3", {"s3"}, "token=*** e ***"},
        {"nada a ver", {"segredo"}, "nada a ver"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(segredos::mascarar(c.text, std::span<const std::string_view>(c.secrets)), c.out)
            << c.text;
    }
    EXPECT_EQ(segredos::mascarar("conta c0nta", {"c0nta"}), "conta ***");
    const std::vector<std::string> held = {"h0ly", "c0nta"};
    EXPECT_EQ(segredos::mascarar("h0ly c0nta", std::span<const std::string>(held)), "*** ***");
}

}  // namespace
