// Plain-text redaction: the page detector and the leak sweep's plain-text hits over one string,
// every chosen span replaced by a bracketed token such as [NAME_1]. A TextCtx keeps the tokens of
// one conversation, so a value keeps its token from call to call and numbering continues. Reading
// and writing the text (the one-shot mode, the server) is left to text_cli.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/error.h"

namespace velmora::engine::text_redact {

// One issued token.
struct TokenEntry {
  std::string token;     // "[PREFIX_N]"
  std::string original;  // the value as it read at its first occurrence
  std::string category;  // the entity type of that occurrence
  friend bool operator==(const TokenEntry&, const TokenEntry&) = default;
};

// The result of one call.
struct TextRedaction {
  std::string tokenized;
  std::vector<TokenEntry> map;  // entries used by this call, each once, in order of first use
  std::map<std::string, uint64_t> counts_by_category;  // replaced spans per entity type
};

// A span of the input chosen for replacement: [start, end) and the entity type it is tokenized as.
struct ResolvedSpan {
  size_t start = 0;
  size_t end = 0;
  std::string type;
  friend bool operator==(const ResolvedSpan&, const ResolvedSpan&) = default;
};

// The state of one text conversation. Owned by one caller, used by one thread.
class TextCtx {
 public:
  // The full detector over the process-wide model with the default settings; the model's loading
  // error is returned unchanged and nothing is built.
  [[nodiscard]] static std::expected<TextCtx, EngineError> create();

  // A context over a detector of the caller's (tests give a fixed one).
  explicit TextCtx(detect::Detector detector) : detector_(std::move(detector)) {}

  // Every token issued so far, in order of issue.
  [[nodiscard]] const std::vector<TokenEntry>& entries() const { return entries_; }

 private:
  friend std::expected<TextRedaction, EngineError> redact_text(std::string_view text, TextCtx& ctx);

  // The index into entries_ of the token for (prefix, value), issued now when new.
  size_t entry_for(const std::string& prefix, std::string_view value, const std::string& type);

  struct KeyHash {
    size_t operator()(const std::pair<std::string, std::string>& k) const {
      return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
    }
  };

  std::vector<TokenEntry> entries_;
  detect::Detector detector_;
  std::unordered_map<std::pair<std::string, std::string>, size_t, KeyHash> value_index_;
  std::unordered_map<std::string, uint32_t> prefix_counters_;
};

// Redacts `text` (valid UTF-8) with the tokens of `ctx`: detector findings first, then the leak
// sweep's hits, then every other place where the value of one of those stands as a word of its own
// (values of two bytes or more). The error is the detector's refusal (a model or pattern failure) or a sweep search
// that could not finish: a partial reading would hand back personal data as redacted text, so
// nothing is returned and `ctx` is unchanged. Patterns of the sweep that fail to compile only drop
// the sweep's hits.
[[nodiscard]] std::expected<TextRedaction, EngineError> redact_text(std::string_view text,
                                                                    TextCtx& ctx);

// The spans of `records` in `text`: a record whose offsets hold its value (or the value with white
// space around it) keeps them; any other is looked up by its trimmed value at the occurrence
// nearest its start offset, and dropped when the value does not occur. Empty spans are dropped.
[[nodiscard]] std::vector<ResolvedSpan> resolve_spans(
    std::string_view text, const std::vector<detect::DetectionTuple>& records);

// The spans to replace, in text order and disjoint: overlapping spans are merged into their union,
// typed as the one that starts first (the longest at one start; the earlier record at a tie).
// Spans that only touch stay apart.
[[nodiscard]] std::vector<ResolvedSpan> choose_spans(std::vector<ResolvedSpan> spans);

// `value` split at Unicode white space into non-empty words joined by single spaces.
[[nodiscard]] std::string normalise_value(std::string_view value);

}  // namespace velmora::engine::text_redact
