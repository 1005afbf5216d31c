#include "types/pattern.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "types/utf8.h"

namespace velmora::types {
namespace {

std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

struct PatternJitStackDeleter {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// The JIT's stack is per thread, so the shared match context hands each thread its own. A null
// stack (no memory) makes PCRE2 fall back to its small built-in one, whose overflow is a depth
// error.
pcre2_jit_stack* pattern_thread_jit_stack(void*) {
  constexpr size_t kStartBytes = 32 * 1024;
  thread_local std::unique_ptr<pcre2_jit_stack, PatternJitStackDeleter> stack(
      pcre2_jit_stack_create(kStartBytes, kPatternJitStackBytes, nullptr));
  return stack.get();
}

size_t next_char_offset(std::string_view s, size_t at, PatternMode mode) {
  ++at;
  if (mode == PatternMode::kText) {
    while (at < s.size() && is_utf8_continuation(static_cast<unsigned char>(s[at]))) ++at;
  }
  return at;
}

}  // namespace

// The deleters name members of Pattern::Impl, so they share its linkage.
struct PatternCodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct PatternCompileContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct PatternMatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct PatternMatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// This thread's match data, with room for at least `pairs` offset pairs: one block per thread,
// grown when a pattern with more groups asks, instead of one allocation per search. Each search
// copies what it needs out of it before returning, so the searches of a thread take turns with it.
// Null when there is no memory.
pcre2_match_data* thread_match_data(uint32_t pairs) {
  thread_local std::unique_ptr<pcre2_match_data, PatternMatchDataDeleter> data;
  if (!data || pcre2_get_ovector_count(data.get()) < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
  }
  return data.get();
}

struct Pattern::Impl {
  std::string name;
  PatternMode mode = PatternMode::kText;
  uint32_t pairs = 1;  // offset pairs a match fills: the whole match and each group
  std::unique_ptr<pcre2_code, PatternCodeDeleter> code;
  std::unique_ptr<pcre2_match_context, PatternMatchContextDeleter> context;

