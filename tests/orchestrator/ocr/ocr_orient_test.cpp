// The orientation pre-pass: the layout verdict of an external reader's words, the external-reader
// pre-pass over real page rotations and rasters, and the helper-reader decision paths driven by
// scripted orientation probes.
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr_test_util.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/ocr/feed.h"

namespace velmora::engine {
namespace {

using ocr_test::open_doc;
using ocr_test::pages_with_lines;
using ocr_test::rotation_of;
using OrientWords = std::vector<ReaderWord>;

// Checks how sideways, upside-down and mirrored scans are detected and set upright before they are
// read. One group feeds made-up word boxes to the layout verdict, which judges by box shape and
// confidence. A second runs the feed's pre-pass with a reader that answers according to the page's
// current /Rotate, so the order in which turns are tried becomes visible. The third drives
// ocr::upright_page with a scripted list of probe answers. In the last two groups a turn is tried
// by setting /Rotate, kept when a new reading confirms it, and then baked into the page, which
// leaves /Rotate at 0.
std::vector<OcrWord> orient_layout_words(size_t n, float w, float h, std::vector<float> confidences) {
  std::vector<OcrWord> out;
  for (size_t i = 0; i < n; ++i) {
    // Boxes are stacked with a gap of 2, so none overlap: with a height of 40 the tops are 0, 42,
    // 84 and so on.
    const float top = static_cast<float>(i) * (h + 2);
    // The confidences repeat in turn, so two values give a spread around their mean. The list must
    // not be empty, since its size is the divisor.
    out.push_back({"word", 0, top, w, top + h, confidences[i % confidences.size()]});
  }
  return out;
}

TEST(OcrOrientLayoutTest, VerdictFollowsWordShapesAndConfidence) {
  struct Case {
    const char* what;
    std::vector<OcrWord> words;
    LayoutVerdict verdict;
  };
  // Five words of which three count: "ab" is too short, and the confidence of "abc" is not a
  // number. Three are too few for a verdict although all five are tall.
  std::vector<OcrWord> short_words = orient_layout_words(3, 10, 40, {0.8F, 1.0F});
  short_words.push_back({"ab", 0, 0, 5, 50, 0.9F});
  short_words.push_back({"abc", 0, 0, 5, 50, std::numeric_limits<float>::quiet_NaN()});
  // Six tall words against four wide ones: 60% is not enough to call the page sideways.
  std::vector<OcrWord> mixed = orient_layout_words(6, 10, 40, {0.8F, 1.0F});
  for (const OcrWord& w : orient_layout_words(4, 40, 10, {0.9F})) mixed.push_back(w);
  // Seven wide words of ten are enough. The three square ones speak for neither side but still
  // count in the total, and the mean confidence is (6.2 + 2.7) / 10 = 0.89.
  std::vector<OcrWord> seven_of_ten = orient_layout_words(7, 40, 10, {0.8F, 1.0F});
  for (const OcrWord& w : orient_layout_words(3, 10, 10, {0.9F})) seven_of_ten.push_back(w);
  // Shape gives the axis and mean confidence the rest. Tall boxes mean sideways, sure at 0.9 and
  // unsure at 0.8. Wide boxes mean upright at 0.9 and inverted at 0.75, with 0.82 falling in the
  // undecided band between. Equal confidences on all words carry no information, so eight tall
  // words at a flat 0.9 stay undecided.
  const std::vector<Case> cases = {
      {"8 tall, mean 0.9", orient_layout_words(8, 10, 40, {0.8F, 1.0F}), LayoutVerdict::kSidewaysConfident},
      {"8 tall, mean 0.8", orient_layout_words(8, 10, 40, {0.7F, 0.9F}), LayoutVerdict::kSidewaysUnsure},
      {"10 wide, mean 0.9", orient_layout_words(10, 40, 10, {0.8F, 1.0F}), LayoutVerdict::kUpright},
      {"10 wide, mean 0.75", orient_layout_words(10, 40, 10, {0.7F, 0.8F}), LayoutVerdict::kInverted},
      {"10 wide, mean 0.82", orient_layout_words(10, 40, 10, {0.72F, 0.92F}), LayoutVerdict::kUndecided},
      {"7 wide in 10", seven_of_ten, LayoutVerdict::kUpright},
      {"flat confidences", orient_layout_words(8, 10, 40, {0.9F}), LayoutVerdict::kUndecided},
      {"3 usable words", short_words, LayoutVerdict::kUndecided},
      {"no majority", mixed, LayoutVerdict::kUndecided},
      {"no words", {}, LayoutVerdict::kUndecided},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr::layout_verdict(c.words), c.verdict) << c.what;
}

// The pre-pass's own lines of a captured standard error (the render helper writes there too).
std::string orient_lines(const std::string& log) {
  std::string out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    // The newline is kept with its line so the result can be compared with the full expected text;
    // a last line without one runs to the end of the log.
    end = end == std::string::npos ? log.size() : end + 1;
    // 13 is the length of "orientation: " with its space. Comparing at the start of the line skips
    // lines that merely mention the word later on.
    if (log.compare(at, 13, "orientation: ") == 0) out += log.substr(at, end - at);
    at = end;
  }
  return out;
}

class OcrOrientExternalTest : public ocr_test::RasterTest {};

// The reader sees no hint of which turn is being tried; it looks up the page's /Rotate and answers
// from the row's map, or with no words. The list of rotations it was called at therefore records
// both the candidates and their order.
TEST_F(OcrOrientExternalTest, CandidatesAreTriedInVerdictOrderAndVerified) {
  const OrientWords tall_sure = ocr_test::reader_words(8, 10, 40, 0.9F);
  OrientWords tall_unsure = ocr_test::reader_words(8, 10, 40, 0.8F);
  OrientWords wide_sure = ocr_test::reader_words(10, 40, 10, 0.9F);
  OrientWords wide_low = ocr_test::reader_words(10, 40, 10, 0.7F);
  // The same words as tall_sure, left without any spread, so the row using it differs from the
  // first row in nothing but the flat confidences.
  OrientWords flat = ocr_test::reader_words(8, 10, 40, 0.9F);
  // Confidences that differ, so that only the shapes decide.
  for (OrientWords* words : {&tall_unsure, &wide_sure, &wide_low}) {
    (*words)[0].confidence += 0.05F;
    (*words)[1].confidence -= 0.05F;
  }
  // One confidence goes up by 0.05 and one down by 0.05, which keeps the mean at 0.9 but makes the
  // values differ, as a verdict requires.
  OrientWords tall_sure_spread = tall_sure;
  tall_sure_spread[0].confidence = 0.95F;
  tall_sure_spread[1].confidence = 0.85F;

  struct Case {
    const char* what;
    int start_rotation;
    std::map<int32_t, OrientWords> by_rotation;  // what the reader reads at each /Rotate; else nothing
    std::vector<int32_t> seen;             // the rotations the reader was called at
    // The change is relative to the rotation the page came with; no value means the page was left
    // as it was.
    std::optional<PageOrientation> record;
    int32_t final_rotation;
  };
  // A sure sideways page tries +270 and then +90, an unsure one the other way round, and an
  // inverted one tries +180. From a start of 90, +270 gives 360, so the reader is called at 0. In
  // the last row 0 and 180 are both tried without success, and the page must return to 90.
  const std::vector<Case> cases = {
      {"sure sideways, upright at +270", 0, {{0, tall_sure_spread}, {270, wide_sure}},
       {0, 270}, PageOrientation{270, false}, 0},
      {"sure sideways, upright at +90", 0, {{0, tall_sure_spread}, {90, wide_sure}},
       {0, 270, 90}, PageOrientation{90, false}, 0},
      {"unsure sideways tries +90 first", 0, {{0, tall_unsure}, {270, wide_sure}},
       {0, 90, 270}, PageOrientation{270, false}, 0},
      {"inverted", 0, {{0, wide_low}, {180, wide_sure}}, {0, 180}, PageOrientation{180, false}, 0},
      {"turned from an existing /Rotate", 90, {{90, tall_sure_spread}, {0, wide_sure}},
       {90, 0}, PageOrientation{270, false}, 0},
      {"flat confidences stay", 0, {{0, flat}, {270, wide_sure}}, {0}, std::nullopt, 0},
      {"upright stays", 0, {{0, wide_sure}}, {0}, std::nullopt, 0},
      {"nothing confirms", 90, {{90, tall_sure_spread}}, {90, 0, 180}, std::nullopt, 90},
  };
  for (const Case& c : cases) {
    PureDoc doc = open_doc(pages_with_lines({{"One"}}, c.start_rotation));
    std::vector<int32_t> seen;
    // Reads the live document through a reference, so it sees the rotation that the pre-pass has
    // set at the moment of each call.
    ExternalReader reader = [&](std::string_view, uint32_t) {
      const int32_t rotation = rotation_of(doc, 0);
      seen.push_back(rotation);
      auto it = c.by_rotation.find(rotation);
      return std::expected<OrientWords, ReaderFailure>(it == c.by_rotation.end() ? OrientWords{} : it->second);
    };
    OcrFeed feed = OcrFeed::with_reader(reader, {0}, 36);
    testing::internal::CaptureStderr();
    feed.upright_scanned_pages(PureBackend(), doc);
    const std::string log = orient_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_EQ(rotation_of(doc, 0), c.final_rotation) << c.what;
    if (c.record) {
      EXPECT_EQ(feed.orientation(), (std::map<uint32_t, PageOrientation>{{0, *c.record}})) << c.what;
      // The log names the absolute /Rotate that was confirmed, not the change: starting at 90 with
      // a change of 270 it says 0. It is also not the final value, since baking resets /Rotate to
      // 0.
      const int32_t set_to = (c.start_rotation + c.record->change) % 360;
      EXPECT_EQ(log, fmt::format("orientation: p0 uprighted via /Rotate {} (external reader, "
                                 "verified)\n",
                                 set_to))
          << c.what;
    } else {
      EXPECT_TRUE(feed.orientation().empty()) << c.what;
      EXPECT_EQ(log, "") << c.what;
    }
  }
}

TEST_F(OcrOrientExternalTest, TurnedPageIsFlattenedAndSpentBudgetStopsThePass) {
  PureDoc doc = open_doc(pages_with_lines({{"One"}, {"Two"}}));
  ASSERT_EQ(ocr_test::frame_size(doc, 0), (std::pair<double, double>{612, 792}));
  int calls = 0;
  ExternalReader reader = [&](std::string_view, uint32_t) {
    ++calls;
    // The page looks sideways at every rotation but 270, where the words turn wide, so the first
    // candidate is confirmed.
    OrientWords words = rotation_of(doc, 0) == 270 ? ocr_test::reader_words(10, 40, 10, 0.9F)
                                             : ocr_test::reader_words(8, 10, 40, 0.9F);
    // Breaks the tie among equal confidences, which would otherwise leave the verdict undecided
    // and the page unturned.
    words[0].confidence = 0.95F;
    return std::expected<OrientWords, ReaderFailure>(words);
  };
  {
    // A run whose wall clock is spent reads no page in the pre-pass.
    BudgetLimits limits;
    limits.wall_clock = std::chrono::seconds(1);
    // The clock is armed as if the run had begun ten seconds ago under a limit of one second, so
    // the budget is already spent without any waiting. The enclosing block ends before the next
    // feed runs, which needs a budget that is not spent.
    docbudget::Armed armed(limits, docbudget::monotonic_now() - std::chrono::seconds(10));
    OcrFeed spent = OcrFeed::with_reader(reader, {0}, 36);
    spent.upright_scanned_pages(PureBackend(), doc);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(spent.orientation().empty());
  }
  OcrFeed feed = OcrFeed::with_reader(reader, {0}, 36);
  testing::internal::CaptureStderr();
  feed.upright_scanned_pages(PureBackend(), doc);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(feed.orientation(), (std::map<uint32_t, PageOrientation>{{0, {270, false}}}));
  // The turn is baked: no /Rotate left, and the page's frame is now landscape.
  EXPECT_EQ(rotation_of(doc, 0), 0);
  // A quarter turn swaps the sides, from 612 x 792 to 792 x 612. Page 1 was not given to the feed
  // and keeps its frame.
  EXPECT_EQ(ocr_test::frame_size(doc, 0), (std::pair<double, double>{792, 612}));
  EXPECT_EQ(ocr_test::frame_size(doc, 1), (std::pair<double, double>{612, 792}));
}

// Probes answer in script order; each call notes the page's /Rotate at that moment.
struct OrientScriptedProbe {
  // Not owned; the document must outlive the script, because each probe call reads its rotation.
  PureDoc* doc = nullptr;
  // An entry without a value stands for a probe that fails.
  std::deque<std::optional<OrientAnswer>> answers;
  std::vector<int32_t> seen;

