// The annotation-string sweep over real documents: e-mail addresses in a note's text, its title
// and a link's target, and account numbers in a link's query, are deleted from the annotations and
// recorded without a position; values the page still shows are left alone. A person's name the
// run removed from the page goes from link targets and from the file paths of file actions too.
// Proven on the saved file's bytes (raw and qpdf's uncompressed dump).
#include "orchestrator/forensics/annotsweep.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/run/pipeline.h"
#include "pdf/sidechannels/annotstrings.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using pdf::annotstrings::AnnotKey;
using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::PipelineFixture;

pdf::Object ant_note(std::string_view contents, std::string_view title = {}) {
  pdf::Dictionary d = dict_of({{"Type", name("Annot")},
                               {"Subtype", name("Text")},
                               {"Rect", testkit::rect_array({300, 300, 320, 320})},
                               {"Contents", literal(contents)}});
  if (!title.empty()) d.set("T", literal(title));
  return pdf::Object(std::move(d));
}

pdf::Object ant_link(std::string_view uri) {
  return pdf::Object(
      dict_of({{"Type", name("Annot")},
               {"Subtype", name("Link")},
               {"Rect", testkit::rect_array({72, 100, 200, 112})},
               {"A", pdf::Object(dict_of({{"S", name("URI")}, {"URI", literal(uri)}}))}}));
}

// One page per entry, showing its line, with its annotations.
std::string ant_pdf_pages(
    const std::vector<std::pair<std::string_view, std::vector<pdf::Object>>>& pages) {
  testkit::PdfBuilder b;
  for (const auto& [line, annots] : pages) {
    b.add_page().font("F1").content(
        fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", testkit::fixture_pdf_escape(line)));
    pdf::Array list;
    for (const pdf::Object& a : annots) {
      const pdf::ObjectId id = b.add_object(a);
      list.emplace_back(id);
    }
    b.page_dict().set("Annots", pdf::Object(std::move(list)));
  }
  return b.build();
}

std::string ant_pdf(std::string_view line, const std::vector<pdf::Object>& annots) {
  return ant_pdf_pages({{line, annots}});
}

// A link whose action is `action`.
pdf::Object ant_link_action(pdf::Object action) {
  return pdf::Object(dict_of({{"Type", name("Annot")},
                              {"Subtype", name("Link")},
                              {"Rect", testkit::rect_array({72, 100, 200, 112})},
                              {"A", std::move(action)}}));
}

pdf::Object ant_action(std::string_view type, pdf::Dictionary entries) {
  entries.set("S", name(type));
  return pdf::Object(std::move(entries));
}

// The rule-based detector, with every occurrence of `names` read as a person as the name model
// would: the page's names become run detections, and the same names in a link are model hits.
detect::Detector ant_names_detector(std::vector<std::string> names) {
  detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});
  return [rules, names](
             std::string_view text,
             uint32_t page) -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    auto found = rules(text, page);
    if (!found) return found;
    for (const std::string& n : names) {
      for (size_t at = text.find(n); at != std::string_view::npos; at = text.find(n, at + 1))
        found->push_back({n, "PERSON", at, at + n.size()});
    }
    return found;
  };
}

// `fx` saved and dumped by qpdf: none of `gone` is left and every one of `kept` is.
void ant_expect_saved(PipelineFixture& fx, const std::vector<std::string_view>& gone,
                      const std::vector<std::string_view>& kept) {
  const std::filesystem::path out = fx.save();
  ASSERT_FALSE(out.empty());
  const std::string raw = testing_util::read_file(out.string());
  for (const std::string_view v : gone) EXPECT_EQ(raw.find(v), std::string::npos) << v;
  if (!testkit::kOracles) return;
  EXPECT_EQ(testkit::qpdf_check(out), 0);
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  for (const std::string_view v : gone) EXPECT_EQ(qdf.output.find(v), std::string::npos) << v;
  for (const std::string_view v : kept) EXPECT_NE(qdf.output.find(v), std::string::npos) << v;
}

