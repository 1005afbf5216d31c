// The finalize loop. Each cycle works on a document re-read from the current bytes, never on the
// caller's: a repair is only believed once the bytes it produced have been scanned again. Repairs
// that cannot help (a painting refused, a region too large) do not end the loop; they are recorded
// in the tried lists, and the pair's ladder moves on a rung in the next cycle.
#include "orchestrator/forensics/residue_finalize.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/forensics/forensic_inventory.h"
#include "orchestrator/forensics/forensic_places.h"
#include "orchestrator/forensics/forensic_revision.h"
#include "orchestrator/forensics/residue_names.h"
#include "pdf/doc/decode.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/loader.h"
#include "pdf/text/textvis_blank.h"

namespace velmora::engine::residue {

namespace {

// Nesting of direct objects the scrub descends into; the parser refuses deeper files.
constexpr int kMaxScrubDepth = 256;

uint64_t rf_scrub_obj(pdf::Object& obj, std::span<const std::string> needles, int depth);

// A string whose percent escapes (a link's %20 or %40) spell the value is stored as its decoded
// reading with the value overwritten.
uint64_t rf_scrub_string(pdf::String& s, std::span<const std::string> needles) {
  const uint64_t n = mask(s.bytes, needles);
  if (n > 0) return n;
  std::string decoded = forensic::percent_decoded(s.bytes);
  if (decoded.empty() || mask(decoded, needles) == 0) return 0;
  s.bytes = std::move(decoded);
  return 1;
}

uint64_t rf_scrub_dict(pdf::Dictionary& dict, std::span<const std::string> needles, int depth) {
  if (depth > kMaxScrubDepth) return 0;
  uint64_t n = 0;
  std::vector<std::string> drop;
  for (auto& [key, value] : dict.entries()) {
    auto* s = std::get_if<pdf::String>(&value.value());
    const bool whole = key == "Contents" || key == "DV" || key == "RV" || key == "RC" || key == "V";
    if (s != nullptr && whole) {
      pdf::String copy = *s;
      if (rf_scrub_string(copy, needles) > 0) {
        drop.push_back(key);
        ++n;
        continue;
      }
    }
    n += rf_scrub_obj(value, needles, depth + 1);
  }
  for (const std::string& key : drop) dict.remove(key);
  return n;
}

uint64_t rf_scrub_obj(pdf::Object& obj, std::span<const std::string> needles, int depth) {
  if (depth > kMaxScrubDepth) return 0;
  if (auto* s = std::get_if<pdf::String>(&obj.value())) return rf_scrub_string(*s, needles);
  if (pdf::Dictionary* d = obj.as_dict()) return rf_scrub_dict(*d, needles, depth + 1);
  uint64_t n = 0;
  if (pdf::Array* a = obj.as_array()) {
    for (pdf::Object& e : *a) n += rf_scrub_obj(e, needles, depth + 1);
  }
  return n;
}

void rf_store_plain(pdf::Stream& s, std::string data) {
  s.data = std::move(data);
  s.dict.remove("Filter");
  s.dict.remove("DecodeParms");
  s.dict.remove("DP");
  s.dict.set("Length", pdf::Object(static_cast<int64_t>(s.data.size())));
}

// Metadata streams keep their length with the value overwritten; an embedded file that holds the
// value is emptied, since its bytes are another format whose structure masking could break. An
// embedded file holds the value also when it can be read back from it only by taking it apart
// (a PDF inside, data compressed once more), as the byte scan reads it.
uint64_t rf_scrub_stream_data(pdf::Stream& s, const pdf::Document& doc, bool embedded,
                              const forensic::RedactedLiteral& literal,
                              std::span<const std::string> needles) {
  const std::string_view type = s.dict.get_name("Type");
  const bool metadata = type == "Metadata";
  if (!metadata && !embedded) return 0;
  auto data = pdf::loadopts::decode_chain(s, &doc, forensic::kDecodeLimit);
  if (!data) return 0;
  if (metadata) {
    const uint64_t k = mask(*data, needles);
    if (k == 0) return 0;
    rf_store_plain(s, std::move(*data));
    return k;
  }
  std::string copy = *data;
  if (mask(copy, needles) == 0 && !forensic::data_holds_literal(*data, literal)) return 0;
  rf_store_plain(s, std::string());
  return 1;
}

using TriedKey = std::pair<size_t, std::optional<uint32_t>>;
using StageKey = std::pair<size_t, uint32_t>;

struct RfJob {
  size_t literal = 0;
  uint32_t page = 0;
  Rect4 rect{};
};

struct RfBad {
  size_t literal = 0;
  std::vector<FoundCopy> copies;
};

// Everything that lives across cycles.
struct RfState {
  std::span<const forensic::RedactedLiteral> literals;
  std::vector<PaintedBar> painted;
  std::vector<Repair> repairs;
  std::map<TriedKey, std::vector<std::string>> tried;
  std::map<StageKey, uint32_t> stage;
  std::set<uint32_t> restored;
  const PageRender* render = nullptr;

