// The bars are appended after everything the page draws, so they inherit whatever the content left
// in force at its end. The q/Q walk below finds the matrix that is left after every open q is
// closed; the bars are drawn under its inverse, and the ExtGState undoes blending, alpha, soft
// masks and transfer functions the page set outside any q. Text objects and marked content left
// open are closed too: a bar inside an unclosed BT is a path where none may stand, and one inside
// unclosed optional content is hidden with it.
#include "pdf/surgery/gstate.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/mat3.h"
#include "pdf/objmodel/error.h"

namespace velmora::pdf::paint::gstate {

namespace {

ContentOp gstate_bare_op(std::string op) { return ContentOp{std::move(op), {}}; }

Object gstate_real(double v) { return Object(static_cast<float>(v)); }

// The copy of a dictionary-valued entry: inline copied, a reference followed
// once to a dictionary, anything else (or nothing) an empty dictionary.
std::expected<Dictionary, PdfRsError> gstate_dict_copy(const Document& doc, const Object* value) {
  if (value == nullptr) return Dictionary{};
  if (const Dictionary* inline_dict = value->as_dict()) return *inline_dict;
  if (value->is_ref()) {
    const Object& target = doc.resolve(*value);
    if (const Dictionary* dict = target.as_dict()) return *dict;
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", target)));
  }
  return Dictionary{};
}

std::string gstate_free_name(const Dictionary& ext_gstate) {
  std::string name(kOpaqueGsName);
  // Each taken name is a distinct key, so at most size() + 1 tries.
  for (uint32_t counter = 0; ext_gstate.contains(name); ++counter) {
    name = fmt::format("{}{}", kOpaqueGsName, counter);
  }
  return name;
}

bool gstate_near_identity(const Mat3& m) {
  // Below this a leftover matrix moves a bar by less than a billionth of a
  // unit per unit of page size: no viewer can show the difference.
  constexpr double kIdentityTolerance = 1e-9;
  return std::fabs(m.a - 1) < kIdentityTolerance && std::fabs(m.b) < kIdentityTolerance &&
         std::fabs(m.c) < kIdentityTolerance && std::fabs(m.d - 1) < kIdentityTolerance &&
         std::fabs(m.e) < kIdentityTolerance && std::fabs(m.f) < kIdentityTolerance;
}

// What the content leaves open at its end.
struct OpenState {
  Mat3 residual;           // the matrix in force once every open q is closed
  size_t open_q = 0;       // q operations without their Q
  size_t open_marked = 0;  // BMC/BDC without their EMC
  bool in_text = false;    // a BT without its ET
};

OpenState gstate_open_state(std::span<const ContentOp> ops) {
  Mat3 current = Mat3::identity();
  std::vector<Mat3> saved;
  OpenState state;
  for (const ContentOp& op : ops) {
    if (op.op == "q") {
      saved.push_back(current);
    } else if (op.op == "Q") {
      if (!saved.empty()) {
        current = saved.back();
        saved.pop_back();
      }
    } else if (op.op == "cm") {
      if (auto m = read_matrix(op.operands)) {
        const auto& v = *m;
        current = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, current);
      }
    } else if (op.op == "BT") {
      state.in_text = true;
    } else if (op.op == "ET") {
      state.in_text = false;
    } else if (op.op == "BMC" || op.op == "BDC") {
      ++state.open_marked;
    } else if (op.op == "EMC") {
      if (state.open_marked > 0) --state.open_marked;
    }
  }
  state.residual = saved.empty() ? current : saved.front();
  state.open_q = saved.size();
  return state;
}

// The inverse of `residual` as the six single-precision operands of a cm, or
// nothing when it cannot be written: a singular matrix, or one whose inverse
// is not finite once narrowed (a NaN or infinite cm would place the bars
// nowhere).
std::optional<std::vector<Object>> gstate_inverse_operands(const Mat3& residual) {
  const auto inverse = Mat3::invert(residual);
  if (!inverse) return std::nullopt;
  const double entries[6] = {inverse->a, inverse->b, inverse->c,
                             inverse->d, inverse->e, inverse->f};
  std::vector<Object> operands;
  for (double v : entries) {
    const float narrowed = static_cast<float>(v);
    if (!std::isfinite(narrowed)) return std::nullopt;
    // -0 and 0 place the bars alike; one spelling keeps the content stable.
    operands.emplace_back(narrowed == 0 ? 0.0f : narrowed);
  }
  return operands;
}

}  // namespace

