// Resource scopes, the text oracle and the hidden-draw tracker.
//
// The idea: a content stream reaches text it does not show itself through
// three doors (forms drawn with Do, soft-mask groups selected with gs, and
// tiling patterns selected with sc/scn and then painted). Scopes record which
// names open which door; the oracle answers, once per (stream, chain), whether
// anything behind a door can show text; the tracker follows the painting
// operators of one stream and reports each door that is opened onto text,
// with the matrices that place what is behind it. Every reference chain,
// page-tree walk, tile count and oracle visit is bounded by a named limit.
#include "pdf/content/hidden.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>

#include "pdf/decoded_bytes.h"
#include "pdf/doc/decode.h"
#include "pdf/pdf_error.h"
#include "types/checked.h"

namespace velmora::pdf::hidden {
namespace {

// Absolute determinant below which a pattern matrix counts as singular; the
// same threshold Mat3::invert uses, so "invertible" means one thing here.
constexpr double kSingularDeterminant = 1e-12;
// Slack of the tile overlap tests: a cell that only touches the painted area
// along an edge (rounding noise included) paints nothing there.
constexpr double kTileTouch = 1e-6;
// Smallest usable tile step; below it the tile count is meaningless.
constexpr double kMinTileStep = 1e-9;
// Tile indices are clamped here before they become integers: far beyond any
// page, and exactly representable both as double and as int64.
constexpr double kMaxTileIndex = 1e15;

// With an empty object table no reference can lead anywhere. pattern_cell and absorb ask this
// first, so pattern names are then recorded without a cell and XObject names are not recorded at
// all.
bool has_object_table(const Document& doc) { return !doc.objects.empty(); }

std::optional<double> number_of(const Object& o) {
  double v = 0;
  if (!o.number(v)) return std::nullopt;
  return v;
}

// The entry `key` of `d`, resolved by the value rule and read as a number.
std::optional<double> resolved_number(const Document& doc, const Dictionary& d,
                                      std::string_view key) {
  const Object* raw = d.get(key);
  if (raw == nullptr) return std::nullopt;
  const Object* v = resolve_value(doc, *raw);
  if (v == nullptr) return std::nullopt;
  return number_of(*v);
}

// The first `n` elements of the array `key` of `d`, each resolved to a number.
std::optional<std::vector<double>> resolved_numbers(const Document& doc, const Dictionary& d,
                                                    std::string_view key, size_t n) {
  const Object* raw = d.get(key);
  if (raw == nullptr) return std::nullopt;
  const Object* v = resolve_value(doc, *raw);
  // A longer array is accepted and read by its first n elements, while a shorter one fails. One
  // element that is not a number fails the whole array, so bbox_of and matrix_of see either a
  // complete set or nothing and never a half-read box or matrix.
  if (v == nullptr || !v->is_array() || v->as_array()->size() < n) return std::nullopt;
  std::vector<double> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Object* e = resolve_value(doc, (*v->as_array())[i]);
    if (e == nullptr) return std::nullopt;
    const auto x = number_of(*e);
    if (!x) return std::nullopt;
    out.push_back(*x);
  }
  return out;
}

// A dictionary without a Subtype entry matches no subtype, so such a stream is neither a form nor
// an image for is_form and is_image.
bool subtype_is(const Document& doc, const Dictionary& d, std::string_view subtype) {
  const Object* raw = d.get("Subtype");
  if (raw == nullptr) return false;
  const Object* v = resolve_value(doc, *raw);
  return v != nullptr && v->is_name(subtype);
}

// A stream of the object table whose dictionary is not an image, or null.
const Stream* non_image_stream(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  if (o == nullptr || !o->is_stream()) return nullptr;
  const Stream* s = o->as_stream();
  return is_image(doc, s->dict) ? nullptr : s;
}

// The object id of a pattern's tile, or nothing when the entry is a direct object, a dangling
// reference, an image or a shading. The id is that of the last object of the chain, since the
// oracle and pattern_draw look the stream up by it. A missing PatternType is let through; only an
// explicit 2 is turned away.
std::optional<ObjectId> pattern_cell(const Document& doc, const Object& entry) {
  if (!entry.is_ref() || !has_object_table(doc)) return std::nullopt;
  const auto end = resolve_chain(doc, entry);
  if (!end || !end->object->is_stream()) return std::nullopt;
  const Dictionary& d = end->object->as_stream()->dict;
  if (is_image(doc, d)) return std::nullopt;
  const auto type = resolved_number(doc, d, "PatternType");
  if (type && *type == 2) return std::nullopt;  // a shading pattern has no cell
  return end->id;
}

// Reads what the tracker needs of one ExtGState dictionary. Anything unreadable leaves its field
// unset, which select_gs takes as "keep the current value". An SMask given as a name rather than a
// dictionary yields no group, and G must be a reference because the group is known from here on by
// its id.
GsEntry gs_entry_of(const Document& doc, const Object& value) {
  GsEntry out;
  const Dictionary* d = as_dict(doc, value);
  if (d == nullptr) return out;
  if (const Object* sm = d->get("SMask"); sm != nullptr) {
    if (const Dictionary* mask = as_dict(doc, *sm); mask != nullptr) {
      if (const Object* g = mask->get("G"); g != nullptr && g->is_ref()) {
        const auto end = resolve_chain(doc, *g);
        if (end && end->object->is_stream() && !is_image(doc, end->object->as_stream()->dict)) {
          out.smask_group = end->id;
        }
      }
    }
  }
  out.line_width = resolved_number(doc, *d, "LW");
  out.miter_limit = resolved_number(doc, *d, "ML");
  return out;
}

// The resource sub-dictionary `key` (a dictionary or a stream's), or null.
const Dictionary* sub_dict(const Document& doc, const Dictionary& resources, std::string_view key) {
  const Object* v = resources.get(key);
  return v == nullptr ? nullptr : as_dict(doc, *v);
}

// Adds the Resources of a page-tree node or a stream to the scope. A missing or unreadable entry
// leaves the scope as it was, has_resources included.
void absorb_resources_of(HiddenScope& scope, const Document& doc, const Dictionary& holder) {
  const Object* r = holder.get("Resources");
  if (r == nullptr) return;
  if (const Dictionary* res = as_dict(doc, *r); res != nullptr) scope.absorb(doc, *res);
}

template <typename Map>
const typename Map::mapped_type* find_in(const Map& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// The first scope of the chain whose map (chosen by `pick`) holds `key`,
// with the entry found there; both null when no scope holds it.
template <typename Pick>
auto nearest(const ScopeNode* node, std::string_view key_view, Pick pick) {
  const std::string key(key_view);  // the maps' key type, made once per lookup
  using Entry = decltype(find_in(pick(HiddenScope{}), key));
  // Walks from the innermost scope to the root and stops at the first map that holds the key. What
  // counts is the key and not its value: a pattern recorded without a cell still ends the walk and
  // hides a pattern of the same name further out.
  for (; node != nullptr; node = node->parent.get()) {
    if (Entry hit = find_in(pick(*node->scope), key); hit != nullptr) {
      return std::pair<const HiddenScope*, Entry>{node->scope.get(), hit};
    }
  }
  return std::pair<const HiddenScope*, Entry>{nullptr, nullptr};
}

// Doubles are keyed by their bit pattern, so equality is exact: 0.0 and -0.0 give different words,
// while a NaN equals another NaN with the same bits.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Writes nine words per pattern: the tag, two for the id and six for the matrix. The tag keeps the
// lists apart, so a pattern used for filling does not give the same key as that pattern used for
// stroking.
void append_pattern_words(std::vector<uint64_t>& out, uint64_t tag,
                          const std::vector<PatternRef>& list) {
  for (const PatternRef& p : list) {
    const Mat3& m = p.matrix;
    out.insert(out.end(), {tag, p.id.num, p.id.gen, bits(m.a), bits(m.b), bits(m.c), bits(m.d),
                           bits(m.e), bits(m.f)});
  }
}

void append_all(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The stream's facts from its decoded operations, up to the first show.
// Takes the operations of one stream in order; what follows the first
// text-showing one changes nothing.
void scan_op(StreamFacts& facts, const ContentOp& op) {
  // Once text is found the name lists no longer matter, because draws_text answers yes before it
  // looks at them. The lists may therefore be incomplete when shows_text is set.
  if (facts.shows_text) return;
  const std::string_view o = op.op;
  if (is_text_show_op(o)) {
    facts.shows_text = true;
  } else if (o == "Do") {
    append_all(facts.xobject_names, name_operands(op.operands));
  } else if (o == "gs") {
    append_all(facts.gs_names, name_operands(op.operands));
  } else if (o == "sc" || o == "SC" || o == "scn" || o == "SCN") {
    append_all(facts.pattern_names, name_operands(op.operands));
  }
}

bool is_finite_rect(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Whether an XObject image paints with the fill colour: a stencil mask, or
// an image without a colour space that a JPX codestream cannot supply.
bool image_paints_fill(const Document& doc, const Dictionary& d) {
  for (std::string_view key : {"ImageMask", "IM"}) {
    const Object* raw = d.get(key);
    const Object* v = raw == nullptr ? nullptr : resolve_value(doc, *raw);
    if (v != nullptr && v->is_bool() && *v->as_bool()) return true;
  }
  if (const Object* cs = d.get("ColorSpace"); cs != nullptr) {
    const Object* v = resolve_value(doc, *cs);
    if (v != nullptr && !v->is_null()) return false;
  }
  const Object* raw = d.get("Filter");
  const Object* filter = raw == nullptr ? nullptr : resolve_value(doc, *raw);
  if (filter == nullptr) return true;
  if (filter->is_name("JPXDecode")) return false;
  if (const Array* list = filter->as_array(); list != nullptr) {
    for (const Object& e : *list) {
      const Object* f = resolve_value(doc, e);
      if (f != nullptr && f->is_name("JPXDecode")) return false;
    }
  }
  return true;
}

// Expects the inline image as one string operand that starts with "BI". The header is what lies
// between those two bytes and the first offset lex_content reports: with an offset of 12, ten
// bytes from index 2 are parsed. An operand of another shape, or one without such an offset,
// counts as no stencil.
bool bi_is_stencil(const ContentOp& op) {
  if (op.operands.size() != 1 || !op.operands[0].is_string()) return false;
  const std::string_view raw = op.operands[0].as_string()->bytes;
  if (raw.size() <= 1 || !raw.starts_with("BI")) return false;
  const LexOutcome lexed = lex_content(raw);
  if (lexed.id_offsets.empty() || lexed.id_offsets.front() < 2) return false;
  const InlineImageHeader h = parse_bi_header(raw.substr(2, lexed.id_offsets.front() - 2));
  return h.image_mask || h.no_color_space;
}

// The text rendering mode as an integer: integers as they are, reals
// truncated toward zero and held to the int64 range (a cast out of range
// is undefined). A NaN is not a mode.
std::optional<int64_t> render_mode(const Object& o) {
  if (const int64_t* i = o.as_int(); i != nullptr) return *i;
  const auto v = number_of(o);
  if (!v || std::isnan(*v)) return std::nullopt;
  constexpr double kLimit = 9.2e18;  // inside int64, exactly representable
  return static_cast<int64_t>(std::clamp(std::trunc(*v), -kLimit, kLimit));
}

}  // namespace

// ---- reference rules --------------------------------------------------------

const Object* resolve_value(const Document& doc, const Object& v) {
  // A direct value comes back as itself, so the result may point at the caller's object as well as
  // into the document and must not outlive either. The count is tested before each lookup, so at
  // most kMaxValueRefs references are followed and a reference cycle ends in null.
  const Object* cur = &v;
  for (int refs = 0; cur->is_ref(); ++refs) {
    if (refs == kMaxValueRefs) return nullptr;
    cur = doc.find(*cur->as_ref());
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

// Unlike resolve_value this needs a reference to start from and also returns the id where the
// chain ends: if 5 refers to 6 and 6 is a stream, the answer is id 6. Giving every alias the same
// final id lets the oracle's caches recognise one stream under several references. A cycle runs
// out of lookups and gives nothing.
std::optional<ChainEnd> resolve_chain(const Document& doc, const Object& v) {
  const ObjectId* ref = v.as_ref();
  if (ref == nullptr) return std::nullopt;
  ObjectId id = *ref;
  for (int lookups = 0; lookups < kMaxChainLookups; ++lookups) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    if (!o->is_ref()) return ChainEnd{id, o};
    id = *o->as_ref();
  }
  return std::nullopt;
}

// ---- scopes -----------------------------------------------------------------

void HiddenScope::absorb(const Document& doc, const Dictionary& resources) {
  // An empty dictionary does not set the flag. ScopeNode reads it to decide whether the owner
  // belongs in the ancestor list, which is part of the oracle's memo key.
  if (!resources.empty()) has_resources = true;
  if (const Dictionary* pats = sub_dict(doc, resources, "Pattern"); pats != nullptr) {
    for (const auto& [name, value] : *pats) {
      // The first entry for a name stays, so callers must absorb the nearest resources first. A
      // pattern without a usable cell is stored too, as an empty value, so that it still hides an
      // outer pattern of that name.
      patterns.try_emplace(name_key(name), pattern_cell(doc, value));
    }
  }
  if (const Dictionary* gss = sub_dict(doc, resources, "ExtGState"); gss != nullptr) {
    for (const auto& [name, value] : *gss) {
      const std::string key = name_key(name);
      // Testing for the key first avoids resolving an ExtGState whose result would be dropped
      // because a nearer one is already recorded.
      if (!gstates.contains(key)) gstates.emplace(key, gs_entry_of(doc, value));
    }
  }
  if (!has_object_table(doc)) return;
  if (const Dictionary* xos = sub_dict(doc, resources, "XObject"); xos != nullptr) {
    for (const auto& [name, value] : *xos) {
      if (!value.is_ref()) continue;
      // An XObject whose reference leads nowhere is left out, unlike a pattern, so a lookup of its
      // name goes on to the outer scopes.
      if (const auto end = resolve_chain(doc, value); end)
        xobjects.try_emplace(name_key(name), end->id);
    }
  }
}

// Gathers the resources of the page and then of its Parent nodes, nearest first, so the page's own
// names win over inherited ones. The owner remains the page, even for names that came from a
// parent. A missing parent, a node that is no dictionary or kMaxScopeLevels nodes read ends the
// walk, which also stops a Parent cycle.
HiddenScope page_scope(const Document& doc, ObjectId page) {
  HiddenScope scope;
  scope.owner = page;
  ObjectId cur = page;
  for (int level = 1;; ++level) {
    const Object* node = doc.find(cur);
    if (node == nullptr || !node->is_dict()) break;
    absorb_resources_of(scope, doc, *node->as_dict());
    const Object* parent = node->as_dict()->get("Parent");
    if (parent == nullptr || !parent->is_ref()) break;
    const auto end = resolve_chain(doc, *parent);
    if (!end || level == kMaxScopeLevels) break;
    cur = end->id;
  }
  return scope;
}

// The owner is set even when the stream has no Resources. has_resources then stays false, and
// ScopeNode::push adds nothing to the ancestors for it.
HiddenScope stream_scope(const Document& doc, ObjectId id, const Dictionary& dict) {
  HiddenScope scope;
  scope.owner = id;
  absorb_resources_of(scope, doc, dict);
  return scope;
}

SharedNode ScopeNode::root(HiddenScope scope) {
  auto node = std::make_shared<ScopeNode>();
  // The owner has to be read before the next line moves the scope away.
  if (scope.has_resources && scope.owner) node->ancestors.push_back(*scope.owner);
  node->scope = std::make_shared<const HiddenScope>(std::move(scope));
  return node;
}

// Puts a scope in front of a chain without changing the parent, so several children can share it.
// The ancestor list runs from nearest to farthest and holds each owner once: pushing B onto [A, B]
// gives [B, A]. Without that, a form drawing itself would lengthen the list at every level, and
// the oracle would meet a new key each time instead of one it has seen.
SharedNode ScopeNode::push(const SharedNode& parent, SharedScope scope) {
  auto node = std::make_shared<ScopeNode>();
  const std::vector<ObjectId> empty;
  const std::vector<ObjectId>& above = parent ? parent->ancestors : empty;
  if (scope && scope->has_resources && scope->owner) {
    const ObjectId own = *scope->owner;
    node->ancestors.reserve(above.size() + 1);
    node->ancestors.push_back(own);
    for (const ObjectId& a : above) {
      if (a != own) node->ancestors.push_back(a);
    }
  } else {
    // A stream without resources changes no lookup, so it keeps its parent's list, and streams
    // reached through it share memo entries with those reached directly.
    node->ancestors = above;
  }
  // A null scope would break every lookup; it stands for an empty one.
  node->scope = scope ? std::move(scope) : std::make_shared<const HiddenScope>();
  node->parent = parent;
  return node;
}

std::optional<ObjectId> ScopeNode::xobject(std::string_view key) const {
  const auto [scope, hit] = nearest(
      this, key, [](const HiddenScope& s) -> auto& { return s.xobjects; });
  if (hit == nullptr) return std::nullopt;
  return *hit;
}

std::optional<GsEntry> ScopeNode::gstate(std::string_view key) const {
  const auto [scope, hit] = nearest(
      this, key, [](const HiddenScope& s) -> auto& { return s.gstates; });
  if (hit == nullptr) return std::nullopt;
  return *hit;
}

// The outer optional says whether any scope knows the name, the inner one whether that name has a
// tiling cell. Callers need both to hold before they use the id.
std::optional<std::optional<ObjectId>> ScopeNode::pattern(std::string_view key) const {
  const auto [scope, hit] = nearest(
      this, key, [](const HiddenScope& s) -> auto& { return s.patterns; });
  if (hit == nullptr) return std::nullopt;
  return *hit;
}

// Gives the owner of the scope in which the name was found, not the id of the XObject itself. It
// is empty when the name is unknown or that scope has no owner.
std::optional<ObjectId> ScopeNode::xobject_origin(std::string_view key) const {
  const auto [scope, hit] = nearest(
      this, key, [](const HiddenScope& s) -> auto& { return s.xobjects; });
  if (scope == nullptr) return std::nullopt;
  return scope->owner;
}

// Flattens the inherited state into words that can be compared exactly. Three words come first,
// then nine per pattern, so one fill and one stroke pattern make 3 + 18 = 21. List order counts:
// the same patterns in another order give another key.
std::vector<uint64_t> Inherit::key() const {
  std::vector<uint64_t> out{bits(line_width), bits(miter_limit),
                            static_cast<uint64_t>(text_render)};
  out.reserve(3 + 9 * (fill_patterns.size() + stroke_patterns.size()));
  append_pattern_words(out, 1, fill_patterns);
  append_pattern_words(out, 2, stroke_patterns);
  return out;
}

// ---- dictionary readers -----------------------------------------------------

const Dictionary* as_dict(const Document& doc, const Object& v) {
  const Object* o = resolve_value(doc, v);
  return o == nullptr ? nullptr : o->dict_or_stream_dict();
}

// The corners may come in either order and are sorted here: [10 20 0 5] becomes x 0 to 10 and y 5
// to 20. axis_tiles relies on the lower bound coming first.
std::optional<Rect> bbox_of(const Document& doc, const Dictionary& d) {
  const auto v = resolved_numbers(doc, d, "BBox", 4);
  if (!v) return std::nullopt;
  const auto& n = *v;
  return Rect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
              std::max(n[1], n[3])};
}

// A missing or malformed Matrix reads as the identity, so what it places stays where the
// surrounding matrix puts it.
Mat3 matrix_of(const Document& doc, const Dictionary& d) {
  const auto v = resolved_numbers(doc, d, "Matrix", 6);
  if (!v) return Mat3::identity();
  const auto& n = *v;
  return Mat3{n[0], n[1], n[2], n[3], n[4], n[5]};
}

bool is_form(const Document& doc, const Dictionary& d) { return subtype_is(doc, d, "Form"); }
bool is_image(const Document& doc, const Dictionary& d) { return subtype_is(doc, d, "Image"); }

Rect map_rect(const Rect& r, const Mat3& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first usable corner sets all its sides. All four corners are
  // mapped because under a rotation or skew any of them can be the extreme one. If every
  // coordinate is NaN the infinities remain, and is_finite_rect is how callers notice.
  Rect out{kInf, kInf, -kInf, -kInf};
  for (const auto& [x, y] : {std::pair{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}) {
    const auto [u, v] = m.apply(x, y);
    // Comparisons with NaN are false, so a NaN coordinate changes nothing.
    if (u < out.x0) out.x0 = u;
    if (u > out.x1) out.x1 = u;
    if (v < out.y0) out.y0 = v;
    if (v > out.y1) out.y1 = v;
  }
  return out;
}

std::vector<std::string> name_operands(std::span<const Object> operands) {
  std::vector<std::string> out;
  for (const Object& o : operands) {
    const Name* n = o.as_name();
    if (n == nullptr) continue;
    std::string key = name_key(n->bytes);
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
  }
  return out;
}

// ---- text oracle ------------------------------------------------------------

size_t hash_id_chain(ObjectId id, std::span<const ObjectId> ancestors) noexcept {
  // The id goes in first and the ancestors follow in order, so the same owners in another order
  // usually hash differently. A collision costs only time, since the hash containers also compare
  // whole keys.
  uint64_t h = 1469598103934665603ULL;
  const auto mix = [&h](const ObjectId& one) {
    h ^= (uint64_t{one.num} << 16) | one.gen;
    h *= 1099511628211ULL;
    h ^= h >> 29;
  };
  mix(id);
  for (const ObjectId& a : ancestors) mix(a);
  return static_cast<size_t>(h);
}

size_t TextOracle::MemoKeyHash::operator()(const MemoKey& k) const noexcept {
  return hash_id_chain(k.id, k.ancestors);
}

// Reads a stream once and caches the result by id, independent of the chain it was reached
// through. Null is cached as well, for an id that is no stream or is an image. The returned
// pointer belongs to the cache entry, so later insertions do not invalidate it.
const StreamFacts* TextOracle::facts_of(const Document& doc, ObjectId id) {
  if (const auto it = facts_.find(id); it != facts_.end()) return it->second.get();
  std::shared_ptr<StreamFacts> facts;
  if (const Stream* s = non_image_stream(doc, id); s != nullptr) {
    facts = std::make_shared<StreamFacts>();
    facts->scope = std::make_shared<const HiddenScope>(stream_scope(doc, id, s->dict));
    // Chain when needed, else the model's decode, capped at 128 MiB and
    // counted into this thread's decoded-bytes tally on success.
    const auto bytes = loadopts::plain_content_bounded(*s);
    // The operations are scanned as they are parsed, never kept.
    const uint64_t spent = types::saturating_add(ops_elsewhere_, ops_read_);
    // Operations counted elsewhere and those read here draw on one budget. Capping the spent count
    // before subtracting keeps the unsigned result from wrapping: at or past the limit the room is
    // zero.
    const uint64_t room = kMaxWalkOps - std::min(kMaxWalkOps, spent);
    StreamFacts& f = *facts;
    // The sink asks for more even after text has been found; scan_op ignores the rest.
    const ContentOpSink scan = [&f](ContentOp&& op) {
      scan_op(f, op);
      return true;
    };
    const auto ops =
        bytes ? for_each_content_op(*bytes, room, scan) : std::expected<StreamedOps, PdfRsError>{};
    if (!bytes || !ops) {
      // A stream that cannot be decoded, parsed or read to its end is marked rather than treated
      // as empty, and draws_text then answers yes for it. The error falls on the side of looking
      // inside.
      facts->unreadable = true;
    } else {
      // Past the room one more was read: the owner sees the budget spent.
      ops_read_ = types::saturating_add(ops_read_, ops->ops);
      if (ops->over_limit) facts->unreadable = true;
    }
  }
  const StreamFacts* out = facts.get();
  facts_.emplace(id, std::move(facts));
  return out;
}

// Searches breadth first through everything the stream can reach. The answer depends on the chain
// as well as the stream, since a name missing from the stream's own resources is looked up in its
// callers', so both form the memo key. Yes means text was found or could not be ruled out.
bool TextOracle::draws_text(const Document& doc, ObjectId id, const SharedNode& node) {
  MemoKey start{id, node ? node->ancestors : std::vector<ObjectId>{}};
  if (const auto it = memo_.find(start); it != memo_.end()) return it->second;

  std::unordered_set<MemoKey, MemoKeyHash> seen{start};
  std::deque<std::pair<ObjectId, SharedNode>> queue{{id, node}};
  // Only the starting key is remembered as true. The other keys seen on the way may have nothing
  // to do with the text that was found.
  const auto found_text = [&] {
    memo_[start] = true;
    return true;
  };
  while (!queue.empty()) {
    auto [i, n] = std::move(queue.front());
    queue.pop_front();
    MemoKey key{i, n ? n->ancestors : std::vector<ObjectId>{}};
    // An earlier answer cuts the search short: a known yes settles the start as well, and a known
    // no drops the whole branch.
    if (const auto it = memo_.find(key); it != memo_.end()) {
      if (it->second) return found_text();
      continue;
    }
    // This answer is a guess, so it is returned without being stored in the memo.
    if (visits_ >= kOracleVisitBudget) return true;  // cannot tell: look inside
    ++visits_;
    const StreamFacts* facts = facts_of(doc, i);
    if (facts == nullptr) continue;
    if (facts->shows_text || facts->unreadable) return found_text();

    // The stream's own resources go in front of the chain it was reached by, so its names are
    // looked up there first and then in its callers.
    const SharedNode inner = ScopeNode::push(n, facts->scope);
    const auto enqueue = [&](ObjectId child) {
      // Marking keys when they are queued makes cycles end. Take form A, with resources, drawn
      // from page P and drawing itself: the start is (A, [P]), its child is (A, [A, P]), and that
      // one's child is (A, [A, P]) again, which is already in the set.
      MemoKey ck{child, inner->ancestors};
      if (seen.insert(ck).second) queue.emplace_back(child, inner);
    };
    for (const std::string& name : facts->xobject_names) {
      const auto x = inner->xobject(name);
      if (!x) continue;
      const Object* o = doc.find(*x);
      if (o != nullptr && o->is_stream() && is_form(doc, o->as_stream()->dict)) enqueue(*x);
    }
    for (const std::string& name : facts->gs_names) {
      const auto g = inner->gstate(name);
      if (g && g->smask_group) enqueue(*g->smask_group);
    }
    for (const std::string& name : facts->pattern_names) {
      const auto p = inner->pattern(name);
      if (p && *p) enqueue(**p);
    }
  }
  // Reached only when the queue has run dry without text. Everything reachable from each seen key
  // has then been examined too, so the no holds for all of them and not just for the start.
  for (const MemoKey& k : seen) memo_[k] = false;
  return false;
}

// ---- hidden-draw tracker ----------------------------------------------------

AxisTiles axis_tiles(std::optional<double> step, double c0, double c1, double a0, double a1) {
  // Finds the indices k for which the cell c0..c1, moved by k steps, overlaps the area a0..a1.
  // Without a usable step there is just the unmoved cell, index 0, and only if it overlaps.
  AxisTiles out;
  const bool usable = step && std::isfinite(*step) && std::fabs(*step) > kMinTileStep;
  if (!usable) {
    if (c0 < a1 - kTileTouch && a0 < c1 - kTileTouch) out.indices.push_back(0);
    return out;
  }
  // A negative step produces the same lattice with its indices mirrored, so the magnitude is
  // enough.
  const double s = std::fabs(*step);
  out.step = s;
  // These bounds may include a tile too many at either end, and the overlap test below removes it.
  // For a cell 0..10, step 10 and area 25..45 they are floor(1.5) = 1 and ceil(4.5) = 5; tiles 1
  // and 5 fail the test and 2, 3 and 4 remain.
  const double lo_f = std::floor((a0 - c1) / s);
  const double hi_f = std::ceil((a1 - c0) / s);
  // A NaN bound (an infinite cell or area) gives no tile: converting it to
  // an integer is undefined.
  if (std::isnan(lo_f) || std::isnan(hi_f)) return out;
  const auto lo = static_cast<int64_t>(std::clamp(lo_f, -kMaxTileIndex, kMaxTileIndex));
  const auto hi = static_cast<int64_t>(std::clamp(hi_f, -kMaxTileIndex, kMaxTileIndex));
  int64_t tried = 0;
  // Two limits apply: one on the indices tried and one on the tiles kept. When either is reached,
  // the lowest indices are the ones that survive.
  for (int64_t k = lo; k <= hi && tried < kMaxAxisCandidates; ++k, ++tried) {
    const double shift = static_cast<double>(k) * s;
    if (c0 + shift < a1 - kTileTouch && a0 < c1 + shift - kTileTouch) {
      out.indices.push_back(k);
      if (out.indices.size() == kMaxAxisTiles) break;
    }
  }
  return out;
}

// The document is held by pointer and must outlive the tracker. The initial matrix is used twice:
// as the starting CTM, which cm then changes, and as the pattern base, which stays fixed because a
// pattern is anchored to its content stream's initial space and not to the CTM in force when it is
// used.
HiddenTracker::HiddenTracker(const Document& doc, SharedNode scope, const Inherit* inherit,
                             const Mat3& initial)
    : doc_(&doc), scope_(std::move(scope)), pattern_base_(initial) {
  if (inherit != nullptr) {
    gs_.fill_patterns = inherit->fill_patterns;
    gs_.stroke_patterns = inherit->stroke_patterns;
    gs_.line_width = inherit->line_width;
    gs_.miter_limit = inherit->miter_limit;
    gs_.text_render = inherit->text_render;
  }
  gs_.ctm = initial;
  // A tracker without a chain resolves nothing rather than crashing.
  if (!scope_) scope_ = ScopeNode::root(HiddenScope{});
}

// A snapshot of what a nested stream takes over from this one. The CTM is not in it; the
// constructor takes that separately as the initial matrix.
Inherit HiddenTracker::inherit_now() const {
  return Inherit{gs_.fill_patterns, gs_.stroke_patterns, gs_.line_width, gs_.miter_limit,
                 gs_.text_render};
}

// Points are mapped when they are added, so a later cm does not move those already in the box.
// Curve control points are added like any others, which is enough because a Bezier curve lies
// within the hull of its control points. A point that maps to a non-finite value is skipped, as it
// would spoil the whole box.
void HiddenTracker::add_point(double x, double y) {
  const auto [u, v] = gs_.ctm.apply(x, y);
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  if (!path_box_) {
    path_box_ = Rect{u, v, u, v};
    return;
  }
  path_box_->x0 = std::min(path_box_->x0, u);
  path_box_->y0 = std::min(path_box_->y0, v);
  path_box_->x1 = std::max(path_box_->x1, u);
  path_box_->y1 = std::max(path_box_->y1, v);
}

// Whether a current fill or stroke pattern leads to text when its names are looked up through
// `node`. select_gs passes the chain of a soft-mask group, whose content starts with these
// patterns selected.
bool HiddenTracker::text_pattern_in(TextOracle& oracle, const SharedNode& node) const {
  for (const auto* list : {&gs_.fill_patterns, &gs_.stroke_patterns}) {
    for (const PatternRef& p : *list) {
      if (oracle.draws_text(*doc_, p.id, node)) return true;
    }
  }
  return false;
}

void HiddenTracker::paint_area(Rect area, bool fill, bool stroke, TextOracle& oracle,
                               std::vector<HiddenDraw>& out) const {
  if (fill) {
    for (const PatternRef& p : gs_.fill_patterns) {
      if (auto d = pattern_draw(*doc_, scope_, p, area, oracle)) out.push_back(std::move(*d));
    }
  }
  if (stroke) {
    const Mat3& m = gs_.ctm;
    // Half the line width, with the miter limit as the worst-case join
    // overshoot, scaled by the CTM's size: a bound on where ink can land.
    const double pad = 0.5 * std::max(gs_.line_width, 1.0) * std::max(gs_.miter_limit, 1.0) *
                       std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d);
    // With line width 2, miter limit 10 and an identity CTM, the pad is 0.5 * 2 * 10 * sqrt(2),
    // about 14.1, on every side. Width and limit count as at least 1, so even a zero-width line
    // gets some margin.
    const Rect grown{area.x0 - pad, area.y0 - pad, area.x1 + pad, area.y1 + pad};
    for (const PatternRef& p : gs_.stroke_patterns) {
      if (auto d = pattern_draw(*doc_, scope_, p, grown, oracle)) out.push_back(std::move(*d));
    }
  }
}

std::optional<HiddenDraw> HiddenTracker::pattern_draw(const Document& doc, const SharedNode& node,
                                                      const PatternRef& pattern, Rect area,
                                                      TextOracle& oracle) {
  // The oracle comes first because its answers are memoised, and a pattern without text needs no
  // tile arithmetic.
  if (!oracle.draws_text(doc, pattern.id, node)) return std::nullopt;
  const Object* o = doc.find(pattern.id);
  if (o == nullptr || !o->is_stream()) return std::nullopt;
  const Dictionary& d = o->as_stream()->dict;
  const auto cell = bbox_of(doc, d);
  const Mat3 p = Mat3::mul(matrix_of(doc, d), pattern.matrix);
  HiddenDraw draw{{}, pattern.id, false};
  // The fallback when tiles cannot be worked out: the cell is placed once by its own matrix, so
  // its text is still reported.
  const auto single = [&] {
    draw.placements = {p};
    return draw;
  };
  if (!cell || std::fabs(p.a * p.d - p.b * p.c) < kSingularDeterminant) return single();
  const auto inv = Mat3::invert(p);
  if (!inv) return single();
  // The area is taken back into pattern space, where tiles lie on an upright grid. Under a
  // rotation the box grows beyond the true area, which can add tiles but not lose any.
  const Rect uv = map_rect(area, *inv);
  if (!is_finite_rect(uv)) return single();

  const AxisTiles xs =
      axis_tiles(resolved_number(doc, d, "XStep"), cell->x0, cell->x1, uv.x0, uv.x1);
  const AxisTiles ys =
      axis_tiles(resolved_number(doc, d, "YStep"), cell->y0, cell->y1, uv.y0, uv.y1);
  // The break leaves only the inner loop, but the size does not change afterwards, so each later
  // row stops at once. Lower rows and columns are therefore the ones kept at the limit.
  for (const int64_t j : ys.indices) {
    for (const int64_t i : xs.indices) {
      if (draw.placements.size() == kMaxPlacements) break;
      const double du = xs.step * static_cast<double>(i);
      const double dv = ys.step * static_cast<double>(j);
      Mat3 q = p;
      // The shift is in pattern units and passes through the linear part of p. With a = 2, c = 0,
      // e = 100, a step of 10 and i = 3, du is 30 and the new e is 160.
      q.e = p.e + p.a * du + p.c * dv;
      q.f = p.f + p.b * du + p.d * dv;
      draw.placements.push_back(q);
    }
  }
  if (draw.placements.empty()) return single();
  return draw;
}

// ---- the operator table -------------------------------------------------------

namespace {

// Operators that have the same effect on the tracker share a kind. The fill operators, for
// example, differ in winding rule, which does not change the bounding box used here.
enum class OpKind {
  kOther,
  kCm,
  kSave,
  kRestore,
  kWidth,
  kMiter,
  kRender,
  kGs,
  kPathPoints,
  kRect,
  kEndPath,
  kFill,
  kStroke,
  kFillStroke,
  kFillPattern,
  kStrokePattern,
  kFillColour,
  kStrokeColour,
  kShow,
  kXObject,
  kInlineImage,
};

OpKind kind_of(std::string_view op) {
  struct Row {
    std::string_view op;
    OpKind kind;
  };
  static constexpr Row kTable[] = {
      {"cm", OpKind::kCm},
      {"q", OpKind::kSave},
      {"Q", OpKind::kRestore},
      {"w", OpKind::kWidth},
      {"M", OpKind::kMiter},
      {"Tr", OpKind::kRender},
      {"gs", OpKind::kGs},
      {"m", OpKind::kPathPoints},
      {"l", OpKind::kPathPoints},
      {"c", OpKind::kPathPoints},
      {"v", OpKind::kPathPoints},
      {"y", OpKind::kPathPoints},
      {"re", OpKind::kRect},
      {"n", OpKind::kEndPath},
      {"f", OpKind::kFill},
      {"F", OpKind::kFill},
      {"f*", OpKind::kFill},
      {"S", OpKind::kStroke},
      {"s", OpKind::kStroke},
      {"B", OpKind::kFillStroke},
      {"b", OpKind::kFillStroke},
      {"B*", OpKind::kFillStroke},
      {"b*", OpKind::kFillStroke},
      {"sc", OpKind::kFillPattern},
      {"scn", OpKind::kFillPattern},
      {"SC", OpKind::kStrokePattern},
      {"SCN", OpKind::kStrokePattern},
      {"g", OpKind::kFillColour},
      {"k", OpKind::kFillColour},
      {"cs", OpKind::kFillColour},
      {"rg", OpKind::kFillColour},
      {"G", OpKind::kStrokeColour},
      {"K", OpKind::kStrokeColour},
      {"CS", OpKind::kStrokeColour},
      {"RG", OpKind::kStrokeColour},
      {"Tj", OpKind::kShow},
      {"TJ", OpKind::kShow},
      {"'", OpKind::kShow},
      {"\"", OpKind::kShow},
      {"Do", OpKind::kXObject},
      {"BI", OpKind::kInlineImage},
  };
  for (const Row& r : kTable) {
    if (r.op == op) return r.kind;
  }
  return OpKind::kOther;
}

std::optional<double> first_number(const ContentOp& op) {
  if (op.operands.empty()) return std::nullopt;
  return number_of(op.operands.front());
}

// Stores the fixed pattern base with each cell rather than the current CTM. Names that are unknown
// or have no cell add nothing, so a plain colour such as "1 0 0 sc" gives an empty list, which
// replaces the earlier pattern.
std::vector<PatternRef> selected_patterns(const ScopeNode& scope, const Mat3& base,
                                          std::span<const Object> operands) {
  std::vector<PatternRef> out;
  for (const Object& o : operands) {
    const Name* n = o.as_name();
    if (n == nullptr) continue;
    const auto p = scope.pattern(name_key(n->bytes));
    if (p && *p) out.push_back(PatternRef{base, **p});
  }
  return out;
}

// Whether a Do names an image that paints with the fill colour.
bool xobject_is_stencil(const Document& doc, const ScopeNode& scope, const ContentOp& op) {
  for (const std::string& key : name_operands(op.operands)) {
    const auto id = scope.xobject(key);
    if (!id) continue;
    const Object* o = doc.find(*id);
    if (o == nullptr || !o->is_stream() || !is_image(doc, o->as_stream()->dict)) continue;
    if (image_paints_fill(doc, o->as_stream()->dict)) return true;
  }
  return false;
}

}  // namespace

// Must be given every operation of the stream in order, because the state it keeps (CTM, patterns,
// path box, save stack) builds up from one call to the next. The text area matters only for
// text-showing operators. Most calls merely update state and return an empty list.
std::vector<HiddenDraw> HiddenTracker::step(const ContentOp& op, std::optional<Rect> text_area,
                                            TextOracle& oracle) {
  std::vector<HiddenDraw> out;
  const std::span<const Object> args = op.operands;
  const auto paint_path = [&](bool fill, bool stroke) {
    // The path is used up by painting whether or not a pattern is selected, so the box is cleared
    // before anything is drawn and the next path starts empty.
    const std::optional<Rect> box = path_box_;
    path_box_.reset();
    if (box) paint_area(*box, fill, stroke, oracle, out);
  };
  const auto paint_stencil = [&] {
    // An image fills the unit square of user space, so the CTM alone decides where it lands.
    const Rect box = map_rect(Rect{0, 0, 1, 1}, gs_.ctm);
    if (is_finite_rect(box)) paint_area(box, true, false, oracle, out);
  };
  // One ExtGState: its line facts, and its soft-mask group when that group
  // (or a pattern it would be painted with) can show text.
  const auto select_gs = [&](const std::string& key) {
    const auto entry = scope_->gstate(key);
    if (!entry) return;
    if (entry->line_width) gs_.line_width = std::fabs(*entry->line_width);
    if (entry->miter_limit) gs_.miter_limit = std::fabs(*entry->miter_limit);
    if (!entry->smask_group) return;
    const ObjectId group = *entry->smask_group;
    const Object* o = doc_->find(group);
    if (o == nullptr || !o->is_stream()) return;
    const Dictionary& d = o->as_stream()->dict;
    const SharedNode inner =
        ScopeNode::push(scope_, std::make_shared<const HiddenScope>(stream_scope(*doc_, group, d)));
    // The oracle gets the outer chain because it pushes the group's own scope itself. The
    // inherited patterns need `inner`, since their names are looked up from within the group.
    if (oracle.draws_text(*doc_, group, scope_) || text_pattern_in(oracle, inner)) {
      // The group is placed by its own Matrix followed by the CTM in force at the gs, so a later
      // cm does not move it. The flag true tells it apart from pattern draws, which carry false.
      out.push_back(HiddenDraw{{Mat3::mul(matrix_of(*doc_, d), gs_.ctm)}, group, true});
    }
  };
  switch (kind_of(op.op)) {
    case OpKind::kOther:
      break;
    case OpKind::kCm:
      // The new matrix goes on the left, so it applies to coordinates before the old CTM does.
      // Operands that do not form a matrix leave the CTM alone.
      if (const auto m = read_matrix(args)) {
        const auto& v = *m;
        gs_.ctm = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, gs_.ctm);
      }
      break;
    case OpKind::kSave:
      // The path box lies outside the saved state, so q and Q do not affect a path under
      // construction.
      saved_.push_back(gs_);
      break;
    case OpKind::kRestore:
      // A Q without a matching q is ignored and leaves the current state in place.
      if (!saved_.empty()) {
        gs_ = std::move(saved_.back());
        saved_.pop_back();
      }
      break;
    case OpKind::kWidth:
      if (const auto v = first_number(op)) gs_.line_width = std::fabs(*v);
      break;
    case OpKind::kMiter:
      if (const auto v = first_number(op)) gs_.miter_limit = std::fabs(*v);
      break;
    case OpKind::kRender:
      if (!args.empty()) {
        if (const auto mode = render_mode(args.front())) gs_.text_render = *mode;
      }
      break;
    case OpKind::kGs:
      for (const std::string& key : name_operands(args)) select_gs(key);
      break;
    case OpKind::kPathPoints:
      // Operands are taken as x, y pairs: c brings three points, v and y two, m and l one. An odd
      // operand at the end is ignored, and a pair with a non-number is skipped by itself.
      for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const auto x = number_of(args[i]);
        const auto y = number_of(args[i + 1]);
        if (x && y) add_point(*x, *y);
      }
      break;
    case OpKind::kRect:
      if (args.size() >= 4) {
        const auto x = number_of(args[0]), y = number_of(args[1]);
        const auto w = number_of(args[2]), h = number_of(args[3]);
        // All four corners are added because the CTM may rotate the rectangle. Negative widths and
        // heights need no special care, as the box takes minima and maxima.
        if (x && y && w && h) {
          add_point(*x, *y);
          add_point(*x + *w, *y);
          add_point(*x, *y + *h);
          add_point(*x + *w, *y + *h);
        }
      }
      break;
    case OpKind::kEndPath:
      path_box_.reset();
      break;
    case OpKind::kFill:
      paint_path(true, false);
      break;
    case OpKind::kStroke:
      paint_path(false, true);
      break;
    case OpKind::kFillStroke:
      paint_path(true, true);
      break;
    case OpKind::kFillPattern:
      gs_.fill_patterns = selected_patterns(*scope_, pattern_base_, args);
      break;
    case OpKind::kStrokePattern:
      gs_.stroke_patterns = selected_patterns(*scope_, pattern_base_, args);
      break;
    case OpKind::kFillColour:
      gs_.fill_patterns.clear();
      break;
    case OpKind::kStrokeColour:
      gs_.stroke_patterns.clear();
      break;
    case OpKind::kShow:
      if (text_area) {
        const int64_t mode = gs_.text_render;
        // Fill holds for modes 0, 2, 4 and 6 and stroke for 1, 2, 5 and 6; mode 3 (invisible) and
        // 7 (clip only) paint nothing. A value outside 0 to 7, such as 9, passes both tests and
        // counts as painting both ways.
        const bool fill = mode != 1 && mode != 3 && mode != 5 && mode != 7;
        const bool stroke = mode != 0 && mode != 3 && mode != 4 && mode != 7;
        paint_area(*text_area, fill, stroke, oracle, out);
      }
      break;
    case OpKind::kXObject:
      // Only stencil-like images are handled here, since they let the fill pattern show through; a
      // form named by Do yields no draw from this call. Checking the pattern list first spares the
      // lookup when there is nothing to paint with.
      if (!gs_.fill_patterns.empty() && xobject_is_stencil(*doc_, *scope_, op)) paint_stencil();
      break;
    case OpKind::kInlineImage:
      if (!gs_.fill_patterns.empty() && bi_is_stencil(op)) paint_stencil();
      break;
  }
  return out;
}

// ---- document test ------------------------------------------------------------

namespace doc_may_draw_containers {
namespace {

// Arrays are looked into down to this depth, dictionaries to one more:
// deep enough for resources inside an annotation's appearance dictionary,
// shallow enough that the recursion stays a few frames.
constexpr uint32_t kMaxArrayDepth = 7;
constexpr uint32_t kMaxDictDepth = 8;

// An SMask counts only if it resolves to a dictionary with a G entry, which passes over an image's
// SMask stream that has none. A Pattern entry counts as soon as its dictionary is not empty,
// whatever the patterns contain.
bool entry_hits(const Document& doc, std::string_view key, const Object& value) {
  if (key != "SMask" && key != "Pattern") return false;
  const Object* v = resolve_value(doc, value);
  const Dictionary* d = v == nullptr ? nullptr : v->dict_or_stream_dict();
  if (d == nullptr) return false;
  return key == "SMask" ? d->contains("G") : !d->empty();
}

}  // namespace

// Looks for a soft-mask group or pattern resources among the values nested directly in an object.
// References are resolved only for the SMask and Pattern entries and are not descended into
// otherwise, so a reference cycle cannot trap the recursion. A dictionary at the depth limit still
// has its own keys tested, but its values are not entered.
bool hit(const Document& doc, const Object& object, uint32_t depth) {
  if (const Array* a = object.as_array(); a != nullptr) {
    if (depth > kMaxArrayDepth) return false;
    return std::any_of(a->begin(), a->end(),
                       [&](const Object& e) { return hit(doc, e, depth + 1); });
  }
  const Dictionary* d = object.dict_or_stream_dict();
  if (d == nullptr || d->empty()) return false;
  for (const auto& [key, value] : *d) {
    if (entry_hits(doc, key, value)) return true;
    if (depth < kMaxDictDepth && hit(doc, value, depth + 1)) return true;
  }
  return false;
}

}  // namespace doc_may_draw_containers

}  // namespace velmora::pdf::hidden
