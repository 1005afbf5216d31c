// The idea: a name's binding can be dropped only when nothing that is drawn still looks it up.
// A stream draws forms, tiling-pattern cells, soft-mask groups and Type 3 glyph procedures, and
// those that have no resources of their own look names up in whoever draws them. So the walk
// starts at the stream under test, follows every name through the scope chain it is read in, and
// records each XObject name that ends up bound in the stream's own resources. Whatever it cannot
// follow (an unreadable stream, a spent budget, names no object owns) makes the walk incomplete,
// and an incomplete walk prunes nothing.
#include "pdf/surgery/bindings.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "pdf/doc/decode.h"

namespace velmora::pdf::paint::bindings {
namespace {

// `v` itself when not a reference, else where at most kMaxBindingRefs
// references lead; null for a missing target or a longer chain. Borrowed.
const Object* binding_follow(const Document& doc, const Object& v) {
  const Object* cur = &v;
  for (int refs = 0; cur->is_ref(); ++refs) {
    // Tested before the next step, so exactly kMaxBindingRefs references may be followed; the same
    // count ends a chain that loops.
    if (refs == kMaxBindingRefs) return nullptr;
    cur = doc.find(*cur->as_ref());
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

// The dictionary (or stream dictionary) `v` leads to, or null. Borrowed.
const Dictionary* binding_dict(const Document& doc, const Object* v) {
  if (v == nullptr) return nullptr;
  const Object* o = binding_follow(doc, *v);
  return o == nullptr ? nullptr : o->dict_or_stream_dict();
}

void append_names(std::vector<std::string>& to, std::span<const Object> operands) {
  for (std::string& key : hidden::name_operands(operands)) to.push_back(std::move(key));
}

// Names::of one operation at a time, so a stream's facts are taken while
// it is parsed and its operations are never held.
class NamesScan {
 public:
  // Order matters only for fonts: "Tj Tf" sets text_before_font, "Tf Tj" does not. Once set, the
  // flag stays. A font chosen through gs is not seen here, so text that relies on it alone counts
  // as text before a font.
  void add(const ContentOp& op) {
    const std::string_view o = op.op;
    if (o == "Do") {
      append_names(names_.xobjects, op.operands);
    } else if (o == "gs") {
      append_names(names_.gstates, op.operands);
    } else if (o == "sc" || o == "SC" || o == "scn" || o == "SCN") {
      append_names(names_.patterns, op.operands);
    } else if (o == "Tf") {
      append_names(names_.fonts, op.operands);
      font_seen_ = true;
    } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
      names_.shows_text = true;
      if (!font_seen_) names_.text_before_font = true;
    }
  }
  [[nodiscard]] Names take() { return std::move(names_); }

 private:
  Names names_;
  bool font_seen_ = false;
};

// Null means there is nothing to follow (not a stream, or an image) and leaves the walk complete.
// Facts marked unreadable mean that names may have been missed, which makes the walk incomplete.
// Callers must keep the two apart.
SharedFacts read_facts(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  if (o == nullptr || !o->is_stream()) return nullptr;
  const Stream& s = *o->as_stream();
  if (hidden::is_image(doc, s.dict)) return nullptr;
  auto facts = std::make_shared<Facts>();
  facts->scope = std::make_shared<const hidden::HiddenScope>(hidden::stream_scope(doc, id, s.dict));
  // Chain when needed, else the model's decode, under the 128 MiB
  // per-stream limit and counted into the thread's decoded-bytes tally.
  static_assert(kMaxFactsDecodeBytes == loadopts::kStreamDecodeLimit);
  const auto bytes = loadopts::plain_content_bounded(s);
  if (!bytes) {
    facts->unreadable = true;
    return facts;
  }
  NamesScan scan;
  const ContentOpSink sink = [&scan](ContentOp&& op) {
    scan.add(op);
    return true;
  };
  const auto parsed = for_each_content_op(*bytes, kMaxWalkOps, sink);
  // A stream cut off at kMaxWalkOps may use further names after the cut, so it counts as
  // unreadable. The names scanned so far are dropped with it: facts->names is filled only after a
  // full parse.
  if (!parsed || parsed->over_limit) {
    facts->unreadable = true;
    return facts;
  }
  facts->names = scan.take();
  return facts;
}

// The Type 3 fonts of `origin`'s resources: each /Font entry, and the font
// of each graphics state that sets one.
SharedType3Set build_type3_set(const Document& doc, ObjectId origin) {
  auto set = std::make_shared<Type3Set>();
  for (const Dictionary* res : origin_resources(doc, origin)) {
    if (const Dictionary* fonts = binding_dict(doc, res->get("Font")); fonts != nullptr) {
      // The entry is passed on unfollowed, because type3_entry needs to see whether the font is a
      // reference to know which object owns its resources.
      for (const auto& [name, font] : *fonts) type3_entry(doc, font, *set);
    }
    const Dictionary* gstates = binding_dict(doc, res->get("ExtGState"));
    if (gstates == nullptr) continue;
    for (const auto& [name, value] : *gstates) {
      const Object* gs = binding_follow(doc, value);
      if (gs == nullptr || !gs->is_dict()) continue;
      const Object* raw = gs->as_dict()->get("Font");
      const Object* font = raw == nullptr ? nullptr : binding_follow(doc, *raw);
      if (font == nullptr || !font->is_array() || font->as_array()->empty()) continue;
      // The /Font of a graphics state is an array of font and size, so the font is its first
      // element.
      type3_entry(doc, font->as_array()->front(), *set);
    }
  }
  return set;
}

// Whether a glyph procedure's facts give the walk anything to follow.
bool proc_worth_walking(const Facts& f) {
  return f.unreadable || f.names.shows_text || !f.names.xobjects.empty() ||
         !f.names.gstates.empty() || !f.names.patterns.empty();
}

// One breadth-first name walk.
class NameWalk {
 public:
  NameWalk(const Document& doc, BindingCache& cache, ObjectId stream_id, bool strict)
      : doc_(doc), cache_(cache), stream_id_(stream_id), strict_(strict) {}

  // The stream under test is read from `ops`, not decoded from the document, so the caller can ask
  // about operators not yet written back. Everything it draws is then taken from the queue, in the
  // order found.
  NameUse run(const hidden::SharedNode& node, std::span<const ContentOp> ops) {
    NamesScan scan;
    for (const ContentOp& op : ops) scan.add(op);
    handle(scan.take(), node);
    size_t taken = 0;
    while (!queue_.empty()) {
      // The budget is tested only while something is still queued: exactly kMaxNameWalkStreams
      // streams leave the walk complete, one more makes it incomplete.
      if (taken == kMaxNameWalkStreams) {
        use_.complete = false;
        break;
      }
      ++taken;
      // Moved into locals before pop_front, which destroys the queue's element.
      auto [id, at] = std::move(queue_.front());
      queue_.pop_front();
      const SharedFacts facts = cache_.facts(doc_, id);
      if (!facts) continue;
      if (facts->unreadable) {
        use_.complete = false;
        continue;
      }
      // The stream's own scope goes on top of the scope it was drawn in, so names it does not
      // define are looked up in whoever draws it.
      handle(facts->names, hidden::ScopeNode::push(at, facts->scope));
    }
    return std::move(use_);
  }

 private:
  using Visit = std::pair<ObjectId, std::vector<ObjectId>>;

  // Notes what one stream uses and queues the streams that this makes a viewer draw. An unbound
  // name makes the walk incomplete only in strict mode; otherwise it is passed over.
  void handle(const Names& names, const hidden::SharedNode& node) {
    if (names.shows_text && strict_) check_fonts(names, node);
    // Which font draws which text is not tracked, so any text queues the procedures of every Type
    // 3 font on the scope chain.
    if (names.shows_text) queue_glyph_procs(node);
    std::vector<ObjectId> pending;
    for (const std::string& name : names.xobjects) {
      use_.drawn.insert(name);
      const auto bound = node->xobject(name);
      if (!bound) {
        if (strict_) use_.complete = false;
        continue;
      }
      // The point of the walk. If the page draws a form without resources whose content says /Im3
      // Do, the lookup ends in the page's own resources, so Im3 is recorded although the page's
      // operators never name it.
      if (node->xobject_origin(name) == stream_id_) use_.own_bound.insert(name);
      const Object* o = doc_.find(*bound);
      // Only forms have content to walk; an image's name is recorded above and goes no further.
      if (o != nullptr && o->is_stream() && hidden::is_form(doc_, o->as_stream()->dict)) {
        pending.push_back(*bound);
      }
    }
    for (const std::string& name : names.gstates) {
      const auto gs = node->gstate(name);
      if (!gs) {
        if (strict_) use_.complete = false;
      } else if (gs->smask_group) {
        pending.push_back(*gs->smask_group);
      }
    }
    for (const std::string& name : names.patterns) {
      const auto pattern = node->pattern(name);
      if (!pattern) {
        // The lookup has two levels: no result means the name is unbound, while a bound pattern
        // without an id has no cell to walk and is skipped.
        if (strict_) use_.complete = false;
      } else if (*pattern) {
        pending.push_back(**pattern);
      }
    }
    for (const ObjectId& id : pending) enqueue(id, node);
  }

  void enqueue(ObjectId id, const hidden::SharedNode& node) {
    // The key holds the ancestors as well as the id, since the same form drawn from two places can
    // find its names in different resources. Each such pair is queued once.
    if (visited_.insert(Visit{id, node->ancestors}).second) queue_.emplace_back(id, node);
  }

  // Strict mode: every font the stream selects must be defined by some
  // resources on its chain; text before any font is not provable at all.
  void check_fonts(const Names& names, const hidden::SharedNode& node) {
    // Such text uses a font set by whoever draws the stream, which the names here cannot show.
    if (names.text_before_font) {
      use_.complete = false;
      return;
    }
    for (const std::string& font : names.fonts) {
      if (!font_defined(font, node)) {
        use_.complete = false;
        return;
      }
    }
  }

  // Climbs from the stream's own scope to the root and accepts the font from any level. Scopes
  // without an owner have no object whose resources could be read.
  bool font_defined(const std::string& font, const hidden::SharedNode& node) const {
    const std::string key = name_key_bytes(font);
    for (const hidden::ScopeNode* n = node.get(); n != nullptr; n = n->parent.get()) {
      if (!n->scope->owner) continue;
      for (const Dictionary* res : origin_resources(doc_, *n->scope->owner)) {
        const Dictionary* fonts = binding_dict(doc_, res->get("Font"));
        if (fonts != nullptr && fonts->contains(key)) return true;
      }
    }
    return false;
  }

  void queue_glyph_procs(const hidden::SharedNode& node) {
    for (const hidden::ScopeNode* n = node.get(); n != nullptr; n = n->parent.get()) {
      if (!n->scope->owner) continue;
      const SharedType3Set set = cache_.type3(doc_, *n->scope->owner);
      // An opaque set holds a font whose names cannot be followed, so nothing may be pruned on the
      // strength of this walk.
      if (set->opaque) use_.complete = false;
      for (const Type3Entry& entry : set->entries) {
        // A glyph procedure reads names in its font's scope first, then in that of the stream
        // showing the text, not in that of the scope where the font was found.
        const hidden::SharedNode font_node = hidden::ScopeNode::push(node, entry.scope);
        for (const ObjectId& proc : entry.procs) {
          if (visited_.contains(Visit{proc, font_node->ancestors})) continue;
          const SharedFacts facts = cache_.facts(doc_, proc);
          // Procedures that only paint paths are dropped before queuing, so fonts with many glyphs
          // do not use up the stream budget.
          if (!facts || !proc_worth_walking(*facts)) continue;
          enqueue(proc, font_node);
        }
      }
    }
  }

  const Document& doc_;
  BindingCache& cache_;
  ObjectId stream_id_;
  bool strict_;
  NameUse use_;
  std::deque<std::pair<ObjectId, hidden::SharedNode>> queue_;
  std::set<Visit> visited_;
};

}  // namespace

Names Names::of(std::span<const ContentOp> ops) {
  NamesScan scan;
  for (const ContentOp& op : ops) scan.add(op);
  return scan.take();
}

// A null result is stored too, so an object that is no content stream is examined once. Keys are
// ids alone and entries are never refreshed: use a cache with one document, and not across changes
// to it.
SharedFacts BindingCache::facts(const Document& doc, ObjectId id) {
  if (const auto it = facts_.find(id); it != facts_.end()) return it->second;
  SharedFacts out = read_facts(doc, id);
  facts_.emplace(id, out);
  return out;
}

SharedType3Set BindingCache::type3(const Document& doc, ObjectId origin) {
  if (const auto it = type3_.find(origin); it != type3_.end()) return it->second;
  SharedType3Set out = build_type3_set(doc, origin);
  type3_.emplace(origin, out);
  return out;
}

const Dictionary* own_resources(const Document& doc, const Dictionary& dict) {
  return binding_dict(doc, dict.get("Resources"));
}

// The nearest resources come first. A stream, or a dictionary with neither /Parent nor /Kids,
// gives at most its own; a page-tree node also gives those of its ancestors, even where a nearer
// /Resources exists.
std::vector<const Dictionary*> origin_resources(const Document& doc, ObjectId id) {
  std::vector<const Dictionary*> out;
  const Object* o = doc.find(id);
  if (o == nullptr) return out;
  const Dictionary* d = o->dict_or_stream_dict();
  if (d == nullptr) return out;
  if (o->is_stream() || (!d->contains("Parent") && !d->contains("Kids"))) {
    if (const Dictionary* res = own_resources(doc, *d); res != nullptr) out.push_back(res);
    return out;
  }
  // The node count also ends a /Parent chain that loops.
  for (size_t nodes = 0; d != nullptr && nodes < kMaxOriginNodes; ++nodes) {
    if (const Dictionary* res = own_resources(doc, *d); res != nullptr) out.push_back(res);
    const Object* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref()) break;
    const Object* next = binding_follow(doc, *parent);
    d = next == nullptr ? nullptr : next->as_dict();
  }
  return out;
}

// Adds one entry for a Type 3 font and ignores anything else. Glyph procedures that resolve to no
// object are left out.
void type3_entry(const Document& doc, const Object& font, Type3Set& set) {
  const Object* f = binding_follow(doc, font);
  const Dictionary* fd = f == nullptr ? nullptr : f->dict_or_stream_dict();
  if (fd == nullptr) return;
  const Object* subtype = fd->get("Subtype");
  const Object* st = subtype == nullptr ? nullptr : binding_follow(doc, *subtype);
  if (st == nullptr || !st->is_name("Type3")) return;
  Type3Entry entry;
  if (const Dictionary* procs = binding_dict(doc, fd->get("CharProcs")); procs != nullptr) {
    for (const auto& [glyph, proc] : *procs) {
      if (const auto end = hidden::resolve_chain(doc, proc); end) entry.procs.push_back(end->id);
    }
  }
  if (font.is_ref()) {
    const auto end = hidden::resolve_chain(doc, font);
    const ObjectId owner = end ? end->id : *font.as_ref();
    entry.scope =
        std::make_shared<const hidden::HiddenScope>(hidden::stream_scope(doc, owner, *fd));
  } else if (const Dictionary* res = own_resources(doc, *fd); res != nullptr && !res->empty()) {
    // An inline font has no id to stand as the owner of its resources, so its names cannot be
    // traced. The set is marked instead of an entry being added, and queue_glyph_procs turns that
    // into an incomplete walk.
    set.opaque = true;
    return;
  } else {
    // With no resources of its own, the font adds an empty scope and its procedures' names fall
    // through to the stream showing the text.
    entry.scope = std::make_shared<const hidden::HiddenScope>();
  }
  set.entries.push_back(std::move(entry));
}

NameUse name_use(const Document& doc, BindingCache& cache, const hidden::SharedNode& node,
                 ObjectId stream_id, std::span<const ContentOp> ops, bool strict) {
  // A null node stands for no known scope: the walk starts from an empty root, where names are
  // unbound.
  const hidden::SharedNode start = node ? node : hidden::ScopeNode::root(hidden::HiddenScope{});
  return NameWalk(doc, cache, stream_id, strict).run(start, ops);
}

// Say the candidates are Fm1, Im2 and Im3, the operators draw Fm1, and that form has no resources
// and draws Im3. Im3 is in own_bound and Fm1 is in use, so only Im2 is returned. An incomplete
// walk returns nothing, which keeps every binding.
std::vector<std::string> prunable(const Document& doc, BindingCache& cache,
                                  const hidden::SharedNode& node, ObjectId stream_id,
                                  const std::set<std::string>& candidates,
                                  std::span<const ContentOp> ops, bool strict) {
  if (candidates.empty()) return {};
  const NameUse use = name_use(doc, cache, node, stream_id, ops, strict);
  if (!use.complete) return {};
  const Names own = Names::of(ops);
  std::vector<std::string> out;
  for (const std::string& name : candidates) {
    if (use.own_bound.contains(name)) continue;
    // Keeps a name the operators draw themselves even when the walk did not find it bound in this
    // stream's resources.
    if (std::find(own.xobjects.begin(), own.xobjects.end(), name) != own.xobjects.end()) continue;
    out.push_back(name);
  }
  return out;  // byte order: the set's
}

hidden::HiddenScope scope_with(const hidden::HiddenScope& scope, std::span<const Binding> added) {
  hidden::HiddenScope out = scope;
  // A new binding replaces one of the same name, and the last of several additions with one name
  // wins.
  for (const Binding& b : added) out.xobjects.insert_or_assign(b.name, b.id);
  out.has_resources = true;
  return out;
}

}  // namespace velmora::pdf::paint::bindings

namespace velmora::pdf::paint::xobject {

std::vector<std::string> prune_page_bindings(const Document& doc, ObjectId page,
                                             std::span<const Binding> added,
                                             const std::set<std::string>& candidates,
                                             std::span<const ContentOp> ops) {
  if (candidates.empty()) return {};
  // The added bindings are laid over the page's scope in memory, so forms that look names up in
  // the page find them without the document being changed.
  const hidden::SharedNode root =
      hidden::ScopeNode::root(bindings::scope_with(hidden::page_scope(doc, page), added));
  // The cache lives for this call only, so a later change to the document cannot meet stale facts.
  bindings::BindingCache cache;
  // The page is the stream under test, so own_bound means bound in the page's scope. Without
  // strict mode an unbound name does not block pruning, but an unreadable stream or a spent budget
  // still does.
  return bindings::prunable(doc, cache, root, page, candidates, ops, /*strict=*/false);
}

}  // namespace velmora::pdf::paint::xobject
