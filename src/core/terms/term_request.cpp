/*
 * Tells the JSON reader how to fill each request struct, with one record definition per struct
 * that ties keys to members and to the kind of value they accept. read_term_index_spec starts from
 * the root definition, which refers to the other three for its lists. A key declared with field
 * may be missing from the request, one declared with required may not.
 */
#include "core/terms/term_request.h"

namespace velmora::core::terms {

namespace wj = wirejson;

namespace {

// A name's position is its enumerator's number, so this list must follow TermType: kSsn is 5 and
// "ssn" stands at index 5.
constexpr wj::Enum<TermType, 8> kTermTypeKind{
    {"person", "address", "date", "phone", "email", "ssn", "account", "other"}};

}  // namespace

std::string_view term_type_name(TermType t) { return kTermTypeKind.names.at(static_cast<size_t>(t)); }

const wj::RecordDef<TermInput>& term_input_def() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Field order matters, because read_record also accepts a record as an array and matches
  // its values by position.
  static const wj::RecordDef<TermInput> def{
      "TermInput",
      {wj::field("id", &TermInput::id, wj::OrNull<wj::String>{}),
       wj::field("page", &TermInput::page, wj::Integer<>{}),
       wj::field("rect", &TermInput::rect, wj::Rect{}),
       wj::field("text", &TermInput::text, wj::OrNull<wj::String>{}),
       wj::field("type", &TermInput::type, wj::OrNull<wj::Enum<TermType, 8>>{kTermTypeKind}),
       wj::field("entity_type", &TermInput::entity_type, wj::OrNull<wj::String>{}),
       wj::field("redacted", &TermInput::redacted, wj::Flag{}),
       wj::field("group", &TermInput::group, wj::OrNull<wj::String>{}),
       wj::field("member_ids", &TermInput::member_ids, wj::OrNull<wj::ArrayOf<wj::String>>{}),
       wj::field("context", &TermInput::context, wj::OrNull<wj::String>{}),
       wj::field("review", &TermInput::review, wj::Flag{})}};
  return def;
}

const wj::RecordDef<TermWidget>& term_widget_def() {
  // A widget without a page stays on page 0, while one without rect or value is refused.
  static const wj::RecordDef<TermWidget> def{"TermWidget",
                                             {wj::field("page", &TermWidget::page, wj::Integer<>{}),
                                              wj::required("rect", &TermWidget::rect, wj::Rect{}),
                                              wj::required("value", &TermWidget::value, wj::String{})}};
  return def;
}

const wj::RecordDef<Probe>& probe_def() {
  static const wj::RecordDef<Probe> def{
      "Probe",
      {wj::required("op", &Probe::op, wj::String{}),
       wj::field("text", &Probe::text, wj::OrNull<wj::String>{}),
       wj::field("texts", &Probe::texts, wj::OrNull<wj::ArrayOf<wj::String>>{}),
       wj::field("type", &Probe::type, wj::OrNull<wj::Enum<TermType, 8>>{kTermTypeKind}),
       wj::field("entity_type", &Probe::entity_type, wj::OrNull<wj::String>{}),
       wj::field("tokens", &Probe::tokens, wj::OrNull<wj::ArrayOf<wj::String>>{})}};
  return def;
}

const wj::RecordDef<TermIndexSpec>& term_index_spec_def() {
  // The nested definitions are held by address. Calling their functions here builds them first,
  // and as statics they outlive this one.
  static const wj::RecordDef<TermIndexSpec> def{
      "TermIndexSpec",
      {wj::field("inputs", &TermIndexSpec::inputs, wj::ArrayOf<wj::Nested<TermInput>>{{&term_input_def()}}),
       wj::field("widgets", &TermIndexSpec::widgets, wj::ArrayOf<wj::Nested<TermWidget>>{{&term_widget_def()}}),
       wj::field("probe", &TermIndexSpec::probe, wj::ArrayOf<wj::Nested<Probe>>{{&probe_def()}})}};
  return def;
}

wj::Read<TermIndexSpec> read_term_index_spec(std::string_view text) {
  return wj::read_text(text, wj::record(term_index_spec_def()));
}

}  // namespace velmora::core::terms
