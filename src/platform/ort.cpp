#include "platform/ort.hpp"

#include <dlfcn.h>

#include <array>
#include <limits>

namespace ort {

struct RawStatus;
struct RawSessionOptions;
struct RawTensorInfo;
struct RawRunOptions;

// The runtime's function table (OrtApi) is a C struct of function pointers, stable by
// position across versions. Only the slots below are used; each is read by its
// zero-based position and cast to its C signature.
// The table lives in the runtime's memory; `Api` only names its address.
struct Api {
    using Slot = void (*)();

    template <typename F>
    F at(std::size_t position) const {
        return reinterpret_cast<F>(reinterpret_cast<const Slot*>(this)[position]);
    }
};

namespace {

// Positions in the function table (verified against the runtime 1.30).
enum : std::size_t {
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSessionFromArray = 8,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetIntraOpNumThreads = 24,
    kSetInterOpNumThreads = 25,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
};

// The oldest API version we accept (ONNX Runtime 1.17).
constexpr std::uint32_t kApiVersion = 17;
constexpr int kLoggingLevelError = 3;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

using GetErrorMessageFn = const char* (*)(const RawStatus*);
using CreateEnvFn = RawStatus* (*)(int, const char*, RawEnv**);
using CreateSessionFromArrayFn = RawStatus* (*)(const RawEnv*, const void*, std::size_t,
                                                const RawSessionOptions*, RawSession**);
using RunFn = RawStatus* (*)(RawSession*, const RawRunOptions*, const char* const*,
                             const RawValue* const*, std::size_t, const char* const*, std::size_t,
                             RawValue**);
using CreateSessionOptionsFn = RawStatus* (*)(RawSessionOptions**);
using SetThreadsFn = RawStatus* (*)(RawSessionOptions*, int);
using CreateTensorFn = RawStatus* (*)(const RawMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                      std::size_t, int, RawValue**);
using GetTensorMutableDataFn = RawStatus* (*)(RawValue*, void**);
using GetTensorElementTypeFn = RawStatus* (*)(const RawTensorInfo*, int*);
using GetDimensionsCountFn = RawStatus* (*)(const RawTensorInfo*, std::size_t*);
using GetDimensionsFn = RawStatus* (*)(const RawTensorInfo*, std::int64_t*, std::size_t);
using GetTensorTypeAndShapeFn = RawStatus* (*)(const RawValue*, RawTensorInfo**);
using CreateCpuMemoryInfoFn = RawStatus* (*)(int, int, RawMemoryInfo**);
template <typename T>
using ReleaseFn = void (*)(T*);

struct ApiBase {
    const Api* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};

// Turns a status into nothing (success) or its message, releasing it.
std::optional<std::string> take_error(const Api& api, RawStatus* status) {
    if (!status) return std::nullopt;
    const char* msg = api.at<GetErrorMessageFn>(kGetErrorMessage)(status);
    std::string text = msg ? msg : "erro desconhecido do ONNX Runtime";
    api.at<ReleaseFn<RawStatus>>(kReleaseStatus)(status);
    return text;
}

std::string dl_error() {
    const char* e = ::dlerror();
    return e ? e : "erro desconhecido";
}

// Product of the dimensions, or nothing when one is negative or it overflows.
std::optional<std::size_t> element_count(std::span<const std::int64_t> shape) {
    std::size_t n = 1;
    for (std::int64_t d : shape) {
        if (d < 0) return std::nullopt;
        const auto u = static_cast<std::uint64_t>(d);
        if (u != 0 && n > std::numeric_limits<std::size_t>::max() / u) return std::nullopt;
        n *= static_cast<std::size_t>(u);
    }
    return n;
}

template <typename T>
std::expected<RawValue*, std::string> make_tensor(const Env& env, std::vector<T>& data,
                                                  std::span<const std::int64_t> shape, int type) {
    const auto n = element_count(shape);
    if (!n || *n != data.size()) {
        return std::unexpected("o tamanho dos dados não confere com a forma do tensor");
    }
    // The runtime wants a valid pointer even for an empty tensor.
    if (data.empty()) data.reserve(1);
    const Api& api = env.api();
    RawValue* out = nullptr;
    if (auto e = take_error(api, api.at<CreateTensorFn>(kCreateTensorWithDataAsOrtValue)(
                                     env.cpu_memory(), data.data(), data.size() * sizeof(T),
                                     shape.data(), shape.size(), type, &out))) {
        return std::unexpected(*e);
    }
    return out;
}

}  // namespace

// ---- Value ----

Value::Value(Value&& other) noexcept
    : env_(std::move(other.env_)),
      value_(std::exchange(other.value_, nullptr)),
      float_data_(std::move(other.float_data_)),
      int_data_(std::move(other.int_data_)) {}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        reset();
        env_ = std::move(other.env_);
        value_ = std::exchange(other.value_, nullptr);
        float_data_ = std::move(other.float_data_);
        int_data_ = std::move(other.int_data_);
    }
    return *this;
}

