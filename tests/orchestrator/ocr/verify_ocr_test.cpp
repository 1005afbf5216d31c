// OCR verification of the output: the white-space-blind matching, where a copy lands (under a
// bar or away from every bar, a short whole number ignored), the values the image tier checks,
// the bars read back from a wrapped picture's metadata, the report without an OCR feed, and the
// values the detector still reads that the run never found.
#include "orchestrator/ocr/verify_ocr.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/imagetier/imageapply_coords.h"
#include "pdf/doc/serialize.h"
#include "pdf/doc/xmp.h"
#include "orchestrator/entry/cancel.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

// Every word gets 0.9F as its last field, so no test here depends on that value varying.
OcrWord vo_word(std::string text, float left, float top, float right, float bottom) {
  return OcrWord{std::move(text), left, top, right, bottom, 0.9F};
}

// Words of one line at y 100..112, each 10 pt per character plus a 6 pt gap.
std::vector<OcrWord> vo_line(const std::vector<std::string>& texts) {
  std::vector<OcrWord> out;
  float x = 50;
  for (const std::string& t : texts) {
    // Width follows the byte count, so the boxes in the tables can be worked out by hand: "SSN"
    // takes 50..80 and the next word starts at 86. A multi-byte character would count more than
    // once.
    const float w = 10.0F * static_cast<float>(t.size());
    out.push_back(vo_word(t, x, 100, x + w, 112));
    x += w + 6;
  }
  return out;
}

// White space is dropped from both the text and the value before comparing, so a gap on either
// side does not matter. Hyphens are kept, which is why "12-34" does not contain "1234".
TEST(OcrVerifyMatching, NormalizedContainsIgnoresEveryUnicodeSpace) {
  struct Case {
    std::string_view text;
    std::string_view value;
    bool want;
  };
  // The third text is split into several literals because a hex escape takes in every hex digit
  // after it: written in one piece, \xA0 followed by b would be read as one longer escape.
  const Case cases[] = {
      {"SSN 123-45- 6789 end", "123-45-6789", true},
      {"SSN 123-45-6789", "123 - 45 - 6789", true},
      {"a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d", "abcd", true},  // NBSP, em space, ideographic
      {"12-34", "1234", false},
      {"anything", " \t\xC2\xA0", false},  // a value of white space alone is never contained
      {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_ocr::normalized_contains(c.text, c.value), c.want) << c.text << " / " << c.value;
  }
}

