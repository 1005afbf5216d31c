// Object ids are handed out in creation order from the builder's own counter, so that the page
// tree node can keep the first id although it is written last: page k of n has its image at
// 3k - 1, its content at 3k and its page at 3k + 1, and the catalog follows at 3n + 2.
#include "orchestrator/imagetier/picture_pages.h"

#include <string>

#include <fmt/format.h>

#include "pdf/objmodel/filters.h"

namespace velmora::engine::imagetier {

namespace {

pdf::Object pp_name(std::string_view n) { return pdf::Object(pdf::Name{std::string(n)}); }

pdf::Object pp_int(uint64_t v) { return pdf::Object(static_cast<int64_t>(v)); }

}  // namespace

PagesPdf::PagesPdf() {
  doc_.version = "1.5";
  next_num_ = doc_.max_object_number() + 1;
  // Taken before any page exists because each page's /Parent needs this id; the node itself waits
  // for finish(), when all its kids are known.
  pages_id_ = take_id();
}

pdf::ObjectId PagesPdf::take_id() { return pdf::ObjectId{next_num_++, 0}; }

std::expected<void, EngineError> PagesPdf::add_page(const DecodedImage& image, uint32_t dpi) {
  // Both checks come before the first take_id(), so a refused picture uses up no number and leaves
  // no gap in the ids.
  if (image.width == 0 || image.height == 0) {
    return std::unexpected(EngineError::plain("image has zero dimension"));
  }
  if (dpi == 0) return std::unexpected(EngineError::plain("image dpi must be above zero"));
  const RgbImage rgb = flatten_to_rgb_over_white(image);
  std::string data = pdf::flate_encode(rgb.pixels, kWrapDeflateLevel);
  // PDF user space has 72 points to the inch: 1700 pixels at 200 dpi give 0.36 x 1700 = 612
  // points. The literal must stay 72.0, as the integer division 72 / 200 would give 0.
  const double w_pt = 72.0 / dpi * rgb.width;
  const double h_pt = 72.0 / dpi * rgb.height;

  const pdf::ObjectId image_id = take_id();
  pdf::Dictionary img;
  img.set("Type", pp_name("XObject"));
  img.set("Subtype", pp_name("Image"));
  img.set("Width", pp_int(rgb.width));
  img.set("Height", pp_int(rgb.height));
  img.set("ColorSpace", pp_name("DeviceRGB"));
  img.set("BitsPerComponent", pp_int(8));
  img.set("Filter", pp_name("FlateDecode"));
  // The length is that of the compressed data and has to be read here, before the next statement
  // moves the data away.
  img.set("Length", pp_int(data.size()));
  doc_.objects.emplace(image_id, pdf::Object(pdf::Stream{std::move(img), std::move(data)}));

  const pdf::ObjectId content_id = take_id();
  // An image is painted into the unit square, so the matrix scales that square to the page: 612 x
  // 792 points give "q 612.0000 0 0 792.0000 0 0 cm /Im0 Do Q". The fixed format avoids exponents,
  // which PDF numbers do not allow.
  std::string ops = fmt::format("q {:.4f} 0 0 {:.4f} 0 0 cm /Im0 Do Q", w_pt, h_pt);
  pdf::Dictionary content;
  content.set("Length", pp_int(ops.size()));
  doc_.objects.emplace(content_id, pdf::Object(pdf::Stream{std::move(content), std::move(ops)}));

  const pdf::ObjectId page_id = take_id();
  pdf::Dictionary xobjects;
  // The key must match the name that the content stream's Do operator paints.
  xobjects.set("Im0", pdf::Object(image_id));
  pdf::Dictionary resources;
  resources.set("XObject", pdf::Object(std::move(xobjects)));
  pdf::Dictionary page;
  page.set("Type", pp_name("Page"));
  page.set("Parent", pdf::Object(pages_id_));
  page.set("MediaBox", pdf::Object(pdf::Array{pdf::Object(0), pdf::Object(0),
                                              pdf::Object(static_cast<float>(w_pt)),
                                              pdf::Object(static_cast<float>(h_pt))}));
  page.set("Resources", pdf::Object(std::move(resources)));
  page.set("Contents", pdf::Object(content_id));
  doc_.objects.emplace(page_id, pdf::Object(std::move(page)));

  // Grows together with sizes_, so entry k of both belongs to the same page.
  kids_.emplace_back(page_id);
  sizes_.emplace_back(rgb.width, rgb.height);
  return {};
}

std::expected<PagesPdf::Finished, EngineError> PagesPdf::finish() && {
  if (kids_.empty()) return std::unexpected(EngineError::plain("image has no pages"));
  pdf::Dictionary node;
  node.set("Type", pp_name("Pages"));
  // Read before kids_ is moved into the node, after which its size could no longer be relied on.
  const size_t count = kids_.size();
  node.set("Kids", pdf::Object(std::move(kids_)));
  node.set("Count", pp_int(count));
  doc_.objects.emplace(pages_id_, pdf::Object(std::move(node)));
  const pdf::ObjectId catalog_id = take_id();
  pdf::Dictionary catalog;
  catalog.set("Type", pp_name("Catalog"));
  catalog.set("Pages", pdf::Object(pages_id_));
  doc_.objects.emplace(catalog_id, pdf::Object(std::move(catalog)));
  doc_.trailer.set("Root", pdf::Object(catalog_id));
  // Document and sizes are moved out, so the builder is spent after this call; the && on finish()
  // makes callers say so with std::move.
  return Finished{std::move(doc_), std::move(sizes_)};
}

}  // namespace velmora::engine::imagetier
