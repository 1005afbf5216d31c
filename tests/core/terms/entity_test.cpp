// Person and address entities: the ownership rules, the giving out of shared occurrences, and the
// sidebar rows with their lookup.
#include "core/terms/entity.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace velmora::core::terms::entity {
namespace {

// A NaN coordinate compares false with every number, so the rows of the nearest-anchor test that
// use it show what is chosen when no distance can be ranked.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A box of the given size whose bottom-left corner is (x0, y0).
Rect box(double x0, double y0, double w = 100, double h = 12) { return {x0, y0, x0 + w, y0 + h}; }

// Sets just these four fields and leaves the rest at their defaults. A test that needs an id, a
// review mark or an entity type sets it on the returned value.
TermInput input(TermType type, std::string text, Rect rect, uint64_t page = 0) {
  TermInput in;
  in.type = type;
  in.text = std::move(text);
  in.rect = rect;
  in.page = page;
  return in;
}

TermInput person(std::string text, Rect rect, uint64_t page = 0) {
  return input(TermType::kPerson, std::move(text), rect, page);
}

TermInput address(std::string text, Rect rect, uint64_t page = 0) {
  return input(TermType::kAddress, std::move(text), rect, page);
}

// Runs fold, then the entries, then the rows. Entries and rows must come from the same folded
// list, so it is kept in a local and handed to both steps.
Rows rows_for(const std::vector<TermInput>& inputs) {
  const auto folded = model::fold(inputs);
  return build_rows(folded, model::build_entries(folded));
}

// Takes the same first steps as rows_for but ends at the groups, so a test can look at the tokens
// and occurrences before ownership is decided.
std::vector<Group> groups_for(const std::vector<TermInput>& inputs) {
  const auto folded = model::fold(inputs);
  return collect_groups(folded, model::build_entries(folded));
}

// The entities as the collector builds them, in building order.
EntityCollector entities_for(const std::vector<TermInput>& inputs) {
  // Both builders read one list of groups and append to one collector. Persons are built first, so
  // in a mixed input their entities come before those of addresses.
  const auto groups = groups_for(inputs);
  EntityCollector collector;
  build_person_entities(groups, collector);
  build_address_entities(groups, collector);
  return collector;
}

// An entity as [key, display name, one "value xN [label]" per child in child order].
std::vector<std::string> describe(const TermEntity& e) {
  // The count printed is entity_total_count, the occurrences this entity received, and not the
  // total of the whole term. A surname seen twice and split between two people therefore reads
  // "Roe x1" under each. A shared child without a label prints "?", so the comparison fails with
  // readable text.
  std::vector<std::string> out{e.entity_key, e.display_name};
  for (const auto& c : e.children) {
    std::string s = fmt::format("{} x{}", c.entry.display_value, c.entity_total_count);
    if (c.shared) s += fmt::format(" [{}]", c.shared_label.value_or("?"));
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::vector<std::string>> describe(const EntityCollector& collector) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : collector.entities) out.push_back(describe(e));
  return out;
}

// The group keys of the term rows, in row order.
std::vector<std::string> term_rows(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows) {
    // std::get throws when the row holds an entity, so the kind is tested first.
    if (!r.is_entity()) out.push_back(std::get<TermIndexEntry>(r.item).group_key);
  }
  return out;
}

// The two expectations have different orders: `entities` is in building order, as the collector
// holds them, while `terms` follows the sorted rows. An empty `terms` means that entities took in
// every group of the input.
struct EntityCase {
  const char* name;
  std::vector<TermInput> inputs;
  std::vector<std::vector<std::string>> entities;
  std::vector<std::string> terms;  // group keys of the term rows, in row order
};

// Each case goes through the pipeline twice, once up to the collector and once up to the rows.
// This checks both that an entity has the right children and that a claimed term no longer has a
// row of its own.
void run_cases(const std::vector<EntityCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(entities_for(c.inputs)), c.entities);
    EXPECT_EQ(term_rows(rows_for(c.inputs)), c.terms);
  }
}

TEST(EntityGroupTest, TokenSetInclusion) {
  // Fills token_set alone, so the answers cannot come from a key, a text or an occurrence.
  const auto with = [](std::set<std::string> tokens) {
    Group g;
    g.token_set = std::move(tokens);
    return g;
  };
  // The two relations are not opposites. An empty set is strictly included in {bob} and also
  // disjoint from it, while {ann, smith} and {ann, jones} are neither, because they share "ann"
  // and each has a token of its own.
  const struct {
    std::set<std::string> a, b;
    bool strict, disjoint;
  } cases[] = {
      {{"ann", "smith"}, {"ann", "b", "smith"}, true, false},
      {{"ann", "b", "smith"}, {"ann", "smith"}, false, false},
      {{"ann", "smith"}, {"ann", "smith"}, false, false},  // included in itself, not strictly
      {{"ann", "smith"}, {"ann", "jones"}, false, false},
      {{"ann"}, {"bob"}, false, true},
      {{}, {"bob"}, true, true},
      {{}, {}, false, true},
      {{"Ann"}, {"ann", "b"}, false, true},  // bytes, not letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with(c.a).strict_subset_of(with(c.b)), c.strict) << fmt::format("{}", fmt::join(c.a, " "));
    EXPECT_EQ(with(c.a).disjoint_from(with(c.b)), c.disjoint) << fmt::format("{}", fmt::join(c.a, " "));
  }
}

