/*
 * Takes the bytes of a PDF and a list of requested boxes and returns the bytes with those boxes
 * blacked out, the text under them removed and a packet describing the bars embedded. One
 * ArApplication object per call holds the open document and the lists its stages share: boxes in
 * frame coordinates, paint lists, packet entries and the texts found under the boxes. The stages
 * depend on their order: texts are read before painting removes them, the checks run before tokens
 * put new text on the bars, the packet is written once tokens have settled the bars, and the saved
 * bytes are scanned last. An entry that cannot be used is skipped with a reason, while a stage
 * that fails ends the call.
 */
#include "orchestrator/imagetier/apply_rects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_paint.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/forensics/copyfinder.h"
#include "orchestrator/forensics/fragcheck.h"
#include "orchestrator/forensics/residue_copies.h"
#include "orchestrator/forensics/residue_finalize.h"
#include "orchestrator/imagetier/apply_paint.h"
#include "orchestrator/imagetier/blank_words.h"
#include "orchestrator/imagetier/box_helpers.h"
#include "orchestrator/imagetier/stamp_read.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "orchestrator/passes/tokens.h"
#include "orchestrator/run/finish.h"
#include "orchestrator/run/fragrepair.h"
#include "orchestrator/run/gates.h"
#include "orchestrator/run/scrub.h"
#include "pdf/doc/xmp.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::apply_rects {

