#include "orchestrator/entry/wire.h"

#include <cmath>
#include <exception>
#include <iterator>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace velmora::engine::wire {

namespace {

// nlohmann::json keeps object keys in a std::map<std::string, ...>, whose
// ordering is plain byte comparison: exactly the order the protocol writes.
using nlohmann::json;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Widened to double for the writer; NaN and infinities become null, which the
// application reads as "no value" rather than failing on a bare NaN token.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Optional fields that are omitted (not null) when absent.
void put_if(json& obj, const char* key, const std::optional<std::string>& value) {
  if (value) obj[key] = *value;
}

json qa_flag(const QaFinding& f) {
  return json{{"check_name", f.check_name}, {"page_num", f.page_num}, {"severity", f.severity},
              {"message", f.message}};
}

json repair(const residue::Repair& r) {
  return json{{"category", r.category}, {"page", r.page ? json(*r.page) : json(nullptr)}, {"action", r.action}};
}

json unresolved(const residue::Unresolved& u) {
  json rect = nullptr;
  if (u.rect) {
    rect = json::array();
    for (float v : *u.rect) rect.push_back(number(v));
  }
  json out{{"category", u.category},
           {"page", u.page ? json(*u.page) : json(nullptr)},
           {"rect", std::move(rect)},
           {"where", u.where},
           {"tried", u.tried}};
  if (u.object) out["object"] = *u.object;
  return out;
}

json quality_warning(const QualityWarning& w) {
  return json{{"kind", w.kind}, {"effective_dpi", w.effective_dpi}, {"message", w.message}};
}

json leak(const VerificationLeak& l) {
  json rects = json::array();
  for (const auto& r : l.rects) {
    json one = json::array();
    for (double v : r) one.push_back(number(v));
    rects.push_back(std::move(one));
  }
  return json{{"page_num", l.page_num}, {"kind", l.kind}, {"rects", std::move(rects)}};
}

template <class T, class F>
json list(const std::vector<T>& items, F&& each) {
  json out = json::array();
  for (const auto& item : items) out.push_back(each(item));
  return out;
}

// The VoiceEvent's tag and fields, merged into the enclosing object.
void put_voice(json& obj, const VoiceEvent& voice) {
  std::visit(Overload{
                 [&](const VoicePhase& v) {
                   obj["kind"] = "phase";
                   obj["phase"] = v.phase;
                 },
                 [&](const VoiceFinding& v) {
                   obj["kind"] = "finding";
                   obj["type"] = v.type;
                   obj["page"] = v.page;
                 },
                 [&](const VoiceBatch& v) {
                   obj["kind"] = "batch";
                   obj["type"] = v.type;
                   obj["count"] = v.count;
                   obj["page"] = v.page;
                 },
                 [&](const VoiceCrosscheck& v) {
                   obj["kind"] = "crosscheck";
                   obj["name"] = v.name;
                 },
                 [&](const VoiceTally& v) {
                   obj["kind"] = "tally";
                   obj["type"] = v.type;
                   obj["total"] = v.total;
                 },
                 [&](const VoiceObservation& v) {
                   obj["kind"] = "observation";
                   obj["text"] = v.text;
                 },
                 [&](const VoiceActivity& v) {
                   obj["kind"] = "activity";
                   obj["text"] = v.text;
                   if (v.priority) obj["priority"] = *v.priority;
                 },
                 [&](const VoiceThought& v) {
                   obj["kind"] = "thought";
                   obj["text"] = v.text;
                 },
             },
             voice);
}

void put_fields(json& obj, const FileDone& e) {
  put_if(obj, "job_id", e.job_id);
  put_if(obj, "file_id", e.file_id);
  obj["index"] = e.index;
  obj["path"] = e.path;
  obj["status"] = e.status;
  obj["redactions"] = e.redactions;
  obj["pages"] = e.pages;
  obj["output_path"] = optional_text(e.output_path);
  obj["warnings"] = e.warnings;
  obj["qa_flags"] = list(e.qa_flags, qa_flag);
  obj["verification_failures"] =
      list(e.verification_failures, [](const VerificationFailure& f) { return json{{"message", f.message}}; });
  obj["verification_leaks"] = list(e.verification_leaks, leak);
  obj["error_message"] = optional_text(e.error_message);
  if (e.advisory) {
    obj["quality_warning"] = e.advisory->quality_warning ? quality_warning(*e.advisory->quality_warning) : json(nullptr);
    obj["effective_ppi"] = e.advisory->effective_ppi ? json(*e.advisory->effective_ppi) : json(nullptr);
  }
  if (!e.repairs.empty()) obj["repairs"] = list(e.repairs, repair);
  if (!e.unresolved.empty()) obj["unresolved"] = list(e.unresolved, unresolved);
  put_if(obj, "review_pdf", e.review_pdf);
}

json build(const Event& event) {
  json obj = json::object();
  obj["event"] = std::string(event_name(event));
  std::visit(Overload{
                 [&](const Ready& e) {
                   obj["engine_version"] = e.engine_version;
                   obj["backend"] = e.backend;
                   obj["pid"] = e.pid;
                 },
                 [&](const Error& e) {
                   obj["error_type"] = e.error_type;
                   obj["message"] = e.message;
                   put_if(obj, "raw", e.raw);
                 },
                 [&](const Pong&) {},
                 [&](const JobStarted& e) {
                   put_if(obj, "job_id", e.job_id);
                   obj["file_count"] = e.file_count;
                 },
                 [&](const FileStarted& e) {
                   put_if(obj, "job_id", e.job_id);
                   put_if(obj, "file_id", e.file_id);
                   obj["index"] = e.index;
                   obj["total"] = e.total;
                   obj["path"] = e.path;
                 },
                 [&](const FileProgress& e) {
                   put_if(obj, "job_id", e.job_id);
                   put_if(obj, "file_id", e.file_id);
                   obj["path"] = e.path;
                   obj["fraction"] = number(static_cast<double>(e.fraction));
                 },
                 [&](const FileDone& e) { put_fields(obj, e); },
                 [&](const JobProgress& e) {
                   put_if(obj, "job_id", e.job_id);
                   obj["fraction"] = number(e.fraction);
                 },
                 [&](const JobDone& e) {
                   put_if(obj, "job_id", e.job_id);
                   obj["total_files"] = e.total_files;
                   obj["processed"] = e.processed;
                   obj["succeeded"] = e.succeeded;
                   obj["errors"] = e.errors;
                   obj["needs_review"] = e.needs_review;
                   obj["total_redactions"] = e.total_redactions;
                   obj["elapsed_seconds"] = number(e.elapsed_seconds);
                   obj["reveal_path"] = optional_text(e.reveal_path);
                   obj["cancelled"] = e.cancelled;
                 },
                 [&](const UiEvent& e) {
                   put_if(obj, "job_id", e.job_id);
                   put_if(obj, "file_id", e.file_id);
                   put_voice(obj, e.voice);
                 },
             },
             event);
  return obj;
}

}  // namespace

std::string_view event_name(const Event& event) {
  // Indexed by the variant's alternatives, in declaration order.
  static constexpr std::string_view kNames[] = {
      "ready", "error", "pong", "job-started", "file-started", "file-progress",
      "file-done", "job-progress", "job-done", "ui-event",
  };
  static_assert(std::size(kNames) == std::variant_size_v<Event>);
  return kNames[event.index()];
}

std::string to_line(const Event& event) {
  try {
    // dump() with the strict error handler refuses a string that is not UTF-8,
    // so a line is either well-formed JSON or the fallback below.
    return build(event).dump();
  } catch (const std::exception&) {
    return std::string("{\"event\":\"").append(event_name(event)).append("\"}");
  }
}

}  // namespace velmora::engine::wire
