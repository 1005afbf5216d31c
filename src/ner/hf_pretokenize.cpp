/*
 * Cuts normalised text into smaller pieces as the pre-tokeniser JSON asks. The builder turns the
 * JSON into one object or a nested sequence of them, and running it rewrites a list of splits in
 * place. Each splitter hands a cutting function to split_all, which applies it to the splits that
 * have no tokens yet and carries the others over. Pieces stay NormalizedText, so they keep their
 * link to the original bytes, and later steps in a sequence see what earlier ones produced.
 */
#include "ner/hf_pretokenize.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "ner/hf_json.h"
#include "ner/hf_normalize.h"

namespace velmora::ner::hf {

// Expects ranges in text order that touch each other, since merging just moves the end of the last
// output range. The examples below use "a--b", with each dash a match of its own.
std::vector<std::pair<size_t, size_t>> combine_pieces(
    const std::vector<std::pair<std::pair<size_t, size_t>, bool>>& pieces, Delimiter how) {
  std::vector<std::pair<size_t, size_t>> out;
  bool previous_match = false;
  for (const auto& [range, is_match] : pieces) {
    switch (how) {
      case Delimiter::kRemoved:
        // Gives "a" and "b"; the dashes vanish.
        if (!is_match) out.push_back(range);
        break;
      case Delimiter::kIsolated:
        out.push_back(range);
        break;
      case Delimiter::kMergedWithPrevious:
        // Gives "a-", "-", "b": the first dash joins the text before it, while the second follows
        // a match and stands alone. A match at the very start has nothing to join and is pushed.
        if (is_match && !previous_match && !out.empty()) {
          out.back().second = range.second;
        } else {
          out.push_back(range);
        }
        break;
      case Delimiter::kMergedWithNext:
        if (is_match && !previous_match) {
          out.push_back(range);
        } else if (!out.empty()) {
          out.back().second = range.second;
        } else {
          out.push_back(range);
        }
        break;
      case Delimiter::kContiguous:
        // Gives "a", "--", "b". previous_match starts as false, so a first range that is no match
        // looks like a continuation; the empty test makes it open a new range instead.
        if (is_match == previous_match && !out.empty()) {
          out.back().second = range.second;
        } else {
          out.push_back(range);
        }
        break;
    }
    previous_match = is_match;
  }
  return out;
}

namespace {

// Replaces the list by the pieces `cut` returns, in order. `cut` gets the text by mutable
// reference and may edit it or move it away, because the old split is discarded afterwards.
template <class F>
void split_all(std::vector<Split>& splits, F cut) {
  std::vector<Split> out;
  out.reserve(splits.size() * 2);
  for (Split& s : splits) {
    if (s.tokens) {
      out.push_back(std::move(s));
      continue;
    }
    for (NormalizedText& piece : cut(s.text)) {
      // Empty pieces are dropped here, so cutters need not filter them, and a text that is cut
      // away completely leaves no split behind.
      if (!piece.empty()) out.push_back(Split{std::move(piece), std::nullopt});
    }
  }
  splits = std::move(out);
}

// Word characters as Oniguruma's Unicode \w sees them (letters, marks, decimal digits,
// connector punctuation).
bool is_word(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  // Alphabetic alone is too narrow: the combining accent U+0301 is not in it, so a decomposed "é"
  // would break in two. The masks also admit "7" and "_", while "²" is neither a letter nor a
  // decimal digit and stays out.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_JOIN_CONTROL);
}

// The second pass works on the result of the first: "Hi, you" becomes "Hi," and "you", then "Hi",
// "," and "you".
class BertPre final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [](const NormalizedText& t) {
      return split_on(t, is_whitespace, Delimiter::kRemoved);
    });
    split_all(splits, [](const NormalizedText& t) {
      return split_on(t, is_punctuation, Delimiter::kIsolated);
    });
  }
};

// Punctuation stays attached to its word: "Hi, you" gives "Hi," and "you".
class WhitespaceSplitPre final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [](const NormalizedText& t) {
      return split_on(t, is_whitespace, Delimiter::kRemoved);
    });
  }
};

