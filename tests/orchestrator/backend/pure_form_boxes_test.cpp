// The form box harvest over built forms: which widgets of a personal field get a box of their
// own, which values are left to the cross-reference pass or refused as money, the letter-box rows
// and the split number fields, each rectangle in the page's canonical frame.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "support/pdf_builder.h"

namespace velmora::engine {
namespace {

namespace fc = core::field_classifier;

// /Ff of a comb field.
constexpr int64_t kBoxCombFlag = 16777216;

// A text field fixture over the shared one-page form (US Letter), harvested for its boxes.
class BoxForm : public backend_test::OnePageForm {
 public:
  // A text field with its widget merged in: /FT /Tx, /T (when not empty), /V (when given), /Rect,
  // /P, then `extra`.
  pdf::ObjectId text(std::string_view partial, std::optional<std::string_view> value,
                     testkit::Rect rect,
                     std::initializer_list<std::pair<std::string, pdf::Object>> extra = {}) {
    pdf::Dictionary d = widget_dict(rect);
    d.set("FT", testkit::name("Tx"));
    if (!partial.empty()) d.set("T", testkit::literal(partial));
    if (value) d.set("V", testkit::literal(*value));
    for (const auto& [key, v] : extra) d.set(key, v);
    return top(std::move(d));
  }

  // A widget annotation of the page with this rectangle (no field entries).
  pdf::Dictionary widget_dict(testkit::Rect rect) const {
    return testkit::dict_of({{"Type", testkit::name("Annot")},
                             {"Subtype", testkit::name("Widget")},
                             {"Rect", testkit::rect_array(rect)},
                             {"P", pdf::Object(page())}});
  }

  pdf::ObjectId top(pdf::Dictionary d) { return add_top(std::move(d)); }

