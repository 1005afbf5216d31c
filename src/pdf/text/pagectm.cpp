// The frame is computed afresh from the page dictionaries on every call: the
// displayed box (media box cut by the crop box, with Letter and unit-box
// fallbacks), turned by the quarter-turn rotation and scaled by /UserUnit,
// then shifted so that the displayed top-left corner lands on the origin.
//
// Baking wraps the page's content between a new prefix stream that saves the
// graphics state and sets a matrix and a new suffix stream that restores it.
// The old streams are read only to learn how many graphics states they
// restore without saving: each such surplus "Q" would pop the prefix's state
// and draw the rest of the page untransformed, so the prefix saves that many
// more states after its matrix.
#include "pdf/text/pagectm.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/content/refusal.h"
#include "pdf/objmodel/pages.h"
#include "types/checked.h"

namespace velmora::pdf::pagectm {
namespace {

constexpr Rect4 kLetter{0, 0, kLetterWidth, kLetterHeight};
constexpr Rect4 kUnitBox{0, 0, 1, 1};

// `v` with references followed, at most hidden::kMaxValueRefs of them.
// Nullptr when `v` is null, a target is missing or the chain is longer.
const Object* resolve_value(const Document& doc, const Object* v) {
  for (int refs = 0; v != nullptr && v->is_ref(); ++refs) {
    if (refs == hidden::kMaxValueRefs) return nullptr;
    v = doc.find(*v->as_ref());
  }
  return v;
}

// An integer or real element of a rectangle, directly or through one reference.
std::optional<double> rect_number(const Document& doc, const Object& element) {
  const Object* v = &element;
  if (const ObjectId* ref = v->as_ref()) v = doc.find(*ref);
  if (v == nullptr) return std::nullopt;
  if (const int64_t* i = v->as_int()) return static_cast<double>(*i);
  if (const float* f = v->as_real()) return static_cast<double>(*f);
  return std::nullopt;
}

std::optional<Rect4> inherited_rect(const Document& doc, ObjectId page, std::string_view key) {
  const Object* v = inheritable(doc, page, key);
  return v == nullptr ? std::nullopt : rect_of(doc, *v);
}

bool non_empty(const Rect4& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

// The box a viewer shows before rotation: the media box cut by the crop
// box; Letter when that is empty (which covers a missing media box), the
// unit box when thinner than one unit.
Rect4 displayed_box(const Document& doc, ObjectId page) {
  Rect4 box = inherited_rect(doc, page, "MediaBox").value_or(Rect4{});
  if (auto crop = inherited_rect(doc, page, "CropBox")) {
    box = Rect4{std::max(box.x0, crop->x0), std::max(box.y0, crop->y0), std::min(box.x1, crop->x1),
                std::min(box.y1, crop->y1)};
  }
  if (!non_empty(box)) box = kLetter;
  if (box.x1 - box.x0 < 1 || box.y1 - box.y0 < 1) box = kUnitBox;
  return box;
}

// The linear part of the frame matrix for a normalised rotation and scale.
Mat3 frame_linear(uint32_t rotation, double s) {
  switch (rotation) {
    case 90:
      return Mat3{0, s, s, 0, 0, 0};
    case 180:
      return Mat3{-s, 0, 0, s, 0, 0};
    case 270:
      return Mat3{0, -s, -s, 0, 0, 0};
    default:
      return Mat3{s, 0, 0, -s, 0, 0};
  }
}

// The bounding box of the image of `r` under `m`; NaN coordinates are
// ignored (the extremes start at the infinities).
Rect4 image_bounds(const Mat3& m, const Rect4& r) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Rect4 out{kInf, kInf, -kInf, -kInf};
  for (const auto& [x, y] : std::array<std::pair<double, double>, 4>{
           {{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}}) {
    const auto [px, py] = m.apply(x, y);
    if (px < out.x0) out.x0 = px;
    if (px > out.x1) out.x1 = px;
    if (py < out.y0) out.y0 = py;
    if (py > out.y1) out.y1 = py;
  }
  return out;
}

// The user-space unit scale: /UserUnit when it is a number, else 1 (not
// validated: 0 or a negative value is used as given).
double user_unit(const Document& doc, ObjectId page) {
  double s = 1;
  if (const Object* u = inheritable(doc, page, "UserUnit")) {
    double v = 0;
    if (u->number(v)) s = v;
  }
  return s;
}

// ---- baking ----

[[nodiscard]] std::expected<SaveBalance, PdfRsError> save_balance(const Document& doc,
                                                                  ObjectId page) {
  auto content = content_for_page(doc, page);
  if (!content) return std::unexpected(content.error());
  return save_balance_of(content->bytes, kMaxWalkOps);
}

bool finite_as_float(double v) {
  return std::isfinite(v) && std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

bool finite_rect(const Rect4& r) {
  return finite_as_float(r.x0) && finite_as_float(r.y0) && finite_as_float(r.x1) &&
         finite_as_float(r.y1);
}

PdfRsError not_finite_error(std::string_view edit) {
  return PdfRsError::surgery(fmt::format(
      "{}: the page box is not a rectangle of finite numbers; nothing was changed", edit));
}

// `unit` `times` times over. The count is bounded by the page content's
// operations, and so by its size.
std::string repeated(std::string_view unit, uint64_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (uint64_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

// The two new streams' bytes and where they go.
struct Wrap {
  std::string prefix;
  std::string suffix;
  ObjectId prefix_id;
  ObjectId suffix_id;
};

// Everything the wrap needs, computed before the document is touched.
[[nodiscard]] std::expected<Wrap, PdfRsError> plan_wrap(const Document& doc, ObjectId page,
                                                        const Mat3& m, std::string_view edit) {
  const Object* page_obj = doc.find(page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  if (!page_obj->is_dict()) {
    return std::unexpected(PdfRsError(make_error(
        ObjErrorKind::kCorrupt,
        fmt::format("type mismatch: expected Dictionary, found {}", object_kind_name(*page_obj)))));
  }
  std::array<std::string, 6> nums;
  const std::array<double, 6> values{m.a, m.b, m.c, m.d, m.e, m.f};
  for (size_t i = 0; i < values.size(); ++i) {
    auto text = format_number(values[i]);
    if (!text) return std::unexpected(not_finite_error(edit));
    nums[i] = std::move(*text);
  }
  auto balance = save_balance(doc, page);
  if (!balance) return std::unexpected(balance.error());
  const uint32_t top = doc.max_object_number();
  const auto prefix_num = types::checked_add(top, uint32_t{1});
  const auto suffix_num = types::checked_add(top, uint32_t{2});
  if (!prefix_num || !suffix_num) {
    return std::unexpected(PdfRsError::surgery(
        fmt::format("{}: no object number is left for the new content streams", edit)));
  }
  Wrap w;
  w.prefix =
      fmt::format("q {} {} {} {} {} {} cm\n", nums[0], nums[1], nums[2], nums[3], nums[4], nums[5]);
  // Surplus restores pop these extra saves instead of the matrix.
  w.prefix.append(repeated("q\n", balance->surplus_restores));
  // Close every state still open after the old content: ours, the extra
  // saves, and what the old content left saved (net may be negative down to
  // -surplus_restores, so the count is at least 1).
  const int64_t open = 1 + static_cast<int64_t>(balance->surplus_restores) + balance->net;
  w.suffix.assign(1, '\n');
  w.suffix.append(repeated("Q\n", static_cast<uint64_t>(open)));
  w.prefix_id = ObjectId{*prefix_num, 0};
  w.suffix_id = ObjectId{*suffix_num, 0};
  return w;
}

Object new_stream(std::string data) {
  Dictionary dict;
  dict.set("Length", Object(static_cast<int64_t>(data.size())));
  return Object(Stream{std::move(dict), std::move(data)});
}

// The content entries the page names now: the elements of a /Contents array
// (direct, or the target of a reference, since an array element must name a
// stream rather than another array), the reference alone, or nothing.
Array previous_entries(const Document& doc, const Dictionary& page) {
  const Object* contents = page.get("Contents");
  if (contents == nullptr) return {};
  if (const Array* list = contents->as_array()) return *list;
  if (!contents->is_ref()) return {};
  const Object* target = resolve_value(doc, contents);
  if (target != nullptr && target->is_array()) return *target->as_array();
  return Array{*contents};
}

// Adds the two streams and points the page's /Contents at them around the
// old entries. The plan checked that the page is a dictionary.
Dictionary& apply_wrap(Document& doc, ObjectId page, Wrap w) {
  Array entries = previous_entries(doc, *doc.find(page)->as_dict());
  doc.objects[w.prefix_id] = new_stream(std::move(w.prefix));
  doc.objects[w.suffix_id] = new_stream(std::move(w.suffix));
  Array contents;
  contents.reserve(entries.size() + 2);
  contents.emplace_back(w.prefix_id);
  for (Object& e : entries) contents.push_back(std::move(e));
  contents.emplace_back(w.suffix_id);
  Dictionary& dict = *doc.find(page)->as_dict();
  dict.set("Contents", Object(std::move(contents)));
  return dict;
}

Object box_array(const Rect4& r) {
  return Object(Array{Object(static_cast<float>(r.x0)), Object(static_cast<float>(r.y0)),
                      Object(static_cast<float>(r.x1)), Object(static_cast<float>(r.y1))});
}

// The matrix that carries `media` turned by `quarter` degrees clockwise
// onto [0 0 width height] of the turned box.
Mat3 unrotate_matrix(uint32_t quarter, const Rect4& media) {
  switch (quarter) {
    case 90:
      return Mat3{0, -1, 1, 0, 0.0 - media.y0, media.x1};
    case 180:
      return Mat3{-1, 0, 0, -1, media.x1, media.y1};
    default:
      return Mat3{0, 1, -1, 0, media.y1, 0.0 - media.x0};
  }
}

}  // namespace

std::expected<ObjectId, PdfRsError> page_id(const Document& doc, uint32_t index) {
  auto pages = page_list(doc);
  if (!pages) return std::unexpected(PdfRsError(pages.error()));
  if (index >= pages->size()) {
    const auto count = static_cast<uint32_t>(
        std::min<size_t>(pages->size(), std::numeric_limits<uint32_t>::max()));
    return std::unexpected(PdfRsError(PdfRsError::PageOutOfRange{index, count}));
  }
  return (*pages)[index];
}

const Object* inheritable(const Document& doc, ObjectId page, std::string_view key) {
  ObjectId id = page;
  for (int level = 0; level < hidden::kMaxScopeLevels; ++level) {
    const Object* node = resolve_value(doc, doc.find(id));
    const Dictionary* dict = node == nullptr ? nullptr : node->as_dict();
    if (dict == nullptr) return nullptr;
    if (const Object* v = dict->get(key)) return resolve_value(doc, v);
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return nullptr;
    id = *parent->as_ref();
  }
  return nullptr;
}

std::optional<Rect4> rect_of(const Document& doc, const Object& obj) {
  const Object* v = resolve_value(doc, &obj);
  const Array* list = v == nullptr ? nullptr : v->as_array();
  if (list == nullptr || list->size() < 4) return std::nullopt;
  std::array<double, 4> n{};
  for (size_t i = 0; i < n.size(); ++i) {
    auto x = rect_number(doc, (*list)[i]);
    if (!x) return std::nullopt;
    n[i] = *x;
  }
  return Rect4{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
               std::max(n[1], n[3])};
}

uint32_t normalized_rotation(const Object* rotate) {
  int64_t r = 0;  // the remainder by 360, with the value's sign
  if (rotate != nullptr) {
    if (const int64_t* i = rotate->as_int()) {
      r = *i % 360;
    } else if (const float* f = rotate->as_real(); f != nullptr && std::isfinite(*f)) {
      // fmod is exact, so even a huge real gives its true remainder.
      r = static_cast<int64_t>(std::fmod(std::trunc(static_cast<double>(*f)), 360.0));
    }
  }
  if (r < 0) r += 360;
  const int64_t quarter = (r + 45) / 90 * 90;
  return quarter == 360 ? 0 : static_cast<uint32_t>(quarter);
}

std::expected<PageFrame, PdfRsError> page_frame(const Document& doc, uint32_t index) {
  auto id = page_id(doc, index);
  if (!id) return std::unexpected(id.error());
  return page_frame_of(doc, *id);
}

PageFrame page_frame_of(const Document& doc, ObjectId page) {
  const Rect4 box = displayed_box(doc, page);
  PageFrame frame;
  frame.rotation = normalized_rotation(inheritable(doc, page, "Rotate"));
  frame.ctm = frame_linear(frame.rotation, user_unit(doc, page));
  const Rect4 turned = image_bounds(frame.ctm, box);
  // 0.0 - x rather than -x, so that a corner at 0 gives +0, not -0.
  frame.ctm.e = 0.0 - turned.x0;
  frame.ctm.f = 0.0 - turned.y0;
  frame.x1 = turned.x1 - turned.x0;
  frame.y1 = turned.y1 - turned.y0;
  return frame;
}

std::expected<std::pair<double, double>, PdfRsError> raw_mediabox_dims(const Document& doc,
                                                                       uint32_t index) {
  auto id = page_id(doc, index);
  if (!id) return std::unexpected(id.error());
  const auto media = inherited_rect(doc, *id, "MediaBox");
  if (!media) return std::pair{0.0, 0.0};
  return std::pair{media->x1 - media->x0, media->y1 - media->y0};
}

std::optional<std::string> format_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return std::string("0");
  // The fixed form of the largest double has 309 digits and that of the
  // smallest subnormal 326 characters; 512 holds either.
  std::array<char, 512> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (r.ec != std::errc{}) return std::nullopt;
  return std::string(buf.data(), r.ptr);
}

std::expected<void, PdfRsError> flatten_page_rotation(Document& doc, uint32_t index) {
  constexpr std::string_view kEdit = "rotation baking";
  auto id = page_id(doc, index);
  if (!id) return std::unexpected(id.error());
  const uint32_t quarter = normalized_rotation(inheritable(doc, *id, "Rotate"));
  if (quarter == 0) return {};  // already displayed as drawn
  // A page without a usable media box is shown as Letter (as its frame is);
  // the new box makes that explicit.
  Rect4 media = inherited_rect(doc, *id, "MediaBox").value_or(kLetter);
  if (!non_empty(media)) media = kLetter;
  const std::optional<Rect4> crop = inherited_rect(doc, *id, "CropBox");
  if (!finite_rect(media) || (crop && !finite_rect(*crop)))
    return std::unexpected(not_finite_error(kEdit));
  const Mat3 m = unrotate_matrix(quarter, media);
  const Rect4 new_media = image_bounds(m, media);
  const std::optional<Rect4> new_crop = crop ? std::optional(image_bounds(m, *crop)) : std::nullopt;
  if (!finite_rect(new_media) || (new_crop && !finite_rect(*new_crop))) {
    return std::unexpected(not_finite_error(kEdit));
  }
  auto wrap = plan_wrap(doc, *id, m, kEdit);
  if (!wrap) return std::unexpected(wrap.error());
  Dictionary& page = apply_wrap(doc, *id, std::move(*wrap));
  page.set("MediaBox",
           box_array(Rect4{0, 0, new_media.x1 - new_media.x0, new_media.y1 - new_media.y0}));
  // The crop moves with the content, so the page shows exactly what it
  // showed before; an inherited crop would otherwise cut the new space
  // with coordinates of the old one.
  if (new_crop) page.set("CropBox", box_array(*new_crop));
  page.set("Rotate", Object(0));
  return {};
}

std::expected<void, PdfRsError> flatten_page_mirror(Document& doc, uint32_t index) {
  constexpr std::string_view kEdit = "mirror baking";
  auto id = page_id(doc, index);
  if (!id) return std::unexpected(id.error());
  const Rect4 box = displayed_box(doc, *id);
  if (!finite_rect(box)) return std::unexpected(not_finite_error(kEdit));
  // x becomes (x0 + x1) - x: the displayed box maps onto itself, flipped.
  const Mat3 m{-1, 0, 0, 1, box.x0 + box.x1, 0};
  auto wrap = plan_wrap(doc, *id, m, kEdit);
  if (!wrap) return std::unexpected(wrap.error());
  apply_wrap(doc, *id, std::move(*wrap));
  return {};
}

}  // namespace velmora::pdf::pagectm
