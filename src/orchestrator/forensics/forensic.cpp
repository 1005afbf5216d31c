// The scan reads every place a removed value can survive in: the raw file (with the proven
// structural ranges exempt for digit needles), each stream's decoded data (decoded one stream at a
// time), streams too large or too damaged for that inflated in fixed windows whose tails overlap,
// the other reading of streams whose parameters readers disagree on, and finally every
// "stream" ... "endstream" body of the file inflated as far as it goes, so that even a file the
// reader refuses is searched. Decoded text (string objects, content-stream strings, metadata) is
// searched once more as text, which finds escaped and re-encoded copies and is the only place
// where values too short for a byte search are looked for.
#include "orchestrator/forensics/forensic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/forensics/forensic_inventory.h"
#include "orchestrator/forensics/forensic_struct.h"
#include "pdf/content/glyphnames.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/loader.h"
#include "pdf/text/textvis_blank.h"
#include "types/unicode.h"

namespace velmora::engine::forensic {
namespace {

using Range = std::pair<size_t, size_t>;
using FsProof = structure::StructureProof;

// Output read from the inflater per call where the output is kept whole.
constexpr size_t kFsInflateChunk = 65536;
// A kerning adjustment this negative (thousandths of an em) in a text array stands for a space.
constexpr double kFsWordGapKern = -200.0;

bool fs_is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool fs_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool fs_is_hex(unsigned char c) {
  return fs_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The scalar ending right before `pos` / starting at `pos` of UTF-8 text (U+FFFD when ill-formed).
char32_t fs_scalar_before(std::string_view s, size_t pos) {
  size_t b = pos;
  for (int i = 0; i < 4 && b > 0; ++i) {
    --b;
    if ((static_cast<unsigned char>(s[b]) & 0xC0) != 0x80) break;
  }
  const auto sc = types::utf8_scalars(s.substr(b, pos - b));
  return sc.empty() ? U'\uFFFD' : sc.back();
}
char32_t fs_scalar_at(std::string_view s, size_t pos) {
  const auto sc = types::utf8_scalars(s.substr(pos, std::min<size_t>(4, s.size() - pos)));
  return sc.empty() ? U'\uFFFD' : sc.front();
}

// Four hex digits at `pos` that spell a UTF-16 ASCII digit (0030-0039).
bool fs_utf16_hex_digit(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return false;
  return s[pos] == '0' && s[pos + 1] == '0' && s[pos + 2] == '3' &&
         fs_is_digit(static_cast<unsigned char>(s[pos + 3]));
}

bool fs_continues(BoundaryClass b, unsigned char c) {
  switch (b) {
    case BoundaryClass::kText:
      return fs_is_alpha(c);
    case BoundaryClass::kDigits:
      return fs_is_alpha(c) || fs_is_digit(c);
    case BoundaryClass::kHex:
      return fs_is_hex(c);
    case BoundaryClass::kUtf16Digits:
      return fs_is_digit(c);
    default:
      return false;
  }
}

bool fs_boundary_ok(const Needle& n, std::string_view hay, uint64_t start, uint64_t end) {
  switch (n.boundary) {
    case BoundaryClass::kUtf16Text:
      return true;
    case BoundaryClass::kUtf16HexDigits:
      return !(start >= 4 && fs_utf16_hex_digit(hay, start - 4)) && !fs_utf16_hex_digit(hay, end);
    case BoundaryClass::kWord:
      return !(start > 0 && types::is_alphanumeric(fs_scalar_before(hay, start))) &&
             !(end < hay.size() && types::is_alphanumeric(fs_scalar_at(hay, end)));
    default:
      return !(start > 0 && fs_continues(n.boundary, static_cast<unsigned char>(hay[start - 1]))) &&
             !(end < hay.size() && fs_continues(n.boundary, static_cast<unsigned char>(hay[end])));
  }
}

bool fs_kept_in_fonts(BoundaryClass b) {
  return b == BoundaryClass::kDigits || b == BoundaryClass::kHex ||
         b == BoundaryClass::kUtf16Digits || b == BoundaryClass::kUtf16HexDigits;
}

// Whether [start, end) lies inside one of the sorted, non-overlapping spans.
bool fs_in_spans(ByteSpans spans, uint64_t start, uint64_t end) {
  auto it = std::upper_bound(spans.begin(), spans.end(), start,
                             [](size_t v, const Range& r) { return v < r.first; });
  if (it == spans.begin()) return false;
  --it;
  return it->second >= end;
}

std::vector<std::string> fs_patterns(const std::vector<Needle>& needles) {
  std::vector<std::string> out;
  out.reserve(needles.size());
  for (const auto& n : needles) out.push_back(n.bytes);
  return out;
}

// Inflates up to `cap` bytes as zlib data; the flag tells whether it ended without an error (at
// the data's end, where it breaks off, or at the cap).
std::pair<std::string, bool> fs_inflate_capped(std::string_view data, uint64_t cap) {
  std::string out;
  if (data.empty()) return {out, false};
  pdf::InflateReader reader(data, pdf::InflateMode::kZlib);
  while (out.size() < cap) {
    auto piece = reader.next(std::min<uint64_t>(kFsInflateChunk, cap - out.size()));
    if (!piece) return {std::move(out), false};
    if (piece->empty()) return {std::move(out), reader.complete() || reader.stop_reason().empty()};
    out += *piece;
  }
  return {std::move(out), true};
}

// The strings of a content stream as text: each string decoded as a PDF text string, the strings
// of one text array joined (a wide negative adjustment read as a space), others on lines of their
// own. Tokens that do not lex are stepped over one byte at a time.
std::string fs_content_strings(std::string_view content) {
  std::string out;
  pdf::Lexer lexer(content);
  int depth = 0;
  while (!lexer.at_end()) {
    const size_t before = lexer.pos();
    auto tok = lexer.next();
    if (!tok) {
      lexer.set_pos(before + 1);
      continue;
    }
    if (tok->kind == pdf::TokenKind::kEnd) break;
    switch (tok->kind) {
      case pdf::TokenKind::kLiteralString:
      case pdf::TokenKind::kHexString:
        out += pdf::decode_text_string(tok->bytes);
        if (depth == 0) out.push_back('\n');
        break;
      case pdf::TokenKind::kArrayOpen:
        ++depth;
        break;
      case pdf::TokenKind::kArrayClose:
        if (depth > 0 && --depth == 0) out.push_back('\n');
        break;
      case pdf::TokenKind::kInteger:
      case pdf::TokenKind::kReal: {
        const double v = tok->kind == pdf::TokenKind::kInteger ? static_cast<double>(tok->integer)
                                                               : static_cast<double>(tok->real);
        if (depth > 0 && v <= kFsWordGapKern) out.push_back(' ');
        break;
      }
      default:
        if (depth == 0 && tok->kind == pdf::TokenKind::kKeyword) out.push_back('\n');
        break;
    }
  }
  return out;
}

// Every string object of the document (not the trailer's), decoded as text, one per line.
std::string fs_string_objects_text(const pdf::Document& doc) {
  std::string out;
  std::vector<const pdf::Object*> work;
  for (const auto& [id, obj] : doc.objects) work.push_back(&obj);
  while (!work.empty()) {
    const pdf::Object* o = work.back();
    work.pop_back();
    if (const pdf::String* s = o->as_string()) {
      out += pdf::decode_text_string(s->bytes);
      out.push_back('\n');
    } else if (const pdf::Array* a = o->as_array()) {
      for (const auto& e : *a) work.push_back(&e);
    } else if (const pdf::Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [k, v] : *d) work.push_back(&v);
    }
  }
  return out;
}

std::string fs_join(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

struct FsScan {
  const NeedleSet& needles;
  std::string_view saved;
  ForensicReport& report;
  FoundSet found;
  std::optional<FsProof> proof;
  std::set<uint64_t> skip;  // body starts whose decoded copy was already searched
  std::set<pdf::ObjectId> content_ids;
};

void fs_text_places(FsScan& scan, const SavedStream& rec, const pdf::Stream& st) {
  if (!scan.needles.any_text_only && rec.cls != StreamClass::kContentOrOther) {
    // Metadata's decoded copy was searched with every needle already.
    return;
  }
  const bool content = scan.content_ids.contains(rec.id) || st.dict.get_name("Subtype") == "Form";
  std::string_view bytes;
  if (rec.decoded) {
    bytes = *rec.decoded;
  } else if (rec.filters.empty()) {
    bytes = st.data;
  } else {
    // Too large (or too broken) to decode in memory: the windowed inflate searched it with every
    // other needle, but whole-word values were not looked for in its text, and that must be said.
    if (scan.needles.any_text_only &&
        (rec.cls == StreamClass::kMetadata ||
         (rec.cls == StreamClass::kContentOrOther && content))) {
      scan.report.unverified.push_back(
          fmt::format("{} {} R class={}: not decoded in memory; whole-word values not searched in "
                      "its text",
                      rec.id.num, rec.id.gen, class_label(rec.cls)));
    }
    return;
  }
  const std::string_view place = rec.filters.empty() ? kPlaceRaw : kPlaceInflated;
  if (rec.cls == StreamClass::kMetadata) {
    scan_haystack_range(scan.needles, bytes, place, false, scan.found, {}, 0, bytes.size(), true);
    return;
  }
  if (rec.cls != StreamClass::kContentOrOther || !content) return;
  const std::string text = fs_content_strings(bytes);
  scan_haystack_range(scan.needles, text, place, false, scan.found, {}, 0, text.size(), true);
}

void fs_stream(FsScan& scan, const pdf::Document& doc, const SavedStream& rec) {
  // An attachment, metadata or content whose text happens to begin with "true" or "OTTO" is not a
  // font program: only streams of the other classes may be searched in font-only mode.
  const bool holds_text = class_holds_text(rec.cls);
  auto font_only = [holds_text](std::string_view bytes) {
    return !holds_text && is_font_program(bytes);
  };
  const pdf::Object* obj = doc.find(rec.id);
  const pdf::Stream* st = obj == nullptr ? nullptr : obj->as_stream();
  const std::string filters = fs_join(rec.filters, " ");
  // a. The body walk need not search again what the decoded copy shows.
  if (st != nullptr && rec.filters.size() == 1 && rec.filters[0] == "FlateDecode" &&
      !st->dict.contains("DecodeParms") && rec.decoded && !rec.note && scan.proof) {
    const auto it = scan.proof->stream_data_ranges.find(rec.id);
    if (it != scan.proof->stream_data_ranges.end()) scan.skip.insert(it->second.first);
  }
  // b.
  if (rec.is_unreadable()) {
    scan.report.undecodable.push_back(fmt::format("{} {} R class={} [{}]: {}", rec.id.num,
                                                  rec.id.gen, class_label(rec.cls), filters,
                                                  *rec.note));
  }
  // c.
  if (rec.inflate_raw && st != nullptr) {
    ++scan.report.inflated_streams;
    WindowRun run = inflate_windows(scan.needles, st->data, pdf::InflateMode::kZlib, scan.found,
                                    kWindowBytes, kScanBudget, holds_text);
    if (run.total == 0 && st->data.size() > 2) {
      run = inflate_windows(scan.needles, std::string_view(st->data).substr(2),
                            pdf::InflateMode::kRaw, scan.found, kWindowBytes, kScanBudget,
                            holds_text);
    }
    if (run.budget_reached && class_holds_text(rec.cls) && !rec.note) {
      scan.report.undecodable.push_back(
          fmt::format("{} {} R class={} [{}]: inflated past the {}-byte scan budget", rec.id.num,
                      rec.id.gen, class_label(rec.cls), filters, kScanBudget));
    }
  }
  // d.
  if (st != nullptr) {
    if (auto other = pdf::loadopts::decode_other_reading(*st, kDecodeLimit)) {
      scan_haystack_range(scan.needles, *other, kPlaceInflated, font_only(*other), scan.found, {},
                          0, other->size());
    }
  }
  // e.
  if (rec.decoded) {
    ++scan.report.inflated_streams;
    ByteSpans spans;
    if (scan.proof && !rec.note) {
      const auto it = scan.proof->stream_spans.find(rec.id);
      if (it != scan.proof->stream_spans.end()) spans = it->second;
    }
    scan_haystack_range(scan.needles, *rec.decoded, kPlaceInflated, font_only(*rec.decoded),
                        scan.found, spans, 0, rec.decoded->size());
  }
  if (st != nullptr) fs_text_places(scan, rec, *st);
}

void fs_body_walk(FsScan& scan) {
  const std::string_view s = scan.saved;
  constexpr std::string_view kStream = "stream";
  constexpr std::string_view kEnd = "endstream";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t k = s.find(kStream, pos);
    if (k == std::string_view::npos || s.size() - k < kStream.size()) break;
    if (k >= 3 && s.substr(k - 3, 3) == "end") {
      pos = k + kStream.size();
      continue;
    }
    size_t body = k + kStream.size();
    if (body < s.size() && s[body] == '\r') ++body;
    if (body < s.size() && s[body] == '\n') ++body;
    if (s.size() - body < kEnd.size()) break;
    const size_t e = s.find(kEnd, body);
    if (e == std::string_view::npos) break;
    if (!scan.skip.contains(body)) {
      const std::string_view whole = s.substr(body, e - body);
      std::string_view trimmed = whole;
      while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
        trimmed.remove_suffix(1);
      }
      for (const std::string_view attempt : {trimmed, whole}) {
        auto [out, clean] = fs_inflate_capped(attempt, kDecodeLimit);
        // Searched at once rather than kept: the result is the same and memory holds one body.
        if (!out.empty()) {
          scan_haystack_range(scan.needles, out, kPlaceInflated, is_font_program(out), scan.found,
                              {}, 0, out.size());
        }
        if ((!out.empty() && clean) || trimmed.size() == whole.size()) break;
      }
    }
    pos = e + kEnd.size();
  }
}

std::string fs_describe(const ForensicHit& hit, bool debug) {
  if (debug) {
    return fmt::format("{} [{}] ({}/{})", debug_quote(hit.literal), hit.category, hit.place,
                       hit.form);
  }
  return fmt::format("[{}] ({} chars; {}/{}; set REDACT_NER_DEBUG=1 for the literal)", hit.category,
                     types::utf8_scalars(hit.literal).size(), hit.place, hit.form);
}

}  // namespace

