// The painted records are already in the frame the preview wants (the page as displayed: turned,
// origin top-left, y downwards), so a finding is its record rounded; what the report adds is the
// filter that keeps a bar the preview could not place from reaching the application.
#include "orchestrator/entry/detect_only.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_float.h"
#include "orchestrator/ocr/feed.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine::detect_only {

namespace {

using ReportJson = nlohmann::ordered_json;

constexpr double kCenti = 100.0;

uint32_t detect_rotation(const PipelineCtx& ctx, uint64_t page) {
  auto read = ctx.doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, static_cast<uint32_t>(page));
  if (!frame) return 0;
  return frame->rotation % 360;
}

}  // namespace

float round_centi(double v) { return static_cast<float>(std::nearbyint(v * kCenti) / kCenti); }

DetectReport report_from_ctx(const PipelineCtx& ctx, std::string_view label, uint64_t page_count) {
  DetectReport report;
  report.doc = std::string(label);
  report.n_pages = page_count;

  std::map<uint64_t, std::pair<float, float>> dims;
  const uint64_t last = std::min<uint64_t>(page_count, uint64_t{UINT32_MAX} + 1);
  for (uint64_t page = 0; page < last; ++page) {
    auto got = ctx.backend.page_dims_media(ctx.doc, static_cast<uint32_t>(page));
    if (!got) continue;
    dims.emplace(page, std::pair{got->width, got->height});
    report.pages.push_back(PageEntry{page, got->width, got->height});
  }

  std::map<uint64_t, uint32_t> rotations;
  for (const PaintedRect& r : ctx.painted) {
    auto it = dims.find(r.page);
    if (it == dims.end()) continue;
    const auto [w, h] = it->second;
    auto rot = rotations.find(r.page);
    if (rot == rotations.end()) rot = rotations.emplace(r.page, detect_rotation(ctx, r.page)).first;
    // A quarter turn shows the media box on its side: the displayed page is h wide and w tall.
    const bool quarter = rot->second == 90 || rot->second == 270;
    const float dw = quarter ? h : w;
    const float dh = quarter ? w : h;
    const bool keep = r.x0 >= -kPageSlack && r.y0 >= -kPageSlack && r.x1 <= dw + kPageSlack &&
                      r.y1 <= dh + kPageSlack && w > 0 && h > 0 && r.x1 - r.x0 > kMinExtent &&
                      r.y1 - r.y0 > kMinExtent;
    if (!keep) continue;
    Finding f;
    f.page = r.page;
    f.rect = {round_centi(r.x0), round_centi(r.y0), round_centi(r.x1), round_centi(r.y1)};
    if (!r.category.empty()) f.entity_type = r.category;
    report.findings.push_back(std::move(f));
  }

  if (ctx.ocr) {
    if (OcrFeed* feed = ctx.ocr->ocr_feed()) {
      for (uint32_t p : feed->scanned_pages()) report.scanned_pages.push_back(p);
      std::sort(report.scanned_pages.begin(), report.scanned_pages.end());
    }
  }
  return report;
}

std::expected<std::string, EngineError> DetectReport::to_json() const {
  ReportJson root = ReportJson::object();
  root["doc"] = doc;
  root["n_pages"] = n_pages;
  if (!scanned_pages.empty()) root["scanned_pages"] = scanned_pages;
  ReportJson page_list = ReportJson::array();
  for (const PageEntry& p : pages) {
    ReportJson j = ReportJson::object();
    j["page"] = p.page;
    j["width"] = json_float::value(p.width);
    j["height"] = json_float::value(p.height);
    page_list.push_back(std::move(j));
  }
  root["pages"] = std::move(page_list);
  ReportJson finding_list = ReportJson::array();
  for (const Finding& f : findings) {
    ReportJson j = ReportJson::object();
    j["page"] = f.page;
    ReportJson rect = ReportJson::array();
    for (float c : f.rect) rect.push_back(json_float::value(c));
    j["rect"] = std::move(rect);
    j["entity_type"] = f.entity_type ? ReportJson(*f.entity_type) : ReportJson(nullptr);
    finding_list.push_back(std::move(j));
  }
  root["findings"] = std::move(finding_list);
  try {
    return root.dump(-1, ' ', false, ReportJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::message(e.what()));
  }
}

}  // namespace velmora::engine::detect_only