std::vector<std::string> ant_harvested(PipelineFixture& fx) {
  auto read = fx.doc.doc.read();
  std::vector<std::string> out;
  for (const pdf::annotstrings::AnnotString& s : pdf::annotstrings::harvest_annot_strings(*read)) {
    out.push_back(s.text);
  }
  return out;
}

TEST(AnnotsweepRun, EmailsInNoteTitleAndLinkAreDeletedAndRecorded) {
  auto fx = PipelineFixture::open(
      ant_pdf("Quarterly statement", {ant_note("Note from ann.lee@mailbox.net", "bo.kim@inbox.org"),
                                      ant_link("mailto:cy.tan@post.io"),
                                      // Written encoded: the link goes, but the harvested text does
                                      // not hold the decoded value, so nothing is recorded for it.
                                      ant_link("mailto:dee.fox%40post.io")}));
  ASSERT_NE(fx, nullptr);
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "annotsweep");
  EXPECT_EQ(report->summary,
            "4 annotation string(s), 4 with PII (contents, title, uri): 4 removed");
  EXPECT_EQ(report->detections_added, 3U);
  EXPECT_EQ(report->painted_added, 0U);
  const std::vector<PipelineDetection> want = {{"ann.lee@mailbox.net", "EMAIL_ADDRESS", 0, 0, 0},
                                               {"bo.kim@inbox.org", "EMAIL_ADDRESS", 0, 0, 0},
                                               {"cy.tan@post.io", "EMAIL_ADDRESS", 0, 0, 0}};
  EXPECT_EQ(fx->ctx->detections, want);
  EXPECT_TRUE(fx->ctx->painted.empty());
  EXPECT_TRUE(ant_harvested(*fx).empty());

  const std::vector<std::string> gone = {"ann.lee@mailbox.net", "bo.kim@inbox.org",
                                         "cy.tan@post.io", "dee.fox%40post.io"};
  const std::filesystem::path out = fx->save();
  ASSERT_FALSE(out.empty());
  const std::string raw = testing_util::read_file(out.string());
  for (const std::string& v : gone) EXPECT_EQ(raw.find(v), std::string::npos) << v;
  if (!testkit::kOracles) return;
  EXPECT_EQ(testkit::qpdf_check(out), 0);
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  for (const std::string& v : gone) EXPECT_EQ(qdf.output.find(v), std::string::npos) << v;
  EXPECT_NE(qdf.output.find("Quarterly statement"), std::string::npos);
}

TEST(AnnotsweepRun, LeavesWhatThePageShowsAndReadsQueryKeys) {
  auto fx = PipelineFixture::open(
      ant_pdf("Write to ANN.LEE@MAILBOX.NET",
              {ant_note("ann.lee@mailbox.net"),  // shown on the page, in another case: stays
               ant_link("https://bank.test/view?Acct_No=12345678&x=1"),
               ant_link("https://clinic.test/p?dob=1980-04-02"),  // goes, not recorded
               ant_link("https://shop.test/?acct=123")}));        // too short: stays
  ASSERT_NE(fx, nullptr);
  fx->ctx->detections.push_back({"ANN.LEE@MAILBOX.NET", "EMAIL_ADDRESS", 0, 9, 28});
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "4 annotation string(s), 2 with PII (uri): 2 removed");
  ASSERT_EQ(fx->ctx->detections.size(), 2U);
  EXPECT_EQ(fx->ctx->detections[1], (PipelineDetection{"12345678", "BANK_ACCOUNT", 0, 0, 0}));
  EXPECT_EQ(ant_harvested(*fx),
            (std::vector<std::string>{"ann.lee@mailbox.net", "https://shop.test/?acct=123"}));
}

