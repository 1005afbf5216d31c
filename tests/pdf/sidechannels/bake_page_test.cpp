// Page baking: which /Annots entries stay, are stamped or removed, what the document-level steps
// are handed, how the stamps are appended after old content whose q/Q does not balance, and the q/Q
// balance itself. Fixtures are built in code; stamping and visibility are the real ones.
#include "pdf/sidechannels/bake_page.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::bake::page {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

// The rectangle is given by its corners, while the ink's re operator takes origin and size: 100
// 100 100 50 covers x 100 to 200 and y 100 to 150, the same area. Keep the two in step, because
// bake_page_snippet expects an identity matrix for the stamp.
constexpr testkit::Rect kBakePageRect{100, 100, 200, 150};
constexpr std::string_view kBakePageInk = "0 0 1 rg 100 100 100 50 re f";

// Keeps the report and the follow-ups next to the result, so a test can read what was counted or
// noted and can pass the same two objects to a further bake_page call.
struct BakePageRun {
  BakeReport report;
  BakeFollowups followups;
  std::expected<void, PdfRsError> result;
};

// Bakes one page with fresh counters. The defaults bake both annotations and forms and leave
// NeedAppearances off; only doc carries state from one call to the next.
BakePageRun bake_page_run(Document& doc, ObjectId page, bool annots = true, bool forms = true,
                          bool need_appearances = false) {
  BakePageRun run;
  run.result = bake_page(doc, page, annots, forms, need_appearances, run.report, run.followups);
  return run;
}

// EXPECT is used because the ASSERT macros need a void function. After a failed lookup the caller
// gets a default id instead of an out-of-range read.
ObjectId bake_page_nth(const Document& doc, size_t i = 0) {
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && pages->size() > i);
  return pages && pages->size() > i ? (*pages)[i] : ObjectId{};
}

// The static empty dictionary gives the returned reference something to bind to when the id is
// missing or names another type. Otherwise the reference points into doc, so read it before the
// object is replaced.
const Dictionary& bake_page_dict(const Document& doc, ObjectId id) {
  static const Dictionary kEmpty;
  const Object* o = doc.find(id);
  return o != nullptr && o->as_dict() != nullptr ? *o->as_dict() : kEmpty;
}

// The id of the annotation the builder added last on the current page.
ObjectId bake_page_last_annot(testkit::PdfBuilder& b) {
  // Nothing is checked here: /Annots must still be a direct array whose last entry is a reference.
  // Call it right after annotation() and before a test swaps in an inline entry or a shared array.
  return *b.page_dict().get("Annots")->as_array()->back().as_ref();
}

// The data of the page's content streams, in /Contents order.
std::vector<std::string> bake_page_streams(const Document& doc, ObjectId page) {
  std::vector<std::string> out;
  for (const ObjectId id : page_contents(doc, page)) {
    const Object* o = doc.find(id);
    // A placeholder keeps the position of an entry that is no stream, so a comparison shows which
    // one is wrong instead of seeing a shorter list.
    out.push_back(o != nullptr && o->as_stream() != nullptr ? o->as_stream()->data
                                                            : "<not a stream>");
  }
  return out;
}

// The text one stamp is expected to add. The resource name is built from the object number, so
// annotation 12 is drawn with /Annot12 Do, and q/Q keeps its matrix from reaching the next stamp.
std::string bake_page_snippet(ObjectId annot) {
  return fmt::format("q\n1 0 0 1 0 0 cm\n/Annot{} Do\nQ\n", annot.num);
}