  ocr::OrientProbe probe() {
    // The callable holds a pointer to this object, so the script has to stay alive and in place
    // while the probe is in use.
    return [this]() -> std::expected<OrientAnswer, EngineError> {
      seen.push_back(rotation_of(*doc, 0));
      std::optional<OrientAnswer> next;
      // Once the script has run out, further calls fail like an empty entry. They are still noted
      // in seen, so one probe too many shows up in the comparison.
      if (!answers.empty()) {
        next = answers.front();
        answers.pop_front();
      }
      if (!next) return std::unexpected(EngineError::plain("probe failed"));
      return *next;
    };
  }
};

// Calls upright_page directly, so neither a helper process nor a raster is involved. An answer of
// 0 confirms the rotation being tried; an answer of 90 at the start makes 270 the first candidate
// and 90 the second.
TEST(OcrOrientHelperTest, ProbeAnswersDecideTheTurn) {
  struct Case {
    const char* what;
    int start_rotation;
    std::vector<std::optional<OrientAnswer>> answers;
    std::vector<int32_t> seen;
    std::optional<PageOrientation> record;
    // True where no probe answered 0 but the 180 seen at /Rotate 270 shows the text lying along
    // the right axis. That turn is then kept and a notice is logged.
    bool deterministic_line;
    // True where the mirror is undone in the page content, which happens even when no turn is
    // confirmed afterwards.
    bool mirrored_content;
  };
  // After undoing a mirror the page is probed again at the same rotation, hence the doubled 0 in
  // those rows, and the new answer replaces the first one's angle. In "mirror and quarter turn"
  // the second answer, 90, leads to 270, which the third confirms. A failed probe at 270 is no
  // evidence of the axis, so that row ends without a turn, unlike the row before it.
  const std::vector<Case> cases = {
      {"upright", 0, {OrientAnswer{0, false}}, {0}, std::nullopt, false, false},
      {"probe fails", 0, {std::nullopt}, {0}, std::nullopt, false, false},
      {"quarter turn verified at 270", 0, {OrientAnswer{90, false}, OrientAnswer{0, false}},
       {0, 270}, PageOrientation{270, false}, false, false},
      {"second candidate verified", 0,
       {OrientAnswer{90, false}, OrientAnswer{90, false}, OrientAnswer{0, false}}, {0, 270, 90},
       PageOrientation{90, false}, false, false},
      {"axis right, 0-vs-180 unreliable", 0,
       {OrientAnswer{90, false}, OrientAnswer{180, false}, OrientAnswer{90, false}}, {0, 270, 90},
       PageOrientation{270, false}, true, false},
      {"axis seen but its probe failed", 0,
       {OrientAnswer{90, false}, std::nullopt, OrientAnswer{90, false}}, {0, 270, 90},
       std::nullopt, false, false},
      {"half turn from 90 unconfirmed", 90, {OrientAnswer{180, false}, OrientAnswer{90, false}},
       {90, 270}, std::nullopt, false, false},
      {"half turn from 90 confirmed", 90, {OrientAnswer{180, false}, OrientAnswer{0, false}},
       {90, 270}, PageOrientation{180, false}, false, false},
      {"mirror only", 0, {OrientAnswer{0, true}, OrientAnswer{0, false}}, {0, 0},
       PageOrientation{0, true}, false, true},
      {"mirror, re-probe fails", 0, {OrientAnswer{0, true}, std::nullopt}, {0, 0},
       PageOrientation{0, true}, false, true},
      {"mirror and quarter turn", 0,
       {OrientAnswer{270, true}, OrientAnswer{90, false}, OrientAnswer{0, false}}, {0, 0, 270},
       PageOrientation{270, true}, false, true},
      {"mirror kept when no turn confirms", 0,
       {OrientAnswer{270, true}, OrientAnswer{90, false}, OrientAnswer{90, false},
        OrientAnswer{90, false}},
       {0, 0, 270, 90}, PageOrientation{0, true}, false, true},
  };
  for (const Case& c : cases) {
    PureDoc doc = open_doc(pages_with_lines({{"One"}}, c.start_rotation));
    // Kept for the comparison at the end, which tells a page that was rewritten from one whose
    // /Rotate alone was tried and put back.
    auto before = PureBackend().page_content_bytes(doc, 0);
    ASSERT_TRUE(before.has_value());
    OrientScriptedProbe script{&doc, {c.answers.begin(), c.answers.end()}, {}};
    testing::internal::CaptureStderr();
    const std::optional<PageOrientation> record =
        ocr::upright_page(PureBackend(), doc, 0, script.probe());
    // Compared whole, without the line filter of the external-reader tests, so rows with no
    // expected notice also demand silence.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record, c.record) << c.what;
    EXPECT_EQ(script.seen, c.seen) << c.what;
    // A verified turn is baked away; an unconfirmed page keeps the rotation it came with.
    EXPECT_EQ(rotation_of(doc, 0), c.record && c.record->change != 0 ? 0 : c.start_rotation)
        << c.what;
    EXPECT_EQ(log, c.deterministic_line
                       ? "orientation: p0 uprighted via deterministic /Rotate 270 (re-probe "
                         "0-vs-180 refinement unreliable; axis verified)\n"
                       : "")
        << c.what;
    auto after = PureBackend().page_content_bytes(doc, 0);
    ASSERT_TRUE(after.has_value());
    // Baking a turn rewrites the content just as undoing a mirror does. In the remaining rows the
    // bytes must be identical, so a rejected candidate may leave no trace in the page.
    const bool flattened = c.record && c.record->change != 0;
    EXPECT_EQ(*after != *before, c.mirrored_content || flattened) << c.what;
  }
}

}  // namespace
}  // namespace velmora::engine