namespace {

using pdf::boxframe::BoxFrame;
using ArRect = pdf::boxframe::Rect4;

// The entity types whose boxes get a registry token in the picture mode.
constexpr std::string_view kImageTokenTypes[] = {
    "US_SSN",      "US_ITIN",     "LABELED_ID",   "MEDICAL_ID",
    "CREDIT_CARD", "NATIONAL_ID", "BANK_ACCOUNT", "US_BANK_NUMBER",
};

// The words, OCR flag and page turns of the earlier output's packet.
struct ArPrior {
  // Handed to write_packet, which offers them to pages whose own words come out empty.
  std::vector<xmp::PageWords> words;
  bool ocr = false;
  // Kept as the raw tag text: run parses it for page turns, and write_packet copies it unchanged
  // into the new packet.
  std::optional<std::string> orientation;
};

// One entry that reached its page.
struct ArBox {
  // Position in the caller's list of redactions, counted from 0.
  size_t index = 0;
  uint32_t page = 0;
  // In the page's frame, after narrowed_x1 has taken back an earlier widening. The rects in
  // coords_ stay in the page's own box coordinates instead.
  ArRect canonical;
  std::string category;
  // True just for an origin of "engine"; an entry without an origin is handled as the user's.
  bool engine = false;
  bool paintable = false;  // wide and tall enough for a bar
};

// Narrows to float, so a rect that went through here can differ slightly from its double original;
// comparisons afterwards need a tolerance.
Box ar_box_of(const ArRect& r) {
  return {static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
          static_cast<float>(r.y1)};
}

ArRect ar_rect_of(const Box& b) { return {b[0], b[1], b[2], b[3]}; }

PaintRect ar_paint_rect(uint32_t page, const ArRect& r, bool vertical) {
  return PaintRect{page,
                   static_cast<float>(r.x0),
                   static_cast<float>(r.y0),
                   static_cast<float>(r.x1),
                   static_cast<float>(r.y1),
                   static_cast<uint8_t>(vertical ? 1 : 0)};
}

// Both sides must be strictly larger than the minimum. A rect with swapped corners has a negative
// extent and fails too.
bool ar_paintable(const ArRect& r) {
  const auto w = static_cast<float>(r.x1 - r.x0);
  const auto h = static_cast<float>(r.y1 - r.y0);
  return w > pure::kMinPaintExtent && h > pure::kMinPaintExtent;
}

// Counts characters, not bytes, so an accented letter stored in two bytes counts once; "12 34"
// gives 4.
size_t ar_non_space_chars(std::string_view text) {
  size_t n = 0;
  for (char32_t c : types::utf8_scalars(text))
    if (!types::is_unicode_space(c)) ++n;
  return n;
}

// `inner` lies inside `outer` within `tolerance` on every side.
bool ar_inside(const ArRect& inner, const ArRect& outer, double tolerance) {
  // A positive tolerance lets `inner` stick out by that much: with 0.5, an inner left edge of 9.6
  // still passes against an outer one of 10, because 10 <= 10.1.
  return outer.x0 <= inner.x0 + tolerance && outer.y0 <= inner.y0 + tolerance &&
         outer.x1 >= inner.x1 - tolerance && outer.y1 >= inner.y1 - tolerance;
}

// Strict comparisons, so rects that only share an edge do not overlap: for 0..10 and 10..20 the
// test is 10 > 10, which is false.
bool ar_overlaps(const ArRect& a, const ArRect& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

// Folded for comparing a word run with a value: white space dropped, lower-cased.
std::string ar_fold(std::string_view text) {
  std::string out;
  for (char32_t c : types::utf8_scalars(text)) {
    if (types::is_unicode_space(c)) continue;
    types::append_utf8(out, c);
  }
  return types::to_lower_full(out);
}

// The pages with every run of consecutive words that spells one of `values` (white space and case
// aside) blanked: a value the scan removes from the file must not stay in the words list, where
// each of its words is a string of its own that no byte search for the whole value finds.
std::vector<xmp::PageWords> ar_blank_value_runs(std::vector<xmp::PageWords> pages,
                                                std::span<const forensic::RedactedLiteral> values) {
  // Values that fold to nothing are left out. An empty target would be found inside every
  // non-empty word and blank the whole list.
  std::vector<std::string> folded;
  for (const forensic::RedactedLiteral& v : values) {
    std::string f = ar_fold(v.value);
    if (!f.empty()) folded.push_back(std::move(f));
  }
  if (folded.empty()) return pages;
  for (xmp::PageWords& page : pages) {
    std::vector<std::string> texts;
    texts.reserve(page.words.size());
    for (const xmp::WordEntry& w : page.words) texts.push_back(ar_fold(w.text));
    // Marks are gathered first and applied at the end. Matching reads the folded copies in
    // `texts`, so one word can belong to several matched runs.
    std::vector<bool> blank(page.words.size(), false);
    for (size_t i = 0; i < texts.size(); ++i) {
      for (const std::string& target : folded) {
        std::string run;
        // Grows a run from word i as long as it remains a prefix of the target. For "newyork" and
        // the words "New", "York": "new" is a prefix, so the run goes on, and "newyork" has the
        // target's 7 bytes, so both words are blanked. An empty word in the middle leaves the run
        // unchanged and is carried across.
        for (size_t j = i; j < texts.size(); ++j) {
          run += texts[j];
          if (run.empty()) break;  // an already blanked word starts no run
          if (run.size() > target.size() || target.compare(0, run.size(), run) != 0) {
            // The value may also sit inside a longer word ("078-05-1120," with its comma).
            if (j == i && texts[i].find(target) != std::string::npos) blank[i] = true;
            break;
          }
          // Equal length is enough here, since the test above has already shown that the run is a
          // prefix of the target.
          if (run.size() == target.size()) {
            for (size_t k = i; k <= j; ++k) blank[k] = true;
            break;
          }
        }
      }
    }
    // Only the text is cleared. The entry keeps its place in the page's list, so the positions of
    // the other words do not shift.
    for (size_t i = 0; i < blank.size(); ++i)
      if (blank[i]) page.words[i].text.clear();
  }
  return pages;
}

std::expected<uint64_t, EngineError> ar_page_count(const PureDoc& doc) {
  auto read = doc.doc.read();
  auto list = pdf::page_list(*read);
  if (!list) return std::unexpected(EngineError(std::move(list).error()));
  return list->size();
}

// Never fails: with no earlier output, one that does not open or one without a packet, the caller
// gets the defaults (no words, no OCR flag, no orientation). The earlier output is tried with the
// same password as the input.
ArPrior ar_read_prior(const PureBackend& backend, const std::optional<std::string>& prior,
                      const std::optional<std::string>& password) {
  ArPrior out;
  if (!prior) return out;
  auto opened = backend.open_bytes_with_password(*prior, "prior-output", password);
  if (!opened) return out;
  std::optional<std::string> packet;
  {
    auto read = opened->doc.read();
    packet = pdf::xmp::read_metadata_xmp(*read);
  }
  if (!packet) return out;
  // Each tag is read on its own, so a missing one leaves just its own field at the default.
  if (auto words = xmp::redact_tag_value(*packet, "words"))
    out.words = xmp::words_from_json(*words);
  if (auto ocr = xmp::redact_tag_value(*packet, "ocr"))
    out.ocr = types::trim_unicode_space(*ocr) == "true";
  out.orientation = xmp::redact_tag_value(*packet, "pageOrientation");
  return out;
}

// The page turn of the page's frame, 0 when the frame cannot be computed.
int32_t ar_frame_rotation(const PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, page);
  return frame ? static_cast<int32_t>(frame->rotation) : 0;
}

// Replays stored page turns into the page content. For each page the mirror comes first, then the
// rotation is set and flattened. The first failing step ends the loop, and the pages already
// turned stay turned in `doc`.
std::expected<void, EngineError> ar_rebake_orientation(const PureBackend& backend, PureDoc& doc,
                                                       const xmp::OrientationMap& turns,
                                                       uint64_t pages) {
  for (const auto& [page, turn] : turns) {
    // The turns come from another file's packet and may name pages this document does not have.
    if (page >= pages) continue;
    if (turn.mirrored) {
      if (auto done = backend.flatten_page_mirror(doc, page); !done)
        return std::unexpected(
            std::move(done).error().context(fmt::format("orientation re-bake mirror p{}", page)));
    }
    // A page that was only mirrored is finished here.
    if (turn.change == 0) continue;
    // The turn is added to the rotation the page has now, read after any mirror was flattened.
    // From 270 a change of 90 gives 360 % 360 = 0; from 0 a change of -90 gives -90, since % keeps
    // the sign, and the next line lifts it to 270.
    int32_t next = (ar_frame_rotation(doc, page) + turn.change) % 360;
    if (next < 0) next += 360;
    if (auto done = backend.set_page_rotation(doc, page, next); !done)
      return std::unexpected(std::move(done).error().context(
          fmt::format("orientation re-bake set_rotation p{}", page)));
    // Has to follow set_page_rotation, because it works on the rotation that call has just set.
    if (auto done = backend.flatten_page_rotation(doc, page); !done)
      return std::unexpected(
          std::move(done).error().context(fmt::format("orientation re-bake flatten p{}", page)));
  }
  return {};
}

// The whole application; one object per call.
class ArApplication {
 public:
  // Keeps references only, so both arguments must outlive the object.
  ArApplication(const edits::EditsCore& core, const CallContext& call) : core_(core), call_(call) {}

  std::expected<AppliedBytes, EngineError> run(std::string_view bytes);

