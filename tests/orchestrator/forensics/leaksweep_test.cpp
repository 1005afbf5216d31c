// The leak sweep: which structured values count as leaks (the judgement of one match), the sweep
// of a plain text, and the pass over real documents, where a value left readable is painted,
// recorded and gone from the saved file; a hit that gets no bar is said so in the summary.
#include "orchestrator/forensics/leaksweep.h"

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/leaksweep_email.h"
#include "orchestrator/forensics/leaksweep_patterns.h"
#include "orchestrator/forensics/phone_shape.h"
#include "orchestrator/run/pipeline.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine::leaksweep {
namespace {

using testkit::FixtureLine;
using testkit::PipelineFixture;

const LeakPatterns& leaksweep_test_patterns() {
  static const LeakPatterns pats = [] {
    auto compiled = LeakPatterns::compile();
    EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : compiled.error().message());
    return *compiled;
  }();
  return pats;
}

TEST(LeaksweepClassify, RulesByKind) {
  struct Case {
    uint8_t kind;
    std::string_view text;
    std::string_view hit;  // its first occurrence in text is the match
    bool kept;
  };
  const Case cases[] = {
      // Numbers: masks and placeholder digits go.
      {kSsnHitKind, "SSN 536-82-9140", "536-82-9140", true},
      {kSsnHitKind, "SSN 123-45-6789", "123-45-6789", false},  // digits in sequence
      {kSsnHitKind, "SSN 000-00-0000", "000-00-0000", false},
      {kSsnHitKind, "SSN 111-11-1111", "111-11-1111", false},
      {kSsnHitKind, "SSN ***-**-9140", "***-**-9140", false},
      {kEinHitKind, "EIN 47-3918265", "47-3918265", true},
      {kEinHitKind, "EIN 12-3456789", "12-3456789", false},
      // Vehicle numbers need a letter and more than one character.
      {kVinHitKind, "VIN 1HGCM82633A004352", "1HGCM82633A004352", true},
      {kVinHitKind, "VIN 11111111111111111", "11111111111111111", false},
      {kVinHitKind, "VIN AAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAA", false},
      {kVinHitKind, "VIN 12345678901234567", "12345678901234567", false},
      // E-mail addresses.
      {kEmailHitKind, "write jane.roe@acme-widgets.com", "jane.roe@acme-widgets.com", true},
      {kEmailHitKind, "jane@example.com", "jane@example.com", false},  // placeholder domain
      {kEmailHitKind, "broker@yourbroker.com", "broker@yourbroker.com", false},
      {kEmailHitKind, "jane@example.co.uk", "jane@example.co.uk", true},  // two labels after
      {kEmailHitKind, "For assistance, email jane.roe@acme.com", "jane.roe@acme.com", false},
      {kEmailHitKind, "Contact agent.smith@irs.gov", "agent.smith@irs.gov", false},
      {kEmailHitKind, "Agent agent.smith@irs.gov", "agent.smith@irs.gov", true},
      {kEmailHitKind, "Agent agent.smith@tax.state.ny.us see", "agent.smith@tax.state.ny.us",
       false},
      {kEmailHitKind, "info@acmewidgets.com - visit acmewidgets.com", "info@acmewidgets.com",
       false},
      {kEmailHitKind, "info@acmewidgets.com - visit www.acmewidgets.com", "info@acmewidgets.com",
       true},  // printed only as the end of a host name
      {kEmailHitKind, "info@acmewidgets.com", "info@acmewidgets.com", true},
      {kEmailHitKind, "info@gmail.com, gmail.com", "info@gmail.com", true},  // consumer mail
      {kEmailHitKind, "jdoe@acmewidgets.com acmewidgets.com", "jdoe@acmewidgets.com", true},
      // Phones.
      {kPhoneHitKind, "(415) 555-2671", "(415) 555-2671", true},
      {kPhoneHitKind, "(555) 555-5555", "(555) 555-5555", false},
      {kPhoneHitKind, "Phone: 415\n555 2671", "415\n555 2671", true},
      {kPhoneHitKind, "Ref no 415\n555 2671", "415\n555 2671", false},  // wrapped, no label
      {kPhoneHitKind, "Ref no 415 555\n2671", "415 555\n2671", false},
      {kPhoneHitKind, "Ref no 415-555\n2671", "415-555\n2671", true},  // a hyphen needs no label
      {kPhoneHitKind, "12.481 736.2950", "481 736.2950", false},       // the tail of a decimal
      {kPhoneHitKind, "1,012.481 736.2950", "481 736.2950", false},
      {kPhoneHitKind, "1.415 555.2671", "415 555.2671", true},  // a dialling "1." before it
      {kPhoneHitKind, "1.415 155.2671", "415 155.2671", false},
      {kPhoneHitKind, "x.415 555.2671", "415 555.2671", true},
      {kPhoneHitKind, "415 555.2671", "415 555.2671", true},
  };
  for (const Case& c : cases) {
    const size_t at = c.text.find(c.hit);
    ASSERT_NE(at, std::string_view::npos) << c.text;
    auto kept = classify_hit(leaksweep_test_patterns(), c.kind, c.text, at, at + c.hit.size());
    EXPECT_EQ(kept.has_value(), c.kept) << int{c.kind} << " " << c.text;
    if (kept) {
      EXPECT_EQ(*kept, c.hit);
    }
  }
}

