#include "orchestrator/entry/text_redact.h"

#include <fmt/format.h>
#include <algorithm>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/dictionary_words.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/detect/shared_ner.h"
#include "orchestrator/forensics/leaksweep.h"
#include "orchestrator/labels/namelabel.h"
#include "orchestrator/passes/tokens.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::text_redact {
namespace {

// The prefix of types the token table does not name.
constexpr std::string_view kTextRedactFallbackPrefix = "PII";

// The byte length of the UTF-8 character that starts with `lead` (1 for a stray byte, so a walk
// always moves on).
size_t text_redact_char_len(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The scalar of the character at s[at..at + len) of valid UTF-8.
char32_t text_redact_scalar(std::string_view s, size_t at, size_t len) {
  const auto b = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[at + i]));
  };
  switch (len) {
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
      return b(0);
  }
}

// The occurrence of `needle` in `text` whose start is nearest `near`; the earlier one at a tie.
std::optional<size_t> text_redact_nearest(std::string_view text, std::string_view needle,
                                          size_t near) {
  std::optional<size_t> best;
  size_t best_distance = 0;
  for (size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) {
    const size_t distance = p > near ? p - near : near - p;
    if (!best || distance < best_distance) {
      best = p;
      best_distance = distance;
    }
    if (p >= near) break;  // later occurrences are only farther
  }
  return best;
}

// `s` without its ASCII white space.
std::string text_redact_without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The span of one record, or none when its value cannot be placed.
std::optional<ResolvedSpan> text_redact_resolve(std::string_view text,
                                                const detect::DetectionTuple& r) {
  const std::string_view trimmed_value = types::trim_unicode_space(r.text);
  const bool offsets_valid = r.start <= r.end && r.end <= text.size() &&
                             types::is_char_boundary(text, r.start) &&
                             types::is_char_boundary(text, r.end);
  if (offsets_valid) {
    const std::string_view slice = text.substr(r.start, r.end - r.start);
    if (slice == r.text) return ResolvedSpan{r.start, r.end, r.entity_type};
    const std::string_view trimmed_slice = types::trim_unicode_space(slice);
    if (!trimmed_value.empty() && trimmed_slice == trimmed_value) {
      const size_t start = r.start + static_cast<size_t>(trimmed_slice.data() - slice.data());
      return ResolvedSpan{start, start + trimmed_slice.size(), r.entity_type};
    }
    // A value cut by a line break ("462-83-" ending a line, "4417" opening the next) is reported
    // joined, over both of its parts.
    if (slice.find('\n') != std::string_view::npos &&
        text_redact_without_space(slice) == text_redact_without_space(r.text))
      return ResolvedSpan{r.start, r.end, r.entity_type};
  }
  if (trimmed_value.empty()) return std::nullopt;
  const auto at = text_redact_nearest(text, trimmed_value, r.start);
  if (!at) return std::nullopt;
  return ResolvedSpan{*at, *at + trimmed_value.size(), r.entity_type};
}

// The leak sweep's hits as records; none when its patterns do not compile.
std::expected<std::vector<detect::DetectionTuple>, EngineError> text_redact_sweep(
    std::string_view text) {
  auto patterns = leaksweep::LeakPatterns::compile();
  if (!patterns) return std::vector<detect::DetectionTuple>{};
  auto hits = leaksweep::sweep_with(*patterns, text);
  if (!hits) return std::unexpected(std::move(hits).error());
  auto joined = leaksweep::sweep_line_joins(*patterns, text);
  if (!joined) return std::unexpected(std::move(joined).error());
  hits->insert(hits->end(), std::make_move_iterator(joined->begin()),
               std::make_move_iterator(joined->end()));
  std::vector<detect::DetectionTuple> out;
  out.reserve(hits->size());
  for (auto& h : *hits) {
    out.push_back({std::move(h.text), std::move(h.category), static_cast<size_t>(h.start),
                   static_cast<size_t>(h.end)});
  }
  return out;
}

