// The load runs in fixed steps: find the header, read the cross-reference
// chain from the last startxref, parse the in-file objects in parallel,
// open the security handler and decrypt, then expand object streams. A
// structural error fails the whole load. An object that cannot be read is
// set aside and fails the load only when the trailer reaches it (readers
// never look at the others); tolerances along the way become warnings.
#include "pdf/objmodel/loader.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "pdf/objmodel/detail/loader_steps.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/thread_pool.h"
#include "types/checked.h"

namespace velmora::pdf {
namespace detail {

void LoadContext::warn(std::string code, std::optional<ObjectId> object, uint64_t offset) {
  auto& list = doc.warnings;
  if (list.size() > kMaxWarnings) return;
  if (list.size() == kMaxWarnings) {
    list.push_back(LoadWarning{"warnings-capped", std::nullopt, 0});
    return;
  }
  list.push_back(LoadWarning{std::move(code), object, offset});
}

ObjError LoadContext::error(ObjErrorKind kind, std::string message, uint64_t rel_offset) const {
  return make_error(kind, std::move(message), types::saturating_add(base, rel_offset));
}

std::string id_text(ObjectId id) { return fmt::format("{} {}", id.num, id.gen); }

ObjError rebase(const LoadContext& ctx, ObjError e) {
  e.offset = types::saturating_add(ctx.base, e.offset);
  return e;
}

void note_warnings(LoadContext& ctx, const ParseNotes& notes, ObjectId id, uint64_t rel_offset) {
  uint64_t at = types::saturating_add(ctx.base, rel_offset);
  if (notes.stream_length_recovered) ctx.warn("stream-length-recovered", id, at);
  if (notes.missing_endobj) ctx.warn("missing-endobj", id, at);
  if (notes.empty_object) ctx.warn("empty-object", id, at);
  if (notes.duplicate_keys > 0) ctx.warn("duplicate-dict-keys", id, at);
}

void for_each_chunk(const LoadContext& ctx, size_t n, const std::function<void(size_t)>& body) {
  if (ctx.options.parallel && n > 1) {
    ThreadPool::shared().parallel_for(n, body);
    return;
  }
  for (size_t i = 0; i < n; ++i) body(i);
}

std::expected<void, ObjError> check_unreadable(LoadContext& ctx) {
  if (ctx.unreadable.empty()) return {};
  // Walk every reference the trailer reaches, with an explicit stack and a
  // visited set, so deep or cyclic object graphs cost no call depth.
  std::set<ObjectId> visited;
  std::optional<ObjectId> first_bad;
  std::vector<const Object*> stack;
  for (const auto& [k, v] : ctx.doc.trailer) stack.push_back(&v);
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (const ObjectId* r = o->as_ref()) {
      if (!visited.insert(*r).second) continue;
      if (ctx.unreadable.contains(*r)) {
        if (!first_bad || *r < *first_bad) first_bad = *r;
      } else if (const Object* target = ctx.doc.find(*r)) {
        stack.push_back(target);
      }
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) stack.push_back(&e);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [k, v] : *d) stack.push_back(&v);
    }
  }
  if (first_bad) return std::unexpected(ctx.unreadable.at(*first_bad));
  for (const auto& [id, e] : ctx.unreadable) ctx.warn("object-unreadable", id, e.offset);
  return {};
}

namespace {

// Filter names and parameters of a stream, as parallel lists.
struct FilterStage {
  std::string name;
  const Dictionary* parms = nullptr;
};

std::expected<std::vector<FilterStage>, std::string> filter_stages(const Stream& s) {
  std::vector<FilterStage> stages;
  const Object* f = s.dict.get("Filter");
  const Object* p = s.dict.get("DecodeParms");
  if (f == nullptr || f->is_null()) return stages;
  if (const Name* n = f->as_name()) {
    stages.push_back({n->bytes, p == nullptr ? nullptr : p->as_dict()});
    return stages;
  }
  const Array* names = f->as_array();
  if (names == nullptr) return std::unexpected(std::string("/Filter is not a name or an array"));
  const Array* parms = p == nullptr ? nullptr : p->as_array();
  for (size_t i = 0; i < names->size(); ++i) {
    const Name* n = (*names)[i].as_name();
    if (n == nullptr) return std::unexpected(std::string("a /Filter element is not a name"));
    const Dictionary* d = nullptr;
    if (parms != nullptr && i < parms->size()) d = (*parms)[i].as_dict();
    stages.push_back({n->bytes, d});
  }
  return stages;
}

int64_t int_entry(const Dictionary* d, std::string_view key, int64_t fallback) {
  if (d == nullptr) return fallback;
  const Object* v = d->get(key);
  if (v == nullptr) return fallback;
  if (const int64_t* i = v->as_int()) return *i;
  if (const float* r = v->as_real()) return static_cast<int64_t>(*r);
  return fallback;
}

DecodeParms decode_parms(const Dictionary* d) {
  DecodeParms p;
  p.predictor = int_entry(d, "Predictor", p.predictor);
  p.colors = int_entry(d, "Colors", p.colors);
  p.bits_per_component = int_entry(d, "BitsPerComponent", p.bits_per_component);
  p.columns = int_entry(d, "Columns", p.columns);
  p.early_change = int_entry(d, "EarlyChange", p.early_change);
  return p;
}

}  // namespace