// Five inputs give two groups: the marked and the textless occurrence drop out, and the last input
// joins the first one's group.
TEST(EntityGroupTest, CollectionSkipsReviewAndTextlessOccurrencesAndKeepsFirstAppearance) {
  auto marked = person("Roe", box(0, 0));
  marked.review = true;
  auto textless = person("x", box(0, 0));
  textless.text.reset();
  // Lower case and a double space still fold to the key of "Jane Roe". The page and the id set
  // here are what identify this occurrence as the second of that group below.
  auto second = person("jane  roe", box(5, 5), 3);
  second.id = "j2";
  const auto groups =
      groups_for({person("Jane Roe", box(0, 0)), marked, textless, address("1 Main St", box(0, 0)), second});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "person|txt:jane roe");
  EXPECT_EQ(groups[0].norm, "jane roe");
  EXPECT_EQ(groups[0].tokens, (std::vector<std::string>{"jane", "roe"}));
  EXPECT_EQ(groups[0].entry.total_count, 2u);
  ASSERT_EQ(groups[0].occurrences.size(), 2u);
  EXPECT_EQ(groups[0].occurrences[1].page, 3u);
  EXPECT_EQ(groups[0].occurrences[1].member_ids, (std::vector<std::string>{"j2"}));
  EXPECT_EQ(groups[1].key, "address|txt:1 main st");
  // `order` numbers the groups and not the inputs: the address is the fourth input but the second
  // group, so it gets 1.
  EXPECT_EQ(groups[1].order, 1u);
  EXPECT_EQ(groups[1].type, TermType::kAddress);
}

// Covers who owns a shorter name, by tokens or by place, and what is left when an owner ends with
// no child besides itself: no entity, and its name stays a term row.
TEST(EntityPersonTest, OwnershipCases) {
  // An entity's key is "entity|" followed by the group key of the name that owns it, so the type
  // prefix and the folded text both appear in it.
  const std::string jane = "entity|person|txt:jane roe";
  const std::string john = "entity|person|txt:john roe";
  // With a single "Roe" at y 700 to 712, Jane Roe's line, Jane gets it and John, left alone, stays
  // a term. A second "Roe" at 601 overlaps John's 600 to 612, so both have entities and the child
  // is marked as shared. Place can also bind names with no common token: "Smith" at 701 joins
  // "Robert K" at 700. At 671 it joins him when it spans x 110 to 150, inside his 100 to 160, but
  // goes to Jane Smith when it starts at x 300.
  run_cases({
      {"one person term", {person("Jane Roe", box(100, 700))}, {}, {"person|txt:jane roe"}},
      {"full name and surname",
       {person("Roe", box(100, 500)), person("Jane Roe", box(100, 700)), person("Jane Roe", box(100, 600))},
       {{jane, "Jane Roe", "Jane Roe x2", "Roe x1"}},
       {}},
      {"one surname on Jane's line",
       {person("Jane Roe", box(100, 700)), person("John Roe", box(100, 600)), person("Roe", box(300, 700, 50))},
       {{jane, "Jane Roe", "Jane Roe x1", "Roe x1"}},
       {"person|txt:john roe"}},
      {"one surname on each line",
       {person("Jane Roe", box(100, 700)), person("John Roe", box(100, 600)), person("Roe", box(300, 700, 50)),
        person("Roe", box(300, 601, 50))},
       {{jane, "Jane Roe", "Jane Roe x1", "Roe x1 [shared surname]"},
        {john, "John Roe", "John Roe x1", "Roe x1 [shared surname]"}},
       {}},
      {"shared initial",
       {person("Alan J Smith", box(100, 700)), person("Carl J Brown", box(100, 600)), person("J", box(300, 700, 10)),
        person("J", box(300, 600, 10))},
       {{"entity|person|txt:alan j smith", "Alan J Smith", "Alan J Smith x1", "J x1 [shared]"},
        {"entity|person|txt:carl j brown", "Carl J Brown", "Carl J Brown x1", "J x1 [shared]"}},
       {}},
      {"joint name of one family",
       {person("Robert K Smith", box(100, 700)), person("Jane M Smith", box(100, 600)),
        person("Robert K", box(100, 500)), person("Jane M", box(100, 400)),
        person("Robert K & Jane M Smith", box(100, 300))},
       {{"entity|person|txt:robert k smith", "Robert K Smith", "Robert K x1", "Robert K & Jane M Smith x1",
         "Robert K Smith x1"},
        {"entity|person|txt:jane m smith", "Jane M Smith", "Jane M x1", "Jane M Smith x1"}},
       {}},
      {"given fragments sharing a token make no joint name",
       {person("Robert K L Smith", box(100, 700)), person("Robert K", box(100, 500)),
        person("Robert L", box(100, 400))},
       {{"entity|person|txt:robert k l smith", "Robert K L Smith", "Robert K x1", "Robert K L Smith x1",
         "Robert L x1"}},
       {}},
      {"joint name of two families",
       {person("Robert K Smith", box(100, 700)), person("Jane M Jones", box(100, 600)),
        person("Robert K", box(100, 500)), person("Jane M", box(100, 400)),
        person("Robert K Smith & Jane M Jones", box(100, 300))},
       {{"entity|person|txt:robert k smith", "Robert K Smith", "Robert K x1", "Robert K Smith x1"},
        {"entity|person|txt:jane m jones", "Jane M Jones", "Jane M x1", "Jane M Jones x1"}},
       {"person|txt:robert k smith & jane m jones"}},
      {"surname on the line of a given fragment",
       {person("Jane Smith", box(100, 500)), person("Robert K", {100, 700, 160, 712}),
        person("Smith", {300, 701, 340, 713})},
       {{"entity|person|txt:robert k", "Robert K", "Robert K x1", "Smith x1"}},
       {"person|txt:jane smith"}},
      {"surname 30 points lower, in another column",
       {person("Jane Smith", box(100, 500)), person("Robert K", {100, 700, 160, 712}),
        person("Smith", {300, 671, 340, 683})},
       {{"entity|person|txt:jane smith", "Jane Smith", "Jane Smith x1", "Smith x1"}},
       {"person|txt:robert k"}},
      {"surname in the column of a given fragment",
       {person("Jane Smith", box(100, 500)), person("Robert K", {100, 700, 160, 712}),
        person("Smith", {110, 671, 150, 683})},
       {{"entity|person|txt:robert k", "Robert K", "Robert K x1", "Smith x1"}},
       {"person|txt:jane smith"}},
      {"a member with an initial is never attached beside",
       {person("Jane Smith J.", box(100, 500)), person("Robert K", {100, 700, 160, 712}),
        person("Smith J.", {300, 701, 340, 713})},
       {{"entity|person|txt:jane smith j.", "Jane Smith J.", "Jane Smith J. x1", "Smith J. x1"}},
       {"person|txt:robert k"}},
  });
}

