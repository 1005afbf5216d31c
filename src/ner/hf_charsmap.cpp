// The double-array trie: unit 0 is the root; a unit's offset leads to its children, a child for
// byte b sits at (node ^ offset ^ b) and must carry label b; a node with the leaf bit has a child
// at (node ^ offset) whose value is the index of the replacement in the blob.
#include "ner/hf_charsmap.h"

#include <memory>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "types/utf8.h"

namespace velmora::ner::hf {
namespace {

uint32_t read_le32(std::string_view s) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

bool has_leaf(uint32_t u) { return ((u >> 8) & 1) == 1; }
uint32_t value_of(uint32_t u) { return u & ((1U << 31) - 1); }
uint32_t label_of(uint32_t u) { return u & ((1U << 31) | 0xFF); }
uint32_t offset_of(uint32_t u) { return (u >> 10) << ((u & (1U << 9)) >> 6); }

// The reference replaces a whole grapheme only when it is shorter than this many bytes.
constexpr size_t kWholeGraphemeBytes = 6;

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

}  // namespace

std::expected<CharsMap, std::string> CharsMap::parse(std::string_view raw) {
  if (raw.size() < 4)
    return std::unexpected("precompiled_charsmap: shorter than its 4-byte header");
  const uint32_t trie_bytes = read_le32(raw);
  if (trie_bytes > raw.size() - 4 || trie_bytes % 4 != 0 || trie_bytes == 0) {
    return std::unexpected(
        fmt::format("precompiled_charsmap: trie size {} does not fit the {} bytes given",
                    trie_bytes, raw.size()));
  }
  CharsMap map;
  map.units_.reserve(trie_bytes / 4);
  for (size_t i = 0; i < trie_bytes; i += 4) map.units_.push_back(read_le32(raw.substr(4 + i, 4)));
  map.blob_.assign(raw.substr(4 + trie_bytes));
  if (!types::is_valid_utf8(map.blob_))
    return std::unexpected("precompiled_charsmap: replacements are not UTF-8");
  return map;
}

std::expected<std::optional<std::string_view>, std::string> CharsMap::lookup(
    std::string_view chunk) const {
  size_t node = offset_of(units_[0]);
  for (unsigned char b : chunk) {
    node ^= b;
    if (node >= units_.size()) return std::nullopt;
    const uint32_t unit = units_[node];
    if (label_of(unit) != b) return std::nullopt;
    node ^= offset_of(unit);
    if (node >= units_.size()) return std::nullopt;
    if (has_leaf(unit)) {
      const size_t at = value_of(units_[node]);
      if (at >= blob_.size())
        return std::unexpected("precompiled_charsmap: replacement index outside the table");
      size_t end = blob_.find('\0', at);
      if (end == std::string::npos) end = blob_.size();
      std::string_view out(blob_.data() + at, end - at);
      if (!types::is_valid_utf8(out))
        return std::unexpected("precompiled_charsmap: replacement splits a character");
      return out;  // the shortest key wins, as in the reference
    }
  }
  return std::nullopt;
}

std::vector<size_t> grapheme_bounds(std::string_view text) {
  std::vector<size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !ut || !it) {
    // Without break data every character is its own cluster: the per-character road still applies.
    for (size_t i = 0; i < text.size(); i += utf8_lead_size(static_cast<unsigned char>(text[i])))
      out.push_back(i);
    out.push_back(text.size());
    return out;
  }
  it->setText(ut.get(), status);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
    out.push_back(static_cast<size_t>(p));
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

namespace {

// Appends `to` in place of `from` with the change values the reference gives a replacement:
// extra characters count as inserted, a shorter result drops the rest through the last change.
void push_replacement(std::vector<Change>& out, std::string_view from, std::string_view to) {
  const auto old_n = static_cast<std::ptrdiff_t>(scalars(from).size());
  const std::vector<char32_t> repl = scalars(to);
  const auto new_n = static_cast<std::ptrdiff_t>(repl.size());
  for (char32_t c : repl) out.push_back({c, 0});
  const std::ptrdiff_t diff = new_n - old_n;
  if (diff > 0) {
    for (std::ptrdiff_t k = 0; k < diff; ++k)
      out[out.size() - 1 - static_cast<size_t>(k)].change = 1;
  } else if (diff < 0 && !out.empty()) {
    // With an empty replacement this lands on the previous character (or nowhere at the start),
    // exactly as in the reference.
    out.back().change += static_cast<int32_t>(diff);
  }
}

}  // namespace

std::expected<void, std::string> CharsMap::normalize(NormalizedText& text) const {
  const std::string& s = text.text();
  const std::vector<size_t> bounds = grapheme_bounds(s);
  std::vector<Change> out;
  out.reserve(s.size());
  bool modified = false;
  for (size_t g = 0; g + 1 < bounds.size(); ++g) {
    std::string_view grapheme(s.data() + bounds[g], bounds[g + 1] - bounds[g]);
    if (grapheme.size() < kWholeGraphemeBytes) {
      auto hit = lookup(grapheme);
      if (!hit) return std::unexpected(hit.error());
      if (*hit) {
        modified = true;
        push_replacement(out, grapheme, **hit);
        continue;
      }
    }
    for (size_t i = 0; i < grapheme.size();) {
      const size_t n =
          std::min(utf8_lead_size(static_cast<unsigned char>(grapheme[i])), grapheme.size() - i);
      std::string_view part = grapheme.substr(i, n);
      auto hit = lookup(part);
      if (!hit) return std::unexpected(hit.error());
      if (*hit) {
        modified = true;
        push_replacement(out, part, **hit);
      } else {
        out.push_back({scalars(part)[0], 0});
      }
      i += n;
    }
  }
  if (modified) text.transform(out, 0);
  return {};
}

}  // namespace velmora::ner::hf
