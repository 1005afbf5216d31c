// The tolerant readers of the baking code. Every chain of references is cut
// at kMaxRefHops and every walk up a /Parent chain at kMaxInheritLevels with
// a visited set, so a hostile file costs a bounded number of lookups.
#include "pdf/sidechannels/bake_helpers.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "types/unicode.h"

namespace velmora::pdf::bake {

// Reads values out of documents that may be malformed, and rewrites a page's /Contents list. A
// broken structure mostly shows as an empty optional or an unresolved value instead of an error.
// resolve follows a chain of references and returns a reference to the object found, not a copy; a
// dangling link comes back as the reference itself, so callers must still test the type.
// resolve_to_dict_id walks the same kind of chain but returns the final id, for callers that need
// to point at or edit the object. Only rebuild_page_contents modifies the document, and it relies
// on both.
const Object& resolve(const Document& doc, const Object& o) {
  const Object* cur = &o;
  for (int hop = 0; hop < kMaxRefHops && cur->is_ref(); ++hop) {
    const Object* next = doc.find(*cur->as_ref());
    if (next == nullptr) return *cur;
    cur = next;
  }
  return *cur;
}

// The nearest value wins, starting with the dictionary itself, and is returned as a copy, so
// changing it does not change the document.
std::optional<Object> inherited(const Document& doc, const Dictionary& dict, std::string_view key) {
  std::set<ObjectId> visited;
  const Dictionary* cur = &dict;
  for (int level = 0; level < kMaxInheritLevels; ++level) {
    if (const Object* v = cur->get(key)) {
      const Object& r = resolve(doc, *v);
      // An entry that resolves to null counts as absent, and the search goes on to the parent.
      if (!r.is_null()) return r;
    }
    const Object* parent = cur->get("Parent");
    if (parent == nullptr) return std::nullopt;
    // A direct parent has no id to record in `visited`; the level limit alone bounds this path.
    if (const Dictionary* direct = parent->as_dict()) {
      cur = direct;
      continue;
    }
    const ObjectId* ref = parent->as_ref();
    // Meeting the same parent reference twice means the chain is a loop, so the key cannot be
    // found further up.
    if (ref == nullptr || !visited.insert(*ref).second) return std::nullopt;
    const Object* target = doc.find(*ref);
    cur = target == nullptr ? nullptr : target->as_dict();
    if (cur == nullptr) return std::nullopt;
  }
  return std::nullopt;
}

// Opposite corners may come in either order: [100 50 20 80] gives 20, 50, 100, 80. Anything but
// exactly four numbers gives nothing.
std::optional<Rect4f> rect4(const Document& doc, const Object& o) {
  const Array* a = resolve(doc, o).as_array();
  if (a == nullptr || a->size() != 4) return std::nullopt;
  float e[4];
  for (size_t i = 0; i < 4; ++i) {
    const Object& v = resolve(doc, (*a)[i]);
    if (const int64_t* n = v.as_int()) {
      e[i] = static_cast<float>(*n);
    } else if (const float* f = v.as_real()) {
      e[i] = *f;
    } else {
      return std::nullopt;
    }
  }
  return Rect4f{std::fmin(e[0], e[2]), std::fmin(e[1], e[3]), std::fmax(e[0], e[2]),
                std::fmax(e[1], e[3])};
}

// The caller gets a copy, so an edit to the form has to go through the catalog or the form object
// instead.
std::optional<Dictionary> acroform_dict(const Document& doc) {
  const Object* root = doc.trailer.get("Root");
  const Dictionary* catalog = root == nullptr ? nullptr : resolve(doc, *root).as_dict();
  const Object* form = catalog == nullptr ? nullptr : catalog->get("AcroForm");
  const Dictionary* d = form == nullptr ? nullptr : resolve(doc, *form).as_dict();
  if (d == nullptr) return std::nullopt;
  return *d;
}

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

std::string decode_utf16be_text(std::string_view b) {
  std::string out;
  // An odd byte at the end is ignored.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t lo =
          (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        types::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // Together with the loop's own step this passes all four bytes of the pair.
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, and the unit after it is decoded on its own.
    types::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  return out;
}

}  // namespace

// The leading byte-order mark picks the decoding and is not part of the result. Without a mark
// each byte becomes the character of the same number.
std::string decode_pdf_text(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return decode_utf16be_text(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    std::string out;
    // Decoding and encoding again leaves valid UTF-8 even when the input was not.
    for (char32_t c : types::utf8_scalars(bytes.substr(3))) types::append_utf8(out, c);
    return out;
  }
  std::string out;
  out.reserve(bytes.size());
  // Without the cast, a signed char such as 0xE9 would be sign-extended to a huge code point.
  for (char c : bytes) types::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace velmora::pdf::bake

namespace velmora::pdf::bake::page {

// Magnitude below which a whole number is written without decimals.
constexpr float kFnumIntegerBound = 10'000'000.0F;

std::string fnum(float x) {
  // PDF numbers have no form for infinity or NaN.
  if (!std::isfinite(x)) return "0";
  // The bound also keeps the conversion to int64_t in range, and that conversion turns -0.0 into a
  // plain 0.
  if (x == std::trunc(x) && std::fabs(x) < kFnumIntegerBound) {
    return fmt::format("{}", static_cast<int64_t>(x));
  }
  // Fixed notation is used because PDF numbers have no exponent. 12.5 becomes "12.5000" and is cut
  // to "12.5"; for 20000000 the zeros stop at the point, which goes separately, so the whole part
  // keeps its own zeros.
  std::string s = fmt::format("{:.4f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  // A small negative rounds to "-0"; a sign on zero only costs a reader.
  if (s == "-0" || s.empty()) return "0";
  return s;
}

// The limit makes a loop of references end with no result. The id may belong to a stream, so a
// caller that needs a plain dictionary must check.
std::optional<ObjectId> resolve_to_dict_id(const Document& doc, ObjectId id) {
  for (int hop = 0; hop <= kMaxRefHops; ++hop) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    if (o->is_dict() || o->is_stream()) return id;
    const ObjectId* next = o->as_ref();
    if (next == nullptr) return std::nullopt;
    id = *next;
  }
  return std::nullopt;
}

}  // namespace velmora::pdf::bake::page

namespace velmora::pdf::bake::plumbing {

namespace {

constexpr std::string_view kPageNotDictionary = "page object is not a dictionary";

// The elements of a /Contents array that lead to streams: a null, a dangling reference or any
// other object draws nothing, and qpdf refuses a non-stream in the list the rebuild writes.
Array present_streams(const Document& doc, const Array& elements) {
  Array out;
  for (const Object& e : elements) {
    // Streams are always indirect objects, so a direct element cannot be one. The reference is
    // kept as written.
    if (e.is_ref() && resolve(doc, e).is_stream()) out.push_back(e);
  }
  return out;
}

// The present /Contents as array elements, in drawing order.
Array present_contents(const Document& doc, const Dictionary& page) {
  // /Contents may be a direct array, a reference to an array or a reference to one stream. A
  // referenced array has its elements copied, so the array object itself, which other pages may
  // share, stays unchanged.
  const Object* c = page.get("Contents");
  if (c == nullptr) return {};
  if (const Array* direct = c->as_array()) return present_streams(doc, *direct);
  const ObjectId* ref = c->as_ref();
  if (ref == nullptr) return {};
  std::optional<ObjectId> end = page::resolve_to_dict_id(doc, *ref);
  const Object& target = resolve(doc, *c);
  if (const Array* shared = target.as_array()) return present_streams(doc, *shared);
  if (end && target.is_stream()) return Array{Object(*end)};
  return {};
}

}  // namespace

// With /Contents 5 0 R, prefix 20 0 and suffix 21 the page ends up with [20 0 R 5 0 R 21 0 R]. The
// order matters because the streams are drawn as one sequence.
std::expected<void, PdfRsError> rebuild_page_contents(Document& doc, ObjectId page,
                                                      std::optional<ObjectId> prefix,
                                                      uint32_t suffix_num) {
  const Object* obj = doc.find(page);
  const Dictionary* d = obj == nullptr ? nullptr : obj->as_dict();
  if (d == nullptr) return std::unexpected(PdfRsError::MissingPageField{kPageNotDictionary});
  Array list;
  if (prefix) list.emplace_back(*prefix);
  for (Object& e : present_contents(doc, *d)) list.push_back(std::move(e));
  // The suffix is given by number only and is taken to have generation 0.
  list.emplace_back(ObjectId{suffix_num, 0});
  Object* writable = doc.find(page);
  Dictionary* w = writable == nullptr ? nullptr : writable->as_dict();
  if (w == nullptr) return std::unexpected(PdfRsError::MissingPageField{kPageNotDictionary});
  w->set("Contents", Object(std::move(list)));
  return {};
}

}  // namespace velmora::pdf::bake::plumbing
