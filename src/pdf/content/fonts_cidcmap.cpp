// CMaps of composite fonts: the built-in code spaces of the predefined CJK CMaps, and the reader of embedded
// CMap streams (code space, cidchar/cidrange, usecmap). A shown string is split into codes by these ranges,
// exactly as a viewer selects glyphs; a code's text then comes from the font's ToUnicode map (glyphdecode.cpp).
//
// Only the code spaces of the predefined CMaps are built in, not their code -> CID tables (megabytes of data
// per collection): codes under a predefined CMap are split correctly, Unicode-keyed CMaps (UCS2, UTF16, UTF32,
// UTF8) spell their own text, and every other code needs the font's ToUnicode map for text.
#include "pdf/content/fonts.h"

#include <algorithm>
#include <array>
#include <span>

namespace velmora::pdf::fonts {
namespace {

struct RangeHex {
  std::string_view lo;
  std::string_view hi;
};

// The code-space ranges of each family, as the Adobe CMap resources
// declare them (one- and multi-byte ranges of the -H and -V forms alike).
constexpr std::array<RangeHex, 1> kUcs2 = {{{"0000", "FFFF"}}};
constexpr std::array<RangeHex, 3> kUtf16 = {{{"0000", "D7FF"}, {"D800DC00", "DBFFDFFF"}, {"E000", "FFFF"}}};
constexpr std::array<RangeHex, 1> kUtf32 = {{{"00000000", "0010FFFF"}}};
constexpr std::array<RangeHex, 9> kUtf8 = {{{"00", "7F"},
                                            {"C280", "DFBF"},
                                            {"E0A080", "E0BFBF"},
                                            {"E18080", "ECBFBF"},
                                            {"ED8080", "ED9FBF"},
                                            {"EE8080", "EFBFBF"},
                                            {"F0908080", "F0BFBFBF"},
                                            {"F1808080", "F3BFBFBF"},
                                            {"F4808080", "F48FBFBF"}}};
// Shift-JIS: 90ms-RKSJ, 90msp-RKSJ, 90pv-RKSJ, 83pv-RKSJ, Add-RKSJ, Ext-RKSJ.
constexpr std::array<RangeHex, 4> kRksj = {{{"00", "80"}, {"8140", "9FFC"}, {"A0", "DF"}, {"E040", "FCFC"}}};
// Japanese EUC (EUC-H, EUC-V).
constexpr std::array<RangeHex, 3> kJisEuc = {{{"00", "80"}, {"8EA0", "8EDF"}, {"A1A1", "FEFE"}}};
// The other EUC CMaps: GB-EUC, GBpc-EUC, GBT-EUC, GBTpc-EUC, KSC-EUC, KSCpc-EUC.
constexpr std::array<RangeHex, 2> kEuc = {{{"00", "80"}, {"A141", "FEFE"}}};
// CNS-EUC adds four-byte plane codes.
constexpr std::array<RangeHex, 3> kCnsEuc = {{{"00", "80"}, {"A1A1", "FEFE"}, {"8EA1A1A1", "8EA1FEFE"}}};
// GBK-EUC, GBKp-EUC; GBK2K adds the four-byte GB 18030 codes.
constexpr std::array<RangeHex, 2> kGbk = {{{"00", "80"}, {"8140", "FEFE"}}};
constexpr std::array<RangeHex, 3> kGbk2k = {{{"00", "80"}, {"8140", "FEFE"}, {"81308130", "FE39FE39"}}};
// Big5 and its relatives: B5, B5pc, ETen-B5, ETenms-B5, HKscs-B5, HKdla-B5, ...
constexpr std::array<RangeHex, 2> kBig5 = {{{"00", "80"}, {"8140", "FEFE"}}};
// Unified Hangul Code: KSCms-UHC, KSCms-UHC-HW.
constexpr std::array<RangeHex, 2> kUhc = {{{"00", "80"}, {"8141", "FEFE"}}};
// ISO-2022 (7-bit two-byte) CMaps: H, V, Add, Ext, NWP, 78, Hojo, GB, GBT, KSC, CNS1, CNS2.
constexpr std::array<RangeHex, 1> kIso2022 = {{{"2121", "7E7E"}}};

constexpr std::array<std::string_view, 12> kIso2022Bases = {"",  "Add",  "Ext", "NWP", "78",   "Hojo",
                                                            "GB", "GBT", "KSC", "CNS1", "CNS2", "78ms"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
  }
  return out;
}

std::vector<cmap::CodespaceRange> ranges_of(std::span<const RangeHex> table) {
  std::vector<cmap::CodespaceRange> out;
  for (const RangeHex& r : table) out.push_back({hex_bytes(r.lo), hex_bytes(r.hi)});
  return out;
}

uint64_t code_key(size_t len, uint64_t value) { return (uint64_t{len} << 32) | value; }

bool in_range(const cmap::CodespaceRange& r, std::string_view bytes) {
  for (size_t i = 0; i < r.lo.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < static_cast<unsigned char>(r.lo[i]) || b > static_cast<unsigned char>(r.hi[i])) return false;
  }
  return true;
}

