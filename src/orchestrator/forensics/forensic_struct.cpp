#include "orchestrator/forensics/forensic_struct.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "pdf/content/page_readers.h"
#include "pdf/doc/decode.h"

// The proof trusts no reading of the saved file but its own reproduction:
// the document parsed from the bytes is written again by the very writer
// the save uses, with span recording on, and the two byte strings must be
// equal. Every recorded span is then a true position in the saved file.
// Kerning numbers of page text arrays come from a small content tokenizer
// that gives up on anything it does not fully follow, so that it can only
// exempt less, never more.

namespace velmora::engine::forensic_struct {

// An operand of the content parser: an array carries the ranges of the
// numbers standing directly inside it.
struct Operand {
  bool array = false;
  std::vector<ByteRange> ranges;
};

namespace {

// Bound of one content part's decoding. 64 MiB: the saved file is parsed
// under the same bound, and no page's text stream comes near it.
constexpr uint64_t kFsPartDecodeLimit = 67'108'864;
// Bound of all decoded parts of one page together: twice the part bound
// (the largest genuine single stream decodes to about 96 MiB). A page past
// it contributes no ranges.
constexpr uint64_t kFsPageDecodeLimit = 2 * kFsPartDecodeLimit;
// Page-tree levels followed below /Pages; deeper kids are not visited.
constexpr size_t kFsMaxPageTreeDepth = 64;

enum class FsTok : uint8_t {
  kWhite,
  kComment,
  kLiteral,
  kHex,
  kDictOpen,
  kDictClose,
  kArrayOpen,
  kArrayClose,
  kBrace,
  kName,
  kNumber,
  kRegular,
};

bool fs_white(unsigned char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool fs_delimiter(unsigned char c) {
  switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return fs_white(c);
  }
}

bool fs_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool fs_is_number(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  size_t digits = 0;
  size_t points = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return digits > 0 && points <= 1;
}

// The end of the token starting at `pos` and its kind; nothing for bytes the
// tokenizer refuses (an unmatched ")", an unterminated or bad string, a
// lone ">").
std::optional<std::pair<size_t, FsTok>> fs_next_token(std::string_view text, size_t pos) {
  const size_t n = text.size();
  const auto c = static_cast<unsigned char>(text[pos]);
  if (fs_white(c)) {
    size_t end = pos;
    while (end < n && fs_white(static_cast<unsigned char>(text[end]))) ++end;
    return std::pair{end, FsTok::kWhite};
  }
  switch (c) {
    case '%': {
      size_t end = text.find_first_of("\r\n", pos);
      return std::pair{end == std::string_view::npos ? n : end, FsTok::kComment};
    }
    case '(': {
      size_t depth = 1;
      for (size_t i = pos + 1; i < n; ++i) {
        if (text[i] == '\\') {
          if (i + 1 >= n) return std::nullopt;
          ++i;
        } else if (text[i] == '(') {
          ++depth;
        } else if (text[i] == ')' && --depth == 0) {
          return std::pair{i + 1, FsTok::kLiteral};
        }
      }
      return std::nullopt;
    }
    case ')':
      return std::nullopt;
    case '/': {
      size_t end = pos + 1;
      while (end < n && !fs_delimiter(static_cast<unsigned char>(text[end]))) ++end;
      return std::pair{end, FsTok::kName};
    }
    case '<': {
      if (pos + 1 < n && text[pos + 1] == '<') return std::pair{pos + 2, FsTok::kDictOpen};
      for (size_t i = pos + 1; i < n; ++i) {
        const auto h = static_cast<unsigned char>(text[i]);
        if (h == '>') return std::pair{i + 1, FsTok::kHex};
        if (!fs_hex_digit(h) && !fs_white(h)) return std::nullopt;
      }
      return std::nullopt;
    }
    case '>':
      if (pos + 1 < n && text[pos + 1] == '>') return std::pair{pos + 2, FsTok::kDictClose};
      return std::nullopt;
    case '[':
      return std::pair{pos + 1, FsTok::kArrayOpen};
    case ']':
      return std::pair{pos + 1, FsTok::kArrayClose};
    case '{':
    case '}':
      return std::pair{pos + 1, FsTok::kBrace};
    default:
      break;
  }
  size_t end = pos;
  while (end < n && !fs_delimiter(static_cast<unsigned char>(text[end]))) ++end;
  return std::pair{end,
                   fs_is_number(text.substr(pos, end - pos)) ? FsTok::kNumber : FsTok::kRegular};
}

// One open dictionary or array of the content parser.
struct FsLevel {
  bool array = false;
  std::vector<ByteRange> ranges;
};

// Follows the operand and operator structure of `text` and collects the
// number ranges of the TJ arrays between BT and ET; nothing on anything it
// does not understand.
std::optional<std::vector<ByteRange>> fs_tj_ranges(std::string_view text) {
  std::vector<Operand> operands;
  std::vector<FsLevel> levels;
  std::vector<ByteRange> result;
  bool in_text = false;
  size_t pos = 0;
  while (pos < text.size()) {
    auto token = fs_next_token(text, pos);
    if (!token || token->first <= pos) return std::nullopt;
    const size_t start = pos;
    const size_t end = token->first;
    pos = end;
    switch (token->second) {
      case FsTok::kWhite:
      case FsTok::kComment:
        break;
      case FsTok::kLiteral:
      case FsTok::kHex:
      case FsTok::kName:
      case FsTok::kBrace:
      case FsTok::kNumber:
        if (levels.empty()) {
          operands.push_back({});
        } else if (token->second == FsTok::kNumber && levels.size() == 1 && levels.back().array) {
          levels.back().ranges.emplace_back(start, end);
        }
        break;
      case FsTok::kDictOpen:
        levels.push_back({false, {}});
        break;
      case FsTok::kArrayOpen:
        levels.push_back({true, {}});
        break;
      case FsTok::kDictClose:
        if (levels.empty() || levels.back().array) return std::nullopt;
        levels.pop_back();
        if (levels.empty()) operands.push_back({});
        break;
      case FsTok::kArrayClose: {
        if (levels.empty() || !levels.back().array) return std::nullopt;
        FsLevel closed = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) operands.push_back({true, std::move(closed.ranges)});
        break;
      }
      case FsTok::kRegular: {
        const std::string_view word = text.substr(start, end - start);
        if (word == "null" || word == "true" || word == "false") {
          if (levels.empty()) operands.push_back({});
          break;
        }
        if (!levels.empty()) return std::nullopt;
        if (word == "BT") {
          if (in_text) return std::nullopt;
          in_text = true;
        } else if (word == "ET") {
          in_text = false;
        } else if (word == "BI" || word == "ID" || word == "EI") {
          return std::nullopt;  // inline image data is not tokenized
        } else if (word == "TJ" && in_text && operands.size() == 1 && operands.front().array) {
          const auto& ranges = operands.front().ranges;
          result.insert(result.end(), ranges.begin(), ranges.end());
        }
        operands.clear();
        break;
      }
    }
  }
  if (!levels.empty()) return std::nullopt;
  return result;
}

// Exactly one object in the document carries this number.
bool fs_sole_object_number(const pdf::Document& doc, uint32_t num) {
  auto lo = doc.objects.lower_bound(pdf::ObjectId{num, 0});
  if (lo == doc.objects.end() || lo->first.num != num) return false;
  auto next = std::next(lo);
  return next == doc.objects.end() || next->first.num != num;
}

bool fs_referenced_once(const ReferenceCounts& counts, uint32_t num) {
  auto it = counts.find(num);
  return it != counts.end() && it->second == 1;
}

// The page dictionaries in page-tree order; empty when the catalog or its
// /Pages reference is missing.
std::vector<const pdf::Dictionary*> fs_pages(const pdf::Document& doc) {
  std::vector<const pdf::Dictionary*> pages;
  const pdf::Object* root = doc.trailer.get("Root");
  const pdf::ObjectId* root_id = root == nullptr ? nullptr : root->as_ref();
  const pdf::Object* catalog = root_id == nullptr ? nullptr : doc.find(*root_id);
  const pdf::Dictionary* catalog_dict = catalog == nullptr ? nullptr : catalog->as_dict();
  const pdf::Object* tree = catalog_dict == nullptr ? nullptr : catalog_dict->get("Pages");
  const pdf::ObjectId* tree_id = tree == nullptr ? nullptr : tree->as_ref();
  if (tree_id == nullptr) return pages;
  std::vector<std::pair<pdf::ObjectId, size_t>> work = {{*tree_id, 0}};
  std::set<pdf::ObjectId> visited;
  while (!work.empty()) {
    auto [id, depth] = work.back();
    work.pop_back();
    if (depth > kFsMaxPageTreeDepth || !visited.insert(id).second) continue;
    const pdf::Object* node = doc.find(id);
    const pdf::Dictionary* dict = node == nullptr ? nullptr : node->as_dict();
    if (dict == nullptr) continue;
    const pdf::Object* type = dict->get("Type");
    if (type == nullptr || !type->is_name()) continue;
    std::string_view kind = dict->get_name("Type");
    if (kind == "Page") {
      pages.push_back(dict);
    } else if (kind == "Pages") {
      const pdf::Object* kids = dict->get("Kids");
      const pdf::Array* list = kids == nullptr ? nullptr : kids->as_array();
      if (list == nullptr) continue;
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (const pdf::ObjectId* kid = it->as_ref()) work.emplace_back(*kid, depth + 1);
      }
    }
  }
  return pages;
}