std::expected<std::string, ObjError> decode_section(LoadContext& ctx, const Stream& stream,
                                                    uint64_t cap, uint64_t rel_offset) {
  auto over_budget = [&] {
    ctx.budget_spent.store(true);
    return make_error(ObjErrorKind::kDecompressionLimit,
                      fmt::format("{} ({} MB)", kExpansionBudgetText, ctx.expansion_budget >> 20),
                      0);
  };
  auto over_cap = [&] {
    return ctx.error(ObjErrorKind::kDecompressionLimit, "couldn't decompress stream", rel_offset);
  };
  // What the budget has left; every decode finished so far is in it.
  auto remaining = [&]() -> uint64_t {
    uint64_t spent = ctx.expanded.load();
    return spent >= ctx.expansion_budget ? 0 : ctx.expansion_budget - spent;
  };
  auto stages = filter_stages(stream);
  if (!stages)
    return std::unexpected(ctx.error(ObjErrorKind::kCorrupt, stages.error(), rel_offset));
  size_t limit = types::narrow<size_t>(cap).value_or(std::numeric_limits<size_t>::max());
  if (stream.data.size() > limit) return std::unexpected(over_cap());
  size_t last = stages->size();
  for (size_t i = 0; i < stages->size(); ++i) {
    if (filter_from_name((*stages)[i].name) != FilterId::kCrypt) last = i;
  }

  struct Slot {
    std::counting_semaphore<kMaxSectionsInFlight>& s;
    explicit Slot(std::counting_semaphore<kMaxSectionsInFlight>& sem) : s(sem) { s.acquire(); }
    ~Slot() { s.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
  } slot(ctx.decode_slots);

  // Checked once the slot is held, so that it counts every decode that
  // finished while this one waited. Once one decode found the budget spent
  // the load is refused, and the sections still queued are not decoded.
  if (ctx.budget_spent.load()) return std::unexpected(over_budget());
  const uint64_t left = remaining();
  if (last == stages->size() && stream.data.size() > left) return std::unexpected(over_budget());
  const size_t last_limit = std::min<uint64_t>(
      limit, types::narrow<size_t>(left).value_or(std::numeric_limits<size_t>::max()));

  LoadStats* stats = ctx.options.stats;
  if (stats != nullptr) stats->sections_decoded.fetch_add(1);
  std::string data = stream.data;
  for (size_t i = 0; i < stages->size(); ++i) {
    const FilterStage& stage = (*stages)[i];
    FilterId id = filter_from_name(stage.name);
    if (id == FilterId::kCrypt) continue;
    if (id == FilterId::kUnknown || is_image_codec(id)) {
      return std::unexpected(ctx.error(ObjErrorKind::kUnsupported,
                                       fmt::format("no decoder for /{}", stage.name), rel_offset));
    }
    // The last stage's output is what the section adds to the load; past
    // what the budget has left, the whole load is over it, whatever the
    // other sections still hold.
    const bool final_stage = i == last;
    const size_t stage_limit = final_stage ? last_limit : limit;
    auto out = decode_filter(id, data, decode_parms(stage.parms), stage_limit);
    if (stats != nullptr) {
      const bool stopped = !out && out.error().kind == FilterErrorKind::kLimitExceeded;
      stats->bytes_decoded.fetch_add(out ? out->size() : stopped ? stage_limit : 0);
    }
    if (!out) {
      switch (out.error().kind) {
        case FilterErrorKind::kLimitExceeded:
          if (final_stage && stage_limit < limit) return std::unexpected(over_budget());
          return std::unexpected(over_cap());
        case FilterErrorKind::kUnsupported:
          return std::unexpected(
              ctx.error(ObjErrorKind::kUnsupported, out.error().message, rel_offset));
        case FilterErrorKind::kCorrupt:
          return std::unexpected(
              ctx.error(ObjErrorKind::kCorrupt, out.error().message, rel_offset));
      }
    }
    data = std::move(*out);
  }
  if (ctx.expanded.fetch_add(data.size()) + data.size() > ctx.expansion_budget) {
    return std::unexpected(over_budget());
  }
  return data;
}

}  // namespace detail

