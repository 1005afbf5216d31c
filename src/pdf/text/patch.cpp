// A patch is three new objects: the picture as an image XObject, a stream
// "q" put before the page's old content and a stream that restores the
// state and draws the picture through a placement matrix. The matrix maps
// the image's unit square onto the region in the page's canonical frame and
// back through the inverse of the frame matrix, so the patch lands where the
// region is displayed whatever the page's rotation, crop or /UserUnit.
// Everything that can fail is checked before the document is touched.
#include "pdf/text/patch.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/objmodel/limits.h"
#include "pdf/text/pagectm.h"
#include "types/checked.h"

namespace velmora::pdf::textvis {
namespace {

// Bytes per pixel of the picture: 8-bit DeviceRGB.
constexpr uint64_t kComponents = 3;

PdfRsError patch_error(std::string text) {
  return PdfRsError::surgery(fmt::format("patch: {}", text));
}

ObjError type_error(const Object& found) {
  return make_error(
      ObjErrorKind::kCorrupt,
      fmt::format("type mismatch: expected Dictionary, found {}", object_kind_name(found)));
}

// The dictionary `value` leads to through at most hidden::kMaxValueRefs
// references (a stream's dictionary counts). Borrowed. Errors: not found
// for a missing target, the type error for anything else.
std::expected<const Dictionary*, ObjError> dict_at(const Document& doc, const Object& value) {
  const Object* at = &value;
  for (int i = 0; i < hidden::kMaxValueRefs && at->is_ref(); ++i) {
    auto target = doc.get(*at->as_ref());
    if (!target) return std::unexpected(std::move(target.error()));
    at = *target;
  }
  const Dictionary* dict = at->dict_or_stream_dict();
  if (dict == nullptr) return std::unexpected(type_error(*at));
  return dict;
}

// A copy of the resources the page draws with: its own /Resources (followed
// when a reference), else what it inherits, else an empty dictionary.
std::expected<Dictionary, ObjError> resources_copy(const Document& doc, ObjectId page,
                                                   const Dictionary& dict) {
  const Object* own = dict.get("Resources");
  if (own != nullptr && own->is_ref()) {
    auto target = dict_at(doc, *own);
    if (!target) return std::unexpected(std::move(target.error()));
    return **target;
  }
  if (const Dictionary* found = page_resources(doc, page)) return *found;
  return Dictionary{};
}

// The resources copy with its /XObject made a direct dictionary that names
// the image under `name`.
std::expected<Dictionary, ObjError> with_patch_xobject(const Document& doc, Dictionary resources,
                                                       const std::string& name, ObjectId image) {
  Dictionary xobjects;
  if (const Object* entry = resources.get("XObject")) {
    if (const Dictionary* direct = entry->as_dict()) {
      xobjects = *direct;
    } else if (entry->is_ref()) {
      auto target = dict_at(doc, *entry);
      if (!target) return std::unexpected(std::move(target.error()));
      xobjects = **target;
    }
  }
  xobjects.set(name, Object(image));
  resources.set("XObject", Object(std::move(xobjects)));
  return resources;
}

struct Unfold {
  Array refs;
  uint64_t visits = 0;
};

// The references to streams that `value` draws, in drawing order: a stream
// reference itself, the elements of arrays direct or referenced. Dangling
// references and other values draw nothing and are dropped. Bounded like
// content_for_page: kMaxContentsDepth levels, kMaxContentsVisits values.
std::expected<void, PdfRsError> unfold_contents(const Document& doc, const Object& value,
                                                uint32_t depth, Unfold& into) {
  if (depth >= kMaxContentsDepth)
    return std::unexpected(patch_error("the page's /Contents nests too deeply"));
  if (++into.visits > kMaxContentsVisits) {
    return std::unexpected(patch_error(
        fmt::format("the page's /Contents names more than {} values", kMaxContentsVisits)));
  }
  if (const Array* array = value.as_array()) {
    for (const Object& element : *array) {
      auto done = unfold_contents(doc, element, depth + 1, into);
      if (!done) return done;
    }
    return {};
  }
  const ObjectId* ref = value.as_ref();
  if (ref == nullptr) return {};
  const Object* target = doc.find(*ref);
  if (target == nullptr) return {};
  if (target->is_stream()) {
    into.refs.emplace_back(*ref);
    return {};
  }
  return unfold_contents(doc, *target, depth + 1, into);
}

std::expected<void, PdfRsError> check_picture(const Rect& region, size_t bytes, uint32_t width,
                                              uint32_t height) {
  for (double v : {region.x0, region.y0, region.x1, region.y1}) {
    if (!std::isfinite(v)) return std::unexpected(patch_error("the region is not finite"));
  }
  if (width == 0 || height == 0) {
    return std::unexpected(
        patch_error(fmt::format("the picture has no pixels ({}x{})", width, height)));
  }
  const auto pixels = types::checked_mul<uint64_t>(width, height);
  const auto needed = pixels ? types::checked_mul<uint64_t>(*pixels, kComponents) : std::nullopt;
  if (!needed)
    return std::unexpected(
        patch_error(fmt::format("a {}x{} RGB picture is too large", width, height)));
  if (*needed != bytes) {
    return std::unexpected(
        patch_error(fmt::format("{} bytes of pixels for a {}x{} RGB picture, which needs {}", bytes,
                                width, height, *needed)));
  }
  return {};
}

std::string zlib_text(const z_stream& zs, int rc) {
  return zs.msg != nullptr ? zs.msg : zError(rc);
}

// The samples as a zlib stream at the default level.
std::expected<std::string, PdfRsError> compress(std::string_view data) {
  z_stream zs{};
  int rc = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return std::unexpected(patch_error(zlib_text(zs, rc)));
  std::string out;
  out.resize(deflateBound(
      &zs, static_cast<uLong>(std::min<size_t>(data.size(), std::numeric_limits<uLong>::max()))));
  size_t fed = 0;
  do {
    // avail_in is 32 bits: larger pictures go in slices.
    const size_t slice = std::min<size_t>(data.size() - fed, std::numeric_limits<uInt>::max());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    zs.avail_in = static_cast<uInt>(slice);
    fed += slice;
    const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (zs.total_out == out.size()) out.resize(out.size() * 2 + 64);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
      zs.avail_out = static_cast<uInt>(
          std::min<size_t>(out.size() - zs.total_out, std::numeric_limits<uInt>::max()));
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        std::string text = zlib_text(zs, rc);
        deflateEnd(&zs);
        return std::unexpected(patch_error(text));
      }
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (fed < data.size());
  out.resize(zs.total_out);
  rc = deflateEnd(&zs);
  if (rc != Z_OK) return std::unexpected(patch_error(zlib_text(zs, rc)));
  return out;
}

Object plain_stream(std::string data) {
  Dictionary dict;
  dict.set("Length", Object(static_cast<int64_t>(data.size())));
  return Object(Stream{std::move(dict), std::move(data)});
}

Object image_stream(std::string compressed, uint32_t width, uint32_t height) {
  Dictionary dict;
  dict.set("Type", Object(Name{"XObject"}));
  dict.set("Subtype", Object(Name{"Image"}));
  dict.set("Width", Object(static_cast<int64_t>(width)));
  dict.set("Height", Object(static_cast<int64_t>(height)));
  dict.set("ColorSpace", Object(Name{"DeviceRGB"}));
  dict.set("BitsPerComponent", Object(8));
  dict.set("Filter", Object(Name{"FlateDecode"}));
  dict.set("Length", Object(static_cast<int64_t>(compressed.size())));
  return Object(Stream{std::move(dict), std::move(compressed)});
}

// What the page becomes: its new /Contents and /Resources.
struct PatchedPage {
  Array contents;
  Dictionary resources;
};

std::expected<PatchedPage, PdfRsError> patched_page(const Document& doc, ObjectId page,
                                                    const std::string& name, ObjectId image) {
  auto found = doc.get(page);
  if (!found) return std::unexpected(PdfRsError(std::move(found.error())));
  const Dictionary* dict = (*found)->as_dict();
  if (dict == nullptr) return std::unexpected(PdfRsError(type_error(**found)));
  auto resources = resources_copy(doc, page, *dict);
  if (!resources) return std::unexpected(PdfRsError(std::move(resources.error())));
  auto with_image = with_patch_xobject(doc, std::move(*resources), name, image);
  if (!with_image) return std::unexpected(PdfRsError(std::move(with_image.error())));
  Unfold old;
  old.refs.emplace_back(ObjectId{image.num + 1, 0});
  if (const Object* contents = dict->get("Contents")) {
    auto done = unfold_contents(doc, *contents, 0, old);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  old.refs.emplace_back(ObjectId{image.num + 2, 0});
  return PatchedPage{std::move(old.refs), std::move(*with_image)};
}

}  // namespace

std::string patch_resource_name(uint32_t image_num) {
  return fmt::format("VelmoraPatch{}", image_num);
}

std::string patch_drawing_content(const Mat3& m, std::string_view name) {
  return fmt::format("\nQ\nq {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} cm /{} Do Q\n", m.a, m.b,
                     m.c, m.d, m.e, m.f, name);
}

std::optional<Mat3> patch_placement(const Mat3& ctm, const Rect& region) {
  const double det = ctm.a * ctm.d - ctm.b * ctm.c;
  // A NaN determinant is as unusable as a zero one.
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  const double r = 1 / det;
  const double a = ctm.d * r;
  const double b = (-ctm.b) * r;
  const double c = (-ctm.c) * r;
  const double d = ctm.a * r;
  const double e = (ctm.c * ctm.f - ctm.d * ctm.e) * r;
  const double f = (ctm.b * ctm.e - ctm.a * ctm.f) * r;
  const double w = region.x1 - region.x0;
  const double h = region.y1 - region.y0;
  // The region matrix (w, 0, 0, -h, x0, y1) times the inverse, term by term:
  // the zero products stay so that a zero keeps the sign the full product
  // gives it.
  return Mat3{w * a + 0.0 * c,
              w * b + 0.0 * d,
              0.0 * a - h * c,
              0.0 * b - h * d,
              e + (a * region.x0 + c * region.y1),
              f + (b * region.x0 + d * region.y1)};
}

std::expected<void, PdfRsError> add_region_patch(Document& doc, uint32_t page, const Rect& region,
                                                 std::string pixels, uint32_t width,
                                                 uint32_t height) {
  auto page_id = pagectm::page_id(doc, page);
  if (!page_id) return std::unexpected(std::move(page_id.error()));
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *page_id);
  const auto placement = patch_placement(frame.ctm, region);
  if (!placement) return std::unexpected(PdfRsError::MissingPageField{"singular page matrix"});
  auto fits = check_picture(region, pixels.size(), width, height);
  if (!fits) return fits;
  // Three new objects; a number past the object model's bound would make
  // the saved file unreadable to our own loader.
  const uint32_t top = doc.max_object_number();
  if (top > limits::kMaxObjectNumber - 3)
    return std::unexpected(patch_error("no object number is left for the patch"));
  const ObjectId image{top + 1, 0};
  const std::string name = patch_resource_name(image.num);
  auto patched = patched_page(doc, *page_id, name, image);
  if (!patched) return std::unexpected(std::move(patched.error()));
  auto compressed = compress(pixels);
  std::string().swap(pixels);  // the samples are not needed past this point
  if (!compressed) return std::unexpected(std::move(compressed.error()));

  doc.objects[image] = image_stream(std::move(*compressed), width, height);
  doc.objects[ObjectId{top + 2, 0}] = plain_stream("q\n");
  doc.objects[ObjectId{top + 3, 0}] = plain_stream(patch_drawing_content(*placement, name));
  Dictionary& dict = *doc.find(*page_id)->as_dict();
  dict.set("Contents", Object(std::move(patched->contents)));
  dict.set("Resources", Object(std::move(patched->resources)));
  return {};
}

}  // namespace velmora::pdf::textvis
