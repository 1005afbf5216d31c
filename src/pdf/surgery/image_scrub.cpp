#include "pdf/surgery/image_scrub.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "pdf/content/hidden.h"
#include "pdf/images/codec.h"
#include "pdf/images/reencode.h"
#include "pdf/images/scrub.h"

namespace velmora::pdf::paint::image_scrub {

namespace {

bool image_scrub_box_meets(const Rect& box, const Rect& r) {
  return std::max(box.x0, r.x0) < std::min(box.x1, r.x1) &&
         std::max(box.y0, r.y0) < std::min(box.y1, r.y1);
}

// The pixels an image's dictionary declares (/Width x /Height), at least 1; what does not read
// counts as 1, since the decoder refuses it before decoding anything.
uint64_t image_scrub_pixels_of(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  const Stream* s = o == nullptr ? nullptr : images::codec::deref(doc, *o).as_stream();
  if (s == nullptr) return 1;
  const std::optional<int64_t> w = images::codec::dict_number(doc, s->dict, "Width", "W");
  const std::optional<int64_t> h = images::codec::dict_number(doc, s->dict, "Height", "H");
  if (!w || !h || *w <= 0 || *h <= 0) return 1;
  // Each side is held to 2^31 here, so the product fits in 64 bits.
  constexpr int64_t kSide = int64_t{1} << 31;
  return static_cast<uint64_t>(std::min(*w, kSide)) * static_cast<uint64_t>(std::min(*h, kSide));
}

// Points /SMask and /Mask of `dict` that refer to `old_id` at `new_id`.
void image_scrub_repoint_mask(Dictionary& dict, ObjectId old_id, ObjectId new_id) {
  for (std::string_view key : {std::string_view("SMask"), std::string_view("Mask")}) {
    Object* o = dict.get(key);
    if (o != nullptr && o->as_ref() != nullptr && *o->as_ref() == old_id) *o = Object(new_id);
  }
}

// Stores `stream` under the next object number.
std::expected<ObjectId, PdfRsError> image_scrub_store(Document& doc, Stream stream) {
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(PdfRsError::ObjectModel{id.error()}));
  doc.objects[*id] = Object(std::move(stream));
  return *id;
}

}  // namespace

images::ImageMap image_map_in_scope(const hidden::SharedNode& node,
                                    std::span<const ContentOp> ops) {
  images::ImageMap map;
  if (!node) return map;
  for (const ContentOp& op : ops) {
    if (op.op != "Do") continue;
    for (const std::string& key : hidden::name_operands(op.operands)) {
      if (map.contains(key)) continue;
      if (const std::optional<ObjectId> id = node->xobject(key)) map.emplace(key, *id);
    }
  }
  return map;
}

std::vector<ImageAction> plan_image_actions(const Document& doc, const images::ImageMap& image_map,
                                            std::span<const ContentOp> ops,
                                            std::span<const Rect> rects, std::vector<Rect>* areas) {
  std::vector<ImageAction> actions;
  if (rects.empty()) return actions;
  std::set<std::string> names;
  for (const auto& [name, id] : image_map) {
    const Object* o = doc.find(id);
    if (o == nullptr) continue;
    const Stream* s = images::codec::deref(doc, *o).as_stream();
    // A /Subtype given by reference still names an image to a viewer.
    if (s != nullptr && hidden::is_image(doc, s->dict)) names.insert(name);
  }
  uint64_t pixels_left = kMaxScrubPixelsPerStream;
  for (const images::ImageDraw& draw : images::locate_image_draws_full(ops, names)) {
    if (!images::matrix_is_known(draw.matrix)) {
      // Where the image lands is not known, so neither is which samples a rectangle covers.
      if (!draw.name || image_map.contains(*draw.name)) {
        actions.push_back(
            ImageAction{Neutralize{draw.name}, draw.draw_index, std::string(kUnknownMatrixNote)});
      }
      continue;
    }
    if (!draw.name) {
      if (std::ranges::any_of(rects,
                              [&](const Rect& r) { return image_scrub_box_meets(draw.box, r); })) {
        actions.push_back(
            ImageAction{Neutralize{}, draw.draw_index, std::string(kInlineNeutralizedNote)});
      }
      continue;
    }
    const auto found = image_map.find(*draw.name);
    if (found == image_map.end()) continue;
    const uint64_t pixels = image_scrub_pixels_of(doc, found->second);
    if (pixels > pixels_left) {
      // A draw without area is taken out too: the scrub would not place it either.
      const bool flat = !(draw.box.x0 < draw.box.x1 && draw.box.y0 < draw.box.y1);
      if (flat || std::ranges::any_of(
                      rects, [&](const Rect& r) { return image_scrub_box_meets(draw.box, r); })) {
        actions.push_back(
            ImageAction{Neutralize{*draw.name}, draw.draw_index, std::string(kScrubBudgetNote)});
      }
      continue;
    }
    images::PixelScrubOutcome outcome =
        images::scrub_image_pixels(doc, found->second, draw.matrix, draw.box, rects);
    if (std::holds_alternative<images::scrub_outcome::NoOverlap>(outcome)) continue;
    pixels_left -= pixels;
    if (std::holds_alternative<images::scrub_outcome::InsideRect>(outcome)) {
      actions.push_back(ImageAction{Neutralize{*draw.name}, draw.draw_index, std::nullopt});
      continue;
    }
    if (auto* refused = std::get_if<images::scrub_outcome::Unscrubbable>(&outcome)) {
      actions.push_back(
          ImageAction{Neutralize{*draw.name}, draw.draw_index, std::move(refused->reason)});
      continue;
    }
    auto& scrubbed = std::get<images::scrub_outcome::Scrubbed>(outcome);
    if (areas != nullptr) areas->insert(areas->end(), scrubbed.areas.begin(), scrubbed.areas.end());
    Stream image;
    if (scrubbed.image) {
      image = std::move(*scrubbed.image);
    } else {
      // Only the masks of a 1x1 image changed: the image itself is copied as it is stored, so
      // that the copy can name the new masks.
      const Object* o = doc.find(found->second);
      const Stream* s = o == nullptr ? nullptr : images::codec::deref(doc, *o).as_stream();
      if (s == nullptr) continue;
      image = *s;
      images::codec::drop_old_sample_entries(image.dict);
    }
    std::optional<std::string> note;
    if (!scrubbed.notes.empty()) note = std::move(scrubbed.notes.front());
    actions.push_back(ImageAction{Replace{std::move(image), *draw.name, std::move(scrubbed.masks)},
                                  draw.draw_index, std::move(note)});
  }
  return actions;
}

