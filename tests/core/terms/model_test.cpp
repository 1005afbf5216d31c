// Folding occurrences into terms, counting entries, and the text under a rectangle.
#include "core/terms/model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::core::terms {
namespace {

// Builds term occurrences by hand, runs them through the model functions and pins the exact order,
// text, counts and keys that come out. Most fold cases go through fold and then build_entries,
// while build_model is checked as the whole path from occurrences to row keys. Rects read left,
// bottom, right, top, with larger y higher on the page. The tests share no state. This factory
// leaves group, redacted, review, entity_type and context unset, so a test sets those on the
// returned value before passing it on.
TermInput occ(std::optional<std::string> id, std::optional<std::string> text, TermType type,
              Rect rect = {}, uint64_t page = 0) {
  TermInput in;
  in.id = std::move(id);
  in.text = std::move(text);
  in.type = type;
  in.rect = rect;
  in.page = page;
  return in;
}

TEST(TermFoldTest, GroupsJoinInReadingOrderAndWidenOnTheLeadsPageOnly) {
  // The right-hand fragment is passed first, so a fold that kept input order would give
  // "45-6789123-" and the id "a".
  auto a = occ("a", "45-6789", TermType::kSsn, {150, 690, 200, 702});
  a.group = "g1";
  a.redacted = true;
  auto b = occ("b", "123-", TermType::kSsn, {100, 688, 148, 700});
  b.group = "g1";
  b.redacted = true;
  b.entity_type = "US_SSN";
  auto lower = occ("c", "Roe", TermType::kPerson, {100, 670, 130, 680});
  lower.group = "g2";
  auto upper = occ("d", "Jane", TermType::kPerson, {300, 690, 330, 700});
  upper.group = "g2";
  upper.review = true;
  // This box is far larger than the others in g2, so merging it by mistake would show up at once
  // in the expected rect.
  auto other_page = occ("e", "Q.", TermType::kPerson, {0, 0, 500, 900}, 1);
  other_page.group = "g2";
  auto single = occ("f", "Solo", TermType::kPerson);
  single.group = "g3";

  // Six occurrences in three groups give three folds, in the order the groups first appear. The
  // number fragments join without a space after the hyphen, while the name fragments get one
  // between them.
  const auto folded = model::fold({a, b, lower, upper, other_page, single});
  ASSERT_EQ(folded.size(), 3u);

  // Same line (tops 702 and 700 within 4.0): the left fragment leads.
  EXPECT_EQ(folded[0].text, "123-45-6789");
  EXPECT_EQ(folded[0].id, "b");
  EXPECT_EQ(folded[0].entity_type, "US_SSN");
  // The union takes the smaller left and bottom (100, 688) and the larger right and top (200, 702)
  // of the two fragments.
  EXPECT_EQ(folded[0].rect, (Rect{100, 688, 200, 702}));
  EXPECT_EQ(folded[0].member_ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(folded[0].redacted);

  // Two lines: the top line first; the page-1 member comes last and does not widen the box.
  EXPECT_EQ(folded[1].text, "Jane Roe Q.");
  EXPECT_EQ(folded[1].id, "d");
  EXPECT_EQ(folded[1].rect, (Rect{100, 670, 330, 700}));
  EXPECT_EQ(folded[1].member_ids, (std::vector<std::string>{"d", "c", "e"}));
  EXPECT_FALSE(folded[1].redacted);
  // Only "d" was marked for review, and the whole fold carries the mark although "c" and "e" do
  // not.
  EXPECT_TRUE(folded[1].review);

  // A group of one is an ordinary occurrence.
  EXPECT_EQ(folded[2].text, "Solo");
  EXPECT_EQ(folded[2].member_ids, (std::vector<std::string>{"f"}));
}

TEST(TermFoldTest, AMemberWithoutTextLeavesTheFoldWithoutTextAndNoEntry) {
  auto a = occ("a", "123", TermType::kAccount);
  a.group = "g";
  auto b = occ("b", std::nullopt, TermType::kAccount);
  b.group = "g";
  const auto folded = model::fold({a, b});
  ASSERT_EQ(folded.size(), 1u);
  // The text "123" from the first member must not survive alone, because a partial number would
  // then be counted as a value of its own.
  EXPECT_FALSE(folded[0].text);
  EXPECT_TRUE(model::build_entries(folded).empty());
}

TEST(TermFoldTest, FragmentsOnAChainOfLinesComeOutOnceEach) {
  // Tops 3.0 apart one after the other: "one line" is not transitive, and the order must still
  // hold every fragment exactly once.
  std::vector<TermInput> in;
  // Fragments k and k+1 share a line, so the left one, k, goes first; k+2 is 6.0 higher, so it
  // goes before k. Comparing pairs directly would therefore run in a circle (0 before 1, 1 before
  // 2, 2 before 0), which breaks the strict weak ordering std::sort requires and could lose or
  // repeat elements.
  for (int k = 0; k < 200; ++k) {
    auto o = occ("o" + std::to_string(k), std::to_string(k % 10), TermType::kAccount,
                 {static_cast<double>(k), 0, static_cast<double>(k) + 1, 700.0 + 3.0 * k});
    o.group = "chain";
    in.push_back(o);
  }
  const auto folded = model::fold(in);
  ASSERT_EQ(folded.size(), 1u);
  ASSERT_TRUE(folded[0].member_ids);
  auto ids = *folded[0].member_ids;
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 200u);
  // With the ids sorted, equal ones would be neighbours. Finding none among 200 ids proves that
  // each fragment came out exactly once.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(TermEntriesTest, CountsLabelsAndOrder) {
  auto jane = occ("1", "Jane Roe", TermType::kPerson);
  auto jane2 = occ("2", "jane  roe", TermType::kPerson);
  jane2.redacted = true;
  auto jane_review = occ("3", "Jane Roe", TermType::kPerson);
  jane_review.review = true;
  TermInput ssn = occ("4", "123-45-6789", TermType::kSsn);
  // Without a type, the SSN type expected below can only come from the entity type.
  ssn.type.reset();
  ssn.entity_type = "US_SSN";
  auto acct = occ("5", "0012-3456", TermType::kAccount);
  acct.context = "Checking Acct";
  auto bare = occ("6", "77-88", TermType::kAccount);
  auto alice = occ("7", "alice", TermType::kPerson);
  // The different type keeps this apart from "alice", since the type is part of the group key.
  auto alice_upper = occ("8", "Alice", TermType::kOther);
  auto bob = occ("9", "Bob", TermType::kPerson);
  auto bob2 = occ("10", "bob", TermType::kPerson);
  auto bob3 = occ("11", "BOB", TermType::kPerson);

  // Eleven occurrences become eight entries: three spellings of Bob merge into one, two of Jane
  // Roe into another, and the remaining six stay separate.
  const auto entries = model::build_entries(model::fold(
      {jane, jane2, jane_review, ssn, acct, bare, alice, alice_upper, bob, bob2, bob3}));
  ASSERT_EQ(entries.size(), 8u);

  EXPECT_EQ(entries[0].display_value, "Bob");
  EXPECT_EQ(entries[0].total_count, 3u);
  EXPECT_EQ(entries[1].group_key, "person|txt:jane roe");
  EXPECT_EQ(entries[1].display_value, "Jane Roe");
  // The count is 2 and not 3 because the occurrence under review has its own key and its own
  // entry.
  EXPECT_EQ(entries[1].total_count, 2u);
  EXPECT_EQ(entries[1].redacted_count, 1u);
  EXPECT_EQ(entries[1].occurrence_ids, (std::vector<std::string>{"1", "2"}));

  // Count 1, by display value without regard to case; "alice" and "Alice" keep first-seen order.
  std::vector<std::string> rest;
  for (size_t k = 2; k < entries.size(); ++k) rest.push_back(entries[k].display_value);
  // This is not plain byte order: the UTF-8 bytes of the bullet are higher than those of ASCII
  // letters, yet the masked values come before "alice".
  EXPECT_EQ(rest, (std::vector<std::string>{"••-3456", "••-6789", "••7-88", "alice", "Alice",
                                            "Jane Roe"}));
  EXPECT_EQ(entries[7].group_key, "review|person|txt:jane roe");

  EXPECT_EQ(entries[2].type_label, "Account");  // from the context
  EXPECT_EQ(entries[3].type, TermType::kSsn);
  EXPECT_EQ(entries[3].type_label, "SSN");
  EXPECT_EQ(entries[4].type_label, "ID");  // no entity type, no context
  EXPECT_FALSE(entries[5].type_label);     // a person has no label
}

TEST(TermModelTest, KeysMapEveryMemberToItsRowKey) {
  auto a = occ("a", "123-", TermType::kSsn, {100, 0, 140, 10});
  a.group = "g";
  auto b = occ("b", "45-6789", TermType::kSsn, {150, 0, 190, 10});
  b.group = "g";
  auto c = occ("c", "Jane", TermType::kPerson);
  c.review = true;
  auto no_text = occ("d", std::nullopt, TermType::kPerson);
  const auto m = model::build_model({a, b, c, no_text});
  // Both fragments map to the key of their joined number, with the hyphens dropped. The occurrence
  // "d" has no text, so it gets no key.
  EXPECT_EQ(m.keys, (std::map<std::string, std::string>{{"a", "ssn|num:123456789"},
                                                        {"b", "ssn|num:123456789"},
                                                        {"c", "review|person|txt:jane"}}));
  EXPECT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.rows.size(), 2u);
}