TEST(AnnotsweepRun, OneDetectionPerPageAndNoneForKnownValues) {
  // Two equal notes on page 0 are examined once and both go; the value is recorded once for each
  // page it was found on. A value some detection already holds is deleted but not recorded again.
  auto fx = PipelineFixture::open(ant_pdf_pages(
      {{"Page one", {ant_note("Mail ann.lee@mailbox.net"), ant_note("Mail ann.lee@mailbox.net")}},
       {"Page two", {ant_note("Mail ann.lee@mailbox.net"), ant_note("Cc bo.kim@inbox.org")}}}));
  ASSERT_NE(fx, nullptr);
  fx->ctx->detections.push_back({"bo.kim@inbox.org", "EMAIL_ADDRESS", 0, 0, 0});
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "4 annotation string(s), 4 with PII (contents): 4 removed");
  const std::vector<PipelineDetection> want = {{"bo.kim@inbox.org", "EMAIL_ADDRESS", 0, 0, 0},
                                               {"ann.lee@mailbox.net", "EMAIL_ADDRESS", 0, 0, 0},
                                               {"ann.lee@mailbox.net", "EMAIL_ADDRESS", 1, 0, 0}};
  EXPECT_EQ(fx->ctx->detections, want);
  EXPECT_TRUE(ant_harvested(*fx).empty());
}

TEST(AnnotsweepRun, PersonNamesInLinksGoOnlyWhenTheRunFoundThem) {
  // The page names Grant Long (the run removes him); Ivy Rowe is a name only the model reads, and
  // only in a link.
  auto fx = PipelineFixture::open(
      ant_pdf("Prepared for Grant Long today",
              {ant_link("https://example.com/clients/Grant%20Long/file"),
               ant_link("https://example.com/view?name=Grant+Long"),
               ant_link("https://example.com/c/grant-long/"),  // no name to the model: still goes
               ant_link("https://example.com/team/Ivy%20Rowe"),
               ant_link("https://example.com/longgrant")}),
      nullptr, ant_names_detector({"Grant Long", "Ivy Rowe"}));
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->seed().has_value());
  ASSERT_EQ(fx->ctx->detections.size(), 1U);
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "5 annotation string(s), 3 with PII (uri): 3 removed");
  // The name is known already, and no target holds it as written on the page.
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(ant_harvested(*fx), (std::vector<std::string>{"https://example.com/team/Ivy%20Rowe",
                                                          "https://example.com/longgrant"}));
  ant_expect_saved(*fx, {"Grant", "grant-long"}, {"Prepared for", "today", "Ivy%20Rowe"});
}

TEST(AnnotsweepRun, FilePathsGoWhenAComponentIsAWordOfAFoundName) {
  const auto file_link = [](std::string_view type, pdf::Object file) {
    return ant_link_action(ant_action(type, dict_of({{"F", std::move(file)}})));
  };
  const auto remote = [&](std::string_view path) { return file_link("GoToR", literal(path)); };
  const pdf::Object notes(dict_of({{"Type", name("Filespec")},
                                   {"F", literal("C:\\cases\\long_notes.pdf")},
                                   {"UF", literal("C:\\cases\\long_notes.pdf")}}));
  // A launch under a trigger of /AA that names its program in the Windows parameters.
  pdf::Object on_open = ant_link_action(ant_action("GoTo", {}));
  const pdf::Object win(dict_of({{"F", literal("C:/Long/run.exe")}}));
  on_open.as_dict()->set(
      "AA", pdf::Object(dict_of({{"O", ant_action("Launch", dict_of({{"Win", win}}))}})));
  const std::vector<pdf::Object> annots = {
      remote("C:/cases/Long/settlement.pdf"),
      file_link("Launch", notes),
      file_link("GoToE", literal("exhibits/(Grant)-2023.pdf")),
      remote("D:/Vries.pdf"),
      remote("C:/clients/219-48-5527/x.pdf"),  // a value the detectors find, as in any string
      on_open,
      // Kept: a longer word, words that are short or lower-case in the name, and a name only the
      // model reads.
      remote("C:/cases/Longview/x.pdf"),
      remote("C:/de/jo/file.pdf"),
      remote("C:/staff/Ivy Rowe/x.pdf"),
  };
  auto fx =
      PipelineFixture::open(ant_pdf("Prepared for Grant Long and Jo de Vries", annots), nullptr,
                            ant_names_detector({"Grant Long", "Jo de Vries", "Ivy Rowe"}));
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->seed().has_value());
  ASSERT_EQ(fx->ctx->detections.size(), 2U);
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "9 annotation string(s), 6 with PII (file path): 6 removed");
  ASSERT_EQ(report->detections_added, 1U);
  EXPECT_EQ(fx->ctx->detections.back(), (PipelineDetection{"219-48-5527", "US_SSN", 0, 0, 0}));
  EXPECT_EQ(ant_harvested(*fx),
            (std::vector<std::string>{"C:/cases/Longview/x.pdf", "C:/de/jo/file.pdf",
                                      "C:/staff/Ivy Rowe/x.pdf"}));
  ant_expect_saved(*fx,
                   {"Long/settlement", "long_notes", "Grant", "Vries", "219-48-5527", "run.exe"},
                   {"Prepared for", "Longview"});
}

