// Runs of split-value text fields: one value typed across several text fields, such as the 3/2/4
// boxes of a social security number. The classifier only trusts an identity-number kind for a short
// field when it knows the run the field belongs to.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "orchestrator/backend/form_objects.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::pure {

// How many text fields a run holds (the field itself included) and the sum of their /MaxLen; both
// 0 for a field that stands alone.
struct FormFieldRun {
  uint16_t fields = 0;
  uint32_t max_len = 0;
  friend bool operator==(const FormFieldRun&, const FormFieldRun&) = default;
};

// The run of every text field widget of the form, keyed by the address of the field's dictionary
// as `resolve` reaches it from `top_fields`: valid while `doc` and `top_fields` stay unchanged, so
// callers look fields up in the same copy of /Fields they built it from. Pieces are text fields
// (inherited /FT /Tx) with a /Rect and an inherited /MaxLen of 1 to 8. A run is either two or more
// pieces whose partial names are numbers under one parent, or, among the other pieces, a row on one
// page: left to right, each next one overlapping the one before vertically by at least 60 % of the
// smaller height and starting at most 1.5 heights (at least 12 pt) after it ends. A piece without a
// partial name of its own also gives its run to its parent, the field that holds the value. Fields
// in no run are not listed.
class FormFieldRuns {
 public:
  FormFieldRuns() = default;
  // Walks the field tree under `top_fields` once.
  FormFieldRuns(const pdf::Document& doc, std::span<const pdf::Object> top_fields,
                const FormPageMap& pages);

  // The field's run, 0/0 when it is in none.
  [[nodiscard]] FormFieldRun run_of(const pdf::Dictionary& field) const;

  [[nodiscard]] size_t size() const { return runs_.size(); }

 private:
  std::unordered_map<const pdf::Dictionary*, FormFieldRun> runs_;
};

// The classifier's hints of the field with its run filled in.
[[nodiscard]] core::field_classifier::FieldHints field_hints_with_run(const pdf::Document& doc,
                                                                      const pdf::Dictionary& field,
                                                                      const FormFieldRuns& runs);

}  // namespace velmora::engine::pure
