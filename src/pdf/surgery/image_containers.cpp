// The check walks the streams the page can draw breadth first, each under the scope chain it is
// drawn in, and asks of every pattern cell and mask group it meets that the log does not hold
// whether anything below it draws an image. "Can draw" is read from the operators alone: a
// pattern selected and never painted, or an image clipped away, still counts.
#include "pdf/surgery/image_containers.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/doc/decode.h"
#include "types/checked.h"

namespace velmora::pdf::paint::image_containers {
namespace {

// What one stream's operators can reach: the names its draws, graphics-state
// selections and colour selections look up, and whether it holds an inline
// image.
struct ImageReachFacts {
  std::vector<std::string> xobject_names;
  std::vector<std::string> gs_names;
  std::vector<std::string> pattern_names;
  hidden::SharedScope scope;
  bool inline_image = false;
  bool unreadable = false;
};

void image_reach_append(std::vector<std::string>& to, std::vector<std::string> from) {
  for (std::string& name : from) {
    if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(std::move(name));
  }
}

void image_reach_scan(ImageReachFacts& facts, const ContentOp& op) {
  const std::string_view o = op.op;
  if (o == "BI") {
    facts.inline_image = true;
  } else if (o == "Do") {
    image_reach_append(facts.xobject_names, hidden::name_operands(op.operands));
  } else if (o == "gs") {
    image_reach_append(facts.gs_names, hidden::name_operands(op.operands));
  } else if (o == "sc" || o == "SC" || o == "scn" || o == "SCN") {
    image_reach_append(facts.pattern_names, hidden::name_operands(op.operands));
  }
}

// A stream drawn under a chain: the chain's ancestors stand for the chain,
// as in the text oracle's memo.
struct ImageReachKey {
  ObjectId id;
  std::vector<ObjectId> ancestors;
  bool below_container = false;  // the page walk's: the stream is drawn inside a container
  friend bool operator==(const ImageReachKey&, const ImageReachKey&) = default;
};
struct ImageReachKeyHash {
  size_t operator()(const ImageReachKey& k) const noexcept {
    return hidden::hash_id_chain(k.id, k.ancestors) ^ (k.below_container ? 1 : 0);
  }
};

ImageReachKey image_reach_key(ObjectId id, const hidden::SharedNode& node,
                              bool below_container = false) {
  return ImageReachKey{id, node ? node->ancestors : std::vector<ObjectId>{}, below_container};
}

// One stream met by a walk: what it is and the chain it is drawn in.
struct ImageReachStep {
  ObjectId id;
  hidden::SharedNode node;
  bool container = false;
  bool below_container = false;  // drawn by a container or by something a container draws
};

class ImageReach {
 public:
  ImageReach(const Document& doc, const HiddenLog& log) : doc_(doc), log_(log) {}

  [[nodiscard]] std::optional<std::string> check_page(ObjectId page, std::string_view content) {
    ImageReachFacts page_facts;
    read_into(page_facts, content);
    if (spent_) return spent_refusal();
    if (page_facts.unreadable) return std::nullopt;  // the page walk has read it already
    const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc_, page));