TEST(AnnotsweepRun, NothingToExamine) {
  {
    auto fx = PipelineFixture::open(ant_pdf("Hello", {}));
    ASSERT_NE(fx, nullptr);
    auto report = annotsweep::run(*fx->ctx);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->summary, "no annotation strings");
  }
  // Three characters are not examined, however many bytes they take.
  auto fx = PipelineFixture::open(ant_pdf("Hello", {ant_note("a@b"), ant_note("Lunch at noon")}));
  ASSERT_NE(fx, nullptr);
  auto report = annotsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "2 annotation string(s), 0 PII hits");
  EXPECT_EQ(fx->doc.edit_generation, 0U);
}

TEST(AnnotsweepText, PercentDecode) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"ann%40x.io", "ann@x.io"}, {"a+b", "a b"},
      {"100%", "100%"},           {"%4", "%4"},
      {"%zz1", "%zz1"},           {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%FFx", "\xEF\xBF\xBDx"},  {"%2b", "+"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(annotsweep::percent_decode(in), want) << in;
}

TEST(AnnotsweepText, SweepTextOfLinksAndNotes) {
  const std::vector<std::tuple<std::string_view, AnnotKey, std::string_view>> cases = {
      {"mailto:ann%40x.io?subject=Hi_there", AnnotKey::UriAction, "ann@x.io subject Hi there"},
      // "+" reads as a space, as in a query.
      {"tel:+1-212-555-0100", AnnotKey::AdditionalUriAction, " 1-212-555-0100"},
      {"MAILTO:ann@x.io", AnnotKey::UriAction, "MAILTO:ann@x.io"},
      {"https://a.test/p#frag", AnnotKey::UriAction, "https:  a.test p frag"},
      {"a/b_c %40", AnnotKey::Contents, "a/b_c %40"},
      {"C:\\cases\\Grant%20Long_x/y.pdf", AnnotKey::ActionFile, "C: cases Grant Long x y.pdf"},
  };
  for (const auto& [text, key, want] : cases) {
    const pdf::annotstrings::AnnotString s{std::string(text), 0, 0, key};
    EXPECT_EQ(annotsweep::annot_sweep_text(s), want) << text;
  }
}

TEST(AnnotsweepText, QueryHits) {
  using Hits = std::vector<tagsweep::Hit>;
  const std::vector<std::pair<std::string_view, Hits>> cases = {
      {"https://h.test/p?acct=12345678&x=1", {{"12345678", "BANK_ACCOUNT"}}},
      {"https://h.test/p?Acct_No=12345678", {{"12345678", "BANK_ACCOUNT"}}},
      {"https://h.test/p?acct=123", {}},
      {"https://h.test/p?dob=1980-04-02", {{"1980-04-02", "DATE_OF_BIRTH"}}},
      {"https://h.test/p?x=1;ssn=219-48-5527#ssn=318-62-4410", {{"219-48-5527", "US_SSN"}}},
      {"https://h.test/p?acct=%2012345678+&policy&mrn=MR-0042",
       {{"12345678", "BANK_ACCOUNT"}, {"MR-0042", "MEDICAL_ID"}}},
      {"https://h.test/acct=12345678", {}},
      {"https://h.test/p?accounts=12345678", {}},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(annotsweep::uri_query_hits(uri), want) << uri;
}

}  // namespace
}  // namespace velmora::engine
