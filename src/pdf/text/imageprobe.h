// The image probe walk: a light pass over a page's content and the forms it draws that finds every
// image drawn (where, how large, from which object) and counts text-showing operators, invisible
// ones apart. It reads no fonts and decodes no text; deciding whether the page is a scan is left to
// the scanned-page probe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/document.h"

namespace velmora::pdf::stext {

// One image draw: the area of the image's unit square and its box, both in
// default user space (the matrix at the draw applied to the unit square).
struct ImageDraw {
  double area = 0;
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const ImageDraw&, const ImageDraw&) = default;
};

// Where a drawn image comes from.
struct InlineSource {
  friend bool operator==(const InlineSource&, const InlineSource&) = default;
};
struct XObjectSource {
  ObjectId id;
  friend bool operator==(const XObjectSource&, const XObjectSource&) = default;
};
using RegionSource = std::variant<InlineSource, XObjectSource>;

// name_key of an XObject resource name -> the object that holds it.
using XObjectMap = std::unordered_map<std::string, ObjectId>;

// Operations walked over a page and every form it draws, counted once per
// draw: the content walker's page budget. Forms are walked once per Do, so
// forms that draw one another many times would otherwise multiply into
// 10^12 operations and as many recorded draws.
inline constexpr uint64_t kMaxProbeOps = kMaxWalkOps;
// Decoded form content read over one walk, counted once per draw: four times
// the per-stream decode limit, so a form that decodes to the whole limit
// cannot be decoded again and again.
inline constexpr uint64_t kMaxProbeFormBytes = 4 * loadopts::kStreamDecodeLimit;
// Nesting depth past which a walk returns at once: the page content is
// depth 0, so forms nest at most four levels deep.
inline constexpr uint32_t kMaxProbeDepth = 4;
// Page-tree dictionaries whose XObjects a page map collects: the page and 63
// ancestors (the layer's inheritance bound).
inline constexpr int kMaxXObjectMapLevels = 64;

// The accumulator of one probe walk, shared by the page and every form it
// draws. `images` and `sources` are parallel, in drawing order.
struct ImageProbe {
  std::vector<ImageDraw> images;
  std::vector<RegionSource> sources;
  uint64_t image_draws = 0;         // == images.size()
  uint64_t text_ops = 0;            // Tj, TJ, ' and "
  uint64_t invisible_text_ops = 0;  // of those, shown in render mode 3
  uint64_t ops_walked = 0;          // towards kMaxProbeOps
  uint64_t form_bytes = 0;          // towards kMaxProbeFormBytes
  // A budget ran out: the walk stopped there and the counts cover only the
  // content before that point.
  bool truncated = false;
  // The budget that ran out was kMaxProbeOps, the page's operator budget.
  bool over_ops = false;
};

// Walks `content` (one stream at nesting `depth`, 0 for the page) from the
// matrix `ctm`, which it updates in place, and the render mode in force,
// adding to `probe`. `forms` holds the forms being walked, outermost first,
// and is restored on return. Never fails: a stream that does not parse, a
// name missing from `xobjects`, a broken reference or an unreadable form
// contributes nothing; a spent budget stops the walk and sets `truncated`.
void image_probe_walk(const Document& doc, std::string_view content, const XObjectMap& xobjects,
                      std::vector<ObjectId>& forms, uint32_t depth, Mat3& ctm, int64_t render_mode,
                      ImageProbe& probe);

// image_probe_walk at depth 0 in render mode 0 over a page's operations as
// already decoded (the walk's, say), so a check that reads the page with
// several readers parses it once. Never fails.
void image_probe_walk_ops(const Document& doc, std::span<const ContentOp> ops,
                          const XObjectMap& xobjects, std::vector<ObjectId>& forms, Mat3& ctm,
                          ImageProbe& probe);

// image_probe_walk_ops one operation at a time, for a reader that is handed
// the page's operations as they are parsed and keeps none: each call walks
// one more. The arguments are borrowed and must outlive the stepper. Never
// fails.
[[nodiscard]] std::function<void(const ContentOp&)> image_probe_stepper(const Document& doc,
                                                                        const XObjectMap& xobjects,
                                                                        std::vector<ObjectId>& forms,
                                                                        Mat3& ctm, ImageProbe& probe);

// The XObjects the page `page` can name: its own and its ancestors', the
// nearest definition of a name winning. Stops at the first dictionary that
// cannot be read (an empty map when the page itself cannot). Never fails.
[[nodiscard]] XObjectMap collect_xobject_map_with_inheritance(const Document& doc, ObjectId page);

}  // namespace velmora::pdf::stext