TEST(LeaksweepClassify, BadRangesAndKindsGiveNothing) {
  const LeakPatterns& pats = leaksweep_test_patterns();
  const std::string_view text = "SSN 536-82-9140 \u00E9";
  EXPECT_FALSE(classify_hit(pats, kSsnHitKind, text, 8, 4).has_value());
  EXPECT_FALSE(classify_hit(pats, kSsnHitKind, text, 4, text.size() + 1).has_value());
  EXPECT_FALSE(classify_hit(pats, kSsnHitKind, text, 4, text.size() - 1).has_value());  // mid-char
  EXPECT_FALSE(classify_hit(pats, 5, text, 4, 15).has_value());
  EXPECT_TRUE(classify_hit(pats, kSsnHitKind, text, 4, 15).has_value());
}

TEST(LeaksweepTollFree, FirstThreeDigits) {
  struct Case {
    std::string_view text;
    bool toll_free;
  };
  const Case cases[] = {{"(800) 555-2671", true},
                        {"1-888-555-2671", false},  // 188
                        {"866.555.2671", true},
                        {"844", true},
                        {"84", false},
                        {"(415) 800-2671", false},
                        {"8a0b0", true},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_toll_free_area_code(c.text), c.toll_free) << c.text;
}

TEST(LeaksweepPhoneShape, Separators) {
  using phone_shape::Separators;
  struct Case {
    std::string_view text;
    std::optional<Separators> seps;
  };
  const Case cases[] = {
      {"(415) 555-2671", Separators{U' ', true, U'-'}},
      {"415-555-2671", Separators{U'-', false, U'-'}},
      {"415)-555.2671", Separators{U'-', false, U'.'}},  // ")" passed over without "("
      {"415\n555 2671", Separators{U'\n', false, U' '}},
      {"415\u00A0555\u2028", Separators{U'\u00A0', false, U'\u2028'}},
      {"415 555", std::nullopt},
      {"41 555 2671", std::nullopt},
      {"(415 55 2671", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(phone_shape::separators(c.text), c.seps) << c.text;
}

TEST(LeaksweepSweepText, HitsInSweepOrderWithIntlSpansLast) {
  const std::string text =
      "Call (415) 555-2671 or +1 415 555 0188. SSN 536-82-9140, mail jane.roe@acme-widgets.com, "
      "toll free (800) 555-2671, VIN 1HGCM82633A004352.";
  auto hits = sweep_text(text);
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const LeakHit& h : *hits) {
    EXPECT_EQ(text.substr(h.start, h.end - h.start), h.text);
    got.emplace_back(h.category, h.text);
  }
  // The North-American pattern adds nothing inside the international number, and the toll-free
  // number is no hit at all.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"US_SSN", "536-82-9140"},
      {"PHONE_NUMBER", "(415) 555-2671"},
      {"EMAIL_ADDRESS", "jane.roe@acme-widgets.com"},
      {"US_VEHICLE_VIN", "1HGCM82633A004352"},
      {"PHONE_NUMBER", "+1 415 555 0188"},
  };
  EXPECT_EQ(got, want);
}

