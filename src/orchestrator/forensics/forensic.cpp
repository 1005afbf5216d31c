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
#include "orchestrator/forensics/forensic_places.h"
#include "orchestrator/forensics/forensic_struct.h"
#include "pdf/content/glyphnames.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/textvis_blank.h"
#include "types/unicode.h"

namespace velmora::engine::forensic {
namespace {

using Range = std::pair<size_t, size_t>;
using FsProof = structure::StructureProof;

// Output read from the inflater per call where the output is kept whole.
constexpr size_t kFsInflateChunk = 65536;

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

std::string fs_join(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

using FoundKey = std::tuple<size_t, std::string_view, std::string_view>;

// One matcher pass over `haystack`, calling `fn` with the key and start of every occurrence that
// lies in [range_start, range_end) and passes its needle's tests.
template <typename Fn>
void fs_match_each(const NeedleSet& needles, std::string_view haystack, std::string_view place,
                   bool font_only, ByteSpans spans, size_t range_start, size_t range_end,
                   bool text_place, Fn&& fn) {
  needles.matcher.find_all(haystack, [&](const aho_corasick::Match& m) {
    if (m.start < range_start || m.end > range_end) return;
    const Needle& n = needles.needles[m.pattern];
    if (n.text_only && !text_place) return;
    if (font_only && !fs_kept_in_fonts(n.boundary)) return;
    if (!fs_boundary_ok(n, haystack, m.start, m.end)) return;
    // Text places are UTF-8: a letter of any script beside a word value makes it part of a
    // longer word ("Homotopieäquivalenz" holds no copy of "Homotopie").
    if (text_place && n.boundary == BoundaryClass::kText &&
        ((m.start > 0 && types::is_alphabetic(fs_scalar_before(haystack, m.start))) ||
         (m.end < haystack.size() && types::is_alphabetic(fs_scalar_at(haystack, m.end))))) {
      return;
    }
    if (n.boundary == BoundaryClass::kDigits && !spans.empty() &&
        fs_in_spans(spans, m.start, m.end)) {
      return;
    }
    fn(FoundKey{n.literal_index, n.form, place}, static_cast<size_t>(m.start));
  });
}

// Where a finding was first made.
struct HitWhere {
  std::optional<pdf::ObjectId> object;
  std::string_view kind;
};

// Levels of data compressed inside a stream's decoded data that are inflated and searched.
constexpr int kFsNestedLevels = 3;
// Levels of PDF files attached inside an attached PDF file that are scanned.
constexpr int kFsNestedFiles = 2;
// How far into its data an attached file's "%PDF-" header may stand (readers accept this much
// junk before it).
constexpr size_t kFsPdfHeaderWindow = 1024;

struct FsScan {
  const NeedleSet& needles;
  std::span<const RedactedLiteral> literals;
  std::string_view saved;
  ForensicReport& report;
  int depth = 0;  // how many attached files deep this scan is
  FoundSet found;
  std::map<FoundKey, HitWhere> where;
  std::optional<FsProof> proof;
  std::set<uint64_t> skip;  // body starts whose data was already searched, or holds no text
  std::set<pdf::ObjectId> content_ids;
  std::set<pdf::ObjectId> syntax_ids;
  // Every distinct name of the document and of its content-syntax streams, with the first
  // object that holds it.
  std::map<std::string, pdf::ObjectId> names;
  // The start of every "N G obj" header of the saved bytes, for placing raw findings.
  std::vector<std::pair<size_t, pdf::ObjectId>> object_starts;
  const pdf::Document* doc = nullptr;
};

// Gives every finding that has no place yet the place `w`.
void fs_note(FsScan& scan, const HitWhere& w) {
  if (scan.where.size() == scan.found.size()) return;
  for (const auto& key : scan.found) scan.where.try_emplace(key, w);
}

void fs_search(FsScan& scan, std::string_view hay, std::string_view place, bool font_only,
               ByteSpans spans, bool text_place, const HitWhere& w) {
  scan_haystack_range(scan.needles, hay, place, font_only, scan.found, spans, 0, hay.size(),
                      text_place);
  fs_note(scan, w);
}

bool fs_is_annotation(const pdf::Object& obj) {
  const pdf::Dictionary* d = obj.as_dict();
  if (d == nullptr) return false;
  if (d->get_name("Type") == "Annot") return true;
  return d->contains("Rect") && d->contains("Subtype");
}

// Streams that hold pixels, colour or function samples: nothing in them reads as text.
bool fs_pixel_data(StreamClass cls, const pdf::Stream& st) {
  return cls == StreamClass::kImage || cls == StreamClass::kSoftMask ||
         cls == StreamClass::kIccProfile || st.dict.contains("FunctionType") ||
         st.dict.contains("HalftoneType");
}

std::string_view fs_stream_kind(const FsScan& scan, pdf::ObjectId id, StreamClass cls) {
  if (scan.syntax_ids.contains(id)) return place_kind::kContentStream;
  switch (cls) {
    case StreamClass::kMetadata:
      return place_kind::kXmp;
    case StreamClass::kEmbeddedFile:
      return place_kind::kEmbeddedFile;
    case StreamClass::kFontProgram:
      return place_kind::kFontProgram;
    default:
      return place_kind::kStreamData;
  }
}

// The strings of one object (its stream dictionary included), each decoded as text on a line of
// its own, followed by its percent-decoded reading when it has escapes; the object's names are
// added to the scan's list.
std::string fs_object_strings(FsScan& scan, pdf::ObjectId id, const pdf::Object& obj) {
  std::string out;
  std::vector<const pdf::Object*> work{&obj};
  while (!work.empty()) {
    const pdf::Object* o = work.back();
    work.pop_back();
    if (const pdf::String* s = o->as_string()) {
      const std::string text = pdf::decode_text_string(s->bytes);
      out += text;
      out.push_back('\n');
      const std::string decoded = percent_decoded(text);
      if (!decoded.empty()) {
        out += decoded;
        out.push_back('\n');
      }
    } else if (const pdf::Name* n = o->as_name()) {
      scan.names.try_emplace(n->bytes, id);
    } else if (const pdf::Array* a = o->as_array()) {
      for (const auto& e : *a) work.push_back(&e);
    } else if (const pdf::Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [k, v] : *d) {
        scan.names.try_emplace(k, id);
        work.push_back(&v);
      }
    }
  }
  return out;
}

void fs_string_objects(FsScan& scan, const pdf::Document& doc) {
  for (const auto& [id, obj] : doc.objects) {
    const std::string text = fs_object_strings(scan, id, obj);
    if (text.empty()) continue;
    fs_search(scan, text, kPlaceRaw, false, {}, true,
              {id, fs_is_annotation(obj) ? place_kind::kAnnotationString : place_kind::kString});
  }
}

// A name is a copy only as a whole (see name_holds_value); found under the form "name".
void fs_names(FsScan& scan) {
  for (const auto& [name, holder] : scan.names) {
    if (is_pdf_vocabulary(name)) continue;
    for (size_t i = 0; i < scan.literals.size(); ++i) {
      if (!name_holds_value(name, scan.literals[i].value)) continue;
      const FoundKey key{i, kFormName, kPlaceRaw};
      scan.found.insert(key);
      scan.where.try_emplace(key, HitWhere{holder, place_kind::kName});
    }
  }
}

bool fs_zlib_header(std::string_view d) {
  if (d.size() < 2) return false;
  const auto a = static_cast<unsigned char>(d[0]);
  const auto b = static_cast<unsigned char>(d[1]);
  return (a & 0x0F) == 8 && (a >> 4) <= 7 && ((a << 8) | b) % 31 == 0;
}

bool fs_is_pdf(std::string_view d) {
  return d.substr(0, kFsPdfHeaderWindow).find("%PDF-") != std::string_view::npos;
}

void fs_run(FsScan& scan);

// Data compressed once more inside a stream's data (a second deflate under a single filter) and
// PDF files attached inside an attached file are searched too.
void fs_nested(FsScan& scan, std::string_view data, const HitWhere& here, int level) {
  if (level >= kFsNestedLevels) return;
  if (fs_zlib_header(data)) {
    auto [out, clean] = fs_inflate_capped(data, kDecodeLimit);
    if (!out.empty()) {
      fs_search(scan, out, kPlaceInflated, false, {}, false, here);
      fs_nested(scan, out, here, level + 1);
    }
  }
  if (scan.depth < kFsNestedFiles && fs_is_pdf(data)) {
    ForensicReport inner_report;
    FsScan inner{scan.needles, scan.literals, data, inner_report, scan.depth + 1};
    fs_run(inner);
    for (const auto& [lit, form, place] : inner.found)
      scan.found.emplace(lit, form, kPlaceInflated);
    fs_note(scan, {here.object, place_kind::kEmbeddedFile});
  }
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
  const bool pixels = st != nullptr && fs_pixel_data(rec.cls, *st);
  const bool syntax = scan.syntax_ids.contains(rec.id);
  const HitWhere here{rec.id, fs_stream_kind(scan, rec.id, rec.cls)};
  // a. The body walk need not search again what the decoded copy shows, nor data that holds no
  //    text at all.
  if (st != nullptr && scan.proof) {
    const auto it = scan.proof->stream_data_ranges.find(rec.id);
    const bool whole = rec.decoded && !rec.note;
    const bool plain_flate = rec.filters.size() == 1 && rec.filters[0] == "FlateDecode" &&
                             !st->dict.contains("DecodeParms");
    if (it != scan.proof->stream_data_ranges.end() &&
        (pixels || (whole && (plain_flate || syntax)))) {
      scan.skip.insert(it->second.first);
    }
  }
  // b.
  if (rec.is_unreadable()) {
    scan.report.undecodable.push_back(fmt::format("{} {} R class={} [{}]: {}", rec.id.num,
                                                  rec.id.gen, class_label(rec.cls), filters,
                                                  *rec.note));
  }
  if (pixels) return;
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
    fs_note(scan, here);
    if (run.budget_reached && class_holds_text(rec.cls) && !rec.note) {
      scan.report.undecodable.push_back(
          fmt::format("{} {} R class={} [{}]: inflated past the {}-byte scan budget", rec.id.num,
                      rec.id.gen, class_label(rec.cls), filters, kScanBudget));
    }
    // Too large (or too broken) to decode in memory: the windowed inflate searched it with every
    // other needle, but whole-word values were not looked for in its text, and that must be said.
    if (!rec.decoded && scan.needles.any_text_only &&
        (rec.cls == StreamClass::kMetadata ||
         (rec.cls == StreamClass::kContentOrOther && syntax))) {
      scan.report.unverified.push_back(
          fmt::format("{} {} R class={}: not decoded in memory; whole-word values not searched in "
                      "its text",
                      rec.id.num, rec.id.gen, class_label(rec.cls)));
    }
  }
  // A stream whose data does not decode is read by others as its stored bytes: the raw pass
  // leaves stream data to this one, so those bytes are searched here.
  if (st != nullptr && !rec.filters.empty() && (!rec.decoded || rec.note)) {
    fs_search(scan, st->data, kPlaceRaw, font_only(st->data), {}, false, here);
  }
  // d.
  if (st != nullptr) {
    if (auto other = pdf::loadopts::decode_other_reading(*st, kDecodeLimit)) {
      fs_search(scan, *other, kPlaceInflated, font_only(*other), {}, false, here);
    }
  }
  // e. The decoded data, or the stored data of a stream without filters.
  std::string_view data;
  std::string_view place = kPlaceInflated;
  ByteSpans spans;
  if (rec.decoded) {
    ++scan.report.inflated_streams;
    data = *rec.decoded;
    if (scan.proof && !rec.note) {
      const auto it = scan.proof->stream_spans.find(rec.id);
      if (it != scan.proof->stream_spans.end()) spans = it->second;
    }
  } else if (rec.filters.empty() && st != nullptr) {
    data = st->data;
    place = kPlaceRaw;
  } else {
    return;
  }
  if (syntax) {
    const SyntaxPieces pieces = split_syntax(data);
    fs_search(scan, pieces.masked, place, false, spans, false, here);
    fs_search(scan, pieces.strings, place, false, {}, true, here);
    for (const std::string& n : pieces.names) scan.names.try_emplace(n, rec.id);
    return;
  }
  fs_search(scan, data, place, font_only(data), spans, rec.cls == StreamClass::kMetadata, here);
  if (holds_text) fs_nested(scan, data, here, 0);
}

// A page whose content is split over several streams is read once more as one: an array of
// strings may begin in one stream and end in the next.
void fs_joined_pages(FsScan& scan, const pdf::Document& doc) {
  auto pages = pdf::page_list(doc);
  if (!pages) return;
  for (uint32_t i = 0; i < pages->size(); ++i) {
    const pdf::Object* page = doc.find((*pages)[i]);
    const pdf::Dictionary* d = page == nullptr ? nullptr : page->as_dict();
    const pdf::Object* contents = d == nullptr ? nullptr : d->get("Contents");
    if (contents == nullptr) continue;
    if (const pdf::ObjectId* r = contents->as_ref()) {
      const pdf::Object* target = doc.find(*r);
      contents = target == nullptr ? nullptr : target;
    }
    const pdf::Array* parts = contents == nullptr ? nullptr : contents->as_array();
    if (parts == nullptr || parts->size() < 2) continue;
    auto joined = pdf::textvis::page_content(doc, i);
    if (!joined) continue;
    const pdf::ObjectId* first = (*parts)[0].as_ref();
    const SyntaxPieces pieces = split_syntax(*joined);
    fs_search(
        scan, pieces.strings, kPlaceInflated, false, {}, true,
        {first == nullptr ? std::optional<pdf::ObjectId>() : *first, place_kind::kContentStream});
  }
}

// Where a match of the raw file lies: the object whose "obj" header comes last before it (a
// string in it, or its other syntax), or the file's own bytes (header, xref, trailer).
HitWhere fs_raw_where(FsScan& scan, size_t offset) {
  if (scan.object_starts.empty()) {
    const std::string_view s = scan.saved;
    for (size_t at = s.find(" obj"); at != std::string_view::npos; at = s.find(" obj", at + 1)) {
      size_t b = at;
      while (b > 0 && s[b - 1] >= '0' && s[b - 1] <= '9') --b;
      if (b == at || b == 0 || s[b - 1] != ' ') continue;
      const size_t gen_start = b;
      size_t a = b - 1;
      const size_t num_end = a;
      while (a > 0 && s[a - 1] >= '0' && s[a - 1] <= '9') --a;
      if (a == num_end || (a > 0 && s[a - 1] != '\n' && s[a - 1] != '\r')) continue;
      const auto num = std::strtoul(std::string(s.substr(a, num_end - a)).c_str(), nullptr, 10);
      const auto gen =
          std::strtoul(std::string(s.substr(gen_start, at - gen_start)).c_str(), nullptr, 10);
      scan.object_starts.emplace_back(
          a, pdf::ObjectId{static_cast<uint32_t>(num), static_cast<uint16_t>(gen)});
    }
    if (scan.object_starts.empty())
      scan.object_starts.emplace_back(scan.saved.size(), pdf::ObjectId{});
  }
  auto it = std::upper_bound(scan.object_starts.begin(), scan.object_starts.end(), offset,
                             [](size_t v, const auto& p) { return v < p.first; });
  if (it == scan.object_starts.begin()) return {std::nullopt, place_kind::kFile};
  --it;
  const size_t start = it->first;
  const size_t endobj = scan.saved.find("endobj", start);
  if (endobj == std::string_view::npos || endobj < offset) return {std::nullopt, place_kind::kFile};
  const pdf::Object* obj = scan.doc == nullptr ? nullptr : scan.doc->find(it->second);
  pdf::Lexer lexer(scan.saved.substr(0, endobj), start);
  while (!lexer.at_end()) {
    const size_t before = lexer.pos();
    auto tok = lexer.next();
    if (!tok) {
      lexer.set_pos(before + 1);
      continue;
    }
    if (tok->kind == pdf::TokenKind::kEnd || tok->start > offset) break;
    if (tok->end <= offset) continue;
    if (tok->kind == pdf::TokenKind::kLiteralString || tok->kind == pdf::TokenKind::kHexString) {
      const bool annot = obj != nullptr && fs_is_annotation(*obj);
      return {it->second, annot ? place_kind::kAnnotationString : place_kind::kString};
    }
    break;
  }
  return {it->second, place_kind::kObject};
}

// The raw file, with the stored data of every stream blanked (each stream is searched on its own,
// as what its data holds) and its names blanked (judged whole by the names pass).
void fs_raw_pass(FsScan& scan, const pdf::Document* doc) {
  std::string masked(scan.saved);
  if (scan.proof) {
    for (const auto& [id, range] : scan.proof->stream_data_ranges) {
      const pdf::Object* o = doc != nullptr ? doc->find(id) : nullptr;
      if (o == nullptr || o->as_stream() == nullptr) continue;
      for (size_t i = range.first; i < range.second && i < masked.size(); ++i) masked[i] = ' ';
    }
  }
  mask_name_tokens(masked);
  const ByteSpans spans = scan.proof ? ByteSpans(scan.proof->spans) : ByteSpans();
  fs_match_each(scan.needles, masked, kPlaceRaw, false, spans, 0, masked.size(), false,
                [&](const FoundKey& key, size_t start) {
                  const bool fresh = scan.found.insert(key).second;
                  if (fresh) scan.where.try_emplace(key, fs_raw_where(scan, start));
                });
}

void fs_body_walk(FsScan& scan) {
  const std::string_view s = scan.saved;
  constexpr std::string_view kStream = "stream";
  constexpr std::string_view kEnd = "endstream";
  std::map<size_t, pdf::ObjectId> body_ids;
  if (scan.proof) {
    for (const auto& [id, range] : scan.proof->stream_data_ranges)
      body_ids.emplace(range.first, id);
  }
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
      HitWhere here{std::nullopt, place_kind::kStreamData};
      if (const auto id = body_ids.find(body); id != body_ids.end()) here.object = id->second;
      const std::string_view whole = s.substr(body, e - body);
      std::string_view trimmed = whole;
      while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
        trimmed.remove_suffix(1);
      }
      for (const std::string_view attempt : {trimmed, whole}) {
        auto [out, clean] = fs_inflate_capped(attempt, kDecodeLimit);
        // Searched at once rather than kept: the result is the same and memory holds one body.
        if (!out.empty())
          fs_search(scan, out, kPlaceInflated, is_font_program(out), {}, false, here);
        if ((!out.empty() && clean) || trimmed.size() == whole.size()) break;
      }
    }
    pos = e + kEnd.size();
  }
}