// Each row gives the words read, the value and the bars, then the boxes expected under a bar and
// those expected in the open. A copy goes to one list or the other, and its box is made of whole
// words: "4821" inside "948213" gives 86..146, the full word.
TEST(OcrVerifyMatching, LocateCopiesTable) {
  const std::vector<OcrWord> split = vo_line({"SSN", "123-45-", "6789"});
  // split: SSN 50..80, "123-45-" 86..156, "6789" 162..202.
  const OcrRect over_value{90, 98, 200, 114};
  struct Case {
    std::string_view what;
    std::vector<OcrWord> words;
    std::string_view value;
    std::vector<OcrRect> bars;
    std::vector<OcrRect> under;
    std::vector<OcrRect> survivors;
  };
  const Case cases[] = {
      {"split by the reader: one copy, the union box", split, "123-45-6789", {}, {},
       {{86, 100, 202, 112}}},
      {"read under a bar: the union of bar and copy grown by 1", split, "123-45-6789",
       {over_value}, {{85, 97, 203, 115}}, {}},
      {"a bar under 1 pt away still touches", split, "123-45-6789", {{202.5F, 100, 240, 112}},
       {{85, 99, 241, 113}}, {}},
      {"a bar 1 pt away does not", split, "123-45-6789", {{203, 100, 240, 112}}, {},
       {{86, 100, 202, 112}}},
      {"whole unlabelled short number ignored", vo_line({"Total", "4821", "items"}), "4821", {},
       {}, {}},
      {"inside a longer number", vo_line({"Ref", "948213"}), "4821", {}, {}, {{86, 100, 146, 112}}},
      {"after a label", vo_line({"Acct:", "4821"}), "4821", {}, {}, {{106, 100, 146, 112}}},
      {"overlapping copies all found", vo_line({"aaa"}), "aa", {}, {},
       {{50, 100, 80, 112}, {50, 100, 80, 112}}},
      {"a value of spaces finds nothing", split, " \n", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The lists are compared in order. For "aa" in "aaa" the matches at offsets 0 and 1 both map
    // to the same word, so the same box is expected twice.
    auto [under, survivors] = verify_ocr::locate_copies(c.words, c.value, c.bars);
    EXPECT_EQ(under, c.under) << c.what;
    EXPECT_EQ(survivors, c.survivors) << c.what;
  }
}

// Passing no bars is a different mode, not the same as an empty list: values are then judged by
// containment alone and carry no boxes. The first number of each result is the index into the
// values, so a skipped value leaves a gap in the numbering.
TEST(OcrVerifyMatching, FinalSurvivorsWithAndWithoutBars) {
  const std::vector<OcrWord> words = vo_line({"Name", "Jane", "Roe", "4821"});
  // Jane 96..136, Roe 142..172, 4821 178..218.
  const std::vector<std::string> values = {"Jane Roe", "absent", "4821"};
  // The bar reaches only over "Jane", yet the whole copy 96..172 counts as touched. Joined with
  // the bar it is 84, 99, 172, 113, and grown by 1 it becomes 83, 98, 173, 114.
  const std::vector<OcrRect> bars = {{84, 99, 128, 113}};
  auto with = verify_ocr::final_survivors(words, values, std::span<const OcrRect>(bars));
  ASSERT_EQ(with.size(), 1U);  // "4821" is contained but only as a whole unlabelled number
  EXPECT_EQ(with[0].first, 0U);
  EXPECT_EQ(with[0].second, (std::vector<OcrRect>{{83, 98, 173, 114}}));
  // Without bars the short number rule does not apply, so "4821" is now reported along with "Jane
  // Roe"; "absent" is in neither result.
  auto without = verify_ocr::final_survivors(words, values, std::nullopt);
  ASSERT_EQ(without.size(), 2U);
  EXPECT_EQ(without[0].first, 0U);
  EXPECT_EQ(without[1].first, 2U);
  EXPECT_TRUE(without[0].second.empty());
}

// A source that claims page 0 but returns an empty map of page words. It lets the test below tell
// a source with nothing to offer from no source at all; both must give the same empty report.
class VoNoFeedSource : public OcrPageSource {
 public:
  bool reads_page(uint64_t page) const override { return page == 0; }
  std::expected<FlatText, EngineError> read_page(uint64_t) override { return FlatText{}; }
  std::map<uint64_t, uint64_t> page_words() const override { return {}; }
};

TEST(OcrVerifyRun, WithoutFeedTheReportIsEmpty) {
  const std::string pdf = testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}});
  for (bool with_source : {false, true}) {
    auto fx = testkit::PipelineFixture::open(
        pdf, with_source ? std::make_unique<VoNoFeedSource>() : nullptr);
    ASSERT_NE(fx, nullptr);
    // A detection is present, at 4..15 of the line because the value is 11 characters long, so the
    // empty report cannot be explained by having no value to check.
    fx->ctx->detections.push_back(PipelineDetection{"231-54-7698", "US_SSN", 0, 4, 15});
    auto report = verify_ocr::run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_TRUE(report->scanned_pages.empty());
    EXPECT_TRUE(report->results.empty());
    EXPECT_EQ(report->total, 0U);
    EXPECT_EQ(report->byte_absent, 0U);
    EXPECT_TRUE(report->leaks().empty());
  }
}