// A joint name takes no part in the nearest-anchor choice: each occurrence goes to the first of its
// full names that has anything on the occurrence's page, or to the first full name.
TEST(EntityPersonTest, JointNameOccurrencesFollowTheFirstOwnerWithAnchorsOnTheirPage) {
  // Robert's anchors are all on page 0, while Jane has some on pages 0 and 1 and nobody has any on
  // page 2. The three joint occurrences therefore test a page with both owners, a page with one
  // and a page with none.
  const std::vector<TermInput> inputs = {
      person("Robert K Smith", box(100, 700)),
      person("Jane M Smith", box(100, 600)),
      person("Jane M Smith", box(100, 700), 1),
      person("Robert K", box(100, 500)),
      person("Jane M", box(100, 500), 1),
      // On Jane's line, yet Robert's: he is listed first and has an anchor on page 0.
      person("Robert K & Jane M Smith", box(300, 600)),
      // Only Jane has anchors on page 1.
      person("Robert K & Jane M Smith", box(300, 100), 1),
      // No anchors on page 2: the first full name.
      person("Robert K & Jane M Smith", box(300, 100), 2),
  };
  const auto collector = entities_for(inputs);
  // The joint name is Robert's most frequent child with 2 occurrences, yet it comes last, because
  // shared children follow the unshared ones whatever their counts.
  EXPECT_EQ(describe(collector),
            (std::vector<std::vector<std::string>>{{"entity|person|txt:robert k smith", "Robert K Smith", "Robert K x1",
                                                    "Robert K Smith x1", "Robert K & Jane M Smith x2 [joint]"},
                                                   {"entity|person|txt:jane m smith", "Jane M Smith", "Jane M Smith x2",
                                                    "Jane M x1", "Robert K & Jane M Smith x1 [joint]"}}));
  const auto rows = rows_for(inputs);
  // An occurrence is keyed by page and rectangle as page:x0:y0:x1:y1. The box at (300, 600) is 100
  // wide and 12 high, which gives "0:300:600:400:612". The unshared fragments have no entry here.
  EXPECT_EQ(rows.lookup.shared_occurrence_owner,
            (std::map<std::string, std::string>{{"0:300:600:400:612", "entity|person|txt:robert k smith"},
                                                {"1:300:100:400:112", "entity|person|txt:jane m smith"},
                                                {"2:300:100:400:112", "entity|person|txt:robert k smith"}}));
  // The text is looked up in its folded form without the type prefix. Its owners come sorted by
  // key, so Jane precedes Robert here although he is the first owner when occurrences are given
  // out.
  EXPECT_EQ(rows.lookup.shared_owners_by_variant_text.at("robert k & jane m smith"),
            (std::vector<std::string>{"entity|person|txt:jane m smith", "entity|person|txt:robert k smith"}));
}

TEST(EntityAddressTest, ShapesAndTheirNames) {
  // A ZIP is five digits, or five and four around a hyphen, so "6270" and "627011" do not count.
  // Length goes by characters: the five Arabic-Indic digits take ten bytes and still pass. Digits
  // alone never make a street or a city line, as "12 12345" shows. The superscript literal is
  // split in two because a hex escape takes in every hex digit after it, and "23" would otherwise
  // become part of the escape.
  const struct {
    std::vector<std::string> tokens;
    std::string_view shape;
  } cases[] = {
      {{}, "other"},
      {{"123", "main", "st"}, "street"},
      {{"springfield", "il", "62701"}, "cityStateZip"},
      {{"po", "62701"}, "cityStateZip"},
      {{"springfield", "il", "62701-1234"}, "cityStateZip"},
      {{"123", "main", "st", "springfield", "il", "62701"}, "full"},
      {{"12345"}, "other"},
      {{"12", "12345"}, "other"},
      {{"62701-1234"}, "other"},
      {{"springfield", "il"}, "other"},
      {{"springfield", "6270"}, "other"},
      {{"springfield", "627011"}, "other"},
      {{"springfield", "\xD9\xA6\xD9\xA2\xD9\xA7\xD9\xA0\xD9\xA1"}, "cityStateZip"},  // Arabic-Indic digits
      {{"\xC2\xB9"
        "23",
        "main"},
       "street"},  // a superscript one
      {{"", "62701"}, "cityStateZip"},
  };
  for (const auto& c : cases) {
    // Comparing through address_shape_name checks the names as well as the classification, and a
    // failure prints words instead of enum numbers.
    EXPECT_EQ(address_shape_name(address_shape(c.tokens)), c.shape) << fmt::format("{}", fmt::join(c.tokens, " "));
  }
}

