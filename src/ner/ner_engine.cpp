#include "ner/ner_engine.h"

#include <sched.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "ner/infer.h"
#include "ner/window_cache.h"
#include "types/process.h"

namespace velmora::ner {
namespace {

namespace fs = std::filesystem;

// The long probe's text: "a " per token up to max_length (a limit larger
// than this is probed at this length only).
constexpr size_t kMaxProbeBytes = 64 * 1024;

// A session of the model at `model_path` with the engine's options, ready to run. `model_file`
// names the model in errors.
std::expected<std::unique_ptr<infer::SessionSlot>, NerError> build_slot(const ort::Api& api,
                                                                        const std::string& model_path,
                                                                        int threads, size_t num_labels,
                                                                        const std::string& model_file) {
  auto options = api.create_session_options();
  if (!options) return std::unexpected(NerError::onnxruntime(fmt::format("builder: {}", options.error())));
  if (auto s = api.set_intra_op_threads(options->get(), threads); !s) {
    return std::unexpected(NerError::onnxruntime(fmt::format("intra_threads: {}", s.error())));
  }
  if (auto s = api.set_inter_op_threads(options->get(), 1); !s) {
    return std::unexpected(NerError::onnxruntime(fmt::format("inter_threads: {}", s.error())));
  }
  if (auto s = api.set_deterministic_compute(options->get(), true); !s) {
    return std::unexpected(NerError::onnxruntime(fmt::format("deterministic: {}", s.error())));
  }
  // The memory pattern is a plan of one run's allocations kept for each input shape met. Windows
  // come in hundreds of lengths, so the plans only add up (about 20 MiB over a long document)
  // without being met again often enough to pay.
  if (auto s = api.disable_mem_pattern(options->get()); !s) {
    return std::unexpected(NerError::onnxruntime(fmt::format("mem_pattern: {}", s.error())));
  }
  if (auto s = api.set_optimization_level(options->get(), ort::kOptimizeLayout); !s) {
    return std::unexpected(NerError::onnxruntime(fmt::format("opt_level: {}", s.error())));
  }
  auto session = api.create_session(model_path, options->get());
  if (!session) {
    return std::unexpected(NerError::onnxruntime(fmt::format("commit {}: {}", model_file, session.error())));
  }
  auto memory = api.cpu_memory_info();
  if (!memory) return std::unexpected(NerError::onnxruntime(fmt::format("builder: {}", memory.error())));

  auto slot = std::make_unique<infer::SessionSlot>();
  slot->api = &api;
  slot->session = std::move(*session);
  slot->memory = std::move(*memory);
  slot->num_labels = num_labels;
  return slot;
}

bool has_manifest(const fs::path& folder) {
  std::error_code ec;
  // Anything of that name counts, so a broken link is loaded (and fails)
  // rather than silently passed over.
  return fs::symlink_status(folder / kManifestName, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<std::string> running_program_folder() {
  std::optional<fs::path> exe = types::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path().string();
}

}  // namespace

namespace {

// The processors this process may run on (a container or taskset may allow
// fewer than the machine has).
int available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? static_cast<int>(std::min<unsigned>(online, INT_MAX)) : 1;
}

}  // namespace

int ner_available_processors() { return available_processors(); }

int ner_thread_count() {
  const int available = available_processors();
  if (const char* text = std::getenv("REDACT_NER_THREADS")) {
    // More threads than processors only compete for them; thousands make the
    // model library's pool start so slowly that loading looks hung.
    if (auto value = types::parse_plain_unsigned(text); value && *value > 0) {
      return static_cast<int>(std::min<uint64_t>(*value, static_cast<uint64_t>(available)));
    }
  }
  return std::min(kDefaultNerThreads, available);
}

// The spare sessions not leased, and the number built (at most kMaxSpares).
struct NerEngine::SpareLease::Pool {
  // What tells one model file from another at a path: a spare session is built only from the
  // file the engine's own session was, so that every window of a run is read by one model.
  struct ModelIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    friend bool operator==(const ModelIdentity&, const ModelIdentity&) = default;
  };
  static std::optional<ModelIdentity> model_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ModelIdentity{.device = st.st_dev,
                         .inode = st.st_ino,
                         .size = st.st_size,
                         .mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  static constexpr size_t kMaxSpares = 8;
  std::mutex mu;
  std::vector<std::unique_ptr<infer::SessionSlot>> idle;
  size_t built = 0;
  bool failed = false;  // a spare could not be built: none is tried again
  // The model file as it was when the engine's session was built; unknown builds no spare.
  std::optional<ModelIdentity> model;
  // Background readers of windows with threads of their own, which hold the spares.
  std::atomic<int> background_readers{0};
};

NerEngine::SpareLease::SpareLease(Pool* pool, std::unique_ptr<infer::SessionSlot> slot)
    : pool_(pool), slot_(std::move(slot)) {}
NerEngine::SpareLease::SpareLease(SpareLease&& other) noexcept
    : pool_(other.pool_), slot_(std::move(other.slot_)) {}
NerEngine::SpareLease::~SpareLease() {
  if (!slot_) return;
  const std::scoped_lock lock(pool_->mu);
  try {
    pool_->idle.push_back(std::move(slot_));
  } catch (const std::bad_alloc&) {
    // The session is let go instead of kept; the count stays, so no other is built for it.
  }
}

void NerEngine::release_idle_spares() const {
  std::vector<std::unique_ptr<infer::SessionSlot>> idle;
  {
    const std::scoped_lock lock(spares_->mu);
    idle.swap(spares_->idle);
    spares_->built -= idle.size();
  }
  // The sessions go here, outside the lock.
}

size_t NerEngine::spares_built() const {
  const std::scoped_lock lock(spares_->mu);
  return spares_->built;
}

bool NerEngine::reads_in_background() const { return spares_->background_readers.load() > 0; }

std::atomic<int>& NerEngine::background_readers() const { return spares_->background_readers; }

NerEngine::SpareLease NerEngine::lease_spare() const {
  SpareLease::Pool& pool = *spares_;
  {
    const std::scoped_lock lock(pool.mu);
    if (!pool.idle.empty()) {
      std::unique_ptr<infer::SessionSlot> slot = std::move(pool.idle.back());
      pool.idle.pop_back();
      return SpareLease(&pool, std::move(slot));
    }
    if (pool.failed || !pool.model || pool.built >= SpareLease::Pool::kMaxSpares)
      return SpareLease(&pool, nullptr);
    ++pool.built;
  }
  // Built outside the lock: another thread may lease or build meanwhile. A model file changed
  // since the engine loaded it builds nothing.
  std::unique_ptr<infer::SessionSlot> slot;
  if (SpareLease::Pool::model_identity(model_path_) == pool.model) {
    if (auto built = build_slot(*session_->api, model_path_, intra_threads_, session_->num_labels,
                                tokenizer_.model_file))
      slot = std::move(*built);
  }
  if (!slot) {
    const std::scoped_lock lock(pool.mu);
    pool.failed = true;
    --pool.built;
  }
  return SpareLease(&pool, std::move(slot));
}

NerEngine::NerEngine(NerTokenizer tokenizer, std::unique_ptr<infer::SessionSlot> session,
                     int intra_threads, std::string model_path)
    : tokenizer_(std::move(tokenizer)),
      session_(std::move(session)),
      window_cache_(std::make_unique<WindowCache>()),
      intra_threads_(intra_threads),
      model_path_(std::move(model_path)),
      spares_(std::make_unique<SpareLease::Pool>()) {}
NerEngine::NerEngine(NerEngine&&) noexcept = default;
NerEngine& NerEngine::operator=(NerEngine&&) noexcept = default;
NerEngine::~NerEngine() = default;

std::expected<NerEngine, NerError> NerEngine::find_and_load() { return find_and_load_from(running_program_folder()); }

std::expected<NerEngine, NerError> NerEngine::find_and_load_from(const std::optional<std::string>& program_folder) {
  std::vector<std::string> searched;
  if (std::optional<std::string> override_dir = types::env_utf8("REDACT_NER_MODEL_DIR")) {
    searched.push_back(*override_dir);
    // A broken override fails here rather than falling back elsewhere.
    if (has_manifest(*override_dir)) return load(*override_dir);
  }
  if (!program_folder || program_folder->empty()) return std::unexpected(NerError::not_found(std::move(searched)));
  const fs::path base(*program_folder);
  for (const fs::path& candidate : {base / "ner_model", base / "_internal" / "ner_model", base}) {
    searched.push_back(candidate.string());
    if (has_manifest(candidate)) return load(candidate.string());
  }
  return std::unexpected(NerError::not_found(std::move(searched)));
}

std::expected<NerEngine, NerError> NerEngine::load(const std::string& folder) {
  auto tokenizer = NerTokenizer::load_dir(folder);
  if (!tokenizer) return std::unexpected(tokenizer.error());
  const int threads = ner_thread_count();

  auto api = ort::api();
  if (!api) return std::unexpected(NerError::onnxruntime(fmt::format("builder: {}", api.error())));
  const std::string model_path = (fs::path(folder) / tokenizer->model_file).string();
  // Taken before the session reads the file: a file changed in between builds no spare.
  const std::optional<SpareLease::Pool::ModelIdentity> identity =
      SpareLease::Pool::model_identity(model_path);
  auto slot = build_slot(**api, model_path, threads, tokenizer->labels.size(), tokenizer->model_file);
  if (!slot) return std::unexpected(slot.error());

  // Two runs prove that the model takes the two inputs, gives logits, agrees
  // with the manifest on the number of classes and takes windows as long as
  // max_length (a model with fewer positions would fail on every dense
  // window), so a mismatched folder is refused here rather than on a page.
  std::string longest;
  for (size_t i = 0; i < tokenizer->max_length && longest.size() < kMaxProbeBytes; ++i) longest += "a ";
  for (std::string_view probe_text : {std::string_view(), std::string_view(longest)}) {
    auto probe_tokens = tokenizer->tokenize(probe_text);
    if (!probe_tokens) return std::unexpected(probe_tokens.error());
    if (auto probe = infer::run_slot(**slot, *probe_tokens); !probe) {
      return std::unexpected(
          NerError::onnxruntime(fmt::format("commit {}: {}", tokenizer->model_file, probe.error().text())));
    }
  }
  NerEngine engine(std::move(*tokenizer), std::move(*slot), threads, model_path);
  engine.spares_->model = identity;
  return engine;
}

}  // namespace velmora::ner
