#include "pdf/objmodel/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/limits.h"

// One writer serves both the save and the structure proof: the spans are
// recorded by the same calls that emit the bytes, so the two can never
// disagree about where a number sits. Recording is a flag on the writer, not
// a second code path.

namespace velmora::pdf {
namespace {

enum class Role { kPlain, kStreamDict, kTrailer };

constexpr std::string_view kFreeRow = "0000000000 65535 f \n";

// A classic xref row has ten offset digits.
constexpr uint64_t kMaxXrefOffset = 9'999'999'999;
// The output room a save reserves for each object's syntax beside its stream data, for each row
// of the cross-reference table, and for the header and trailer.
constexpr size_t kWriterObjectRoom = 128;
constexpr size_t kXrefRowBytes = 20;
constexpr size_t kWriterEndRoom = 4096;

size_t object_room(const Object& value) {
  const Stream* stream = value.as_stream();
  return kWriterObjectRoom + kXrefRowBytes + (stream == nullptr ? 0 : stream->data.size());
}

ObjError unsupported_write(std::string message) {
  return make_error(ObjErrorKind::kUnsupported, std::move(message));
}

bool name_byte_plain(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']':
    case '{': case '}': case '/': case '%': case '#':
      return false;
    default:
      return true;
  }
}

void append_decimal(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Objects that belong to a file's own cross-reference or linearization
// machinery, by their /Type: cross-reference and object streams (only
// streams can be either), and linearization parameters. The span writer
// refuses a document holding one. A plain dictionary that calls itself
// /XRef or /ObjStm is an ordinary object the document may reach (a page,
// say): leaving it out would break the reference to it.
bool is_structural_type(const Object& v) {
  const Dictionary* d = v.dict_or_stream_dict();
  if (d == nullptr) return false;
  std::string_view type = d->get_name("Type");
  if (type == "Linearized") return true;
  return v.is_stream() && (type == "XRef" || type == "ObjStm");
}

// What a save leaves out: a rewritten file must not carry stale copies of
// that machinery. A linearization dictionary usually names itself by its
// /Linearized key rather than by /Type, and then has no /Type at all; an
// object of another /Type that carries the key is kept.
bool is_structural(const Object& v) {
  if (is_structural_type(v)) return true;
  const Dictionary* d = v.dict_or_stream_dict();
  return d != nullptr && d->contains("Linearized") && !d->contains("Type");
}

ObjError from_crypt(const CryptError& e) {
  return make_error(e.kind == CryptErrorKind::kUnsupported ? ObjErrorKind::kUnsupported
                                                           : ObjErrorKind::kCorrupt,
                    "encryption failed: " + e.message);
}

// The crypt method for one stream: a /Crypt first filter selects its named
// filter (Identity when unnamed), unencrypted metadata and embedded files
// follow the handler's own settings.
CryptMethod stream_crypt_method(const SecurityHandler& h, const Dictionary& dict) {
  const Object* filter = dict.get("Filter");
  const Object* first = filter;
  if (filter != nullptr && filter->is_array()) {
    first = filter->as_array()->empty() ? nullptr : &filter->as_array()->front();
  }
  if (first != nullptr && first->is_name("Crypt")) {
    const Object* parms = dict.get("DecodeParms");
    if (parms != nullptr && parms->is_array()) {
      parms = parms->as_array()->empty() ? nullptr : &parms->as_array()->front();
    }
    std::string_view name = "Identity";
    if (parms != nullptr && parms->is_dict() && parms->as_dict()->get_name("Name").size() > 0) {
      name = parms->as_dict()->get_name("Name");
    }
    return name == "Identity" ? CryptMethod::kIdentity : h.method_for_filter(name);
  }
  std::string_view type = dict.get_name("Type");
  if (type == "Metadata" && !h.encrypt_metadata()) return CryptMethod::kNone;
  if (type == "EmbeddedFile") return h.embedded_file_method();
  return h.stream_method();
}

class SpanWriter {
 public:
  SpanWriter(bool record, const Document* doc) : record_(record), doc_(doc) {}

  std::string out;
  std::vector<ByteSpan> spans;
  std::optional<ByteSpan> last_stream;
  std::optional<ObjError> error;

  // Strings and streams written after this are encrypted for `id`; a null
  // handler turns encryption off.
  void set_crypt(const SecurityHandler* handler, ObjectId id) {
    crypt_ = handler;
    crypt_id_ = id;
  }

  // The offset in the whole output of the next byte written.
  [[nodiscard]] size_t pos() const { return flushed_ + out.size(); }

  // Compares the bytes not compared yet with `expect` at their offset and
  // drops them. Without an expectation the output is kept whole.
  void compare_with(std::string_view expect) {
    expect_ = expect;
    comparing_ = true;
  }
  void flush() {
    if (!comparing_) return;
    compare_next(out);
    out.clear();
  }
  // Compares `bytes` as the output's next bytes after everything flushed, and counts them
  // flushed: `out` itself, or bytes written past `out` once it is flushed. Only while comparing.
  void compare_next(std::string_view bytes) {
    if (!first_difference) {
      const std::string_view theirs =
          expect_.substr(std::min(flushed_, expect_.size())).substr(0, bytes.size());
      const auto [mine, other] = std::mismatch(bytes.begin(), bytes.end(), theirs.begin(), theirs.end());
      if (mine != bytes.end()) {
        first_difference = flushed_ + static_cast<size_t>(std::distance(bytes.begin(), mine));
      }
    }
    flushed_ += bytes.size();
  }
  // After the last flush: the output ended before the bytes compared with.
  void finish_compare() {
    flush();
    if (comparing_ && !first_difference && flushed_ < expect_.size()) first_difference = flushed_;
  }
  std::optional<size_t> first_difference;

  void span_from(size_t start) {
    if (record_) spans.emplace_back(start, pos());
  }

  void integer(int64_t v, bool record) {
    size_t start = pos();
    append_decimal(out, v);
    if (record) span_from(start);
  }

  void reference(ObjectId id) {
    size_t start = pos();
    append_decimal(out, id.num);
    out.push_back(' ');
    append_decimal(out, id.gen);
    span_from(start);
    out += " R";
  }

  void name(std::string_view bytes) {
    out.push_back('/');
    for (char ch : bytes) {
      auto c = static_cast<unsigned char>(ch);
      if (name_byte_plain(c)) {
        out.push_back(ch);
      } else {
        out += fmt::format("#{:02X}", c);
      }
    }
  }

  void string(const String& s) {
    std::string encrypted;
    std::string_view bytes = s.bytes;
    if (crypt_ != nullptr) {
      auto e = crypt_->encrypt(crypt_->string_method(), crypt_id_.num, crypt_id_.gen, bytes);
      if (!e) {
        fail(from_crypt(e.error()));
      } else {
        encrypted = std::move(*e);
        bytes = encrypted;
      }
    }
    if (s.hex) {
      hex_string(bytes);
    } else {
      literal_string(bytes);
    }
  }

  void object(const Object& v, bool record_integer, size_t depth) {
    switch (v.kind()) {
      case ObjectKind::kNull: out += "null"; return;
      case ObjectKind::kBoolean: out += *v.as_bool() ? "true" : "false"; return;
      case ObjectKind::kInteger: integer(*v.as_int(), record_integer); return;
      case ObjectKind::kReal: out += format_real(*v.as_real()); return;
      case ObjectKind::kName: name(v.as_name()->bytes); return;
      case ObjectKind::kString: string(*v.as_string()); return;
      case ObjectKind::kReference: reference(*v.as_ref()); return;
      case ObjectKind::kArray:
      case ObjectKind::kDictionary:
      case ObjectKind::kStream: break;
    }
    if (depth >= limits::kMaxNestingDepth) {
      // Deeper than the parser reads: writing it would make a file that
      // this model (and common readers) refuse to open.
      fail(make_error(ObjErrorKind::kLimit, "limit:parser-max-nesting: value nested too deeply"));
      out += "null";
      return;
    }
    if (const Array* a = v.as_array()) {
      array(*a, depth + 1);
    } else if (const Dictionary* d = v.as_dict()) {
      dictionary(*d, Role::kPlain, depth + 1);
    } else {
      stream(*v.as_stream(), depth + 1);
    }
  }

  // `depth` counts the containers open once this dictionary is.
  void dictionary(const Dictionary& d, Role role, size_t depth) {
    out += "<<";
    for (const auto& [key, value] : d) {
      name(key);
      if (value.is_simple()) out.push_back(' ');
      int kind = widths_key(d, key);
      if (value.is_array() && kind != 2) {
        widths_array(*value.as_array(), kind == 1, depth);
        continue;
      }
      bool record = (role == Role::kStreamDict && key == "Length") ||
                    (role == Role::kTrailer && key == "Size");
      object(value, record, depth);
    }
    out += ">>";
  }

  // An array whose numbers are all spans; `nested` allows one inner level.
  // `depth` counts the containers open around the array.
  void widths_array(const Array& a, bool nested, size_t depth) {
    if (depth >= limits::kMaxNestingDepth) {
      object(Object(a), false, depth);  // reports the bound
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const Object& e : a) {
      if (!first && e.is_simple()) out.push_back(' ');
      first = false;
      if (e.is_int()) {
        integer(*e.as_int(), true);
      } else if (e.is_real()) {
        size_t start = pos();
        out += format_real(*e.as_real());
        span_from(start);
      } else if (e.is_array() && nested) {
        widths_array(*e.as_array(), false, depth + 1);
      } else {
        object(e, false, depth + 1);
      }
    }
    out.push_back(']');
  }

 private:
  void fail(ObjError e) {
    if (!error) error = std::move(e);
  }

  void array(const Array& a, size_t depth) {
    out.push_back('[');
    bool first = true;
    for (const Object& e : a) {
      if (!first && e.is_simple()) out.push_back(' ');
      first = false;
      object(e, false, depth);
    }
    out.push_back(']');
  }

  void hex_string(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('<');
    for (char ch : bytes) {
      auto c = static_cast<unsigned char>(ch);
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
    out.push_back('>');
  }

  // Balanced parentheses stay bare; an unmatched one, every backslash and
  // every CR (which a reader would turn into LF) get a backslash.
  void literal_string(std::string_view bytes) {
    out.push_back('(');
    if (bytes.find_first_of("()\\\r") == std::string_view::npos) {
      out.append(bytes);
      out.push_back(')');
      return;
    }
    std::vector<bool> marked(bytes.size(), false);
    std::vector<size_t> open;
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '(') {
        open.push_back(i);
      } else if (c == ')') {
        if (open.empty()) {
          marked[i] = true;
        } else {
          open.pop_back();
        }
      } else if (c == '\\' || c == '\r') {
        marked[i] = true;
      }
    }
    for (size_t p : open) marked[p] = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (!marked[i]) {
        out.push_back(bytes[i]);
      } else if (bytes[i] == '\r') {
        out += "\\r";
      } else {
        out.push_back('\\');
        out.push_back(bytes[i]);
      }
    }
    out.push_back(')');
  }

