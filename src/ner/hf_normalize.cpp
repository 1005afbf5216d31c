/*
 * Classifies characters and builds the normalisers a JSON description asks for. make_normalizer
 * picks an object by type, recursing into sequences, and that object then edits a NormalizedText
 * in place. Steps that change the number of characters hand over a list of Change entries, where 0
 * takes the place of a source character, 1 marks an inserted one and a negative value absorbs
 * further source characters.
 */
#include "ner/hf_normalize.h"

#include <algorithm>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "ner/hf_charsmap.h"
#include "ner/hf_json.h"
#include "ner/hf_regex.h"
#include "types/unicode.h"

namespace velmora::ner::hf {

bool is_whitespace(char32_t c) { return types::is_unicode_space(c); }

bool is_punctuation(char32_t c) {
  // All ASCII symbols count, also those Unicode does not class as punctuation, such as $, + and ^.
  if (c < 0x80)
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alnum(char32_t c) { return types::is_alphanumeric(c); }

namespace {

// Takes all three mark categories, while is_nonspacing_mark takes only one: the spacing vowel sign
// U+093E is a mark here and not there.
bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool is_nonspacing_mark(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

// Cc, Cf, Cn, Co and Cs: what BERT's cleaning removes (tab, LF and CR are white space there).
bool is_other(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// The CJK blocks BERT pads with spaces (the reference's list, gaps included).
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Full lower-case mapping of one character on its own (no context, as the reference maps).
void lower_one(char32_t c, std::vector<char32_t>& out) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  // A failed mapping keeps the character as it was. The returned length can exceed the buffer, so
  // it is checked before dst is read.
  if (U_FAILURE(status) || m > 8) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 cp;
    U16_NEXT(dst, i, m, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

void lowercase(NormalizedText& t) { t.map_many(lower_one); }

enum class Form { kNfc, kNfd, kNfkc, kNfkd };

// Decomposes each character on its own (the first character of a decomposition replaces it, the
// rest are inserted), puts runs of combining marks in canonical order (a mark keeps its change
// value as it moves), then, for the composed forms, folds marks into their starter: the starter
// then stands for every character it absorbed. This is how the reference's alignment-tracking
// normaliser assigns ranges.
std::expected<void, std::string> unicode_form(NormalizedText& t, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const bool compat = form == Form::kNfkc || form == Form::kNfkd;
  const bool compose = form == Form::kNfc || form == Form::kNfkc;
  const icu::Normalizer2* decomp =
      compat ? icu::Normalizer2::getNFKDInstance(status) : icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !decomp || !nfc)
    return std::unexpected("Unicode normalisation data is missing");
  std::vector<Change> d;
  for (char32_t c : scalars(t.text())) {
    icu::UnicodeString one;
    one.append(static_cast<UChar32>(c));
    icu::UnicodeString res = decomp->normalize(one, status);
    if (U_FAILURE(status)) return std::unexpected("Unicode normalisation failed");
    bool first = true;
    for (int32_t k = 0; k < res.length();) {
      UChar32 cp = res.char32At(k);
      // U+00E9 gives e with change 0 and U+0301 with change 1: the first stands in the source
      // character's place and the second counts as inserted.
      d.push_back({static_cast<char32_t>(cp), first ? int32_t{0} : int32_t{1}});
      first = false;
      k += U16_LENGTH(cp);
    }
  }
  auto ccc = [nfc](char32_t c) { return nfc->getCombiningClass(static_cast<UChar32>(c)); };
  // Only runs of marks between characters of class 0 are sorted, and stably, since the order of
  // marks of equal class carries meaning. U+0301 (class 230) followed by U+0323 (class 220) swaps.
  for (size_t i = 0; i < d.size();) {
    if (ccc(d[i].c) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < d.size() && ccc(d[j].c) != 0) ++j;
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(j),
                     [&ccc](const Change& a, const Change& b) { return ccc(a.c) < ccc(b.c); });
    i = j;
  }
  if (!compose) {
    t.transform(d, 0);
    return {};
  }
  std::vector<Change> out;
  out.reserve(d.size());
  std::optional<size_t> starter;
  int last_ccc = 0;  // class of the last character kept after the starter, 0 when adjacent
  for (const Change& ch : d) {
    const int cc = ccc(ch.c);
    // A character may join the starter when nothing kept lies between them, or when the last kept
    // mark has a lower class. The first case also lets class 0 characters join, which is how
    // Hangul vowels and finals fold into a syllable; in the second, a kept mark of equal or higher
    // class blocks the way.
    if (starter && (out.size() == *starter + 1 ? true : (last_ccc != 0 && last_ccc < cc))) {
      UChar32 composed =
          nfc->composePair(static_cast<UChar32>(out[*starter].c), static_cast<UChar32>(ch.c));
      if (composed >= 0) {
        out[*starter].c = static_cast<char32_t>(composed);
        // For a U+00E9 split above this is 0 + 1 - 1 = 0, one character for one. When e and U+0301
        // were separate in the text it is 0 + 0 - 1 = -1: the result covers one source character
        // more.
        out[*starter].change += ch.change - 1;
        continue;
      }
    }
    if (cc == 0) {
      starter = out.size();
      last_ccc = 0;
    } else {
      last_ccc = cc;
    }
    out.push_back(ch);
  }
  t.transform(out, 0);
  return {};
}

// Runs up to four steps in a fixed order, each on the result of the one before. make_bert
// overwrites all four initial values.
class BertNorm final : public Normalizer {
 public:
  bool clean = true, cjk = true, strip = false, lower = true;
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    if (clean) {
      // Tab, LF and CR are control characters, so they are exempted here and turned into spaces by
      // the map that follows. U+FFFD needs naming because its category is a symbol, which is_other
      // does not cover.
      t.filter([](char32_t c) {
        return !(c == 0 || c == 0xFFFD || (c != '\t' && c != '\n' && c != '\r' && is_other(c)));
      });
      t.map([](char32_t c) {
        return (c == '\t' || c == '\n' || c == '\r' || is_whitespace(c)) ? U' ' : c;
      });
    }
    if (cjk) {
      std::vector<Change> out;
      for (char32_t c : scalars(t.text())) {
        if (is_cjk(c)) {
          // The leading space takes the source character's place, and the character and the
          // trailing space count as inserted, so one source character yields three. Two neighbours
          // end up with two spaces between them.
          out.push_back({U' ', 0});
          out.push_back({c, 1});
          out.push_back({U' ', 1});
        } else {
          out.push_back({c, 0});
        }
      }
      t.transform(out, 0);
    }
    if (strip) {
      // Decomposing first separates accents from letters: U+00E9 becomes e and U+0301, and the
      // filter drops the latter. The text stays decomposed afterwards, which also leaves Hangul
      // syllables as single jamo.
      if (auto r = unicode_form(t, Form::kNfd); !r) return r;
      t.filter([](char32_t c) { return !is_nonspacing_mark(c); });
    }
    if (lower) lowercase(t);
    return {};
  }
};

class PrecompiledNorm final : public Normalizer {
 public:
  explicit PrecompiledNorm(CharsMap m) : map_(std::move(m)) {}
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    return map_.normalize(t);
  }

 private:
  CharsMap map_;
};

class FormNorm final : public Normalizer {
 public:
  explicit FormNorm(Form f) : form_(f) {}
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    return unicode_form(t, form_);
  }

 private:
  Form form_;
};

class LowerNorm final : public Normalizer {
 public:
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    lowercase(t);
    return {};
  }
};