 private:
  // Reads a page's frame once and remembers the outcome, failures included, so an unreadable page
  // is not tried again. The cache is never refreshed: it must not be filled before
  // ar_rebake_orientation has turned the pages, and no later step may turn one.
  std::optional<BoxFrame> frame(uint32_t page) {
    if (auto it = frames_.find(page); it != frames_.end()) return it->second;
    std::optional<BoxFrame> f;
    {
      auto read = doc_.doc.read();
      if (auto got = pdf::boxframe::page_box_frame(*read, page)) f = *got;
    }
    frames_.emplace(page, f);
    return f;
  }

  // Records an entry that will not be painted. This is no error: the call goes on and the entry is
  // returned with its reason.
  void skip(size_t index, uint64_t page, std::string reason) {
    out_.skipped.push_back(SkippedEntry{index, page, std::move(reason)});
  }

  void resolve_entries();
  void resolve_label_and_token(const edits::RedactionEntry& entry, const ArBox& box,
                               xmp::CoordEntry& coord);
  void collect_search_values(const ArBox& box);
  void find_copies();
  void choose_scan_values();
  [[nodiscard]] std::vector<residue::PaintedBar> painted_bars() const;
  std::expected<void, EngineError> paint();
  std::expected<void, EngineError> fragment_check();
  std::expected<void, EngineError> check_boxes_empty();
  std::expected<void, EngineError> tokens();
  void write_packet();
  std::expected<void, EngineError> scrub();
  std::expected<void, EngineError> save_and_scan();