  [[nodiscard]] std::vector<FormBoxRect> harvest() {
    auto doc = PureBackend().open_bytes_with_password(bytes(), "form", std::nullopt);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    auto rects = PureBackend().harvest_form_box_rects(*doc);
    EXPECT_TRUE(rects.has_value());
    return rects ? *rects : std::vector<FormBoxRect>{};
  }
};

// A user-space rectangle of a US Letter page in the canonical frame (y flipped about 792).
std::array<float, 4> box_canonical(testkit::Rect r) {
  return {static_cast<float>(r.x0), static_cast<float>(792 - r.y1), static_cast<float>(r.x1),
          static_cast<float>(792 - r.y0)};
}

std::string box_describe(const std::vector<FormBoxRect>& rects) {
  std::string out;
  for (const FormBoxRect& r : rects) {
    out += "(" + r.value + " kind " + std::to_string(static_cast<int>(r.kind)) + " page " +
           std::to_string(r.page) + " [" + std::to_string(r.rect[0]) + " " +
           std::to_string(r.rect[1]) + " " + std::to_string(r.rect[2]) + " " +
           std::to_string(r.rect[3]) + "]" + (r.comb ? " comb" : "") + ") ";
  }
  return out;
}

std::vector<std::string> box_values(const std::vector<FormBoxRect>& rects) {
  std::vector<std::string> values;
  for (const FormBoxRect& r : rects) values.push_back(r.value);
  return values;
}

TEST(FormBoxRectsTest, ParentValueGivesOneRecordPerWidgetKid) {
  BoxForm form;
  const pdf::ObjectId parent = form.top(testkit::dict_of({{"FT", testkit::name("Tx")},
                                                          {"T", testkit::literal("FirstName")},
                                                          {"V", testkit::literal("Jo")}}));
  const testkit::Rect left{100, 700, 200, 720};
  const testkit::Rect right{300, 650, 420, 672};
  pdf::Array kids;
  for (const testkit::Rect& r : {left, right}) {
    pdf::Dictionary widget = form.widget_dict(r);
    widget.set("Parent", pdf::Object(parent));
    kids.emplace_back(form.add(std::move(widget)));
  }
  form.dict(parent).set("Kids", pdf::Object(std::move(kids)));

  const std::vector<FormBoxRect> rects = form.harvest();
  ASSERT_EQ(rects.size(), 2U) << box_describe(rects);
  EXPECT_EQ(rects[0], (FormBoxRect{.value = "Jo",
                                   .page = 0,
                                   .rect = box_canonical(left),
                                   .comb = false,
                                   .line2_by_proximity = false,
                                   .kind = fc::FieldKind::kFirst}));
  EXPECT_EQ(rects[1].value, "Jo");
  EXPECT_EQ(rects[1].kind, fc::FieldKind::kFirst);
  EXPECT_EQ(rects[1].rect, box_canonical(right));
}

TEST(FormBoxRectsTest, MoneyPropagationAndSizeDecideWhetherAValueGetsABox) {
  struct Case {
    const char* what;
    std::string_view name;
    std::string_view value;
    bool comb;
    testkit::Rect rect;
    size_t records;
  };
  const testkit::Rect wide{100, 600, 300, 620};
  const Case cases[] = {
      // Four digits: the cross-reference pass would not search it, so the money test decides.
      {"amount in an account field", "Account number", "$12.50", false, wide, 0},
      {"amount in a comb account field", "Account number", "$1,234.56", true, wide, 0},
      {"plain amount in an account field", "Account number", "1,234.56", false, wide, 0},
      {"short account number", "Account number", "1234", false, wide, 1},
      // More than four digits: the pass paints it everywhere, unless its letters sit in cells.
      {"propagating account number", "Account number", "12345678", false, wide, 0},
      {"propagating account number in a comb", "Account number", "12345678", true, wide, 1},
      {"propagating name", "FirstName", "Anne Smith", false, wide, 0},
      {"propagating name in a comb", "FirstName", "Anne Smith", true, wide, 1},
      {"name with a word too short to search alone", "FirstName", "Jo Anne Smith", false, wide, 1},
      {"widget under half a point wide", "FirstName", "Jo", false, {100, 600, 100.4, 620}, 0},
      {"widget under half a point tall", "FirstName", "Jo", false, {100, 600, 300, 600.4}, 0},
      {"widget just over half a point", "FirstName", "Jo", false, {100, 600, 100.75, 620}, 1},
      {"state", "State", "CA", false, wide, 0},
  };
  for (const Case& c : cases) {
    BoxForm form;
    if (c.comb) {
      form.text(c.name, c.value, c.rect,
                {{"Ff", pdf::Object(kBoxCombFlag)}, {"MaxLen", pdf::Object(int64_t{12})}});
    } else {
      form.text(c.name, c.value, c.rect);
    }
    const std::vector<FormBoxRect> rects = form.harvest();
    EXPECT_EQ(rects.size(), c.records) << c.what << ": " << box_describe(rects);
    if (c.records == 1 && rects.size() == 1) {
      EXPECT_EQ(rects[0].value, c.value) << c.what;
      EXPECT_EQ(rects[0].comb, c.comb) << c.what;
      EXPECT_EQ(rects[0].rect, box_canonical(c.rect)) << c.what;
    }
  }
}

// Five letter boxes 12 points wide with 2-point gaps at y 600, "First name" printed to the left
// of the first: only the first box reads the caption, the row gives the others its kind.
std::vector<FormBoxRect> box_letter_row(std::string_view letters, double widen_third = 1.0) {
  BoxForm form;
  form.caption(40, 603, "First name");
  double x = 100;
  for (size_t i = 0; i < 5; ++i) {
    const double width = i == 2 ? 12 * widen_third : 12;
    const std::optional<std::string_view> value =
        i < letters.size() ? std::optional(letters.substr(i, 1)) : std::nullopt;
    form.text("f1_0" + std::to_string(i + 1), value, {x, 600, x + width, 614});
    x += width + 2;
  }
  return form.harvest();
}

TEST(FormBoxRectsTest, LetterBoxesUnderANameCaptionGetOneRecordEach) {
  // The first box's own caption makes it a first-name widget; the row then adds every filled box.
  std::vector<FormBoxRect> rects = box_letter_row("ALICE");
  EXPECT_EQ(box_values(rects), (std::vector<std::string>{"A", "A", "L", "I", "C", "E"}))
      << box_describe(rects);
  for (const FormBoxRect& r : rects) EXPECT_EQ(r.kind, fc::FieldKind::kFirst);
  if (rects.size() == 6) {
    for (size_t i = 0; i < 5; ++i) {
      const double x = 100 + 14 * static_cast<double>(i);
      EXPECT_EQ(rects[i + 1].rect, box_canonical({x, 600, x + 12, 614})) << i;
    }
  }

  // All five boxes are marked, only the filled one is painted.
  EXPECT_EQ(box_values(box_letter_row("")), (std::vector<std::string>{}));
  rects = box_letter_row("A");
  EXPECT_EQ(box_values(rects), (std::vector<std::string>{"A", "A"})) << box_describe(rects);

  // A third box 50 per cent wider ends the run after the second.
  rects = box_letter_row("ALICE", 1.5);
  EXPECT_EQ(box_values(rects), (std::vector<std::string>{"A", "A", "L"})) << box_describe(rects);
}

TEST(FormBoxRectsTest, LetterBoxWithoutCaptionOfItsOwnIsFoundThroughItsRow) {
  BoxForm form;
  form.caption(40, 603, "First name");
  for (size_t i = 0; i < 5; ++i) {
    const double x = 100 + 14 * static_cast<double>(i);
    form.text("f1_0" + std::to_string(i + 1),
              i == 2 ? std::optional<std::string_view>("L") : std::nullopt, {x, 600, x + 12, 614});
  }
  const std::vector<FormBoxRect> rects = form.harvest();
  ASSERT_EQ(rects.size(), 1U) << box_describe(rects);
  EXPECT_EQ(rects[0].value, "L");
  EXPECT_EQ(rects[0].kind, fc::FieldKind::kFirst);
  EXPECT_EQ(rects[0].rect, box_canonical({128, 600, 140, 614}));
}

TEST(FormBoxRectsTest, SplitSocialSecurityNumberGivesOneRecordPerBox) {
  // The 3/2/4 boxes of one number: the four-digit box alone would read as a last-four field, the
  // run of nine characters makes it a piece of the number. No piece holds enough digits for the
  // cross-reference pass to find it elsewhere, so each box must be painted whether the fields say
  // what they hold (/TU) or only the printed caption above them does.
  struct Piece {
    std::string_view name;
    std::string_view value;
    testkit::Rect rect;
    int64_t max_len;
  };
  const Piece pieces[] = {{"f1_04", "123", {100, 600, 136, 616}, 3},
                          {"f1_05", "45", {146, 600, 170, 616}, 2},
                          {"f1_06", "6789", {180, 600, 228, 616}, 4}};
  for (const bool alternate_name : {true, false}) {
    SCOPED_TRACE(alternate_name ? "named by /TU" : "named by the caption only");
    BoxForm form;
    form.caption(100, 640, "Your social security number");
    for (const Piece& p : pieces) {
      if (alternate_name) {
        form.text(p.name, p.value, p.rect,
                  {{"MaxLen", pdf::Object(p.max_len)},
                   {"TU", testkit::literal("Your social security number")}});
      } else {
        form.text(p.name, p.value, p.rect, {{"MaxLen", pdf::Object(p.max_len)}});
      }
    }
    const std::vector<FormBoxRect> rects = form.harvest();
    ASSERT_EQ(rects.size(), 3U) << box_describe(rects);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rects[i].value, pieces[i].value);
      EXPECT_EQ(rects[i].kind, fc::FieldKind::kSsn);
      EXPECT_EQ(rects[i].rect, box_canonical(pieces[i].rect));
    }
  }
}

TEST(FormBoxRectsTest, NoFormGivesNothingAndAKidsLoopEnds) {
  EXPECT_TRUE(BoxForm().harvest().empty());

  // Every level lists the next node twice: walked as a tree that is 2^64 visits.
  BoxForm form;
  const pdf::ObjectId root = form.text("FirstName", "Jo", {100, 600, 200, 620});
  pdf::ObjectId level = root;
  for (int i = 0; i < 70; ++i) {
    pdf::Dictionary kid = form.widget_dict({100, 500, 200, 520});
    kid.set("Parent", pdf::Object(level));
    const pdf::ObjectId id = form.add(std::move(kid));
    form.dict(level).set("Kids", pdf::Object(pdf::Array{pdf::Object(id), pdf::Object(id)}));
    level = id;
  }
  const std::vector<FormBoxRect> rects = form.harvest();
  // The field and one record for each of the 64 levels of kids the walk descends to.
  EXPECT_EQ(rects.size(), 65U);
}

}  // namespace
}  // namespace velmora::engine
