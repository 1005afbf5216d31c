// The label passes together, in the order the pass table runs them, over one page of captions and
// values laid out to the point (spans 10 pt tall, characters 5 pt wide): each caption governs its
// own value, and the form's own numbers and the near misses stay unpainted.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/acctlabel.h"
#include "orchestrator/labels/doblabel.h"
#include "orchestrator/labels/fieldid.h"
#include "orchestrator/labels/idlabel.h"
#include "orchestrator/labels/ssnlabel.h"

namespace velmora::engine {
namespace {

using labeltest::GeomPage;

// A caption and its value on one row, the value `gap` points after the caption's end.
void labels_row(GeomPage& p, float y, std::string_view caption, std::string_view value,
                float gap = 40) {
  p.add(caption, 40, y);
  p.gap();
  p.add(value, 40 + 5 * static_cast<float>(caption.size()) + gap, y);
  p.newline();
}

// Runs the page-reading label passes in table order; fails the test on a pass error.
void labels_run_all(PipelineCtx& ctx) {
  using Pass = std::expected<PassReport, EngineError> (*)(PipelineCtx&);
  const std::pair<const char*, Pass> passes[] = {
      {"acctlabel", acctlabel::run}, {"idlabel", idlabel::run}, {"doblabel", doblabel::run},
      {"ssnlabel", ssnlabel::run},   {"fieldid", fieldid::run},
  };
  for (const auto& [name, pass] : passes) {
    auto report = pass(ctx);
    ASSERT_TRUE(report.has_value()) << name << ": " << report.error().message();
  }
}

// The entity types detected for `text`, sorted and without repeats.
std::vector<std::string> labels_types_of(const PipelineCtx& ctx, std::string_view text) {
  std::vector<std::string> out;
  for (const PipelineDetection& d : ctx.detections) {
    if (d.text == text) out.push_back(d.category);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(LabelsTable, EachCaptionGovernsItsOwnValue) {
  GeomPage p;
  labels_row(p, 40, "Social Security Number:", "231547698");
  labels_row(p, 80, "Account Number:", "4471 0092 3365");
  labels_row(p, 120, "Routing Number:", "021000021");
  labels_row(p, 160, "Date of Birth:", "03/14/1985");
  labels_row(p, 200, "Policy No.", "HX-448172");
  labels_row(p, 240, "Passport No.", "K4829173");
  p.add("EIN", 40, 280);
  p.newline();
  const std::string ein = "274193856";
  for (size_t i = 0; i < ein.size(); ++i) {
    p.add(ein.substr(i, 1), 40 + 14 * static_cast<float>(i), 294);
    p.gap();
  }
  p.newline();
  p.add("OMB No. 1545-0074", 300, 360);
  p.newline();
  p.add("Form 1040 (2024)", 40, 360);
  p.newline();

  auto fx = labeltest::open_pages({p});
  ASSERT_TRUE(fx);
  labels_run_all(*fx->ctx);
  const PipelineCtx& ctx = *fx->ctx;
  struct Want {
    const char* text;
    std::vector<std::string> types;
  } wants[] = {
      {"231547698", {"US_SSN"}},
      {"4471 0092 3365", {"BANK_ACCOUNT"}},
      {"021000021", {"ROUTING_NUMBER"}},
      {"03/14/1985", {"DATE_OF_BIRTH"}},
      {"HX-448172", {"LABELED_ID"}},
      {"K4829173", {"LABELED_ID"}},
      {"274193856", {"EIN"}},
      {"1545-0074", {}},
      {"1040", {}},
      {"2024", {}},
  };
  for (const Want& w : wants) EXPECT_EQ(labels_types_of(ctx, w.text), w.types) << w.text;
  for (const PipelineDetection& d : ctx.detections) {
    EXPECT_EQ(d.text.find("1545"), std::string::npos) << d.category;
    EXPECT_EQ(d.text.find("1040"), std::string::npos) << d.category;
  }
  // One bar over the whole EIN comb.
  size_t ein_bars = 0;
  for (const PaintedRect& r : ctx.painted) {
    if (r.category != "EIN") continue;
    ++ein_bars;
    EXPECT_LE(r.x0, 40.5F);
    EXPECT_GE(r.x1, 40 + 14 * 8 + 5 - 0.5F);
  }
  EXPECT_EQ(ein_bars, 1U);
}

TEST(LabelsTable, NearMissesPaintNothing) {
  struct Case {
    const char* name;
    GeomPage page;
  };
  std::vector<Case> cases;
  {
    GeomPage p;
    p.add("Account Number: 123456789", 40, 40);
    p.newline();
    cases.push_back({"caption and value in one span", p});
  }
  {
    GeomPage p;
    labels_row(p, 40, "Account Number:", "4471009233", 251);
    cases.push_back({"value 251 pt past the caption", p});
  }
  {
    GeomPage p;
    labels_row(p, 40, "Account Number:", "12-05-1990");
    cases.push_back({"a date after an account caption", p});
  }
  {
    GeomPage p;
    labels_row(p, 40, "Routing Number:", "0210000210");
    cases.push_back({"ten digits after a routing caption", p});
  }
  {
    GeomPage p;
    labels_row(p, 40, "Group ID #", "88123");
    cases.push_back({"a group number caption", p});
  }
  for (Case& c : cases) {
    auto fx = labeltest::open_pages({c.page});
    ASSERT_TRUE(fx);
    labels_run_all(*fx->ctx);
    EXPECT_TRUE(fx->ctx->detections.empty()) << c.name << ": " << fx->ctx->detections[0].text;
    EXPECT_TRUE(fx->ctx->painted.empty()) << c.name;
  }
}

}  // namespace
}  // namespace velmora::engine