  const edits::EditsCore& core_;
  const CallContext& call_;
  PureBackend backend_;
  PureDoc doc_;
  uint64_t pages_ = 0;
  // Empty when no bars were read from the input. That decides two things: whether the earlier
  // output's page turns are replayed, and whether the packet merges the arriving bars with the new
  // ones.
  std::optional<std::vector<stamp::ArrivalBar>> arrivals_;
  ArPrior prior_;
  std::map<uint32_t, std::optional<BoxFrame>> frames_;
  PageSizeCache sizes_;
  // Filled from the document before painting. check_boxes_empty therefore starts a cache of its
  // own instead of using this one.
  FlatTextCache flat_;
  SpanCache spans_;
  // Present only when tokenizing is on. One registry serves the whole call.
  std::optional<TokenRegistry> registry_;
  // Also holds user boxes too thin to paint, so that check_boxes_empty looks under them as well.
  std::vector<ArBox> boxes_;
  // The user's boxes and, in review mode, the further copies that find_copies adds; frame
  // coordinates.
  std::vector<PaintRect> user_;
  std::vector<PaintRect> engine_;
  // The bars of both lists together, in the form the fragment check and the scan of the saved
  // bytes take. Whatever is added to user_ or engine_ must be added here too, or those checks will
  // not know of the bar.
  std::vector<PaintedRect> painted_;
  // One entry per queued bar, in the page's box coordinates rather than the frame's, because this
  // list goes into the packet.
  std::vector<xmp::CoordEntry> coords_;
  std::vector<TokenPainter> painters_;
  // Texts under the boxes: searched as review copies in review mode, and scanned for in the saved
  // bytes (see scan_values).
  std::vector<forensic::RedactedLiteral> values_;
  // The part of values_ picked by choose_scan_values; write_packet and save_and_scan both use it.
  std::vector<forensic::RedactedLiteral> scanned_;
  uint64_t review_copies_ = 0;
  // Built up by the stages and moved out at the end of run, so an object serves one run.
  AppliedBytes out_;
};

// Settles the label and the token of one entry. A label takes precedence: with tokenizing on,
// "Name" becomes the token "[Name]"; with it off, only the label is stored. The registry is asked
// only when the entry has no label.
void ArApplication::resolve_label_and_token(const edits::RedactionEntry& entry, const ArBox& box,
                                            xmp::CoordEntry& coord) {
  std::optional<std::string> token;
  if (entry.label) {
    std::optional<std::string> label = clean_label(*entry.label);
    // A refused label leaves the entry with neither label nor token; it does not fall back to a
    // registry token.
    if (!label) return;
    coord.label = *label;
    if (core_.tokenize) token = "[" + *label + "]";
  } else if (core_.tokenize && entry.entity_type) {
    const std::string& type = *entry.entity_type;
    bool wanted = false;
    // Outside the picture mode a type needs only a known token prefix. In the picture mode it must
    // be in kImageTokenTypes and the entry must not be the user's; an entry without an origin
    // passes that second test.
    if (!call_.image_mode) {
      wanted = tokens::token_prefix(type).has_value();
    } else if (entry.origin != std::optional<std::string>("user")) {
      wanted = std::find(std::begin(kImageTokenTypes), std::end(kImageTokenTypes), type) !=
               std::end(kImageTokenTypes);
    }
    if (wanted && registry_) {
      // The value has to be read now, while the text is still under the box; after painting there
      // would be nothing left to look up.
      const std::string value =
          token_value_under_rect(backend_, doc_, spans_, box.page, ar_box_of(box.canonical));
      token = registry_->token_for(type, value);
    }
  }
  if (!token) return;
  coord.token = *token;
  painters_.push_back(
      TokenPainter{*token, ar_paint_rect(box.page, box.canonical, false), box.page});
}

// Adds the texts under one box to values_. Two boxes over the same text give one value, which
// keeps the first box's category.
void ArApplication::collect_search_values(const ArBox& box) {
  for (std::string& text :
       text_under_rect(backend_, doc_, flat_, box.page, ar_box_of(box.canonical))) {
    // White space does not count towards the minimum, so a few letters spread over a wide gap are
    // still too short. Such a short text would match in unrelated places.
    if (ar_non_space_chars(text) < kMinSearchedChars) continue;
    const bool known =
        std::any_of(values_.begin(), values_.end(),
                    [&](const forensic::RedactedLiteral& v) { return v.value == text; });
    if (!known) values_.push_back(forensic::RedactedLiteral{std::move(text), box.category});
  }
}

// Sorts each entry into one of three outcomes: skipped outright, skipped but still checked for
// text (a user box too thin for a bar), or queued for painting. A queued entry is added to its
// paint list, painted_, coords_ and boxes_, and counted as applied.
void ArApplication::resolve_entries() {
  const auto& entries = core_.redactions;
  for (size_t i = 0; i < entries.size(); ++i) {
    const edits::RedactionEntry& entry = entries[i];
    if (!entry.rect) {
      skip(i, entry.page, "no rect");
      continue;
    }
    // Tested before the cast below, so that an oversized page number is skipped instead of
    // wrapping round to a low one. The message counts pages from 1, the skip record from 0.
    if (entry.page >= pages_) {
      skip(i, entry.page,
           fmt::format("page {} is past the end ({} page(s))", entry.page + 1, pages_));
      continue;
    }
    const auto page = static_cast<uint32_t>(entry.page);
    Box rect = *entry.rect;
    // Takes back an earlier token widening, so that text right of the original box is not removed
    // this time.
    rect[2] = narrowed_x1(entry);
    // The size itself is not used here; a page whose size cannot be read is ruled out before
    // anything is queued for it.
    if (auto dims = page_dims_for(sizes_, backend_, doc_, page); !dims) {
      skip(i, entry.page, fmt::format("page size unreadable: {}", dims.error().message()));
      continue;
    }
    const std::optional<BoxFrame> f = frame(page);
    if (!f) {
      skip(i, entry.page, "page frame unreadable");
      continue;
    }
    ArBox box;
    box.index = i;
    box.page = page;
    box.canonical = pdf::boxframe::rect_to_frame(*f, ar_rect_of(rect));
    box.engine = entry.origin == std::optional<std::string>("engine");
    box.category = entry.entity_type && !entry.entity_type->empty() ? *entry.entity_type
                                                                    : std::string(kEditorCategory);
    box.paintable = ar_paintable(box.canonical);
    // The text under every box, painted or not, is what must be gone afterwards.
    collect_search_values(box);
    // A thin engine box passes this test and goes into engine_, where
    // refuse_unpaintable_detections in paint() ends the whole call.
    if (!box.paintable && !box.engine) {
      // Too thin for a bar: nothing is painted, so nothing is counted or listed in the packet.
      // An engine box this thin is the refusal below.
      skip(i, entry.page,
           fmt::format("box too small to paint ({:.4f} x {:.4f} pt)",
                       box.canonical.x1 - box.canonical.x0, box.canonical.y1 - box.canonical.y0));
      boxes_.push_back(std::move(box));
      continue;
    }
    const double w = box.canonical.x1 - box.canonical.x0;
    const double h = box.canonical.y1 - box.canonical.y0;
    if (box.engine) {
      // Marked as vertical when the height exceeds kVerticalTextRatio times the width. User boxes
      // never carry the mark.
      engine_.push_back(ar_paint_rect(page, box.canonical, h > kVerticalTextRatio * w));
    } else {
      user_.push_back(ar_paint_rect(page, box.canonical, false));
    }
    painted_.push_back(PaintedRect{.text = {},
                                   .category = box.category,
                                   .group = std::nullopt,
                                   .page = page,
                                   .x0 = static_cast<float>(box.canonical.x0),
                                   .y0 = static_cast<float>(box.canonical.y0),
                                   .x1 = static_cast<float>(box.canonical.x1),
                                   .y1 = static_cast<float>(box.canonical.y1)});
    xmp::CoordEntry coord;
    coord.page = entry.page;
    coord.rect = rect;
    coord.entity_type = entry.entity_type;
    coord.origin = entry.origin;
    coord.group = entry.group;
    // Reads the document for the token's value, so it belongs in this loop, ahead of any painting.
    resolve_label_and_token(entry, box, coord);
    coords_.push_back(std::move(coord));
    ++out_.applied;
    boxes_.push_back(std::move(box));
  }
}

// In review mode, every other copy of a value under a box is painted too.
void ArApplication::find_copies() {
  if (!core_.review || values_.empty()) return;
  for (uint32_t page = 0; page < pages_; ++page) {
    for (const forensic::RedactedLiteral& value : values_) {
      std::vector<std::array<float, 4>> found;
      {
        auto read = doc_.doc.read();
        found = residue::find_copies(*read, page, value.value);
      }
      for (const auto& c : found) {
        const ArRect copy{c[0], c[1], c[2], c[3]};
        // Both lists are consulted for each copy, and user_ grows inside this loop, so a copy
        // already covered by a bar added a moment ago is not added again. The text under the
        // original box is passed over in the same way.
        const auto holds = [&](const PaintRect& r) {
          return r.page == page &&
                 ar_inside(copy, ArRect{r.x0, r.y0, r.x1, r.y1}, kCopyInsideTolerance);
        };
        if (std::any_of(user_.begin(), user_.end(), holds) ||
            std::any_of(engine_.begin(), engine_.end(), holds))
          continue;
        const std::optional<BoxFrame> f = frame(page);
        if (!f || !page_dims_for(sizes_, backend_, doc_, page)) continue;
        // The margin is added in the frame. Painting uses the grown rect as it is, while the
        // packet entry needs it turned back into box coordinates.
        const ArRect grown{copy.x0 - kCopyGrow, copy.y0 - kCopyGrow, copy.x1 + kCopyGrow,
                           copy.y1 + kCopyGrow};
        xmp::CoordEntry coord;
        coord.page = page;
        coord.rect = ar_box_of(pdf::boxframe::rect_to_box(*f, grown));
        coord.origin = "user";
        coords_.push_back(std::move(coord));
        painted_.push_back(PaintedRect{.text = {},
                                       .category = value.category,
                                       .group = std::nullopt,
                                       .page = page,
                                       .x0 = static_cast<float>(grown.x0),
                                       .y0 = static_cast<float>(grown.y0),
                                       .x1 = static_cast<float>(grown.x1),
                                       .y1 = static_cast<float>(grown.y1)});
        user_.push_back(ar_paint_rect(page, grown, false));
        // Copies count as applied too, so the total can exceed the number of entries: 2 entries
        // with 3 further copies give 5.
        ++out_.applied;
        ++review_copies_;
      }
    }
  }
  if (review_copies_ != 0) {
    fmt::print(stderr,
               "apply-rects review: redacted {} more copy(ies) of the value(s) under the user's "
               "rect(s)\n",
               review_copies_);
  }
}

// The values the saved bytes are scanned for, chosen on the painted document. In review mode every
// value under a box. Otherwise a value that a page still shows outside every bar is one the user
// chose to keep there (review mode would have covered it): its bytes tell nothing the page does
// not, and the scan would cover that copy against the user's choice. Every other value is scanned
// for, so that a hidden copy (invisible text, a form or annotation string, metadata) cannot
// survive.
void ArApplication::choose_scan_values() {
  // Has to run after painting, since it judges what the pages still show, and before write_packet,
  // which blanks the chosen values in the words list.
  if (core_.review || values_.empty()) {
    scanned_ = values_;
    return;
  }
  const std::vector<residue::PaintedBar> bars = painted_bars();
  auto read = doc_.doc.read();
  std::vector<residue::JudgeAsk> asks;
  // One ask per value, in the order of values_, so that all[i] below is the judgement of
  // values_[i].
  for (size_t i = 0; i < values_.size(); ++i) asks.push_back({i, false});
  const std::vector<residue::LiteralJudgement> all =
      residue::judge_literals(*read, values_, asks, bars, false);
  for (size_t i = 0; i < values_.size(); ++i) {
    const residue::LiteralJudgement& judged = all[i];
    // A single visible copy outside the bars is enough to leave the value out of the scan, however
    // many hidden copies there are.
    const bool kept_in_view =
        std::any_of(judged.copies.begin(), judged.copies.end(), [](const residue::FoundCopy& c) {
          return c.verdict.kind == residue::Verdict::Kind::VisibleBad;
        });
    if (!kept_in_view) scanned_.push_back(values_[i]);
  }
}

std::vector<residue::PaintedBar> ArApplication::painted_bars() const {
  std::vector<residue::PaintedBar> bars;
  bars.reserve(painted_.size());
  for (const PaintedRect& p : painted_)
    bars.push_back(residue::PaintedBar{static_cast<uint32_t>(p.page), {p.x0, p.y0, p.x1, p.y1}});
  return bars;
}

// Thin engine boxes are refused before anything is painted. The user's boxes and the engine's then
// go through separate ladders because they are painted in different modes, and repairs of both
// collect in one list.
std::expected<void, EngineError> ArApplication::paint() {
  if (auto thin = paint::refuse_unpaintable_detections(engine_); !thin)
    return std::unexpected(EngineError(std::move(thin).error()));
  if (auto done = paint_with_ladder(backend_, doc_, user_, true, out_.repairs); !done)
    return std::unexpected(std::move(done).error());
  if (auto done = paint_with_ladder(backend_, doc_, engine_, false, out_.repairs); !done)
    return std::unexpected(std::move(done).error());
  // The engine's pass works on pages that may already carry the user's bars, so all bars are drawn
  // once more, in the bars-only mode. Without engine boxes nothing came after the user's pass and
  // this is not needed.
  if (!engine_.empty()) {
    std::vector<PaintRect> all = user_;
    all.insert(all.end(), engine_.begin(), engine_.end());
    auto again =
        backend_.paint_pages(doc_, all, pure::kPaintModeBarsOnly, false, [](const PaintRect&) {});
    if (!again)
      return std::unexpected(EngineError(std::move(again).error()).context("paint(reassert)"));
  }
  return {};
}

// Checks that no glyph survives under the painted bars and tries to repair what it finds: first a
// grown repaint of the offending rects, then the ladder for those still failing. An error of any
// other kind than a failed check is returned at once, since repainting would not answer it.
std::expected<void, EngineError> ArApplication::fragment_check() {
  auto checked = fragcheck::check_painted(backend_, doc_, painted_, {});
  if (!checked) {
    EngineError failure = std::move(checked).error();
    if (failure.root_cause().kind() != ErrorKind::kFragcheckFailed)
      return std::unexpected(std::move(failure).context("fragcheck"));
    // Listed before the repaint, because afterwards the repaired rects no longer show up and could
    // not be recorded as repairs.
    const std::vector<fragcheck::ViolatingRect> first =
        fragcheck::violating_rects(backend_, doc_, painted_, {});
    std::vector<PaintRect> grown;
    for (const fragcheck::ViolatingRect& v : first) {
      grown.push_back(PaintRect{static_cast<uint32_t>(v.page), v.rect[0] - run::kReredactGrow,
                                v.rect[1] - run::kReredactGrow, v.rect[2] + run::kReredactGrow,
                                v.rect[3] + run::kReredactGrow, 0});
    }
    (void)backend_.paint_pages(doc_, grown, 1, false, [](const PaintRect&) {});
    // The outcome of the repaint is not looked at; measuring again decides whether it was enough.
    const std::vector<fragcheck::ViolatingRect> left =
        fragcheck::violating_rects(backend_, doc_, painted_, {});
    if (left.empty()) {
      for (const fragcheck::ViolatingRect& v : first)
        out_.repairs.push_back(
            residue::Repair{v.category, v.page + 1, std::string(residue::action::kReredacted)});
    } else {
      // Tells the ladder that the grown repaint has already been tried on these rects.
      std::vector<std::string> tried{std::string(residue::action::kReredacted)};
      auto ladder = run::redaction_ladder_cd(backend_, doc_, left, painted_, tried);
      if (!ladder) {
        // Stays empty when the document cannot be saved; the error is then returned without
        // working bytes.
        std::optional<std::string> working;
        if (auto saved = save::save_redacted_bytes(doc_)) working = std::move(saved->bytes);
        return std::unexpected(
            EngineError::with_unresolved(std::move(ladder).error(), std::move(failure))
                .with_working(std::move(working)));
      }
      out_.repairs.insert(out_.repairs.end(), ladder->begin(), ladder->end());
    }
    // The repairs dealt with the offending rects only, so the whole set of bars is checked again.
    // A failure here is final.
    checked = fragcheck::check_painted(backend_, doc_, painted_, {});
    if (!checked) return std::unexpected(std::move(checked).error().context("fragcheck"));
  }
  fmt::print(stderr,
             "apply-rects fragcheck: {} surviving glyph(s) verified outside removal cores\n",
             *checked);
  return {};
}

// No text may read under any box the file asked for, painted or not: a box too thin for a bar
// over text would otherwise be a success that hid nothing. A character counts when its centre
// lies inside the box by more than the leak gate's edge margin.
std::expected<void, EngineError> ArApplication::check_boxes_empty() {
  // A fresh cache, because flat_ holds text read before painting and would report what has since
  // been removed.
  FlatTextCache after;
  std::vector<residue::Unresolved> items;
  for (const ArBox& box : boxes_) {
    // An engine box's removal band is narrowed across its line; the leak gate and the fragment
    // check hold those boxes to that band.
    if (box.engine) continue;
    const auto m = static_cast<double>(pure::kResidualEdgeMargin);
    // Text just touching the edge belongs to a neighbour and must not count. With a margin m, a
    // box from 10 to 30 is searched from 10 + m to 30 - m.
    const ArRect core{box.canonical.x0 + m, box.canonical.y0 + m, box.canonical.x1 - m,
                      box.canonical.y1 - m};
    // True when either side is at most twice the margin, as the core then has no area left; the
    // full box is searched instead.
    if (core.x1 <= core.x0 || core.y1 <= core.y0) {
      // Thinner than the margin: any character centred on it still counts.
      const std::vector<std::string> texts =
          text_under_rect(backend_, doc_, after, box.page, ar_box_of(box.canonical));
      if (texts.empty()) continue;
    } else if (text_under_rect(backend_, doc_, after, box.page, ar_box_of(core)).empty()) {
      continue;
    }
    // The page is counted from 1 here. The word at the end tells a bar that left text behind from
    // a box that never got a bar.
    items.push_back(residue::Unresolved{box.page + 1uLL,
                                        box.category,
                                        ar_box_of(box.canonical),
                                        "page",
                                        {box.paintable ? "painted" : "too_small_to_paint"},
                                        std::nullopt});
  }
  if (items.empty()) return {};
  // The page of the first failing box in entry order, which need not be the lowest page. It and
  // the count are read before `items` is moved into the error.
  const uint64_t first = *items.front().page;
  EngineError inner = EngineError::plain(fmt::format(
      "FORENSIC_RESIDUE: page {}: text still reads under {} requested box(es) after painting. "
      "Nothing was written. Check the box on that page (a box too thin for a bar cannot hide the "
      "text under it) and apply the edits again.",
      first, items.size()));
  std::optional<std::string> working;
  if (auto saved = save::save_redacted_bytes(doc_)) working = std::move(saved->bytes);
  return std::unexpected(EngineError::with_unresolved(std::move(items), std::move(inner))
                             .with_working(std::move(working)));
}

// Draws the collected tokens, then brings coords_ into line with what the pages really show: first
// the widened bars, then the tokens that were not drawn.
std::expected<void, EngineError> ArApplication::tokens() {
  if (painters_.empty()) return {};
  std::map<uint32_t, float> heights;
  std::map<uint32_t, int32_t> rotations;
  for (const TokenPainter& p : painters_) {
    const auto page = static_cast<uint32_t>(p.page);
    if (auto dims = page_dims_for(sizes_, backend_, doc_, page)) heights[page] = dims->height;
    if (auto f = frame(page)) rotations[page] = static_cast<int32_t>(f->rotation);
  }
  auto drawn = draw_tokens(backend_, doc_, std::move(painters_), heights, rotations);
  // The list was moved from above; clearing it gives it a definite empty state.
  painters_.clear();
  if (!drawn) return std::unexpected(std::move(drawn).error());
  // A widened bar takes its entry with it: the entry's box becomes the bar as painted, and the
  // right edge before widening is kept so that the next application narrows it back.
  for (const TokenBacking& b : drawn->backings) {
    const std::optional<BoxFrame> f = frame(b.page);
    if (!f) continue;
    const ArRect before{b.before.x0, b.before.y0, b.before.x1, b.before.y1};
    const ArRect after{b.after.x0, b.after.y0, b.after.x1, b.after.y1};
    // Finds the entries of a widened bar by position. The loop does not stop at the first match,
    // so entries that share one box all take the new bar.
    for (xmp::CoordEntry& c : coords_) {
      if (c.page != b.page) continue;
      const ArRect canon = pdf::boxframe::rect_to_frame(*f, ar_rect_of(c.rect));
      // Entry rects have gone through float and back between box and frame coordinates, so exact
      // equality could miss the bar they belong to.
      constexpr double kTol = 0.01;
      if (std::abs(canon.x0 - before.x0) > kTol || std::abs(canon.y0 - before.y0) > kTol ||
          std::abs(canon.x1 - before.x1) > kTol || std::abs(canon.y1 - before.y1) > kTol)
        continue;
      // The old edge must be saved before the rect is replaced. On an unturned page, a right edge
      // of 200 widened to 230 leaves scrub_x1 = 200 and rect[2] = 230, and narrowed_x1 gives 200
      // again next time.
      c.scrub_x1 = c.rect[2];
      c.rect = ar_box_of(pdf::boxframe::rect_to_box(*f, after));
    }
  }
  // A token the page does not show is not listed as the bar's token.
  for (xmp::CoordEntry& c : coords_) {
    if (!c.token) continue;
    const std::optional<BoxFrame> f = frame(static_cast<uint32_t>(c.page));
    const ArRect canon = f ? pdf::boxframe::rect_to_frame(*f, ar_rect_of(c.rect)) : ArRect{};
    const bool shown =
        f && std::any_of(drawn->drawn.begin(), drawn->drawn.end(), [&](const TokenPainter& t) {
          return t.page == c.page && t.text == *c.token &&
                 ar_overlaps(canon, ArRect{t.rect.x0, t.rect.y0, t.rect.x1, t.rect.y1});
        });
    if (!shown) c.token.reset();
  }
  return {};
}

// Gathers bars, words and underlines into the packet. Nothing here ends the call: a failed
// extraction leaves its list empty, and a failed embedding is only reported.
void ArApplication::write_packet() {
  std::string coords;
  if (arrivals_) {
    if (auto merged = stamp::union_coords_json(*arrivals_, coords_)) coords = *merged;
  }
  // Used when no bars arrived with the input or when the merge gave nothing; the packet then lists
  // this application's bars alone.
  if (coords.empty()) coords = xmp::edits_coords_to_json(coords_);
  const auto pages =
      static_cast<uint32_t>(std::min<uint64_t>(pages_, std::numeric_limits<uint32_t>::max()));
  std::vector<xmp::PageWords> words;
  if (auto got = backend_.extract_word_rects(doc_, pages)) words = std::move(*got);
  // Must come before the blanking below, since words taken over from the earlier output may lie
  // under bars that are new.
  xmp::backfill_empty_pages(words, prior_.words);
  std::vector<xmp::WordBar> bars;
  for (const xmp::CoordEntry& c : coords_) bars.push_back(xmp::WordBar{c.page, c.rect});
  if (arrivals_) {
    for (const stamp::ArrivalBar& a : *arrivals_) {
      bars.push_back(xmp::WordBar{a.page,
                                  {static_cast<float>(a.rect[0]), static_cast<float>(a.rect[1]),
                                   static_cast<float>(a.rect[2]), static_cast<float>(a.rect[3])}});
    }
  }
  // Two passes: words are blanked by position under a bar first, then by value wherever a scanned
  // value is spelled out.
  words = ar_blank_value_runs(xmp::blank_redacted_words(words, bars), scanned_);
  std::string underlines = "[]";
  if (auto lines = backend_.extract_underlines(doc_, pages))
    underlines = xmp::underlines_to_json(*lines);
  // The OCR flag and the page orientation are carried over from the earlier output, not worked out
  // again.
  const std::string packet = xmp::build_redact_xmp(
      kEngineVersion, coords, prior_.ocr, xmp::words_to_json(words), underlines,
      prior_.orientation ? std::optional<std::string_view>(*prior_.orientation) : std::nullopt);
  if (auto done = backend_.embed_redaction_xmp(doc_, packet); !done) {
    fmt::print(stderr, "warning: redaction XMP embed failed (bars saved regardless): {}\n",
               done.error().message());
  }
}

std::expected<void, EngineError> ArApplication::scrub() {
  if (auto done = backend_.scrub_info_dict(doc_); !done)
    return std::unexpected(std::move(done).error().context("info-dict scrub"));
  // Starts from the full set of channels and turns off optional content, which this application
  // leaves alone.
  HiddenChannelOptions options = run::scrub::all_channels();
  options.optional_content = false;
  if (auto done = backend_.scrub_hidden_channels(doc_, options); !done)
    return std::unexpected(std::move(done).error().context("catalog scrub"));
  (void)backend_.strip_object_metadata(doc_);
  return {};
}

// Saves the document and scans the result for the chosen values. Repairs made by the scan join the
// others, and bytes it rewrites replace the saved ones.
std::expected<void, EngineError> ArApplication::save_and_scan() {
  auto saved = save::save_redacted_bytes(doc_);
  if (!saved) return std::unexpected(std::move(saved).error().context("save"));
  out_.bytes = std::move(saved->bytes);
  if (scanned_.empty()) return {};
  const std::vector<residue::PaintedBar> bars = painted_bars();
  // An encrypted output is scanned through its plain twin and never rewritten.
  const bool encrypted = saved->outcome.saved_bytes.has_value();
  // Only a view, into either `saved` or out_.bytes, so neither may change until the scan has
  // returned. The flag passed below allows rewriting only when the output is not encrypted.
  const std::string_view scanned = encrypted ? *saved->outcome.saved_bytes : out_.bytes;
  auto finalized = residue::finalize_impl(scanned, scanned_, bars, !encrypted,
                                          run::helper_page_render(run::finish::kRepairRenderDpi));
  if (!finalized) return std::unexpected(std::move(finalized).error());
  out_.repairs.insert(out_.repairs.end(), finalized->repairs.begin(), finalized->repairs.end());
  if (finalized->bytes) out_.bytes = std::move(*finalized->bytes);
  return {};
}

// Runs the stages in their required order and stops at the first error. The document is changed in
// place on the way, but the caller's input bytes are only read.
std::expected<AppliedBytes, EngineError> ArApplication::run(std::string_view bytes) {
  const std::optional<std::string_view> password =
      core_.password ? std::optional<std::string_view>(*core_.password) : std::nullopt;
  auto opened = backend_.open_bytes_with_password(bytes, call_.name, password);
  if (!opened) return std::unexpected(std::move(opened).error().open_context(call_.name));
  doc_ = std::move(*opened);
  if (auto gate = run::refuse_unreadable_drawn_streams(doc_, call_.name); !gate)
    return std::unexpected(std::move(gate).error());
  // Read before bake changes the document.
  arrivals_ = stamp::read_arrival_bars(backend_, doc_);
  if (auto baked = backend_.bake(doc_); !baked)
    return std::unexpected(std::move(baked).error().context("bake_document"));
  if (auto gate = run::refuse_walk_bounds(doc_, call_.name); !gate)
    return std::unexpected(std::move(gate).error());
  // Counted after bake, so the page limits used by all later stages refer to the baked document.
  auto pages = ar_page_count(doc_);
  if (!pages) return std::unexpected(std::move(pages).error().open_context(call_.name));
  pages_ = *pages;

  prior_ = ar_read_prior(backend_, call_.prior_output, core_.password);
  // The earlier turns are replayed only when the input brings no bars of its own; otherwise the
  // empty list "[]" stands in and no page is turned.
  const xmp::OrientationMap turns = xmp::orientations_from_json(
      prior_.orientation && !arrivals_ ? std::string_view(*prior_.orientation)
                                       : std::string_view("[]"));
  // Has to precede resolve_entries, which converts the boxes with the frames of the turned pages
  // and caches those frames.
  if (auto done = ar_rebake_orientation(backend_, doc_, turns, pages_); !done)
    return std::unexpected(std::move(done).error());
  if (core_.tokenize) registry_.emplace();

  resolve_entries();
  for (const SkippedEntry& s : out_.skipped) {
    fmt::print(stderr, "apply-rects skipped: entry {} (page index {}): {}\n", s.index, s.page,
               s.reason);
  }
  find_copies();
  if (auto done = paint(); !done) return std::unexpected(std::move(done).error());
  if (auto done = fragment_check(); !done) return std::unexpected(std::move(done).error());
  // Must come before tokens(): a token is text on top of the bar and would be found here as text
  // left under the box.
  if (auto done = check_boxes_empty(); !done) return std::unexpected(std::move(done).error());
  if (auto done = tokens(); !done) return std::unexpected(std::move(done).error());
  choose_scan_values();
  write_packet();
  if (auto done = scrub(); !done) return std::unexpected(std::move(done).error());
  if (auto done = save_and_scan(); !done) return std::unexpected(std::move(done).error());
  for (const residue::Repair& r : out_.repairs) {
    const std::string page = r.page ? fmt::format("Some({})", *r.page) : std::string("None");
    fmt::print(stderr, "apply-rects repair: [{}] page {}: {}\n", r.category, page, r.action);
  }
  // out_ is a member, so without the move the return would copy it, document bytes included.
  return std::move(out_);
}

}  // namespace

