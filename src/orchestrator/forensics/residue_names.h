// Renaming the PDF names that hold a removed value. A resource, a destination key, a marked-content
// tag or a structure type spelled with a person's name or a number keeps that value readable in
// any viewer's object browser; unlike a string it cannot be overwritten in place without breaking
// what refers to it, so the name is changed everywhere it stands: every dictionary key and name
// value of the document and every name token of its content-syntax streams, all to one new name.
#pragma once

#include <cstdint>
#include <string_view>

#include "pdf/objmodel/document.h"

namespace velmora::engine::residue {

// Renames every name of `doc` that holds `value` (as the byte scan judges names) to the name with
// the value's letters and digits overwritten by X, made unique among the document's names.
// Content-syntax streams that change are stored decoded. Returns the number of names renamed.
// Never fails: a stream that cannot be decoded is left as it is (the scan then still finds it).
uint64_t rename_value_names(pdf::Document& doc, std::string_view value);

}  // namespace velmora::engine::residue
