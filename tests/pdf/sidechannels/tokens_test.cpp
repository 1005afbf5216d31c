// Replacement tokens: the font resource names and where they go, the text
// matrix on plain pages, where the token stream is attached, the sealing of
// old content that would move or hide the token, and (through pdftotext and
// pdftoppm) a token drawn at a bar's centre landing inside the bar on pages
// with crop boxes, shifted media boxes, /UserUnit and a rotation.
#include "pdf/sidechannels/tokens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/writer.h"
#include "pdf/text/pagectm.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::bake::tokens {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::number;
using testkit::ref;

constexpr std::array<float, 3> kBlack{0, 0, 0};

struct TokenTestPage {
  Document doc;
  ObjectId page;
};

TokenTestPage token_test_page(std::string_view content, testkit::Rect media = {}) {
  testkit::PdfBuilder b;
  b.add_page(media).content(content);
  TokenTestPage t{b.finish(), {}};
  t.page = *pagectm::page_id(t.doc, 0);
  return t;
}

Dictionary& token_page_dict(TokenTestPage& t) { return *t.doc.find(t.page)->as_dict(); }

const Dictionary* token_font_map(const Document& doc, const Dictionary& page) {
  const Object* res = page.get("Resources");
  const Dictionary* r = res->is_ref() ? doc.find(*res->as_ref())->as_dict() : res->as_dict();
  const Object* f = r->get("Font");
  return f->is_ref() ? doc.find(*f->as_ref())->as_dict() : f->as_dict();
}

TEST(EnsureTokenFontTest, FreshNamesAndOneFontObjectPerCall) {
  TokenTestPage t = token_test_page("");
  const size_t before = t.doc.objects.size();
  auto first = ensure_token_font(t.doc, t.page);
  auto second = ensure_token_font(t.doc, t.page);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "RdTk0");
  EXPECT_EQ(*second, "RdTk1");
  EXPECT_EQ(t.doc.objects.size(), before + 2);
  const Dictionary* fonts = token_font_map(t.doc, token_page_dict(t));
  const Object* f0 = fonts->get("RdTk0");
  ASSERT_TRUE(f0 && f0->is_ref());
  EXPECT_NE(*f0, *fonts->get("RdTk1"));
  const Dictionary* font = t.doc.find(*f0->as_ref())->as_dict();
  EXPECT_EQ(font->get_name("BaseFont"), "Helvetica");
  EXPECT_EQ(font->get_name("Encoding"), "WinAnsiEncoding");
}

TEST(EnsureTokenFontTest, InheritedResourcesAreCopiedToThePage) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  Document doc = b.finish();
  ObjectId page = *pagectm::page_id(doc, 0);
  Dictionary* pd = doc.find(page)->as_dict();
  Object res = *pd->get("Resources");
  pd->remove("Resources");
  Dictionary* tree = doc.find(*pd->get("Parent")->as_ref())->as_dict();
  tree->set("Resources", res);
  const Dictionary tree_before = *tree;
  auto font = ensure_token_font(doc, page);
  ASSERT_TRUE(font);
  EXPECT_EQ(*font, "RdTk0");
  const Dictionary* fonts = token_font_map(doc, *doc.find(page)->as_dict());
  EXPECT_TRUE(fonts->contains("F1"));
  EXPECT_TRUE(fonts->contains("RdTk0"));
  EXPECT_EQ(*doc.find(*doc.find(page)->as_dict()->get("Parent")->as_ref())->as_dict(), tree_before);
  // A page whose fonts already hold RdTk0 gets RdTk1.
  EXPECT_EQ(ensure_token_font(doc, page).value_or(""), "RdTk1");
}