// Drops marks that stand as characters of their own. A precomposed U+00E9 passes unchanged, so its
// accent goes only when a decomposing form ran earlier in the sequence.
class StripAccentsNorm final : public Normalizer {
 public:
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    t.filter([](char32_t c) { return !is_mark(c); });
    return {};
  }
};

class StripNorm final : public Normalizer {
 public:
  bool left = true, right = true;
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    t.strip(left, right);
    return {};
  }
};

class PrependNorm final : public Normalizer {
 public:
  std::string prefix;
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    t.prepend(prefix);
    return {};
  }
};

// Collects all ranges from the unchanged text and replaces them in one call, because each single
// edit could shift the offsets of the later ones.
class ReplaceNorm final : public Normalizer {
 public:
  std::string literal;  // used when `regex` is empty
  std::optional<Regex> regex;
  std::string content;
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    std::vector<std::pair<size_t, size_t>> ranges;
    if (regex) {
      auto r = regex->find_all(t.text());
      if (!r) return std::unexpected(r.error());
      ranges = std::move(*r);
    } else if (!literal.empty()) {
      // The search resumes after a match, so ranges do not overlap: "aa" in "aaa" gives only 0 to
      // 2. An empty literal is kept out above, as it would match at the same place forever.
      for (size_t at = t.text().find(literal); at != std::string::npos;
           at = t.text().find(literal, at + literal.size())) {
        ranges.emplace_back(at, at + literal.size());
      }
    }
    if (!ranges.empty()) t.replace_ranges(ranges, content);
    return {};
  }
};

