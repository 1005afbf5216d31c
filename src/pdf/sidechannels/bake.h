// Document baking: every page's visible annotation and widget appearances become page content
// (bake_page.h), then the kept links are finished, the strings of stamped annotations and of
// fields are stripped, /AcroForm and /Perms leave the catalog and what nothing references any
// more is swept. Detection, painting and the checks then see what a viewer would show.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake {

// Removed from every field and widget dictionary, tried in this order.
inline constexpr std::array<std::string_view, 21> FIELD_STRIP_KEYS = {
    "FT", "V",  "DV", "RV", "AP",     "AS", "Opt", "I",  "TI",   "AA", "A",
    "DA", "MK", "Q",  "Ff", "MaxLen", "TU", "T",   "TM", "Lock", "SV"};

// Removed from the non-widget annotations the page baker stamped or removed, in this order.
inline constexpr std::array<std::string_view, 8> ANNOT_STRIP_KEYS = {
    "AP", "AS", "Contents", "RC", "T", "Subj", "A", "AA"};

// Field-tree nodes walked before the walk stops with a note; bounds a hostile /Kids structure.
inline constexpr size_t kMaxFieldTreeNodes = 100000;

// Bakes `doc` in place and reports what it did. A document that still carries /Encrypt without a
// decryption handler is refused unchanged with the surgery error "bake: encrypted document
// (decrypt before baking)"; a document decrypted on load bakes. The first page error of
// bake_page is returned unchanged; the pages before it stay baked and the document-level steps
// do not run.
[[nodiscard]] std::expected<BakeReport, PdfRsError> bake_document(Document& doc,
                                                                  bool bake_annotations,
                                                                  bool bake_forms);

}  // namespace velmora::pdf::bake
