#include "orchestrator/run/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ner/ner_engine.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/detect/detect_memo.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/detect/shared_ner.h"
#include "orchestrator/detect/voice.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/detect_only.h"
#include "orchestrator/entry/pathparts.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/forensics/fragcheck.h"
#include "orchestrator/imagetier/image_lane.h"
#include "orchestrator/imagetier/kind.h"
#include "orchestrator/labels/instaddr.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/feed_source.h"
#include "orchestrator/ocr/ocr_words.h"
#include "orchestrator/ocr/vision_helper.h"
#include "orchestrator/passes/crossref_literals.h"
#include "orchestrator/run/ctxinit.h"
#include "orchestrator/run/dump.h"
#include "orchestrator/run/editorxmp.h"
#include "orchestrator/run/finish.h"
#include "orchestrator/run/flatten.h"
#include "orchestrator/run/fragrepair.h"
#include "orchestrator/run/gates.h"
#include "orchestrator/run/pass_table.h"
#include "orchestrator/run/progress.h"
#include "orchestrator/run/records.h"
#include "orchestrator/run/review.h"
#include "orchestrator/run/scrub.h"
#include "orchestrator/run/spine.h"
#include "orchestrator/run/tokenize.h"
#include "orchestrator/run/verify.h"
#include "orchestrator/run/voicelines.h"
#include "orchestrator/run/wordindex.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/pages.h"
#include "types/utf8.h"