NeedleSet::NeedleSet(std::vector<Needle> list)
    : needles(std::move(list)), matcher(fs_patterns(needles)) {
  for (const auto& n : needles) {
    max_length = std::max(max_length, n.bytes.size());
    any_text_only = any_text_only || n.text_only;
  }
}

void scan_haystack_range(const NeedleSet& needles, std::string_view haystack,
                         std::string_view place, bool font_only, FoundSet& found, ByteSpans spans,
                         size_t range_start, size_t range_end, bool text_place) {
  needles.matcher.find_all(haystack, [&](const aho_corasick::Match& m) {
    if (m.start < range_start || m.end > range_end) return;
    const Needle& n = needles.needles[m.pattern];
    if (n.text_only && !text_place) return;
    if (font_only && !fs_kept_in_fonts(n.boundary)) return;
    if (!fs_boundary_ok(n, haystack, m.start, m.end)) return;
    if (n.boundary == BoundaryClass::kDigits && !spans.empty() &&
        fs_in_spans(spans, m.start, m.end)) {
      return;
    }
    found.emplace(n.literal_index, n.form, place);
  });
}

WindowRun inflate_windows(const NeedleSet& needles, std::string_view data, pdf::InflateMode mode,
                          FoundSet& found, size_t window_bytes, uint64_t budget, bool holds_text) {
  WindowRun run;
  if (data.empty() || window_bytes == 0) return run;
  pdf::InflateReader reader(data, mode);
  const size_t keep = needles.max_length + 2;
  std::string hay;
  bool first = true;
  bool font_only = false;
  while (true) {
    size_t got = 0;
    bool last = false;
    while (got < window_bytes) {
      auto piece = reader.next(window_bytes - got);
      if (!piece || piece->empty()) {
        last = true;  // an error ends the stream after this window; its prefix is still searched
        break;
      }
      hay += *piece;
      got += piece->size();
    }
    if (first) font_only = !holds_text && is_font_program(hay);
    run.total += got;
    if (run.total >= budget) {
      run.budget_reached = true;
      last = true;
    }
    if (!hay.empty()) {
      scan_haystack_range(needles, hay, kPlaceInflated, font_only, found, {}, first ? 0 : 1,
                          last ? hay.size() : hay.size() - 1);
    }
    first = false;
    if (last) break;
    if (hay.size() > keep) hay.erase(0, hay.size() - keep);
  }
  return run;
}