// The family's ranges and text form for a predefined name without its
// -H / -V suffix; nothing for a name outside the families.
std::optional<std::pair<std::vector<cmap::CodespaceRange>, CMapText>> family_of(std::string_view base) {
  using R = std::pair<std::vector<cmap::CodespaceRange>, CMapText>;
  if (base.starts_with("Uni")) {
    if (base.ends_with("-UCS2") || base.ends_with("-UCS2-HW")) return R{ranges_of(kUcs2), CMapText::kUcs2};
    if (base.ends_with("-UTF16")) return R{ranges_of(kUtf16), CMapText::kUtf16};
    if (base.ends_with("-UTF32")) return R{ranges_of(kUtf32), CMapText::kUtf32};
    if (base.ends_with("-UTF8")) return R{ranges_of(kUtf8), CMapText::kUtf8};
    return std::nullopt;
  }
  if (base.ends_with("-RKSJ")) return R{ranges_of(kRksj), CMapText::kNone};
  if (base == "EUC") return R{ranges_of(kJisEuc), CMapText::kNone};
  if (base == "CNS-EUC") return R{ranges_of(kCnsEuc), CMapText::kNone};
  if (base == "GBK2K") return R{ranges_of(kGbk2k), CMapText::kNone};
  if (base == "GBK-EUC" || base == "GBKp-EUC") return R{ranges_of(kGbk), CMapText::kNone};
  if (base.ends_with("-EUC")) return R{ranges_of(kEuc), CMapText::kNone};
  if (base == "B5" || base.ends_with("-B5") || base == "B5pc") return R{ranges_of(kBig5), CMapText::kNone};
  if (base == "KSCms-UHC" || base == "KSCms-UHC-HW") return R{ranges_of(kUhc), CMapText::kNone};
  if (std::find(kIso2022Bases.begin(), kIso2022Bases.end(), base) != kIso2022Bases.end()) {
    return R{ranges_of(kIso2022), CMapText::kNone};
  }
  return std::nullopt;
}

template <class T>
const T* token_at(const std::vector<cmap::Token>& t, size_t i) {
  return i < t.size() ? std::get_if<T>(&t[i]) : nullptr;
}

bool is_keyword(const std::vector<cmap::Token>& t, size_t i, std::string_view word) {
  const auto* k = token_at<cmap::KeywordToken>(t, i);
  return k != nullptr && k->text == word;
}

// Reader state of one embedded CMap.
struct EmbeddedReader {
  const std::vector<cmap::Token>& t;
  CidCMap out;
  std::vector<cmap::CodespaceRange> inherited;
  bool has_entries = false;
  uint64_t budget = kMaxCidMapEntries;

  void use_base(std::string_view name) {
    if (name == "Identity-H" || name == "Identity-V") {
      inherited = ranges_of(kUcs2);
      out.cids = CidSource::kIdentity;
      out.vertical = out.vertical || name.ends_with("-V");
      return;
    }
    if (auto base = predefined_cmap(name)) {
      inherited = base->codespace;
      out.text = base->text;
      out.vertical = out.vertical || base->vertical;
    }
  }

  size_t read_codespace(size_t i) {
    while (i < t.size() && !is_keyword(t, i, "endcodespacerange")) {
      const auto* lo = token_at<cmap::HexToken>(t, i);
      const auto* hi = token_at<cmap::HexToken>(t, i + 1);
      if (lo == nullptr || hi == nullptr) {
        ++i;
        continue;
      }
      if (lo->bytes.size() == hi->bytes.size() && !lo->bytes.empty() && lo->bytes.size() <= 4) {
        out.codespace.push_back({lo->bytes, hi->bytes});
      }
      i += 2;
    }
    return i + 1;
  }

  void map_code(size_t len, uint64_t value, uint64_t cid) {
    if (budget == 0) {
      out.cid_map_capped = true;
      return;
    }
    --budget;
    has_entries = true;
    out.code_to_cid[code_key(len, value)] = static_cast<uint32_t>(std::min<uint64_t>(cid, 0xFFFFFFFFu));
  }

  size_t read_cidrange(size_t i) {
    while (i < t.size() && !is_keyword(t, i, "endcidrange")) {
      const auto* lo = token_at<cmap::HexToken>(t, i);
      const auto* hi = token_at<cmap::HexToken>(t, i + 1);
      const auto* cid = token_at<cmap::IntegerToken>(t, i + 2);
      if (lo == nullptr || hi == nullptr || cid == nullptr) {
        ++i;
        continue;
      }
      const size_t n = lo->bytes.size();
      const uint64_t lo_v = cmap::code_value(lo->bytes);
      const uint64_t hi_v = cmap::code_value(hi->bytes);
      if (n == hi->bytes.size() && n >= 1 && n <= 4 && cid->value >= 0 && hi_v >= lo_v &&
          hi_v - lo_v < kMaxCidRangeCodes) {
        for (uint64_t c = lo_v; c <= hi_v && !out.cid_map_capped; ++c) {
          map_code(n, c, static_cast<uint64_t>(cid->value) + (c - lo_v));
        }
      }
      i += 3;
    }
    return i + 1;
  }