    std::unordered_set<ImageReachKey, ImageReachKeyHash> seen;
    std::deque<ImageReachStep> queue;
    enqueue_children(page_facts, root, false, seen, queue);
    while (!queue.empty()) {
      ImageReachStep step = std::move(queue.front());
      queue.pop_front();
      if (!spend_visit()) return spent_refusal();
      if (step.container && !log_.contains(step.id)) {
        const bool images = draws_image(step.id, step.node);
        if (spent_) return spent_refusal();
        if (images) return image_refusal(step.id);
      }
      const ImageReachFacts* facts = facts_of(step.id);
      if (spent_) return spent_refusal();
      if (facts == nullptr) continue;
      if (facts->unreadable) {
        return fmt::format(
            "{} {} {} R does not read, and the pattern cells and mask groups it may draw cannot be "
            "examined for images",
            step.container ? "pattern cell / soft-mask group" : "form", step.id.num, step.id.gen);
      }
      const hidden::SharedNode inner = hidden::ScopeNode::push(step.node, facts->scope);
      const bool in_container = step.container || step.below_container;
      // The in-place rewrite reaches only the logged streams, and in each the
      // images its own resources bind.
      if (in_container && !own_images_only(*facts, inner, log_.contains(step.id))) {
        return fmt::format(
            "{} {} {} R is drawn inside a pattern cell or mask group and draws an image that the "
            "in-place rewrite of the cell or group does not reach; its samples cannot be scrubbed",
            step.container ? "pattern cell / soft-mask group" : "form", step.id.num, step.id.gen);
      }
      enqueue_children(*facts, inner, in_container, seen, queue);
    }
    return std::nullopt;
  }

 private:
  // The facts of the stream `id` (not an image), read once; null when there
  // is no such stream to read.
  const ImageReachFacts* facts_of(ObjectId id) {
    if (const auto it = facts_.find(id); it != facts_.end()) return it->second.get();
    std::unique_ptr<ImageReachFacts> facts;
    const Object* o = doc_.find(id);
    if (o != nullptr && o->is_stream() && !hidden::is_image(doc_, o->as_stream()->dict)) {
      const Stream& s = *o->as_stream();
      facts = std::make_unique<ImageReachFacts>();
      facts->scope =
          std::make_shared<const hidden::HiddenScope>(hidden::stream_scope(doc_, id, s.dict));
      if (const auto bytes = loadopts::plain_content_bounded(s); bytes) {
        read_into(*facts, *bytes);
      } else {
        facts->unreadable = true;
      }
    }
    const ImageReachFacts* out = facts.get();
    facts_.emplace(id, std::move(facts));
    return out;
  }

  void read_into(ImageReachFacts& facts, std::string_view bytes) {
    const uint64_t room = kMaxImageContainerOps - std::min(kMaxImageContainerOps, ops_);
    const ContentOpSink scan = [&facts](ContentOp&& op) {
      image_reach_scan(facts, op);
      return true;
    };
    const auto read = for_each_content_op(bytes, room, scan);
    if (!read) {
      facts.unreadable = true;
      return;
    }
    ops_ = types::saturating_add(ops_, read->ops);
    if (read->over_limit) {
      facts.unreadable = true;
      spent_ = true;
    }
  }

  bool spend_visit() {
    if (visits_ >= kMaxImageContainerVisits) {
      spent_ = true;
      return false;
    }
    ++visits_;
    return true;
  }

  // Each form, mask group and tiling-pattern cell the stream with `facts`
  // looks up in `inner` (its own chain), once per chain.
  void enqueue_children(const ImageReachFacts& facts, const hidden::SharedNode& inner,
                        bool below_container,
                        std::unordered_set<ImageReachKey, ImageReachKeyHash>& seen,
                        std::deque<ImageReachStep>& queue) const {
    const auto push = [&](ObjectId child, bool container) {
      if (seen.insert(image_reach_key(child, inner, below_container)).second)
        queue.push_back(ImageReachStep{child, inner, container, below_container});
    };
    for (const std::string& name : facts.xobject_names) {
      const auto x = inner->xobject(name);
      if (!x) continue;
      const Object* o = doc_.find(*x);
      if (o != nullptr && o->is_stream() && hidden::is_form(doc_, o->as_stream()->dict))
        push(*x, false);
    }
    for (const std::string& name : facts.gs_names) {
      const auto g = inner->gstate(name);
      if (g && g->smask_group) push(*g->smask_group, true);
    }
    for (const std::string& name : facts.pattern_names) {
      const auto p = inner->pattern(name);
      if (p && *p) push(**p, true);
    }
  }

