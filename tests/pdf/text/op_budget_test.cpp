// The one operator budget every reader of a page's content parses under:
// each reader stops one operation past kMaxWalkOps and refuses the same
// way, and a check that runs several readers over a page parses it once.
// The hostile page and form hold 10 million operations (a q Q run); what a
// reader parsed is read from the parser's per-thread operation count.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/contentcheck.h"
#include "pdf/content/refusal.h"
#include "pdf/text/drawings_events.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/scanned_probe.h"
#include "pdf/text/stext_page.h"
#include "pdf/text/textvis.h"
#include "pdf/text/textvis_blank.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

using testkit::PdfBuilder;

// Operations of the hostile streams: a quarter past the budget, so a
// reader that parses them whole is told from one that stops at the cap.
constexpr uint64_t kHostileOps = kMaxWalkOps / 4 * 5;

// `ops` operations as alternating q and Q.
std::string q_run(uint64_t ops) {
  std::string out;
  out.reserve(ops * 2);
  for (uint64_t i = 0; i < ops; i += 2) out += "q Q ";
  return out;
}

const std::string& hostile_run() {
  static const std::string run = q_run(kHostileOps);
  return run;
}

// Operations the content parser reads on this thread while `read` runs.
template <typename Read>
uint64_t ops_parsed_by(Read&& read) {
  const uint64_t before = content_ops_parsed_on_thread();
  read();
  return content_ops_parsed_on_thread() - before;
}

// What every reader refuses a page past the budget with.
std::string budget_refusal_text() { return operator_budget_refusal().text(); }

// The parse stops one past the budget; a reader may also see the few
// operations of the page around the hostile stream.
constexpr uint64_t kParsedAtMost = kMaxWalkOps + 16;

Document hostile_page(int rotate = 0) {
  PdfBuilder b;
  b.add_page();
  if (rotate != 0) b.rotate(rotate);
  b.content(hostile_run());
  return b.finish();
}

// A one-operation page drawing a form of kHostileOps operations.
Document hostile_form() {
  PdfBuilder b;
  b.add_page();
  b.form_xobject("X", {0, 0, 10, 10}, hostile_run());
  b.content("/X Do");
  return b.finish();
}

TEST(OperatorBudget, DecodeAndDropCheckStopAtTheCap) {
  uint64_t parsed = ops_parsed_by([] {
    auto ops = decode_content_hardened(hostile_run());
    ASSERT_FALSE(ops.has_value());
    EXPECT_EQ(ops.error().text(), budget_refusal_text());
  });
  EXPECT_LE(parsed, kMaxWalkOps + 1);

  parsed =
      ops_parsed_by([] { EXPECT_EQ(content_drop_check(hostile_run()), budget_refusal_text()); });
  EXPECT_LE(parsed, kMaxWalkOps + 1);
}

// Every reader keeps one saved state per open q: a stream that saves more than 65536 states
// without restoring them is refused by the decode itself, whichever reader asks; as deep a
// nesting that is restored again passes.
TEST(OperatorBudget, GraphicsStatesSavedPastTheDepthLimitAreRefused) {
  std::string deep;
  for (int i = 0; i < 65537; ++i) deep += "q ";
  auto refused = decode_content_hardened(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("CONTENT_UNREADABLE: limit:graphics-state-depth: "), std::string::npos)
      << refused.error().text();
  std::string balanced;
  for (int i = 0; i < 65536; ++i) balanced += "q ";
  for (int i = 0; i < 65536; ++i) balanced += "Q ";
  balanced += deep;  // saved again after the restores: the depth, not the count, is bounded
  balanced.resize(balanced.size() - 2);
  auto passed = decode_content_hardened(balanced);
  ASSERT_TRUE(passed.has_value()) << passed.error().text();
  EXPECT_EQ(passed->size(), 65536u * 2 + 65536u);
}

// The readability check judges the form through the drop check: past the
// budget the form is recorded with the budget refusal, not passed as sound.
TEST(OperatorBudget, ReadabilityCheckRecordsAFormPastTheCap) {
  const Document doc = hostile_form();
  std::vector<contentcheck::Unreadable> records;
  const uint64_t parsed = ops_parsed_by([&] { records = contentcheck::walk(doc); });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].class_name, contentcheck::kFormXObject);
  EXPECT_EQ(records[0].detail, budget_refusal_text());
  EXPECT_LE(parsed, kParsedAtMost);
}