  // True when the stream's /Length already states `size`.
  bool length_matches(const Dictionary& d, size_t size) const {
    const Object* length = d.get("Length");
    if (length == nullptr) return false;
    if (const int64_t* n = length->as_int()) return std::cmp_equal(*n, size);
    if (const ObjectId* ref = length->as_ref()) {
      if (doc_ == nullptr) return true;  // nothing to check it against
      const Object* target = doc_->find(*ref);
      const int64_t* n = target == nullptr ? nullptr : target->as_int();
      return n != nullptr && std::cmp_equal(*n, size);
    }
    return false;
  }

  void stream(const Stream& s, size_t depth) {
    std::string encrypted;
    std::string_view data = s.data;
    if (crypt_ != nullptr) {
      auto e = crypt_->encrypt(stream_crypt_method(*crypt_, s.dict), crypt_id_.num, crypt_id_.gen, data);
      if (!e) {
        fail(from_crypt(e.error()));
      } else {
        encrypted = std::move(*e);
        data = encrypted;
      }
    }
    // A save makes every stream's /Length describe the data it writes; the
    // span writer writes the dictionary as it stands, since it must
    // reproduce the file the document was read from.
    if (record_ || length_matches(s.dict, data.size())) {
      dictionary(s.dict, Role::kStreamDict, depth);
    } else {
      Dictionary fixed = s.dict;
      fixed.set("Length", Object(static_cast<int64_t>(data.size())));
      dictionary(fixed, Role::kStreamDict, depth);
    }
    out += "stream\n";
    size_t start = pos();
    if (comparing_) {
      // Compared where it lies rather than copied: a stream may be most of the file.
      flush();
      compare_next(data);
    } else {
      out.append(data);
    }
    last_stream = ByteSpan{start, pos()};
    out += "\nendstream";
  }

