/*
 * Reads form data out of a PDF object graph without changing it. The readers here share one
 * pattern: get an entry from a dictionary, follow its references with `resolve`, then ask for the
 * wanted type and treat a mismatch as absence. Entries that fields may inherit first go through a
 * bounded climb along /Parent. Strings pass through one decoder and are trimmed, so names and
 * values compare alike wherever they were read. `field_hints_pure` sits on top, combining the
 * inherited integers and the rectangle into the classifier's input.
 */
#include "orchestrator/backend/form_objects.h"

#include <algorithm>
#include <cmath>

#include "pdf/content/glyphnames.h"
#include "pdf/objmodel/pages.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

std::string trimmed_form_text(std::string_view text) {
  return std::string(types::trim_unicode_space(text));
}

// The first dictionary along the /Parent chain (the dictionary itself first) that holds `key`.
const pdf::Object* inherited_form_entry(const pdf::Document& doc, const pdf::Dictionary& dict,
                                        std::string_view key) {
  const pdf::Dictionary* d = &dict;
  // Level 0 is the dictionary itself, so at most 65 dictionaries are looked at. The bound is what
  // ends a /Parent loop, since visited nodes are not remembered.
  for (int level = 0; level <= pure::kMaxFormParentLevels && d != nullptr; ++level) {
    // The entry is returned unresolved and its type is not checked, so a nearer entry of the wrong
    // type hides a usable one further up.
    if (const pdf::Object* v = d->get(key)) return v;
    const pdf::Object* parent = d->get("Parent");
    if (parent == nullptr) return nullptr;
    d = pure::resolve_dict(doc, *parent);
  }
  return nullptr;
}

}  // namespace

namespace formfields {

std::string decode_pdf_string(std::string_view bytes) {
  // The casts matter where plain char is signed: the byte FE would then be negative and never
  // equal 0xFE.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return pdf::cmap::decode_utf16be(bytes.substr(2));
  }
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return types::to_utf8_lossy(bytes.substr(3));
  }
  const bool ascii =
      std::ranges::all_of(bytes, [](char b) { return static_cast<unsigned char>(b) < 0x80; });
  if (ascii) return std::string(bytes);
  std::string out;
  // A byte of 80 or above takes two bytes in UTF-8, so twice the input is the most the loop can
  // write: E9 becomes C3 A9.
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) types::append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace formfields