TEST(EnsureTokenFontTest, Refusals) {
  struct Case {
    std::string_view what;
    Object resources;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"resources stream", ref(90), "page /Resources not a dictionary"},
      {"dangling /Font", Object(dict_of({{"Font", ref(77)}})), "/Font reference dangling"},
      // The number a new object would take: the font must not become its own /Font map.
      {"dangling /Font one past the last object", Object(dict_of({{"Font", ref(92)}})),
       "/Font reference dangling"},
      {"/Font a number", Object(dict_of({{"Font", ref(91)}})), "/Font not a dictionary"},
  };
  for (const Case& c : cases) {
    TokenTestPage t = token_test_page("");
    t.doc.objects[{90, 0}] = Object(Stream{});
    t.doc.objects[{91, 0}] = number(3);
    ASSERT_EQ(t.doc.max_object_number(), 91U);
    token_page_dict(t).set("Resources", c.resources);
    auto r = ensure_token_font(t.doc, t.page);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), fmt::format("page object missing required field: {}", c.message));
  }
  TokenTestPage t = token_test_page("");
  t.doc.objects[t.page] = number(1);
  EXPECT_EQ(ensure_token_font(t.doc, t.page).error().text(),
            "page object missing required field: page object is not a dictionary");
}

std::string token_stream_text(const Document& doc, const Object& ref_to_stream) {
  return doc.find(*ref_to_stream.as_ref())->as_stream()->data;
}

TEST(AppendTokenTextTest, NothingDrawnForEmptySizeOrNonFiniteInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string_view text;
    float x, y, size;
  };
  for (const Case& c : {Case{"", 72, 100, 10}, Case{"T", 72, 100, 0}, Case{"T", 72, 100, -1},
                        Case{"T", nan, 100, 10}, Case{"T", 72, inf, 10}, Case{"T", 72, 100, inf},
                        Case{"T", 72, 100, nan}}) {
    TokenTestPage t = token_test_page("q Q");
    const Document before = t.doc;
    auto r =
        append_token_text(t.doc, t.page, "RdTk0", 0, kBlack, c.text, 612, 792, c.x, c.y, c.size);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(t.doc.objects, before.objects);
  }
}

// On a Letter page at the origin the matrix is the one the planner's frame
// implies: [1 0 0 1 x 792-y] upright, and the quarter turns of a turned page.
TEST(AppendTokenTextTest, MatrixOnAPlainPage) {
  struct Case {
    int32_t rotation;
    std::string_view tm;
  };
  const std::vector<Case> cases = {
      {0, "1 0 0 1 72 692 Tm"},     {45, "1 0 0 1 72 692 Tm"},     {90, "0 1 -1 0 100 72 Tm"},
      {100, "0 1 -1 0 100 72 Tm"},  {180, "-1 0 0 -1 540 100 Tm"}, {270, "0 -1 1 0 512 720 Tm"},
      {-90, "0 -1 1 0 512 720 Tm"}, {-450, "0 -1 1 0 512 720 Tm"},
  };
  for (const Case& c : cases) {
    TokenTestPage t = token_test_page("q Q");
    ASSERT_TRUE(append_token_text(t.doc, t.page, "RdTk0", c.rotation, {1, 0.5F, 0},
                                  "Zo\xC3\xAB\xE2\x86\x92", 612, 792, 72, 100, 10)
                    .value_or(false));
    const Array& list = *token_page_dict(t).get("Contents")->as_array();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(token_stream_text(t.doc, list[1]),
              fmt::format("q\n1 0.5 0 rg\nBT\n0 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n/RdTk0 10 "
                          "Tf\n{}\n(Zo\xEB?) Tj\nET\nQ\n",
                          c.tm))
        << c.rotation;
  }
}