void fs_run(FsScan& scan) {
  pdf::LoadOptions options;
  options.section_decompress_cap = kDecodeLimit;
  options.parallel = false;  // the saved file is parsed on the caller's thread alone
  auto doc = pdf::load_from_memory(scan.saved, options);
  if (doc) {
    scan.doc = &*doc;
    auto proof = structure::prove(scan.saved, *doc);
    if (proof) {
      scan.proof = std::move(*proof);
    } else {
      scan.report.structure_error = std::move(proof.error());
    }
  }
  fs_raw_pass(scan, doc ? &*doc : nullptr);
  if (!doc) {
    scan.report.parse_error = doc.error().text();
  } else {
    scan.content_ids = pdf::textvis::content_stream_ids(*doc);
    scan.syntax_ids = syntax_stream_ids(*doc, scan.content_ids);
    saved_streams(*doc, kDecodeLimit, kScanBudget,
                  [&](SavedStream& rec) { fs_stream(scan, *doc, rec); });
    fs_string_objects(scan, *doc);
    fs_joined_pages(scan, *doc);
    fs_names(scan);
  }
  fs_body_walk(scan);
  scan.doc = nullptr;
}

std::string fs_describe(const ForensicHit& hit, bool debug) {
  std::string at;
  if (!hit.where.empty()) {
    at = hit.object ? fmt::format("; {} {} {} R", hit.where, hit.object->num, hit.object->gen)
                    : fmt::format("; {}", hit.where);
  }
  if (debug) {
    return fmt::format("{} [{}] ({}/{}{})", debug_quote(hit.literal), hit.category, hit.place,
                       hit.form, at);
  }
  return fmt::format("[{}] ({} chars; {}/{}{}; set REDACT_NER_DEBUG=1 for the literal)",
                     hit.category, types::utf8_scalars(hit.literal).size(), hit.place, hit.form,
                     at);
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
  fs_match_each(needles, haystack, place, font_only, spans, range_start, range_end, text_place,
                [&found](const FoundKey& key, size_t) { found.insert(key); });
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
  FsScan scan{needles, literals, saved, report};
  fs_run(scan);
  for (const auto& key : scan.found) {
    const auto& [index, form, place] = key;
    const RedactedLiteral& lit = literals[index];
    ForensicHit hit{lit.value, lit.category, std::string(place), std::string(form)};
    if (const auto w = scan.where.find(key); w != scan.where.end()) {
      hit.object = w->second.object;
      hit.where = std::string(w->second.kind);
    }
    report.hits.push_back(std::move(hit));
  }
  return report;
}

bool data_holds_literal(std::string_view data, const RedactedLiteral& literal) {
  std::vector<Needle> list = build_needles(std::span(&literal, 1));
  if (list.empty()) return false;
  const NeedleSet needles(std::move(list));
  ForensicReport report;
  FsScan scan{needles, std::span(&literal, 1), data, report};
  fs_search(scan, data, kPlaceInflated, false, {}, true, {});
  fs_nested(scan, data, {}, 0);
  return !scan.found.empty();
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
