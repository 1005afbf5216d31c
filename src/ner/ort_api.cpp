/*
 * Finds and opens onnxruntime at run time and wraps entries of its C function table as typed
 * calls. The first use of api() searches a short list of places and stores either the table or an
 * error text for the whole process. Every wrapper then picks its function by slot number, casts it
 * to the matching signature, and has take() turn the returned status into a success or a message.
 * Handles created along the way go into owning pointers whose deleters call back through the same
 * table, so none of them can work before api() has succeeded. The environment is created
 * separately, on the first call to env(), which create_session makes by itself.
 */
#include "ner/ort_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "types/checked.h"
#include "types/process.h"

namespace velmora::ner::ort {
namespace {

// The table version asked for: the lowest that has SetDeterministicCompute.
// Never probe for a version: an unsupported one prints to standard error.
constexpr uint32_t kApiVersion = 17;
constexpr const char* kLibraryName = "libonnxruntime.so.1";

// Slots of the function table (append-only across library versions).
enum Slot : size_t {
  // Each value is the zero-based position of a function pointer, so kRun = 9 reads table[9]. The
  // compiler cannot check these numbers: a wrong one calls some other function with the wrong
  // arguments.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kDisableTelemetryEvents = 6,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kDisableMemPattern = 17,
  kSetGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSetInterOpNumThreads = 25,
  kCreateTensorWithData = 49,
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
  kSetDeterministicCompute = 273,
};

// Mirrors the layout of the struct that OrtGetApiBase returns, so the order of the two members
// matters. get_api gives null when the library does not support the version asked for.
struct OrtApiBase {
  const void* (*get_api)(uint32_t version);
  const char* (*get_version_string)();
};

// The process's library; set once, then read without a lock. It is never
// destroyed: sessions held by other static objects may be released during
// exit, after this file's statics would be gone, and onnxruntime wants its
// environment to outlive every session.
std::once_flag g_once;
Api* g_api = nullptr;
std::string* g_error = nullptr;

// The caller names the full C signature as Fn, and nothing verifies it against the library. The
// const_cast is there because reinterpret_cast may not drop the const of the table's entries.
template <typename Fn>
Fn slot(const Api& api, size_t index) {
  return reinterpret_cast<Fn>(const_cast<void*>(api.table[index]));
}

// Turns a status into its message and releases it.
Status take(const Api& api, OrtStatus* status) {
  // In this interface a null status means success, and there is nothing to release.
  if (status == nullptr) return {};
  auto message = slot<const char* (*)(const OrtStatus*)>(api, kGetErrorMessage)(status);
  // The message belongs to the status, so it is copied before the status is released on the next
  // step.
  std::string text = message != nullptr ? message : "unknown onnxruntime error";
  slot<void (*)(OrtStatus*)>(api, kReleaseStatus)(status);
  return std::unexpected(std::move(text));
}

// Valid only once api() has succeeded. The deleters rely on this: a handle to delete can only have
// come from a loaded library.
const Api& loaded() { return *g_api; }

// Where the library is looked for, in order: beside the program, in the
// build tree's deps folder next to the program's folder, then the loader's
// own search path.
std::vector<std::string> library_candidates() {
  std::vector<std::string> out;
  // When the program's own path is unknown, only the bare library name is left to try. For a
  // program at /opt/app/bin/tool the first two places are /opt/app/bin and /opt/app/bin/../deps.
  if (std::optional<std::filesystem::path> exe = types::executable_path(); exe && exe->has_parent_path()) {
    const std::string folder = exe->parent_path().string();
    out.push_back(folder + "/" + kLibraryName);
    out.push_back(folder + "/../deps/" + kLibraryName);
  }
  out.push_back(kLibraryName);
  return out;
}

// Loads the library from the first place that has it.
std::expected<std::unique_ptr<Api>, std::string> open_library() {
  // Read by the library when it starts, so it must be set before dlopen.
  disable_library_telemetry();
  // Gathers every place that failed, separated by commas, for the final error. A file that is
  // absent or unreadable is listed by path alone; one that dlopen refused also carries the
  // loader's reason.
  std::string tried;
  for (const std::string& candidate : library_candidates()) {
    // A bare name goes through the loader's search path; a path is tried only
    // when the file is there, so that the message lists every place.
    bool is_path = candidate.find('/') != std::string::npos;
    if (is_path && access(candidate.c_str(), R_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    // RTLD_NOW resolves every symbol here, so a missing dependency shows up as a failed candidate
    // rather than in a later call. RTLD_LOCAL keeps the library's symbols from being used to
    // resolve those of libraries loaded afterwards.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      tried += (tried.empty() ? "" : ", ") + candidate + " (" + (why != nullptr ? why : "cannot open") + ")";
      continue;
    }
    auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
    // Unlike a failed dlopen, a library that loads but lacks the entry point or the version ends
    // the search: later candidates are not tried, and the error names this one.
    if (get_base == nullptr) {
      dlclose(handle);
      return std::unexpected(fmt::format("{} has no OrtGetApiBase", candidate));
    }
    const OrtApiBase* base = get_base();
    const void* table = base != nullptr ? base->get_api(kApiVersion) : nullptr;
    if (table == nullptr) {
      dlclose(handle);
      return std::unexpected(fmt::format("{} does not offer interface version {}", candidate, kApiVersion));
    }
    // The handle is deliberately not kept or closed from here on, since the table points into the
    // loaded library.
    auto api = std::make_unique<Api>();
    api->table = static_cast<const void* const*>(table);
    return api;
  }
  return std::unexpected(fmt::format("cannot load {}; tried: {}", kLibraryName, tried));
}

}  // namespace

// The Api that owns the environment is never destroyed once published, so sessions released late
// during exit still find both it and the table in place.
void EnvDeleter::operator()(OrtEnv* p) const { slot<void (*)(OrtEnv*)>(loaded(), kReleaseEnv)(p); }
void SessionDeleter::operator()(OrtSession* p) const { slot<void (*)(OrtSession*)>(loaded(), kReleaseSession)(p); }
void SessionOptionsDeleter::operator()(OrtSessionOptions* p) const {
  slot<void (*)(OrtSessionOptions*)>(loaded(), kReleaseSessionOptions)(p);
}
void ValueDeleter::operator()(OrtValue* p) const { slot<void (*)(OrtValue*)>(loaded(), kReleaseValue)(p); }
void MemoryInfoDeleter::operator()(OrtMemoryInfo* p) const {
  slot<void (*)(OrtMemoryInfo*)>(loaded(), kReleaseMemoryInfo)(p);
}
void TypeShapeDeleter::operator()(OrtTensorTypeAndShapeInfo* p) const {
  slot<void (*)(OrtTensorTypeAndShapeInfo*)>(loaded(), kReleaseTensorTypeAndShapeInfo)(p);
}

void disable_library_telemetry() {
  const char* current = std::getenv("ORT_DISABLE_TELEMETRY");
  // Skips the write when the value is already right. setenv is not safe while other threads read
  // the environment, so the repeated call from open_library changes nothing if the early call at
  // start has been made.
  if (current == nullptr || std::string_view(current) != "1") setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

std::expected<const Api*, std::string> api() {
  // A failed load also counts as done: the search is not repeated, and every later call returns
  // the same stored error. call_once also makes the two pointers visible to each thread that
  // passes it, which is why they need no lock afterwards.
  std::call_once(g_once, [] {
    auto opened = open_library();
    if (opened) {
      g_api = opened->release();
    } else {
      g_error = new std::string(opened.error());
    }
  });
  if (g_api == nullptr) return std::unexpected(*g_error);
  return g_api;
}

std::expected<OrtEnv*, std::string> Api::env() const {
  // The outcome is recorded in the mutable members, so a const Api can create its environment
  // lazily and concurrent first callers wait for the one that does it.
  std::call_once(env_once_, [this] {
    OrtEnv* out = nullptr;
    auto create = slot<OrtStatus* (*)(int, const char*, OrtEnv**)>(*this, kCreateEnv);
    auto status = take(*this, create(kLoggingFatal, "velmora-ner", &out));
    // A Status is true on success, the reverse of the raw pointer, where non-null means failure.
    if (status) {
      env_.reset(out);
      // Also switch off the events that the environment variable does not
      // cover in every library version.
      status = take(*this, slot<OrtStatus* (*)(const OrtEnv*)>(*this, kDisableTelemetryEvents)(out));
      // The environment stays owned by env_, but the stored error makes every call to env() fail:
      // no session is created if telemetry events could not be switched off.
      if (!status) env_error_ = status.error();
    } else {
      env_error_ = status.error();
    }
  });
  if (!env_ || !env_error_.empty()) return std::unexpected(env_error_.empty() ? "no environment" : env_error_);
  return env_.get();
}

std::expected<SessionOptions, std::string> Api::create_session_options() const {
  OrtSessionOptions* out = nullptr;
  auto status = take(*this, slot<OrtStatus* (*)(OrtSessionOptions**)>(*this, kCreateSessionOptions)(&out));
  if (!status) return std::unexpected(status.error());
  return SessionOptions(out);
}

// Like the setters below, this changes the caller's options in place and takes no ownership.
// Settings have to be made before the options are passed to create_session.
Status Api::disable_mem_pattern(OrtSessionOptions* options) const {
  return take(*this, slot<OrtStatus* (*)(OrtSessionOptions*)>(*this, kDisableMemPattern)(options));
}

Status Api::set_intra_op_threads(OrtSessionOptions* options, int threads) const {
  return take(*this, slot<OrtStatus* (*)(OrtSessionOptions*, int)>(*this, kSetIntraOpNumThreads)(options, threads));
}

Status Api::set_inter_op_threads(OrtSessionOptions* options, int threads) const {
  return take(*this, slot<OrtStatus* (*)(OrtSessionOptions*, int)>(*this, kSetInterOpNumThreads)(options, threads));
}

Status Api::set_deterministic_compute(OrtSessionOptions* options, bool on) const {
  return take(*this, slot<OrtStatus* (*)(OrtSessionOptions*, bool)>(*this, kSetDeterministicCompute)(options, on));
}

Status Api::set_optimization_level(OrtSessionOptions* options, int level) const {
  return take(*this,
              slot<OrtStatus* (*)(OrtSessionOptions*, int)>(*this, kSetGraphOptimizationLevel)(options, level));
}

std::expected<Session, std::string> Api::create_session(const std::string& model_path,
                                                       const OrtSessionOptions* options) const {
  auto environment = env();
  if (!environment) return std::unexpected(environment.error());
  OrtSession* out = nullptr;
  auto create =
      slot<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(*this, kCreateSession);
  auto status = take(*this, create(*environment, model_path.c_str(), options, &out));
  if (!status) return std::unexpected(status.error());
  return Session(out);
}

std::expected<MemoryInfo, std::string> Api::cpu_memory_info() const {
  // Arena allocator (1), default memory type (0).
  OrtMemoryInfo* out = nullptr;
  auto status = take(*this, slot<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(*this, kCreateCpuMemoryInfo)(1, 0, &out));
  if (!status) return std::unexpected(status.error());
  return MemoryInfo(out);
}

std::expected<Value, std::string> Api::int64_tensor(const OrtMemoryInfo* info, std::span<int64_t> data,
                                                    std::span<const int64_t> shape) const {
  OrtValue* out = nullptr;
  auto create = slot<OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
      *this, kCreateTensorWithData);
  // The data length is in bytes while the shape length is in dimensions: 6 ids shaped {1, 6} pass
  // 48 and 2. The library does not copy the data, it only wraps the buffer.
  auto status = take(*this, create(info, data.data(), data.size_bytes(), shape.data(), shape.size(), kElementInt64, &out));
  if (!status) return std::unexpected(status.error());
  return Value(out);
}

std::expected<std::vector<Value>, std::string> Api::run(OrtSession* session, std::span<const char* const> input_names,
                                                        std::span<const OrtValue* const> inputs,
                                                        std::span<const char* const> output_names) const {
  // Null entries ask the library to allocate the outputs itself; a non-null entry would be taken
  // as a preallocated value to fill.
  std::vector<OrtValue*> raw(output_names.size(), nullptr);
  auto run_fn = slot<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                    size_t, const char* const*, size_t, OrtValue**)>(*this, kRun);
  auto status = take(*this, run_fn(session, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                   output_names.data(), output_names.size(), raw.data()));
  std::vector<Value> outputs;
  outputs.reserve(raw.size());
  // Ownership is taken before the status is looked at, so any output produced by a run that then
  // failed is still released. Entries left null are harmless, as unique_ptr does not call its
  // deleter on them.
  for (OrtValue* value : raw) outputs.emplace_back(value);
  if (!status) return std::unexpected(status.error());
  return outputs;
}

std::expected<Api::FloatTensor, std::string> Api::float_tensor(OrtValue* value) const {
  if (value == nullptr) return std::unexpected(std::string("no output value"));
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  auto status = take(*this, slot<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(
                                *this, kGetTensorTypeAndShape)(value, &raw_info));
  if (!status) return std::unexpected(status.error());
  // From here the wrapper releases the shape information on every early return below.
  TypeShape info(raw_info);
  int element = 0;
  status = take(*this, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(*this, kGetTensorElementType)(
                           info.get(), &element));
  if (!status) return std::unexpected(status.error());
  if (element != kElementFloat) return std::unexpected(fmt::format("element type {} is not float", element));
  size_t rank = 0;
  status = take(*this, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*)>(*this, kGetDimensionsCount)(
                           info.get(), &rank));
  if (!status) return std::unexpected(status.error());
  FloatTensor out;
  out.shape.assign(rank, 0);
  status = take(*this, slot<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t)>(
                           *this, kGetDimensions)(info.get(), out.shape.data(), rank));
  if (!status) return std::unexpected(status.error());
  // Starting at 1 gives a scalar, which has no dimensions, a count of one. A shape of {1, 4, 9}
  // gives 36, and any zero dimension gives 0.
  size_t count = 1;
  for (int64_t dim : out.shape) {
    // Has to come before the cast, which would turn -1 into a huge unsigned number.
    if (dim < 0) return std::unexpected(fmt::format("negative dimension {}", dim));
    auto grown = types::checked_mul(count, static_cast<size_t>(dim));
    if (!grown) return std::unexpected(std::string("tensor size overflows"));
    count = *grown;
  }
  void* data = nullptr;
  status = take(*this, slot<OrtStatus* (*)(OrtValue*, void**)>(*this, kGetTensorMutableData)(value, &data));
  if (!status) return std::unexpected(status.error());
  // A null pointer is accepted only for an empty tensor, where there is nothing to read.
  if (data == nullptr && count != 0) return std::unexpected(std::string("tensor has no data"));
  out.data = static_cast<const float*>(data);
  out.count = count;
  return out;
}

}  // namespace velmora::ner::ort
