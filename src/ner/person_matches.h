// Where person names stand in a text, by the model: windows, inference,
// decoding, and the PER spans of the whole text with their scores.
// Merging the spans of several text variants is the detection driver's.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ner/ner_engine.h"
#include "ner/ner_error.h"
#include "types/presidio_match.h"

namespace velmora::ner {

// PERSON spans (byte offsets into text) scoring at least min_score, sorted by
// start then end; one window's error ends the call with that error, so a
// model failure is never mistaken for a text without names.
[[nodiscard]] std::expected<std::vector<types::PresidioMatch>, NerError> detect_person_matches(
    const NerEngine& engine, std::string_view text, double min_score);

// The most windows read at once by read_ahead_windows. Each run in flight
// holds its own activations in the session's memory, and past four the runs
// mostly wait on one another for the memory bus.
inline constexpr size_t kReadAheadMaxWorkers = 4;

// How many windows read_ahead_windows reads at once on this machine: the
// processors this process may use over the session's intra-operation threads,
// at most kReadAheadMaxWorkers, at least 1.
[[nodiscard]] size_t read_ahead_width(const NerEngine& engine);

// Reads, several at a time, the windows of `texts` that the engine has not
// read yet, so that the walks of detect_person_matches over these texts find
// them read. Only the windows of a walk that no window cuts short are read
// ahead, and a failed run is not kept: a walk that needs another window, or
// meets a failure, runs it itself in its own order, so the spans and the
// errors of the walks are exactly those without the read-ahead. With one
// processor, or fewer than two windows to read, nothing is read here.
// While a WindowReader of the engine is alive it holds the spare sessions, and the windows are
// read here on the calling thread alone, beside the reader's threads.
void read_ahead_windows(const NerEngine& engine, std::span<const std::string_view> texts);

// Reads windows in the background on the engine's spare sessions, in the order they are handed
// over, while the calling thread goes on with other work (the detection of one page while the
// windows of the next are read). The walks of detect_person_matches find what it read, wait for
// a window it is reading, and read themselves what it has not come to, so their spans and errors
// are exactly those without it. Its threads start as windows are handed over, as many as
// read_ahead_windows would start for the windows waiting (up to the read-ahead width less one),
// each on a spare session; the destructor drops what is left and waits for the runs in flight.
// With one processor it reads nothing.
class WindowReader {
 public:
  explicit WindowReader(const NerEngine& engine);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // Hands over the windows of `texts` that the engine has not read (as read_ahead_windows lists
  // them), as copies: the texts need not outlive the call. A reader that cannot take them for
  // want of memory or of threads reads fewer; the walks read the rest.
  void read(std::span<const std::string_view> texts);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::ner
