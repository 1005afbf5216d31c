// The page walk check: per-page refusal messages in page order, the document
// text and pattern-copy limits, and a real document with unreadable pages.
#include "pdf/text/page_refusals.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pdf/content/refusal.h"
#include "support/pdf_objects.h"

namespace velmora::pdf {
namespace {

using Counts = std::pair<uint64_t, uint64_t>;

// A reader over fixed per-page outcomes.
PageCountsReader reader(std::vector<std::expected<Counts, PdfRsError>> pages) {
  return [pages = std::move(pages)](uint32_t i) { return pages.at(i); };
}

const std::string kVolume =
    ": text-volume: the document's text is more than 6000000 characters, or more than 65536 characters of it are "
    "copies of pattern cells; refusing to redact";

TEST(PageRefusals, DocumentLimits) {
  EXPECT_TRUE(page_walk_refusals_over(0, reader({})).empty());
  // Exactly at the limits passes; one more character refuses at that page.
  EXPECT_TRUE(page_walk_refusals_over(2, reader({Counts{3000000, 0}, Counts{3000000, 65536}})).empty());
  EXPECT_EQ(page_walk_refusals_over(3, reader({Counts{3000000, 0}, Counts{3000001, 0}, Counts{1, 0}})),
            std::vector<std::string>{"CONTENT_UNREADABLE: page 2" + kVolume});
  // The copy sum over its limit gives the same message; later pages are not read.
  int reads = 0;
  auto counting = [&](uint32_t i) -> std::expected<Counts, PdfRsError> {
    ++reads;
    return i == 0 ? Counts{10, 65537} : Counts{1, 0};
  };
  EXPECT_EQ(page_walk_refusals_over(5, counting), std::vector<std::string>{"CONTENT_UNREADABLE: page 1" + kVolume});
  EXPECT_EQ(reads, 1);
  // Saturating sums: no wrap back under the limit.
  EXPECT_EQ(page_walk_refusals_over(2, reader({Counts{UINT64_MAX, 0}, Counts{UINT64_MAX, 0}})).size(), 1u);
}

TEST(PageRefusals, FailedPagesInPageOrder) {
  std::vector<std::expected<Counts, PdfRsError>> pages(6, Counts{5, 0});
  pages[1] = std::unexpected(walk_refusal("font-candidates: too many"));
  pages[4] = std::unexpected(PdfRsError(PdfRsError::PageOutOfRange{9, 6}));
  const auto out = page_walk_refusals_over(6, reader(pages));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "CONTENT_UNREADABLE: page 2: font-candidates: too many; refusing to redact");
  EXPECT_EQ(out[1],
            "CONTENT_UNREADABLE: page 5: the page's content does not read (page index 9 out of range (page count = "
            "6)); refusing to redact");
}

TEST(PageRefusals, RealDocument) {
  // Page 1 reads; page 2 shows text in a zero-size font; page 3's content
  // does not decode.
  const Document doc = testkit::load_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
      testkit::stream_body("", "BT (Ann Lee) Tj ET"),
      testkit::stream_body("", "BT 0 Tz (Ann Lee) Tj ET"),
      testkit::stream_body("/Filter /FlateDecode", "not deflate"),
  });
  const auto out = page_walk_refusals(doc);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("CONTENT_UNREADABLE: page 2: degenerate-text: text is shown at a size no viewer "
                                 "draws"))
      << out[0];
  EXPECT_TRUE(out[0].ends_with("; refusing to redact"));
  EXPECT_TRUE(out[1].starts_with("CONTENT_UNREADABLE: page 3: the page's content does not read (objmodel: "))
      << out[1];
}

// Seventeen entries of 65,535 or 65,536 codes each: more than the 2^20 any
// table of one font may hold, so reading stops at the cap.
std::string repeated(std::string_view entry) {
  std::string out;
  for (int k = 0; k < 17; ++k) out += std::string(entry) + "\n";
  return out;
}

TEST(PageRefusals, TextInAFontWithACappedTableRefusesItsPage) {
  // An Identity-H font (or one with an embedded CMap) showing one code; each
  // row caps one table: /W, ToUnicode, the CMap's CIDs. The same font with a
  // small table reads.
  struct Row {
    std::string name;
    std::string font_entries;    // more entries of the Type0 font
    std::string cid_entries;     // more entries of the CIDFont
    std::string stream_data;     // object 9: a ToUnicode map or an embedded CMap
    bool refused;
  };
  const std::string codespace = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  std::string wide_w;
  for (int k = 0; k < 17; ++k) wide_w += std::to_string(k * 65536) + " " + std::to_string(k * 65536 + 65534) + " 500 ";
  const std::vector<Row> rows{
      {"SmallTables", "/Encoding /Identity-H /ToUnicode 9 0 R", "/W [1 [500]]",
       codespace + "1 beginbfrange <0000> <00FF> <0041> endbfrange", false},
      {"WidthsCapped", "/Encoding /Identity-H", "/W [" + wide_w + "]", "", true},
      {"ToUnicodeCapped", "/Encoding /Identity-H /ToUnicode 9 0 R", "",
       codespace + "17 beginbfrange\n" + repeated("<0000> <FFFF> <0041>") + "endbfrange", true},
      {"CidMapCapped", "/Encoding 9 0 R", "",
       codespace + "17 begincidrange\n" + repeated("<0000> <FFFF> 0") + "endcidrange", true},
  };
  for (const Row& r : rows) {
    const Document doc = testkit::load_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        testkit::stream_body("", "BT /F1 12 Tf 72 700 Td <0001> Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Test /DescendantFonts [6 0 R] " + r.font_entries + " >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> " + r.cid_entries + " >>",
        "null",
        "null",
        testkit::stream_body("", r.stream_data),
    });
    const auto out = page_walk_refusals(doc);
    if (!r.refused) {
      EXPECT_TRUE(out.empty()) << r.name << ": " << (out.empty() ? "" : out[0]);
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << r.name;
    EXPECT_TRUE(out[0].starts_with("CONTENT_UNREADABLE: page 1: font-tables: ")) << r.name << ": " << out[0];
  }
}

TEST(PageRefusals, UnlistablePageTreeDoesNotPass) {
  // A catalog without /Pages: no page can be listed, so none was checked.
  const Document doc = testkit::load_objects({"<< /Type /Catalog >>"});
  const auto out = page_walk_refusals(doc);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("CONTENT_UNREADABLE: page 1: the page's content does not read (objmodel: ")) << out[0];
}

}  // namespace
}  // namespace velmora::pdf