// An extension printed after a number goes with it; the words around stay out. European layouts
// come whole from the international recognizer.
TEST(LeaksweepSweepText, PhoneExtensionsAndEuropeanLayouts) {
  const struct {
    std::string_view text;
    std::vector<std::string> phones;
  } cases[] = {
      {"Call (312) 555-0142 ext. 204 today", {"(312) 555-0142 ext. 204"}},
      {"Desk 312-555-0142 x204.", {"312-555-0142 x204"}},
      {"Desk 312.555.0142, Extension 77 or fax", {"312.555.0142, Extension 77"}},
      {"Desk 312-555-0142 Ext 9 and 312-555-0199", {"312-555-0142 Ext 9", "312-555-0199"}},
      {"Desk 312-555-0142 x-ray room", {"312-555-0142"}},  // no extension digits
      {"Desk 312-555-0142 extra", {"312-555-0142"}},
      {"London +44 20 7946 0958 office", {"+44 20 7946 0958"}},
      {"Berlin +49 30 901820 office", {"+49 30 901820"}},
      {"Paris +33 1 42 68 53 00 office", {"+33 1 42 68 53 00"}},
      {"Amsterdam +31 20 123 4567 office", {"+31 20 123 4567"}},
  };
  for (const auto& c : cases) {
    auto hits = sweep_text(c.text);
    ASSERT_TRUE(hits.has_value()) << c.text;
    std::vector<std::string> phones;
    for (const LeakHit& h : *hits) {
      if (h.category == "PHONE_NUMBER") phones.push_back(h.text);
    }
    EXPECT_EQ(phones, c.phones) << c.text;
  }
}

TEST(LeaksweepSweepText, MaskedOrPlaceholderIntlSpansAndUnreadableText) {
  auto hits = sweep_text("Tel: +44 20 7946 0958 and +44 22 2222 2222");
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ((*hits)[0].text, "+44 20 7946 0958");
  // Inside any of several international numbers the North-American pattern adds nothing.
  auto two = sweep_text("+1 415 555 2671 or +1 212 555 0188, then (303) 555-0142");
  ASSERT_TRUE(two.has_value());
  std::vector<std::string> texts;
  for (const LeakHit& h : *two) texts.push_back(h.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"(303) 555-0142", "+1 415 555 2671", "+1 212 555 0188"}));
  // Text that is not UTF-8 cannot be searched: an error, never "no hits".
  EXPECT_FALSE(sweep_text("SSN 536-82-9140 \xC3").has_value());
}

TEST(LeaksweepPatterns, CompileFailureNamesThePattern) {
  std::vector<types::PatternSpec> specs(std::begin(kLeaksweepPatternSpecs),
                                        std::end(kLeaksweepPatternSpecs));
  specs[6] = types::PatternSpec{"leaksweep::BROKEN_RE", R"(@(unclosed)"};
  auto broken = LeakPatterns::compile_specs(specs);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ErrorKind::kContext);
  EXPECT_TRUE(broken.error().message().starts_with("leaksweep regex \"@(unclosed\": "))
      << broken.error().message();
  specs.pop_back();
  EXPECT_FALSE(LeakPatterns::compile_specs(specs).has_value());
  // The long context pattern is written in full.
  EXPECT_EQ(kInstitutionalContextSpec.source.size(), 548U);
}

