/*
 * Declares how a request's JSON maps onto `Spec` and its nested records, and writes the answer
 * back as JSON. Each record has one definition, built on first use; the definitions refer to one
 * another by address, with `spec_def` at the root that `read_spec` hands to the reader. Words are
 * the exception: they arrive as bare arrays, so a hand-written kind reads them from the cursor. On
 * the way out, `write_answer` splices in JSON that is already finished: the array from
 * `write_matches` and the probe texts.
 */
#include "core/similar/similar_request.h"

#include <expected>
#include <span>
#include <string>
#include <utility>

#include "core/wirejson/writer.h"

namespace velmora::core::similar {

namespace wj = wirejson;

namespace {

// A word is only ever the five-element array; an object is refused.
struct WireWordKind {
  using value_type = WireWord;
  // Reads the elements by position, four numbers and then the text, and returns the first
  // element's error unchanged. `n` counts the elements met so far, and both length errors report
  // it.
  [[nodiscard]] wj::Read<WireWord> read(wj::Cursor& c) const {
    static constexpr std::string_view kExpected = "tuple struct WireWord with 5 elements";
    if (c.peek().kind != wj::EventKind::kArrayStart)
      return std::unexpected(c.invalid_type(c.next(), kExpected));
    c.next();
    WireWord w;
    // Wire order: element n goes to coords[n], so reordering these pointers would change the
    // format.
    double* coords[] = {&w.x0, &w.y0, &w.x1, &w.y1};
    size_t n = 0;
    for (; n < 5 && c.peek().kind != wj::EventKind::kArrayEnd; ++n) {
      if (n < 4) {
        auto v = wj::Number{}.read(c);
        if (!v) return std::unexpected(std::move(v).error());
        *coords[n] = *v;
      } else {
        auto v = wj::String{}.read(c);
        if (!v) return std::unexpected(std::move(v).error());
        w.text = std::move(*v);
      }
    }
    // The loop stopped at the closing bracket, so the event taken here is that bracket: [1, 2, 3,
    // 4] is refused with length 4.
    if (n < 5) return std::unexpected(c.invalid_length(c.next(), n, kExpected));
    // Surplus elements are skipped but still counted, so that the error gives the real length: an
    // array of seven elements leaves n at 7, not 5.
    while (c.peek().kind != wj::EventKind::kArrayEnd) {
      c.skip_value();
      ++n;
    }
    const wj::Event& end = c.next();
    if (n != 5) return std::unexpected(c.invalid_length(end, n, "fewer elements in array"));
    return w;
  }
};

// The texts stand in the order of the `SimilarMode` enumerators; a new mode needs its text at the
// matching position and a larger count here and in `spec_def`.
constexpr wj::Enum<SimilarMode, 3> kSimilarModeKind{{"redact", "reredact", "unredact"}};

// `rect` is written without a preceding `key` call because the writer's `rect` supplies the key
// itself.
void similar_write_source(wj::Writer& w, const Source& s) {
  w.begin_object();
  w.key("page");
  w.value(s.page);
  w.rect(s.rect);
  if (s.text) {
    w.key("text");
    w.value(*s.text);
  }
  w.end_object();
}

}  // namespace

// A function-local static is initialised once, even with concurrent first calls, and keeps its
// address until the program ends, which the definitions that store `&source_def()` rely on.
const wj::RecordDef<Source>& source_def() {
  static const wj::RecordDef<Source> def{
      "Source",
      {wj::field("page", &Source::page, wj::Integer<>{}),
       wj::required("rect", &Source::rect, wj::Rect{}),
       wj::field("text", &Source::text, wj::OrNull<wj::String>{})}};
  return def;
}

const wj::RecordDef<PageWords>& page_words_def() {
  static const wj::RecordDef<PageWords> def{
      "PageWords",
      {wj::required("page", &PageWords::page, wj::Integer<>{}),
       wj::field("words", &PageWords::words, wj::ArrayOf<WireWordKind>{})}};
  return def;
}

const wj::RecordDef<Widget>& widget_def() {
  static const wj::RecordDef<Widget> def{
      "Widget",
      {wj::field("page", &Widget::page, wj::Integer<>{}),
       wj::required("rect", &Widget::rect, wj::Rect{}),
       wj::required("value", &Widget::value, wj::String{}),
       wj::field("quadding", &Widget::quadding, wj::Integer<uint8_t>{}),
       wj::field("advances", &Widget::advances, wj::OrNull<wj::ArrayOf<wj::Number>>{}),
       wj::field("rendered_width", &Widget::rendered_width, wj::OrNull<wj::Number>{}),
       wj::field("font_size", &Widget::font_size, wj::OrNull<wj::Number>{})}};
  return def;
}

const wj::RecordDef<Existing>& existing_def() {
  static const wj::RecordDef<Existing> def{
      "Existing",
      {wj::field("page", &Existing::page, wj::Integer<>{}),
       wj::required("rect", &Existing::rect, wj::Rect{}),
       wj::field("text", &Existing::text, wj::OrNull<wj::String>{}),
       wj::field("engine", &Existing::engine, wj::Flag{}),
       wj::field("active", &Existing::active, wj::Flag{})}};
  return def;
}

const wj::RecordDef<EntityLookup>& entity_lookup_def() {
  static const wj::RecordDef<EntityLookup> def{
      "EntityLookup",
      {wj::field("entity_by_variant_text", &EntityLookup::entity_by_variant_text,
                 wj::MapOf<wj::String>{}),
       wj::field("variant_texts", &EntityLookup::variant_texts,
                 wj::MapOf<wj::ArrayOf<wj::String>>{})}};
  return def;
}

// `op` is read as a plain string, so an unknown operation passes the reader and is refused only
// when the probes run.
const wj::RecordDef<Probe>& probe_def() {
  static const wj::RecordDef<Probe> def{
      "Probe",
      {wj::required("op", &Probe::op, wj::String{}),
       wj::field("text", &Probe::text, wj::OrNull<wj::String>{}),
       wj::field("texts", &Probe::texts, wj::OrNull<wj::ArrayOf<wj::String>>{}),
       wj::field("page", &Probe::page, wj::OrNull<wj::Integer<>>{}),
       wj::field("rect", &Probe::rect, wj::OrNull<wj::Rect>{}),
       wj::field("rects", &Probe::rects,
                 wj::OrNull<wj::ArrayOf<wj::Nested<Source>>>{{{&source_def()}}})}};
  return def;
}

// Taking the address of each nested definition through its function builds that definition first,
// so the order of initialisation across files doesn't matter.
const wj::RecordDef<Spec>& spec_def() {
  static const wj::RecordDef<Spec> def{
      "Spec",
      {wj::field("words", &Spec::words, wj::ArrayOf<wj::Nested<PageWords>>{{&page_words_def()}}),
       wj::field("widgets", &Spec::widgets, wj::ArrayOf<wj::Nested<Widget>>{{&widget_def()}}),
       wj::field("existing", &Spec::existing, wj::ArrayOf<wj::Nested<Existing>>{{&existing_def()}}),
       wj::field("trigger", &Spec::trigger, wj::OrNull<wj::Nested<Source>>{{&source_def()}}),
       wj::field("drag", &Spec::drag,
                 wj::OrNull<wj::ArrayOf<wj::Nested<Source>>>{{{&source_def()}}}),
       wj::field("mode", &Spec::mode, wj::OrNull<wj::Enum<SimilarMode, 3>>{kSimilarModeKind}),
       wj::field("needle", &Spec::needle, wj::OrNull<wj::String>{}),
       wj::field("entity_lookup", &Spec::entity_lookup,
                 wj::OrNull<wj::Nested<EntityLookup>>{{&entity_lookup_def()}}),
       wj::field("probe", &Spec::probe, wj::ArrayOf<wj::Nested<Probe>>{{&probe_def()}})}};
  return def;
}

wj::Read<Spec> read_spec(std::string_view text) {
  return wj::read_text(text, wj::record(spec_def()));
}

std::string write_answer(const Answer& answer) {
  wj::Writer w;
  w.begin_object();
  if (answer.needle) {
    w.key("needle");
    w.value(*answer.needle);
  }
  if (answer.trigger) {
    w.key("trigger");
    similar_write_source(w, *answer.trigger);
  }
  w.key("matches");
  // Inserted raw because it is already a complete JSON array; `value` would write it as a quoted
  // string.
  w.raw(write_matches(answer.matches));
  w.key("count");
  // Written as the caller set it, not derived from the number of matches.
  w.value(answer.count);
  w.key("probe");
  w.begin_array();
  // Each probe text must be exactly one complete JSON value, since it becomes an array element as
  // it stands.
  for (const std::string& p : answer.probe) w.raw(p);
  w.end_array();
  w.end_object();
  return w.take();
}

// Uses a writer of its own, so the result stands alone as a JSON text; an empty span gives [].
std::string write_matches(std::span<const Match> matches) {
  wj::Writer w;
  w.begin_array();
  for (const Match& m : matches) {
    w.begin_object();
    w.key("page");
    w.value(m.page);
    w.rect(m.rect);
    w.key("source");
    w.value(m.source);
    if (m.text) {
      w.key("text");
      w.value(*m.text);
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace velmora::core::similar
