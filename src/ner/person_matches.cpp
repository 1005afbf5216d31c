#include "ner/person_matches.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ner/chunk.h"
#include "ner/decode.h"
#include "ner/infer.h"
#include "ner/window_cache.h"
#include "types/utf8.h"

namespace velmora::ner {
namespace {

bool blank(std::string_view text) { return types::trim_unicode_space(text).empty(); }

bool on_boundaries(std::string_view text, size_t start, size_t end) {
  return start <= end && types::is_char_boundary(text, start) && types::is_char_boundary(text, end);
}

// The byte of the window at which its kept tokens stop: the end of its last
// text token.
size_t stop_byte(const infer::ChunkInference& chunk) {
  size_t stop = 0;
  for (size_t t = 0; t < chunk.offsets.size(); ++t) {
    if (t < chunk.special_tokens_mask.size() && chunk.special_tokens_mask[t] == 1) continue;
    stop = std::max(stop, chunk.offsets[t].second);
  }
  return stop;
}

// Runs one window claimed in the cache and settles the claim on every way out: with the
// reading, or with none when the run failed or threw.
std::expected<WindowReading, NerError> run_claimed(const NerEngine& engine, std::string_view window,
                                                   infer::SessionSlot* slot) {
  WindowCache& cache = engine.window_cache();
  // Settles with no reading unless the run gave one, which is kept before it is handed back.
  struct Unsettled {
    WindowCache& cache;
    std::string_view window;
    bool open = true;
    ~Unsettled() {
      if (open) cache.settle(window, nullptr);
    }
  } unsettled{cache, window};
  auto chunk = infer::infer_chunk(engine, slot ? *slot : engine.session(), window);
  if (!chunk) return std::unexpected(chunk.error());
  WindowReading reading{.groups = decode::decode_simple(*chunk, engine.tokenizer().labels),
                        .truncated = chunk->truncated,
                        .stop = stop_byte(*chunk)};
  unsettled.open = false;
  cache.settle(window, &reading);
  return reading;
}

// The reading of one window for the walk: the engine's earlier run of the same text (waited for
// when another thread is running it), or a new run, kept for the next time. A failed run is not
// kept.
std::expected<WindowReading, NerError> read_window(const NerEngine& engine,
                                                   std::string_view window) {
  WindowCache::Lookup found = engine.window_cache().find_or_claim(window, true);
  if (found.reading) return std::move(*found.reading);
  return run_claimed(engine, window, nullptr);
}

// A window read ahead on `slot` (the engine's own when null) unless it is read or being read
// already. A reading that fails, or cannot be made for want of memory, is left to the walk.
void read_window_ahead(const NerEngine& engine, std::string_view window, infer::SessionSlot* slot) {
  try {
    if (engine.window_cache().find_or_claim(window, false).claimed)
      (void)run_claimed(engine, window, slot);
  } catch (...) {
  }
}

// The windows of `texts` that the engine has not read, each once, in the order of the texts.
// Only the windows of a walk that no window cuts short are listed.
std::vector<std::string_view> unread_windows(const NerEngine& engine,
                                             std::span<const std::string_view> texts) {
  const NerTokenizer& tokenizer = engine.tokenizer();
  const WindowCache& cache = engine.window_cache();
  std::set<std::string_view> seen;
  std::vector<std::string_view> todo;
  for (std::string_view text : texts) {
    if (blank(text)) continue;
    for (const chunk::Window& window : chunk::chunk_windows(text, tokenizer.win, tokenizer.overlap)) {
      if (seen.insert(window.text).second && !cache.find(window.text)) todo.push_back(window.text);
    }
  }
  return todo;
}

}  // namespace

size_t read_ahead_width(const NerEngine& engine) {
  const int threads = std::max(1, engine.intra_threads());
  const int processors = std::max(1, ner_available_processors());
  return std::clamp<size_t>(static_cast<size_t>(processors / threads), 1, kReadAheadMaxWorkers);
}

void read_ahead_windows(const NerEngine& engine, std::span<const std::string_view> texts) {
  const size_t width = read_ahead_width(engine);
  if (width < 2) return;
  const std::vector<std::string_view> todo = unread_windows(engine, texts);
  if (todo.size() < 2) return;
  std::atomic<size_t> next{0};
  // `slot`: the session the thread runs on (the engine's own when null).
  auto work = [&](infer::SessionSlot* slot) {
    for (size_t i = next.fetch_add(1); i < todo.size(); i = next.fetch_add(1))
      read_window_ahead(engine, todo[i], slot);
  };
  // A background reader holds the spare sessions and reads these windows too, in its order:
  // this thread takes the ones it has not come to yet.
  if (engine.reads_in_background()) {
    work(nullptr);
    return;
  }
  std::vector<std::jthread> workers;
  const size_t helpers = std::min(width, todo.size()) - 1;
  workers.reserve(helpers);
  try {
    // Each helper thread runs on a spare session of its own; this thread on the engine's.
    for (size_t w = 0; w < helpers; ++w) {
      workers.emplace_back([&work, &engine] {
        try {
          const NerEngine::SpareLease lease = engine.lease_spare();
          work(lease.slot());
        } catch (...) {
          // A spare that cannot be leased for want of memory: the other threads take the windows.
        }
      });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones started and this one share the windows.
  }
  work(nullptr);
}

struct WindowReader::State {
  explicit State(const NerEngine& e) : engine(e) {}
  const NerEngine& engine;
  std::mutex mu;
  std::condition_variable handed;
  std::deque<std::string> queue;
  bool stop = false;
  bool counted = false;  // the engine counts this reader among the live ones
  std::vector<std::jthread> threads;

  // One thread's loop: the next window handed over, on the thread's spare session.
  void drain() {
    try {
      const NerEngine::SpareLease lease = engine.lease_spare();
      for (;;) {
        std::string window;
        {
          std::unique_lock lock(mu);
          handed.wait(lock, [&] { return stop || !queue.empty(); });
          if (stop) return;
          window = std::move(queue.front());
          queue.pop_front();
        }
        read_window_ahead(engine, window, lease.slot());
      }
    } catch (...) {
      // A spare that cannot be leased for want of memory: the other threads take the windows.
    }
  }

  // Threads for `waiting` windows handed over and not taken, as read_ahead_windows would start
  // for them (one fewer than the windows, the caller's walk reading one), up to the read-ahead
  // width less one: each leases a spare session, which the engine builds when none is idle.
  void grow(size_t waiting) {
    const size_t wanted = std::min(read_ahead_width(engine), waiting);
    try {
      while (threads.size() + 1 < wanted) threads.emplace_back([this] { drain(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started take the windows.
    } catch (const std::bad_alloc&) {
    }
    if (!threads.empty() && !counted) {
      engine.background_readers().fetch_add(1);
      counted = true;
    }
  }
};

WindowReader::WindowReader(const NerEngine& engine) : state_(std::make_unique<State>(engine)) {}

WindowReader::~WindowReader() {
  {
    const std::scoped_lock lock(state_->mu);
    state_->stop = true;
    state_->queue.clear();
  }
  state_->handed.notify_all();
  state_->threads.clear();
  if (state_->counted) state_->engine.background_readers().fetch_sub(1);
}

void WindowReader::read(std::span<const std::string_view> texts) {
  State& state = *state_;
  if (read_ahead_width(state.engine) < 2) return;
  try {
    const std::vector<std::string_view> todo = unread_windows(state.engine, texts);
    if (todo.empty()) return;
    size_t waiting = 0;
    {
      const std::scoped_lock lock(state.mu);
      for (std::string_view window : todo) state.queue.emplace_back(window);
      waiting = state.queue.size();
    }
    state.grow(waiting);
    state.handed.notify_all();
  } catch (const std::bad_alloc&) {
    // What was handed over stays; the walks read the rest.
  }
}

std::expected<std::vector<types::PresidioMatch>, NerError> detect_person_matches(const NerEngine& engine,
                                                                                 std::string_view text,
                                                                                 double min_score) {
  if (blank(text)) return std::vector<types::PresidioMatch>{};
  const bool debug = std::getenv("REDACT_NER_DEBUG") != nullptr;
  const NerTokenizer& tokenizer = engine.tokenizer();

  // (start, end) -> best score.
  std::map<std::pair<size_t, size_t>, double> found;
  for (chunk::WindowWalk walk(text, tokenizer.win, tokenizer.overlap); !walk.done();) {
    const auto [window, offset] = walk.window();
    auto reading = read_window(engine, window);
    if (!reading) return std::unexpected(reading.error());

    for (const decode::Group& group : reading->groups) {
      if (group.label != "PER") continue;
      if (debug) {
        std::string shown = on_boundaries(window, group.start, group.end)
                                ? debug_quote(window.substr(group.start, group.end - group.start))
                                : std::string("<oob>");
        std::fputs(fmt::format("[ner-debug] PER score={:.4f} text={} (chunk@{})\n", group.score, shown, offset).c_str(),
                   stderr);
      }
      if (group.score < min_score) continue;
      // Offsets off a character boundary (a tokenizer that trims by
      // characters over multi-byte spaces) widen to the whole characters.
      size_t start = offset + std::min(group.start, window.size());
      size_t stop = offset + std::min(group.end, window.size());
      while (start > 0 && !types::is_char_boundary(text, start)) --start;
      while (stop < text.size() && !types::is_char_boundary(text, stop)) ++stop;
      if (start >= stop) continue;
      auto key = std::pair{start, stop};
      auto [it, inserted] = found.emplace(key, group.score);
      if (!inserted) it->second = std::max(it->second, group.score);
    }

    if (!reading->truncated) {
      walk.next();
    } else if (!walk.next_after_cut(offset + reading->stop)) {
      // The limit left no room for a single token of this window's text.
      return std::unexpected(NerError::tokenizer(
          fmt::format("encode: the window at byte {} keeps no token of its text within max_length {}", offset,
                      tokenizer.max_length)));
    }
  }

  std::vector<types::PresidioMatch> out;
  out.reserve(found.size());
  for (const auto& [span, score] : found) {
    out.push_back({.entity_type = "PERSON", .start = span.first, .end = span.second, .score = score});
  }
  return out;
}

}  // namespace velmora::ner
