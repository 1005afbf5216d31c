#include "orchestrator/forensics/forensic_revision.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

// An earlier revision leaves two traces in the bytes: a second "%%EOF" and a
// /Prev offset in a trailer or xref stream. Neither is searched for inside
// stream data (an embedded file may be a whole PDF) nor inside a literal
// string (a document title may well read "%%EOF"): one forward lexing pass
// marks those ranges, and the searches skip matches that begin in them. The
// lexing is deliberately shallow (keywords, strings, comments) so that a
// malformed file can only make it hide less, never more.

namespace velmora::engine::forensic {
namespace {

constexpr std::string_view kFrEofMarker = "%%EOF";
constexpr std::string_view kFrPrevKey = "/Prev";
constexpr std::string_view kFrStreamKeyword = "stream";
constexpr std::string_view kFrEndstreamKeyword = "endstream";

bool fr_is_white(unsigned char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool fr_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The offset just after the ")" that closes the literal string opening at
// `open`, or npos when it never closes.
size_t fr_string_end(std::string_view bytes, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\\') {
      ++i;  // the escaped byte never opens or closes
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool fr_in_ranges(const std::vector<RevisionRange>& ranges, size_t pos) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), pos,
                                [](size_t p, const RevisionRange& r) { return p < r.first; });
  return after != ranges.begin() && pos < std::prev(after)->second;
}

// Whether the "/Prev" at `at` is followed by an offset rather than by an
// indirect reference (an outline item's "/Prev 12 0 R").
bool fr_prev_qualifies(std::string_view bytes, size_t at) {
  const size_t n = bytes.size();
  size_t q = at + kFrPrevKey.size();
  if (q >= n || !fr_is_white(bytes[q]) || q + 1 >= n) return false;
  while (q < n && fr_is_white(bytes[q])) ++q;
  if (q == n || !fr_is_digit(bytes[q])) return false;
  while (q < n && fr_is_digit(bytes[q])) ++q;
  while (q < n && fr_is_white(bytes[q])) ++q;
  if (q == n || !fr_is_digit(bytes[q])) return true;
  while (q < n && fr_is_digit(bytes[q])) ++q;
  while (q < n && fr_is_white(bytes[q])) ++q;
  return q == n || bytes[q] != 'R';
}

size_t fr_count_markers(std::string_view bytes, const std::vector<RevisionRange>& opaque) {
  size_t count = 0;
  for (size_t at = bytes.find(kFrEofMarker); at != std::string_view::npos;
       at = bytes.find(kFrEofMarker, at + kFrEofMarker.size())) {
    if (!fr_in_ranges(opaque, at)) ++count;
  }
  return count;
}

std::expected<std::string, IoError> fr_read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(IoError::from_errno(errno));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get()) != 0)
    return std::unexpected(IoError::from_errno(errno == 0 ? EIO : errno));
  return bytes;
}

}  // namespace

std::string RevisionFinding::text() const {
  if (kind == Kind::PrevPointer)
    return "a trailer/xref-stream /Prev chain pointer to an earlier revision";
  return fmt::format("{} %%EOF revision terminators (expected 1)", count);
}

std::vector<RevisionRange> revision_opaque_ranges(std::string_view bytes) {
  std::vector<RevisionRange> ranges;
  const size_t n = bytes.size();
  // Both searches give up for good at their first unterminated form: what
  // follows an open "stream" or "(" is then treated as plain file bytes.
  bool bodies = n > 5;
  bool strings = true;
  size_t i = 0;
  while (i < n) {
    const char c = bytes[i];
    if (bodies && c == 's' && bytes.substr(i).starts_with(kFrStreamKeyword)) {
      size_t next = i + kFrStreamKeyword.size();
      if (i >= 3 && bytes.substr(i - 3, 3) == "end") {
        i = next;
        continue;
      }
      size_t start = next;
      if (start < n && bytes[start] == '\r') ++start;
      if (start < n && bytes[start] == '\n') ++start;
      // The shortest body still followed by its "endstream".
      constexpr size_t kFrMinBodyTail = kFrEndstreamKeyword.size();
      size_t end = n - start < kFrMinBodyTail ? std::string_view::npos
                                              : bytes.find(kFrEndstreamKeyword, start);
      if (end == std::string_view::npos) {
        bodies = false;
        i = next;
        continue;
      }
      ranges.emplace_back(start, end);
      i = end + kFrEndstreamKeyword.size();
      continue;
    }
    if (strings && c == '(') {
      size_t close = fr_string_end(bytes, i);
      if (close == std::string_view::npos) {
        strings = false;
        ++i;
        continue;
      }
      ranges.emplace_back(i, close);
      i = close;
      continue;
    }
    if (c == '%') {
      // A comment's brackets open nothing; a marker inside it still counts.
      while (i < n && bytes[i] != '\r' && bytes[i] != '\n') ++i;
      continue;
    }
    ++i;
  }
  return ranges;
}

size_t count_eof_markers(std::string_view bytes) {
  return fr_count_markers(bytes, revision_opaque_ranges(bytes));
}

std::vector<RevisionFinding> analyze_revisions(std::string_view bytes) {
  const std::vector<RevisionRange> opaque = revision_opaque_ranges(bytes);
  std::vector<RevisionFinding> findings;
  const size_t markers = fr_count_markers(bytes, opaque);
  if (markers >= 2) findings.push_back({RevisionFinding::Kind::EofMarkers, markers});
  for (size_t at = bytes.find(kFrPrevKey); at != std::string_view::npos;
       at = bytes.find(kFrPrevKey, at + kFrPrevKey.size())) {
    if (!fr_in_ranges(opaque, at) && fr_prev_qualifies(bytes, at)) {
      findings.push_back({RevisionFinding::Kind::PrevPointer, 0});
      break;
    }
  }
  return findings;
}

std::expected<void, EngineError> assert_saved_single_revision(const std::filesystem::path& path) {
  auto bytes = fr_read_whole_file(path);
  if (!bytes) {
    return std::unexpected(
        EngineError(bytes.error())
            .context(fmt::format("single-revision scan: read {}", path.string())));
  }
  std::vector<RevisionFinding> findings = analyze_revisions(*bytes);
  if (findings.empty()) return {};
  std::string detail;
  for (const RevisionFinding& f : findings) {
    if (!detail.empty()) detail += "; ";
    detail += f.text();
  }
  return std::unexpected(EngineError(EngineError::ForensicMultiRevision{std::move(detail)}));
}

}  // namespace velmora::engine::forensic
