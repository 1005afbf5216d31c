/*
 * Replaces names that contain a given value throughout a document, in two phases. The first
 * gathers names from the objects and from the decoded content-syntax streams, then builds a single
 * map from old to new names. The second applies that map to the objects and to the stream bytes.
 * Sharing one map keeps a resource key and the content operand that refers to it spelled alike,
 * and new names are chosen only once all gathered names are known, so that none collides.
 */
#include "orchestrator/forensics/residue_names.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/forensic_places.h"
#include "orchestrator/forensics/residue.h"
#include "pdf/doc/decode.h"
#include "pdf/text/textvis_blank.h"

namespace velmora::engine::residue {
namespace {

using Renames = std::map<std::string, std::string>;

// Walks with an explicit stack, so deep nesting costs heap rather than call depth. For a stream
// only its dictionary is read.
void rn_collect(const pdf::Object& obj, std::set<std::string>& names) {
  std::vector<const pdf::Object*> work{&obj};
  while (!work.empty()) {
    const pdf::Object* o = work.back();
    work.pop_back();
    if (const pdf::Name* n = o->as_name()) {
      names.insert(n->bytes);
    } else if (const pdf::Array* a = o->as_array()) {
      for (const auto& e : *a) work.push_back(&e);
    } else if (const pdf::Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [k, v] : *d) {
        names.insert(k);
        work.push_back(&v);
      }
    }
  }
}

void rn_apply(pdf::Object& obj, const Renames& renames, uint64_t& changed) {
  if (auto* n = std::get_if<pdf::Name>(&obj.value())) {
    if (auto it = renames.find(n->bytes); it != renames.end()) {
      n->bytes = it->second;
      ++changed;
    }
    return;
  }
  if (pdf::Array* a = obj.as_array()) {
    for (pdf::Object& e : *a) rn_apply(e, renames, changed);
    return;
  }
  pdf::Dictionary* d = obj.dict_or_stream_dict();
  if (d == nullptr) return;
  // Keys are changed in place, so each value stays with its entry. The new names being unique
  // keeps a renamed key from clashing with another in the same dictionary.
  for (auto& [key, value] : d->entries()) {
    if (auto it = renames.find(key); it != renames.end()) {
      key = it->second;
      ++changed;
    }
    rn_apply(value, renames, changed);
  }
}

// The content bytes with every renamed name token replaced; nothing when no token changed.
std::optional<std::string> rn_content(std::string_view bytes, const Renames& renames) {
  std::string out;
  // End of the source bytes already handled; everything between renamed tokens is copied through
  // unchanged.
  size_t copied = 0;
  bool any = false;
  forensic::for_each_syntax_token(bytes, [&](const pdf::Token& tok) {
    if (tok.kind != pdf::TokenKind::kName) return;
    const auto it = renames.find(tok.bytes);
    if (it == renames.end()) return;
    out.append(bytes.substr(copied, tok.start - copied));
    out += forensic::name_token(it->second);
    copied = tok.end;
    any = true;
  });
  if (!any) return std::nullopt;
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace

uint64_t rename_value_names(pdf::Document& doc, std::string_view value) {
  const std::set<pdf::ObjectId> syntax =
      forensic::syntax_stream_ids(doc, pdf::textvis::content_stream_ids(doc));
  std::set<std::string> names;
  for (const auto& [id, obj] : doc.objects) rn_collect(obj, names);
  // Kept for the rewriting step, which then need not decode again. A std::map does not move its
  // elements on insertion, so the pointers in `unlexed` stay valid.
  std::map<pdf::ObjectId, std::string> decoded;
  // Streams none of whose names can hold the value: their names matter only as names a new one
  // must not take, so they are lexed only when something is renamed.
  std::vector<const std::string*> unlexed;
  for (const pdf::ObjectId& id : syntax) {
    const pdf::Object* obj = doc.find(id);
    const pdf::Stream* st = obj == nullptr ? nullptr : obj->as_stream();
    if (st == nullptr) continue;
    auto data = pdf::loadopts::decode_chain(*st, &doc, forensic::kDecodeLimit);
    if (!data) continue;
    const std::string& kept = decoded.emplace(id, std::move(*data)).first->second;
    if (!forensic::bytes_may_name_value(kept, value)) {
      unlexed.push_back(&kept);
      continue;
    }
    for (const std::string& n : forensic::split_syntax(kept).names) names.insert(n);
  }
  if (std::none_of(names.begin(), names.end(),
                   [value](const std::string& n) { return forensic::name_holds_value(n, value); })) {
    return 0;
  }
  // A rename is now certain, so these names are needed to keep new ones unique.
  for (const std::string* data : unlexed) {
    for (const std::string& n : forensic::split_syntax(*data).names) names.insert(n);
  }
  const std::vector<std::string> forms = needles(value);
  Renames renames;
  std::set<std::string> taken = names;
  for (const std::string& n : names) {
    if (!forensic::name_holds_value(n, value)) continue;
    std::string fresh = n;
    // When masking finds nothing to overwrite, every ASCII letter and digit is replaced: "Ab-12"
    // becomes "XX-XX".
    if (mask(fresh, forms) == 0) {
      for (char& c : fresh) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = 'X';
      }
    }
    const std::string base = fresh;
    // If "XX-XX" is taken, "XX-XX_1" is tried, then "XX-XX_2". `taken` also holds the old names
    // and those just given out.
    for (int k = 1; taken.contains(fresh); ++k) fresh = base + "_" + std::to_string(k);
    taken.insert(fresh);
    renames.emplace(n, fresh);
  }
  if (renames.empty()) return 0;
  uint64_t changed = 0;
  for (auto& [id, obj] : doc.objects) rn_apply(obj, renames, changed);
  for (const auto& [id, data] : decoded) {
    auto rewritten = rn_content(data, renames);
    if (!rewritten) continue;
    pdf::Object* obj = doc.find(id);
    pdf::Stream* st = obj == nullptr ? nullptr : obj->as_stream();
    if (st == nullptr) continue;
    st->data = std::move(*rewritten);
    // The data is now stored decoded, so leaving the filter entries would make readers decode it
    // again; Length must match the new size.
    st->dict.remove("Filter");
    st->dict.remove("DecodeParms");
    st->dict.remove("DP");
    st->dict.set("Length", pdf::Object(static_cast<int64_t>(st->data.size())));
    ++changed;
  }
  // `changed` counts places and only decides between zero and not; a name replaced in five places
  // counts once in the result.
  return changed == 0 ? 0 : renames.size();
}

}  // namespace velmora::engine::residue