TEST(BakePageTest, PageWithoutUsableAnnotsIsLeftAsItIs) {
  struct Case {
    std::string_view label;
    std::optional<Object> annots;  // nothing: no /Annots entry
  };
  const Case cases[] = {
      {"no /Annots", std::nullopt},
      {"dangling reference", Object(ObjectId{999, 0})},
      {"empty array", Object(Array{})},
      {"an integer", Object(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    // The q is left open on purpose: if the page were baked after all, its content would need a
    // closing Q, and the comparison below would show the change.
    b.add_page().content("q 1 0 0 1 0 0 cm");
    if (c.annots) b.page_dict().set("Annots", *c.annots);
    Document doc = b.finish();
    const Document before = doc;
    const ObjectId page = bake_page_nth(doc);
    BakePageRun run = bake_page_run(doc, page);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    // Comparing the whole object table also catches objects that were added without being linked
    // from the page.
    EXPECT_EQ(doc.objects, before.objects);
    EXPECT_EQ(run.report.pages_changed, 0U);
    EXPECT_TRUE(run.followups.strip_ids.empty() && run.followups.kept_links.empty());
  }
}

TEST(BakePageTest, EntriesWithoutAUsableIdAreDroppedWhenThePageIsBaked) {
  testkit::PdfBuilder b;
  b.add_page().annotation("Square", kBakePageRect, kBakePageInk);
  const ObjectId square = bake_page_last_annot(b);
  // 40 references in a row before a dictionary: too long a chain to name it.
  ObjectId chain = b.add_object(Object(dict_of({{"Subtype", name("Square")}})));
  for (int i = 0; i < 40; ++i) chain = b.add_object(Object(chain));
  Array& annots = *b.page_dict().get("Annots")->as_array();
  // The unusable entries go in front of the square, so the bake has to get past an integer, a
  // missing object and an overlong chain before it reaches the one it can stamp.
  annots.insert(annots.begin(), {Object(5), ref(999), Object(chain)});
  Document doc = b.finish();
  const ObjectId page = bake_page_nth(doc);
  BakePageRun run = bake_page_run(doc, page);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
  EXPECT_EQ(*bake_page_dict(doc, page).get("Annots"), Object(Array{}));
  EXPECT_EQ(run.report.annots_stamped, 1U);
  // The dictionary at the end of the chain is a square too, yet it must not be listed: no id was
  // found for it within the hop bound.
  EXPECT_EQ(run.followups.strip_ids, std::vector<ObjectId>{square});
}

TEST(BakePageTest, PageOfLinksWithoutAppearanceKeepsItsArrayExactly) {
  testkit::PdfBuilder b;
  b.add_page().annotation("Link", kBakePageRect);
  // The first link is a reference and this one is inline. With no appearance to stamp, the page
  // stays unchanged, so the inline entry must not be turned into an object of its own.
  b.page_dict().get("Annots")->as_array()->push_back(
      Object(dict_of({{"Subtype", name("Link")}, {"Rect", testkit::rect_array(kBakePageRect)}})));
  Document doc = b.finish();
  const Document before = doc;
  const ObjectId page = bake_page_nth(doc);
  BakePageRun run = bake_page_run(doc, page);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
  EXPECT_EQ(*bake_page_dict(doc, page).get("Annots"), *bake_page_dict(before, page).get("Annots"));
  EXPECT_EQ(bake_page_streams(doc, page), bake_page_streams(before, page));
  EXPECT_EQ(run.report.pages_changed, 0U);
  // Links are counted even when the page is left alone, so links_seen can be above zero while
  // pages_changed is zero.
  EXPECT_EQ(run.report.links_seen, 2U);
  EXPECT_TRUE(run.followups.kept_links.empty());
}

// A link remains in /Annots whether or not it is stamped, so that it can still be followed. One
// that has an appearance is also handed on in kept_links with its visibility; one without is only
// counted.
TEST(BakePageTest, LinksStayAsReferencesAndOnlyShownOnesAreStamped) {
  struct Case {
    std::string_view label;
    int flags;
    bool null_ap;
    bool inline_entry;
    bool stamped;
    std::optional<ScreenVisibility> listed;  // nothing: not in kept_links
  };
  const Case cases[] = {
      {"shown link", 0, false, false, true, ScreenVisibility::kShown},
      {"hidden link", 2, false, false, false, ScreenVisibility::kHiddenByFlags},
      {"/AP null", 0, true, false, false, std::nullopt},
      {"inline shown link", 0, false, true, true, ScreenVisibility::kShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").annotation("Link", kBakePageRect, kBakePageInk);
    ObjectId link = bake_page_last_annot(b);
    Dictionary& d = *b.document().objects.at(link).as_dict();
    if (c.flags != 0) d.set("F", Object(c.flags));
    if (c.null_ap) d.set("AP", Object(Null{}));
    // Object(d) copies the dictionary, so this has to come after the edits to /F and /AP. The
    // original object stays in the document, but the page no longer lists it.
    if (c.inline_entry) b.page_dict().set("Annots", Object(Array{Object(d)}));
    Document doc = b.finish();
    const Document before = doc;
    const ObjectId page = bake_page_nth(doc);
    BakePageRun run = bake_page_run(doc, page);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    const Array& annots = *bake_page_dict(doc, page).get("Annots")->as_array();
    ASSERT_EQ(annots.size(), 1U);
    if (c.inline_entry) {
      ASSERT_TRUE(annots[0].is_ref());  // the copy made for the inline entry
      // From here on link names the new object, because both the stamp's resource name and the
      // kept_links entry are expected to use the copy's id.
      link = *annots[0].as_ref();
      EXPECT_EQ(bake_page_dict(doc, link).get_name("Subtype"), "Link");
    } else if (c.listed) {
      EXPECT_EQ(annots[0], Object(link));
    } else {
      // This is the /AP null row: it counts as having no appearance, so no object may differ.
      EXPECT_EQ(doc.objects, before.objects);
    }
    EXPECT_EQ(run.report.links_seen, 1U);
    EXPECT_EQ(run.report.links_stamped, c.stamped ? 1U : 0U);
    const std::vector<std::string> streams = bake_page_streams(doc, page);
    if (c.stamped) {
      EXPECT_EQ(streams, (std::vector<std::string>{"0 g", bake_page_snippet(link)}));
    } else {
      EXPECT_EQ(streams, std::vector<std::string>{"0 g"});
    }
    if (c.listed) {
      using Kept = std::vector<std::pair<ObjectId, ScreenVisibility>>;
      EXPECT_EQ(run.followups.kept_links, (Kept{{link, *c.listed}}));
    } else {
      EXPECT_TRUE(run.followups.kept_links.empty());
    }
  }
}

// Each row is an annotation that leaves the page without being drawn. Widgets have counters of
// their own and are not put in strip_ids; a removed square is listed there only if the page held
// it by reference.
TEST(BakePageTest, RemovedAnnotationsAreCountedAndReferencedOnesListed) {
  struct Case {
    std::string_view label;
    std::string_view subtype;
    int flags;
    bool states_without_as;
    bool inline_entry;
    // A pointer to member lets each row name the counter it expects to rise, so one loop body can
    // check three different counters.
    uint64_t BakeReport::*counter;
    bool listed;
  };
  // The flag values 2, 32 and 1 are the Hidden, NoView and Invisible bits of /F, and each is
  // enough for removal. The last two rows have no flags: their /N is a dictionary of states, and
  // without /AS none of them is selected.
  const Case cases[] = {
      {"hidden square", "Square", 2, false, false, &BakeReport::annots_removed, true},
      {"inline hidden square", "Square", 32, false, true, &BakeReport::annots_removed, false},
      {"hidden widget", "Widget", 1, false, false, &BakeReport::hidden_widgets_removed, false},
      {"state dictionary, no /AS", "Widget", 0, true, false,
       &BakeReport::widgets_without_appearance_removed, false},
      {"square with states, no /AS", "Square", 0, true, false, &BakeReport::annots_removed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").annotation(c.subtype, kBakePageRect, kBakePageInk);
    const ObjectId annot = bake_page_last_annot(b);
    Dictionary& d = *b.document().objects.at(annot).as_dict();
    d.set("FT", name("Btn"));  // a check box: no synthesis
    if (c.flags != 0) d.set("F", Object(c.flags));
    if (c.states_without_as) {
      // This must be a copy, since the next statement replaces the /AP dictionary that the pointer
      // leads into.
      const Object on = *d.get("AP")->as_dict()->get("N");
      d.set("AP", Object(dict_of({{"N", Object(dict_of({{"On", on}, {"Off", on}}))}})));
    }
    if (c.inline_entry) b.page_dict().set("Annots", Object(Array{Object(d)}));
    Document doc = b.finish();
    const ObjectId page = bake_page_nth(doc);
    BakePageRun run = bake_page_run(doc, page);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    EXPECT_EQ(*bake_page_dict(doc, page).get("Annots"), Object(Array{}));
    // The member access c.counter binds tighter than .*, so this reads the counter the row chose
    // from run.report.
    EXPECT_EQ(run.report.*c.counter, 1U);
    EXPECT_EQ(run.report.pages_changed, 1U);
    EXPECT_EQ(run.followups.strip_ids,
              c.listed ? std::vector<ObjectId>{annot} : std::vector<ObjectId>{});
    // Nothing drawn, so the content is not touched.
    EXPECT_EQ(bake_page_streams(doc, page), std::vector<std::string>{"0 g"});
  }
}

// The first number counts each Q that finds no open q, the second each q still open at the end.
// They are kept apart because a net count would hide trouble: "Q q" nets to zero but gives 1 and
// 1.
TEST(BakePageTest, QBalanceCountsWhatPopsBelowAndWhatStaysOpen) {
  struct Case {
    std::string_view content;
    uint64_t p;
    uint64_t s;
  };
  // Traced for "Q Q q": both Q operators come at depth zero and give 2, then the q stays open and
  // gives 1. In "q Q Q" the first pair cancels and one Q is left over, giving 1 and 0. Content
  // that does not parse counts as balanced.
  const Case cases[] = {
      {"", 0, 0},      {"q 0 g Q", 0, 0},         {"Q q", 1, 1}, {"q q 0 g", 0, 2}, {"Q Q q", 2, 1},
      {"q Q Q", 1, 0}, {"q (unterminated", 0, 0},  // does not parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(q_balance(c.content), (std::pair<uint64_t, uint64_t>{c.p, c.s}));
  }
}

// A q left open would let the old content's matrix, clip or colour act on the stamps, and a
// surplus Q would pop a state that was never saved. The two numbers from q_balance decide how many
// operators go before and after.
TEST(BakePageTest, StampsFollowTheOldContentWithItsNestingClosed) {
  struct Case {
    std::string_view content;
    std::optional<std::string> prefix;
    std::string closing;
  };
  // "Q q" balances to 1 and 1: one q in front gives the stray Q something to pop, and one Q closes
  // the trailing q. "q q 0 g" balances to 0 and 2, so it needs no prefix but two closing
  // operators.
  const Case cases[] = {
      {"Q q", "q\n", "Q\n"},
      {"q q 0 g", std::nullopt, "Q\nQ\n"},
      {"q 0 g Q", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    testkit::PdfBuilder b;
    b.add_page().content(c.content).annotation("Square", kBakePageRect, kBakePageInk);
    const ObjectId square = bake_page_last_annot(b);
    Document doc = b.finish();
    const ObjectId page = bake_page_nth(doc);
    BakePageRun run = bake_page_run(doc, page);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    std::vector<std::string> expected;
    if (c.prefix) expected.push_back(*c.prefix);
    expected.emplace_back(c.content);
    // The closing operators share one stream with the stamps and come first, while the prefix is a
    // stream of its own and the old content keeps its bytes.
    expected.push_back(c.closing + bake_page_snippet(square));
    EXPECT_EQ(bake_page_streams(doc, page), expected);
    EXPECT_EQ(run.report.annots_stamped, 1U);
  }
}

TEST(BakePageTest, UnreadableContentIsNotedAndTheStampsStillAppended) {
  testkit::PdfBuilder b;
  b.add_page().annotation("Square", kBakePageRect, kBakePageInk);
  const ObjectId square = bake_page_last_annot(b);
  // Object 999 does not exist, so there is nothing to count q and Q in. The bake goes on as if
  // both numbers were zero, which is why the stamp below has no closing Q before it.
  b.page_dict().set("Contents", ref(999));
  Document doc = b.finish();
  const ObjectId page = bake_page_nth(doc);
  BakePageRun run = bake_page_run(doc, page);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
  EXPECT_EQ(run.report.notes,
            std::vector<std::string>{
                fmt::format("page {}: content unreadable; assuming balanced q/Q", fmt_id(page))});
  // Only the last stream is compared; what becomes of the dangling entry before it is left open
  // here.
  EXPECT_EQ(bake_page_streams(doc, page).back(), bake_page_snippet(square));
}

// A failed stamp does not make bake_page fail: it becomes a note, and the page is still rewritten.
// Two annotations show that the first failure does not stop the second from being tried.
TEST(BakePageTest, FailedStampsAreNotesAndTheirAnnotationsStillLeave) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").annotation("Square", kBakePageRect, kBakePageInk);
  const ObjectId first = bake_page_last_annot(b);
  b.annotation("Circle", kBakePageRect, kBakePageInk);
  const ObjectId second = bake_page_last_annot(b);
  b.document().objects.at(first).as_dict()->remove("Rect");
  b.document().objects.at(second).as_dict()->remove("Rect");
  Document doc = b.finish();
  const ObjectId page = bake_page_nth(doc);
  BakePageRun run = bake_page_run(doc, page);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
  // The notes follow /Annots order and give both the index and the object id, so the entry can
  // still be found by id once the array is empty.
  EXPECT_EQ(run.report.notes,
            (std::vector<std::string>{
                fmt::format("page {} annot #0 ({}): stamp failed: annot has no /Rect", fmt_id(page),
                            fmt_id(first)),
                fmt::format("page {} annot #1 ({}): stamp failed: annot has no /Rect", fmt_id(page),
                            fmt_id(second))}));
  EXPECT_EQ(*bake_page_dict(doc, page).get("Annots"), Object(Array{}));
  // The stream for the stamps is appended even though no stamp succeeded, so an empty one follows
  // the old content.
  EXPECT_EQ(bake_page_streams(doc, page), (std::vector<std::string>{"0 g", ""}));
  EXPECT_EQ(run.report.annots_stamped, 0U);
  EXPECT_EQ(run.followups.strip_ids, (std::vector<ObjectId>{first, second}));
}

TEST(BakePageTest, SharedAnnotsArrayIsRewrittenInPlaceForEveryPage) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").annotation("Square", kBakePageRect, kBakePageInk);
  // Taken as a copy, because the page's own entry is replaced by a reference to the shared object
  // two statements later.
  const Object list = *b.page_dict().get("Annots");
  const ObjectId shared = b.add_object(list);
  b.page_dict().set("Annots", Object(shared));
  b.add_page().content("1 g");
  // By now page_dict() is the second page, so both pages refer to the same array object.
  b.page_dict().set("Annots", Object(shared));
  Document doc = b.finish();
  const ObjectId first = bake_page_nth(doc, 0);
  const ObjectId second = bake_page_nth(doc, 1);
  BakePageRun run = bake_page_run(doc, first);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
  // The array is emptied inside the shared object and the page keeps its reference. A page baked
  // later therefore sees the rewritten list.
  EXPECT_EQ(doc.objects.at(shared), Object(Array{}));
  EXPECT_EQ(*bake_page_dict(doc, first).get("Annots"), Object(shared));
  // The same report and follow-ups are passed again, so the counters add up over both pages. The
  // second page finds an empty array and is left as it is, which keeps pages_changed at 1 and its
  // content without a stamp.
  ASSERT_TRUE(bake_page(doc, second, true, true, false, run.report, run.followups).has_value());
  EXPECT_EQ(run.report.pages_changed, 1U);
  EXPECT_EQ(bake_page_streams(doc, second), std::vector<std::string>{"1 g"});
}

TEST(BakePageTest, PageThatIsNotADictionaryFails) {
  testkit::PdfBuilder b;
  b.add_page();
  Document doc = b.finish();
  const ObjectId page = bake_page_nth(doc);
  // The id is looked up before the page is overwritten, since the lookup goes through the
  // document's page list.
  doc.objects.at(page) = Object(Array{});
  BakePageRun run = bake_page_run(doc, page);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().kind(), PdfRsError::Kind::kMissingPageField);
  EXPECT_EQ(run.result.error().text(),
            "page object missing required field: page object is not a dictionary");
}

TEST(BakePageTest, FlagsOffKeepTheirKindOfAnnotation) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").annotation("Square", kBakePageRect, kBakePageInk);
  const ObjectId square = bake_page_last_annot(b);
  b.annotation("Widget", kBakePageRect, kBakePageInk);
  const ObjectId widget = bake_page_last_annot(b);
  // Baking changes the document, so the fixture is built once and each row works on its own copy.
  // The ids of square and widget hold for every copy.
  const Document fresh = b.finish();
  struct Case {
    bool annots;
    bool forms;
    std::vector<ObjectId> kept;
  };
  // The two switches work independently: with annots off the square stays, with forms off the
  // widget stays, and with both off the array keeps both in their old order.
  const Case cases[] = {
      {false, true, {square}}, {true, false, {widget}}, {false, false, {square, widget}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("annots {} forms {}", c.annots, c.forms));
    Document doc = fresh;
    const ObjectId page = bake_page_nth(doc);
    BakePageRun run = bake_page_run(doc, page, c.annots, c.forms);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text();
    Array kept;
    for (const ObjectId id : c.kept) kept.emplace_back(id);
    EXPECT_EQ(*bake_page_dict(doc, page).get("Annots"), Object(kept));
  }
}

}  // namespace
}  // namespace velmora::pdf::bake::page