std::expected<std::string, PdfRsError> ensure_page_opaque_gs(Document& doc, ObjectId page) {
  Dictionary opaque;
  opaque.set("Type", Object(Name{"ExtGState"}));
  opaque.set("ca", Object(1.0f));
  opaque.set("CA", Object(1.0f));
  opaque.set("BM", Object(Name{"Normal"}));
  opaque.set("SMask", Object(Name{"None"}));
  // A transfer function the page set outside any q maps the bars' black
  // through it: an inverting one paints them white. Identity undoes it.
  opaque.set("TR", Object(Name{"Identity"}));
  auto gs_id = doc.next_object_id();
  if (!gs_id) return std::unexpected(PdfRsError(std::move(gs_id.error())));
  doc.objects[*gs_id] = Object(std::move(opaque));

  Object* page_obj = doc.find(page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  if (!page_obj->is_dict())
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_obj)));

  auto resources = gstate_dict_copy(doc, page_obj->as_dict()->get("Resources"));
  if (!resources) return std::unexpected(std::move(resources.error()));
  auto ext_gstate = gstate_dict_copy(doc, resources->get("ExtGState"));
  if (!ext_gstate) return std::unexpected(std::move(ext_gstate.error()));

  std::string name = gstate_free_name(*ext_gstate);
  ext_gstate->set(name, Object(*gs_id));
  resources->set("ExtGState", Object(std::move(*ext_gstate)));
  page_obj->as_dict()->set("Resources", Object(std::move(*resources)));
  return name;
}

void append_bar_ops(std::vector<ContentOp>& ops, std::span<const Rect> bars,
                    std::optional<std::string_view> gs_name) {
  for (const Rect& bar : bars) {
    // fmin/fmax take the number over a NaN.
    const double x = std::fmin(bar.x0, bar.x1);
    const double y = std::fmin(bar.y0, bar.y1);
    const double w = std::fmax(bar.x0, bar.x1) - x;
    const double h = std::fmax(bar.y0, bar.y1) - y;
    ops.push_back(gstate_bare_op("q"));
    if (gs_name) ops.push_back(ContentOp{"gs", {Object(Name{std::string(*gs_name)})}});
    ops.push_back(ContentOp{"rg", {gstate_real(0), gstate_real(0), gstate_real(0)}});
    ops.push_back(
        ContentOp{"re", {gstate_real(x), gstate_real(y), gstate_real(w), gstate_real(h)}});
    ops.push_back(gstate_bare_op("f"));
    ops.push_back(gstate_bare_op("Q"));
  }
}

std::expected<void, PdfRsError> rebalance_then_append_bars(
    std::vector<ContentOp>& ops, std::span<const Rect> bars,
    std::optional<std::string_view> gs_name) {
  const OpenState open = gstate_open_state(ops);
  // Room for all that is appended, taken once: growing a big page's list by doubling would hold
  // it twice over for a moment.
  constexpr size_t kOpsPerBar = 6;
  ops.reserve(ops.size() + 1 + open.open_marked + open.open_q + 3 + kOpsPerBar * bars.size());
  if (open.in_text) ops.push_back(gstate_bare_op("ET"));
  for (size_t i = 0; i < open.open_marked; ++i) ops.push_back(gstate_bare_op("EMC"));
  for (size_t i = 0; i < open.open_q; ++i) ops.push_back(gstate_bare_op("Q"));
  if (gstate_near_identity(open.residual)) {
    append_bar_ops(ops, bars, gs_name);
    return {};
  }
  auto inverse = gstate_inverse_operands(open.residual);
  if (!inverse) return std::unexpected(PdfRsError::surgery(std::string(kDegenerateResidualCtm)));
  ops.push_back(gstate_bare_op("q"));
  ops.push_back(ContentOp{"cm", std::move(*inverse)});
  append_bar_ops(ops, bars, gs_name);
  ops.push_back(gstate_bare_op("Q"));
  return {};
}

}  // namespace velmora::pdf::paint::gstate
