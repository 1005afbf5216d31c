// The loaded named-entity model: the folder search, the tokenizer, the
// onnxruntime session (runs on it may overlap) and the spare sessions of the
// read-ahead threads. Windows, inference and decoding are in chunk.h, infer.h
// and decode.h; the process-wide engine is the driver's.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ner/ner_error.h"
#include "ner/ner_tokenizer.h"

namespace velmora::ner {

namespace infer {
struct SessionSlot;
}  // namespace infer
class WindowCache;

class NerEngine {
 public:
  // REDACT_NER_MODEL_DIR, then ner_model, _internal/ner_model and the folder
  // of the running program itself.
  [[nodiscard]] static std::expected<NerEngine, NerError> find_and_load();
  [[nodiscard]] static std::expected<NerEngine, NerError> load(const std::string& folder);

  // The search with the program folder given (tests); nullopt = cannot be told.
  [[nodiscard]] static std::expected<NerEngine, NerError> find_and_load_from(
      const std::optional<std::string>& program_folder);

  NerEngine(NerEngine&&) noexcept;
  NerEngine& operator=(NerEngine&&) noexcept;
  ~NerEngine();

  [[nodiscard]] const NerTokenizer& tokenizer() const { return tokenizer_; }
  [[nodiscard]] infer::SessionSlot& session() const { return *session_; }
  // The readings of the windows this engine has run (person_matches.cpp's).
  [[nodiscard]] WindowCache& window_cache() const { return *window_cache_; }
  // The intra-operation thread count the session was built with.
  [[nodiscard]] int intra_threads() const { return intra_threads_; }

  // A session of the same model for one thread of a read-ahead, returned to the engine when the
  // lease ends. Runs that overlap on one session share its allocator, whose lock costs a fifth
  // more processor time than runs on sessions of their own; a spare session costs its own copy
  // of the model (a few MiB) and is kept for the next read-ahead. `slot()` is null when no spare
  // could be built: the thread then runs on the engine's own session.
  class SpareLease {
   public:
    SpareLease(SpareLease&&) noexcept;
    SpareLease& operator=(SpareLease&&) = delete;
    ~SpareLease();
    [[nodiscard]] infer::SessionSlot* slot() const { return slot_.get(); }

   private:
    friend class NerEngine;
    struct Pool;
    SpareLease(Pool* pool, std::unique_ptr<infer::SessionSlot> slot);
    Pool* pool_;
    std::unique_ptr<infer::SessionSlot> slot_;
  };
  [[nodiscard]] SpareLease lease_spare() const;
  // Lets go of the spare sessions no thread holds, and of their memory (each keeps what its
  // largest window took). A later read-ahead builds spares again as it needs them.
  void release_idle_spares() const;
  // The spare sessions that count against the limit: built and not let go, leased or idle.
  [[nodiscard]] size_t spares_built() const;
  // Whether a background reader of windows (person_matches.h) holds the spare sessions.
  [[nodiscard]] bool reads_in_background() const;

 private:
  friend class WindowReader;
  // The background readers alive with threads of their own.
  [[nodiscard]] std::atomic<int>& background_readers() const;

  NerEngine(NerTokenizer tokenizer, std::unique_ptr<infer::SessionSlot> session, int intra_threads,
            std::string model_path);

  NerTokenizer tokenizer_;
  std::unique_ptr<infer::SessionSlot> session_;
  std::unique_ptr<WindowCache> window_cache_;
  int intra_threads_ = 1;
  std::string model_path_;
  std::unique_ptr<SpareLease::Pool> spares_;
};

// The intra-operation thread count without REDACT_NER_THREADS. A window is a
// few hundred tokens: splitting one call's work over threads costs more than
// it gains. Measured (scripts/bench-ner-threads, ms per 700-character window):
// on 2 processors 3.3 with one thread and 3.4-3.6 with 2 to 8, idle; 7.2 to
// 7.4 whatever the count when both are busy; on 8 processors 3.5 with one
// thread, 5.4 with 8 idle and 15.4 with 8 busy against 7.5 with one.
inline constexpr int kDefaultNerThreads = 1;

// The processors this process may run on.
[[nodiscard]] int ner_available_processors();

// The intra-operation thread count: REDACT_NER_THREADS when it reads as an
// unsigned integer other than 0, held to the processors this process may
// use; without it, kDefaultNerThreads.
[[nodiscard]] int ner_thread_count();

}  // namespace velmora::ner
