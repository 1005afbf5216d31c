// Reading the cross-reference chain. Sections are read newest first, and an
// entry already known is never replaced, so the newest revision wins. In a
// hybrid file the hidden /XRefStm stream belongs to the table's own section:
// the table's in-use rows come first, then the stream's entries, then the
// table's free rows (which writers use to hide compressed objects from old
// readers), and only then the older sections along /Prev.
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/detail/loader_steps.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/parser.h"
#include "types/checked.h"

namespace velmora::pdf::detail {
namespace {

// Sections followed along /Prev before the load gives up
// ("limit:xref-chain-length"). Each incremental save adds one; editors that
// save on every change reach hundreds, never thousands.
constexpr size_t kMaxXrefSections = 4096;

// Widest /W field of a cross-reference stream: eight bytes hold any 64-bit
// offset; wider fields only serve to hide huge numbers.
constexpr int64_t kMaxXrefFieldWidth = 8;

// The shortest table row: "0 0 n" and a one-byte end of line. Used only to
// refuse subsection counts that the rest of the file cannot hold.
constexpr size_t kMinRowLength = 6;

using Row = std::pair<uint32_t, XrefEntry>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_eol(char c) { return c == '\r' || c == '\n'; }

class ChainReader {
 public:
  explicit ChainReader(LoadContext& ctx) : ctx_(ctx) {}

  std::expected<XrefChain, ObjError> run(uint64_t startxref) {
    std::optional<uint64_t> next = startxref;
    std::string_view what = "startxref";
    size_t sections = 0;
    while (next) {
      uint64_t off = *next;
      next.reset();
      // A chain that leads back into a section already read cannot be
      // trusted to list the revisions it skips (an update whose /Prev names
      // itself hides every older section): the table is the repair road's
      // to rebuild, not a strict load's to accept as it stands.
      if (!visited_.insert(off).second) {
        return std::unexpected(ctx_.error(
            ObjErrorKind::kCorrupt,
            fmt::format("{} offset {} leads back to a cross-reference section already read", what,
                        off),
            off));
      }
      if (++sections > kMaxXrefSections) {
        return std::unexpected(
            ctx_.error(ObjErrorKind::kLimit,
                       fmt::format("limit:xref-chain-length: more than {} cross-reference sections",
                                   kMaxXrefSections),
                       off));
      }
      auto trailer = read_section(off, what, sections == 1);
      if (!trailer) return std::unexpected(trailer.error());
      auto prev = offset_entry(*trailer, "Prev", off);
      if (!prev) return std::unexpected(prev.error());
      next = *prev;
      what = "/Prev";
      if (sections == 1) chain_.trailer = std::move(*trailer);
    }
    return std::move(chain_);
  }

 private:
  void add(const Row& row) { chain_.entries.try_emplace(row.first, row.second); }