TEST(AppendTokenTextTest, AttachedAfterThePageContent) {
  // Balanced content needs no seal, so the lists show only the token.
  TokenTestPage t = token_test_page("q Q");
  t.doc.objects[{80, 0}] = Object(Stream{Dictionary{}, "q Q"});
  t.doc.objects[{81, 0}] = Object(Stream{Dictionary{}, "q 0 g Q"});
  t.doc.objects[{82, 0}] = Object(Array{ref(80), ref(81)});
  struct Case {
    std::string_view what;
    Object contents;
  };
  const std::vector<Case> cases = {
      {"direct array", Object(Array{ref(80), ref(81)})},
      {"stream reference", ref(80)},
      {"shared array", ref(82)},
      {"direct stream", Object(Stream{Dictionary{}, "q Q"})},
      {"missing", Object(Null{})},
  };
  for (const Case& c : cases) {
    TokenTestPage p = t;
    if (c.contents.is_null()) {
      token_page_dict(p).remove("Contents");
    } else {
      token_page_dict(p).set("Contents", c.contents);
    }
    ASSERT_TRUE(append_token_text(p.doc, p.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100, 10)
                    .value_or(false))
        << c.what;
    const ObjectId token{p.doc.max_object_number(), 0};
    const Object& now = *token_page_dict(p).get("Contents");
    if (c.what == "direct array") {
      EXPECT_EQ(now, Object(Array{ref(80), ref(81), Object(token)}));
    }
    if (c.what == "stream reference") {
      EXPECT_EQ(now, Object(Array{ref(80), Object(token)}));
    }
    if (c.what == "shared array") {
      EXPECT_EQ(now, ref(82));
      EXPECT_EQ(*p.doc.find({82, 0}), Object(Array{ref(80), ref(81), Object(token)}));
    }
    if (c.what == "direct stream") {
      ASSERT_TRUE(now.is_array() && now.as_array()->size() == 2) << c.what;
      EXPECT_EQ(p.doc.find(*(*now.as_array())[0].as_ref())->as_stream()->data, "q Q");
      EXPECT_TRUE(token_stream_text(p.doc, (*now.as_array())[1]).ends_with(") Tj\nET\nQ\n"));
    }
    if (c.what == "missing") {
      EXPECT_EQ(now, Object(token));
    }
  }
  TokenTestPage bad = t;
  token_page_dict(bad).set("Contents", ref(83));
  EXPECT_EQ(append_token_text(bad.doc, bad.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100, 10)
                .error()
                .text(),
            "page object missing required field: /Contents reference dangling");
  bad.doc.objects[{83, 0}] = number(4);
  EXPECT_EQ(append_token_text(bad.doc, bad.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100, 10)
                .error()
                .text(),
            "page object missing required field: /Contents reference invalid");
}

// Content that leaves a q open, pops below its start or changes the state at
// its top level is sealed between q and Q once; later tokens find it sealed.
TEST(AppendTokenTextTest, SealsContentThatWouldReachTheToken) {
  struct Case {
    std::string_view content;
    std::string_view prefix;  // the stream put in front; empty for none
    std::string_view close;   // what the token stream starts with before its own q
  };
  const std::vector<Case> cases = {
      {"q 1 0 0 RG Q", "", ""},    {"2 0 0 2 0 0 cm", "q\n", "Q\n"}, {"BT 3 Tr ET", "q\n", "Q\n"},
      {"q q", "q\n", "Q\nQ\nQ\n"}, {"Q q", "q\nq\n", "Q\nQ\n"},      {"q Q Q", "q\nq\n", "Q\n"},
  };
  for (const Case& c : cases) {
    TokenTestPage t = token_test_page(c.content);
    const Object old = *token_page_dict(t).get("Contents");
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(append_token_text(t.doc, t.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100, 10)
                      .value_or(false));
    }
    const Array& list = *token_page_dict(t).get("Contents")->as_array();
    const size_t with_prefix = c.prefix.empty() ? 0 : 1;
    ASSERT_EQ(list.size(), 3 + with_prefix) << c.content;
    if (with_prefix == 1) {
      EXPECT_EQ(token_stream_text(t.doc, list[0]), c.prefix) << c.content;
    }
    EXPECT_EQ(list[with_prefix], old);
    EXPECT_TRUE(token_stream_text(t.doc, list[with_prefix + 1])
                    .starts_with(fmt::format("{}q\n0 0 0 rg", c.close)))
        << c.content;
    EXPECT_TRUE(token_stream_text(t.doc, list[with_prefix + 2]).starts_with("q\n0 0 0 rg"))
        << c.content;
    // The whole page now never pops below its start and ends where it began.
    auto page = content_for_page(t.doc, t.page);
    ASSERT_TRUE(page);
    auto ops = decode_content_hardened(page->bytes);
    ASSERT_TRUE(ops);
    int depth = 0;
    for (const ContentOp& op : *ops) {
      depth += op.op == "q" ? 1 : op.op == "Q" ? -1 : 0;
      ASSERT_GE(depth, 0) << c.content;
    }
    EXPECT_EQ(depth, 0) << c.content;
  }
}

