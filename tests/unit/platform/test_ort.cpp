#include "platform/ort.hpp"

#include <gtest/gtest.h>

#include "listening/local_ctc.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Ort, OpensTheRuntimeAndRunsAModel) {
    auto env = ort::Env::open(testkit::ort_dylib());
    ASSERT_TRUE(env.has_value()) << env.error();
    EXPECT_EQ((*env)->version().rfind("1.30", 0), 0u) << (*env)->version();

    testkit::TempDir dir;
    const fs::path model = dir.path() / "ctc.onnx";
    ASSERT_EQ(testkit::run_model_script("gen_models.py", {"ctc", model.string()}), 0);
    auto bytes = local_ctc::read_bytes(model);
    ASSERT_TRUE(bytes.has_value());
    auto session = (*env)->session(*bytes, 1);
    ASSERT_TRUE(session.has_value()) << session.error().message;

    const std::int64_t shape[] = {1, 80, 3};
    auto input = ort::Value::tensor(*env, std::vector<float>(240, 0.5f), shape);
    ASSERT_TRUE(input.has_value()) << input.error();
    const char* in_names[] = {"input_features"};
    const char* out_names[] = {"log_probs"};
    const ort::Value* inputs[] = {&*input};
    auto out = (*session)->run(in_names, inputs, out_names);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto info = (*out)[0].info();
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->type, static_cast<int>(ort::ElementType::Float));
    EXPECT_EQ(info->shape, (std::vector<std::int64_t>{1, 2, 29}));
    EXPECT_EQ(info->elements, 58u);
    EXPECT_EQ((*out)[0].floats()->size(), 58u);

    // The runtime's own messages come back through the error slots.
    const char* wrong_names[] = {"nope"};
    auto bad_run = (*session)->run(wrong_names, inputs, out_names);
    ASSERT_FALSE(bad_run.has_value());
    EXPECT_NE(bad_run.error().find("nope"), std::string::npos) << bad_run.error();
    const std::uint8_t garbage[] = {1, 2, 3};
    auto bad_model = (*env)->session(garbage, 1);
    ASSERT_FALSE(bad_model.has_value());
    EXPECT_EQ(bad_model.error().stage, ort::SessionError::Stage::Create);
    EXPECT_NE(bad_model.error().message.find("protobuf"), std::string::npos);
}

TEST(Ort, TensorsCheckTheirShapeAndType) {
    auto env = ort::Env::open(testkit::ort_dylib());
    ASSERT_TRUE(env.has_value()) << env.error();
    const std::int64_t three[] = {3};
    EXPECT_FALSE(ort::Value::tensor(*env, std::vector<float>(2), three).has_value());
    const std::int64_t negative[] = {-1};
    EXPECT_FALSE(ort::Value::tensor(*env, std::vector<float>(), negative).has_value());
    const std::int64_t empty_shape[] = {2, 0, 4};
    auto empty = ort::Value::tensor(*env, std::vector<float>(), empty_shape);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(empty->floats()->size(), 0u);
    auto ints = ort::Value::tensor(*env, std::vector<std::int64_t>{1, 2, 3}, three);
    ASSERT_TRUE(ints.has_value());
    EXPECT_EQ(ints->info()->type, static_cast<int>(ort::ElementType::Int64));
    ASSERT_FALSE(ints->floats().has_value());
}

TEST(Ort, LoadFailures) {
    testkit::TempDir dir;
    const fs::path not_a_library = dir.path() / "libonnxruntime.so.1";
    testkit::write_file(not_a_library, "text");
    struct Case {
        fs::path path;
        std::string want_prefix;
        std::string want_part;
    };
    const std::vector<Case> cases = {
        {dir.path() / "missing.so",
         "falha ao carregar " + (dir.path() / "missing.so").string() + ": ", "No such file"},
        {not_a_library, "falha ao carregar " + not_a_library.string() + ": ", "file too short"},
        {SAMBRIQUEL_TEST_OLD_ORT,
         std::string("falha ao carregar ") + SAMBRIQUEL_TEST_OLD_ORT + ": ",
         "ONNX Runtime 1.16.3 é antigo demais"},
        {"/usr/lib/x86_64-linux-gnu/libsodium.so.23",
         "falha ao carregar /usr/lib/x86_64-linux-gnu/libsodium.so.23: ", "OrtGetApiBase"},
    };
    for (const Case& c : cases) {
        auto env = ort::Env::open(c.path);
        ASSERT_FALSE(env.has_value()) << c.path;
        EXPECT_EQ(env.error().rfind(c.want_prefix, 0), 0u) << env.error();
        EXPECT_NE(env.error().find(c.want_part), std::string::npos) << env.error();
    }
}

}  // namespace