TEST(TermTextUnderTest, WordsJoinInReadingOrder) {
  const std::vector<RectWord> words = {
      {{200, 690, 240, 700.2}, "right"},
      {{100, 690, 140, 700.1}, "left"},
      {{100, 670, 140, 680}, "below"},
      {{300, 690, 340, 700}, "edge"},  // touches the query's right edge only
      {{150, 690, 160, 700}, ""},
  };
  // The word "right" is listed first and its top is 0.1 higher, but that small gap still counts as
  // one line, so the left edge decides. The empty word adds no extra space.
  EXPECT_EQ(model::join_words_under(words, {90, 660, 300, 710}), "left right below");
  EXPECT_EQ(model::join_words_under(words, {0, 0, 10, 10}), std::nullopt);
  // A word inside the query with empty text gives no value at all, not an empty string.
  EXPECT_EQ(model::join_words_under({{{150, 690, 160, 700}, ""}}, {0, 0, 1000, 1000}),
            std::nullopt);
}

TEST(TermTextUnderTest, WidgetsByCentreOnTheirPage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<TermWidget> widgets = {
      {0, {200, 90, 260, 100}, "  Roe "},
      {0, {100, 86, 160, 96}, "Jane"},  // top 96.0: exactly 4.0 below, same line
      {0, {100, 70, 160, 80}, "Second"},
      {1, {100, 90, 160, 100}, "Other page"},
      {0, {100, 50, 160, 60}, "   "},
      {0, {250, 95, 450, 105}, "Overlaps only"},  // centre outside the query
      {0, {nan, 60, nan, 70}, "NaN"},
  };
  // The query's corners are given in reverse and must be put in order first. Tops of 100 and 96
  // are exactly 4.0 apart, which still counts as one line, so "Jane" leads by its left edge. Blank
  // text is skipped, and a NaN centre falls inside no query.
  EXPECT_EQ(model::widget_text_under(widgets, 0, {300, 110, 90, 40}), "Jane Roe Second");
  widgets[1].rect[3] = 95.9;
  // The gap is now 4.1, so the two widgets are on separate lines and the higher one, "Roe", comes
  // first.
  EXPECT_EQ(model::widget_text_under(widgets, 0, {90, 40, 300, 110}), "Roe Jane Second");
  EXPECT_EQ(model::widget_text_under(widgets, 2, {0, 0, 1000, 1000}), std::nullopt);

  std::vector<TermInput> in = {occ("x", std::nullopt, TermType::kPerson, {90, 40, 300, 110}),
                               occ("y", "kept", TermType::kPerson, {90, 40, 300, 110})};
  const auto filled = model::fill_from_widgets(in, widgets);
  EXPECT_EQ(filled[0].text, "Roe Jane Second");
  // Only missing text is filled in; this occurrence has the same rect and keeps its own.
  EXPECT_EQ(filled[1].text, "kept");
}

TEST(TermRectKeyTest, RoundsHalvesAwayFromZeroAndNeverOverflows) {
  // Here 71.5 becomes 72, 100.49 becomes 100, 200.5 becomes 201 and 110.5 becomes 111.
  EXPECT_EQ(RectKey::of(2, {71.5, 100.49, 200.5, 110.5}).text(), "2:72:100:201:111");
  EXPECT_EQ(RectKey::of(0, {-0.5, -1.5, 0.49, 2.5}).text(), "0:-1:-2:0:3");
  const double inf = std::numeric_limits<double>::infinity();
  // NaN becomes 0, and values beyond the range clamp to the 64-bit limits. Converting an
  // out-of-range double to an integer is undefined in C++, so the clamp has to come before the
  // cast.
  EXPECT_EQ(RectKey::of(0, {std::nan(""), inf, -inf, 1e300}).text(),
            "0:0:9223372036854775807:-9223372036854775808:9223372036854775807");
}

}  // namespace
}  // namespace velmora::core::terms