// These cases fix how near a locality must be to a street to join it, and which locality becomes
// part of the entity's display name.
TEST(EntityAddressTest, OwnershipCases) {
  const std::string main_st = "entity|address|txt:123 main st";
  // The street covers x 100 to 200 and y 700 to 712. The gaps in the case names are measured down
  // from its lower edge at 700.
  const auto street = [] { return address("123 Main St", box(100, 700)); };
  const auto city = [](Rect r, uint64_t page = 0) { return address("Springfield IL 62701", r, page); };
  // A city box at y 658 is 12 high and ends at 670, which is 30 below the street and still joins;
  // at 657 the gap is 31 and it does not. On the street's own line even x 900 is near enough. One
  // adjacent occurrence brings in the whole term: Chicago's second occurrence is on page 4, yet
  // the child counts 2, and that makes it the name. A bare ZIP joins without extending the name,
  // and a one-line full address does not act as a street.
  run_cases({
      {"city line without street", {city(box(100, 684, 120))}, {}, {"address|txt:springfield il 62701"}},
      {"street without locality", {street()}, {}, {"address|txt:123 main st"}},
      {"city line 4 below",
       {street(), city(box(100, 684, 120))},
       {{main_st, "123 Main St, Springfield IL 62701", "123 Main St x1", "Springfield IL 62701 x1"}},
       {}},
      {"city line 30 below",
       {street(), city(box(100, 658, 120))},
       {{main_st, "123 Main St, Springfield IL 62701", "123 Main St x1", "Springfield IL 62701 x1"}},
       {}},
      {"city line 31 below",
       {street(), city(box(100, 657, 120))},
       {},
       {"address|txt:123 main st", "address|txt:springfield il 62701"}},
      {"city line on the street's line, far right",
       {street(), city(box(900, 701, 120))},
       {{main_st, "123 Main St, Springfield IL 62701", "123 Main St x1", "Springfield IL 62701 x1"}},
       {}},
      {"city line on another page",
       {street(), city(box(100, 684, 120), 1)},
       {},
       {"address|txt:123 main st", "address|txt:springfield il 62701"}},
      {"bare ZIP centred below",
       {street(), address("62701", box(130, 690, 40, 9))},
       {{main_st, "123 Main St", "123 Main St x1", "62701 x1"}},
       {}},
      {"bare ZIP above the street",
       {street(), address("62701", box(130, 730, 40, 9))},
       {},
       {"address|txt:123 main st", "address|txt:62701"}},
      {"the city line with more occurrences names the street",
       {street(), city(box(100, 684, 120)), address("Chicago IL 60601", box(600, 700, 120)),
        address("Chicago IL 60601", box(0, 0), 4)},
       {{main_st, "123 Main St, Chicago IL 60601", "Chicago IL 60601 x2", "123 Main St x1", "Springfield IL 62701 x1"}},
       {}},
      {"on equal counts the first city line names the street",
       {street(), city(box(100, 684, 120)), address("Chicago IL 60601", box(600, 700, 120))},
       {{main_st, "123 Main St, Springfield IL 62701", "123 Main St x1", "Chicago IL 60601 x1",
         "Springfield IL 62701 x1"}},
       {}},
      {"city line beside two streets",
       {street(), address("456 Oak Ave", box(400, 700)), city(box(100, 684, 120)), city(box(400, 684, 120))},
       {{main_st, "123 Main St, Springfield IL 62701", "123 Main St x1", "Springfield IL 62701 x1 [shared]"},
        {"entity|address|txt:456 oak ave", "456 Oak Ave, Springfield IL 62701", "456 Oak Ave x1",
         "Springfield IL 62701 x1 [shared]"}},
       {}},
      {"one-line full address",
       {address("123 Main St Springfield IL 62701", box(100, 700, 300)), city(box(100, 684, 120))},
       {},
       {"address|txt:123 main st springfield il 62701", "address|txt:springfield il 62701"}},
  });
}

