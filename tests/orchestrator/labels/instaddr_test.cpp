// The institutional-address filter over spine results built by hand, and the memo's verdicts over
// pages laid out to the point (spans 10 pt tall, characters 5 pt wide).
#include "orchestrator/labels/instaddr.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../passes/geom_fixture.h"

namespace velmora::engine::instaddr {
namespace {

using geomtest::GeomPage;

// A bank's letterhead with its address, and the account holder's address below it.
GeomPage instaddr_statement() {
  GeomPage g;
  g.add("First National Bank, N.A.", 72, 50);
  g.newline();
  g.add("100 Bank Plaza", 72, 62);
  g.newline();
  g.add("Springfield, IL 62701", 72, 74);
  g.newline();
  // The second newline leaves a blank line in the text, so the two address blocks are parted there
  // as well as by the 76 pt between y 74 and y 150.
  g.newline();
  g.add("John Smith", 72, 150);
  g.newline();
  g.add("42 Elm St", 72, 162);
  g.newline();
  g.add("Springfield, IL 62704", 72, 174);
  g.newline();
  return g;
}

// Only y varies, so it identifies a bar when the survivors are compared: 62 and 162 are the rows
// of the two streets on the statement page, while 63 and 64 merely make further bars distinct.
BarRequest instaddr_bar(float y) { return BarRequest{0, 72, y, 140, y + 10, 0}; }

// An address finding goes when its trimmed text is institutional and its category is US_ADDRESS or
// ADDRESS. Here findings 0 and 3 go; the holder's street stays by its verdict and the PERSON
// finding by its category.
TEST(InstaddrFilterSpine, DropsTheInstitutionsAddressFindingsAndTheirBars) {
  const GeomPage page = instaddr_statement();
  SpineOutput out;
  out.page_texts.push_back(SpinePageText{0, page.text, page.spans});
  out.page_texts.push_back(SpinePageText{1, " \n", {}});  // blank: not entered in the memo
  out.detections = {
      {" 100 Bank Plaza ", "US_ADDRESS", 0, 0, 0},
      {"42 Elm St", "US_ADDRESS", 0, 0, 0},
      {"100 Bank Plaza", "PERSON", 0, 0, 0},  // same text, another category: stays
      {"100 Bank Plaza", "ADDRESS", 0, 0, 0},
  };
  // Bar i belongs to record i, so both lists must be thinned at the same indexes. Records 0 and 3
  // are the bank's address, which takes bars 62 and 64 and leaves 162 and 63.
  out.bar_requests = {instaddr_bar(62), instaddr_bar(162), instaddr_bar(63), instaddr_bar(64)};
  out.bar_records = {
      {"100 Bank Plaza", "US_ADDRESS", std::nullopt},
      {"42 Elm St", "US_ADDRESS", std::nullopt},
      {"100 Bank Plaza", "PERSON", std::nullopt},
      {" 100 Bank Plaza", "ADDRESS", 7},
  };

  // The filter edits the spine output in place and returns how many were dropped: 2 here, not 4,
  // although two findings and two bars are removed.
  auto dropped = filter_spine(out);
  ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
  EXPECT_EQ(*dropped, 2u);
  ASSERT_EQ(out.detections.size(), 2u);
  EXPECT_EQ(out.detections[0].text, "42 Elm St");
  EXPECT_EQ(out.detections[1].category, "PERSON");
  // Survivors keep their order and stay paired: bar 162 with the Elm St record, bar 63 with the
  // PERSON record.
  EXPECT_EQ(out.bar_requests, (std::vector<BarRequest>{instaddr_bar(162), instaddr_bar(63)}));
  EXPECT_EQ(out.bar_records, (std::vector<BarRecord>{{"42 Elm St", "US_ADDRESS", std::nullopt},
                                                     {"100 Bank Plaza", "PERSON", std::nullopt}}));
  ASSERT_EQ(out.inst_addr.pages.size(), 1u);
  EXPECT_EQ(out.inst_addr.pages[0].text(), page.text);
  // The cache is keyed by trimmed text, so the three spellings of the bank's street, with and
  // without outer spaces, share one entry. The refused Elm St is remembered as well.
  EXPECT_EQ(out.inst_addr.cache,
            (std::map<std::string, bool>{{"100 Bank Plaza", true}, {"42 Elm St", false}}));
  EXPECT_EQ(left_visible_message("statement.pdf", *dropped),
            "[statement.pdf] instaddr: 2 institution address record(s) left visible");
}

// The bank's street appears here only as a PHONE finding, so there is nothing to drop even though
// the page is the same as above.
TEST(InstaddrFilterSpine, NothingInstitutionalLeavesTheFindingsAsTheyWere) {
  const GeomPage page = instaddr_statement();
  SpineOutput out;
  out.page_texts.push_back(SpinePageText{0, page.text, page.spans});
  out.detections = {{"42 Elm St", "US_ADDRESS", 0, 0, 0}, {"100 Bank Plaza", "PHONE", 0, 0, 0}};
  out.bar_requests = {instaddr_bar(162), instaddr_bar(62)};
  out.bar_records = {{"42 Elm St", "US_ADDRESS", std::nullopt},
                     {"100 Bank Plaza", "PHONE", std::nullopt}};
  // The copy must be taken before the call, since the filter works on its argument. The memo is
  // left out of the later comparison because the filter fills it even when it drops nothing.
  const SpineOutput before = out;

  auto dropped = filter_spine(out);
  ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
  EXPECT_EQ(*dropped, 0u);
  EXPECT_EQ(out.detections, before.detections);
  EXPECT_EQ(out.bar_requests, before.bar_requests);
  EXPECT_EQ(out.bar_records, before.bar_records);
  // The PHONE text has no entry: the category is checked first, and the memo is asked only about
  // address findings.
  EXPECT_EQ(out.inst_addr.cache, (std::map<std::string, bool>{{"42 Elm St", false}}));
}

constexpr std::string_view kStreet = "100 Industrial Way";

// The page carries no spans, so a verdict over it can rest only on the text and not on where
// captions are printed.
InstAddrPage instaddr_text_page(uint64_t index, std::string text) {
  return InstAddrPage{index, std::move(text), {}};
}

// Each occurrence of the street casts one vote, and the institution needs a strict majority: 2 to
// 1 gives true, 1 to 1 gives false, and no votes at all gives false.
TEST(InstaddrVerdict, VotesOfTheOwnershipFilterOverAllPages) {
  const std::string acme = "Acme Corporation\n100 Industrial Way\nSpringfield, IL 62701\n";
  const std::string customer = "Customer\n100 Industrial Way\nSpringfield, IL 62701\n";
  struct Case {
    std::string_view what;
    std::vector<std::string> pages;
    bool institutional;
  };
  const Case cases[] = {
      {"two institution votes, one person vote", {acme, customer, acme}, true},
      {"a tie", {acme, customer}, false},
      {"two occurrences of one page vote twice", {acme + "\n\n" + acme, customer}, true},
      {"no occurrence", {"Nothing here\n"}, false},
  };
  for (const Case& c : cases) {
    // A new memo for each case is essential: every case asks about the same street, so a shared
    // cache would repeat the first verdict.
    InstAddrMemo memo;
    for (size_t i = 0; i < c.pages.size(); ++i)
      memo.pages.push_back(instaddr_text_page(i, c.pages[i]));
    auto verdict = memo.is_institutional(kStreet);
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
    EXPECT_EQ(*verdict, c.institutional) << c.what;
    // The verdict is stored whichever way it falls, even for a text that occurs on no page.
    EXPECT_EQ(memo.cache, (std::map<std::string, bool>{{std::string(kStreet), c.institutional}}))
        << c.what;
  }
}

// A text that trims to nothing yields false as an ordinary value, not an error, and leaves no
// entry under an empty key.
TEST(InstaddrVerdict, BlankTextIsNotInstitutionalAndNotMemoised) {
  InstAddrMemo memo;
  memo.pages.push_back(instaddr_text_page(0, " \n"));
  auto verdict = memo.is_institutional("  \t");
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(*verdict);
  EXPECT_TRUE(memo.cache.empty());
}

TEST(InstaddrVerdict, AnsweredOnceThenFromTheMemo) {
  InstAddrMemo memo;
  memo.pages.push_back(
      instaddr_text_page(0, "Acme Corporation\n100 Industrial Way\nSpringfield, IL 62701\n"));
  auto first = memo.is_institutional(" 100 Industrial Way\n");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  // Later pages never change a verdict given: the text is answered from the memo.
  memo.pages.push_back(
      instaddr_text_page(1, "Customer\n100 Industrial Way\nSpringfield, IL 62701\n"));
  memo.pages.push_back(
      instaddr_text_page(2, "Customer\n100 Industrial Way\nSpringfield, IL 62701\n"));
  auto again = memo.is_institutional("100 Industrial Way");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
  EXPECT_EQ(memo.cache.size(), 1u);
  // A fresh memo over the same pages weighs them and answers otherwise.
  InstAddrMemo fresh;
  // Only the pages are copied, not the cache, so the votes are counted anew: one for the
  // institution against two for the customer.
  fresh.pages = memo.pages;
  auto weighed = fresh.is_institutional("100 Industrial Way");
  ASSERT_TRUE(weighed.has_value());
  EXPECT_FALSE(*weighed);
}

// An address the ownership filter leaves undecided ("100 Industrial Way" first on its page),
// printed right of a caption on its row; `above` are caption lines stacked over the caption.
InstAddrPage instaddr_captioned(std::string_view caption, std::vector<std::string_view> above) {
  // The street is added first so that nothing precedes it in the text, while its position still
  // puts it right of the caption. A 16-character caption such as "Mailing address:" spans 72 to
  // 152, 8 pt short of the street at 160.
  GeomPage g;
  g.add(kStreet, 160, 100);
  g.newline();
  // The stack ends one 12 pt line above the caption: two lines start at y 76 and fall on 76 and
  // 88, over the caption at 100.
  float y = 100 - 12 * static_cast<float>(above.size());
  for (std::string_view line : above) {
    g.add(line, 72, y);
    g.newline();
    y += 12;
  }
  g.add(caption, 72, 100);
  g.newline();
  return InstAddrPage{0, g.text, g.spans};
}

// A caption that names a party decides by itself. Otherwise the lines above are consulted: the
// neutral "Remit to:" is passed over to reach the department, whereas "Applicant's:" nearer the
// caption outweighs it. With no party found, the verdict is false.
TEST(InstaddrVerdict, UndecidedOccurrenceVotesByTheCaptionLeftOfIt) {
  struct Case {
    std::string_view caption;
    std::vector<std::string_view> above;
    bool institutional;
  };
  const Case cases[] = {
      {"Employer address", {}, true},
      {"Patient address:", {}, false},
      // A caption naming neither party: the lines above decide.
      {"Mailing address:", {"Department of Revenue"}, true},
      {"Mailing address:", {"Department of Revenue", "Remit to:"}, true},
      {"Mailing address:", {"Department of Revenue", "Applicant's:"}, false},
      {"Mailing address:",
       {"Tax Department of the Sovereign State of Springfield Revenue Office"},
       false},
      {"Mailing address:", {}, false},
  };
  for (const Case& c : cases) {
    InstAddrMemo memo;
    memo.pages.push_back(instaddr_captioned(c.caption, c.above));
    auto verdict = memo.is_institutional(kStreet);
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
    EXPECT_EQ(*verdict, c.institutional) << c.caption << " under " << c.above.size() << " lines";
  }
}

// A person's address with the one-word header "Customer", right of an employer's caption; with
// `org` an organisation's name is printed left of the header on its line.
InstAddrPage instaddr_person_block(bool org) {
  GeomPage g;
  g.add("Customer", 200, 88);
  g.newline();
  g.add(kStreet, 200, 100);
  g.newline();
  g.add("Springfield, IL 62701", 200, 112);
  g.newline();
  g.newline();
  // The organisation is added after the address block, so the text before the street is the same
  // in both variants. Only its position, y 88 and x 72 to 167, places it beside the header.
  if (org) {
    g.add("First National Bank", 72, 88);
    g.newline();
  }
  g.add("Employer's address:", 72, 100);
  g.newline();
  return InstAddrPage{0, g.text, g.spans};
}

// The employer's caption stands left of the street in both rounds, yet it turns the verdict only
// when the organisation shares the header's line. Without it the occurrence remains the person's.
TEST(InstaddrVerdict, PersonsOccurrenceNeedsAOneWordHeaderBesideAnOrganisation) {
  for (bool org : {true, false}) {
    const InstAddrPage page = instaddr_person_block(org);
    // The header check takes the byte offset of the occurrence in the page text, so it judges this
    // one occurrence and not the address in general.
    const size_t at = page.text().find(kStreet);
    auto header = one_word_header(page.text(), page.spans(), at);
    ASSERT_TRUE(header.has_value()) << header.error().message();
    EXPECT_EQ(*header, org);

    InstAddrMemo memo;
    memo.pages.push_back(page);
    auto verdict = memo.is_institutional(kStreet);
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
    EXPECT_EQ(*verdict, org);
  }
}

}  // namespace
}  // namespace velmora::engine::instaddr