// Every element of the array accepted by page_parts, or nothing.
std::optional<std::vector<pdf::ObjectId>> fs_array_parts(const pdf::Document& doc,
                                                         const ReferenceCounts& counts,
                                                         const pdf::Array& array) {
  std::vector<pdf::ObjectId> parts;
  for (const pdf::Object& element : array) {
    auto id = page_parts(doc, counts, element);
    if (!id) return std::nullopt;
    parts.push_back(*id);
  }
  return parts;
}

// The content part ids of one page, or nothing when its content cannot be
// selected.
std::optional<std::vector<pdf::ObjectId>> fs_content_parts(const pdf::Document& doc,
                                                           const ReferenceCounts& counts,
                                                           const pdf::Dictionary& page) {
  const pdf::Object* contents = page.get("Contents");
  if (contents == nullptr) return std::nullopt;
  if (const pdf::Array* direct = contents->as_array()) return fs_array_parts(doc, counts, *direct);
  const pdf::ObjectId* ref = contents->as_ref();
  const pdf::Object* target = ref == nullptr ? nullptr : doc.find(*ref);
  if (target == nullptr) return std::nullopt;
  if (target->is_stream()) {
    auto id = page_parts(doc, counts, *contents);
    if (!id) return std::nullopt;
    return std::vector<pdf::ObjectId>{*id};
  }
  const pdf::Array* array = target->as_array();
  // An array object shared with another page (or renumbered twice) is not
  // this page's alone.
  if (array == nullptr || !fs_referenced_once(counts, ref->num) ||
      !fs_sole_object_number(doc, ref->num)) {
    return std::nullopt;
  }
  return fs_array_parts(doc, counts, *array);
}