namespace velmora::engine::run {

namespace {

constexpr int64_t kRunActivityPriority = 12;
constexpr uint64_t kRunBytesPerMb = 1048576;

template <class T>
std::unexpected<EngineError> run_fail(std::expected<T, EngineError>&& result) {
  return std::unexpected(std::move(result).error());
}

// The budget between two steps of the road: the wall clock and the decoded bytes are checked after
// each step that can take long, so a run stops near its limit rather than at the next page or pass.
std::expected<void, EngineError> run_within(std::string_view step) { return docbudget::check(step); }

// The number of pages of the loaded document.
std::expected<uint64_t, EngineError> run_page_count(const PureDoc& doc) {
  auto read = doc.doc.read();
  auto list = pdf::page_list(*read);
  if (!list) return std::unexpected(EngineError(std::move(list).error()));
  return list->size();
}

// Step 5: a probe failed. The probes read the file on their own, so their failure is told the way
// the road without them tells it: a document that does not open fails as the open fails (under
// the same code), one that opens is put through the gates that judge its content, and only a
// document that passes them reports the probe's own error.
EngineError run_probe_failure(const PureBackend& backend, const Options& opts,
                              const std::string& input, std::string_view label, EngineError probe) {
  auto opened = backend.open_with_password(input, opts.password);
  if (!opened) return std::move(opened).error().open_context(input);
  if (auto pages = run_page_count(*opened); !pages) {
    return std::move(pages).error().open_context(input);
  }
  if (auto gate = refuse_unreadable_drawn_streams(*opened, label); !gate) {
    return std::move(gate).error();
  }
  if (auto gate = refuse_walk_bounds(*opened, label); !gate) return std::move(gate).error();
  return probe;
}

// One "{kind}={value}" text per harvested value, in list notation.
std::string run_harvest_debug_list(
    const std::vector<std::pair<std::string, types::FieldType>>& values) {
  std::vector<std::string> items;
  items.reserve(values.size());
  for (const auto& [value, kind] : values) {
    items.push_back(fmt::format("{}={}", types::field_type_name(kind), debug_quote(value)));
  }
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// The detector that serves the text layer (ocr_lines false) or the OCR text (true).
detect::Detector run_make_detector(const std::shared_ptr<const ner::NerEngine>& engine,
                                   const detect::DetectConfig& settings, bool ocr_lines) {
  if (!engine) return detect::make_regex_detector(settings);
  return detect::make_full_detector_inner(engine, settings, ocr_lines);
}

// Whether the innermost error (past Context, WithUnresolved and WithWorking) is the failed
// fragment check.
bool run_is_fragcheck_failure(const EngineError& error) {
  return error.root_cause().kind() == ErrorKind::kFragcheckFailed;
}

// The distinct trimmed values of the context's detections, appended to `sink` in order.
void run_fill_literal_sink(const PipelineCtx& ctx, std::vector<std::string>& sink) {
  for (const PipelineDetection& d : ctx.detections) {
    const std::string_view text = types::trim_unicode_space(d.text);
    if (text.empty()) continue;
    if (std::find(sink.begin(), sink.end(), text) != sink.end()) continue;
    sink.emplace_back(text);
  }
}

// What both outcomes report of the context: label, OCR facts and the counts.
RedactionOutcome run_outcome_of(const PipelineCtx& ctx, const std::string& label,
                                uint64_t page_count) {
  RedactionOutcome outcome;
  outcome.doc = label;
  if (OcrPageSource* src = ctx.ocr.get(); src != nullptr && src->ocr_feed() != nullptr) {
    outcome.scanned_pages = src->ocr_feed()->scanned_pages();
    outcome.effective_ppi = ocr::effective_ppi_from_heights(src->ocr_feed()->heights());
  }
  outcome.n_pages = page_count;
  outcome.n_detections = ctx.detections.size();
  outcome.n_painted = ctx.painted.size();
  for (const auto& [page, words] : ctx.ocr_page_words()) {
    outcome.ocr_page_words[static_cast<uint32_t>(page)] = words;
  }
  return outcome;
}

// After the QA flags no step weighs an address, and only the save's check of the pages restored
// for review reads pages through the context's cache: every other page's cached text and
// geometry, and the spine's readings the address memo keeps, are dropped before the editor
// packet and the save, the steps that hold the most of their own. The restored pages keep their
// entries, so that check reads what it read before.
void run_release_page_texts(PipelineCtx& ctx) {
  const std::set<uint64_t> restored(ctx.reverted_pages.begin(), ctx.reverted_pages.end());
  std::erase_if(ctx.page_cache, [&](const auto& entry) { return !restored.contains(entry.first); });
  ctx.inst_addr.pages = {};
}

}  // namespace

RegionTargets image_region_map(std::span<const ImageRegion> regions,
                               const std::set<uint32_t>& scanned) {
  std::map<uint32_t, std::vector<const ImageRegion*>> by_page;
  std::map<uint32_t, std::vector<const ImageRegion*>> outlined;
  for (const ImageRegion& r : regions) {
    if (scanned.contains(r.page)) continue;
    // A run of outlined text is as small as the value it draws, and a picture no text layer
    // covers holds its words in its pixels alone, however small it is next to the page; the page
    // is read whole once whatever the number of its regions: neither the weight floor nor the
    // cap applies to them.
    if (r.outlines || r.bare) {
      outlined[r.page].push_back(&r);
      continue;
    }
    // A NaN weight is below every threshold.
    if (!(r.area_fraction >= kMinRegionWeight)) continue;
    by_page[r.page].push_back(&r);
  }
  RegionTargets out;
  for (auto& [page, list] : by_page) {
    std::stable_sort(list.begin(), list.end(), [](const ImageRegion* a, const ImageRegion* b) {
      return a->area_fraction > b->area_fraction;
    });
    if (list.size() > kMaxRegionsPerPage) list.resize(kMaxRegionsPerPage);
    std::vector<OcrRect>& rects = out[page];
    for (const ImageRegion* r : list) rects.push_back(OcrRect{r->x0, r->y0, r->x1, r->y1});
  }
  for (const auto& [page, list] : outlined) {
    std::vector<OcrRect>& rects = out[page];
    for (const ImageRegion* r : list) rects.push_back(OcrRect{r->x0, r->y0, r->x1, r->y1});
  }
  return out;
}

float total_page_weight(uint64_t page_count, const std::set<uint32_t>& scanned,
                        const RegionTargets& regions) {
  float total = 0;
  for (uint64_t page = 0; page < page_count; ++page) {
    const auto p = static_cast<uint32_t>(page);
    const bool heavy = scanned.contains(p) || regions.contains(p);
    total += heavy ? 1.0F + spine::kOcrReadTicks : 1.0F;
  }
  return total;
}

RunResult run_pdf_redaction(const Options& opts, const std::string& input,
                            const std::string& output, const std::optional<std::string>& dump_rects,
                            std::vector<std::string>* literal_sink) {
  // 1-2. Label and the first checkpoint.
  const std::string label = document_label(input);
  if (auto stop = opts.cancel.check(label, "before open"); !stop) return run_fail(std::move(stop));

  PureBackend backend;
  // The model loads while the document is probed, opened and baked.
  std::optional<detect::SharedNerAhead> model_ahead;
  if (!opts.tier1_detect) model_ahead.emplace(detect::SharedNerAhead::start());

  // 3-5. Probes: which pages are scans, which images of text pages are read by OCR.
  std::vector<uint32_t> scanned_list;
  std::set<uint32_t> scanned;
  RegionTargets regions;
  if (opts.ocr) {
    auto probed = ocr::detect_scanned_pages_in_file(backend, input, opts.password);
    if (!probed) {
      return std::unexpected(
          run_probe_failure(backend, opts, input, label, std::move(probed).error()));
    }
    scanned_list = std::move(*probed);
    scanned.insert(scanned_list.begin(), scanned_list.end());
    auto found = backend.image_regions(input, opts.password);
    if (!found) {
      return std::unexpected(
          run_probe_failure(backend, opts, input, label, std::move(found).error()));
    }
    regions = image_region_map(*found, scanned);
    if (auto within = run_within("scanned-page probe"); !within) return run_fail(std::move(within));
  }

  // 6-7. Open, then refuse a document whose drawn content cannot be read.
  auto opened = backend.open_with_password(input, opts.password);
  if (!opened) return std::unexpected(std::move(opened).error().open_context(input));
  PureDoc& doc = *opened;
  // A page tree that cannot be walked (a loop, a kid that is no reference) is a document that
  // did not open: every later step reads pages through it.
  if (auto pages = run_page_count(doc); !pages) {
    return std::unexpected(std::move(pages).error().open_context(input));
  }
  if (auto gate = refuse_unreadable_drawn_streams(doc, label); !gate)
    return run_fail(std::move(gate));
  if (auto within = run_within("open"); !within) return run_fail(std::move(within));

  // 8-9. Form values and labeled boxes.
  auto harvested = backend.harvest_form_pii(doc);
  if (!harvested) return run_fail(std::move(harvested));
  std::vector<std::pair<std::string, types::FieldType>> form_pii = std::move(*harvested);
  if (!form_pii.empty()) {
    const auto names = std::count_if(form_pii.begin(), form_pii.end(), [](const auto& v) {
      return crossref::field_kind_category(static_cast<uint8_t>(v.second)) ==
             std::optional<std::string_view>("PERSON");
    });
    fmt::print(stderr, "[{}] acroform pii harvest: {} value(s) seeded ({} name, {} other)\n", label,
               form_pii.size(), names, form_pii.size() - static_cast<size_t>(names));
    if (std::getenv("REDACT_NER_DEBUG") != nullptr) {
      fmt::print(stderr, "[{}] acroform pii harvest (debug): {}\n", label,
                 run_harvest_debug_list(form_pii));
    }
  }
  auto boxes = backend.harvest_form_box_rects(doc);
  if (!boxes) return run_fail(std::move(boxes));

  // 10-12. Bake annotations and form appearances, check the walk, count the pages.
  if (auto baked = backend.bake(doc); !baked) {
    return std::unexpected(std::move(baked).error().context("bake_document"));
  }
  if (auto gate = refuse_walk_bounds(doc, label); !gate) return run_fail(std::move(gate));
  if (auto within = run_within("bake"); !within) return run_fail(std::move(within));
  auto counted = run_page_count(doc);
  if (!counted) return run_fail(std::move(counted));
  const uint64_t page_count = *counted;
  if (auto limit = docbudget::check_pages(page_count); !limit) return run_fail(std::move(limit));

  // 13. Progress, voice and the spine's weight.
  ProgressSender progress(opts.progress);
  voice::Voice ui(opts.voice);
  const float total_weight = total_page_weight(page_count, scanned, regions);

  // 14. The model, loaded once per process.
  std::shared_ptr<const ner::NerEngine> engine;
  if (!opts.tier1_detect) {
    auto loaded = model_ahead->get();
    if (!loaded) return run_fail(std::move(loaded));
    engine = std::move(*loaded);
    if (auto within = run_within("model load"); !within) return run_fail(std::move(within));
  }

  // 15. The OCR feed, when any page needs reading by OCR.
  std::optional<OcrFeed> feed;
  std::map<uint32_t, PageOrientation> orientation;
  if (!scanned_list.empty() || !regions.empty()) {
    std::vector<uint32_t> region_pages;
    for (const auto& entry : regions) region_pages.push_back(entry.first);
    fmt::print(stderr,
               "[{}] OCR pages — whole-page scanned: [{}], region-OCR: [{}] (dpi={}) — spawning "
               "velmora-ocr helper\n",
               label, fmt::join(scanned_list, ", "), fmt::join(region_pages, ", "), opts.dpi);
    auto helper = VisionHelper::spawn(opts.helper);
    if (!helper) return run_fail(std::move(helper));
    feed.emplace(OcrFeed::with_reader(OcrFeed::Reader(std::move(*helper)), scanned_list, opts.dpi));
    feed->upright_scanned_pages(backend, doc);
    orientation = feed->orientation();
    if (auto within = run_within("ocr start"); !within) return run_fail(std::move(within));
  }

  // 16-17. The spine's detectors and the first UI events.
  // The spine's text detector and the passes' detector share what they found: a page that no
  // bar changed is read again by the passes with the text the spine read.
  auto text_memo = std::make_shared<detect::DetectMemo>();
  std::optional<detect::Detector> text_detector =
      detect::memoized_detector(run_make_detector(engine, opts.detect, false), text_memo);
  std::optional<detect::Detector> ocr_detector = run_make_detector(engine, opts.detect, true);
  if (!scanned.empty()) {
    ui.phase("ocr");
    ui.activity(fmt::format("Running OCR on {} scanned page{}", scanned.size(),
                            scanned.size() == 1 ? "" : "s"),
                kRunActivityPriority);
  }
  ui.phase("detect");

  // 18. The detection spine.
  auto spun = spine::run_spine(spine::SpineInputs{
      .backend = backend,
      .doc = doc,
      .scanned = scanned,
      .regions = regions,
      .feed = feed ? &*feed : nullptr,
      .detector = *text_detector,
      .ocr_detector = &*ocr_detector,
      .progress = [&progress](float value) { progress.send(value); },
      .voice = ui,
      .label = label,
      .page_count = page_count,
      .cancel = opts.cancel,
      .total_ticks = total_weight,
      .read_ahead = detect::make_page_read_ahead(engine),
  });
  if (!spun) return run_fail(std::move(spun));
  SpineOutput spine_out = std::move(*spun);

  // 19-21. Institution addresses stay visible; the OCR word index; the spine's detectors go.
  auto left = instaddr::filter_spine(spine_out);
  if (!left) return run_fail(std::move(left));
  if (*left > 0) fmt::print(stderr, "{}\n", instaddr::left_visible_message(label, *left));
  const wordindex::OcrWordIndex word_index =
      wordindex::build_ocr_word_index(backend, doc, scanned, spine_out.page_texts);
  text_detector.reset();
  ocr_detector.reset();

  // 22-24. One request per distinct bar, the checkpoint, the size gate.
  auto [requests, bar_records] = records::dedup_rects_with_meta(std::move(spine_out.bar_requests),
                                                                std::move(spine_out.bar_records));
  spine_out.bar_requests.clear();
  spine_out.bar_records.clear();
  if (auto stop = opts.cancel.check(label, "after spine"); !stop) return run_fail(std::move(stop));
  if (auto gate = paint::refuse_unpaintable_detections(requests); !gate) {
    return std::unexpected(labelled_paint_refusal(label, gate.error()));
  }

  // 25. The spine's bars.
  uint64_t spine_painted = 0;
  std::vector<PagePaintResult> spine_pages;
  if (!requests.empty()) {
    auto painted = backend.paint_pages(doc, requests, 0, true, [](const PaintRect&) {});
    if (!painted)
      return std::unexpected(EngineError(std::move(painted).error()).context("spine paint"));
    for (const PagePaintResult& p : *painted) spine_painted += p.painted;
    spine_pages = std::move(*painted);
  }
  if (auto within = run_within("spine paint"); !within) return run_fail(std::move(within));
  progress.send(progress_step(1));

  // 26-28. The pipeline context, the form-box bars, the cross-check names.
  std::unique_ptr<OcrPageSource> source;
  if (feed) source = std::make_unique<FeedPageSource>(std::move(*feed), backend, doc);
  feed.reset();
  PipelineCtx ctx =
      ctxinit::build_ctx(backend, doc, page_count,
                         detect::memoized_detector(run_make_detector(engine, opts.detect, false),
                                                   std::move(text_memo)),
                         std::move(source), input, std::move(form_pii), std::move(spine_out),
                         requests, bar_records, opts.cancel);
  ctx.model_ahead = detect::make_page_read_ahead(engine);
  // The spine's texts of pages drawing a cell or group the spine's bars cut are outdated too.
  ctx.invalidate_if_containers_cut(spine_pages);
  if (auto done = ctxinit::paint_form_box_rects(ctx, *boxes, label); !done)
    return run_fail(std::move(done));
  voicelines::speak_crosscheck(ui, ctx.detections, voicelines::crosscheck_names_wanted());

  // 29. The document passes.
  if (auto passes = run_pass_loop(ctx, label, progress); !passes)
    return run_fail(std::move(passes));
  // The model's background reader and its spare sessions go with the passes.
  ctx.model_ahead = {};

  // 30. No glyph of a hidden value may survive beside a bar.
  std::vector<residue::Repair> repairs;
  uint64_t surviving = 0;
  auto checked = fragcheck::check_painted(ctx.backend, ctx.doc, ctx.painted, ctx.reverted_pages);
  if (checked) {
    surviving = *checked;
  } else {
    EngineError failure = std::move(checked).error();
    if (!run_is_fragcheck_failure(failure)) return std::unexpected(std::move(failure));
    auto repaired = repair_fragcheck(ctx, label, std::move(failure), repairs);
    if (!repaired) return run_fail(std::move(repaired));
    surviving = *repaired;
  }
  fmt::print(stderr, "[{}] fragcheck: {} surviving glyph(s) verified outside removal cores\n",
             label, surviving);
  if (auto within = run_within("fragcheck"); !within) return run_fail(std::move(within));

  // 31. Tidy the painted records.
  records::dedup_painted_by_rectkey(ctx.painted);
  records::merge_overlapping_painted(ctx.painted);

  // 32. Detect-only ends here with the findings report.
  if (opts.detect_only) {
    auto json = detect_only::report_from_ctx(ctx, label, page_count).to_json();
    if (!json)
      return std::unexpected(std::move(json).error().context("serialize detect-only report"));
    fmt::print(stderr,
               "[{}] detect-only: {} finding rect(s) from {} detection(s); no output written\n",
               label, ctx.painted.size(), ctx.detections.size());
    RedactionOutcome outcome = run_outcome_of(ctx, label, page_count);
    outcome.detect_only_report = std::move(*json);
    return outcome;
  }

  // 33-34. Re-assert the bars; clear the document-level channels.
  records::reassert_painted_bars(ctx, label);
  if (auto scrubbed = scrub::scrub_hidden_channels(ctx, label); !scrubbed)
    return run_fail(std::move(scrubbed));
  if (auto within = run_within("scrub"); !within) return run_fail(std::move(within));
  progress.send(progress_step(20));

  // 35-37. Read the output again by OCR; the QA flags.
  ui.phase("verify");
  ui.activity("Verifying the redactions", kRunActivityPriority);
  auto verified = verify::run_verify_rasterizer(ctx, opts.verify, label);
  if (!verified) return run_fail(std::move(verified));
  std::optional<verify_ocr::VerifyReport> report = std::move(*verified);
  if (report) repairs.insert(repairs.end(), report->repairs.begin(), report->repairs.end());
  if (auto within = run_within("verify"); !within) return run_fail(std::move(within));
  progress.send(progress_step(21));
  auto flags = verify::collect_qa_flags(ctx, label);
  if (!flags) return run_fail(std::move(flags));
  run_release_page_texts(ctx);
  // No step after this reads a page with the model: unless the caller keeps them for its next
  // file, the spare sessions of its read-aheads go before the save, which holds the most of its
  // own.
  if (engine && !opts.keep_model_spares) engine->release_idle_spares();

  // 38-40. Replacement tokens, the editor packet, the last phase.
  if (opts.tokenize) tokenize::render_detected_tokens(ctx);
  editorxmp::write_editor_xmp(ctx, page_count, !scanned_list.empty(), word_index, orientation,
                              label);
  progress.send(progress_step(22));
  ui.phase("sweep");
  ui.activity("Catching the stragglers", kRunActivityPriority);

  // 41-42. Last checkpoint; pages asked to leave as pictures.
  if (auto stop = ctx.check_cancelled("before save"); !stop) return run_fail(std::move(stop));
  if (auto within = run_within("before save"); !within) return run_fail(std::move(within));
  for (const uint32_t page : opts.flatten_pages) {
    if (page >= page_count) {
      return std::unexpected(
          EngineError::plain(fmt::format("[{}] flatten_pages: page {} is past the end ({} page(s))",
                                         label, uint64_t{page} + 1, page_count)));
    }
    if (auto flat = flatten_live_page(ctx, page, label); !flat) return run_fail(std::move(flat));
  }

  // 43-44. Save, prove and write; the run's repairs.
  auto saved = finish::save_and_assert(ctx, output, label);
  if (!saved) return run_fail(std::move(saved));
  std::vector<residue::Repair> all_repairs = std::move(*saved);
  all_repairs.insert(all_repairs.end(), repairs.begin(), repairs.end());
  verify::sort_repairs(all_repairs);
  progress.send(progress_step(23));

  // 45-48. The output stands: what follows only reports, and a failed dump does not undo it.
  if (report && opts.dump_verify) {
    if (auto written = dump::write_verify_dump(*opts.dump_verify, *report); !written) {
      dump::log_dump_failure(label, written.error());
    }
  }
  if (spine_painted != ctx.painted.size()) {
    fmt::print(stderr, "[{}] note: spine op painted {}, recorded {} (passes may add)\n", label,
               spine_painted, ctx.painted.size());
  }
  const auto elapsed = docbudget::elapsed();
  const double seconds = elapsed ? std::chrono::duration<double>(*elapsed).count() : 0.0;
  fmt::print(stderr, "[{}] budget: {} page(s), {} MB decoded, {:.1f}s\n", label, page_count,
             pdf::decoded_bytes() / kRunBytesPerMb, seconds);
  if (dump_rects) {
    if (auto written = dump::write_dump(*dump_rects, label, ctx); !written) {
      dump::log_dump_failure(label, written.error());
    }
  }

  // 49-50. The literal sink and the outcome.
  if (literal_sink != nullptr) run_fill_literal_sink(ctx, *literal_sink);
  RedactionOutcome outcome = run_outcome_of(ctx, label, page_count);
  if (report) {
    outcome.verify_total = report->total;
    outcome.verify_byte_absent = report->byte_absent;
  }
  outcome.qa_flags = std::move(*flags);
  outcome.repairs = std::move(all_repairs);
  return outcome;
}

RunResult run_redaction(const Options& opts) {
  // Refused before any work: an input that cannot be read, a destination that cannot be written.
  if (auto refused = preflight::check_input(opts.input)) return std::unexpected(std::move(*refused));
  if (!opts.detect_only) {
    if (auto refused = preflight::check_destination(opts.output)) return std::unexpected(std::move(*refused));
  }
  docbudget::Armed armed(opts.budget);
  const std::optional<imagetier::ImageKind> kind = imagetier::detect_image_kind(opts.input);
  if (!kind) {
    return settle_review_copy(
        opts, run_pdf_redaction(opts, opts.input, opts.output, opts.dump_rects, nullptr));
  }
  if (opts.detect_only) {
    return std::unexpected(EngineError::plain("detect-only supports PDF inputs only"));
  }
  return imagetier::run_image_redaction(opts, *kind);
}

std::string document_label(const std::string& input) {
  const auto name = pathparts::file_name(input);
  return types::to_utf8_lossy(name ? *name : std::string_view(input));
}

}  // namespace velmora::engine::run
