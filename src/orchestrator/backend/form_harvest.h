// The form value harvest's walk and its tests on a value: exposed for the harvest's tests and for
// callers that judge a form value the same way.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/form_objects.h"
#include "orchestrator/backend/form_runs.h"
#include "orchestrator/backend/form_types.h"
#include "orchestrator/backend/prox_resolver.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine::pure {

using FormHarvest = std::vector<std::pair<std::string, FieldType>>;

// The value names an organisation (a utility, a bank) rather than a person; a person's name inside
// a trust, estate or trade name, and a practice named after people, are not organisations here.
[[nodiscard]] bool form_value_is_organisation(std::string_view value);

// The value of a field nothing classified is a person's full name: name-shaped, with an initial or
// a known first name among its words.
[[nodiscard]] bool form_value_is_bare_name(std::string_view value);

// The personal values of the document's form fields in field-tree order, each (value, type) once.
// Never fails; a document without a usable form gives an empty list.
[[nodiscard]] FormHarvest harvest_form_values(const pdf::Document& doc);

}  // namespace velmora::engine::pure