// (begin, end) of each match.
std::vector<std::pair<size_t, size_t>> lk_test_ranges(const std::vector<types::PatternMatch>& ms) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const types::PatternMatch& m : ms) out.emplace_back(m.begin, m.end);
  return out;
}

TEST(LeaksweepEmailSearch, SameMatchesAsThePlainSearchAndBoundedOnHostileRuns) {
  auto pats = LeakPatterns::compile();
  ASSERT_TRUE(pats.has_value());
  const std::string long_local(600, 'b');
  const std::vector<std::string> texts = {
      "",
      "no address here",
      "write to ann.lee@mailbox.net or bob+x@corp.example.co.uk today",
      // The next match may begin at the full stop right after the previous one.
      "a@b.com.x@c.com",
      "a@b@c.com @@ x@ @y.org q@r.s t@u.vw",
      "Grüße an jürgen.weiß@müller.de, Tel.",
      "line\nend@wrap.org\nnext@line.net",
      "x@" + std::string(400, 'd') + ".com",
  };
  for (const std::string& t : texts) {
    auto plain = pats->pattern(kEmailHitKind).find_all(t);
    auto around = find_email_matches(*pats, t);
    ASSERT_TRUE(plain.has_value() && around.has_value()) << t;
    EXPECT_EQ(lk_test_ranges(*around), lk_test_ranges(*plain)) << t;
  }
  // Random short texts over the characters that make or break an address.
  std::mt19937 rng(17);
  const std::vector<std::string> pieces = {"a", "Bc", "1", ".",  "@",   " ",   "-",
                                           "+", "_",  "é", "\n", "com", "org", ","};
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 500; ++round) {
    std::string t;
    for (int i = 0; i < 40; ++i) t += pieces[pick(rng)];
    auto plain = pats->pattern(kEmailHitKind).find_all(t);
    auto around = find_email_matches(*pats, t);
    ASSERT_TRUE(plain.has_value() && around.has_value()) << t;
    ASSERT_EQ(lk_test_ranges(*around), lk_test_ranges(*plain)) << t;
  }
  // A part longer than the reach is found cut to it, not missed.
  const std::string long_one = "mail " + long_local + "@corp.org end";
  auto cut = find_email_matches(*pats, long_one);
  ASSERT_TRUE(cut.has_value());
  const size_t at = long_one.find('@');
  EXPECT_EQ(lk_test_ranges(*cut),
            (std::vector<std::pair<size_t, size_t>>{{at - kEmailSearchReachBytes, at + 9}}));
  // Past the reach after the "@", a host name is not read on.
  auto far = find_email_matches(*pats, "x@" + std::string(700, 'd') + ".com");
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(far->empty());

  // Runs of word characters and dots with an "@" at the end: the plain search tries every start
  // and reads to the "@" from each; this one reads a bounded reach per "@".
  for (const std::string unit : {"a.", "1.", "a@"}) {
    std::string hostile;
    for (int i = 0; i < 50000; ++i) hostile += unit;
    hostile += "@";
    auto found = find_email_matches(*pats, hostile);
    ASSERT_TRUE(found.has_value()) << unit;
    EXPECT_TRUE(found->empty()) << unit;
    auto swept = sweep_with(*pats, hostile);
    ASSERT_TRUE(swept.has_value()) << unit;
    EXPECT_TRUE(swept->empty()) << unit;
  }
}

TEST(LeaksweepEmailTest, SharesTheSweepsJudgement) {
  EXPECT_TRUE(email_would_be_painted("jane.roe@acme-widgets.com"));
  EXPECT_FALSE(email_would_be_painted("jane@example.com"));
  const std::string_view page = "info@acmewidgets.com see acmewidgets.com";
  EXPECT_FALSE(email_would_be_painted(page, 0, 20));
  EXPECT_TRUE(email_would_be_painted("info@acmewidgets.com"));
}