  // True when a Do of the stream with `facts` names an image in `inner`.
  bool draws_image_itself(const ImageReachFacts& facts, const hidden::SharedNode& inner) const {
    if (facts.inline_image) return true;
    return std::ranges::any_of(facts.xobject_names, [&](const std::string& name) {
      const auto x = inner->xobject(name);
      const Object* o = x ? doc_.find(*x) : nullptr;
      return o != nullptr && o->is_stream() && hidden::is_image(doc_, o->as_stream()->dict);
    });
  }

  // True when every image the stream with `facts` draws itself is one the
  // in-place rewrite scrubs: none at all when the stream is not `logged`,
  // else inline ones and those its own /XObject binds.
  bool own_images_only(const ImageReachFacts& facts, const hidden::SharedNode& inner,
                       bool logged) const {
    if (!logged) return !draws_image_itself(facts, inner);
    return std::ranges::none_of(facts.xobject_names, [&](const std::string& name) {
      const auto x = inner->xobject(name);
      const Object* o = x ? doc_.find(*x) : nullptr;
      if (o == nullptr || !o->is_stream() || !hidden::is_image(doc_, o->as_stream()->dict))
        return false;
      return facts.scope == nullptr || !facts.scope->xobjects.contains(name);
    });
  }

  // Whether the stream `id`, drawn in `node`, can draw an image itself or
  // through anything it draws. "Yes" when something on the way does not
  // read or the budget is spent (spent_ then tells which).
  bool draws_image(ObjectId id, const hidden::SharedNode& node) {
    const ImageReachKey start = image_reach_key(id, node);
    if (const auto it = memo_.find(start); it != memo_.end()) return it->second;
    std::unordered_set<ImageReachKey, ImageReachKeyHash> seen{start};
    std::deque<ImageReachStep> queue{ImageReachStep{id, node, true}};
    const auto found = [&] {
      memo_[start] = true;
      return true;
    };
    while (!queue.empty()) {
      ImageReachStep step = std::move(queue.front());
      queue.pop_front();
      if (const auto it = memo_.find(image_reach_key(step.id, step.node)); it != memo_.end()) {
        if (it->second) return found();
        continue;
      }
      if (!spend_visit()) return true;
      const ImageReachFacts* facts = facts_of(step.id);
      if (facts == nullptr) continue;
      if (facts->unreadable) return true;
      const hidden::SharedNode inner = hidden::ScopeNode::push(step.node, facts->scope);
      if (draws_image_itself(*facts, inner)) return found();
      enqueue_children(*facts, inner, false, seen, queue);
    }
    // Every stream reached from the start was read in full and draws no
    // image, so none of them can.
    for (const ImageReachKey& k : seen) memo_[k] = false;
    return false;
  }

  static std::string image_refusal(ObjectId id) {
    return fmt::format(
        "pattern cell / soft-mask group {} {} R draws an image that the engine cannot place, and "
        "image samples in pattern cells and mask groups that show no text cannot be scrubbed",
        id.num, id.gen);
  }

  static std::string spent_refusal() {
    return fmt::format(
        "the page's forms, pattern cells and mask groups take more than {} streams or {} "
        "operators to examine for images that cannot be scrubbed",
        kMaxImageContainerVisits, kMaxImageContainerOps);
  }

  const Document& doc_;
  const HiddenLog& log_;
  std::unordered_map<ObjectId, std::unique_ptr<ImageReachFacts>, hidden::IdHash> facts_;
  std::unordered_map<ImageReachKey, bool, ImageReachKeyHash> memo_;
  uint64_t visits_ = 0;
  uint64_t ops_ = 0;
  bool spent_ = false;
};

}  // namespace

std::optional<std::string> unlogged_image_container(const Document& doc, ObjectId page,
                                                    std::string_view content,
                                                    const HiddenLog& log) {
  ImageReach reach(doc, log);
  return reach.check_page(page, content);
}

}  // namespace velmora::pdf::paint::image_containers
