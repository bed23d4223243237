// The environment the programs this one starts get.
#include "platform/processos.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Processos, ProgramsStartedDoNotGetTheVariablesSetForThisProcessAlone) {
    ::setenv("SAMBRIQUEL_SO_AQUI", "1", 1);
    ::setenv("SAMBRIQUEL_SO_AQUI_MAIS", "2", 1);  // a longer name with the same start
    ::setenv("SAMBRIQUEL_HERDADA", "3", 1);
    processos::so_neste_processo("SAMBRIQUEL_SO_AQUI");

    struct Caso {
        const char* teste;  // a shell test, run by the child
        const char* diz;
    } casos[] = {
        {"test -z \"${SAMBRIQUEL_SO_AQUI+x}\"", "the variable set for this process alone"},
        {"test \"$SAMBRIQUEL_SO_AQUI_MAIS\" = 2", "a variable whose name starts the same"},
        {"test \"$SAMBRIQUEL_HERDADA\" = 3", "any other variable"},
        {"test -n \"$PATH\"", "the path"},
    };
    for (const auto& c : casos)
        EXPECT_TRUE(processos::executar({"sh", "-c", c.teste})) << c.diz << ": " << c.teste;
    // This process keeps it.
    ASSERT_NE(std::getenv("SAMBRIQUEL_SO_AQUI"), nullptr);
    EXPECT_EQ(std::string(std::getenv("SAMBRIQUEL_SO_AQUI")), "1");
}

}  // namespace
