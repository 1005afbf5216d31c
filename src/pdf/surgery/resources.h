// Page resources before a page's content is rewritten: every page to be painted gets resources
// of its own instead of the ones it inherits through the page tree. What the rewrite then binds
// in them is left to the content surgery.
#pragma once

#include <expected>
#include <span>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::paint::resources {

// Gives each page of `pages` its own /Resources entry where it inherits one,
// so that a later edit of one page's resources cannot reach a page that is
// not being painted. Errors: the PDF layer's, for a resource holder that
// vanished or is not a dictionary.
[[nodiscard]] std::expected<void, PdfRsError> materialise_inherited_resources_for(
    Document& doc, std::span<const ObjectId> pages);

}  // namespace velmora::pdf::paint::resources
