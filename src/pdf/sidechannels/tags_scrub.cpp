// The scrub of alternate texts: by address (object id and key) and by value
// in every place the harvest reads, so that each harvested alternate can be
// removed. Only dictionary entries go; operators and drawn text stay.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/content/hidden.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/tags.h"
#include "pdf/surgery/page_content.h"

namespace velmora::pdf::tags {

namespace {

// Nesting below an object that the nested-dictionary walk still enters.
constexpr int kMaxScrubNestedDepth = 16;

using ScrubSet = std::unordered_set<std::string>;

// The lookups hand out const views into the document; the scrub holds the
// document mutably, so the views may be written through.
Dictionary* scrub_writable(const Dictionary* d) { return const_cast<Dictionary*>(d); }

// Removes the alternates of one property list (every key the harvest reads
// from one, string or referenced string) whose text is in the set.
size_t scrub_property_list(const Document& doc, Dictionary& list, const ScrubSet& texts) {
  std::vector<std::string_view> doomed;
  for (const auto& [key, channel] : kPropertyListKeys) {
    const Object* v = list.get(key);
    if (v == nullptr) continue;
    if (auto text = alternate_text(doc, *v); text && texts.contains(*text)) doomed.push_back(key);
  }
  size_t removed = 0;
  for (std::string_view key : doomed) removed += list.remove(key) ? 1 : 0;
  return removed;
}

// The named property lists of one content stream, each looked up afresh
// (an earlier removal may have moved what a kept pointer would name).
size_t scrub_named_lists(Document& doc, const std::vector<std::string>& names,
                         const ScrubSet& texts, const auto& properties_of) {
  size_t removed = 0;
  for (const std::string& name : names) {
    const Dictionary* props = properties_of();
    const Object* entry = props != nullptr ? props->get(name) : nullptr;
    const Dictionary* list = entry != nullptr ? property_list_dict(doc, *entry) : nullptr;
    if (list != nullptr) removed += scrub_property_list(doc, *scrub_writable(list), texts);
  }
  return removed;
}

void scrub_remember(std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return;
  }
  names.push_back(name);
}

std::expected<size_t, PdfRsError> scrub_page(Document& doc, ObjectId page, const ScrubSet& texts) {
  auto content = content_for_page(doc, page);
  if (!content) return 0;
  if (content->bytes.size() < 2 || !may_hold_property_lists(content->bytes)) return 0;
  auto ops = decode_content_hardened(content->bytes);
  if (!ops) return 0;

  size_t removed = 0;
  bool changed = false;
  std::vector<std::string> names;
  for (ContentOp& op : *ops) {
    if (!takes_property_list(op.op) || op.operands.size() < 2) continue;
    Object& operand = op.operands[1];
    if (Dictionary* inline_list = operand.as_dict()) {
      const size_t n = scrub_property_list(doc, *inline_list, texts);
      removed += n;
      changed = changed || n > 0;
    } else if (const Name* name = operand.as_name()) {
      scrub_remember(names, name->bytes);
    }
  }
  removed += scrub_named_lists(doc, names, texts, [&] { return page_properties(doc, page); });

  if (changed) {
    auto bytes = encode_ops_bi_safe(*ops);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto written =
        paint::page_content::write_page_content(doc, page, content->stream_ids, std::move(*bytes));
    if (!written) return std::unexpected(std::move(written.error()));
  }
  return removed;
}

std::expected<size_t, PdfRsError> scrub_nested_stream(Document& doc, ObjectId id,
                                                      const ScrubSet& texts) {
  Object* obj = doc.find(id);
  Stream* stream = obj != nullptr ? obj->as_stream() : nullptr;
  if (stream == nullptr) return 0;
  auto bytes = loadopts::plain_content_bounded(*stream);
  if (!bytes || bytes->size() < 2 || !may_hold_property_lists(*bytes)) return 0;
  auto ops = decode_content_hardened(*bytes);
  if (!ops) return 0;

  size_t removed = 0;
  bool changed = false;
  std::vector<std::string> names;
  for (ContentOp& op : *ops) {
    if (!takes_property_list(op.op)) continue;
    for (Object& operand : op.operands) {
      if (Dictionary* inline_list = operand.as_dict()) {
        const size_t n = scrub_property_list(doc, *inline_list, texts);
        removed += n;
        changed = changed || n > 0;
      } else if (const Name* name = operand.as_name()) {
        scrub_remember(names, name->bytes);
      }
    }
  }
  if (changed) {
    auto encoded = encode_ops_bi_safe(*ops);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    // The new bytes are plain: every filter entry, short forms included, goes.
    for (std::string_view key : {"Filter", "DecodeParms", "DP", "F"}) stream->dict.remove(key);
    stream->dict.set("Length", Object(static_cast<int64_t>(encoded->size())));
    stream->data = std::move(*encoded);
  }
  removed += scrub_named_lists(doc, names, texts, [&]() -> const Dictionary* {
    const Object* held = doc.find(id);
    return held != nullptr && held->is_stream() ? stream_properties(doc, held->as_stream()->dict)
                                                : nullptr;
  });
  return removed;
}

}  // namespace