// Results are grouped by page and value in the order first found. The three SSN entries on page 0
// become one result, the lone space gives none, page 1 is not in the list to verify, and page 2 is
// restored, which leaves three results.
TEST(OcrVerifyRun, OneResultPerPageAndValueOnTheVerifiedPagesOnly) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{}, {}, {}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Page 0 is scanned and redacted, page 1 is a text page, page 2 scanned but restored.
  ctx.reverted_pages = {2};
  const std::vector<std::pair<std::string, uint64_t>> found = {
      {"123-45-6789", 0}, {"123-45-6789", 0}, {"Jane Roe", 0}, {"123-45-6789", 0},
      {"4821", 0},        {" ", 0},           {"123-45-6789", 1}, {"123-45-6789", 2}};
  // The spans are spaced 20 apart so that they never overlap. Their fixed width of 11 fits only
  // the SSN, and no expectation below looks at the offsets.
  for (size_t i = 0; i < found.size(); ++i) {
    ctx.detections.push_back(
        PipelineDetection{found[i].first, "X", found[i].second, i * 20, i * 20 + 11});
  }
  ctx.painted.push_back(PaintedRect{"123-45-6789", "X", std::nullopt, 0, 90, 98, 200, 114, false, 0});
  std::vector<uint32_t> reread_pages;
  // The page list is deliberately out of order and holds a duplicate. The reader records its
  // calls, which shows that a page is read once and that a restored page is not read at all.
  auto report = verify_ocr::run_over(ctx, {2, 0, 2}, [&](uint32_t page) {
    reread_pages.push_back(page);
    return std::expected<std::vector<OcrWord>, EngineError>(
        vo_line({"SSN", "123-45-", "6789", "Total", "4821"}));
  });
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(reread_pages, (std::vector<uint32_t>{0}));
  // Page 2 still appears among the scanned pages although it was never read again; the list comes
  // out sorted and without the duplicate.
  EXPECT_EQ(report->scanned_pages, (std::vector<uint64_t>{0, 2}));
  ASSERT_EQ(report->results.size(), 3U);
  EXPECT_EQ(report->total, 3U);
  EXPECT_EQ(report->byte_absent, 2U);
  const verify_ocr::VerifyResult& ssn = report->results[0];
  EXPECT_EQ(ssn.literal, "123-45-6789");
  // A copy read under a bar still counts as present, so this result is a leak even though its
  // survivors list is empty. Code that looks only at survivors would miss it.
  EXPECT_FALSE(ssn.byte_absent_after_redaction);
  EXPECT_EQ(ssn.under_bar, (std::vector<OcrRect>{{85, 97, 203, 115}}));
  EXPECT_TRUE(ssn.survivors.empty());
  EXPECT_EQ(report->results[1].literal, "Jane Roe");
  EXPECT_TRUE(report->results[1].byte_absent_after_redaction);
  // "Total" in front of the number does not make it a labelled one, so it counts as absent; with
  // "Jane Roe" that makes the two in byte_absent.
  EXPECT_EQ(report->results[2].literal, "4821");  // contained, but a whole unlabelled number
  EXPECT_TRUE(report->results[2].byte_absent_after_redaction);
  ASSERT_EQ(report->leaks().size(), 1U);
  EXPECT_EQ(report->leaks()[0].literal, "123-45-6789");
}

TEST(OcrVerifyRun, AnUnreadPageOrACancelledJobFailsTheCheck) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{}, {}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.detections.push_back(PipelineDetection{"123-45-6789", "X", 1, 0, 11});
  // Page 0 reads without error and page 1 fails. One unread page fails the whole check instead of
  // giving a partial report, and the reader's message comes through unchanged.
  auto unread = verify_ocr::run_over(ctx, {0, 1}, [](uint32_t page) {
    if (page == 1) {
      return std::expected<std::vector<OcrWord>, EngineError>(
          std::unexpected(EngineError::plain("reader failed on page 1")));
    }
    return std::expected<std::vector<OcrWord>, EngineError>(std::vector<OcrWord>{});
  });
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().message(), "reader failed on page 1");

  // The job is begun and its generation stored in the context before the cancel is requested, so
  // the request applies to the job this context belongs to. If the request were not accepted, the
  // check below would prove nothing.
  auto state = std::make_shared<JobCancelState>();
  ctx.cancel = state;
  ctx.job_generation = state->begin_job(std::nullopt);
  ASSERT_TRUE(state->request_cancel(std::nullopt));
  // This reader succeeds, so the failure can come only from the cancelled job; the message must
  // name the step at which it stopped.
  auto cancelled = verify_ocr::run_over(ctx, {0}, [](uint32_t) {
    return std::expected<std::vector<OcrWord>, EngineError>(std::vector<OcrWord>{});
  });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_NE(cancelled.error().message().find("(verify page)"), std::string::npos)
      << cancelled.error().message();
}