// Runs the parts in list order, each on the text the previous one left. After a failure the text
// keeps the edits of the parts that already ran.
class SequenceNorm final : public Normalizer {
 public:
  std::vector<std::unique_ptr<Normalizer>> parts;
  std::expected<void, std::string> normalize(NormalizedText& t) const override {
    for (const auto& p : parts) {
      if (auto r = p->normalize(t); !r) return r;
    }
    return {};
  }
};

// Nested sequences in real files are one level deep; this bounds the recursion of the builder.
constexpr int kMaxNormalizerNesting = 16;

// Declared early because make_sequence and build_normalizer call each other.
std::expected<std::unique_ptr<Normalizer>, std::string> build_normalizer(const nlohmann::json& desc, int depth);

std::expected<std::unique_ptr<Normalizer>, std::string> make_replace(const nlohmann::json& desc) {
  auto n = std::make_unique<ReplaceNorm>();
  auto content = json_string(desc, "content", "Replace");
  if (!content) return std::unexpected(content.error());
  n->content = *content;
  auto pat = desc.find("pattern");
  if (pat == desc.end() || !pat->is_object())
    return std::unexpected("Replace: \"pattern\" must be an object");
  // "String" is tried first and wins when both are given. The regex is compiled while loading, so
  // a bad pattern fails here and not at the first text.
  if (auto s = pat->find("String"); s != pat->end() && s->is_string()) {
    n->literal = s->get<std::string>();
  } else if (auto re = pat->find("Regex"); re != pat->end() && re->is_string()) {
    auto compiled = Regex::compile(re->get<std::string>());
    if (!compiled) return std::unexpected("Replace: " + compiled.error());
    n->regex = std::move(*compiled);
  } else {
    return std::unexpected("Replace: \"pattern\" needs \"String\" or \"Regex\"");
  }
  return n;
}

std::expected<std::unique_ptr<Normalizer>, std::string> make_bert(const nlohmann::json& desc) {
  auto n = std::make_unique<BertNorm>();
  auto flag = [&](const char* key, bool def) {
    return json_bool(desc, key, def, "BertNormalizer");
  };
  auto clean = flag("clean_text", true);
  auto cjk = flag("handle_chinese_chars", true);
  auto lower = flag("lowercase", true);
  if (!clean) return std::unexpected(clean.error());
  if (!cjk) return std::unexpected(cjk.error());
  if (!lower) return std::unexpected(lower.error());
  n->clean = *clean;
  n->cjk = *cjk;
  n->lower = *lower;
  // A null strip_accents follows lowercase.
  auto strip = json_bool(desc, "strip_accents", n->lower, "BertNormalizer");
  if (!strip) return std::unexpected(strip.error());
  n->strip = *strip;
  return n;
}

