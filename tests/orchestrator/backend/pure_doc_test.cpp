// The borrow guard around a run's document: the page listing and the fonts it keeps between reads
// follow every edit and every replacement of the document.
#include "orchestrator/backend/pure_doc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/fontmap.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"
#include "support/pdf_objects.h"

namespace velmora::engine {
namespace {

size_t listed_pages(const BorrowCell<pdf::Document>& cell) {
  const auto read = cell.read();
  auto pages = pdf::page_list(*read);
  EXPECT_TRUE(pages);
  return pages ? pages->size() : 0;
}

// Object 2 of a one-page file is the page tree; a second page goes in as object 9.
void add_page(pdf::Document& doc) {
  pdf::Dictionary page;
  page.set("Type", testkit::name("Page"));
  page.set("Parent", pdf::Object(pdf::ObjectId{2, 0}));
  doc.objects[{9, 0}] = pdf::Object(page);
  doc.find({2, 0})->as_dict()->get("Kids")->as_array()->push_back(pdf::Object(pdf::ObjectId{9, 0}));
}

TEST(BorrowCellPages, ReadsSeeTheTreeAsTheLastEditLeftIt) {
  BorrowCell<pdf::Document> cell(testkit::load_objects(testkit::one_page_bodies("")));
  {
    const auto outer = cell.read();
    EXPECT_EQ(listed_pages(cell), 1u);  // a read inside a read answers from the same listing
    EXPECT_EQ(pdf::page_list(*outer)->size(), 1u);
  }
  add_page(*cell.write());
  EXPECT_EQ(listed_pages(cell), 2u);

  pdf::Document replacement = testkit::load_objects(testkit::one_page_bodies(""));
  cell = BorrowCell<pdf::Document>(std::move(replacement));
  EXPECT_EQ(listed_pages(cell), 1u);

  // A copy is a document of its own: its edits never reach the cell's listing, nor the other way.
  pdf::Document copy = *cell.read();
  add_page(copy);
  EXPECT_EQ(pdf::page_list(copy)->size(), 2u);
  EXPECT_EQ(listed_pages(cell), 1u);
}

// A font's parse kept between reads follows every edit of the document.
TEST(BorrowCellFonts, ReadsSeeTheFontsAsTheLastEditLeftThem) {
  BorrowCell<pdf::Document> cell(testkit::load_objects(testkit::one_page_bodies("")));
  const auto base_font = [&cell] {
    const auto read = cell.read();
    auto pages = pdf::page_list(*read);
    EXPECT_TRUE(pages && !pages->empty());
    auto map = pdf::fonts::fonts_for_page(*read, pages->front());
    EXPECT_TRUE(map && map->contains("F1"));
    return map && map->contains("F1") ? map->at("F1")->base_font : std::string();
  };
  const auto font = [](std::string_view base) {
    pdf::Dictionary f;
    f.set("Type", testkit::name("Font"));
    f.set("Subtype", testkit::name("Type1"));
    f.set("BaseFont", testkit::name(base));
    return pdf::Object(f);
  };
  // Object 9 is the font the page's resources name F1.
  {
    const auto write = cell.write();
    write->objects[{9, 0}] = font("First");
    pdf::Dictionary fonts;
    fonts.set("F1", pdf::Object(pdf::ObjectId{9, 0}));
    pdf::Dictionary resources;
    resources.set("Font", pdf::Object(fonts));
    auto pages = pdf::page_list(*write);
    ASSERT_TRUE(pages && !pages->empty());
    write->find(pages->front())->as_dict()->set("Resources", pdf::Object(resources));
  }
  EXPECT_EQ(base_font(), "First");
  EXPECT_EQ(base_font(), "First");
  cell.write()->objects[{9, 0}] = font("Second");
  EXPECT_EQ(base_font(), "Second");
}

}  // namespace
}  // namespace velmora::engine