// The one-walk answers for many addresses equal one search per address, on texts where the
// domains stand after and before every kind of neighbour.
TEST(LeaksweepStandaloneDomains, BatchAnswersEqualSearches) {
  const std::vector<std::string_view> alphabet = {
      "acme.com", "a.com", "ACME.com", "@", ".", "-", " ", "x", "1", "_", "b.acme.com", "\u00E9"};
  std::vector<std::string_view> addresses = {"info@acme.com", "sales@a.com", "x@b.acme.com",
                                             "y@cme.com",     "z@acme.co",   "w@A.COM",
                                             "v@x.com",       "q@ab"};
  std::mt19937 gen(17);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t pieces = 1 + gen() % 12;
    for (size_t i = 0; i < pieces; ++i) {
      text += alphabet[gen() % alphabet.size()];
    }
    StandaloneDomains batch(text);
    batch.prepare(addresses, true);
    for (const std::string_view a : addresses) {
      EXPECT_EQ(batch.printed_standalone(a), domain_printed_standalone(text, a))
          << text << " " << a;
    }
  }
  // A page of many organisations' addresses takes the walk by itself.
  std::string page;
  std::vector<std::string> mailboxes;
  for (int i = 0; i < 400; ++i) {
    mailboxes.push_back("info@firm" + std::to_string(i) + ".com");
    page += mailboxes.back() + (i % 3 == 0 ? " firm" + std::to_string(i) + ".com\n" : "\n");
  }
  const std::vector<std::string_view> views(mailboxes.begin(), mailboxes.end());
  StandaloneDomains walked(page);
  walked.prepare(views);
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(walked.printed_standalone(views[i]), i % 3 == 0) << views[i];
  }
}

// --- the pass over real documents -------------------------------------------------------------

// The saved document's bytes with every object written out uncompressed.
std::string leaksweep_test_qdf(PipelineFixture& fx) {
  const std::filesystem::path out = fx.save("qdf.pdf");
  if (out.empty()) return {};
  testkit::ToolRun dump = testkit::qdf_dump(out);
  EXPECT_TRUE(dump.ok());
  return dump.output;
}

TEST(LeaksweepRun, PaintsAndRecordsValuesLeftReadable) {
  const std::string pdf =
      testkit::fixture_pdf_with_lines({{{72, 720, "Employee SSN 536-82-9140"},
                                        {72, 700, "Home phone (415) 555-2671"},
                                        {72, 680, "Payroll period ends March 31"}},
                                       {{72, 720, "Reach me at jane.roe@acme-widgets.com"}}});
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "leaksweep");
  EXPECT_EQ(report->detections_added, 3U);
  EXPECT_GE(report->painted_added, 3U);
  EXPECT_EQ(report->summary, fmt::format("RESIDUAL LEAK: {} rect(s) painted for 3 survivor hit(s)",
                                         report->painted_added));
  std::map<std::string, std::pair<std::string, uint64_t>> recorded;
  for (const PipelineDetection& d : fx->ctx->detections) {
    recorded[d.text] = {d.category, d.page};
  }
  EXPECT_EQ(recorded["536-82-9140"], (std::pair<std::string, uint64_t>{"US_SSN", 0}));
  EXPECT_EQ(recorded["(415) 555-2671"], (std::pair<std::string, uint64_t>{"PHONE_NUMBER", 0}));
  EXPECT_EQ(recorded["jane.roe@acme-widgets.com"],
            (std::pair<std::string, uint64_t>{"EMAIL_ADDRESS", 1}));

  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Payroll period"), std::string::npos) << *text;
  for (std::string_view gone : {"82-9140", "555-2671", "acme-widgets"}) {
    EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in " << *text;
  }
  const std::string bytes = leaksweep_test_qdf(*fx);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.find("Payroll period"), std::string::npos);
  for (std::string_view gone : {"82-9140", "555-2671", "acme-widgets"}) {
    EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
  }
}