// Whether the byte can be part of a word: ASCII letters and digits, and any byte of a multi-byte
// character (letters of other scripts).
bool text_redact_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Every other occurrence of a chosen span's value that stands as a word of its own (an edge of the
// value that is a word character has none joined to it), typed as that span. A value read as
// personal data at one place is personal data wherever it stands, also where the detector missed
// it. Values of one byte are left: a lone letter stands everywhere.
void text_redact_add_copies(std::string_view text, std::string_view value, size_t skip,
                            const std::string& type, std::vector<ResolvedSpan>& out) {
  const bool word_start = text_redact_word_byte(value.front());
  const bool word_end = text_redact_word_byte(value.back());
  for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
    const size_t end = at + value.size();
    if (at == skip) continue;
    if (word_start && at > 0 && text_redact_word_byte(text[at - 1])) continue;
    if (word_end && end < text.size() && text_redact_word_byte(text[end])) continue;
    out.push_back(ResolvedSpan{at, end, type});
  }
}

// A found name's surname also stands for the family ("the Quennevilles"): its capitalised plural,
// unless the plural is an ordinary word ("Grants", "Wells").
void text_redact_add_plurals(std::string_view text, std::string_view name,
                             std::vector<ResolvedSpan>& out) {
  const size_t space = name.find_last_of(" \t\n");
  if (space == std::string_view::npos) return;
  const std::string_view surname = name.substr(space + 1);
  if (surname.size() < 2 || surname.front() < 'A' || surname.front() > 'Z') return;
  for (const std::string_view suffix : {"s", "es"}) {
    const std::string plural = std::string(surname) + std::string(suffix);
    if (core::dictionary_words::is_lowercase_dictionary_word(core::text_scan::ascii_lower(plural)))
      continue;
    text_redact_add_copies(text, plural, std::string_view::npos, "PERSON", out);
  }
}

// The words of a found name of two words or more that the name lists know, standing alone
// elsewhere ("Tobias" after "Mr. Tobias Engström"): a capitalised word of three letters or more
// that is no ordinary word, as the page road's name propagation takes them.
void text_redact_add_name_words(std::string_view text, std::string_view name,
                                std::vector<ResolvedSpan>& out) {
  const std::vector<std::string_view> words = core::word_walk::split_at_space(name);
  if (words.size() < 2) return;
  for (const std::string_view word : words) {
    const std::string_view bare = core::dictionary_words::strip_word_punct(word);
    if (bare.size() < 3 || bare.front() < 'A' || bare.front() > 'Z') continue;
    const std::string folded = core::names::ascii_fold_token(bare);
    if (!core::name_db::is_first_name(folded) && !core::name_db::is_last_name(folded)) continue;
    if (core::dictionary_words::is_lowercase_dictionary_word(core::text_scan::ascii_lower(bare)))
      continue;
    text_redact_add_copies(text, bare, std::string_view::npos, "PERSON", out);
  }
}

std::vector<ResolvedSpan> text_redact_copies(std::string_view text,
                                             const std::vector<ResolvedSpan>& chosen) {
  std::vector<ResolvedSpan> out;
  for (const auto& span : chosen) {
    const std::string_view value = text.substr(span.start, span.end - span.start);
    if (value.size() < 2) continue;
    text_redact_add_copies(text, value, span.start, span.type, out);
    if (span.type == "PERSON") {
      text_redact_add_plurals(text, value, out);
      text_redact_add_name_words(text, value, out);
    }
  }
  return out;
}

