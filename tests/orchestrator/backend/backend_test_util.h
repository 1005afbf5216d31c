// What the backend's operation tests share: opening a fixture's bytes as a PureDoc, and a
// one-page form built by hand for the form harvests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "support/pdf_builder.h"

namespace velmora::engine::backend_test {

// The document opened from `bytes` without a password, under `name`; a failed open is a test
// failure that names the error and hands back an empty document, so the test goes on to fail on
// what it reads instead of stopping at the open.
[[nodiscard]] inline PureDoc open_or_empty(std::string_view bytes, std::string_view name) {
  auto doc = PureBackend().open_bytes_with_password(bytes, name, std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

// A one-page form built by hand: field objects are added in order, the top-level ones listed in
// /AcroForm /Fields, page text is drawn in Helvetica 10 as /F1. The field dictionaries themselves
// are each test's own.
class OnePageForm {
 public:
  OnePageForm() {
    builder_.add_page();
    builder_.font("F1");
    const pdf::Dictionary* page = &builder_.page_dict();
    for (const auto& [id, obj] : builder_.document().objects) {
      if (obj.as_dict() == page) page_ = id;
    }
    if (!page_) ADD_FAILURE() << "page not found";
  }

  // An object of the form that no /Fields entry lists (a kid, a widget).
  pdf::ObjectId add(pdf::Dictionary d) { return builder_.add_object(pdf::Object(std::move(d))); }
  // A top-level field, listed in /Fields after those added before it.
  pdf::ObjectId add_top(pdf::Dictionary d) {
    const pdf::ObjectId id = add(std::move(d));
    fields_.emplace_back(id);
    return id;
  }
  pdf::Dictionary& dict(pdf::ObjectId id) { return *builder_.document().objects.at(id).as_dict(); }

  // Page text at (x, y) in user space (origin bottom-left).
  void caption(double x, double y, std::string_view text) {
    builder_.content("BT /F1 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" +
                     std::string(text) + ") Tj ET");
  }

  // The file, its catalog's /AcroForm listing the top-level fields.
  [[nodiscard]] std::string bytes() {
    builder_.catalog().set("AcroForm",
                           pdf::Object(testkit::dict_of({{"Fields", pdf::Object(fields_)}})));
    return builder_.build();
  }

  [[nodiscard]] pdf::ObjectId page() const { return page_.value_or(pdf::ObjectId{}); }
  testkit::PdfBuilder& builder() { return builder_; }

 private:
  testkit::PdfBuilder builder_;
  std::optional<pdf::ObjectId> page_;
  pdf::Array fields_;
};

}  // namespace velmora::engine::backend_test