// A detector that reports each (text, type) wherever the page text holds the text.
verify_ocr::PageDetect vo_scripted(std::vector<std::pair<std::string, std::string>> finds) {
  return [finds = std::move(finds)](std::string_view text, uint64_t) {
    std::vector<detect::DetectionTuple> out;
    for (const auto& [value, type] : finds) {
      // The search resumes one byte after each hit, so overlapping copies are reported too. Spans
      // are half open, from the first byte to one past the last.
      for (size_t at = text.find(value); at != std::string_view::npos;
           at = text.find(value, at + 1)) {
        out.push_back({value, type, at, at + value.size()});
      }
    }
    return std::expected<std::vector<detect::DetectionTuple>, EngineError>(std::move(out));
  };
}

// With no argument the entity list stays unset, while a list limits the run to those types. The
// detector is built once and kept in the closure, which narrows the page number to the 32 bits it
// takes.
verify_ocr::PageDetect vo_rules(std::optional<std::vector<std::string>> entities = std::nullopt) {
  detect::DetectConfig config;
  config.entities = std::move(entities);
  return [d = detect::make_regex_detector(config)](std::string_view text, uint64_t page) {
    return d(text, static_cast<uint32_t>(page));
  };
}

// A find is dropped if a bar touches it, if the run already knew the value, if its type was not
// asked for, if it looks like a replacement token, or if it is a name with nothing around it to
// support it. Known values match without regard to white space, so "231-54- 7698" covers the value
// as read.
TEST(OcrVerifyUndetected, WhatTheRunDidNotFindAndNoBarHidesIsReported) {
  // SSN 50..80, the value 86..196, end 202..232, all at y 100..112.
  const std::vector<OcrWord> line = vo_line({"SSN", "231-54-7698", "end"});
  struct Case {
    std::string_view what;
    std::vector<OcrWord> words;
    std::vector<OcrRect> bars;
    std::vector<std::string> known;
    verify_ocr::PageDetect detect;
    std::vector<std::string> found;  // "type text" of each result
  };
  const Case cases[] = {
      {"a value the run never found", line, {}, {}, vo_rules(), {"US_SSN 231-54-7698"}},
      {"twice on the page: one result", vo_line({"SSN", "231-54-7698", "or", "231-54-7698"}), {},
       {},
       vo_rules(), {"US_SSN 231-54-7698"}},
      {"a bar away from it hides nothing", line, {{203, 98, 240, 114}}, {}, vo_rules(),
       {"US_SSN 231-54-7698"}},
      {"read on a bar", line, {{150, 98, 200, 114}}, {}, vo_rules(), {}},
      {"the run found it: the literal check reads it", line, {}, {"231-54- 7698"}, vo_rules(), {}},
      {"a type the run was told to leave", line, {}, {}, vo_rules({{"EMAIL_ADDRESS"}}), {}},
      {"a replacement token taken for a value", vo_line({"SSN", "[SSN_1]", "end"}), {}, {},
       vo_scripted({{"[SSN_1]", "US_SSN"}}), {}},
      {"a token whose bracket the reader lost", vo_line({"SSN", "SSN_12]", "end"}), {}, {},
       vo_scripted({{"SSN_12]", "US_SSN"}}), {}},
      {"a name the model alone makes", vo_line({"Paid", "Blue", "Table"}), {}, {},
       vo_scripted({{"Blue Table", "PERSON"}}), {}},
      {"a name with its label and a plausible shape",
       vo_line({"Patient", "name:", "Jonathan", "Whitaker"}), {}, {},
       vo_scripted({{"Jonathan Whitaker", "PERSON"}}), {"PERSON Jonathan Whitaker"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own memo, so nothing kept from one row can affect the next.
    InstAddrMemo memo;
    auto found = verify_ocr::undetected_values(c.words, 3, c.bars, c.known, c.detect, memo);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    std::vector<std::string> got;
    for (const verify_ocr::VerifyResult& r : *found) {
      got.push_back(r.category + " " + r.literal);
      EXPECT_EQ(r.page, 3U);
      EXPECT_FALSE(r.byte_absent_after_redaction);
      // One box is expected even for the value that stands twice on the page, since the repeat
      // adds neither a result nor a box.
      ASSERT_EQ(r.survivors.size(), 1U);
    }
    EXPECT_EQ(got, c.found);
  }
  // The box is the value's word, as read.
  InstAddrMemo memo;
  auto one = verify_ocr::undetected_values(line, 0, {}, {}, vo_rules(), memo);
  ASSERT_TRUE(one.has_value() && one->size() == 1);
  const OcrRect box = one->front().survivors.front();
  // The assembled text's word box, a little wider than the reader's.
  EXPECT_NEAR(box[0], 86, 5);
  EXPECT_NEAR(box[2], 196, 5);
  EXPECT_LE(box[1], 101);
  EXPECT_GE(box[3], 111);
}

TEST(OcrVerifyRun, ValuesTheRunNeverFoundAreReportedApart) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{}, {}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Page 0: the run found and hid one SSN and never found the other. Page 1 is restored.
  ctx.detections.push_back(PipelineDetection{"231-54-7698", "US_SSN", 0, 4, 15});
  // The bar ends at 198 and the second SSN runs 264..374 in the line read below, so no bar touches
  // it.
  ctx.painted.push_back(PaintedRect{"231-54-7698", "US_SSN", std::nullopt, 0, 84, 98, 198, 114,
                                    false, 0});
  ctx.reverted_pages = {1};
  // The reader would return the same words for page 1, so the single undetected result also shows
  // that a restored page is left out of this search.
  auto report = verify_ocr::run_over(ctx, {0, 1}, [](uint32_t) {
    return std::expected<std::vector<OcrWord>, EngineError>(
        vo_line({"SSN", "[SSN_1]", "spouse", "SSN", "478-23-9921", "today"}));
  });
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // Only the value the run knew is counted here. The undetected one is in neither total nor leaks,
  // so a caller must look at both lists.
  EXPECT_EQ(report->total, 1U);
  EXPECT_EQ(report->byte_absent, 1U);
  EXPECT_TRUE(report->leaks().empty());
  ASSERT_EQ(report->undetected.size(), 1U);
  EXPECT_EQ(report->undetected[0].category, "US_SSN");
  EXPECT_EQ(report->undetected[0].page, 0U);
  EXPECT_EQ(report->undetected[0].literal, "478-23-9921");
}

// A wrapped picture's PDF: the given pages (heights), the first one rotated as asked, and a
// packet whose coords element holds `coords`.
std::string vo_wrapped_pdf(const std::vector<double>& heights, int rotate, std::string_view coords) {
  testkit::PdfBuilder builder;
  // Only the height varies, because turning a box to the top left frame needs just the page
  // height.
  for (double h : heights) builder.add_page(testkit::Rect{0, 0, 612, h});
  if (rotate != 0) builder.rotate(rotate);
  pdf::Document doc = builder.finish();
  const std::string packet =
      "<x:xmpmeta><rdf:RDF><rdf:Description xmlns:redact=\"https://example.invalid/ns/\">"
      "<redact:coords>" +
      std::string(coords) + "</redact:coords></rdf:Description></rdf:RDF></x:xmpmeta>";
  EXPECT_TRUE(pdf::xmp::embed_redaction_xmp(doc, packet).has_value());
  auto bytes = pdf::serialize::serialize_document(doc);
  EXPECT_TRUE(bytes.has_value());
  // A helper that returns a value cannot use the fatal assertions, so a failed write gives an
  // empty string and the caller's own checks fail on it.
  return bytes ? *bytes : std::string();
}

TEST(OcrVerifyWrapped, RecordedBarsTurnedToTheTopLeftFrame) {
  const std::string coords =
      R"([{"page":0,"rect":[100,700,200,720],"token":"[SSN]"},{"rect":[0.5,0,10,10.25]}])";
  auto rects = verify_ocr::wrapped_rects_top_left(vo_wrapped_pdf({792}, 0, coords));
  ASSERT_TRUE(rects.has_value());
  // Each box is flipped by subtracting from 792, which swaps top and bottom: 700..720 becomes
  // 72..92, and 0..10.25 becomes 781.75..792. The second item names no page and is still accepted.
  EXPECT_EQ(*rects, (std::vector<OcrRect>{{100, 72, 200, 92}, {0.5F, 781.75F, 10, 792}}));

  // This reader takes only a single unrotated page. A second page is refused even though no item
  // refers to it, and one item without a rect refuses the whole list.
  EXPECT_FALSE(verify_ocr::wrapped_rects_top_left(vo_wrapped_pdf({792, 792}, 0, coords)));
  EXPECT_FALSE(verify_ocr::wrapped_rects_top_left(vo_wrapped_pdf({792}, 90, coords)));
  EXPECT_FALSE(verify_ocr::wrapped_rects_top_left(vo_wrapped_pdf({792}, 0, R"([{"page":0}])")));
  EXPECT_FALSE(verify_ocr::wrapped_rects_top_left("not a pdf"));
}

TEST(OcrVerifyWrapped, RecordedBarsPageByPage) {
  const std::string coords =
      R"([{"page":1,"rect":[100,500,200,520]},{"page":0,"rect":[100,700,200,720]},)"
      R"({"page":5,"rect":[0,0,1,1]}])";
  auto rects = verify_ocr::wrapped_rects_by_page(vo_wrapped_pdf({792, 600}, 0, coords));
  ASSERT_TRUE(rects.has_value());
  // The outer list is indexed by page, not by packet order, and each page is flipped by its own
  // height: on the 600 pt page 500..520 becomes 80..100. The item for page 5 is dropped without
  // failing the rest.
  EXPECT_EQ(*rects,
            (std::vector<std::vector<OcrRect>>{{{100, 72, 200, 92}}, {{100, 80, 200, 100}}}));
  EXPECT_FALSE(verify_ocr::wrapped_rects_by_page(vo_wrapped_pdf({792, 600}, 90, coords)));
  EXPECT_FALSE(verify_ocr::wrapped_rects_by_page("not a pdf"));
}

TEST(OcrVerifyWrapped, CoordsReaderRules) {
  // The bare element is enough for the reader, so the rest of the packet is left out here.
  auto packet = [](std::string_view coords) {
    return "<redact:coords>" + std::string(coords) + "</redact:coords>";
  };
  using imageapply::VerifyRect;
  auto read = imageapply::coords_with_tokens_from_xmp(packet(
      R"( [{"page":2,"rect":[1,2,3.5,4],"token":"A &amp; B"},{"page":1.0,"rect":[0,0,1,1],"token":7},)"
      R"({"page":-1,"rect":[0,0,1,1],"extra":true}] )"));
  ASSERT_TRUE(read.has_value());
  // A page that is not a non-negative integer, such as 1.0 or -1, falls back to 0, and a token
  // that is not a string becomes absent. Unknown keys are ignored and the entity in the token is
  // decoded.
  EXPECT_EQ(*read, (std::vector<VerifyRect>{{2, {1, 2, 3.5F, 4}, "A & B"},
                                            {0, {0, 0, 1, 1}, std::nullopt},
                                            {0, {0, 0, 1, 1}, std::nullopt}}));
  // An empty list is a valid answer and must stay distinct from the failures below.
  EXPECT_EQ(imageapply::coords_with_tokens_from_xmp(packet("[]")), std::vector<VerifyRect>{});
  // One item without a usable rect discards the whole list.
  for (std::string_view bad : {R"([{"rect":[0,0,1,1]},{"page":0}])", R"([{"rect":[0,0,1]}])",
                               R"([{"rect":[0,0,1,"2"]}])", R"({"rect":[0,0,1,1]})", "[1]", "[",
                               ""}) {
    EXPECT_FALSE(imageapply::coords_with_tokens_from_xmp(packet(bad)).has_value()) << bad;
  }
  EXPECT_FALSE(imageapply::coords_with_tokens_from_xmp("<redact:coords/>"));
  // Entities are decoded in a single pass: &amp;lt; becomes &lt; and is not decoded again to a
  // bracket. An ampersand that starts no known entity stays as it is.
  EXPECT_EQ(imageapply::redact_tag_value("<redact:t>&amp;lt; &lt;&gt; &x</redact:t>", "t"),
            "&lt; <> &x");
}

}  // namespace
}  // namespace velmora::engine