  // An optional non-negative integer entry naming an offset.
  std::expected<std::optional<uint64_t>, ObjError> offset_entry(const Dictionary& d,
                                                                std::string_view key,
                                                                uint64_t at) const {
    const Object* v = d.get(key);
    if (v == nullptr) return std::nullopt;
    const int64_t* i = v->as_int();
    if (i == nullptr || *i < 0) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kCorrupt, fmt::format("/{} is not a file offset", key), at));
    }
    return static_cast<uint64_t>(*i);
  }

  // Checks that `off` names a section; returns true for a table.
  std::expected<bool, ObjError> section_kind(uint64_t off, std::string_view what) const {
    if (off >= ctx_.buf.size()) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kCorrupt,
                     fmt::format("{} offset {} is past the end of the file", what, off), off));
    }
    if (ctx_.buf.substr(off, 4) == "xref") return true;
    // Whitespace before a stream's "n g obj" is harmless (the object parser
    // skips it, as other readers do); before "xref" it is not accepted, so
    // that the repair road re-aims such an offset and says so.
    size_t p = off;
    while (p < ctx_.buf.size() && is_whitespace(ctx_.buf[p])) ++p;
    if (p < ctx_.buf.size() && is_digit(ctx_.buf[p])) return false;
    return std::unexpected(ctx_.error(
        ObjErrorKind::kCorrupt,
        fmt::format("{} offset {} does not point at a cross-reference section", what, off), off));
  }

  // Reads one section and its hidden stream; returns its trailer dictionary.
  std::expected<Dictionary, ObjError> read_section(uint64_t off, std::string_view what,
                                                   bool newest) {
    auto table = section_kind(off, what);
    if (!table) return std::unexpected(table.error());
    if (newest) chain_.form = *table ? XrefForm::kTable : XrefForm::kStream;
    if (!*table) {
      std::vector<Row> rows;
      auto dict = read_stream_section(off, what, rows);
      if (!dict) return std::unexpected(dict.error());
      for (const Row& r : rows) add(r);
      return dict;
    }
    std::vector<Row> rows;
    size_t pos = off + 4;
    auto trailer = read_table(pos, rows);
    if (!trailer) return std::unexpected(trailer.error());
    for (const Row& r : rows) {
      if (r.second.type != XrefEntry::Type::kFree) add(r);
    }
    auto hidden = offset_entry(*trailer, "XRefStm", off);
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden && visited_.insert(**hidden).second) {
      auto kind = section_kind(**hidden, "/XRefStm");
      if (!kind) return std::unexpected(kind.error());
      if (*kind) {
        return std::unexpected(ctx_.error(ObjErrorKind::kCorrupt,
                                          "/XRefStm points at a table, not a stream", **hidden));
      }
      std::vector<Row> stream_rows;
      auto dict = read_stream_section(**hidden, "/XRefStm", stream_rows);
      if (!dict) return std::unexpected(dict.error());
      for (const Row& r : stream_rows) add(r);
    }
    for (const Row& r : rows) {
      if (r.second.type == XrefEntry::Type::kFree) add(r);
    }
    return trailer;
  }

  // Reads a run of digits at pos (at most max_digits) into value.
  std::expected<size_t, ObjError> digits(size_t& pos, size_t max_digits, uint64_t& value,
                                         std::string_view what) const {
    size_t start = pos;
    value = 0;
    while (pos < ctx_.buf.size() && is_digit(ctx_.buf[pos])) {
      auto v = types::checked_mul<uint64_t>(value, 10);
      if (v) v = types::checked_add<uint64_t>(*v, ctx_.buf[pos] - '0');
      if (!v || pos - start >= max_digits) {
        return std::unexpected(
            ctx_.error(ObjErrorKind::kSyntax, fmt::format("{} is too long", what), start));
      }
      value = *v;
      ++pos;
    }
    if (pos == start) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kSyntax, fmt::format("{} expected", what), start));
    }
    return pos - start;
  }

  size_t skip_blanks(size_t pos) const {
    while (pos < ctx_.buf.size() && is_blank(ctx_.buf[pos])) ++pos;
    return pos;
  }

  // One row "oooooooooo ggggg n" and its end of line at pos. Rows are read
  // the way common readers read them: leading whitespace, other field
  // widths, extra blanks, 19- or 21-byte rows and junk after the type letter
  // up to the end of the line are accepted and flagged in `irregular`.
  std::expected<XrefEntry, ObjError> read_row(size_t& pos, bool& irregular) const {
    const std::string_view buf = ctx_.buf;
    size_t start = pos;
    while (pos < buf.size() && is_whitespace(buf[pos])) ++pos;
    bool odd = pos != start;
    size_t line = pos;
    uint64_t offset = 0, gen = 0;
    auto od = digits(pos, 20, offset, "xref row offset");
    if (!od) return std::unexpected(od.error());
    size_t sep = pos;
    while (sep < buf.size() && is_whitespace(buf[sep])) ++sep;
    if (sep == pos)
      return std::unexpected(ctx_.error(ObjErrorKind::kSyntax, "malformed xref row", line));
    odd = odd || sep - pos != 1 || *od != 10;
    pos = sep;
    auto gd = digits(pos, 10, gen, "xref row generation");
    if (!gd) return std::unexpected(gd.error());
    sep = pos;
    while (sep < buf.size() && is_whitespace(buf[sep])) ++sep;
    if (sep == pos || sep >= buf.size() || (buf[sep] != 'n' && buf[sep] != 'f')) {
      return std::unexpected(ctx_.error(ObjErrorKind::kSyntax, "malformed xref row", line));
    }
    odd = odd || sep - pos != 1 || *gd != 5;
    char type = buf[sep];
    pos = sep + 1;
    size_t eol = std::min(buf.find_first_of("\r\n", pos), buf.size());
    for (size_t i = pos; i < eol; ++i) odd = odd || !is_blank(buf[i]);
    size_t next = eol;
    while (next < buf.size() && is_eol(buf[next])) ++next;
    odd = odd || next - line != 20;
    pos = next;
    irregular = irregular || odd;
    XrefEntry e;
    if (type == 'f') {
      // Free rows of object 0 often carry 65536 or more; nothing reads them.
      e.gen = static_cast<uint16_t>(std::min<uint64_t>(gen, limits::kMaxGeneration));
      return e;
    }
    if (gen > limits::kMaxGeneration) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kCorrupt, "xref row generation above 65535", line));
    }
    e.gen = static_cast<uint16_t>(gen);
    e.type = XrefEntry::Type::kInFile;
    e.offset = offset;
    return e;
  }

  // Reads the subsections after "xref" and the trailer after them.
  std::expected<Dictionary, ObjError> read_table(size_t pos, std::vector<Row>& rows) {
    uint64_t section_at = pos - 4;
    bool irregular = false;
    while (true) {
      while (pos < ctx_.buf.size() && is_whitespace(ctx_.buf[pos])) ++pos;
      if (ctx_.buf.substr(pos, 7) == "trailer") break;
      uint64_t first = 0, count = 0;
      auto fd = digits(pos, 10, first, "xref subsection start");
      if (!fd) return std::unexpected(fd.error());
      pos = skip_blanks(pos);
      auto cd = digits(pos, 10, count, "xref subsection count");
      if (!cd) return std::unexpected(cd.error());
      while (pos < ctx_.buf.size() && is_whitespace(ctx_.buf[pos])) ++pos;
      if (count > (ctx_.buf.size() - pos) / kMinRowLength + 1) {
        return std::unexpected(ctx_.error(
            ObjErrorKind::kCorrupt,
            fmt::format("xref subsection of {} rows is longer than the file", count), pos));
      }
      if (count > 0 && first + count - 1 > limits::kMaxObjectNumber) {
        return std::unexpected(ctx_.error(
            ObjErrorKind::kLimit,
            fmt::format("limit:parser-max-object-number: xref subsection {} {} ends past {}", first,
                        count, limits::kMaxObjectNumber),
            pos));
      }
      for (uint64_t i = 0; i < count; ++i) {
        auto row = read_row(pos, irregular);
        if (!row) return std::unexpected(row.error());
        uint32_t num = static_cast<uint32_t>(first + i);
        if (num != 0) rows.emplace_back(num, *row);
      }
    }
    if (irregular)
      ctx_.warn("xref-row-length", std::nullopt, types::saturating_add(ctx_.base, section_at));
    pos += 7;
    auto trailer = parse_object(ctx_.buf, pos);
    if (!trailer) return std::unexpected(rebase(ctx_, trailer.error()));
    Dictionary* d = trailer->as_dict();
    if (d == nullptr) {
      return std::unexpected(ctx_.error(ObjErrorKind::kSyntax, "trailer is not a dictionary", pos));
    }
    return std::move(*d);
  }

  // A non-negative integer entry of an xref stream, bounded by max.
  std::expected<uint64_t, ObjError> stream_int(const Object& v, uint64_t max, std::string_view what,
                                               uint64_t at) const {
    const int64_t* i = v.as_int();
    if (i == nullptr || *i < 0 || static_cast<uint64_t>(*i) > max) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kCorrupt, fmt::format("xref stream {} is malformed", what), at));
    }
    return static_cast<uint64_t>(*i);
  }

  std::expected<Dictionary, ObjError> read_stream_section(uint64_t off, std::string_view what,
                                                          std::vector<Row>& rows) {
    ParseNotes notes;
    auto parsed = parse_indirect_object(ctx_.buf, off, LengthResolver{}, &notes);
    if (!parsed) return std::unexpected(rebase(ctx_, parsed.error()));
    auto& [id, obj] = *parsed;
    note_warnings(ctx_, notes, id, off);
    Stream* stream = obj.as_stream();
    if (stream == nullptr || stream->dict.get_name("Type") != "XRef") {
      return std::unexpected(ctx_.error(
          ObjErrorKind::kCorrupt,
          fmt::format("{} offset {} names object {}, which is not a cross-reference stream", what,
                      off, id_text(id)),
          off));
    }
    ctx_.xref_stream_offsets.insert(off);
    auto data = decode_section(ctx_, *stream, ctx_.options.section_decompress_cap, off);
    if (!data) return std::unexpected(data.error());
    auto entries = decode_stream_rows(stream->dict, *data, off, rows);
    if (!entries) return std::unexpected(entries.error());
    return std::move(stream->dict);
  }

  std::expected<void, ObjError> decode_stream_rows(const Dictionary& d, std::string_view data,
                                                   uint64_t at, std::vector<Row>& rows) const {
    constexpr uint64_t kMaxSize = uint64_t{limits::kMaxObjectNumber} + 1;
    const Object* size_obj = d.get("Size");
    if (size_obj == nullptr) {
      return std::unexpected(ctx_.error(ObjErrorKind::kCorrupt, "xref stream has no /Size", at));
    }
    auto size = stream_int(*size_obj, kMaxSize, "/Size", at);
    if (!size) return std::unexpected(size.error());
    const Object* w_obj = d.get("W");
    const Array* w = w_obj == nullptr ? nullptr : w_obj->as_array();
    if (w == nullptr || w->size() != 3) {
      return std::unexpected(ctx_.error(ObjErrorKind::kCorrupt, "xref stream /W is malformed", at));
    }
    uint64_t width[3];
    for (size_t i = 0; i < 3; ++i) {
      auto v = stream_int((*w)[i], kMaxXrefFieldWidth, "/W", at);
      if (!v) return std::unexpected(v.error());
      width[i] = *v;
    }
    uint64_t row_size = width[0] + width[1] + width[2];
    if (row_size == 0) {
      return std::unexpected(ctx_.error(ObjErrorKind::kCorrupt, "xref stream /W is malformed", at));
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (const Object* index = d.get("Index")) {
      const Array* a = index->as_array();
      if (a == nullptr || a->size() % 2 != 0) {
        return std::unexpected(
            ctx_.error(ObjErrorKind::kCorrupt, "xref stream /Index is malformed", at));
      }
      for (size_t i = 0; i < a->size(); i += 2) {
        auto first = stream_int((*a)[i], kMaxSize, "/Index", at);
        if (!first) return std::unexpected(first.error());
        auto count = stream_int((*a)[i + 1], kMaxSize - *first, "/Index", at);
        if (!count) return std::unexpected(count.error());
        ranges.emplace_back(*first, *count);
      }
    } else {
      ranges.emplace_back(0, *size);
    }
    uint64_t total = 0;
    for (auto& r : ranges) total += r.second;  // each below 2^24: cannot overflow
    // Overlapping ranges could list one number many times over; no table
    // needs more rows than there are object numbers.
    if (total > kMaxSize) {
      return std::unexpected(ctx_.error(ObjErrorKind::kCorrupt,
                                        "xref stream /Index lists more entries than objects", at));
    }
    if (total * row_size > data.size()) {
      return std::unexpected(
          ctx_.error(ObjErrorKind::kCorrupt,
                     fmt::format("xref stream holds {} bytes; /Index and /W need {}", data.size(),
                                 total * row_size),
                     at));
    }
    size_t pos = 0;
    auto field = [&](uint64_t bytes, uint64_t fallback) {
      if (bytes == 0) return fallback;
      uint64_t v = 0;
      for (uint64_t k = 0; k < bytes; ++k) v = (v << 8) | static_cast<unsigned char>(data[pos++]);
      return v;
    };
    for (auto [first, count] : ranges) {
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t type = field(width[0], 1);
        uint64_t f2 = field(width[1], 0);
        uint64_t f3 = field(width[2], 0);
        auto num = static_cast<uint32_t>(first + i);
        if (num == 0) continue;
        auto row = stream_row(type, f2, f3, num, at);
        if (!row) return std::unexpected(row.error());
        rows.emplace_back(num, *row);
      }
    }
    return {};
  }

  std::expected<XrefEntry, ObjError> stream_row(uint64_t type, uint64_t f2, uint64_t f3,
                                                uint32_t num, uint64_t at) const {
    XrefEntry e;
    switch (type) {
      case 1:
        if (f3 > limits::kMaxGeneration) {
          return std::unexpected(ctx_.error(
              ObjErrorKind::kCorrupt,
              fmt::format("xref stream entry for object {} has generation {}", num, f3), at));
        }
        e.type = XrefEntry::Type::kInFile;
        e.offset = f2;
        e.gen = static_cast<uint16_t>(f3);
        return e;
      case 2:
        if (f2 == 0 || f2 > limits::kMaxObjectNumber || !types::fits<uint32_t>(f3)) {
          return std::unexpected(ctx_.error(
              ObjErrorKind::kCorrupt,
              fmt::format("xref stream entry for object {} names object stream {}", num, f2), at));
        }
        e.type = XrefEntry::Type::kInObjectStream;
        e.stream_num = static_cast<uint32_t>(f2);
        e.index_in_stream = static_cast<uint32_t>(f3);
        return e;
      default:
        // Type 0 is a free entry; any other type reads as a reference to
        // null, which is what a free entry gives as well.
        e.gen = static_cast<uint16_t>(std::min<uint64_t>(f3, limits::kMaxGeneration));
        return e;
    }
  }

  LoadContext& ctx_;
  XrefChain chain_;
  std::set<uint64_t> visited_;
};

}  // namespace

std::expected<XrefChain, ObjError> read_xref_chain(LoadContext& ctx, uint64_t startxref) {
  return ChainReader(ctx).run(startxref);
}

}  // namespace velmora::pdf::detail