// The walk asks the text oracle about the form before entering it; the
// oracle reads under the same budget and the walk refuses.
TEST(OperatorBudget, WalkAndTextOracleStopAtTheCap) {
  const Document doc = hostile_form();
  const uint64_t parsed = ops_parsed_by([&] {
    auto items = stext::read_page_items_counted(doc, 0);
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().text(), budget_refusal_text());
  });
  EXPECT_LE(parsed, kParsedAtMost);
}

// One entry that reads the whole page: its error text (or blanking's
// label), none when it succeeds.
struct PageReader {
  const char* name;
  std::optional<std::string> (*read)(Document& doc);
  bool labelled;  // blanking reports a label, not the refusal's text
};

template <typename Result>
std::optional<std::string> error_of(const Result& r) {
  if (r) return std::nullopt;
  if constexpr (std::is_same_v<typename Result::error_type, std::string_view>) {
    return std::string(r.error());
  } else {
    return r.error().text();
  }
}

const PageReader kPageReaders[] = {
    {"visibility", [](Document& d) { return error_of(textvis::page_text_vis(d, 0)); }, false},
    {"rotation_bake", [](Document& d) { return error_of(pagectm::flatten_page_rotation(d, 0)); },
     false},
    {"scanned_probe", [](Document& d) { return error_of(stext::scanned_probe_counts(d, 0)); },
     false},
    {"blanking",
     [](Document& d) {
       const std::vector<std::string> needles{"secret"};
       return error_of(textvis::blank_in_page_any(d, 0, std::nullopt, needles, 'x'));
     },
     true},
    {"emptying", [](Document& d) { return error_of(textvis::empty_ops_any(d, 0, {0})); }, true},
};

class PageReaderBudget : public ::testing::TestWithParam<PageReader> {};

// On a page past the budget: the refusal (or the decode label) after a
// parse that ends at the cap, once for the whole entry.
TEST_P(PageReaderBudget, RefusesAtTheCap) {
  Document doc = hostile_page(90);
  std::optional<std::string> error;
  const uint64_t parsed = ops_parsed_by([&] { error = GetParam().read(doc); });
  EXPECT_EQ(error,
            GetParam().labelled ? std::string(textvis::label::kDecode) : budget_refusal_text());
  EXPECT_LE(parsed, kParsedAtMost);
}

INSTANTIATE_TEST_SUITE_P(OperatorBudget, PageReaderBudget, ::testing::ValuesIn(kPageReaders),
                         [](const ::testing::TestParamInfo<PageReader>& info) {
                           return std::string(info.param.name);
                         });

// A check that runs several readers over a page (the walk behind the
// structured text, the visibility model's own pass, the image probe, the
// drawing events, the two roads of blanking) parses the page once and hands
// the operations on.
TEST(OperatorBudget, ChecksParseThePageOnce) {
  PdfBuilder b;
  b.add_page();
  b.font("F1");
  b.content("BT /F1 12 Tf 72 720 Td (Hello) Tj ET 0 0 10 10 re f " + q_run(1000));
  const Document doc = b.finish();
  constexpr uint64_t kPageOps = 1007;
  struct Check {
    const char* name;
    std::function<bool()> run;  // true when the check succeeded
  };
  const std::vector<Check> checks{
      {"visibility model",
       [&] {
         auto vis = textvis::page_text_vis(doc, 0);
         return vis && vis->op_count == kPageOps && vis->ops.size() == 1 &&
                vis->painted.size() == 1;
       }},
      {"scanned probe",
       [&] {
         auto probe = stext::scanned_probe_counts(doc, 0);
         return probe && probe->page_chars == 5;
       }},
      {"image regions", [&] { return stext::image_ocr_region_sources(doc, 0).has_value(); }},
      // Nothing to blank: the byte road writes nothing and hands its
      // operations to the decoded road.
      {"blanking",
       [&] {
         Document copy = doc;
         const std::vector<std::string> needles{"absent"};
         auto blanked = textvis::blank_in_page_any(copy, 0, std::nullopt, needles, 'x');
         return blanked && *blanked == 0;
       }},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    bool ok = false;
    const uint64_t parsed = ops_parsed_by([&] { ok = check.run(); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(parsed, kPageOps);
  }
}

}  // namespace
}  // namespace velmora::pdf