// Gives the right edge to redact, using the stored edge only when it lies inside the box and more
// than half a point from the left side. For a box from 100 to 230, a stored 200 gives 200, while
// 100.3 and 250 are both ignored and give 230. An entry without a rect gives 0.
float narrowed_x1(const edits::RedactionEntry& entry) {
  if (!entry.rect) return 0;
  const Box& r = *entry.rect;
  if (entry.scrub_x1 && *entry.scrub_x1 > r[0] + 0.5F && *entry.scrub_x1 < r[2])
    return *entry.scrub_x1;
  return r[2];
}

// Normalizes, trims and shortens a label, in that order, and refuses it when nothing is left or
// when the result looks like personal data. That last test sees the shortened text, which is what
// would be stored and drawn.
std::optional<std::string> clean_label(std::string_view label) {
  const std::string nfc = types::to_nfc(label);
  // A view into `nfc`, which must stay alive until `cut` has taken its copy.
  const std::string_view trimmed = types::trim_unicode_space(nfc);
  std::string cut(types::utf8_prefix(trimmed, kMaxLabelChars));
  if (cut.empty() || label_looks_pii(cut)) return std::nullopt;
  return cut;
}

// Each call gets its own object, so no cache, registry or list carries over from one document to
// the next.
std::expected<AppliedBytes, EngineError> apply_rects_bytes_with(std::string_view bytes,
                                                                const edits::EditsCore& core,
                                                                const CallContext& call) {
  ArApplication app(core, call);
  return app.run(bytes);
}

}  // namespace velmora::engine::apply_rects