Value::~Value() {
    reset();
}

void Value::reset() {
    if (value_) env_->api().at<ReleaseFn<RawValue>>(kReleaseValue)(value_);
    value_ = nullptr;
}

std::expected<Value, std::string> Value::tensor(std::shared_ptr<const Env> env,
                                                std::vector<float> data,
                                                std::span<const std::int64_t> shape) {
    Value v(env, nullptr);
    v.float_data_ = std::move(data);
    auto raw = make_tensor(*env, v.float_data_, shape, static_cast<int>(ElementType::Float));
    if (!raw) return std::unexpected(raw.error());
    v.value_ = *raw;
    return v;
}

std::expected<Value, std::string> Value::tensor(std::shared_ptr<const Env> env,
                                                std::vector<std::int64_t> data,
                                                std::span<const std::int64_t> shape) {
    Value v(env, nullptr);
    v.int_data_ = std::move(data);
    auto raw = make_tensor(*env, v.int_data_, shape, static_cast<int>(ElementType::Int64));
    if (!raw) return std::unexpected(raw.error());
    v.value_ = *raw;
    return v;
}

std::expected<TensorInfo, std::string> Value::info() const {
    if (!value_) return std::unexpected("valor vazio");
    const Api& api = env_->api();
    RawTensorInfo* ti = nullptr;
    if (auto e =
            take_error(api, api.at<GetTensorTypeAndShapeFn>(kGetTensorTypeAndShape)(value_, &ti))) {
        return std::unexpected(*e);
    }
    TensorInfo info;
    std::size_t rank = 0;
    std::optional<std::string> err =
        take_error(api, api.at<GetTensorElementTypeFn>(kGetTensorElementType)(ti, &info.type));
    if (!err) err = take_error(api, api.at<GetDimensionsCountFn>(kGetDimensionsCount)(ti, &rank));
    if (!err) {
        info.shape.resize(rank);
        err = take_error(
            api, api.at<GetDimensionsFn>(kGetDimensions)(ti, info.shape.data(), info.shape.size()));
    }
    api.at<ReleaseFn<RawTensorInfo>>(kReleaseTensorTypeAndShapeInfo)(ti);
    if (err) return std::unexpected(*err);
    const auto n = element_count(info.shape);
    if (!n) return std::unexpected("forma de tensor inválida");
    info.elements = *n;
    return info;
}

std::expected<std::span<const float>, std::string> Value::floats() const {
    auto info = this->info();
    if (!info) return std::unexpected(info.error());
    if (info->type != static_cast<int>(ElementType::Float)) {
        return std::unexpected("o tensor não é de float (tipo " + std::to_string(info->type) + ")");
    }
    if (info->elements == 0) return std::span<const float>();
    void* data = nullptr;
    const Api& api = env_->api();
    if (auto e =
            take_error(api, api.at<GetTensorMutableDataFn>(kGetTensorMutableData)(value_, &data))) {
        return std::unexpected(*e);
    }
    if (!data) return std::unexpected("tensor sem dados");
    return std::span<const float>(static_cast<const float*>(data), info->elements);
}

// ---- Session ----

Session::~Session() {
    env_->api().at<ReleaseFn<RawSession>>(kReleaseSession)(session_);
}