// Many tokens on one page read its content once: the first token seals it,
// the later ones find the page ending with the token drawn before them. Content
// added after that token is read (and sealed) again.
TEST(AppendTokenTextTest, ManyTokensReadThePageContentOnce) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "0 g 1 1 1 1 re f\n";
  TokenTestPage t = token_test_page(content);
  const uint64_t before = decoded_bytes();
  constexpr int kTokens = 50;
  for (int i = 0; i < kTokens; ++i) {
    ASSERT_TRUE(append_token_text(t.doc, t.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100 + i, 10)
                    .value_or(false));
  }
  EXPECT_LT(decoded_bytes() - before, 3 * content.size());
  Array& list = *token_page_dict(t).get("Contents")->as_array();
  EXPECT_EQ(list.size(), 2U + kTokens);  // prefix, content, tokens
  t.doc.objects[{500, 0}] = Object(Stream{Dictionary{}, "5 0 0 5 0 0 cm"});
  list.emplace_back(ObjectId{500, 0});
  ASSERT_TRUE(append_token_text(t.doc, t.page, "RdTk0", 0, kBlack, "T", 612, 792, 72, 100, 10)
                  .value_or(false));
  const Array& after = *token_page_dict(t).get("Contents")->as_array();
  EXPECT_EQ(after.size(), 2U + kTokens + 2 + 1);  // a second prefix in front
  EXPECT_EQ(token_stream_text(t.doc, after[0]), "q\n");
  EXPECT_TRUE(token_stream_text(t.doc, after.back()).starts_with("Q\nq\n"));
}

using OracleWord = testkit::BboxWord;

// pdftotext -bbox's page width plus height (it gives them unturned) and its words.
std::pair<double, std::vector<OracleWord>> token_bbox_words(const std::string& bbox) {
  std::vector<testkit::BboxPage> pages = testkit::parse_bbox_html(bbox);
  if (pages.empty()) return {};
  return {pages.front().width + pages.front().height, std::move(pages.front().words)};
}

