// Live-page flattening through the real render helper: a flattened page keeps no text, font or
// drawing of its own, only its picture with the bars burned in; other pages stay text; every
// page's cache is marked stale; a render failure leaves the document as it was.
#include "orchestrator/run/flatten.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "pdf/objmodel/pages.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine::run {
namespace {

std::string flatten_helper_path() { return std::string(VELMORA_BIN_DIR) + "/velmora-render"; }

class RunFlattenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(flatten_helper_path()))
        << flatten_helper_path() << " is missing: build the velmora-render target";
    render_client::reset_thread_client(std::nullopt, flatten_helper_path());
  }
  void TearDown() override { render_client::reset_thread_client(); }

  static std::unique_ptr<testkit::PipelineFixture> two_pages() {
    return testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
        {{{72, 720, "Account Summary"}, {72, 690, "SSN 231-54-7698"}},
         {{72, 720, "Second page words"}}}));
  }
};

TEST_F(RunFlattenTest, FlattenedPagesKeepNoTextAndReportTheirBars) {
  auto fx = two_pages();
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx->seed());
  ASSERT_TRUE(fx->ctx->extract_page(1));  // cached, and must not be served after the flatten
  const std::vector<uint64_t> stale_before = fx->ctx->stale;
  ASSERT_EQ(stale_before.size(), 2u);
  testing::internal::CaptureStderr();
  auto first = flatten_live_page(*fx->ctx, 0, "doc");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(err.find("[doc] flatten: page 1 rasterized, 1 rect(s) burned in\n"), std::string::npos)
      << err;
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{stale_before[0] + 1, stale_before[1] + 1}));
  EXPECT_TRUE(fx->ctx->page_cache.empty());

  const std::filesystem::path out = fx->save("one.pdf");
  auto pages = testkit::pdftotext_raw_pages(out);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].find_first_not_of(" \n\f"), std::string::npos) << (*pages)[0];
  EXPECT_NE((*pages)[1].find("Second page words"), std::string::npos);
  testkit::ToolRun dump = testkit::qdf_dump(out);
  ASSERT_TRUE(dump.ok()) << dump.output;
  EXPECT_EQ(dump.output.find("231-54-7698"), std::string::npos);
  {
    auto read = fx->doc.doc.read();
    const pdf::ObjectId page0 = pdf::page_list(*read).value().at(0);
    const pdf::Dictionary* res = read->find(page0)->as_dict()->get("Resources")->as_dict();
    ASSERT_NE(res, nullptr);
    EXPECT_FALSE(res->contains("Font"));
    EXPECT_EQ(res->get("XObject")->as_dict()->size(), 1u);
  }

  // A page without bars is flattened all the same.
  testing::internal::CaptureStderr();
  auto second = flatten_live_page(*fx->ctx, 1, "doc");
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_NE(err2.find("[doc] flatten: page 2 rasterized, 0 rect(s) burned in\n"), std::string::npos)
      << err2;
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{stale_before[0] + 2, stale_before[1] + 2}));
  auto text = fx->saved_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find_first_not_of(" \n\f"), std::string::npos) << *text;
}

TEST_F(RunFlattenTest, RenderFailureNamesThePageAndChangesNothing) {
  render_client::reset_thread_client(std::nullopt, "/nonexistent/velmora-render");
  auto fx = two_pages();
  ASSERT_TRUE(fx);
  const uint64_t generation = fx->doc.edit_generation;
  auto got = flatten_live_page(*fx->ctx, 0, "doc");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("[doc] flatten page 1: rasterize: "))
      << got.error().message();
  EXPECT_EQ(fx->doc.edit_generation, generation);
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{0, 0}));
}

}  // namespace
}  // namespace velmora::engine::run