  // One PCRE2 search from `start` into `data`: nothing when it finds no match, else PCRE2's count
  // (0 when the groups did not fit in `data`). `checked` says the subject is known to be valid
  // UTF-8.
  std::expected<std::optional<int>, PatternError> run(std::string_view subject, size_t start,
                                                      bool checked, pcre2_match_data* data) const;
  // The same search, with the match and its groups read out of `data`.
  std::expected<std::optional<PatternMatch>, PatternError> search(std::string_view subject,
                                                                  size_t start, bool checked,
                                                                  pcre2_match_data* data) const;
  // Whether the pattern matches anywhere in `subject`, filling only the whole match's offsets.
  std::expected<bool, PatternError> hit(std::string_view subject) const;
  PatternError error(PatternError::Kind kind, size_t at, std::string detail = {}) const {
    return PatternError{kind, name, at, std::move(detail)};
  }
  // The error of a search from `start` that PCRE2 ended with `rc` (negative, not "no match").
  PatternError match_error(int rc, size_t start) const {
    if (rc == PCRE2_ERROR_MATCHLIMIT) return error(PatternError::Kind::kMatchLimit, start);
    // The JIT's stack and the interpreter's heap bound the depth as much as the depth limit does.
    if (rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT) {
      return error(PatternError::Kind::kDepthLimit, start, pcre2_error_text(rc));
    }
    return error(PatternError::Kind::kFailed, start, pcre2_error_text(rc));
  }
};

std::string PatternError::message() const {
  switch (kind) {
    case Kind::kMatchLimit:
      return fmt::format("limit:regex-match: {} passed its match limit at byte {}", name, at);
    case Kind::kDepthLimit:
      return fmt::format("limit:regex-depth: {} passed its depth limit at byte {}", name, at);
    case Kind::kFailed:
      break;
  }
  return fmt::format("regex-failed: {} at byte {}: {}", name, at, detail);
}

std::string_view PatternMatch::group(std::string_view subject, size_t i) const {
  if (!took_part(i)) return {};
  auto [b, e] = groups[i];
  if (e < b || e > subject.size()) return {};
  return subject.substr(b, e - b);
}

namespace {

// Word characters as Unicode defines them for \w (Alphabetic, marks, Nd, Pc, Join_Control). PCRE2
// 10.42 takes \p{L} and \p{N} instead, so a combining accent ended a word and a superscript began
// one.
constexpr std::string_view kPatternWordItems = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

// The rewrite of one escape `\c` outside or inside a character class; empty keeps it as written.
std::string pattern_escape_rewrite(char c, bool in_class) {
  const std::string w(kPatternWordItems);
  switch (c) {
    case 's':
      return R"(\p{White_Space})";
    case 'S':
      return R"(\P{White_Space})";
    case 'w':
      return in_class ? w : "[" + w + "]";
    case 'W':
      return in_class ? std::string() : "[^" + w + "]";
    case 'b':  // a backspace inside a class
      return in_class ? std::string()
                      : "(?:(?<=[" + w + "])(?![" + w + "])|(?<![" + w + "])(?=[" + w + "]))";
    case 'B':
      return in_class ? std::string()
                      : "(?:(?<=[" + w + "])(?=[" + w + "])|(?<![" + w + "])(?![" + w + "]))";
    default:
      return {};
  }
}

// Where a word start can be told from the character before alone. The general \b looks on both
// sides and hides from PCRE2 what a match must start with, so a pattern led by it is tried at
// every byte. Where what follows can only start with a word character (an ASCII letter or digit,
// \d, a class of ASCII letter and digit ranges, or a group each of whose branches starts so, and
// past optional ones of these the first that is not optional), \b holds exactly where the
// character before is no word character.
// The checks below take only the shapes they can read for certain; anything else keeps the general
// form, and so does every \b of a source that switches on (?x), where spaces and comments may
// stand between an item and its quantifier, or that holds a construct they don't read.

[[nodiscard]] bool pattern_is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether an option setting anywhere in the source ("(?x)", "(?ix:", "(?^x)") names x.
[[nodiscard]] bool pattern_sets_extended(std::string_view source) {
  for (size_t i = source.find("(?"); i != std::string_view::npos; i = source.find("(?", i + 1)) {
    for (size_t j = i + 2; j < source.size(); ++j) {
      const char c = source[j];
      if (c == 'x') return true;
      if (!(c == '-' || c == '^' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    }
  }
  return false;
}

// Whether the source holds a construct the checks below don't read the way PCRE2 does: \E (which
// PCRE2 skips, even between an item and its quantifier), comments, verbs and \c (which takes the
// next character, a backslash too).
[[nodiscard]] bool pattern_has_unread_construct(std::string_view source) {
  for (const std::string_view construct : {"\\E", "(?#", "(*", "\\c"}) {
    if (source.find(construct) != std::string_view::npos) return true;
  }
  return false;
}

// Whether the item ending before `at` may match nothing: a quantifier ?, *, {0...} or {,...}.
[[nodiscard]] bool pattern_item_optional(std::string_view source, size_t at) {
  if (at >= source.size()) return false;
  const char c = source[at];
  if (c == '?' || c == '*') return true;
  return c == '{' && at + 1 < source.size() && (source[at + 1] == '0' || source[at + 1] == ',');
}

// The index of the "]" closing the class opened at `open`; npos when none does, and for a class
// holding "[:" (a POSIX class or a plain "[", which only PCRE2's own reading tells apart) or \Q. A
// "]" first in the class (after an optional "^") is a member.
[[nodiscard]] size_t pattern_class_close(std::string_view source, size_t open) {
  size_t j = open + 1;
  if (j < source.size() && source[j] == '^') ++j;
  if (j < source.size() && source[j] == ']') ++j;
  for (; j < source.size(); ++j) {
    if (source[j] == ']') return j;
    if (source[j] == '\\') {
      if (j + 1 < source.size() && source[j + 1] == 'Q') return std::string_view::npos;
      ++j;
    } else if (source[j] == '[' && j + 1 < source.size() && source[j + 1] == ':') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Whether the class opened at `open` and closed at `close` lists only ASCII letters, digits and
// ranges within one of a-z, A-Z and 0-9.
[[nodiscard]] bool pattern_alnum_class(std::string_view source, size_t open, size_t close) {
  if (close <= open + 1) return false;
  for (size_t i = open + 1; i < close;) {
    const char lo = source[i];
    if (!pattern_is_ascii_alnum(lo)) return false;
    if (i + 2 < close && source[i + 1] == '-') {
      const char hi = source[i + 2];
      const bool same_run = (lo >= '0' && hi <= '9') || (lo >= 'a' && hi <= 'z') ||
                            (lo >= 'A' && lo <= 'Z' && hi >= 'A' && hi <= 'Z');
      if (!pattern_is_ascii_alnum(hi) || hi < lo || !same_run) return false;
      i += 3;
    } else {
      ++i;
    }
  }
  return true;
}

// The index of the ")" closing the group opened at `open`, skipping escapes, classes and nested
// groups, with the "|" that part its own branches appended to `bars`; npos when the source does
// not close it or quotes inside it.
[[nodiscard]] size_t pattern_group_close(std::string_view source, size_t open,
                                         std::vector<size_t>& bars) {
  size_t depth = 0;
  for (size_t i = open; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\\') {
      if (i + 1 < source.size() && source[i + 1] == 'Q') return std::string_view::npos;
      ++i;
    } else if (c == '[') {
      i = pattern_class_close(source, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    } else if (c == '|' && depth == 1) {
      bars.push_back(i);
    }
  }
  return std::string_view::npos;
}

// Whether every match from the item at `at` on starts with a word character: the item can only
// start with one and is not optional, or it is optional and what follows it starts so. `source`
// ends where the item's branch does. False for any shape not read here.
[[nodiscard]] bool pattern_starts_with_word_char(std::string_view source, size_t at, int depth = 0) {
  if (at >= source.size() || depth > 8) return false;
  const char c = source[at];
  size_t end = std::string_view::npos;
  if (pattern_is_ascii_alnum(c)) {
    end = at + 1;
  } else if (c == '\\' && at + 1 < source.size() && source[at + 1] == 'd') {
    end = at + 2;
  } else if (c == '[') {
    const size_t close = pattern_class_close(source, at);
    if (close != std::string_view::npos && pattern_alnum_class(source, at, close)) end = close + 1;
  } else if (c == '(') {
    // A plain, non-capturing or case-switching group: each of its top-level branches must start so.
    size_t body = std::string_view::npos;
    for (const std::string_view opener : {"(?:", "(?i:", "(?-i:"}) {
      if (source.substr(at).starts_with(opener)) body = at + opener.size();
    }
    if (body == std::string_view::npos && at + 1 < source.size() && source[at + 1] != '?' &&
        source[at + 1] != '*') {
      body = at + 1;
    }
    std::vector<size_t> bars;
    const size_t close = pattern_group_close(source, at, bars);
    if (body == std::string_view::npos || close == std::string_view::npos) return false;
    bars.push_back(close);
    size_t branch = body;
    for (const size_t bar : bars) {
      if (!pattern_starts_with_word_char(source.substr(0, bar), branch, depth + 1)) return false;
      branch = bar + 1;
    }
    end = close + 1;
  }
  if (end == std::string_view::npos) return false;
  if (!pattern_item_optional(source, end)) return true;
  // An optional item: what follows it must start so too. Skip the quantifier and a lazy or
  // possessive mark after it.
  size_t next = end + 1;
  if (source[end] == '{') {
    next = source.find('}', end);
    if (next == std::string_view::npos) return false;
    ++next;
  }
  if (next < source.size() && (source[next] == '?' || source[next] == '+')) ++next;
  return pattern_starts_with_word_char(source, next, depth + 1);
}

}  // namespace

std::string pattern_source_for_pcre2(std::string_view source, bool word_start_shortcut) {
  const bool shortcut = word_start_shortcut && !pattern_sets_extended(source) &&
                        !pattern_has_unread_construct(source);
  std::string out;
  out.reserve(source.size() + 64);
  bool quoted = false;    // inside \Q...\E everything is literal
  bool in_class = false;  // inside [...]
  for (size_t i = 0; i < source.size();) {
    const char c = source[i];
    if (quoted) {
      if (c == '\\' && i + 1 < source.size() && source[i + 1] == 'E') {
        quoted = false;
        out += "\\E";
        i += 2;
      } else {
        out.push_back(c);
        ++i;
      }
      continue;
    }
    if (c == '\\' && i + 1 < source.size()) {
      const char next = source[i + 1];
      if (next == 'b' && !in_class && shortcut && pattern_starts_with_word_char(source, i + 2)) {
        out += "(?<![" + std::string(kPatternWordItems) + "])";
        i += 2;
        continue;
      }
      if (next == 'Q') {
        quoted = true;
        out += "\\Q";
      } else if (std::string r = pattern_escape_rewrite(next, in_class); !r.empty()) {
        out += r;
      } else {
        out.push_back(c);
        out.push_back(next);
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      // A "]" first in the class (after an optional "^") is a literal member.
      in_class = true;
      out.push_back(c);
      ++i;
      if (i < source.size() && source[i] == '^') out.push_back(source[i++]);
      if (i < source.size() && source[i] == ']') out.push_back(source[i++]);
      continue;
    }
    if (in_class && c == '[' && i + 1 < source.size() && source[i + 1] == ':') {
      // A POSIX class such as [:alpha:] stays whole.
      const size_t close = source.find(":]", i + 2);
      const size_t stop = close == std::string_view::npos ? source.size() : close + 2;
      out.append(source.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out.push_back(c);
    ++i;
  }
  return out;
}

Pattern::Pattern(const PatternSpec& spec, PatternLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::string(spec.name);
  impl_->mode = spec.mode;
  const bool text = spec.mode == PatternMode::kText;
  // \C reads one byte of a character and would let a match end inside it. $ without (?m) is the end
  // of the text only, not also the place before a final line feed, and only a line feed ends a
  // line.
  const uint32_t options =
      text ? PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | PCRE2_DOLLAR_ENDONLY : 0;
  const std::string source =
      text ? pattern_source_for_pcre2(spec.source) : std::string(spec.source);
  std::unique_ptr<pcre2_compile_context, PatternCompileContextDeleter> compile_context(
      pcre2_compile_context_create(nullptr));
  if (!compile_context)
    throw std::logic_error(fmt::format("{}: no PCRE2 compile context", spec.name));
  if (text) pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_at = 0;
  impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                  options, &error, &error_at, compile_context.get()));
  if (!impl_->code) {
    throw std::logic_error(
        fmt::format("{} does not compile at {}: {}", spec.name, error_at, pcre2_error_text(error)));
  }
  // JIT is an optimisation; the interpreter serves when it is unavailable.
  (void)pcre2_jit_compile(impl_->code.get(), PCRE2_JIT_COMPLETE);
  uint32_t groups = 0;
  if (pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &groups) != 0) {
    throw std::logic_error(fmt::format("{}: no PCRE2 group count", spec.name));
  }
  impl_->pairs = groups + 1;
  impl_->context.reset(pcre2_match_context_create(nullptr));
  if (!impl_->context) throw std::logic_error(fmt::format("{}: no PCRE2 match context", spec.name));
  pcre2_set_match_limit(impl_->context.get(), limits.match);
  pcre2_set_depth_limit(impl_->context.get(), limits.depth);
  pcre2_jit_stack_assign(impl_->context.get(), &pattern_thread_jit_stack, nullptr);
}

Pattern::~Pattern() = default;

std::string_view Pattern::name() const { return impl_->name; }

std::expected<std::optional<int>, PatternError> Pattern::Impl::run(std::string_view subject,
                                                                   size_t start, bool checked,
                                                                   pcre2_match_data* data) const {
  if (start > subject.size()) return std::optional<int>();
  if (mode == PatternMode::kText && !is_char_boundary(subject, start)) {
    return std::unexpected(error(PatternError::Kind::kFailed, start, "start inside a character"));
  }
  // An empty view may carry a null pointer; PCRE2 wants a valid one.
  static const char kEmpty = 0;
  const char* base = subject.empty() ? &kEmpty : subject.data();
  const uint32_t options = checked ? PCRE2_NO_UTF_CHECK : 0;
  const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(base), subject.size(), start,
                             options, data, context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<int>();
  if (rc < 0) return std::unexpected(match_error(rc, start));
  return rc;
}

std::expected<std::optional<PatternMatch>, PatternError> Pattern::Impl::search(
    std::string_view subject, size_t start, bool checked, pcre2_match_data* data) const {
  auto ran = run(subject, start, checked, data);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!ran->has_value()) return std::optional<PatternMatch>();
  const int rc = **ran;
  // The thread's match data may hold more pairs than this pattern has groups.
  const uint32_t pairs = std::min(pcre2_get_ovector_count(data), this->pairs);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  PatternMatch m;
  m.groups.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    // Groups past the highest one that matched (rc) are unset, whatever the vector holds.
    const bool set = i < static_cast<uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET;
    m.groups.emplace_back(set ? ov[2 * i] : std::string_view::npos,
                          set ? ov[2 * i + 1] : std::string_view::npos);
  }
  m.begin = m.groups[0].first;
  m.end = m.groups[0].second;
  return m;
}

std::expected<std::optional<PatternMatch>, PatternError> Pattern::find(std::string_view subject,
                                                                       size_t start) const {
  pcre2_match_data* data = thread_match_data(impl_->pairs);
  if (data == nullptr)
    return std::unexpected(
        impl_->error(PatternError::Kind::kFailed, start, "no memory for match data"));
  return impl_->search(subject, start, false, data);
}

std::expected<std::vector<PatternMatch>, PatternError> Pattern::find_all(
    std::string_view subject) const {
  // One check of the whole text instead of PCRE2's check of the rest of it at every search.
  if (impl_->mode == PatternMode::kText && !is_valid_utf8(subject)) {
    return std::unexpected(impl_->error(PatternError::Kind::kFailed, 0, "text is not valid UTF-8"));
  }
  pcre2_match_data* data = thread_match_data(impl_->pairs);
  if (data == nullptr)
    return std::unexpected(
        impl_->error(PatternError::Kind::kFailed, 0, "no memory for match data"));
  std::vector<PatternMatch> out;
  std::optional<size_t> last_end;
  for (size_t at = 0; at <= subject.size();) {
    auto m = impl_->search(subject, at, impl_->mode == PatternMode::kText, data);
    if (!m) return std::unexpected(std::move(m.error()));
    if (!m->has_value()) break;
    PatternMatch& found = **m;
    const bool empty = found.begin == found.end;
    if (empty && last_end == found.end) {
      if (at == subject.size()) break;
      at = next_char_offset(subject, at, impl_->mode);
      continue;
    }
    last_end = found.end;
    if (empty) {
      if (found.end == subject.size()) {
        out.push_back(std::move(found));
        break;
      }
      at = next_char_offset(subject, found.end, impl_->mode);
    } else {
      at = found.end;
    }
    out.push_back(std::move(found));
  }
  return out;
}

std::expected<bool, PatternError> Pattern::Impl::hit(std::string_view subject) const {
  // One pair is room enough: PCRE2 reports a match whose groups did not fit as 0.
  pcre2_match_data* data = thread_match_data(1);
  if (data == nullptr)
    return std::unexpected(error(PatternError::Kind::kFailed, 0, "no memory for match data"));
  auto ran = run(subject, 0, false, data);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return ran->has_value();
}

std::expected<bool, PatternError> Pattern::matches(std::string_view subject) const {
  return impl_->hit(subject);
}

std::optional<size_t> Pattern::group_index(std::string_view group_name) const {
  const std::string key(group_name);
  int n = pcre2_substring_number_from_name(impl_->code.get(),
                                           reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<size_t>(n);
}

}  // namespace velmora::types