// The page's parts as units, or nothing when one is missing or fails to
// decode, or the page's decoded content passes kFsPageDecodeLimit.
std::optional<std::vector<ContentUnit>> fs_units(const pdf::Document& doc,
                                                 const std::vector<pdf::ObjectId>& parts) {
  std::vector<ContentUnit> units;
  uint64_t total = 0;
  for (const pdf::ObjectId& id : parts) {
    const pdf::Object* object = doc.find(id);
    const pdf::Stream* stream = object == nullptr ? nullptr : object->as_stream();
    if (stream == nullptr) return std::nullopt;
    ContentUnit unit{id, stream->dict.contains("Filter"), {}};
    if (unit.decoded) {
      auto decoded = pdf::loadopts::needs_chain_resolution(*stream)
                         ? pdf::loadopts::decode_chain(*stream, &doc, kFsPartDecodeLimit)
                         : pdf::loadopts::model_decode(*stream, kFsPartDecodeLimit);
      if (!decoded) return std::nullopt;
      unit.data = std::move(*decoded);
    } else {
      unit.data = stream->data;
    }
    total += unit.data.size();
    if (total > kFsPageDecodeLimit) return std::nullopt;
    units.push_back(std::move(unit));
  }
  return units;
}

// Adds the kerning ranges of one page's units to the proof: ranges of
// filtered parts in their decoded data, those of unfiltered parts moved to
// their place in the file (`data_ranges`). Only ranges both joinings agree on count.
void fs_add_page_ranges(const std::vector<ContentUnit>& units,
                        const std::map<pdf::ObjectId, ByteRange>& data_ranges,
                        StructureProof& proof) {
  auto joined = unit_spans(units, "\n");
  if (!joined) return;
  // A page of one part reads the same either way.
  std::optional<std::set<UnitSpan>> tight;
  if (units.size() > 1) {
    tight = unit_spans(units, "");
    if (!tight) return;
  }
  for (const UnitSpan& entry : *joined) {
    if (tight && !tight->contains(entry)) continue;
    const ContentUnit& unit = units.at(entry.first);
    auto [start, end] = entry.second;
    if (unit.decoded) {
      proof.stream_spans[unit.id].emplace_back(start, end);
      continue;
    }
    auto data = data_ranges.find(unit.id);
    if (data == data_ranges.end()) continue;
    proof.spans.emplace_back(data->second.first + start, data->second.first + end);
  }
}

