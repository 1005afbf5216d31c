// The object-model reads of the backend's form code: the field tree of the catalog's /AcroForm, the
// entries of one field (own or inherited along /Parent), its rectangle and page, and the hints the
// form-field classifier takes. Every read is bounded so that reference and /Parent loops end, and
// none fails: a missing or ill-typed entry is simply absent.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/labeled/field_classifier.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine {

namespace formfields {

// The text of a PDF text string's bytes: UTF-16BE after an FE FF mark (an odd last byte ignored, an
// unpaired surrogate U+FFFD), UTF-8 after an EF BB BF mark (ill-formed sequences U+FFFD), else the
// bytes as they are when all are ASCII, or each byte as the Latin-1 character of its number. The
// result is always valid UTF-8. Never fails.
[[nodiscard]] std::string decode_pdf_string(std::string_view bytes);

}  // namespace formfields

namespace pure {

// Reference lookups `resolve` makes before it gives up on a chain.
inline constexpr int kMaxFormResolveLookups = 16;
// /Parent levels an inherited entry is searched through.
inline constexpr int kMaxFormParentLevels = 64;
// Depth of the field tree below the top-level fields that the walks descend to.
inline constexpr int kMaxFormFieldDepth = 64;

// /Ff bits the classifier's hints read.
inline constexpr int64_t kFieldFlagMultiline = 4096;  // bit 13
inline constexpr int64_t kFieldFlagComb = 16777216;   // bit 25

// Page object id to zero-based page index, from the document's page list.
using FormPageMap = std::map<pdf::ObjectId, uint32_t>;

// Four numbers of a /Rect in user space, in their stored order (not normalised).
using FormRect = std::array<double, 4>;

// `obj` with references followed, at most kMaxFormResolveLookups of them. A reference whose object
// is missing is returned itself, as is the last reference of a chain that does not end in time, so
// callers see a reference, not a dictionary, and skip it. Returns borrowed from `obj` or `doc`.
[[nodiscard]] const pdf::Object& resolve(const pdf::Document& doc, const pdf::Object& obj);

// `obj` resolved, as a dictionary (a stream's too), or nullptr.
[[nodiscard]] const pdf::Dictionary* resolve_dict(const pdf::Document& doc, const pdf::Object& obj);

// The node's /Kids resolved to an array; empty without one or when it is of another type. Every
// field-tree walk descends through it. Returns borrowed from `dict` or `doc`.
[[nodiscard]] std::span<const pdf::Object> field_kids(const pdf::Document& doc,
                                                      const pdf::Dictionary& dict);

// The object a chain of references from `id` ends in: the one holding something other than a
// reference. Nothing for a missing object or a chain longer than kMaxFormResolveLookups. The
// writing walks keep the id, so that what they change is the object itself and each is entered
// once.
[[nodiscard]] std::optional<pdf::ObjectId> ref_chain_end(const pdf::Document& doc,
                                                         pdf::ObjectId id);

// The top-level field objects: the catalog's /AcroForm resolved to a dictionary and its /Fields
// resolved to an array, copied. Nothing when any of them is missing or of another type.
[[nodiscard]] std::optional<std::vector<pdf::Object>> acroform_fields(const pdf::Document& doc);

// The page map of the document's page list; empty when the page tree cannot be listed.
[[nodiscard]] FormPageMap form_page_map(const pdf::Document& doc);

// The entry `key` resolved; a string decoded by decode_pdf_string and trimmed of white space;
// anything else, or no entry, gives empty text.
[[nodiscard]] std::string string_attr(const pdf::Document& doc, const pdf::Dictionary& dict,
                                      std::string_view key);

// The field's fully qualified name under its parent's: /T when the parent's name is empty, the
// parent's name when /T is empty, else "parent.T".
[[nodiscard]] std::string qualified_name_pure(const pdf::Document& doc, std::string_view parent,
                                              const pdf::Dictionary& field);

// The integer `key` of the dictionary or of its nearest /Parent that has the key (up to
// kMaxFormParentLevels levels). The first dictionary that has the key decides: an entry that does
// not resolve to an integer gives nothing, as does a chain that ends without the key.
[[nodiscard]] std::optional<int64_t> int_attr_inheritable(const pdf::Document& doc,
                                                          const pdf::Dictionary& dict,
                                                          std::string_view key);

// The name `key` (bytes without the slash) searched as int_attr_inheritable does; nothing when the
// first entry found is not a name or none is found.
[[nodiscard]] std::optional<std::string> name_attr_inheritable(const pdf::Document& doc,
                                                               const pdf::Dictionary& dict,
                                                               std::string_view key);

// /V searched as int_attr_inheritable does: a string decoded and trimmed; empty text for a /V of
// another type or none found.
[[nodiscard]] std::string field_value_inheritable(const pdf::Document& doc,
                                                  const pdf::Dictionary& dict);

// The field's own /V (never inherited) when it resolves to a string: decoded and trimmed (possibly
// empty). Nothing for any other type or no /V.
[[nodiscard]] std::optional<std::string> own_string_value(const pdf::Document& doc,
                                                          const pdf::Dictionary& dict);

// /Rect resolved to an array of at least four elements whose first four resolve to numbers.
[[nodiscard]] std::optional<FormRect> read_rect_pure(const pdf::Document& doc,
                                                     const pdf::Dictionary& dict);

// The page index of the field's /P; only a /P written as a reference is looked up.
[[nodiscard]] std::optional<uint32_t> field_page_pure(const pdf::Dictionary& dict,
                                                      const FormPageMap& pages);

// The classifier's hints of a field: inherited /MaxLen clamped to 0..65535, comb and multiline
// from the inherited /Ff, the width |x1 - x0| of the raw /Rect (0 without one), and the given run
// of split-value fields (see form_runs.h).
[[nodiscard]] core::field_classifier::FieldHints field_hints_pure(const pdf::Document& doc,
                                                                  const pdf::Dictionary& dict,
                                                                  uint16_t run_fields = 0,
                                                                  uint32_t run_max_len = 0);

}  // namespace pure

}  // namespace velmora::engine