// Bars on pages boxed in every way a frame allows: a white token drawn at the
// bar's centre is read back inside the bar and shows as white ink on it.
TEST(AppendTokenTextTest, TokenLandsInsideItsBarOnBoxedPages) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  struct Case {
    std::string_view what;
    testkit::Rect media;
    std::optional<testkit::Rect> crop;
    double user_unit;
    int rotate;
    std::string_view after_bar;  // content left behind after the bar is drawn
  };
  const std::vector<Case> cases = {
      {"crop box", {}, testkit::Rect{100, 100, 500, 700}, 0, 0, ""},
      {"user unit 2", {}, std::nullopt, 2, 0, ""},
      {"media box off the origin", {50, 60, 662, 852}, std::nullopt, 0, 0, ""},
      {"crop box and /Rotate 90", {}, testkit::Rect{100, 100, 500, 700}, 0, 90, ""},
      {"open q, bare cm, Tr 3, Tz",
       {},
       testkit::Rect{100, 100, 500, 700},
       0,
       0,
       "2 0 0 2 0 0 cm BT 3 Tr 50 Tz 9 Tc ET q 1 0 0 1 30 30 cm"},
  };
  // The bar in user space, inside every visible area above.
  const testkit::Rect bar{200, 300, 400, 340};
  for (const Case& c : cases) {
    testkit::PdfBuilder b;
    b.add_page(c.media);
    if (c.crop) b.crop_box(*c.crop);
    if (c.rotate != 0) b.rotate(c.rotate);
    if (c.user_unit != 0) b.page_dict().set("UserUnit", testkit::number(c.user_unit));
    b.content(fmt::format("0 0 0 rg {} {} {} {} re f {}", bar.x0, bar.y0, bar.x1 - bar.x0,
                          bar.y1 - bar.y0, c.after_bar));
    Document doc = b.finish();
    const ObjectId page = *pagectm::page_id(doc, 0);
    const pagectm::PageFrame frame = *pagectm::page_frame(doc, 0);
    double cx0 = 1e9, cy0 = 1e9, cx1 = -1e9, cy1 = -1e9;
    for (auto [ux, uy] :
         {std::pair{bar.x0, bar.y0}, {bar.x1, bar.y0}, {bar.x0, bar.y1}, {bar.x1, bar.y1}}) {
      auto [x, y] = frame.ctm.apply(ux, uy);
      cx0 = std::min(cx0, x), cy0 = std::min(cy0, y), cx1 = std::max(cx1, x),
      cy1 = std::max(cy1, y);
    }
    // A token 10 points high whose box is centred on the bar's centre.
    const float size = 10;
    const auto x = static_cast<float>((cx0 + cx1) / 2 - 12);
    const auto y = static_cast<float>((cy0 + cy1) / 2 + 3.5);
    auto font = ensure_token_font(doc, page);
    ASSERT_TRUE(font) << c.what;
    ASSERT_TRUE(append_token_text(doc, page, *font, static_cast<int32_t>(frame.rotation), {1, 1, 1},
                                  "TOK", 612, 792, x, y, size)
                    .value_or(false))
        << c.what;
    auto bytes = write_document(doc);
    ASSERT_TRUE(bytes) << c.what;
    const auto file = testkit::write_temp_file(bytes->bytes);
    std::string check;
    EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << c.what << check;
    const testkit::ToolRun run =
        testkit::run_tool("pdftotext -cropbox -bbox " + testkit::shell_quote(file.string()) + " -");
    ASSERT_TRUE(run.ok()) << c.what;
    auto [extent, words] = token_bbox_words(run.output);
    auto tok = std::find_if(words.begin(), words.end(),
                            [](const OracleWord& w) { return w.text == "TOK"; });
    ASSERT_NE(tok, words.end()) << c.what << run.output;
    // pdftotext measures in the displayed box's points without /UserUnit; scale the frame's numbers
    // to them.
    const double k = extent / (frame.x1 + frame.y1);
    EXPECT_GE(tok->x0, cx0 * k - 0.5) << c.what;
    EXPECT_LE(tok->x1, cx1 * k + 0.5) << c.what;
    EXPECT_GE(tok->y0, cy0 * k - 0.5) << c.what;
    EXPECT_LE(tok->y1, cy1 * k + 0.5) << c.what;
    // And it shows: white ink on the black bar (Tr 3 would leave the bar black).
    auto raster = testkit::render_pdftoppm(file.string(), "-r 144 -gray");
    ASSERT_TRUE(raster) << c.what;
    const double rk = raster->width / frame.x1;
    int white = 0;
    for (int py = static_cast<int>(cy0 * rk) + 2; py < static_cast<int>(cy1 * rk) - 2; ++py) {
      for (int px = static_cast<int>(cx0 * rk) + 2; px < static_cast<int>(cx1 * rk) - 2; ++px) {
        white += raster->at(px, py) > 200 ? 1 : 0;
      }
    }
    EXPECT_GT(white, 10) << c.what;
  }
}

}  // namespace
}  // namespace velmora::pdf::bake::tokens
