// The byte forms a removed value can take in a saved file: its UTF-8 text, its digits run
// together, UTF-16BE, the single-byte encodings of text strings (PDFDocEncoding) and simple fonts
// (WinAnsi, which for accented Latin letters is Latin-1), and the hex spelling of each. A value of
// two or three bytes is too short to search in arbitrary bytes without chance hits, so it gets one
// whole-word needle that the scan runs only over decoded text.
#include "orchestrator/forensics/forensic.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "pdf/content/glyphnames.h"
#include "types/unicode.h"

namespace velmora::engine::forensic {
namespace {

// Values whose text without white space is this long or longer get every byte form.
constexpr size_t kFsFullNeedleBytes = 4;
// Shorter ones down to this length are searched as whole words in decoded text only.
constexpr size_t kFsWordNeedleBytes = 2;

bool fs_all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool fs_has_letter(std::string_view s) {
  for (char32_t c : types::utf8_scalars(s)) {
    if (types::is_alphabetic(c)) return true;
  }
  return false;
}

bool fs_is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string fs_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

std::string fs_utf16be(const std::vector<char32_t>& scalars) {
  std::string out;
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t c : scalars) {
    if (c > 0xFFFF) {
      const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<uint32_t>(c));
    }
  }
  return out;
}

// The value in a single-byte encoding, or nothing when some character has no code there.
std::optional<std::string> fs_single_byte(const std::vector<char32_t>& scalars,
                                          pdf::fonts::BaseEncoding encoding) {
  std::string out;
  for (char32_t c : scalars) {
    std::optional<uint8_t> code;
    if (c < 0x80) {
      code = static_cast<uint8_t>(c);
    } else {
      for (int b = 0x80; b <= 0xFF && !code; ++b) {
        if (pdf::fonts::encoding_char(encoding, static_cast<uint8_t>(b)) == c) {
          code = static_cast<uint8_t>(b);
        }
      }
    }
    if (!code) return std::nullopt;
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

std::string fs_trim(std::string_view value) {
  const auto scalars = types::utf8_scalars(value);
  size_t first = 0;
  size_t last = scalars.size();
  while (first < last && types::is_unicode_space(scalars[first])) ++first;
  while (last > first && types::is_unicode_space(scalars[last - 1])) --last;
  std::string out;
  for (size_t i = first; i < last; ++i) types::append_utf8(out, scalars[i]);
  return out;
}

std::string fs_compact(std::string_view value) {
  std::string out;
  for (char32_t c : types::utf8_scalars(value)) {
    if (!types::is_unicode_space(c)) types::append_utf8(out, c);
  }
  return out;
}

void fs_add(std::vector<Needle>& out, size_t literal, std::string bytes, std::string_view form,
            BoundaryClass boundary, bool text_only = false) {
  out.push_back(Needle{std::move(bytes), form, literal, boundary, text_only});
}

void fs_full_needles(std::vector<Needle>& out, size_t i, const std::string& raw,
                     const std::string& compact) {
  const bool digits = fs_all_digits(raw);
  fs_add(out, i, raw, kFormRaw, digits ? BoundaryClass::kDigits : BoundaryClass::kText);
  if (compact != raw && fs_all_digits(compact)) {
    fs_add(out, i, compact, kFormWsStripped, BoundaryClass::kDigits);
  }
  fs_add(out, i, fs_hex(raw), kFormHex, BoundaryClass::kHex);
  const auto scalars = types::utf8_scalars(raw);
  const std::string utf16 = fs_utf16be(scalars);
  fs_add(out, i, utf16, kFormUtf16be,
         digits ? BoundaryClass::kUtf16Digits : BoundaryClass::kUtf16Text);
  // A hex string holding UTF-16 (<FEFF004A...>): the units' hex digits follow the mark or other
  // units directly, so a hex boundary test would refuse every such copy; digits look at the
  // neighbouring units instead.
  fs_add(out, i, fs_hex(utf16), kFormUtf16beHex,
         digits ? BoundaryClass::kUtf16HexDigits : BoundaryClass::kUtf16Text);
  if (fs_is_ascii(raw)) return;  // every single-byte form equals the raw one
  const auto pdfdoc = fs_single_byte(scalars, pdf::fonts::BaseEncoding::kPdfDoc);
  if (pdfdoc) {
    fs_add(out, i, *pdfdoc, kFormPdfDoc, BoundaryClass::kText);
    fs_add(out, i, fs_hex(*pdfdoc), kFormPdfDocHex, BoundaryClass::kHex);
  }
  const auto winansi = fs_single_byte(scalars, pdf::fonts::BaseEncoding::kWinAnsi);
  if (winansi && winansi != pdfdoc) {
    fs_add(out, i, *winansi, kFormWinAnsi, BoundaryClass::kText);
    fs_add(out, i, fs_hex(*winansi), kFormWinAnsiHex, BoundaryClass::kHex);
  }
}

}  // namespace

std::vector<Needle> build_needles(std::span<const RedactedLiteral> literals) {
  std::vector<Needle> out;
  for (size_t i = 0; i < literals.size(); ++i) {
    const std::string compact = fs_compact(literals[i].value);
    if (compact.size() < kFsWordNeedleBytes) continue;
    const std::string raw = fs_trim(literals[i].value);
    if (compact.size() < kFsFullNeedleBytes) {
      // Short numbers ("12") stand everywhere in text as unrelated tokens; only values with a
      // letter are searched this way.
      if (!fs_has_letter(raw)) continue;
      fs_add(out, i, raw, kFormWord, BoundaryClass::kWord, true);
      continue;
    }
    fs_full_needles(out, i, raw, compact);
  }
  return out;
}

// Literals that the needles leave (partly) unsearched, one line each for standard error: the
// category and the length, never the value.
std::vector<std::string> unverified_notes(std::span<const RedactedLiteral> literals) {
  std::vector<std::string> notes;
  for (const auto& lit : literals) {
    const std::string compact = fs_compact(lit.value);
    if (compact.empty() || compact.size() >= kFsFullNeedleBytes) continue;
    const size_t chars = types::utf8_scalars(fs_trim(lit.value)).size();
    if (compact.size() < kFsWordNeedleBytes || !fs_has_letter(compact)) {
      notes.push_back(
          fmt::format("[{}] ({} chars): too short to search for; not verified in the saved bytes",
                      lit.category, chars));
    } else {
      notes.push_back(fmt::format(
          "[{}] ({} chars): searched as a whole word in text strings, page text and metadata only",
          lit.category, chars));
    }
  }
  return notes;
}

}  // namespace velmora::engine::forensic
