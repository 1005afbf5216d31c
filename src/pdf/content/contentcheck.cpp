// The drawn-stream readability check.
//
// The check follows the document's structure rather than one page's
// drawing: pages, their resources and annotations, and from each resource
// dictionary its forms, tiling patterns, soft-mask groups and Type 3 glyph
// procedures. Visited sets make every stream, resource dictionary, Type 3
// font and joined page content count once, and a shared step budget bounds
// the whole walk, so a file built to nest or repeat streams runs out of
// steps instead of time. Type 3 glyph procedures are judged last, once the
// whole document's resource names are known: a glyph may draw a name that
// only some other dictionary binds to a text-showing form.
#include "pdf/content/contentcheck.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/refusal.h"
#include "pdf/decoded_bytes.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/pdf_error.h"
#include "types/checked.h"

namespace velmora::pdf::contentcheck {
namespace {

using types::saturating_add;

constexpr std::string_view kFilterAmbiguity =
    "a filter array with a bare-dictionary /DecodeParms decodes differently in different readers "
    "(viewers built on MuPDF, poppler or PDFKit give the dictionary to every filter, while PDF "
    "libraries such as pdf.js and the object reader used here give it to none)";

constexpr std::string_view kShowsTextTemplate =
    "a Type 3 glyph procedure shows text{}; no reader extracts it and paint cannot remove it";

// What a value leads to under the reference rule: the object, and the id of
// the last reference followed (none when the value was the object itself).
struct Reached {
  const Object* object = nullptr;
  std::optional<ObjectId> id;
};

// A stream reached through at least one reference.
struct StreamRef {
  ObjectId id;
  const Stream* stream = nullptr;
};

// The resource category of a name a content operator uses.
enum class Cat : uint8_t { kXObject, kPattern, kExtGState };
using NameKey = std::pair<Cat, std::string>;

// What one stream's operations show and which resource names they use.
struct Ops {
  std::vector<NameKey> names;  // distinct, in order of first use
  bool decoded = false;
  bool shows_text = false;
  bool replacement_text = false;
};
using OpsRef = std::shared_ptr<const Ops>;

struct GlyphProc {
  StreamRef proc;
  uint64_t page = 0;
};

// Where budget records point: the page being walked.
struct Site {
  ObjectId id;
  uint64_t page = 0;
};

uint64_t kib_cost(size_t length) { return saturating_add<uint64_t>(length / 1024, 1); }

bool is_show(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

class Walk {
 public:
  Walk(const Document& doc, uint64_t step_limit) : doc_(doc), step_limit_(step_limit) {}

  std::vector<Unreadable> run();

 private:
  // --- lookups (reference rule) ---
  [[nodiscard]] std::optional<Reached> reach(const Object& value) const;
  [[nodiscard]] std::optional<StreamRef> reach_stream(const Object& value) const;
  [[nodiscard]] const Dictionary* get_dict(const Dictionary& dict, std::string_view key) const;
  [[nodiscard]] std::optional<std::string_view> get_name(const Dictionary& dict) const;
  [[nodiscard]] std::optional<StreamRef> form_stream(const Object& value) const;
  [[nodiscard]] const Object* smask_group_obj(const Object& gs_entry) const;

  // --- the walk ---
  bool spend(uint64_t steps);
  void record(std::string detail, std::string_view class_name, ObjectId id, uint64_t page);
  void stream(const Object& value, uint64_t page, std::string_view class_name, uint32_t depth);
  void resources(const Dictionary& res, uint64_t page, uint32_t depth);
  bool collect_fonts(const Dictionary& res,
                     std::vector<std::pair<const Dictionary*, std::optional<ObjectId>>>& fonts);
  void type3_font(const Dictionary& font, std::optional<ObjectId> id, uint64_t page,
                  uint32_t depth);
  void page(ObjectId id, uint64_t position, const Dictionary* form_dr);
  [[nodiscard]] const Dictionary* page_resources(const Dictionary& page, ObjectId id,
                                                 uint64_t position);
  void joined_check(std::span<const Object* const> items, uint64_t position);
  void annotations(const Dictionary& page, uint64_t position, const Dictionary* form_dr);

  // --- Type 3 judgement ---
  OpsRef ops_of(ObjectId id, const Stream& stream);
  void judge_glyphs();

  const Document& doc_;
  std::vector<Unreadable> unreadable_;
  std::vector<const Dictionary*> resources_seen_;
  std::unordered_set<const Dictionary*> resource_set_;
  std::vector<GlyphProc> glyph_procs_;
  std::set<ObjectId> glyph_proc_ids_;
  std::unordered_set<const Dictionary*> type3_fonts_;
  std::unordered_set<const Dictionary*> type3_too_deep_;
  std::set<ObjectId> streams_visited_;
  std::set<std::vector<ObjectId>> joined_lists_;
  std::map<ObjectId, OpsRef> ops_cache_;
  uint64_t steps_ = 0;
  uint64_t step_limit_;
  Site site_;
  bool over_budget_ = false;
};

// ---------------------------------------------------------------- lookups

std::optional<Reached> Walk::reach(const Object& value) const {
  Reached r{&value, std::nullopt};
  for (int hops = 0; const ObjectId* ref = r.object->as_ref();) {
    if (++hops > kMaxRefHops) return std::nullopt;
    const Object* next = doc_.find(*ref);
    if (next == nullptr) return std::nullopt;
    r = Reached{next, *ref};
  }
  return r;
}

std::optional<StreamRef> Walk::reach_stream(const Object& value) const {
  auto r = reach(value);
  if (!r || !r->id) return std::nullopt;
  const Stream* s = r->object->as_stream();
  if (s == nullptr) return std::nullopt;
  return StreamRef{*r->id, s};
}

const Dictionary* Walk::get_dict(const Dictionary& dict, std::string_view key) const {
  const Object* v = dict.get(key);
  if (v == nullptr) return nullptr;
  auto r = reach(*v);
  return r ? r->object->dict_or_stream_dict() : nullptr;
}

std::optional<std::string_view> Walk::get_name(const Dictionary& dict) const {
  const Object* v = dict.get("Subtype");
  if (v == nullptr) return std::nullopt;
  auto r = reach(*v);
  if (!r) return std::nullopt;
  const Name* n = r->object->as_name();
  if (n == nullptr) return std::nullopt;
  return std::string_view(n->bytes);
}

std::optional<StreamRef> Walk::form_stream(const Object& value) const {
  auto s = reach_stream(value);
  if (!s || get_name(s->stream->dict) != "Form") return std::nullopt;
  return s;
}

const Object* Walk::smask_group_obj(const Object& gs_entry) const {
  auto gs = reach(gs_entry);
  if (!gs) return nullptr;
  const Dictionary* gs_dict = gs->object->dict_or_stream_dict();
  if (gs_dict == nullptr) return nullptr;
  const Dictionary* smask = get_dict(*gs_dict, "SMask");
  if (smask == nullptr) return nullptr;
  const Object* g = smask->get("G");
  if (g == nullptr) return nullptr;
  auto group = reach_stream(*g);
  if (!group || get_name(group->stream->dict) == "Image") return nullptr;
  return g;
}

// ---------------------------------------------------------------- the walk

bool Walk::spend(uint64_t steps) {
  if (over_budget_) return false;
  steps_ = saturating_add(steps_, steps);
  if (steps_ <= step_limit_) return true;
  over_budget_ = true;
  record(fmt::format("reading every drawn resource takes more than {} steps", step_limit_),
         kWalkTooLarge, site_.id, site_.page);
  return false;
}

void Walk::record(std::string detail, std::string_view class_name, ObjectId id, uint64_t page) {
  unreadable_.push_back(Unreadable{std::move(detail), class_name, id.num, id.gen, page});
}

void Walk::stream(const Object& value, uint64_t page, std::string_view class_name, uint32_t depth) {
  if (over_budget_) return;
  auto s = reach_stream(value);
  if (!s || !streams_visited_.insert(s->id).second) return;
  if (depth > kMaxDepth) {
    record(fmt::format("drawn resources are nested more than {} deep (a {} at depth {})", kMaxDepth,
                       class_name, depth),
           kNestingTooDeep, s->id, page);
    return;
  }
  auto bytes = loadopts::plain_content_bounded(*s->stream);
  if (!bytes) {
    // The stream's resources are still walked: what they hold may be drawn
    // by other streams too, and its own records matter on their own.
    record(PdfRsError(std::move(bytes.error())).text(), class_name, s->id, page);
  } else {
    if (!spend(kib_cost(bytes->size()))) return;
    auto other = loadopts::decode_other_reading(*s->stream, loadopts::kStreamDecodeLimit);
    if (other && *other != *bytes) {
      record(std::string(kFilterAmbiguity), class_name, s->id, page);
    } else if (class_name != kPageContent) {
      // Page content is judged joined, as viewers draw it (joined_check).
      if (auto why = content_drop_check(*bytes)) record(std::move(*why), class_name, s->id, page);
    }
  }
  if (const Dictionary* res = get_dict(s->stream->dict, "Resources")) {
    resources(*res, page, depth + 1);
  }
}

// Fonts from /Font, then the first font of each /ExtGState /Font array,
// each with its id when it was reached through a reference. False when the
// budget ran out.
bool Walk::collect_fonts(
    const Dictionary& res,
    std::vector<std::pair<const Dictionary*, std::optional<ObjectId>>>& fonts) {
  if (const Dictionary* font_dict = get_dict(res, "Font")) {
    for (const auto& [key, value] : *font_dict) {
      if (!spend(1)) return false;
      auto r = reach(value);
      if (!r) continue;
      if (const Dictionary* f = r->object->dict_or_stream_dict()) fonts.emplace_back(f, r->id);
    }
  }
  if (const Dictionary* gs_dict = get_dict(res, "ExtGState")) {
    for (const auto& [key, value] : *gs_dict) {
      if (!spend(1)) return false;
      auto gs = reach(value);
      const Dictionary* state = gs ? gs->object->dict_or_stream_dict() : nullptr;
      const Object* font_entry = state != nullptr ? state->get("Font") : nullptr;
      auto arr = font_entry != nullptr ? reach(*font_entry) : std::nullopt;
      const Array* a = arr ? arr->object->as_array() : nullptr;
      if (a == nullptr || a->empty()) continue;
      auto r = reach(a->front());
      if (!r) continue;
      if (const Dictionary* f = r->object->dict_or_stream_dict()) fonts.emplace_back(f, r->id);
    }
  }
  return true;
}

void Walk::type3_font(const Dictionary& font, std::optional<ObjectId> id, uint64_t page,
                      uint32_t depth) {
  if (depth > kMaxDepth) {
    if (type3_too_deep_.insert(&font).second) {
      record(fmt::format("a Type 3 font is named in resources nested more than {} deep", kMaxDepth),
             kNestingTooDeep, id.value_or(ObjectId{}), page);
    }
    return;
  }
  if (!type3_fonts_.insert(&font).second) return;
  if (const Dictionary* procs = get_dict(font, "CharProcs")) {
    for (const auto& [key, value] : *procs) {
      if (!spend(1)) return;
      stream(value, page, kType3CharProc, depth + 1);
      auto s = reach_stream(value);
      if (s && glyph_proc_ids_.insert(s->id).second) glyph_procs_.push_back(GlyphProc{*s, page});
    }
  }
  if (const Dictionary* res = get_dict(font, "Resources")) resources(*res, page, depth + 1);
}

void Walk::resources(const Dictionary& res, uint64_t page, uint32_t depth) {
  if (over_budget_ || !resource_set_.insert(&res).second) return;
  resources_seen_.push_back(&res);

  std::vector<std::pair<const Dictionary*, std::optional<ObjectId>>> fonts;
  if (!collect_fonts(res, fonts)) return;
  for (const auto& [font, id] : fonts) {
    if (get_name(*font) == "Type3") type3_font(*font, id, page, depth);
  }

  if (const Dictionary* xobjects = get_dict(res, "XObject")) {
    for (const auto& [key, value] : *xobjects) {
      if (!spend(1)) return;
      // Image XObjects hold no content stream to read.
      if (form_stream(value)) stream(value, page, kFormXObject, depth);
    }
  }
  if (const Dictionary* patterns = get_dict(res, "Pattern")) {
    for (const auto& [key, value] : *patterns) {
      if (!spend(1)) return;
      // Shading patterns are dictionaries and draw no content.
      if (reach_stream(value)) stream(value, page, kPattern, depth);
    }
  }
  if (const Dictionary* states = get_dict(res, "ExtGState")) {
    for (const auto& [key, value] : *states) {
      if (!spend(1)) return;
      if (const Object* group = smask_group_obj(value)) stream(*group, page, kSmaskGroup, depth);
    }
  }
}

const Dictionary* Walk::page_resources(const Dictionary& page, ObjectId id, uint64_t position) {
  const Dictionary* node = &page;
  std::unordered_set<const Dictionary*> passed{node};
  for (int examined = 1;; ++examined) {
    if (node->contains("Resources")) return get_dict(*node, "Resources");
    const Dictionary* parent = get_dict(*node, "Parent");
    if (parent == nullptr || !passed.insert(parent).second) return nullptr;
    if (examined == kMaxParentLevels) {
      record(fmt::format("the page inherits its resources through more than {} /Parent levels",
                         kMaxParentLevels),
             kNestingTooDeep, id, position);
      return nullptr;
    }
    node = parent;
  }
}

// The page's content as one stream, the way viewers draw it: a string may
// open in one stream and its operator follow in the next. The joined bytes
// are held to the per-stream limit, as the page walk holds them, so a
// /Contents array repeating one large stream cannot make the check hold
// gigabytes before its steps are counted.
void Walk::joined_check(std::span<const Object* const> items, uint64_t position) {
  std::vector<ObjectId> ids;
  for (const Object* item : items) {
    if (auto s = reach_stream(*item)) ids.push_back(s->id);
  }
  if (ids.empty() || !joined_lists_.insert(ids).second) return;
  ObjectId first;
  if (auto r = reach(*items.front()); r && r->id) first = *r->id;

  std::string joined;
  std::map<ObjectId, std::pair<size_t, size_t>> appended;  // id -> offset, length in `joined`
  auto too_large = [&](size_t length) {
    if (length < kMaxPageContentBytes - joined.size()) return false;
    record(fmt::format("the page's content streams decode to more than {} bytes together",
                       kMaxPageContentBytes),
           kPageContent, first, position);
    return true;
  };
  for (const Object* item : items) {
    auto s = reach_stream(*item);
    if (!s) continue;
    if (auto seen = appended.find(s->id); seen != appended.end()) {
      // A stream named again is copied, not decoded again, but counted as
      // the decode it stands for. The string copes with appending from itself.
      const auto [offset, length] = seen->second;
      if (too_large(length)) return;
      joined.append(joined, offset, length);
      add_decoded_bytes(length);
    } else {
      auto bytes = loadopts::plain_content_bounded(*s->stream);
      if (!bytes) continue;  // recorded where the stream was first judged
      if (too_large(bytes->size())) return;
      appended.try_emplace(s->id, joined.size(), bytes->size());
      joined.append(*bytes);
    }
    joined.push_back('\n');
  }
  if (!spend(kib_cost(joined.size()))) return;
  if (auto why = content_drop_check(joined)) record(std::move(*why), kPageContent, first, position);
}

void Walk::annotations(const Dictionary& page, uint64_t position, const Dictionary* form_dr) {
  const Object* annots_entry = page.get("Annots");
  auto annots = annots_entry != nullptr ? reach(*annots_entry) : std::nullopt;
  const Array* list = annots ? annots->object->as_array() : nullptr;
  if (list == nullptr) return;
  for (const Object& item : *list) {
    if (over_budget_ || !spend(1)) return;
    auto r = reach(item);
    const Dictionary* annot = r ? r->object->dict_or_stream_dict() : nullptr;
    if (annot == nullptr) continue;
    if (const Dictionary* ap = get_dict(*annot, "AP")) {
      for (const auto& [key, value] : *ap) {
        auto target = reach(value);
        if (!target) continue;
        if (target->object->is_stream()) {
          stream(value, position, kAnnotationAppearance, 1);
        } else if (const Dictionary* states = target->object->as_dict()) {
          for (const auto& [state, appearance] : *states) {
            stream(appearance, position, kAnnotationAppearance, 1);
          }
        }
      }
    }
    if (get_name(*annot) != "Widget") continue;
    std::vector<const Dictionary*> drs;
    std::unordered_set<const Dictionary*> climbed{annot};
    const Dictionary* node = annot;
    if (const Dictionary* dr = get_dict(*node, "DR")) drs.push_back(dr);
    for (int i = 0; i < kMaxWidgetParents; ++i) {
      const Dictionary* parent = get_dict(*node, "Parent");
      if (parent == nullptr || !climbed.insert(parent).second) break;
      node = parent;
      if (const Dictionary* dr = get_dict(*node, "DR")) drs.push_back(dr);
    }
    if (form_dr != nullptr) drs.push_back(form_dr);
    for (const Dictionary* dr : drs) resources(*dr, position, 1);
  }
}

void Walk::page(ObjectId id, uint64_t position, const Dictionary* form_dr) {
  site_ = Site{id, position};
  if (!spend(1)) return;
  const Object* object = doc_.find(id);
  const Dictionary* dict = object != nullptr ? object->as_dict() : nullptr;
  if (dict == nullptr) return;

  std::vector<const Object*> items;
  if (const Object* contents = dict->get("Contents")) {
    if (auto r = reach(*contents)) {
      if (r->object->is_stream()) {
        items.push_back(contents);
      } else if (const Array* a = r->object->as_array()) {
        for (const Object& o : *a) items.push_back(&o);
      }
    }
  }
  const Dictionary* res = page_resources(*dict, id, position);

  const size_t before = unreadable_.size();
  for (const Object* item : items) stream(*item, position, kPageContent, 0);
  // A page whose streams already failed is refused for that; judging the
  // join of what did decode would only repeat it in other words.
  if (unreadable_.size() == before && !items.empty()) joined_check(items, position);

  if (res != nullptr) resources(*res, position, 1);
  annotations(*dict, position, form_dr);
}

std::vector<Unreadable> Walk::run() {
  const Dictionary* form_dr = nullptr;
  if (const Dictionary* catalog = get_dict(doc_.trailer, "Root")) {
    if (const Dictionary* acroform = get_dict(*catalog, "AcroForm")) {
      form_dr = get_dict(*acroform, "DR");
    }
  }
  // A page tree the page list cannot read leaves no pages to judge; every
  // later step that needs pages refuses such a document on its own.
  if (auto pages = page_list(doc_)) {
    uint64_t position = 0;
    for (ObjectId id : *pages) {
      page(id, position++, form_dr);
      if (over_budget_) break;
    }
  }
  if (!over_budget_) judge_glyphs();
  return std::move(unreadable_);
}

// ---------------------------------------------------------------- Type 3 judgement

OpsRef Walk::ops_of(ObjectId id, const Stream& stream) {
  if (auto cached = ops_cache_.find(id); cached != ops_cache_.end()) return cached->second;
  auto ops = std::make_shared<Ops>();
  auto bytes = loadopts::plain_content_bounded(stream);
  if (bytes) {
    // Outcomes not looked at: a spent budget only ends the judgement.
    (void)spend(kib_cost(bytes->size()));
    // Never parse more operations than the budget can pay for, nor more
    // than any reader of content takes: parsing stops one past the smaller,
    // and the summary is built as the operations come, none of them kept.
    const uint64_t left = over_budget_ ? 0 : step_limit_ - steps_;
    const uint64_t room = std::min(left, kMaxWalkOps);
    // A set beside the list: a stream may use millions of distinct names.
    std::set<NameKey> seen;
    Ops& summary = *ops;
    auto use = [&](Cat cat, const Object& operand) {
      const Name* n = operand.as_name();
      if (n == nullptr) return;
      NameKey key{cat, n->bytes};
      if (seen.insert(key).second) summary.names.push_back(std::move(key));
    };
    const ContentOpSink scan = [&](ContentOp&& op) {
      if (is_show(op.op)) {
        summary.shows_text = true;
      } else if (op.op == "BDC" || op.op == "DP") {
        for (const Object& operand : op.operands) {
          const Dictionary* props = operand.as_dict();
          if (props != nullptr &&
              (props->contains("ActualText") || props->contains("Alt") || props->contains("E"))) {
            summary.replacement_text = true;
          }
        }
      } else if (op.op == "Do") {
        for (const Object& operand : op.operands) use(Cat::kXObject, operand);
      } else if (op.op == "sc" || op.op == "SC" || op.op == "scn" || op.op == "SCN") {
        for (const Object& operand : op.operands) use(Cat::kPattern, operand);
      } else if (op.op == "gs") {
        for (const Object& operand : op.operands) use(Cat::kExtGState, operand);
      }
      return true;
    };
    auto parsed = for_each_content_op(*bytes, room, scan);
    if (parsed && parsed->over_limit && room < left) {
      // Past the operator budget: not decoded, as for the page walk. The
      // stream's own drop check has recorded the refusal.
      ops = std::make_shared<Ops>();
      (void)spend(parsed->ops);
    } else if (parsed) {
      ops->decoded = true;
      // Past the steps left this fails the budget, which ends the judgement.
      (void)spend(parsed->ops);
    } else {
      ops = std::make_shared<Ops>();
    }
  }
  OpsRef shared = std::move(ops);
  ops_cache_.emplace(id, shared);
  return shared;
}

void Walk::judge_glyphs() {
  // 1-2: summaries, and whether any clean procedure draws names at all.
  bool any_clean = false;
  for (const GlyphProc& g : glyph_procs_) {
    if (over_budget_) return;
    site_.page = g.page;
    OpsRef ops = ops_of(g.proc.id, *g.proc.stream);
    any_clean = any_clean || (ops->decoded && !ops->shows_text && !ops->names.empty());
  }
  if (over_budget_) return;

  // 3: every binding of every walked dictionary.
  struct Bound {
    std::vector<StreamRef> streams;
    std::set<ObjectId> ids;
  };
  std::map<NameKey, Bound> bindings;
  auto bind = [&](Cat cat, const std::string& name, std::optional<StreamRef> target) {
    if (!spend(1)) return false;
    if (target) {
      Bound& b = bindings[NameKey{cat, name}];
      if (b.ids.insert(target->id).second) b.streams.push_back(*target);
    }
    return true;
  };
  if (any_clean && !resources_seen_.empty()) {
    for (const Dictionary* res : resources_seen_) {
      if (const Dictionary* d = get_dict(*res, "XObject")) {
        for (const auto& [key, value] : *d) {
          if (!bind(Cat::kXObject, key, form_stream(value))) return;
        }
      }
      if (const Dictionary* d = get_dict(*res, "Pattern")) {
        for (const auto& [key, value] : *d) {
          if (!bind(Cat::kPattern, key, reach_stream(value))) return;
        }
      }
      if (const Dictionary* d = get_dict(*res, "ExtGState")) {
        for (const auto& [key, value] : *d) {
          const Object* group = smask_group_obj(value);
          if (!bind(Cat::kExtGState, key, group ? reach_stream(*group) : std::nullopt)) return;
        }
      }
    }
  }

  // 4: the names clean procedures draw.
  std::set<NameKey> wanted;
  std::vector<NameKey> work;
  for (const GlyphProc& g : glyph_procs_) {
    const OpsRef& ops = ops_cache_.at(g.proc.id);
    if (!ops->decoded || ops->shows_text || ops->names.empty()) continue;
    for (const NameKey& k : ops->names) {
      if (wanted.insert(k).second) work.push_back(k);
    }
  }

  // 5: every stream bound to a wanted name, and the names those draw.
  std::map<ObjectId, OpsRef> reached;
  std::map<NameKey, std::vector<ObjectId>> users;
  while (!work.empty()) {
    NameKey k = std::move(work.back());
    work.pop_back();
    auto b = bindings.find(k);
    if (b == bindings.end()) continue;
    for (const StreamRef& s : b->second.streams) {
      if (!spend(1)) return;
      if (reached.contains(s.id)) continue;
      OpsRef ops = ops_of(s.id, *s.stream);
      for (const NameKey& used : ops->names) {
        if (!spend(1)) return;
        users[used].push_back(s.id);
        if (wanted.insert(used).second) work.push_back(used);
      }
      reached.emplace(s.id, std::move(ops));
    }
  }

  // 6: for each reached stream, the wanted names bound to it.
  std::map<ObjectId, std::vector<NameKey>> bound_names;
  for (const auto& [k, b] : bindings) {
    if (!wanted.contains(k)) continue;
    for (const StreamRef& s : b.streams) bound_names[s.id].push_back(k);
  }

  // 7: verdicts flow from text-showing (then undecodable) streams back to
  // the names that draw them, through the streams that use those names.
  std::map<NameKey, bool> verdicts;
  std::set<ObjectId> visited;
  for (bool verdict : {true, false}) {
    std::vector<ObjectId> stack;
    for (const auto& [id, ops] : reached) {
      const bool seed = verdict ? (ops->decoded && ops->shows_text) : !ops->decoded;
      if (seed && visited.insert(id).second) stack.push_back(id);
    }
    while (!stack.empty()) {
      const ObjectId id = stack.back();
      stack.pop_back();
      auto names = bound_names.find(id);
      if (names == bound_names.end()) continue;
      for (const NameKey& k : names->second) {
        if (!spend(1)) return;
        if (!verdicts.try_emplace(k, verdict).second) continue;
        auto u = users.find(k);
        if (u == users.end()) continue;
        for (ObjectId user : u->second) {
          if (visited.insert(user).second) stack.push_back(user);
        }
      }
    }
  }

  // 8: records, in the order the procedures were found. A budget spent
  // inside a summary of stage 5 ends the judgement here: the verdicts may be
  // incomplete, and the budget record already refuses the document.
  if (over_budget_) return;
  for (const GlyphProc& g : glyph_procs_) {
    const OpsRef& ops = ops_cache_.at(g.proc.id);
    if (!ops->decoded) continue;
    std::string detail;
    if (ops->shows_text) {
      detail = fmt::format(fmt::runtime(kShowsTextTemplate), "");
    } else if (ops->replacement_text) {
      detail =
          "a Type 3 glyph procedure marks content with replacement text (/ActualText, /Alt or /E); "
          "no reader extracts it and paint cannot remove it";
    } else {
      bool any = false;
      bool text = false;
      for (const NameKey& k : ops->names) {
        if (auto v = verdicts.find(k); v != verdicts.end()) {
          any = true;
          text = text || v->second;
        }
      }
      if (!any) continue;
      detail = text ? fmt::format(fmt::runtime(kShowsTextTemplate),
                                  " through a form, pattern or soft mask it draws")
                    : "a Type 3 glyph procedure draws a form, pattern or soft mask that cannot be "
                      "decoded";
    }
    record(std::move(detail), kType3CharProcText, g.proc.id, g.page);
  }
}

}  // namespace

std::vector<Unreadable> walk(const Document& doc) { return Walk(doc, kStepLimit).run(); }

std::vector<Unreadable> walk_with_step_limit_for_testing(const Document& doc, uint64_t step_limit) {
  return Walk(doc, step_limit).run();
}

std::string refusal_message(std::span<const Unreadable> records) {
  std::string entries;
  const size_t listed = std::min(records.size(), kListedRecords);
  for (size_t i = 0; i < listed; ++i) {
    const Unreadable& r = records[i];
    if (i > 0) entries += "; ";
    entries += fmt::format("{} {} R class={} page={}: {}", r.object_number, r.generation,
                           r.class_name, saturating_add<uint64_t>(r.page, 1), r.detail);
  }
  auto any_of_class = [&](std::string_view c) {
    return std::any_of(records.begin(), records.end(),
                       [&](const Unreadable& r) { return r.class_name == c; });
  };
  std::string_view explanation;
  if (any_of_class(kWalkTooLarge) || any_of_class(kNestingTooDeep)) {
    explanation =
        "cannot be read in full: they are nested or repeated past what the engine reads, cannot be "
        "decoded, or draw text inside a Type 3 font's glyphs, so a viewer can show text no engine "
        "pass has read";
  } else if (any_of_class(kType3CharProcText)) {
    explanation =
        "cannot be read in full: they cannot be decoded, or they draw text inside a Type 3 font's "
        "glyphs, where no engine pass reads it and paint cannot remove it while a viewer still "
        "shows it";
  } else {
    explanation =
        "cannot be decoded, so their text cannot be read or removed while a viewer that decodes "
        "them still shows it";
  }
  const std::string_view tail = records.size() > kListedRecords ? "; ..." : "";
  return fmt::format("{}: {} drawn stream(s) {}; refusing to redact ({}{})", kContentUnreadable,
                     records.size(), explanation, entries, tail);
}

}  // namespace velmora::pdf::contentcheck