std::expected<void, PdfRsError> apply_image_actions(Document& doc, std::vector<ImageAction> actions,
                                                    std::vector<ContentOp>& ops,
                                                    std::vector<Binding>& bindings,
                                                    std::set<std::string>& names_in_use) {
  // Highest index first (the order in which the new names are taken). A neutralised draw becomes
  // q here and gets its Q in one pass at the end: inserting into the list draw by draw would cost
  // time quadratic in the draws.
  std::ranges::stable_sort(actions, std::greater<>{}, &ImageAction::draw_index);
  std::vector<bool> neutralized(ops.size(), false);
  bool any_neutralized = false;
  resources::NameCounters name_counters;  // names_in_use only grows in this loop
  for (ImageAction& action : actions) {
    // Only a caller that changed the list between planning and applying gets here.
    if (action.draw_index >= ops.size()) {
      return std::unexpected(
          PdfRsError::surgery("image action past the end of the operation list"));
    }
    const auto at = static_cast<std::ptrdiff_t>(action.draw_index);
    if (std::holds_alternative<Neutralize>(action.kind)) {
      ops[static_cast<size_t>(at)] = ContentOp{"q", {}};
      neutralized[static_cast<size_t>(at)] = true;
      any_neutralized = true;
      continue;
    }
    Replace& replace = std::get<Replace>(action.kind);
    for (auto& [old_id, mask] : replace.masks) {
      auto new_id = image_scrub_store(doc, std::move(mask));
      if (!new_id) return std::unexpected(std::move(new_id.error()));
      image_scrub_repoint_mask(replace.image.dict, old_id, *new_id);
    }
    auto image_id = image_scrub_store(doc, std::move(replace.image));
    if (!image_id) return std::unexpected(std::move(image_id.error()));
    std::string name = resources::unique_resource_name(replace.name, names_in_use, name_counters);
    names_in_use.insert(name);
    ops[static_cast<size_t>(at)] = ContentOp{"Do", {Object(Name{name_key_bytes(name)})}};
    bindings.push_back(Binding{std::move(name), *image_id});
  }
  if (any_neutralized) {
    std::vector<ContentOp> out;
    out.reserve(ops.size() + static_cast<size_t>(std::ranges::count(neutralized, true)));
    for (size_t i = 0; i < ops.size(); ++i) {
      out.push_back(std::move(ops[i]));
      if (neutralized[i]) out.push_back(ContentOp{"Q", {}});
    }
    ops = std::move(out);
  }
  return {};
}

void collect_image_action_names(std::span<const ImageAction> actions,
                                std::set<std::string>& names) {
  for (const ImageAction& action : actions) {
    if (const auto* replace = std::get_if<Replace>(&action.kind)) {
      names.insert(replace->name);
    } else if (const auto* gone = std::get_if<Neutralize>(&action.kind); gone->name) {
      names.insert(*gone->name);
    }
  }
}

}  // namespace velmora::pdf::paint::image_scrub