  size_t read_cidchar(size_t i) {
    while (i < t.size() && !is_keyword(t, i, "endcidchar")) {
      const auto* code = token_at<cmap::HexToken>(t, i);
      const auto* cid = token_at<cmap::IntegerToken>(t, i + 1);
      if (code == nullptr || cid == nullptr) {
        ++i;
        continue;
      }
      if (!code->bytes.empty() && code->bytes.size() <= 4 && cid->value >= 0) {
        map_code(code->bytes.size(), cmap::code_value(code->bytes), static_cast<uint64_t>(cid->value));
      }
      i += 2;
    }
    return i + 1;
  }

  void read_dictionary_entry(size_t i, const cmap::NameToken& key) {
    if (key.text == "CMapName") {
      if (const auto* v = token_at<cmap::NameToken>(t, i + 1)) out.name = v->text;
    } else if (key.text == "WMode") {
      if (const auto* v = token_at<cmap::IntegerToken>(t, i + 1)) out.vertical = v->value == 1;
    } else if (is_keyword(t, i + 1, "usecmap")) {
      use_base(key.text);
    }
  }

  std::optional<CidCMap> run() {
    size_t i = 0;
    while (i < t.size()) {
      if (is_keyword(t, i, "begincodespacerange")) {
        i = read_codespace(i + 1);
      } else if (is_keyword(t, i, "begincidrange")) {
        i = read_cidrange(i + 1);
      } else if (is_keyword(t, i, "begincidchar")) {
        i = read_cidchar(i + 1);
      } else {
        if (const auto* n = token_at<cmap::NameToken>(t, i)) read_dictionary_entry(i, *n);
        ++i;
      }
    }
    out.codespace.insert(out.codespace.end(), inherited.begin(), inherited.end());
    if (out.codespace.empty()) return std::nullopt;
    if (has_entries) {
      out.identity_fallback = out.cids == CidSource::kIdentity;
      out.cids = CidSource::kTable;
    } else if (inherited.empty()) {
      // No entries and no base: every code is the notdef glyph, CID 0.
      out.cids = CidSource::kTable;
    }
    return std::move(out);
  }
};

}  // namespace

size_t CidCMap::code_length_at(std::string_view bytes) const {
  if (bytes.empty()) return 1;
  size_t best = 0;
  for (const auto& r : codespace) {
    const size_t n = r.lo.size();
    if (n <= bytes.size() && (best == 0 || n < best) && in_range(r, bytes)) best = n;
  }
  if (best != 0) return best;
  const auto first = static_cast<unsigned char>(bytes[0]);
  size_t first_match = 0;
  size_t shortest = 0;
  for (const auto& r : codespace) {
    const size_t n = r.lo.size();
    if (shortest == 0 || n < shortest) shortest = n;
    if (first >= static_cast<unsigned char>(r.lo[0]) && first <= static_cast<unsigned char>(r.hi[0]) &&
        (first_match == 0 || n < first_match)) {
      first_match = n;
    }
  }
  size_t n = first_match != 0 ? first_match : (shortest != 0 ? shortest : 1);
  return std::clamp<size_t>(n, 1, bytes.size());
}

std::optional<uint32_t> CidCMap::cid_of(std::string_view code) const {
  switch (cids) {
    case CidSource::kUnknown: return std::nullopt;
    case CidSource::kIdentity: return static_cast<uint32_t>(cmap::code_value(code));
    case CidSource::kTable: break;
  }
  auto it = code_to_cid.find(code_key(code.size(), cmap::code_value(code)));
  if (it != code_to_cid.end()) return it->second;
  return identity_fallback ? static_cast<uint32_t>(cmap::code_value(code)) : 0u;
}

std::optional<CidCMap> predefined_cmap(std::string_view name) {
  std::string_view base;
  bool vertical = false;
  if (name == "H" || name == "V") {
    vertical = name == "V";
  } else if (name.size() > 2 && (name.ends_with("-H") || name.ends_with("-V"))) {
    vertical = name.ends_with("-V");
    base = name.substr(0, name.size() - 2);
  } else {
    return std::nullopt;
  }
  if (base.starts_with("Identity")) return std::nullopt;
  auto family = family_of(base);
  if (!family) return std::nullopt;
  CidCMap out;
  out.name = std::string(name);
  out.codespace = std::move(family->first);
  out.text = family->second;
  out.cids = CidSource::kUnknown;
  out.vertical = vertical;
  return out;
}

std::optional<CidCMap> read_embedded_cmap(std::string_view bytes) {
  const std::vector<cmap::Token> tokens = cmap::tokenize(bytes);
  EmbeddedReader reader{tokens, {}, {}, false, kMaxCidMapEntries};
  return reader.run();
}

}  // namespace velmora::pdf::fonts