ForensicReport scan_output_bytes(std::string_view saved,
                                 std::span<const RedactedLiteral> literals) {
  ForensicReport report;
  report.unverified = unverified_notes(literals);
  std::vector<Needle> list = build_needles(literals);
  if (list.empty()) return report;
  const NeedleSet needles(std::move(list));
  if (needles.matcher.dropped() > 0) {
    report.unverified.push_back(fmt::format(
        "{} needle(s) past the matcher's size bound were not searched", needles.matcher.dropped()));
  }
  FsScan scan{needles, saved, report, {}, std::nullopt, {}, {}};

  pdf::LoadOptions options;
  options.section_decompress_cap = kDecodeLimit;
  options.parallel = false;  // the scan runs on the caller's thread
  auto doc = pdf::load_from_memory(saved, options);
  if (doc) {
    auto proof = structure::prove(saved, *doc);
    if (proof) {
      scan.proof = std::move(*proof);
    } else {
      report.structure_error = std::move(proof.error());
    }
  }
  scan_haystack_range(needles, saved, kPlaceRaw, false, scan.found,
                      scan.proof ? ByteSpans(scan.proof->spans) : ByteSpans(), 0, saved.size());
  if (!doc) {
    report.parse_error = doc.error().text();
  } else {
    scan.content_ids = pdf::textvis::content_stream_ids(*doc);
    saved_streams(*doc, kDecodeLimit, kScanBudget,
                  [&](SavedStream& rec) { fs_stream(scan, *doc, rec); });
    const std::string strings = fs_string_objects_text(*doc);
    scan_haystack_range(needles, strings, kPlaceRaw, false, scan.found, {}, 0, strings.size(),
                        true);
  }
  fs_body_walk(scan);

  for (const auto& [index, form, place] : scan.found) {
    const RedactedLiteral& lit = literals[index];
    report.hits.push_back(
        ForensicHit{lit.value, lit.category, std::string(place), std::string(form)});
  }
  return report;
}

