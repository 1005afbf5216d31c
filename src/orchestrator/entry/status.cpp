#include "orchestrator/entry/status.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_float.h"
#include "orchestrator/entry/pathparts.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

using Json = nlohmann::ordered_json;

Json float_json(float v) { return json_float::value(v); }

Json optional_page(const std::optional<uint64_t>& page) { return page ? Json(*page) : Json(nullptr); }

Json repair_json(const residue::Repair& r) {
  Json j = Json::object();
  j["category"] = r.category;
  j["page"] = optional_page(r.page);
  j["action"] = r.action;
  return j;
}

Json unresolved_json(const residue::Unresolved& u) {
  Json j = Json::object();
  j["category"] = u.category;
  j["page"] = optional_page(u.page);
  if (u.rect) {
    Json rect = Json::array();
    for (float c : *u.rect) rect.push_back(float_json(c));
    j["rect"] = std::move(rect);
  } else {
    j["rect"] = nullptr;
  }
  j["where"] = u.where;
  j["tried"] = u.tried;
  if (u.object) j["object"] = *u.object;
  return j;
}

}  // namespace

uint32_t round_ppi(float ppi) {
  if (std::isnan(ppi) || ppi <= 0) return 0;
  const double r = std::round(static_cast<double>(ppi));
  if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

std::string basename(std::string_view path) {
  const auto name = pathparts::file_name(path);
  return types::to_utf8_lossy(name ? *name : path);
}

Status Status::success(const RedactionOutcome& outcome, std::string_view output_path) {
  Status s;
  s.ok = true;
  s.doc = outcome.doc;
  s.n_pages = outcome.n_pages;
  s.n_detections = outcome.n_detections;
  s.n_painted = outcome.n_painted;
  s.scanned_pages = outcome.scanned_pages;
  s.ocr_page_words = outcome.ocr_page_words;
  s.verify_total = outcome.verify_total;
  s.verify_byte_absent = outcome.verify_byte_absent;
  s.output_path = types::to_utf8_lossy(output_path);
  if (outcome.effective_ppi) s.effective_ppi = round_ppi(*outcome.effective_ppi);
  s.quality_warning = outcome.quality_warning;
  s.repairs = outcome.repairs;
  return s;
}

Status Status::failure(std::string_view input, const EngineError& error) {
  Status s;
  s.ok = false;
  s.doc = basename(input);
  s.error = error.message();
  const auto items = error.unresolved_items();
  s.unresolved.assign(items.begin(), items.end());
  if (const auto review = error.review_copy_path()) s.review_pdf = std::string(*review);
  return s;
}

std::string Status::to_json() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["doc"] = doc;
  j["n_pages"] = n_pages;
  j["n_detections"] = n_detections;
  j["n_painted"] = n_painted;
  if (!scanned_pages.empty()) j["scanned_pages"] = scanned_pages;
  if (!ocr_page_words.empty()) {
    Json words = Json::object();
    for (const auto& [page, count] : ocr_page_words) words[fmt::format("{}", page)] = count;
    j["ocr_page_words"] = std::move(words);
  }
  if (verify_total) j["verify_total"] = *verify_total;
  if (verify_byte_absent) j["verify_byte_absent"] = *verify_byte_absent;
  if (output_path) j["output_path"] = *output_path;
  if (effective_ppi) j["effective_ppi"] = *effective_ppi;
  if (quality_warning) {
    Json q = Json::object();
    q["effective_dpi"] = quality_warning->effective_dpi;
    q["kind"] = quality_warning->kind;
    q["message"] = quality_warning->message;
    j["quality_warning"] = std::move(q);
  }
  if (error) j["error"] = *error;
  if (!repairs.empty()) {
    Json list = Json::array();
    for (const auto& r : repairs) list.push_back(repair_json(r));
    j["repairs"] = std::move(list);
  }
  if (!unresolved.empty()) {
    Json list = Json::array();
    for (const auto& u : unresolved) list.push_back(unresolved_json(u));
    j["unresolved"] = std::move(list);
  }
  if (review_pdf) j["review_pdf"] = *review_pdf;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora::engine
