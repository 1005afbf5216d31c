// The hoist writes its update with its own small serializer, independent of
// the object model's writer: the update must reproduce the loaded values
// exactly (strings as hex, names escaped) and nothing else of the file is
// rewritten. The new object's number is the trailer's /Size unless an object
// already uses that number or a higher one; then it is one above the
// highest number in use.
#include "pdf/doc/encrypt_compat.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/writer.h"
#include "types/checked.h"

namespace velmora::pdf::encrypt_compat {
namespace {

// Arrays and dictionaries the writer follows; the parser never builds
// deeper values, so only a hand-made value can reach it.
constexpr size_t kMaxDepth = limits::kMaxNestingDepth;

// Trailer keys the new trailer does not copy: those it writes itself and
// those a cross-reference stream leaves behind.
constexpr std::array<std::string_view, 10> kDroppedTrailerKeys = {
    "Size", "Prev", "Encrypt", "Type", "W", "Index", "Filter", "DecodeParms", "Length", "XRefStm"};

PdfRsError fail(std::string_view what) { return PdfRsError::surgery(fmt::format("inline /Encrypt compat: {}", what)); }

bool needs_escape(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return true;
  return std::string_view("#%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos;
}

void write_name(std::string_view bytes, std::string& out) {
  out.push_back('/');
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out += fmt::format("#{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
}

void write_hex_string(std::string_view bytes, std::string& out) {
  out.push_back('<');
  for (char ch : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(ch));
  out.push_back('>');
}

std::expected<void, PdfRsError> write_value(const Object& object, std::string& out, size_t depth);

std::expected<void, PdfRsError> write_dict_at(const Dictionary& dict, std::string& out, size_t depth) {
  out += "<< ";
  for (const auto& [key, value] : dict) {
    write_name(key, out);
    out.push_back(' ');
    if (auto ok = write_value(value, out, depth + 1); !ok) return ok;
    out.push_back(' ');
  }
  out += ">>";
  return {};
}

std::expected<void, PdfRsError> write_value(const Object& object, std::string& out, size_t depth) {
  if (depth > kMaxDepth) return std::unexpected(fail(fmt::format("values nested deeper than {}", kMaxDepth)));
  switch (object.kind()) {
    case ObjectKind::kNull: out += "null"; break;
    case ObjectKind::kBoolean: out += *object.as_bool() ? "true" : "false"; break;
    case ObjectKind::kInteger: out += fmt::format("{}", *object.as_int()); break;
    case ObjectKind::kReal: out += format_real(*object.as_real()); break;
    case ObjectKind::kName: write_name(object.as_name()->bytes, out); break;
    case ObjectKind::kString: write_hex_string(object.as_string()->bytes, out); break;
    case ObjectKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Object& e : *object.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        if (auto ok = write_value(e, out, depth + 1); !ok) return ok;
      }
      out.push_back(']');
      break;
    }
    case ObjectKind::kDictionary: return write_dict_at(*object.as_dict(), out, depth);
    case ObjectKind::kStream: return std::unexpected(fail("stream object inside encryption dictionary"));
    case ObjectKind::kReference: {
      const ObjectId& r = *object.as_ref();
      out += fmt::format("{} {} R", r.num, r.gen);
      break;
    }
  }
  return {};
}

bool is_pdf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The offset after the file's last startxref keyword.
std::expected<uint64_t, PdfRsError> previous_startxref(std::string_view bytes) {
  size_t keyword = bytes.rfind("startxref");
  if (keyword == std::string_view::npos) return std::unexpected(fail("no startxref"));
  size_t i = keyword + 9;
  while (i < bytes.size() && is_pdf_space(bytes[i])) ++i;
  size_t begin = i;
  uint64_t value = 0;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    auto d = static_cast<uint64_t>(bytes[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::unexpected(fail("unparsable startxref"));
    value = value * 10 + d;
  }
  // The offset goes back into the trailer as a PDF integer (signed 64-bit).
  if (i == begin || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(fail("unparsable startxref"));
  }
  return value;
}

std::expected<uint32_t, PdfRsError> trailer_size(const Dictionary& trailer) {
  const Object* size = trailer.get("Size");
  const int64_t* n = size == nullptr ? nullptr : size->as_int();
  if (n == nullptr || *n < 1 || *n > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return std::unexpected(fail("bad trailer /Size"));
  }
  return static_cast<uint32_t>(*n);
}

// The highest object number an object header in the raw bytes declares.
std::optional<uint32_t> highest_scanned(std::string_view bytes) {
  std::optional<uint32_t> highest;
  for (const ScannedHeader& h : scan_objects(bytes)) highest = std::max(highest.value_or(0), h.id.num);
  return highest;
}

std::expected<std::string, PdfRsError> hoist(std::string_view bytes, const Dictionary& trailer,
                                             std::optional<uint32_t> highest_in_use) {
  const Object* encrypt = trailer.get("Encrypt");
  if (encrypt == nullptr || !encrypt->is_dict()) {
    return std::unexpected(fail("trailer /Encrypt is not an inline dictionary"));
  }
  auto prev = previous_startxref(bytes);
  if (!prev) return std::unexpected(prev.error());
  auto size = trailer_size(trailer);
  if (!size) return std::unexpected(size.error());
  uint32_t n = *size;
  // A /Size past the object-number bound names no object a reader accepts
  // (our loader refuses the update it would make); the number after the
  // highest in use serves instead.
  if (n > limits::kMaxObjectNumber) n = 1;
  if (highest_in_use && *highest_in_use >= n) {
    auto next = types::checked_add<uint32_t>(*highest_in_use, 1);
    if (!next || *next > limits::kMaxObjectNumber) return std::unexpected(fail("no free object number"));
    n = *next;
  }

  std::string out(bytes);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  size_t object_at = out.size();
  out += fmt::format("{} 0 obj\n", n);
  if (auto ok = write_dictionary(*encrypt->as_dict(), out); !ok) return std::unexpected(ok.error());
  out += "\nendobj\n";
  size_t xref_at = out.size();
  out += fmt::format("xref\n{} 1\n{:010} 00000 n\r\n", n, object_at);

  Dictionary next;
  for (const auto& [key, value] : trailer) {
    if (std::find(kDroppedTrailerKeys.begin(), kDroppedTrailerKeys.end(), key) != kDroppedTrailerKeys.end()) {
      continue;
    }
    next.entries().emplace_back(key, value);
  }
  next.entries().emplace_back("Size", Object(static_cast<int64_t>(n) + 1));
  next.entries().emplace_back("Prev", Object(static_cast<int64_t>(*prev)));
  next.entries().emplace_back("Encrypt", Object(ObjectId{n, 0}));
  out += "trailer\n";
  if (auto ok = write_dictionary(next, out); !ok) return std::unexpected(ok.error());
  out += fmt::format("\nstartxref\n{}\n%%EOF\n", xref_at);
  return out;
}

}  // namespace

std::expected<void, PdfRsError> write_object(const Object& object, std::string& out) {
  return write_value(object, out, 0);
}

std::expected<void, PdfRsError> write_dictionary(const Dictionary& dict, std::string& out) {
  return write_dict_at(dict, out, 0);
}

std::expected<std::string, PdfRsError> hoist_inline_encrypt(std::string_view bytes, const Dictionary& trailer) {
  return hoist(bytes, trailer, highest_scanned(bytes));
}

std::expected<std::string, PdfRsError> hoist_inline_encrypt(std::string_view bytes, const Document& loaded) {
  std::optional<uint32_t> highest = highest_scanned(bytes);
  auto raise = [&highest](uint32_t num) { highest = std::max(highest.value_or(0), num); };
  if (!loaded.objects.empty()) raise(loaded.objects.rbegin()->first.num);
  for (const auto& [num, entry] : loaded.xref) {
    if (entry.type != XrefEntry::Type::kFree) raise(num);
  }
  return hoist(bytes, loaded.trailer, highest);
}

}  // namespace velmora::pdf::encrypt_compat