  void record(size_t lit, std::optional<uint32_t> page, std::string_view word) {
    tried[{lit, page}].emplace_back(word);
  }
  void repaired(size_t lit, std::optional<uint32_t> page, std::string_view word) {
    std::optional<uint64_t> shown;
    if (page) shown = uint64_t{*page} + 1;
    repairs.push_back({literals[lit].category, shown, std::string(word)});
  }
};

// Everything one cycle builds.
struct RfCycle {
  pdf::Document doc;
  std::vector<RfBad> bad;
  std::vector<RfJob> reredact;
  std::vector<RfJob> remove_text;
  std::vector<RfJob> rasterize;
  std::set<StageKey> touched;
  bool changed = false;
};

void rf_remove_hidden(RfState& st, RfCycle& cy, const RfBad& bad,
                      const std::vector<std::string>& forms) {
  std::map<std::pair<uint32_t, uint64_t>, bool> groups;  // (page, op) -> all hidden
  for (const FoundCopy& c : bad.copies) {
    if (!c.op) continue;
    auto [it, fresh] = groups.try_emplace({c.page, *c.op}, true);
    it->second = it->second && c.verdict.kind == Verdict::Kind::Hidden;
  }
  std::map<uint32_t, pdf::textvis::OpSet> hidden;
  for (const auto& [key, all_hidden] : groups) {
    if (all_hidden) hidden[key.first].insert(key.second);
  }
  for (const auto& [page, ops] : hidden) {
    auto blanked = pdf::textvis::blank_in_page_any(cy.doc, page, ops, forms, ' ');
    uint64_t changes = blanked ? *blanked : 0;
    if (changes == 0) {
      auto emptied = pdf::textvis::empty_ops_any(cy.doc, page, ops);
      changes = emptied ? *emptied : 0;
    }
    if (changes == 0) continue;
    st.repaired(bad.literal, page, action::kRemovedHiddenCopy);
    st.record(bad.literal, page, action::kRemovedHiddenCopy);
    cy.changed = true;
  }
}

void rf_classify(const RfState& st, RfCycle& cy, const RfBad& bad) {
  for (const FoundCopy& c : bad.copies) {
    Rect4 rect{};
    if (c.verdict.kind == Verdict::Kind::UnderRect) {
      rect = c.verdict.rect;
    } else if ((c.verdict.kind == Verdict::Kind::VisibleBad ||
                c.verdict.kind == Verdict::Kind::Uncertain) &&
               c.rect) {
      rect = {(*c.rect)[0] - 1, (*c.rect)[1] - 1, (*c.rect)[2] + 1, (*c.rect)[3] + 1};
    } else {
      continue;
    }
    const StageKey key{bad.literal, c.page};
    auto it = st.stage.find(key);
    const uint32_t stage = it == st.stage.end() ? 0 : it->second;
    const RfJob job{bad.literal, c.page, rect};
    if (stage == 0) cy.reredact.push_back(job);
    if (stage == 1) cy.remove_text.push_back(job);
    if (stage == 2) cy.rasterize.push_back(job);
    cy.touched.insert(key);
  }
}

void rf_scrub_objects(RfState& st, RfCycle& cy, const RfBad& bad,
                      const std::vector<std::string>& forms) {
  const std::set<pdf::ObjectId> content = pdf::textvis::content_stream_ids(cy.doc);
  const std::set<pdf::ObjectId> owned = page_owned_objects(cy.doc, st.restored);
  const auto classes = forensic::stream_classes(cy.doc);
  uint64_t count = 0;
  for (auto& [id, obj] : cy.doc.objects) {
    if (owned.contains(id)) continue;
    pdf::Stream* s = obj.as_stream();
    if (s == nullptr) {
      count += rf_scrub_obj(obj, forms, 0);
      continue;
    }
    count += rf_scrub_dict(s->dict, forms, 0);
    const auto cls = classes.find(id);
    const bool embedded =
        cls != classes.end() && cls->second == forensic::StreamClass::kEmbeddedFile;
    if (!content.contains(id)) {
      count += rf_scrub_stream_data(*s, cy.doc, embedded, st.literals[bad.literal], forms);
    }
  }
  for (auto& [key, value] : cy.doc.trailer.entries()) count += rf_scrub_obj(value, forms, 0);
  if (count > 0) {
    st.repaired(bad.literal, std::nullopt, action::kRemovedHiddenCopy);
    st.record(bad.literal, std::nullopt, action::kRemovedHiddenCopy);
    cy.changed = true;
  }
  // Names that spell the value are renamed throughout the file (restored pages included: a name
  // is shared by every object that refers to it).
  if (rename_value_names(cy.doc, st.literals[bad.literal].value) > 0) {
    st.repaired(bad.literal, std::nullopt, action::kRenamedName);
    st.record(bad.literal, std::nullopt, action::kRenamedName);
    cy.changed = true;
  }
}

void rf_run_reredact(RfState& st, RfCycle& cy) {
  if (cy.reredact.empty()) return;
  std::vector<PaintRect> rects;
  for (const RfJob& j : cy.reredact) {
    rects.push_back({.page = j.page,
                     .x0 = j.rect[0],
                     .y0 = j.rect[1],
                     .x1 = j.rect[2],
                     .y1 = j.rect[3],
                     .shrink = 0});
  }
  // A painting that fails part-way may have rewritten some pages already; the cycle goes on with
  // the document as it was before the attempt.
  pdf::Document before = cy.doc;
  PureDoc lent;
  lent.doc = BorrowCell<pdf::Document>(std::move(cy.doc));
  const PaintCallback nothing = [](const PaintRect&) {};
  const auto painted = PureBackend().paint_pages(lent, rects, 1, false, nothing);
  cy.doc = painted ? std::move(*lent.doc.write()) : std::move(before);
  for (const RfJob& j : cy.reredact) {
    st.record(j.literal, j.page, action::kReredacted);
    if (!painted) continue;
    st.repaired(j.literal, j.page, action::kReredacted);
    st.painted.push_back({j.page, j.rect});
    cy.changed = true;
  }
}

void rf_run_remove_text(RfState& st, RfCycle& cy) {
  for (const RfJob& j : cy.remove_text) {
    st.record(j.literal, j.page, action::kRemovedText);
    const Rect4 one[1] = {j.rect};
    auto got = remove_text_under(cy.doc, j.page, one, st.literals[j.literal].value);
    if (!got) {
      fmt::print(stderr, "[residue] remove text p{}: {}\n", uint64_t{j.page} + 1, got.error());
      continue;
    }
    if (*got == 0) continue;
    st.repaired(j.literal, j.page, action::kRemovedText);
    cy.changed = true;
  }
}

void rf_run_rasterize(RfState& st, RfCycle& cy) {
  for (const RfJob& j : cy.rasterize) {
    st.record(j.literal, j.page, action::kRasterizedRegion);
    auto got = rasterize_region(cy.doc, j.page, j.rect, *st.render);
    if (got) {
      st.repaired(j.literal, j.page, action::kRasterizedRegion);
      cy.changed = true;
      continue;
    }
    fmt::print(stderr, "[residue] rasterize region p{}: {}\n", uint64_t{j.page} + 1,
               got.error().message());
    st.record(j.literal, j.page, region_failure(got.error()));
  }
}

std::vector<std::string> rf_dedup(std::vector<std::string> words) {
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<std::string> rf_tried(const RfState& st, size_t lit, std::optional<uint32_t> page) {
  auto it = st.tried.find({lit, page});
  return it == st.tried.end() ? std::vector<std::string>{} : rf_dedup(it->second);
}

EngineError rf_refuse(const RfState& st, const std::vector<RfBad>& bad,
                      const forensic::ForensicReport& report, std::string_view current) {
  std::vector<Unresolved> items;
  for (const RfBad& b : bad) {
    const std::string& category = st.literals[b.literal].category;
    bool any = false;
    for (const FoundCopy& c : b.copies) {
      const Verdict::Kind k = c.verdict.kind;
      if (k != Verdict::Kind::UnderRect && k != Verdict::Kind::VisibleBad &&
          k != Verdict::Kind::Uncertain) {
        continue;
      }
      any = true;
      const std::string_view why =
          k == Verdict::Kind::UnderRect ? "at-a-redaction" : c.verdict.reason;
      fmt::print(stderr, "[residue] unresolved [{}] page {}: {}\n", category, uint64_t{c.page} + 1,
                 why);
      items.push_back(
          {uint64_t{c.page} + 1, category, c.rect, "page", rf_tried(st, b.literal, c.page)});
    }
    if (!any) {
      // Not on a page: each place the byte scan found the value in, by object.
      std::set<std::pair<std::string, std::string>> places;
      for (const forensic::ForensicHit& h : report.hits) {
        if (h.literal != st.literals[b.literal].value || h.category != category) continue;
        const std::string object =
            h.object ? fmt::format("{} {} R", h.object->num, h.object->gen) : std::string();
        places.emplace(h.where.empty() ? std::string("unknown") : h.where, object);
      }
      if (places.empty()) places.emplace("unknown", "");
      for (const auto& [where, object] : places) {
        fmt::print(stderr, "[residue] unresolved [{}] {}{}{}\n", category, where,
                   object.empty() ? "" : " in ", object);
        Unresolved item{std::nullopt, category, std::nullopt, where,
                        rf_tried(st, b.literal, std::nullopt)};
        if (!object.empty()) item.object = object;
        items.push_back(std::move(item));
      }
    }
  }
  auto assertion = forensic::refusal_for(report);
  EngineError inner = assertion ? EngineError::plain("FORENSIC_RESIDUE: unresolved residue")
                                : std::move(assertion).error();
  return EngineError::with_unresolved(std::move(items), std::move(inner))
      .with_working(std::string(current));
}

FinalizeOutcome rf_outcome(RfState& st, bool produced, std::string& current) {
  std::vector<Repair> repairs = std::move(st.repairs);
  std::stable_sort(repairs.begin(), repairs.end(), [](const Repair& a, const Repair& b) {
    return std::tie(a.category, a.page, a.action) < std::tie(b.category, b.page, b.action);
  });
  repairs.erase(std::unique(repairs.begin(), repairs.end()), repairs.end());
  FinalizeOutcome out{std::move(repairs), std::nullopt};
  if (produced) out.bytes = std::move(current);
  return out;
}

// The indexes of the literals the report found, each the first input literal with the hit's value
// and category, ascending without repeats.
std::vector<size_t> rf_hit_literals(std::span<const forensic::RedactedLiteral> literals,
                                    const forensic::ForensicReport& report) {
  std::set<size_t> out;
  for (const forensic::ForensicHit& h : report.hits) {
    for (size_t i = 0; i < literals.size(); ++i) {
      if (literals[i].value == h.literal && literals[i].category == h.category) {
        out.insert(i);
        break;
      }
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace

uint64_t scrub_obj(pdf::Object& obj, std::span<const std::string> needles) {
  return rf_scrub_obj(obj, needles, 0);
}

uint64_t scrub_dict(pdf::Dictionary& dict, std::span<const std::string> needles) {
  return rf_scrub_dict(dict, needles, 0);
}

namespace {

// The finalize loop over `saved`; `handed`, when given, is the caller's string that `saved` views,
// emptied once a repair replaces it.
std::expected<FinalizeOutcome, EngineError> rf_finalize(
    std::string_view saved, std::string* handed,
    std::span<const forensic::RedactedLiteral> literals, std::span<const PaintedBar> painted,
    bool may_rewrite, const PageRender& render, const std::set<uint32_t>& restored_pages) {
  const bool debug = env_trust::dev_diagnostic("REDACT_NER_DEBUG").has_value();
  RfState st;
  st.literals = literals;
  st.painted.assign(painted.begin(), painted.end());
  st.restored = restored_pages;
  st.render = &render;
  // The bytes a cycle works on: the caller's until a repair saves new ones, which are then kept
  // here (the caller's are not copied).
  std::string repaired;
  std::string_view current = saved;
  bool produced = false;
  // Values a font may draw with ligatures: their bytes need not stand in the content while a
  // page still shows them, so their copies are also looked for in the pages' text.
  std::vector<size_t> by_text;
  for (size_t i = 0; i < literals.size(); ++i) {
    if (may_hide_in_ligatures(literals[i].value)) by_text.push_back(i);
  }
  for (uint32_t cycle = 0;; ++cycle) {
    const forensic::ForensicReport report = forensic::scan_output_bytes(current, literals);
    if ((report.hits.empty() && by_text.empty()) || report.parse_error ||
        !report.undecodable.empty()) {
      auto ok = forensic::refusal_for(report);
      if (!ok) return std::unexpected(std::move(ok).error());
      return rf_outcome(st, produced, repaired);
    }
    const std::vector<size_t> hit = rf_hit_literals(literals, report);
    auto reread = pdf::load_from_memory(current, pdf::LoadOptions{});
    if (!reread) {
      auto ok = forensic::refusal_for(report);
      if (!ok) return std::unexpected(std::move(ok).error());
      return std::unexpected(EngineError::plain("residue: saved output does not reload"));
    }
    RfCycle cy{std::move(*reread), {}, {}, {}, {}, {}, false};
    // All values are judged in one walk over the pages, which reads each page once and keeps
    // one page's text model at a time.
    std::vector<JudgeAsk> asks;
    for (size_t lit : hit) asks.push_back({lit, false});
    for (size_t lit : by_text) {
      if (std::find(hit.begin(), hit.end(), lit) == hit.end()) asks.push_back({lit, true});
    }
    std::vector<LiteralJudgement> judged =
        judge_literals(cy.doc, literals, asks, st.painted, debug, st.restored);
    for (size_t k = 0; k < asks.size(); ++k) {
      LiteralJudgement& j = judged[k];
      const size_t lit = asks[k].index;
      if (!asks[k].by_text) {
        if (!j.left_in_place) cy.bad.push_back({lit, std::move(j.copies)});
        continue;
      }
      // No copy on any page is the clean answer here: the byte scan found nothing.
      const bool shown = std::any_of(j.copies.begin(), j.copies.end(), [](const FoundCopy& c) {
        return c.verdict.kind != Verdict::Kind::Allowed;
      });
      if (shown) cy.bad.push_back({lit, std::move(j.copies)});
    }
    if (cy.bad.empty()) return rf_outcome(st, produced, repaired);
    const std::vector<forensic::RevisionFinding> revisions = forensic::analyze_revisions(current);
    if (!may_rewrite) {
      return std::unexpected(EngineError::plain(fmt::format(
          "{}: this PDF is locked against changes (it is encrypted), and a copy of a redacted "
          "value "
          "is still in it that Velmora can only remove by rewriting the file — nothing was written "
          "({} value(s))",
          "LOCKED_PDF", cy.bad.size())));
    }
    cy.changed = cycle < kMaxRepairCycles && !revisions.empty();
    if (cy.changed) {
      std::vector<std::string> texts;
      for (const auto& r : revisions) texts.push_back(r.text());
      fmt::print(stderr, "[residue] {}: saving a single revision\n", fmt::join(texts, "; "));
      for (const RfBad& b : cy.bad) {
        st.repaired(b.literal, std::nullopt, action::kRemovedHiddenCopy);
        st.record(b.literal, std::nullopt, action::kRemovedHiddenCopy);
      }
    }
    if (cycle >= kMaxRepairCycles) return std::unexpected(rf_refuse(st, cy.bad, report, current));
    for (const RfBad& b : cy.bad) {
      const std::vector<std::string> forms = needles(literals[b.literal].value);
      rf_remove_hidden(st, cy, b, forms);
      rf_classify(st, cy, b);
      rf_scrub_objects(st, cy, b, forms);
    }
    rf_run_reredact(st, cy);
    rf_run_remove_text(st, cy);
    rf_run_rasterize(st, cy);
    for (const StageKey& key : cy.touched) ++st.stage[key];
    if (cy.changed) {
      // The bytes this cycle read are not read again (a failed save ends the loop without them):
      // they go before the new ones are written, so that the two are not held together.
      std::string().swap(repaired);
      if (handed != nullptr && !produced) std::string().swap(*handed);
      current = {};
      // The cycle ends here: its document is saved as it stands, not copied first.
      auto out = pdf::gc::save_gc_bytes(std::move(cy.doc));
      if (!out) return std::unexpected(EngineError(std::move(out).error()));
      repaired = std::move(out->bytes);
      current = repaired;
      produced = true;
      continue;
    }
    // Nothing changed: another cycle helps only when some pair still has a rung to climb.
    const bool rung_left = std::any_of(st.stage.begin(), st.stage.end(),
                                       [](const auto& kv) { return kv.second <= 2; });
    if (cy.touched.empty() || !rung_left)
      return std::unexpected(rf_refuse(st, cy.bad, report, current));
  }
}

}  // namespace

std::expected<FinalizeOutcome, EngineError> finalize_impl(
    std::string_view saved, std::span<const forensic::RedactedLiteral> literals,
    std::span<const PaintedBar> painted, bool may_rewrite, const PageRender& render,
    const std::set<uint32_t>& restored_pages) {
  return rf_finalize(saved, nullptr, literals, painted, may_rewrite, render, restored_pages);
}

std::expected<FinalizeOutcome, EngineError> finalize_handed(
    std::string& saved, std::span<const forensic::RedactedLiteral> literals,
    std::span<const PaintedBar> painted, bool may_rewrite, const PageRender& render,
    const std::set<uint32_t>& restored_pages) {
  return rf_finalize(saved, &saved, literals, painted, may_rewrite, render, restored_pages);
}

}  // namespace velmora::engine::residue