// `\w+|[^\w\s]+`: runs of word characters and runs of other non-space characters.
class WhitespacePre final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [](const NormalizedText& t) {
      std::vector<NormalizedText> out;
      const std::string& s = t.text();
      // Both are byte offsets, as slice expects, so `i` advances by the encoded size of each
      // character and not by one.
      size_t i = 0, start = 0;
      int kind = 0;  // 0 space, 1 word, 2 other
      for (char32_t c : scalars(s)) {
        int k = is_whitespace(c) ? 0 : is_word(c) ? 1 : 2;
        // A run is closed when the kind changes, and runs of space are skipped. In "ab, c" the
        // comma closes (0, 2), the space closes (2, 3), and "c" opens a run at 4.
        if (k != kind) {
          if (kind != 0 && i > start) out.push_back(t.slice(start, i));
          start = i;
          kind = k;
        }
        i += utf8_size(c);
      }
      // The last run has no change after it to close it; here that adds (4, 5).
      if (kind != 0 && i > start) out.push_back(t.slice(start, i));
      return out;
    });
  }
};

class PunctuationPre final : public PreTokenizer {
 public:
  Delimiter how = Delimiter::kIsolated;
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [this](const NormalizedText& t) { return split_on(t, is_punctuation, how); });
  }
};

class DigitsPre final : public PreTokenizer {
 public:
  bool individual = false;
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [this](const NormalizedText& t) {
      // With "a12", isolated digits give "a", "1", "2" and contiguous ones give "a", "12". The
      // test covers more than 0-9: "½" counts as numeric too.
      return split_on(t, is_numeric, individual ? Delimiter::kIsolated : Delimiter::kContiguous);
    });
  }
};

enum class Prepend { kAlways, kFirst, kNever };

// Makes spaces visible as a marker character before cutting: with the default settings "a b" is
// first rewritten to "▁a▁b".
class MetaspacePre final : public PreTokenizer {
 public:
  char32_t replacement = U'\u2581';
  // The UTF-8 form of `replacement`. The two must change together, since the text is edited with
  // this one and cut with the other; make_metaspace sets both.
  std::string rep;
  Prepend prepend = Prepend::kAlways;
  bool split = true;
  void pre_tokenize(std::vector<Split>& splits) const override {
    split_all(splits, [this](NormalizedText& t) {
      std::vector<std::pair<size_t, size_t>> spaces;
      // Looks for U+0020 alone; tabs and other white space stay as they are. The ranges come out
      // sorted and disjoint, as replace_ranges requires.
      for (size_t i = t.text().find(' '); i != std::string::npos; i = t.text().find(' ', i + 1)) {
        spaces.emplace_back(i, i + 1);
      }
      if (!spaces.empty()) t.replace_ranges(spaces, rep);
      // Tested after the replacement, so a text that began with a space already has its marker and
      // does not get a second one.
      const bool starts = t.text().starts_with(rep);
      // kFirst goes by the position in the original input, not in the list. If "a b" was split on
      // spaces earlier, "a" has shift 0 and gets the marker, while "b" has shift 2 and does not.
      if (!starts && (prepend == Prepend::kAlways ||
                      (prepend == Prepend::kFirst && t.original_shift() == 0))) {
        t.prepend(rep);
      }
      if (!split) return std::vector<NormalizedText>{std::move(t)};
      const char32_t r = replacement;
      return split_on(
          t, [r](char32_t c) { return c == r; }, Delimiter::kMergedWithNext);
    });
  }
};

// Order matters, as each part cuts the splits left by the one before. The parts are called without
// a null check, so the builder must not store a null one.
class SequencePre final : public PreTokenizer {
 public:
  std::vector<std::unique_ptr<PreTokenizer>> parts;
  void pre_tokenize(std::vector<Split>& splits) const override {
    for (const auto& p : parts) p->pre_tokenize(splits);
  }
};

// Nested sequences in real files are one level deep; this bounds the recursion of the builder.
constexpr int kMaxPreTokenizerNesting = 16;

std::expected<Delimiter, std::string> parse_behavior(const nlohmann::json& desc,
                                                     std::string_view who) {
  auto b = json_string_or(desc, "behavior", "Isolated", who);
  if (!b) return std::unexpected(b.error());
  if (*b == "Removed") return Delimiter::kRemoved;
  if (*b == "Isolated") return Delimiter::kIsolated;
  if (*b == "MergedWithPrevious") return Delimiter::kMergedWithPrevious;
  if (*b == "MergedWithNext") return Delimiter::kMergedWithNext;
  if (*b == "Contiguous") return Delimiter::kContiguous;
  return std::unexpected(fmt::format("{}: unknown behavior \"{}\"", who, *b));
}