namespace scrub_direct_alternates {

size_t walk(Object& o, int depth, bool skip_own, const ScrubSet& texts,
            const std::map<ObjectId, std::string>& string_objects) {
  if (depth > kMaxScrubNestedDepth) return 0;
  size_t removed = 0;
  if (Array* a = o.as_array()) {
    for (Object& e : *a) removed += walk(e, depth + 1, false, texts, string_objects);
  } else if (Stream* s = o.as_stream()) {
    for (auto& [key, value] : s->dict.entries())
      removed += walk(value, depth + 1, false, texts, string_objects);
  } else if (Dictionary* d = o.as_dict()) {
    if (!skip_own) {
      const bool shaped = struct_elem_shaped(*d);
      std::vector<std::string_view> doomed;
      for (std::string_view key : {"ActualText", "Alt", "E", "T"}) {
        if (!shaped && (key == "E" || key == "T")) continue;
        const Object* v = d->get(key);
        if (v == nullptr) continue;
        std::optional<std::string> text;
        if (const String* str = v->as_string()) {
          text = decode_pdf_text_string(str->bytes);
        } else if (const ObjectId* ref = v->as_ref()) {
          if (auto it = string_objects.find(*ref); it != string_objects.end()) text = it->second;
        }
        if (text && texts.contains(*text)) doomed.push_back(key);
      }
      for (std::string_view key : doomed) removed += d->remove(key) ? 1 : 0;
    }
    for (auto& [key, value] : d->entries())
      removed += walk(value, depth + 1, false, texts, string_objects);
  }
  return removed;
}

}  // namespace scrub_direct_alternates

std::expected<std::pair<size_t, size_t>, PdfRsError> scrub_tag_strings(
    Document& doc, const std::unordered_set<std::string>& texts,
    std::span<const std::pair<ObjectId, std::string>> targets) {
  size_t direct = 0;
  for (const auto& [id, key] : targets) {
    Object* obj = doc.find(id);
    Dictionary* d = obj != nullptr ? obj->dict_or_stream_dict() : nullptr;
    if (d != nullptr && d->remove(key)) ++direct;
  }
  if (texts.empty()) return std::pair{size_t{0}, direct};

  size_t by_value = 0;
  std::vector<ObjectId> pages;
  if (auto listed = page_list(doc)) pages = std::move(*listed);
  for (ObjectId page : pages) {
    auto n = scrub_page(doc, page, texts);
    if (!n) return std::unexpected(std::move(n.error()));
    by_value += *n;
  }

  for (ObjectId id : nested_content_streams(doc)) {
    auto n = scrub_nested_stream(doc, id, texts);
    if (!n) return std::unexpected(std::move(n.error()));
    by_value += *n;
  }

  // Every object that leads to a string, under its own id: a reference that
  // is an object of its own names the string as well as the string does.
  std::map<ObjectId, std::string> string_objects;
  for (const auto& [id, obj] : doc.objects) {
    const Object* target = hidden::resolve_value(doc, obj);
    if (target != nullptr && target->is_string()) {
      string_objects.emplace(id, decode_pdf_text_string(target->as_string()->bytes));
    }
  }
  for (auto& [id, obj] : doc.objects) {
    by_value += scrub_direct_alternates::walk(obj, 0, true, texts, string_objects);
  }
  return std::pair{by_value, direct};
}

}  // namespace velmora::pdf::tags
