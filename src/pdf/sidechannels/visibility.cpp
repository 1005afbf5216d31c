// Annotation visibility. The optional-content evaluation is three-valued:
// anything it cannot read (a dangling group, an inline group, an unknown
// operator, nesting past kMaxOcDepth) is Undetermined, which counts as shown,
// so doubt always leads to stamping rather than to dropping what a viewer shows.
#include "pdf/sidechannels/visibility.h"

#include <optional>
#include <vector>

#include "pdf/sidechannels/bake_helpers.h"

namespace velmora::pdf::bake::page {

uint64_t annot_flags(const Document& doc, const Dictionary& annot) {
  const Object* f = annot.get("F");
  const int64_t* v = f == nullptr ? nullptr : resolve(doc, *f).as_int();
  // A negative /F converts modulo 2^64, so -1 has every bit set and shown_on_screen takes it as
  // hidden by flags.
  return v == nullptr ? 0 : static_cast<uint64_t>(*v);
}

namespace {

// The id at the end of the chain when `o` is a reference to a dictionary or stream.
std::optional<ObjectId> oc_group_id(const Document& doc, const Object& o) {
  const ObjectId* ref = o.as_ref();
  return ref == nullptr ? std::nullopt : resolve_to_dict_id(doc, *ref);
}

// Entries are compared by the id their reference chain ends at, so a longer path to the group
// still matches. An inline entry has no id and matches nothing, and a list that is missing or not
// an array lists nothing.
bool oc_listed(const OcContext& ctx, std::string_view key, ObjectId g) {
  const Object* list = ctx.d->get(key);
  const Array* a = list == nullptr ? nullptr : resolve(*ctx.doc, *list).as_array();
  if (a == nullptr) return false;
  for (const Object& e : *a) {
    if (oc_group_id(*ctx.doc, e) == g) return true;
  }
  return false;
}

// /OFF is searched before /ON, so a group named in both is off. One named in neither takes the
// configuration's base state.
bool oc_off(const OcContext& ctx, ObjectId g) {
  if (oc_listed(ctx, "OFF", g)) return true;
  if (oc_listed(ctx, "ON", g)) return false;
  return ctx.base_off;
}

OcVisibility oc_of(bool on) { return on ? OcVisibility::kOn : OcVisibility::kOff; }

// Entries without an id are left out of the counts, and with no group left the answer is on. With
// three groups of which one is off, off is 1 and on is 2: AnyOn and AnyOff give on, AllOn and
// AllOff give off.
OcVisibility oc_membership(const OcContext& ctx, const Dictionary& md) {
  const Document& doc = *ctx.doc;
  const Object* ocgs = md.get("OCGs");
  if (ocgs == nullptr) return OcVisibility::kOn;
  std::vector<ObjectId> groups;
  const Object& r = resolve(doc, *ocgs);
  if (r.is_dict()) {
    if (std::optional<ObjectId> g = oc_group_id(doc, *ocgs)) groups.push_back(*g);
  } else if (const Array* a = r.as_array()) {
    for (const Object& e : *a) {
      if (std::optional<ObjectId> g = oc_group_id(doc, e)) groups.push_back(*g);
    }
  } else {
    return OcVisibility::kUndetermined;
  }
  if (groups.empty()) return OcVisibility::kOn;
  size_t off = 0;
  for (ObjectId g : groups) off += oc_off(ctx, g) ? 1 : 0;
  const size_t on = groups.size() - off;
  const Object* p = md.get("P");
  const Name* policy = p == nullptr ? nullptr : resolve(doc, *p).as_name();
  std::string_view name =
      policy == nullptr ? std::string_view("AnyOn") : std::string_view(policy->bytes);
  if (name == "AllOn") return oc_of(off == 0);
  if (name == "AnyOff") return oc_of(off > 0);
  if (name == "AllOff") return oc_of(on == 0);
  // AnyOn, which also serves a missing, unreadable or unknown /P.
  return oc_of(on > 0);
}

OcVisibility oc_expression(const OcContext& ctx, const Array& expr, int depth) {
  if (expr.empty()) return OcVisibility::kUndetermined;
  const Name* op = resolve(*ctx.doc, expr.front()).as_name();
  if (op == nullptr) return OcVisibility::kUndetermined;
  std::vector<OcVisibility> operands;
  for (size_t i = 1; i < expr.size(); ++i) {
    // An expression that contains itself descends until the depth limit answers Undetermined, and
    // returning that at once keeps each level from trying its remaining operands. An Or with an
    // unreadable operand is therefore Undetermined even when another operand is on.
    OcVisibility v = oc_visible(*ctx.doc, expr[i], ctx, depth + 1);
    if (v == OcVisibility::kUndetermined) return v;
    operands.push_back(v);
  }
  auto count_on = [&] {
    size_t n = 0;
    for (OcVisibility v : operands) n += v == OcVisibility::kOn ? 1 : 0;
    return n;
  };
  if (op->bytes == "And") return oc_of(count_on() == operands.size());
  if (op->bytes == "Or") return oc_of(count_on() > 0);
  if (op->bytes == "Not") {
    if (operands.size() != 1) return OcVisibility::kUndetermined;
    return oc_of(operands.front() == OcVisibility::kOff);
  }
  return OcVisibility::kUndetermined;
}

// /OCGs or /VE alone is enough, so a membership dictionary with a missing or different /Type is
// not taken for a group.
bool is_membership_dict(const Document& doc, const Dictionary& d) {
  const Object* type = d.get("Type");
  if (type != nullptr && resolve(doc, *type).is_name("OCMD")) return true;
  return d.contains("OCGs") || d.contains("VE");
}

}  // namespace

OcVisibility oc_visible(const Document& doc, const Object& o, const OcContext& ctx, int depth) {
  if (depth > kMaxOcDepth) return OcVisibility::kUndetermined;
  // The id comes from the unresolved object, because group states are listed by reference; an
  // inline group has none and ends as Undetermined.
  const std::optional<ObjectId> g = oc_group_id(doc, o);
  const Object& r = resolve(doc, o);
  if (const Array* expr = r.as_array()) return oc_expression(ctx, *expr, depth);
  const Dictionary* d = r.as_dict();
  if (d == nullptr) return OcVisibility::kUndetermined;
  if (!is_membership_dict(doc, *d)) {
    if (!g) return OcVisibility::kUndetermined;
    return oc_of(!oc_off(ctx, *g));
  }
  // /VE takes precedence over /OCGs and /P, even when it turns out Undetermined.
  if (const Object* ve = d->get("VE")) return oc_visible(doc, *ve, ctx, depth + 1);
  return oc_membership(ctx, *d);
}

ScreenVisibility shown_on_screen(const Document& doc, const Dictionary& annot) {
  // /F 36 (32 + 4) has NoView set and is hidden here; /F 4 sets none of the three bits and goes on
  // to /OC.
  if ((annot_flags(doc, annot) & (kFlagInvisible | kFlagHidden | kFlagNoView)) != 0) {
    return ScreenVisibility::kHiddenByFlags;
  }
  const Object* oc = annot.get("OC");
  if (oc == nullptr) return ScreenVisibility::kShown;
  const Object* root = doc.trailer.get("Root");
  const Dictionary* catalog =
      root != nullptr && root->is_ref() ? resolve(doc, *root).as_dict() : nullptr;
  const Object* props = catalog == nullptr ? nullptr : catalog->get("OCProperties");
  const Dictionary* p = props == nullptr ? nullptr : resolve(doc, *props).as_dict();
  const Object* d_obj = p == nullptr ? nullptr : p->get("D");
  const Dictionary* d = d_obj == nullptr ? nullptr : resolve(doc, *d_obj).as_dict();
  // Without a readable default configuration there are no group states to ask. A /Root that is not
  // a reference ends here too.
  if (d == nullptr) return ScreenVisibility::kShown;
  const Object* base = d->get("BaseState");
  // A missing /BaseState, or one other than /OFF, leaves unlisted groups on.
  OcContext ctx{d, &doc, base != nullptr && resolve(doc, *base).is_name("OFF")};
  return oc_visible(doc, *oc, ctx, 0) == OcVisibility::kOff
             ? ScreenVisibility::kHiddenByOptionalContent
             : ScreenVisibility::kShown;
}

}  // namespace velmora::pdf::bake::page