std::expected<std::unique_ptr<PreTokenizer>, std::string> make_metaspace(
    const nlohmann::json& desc) {
  auto m = std::make_unique<MetaspacePre>();
  auto rep = json_string_or(desc, "replacement", "\u2581", "Metaspace");
  if (!rep) return std::unexpected(rep.error());
  // Counts characters, not bytes: the default U+2581 is one character in three bytes.
  const std::vector<char32_t> chars = scalars(*rep);
  if (chars.size() != 1) return std::unexpected("Metaspace: \"replacement\" must be one character");
  m->replacement = chars[0];
  m->rep = *rep;
  auto split = json_bool(desc, "split", true, "Metaspace");
  if (!split) return std::unexpected(split.error());
  m->split = *split;
  // Stays empty until a key sets it, so that add_prefix_space = true can tell a given scheme from
  // an absent one.
  std::optional<Prepend> scheme;
  if (auto it = desc.find("prepend_scheme"); it != desc.end() && !it->is_null()) {
    const std::string s = it->is_string() ? it->get<std::string>() : std::string();
    if (s == "always")
      scheme = Prepend::kAlways;
    else if (s == "first")
      scheme = Prepend::kFirst;
    else if (s == "never")
      scheme = Prepend::kNever;
    else
      return std::unexpected(
          "Metaspace: \"prepend_scheme\" must be \"always\", \"first\" or \"never\"");
  }
  // The older files say add_prefix_space instead: false means never, true keeps a given scheme.
  auto aps = desc.find("add_prefix_space");
  // Read after prepend_scheme because false overrides it: "first" together with false ends as
  // kNever. A null counts as absent for both keys.
  if (aps != desc.end() && !aps->is_null()) {
    if (!aps->is_boolean())
      return std::unexpected("Metaspace: \"add_prefix_space\" must be true or false");
    if (!aps->get<bool>())
      scheme = Prepend::kNever;
    else if (!scheme)
      scheme = Prepend::kAlways;
  }
  m->prepend = scheme.value_or(Prepend::kAlways);
  return m;
}

std::expected<std::unique_ptr<PreTokenizer>, std::string> build_pre_tokenizer(const nlohmann::json& desc,
                                                               int depth) {
  if (desc.is_null()) return nullptr;
  // The outermost object has depth 0, so depth 16 is still accepted and 17 is refused.
  if (depth > kMaxPreTokenizerNesting) return std::unexpected("pre_tokenizer: sequences nested too deeply");
  auto type = json_type(desc, "pre_tokenizer");
  if (!type) return std::unexpected(type.error());
  const std::string& t = *type;
  if (t == "BertPreTokenizer") return std::make_unique<BertPre>();
  if (t == "Metaspace") return make_metaspace(desc);
  if (t == "Whitespace") return std::make_unique<WhitespacePre>();
  if (t == "WhitespaceSplit") return std::make_unique<WhitespaceSplitPre>();
  if (t == "Punctuation") {
    auto p = std::make_unique<PunctuationPre>();
    auto how = parse_behavior(desc, "Punctuation");
    if (!how) return std::unexpected(how.error());
    p->how = *how;
    return p;
  }
  if (t == "Digits") {
    auto d = std::make_unique<DigitsPre>();
    auto ind = json_bool(desc, "individual_digits", false, "Digits");
    if (!ind) return std::unexpected(ind.error());
    d->individual = *ind;
    return d;
  }
  if (t == "Sequence") {
    auto list = desc.find("pretokenizers");
    if (list == desc.end() || !list->is_array())
      return std::unexpected("Sequence: \"pretokenizers\" must be a list");
    auto s = std::make_unique<SequencePre>();
    for (const auto& item : *list) {
      auto part = build_pre_tokenizer(item, depth + 1);
      if (!part) return std::unexpected(part.error());
      // A null item builds to nullptr and is skipped, which keeps the parts free of null pointers.
      // An empty list gives a sequence that leaves the splits unchanged.
      if (*part) s->parts.push_back(std::move(*part));
    }
    return s;
  }
  return std::unexpected(fmt::format("unsupported pre_tokenizer type \"{}\"", t));
}

}  // namespace

std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(
    const nlohmann::json& desc) {
  return build_pre_tokenizer(desc, 0);
}

}  // namespace velmora::ner::hf
