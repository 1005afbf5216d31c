#include "pdf/doc/detail/byte_regex.h"

#include <stdexcept>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velmora::pdf::detail {
namespace {

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

// The deleters name members of ByteRegex::Impl, so they share its linkage.
struct Pcre2CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct Pcre2MatchContextDeleter {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct Pcre2MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

std::string_view RegexMatch::group(std::string_view subject, size_t i) const {
  auto [b, e] = groups.at(i);
  if (b == std::string_view::npos || e < b || e > subject.size()) return {};
  return subject.substr(b, e - b);
}

struct ByteRegex::Impl {
  std::string tag;
  std::unique_ptr<pcre2_code, Pcre2CodeDeleter> code;
  std::unique_ptr<pcre2_match_context, Pcre2MatchContextDeleter> context;
};

ByteRegex::ByteRegex(std::string_view tag, std::string_view pattern, uint32_t match_limit,
                     uint32_t depth_limit)
    : impl_(std::make_unique<Impl>()) {
  impl_->tag = std::string(tag);
  int error = 0;
  PCRE2_SIZE error_at = 0;
  impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                  &error_at, nullptr));
  if (!impl_->code) {
    throw std::logic_error(fmt::format("{} does not compile at {}: {}", tag, error_at, pcre_message(error)));
  }
  // JIT is an optimisation; the interpreter serves when it is unavailable.
  (void)pcre2_jit_compile(impl_->code.get(), PCRE2_JIT_COMPLETE);
  impl_->context.reset(pcre2_match_context_create(nullptr));
  if (!impl_->context) throw std::logic_error(fmt::format("{}: no PCRE2 match context", tag));
  pcre2_set_match_limit(impl_->context.get(), match_limit);
  pcre2_set_depth_limit(impl_->context.get(), depth_limit);
}

ByteRegex::~ByteRegex() = default;

std::expected<std::optional<RegexMatch>, std::string> ByteRegex::find(std::string_view subject,
                                                                      size_t start) const {
  if (start > subject.size()) return std::optional<RegexMatch>();
  std::unique_ptr<pcre2_match_data, Pcre2MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) return std::unexpected(fmt::format("limit:repair-regex: {} could not allocate match data", impl_->tag));
  // An empty view may carry a null pointer; PCRE2 wants a valid one.
  static const char kEmpty = 0;
  const char* base = subject.empty() ? &kEmpty : subject.data();
  int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(base), subject.size(), start, 0,
                       data.get(), impl_->context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) {
    return std::unexpected(fmt::format("limit:repair-regex: {} passed its {} limit at byte {}", impl_->tag,
                                       rc == PCRE2_ERROR_MATCHLIMIT ? "match" : "depth", start));
  }
  if (rc < 0) return std::unexpected(fmt::format("limit:repair-regex: {} failed: {}", impl_->tag, pcre_message(rc)));
  uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  RegexMatch m;
  m.groups.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    size_t b = ov[2 * i] == PCRE2_UNSET ? std::string_view::npos : ov[2 * i];
    size_t e = ov[2 * i + 1] == PCRE2_UNSET ? std::string_view::npos : ov[2 * i + 1];
    m.groups.emplace_back(b, e);
  }
  m.begin = m.groups[0].first;
  m.end = m.groups[0].second;
  return m;
}

}  // namespace velmora::pdf::detail
