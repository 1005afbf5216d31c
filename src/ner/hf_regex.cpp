#include "ner/hf_regex.h"

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "types/utf8.h"

namespace velmora::ner::hf {
namespace {

// Backtracking budget of one match attempt; far above what " {2,}"-style patterns need on a
// megabyte of text, low enough that a pathological pattern fails quickly instead of hanging.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000;

std::string message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

struct MatchData {
  pcre2_match_data* p;
  pcre2_match_context* ctx;
  ~MatchData() {
    pcre2_match_data_free(p);
    pcre2_match_context_free(ctx);
  }
};

}  // namespace

struct Regex::Code {
  pcre2_code* p = nullptr;
  ~Code() { pcre2_code_free(p); }
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE at = 0;
  auto code = std::make_shared<Code>();
  code->p = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &err, &at, nullptr);
  if (!code->p) return std::unexpected(fmt::format("regex at offset {}: {}", at, message(err)));
  (void)pcre2_jit_compile(code->p, PCRE2_JIT_COMPLETE);  // the interpreter is the fallback
  Regex r;
  r.code_ = std::move(code);
  return r;
}

std::expected<std::vector<std::pair<size_t, size_t>>, std::string> Regex::find_all(
    std::string_view text) const {
  MatchData md{pcre2_match_data_create_from_pattern(code_->p, nullptr),
               pcre2_match_context_create(nullptr)};
  if (!md.p || !md.ctx) return std::unexpected("regex: out of memory");
  pcre2_set_match_limit(md.ctx, kMatchLimit);
  pcre2_set_depth_limit(md.ctx, kDepthLimit);
  std::vector<std::pair<size_t, size_t>> out;
  size_t start = 0;
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (start <= text.size()) {
    // The input was checked as UTF-8 before normalising, so the per-call check is skipped.
    int rc = pcre2_match(code_->p, subject, text.size(), start, PCRE2_NO_UTF_CHECK, md.p, md.ctx);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return std::unexpected(fmt::format("regex: {}", message(rc)));
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.p);
    size_t b = ov[0], e = ov[1];
    if (e > b) {
      out.emplace_back(b, e);
      start = e;
    } else {
      // Step over an empty match by one character.
      if (start >= text.size()) break;
      ++start;
      while (start < text.size() && types::is_utf8_continuation(static_cast<unsigned char>(text[start])))
        ++start;
    }
  }
  return out;
}

}  // namespace velmora::ner::hf
