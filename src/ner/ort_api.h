// A small layer over onnxruntime's C interface, opened at run time with dlopen:
// the library is found once per process, and every handle it gives out is held
// by an owning wrapper that releases it. Only what the runner calls is declared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velmora::ner::ort {

// Opaque handles of the library.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;

// The library's own enumerations, by value.
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt64 = 7;
inline constexpr int kLoggingFatal = 4;  // onnxruntime prints nothing of its own
inline constexpr int kOptimizeLayout = 3;  // ORT_ENABLE_LAYOUT, not ORT_ENABLE_ALL (99)

class Api;

// The loaded library and its function table; one per process, never unloaded
// (onnxruntime's threads may outlive any one session).
[[nodiscard]] std::expected<const Api*, std::string> api();

// Owning wrappers, one per kind of handle.
struct EnvDeleter { void operator()(OrtEnv* p) const; };
struct SessionDeleter { void operator()(OrtSession* p) const; };
struct SessionOptionsDeleter { void operator()(OrtSessionOptions* p) const; };
struct ValueDeleter { void operator()(OrtValue* p) const; };
struct MemoryInfoDeleter { void operator()(OrtMemoryInfo* p) const; };
struct TypeShapeDeleter { void operator()(OrtTensorTypeAndShapeInfo* p) const; };
using Env = std::unique_ptr<OrtEnv, EnvDeleter>;
using Session = std::unique_ptr<OrtSession, SessionDeleter>;
using SessionOptions = std::unique_ptr<OrtSessionOptions, SessionOptionsDeleter>;
using Value = std::unique_ptr<OrtValue, ValueDeleter>;
using MemoryInfo = std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter>;
using TypeShape = std::unique_ptr<OrtTensorTypeAndShapeInfo, TypeShapeDeleter>;

// Every call answers with nothing on success or onnxruntime's message.
using Status = std::expected<void, std::string>;

class Api {
 public:
  // The process's one environment (created on first use, logging errors only).
  [[nodiscard]] std::expected<OrtEnv*, std::string> env() const;

  [[nodiscard]] std::expected<SessionOptions, std::string> create_session_options() const;
  [[nodiscard]] Status set_intra_op_threads(OrtSessionOptions* options, int threads) const;
  [[nodiscard]] Status set_inter_op_threads(OrtSessionOptions* options, int threads) const;
  [[nodiscard]] Status set_deterministic_compute(OrtSessionOptions* options, bool on) const;
  [[nodiscard]] Status disable_mem_pattern(OrtSessionOptions* options) const;
  [[nodiscard]] Status set_optimization_level(OrtSessionOptions* options, int level) const;
  [[nodiscard]] std::expected<Session, std::string> create_session(const std::string& model_path,
                                                                   const OrtSessionOptions* options) const;
  [[nodiscard]] std::expected<MemoryInfo, std::string> cpu_memory_info() const;
  // A tensor over caller-owned data; the data must outlive the value.
  [[nodiscard]] std::expected<Value, std::string> int64_tensor(const OrtMemoryInfo* info, std::span<int64_t> data,
                                                               std::span<const int64_t> shape) const;
  // Runs the session; outputs come back in the order of output_names.
  [[nodiscard]] std::expected<std::vector<Value>, std::string> run(OrtSession* session,
                                                                   std::span<const char* const> input_names,
                                                                   std::span<const OrtValue* const> inputs,
                                                                   std::span<const char* const> output_names) const;
  struct FloatTensor {
    std::vector<int64_t> shape;
    const float* data = nullptr;  // borrowed from the value
    size_t count = 0;
  };
  // The shape and data of a float tensor; fails on any other element type.
  [[nodiscard]] std::expected<FloatTensor, std::string> float_tensor(OrtValue* value) const;

  // The library's function table. The library itself stays loaded for the
  // life of the process.
  const void* const* table = nullptr;
  mutable Env env_;
  mutable std::once_flag env_once_;
  mutable std::string env_error_;
};

// onnxruntime's own usage reporting stays off: the library would otherwise
// keep a device identifier under the user's home and report process and
// model events. Sets ORT_DISABLE_TELEMETRY=1 unless it already says so; the
// engine calls it at start, before any thread runs, and the library is
// opened only after it.
void disable_library_telemetry();

}  // namespace velmora::ner::ort
