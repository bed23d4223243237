// A small binding to the ONNX Runtime C API, opened at run time with dlopen.
//
// The runtime ships as a bare shared library, so the part of its function table that
// we call is declared in ort.cpp by slot position. Everything here reports failures
// as texts; the runtime's own messages are passed through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ort {

struct Api;
struct RawEnv;
struct RawSession;
struct RawValue;
struct RawMemoryInfo;

// The element types we use, with the runtime's numbering.
enum class ElementType : int { Undefined = 0, Float = 1, Int64 = 7 };

struct TensorInfo {
    int type = 0;  // the runtime's element type number
    std::vector<std::int64_t> shape;
    std::size_t elements = 0;  // product of the dimensions
};

class Env;

// One tensor value. Input tensors own the buffer the runtime reads from.
class Value {
  public:
    Value() = default;
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value();

    static std::expected<Value, std::string> tensor(std::shared_ptr<const Env> env,
                                                    std::vector<float> data,
                                                    std::span<const std::int64_t> shape);
    static std::expected<Value, std::string> tensor(std::shared_ptr<const Env> env,
                                                    std::vector<std::int64_t> data,
                                                    std::span<const std::int64_t> shape);

    // Element type and shape as the runtime reports them.
    std::expected<TensorInfo, std::string> info() const;
    // The data of a float tensor; an error when the value holds another type.
    std::expected<std::span<const float>, std::string> floats() const;

    RawValue* raw() const { return value_; }

  private:
    friend class Session;
    Value(std::shared_ptr<const Env> env, RawValue* value) : env_(std::move(env)), value_(value) {}
    void reset();

    std::shared_ptr<const Env> env_;
    RawValue* value_ = nullptr;
    std::vector<float> float_data_;
    std::vector<std::int64_t> int_data_;
};

// Which stage of building a session failed.
struct SessionError {
    enum class Stage { Options, IntraThreads, InterThreads, Create };
    Stage stage;
    std::string message;
};

class Session {
  public:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Runs the model; the outputs come back in the order of `output_names`.
    std::expected<std::vector<Value>, std::string> run(
        std::span<const char* const> input_names, std::span<const Value* const> inputs,
        std::span<const char* const> output_names) const;

  private:
    friend class Env;
    Session(std::shared_ptr<const Env> env, RawSession* session)
        : env_(std::move(env)), session_(session) {}

    std::shared_ptr<const Env> env_;
    RawSession* session_;
};

// A loaded runtime library with its environment. The library stays loaded for the
// life of the process once an environment exists.
class Env : public std::enable_shared_from_this<Env> {
  public:
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    ~Env();

    // Loads the runtime from `library`, or from the loader's default location
    // ("libonnxruntime.so.1", then "libonnxruntime.so") when none is given, checks that
    // it offers API version 17 and creates an environment. Errors:
    // "falha ao carregar {}: {}" and "falha ao iniciar ONNX Runtime: {}".
    static std::expected<std::shared_ptr<Env>, std::string> open(
        const std::optional<std::filesystem::path>& library);

    // The runtime's version text, such as "1.30.0".
    std::string version() const;

    // A session built from model bytes in memory: intra-op threads as given, one
    // inter-op thread, every other option at the runtime's default.
    std::expected<std::shared_ptr<Session>, SessionError> session(
        std::span<const std::uint8_t> model, int intra_threads) const;

    const Api& api() const { return *api_; }
    RawMemoryInfo* cpu_memory() const { return memory_; }

  private:
    Env(void* handle, const Api* api, const char* version)
        : handle_(handle), api_(api), version_(version) {}

    void* handle_;
    const Api* api_;
    std::string version_;
    RawEnv* env_ = nullptr;
    RawMemoryInfo* memory_ = nullptr;
};

}  // namespace ort