namespace pure {

const pdf::Object& resolve(const pdf::Document& doc, const pdf::Object& obj) {
  const pdf::Object* cur = &obj;
  for (int i = 0; i < kMaxFormResolveLookups && cur->is_ref(); ++i) {
    const pdf::Object* next = doc.find(*cur->as_ref());
    // Handing back the dangling reference keeps the return type a plain reference; the typed
    // accessors callers apply next then find no match.
    if (next == nullptr) return *cur;
    cur = next;
  }
  return *cur;
}

const pdf::Dictionary* resolve_dict(const pdf::Document& doc, const pdf::Object& obj) {
  return resolve(doc, obj).dict_or_stream_dict();
}

std::span<const pdf::Object> field_kids(const pdf::Document& doc, const pdf::Dictionary& dict) {
  const pdf::Object* kids = dict.get("Kids");
  if (kids == nullptr) return {};
  const pdf::Array* list = resolve(doc, *kids).as_array();
  if (list == nullptr) return {};
  return *list;
}

std::optional<pdf::ObjectId> ref_chain_end(const pdf::Document& doc, pdf::ObjectId id) {
  // Counts lookups as `resolve` does: an object found by the 16th lookup still counts as the end
  // if it is not a reference. Unlike `resolve`, a failure is reported as nothing, because callers
  // need an id they can use.
  for (int lookup = 0; lookup < kMaxFormResolveLookups; ++lookup) {
    const pdf::Object* object = doc.find(id);
    if (object == nullptr) return std::nullopt;
    if (!object->is_ref()) return id;
    id = *object->as_ref();
  }
  return std::nullopt;
}

std::optional<std::vector<pdf::Object>> acroform_fields(const pdf::Document& doc) {
  const pdf::Object* root = doc.trailer.get("Root");
  if (root == nullptr) return std::nullopt;
  const pdf::Dictionary* catalog = resolve(doc, *root).as_dict();
  if (catalog == nullptr) return std::nullopt;
  const pdf::Object* acroform = catalog->get("AcroForm");
  if (acroform == nullptr) return std::nullopt;
  const pdf::Dictionary* form = resolve(doc, *acroform).as_dict();
  if (form == nullptr) return std::nullopt;
  const pdf::Object* fields = form->get("Fields");
  if (fields == nullptr) return std::nullopt;
  const pdf::Array* list = resolve(doc, *fields).as_array();
  if (list == nullptr) return std::nullopt;
  // Code that keys on dictionary addresses, as FormFieldRuns does, must build and look up from one
  // and the same returned vector.
  return *list;
}

FormPageMap form_page_map(const pdf::Document& doc) {
  FormPageMap map;
  auto pages = pdf::page_list(doc);
  // With an empty map `field_page_pure` finds no page for any field, so an unreadable page tree
  // needs no separate error path.
  if (!pages) return map;
  for (size_t i = 0; i < pages->size(); ++i) {
    // A page listed twice keeps its first place.
    map.emplace((*pages)[i], static_cast<uint32_t>(i));
  }
  return map;
}

std::string string_attr(const pdf::Document& doc, const pdf::Dictionary& dict,
                        std::string_view key) {
  const pdf::Object* v = dict.get(key);
  if (v == nullptr) return {};
  const pdf::String* s = resolve(doc, *v).as_string();
  if (s == nullptr) return {};
  return trimmed_form_text(formfields::decode_pdf_string(s->bytes));
}

std::string qualified_name_pure(const pdf::Document& doc, std::string_view parent,
                                const pdf::Dictionary& field) {
  std::string partial = string_attr(doc, field, "T");
  // A node without a usable /T adds no level to the name. Under "form.id", a /T of " 1 " is
  // trimmed and gives "form.id.1".
  if (partial.empty()) return std::string(parent);
  if (parent.empty()) return partial;
  std::string out(parent);
  out += '.';
  out += partial;
  return out;
}

std::optional<int64_t> int_attr_inheritable(const pdf::Document& doc, const pdf::Dictionary& dict,
                                            std::string_view key) {
  const pdf::Object* v = inherited_form_entry(doc, dict, key);
  if (v == nullptr) return std::nullopt;
  // References are followed only after the search has settled on an entry, so the result never
  // leads to a further climb.
  const int64_t* i = resolve(doc, *v).as_int();
  if (i == nullptr) return std::nullopt;
  return *i;
}

std::optional<std::string> name_attr_inheritable(const pdf::Document& doc,
                                                 const pdf::Dictionary& dict,
                                                 std::string_view key) {
  const pdf::Object* v = inherited_form_entry(doc, dict, key);
  if (v == nullptr) return std::nullopt;
  const pdf::Name* n = resolve(doc, *v).as_name();
  if (n == nullptr) return std::nullopt;
  return n->bytes;
}

std::string field_value_inheritable(const pdf::Document& doc, const pdf::Dictionary& dict) {
  const pdf::Object* v = inherited_form_entry(doc, dict, "V");
  if (v == nullptr) return {};
  const pdf::String* s = resolve(doc, *v).as_string();
  // An absent /V and one that is not a string look the same here; `own_string_value` tells a
  // missing string from an empty one.
  if (s == nullptr) return {};
  return trimmed_form_text(formfields::decode_pdf_string(s->bytes));
}

std::optional<std::string> own_string_value(const pdf::Document& doc, const pdf::Dictionary& dict) {
  const pdf::Object* v = dict.get("V");
  if (v == nullptr) return std::nullopt;
  const pdf::String* s = resolve(doc, *v).as_string();
  if (s == nullptr) return std::nullopt;
  return trimmed_form_text(formfields::decode_pdf_string(s->bytes));
}

std::optional<FormRect> read_rect_pure(const pdf::Document& doc, const pdf::Dictionary& dict) {
  const pdf::Object* r = dict.get("Rect");
  if (r == nullptr) return std::nullopt;
  const pdf::Array* a = resolve(doc, *r).as_array();
  // Elements past the fourth are ignored.
  if (a == nullptr || a->size() < 4) return std::nullopt;
  FormRect out{};
  for (size_t i = 0; i < 4; ++i) {
    // One element that is not a number rejects the whole rectangle, so a partly filled `out` never
    // leaves the function.
    if (!resolve(doc, (*a)[i]).number(out[i])) return std::nullopt;
  }
  return out;
}

std::optional<uint32_t> field_page_pure(const pdf::Dictionary& dict, const FormPageMap& pages) {
  const pdf::Object* p = dict.get("P");
  if (p == nullptr || !p->is_ref()) return std::nullopt;
  // The id is looked up as written, without following a chain, so it must be the very id the page
  // list holds.
  const auto it = pages.find(*p->as_ref());
  if (it == pages.end()) return std::nullopt;
  return it->second;
}

core::field_classifier::FieldHints field_hints_pure(const pdf::Document& doc,
                                                    const pdf::Dictionary& dict,
                                                    uint16_t run_fields, uint32_t run_max_len) {
  constexpr int64_t kMaxHintMaxLen = 65535;
  core::field_classifier::FieldHints hints;
  // Missing or ill-typed flags count as 0, which leaves both comb and multiline off.
  const int64_t flags = int_attr_inheritable(doc, dict, "Ff").value_or(0);
  const int64_t max_len = int_attr_inheritable(doc, dict, "MaxLen").value_or(0);
  // Clamping comes before the narrowing cast, which would otherwise wrap: 70000 would become 4464
  // instead of 65535. A negative length becomes 0, the same as none.
  hints.max_len = static_cast<uint16_t>(std::clamp<int64_t>(max_len, 0, kMaxHintMaxLen));
  hints.comb = (flags & kFieldFlagComb) != 0;
  hints.multiline = (flags & kFieldFlagMultiline) != 0;
  if (const auto rect = read_rect_pure(doc, dict)) {
    // The corners may be stored in either order: x values 300 and 100 still give a width of 200.
    const double width = std::fabs((*rect)[2] - (*rect)[0]);
    // The subtraction can overflow to infinity even for finite corners; such a width is given as
    // 0.
    hints.width = std::isfinite(width) ? static_cast<float>(width) : 0.0F;
  }
  hints.run_fields = run_fields;
  hints.run_max_len = run_max_len;
  return hints;
}

}  // namespace pure

}  // namespace velmora::engine