namespace {

using detail::LoadContext;

constexpr std::string_view kHeader = "%PDF-";

// Longest version text kept from the header line ("1.7", "2.0"); anything
// longer is junk on the header line.
constexpr size_t kMaxVersionLength = 16;
// Longest binary marker kept from the second line.
constexpr size_t kMaxMarkerLength = 64;

bool is_eol(char c) { return c == '\r' || c == '\n'; }

// Reads the version after "%PDF-" and the binary marker line after it.
void read_header_line(std::string_view buf, Document& doc) {
  size_t pos = kHeader.size();
  size_t end = pos;
  while (end < buf.size() && end - pos < kMaxVersionLength && !is_whitespace(buf[end]) &&
         buf[end] != '%') {
    ++end;
  }
  if (end > pos) doc.version = std::string(buf.substr(pos, end - pos));
  size_t eol = buf.find_first_of("\r\n", end);
  if (eol == std::string_view::npos) return;
  size_t line = eol;
  while (line < buf.size() && is_eol(buf[line])) ++line;
  if (line >= buf.size() || buf[line] != '%') return;
  size_t stop = line + 1;
  while (stop < buf.size() && !is_eol(buf[stop]) && stop - line - 1 < kMaxMarkerLength) ++stop;
  std::string_view marker = buf.substr(line + 1, stop - line - 1);
  bool binary = std::any_of(marker.begin(), marker.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (binary) doc.header_marker = std::string(marker);
}

// The offset after the last "startxref".
std::expected<uint64_t, ObjError> read_startxref(const LoadContext& ctx) {
  constexpr std::string_view kKeyword = "startxref";
  size_t at = ctx.buf.rfind(kKeyword);
  if (at == std::string_view::npos) {
    return std::unexpected(ctx.error(ObjErrorKind::kSyntax, "startxref not found", ctx.buf.size()));
  }
  size_t pos = at + kKeyword.size();
  while (pos < ctx.buf.size() && is_whitespace(ctx.buf[pos])) ++pos;
  size_t digits = pos;
  uint64_t value = 0;
  while (pos < ctx.buf.size() && ctx.buf[pos] >= '0' && ctx.buf[pos] <= '9') {
    auto next = types::checked_mul<uint64_t>(value, 10);
    if (next) next = types::checked_add<uint64_t>(*next, ctx.buf[pos] - '0');
    if (!next) {
      return std::unexpected(
          ctx.error(ObjErrorKind::kSyntax, "startxref offset overflows", digits));
    }
    value = *next;
    ++pos;
  }
  if (pos == digits) {
    return std::unexpected(
        ctx.error(ObjErrorKind::kSyntax, "startxref is not followed by an offset", at));
  }
  return value;
}

uint32_t size_entry(const Dictionary& trailer) {
  const Object* size = trailer.get("Size");
  const int64_t* v = size == nullptr ? nullptr : size->as_int();
  if (v == nullptr || *v < 0) return 0;
  return types::narrow<uint32_t>(*v).value_or(std::numeric_limits<uint32_t>::max());
}

// At least two sections' caps: a small file may still hold one section up
// to the cap beside the others, and that section is then refused by the cap
// (each decode is bounded by what the budget has left).
uint64_t expansion_budget(size_t input, const LoadOptions& options) {
  uint64_t scaled = types::checked_mul<uint64_t>(input, kMaxExpansionFactor)
                        .value_or(std::numeric_limits<uint64_t>::max());
  return std::max(scaled, types::saturating_mul<uint64_t>(options.section_decompress_cap, 2));
}

// /Size held to the table: a trailer may claim any size up to 2^32 - 1,
// and taken as the highest number it would put every new object past what
// the loader accepts (or wrap its number to 0).
uint32_t held_size(const Document& doc, uint32_t declared) {
  uint64_t highest = doc.objects.empty() ? 0 : doc.objects.rbegin()->first.num;
  if (!doc.xref.empty()) highest = std::max<uint64_t>(highest, doc.xref.rbegin()->first);
  return static_cast<uint32_t>(std::min<uint64_t>(declared, highest + 1));
}

// The steps after the table is known, shared by both entry points.
std::expected<void, ObjError> load_objects(LoadContext& ctx) {
  if (auto r = detail::load_in_file_objects(ctx); !r) return r;
  if (auto r = detail::decrypt_document(ctx); !r) return r;
  if (auto r = detail::load_object_streams(ctx); !r) return r;
  if (auto r = detail::check_unreadable(ctx); !r) return r;
  ctx.doc.declared_size = held_size(ctx.doc, ctx.doc.declared_size);
  return {};
}

}  // namespace

std::expected<Document, ObjError> load_from_memory(std::string_view bytes,
                                                   const LoadOptions& options) {
  size_t header = bytes.substr(0, kMaxHeaderSearch + kHeader.size()).find(kHeader);
  if (header == std::string_view::npos) {
    return std::unexpected(make_error(ObjErrorKind::kSyntax, "missing %PDF- header", 0));
  }
  Document doc;
  LoadContext ctx{bytes.substr(header), header, options, doc};
  ctx.expansion_budget = expansion_budget(bytes.size(), options);
  doc.header_offset = header;
  if (header > 0) ctx.warn("header-offset", std::nullopt, header);
  read_header_line(ctx.buf, doc);

  auto startxref = read_startxref(ctx);
  if (!startxref) return std::unexpected(startxref.error());
  doc.startxref = *startxref;
  auto chain = detail::read_xref_chain(ctx, *startxref);
  if (!chain) return std::unexpected(chain.error());
  doc.xref = std::move(chain->entries);
  doc.trailer = std::move(chain->trailer);
  doc.xref_form = chain->form;
  doc.declared_size = size_entry(doc.trailer);

  if (auto r = load_objects(ctx); !r) return std::unexpected(r.error());
  return doc;
}

std::expected<Document, ObjError> load_with_xref(std::string_view bytes,
                                                 const std::map<uint32_t, XrefEntry>& xref,
                                                 Dictionary trailer, const LoadOptions& options) {
  Document doc;
  LoadContext ctx{bytes, 0, options, doc};
  ctx.expansion_budget = expansion_budget(bytes.size(), options);
  if (bytes.starts_with(kHeader)) read_header_line(bytes, doc);
  doc.xref = xref;
  doc.trailer = std::move(trailer);
  doc.declared_size = size_entry(doc.trailer);
  if (auto r = load_objects(ctx); !r) return std::unexpected(r.error());
  return doc;
}

std::vector<ScannedHeader> scan_objects(std::string_view bytes) {
  auto digit = [&](size_t i) { return i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; };
  auto blank = [&](size_t i) { return i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'); };
  auto word = [&](size_t i) {
    if (i >= bytes.size()) return false;
    unsigned char c = bytes[i];
    return std::isalnum(c) != 0 || c == '_';
  };
  // Reads a run of 1..max digits at i; returns its end, or npos.
  auto number = [&](size_t i, size_t max, uint64_t& value) {
    size_t start = i;
    value = 0;
    while (digit(i) && i - start < max) value = value * 10 + (bytes[i++] - '0');
    if (i == start || digit(i)) return std::string_view::npos;
    return i;
  };
  std::vector<ScannedHeader> out;
  size_t line = 0;
  while (line < bytes.size()) {
    // `line` is a line start: the first byte, or a byte after CR or LF.
    size_t i = line;
    while (blank(i)) ++i;
    uint64_t num = 0, gen = 0;
    size_t p = number(i, 10, num);
    size_t matched_end = std::string_view::npos;
    if (p != std::string_view::npos && blank(p)) {
      while (blank(p)) ++p;
      size_t q = number(p, 5, gen);
      if (q != std::string_view::npos && blank(q)) {
        while (blank(q)) ++q;
        if (bytes.substr(q, 3) == "obj" && !word(q + 3)) matched_end = q + 3;
      }
    }
    if (matched_end != std::string_view::npos) {
      if (num != 0 && types::fits<uint32_t>(num) && types::fits<uint16_t>(gen)) {
        out.push_back({ObjectId{static_cast<uint32_t>(num), static_cast<uint16_t>(gen)}, i});
      }
      line = matched_end;
    }
    // Move to the next line start: a CR or LF byte, then the byte after it.
    size_t eol = bytes.find_first_of("\r\n", line);
    if (eol == std::string_view::npos) break;
    line = eol + 1;
  }
  return out;
}

}  // namespace velmora::pdf