std::expected<void, EngineError> refusal_for(const ForensicReport& report) {
  for (const auto& u : report.undecodable) {
    fmt::print(
        stderr,
        "[forensic] stream not decodable (raw bytes and any inflatable prefix scanned): {}\n", u);
  }
  for (const auto& n : report.unverified) fmt::print(stderr, "[forensic] {}\n", n);
  if (!report.hits.empty()) {
    std::set<std::string_view> distinct;
    const bool debug = env_trust::dev_diagnostic("REDACT_NER_DEBUG").has_value();
    std::vector<std::string> parts;
    for (const auto& h : report.hits) {
      distinct.insert(h.literal);
      parts.push_back(fs_describe(h, debug));
    }
    std::string text = fs_join(parts, ", ");
    if (report.structure_error) {
      text =
          fmt::format("{} (structural spans not proven: {}; no structural exemption applied): {}",
                      "FORENSIC_UNVERIFIABLE", *report.structure_error, text);
    }
    return std::unexpected(EngineError(
        EngineError::ForensicResidue{std::move(text), distinct.size(), report.inflated_streams}));
  }
  if (report.parse_error) {
    return std::unexpected(EngineError::plain(fmt::format(
        "{}: the saved output does not parse with the writer's own parser ({}); refusing to emit a "
        "file the residue scan cannot vouch for",
        "FORENSIC_UNPARSEABLE", *report.parse_error)));
  }
  if (!report.undecodable.empty()) {
    return std::unexpected(EngineError::plain(fmt::format(
        "{}: {} stream(s) of the saved output have a filter chain the residue scan cannot decode "
        "({}); refusing to emit a file the scan cannot see into",
        "FORENSIC_UNREADABLE_STREAM", report.undecodable.size(),
        fs_join(report.undecodable, "; "))));
  }
  return {};
}

std::expected<void, EngineError> assert_output_bytes_clean(
    std::string_view saved, std::span<const RedactedLiteral> literals) {
  return refusal_for(scan_output_bytes(saved, literals));
}

}  // namespace velmora::engine::forensic