  bool record_;
  const Document* doc_;
  bool comparing_ = false;
  std::string_view expect_;
  size_t flushed_ = 0;  // bytes compared and dropped
  const SecurityHandler* crypt_ = nullptr;
  ObjectId crypt_id_;
};

// Width arrays held as indirect objects, referenced once from one font
// dictionary, are written (and spanned) as widths arrays; shared ones are not,
// since their numbers are not one font's.
std::map<ObjectId, int> indirect_widths(const Document& doc,
                                       const std::map<uint32_t, uint32_t>& counts) {
  std::map<ObjectId, int> found;
  for (const auto& [id, value] : doc.objects) {
    const Dictionary* d = value.as_dict();
    if (d == nullptr) continue;
    for (const auto& [key, v] : *d) {
      int kind = widths_key(*d, key);
      const ObjectId* ref = v.as_ref();
      if (kind == 2 || ref == nullptr) continue;
      auto c = counts.find(ref->num);
      if (c == counts.end() || c->second != 1) continue;
      auto lo = doc.objects.lower_bound(ObjectId{ref->num, 0});
      if (lo == doc.objects.end() || lo->first.num != ref->num) continue;
      if (std::next(lo) != doc.objects.end() && std::next(lo)->first.num == ref->num) continue;
      const Object* target = doc.find(*ref);
      if (target == nullptr || !target->is_array()) continue;
      found[*ref] = kind;
    }
  }
  return found;
}

