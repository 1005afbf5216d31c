/*
 * Turns the post-processor JSON into two lists of special token ids and puts them around the
 * text's tokens. build does all the checking, so apply has no error to report: ids named before
 * sequence A land in before_, those after it in after_. apply first trims the offsets of the
 * pieces if asked, then appends ids, offsets and special-token flags in step, so that one index
 * describes one token in each list.
 */
#include "ner/hf_post.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/hf_json.h"
#include "ner/hf_normalize.h"
#include "types/checked.h"

namespace velmora::ner::hf {
namespace {

// ["[SEP]", 102]: the id of a BertProcessing / RobertaProcessing special token.
std::expected<uint32_t, std::string> pair_id(const nlohmann::json& desc, const char* key,
                                             std::string_view who) {
  // The tests run left to right and each guards the next: the size is known before [0] and [1] are
  // read, and the number is known to be unsigned before it is fetched. An id of -1 or 1.5 is
  // refused rather than cast.
  auto it = desc.find(key);
  if (it == desc.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_string() ||
      !(*it)[1].is_number_unsigned() || !types::fits<uint32_t>((*it)[1].get<uint64_t>())) {
    return std::unexpected(fmt::format("{}: \"{}\" must be [token, id]", who, key));
  }
  return static_cast<uint32_t>((*it)[1].get<uint64_t>());
}

// Counts the characters the byte-level trimming looks at: White_Space and U+0120 ("Ġ").
bool trim_char(char32_t c) { return c == 0x120 || is_whitespace(c); }

}  // namespace

std::expected<PostProcessor, std::string> PostProcessor::build(const nlohmann::json& desc) {
  PostProcessor p;
  if (desc.is_null()) return p;
  auto type = json_type(desc, "post_processor");
  if (!type) return std::unexpected(type.error());
  if (*type == "BertProcessing" || *type == "RobertaProcessing") {
    auto cls = pair_id(desc, "cls", *type);
    auto sep = pair_id(desc, "sep", *type);
    if (!cls) return std::unexpected(cls.error());
    if (!sep) return std::unexpected(sep.error());
    p.before_ = {*cls};
    p.after_ = {*sep};
    if (*type == "RobertaProcessing") {
      // The fallback passed for both flags is true, while the members start as false, so
      // BertProcessing and TemplateProcessing leave offsets untrimmed.
      auto trim = json_bool(desc, "trim_offsets", true, *type);
      auto aps = json_bool(desc, "add_prefix_space", true, *type);
      if (!trim) return std::unexpected(trim.error());
      if (!aps) return std::unexpected(aps.error());
      p.trim_offsets_ = *trim;
      p.add_prefix_space_ = *aps;
    }
    return p;
  }
  if (*type != "TemplateProcessing")
    return std::unexpected(fmt::format("unsupported post_processor type \"{}\"", *type));
  auto single = desc.find("single");
  auto specials = desc.find("special_tokens");
  if (single == desc.end() || !single->is_array())
    return std::unexpected("TemplateProcessing: \"single\" must be a list");
  // Switches the target list once A is passed: [CLS] A [SEP] gives before_ = {CLS id} and after_ =
  // {SEP id}.
  bool seen_a = false;
  for (const auto& piece : *single) {
    // find returns end() on a value that is not an object, so a bare string in the list falls
    // through to the "unknown template piece" error.
    if (auto seq = piece.find("Sequence"); piece.is_object() && seq != piece.end()) {
      auto id = json_string(*seq, "id", "TemplateProcessing");
      // A second A, or any other sequence id, is refused because apply writes the pieces exactly
      // once.
      if (!id || *id != "A" || seen_a)
        return std::unexpected("TemplateProcessing: \"single\" must hold sequence A once");
      seen_a = true;
      continue;
    }
    auto st = piece.is_object() ? piece.find("SpecialToken") : piece.end();
    if (st == piece.end()) return std::unexpected("TemplateProcessing: unknown template piece");
    auto name = json_string(*st, "id", "TemplateProcessing");
    if (!name) return std::unexpected(name.error());
    // contains must come before the at() below, which throws on a missing key.
    if (specials == desc.end() || !specials->is_object() || !specials->contains(*name)) {
      return std::unexpected(
          fmt::format("TemplateProcessing: Missing SpecialToken(s) with id(s) `{}`", *name));
    }
    const nlohmann::json& entry = specials->at(*name);
    auto ids = entry.is_object() ? entry.find("ids") : entry.end();
    if (ids == entry.end() || !ids->is_array()) {
      return std::unexpected(
          fmt::format("TemplateProcessing: \"ids\" of {} must be a list", *name));
    }
    // One special token may stand for several ids; they are added in order, and added_count counts
    // ids, not names.
    for (const auto& id : *ids) {
      if (!id.is_number_unsigned() || !types::fits<uint32_t>(id.get<uint64_t>())) {
        return std::unexpected(
            fmt::format("TemplateProcessing: an id of {} is not a 32-bit unsigned integer", *name));
      }
      (seen_a ? p.after_ : p.before_).push_back(static_cast<uint32_t>(id.get<uint64_t>()));
    }
  }
  if (!seen_a) return std::unexpected("TemplateProcessing: \"single\" must hold sequence A once");
  return p;
}

// Appends to `out` without clearing it, then rewrites attention_mask to the full length. Trimming
// changes `pieces` in place but not their values, so a second call on the same pieces would trim
// them again.
void PostProcessor::apply(std::vector<Piece>& pieces, TokenEncoding& out) const {
  if (trim_offsets_) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      Piece& pc = pieces[i];
      const std::vector<char32_t> chars = scalars(pc.value);
      // A value made wholly of spaces is counted from both ends. "ĠĠ" at (5, 7) in a later piece
      // gives lead = trail = 2; the start moves to 7 and the clamp below holds the end at 7,
      // leaving an empty range.
      size_t lead = 0, trail = 0;
      while (lead < chars.size() && trim_char(chars[lead])) ++lead;
      while (trail < chars.size() && trim_char(chars[chars.size() - 1 - trail])) ++trail;
      // The reference moves byte offsets by character counts here; for the one-byte space that
      // is the same thing.
      if (lead > 0) {
        const bool first = i == 0 || pc.offsets.first == 0;
        // A single leading space on a first piece may have been added by the tokenizer and not be
        // in the input. "Ġhello" at (0, 5) stays as it is, since cutting one byte would lose the
        // h; two leading spaces are both cut.
        if (!(first && add_prefix_space_ && lead == 1)) {
          pc.offsets.first = std::min(pc.offsets.first + lead, pc.offsets.second);
        }
      }
      // The comparison keeps the unsigned subtraction from wrapping, and max stops the end from
      // passing the start.
      if (trail > 0 && pc.offsets.second >= trail) {
        pc.offsets.second = std::max(pc.offsets.second - trail, pc.offsets.first);
      }
    }
  }
  const size_t n = before_.size() + pieces.size() + after_.size();
  out.ids.reserve(n);
  out.offsets.reserve(n);
  auto special = [&out](uint32_t id) {
    out.ids.push_back(id);
    out.offsets.emplace_back(0, 0);
    out.special_tokens_mask.push_back(1);
  };
  for (uint32_t id : before_) special(id);
  for (const Piece& pc : pieces) {
    out.ids.push_back(pc.id);
    out.offsets.push_back(pc.offsets);
    out.special_tokens_mask.push_back(0);
  }
  for (uint32_t id : after_) special(id);
  out.attention_mask.assign(out.ids.size(), 1);
}

}  // namespace velmora::ner::hf