// «Springfield IL» is matched below a narrow street; a ZIP on its line but too far from the street for
// the fragment rule joins through it, unless it starts more than 1 point left of it. A third fragment
// that continues only the ZIP's line joins one pass later.
TEST(EntityAddressTest, FragmentsJoinAlongTheLineOfALocality) {
  const std::string main_st = "entity|address|txt:123 main st";
  // The street is just 40 wide, x 300 to 340, so that fragments further along the town's line are
  // not near the street itself and can join through the town alone.
  const auto street = address("123 Main St", box(300, 700, 40));
  const auto town = address("Springfield IL", box(200, 690, 110, 9));
  // The town starts at x 200, so a ZIP at 199 is within the 1 point allowed and one at 198.9 is
  // not. In the chain the town covers y 690 to 699, the ZIP 686 to 695 and "USA" 682 to 691. The
  // ZIP shares 5 of its 9 points with the town; "USA" shares 5 with the ZIP but 1 with the town,
  // so it depends on the ZIP having joined. It is listed before the ZIP, so input order alone does
  // not bring it in. Without the town neither fragment joins.
  run_cases({
      {"ZIP 1 point left of the town",
       {street, town, address("62701", box(199, 690, 30, 9))},
       {{main_st, "123 Main St", "123 Main St x1", "62701 x1", "Springfield IL x1"}},
       {}},
      {"ZIP more than 1 point left of the town",
       {street, town, address("62701", box(198.9, 690, 30, 9))},
       {{main_st, "123 Main St", "123 Main St x1", "Springfield IL x1"}},
       {"address|txt:62701"}},
      {"a chain over two passes",
       {street, town, address("USA", box(500, 682, 40, 9)), address("62701", box(450, 686, 40, 9))},
       {{main_st, "123 Main St", "123 Main St x1", "62701 x1", "Springfield IL x1", "USA x1"}},
       {}},
      {"a chain from a fragment that joins nothing",
       {street, address("USA", box(500, 682, 40, 9)), address("62701", box(450, 686, 40, 9))},
       {},
       {"address|txt:123 main st", "address|txt:62701", "address|txt:usa"}},
  });
}

// Hand-made groups for materialize_entities: the ownership is given directly.
struct Fixture {
  std::vector<Group> groups;
  // members_of goes from an owner to its members and owners_of goes back from a member to its
  // owners. The order inside an owners_of list matters, since the first owner listed wins ties.
  OwnerMap members_of;
  OwnerMap owners_of;

  // One string serves as key, folded text and display value, so the tests can expect the same
  // short name in each place.
  void add(const std::string& key, std::vector<TermOccurrence> occurrences) {
    Group g;
    g.key = key;
    g.entry.group_key = key;
    g.entry.display_value = key;
    // The count is read here, before the vector is moved from two lines below.
    g.entry.total_count = occurrences.size();
    g.norm = key;
    g.occurrences = std::move(occurrences);
    // Taken before the push, so the first group gets 0 and the numbers follow the order of the add
    // calls.
    g.order = groups.size();
    g.type = TermType::kPerson;
    groups.push_back(std::move(g));
  }
  // Keeps both maps in step. An owner is not its own member by itself: a test must list it, as in
  // own("A", {"A"}), for its own name to be a child. Repeated calls append, so the order of the
  // calls is the order of the owners.
  void own(const std::string& owner, const std::vector<std::string>& members) {
    for (const auto& m : members) {
      members_of[owner].push_back(m);
      owners_of[m].push_back(owner);
    }
  }
  void run(EntityCollector& collector, const std::vector<std::string>& owner_keys) const {
    // These pointers point into `groups`, which this const method cannot change, so they hold for
    // the whole call. Owners are passed in the order of owner_keys, and a key without a group is
    // skipped.
    std::vector<const Group*> owners;
    for (const auto& k : owner_keys) {
      for (const auto& g : groups) {
        if (g.key == k) owners.push_back(&g);
      }
    }
    // The naming callbacks return recognizable text, "name A" or "lbl", so an expectation shows
    // where a name or a label came from.
    materialize_entities(
        groups, owners, members_of, owners_of, {}, [](const Group& g) { return "name " + g.key; },
        [](const Group&) { return std::string("lbl"); }, collector);
  }
};

TermOccurrence at(Rect rect, uint64_t page = 0, std::optional<std::string> id = "x") {
  TermOccurrence o;
  // Must come before the next line, which moves the id away. Without an id the member list stays
  // empty, and the occurrence can then be named by its place alone.
  o.member_ids = id ? std::vector<std::string>{*id} : std::vector<std::string>{};
  o.id = std::move(id);
  o.page = page;
  o.rect = rect;
  return o;
}