bool version_writable(std::string_view v) {
  if (v.empty()) return false;
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || c == '%') return false;
  }
  return true;
}

bool marker_binary(std::string_view marker) {
  for (char c : marker) {
    if (static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

std::expected<void, ObjError> check_layout(const Document& doc, const WriteOptions& options) {
  if (!options.record_spans) {
    // The span writer writes back whatever version text the file had; a
    // save must not put a line end or a comment into its header.
    if (!version_writable(doc.version)) {
      return std::unexpected(unsupported_write("header version text cannot be written"));
    }
    return {};
  }
  if (doc.xref_form != XrefForm::kTable) {
    return std::unexpected(unsupported_write("not a classic serialisation: cross-reference stream"));
  }
  if (!marker_binary(doc.header_marker)) {
    return std::unexpected(unsupported_write("not a classic serialisation: header marker is not binary"));
  }
  return {};
}

// One subsection per run of consecutive numbers; the run from 1 joins the
// free row of object 0.
void write_xref(SpanWriter& w, const std::map<uint32_t, std::pair<size_t, uint16_t>>& entries) {
  uint32_t first = 0;
  uint32_t previous = 0;
  std::string rows(kFreeRow);
  size_t count = 1;
  auto close = [&] {
    if (count == 0) return;
    w.out += fmt::format("{} {}\n", first, count);
    w.out += rows;
    rows.clear();
    count = 0;
  };
  for (const auto& [num, entry] : entries) {
    if (num == 0) continue;  // object 0 is always the free row's
    if (num != previous + 1) close();
    if (count == 0) first = num;
    rows += fmt::format("{:010} {:05} n \n", entry.first, entry.second);
    ++count;
    previous = num;
  }
  close();
}

ObjectId encrypt_dict_id(const Document& doc) {
  const Object* e = doc.trailer.get("Encrypt");
  const ObjectId* ref = e == nullptr ? nullptr : e->as_ref();
  // Object 0 is never an object, so it stands for "no /Encrypt object".
  return ref == nullptr ? ObjectId{} : *ref;
}

}  // namespace

std::string format_real(float value) {
  if (!std::isfinite(value) || value == 0.0F) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // `point` digits stand before the decimal point.
  int point = exponent + 1;
  std::string text = negative ? "-" : "";
  auto n = static_cast<int>(digits.size());
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-point), '0');
    text += digits;
  } else if (point >= n) {
    text += digits;
    text.append(static_cast<size_t>(point - n), '0');
  } else {
    text += digits.substr(0, static_cast<size_t>(point));
    text.push_back('.');
    text += digits.substr(static_cast<size_t>(point));
  }
  return text;
}