std::expected<std::vector<Value>, std::string> Session::run(
    std::span<const char* const> input_names, std::span<const Value* const> inputs,
    std::span<const char* const> output_names) const {
    if (input_names.size() != inputs.size()) return std::unexpected("entradas sem nome");
    std::vector<const RawValue*> raw_inputs;
    raw_inputs.reserve(inputs.size());
    for (const Value* v : inputs) raw_inputs.push_back(v->raw());
    std::vector<RawValue*> raw_outputs(output_names.size(), nullptr);
    const Api& api = env_->api();
    const auto status = api.at<RunFn>(kRun)(
        session_, nullptr, input_names.data(), raw_inputs.data(), raw_inputs.size(),
        output_names.data(), output_names.size(), raw_outputs.data());
    std::vector<Value> outputs;
    outputs.reserve(raw_outputs.size());
    for (RawValue* raw : raw_outputs) outputs.push_back(Value(env_, raw));
    if (auto e = take_error(api, status)) return std::unexpected(*e);
    return outputs;
}

// ---- Env ----

Env::~Env() {
    if (memory_) api_->at<ReleaseFn<RawMemoryInfo>>(kReleaseMemoryInfo)(memory_);
    if (env_) api_->at<ReleaseFn<RawEnv>>(kReleaseEnv)(env_);
}

std::expected<std::shared_ptr<Env>, std::string> Env::open(
    const std::optional<std::filesystem::path>& library) {
    std::string shown;
    void* handle = nullptr;
    if (library) {
        shown = library->string();
        handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char* name : {"libonnxruntime.so.1", "libonnxruntime.so"}) {
            shown = name;
            handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle) break;
        }
    }
    const auto load_error = [&](const std::string& why) {
        return std::unexpected("falha ao carregar " + shown + ": " + why);
    };
    if (!handle) return load_error(dl_error());

    using GetApiBaseFn = const ApiBase* (*)();
    const auto get_base = reinterpret_cast<GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
    const ApiBase* base = get_base ? get_base() : nullptr;
    if (!base) {
        const std::string why = get_base ? "OrtGetApiBase sem resposta" : dl_error();
        ::dlclose(handle);
        return load_error(why);
    }
    const char* version = base->get_version_string ? base->get_version_string() : nullptr;
    const Api* api = base->get_api(kApiVersion);
    if (!api) {
        const std::string why = "ONNX Runtime " + std::string(version ? version : "?") +
                                " é antigo demais (é preciso 1.17 ou mais novo)";
        ::dlclose(handle);
        return load_error(why);
    }

    std::shared_ptr<Env> env(new Env(handle, api, version ? version : ""));
    if (auto e = take_error(
            *api, api->at<CreateEnvFn>(kCreateEnv)(kLoggingLevelError, "sambriquel", &env->env_))) {
        return std::unexpected("falha ao iniciar ONNX Runtime: " + *e);
    }
    if (auto e = take_error(*api, api->at<CreateCpuMemoryInfoFn>(kCreateCpuMemoryInfo)(
                                      kArenaAllocator, kMemTypeDefault, &env->memory_))) {
        return std::unexpected("falha ao iniciar ONNX Runtime: " + *e);
    }
    return env;
}

std::string Env::version() const {
    return version_;
}

std::expected<std::shared_ptr<Session>, SessionError> Env::session(
    std::span<const std::uint8_t> model, int intra_threads) const {
    using Stage = SessionError::Stage;
    const Api& api = *api_;
    RawSessionOptions* options = nullptr;
    if (auto e = take_error(api, api.at<CreateSessionOptionsFn>(kCreateSessionOptions)(&options))) {
        return std::unexpected(SessionError{Stage::Options, *e});
    }
    struct OptionsGuard {
        const Api& api;
        RawSessionOptions* options;
        ~OptionsGuard() { api.at<ReleaseFn<RawSessionOptions>>(kReleaseSessionOptions)(options); }
    } guard{api, options};

    if (auto e =
            take_error(api, api.at<SetThreadsFn>(kSetIntraOpNumThreads)(options, intra_threads))) {
        return std::unexpected(SessionError{Stage::IntraThreads, *e});
    }
    if (auto e = take_error(api, api.at<SetThreadsFn>(kSetInterOpNumThreads)(options, 1))) {
        return std::unexpected(SessionError{Stage::InterThreads, *e});
    }
    RawSession* raw = nullptr;
    if (auto e = take_error(api, api.at<CreateSessionFromArrayFn>(kCreateSessionFromArray)(
                                     env_, model.data(), model.size(), options, &raw))) {
        return std::unexpected(SessionError{Stage::Create, *e});
    }
    return std::shared_ptr<Session>(new Session(shared_from_this(), raw));
}

}  // namespace ort