// The table is decoded and parsed once, at build time, so one that does not fit its header is
// refused before any text is seen. An index outside the blob shows only in lookup, when normalize
// runs.
std::expected<std::unique_ptr<Normalizer>, std::string> make_precompiled(
    const nlohmann::json& desc) {
  auto b64 = json_string(desc, "precompiled_charsmap", "Precompiled");
  if (!b64) return std::unexpected(b64.error());
  auto raw = base64_decode(*b64);
  if (!raw) return std::unexpected("Precompiled: precompiled_charsmap: " + raw.error());
  auto map = CharsMap::parse(*raw);
  if (!map) return std::unexpected("Precompiled: " + map.error());
  return std::make_unique<PrecompiledNorm>(std::move(*map));
}

std::expected<std::unique_ptr<Normalizer>, std::string> make_sequence(const nlohmann::json& desc,
                                                                      int depth) {
  auto list = desc.find("normalizers");
  if (list == desc.end() || !list->is_array())
    return std::unexpected("Sequence: \"normalizers\" must be a list");
  auto n = std::make_unique<SequenceNorm>();
  for (const auto& item : *list) {
    auto part = build_normalizer(item, depth + 1);
    if (!part) return std::unexpected(part.error());
    // A null entry builds a null pointer, which is left out, so normalize can call every part
    // without a test. An empty list gives a normaliser that changes nothing.
    if (*part) n->parts.push_back(std::move(*part));
  }
  return n;
}

// Picks the normaliser by its "type". A null description succeeds with a null pointer, meaning
// that the text is not normalised, so callers must test the result for both an error and null.
std::expected<std::unique_ptr<Normalizer>, std::string> build_normalizer(const nlohmann::json& desc,
                                                             int depth) {
  if (desc.is_null()) return nullptr;
  // The outermost description has depth 0 and each sequence adds one, so depth 16 is still built
  // and 17 is refused.
  if (depth > kMaxNormalizerNesting) return std::unexpected("normalizer: sequences nested too deeply");
  auto type = json_type(desc, "normalizer");
  if (!type) return std::unexpected(type.error());
  const std::string& t = *type;
  if (t == "BertNormalizer") return make_bert(desc);
  if (t == "Precompiled") return make_precompiled(desc);
  if (t == "Replace") return make_replace(desc);
  if (t == "Sequence") return make_sequence(desc, depth);
  if (t == "NFC") return std::make_unique<FormNorm>(Form::kNfc);
  if (t == "NFD") return std::make_unique<FormNorm>(Form::kNfd);
  if (t == "NFKC") return std::make_unique<FormNorm>(Form::kNfkc);
  if (t == "NFKD") return std::make_unique<FormNorm>(Form::kNfkd);
  if (t == "Lowercase") return std::make_unique<LowerNorm>();
  if (t == "StripAccents") return std::make_unique<StripAccentsNorm>();
  if (t == "Strip") {
    auto n = std::make_unique<StripNorm>();
    auto l = json_bool(desc, "strip_left", true, "Strip");
    auto r = json_bool(desc, "strip_right", true, "Strip");
    if (!l) return std::unexpected(l.error());
    if (!r) return std::unexpected(r.error());
    n->left = *l;
    n->right = *r;
    return n;
  }
  if (t == "Prepend") {
    auto n = std::make_unique<PrependNorm>();
    auto p = json_string(desc, "prepend", "Prepend");
    if (!p) return std::unexpected(p.error());
    n->prefix = *p;
    return n;
  }
  // An unknown type is an error, because skipping it would quietly give the model other text than
  // the description asks for.
  return std::unexpected(fmt::format("unsupported normalizer type \"{}\"", t));
}

}  // namespace

std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(
    const nlohmann::json& desc) {
  return build_normalizer(desc, 0);
}

}  // namespace velmora::ner::hf
