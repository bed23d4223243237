// The process's runtime environment is decided by the first attempt; this file holds a
// single test so that the attempt below is the first of its process however it runs.
#include <gtest/gtest.h>

#include "listening/local_ctc.hpp"
#include "testkit.hpp"

namespace {

TEST(OrtEnvOnce, FirstFailureIsFinal) {
    testkit::TempDir dir;
    const auto wrong = dir.path() / "libonnxruntime.so.1";
    auto first = local_ctc::get_ort_env(wrong);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().rfind("falha ao carregar " + wrong.string() + ": ", 0), 0u)
        << first.error();
    auto second = local_ctc::get_ort_env(testkit::ort_dylib());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), first.error());
    testkit::write_file(dir.path() / "model.onnx", "x");
    auto load =
        local_ctc::LocalWhisperCtc::load(dir.path() / "model.onnx", testkit::ort_dylib(), 1);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error(), first.error());
}

}  // namespace
