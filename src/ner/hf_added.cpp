/*
 * Cuts literal added tokens out of text pieces. build reads the list, settles each token's id and
 * search pattern, and sorts the patterns into a raw and a normalised set. split_raw searches the
 * first set and must run before normalize_and_split, which rewrites the pieces still without
 * tokens and then searches the second. Both go through split_with, which passes on pieces that
 * already hold tokens, so an earlier cut is final.
 */
#include "ner/hf_added.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/hf_json.h"
#include "types/utf8.h"

namespace velmora::ner::hf {
namespace {

bool is_word_char(char32_t c) { return is_alnum(c) || c == U'_'; }

// Walks back over continuation bytes to the lead byte of the last character; gives 0 when there is
// none.
char32_t last_char(std::string_view s) {
  size_t i = s.size();
  while (i > 0 && types::is_utf8_continuation(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == 0) return 0;
  return scalars(s.substr(i - 1))[0];
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  return scalars(
      s.substr(0, std::min(s.size(), utf8_lead_size(static_cast<unsigned char>(s[0])))))[0];
}

// Start of the run of White_Space that ends `s` (s.size() when none).
size_t space_run_start(std::string_view s) {
  size_t at = s.size();
  while (at > 0) {
    size_t i = at - 1;
    while (i > 0 && types::is_utf8_continuation(static_cast<unsigned char>(s[i]))) --i;
    if (!is_whitespace(scalars(s.substr(i, at - i))[0])) break;
    at = i;
  }
  return at;
}

// Length of the run of White_Space that starts `s`.
size_t space_run_length(std::string_view s) {
  size_t at = 0;
  while (at < s.size()) {
    size_t n = std::min(utf8_lead_size(static_cast<unsigned char>(s[at])), s.size() - at);
    if (!is_whitespace(scalars(s.substr(at, n))[0])) break;
    at += n;
  }
  return at;
}

}  // namespace

std::expected<AddedVocabulary, std::string> AddedVocabulary::build(const nlohmann::json& list,
                                                                   const Model& model,
                                                                   const Normalizer* normalizer) {
  AddedVocabulary v;
  if (list.is_null()) return v;
  if (!list.is_array()) return std::unexpected("added_tokens: expected a list");
  std::unordered_map<std::string, uint32_t> known;
  std::optional<uint32_t> max_id;
  for (const auto& item : list) {
    if (!item.is_object()) return std::unexpected("added_tokens: each entry must be an object");
    auto content = json_string(item, "content", "added_tokens");
    if (!content) return std::unexpected(content.error());
    AddedToken t;
    t.content = *content;
    auto sw = json_bool(item, "single_word", false, "added_tokens");
    auto ls = json_bool(item, "lstrip", false, "added_tokens");
    auto rs = json_bool(item, "rstrip", false, "added_tokens");
    auto special = json_bool(item, "special", false, "added_tokens");
    if (!sw || !ls || !rs || !special)
      return std::unexpected("added_tokens: flags must be true or false");
    // The default depends on "special": a special token is searched in the raw text unless the
    // entry says otherwise.
    auto norm = json_bool(item, "normalized", !*special, "added_tokens");
    if (!norm) return std::unexpected(norm.error());
    t.single_word = *sw;
    t.lstrip = *ls;
    t.rstrip = *rs;
    t.normalized = *norm;
    // The first entry for a content wins. Skipping before an id is given means an empty or
    // repeated entry uses up no number.
    if (t.content.empty() || known.contains(t.content)) continue;
    if (auto id = model.token_to_id(t.content)) {
      t.id = *id;
    } else {
      const auto size = static_cast<uint32_t>(model.vocab_size());
      // At the highest 32-bit value, adding one would wrap round to id 0.
      if (max_id && *max_id == std::numeric_limits<uint32_t>::max()) {
        return std::unexpected(std::string("added_tokens: no token id left for \"") + t.content + "\"");
      }
      // With a vocabulary of 100, the first unknown content gets 100 and the next 101. If the
      // model knew the earlier ones, say as 5, the highest id is below the size and numbering
      // still starts at 100.
      t.id = (max_id && (*max_id >= size || size == 0)) ? *max_id + 1 : size;
    }
    known.emplace(t.content, t.id);
    max_id = max_id ? std::max(*max_id, t.id) : t.id;
    t.pattern = t.content;
    if (t.normalized && normalizer) {
      NormalizedText n(t.content);
      if (auto r = normalizer->normalize(n); !r)
        return std::unexpected("added_tokens: " + r.error());
      t.pattern = n.text();
    }
    v.tokens_.push_back(std::move(t));
  }
  for (size_t i = 0; i < v.tokens_.size(); ++i) {
    // Normalising can leave nothing of a content. Such a token keeps its id but joins neither
    // search set, since an empty pattern would match everywhere and has no first byte.
    if (v.tokens_[i].pattern.empty()) continue;
    (v.tokens_[i].normalized ? v.normalized_ : v.raw_).push_back(i);
    (v.tokens_[i].normalized ? v.norm_first_
                             : v.raw_first_)[static_cast<unsigned char>(v.tokens_[i].pattern[0])] =
        true;
  }
  auto longest_first = [&v](size_t a, size_t b) {
    return v.tokens_[a].pattern.size() > v.tokens_[b].pattern.size();
  };
  // split_with takes the first pattern that fits, so this order is what makes the match the
  // longest. Equal lengths keep the order of the list.
  std::stable_sort(v.raw_.begin(), v.raw_.end(), longest_first);
  std::stable_sort(v.normalized_.begin(), v.normalized_.end(), longest_first);
  return v;
}

void AddedVocabulary::split_with(std::vector<Split>& splits, const std::vector<size_t>& set,
                                 const std::array<bool, 256>& first) const {
  if (set.empty()) return;
  std::vector<Split> out;
  for (Split& sp : splits) {
    if (sp.tokens) {
      out.push_back(std::move(sp));
      continue;
    }
    const std::string& s = sp.text.text();
    // Leftmost-longest scan; like the reference's matcher, the search resumes after a match even
    // when the match is then rejected by single_word.
    struct Cut {
      size_t begin, end;
      const AddedToken* token;
    };
    std::vector<Cut> cuts;
    size_t start_offset = 0;
    for (size_t i = 0; i < s.size();) {
      const AddedToken* hit = nullptr;
      // A cheap test that spares the pattern loop wherever no pattern of this set starts with the
      // byte.
      if (!first[static_cast<unsigned char>(s[i])]) {
        ++i;
        continue;
      }
      for (size_t k : set) {
        const AddedToken& t = tokens_[k];
        if (s.compare(i, t.pattern.size(), t.pattern) == 0 && i + t.pattern.size() <= s.size()) {
          hit = &t;
          break;
        }
      }
      if (!hit) {
        ++i;
        continue;
      }
      size_t begin = i, end = i + hit->pattern.size();
      i = end;
      // single_word looks at the neighbours of the pattern itself, before stripping widens the
      // cut: "cat" is refused in "cats" and taken in "cat, ".
      if (hit->single_word) {
        const bool space_before =
            begin == 0 || !is_word_char(last_char(std::string_view(s).substr(0, begin)));
        const bool space_after =
            end == s.size() || !is_word_char(first_char(std::string_view(s).substr(end)));
        if (!space_before || !space_after) continue;
      }
      // The cut takes in the white space before it, but not what the previous cut already took. In
      // "a  <m>" the pattern starts at 3 and the white space at 1, so the cut becomes 1 to 6.
      if (hit->lstrip)
        begin = std::max(space_run_start(std::string_view(s).substr(0, begin)), start_offset);
      if (hit->rstrip) end += space_run_length(std::string_view(s).substr(end));
      cuts.push_back({begin, end, hit});
      start_offset = end;
    }
    if (cuts.empty()) {
      out.push_back(std::move(sp));
      continue;
    }
    size_t last = 0;
    auto push_text = [&](size_t b, size_t e) {
      if (e > b) out.push_back(Split{sp.text.slice(b, e), std::nullopt});
    };
    for (const Cut& c : cuts) {
      if (last < c.begin) push_text(last, c.begin);
      NormalizedText piece = sp.text.slice(c.begin, c.end);
      std::string value = piece.text();
      // Read before the move below: the braces evaluate left to right, so value.size() there would
      // see a moved-from string.
      const size_t len = value.size();
      if (!piece.empty())
        out.push_back(Split{std::move(piece),
                            std::vector<Token>{Token{c.token->id, std::move(value), 0, len}}});
      last = c.end;
    }
    if (last < s.size()) push_text(last, s.size());
  }
  splits = std::move(out);
}

void AddedVocabulary::split_raw(std::vector<Split>& splits) const {
  split_with(splits, raw_, raw_first_);
}

std::expected<void, std::string> AddedVocabulary::normalize_and_split(
    std::vector<Split>& splits, const Normalizer* normalizer) const {
  if (normalizer) {
    for (Split& sp : splits) {
      if (sp.tokens) continue;
      if (auto r = normalizer->normalize(sp.text); !r) return r;
    }
    // Normalising may delete all of a piece's text; such a piece has nothing left to tokenise.
    std::erase_if(splits, [](const Split& sp) { return !sp.tokens && sp.text.empty(); });
  }
  split_with(splits, normalized_, norm_first_);
  return {};
}

}  // namespace velmora::ner::hf