void fs_sort_unique(std::vector<ByteRange>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
}

}  // namespace

std::optional<SpanWrite> write_with_spans(const pdf::Document& doc, const ReferenceCounts& counts) {
  pdf::WriteOptions options;
  options.record_spans = true;
  options.reference_counts = &counts;
  auto written = pdf::write_document(doc, options);
  if (!written) return std::nullopt;
  return SpanWrite{std::move(written->bytes), std::move(written->spans),
                   std::move(written->stream_data)};
}

std::optional<std::set<UnitSpan>> unit_spans(std::span<const ContentUnit> units,
                                             std::string_view separator) {
  std::set<UnitSpan> out;
  if (units.empty()) return out;
  // One unit is read where it is; more are joined first.
  std::string joined;
  std::vector<size_t> starts;
  starts.reserve(units.size());
  for (size_t i = 0; i < units.size() && units.size() > 1; ++i) {
    if (i > 0) joined += separator;
    starts.push_back(joined.size());
    joined += units[i].data;
  }
  if (units.size() == 1) starts.push_back(0);
  auto ranges = fs_tj_ranges(units.size() == 1 ? std::string_view(units[0].data) : joined);
  if (!ranges) return std::nullopt;
  for (auto [start, end] : *ranges) {
    // The last unit whose start is not past the range's start (an empty unit
    // shares its start with the next one).
    auto after = std::upper_bound(starts.begin(), starts.end(), start);
    const auto index = static_cast<size_t>(std::distance(starts.begin(), after)) - 1;
    const size_t offset = starts[index];
    if (end - offset > units[index].data.size()) continue;  // runs past its unit
    out.insert({index, {start - offset, end - offset}});
  }
  return out;
}

std::optional<pdf::ObjectId> page_parts(const pdf::Document& doc, const ReferenceCounts& counts,
                                        const pdf::Object& element) {
  const pdf::ObjectId* id = element.as_ref();
  if (id == nullptr) return std::nullopt;
  const pdf::Object* object = doc.find(*id);
  const pdf::Stream* stream = object == nullptr ? nullptr : object->as_stream();
  if (stream == nullptr) return std::nullopt;
  for (const auto& [key, value] : stream->dict) {
    if (key != "Length" && key != "Filter" && key != "DecodeParms") return std::nullopt;
  }
  if (!fs_referenced_once(counts, id->num) || !fs_sole_object_number(doc, id->num))
    return std::nullopt;
  return *id;
}

std::expected<StructureProof, std::string> prove(std::string_view saved, const pdf::Document& doc) {
  const ReferenceCounts counts = reference_counts(doc);
  // The writer compares as it writes: the re-serialisation is never held beside the saved bytes.
  pdf::WriteOptions options;
  options.record_spans = true;
  options.reference_counts = &counts;
  options.compare_with = saved;
  auto written = pdf::write_document(doc, options);
  if (!written) return std::unexpected(std::string(kNotClassicMessage));
  if (written->first_difference) {
    return std::unexpected(fmt::format(
        "re-serialization differs from the saved bytes ({} vs {} bytes, first difference at {})",
        written->written, saved.size(), *written->first_difference));
  }
  StructureProof proof;
  proof.spans = std::move(written->spans);
  proof.stream_data_ranges = std::move(written->stream_data);
  // The document is not changed by writing it, so the counts still hold. The pages are read a
  // few at a time, each into a proof of its own; the ranges are sorted once merged, so the order
  // the pages are merged in leaves no trace.
  const std::vector<const pdf::Dictionary*> pages = fs_pages(doc);
  std::vector<StructureProof> page_proofs(pages.size());
  pdf::read_pages_in_parallel(doc, pages.size(), pdf::kPageReadersMax, [&](size_t i) {
    auto parts = fs_content_parts(doc, counts, *pages[i]);
    if (!parts) return;
    auto units = fs_units(doc, *parts);
    if (!units) return;
    fs_add_page_ranges(*units, proof.stream_data_ranges, page_proofs[i]);
  });
  for (StructureProof& page : page_proofs) {
    proof.spans.insert(proof.spans.end(), page.spans.begin(), page.spans.end());
    for (auto& [id, ranges] : page.stream_spans) {
      auto& into = proof.stream_spans[id];
      into.insert(into.end(), ranges.begin(), ranges.end());
    }
  }
  fs_sort_unique(proof.spans);
  for (auto& [id, ranges] : proof.stream_spans) fs_sort_unique(ranges);
  return proof;
}

}  // namespace velmora::engine::forensic_struct