TEST(LeaksweepRun, CleanPageAndNoSecondPass) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Call (800) 555-2671 for help"}}}));
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary,
            "clean \u2014 no structured-PII survivors (expected once detection+crossref correct)");
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(report->painted_added, 0U);
  EXPECT_TRUE(fx->ctx->detections.empty());
}

// An OCR source whose page 0 text holds a value but no geometry (the OCR text could not be placed),
// or whose read fails.
class LeaksweepTestOcr : public OcrPageSource {
 public:
  explicit LeaksweepTestOcr(std::optional<std::string> text) : text_(std::move(text)) {}
  [[nodiscard]] bool reads_page(uint64_t page) const override { return page == 0; }
  [[nodiscard]] std::expected<FlatText, EngineError> read_page(uint64_t) override {
    if (!text_) return std::unexpected(EngineError::plain("OCR_UNREADABLE: test"));
    return FlatText{*text_, {}};
  }
  [[nodiscard]] std::map<uint64_t, uint64_t> page_words() const override { return {}; }

 private:
  std::optional<std::string> text_;
};

TEST(LeaksweepRun, SummarySaysHowManyHitsWentUnpaintedAndWhy) {
  const std::string pdf = testkit::fixture_pdf_with_lines({{{72, 720, "Ledger total 1,204.50"}}});
  // Found in the OCR text, not located on the page: recorded, counted, and not called clean.
  {
    auto fx = PipelineFixture::open(
        pdf, std::make_unique<LeaksweepTestOcr>(std::string("SSN 536-82-9140\n")));
    ASSERT_TRUE(fx);
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->detections_added, 1U);
    EXPECT_EQ(report->painted_added, 0U);
    EXPECT_EQ(report->summary,
              "RESIDUAL LEAK: 0 rect(s) painted for 1 survivor hit(s); 1 hit(s) left unpainted "
              "(1 not located on the page, 0 already under a bar)");
    ASSERT_EQ(fx->ctx->detections.size(), 1U);
    EXPECT_EQ(fx->ctx->detections[0], (PipelineDetection{"536-82-9140", "US_SSN", 0, 4, 15}));
  }
  // Located, but every rectangle was recorded as painted before: the value is still read.
  {
    const std::string with_ssn = testkit::fixture_pdf_with_lines(
        {{{72, 720, "SSN 536-82-9140"}, {72, 700, "EIN 47-3918265"}}});
    auto fx = PipelineFixture::open(with_ssn);
    ASSERT_TRUE(fx);
    auto flat = fx->ctx->extract_page(0);
    ASSERT_TRUE(flat.has_value());
    PageIndex index(flat->text, flat->spans);
    for (const LineRect& r : pipeline::literal_to_line_rects_in(index, "536-82-9140", "US_SSN")) {
      PaintedRect p;
      p.text = "536-82-9140";
      p.category = "US_SSN";
      p.x0 = r.x0;
      p.y0 = r.y0;
      p.x1 = r.x1;
      p.y1 = r.y1;
      fx->ctx->painted.push_back(p);
    }
    ASSERT_FALSE(fx->ctx->painted.empty());
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->detections_added, 2U);
    EXPECT_GE(report->painted_added, 1U);
    EXPECT_EQ(report->summary,
              fmt::format("RESIDUAL LEAK: {} rect(s) painted for 2 survivor hit(s); 1 hit(s) left "
                          "unpainted (0 not located on the page, 1 already under a bar)",
                          report->painted_added));
  }
  // The OCR read fails: that text is left out and the page's text layer is still swept.
  {
    const std::string with_ein = testkit::fixture_pdf_with_lines({{{72, 720, "EIN 47-3918265"}}});
    auto fx = PipelineFixture::open(with_ein, std::make_unique<LeaksweepTestOcr>(std::nullopt));
    ASSERT_TRUE(fx);
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->detections_added, 1U);
    EXPECT_GE(report->painted_added, 1U);
    const auto text = fx->saved_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("3918265"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace velmora::engine::leaksweep
