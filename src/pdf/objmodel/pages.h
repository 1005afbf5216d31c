// The page list of a loaded document: a bounded walk of the page tree, the
// inherited page attributes and the content streams a page names. Reading
// and changing what the pages draw is left to the content layer.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/objmodel/doc_memo.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf {

// Page tree nesting beyond this is refused ("limit:page-tree-depth"). pdfium
// stops at 1024 levels; real trees are a handful deep (balanced trees of a
// 100,000-page file are about 6 levels).
inline constexpr size_t kMaxPageTreeDepth = 1024;

// The page objects in page order (page 1 first), from the catalog's /Pages.
// A node is a leaf when its /Type is /Page, or when it has no /Type and no
// /Kids; every other node must carry a /Kids array of references. A leaf
// listed more than once is a page at each place (the same id repeats; see
// make_repeated_pages_distinct). Errors: kCorrupt when the trailer has no
// /Root reference to a dictionary, the catalog has no /Pages, a node is not
// a dictionary, /Kids is not an array, a kid is not a reference, a /Pages
// node is its own ancestor ("page tree loops back to object {} {}") or is
// reached twice otherwise, a shared subtree ("page tree reaches object {}
// {} twice"); kNotFound ("object ID {} {} not found") for a kid that names
// a missing object; kLimit when the tree is deeper than kMaxPageTreeDepth.
[[nodiscard]] std::expected<std::vector<ObjectId>, ObjError> page_list(const Document& doc);
// The same, always from the tree as it is now: no memo in use answers (see
// PageListUse). For a check that the tree stayed what a memo says.
[[nodiscard]] std::expected<std::vector<ObjectId>, ObjError> page_list_afresh(const Document& doc);

// One listing of a document's pages kept between calls of page_list, for a
// holder that sees every change of the document: it calls drop() before each.
class PageListMemo {
 public:
  void drop() { listed_.reset(); }

 private:
  friend std::expected<std::vector<ObjectId>, ObjError> page_list(const Document& doc);
  std::optional<std::expected<std::vector<ObjectId>, ObjError>> listed_;
};

// While a PageListUse for `doc` lives on this thread, page_list(doc) answers
// from its memo, listing the tree into it when it holds nothing: a document
// read page by page then walks its tree once instead of once per page. The
// promises and the order of uses are DocMemoUse's.
using PageListUse = DocMemoUse<PageListMemo>;

// Gives every repeated listing of a page after its first a page object of
// its own, as qpdf does: a copy of the page dictionary (sharing what it
// refers to) with /Parent set to the node that lists it, at a fresh number,
// and that /Kids element pointed at it. Afterwards page_list names distinct
// objects, so that editing, reverting or pruning one page never changes
// another. Returns the number of copies made; the errors of page_list, and
// kLimit when no object number is left (the pages copied so far stay).
[[nodiscard]] std::expected<size_t, ObjError> make_repeated_pages_distinct(Document& doc);

// The page attributes that a page inherits from its ancestors when it does
// not set them itself.
enum class InheritedKey { kResources, kMediaBox, kCropBox, kRotate };

// The value of `key` on the page or, failing that, on the nearest ancestor
// along /Parent that has it, with one reference followed. Returns borrowed,
// or nullptr when no node up to the root sets it (or the page is missing).
// The walk stops at a /Parent loop and after kMaxPageTreeDepth steps.
[[nodiscard]] const Object* inherited_attribute(const Document& doc, ObjectId page,
                                                InheritedKey key);

// The content streams the page's /Contents names, in drawing order: a
// reference to a stream gives itself, a reference to an array (or a direct
// array) gives its reference elements. Non-reference elements are skipped;
// whether each id resolves to a stream is the caller's check. Empty when the
// page has no /Contents or is missing.
[[nodiscard]] std::vector<ObjectId> page_contents(const Document& doc, ObjectId page);

}  // namespace velmora::pdf