// Names printed after a person caption on the caption's own line ("Applicant name: Will Grant"),
// judged as the page road's name-label pass judges a caption and its value.
std::expected<std::vector<detect::DetectionTuple>, EngineError> text_redact_inline_names(
    std::string_view text) {
  std::vector<detect::DetectionTuple> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon + 1 < line.size()) {
      const std::string_view value = types::trim_unicode_space(line.substr(colon + 1));
      FlatSpan caption;
      caption.text = std::string(line.substr(0, colon + 1));
      auto is_caption = value.empty() ? std::expected<bool, types::PatternError>(false)
                                      : namelabel::is_person_label(caption);
      if (!is_caption) return std::unexpected(detect::pattern_failure(is_caption.error(), 0));
      if (*is_caption) {
        auto name = namelabel::person_value_ok(value);
        if (!name) return std::unexpected(detect::pattern_failure(name.error(), 0));
        if (*name) {
          const size_t start = static_cast<size_t>(value.data() - text.data());
          out.push_back({std::string(value), "PERSON", start, start + value.size()});
        }
      }
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

std::expected<TextCtx, EngineError> TextCtx::create() {
  auto engine = detect::shared_ner();
  if (!engine) return std::unexpected(std::move(engine).error());
  return TextCtx(
      detect::make_full_detector_inner(std::move(*engine), detect::DetectConfig{}, false));
}

size_t TextCtx::entry_for(const std::string& prefix, std::string_view value,
                          const std::string& type) {
  auto key = std::pair{prefix, normalise_value(value)};
  if (const auto it = value_index_.find(key); it != value_index_.end()) return it->second;
  const uint32_t number = ++prefix_counters_[prefix];
  entries_.push_back({fmt::format("[{}_{}]", prefix, number), std::string(value), type});
  value_index_.emplace(std::move(key), entries_.size() - 1);
  return entries_.size() - 1;
}

std::string normalise_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pending_space = false;
  for (size_t i = 0; i < value.size();) {
    const size_t len =
        std::min(text_redact_char_len(static_cast<unsigned char>(value[i])), value.size() - i);
    if (types::is_unicode_space(text_redact_scalar(value, i, len))) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(value.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::vector<ResolvedSpan> resolve_spans(std::string_view text,
                                        const std::vector<detect::DetectionTuple>& records) {
  std::vector<ResolvedSpan> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    auto span = text_redact_resolve(text, r);
    if (span && span->end > span->start) out.push_back(std::move(*span));
  }
  return out;
}

std::vector<ResolvedSpan> choose_spans(std::vector<ResolvedSpan> spans) {
  std::ranges::stable_sort(spans, [](const ResolvedSpan& a, const ResolvedSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<ResolvedSpan> chosen;
  for (auto& s : spans) {
    // A span that starts inside the last chosen one widens it: cutting the later detection at the
    // earlier one's end would leave its tail readable.
    if (!chosen.empty() && s.start < chosen.back().end) {
      chosen.back().end = std::max(chosen.back().end, s.end);
      continue;
    }
    chosen.push_back(std::move(s));
  }
  return chosen;
}

std::expected<TextRedaction, EngineError> redact_text(std::string_view text, TextCtx& ctx) {
  TextRedaction out;
  if (text.empty()) return out;
  auto records = ctx.detector_(text, 0);
  if (!records) return std::unexpected(std::move(records).error());
  auto extra = text_redact_sweep(text);
  if (!extra) return std::unexpected(std::move(extra).error());
  records->insert(records->end(), std::make_move_iterator(extra->begin()),
                  std::make_move_iterator(extra->end()));
  auto named = text_redact_inline_names(text);
  if (!named) return std::unexpected(std::move(named).error());
  records->insert(records->end(), std::make_move_iterator(named->begin()),
                  std::make_move_iterator(named->end()));

  std::vector<ResolvedSpan> chosen = choose_spans(resolve_spans(text, *records));
  std::vector<ResolvedSpan> copies = text_redact_copies(text, chosen);
  if (!copies.empty()) {
    // The found spans come first, so that at one start their type wins over a copy's.
    chosen.insert(chosen.end(), std::make_move_iterator(copies.begin()),
                  std::make_move_iterator(copies.end()));
    chosen = choose_spans(std::move(chosen));
  }
  out.tokenized.reserve(text.size());
  std::vector<size_t> used;
  size_t cursor = 0;
  for (const auto& span : chosen) {
    out.tokenized.append(text.substr(cursor, span.start - cursor));
    const std::string prefix(tokens::token_prefix(span.type).value_or(kTextRedactFallbackPrefix));
    const size_t index =
        ctx.entry_for(prefix, text.substr(span.start, span.end - span.start), span.type);
    out.tokenized.append(ctx.entries_[index].token);
    if (std::ranges::find(used, index) == used.end()) used.push_back(index);
    ++out.counts_by_category[span.type];
    cursor = span.end;
  }
  out.tokenized.append(text.substr(cursor));
  out.map.reserve(used.size());
  for (const size_t i : used) out.map.push_back(ctx.entries_[i]);
  return out;
}

}  // namespace velmora::engine::text_redact