void append_object(std::string& out, const Object& value) {
  SpanWriter w(false, nullptr);
  w.out = std::move(out);
  w.object(value, false, 0);
  out = std::move(w.out);
}

int widths_key(const Dictionary& dict, std::string_view key) {
  if (dict.get_name("Type") != "Font") return 2;
  std::string_view subtype = dict.get_name("Subtype");
  if (subtype == "CIDFontType0" || subtype == "CIDFontType2") {
    if (key == "W" || key == "W2") return 1;
    return key == "Widths" ? 0 : 2;
  }
  return key == "Widths" ? 0 : 2;
}

std::map<uint32_t, uint32_t> reference_counts(const Document& doc) {
  std::map<uint32_t, uint32_t> counts;
  std::vector<const Object*> work;
  for (const auto& [id, value] : doc.objects) work.push_back(&value);
  for (const auto& [key, value] : doc.trailer) work.push_back(&value);
  while (!work.empty()) {
    const Object* o = work.back();
    work.pop_back();
    if (const ObjectId* ref = o->as_ref()) {
      ++counts[ref->num];
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) work.push_back(&e);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [k, v] : *d) work.push_back(&v);
    }
  }
  return counts;
}

std::expected<WriteResult, ObjError> write_document(const Document& doc, const WriteOptions& options) {
  if (auto ok = check_layout(doc, options); !ok) return std::unexpected(ok.error());
  SpanWriter w(options.record_spans, &doc);
  WriteResult result;
  std::map<ObjectId, int> widths;
  if (options.record_spans) {
    if (options.reference_counts != nullptr) {
      widths = indirect_widths(doc, *options.reference_counts);
    } else {
      widths = indirect_widths(doc, reference_counts(doc));
    }
  }

  // Most of a file is its streams' data: room for it, a little for each object's syntax and table
  // row and for the end spares the output the copies of growing past each doubling. `room_left` is
  // the estimate for the objects not written yet and the end. An output that outgrows it (objects
  // of long arrays or dictionaries) is given that estimate again, and at least half its size: a
  // full string's doubling would hold a document just past the estimate twice over.
  size_t room_left = kWriterEndRoom;
  if (options.compare_with) {
    w.compare_with(*options.compare_with);
  } else {
    for (const auto& [id, value] : doc.objects) room_left += object_room(value);
    w.out.reserve(room_left);
  }
  const auto make_room = [&](size_t next) {
    if (options.compare_with || w.out.capacity() - w.out.size() >= next) return;
    w.out.reserve(w.out.size() + std::max(room_left, w.out.size() / 2));
  };

  std::string_view marker = doc.header_marker;
  if (!options.record_spans && (marker.empty() || !marker_binary(marker))) marker = kDefaultHeaderMarker;
  w.out += "%PDF-";
  w.out += doc.version;
  w.out += "\n%";
  w.out += marker;
  w.out += "\n";

  ObjectId encrypt_id = encrypt_dict_id(doc);
  std::map<uint32_t, std::pair<size_t, uint16_t>> entries;
  for (const auto& [id, value] : doc.objects) {
    if (options.record_spans && is_structural_type(value)) {
      return std::unexpected(unsupported_write(fmt::format(
          "not a classic serialisation: object {} {} is an xref, object or linearization stream",
          id.num, id.gen)));
    }
    if (!options.record_spans && is_structural(value)) continue;
    w.flush();
    if (w.pos() > kMaxXrefOffset) {
      return std::unexpected(unsupported_write("output too large for a classic cross-reference table"));
    }
    const size_t room = object_room(value);
    make_room(room);
    room_left -= std::min(room_left, room);
    entries[id.num] = {w.pos(), id.gen};
    w.integer(id.num, true);
    w.out.push_back(' ');
    w.integer(id.gen, true);
    w.out += " obj\n";
    if (value.is_simple()) w.out.push_back(' ');
    w.last_stream.reset();
    bool plain = options.encrypt == nullptr || (encrypt_id.num != 0 && id == encrypt_id);
    w.set_crypt(plain ? nullptr : options.encrypt, id);
    auto remembered = widths.find(id);
    if (remembered != widths.end() && value.is_array()) {
      w.widths_array(*value.as_array(), remembered->second == 1, 0);
    } else {
      w.object(value, false, 0);
    }
    if (w.last_stream) result.stream_data[id] = *w.last_stream;
    w.out += "\nendobj\n";
    if (w.error) return std::unexpected(*w.error);
  }
  w.set_crypt(nullptr, {});

  w.flush();
  size_t xref_at = w.pos();
  if (xref_at > kMaxXrefOffset) {
    return std::unexpected(unsupported_write("output too large for a classic cross-reference table"));
  }
  if (const size_t tail = kXrefRowBytes * (entries.size() + 1) + kWriterEndRoom;
      !options.compare_with && w.out.capacity() - w.out.size() < tail) {
    w.out.reserve(w.out.size() + tail);
  }
  w.out += "xref\n";
  write_xref(w, entries);
  w.span_from(xref_at);

  // The span writer states the document's own highest number. A save states
  // the highest number it wrote: the loader's declared size still counts
  // the xref streams and object streams left out above, and a /Size beyond
  // the table is an inconsistency readers warn about. For a file the save
  // wrote, the two agree.
  int64_t highest = options.record_spans ? int64_t{doc.max_object_number()}
                    : entries.empty()    ? 0
                                         : int64_t{entries.rbegin()->first};
  Dictionary trailer = doc.trailer;
  // A save's output is one revision with a classic table: a /Prev or
  // /XRefStm would send readers to sections the file does not hold, and the
  // keys of a cross-reference stream dictionary describe a stream that is
  // not there (qpdf reports such a file as damaged). The span writer keeps
  // the trailer as read: a file that still names another revision must not
  // prove to be a clean save.
  if (!options.record_spans) {
    for (std::string_view key : kRevisionTrailerKeys) trailer.remove(key);
    if (trailer.get_name("Type") == "XRef") trailer.remove("Type");
  }
  trailer.set("Size", Object(highest + 1));
  w.out += "trailer\n";
  w.dictionary(trailer, Role::kTrailer, 1);
  w.out += "\nstartxref\n";
  w.integer(static_cast<int64_t>(xref_at), true);
  w.out += "\n%%EOF";
  if (w.error) return std::unexpected(*w.error);

  result.written = w.pos();
  w.finish_compare();
  result.first_difference = w.first_difference;
  result.bytes = std::move(w.out);
  result.spans = std::move(w.spans);
  return result;
}

}  // namespace velmora::pdf
