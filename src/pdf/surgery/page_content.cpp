#include "pdf/surgery/page_content.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/error.h"
#include "pdf/objmodel/pages.h"

namespace velmora::pdf::paint::page_content {

namespace {

// Whether a page other than `page` names `stream` in its /Contents. Pages
// that cannot be read are not counted: they draw nothing a reader could see.
// A page tree that cannot be listed counts as sharing: a stream of the
// page's own is always safe, an edit in place only when no page can see it.
bool stream_shared_with_other_page(const Document& doc, ObjectId page, ObjectId stream) {
  auto pages = page_list(doc);
  if (!pages) return true;
  for (const ObjectId other : *pages) {
    if (other == page) continue;
    const Object* obj = doc.find(other);
    if (obj == nullptr) continue;
    const Dictionary* dict = doc.resolve(*obj).as_dict();
    if (dict == nullptr) continue;
    const Object* contents = dict->get("Contents");
    if (contents != nullptr && contents_reference_matches(*contents, stream)) return true;
  }
  return false;
}

}  // namespace

bool contents_reference_matches(const Object& contents, ObjectId stream) {
  // Arrays are walked with a list of their own rather than by recursion, so
  // that an array nested as deep as memory allows cannot exhaust the stack.
  std::vector<const Object*> pending{&contents};
  while (!pending.empty()) {
    const Object* value = pending.back();
    pending.pop_back();
    if (const ObjectId* ref = value->as_ref()) {
      if (*ref == stream) return true;
    } else if (const Array* items = value->as_array()) {
      for (const Object& item : *items) pending.push_back(&item);
    }
  }
  return false;
}

std::expected<void, PdfRsError> write_page_content(Document& doc, ObjectId page,
                                                   std::span<const ObjectId> stream_ids,
                                                   std::string bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (stream_ids.size() == 1 && !stream_shared_with_other_page(doc, page, stream_ids.front())) {
    Object* target = doc.find(stream_ids.front());
    if (target == nullptr) return std::unexpected(PdfRsError(not_found_error(stream_ids.front())));
    Stream* stream = target->as_stream();
    if (stream == nullptr)
      return std::unexpected(PdfRsError(type_mismatch_error("Stream", *target)));
    stream->dict.remove("Filter");
    stream->dict.remove("DecodeParms");
    stream->dict.set("Length", Object(length));
    stream->data = std::move(bytes);
    return {};
  }

  auto fresh = doc.next_object_id();
  if (!fresh) return std::unexpected(PdfRsError(std::move(fresh.error())));
  Stream own;
  own.dict.set("Length", Object(length));
  own.data = std::move(bytes);
  doc.objects[*fresh] = Object(std::move(own));

  Object* page_obj = doc.find(page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  Dictionary* page_dict = page_obj->as_dict();
  if (page_dict == nullptr)
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_obj)));
  page_dict->set("Contents", Object(*fresh));
  return {};
}

}  // namespace velmora::pdf::paint::page_content