// Owners A (anchor at x 100) and B (anchor at x 300) on one line; the contested member m has a single
// occurrence whose place decides which entity it joins. The loser then has one live child and no entity.
TEST(EntityMaterializeTest, AContestedOccurrenceGoesToTheNearestAnchor) {
  // A's anchor starts at x 100 and B's at 300. From x 240 B is nearer, 60 against 140; from x 200
  // both are 100 away and the first owner listed wins. The rectangle from y 645 to 685 lies in A's
  // column, but it is on the line of B's second anchor, and the line counts for more. On another
  // page, or with no line and no column in common, distance plays no part and the first owner gets
  // it.
  const struct {
    const char* name;
    Rect place;
    uint64_t page;
    bool b_listed_first;
    std::string winner;
  } cases[] = {
      {"nearer to B on the line", box(240, 700, 20), 0, false, "B"},
      {"equal distance: the first owner", box(200, 700, 20), 0, false, "A"},
      {"equal distance, B listed first", box(200, 700, 20), 0, true, "B"},
      {"no line: B's column", box(310, 100, 20), 0, false, "B"},
      {"a line beats a nearer column", {105, 645, 125, 685}, 0, false, "B"},
      {"neither line nor column: the first owner", box(900, 100, 20), 0, true, "B"},
      {"another page: the first owner", box(310, 700, 20), 1, false, "A"},
      {"NaN coordinates: the first owner", {kNaN, kNaN, kNaN, kNaN}, 0, true, "B"},
      {"NaN left edge on the line: the first qualifying anchor", {kNaN, 700, 260, 712}, 0, false, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.add("A", {at(box(100, 700, 20))});
    // The second anchor, y 640 to 690, is tall and clear of the line at 700. It is there for the
    // row in which a line competes with A's column.
    f.add("B", {at({300, 700, 320, 712}), at({305, 640, 325, 690})});
    f.add("m", {at(c.place, c.page, std::nullopt)});
    f.own("A", {"A"});
    f.own("B", {"B"});
    // The order of these calls sets the order of the owners of m. The owners given to run stay A,
    // B in every row, so a tie won by B shows that m's own list decides.
    if (c.b_listed_first) {
      f.own("B", {"m"});
      f.own("A", {"m"});
    } else {
      f.own("A", {"m"});
      f.own("B", {"m"});
    }
    EntityCollector collector;
    f.run(collector, {"A", "B"});
    ASSERT_EQ(collector.entities.size(), 1u);
    EXPECT_EQ(collector.entities[0].entity_key, "entity|" + c.winner);
    // The contested occurrence is the one entry: the anchors of A and B have a single owner each
    // and are not recorded.
    ASSERT_EQ(collector.occurrence_owners.size(), 1u);
    EXPECT_EQ(collector.occurrence_owners.begin()->second, "entity|" + c.winner);
  }
}

// A child is live when its group exists and some of its occurrences go to this owner. "owner"
// lists three members, but two of them fail this, which leaves it with itself alone, just like
// "alone".
TEST(EntityMaterializeTest, OwnersWithoutTwoLiveChildrenMakeNoEntity) {
  Fixture f;
  f.add("alone", {at(box(0, 0))});
  f.add("owner", {at(box(0, 0))});
  f.add("elsewhere", {at(box(0, 0))});
  f.add("ghost-owner", {at(box(0, 0))});
  f.own("alone", {"alone"});
  f.own("owner", {"owner"});
  // Written straight into the maps because own() would also add the reverse entry, and this case
  // needs the two maps to disagree.
  f.members_of["owner"].push_back("elsewhere");  // listed, but its only owner is no entity owner
  f.owners_of["elsewhere"] = {"ghost-owner"};
  f.members_of["owner"].push_back("missing");  // no group at all
  f.owners_of["missing"] = {"owner"};
  EntityCollector collector;
  f.run(collector, {"alone", "owner"});
  // An owner that is dropped must leave no trace: a claimed key would remove a term row although
  // no entity shows that term.
  EXPECT_TRUE(collector.entities.empty());
  EXPECT_TRUE(collector.claimed_keys.empty());
  EXPECT_TRUE(collector.variant_texts.empty());
}

TEST(EntityMaterializeTest, ChildrenOrderCountsAndOccurrenceKeys) {
  Fixture f;
  f.add("Carol", {at(box(100, 700, 20), 0, "c1")});
  f.add("bob", {at(box(100, 500, 20), 0, std::nullopt)});
  f.add("Dora", {at(box(100, 100, 20), 0, "d1")});
  std::vector<TermOccurrence> ann;
  // Five places, x 200 to 320 in steps of 30, all on y 700, so Carol gets these and Dora gets the
  // sixth.
  for (int k = 0; k < 5; ++k) ann.push_back(at(box(200 + k * 30, 700, 20)));  // Carol's line
  ann.push_back(at(box(200, 100, 20)));                                       // Dora's line
  f.add("Ann", ann);
  // The first rectangle has fractions to show rounding in the key: 71.5 becomes 72, 100.49 becomes
  // 100, 200.5 becomes 201 and 110.5 becomes 111. It has no id and is listed by that key, while
  // the second has one and is listed as "a7".
  f.add("Eve", {at({71.5, 100.49, 200.5, 110.5}, 2, std::nullopt), at(box(0, 0), 3, "a7")});
  // Index 4 is Eve, the fifth group added, so a new add call before hers would mark the wrong
  // group.
  f.groups[4].occurrences[1].redacted = true;
  f.own("Carol", {"Carol", "Ann", "bob", "Eve"});
  f.own("Dora", {"Dora", "Ann"});
  EntityCollector collector;
  f.run(collector, {"Carol", "Dora"});

  ASSERT_EQ(collector.entities.size(), 2u);
  const TermEntity& carol = collector.entities[0];
  // Unshared before shared; then more occurrences; then names without regard to case.
  EXPECT_EQ(describe(carol),
            (std::vector<std::string>{"entity|Carol", "name Carol", "Eve x2", "bob x1", "Carol x1", "Ann x5 [lbl]"}));
  // The sum of what Carol received: Eve 2, bob 1, Carol 1 and Ann 5. Ann's sixth occurrence counts
  // for Dora.
  EXPECT_EQ(carol.total_count, 9u);
  EXPECT_EQ(carol.redacted_count, 1u);
  EXPECT_EQ(carol.children[0].occurrence_ids, (std::vector<std::string>{"a7"}));
  EXPECT_EQ(carol.children[0].occurrence_keys, (std::vector<std::string>{"2:72:100:201:111"}));
  EXPECT_EQ(carol.children[0].entity_redacted_count, 1u);
  EXPECT_EQ(carol.children[0].owner_entity_key, "entity|Carol");
  EXPECT_TRUE(carol.children[1].occurrence_ids.empty());
  EXPECT_EQ(carol.children[1].occurrence_keys, (std::vector<std::string>{"0:100:500:120:512"}));
  EXPECT_EQ(describe(collector.entities[1]),
            (std::vector<std::string>{"entity|Dora", "name Dora", "Dora x1", "Ann x1 [lbl]"}));

  // A std::set of strings sorts by bytes, so "bob" comes after the capitals here, unlike in the
  // children above, where case is ignored and bob precedes Carol.
  EXPECT_EQ(collector.claimed_keys, (std::set<std::string>{"Ann", "Carol", "Dora", "Eve", "bob"}));
  EXPECT_EQ(collector.shared_owners.at("Ann"), (std::set<std::string>{"entity|Carol", "entity|Dora"}));
  // A shared text has no single entity, so it is found through shared_owners and is absent from
  // this map.
  EXPECT_EQ(collector.entity_by_variant_text.count("Ann"), 0u);
  EXPECT_EQ(collector.entity_by_variant_text.at("bob"), "entity|Carol");
  EXPECT_EQ(collector.variant_texts.at("entity|Carol"), (std::vector<std::string>{"Eve", "bob", "Carol", "Ann"}));
  // Ann's six occurrences, five with Carol and one with Dora. The unshared children add nothing.
  EXPECT_EQ(collector.occurrence_owners.size(), 6u);
}

// Building persons and then addresses into one collector relies on this: the second call appends
// its entities and keeps those of the first.
TEST(EntityMaterializeTest, ASecondCallAddsAfterTheFirst) {
  Fixture first;
  first.add("P", {at(box(0, 0))});
  first.add("v", {at(box(0, 0))});
  first.own("P", {"P", "v"});
  Fixture second;
  second.add("Q", {at(box(0, 0))});
  second.add("v", {at(box(0, 0))});
  second.own("Q", {"Q", "v"});
  EntityCollector collector;
  first.run(collector, {"P"});
  second.run(collector, {"Q"});
  ASSERT_EQ(collector.entities.size(), 2u);
  EXPECT_EQ(collector.entities[0].entity_key, "entity|P");
  EXPECT_EQ(collector.entities[1].entity_key, "entity|Q");
  // Both calls claim the text "v", and the later one replaces the earlier entry.
  EXPECT_EQ(collector.entity_by_variant_text.at("v"), "entity|Q");
}

TEST(EntityRowsTest, NoOccurrencesGiveNothing) {
  const auto rows = rows_for({});
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_TRUE(rows.lookup.entity_by_variant_text.empty());
  EXPECT_TRUE(rows.lookup.shared_owners_by_variant_text.empty());
  EXPECT_TRUE(rows.lookup.shared_occurrence_owner.empty());
  EXPECT_TRUE(rows.lookup.variant_texts.empty());
}

// Either the type or the text can make a row read as numbers. "12-345" does so with the type
// kOther, while "May 4, 2001" does so as a date in spite of its letters. The rank depends on the
// type: 0 for this SSN, 7 for the date and 9 for the other types tried here.
TEST(EntityRowsTest, TermRowsReadAsNumbersByType) {
  auto ssn = input(TermType::kSsn, "123-45-6789", box(0, 0));
  ssn.entity_type = "US_SSN";
  const struct {
    TermInput in;
    bool numbers;
    int32_t rank;
  } cases[] = {
      {ssn, true, 0},
      {input(TermType::kOther, "12-345", box(0, 0)), true, 9},
      {input(TermType::kOther, "Ref ABC", box(0, 0)), false, 9},
      {input(TermType::kEmail, "a@b.example", box(0, 0)), false, 9},
      {input(TermType::kDate, "May 4, 2001", box(0, 0)), true, 7},
  };
  for (const auto& c : cases) {
    const auto rows = rows_for({c.in});
    ASSERT_EQ(rows.rows.size(), 1u) << *c.in.text;
    EXPECT_FALSE(rows.rows[0].is_entity());
    EXPECT_EQ(rows.rows[0].reads_as_numbers, c.numbers) << *c.in.text;
    EXPECT_EQ(rows.rows[0].number_type_rank, c.rank) << *c.in.text;
  }
}

// Rows go by falling count, then by name without regard to case, and the kind of row matters only
// when both are equal. The second and third cases mirror each other at a count of 2: "anna roe"
// precedes "Bob Stone" whichever of them is the entity. In the last case byte order would put
// "JANE ROE" first, but the names are equal without case, so the entity leads.
TEST(EntityRowsTest, RowsByCountThenNameWithEntitiesFirstOnTies) {
  const auto other = [](std::string text) { return input(TermType::kOther, std::move(text), box(0, 0)); };
  const struct {
    const char* name;
    std::vector<TermInput> inputs;
    std::vector<std::string> names;  // row names in order, "E:" before an entity
  } cases[] = {
      {"an entity of 2+1+1 before a term of 3",
       {other("aaa"), other("aaa"), other("aaa"), person("Jane Roe", box(100, 700)), person("Jane Roe", box(100, 600)),
        person("Roe", box(300, 700)), person("Jane", box(300, 600))},
       {"E:Jane Roe", "aaa"}},
      {"entity «anna roe» before term «Bob Stone»",
       {person("Bob Stone", box(100, 100)), person("Bob Stone", box(100, 200)), person("anna roe", box(100, 700)),
        person("Roe", box(300, 700))},
       {"E:anna roe", "Bob Stone"}},
      {"term «anna roe» before entity «Bob Stone»",
       {person("Bob Stone", box(100, 100)), person("Stone", box(300, 100)), person("anna roe", box(100, 700)),
        person("anna roe", box(100, 500))},
       {"anna roe", "E:Bob Stone"}},
      {"names equal but for case: the entity first",
       {other("JANE ROE"), other("JANE ROE"), person("Jane Roe", box(100, 700)), person("Roe", box(300, 700))},
       {"E:Jane Roe", "JANE ROE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const auto& r : rows_for(c.inputs).rows) names.push_back((r.is_entity() ? "E:" : "") + r.name());
    EXPECT_EQ(names, c.names);
  }
}

// The marked "Roe" takes no part in the ownership. It keeps a row under a key with the prefix
// "review|", while the two unmarked ones go to Jane and John, which makes three rows in all.
TEST(EntityRowsTest, ReviewOccurrencesKeepTermRowsAndTheLookupNamesEntities) {
  auto marked = person("Roe", box(300, 600));
  marked.review = true;
  const auto rows = rows_for({person("Jane Roe", box(100, 700)), person("John Roe", box(100, 600)),
                              person("Roe", box(300, 700)), person("Roe", box(300, 601)), marked});
  EXPECT_EQ(term_rows(rows), (std::vector<std::string>{"review|person|txt:roe"}));
  ASSERT_EQ(rows.rows.size(), 3u);
  // Child 0 is the full name and child 1 the surname. Its count is 1 because the other "Roe" went
  // to John and the marked one is not counted.
  EXPECT_EQ(std::get<TermEntity>(rows.rows[0].item).children[1].entity_total_count, 1u);
  EXPECT_FALSE(rows.rows[0].reads_as_numbers);
  EXPECT_EQ(rows.rows[0].number_type_rank, 9);
  EXPECT_EQ(rows.lookup.entity_by_variant_text,
            (std::map<std::string, std::string>{{"jane roe", "entity|person|txt:jane roe"},
                                                {"john roe", "entity|person|txt:john roe"}}));
  EXPECT_EQ(rows.lookup.shared_owners_by_variant_text.at("roe"),
            (std::vector<std::string>{"entity|person|txt:jane roe", "entity|person|txt:john roe"}));
  // The unmarked surnames are here under their own rectangles, 601 to 613 and 700 to 712. The
  // marked one at 600 has no entry.
  EXPECT_EQ(rows.lookup.shared_occurrence_owner,
            (std::map<std::string, std::string>{{"0:300:601:400:613", "entity|person|txt:john roe"},
                                                {"0:300:700:400:712", "entity|person|txt:jane roe"}}));
  // These texts keep the case in which they are displayed, unlike the folded texts that serve as
  // keys in the two maps above.
  EXPECT_EQ(rows.lookup.variant_texts.at("entity|person|txt:jane roe"), (std::vector<std::string>{"Jane Roe", "Roe"}));
}

// A summary of everything the rows say, to compare two runs.
std::string summary(const Rows& rows) {
  std::string out;
  for (const auto& r : rows.rows) {
    out += r.name() + fmt::format("={};", r.count());
    // get_if gives null for a term row, which then adds its name and count and no children.
    if (const auto* e = std::get_if<TermEntity>(&r.item)) {
      for (const auto& c : e->children)
        out += fmt::format("{}:{}:{},", c.entry.display_value, c.entity_total_count, c.shared);
    }
  }
  // The map iterates in key order, so equal lookups give equal text and a difference between two
  // summaries comes from the content.
  for (const auto& [k, v] : rows.lookup.shared_occurrence_owner) out += k + ">" + v + ";";
  return out;
}

// Many occurrences on one page: a staircase of 2,000 fragments each continuing only the line of the one
// before (one pass per fragment), and a surname with 2,000 occurrences contested by two full names.
TEST(EntityRowsTest, ManyOccurrencesOnOnePageFinishAndRepeat) {
  std::vector<TermInput> inputs = {address("123 Main St", box(300, 700, 40)),
                                   address("Springfield IL", box(200, 690, 110, 9))};
  constexpr int kCount = 2000;
  // Each part is 9 high and 2.7 lower than the last, so neighbours overlap by 6.3 points and parts
  // two steps apart by 3.6. The first overlaps the town by 6.3 as well, which starts the chain.
  // Moving x right by 1 each time keeps a part from starting left of the one it continues.
  for (int k = 0; k < kCount; ++k) {
    inputs.push_back(address(fmt::format("Part{}", k), box(1000 + k, 687.3 - 2.7 * k, 30, 9)));
  }
  inputs.push_back(person("Jane Roe", box(100, 700)));
  inputs.push_back(person("John Roe", box(100, 600)));
  // The places wander over x 300 to 306 and y 400 to 1000, across the lines of both full names. 7
  // and 401 have no common factor, so a pair of remainders repeats after 2,807 steps at the
  // earliest and the 2,000 rectangles all differ, as do their occurrence keys.
  for (int k = 0; k < kCount; ++k) inputs.push_back(person("Roe", box(300 + k % 7, 400 + (k % 401) * 1.5, 50)));

  const auto first = rows_for(inputs);
  const auto again = rows_for(inputs);
  // Equal summaries mean that the result does not change from run to run, even with thousands of
  // contested occurrences and tied distances.
  EXPECT_EQ(summary(first), summary(again));
  const TermEntity* street = nullptr;
  for (const auto& r : first.rows) {
    if (const auto* e = std::get_if<TermEntity>(&r.item); e && e->type == TermType::kAddress) street = e;
  }
  ASSERT_NE(street, nullptr);
  // All 2,000 parts, the town and the street itself. A chain that stopped early would leave fewer
  // children.
  EXPECT_EQ(street->children.size(), size_t{kCount} + 2);
}

}  // namespace
}  // namespace velmora::core::terms::entity
