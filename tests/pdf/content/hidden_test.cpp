// Resource scopes, the text oracle and the hidden-draw tracker over small
// documents built in memory object by object.
#include "pdf/content/hidden.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/parser.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::hidden {
namespace {

// NaN compares false with everything, so it slips past plain range checks; the box, path and tile
// tests pass it in on purpose.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Generation 0 suits the documents built here; the key layout test writes its ids out to get a
// nonzero generation.
ObjectId id(uint32_t num) { return ObjectId{num, 0}; }

// A parse failure is recorded without stopping the test, because a fatal assertion cannot be used
// in a function that returns a value. The caller then goes on with a default object.
Object parse(std::string_view text) {
  // The end position is not looked at, so text after the first object goes unnoticed.
  size_t pos = 0;
  auto o = parse_object(text, pos);
  EXPECT_TRUE(o.has_value()) << text;
  return o ? std::move(*o) : Object{};
}

Dictionary dict(std::string_view text) {
  Object o = parse(text);
  EXPECT_TRUE(o.is_dict()) << text;
  // The dictionary is copied because the parsed object goes away on return.
  return o.is_dict() ? *o.as_dict() : Dictionary{};
}

// A document filled object by object from PDF text.
struct Doc {
  Document doc;
  Doc& put(uint32_t num, std::string_view text) {
    // Assigning through the table replaces an earlier object with the same number. Both builders
    // return the document so that calls can be chained.
    doc.objects[id(num)] = parse(text);
    return *this;
  }
  Doc& stream(uint32_t num, std::string_view dict_text, std::string data) {
    // The bytes are stored as given and no /Length is added. A dictionary that names a /Filter
    // therefore needs data already in that form.
    doc.objects[id(num)] = Stream{dict(dict_text), std::move(data)};
    return *this;
  }
  // Objects first .. first + refs - 2 each refer to the next; the last one
  // holds `end`. A reference to `first` then passes `refs` references.
  Doc& ref_chain(uint32_t first, int refs, std::string_view end) {
    // With first = 100 and refs = 3, the loop links 100 to 101 and 101 to 102, and the last line
    // puts the value in 102. With refs = 1 it does not run and the value sits in 100 itself.
    for (int i = 0; i + 1 < refs; ++i) {
      const uint32_t n = first + static_cast<uint32_t>(i);
      doc.objects[id(n)] = Object{id(n + 1)};
    }
    return put(first + static_cast<uint32_t>(refs) - 1, end);
  }
};

std::vector<ContentOp> ops_of(std::string_view content) {
  // Content that fails to decode yields an empty list plus a recorded failure, so a test cannot
  // pass merely because nothing was run.
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops.has_value()) << content;
  return ops ? *ops : std::vector<ContentOp>{};
}

// ---- reference rules --------------------------------------------------------

TEST(HiddenRefsTest, ValueRuleFollowsFifteenReferencesChainRuleSixteenLookups) {
  // The two rules differ by one step, so the rows sit at that edge: 15 passes both, 16 passes the
  // chain rule alone, 17 passes neither.
  struct Case {
    int refs;
    bool value_resolves;
    bool chain_resolves;
  };
  for (const Case c :
       {Case{1, true, true}, Case{15, true, true}, Case{16, false, true}, Case{17, false, false}}) {
    Doc d;
    d.ref_chain(100, c.refs, "42");
    const Object start{id(100)};
    // The value rule reports failure with a null pointer and gives no id, while the chain rule
    // also tells which object ended the chain.
    const Object* v = resolve_value(d.doc, start);
    EXPECT_EQ(v != nullptr, c.value_resolves) << c.refs;
    if (v != nullptr) {
      EXPECT_EQ(*v, Object{42});
    }
    const auto end = resolve_chain(d.doc, start);
    EXPECT_EQ(end.has_value(), c.chain_resolves) << c.refs;
    if (end) {
      // The id is that of the last object, not the one first named: 15 references starting at 100
      // end at 114.
      EXPECT_EQ(end->id, id(100 + static_cast<uint32_t>(c.refs) - 1));
      EXPECT_EQ(*end->object, Object{42});
    }
  }
}

TEST(HiddenRefsTest, DirectValuesMissingTargetsAndEmptyTables) {
  Doc d;
  d.put(1, "7 0 R");  // points at nothing
  const Object direct{5};
  // Compares addresses: a direct value comes back as the very object passed in, not as a copy.
  EXPECT_EQ(resolve_value(d.doc, direct), &direct);
  EXPECT_FALSE(resolve_chain(d.doc, direct).has_value());  // the chain rule needs a reference
  // Object 1 exists but leads to a missing object 7, and that counts as unresolved just like a
  // missing first target.
  EXPECT_EQ(resolve_value(d.doc, Object{id(1)}), nullptr);
  EXPECT_FALSE(resolve_chain(d.doc, Object{id(1)}).has_value());
  const Document empty;
  EXPECT_EQ(resolve_value(empty, Object{id(1)}), nullptr);
}

// ---- page and stream scopes ---------------------------------------------------

TEST(HiddenScopeTest, PageInheritsFromParentsAndItsOwnDefinitionWins) {
  // /P1 is defined on both levels with different targets, which shows whose entry is kept, while
  // /P2 and /Im0 exist on the parent alone.
  Doc d;
  d.put(1, "<< /Type /Page /Parent 2 0 R /Resources << /Pattern << /P1 10 0 R >> >> >>")
      .put(2,
           "<< /Type /Pages /Resources << /Pattern << /P1 11 0 R /P2 11 0 R >> "
           "/XObject << /Im0 20 0 R >> >> >>")
      .stream(10, "<< /PatternType 1 >>", "")
      .stream(11, "<< /PatternType 1 >>", "")
      .stream(20, "<< /Subtype /Image >>", "");
  const HiddenScope scope = page_scope(d.doc, id(1));
  EXPECT_EQ(scope.owner, id(1));
  EXPECT_TRUE(scope.has_resources);
  const SharedNode root = ScopeNode::root(scope);
  // Inherited entries are merged into the page's own scope, so the parent adds no ancestor, and
  // /Im0 reports the page as its origin although the parent defines it.
  EXPECT_EQ(root->ancestors, std::vector<ObjectId>{id(1)});
  EXPECT_EQ(root->xobject("Im0"), id(20));
  EXPECT_EQ(root->xobject_origin("Im0"), id(1));
  // The result has two layers: the outer optional says whether the name is defined, the inner one
  // whether it leads to a usable cell. /P3 below is empty at the outer layer.
  EXPECT_EQ(root->pattern("P1"), std::optional<std::optional<ObjectId>>{id(10)});
  EXPECT_EQ(root->pattern("P2"), std::optional<std::optional<ObjectId>>{id(11)});
  EXPECT_FALSE(root->pattern("P3").has_value());
}

TEST(HiddenScopeTest, ParentWalkStopsAtSixtyFourDictionaries) {
  // Node k (1 = the page) defines /Xk and names node k + 1 as its parent.
  Doc d;
  // A hundred levels, each with its own name, so the number of names found equals the number of
  // dictionaries read.
  for (uint32_t k = 1; k <= 100; ++k) {
    d.put(k, fmt::format("<< /Parent {} 0 R /Resources << /XObject << /X{} 500 0 R >> >> >>", k + 1,
                         k));
  }
  d.put(500, "<< /Subtype /Form >>");
  const HiddenScope scope = page_scope(d.doc, id(1));
  // The page itself counts as the first of the 64, so the last name kept is X64.
  EXPECT_EQ(scope.xobjects.size(), 64u);
  EXPECT_TRUE(scope.xobjects.contains("X64"));
  EXPECT_FALSE(scope.xobjects.contains("X65"));
}

TEST(HiddenScopeTest, ParentLoopEndsAtTheCapAsIfThePageWereAlone) {
  Doc d;
  d.put(1, "<< /Parent 2 0 R /Resources << /XObject << /A 9 0 R >> >> >>")
      .put(2, "1 0 R")  // the parent chain leads back to the page
      .put(9, "<< >>");
  // Going round the loop absorbs the same dictionary again, and since names already present are
  // kept, the result is as after one visit.
  const HiddenScope scope = page_scope(d.doc, id(1));
  EXPECT_EQ(scope.xobjects.size(), 1u);
  EXPECT_EQ(scope.xobjects.at("A"), id(9));
}

TEST(HiddenScopeTest, MissingOrMalformedPagesGiveAnEmptyScopeWithTheirOwner) {
  Doc d;
  d.stream(2, "<< /Resources << /XObject << /A 9 0 R >> >> >>", "")  // a stream is no page
      .put(3, "<< /Resources 4 0 R >>")
      .put(4, "/NotADictionary")
      .put(9, "<< >>");
  // Page 1 does not exist, page 2 is a stream and page 3 has /Resources leading to a name. Object
  // 9 is present, so the empty result comes from the page and not from a broken entry.
  for (const uint32_t page : {1u, 2u, 3u}) {
    const HiddenScope scope = page_scope(d.doc, id(page));
    EXPECT_EQ(scope.owner, id(page));
    EXPECT_FALSE(scope.has_resources);
    EXPECT_TRUE(scope.xobjects.empty());
    // An owner without resources is left out of the ancestor list, although the scope still
    // records it.
    EXPECT_TRUE(ScopeNode::root(scope)->ancestors.empty());
  }
}

// Sixteen references separate the two rules in use: /Resources is read by the value rule and is
// lost, while an /XObject entry follows the chain rule and ends at 200 + 15 = 215.
TEST(HiddenScopeTest, SixteenReferencesLoseResourcesButResolveAnXObjectEntry) {
  Doc d;
  d.put(1, "<< /Resources 100 0 R >>").ref_chain(100, 16, "<< /XObject << /A 9 0 R >> >>");
  d.put(2, "<< /Resources << /XObject << /A 200 0 R >> >> >>")
      .ref_chain(200, 16, "<< /Subtype /Form >>");
  EXPECT_FALSE(page_scope(d.doc, id(1)).has_resources);
  EXPECT_EQ(page_scope(d.doc, id(2)).xobjects.at("A"), id(215));
}

// An entry keeps an id only if it ends at a stream that is not an image and whose pattern type is
// not 2, written as 2 or 2.0. A missing or non-numeric type still passes. /Via shows that the id
// stored is the end of the chain.
TEST(HiddenScopeTest, PatternEntriesKeepOnlyCellStreams) {
  Doc d;
  d.stream(10, "<< /PatternType 1 >>", "")
      .stream(11, "<< /PatternType 2 >>", "")
      .stream(12, "<< >>", "")
      .stream(13, "<< /PatternType /One >>", "")
      .stream(14, "<< /PatternType 1 /Subtype /Image >>", "")
      .put(15, "<< /PatternType 1 >>")  // a dictionary has no cell
      .put(16, "10 0 R")
      .stream(17, "<< /PatternType 2.0 >>", "");
  const HiddenScope scope = stream_scope(
      d.doc, id(1),
      dict("<< /Resources << /Pattern << /Tiling 10 0 R /Shading 11 0 R /NoType 12 0 R "
           "/NameType 13 0 R /Image 14 0 R /Dict 15 0 R /Via 16 0 R /Real2 17 0 R "
           "/Broken 99 0 R /Direct << /PatternType 1 >> >> >> >>"));
  const std::vector<std::pair<std::string, std::optional<ObjectId>>> expected = {
      {"Tiling", id(10)},      {"Shading", std::nullopt}, {"NoType", id(12)},
      {"NameType", id(13)},    {"Image", std::nullopt},   {"Dict", std::nullopt},
      {"Via", id(10)},         {"Real2", std::nullopt},   {"Broken", std::nullopt},
      {"Direct", std::nullopt}};
  // Rejected names stay in the map with no id. Dropping them would let a lookup fall through to an
  // outer scope's pattern of the same name.
  EXPECT_EQ(scope.patterns.size(), expected.size());
  for (const auto& [name, want] : expected) {
    // Fatal on purpose, since the lookup on the next line needs the name to exist.
    ASSERT_TRUE(scope.patterns.contains(name)) << name;
    EXPECT_EQ(scope.patterns.at(name), want) << name;
  }
  EXPECT_EQ(scope.owner, id(1));
}

// An entry holds up to three facts: line width, miter limit and the id of a soft-mask group. The
// width keeps its sign at this stage (-2.5 through a reference), and a group counts only when it
// is a form reached by reference, because a direct one has no id.
TEST(HiddenScopeTest, ExtGStateFacts) {
  Doc d;
  d.stream(7, "<< /Subtype /Form >>", "")
      .stream(12, "<< /Subtype /Image >>", "")
      .put(20, "-2.5")
      .put(21, "<< /SMask 22 0 R >>")
      .put(22, "<< /S /Alpha /G 7 0 R >>");
  const HiddenScope scope =
      stream_scope(d.doc, id(1),
                   dict("<< /Resources << /ExtGState << /None /None /Int 5 /Empty << >> "
                        "/Lines << /LW 20 0 R /ML 4 >> /ImageGroup << /SMask << /G 12 0 R >> >> "
                        "/Group 21 0 R /DirectG << /SMask << /G << /Subtype /Form >> >> >> "
                        "/MaskName << /SMask /None /LW /Wide >> >> >> >>"));
  const std::vector<std::pair<std::string, GsEntry>> expected = {
      {"None", {}},       {"Int", {}},
      {"Empty", {}},      {"Lines", {-2.5, 4.0, std::nullopt}},
      {"ImageGroup", {}}, {"Group", {std::nullopt, std::nullopt, id(7)}},
      {"DirectG", {}},    {"MaskName", {}}};
  // Entries that are not dictionaries, such as /None and /Int, are still counted as defined, only
  // without facts.
  EXPECT_EQ(scope.gstates.size(), expected.size());
  for (const auto& [name, want] : expected) {
    ASSERT_TRUE(scope.gstates.contains(name)) << name;
    EXPECT_EQ(scope.gstates.at(name), want) << name;
  }
  const SharedNode root = ScopeNode::root(scope);
  EXPECT_EQ(root->gstate("None"), GsEntry{});  // defined, with no facts
  EXPECT_FALSE(root->gstate("Other").has_value());
}

TEST(HiddenScopeTest, XObjectsNeedReferencesAndAnObjectTable) {
  Doc d;
  d.stream(9, "<< /Subtype /Form >>", "").put(10, "9 0 R");
  const Dictionary res =
      dict("<< /XObject << /Ref 10 0 R /Direct << /Subtype /Form >> /Broken 99 0 R >> >>");
  HiddenScope scope;
  // Absorbing adds to the scope from a resource dictionary alone. /Direct has no id and /Broken
  // has no target, so one name of three remains, stored under the final object 9.
  scope.absorb(d.doc, res);
  EXPECT_EQ(scope.xobjects.size(), 1u);
  EXPECT_EQ(scope.xobjects.at("Ref"), id(9));

  HiddenScope bare;
  // Against an empty document no reference resolves, yet the flag is set, because it records that
  // a resource dictionary was seen and not that it held something usable.
  bare.absorb(Document{}, res);
  EXPECT_TRUE(bare.xobjects.empty());
  EXPECT_TRUE(bare.has_resources);
}

TEST(HiddenScopeTest, NamesAreKeyedByNameKey) {
  Doc d;
  d.stream(9, "<< /Subtype /Form >>", "");
  HiddenScope scope;
  // The escape #FF stands for the byte 0xFF, so the file's name and the operand's name are the
  // same bytes.
  scope.absorb(d.doc, dict("<< /XObject << /A#FF 9 0 R >> >>"));
  const std::string key = name_key("A\xFF");
  EXPECT_EQ(scope.xobjects.count(key), 1u);
  // Operands must go through the same key function as the resource names, or a name with bytes
  // outside ASCII would miss its entry.
  EXPECT_EQ(name_operands(std::vector<Object>{Name{"A\xFF"}}), std::vector<std::string>{key});
}

// ---- chains -------------------------------------------------------------------

HiddenScope owned(uint32_t owner, bool has_resources) {
  // A scope without entries is enough here, since the ancestor list depends on the owner and the
  // flag alone.
  HiddenScope s;
  s.owner = id(owner);
  s.has_resources = has_resources;
  return s;
}

TEST(HiddenChainTest, AncestorsListOwnersWithResourcesNearestFirstOnce) {
  const SharedNode page = ScopeNode::root(owned(1, true));
  const SharedNode empty_form =
      ScopeNode::push(page, std::make_shared<const HiddenScope>(owned(5, false)));
  // A form without resources takes over its parent's list unchanged. It therefore shares memo keys
  // with its surroundings, though it is still linked into the chain as a node of its own.
  EXPECT_EQ(empty_form->ancestors, page->ancestors);
  EXPECT_EQ(empty_form->parent, page);

  const SharedNode form =
      ScopeNode::push(empty_form, std::make_shared<const HiddenScope>(owned(6, true)));
  EXPECT_EQ(form->ancestors, (std::vector<ObjectId>{id(6), id(1)}));
  // Drawing the page's own owner again moves it to the front.
  const SharedNode again =
      ScopeNode::push(form, std::make_shared<const HiddenScope>(owned(1, true)));
  EXPECT_EQ(again->ancestors, (std::vector<ObjectId>{id(1), id(6)}));
}

// Lookups walk from the innermost scope outwards and stop at the first that defines the name, even
// when the definition says "nothing usable".
TEST(HiddenChainTest, NearestScopeAnswersEvenWithNothingKnown) {
  HiddenScope outer = owned(1, true);
  outer.patterns["P"] = id(10);
  outer.xobjects["X"] = id(20);
  outer.gstates["G"] = GsEntry{2.0, std::nullopt, std::nullopt};
  HiddenScope inner = owned(5, true);
  inner.patterns["P"] = std::nullopt;  // a shading pattern shadows the outer cell
  inner.gstates["G"] = GsEntry{};
  // Its owner is left unset, so its entries can be found but have no origin to report.
  HiddenScope unowned;
  unowned.xobjects["Y"] = id(21);
  const SharedNode root = ScopeNode::root(outer);
  const SharedNode node =
      ScopeNode::push(ScopeNode::push(root, std::make_shared<const HiddenScope>(unowned)),
                      std::make_shared<const HiddenScope>(inner));
  // The outer layer is set and the inner one empty: /P is defined here and has no cell. The next
  // line shows that the root's own answer is unchanged by the push.
  EXPECT_EQ(node->pattern("P"), std::optional<std::optional<ObjectId>>{std::optional<ObjectId>{}});
  EXPECT_EQ(root->pattern("P"), std::optional<std::optional<ObjectId>>{id(10)});
  EXPECT_EQ(node->gstate("G"), GsEntry{});
  EXPECT_EQ(node->xobject("X"), id(20));
  EXPECT_EQ(node->xobject_origin("X"), id(1));
  EXPECT_EQ(node->xobject("Y"), id(21));
  EXPECT_FALSE(node->xobject_origin("Y").has_value());  // that scope has no owner
  EXPECT_FALSE(node->xobject_origin("Z").has_value());
}

// Fixes the exact words of the key, because two inherited states are treated as the same when
// these words match.
TEST(HiddenChainTest, InheritKeyWordLayout) {
  Inherit in;
  in.line_width = 2;
  in.miter_limit = -0.0;
  // Negative zero is chosen because it equals 0.0 as a number but has a different bit pattern.
  in.text_render = -1;
  in.fill_patterns = {{Mat3{1, 0, 0, 1, 5, 6}, ObjectId{7, 1}}};
  in.stroke_patterns = {{Mat3{}, ObjectId{9, 0}}};
  const auto b = [](double v) { return std::bit_cast<uint64_t>(v); };
  // Width, miter limit and text mode come first, with -1 widened to all ones. The fill pattern
  // follows the word 1 and the stroke pattern the word 2; each gives object number, generation and
  // six matrix values. The words 1 and 2 keep a fill pattern from looking like the same pattern
  // used for strokes.
  const std::vector<uint64_t> want = {b(2), b(-0.0), ~uint64_t{0}, 1,    7,    1,    b(1),
                                      b(0), b(0),    b(1),         b(5), b(6), 2,    9,
                                      0,    b(1),    b(0),         b(0), b(1), b(0), b(0)};
  EXPECT_EQ(in.key(), want);
  Inherit plus_zero = in;
  plus_zero.miter_limit = 0.0;
  EXPECT_NE(plus_zero.key(), in.key());  // keys compare bit patterns
}

// ---- dictionary readers -------------------------------------------------------

TEST(HiddenReadersTest, BoxesMatricesAndSubtypes) {
  // Object 9 is left out deliberately, so that one box has a coordinate whose reference leads
  // nowhere.
  Doc d;
  d.put(3, "[2 0 0 2 5 6]").put(4, "20").put(5, "/Form");
  struct BoxCase {
    std::string_view dict;
    std::optional<Rect> want;
  };
  // Corners may come in any order and are sorted: 10 20 0 5 becomes 0 5 10 20. Numbers after the
  // fourth are ignored, but one missing or non-numeric coordinate rejects the whole box.
  for (const BoxCase& c :
       std::vector<BoxCase>{{"<< /BBox [10 20 0 5] >>", Rect{0, 5, 10, 20}},
                            {"<< /BBox [0 4 0 R 10 5 99] >>", Rect{0, 5, 10, 20}},
                            {"<< /BBox [1.5 2 3 4] >>", Rect{1.5, 2, 3, 4}},
                            {"<< /BBox [10 20 0] >>", std::nullopt},
                            {"<< /BBox [10 /A 0 5] >>", std::nullopt},
                            {"<< /BBox [10 9 0 R 0 5] >>", std::nullopt},
                            {"<< /BBox 10 >>", std::nullopt},
                            {"<< >>", std::nullopt}}) {
    EXPECT_EQ(bbox_of(d.doc, dict(c.dict)), c.want) << c.dict;
  }
  // Unlike a box, a matrix that cannot be read falls back to the identity, so callers get a usable
  // value in both failing cases here. A seventh number is ignored.
  EXPECT_EQ(matrix_of(d.doc, dict("<< /Matrix [2 0 0 2 5] >>")), Mat3::identity());
  EXPECT_EQ(matrix_of(d.doc, dict("<< /Matrix [2 0 0 /B 5 6] >>")), Mat3::identity());
  EXPECT_EQ(matrix_of(d.doc, dict("<< /Matrix 3 0 R >>")), (Mat3{2, 0, 0, 2, 5, 6}));
  EXPECT_EQ(matrix_of(d.doc, dict("<< /Matrix [1 2 3 4 5 6 7] >>")), (Mat3{1, 2, 3, 4, 5, 6}));

  EXPECT_TRUE(is_form(d.doc, dict("<< /Subtype /Form >>")));
  EXPECT_TRUE(is_form(d.doc, dict("<< /Subtype 5 0 R >>")));
  // The subtype must be a name that matches exactly; a string with the same letters does not
  // count.
  EXPECT_FALSE(is_form(d.doc, dict("<< /Subtype (Form) >>")));
  EXPECT_FALSE(is_form(d.doc, dict("<< /Subtype /Forms >>")));
  EXPECT_TRUE(is_image(d.doc, dict("<< /Subtype /Image >>")));
  EXPECT_FALSE(is_image(d.doc, dict("<< /Subtype /Form >>")));

  const Object stream_obj = Stream{dict("<< /K 1 >>"), ""};
  // A stream answers with its own dictionary, while a reference to a plain number gives null. The
  // check is fatal because the next line uses the pointer.
  ASSERT_NE(as_dict(d.doc, stream_obj), nullptr);
  EXPECT_TRUE(as_dict(d.doc, stream_obj)->contains("K"));
  EXPECT_EQ(as_dict(d.doc, Object{id(4)}), nullptr);
}

TEST(HiddenReadersTest, MapRectTakesTheCornerBoxAndIgnoresNaN) {
  // A quarter turn with a shift: (x, y) -> (-y + 10, x).
  EXPECT_EQ(map_rect(Rect{0, 0, 2, 3}, Mat3{0, 1, -1, 0, 10, 0}), (Rect{7, 0, 10, 2}));
  // The corners with a NaN coordinate drop out, leaving (0, 3) and (2, 3), so the box has no
  // height. With no corner left, the last check gets the untouched start values, an inside-out
  // box.
  EXPECT_EQ(map_rect(Rect{0, kNaN, 2, 3}, Mat3{}), (Rect{0, 3, 2, 3}));
  EXPECT_EQ(map_rect(Rect{kNaN, kNaN, kNaN, kNaN}, Mat3{}), (Rect{kInf, kInf, -kInf, -kInf}));
}

TEST(HiddenReadersTest, NameOperandsAreDistinctKeysInFirstOrder) {
  // The number and the string are passed over, and the second A adds nothing, so the order is that
  // of first appearance.
  const std::vector<Object> ops = {Name{"A"}, Name{"B"}, Name{"A"}, Object{3}, String{"C", false}};
  EXPECT_EQ(name_operands(ops), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(name_operands({}).empty());
}

// ---- text oracle ----------------------------------------------------------------

constexpr std::string_view kFormDict = "<< /Subtype /Form /BBox [0 0 10 10] >>";

// An answer belongs to a stream together with its scope chain, while the operators read belong to
// the stream alone. The counters tell the two caches apart.
TEST(HiddenOracleTest, PathOnlyFormIsFalseAndMemoised) {
  Doc d;
  d.stream(5, kFormDict, "0 0 m 10 10 l S");
  const SharedNode root = ScopeNode::root(owned(1, true));
  TextOracle oracle;
  // The tally saturates, so start it from zero whatever ran before.
  reset_decoded_bytes();
  const uint64_t bytes_before = decoded_bytes();
  EXPECT_FALSE(oracle.draws_text(d.doc, id(5), root));
  // The content is 15 bytes long and holds three operators: m, l and S.
  EXPECT_EQ(decoded_bytes() - bytes_before, 15u);
  EXPECT_EQ(oracle.visits(), 1u);
  EXPECT_EQ(oracle.ops_read(), 3u);
  EXPECT_FALSE(oracle.draws_text(d.doc, id(5), root));
  EXPECT_EQ(oracle.visits(), 1u);  // answered from the memo
  EXPECT_EQ(oracle.ops_read(), 3u);
  // Another chain is another question, but the stream is not read again.
  const SharedNode other = ScopeNode::root(owned(2, true));
  // The new chain costs one more visit but no more operators, so the parsed content was reused.
  EXPECT_FALSE(oracle.draws_text(d.doc, id(5), other));
  EXPECT_EQ(oracle.visits(), 2u);
  EXPECT_EQ(oracle.ops_read(), 3u);
}

// Text may hide behind a form, a soft-mask group or a tiling cell, and each row takes one such
// route. Stream 11 cannot be decoded and is answered with yes, the cautious side. Image data is
// not read as content, so the text operators in stream 12 do not count, and a missing object draws
// nothing.
TEST(HiddenOracleTest, TextBehindFormsGroupsAndPatternsIsFound) {
  Doc d;
  d.stream(5, "<< /Subtype /Form /Resources << /XObject << /Inner 6 0 R >> >> >>", "/Inner Do")
      .stream(6, kFormDict, "BT (secret) Tj ET")
      .stream(
          7,
          "<< /Subtype /Form /Resources << /ExtGState << /M << /SMask << /G 6 0 R >> >> >> >> >>",
          "/M gs 0 0 1 1 re f")
      .stream(8, "<< /Subtype /Form /Resources << /Pattern << /P 9 0 R >> >> >>",
              "/Pattern cs /P scn")
      .stream(9, "<< /PatternType 1 /BBox [0 0 1 1] >>", "BT (cell) ' ET")
      // No resources of its own: /Outer is found in the page's scope.
      .stream(10, kFormDict, "/Outer Do")
      .stream(11, "<< /Subtype /Form /Filter /FlateDecode >>", "not deflate data")
      .stream(12, "<< /Subtype /Image /Width 1 /Height 1 >>", "BT (x) Tj ET")
      .stream(13, "<< /Subtype /Form /Resources << /XObject << /I 12 0 R >> >> >>", "/I Do");
  HiddenScope page = owned(1, true);
  page.xobjects["Outer"] = id(6);
  const SharedNode root = ScopeNode::root(page);
  struct Case {
    uint32_t stream;
    bool text;
  };
  for (const Case c : {Case{5, true}, Case{7, true}, Case{8, true}, Case{10, true}, Case{11, true},
                       Case{12, false}, Case{13, false}, Case{99, false}}) {
    // A new oracle for each row keeps one answer from being served out of another row's memo.
    TextOracle oracle;
    EXPECT_EQ(oracle.draws_text(d.doc, id(c.stream), root), c.text) << c.stream;
    if (c.text) {
      const uint64_t visits = oracle.visits();
      EXPECT_TRUE(oracle.draws_text(d.doc, id(c.stream), root));
      EXPECT_EQ(oracle.visits(), visits) << "the starting key is memoised true";
    }
  }
}

// Form 5 draws form 6, which draws form 5 again. The search must end, and neither form may be left
// with a provisional answer.
TEST(HiddenOracleTest, FormsDrawingEachOtherAreFalseAndBothMemoised) {
  Doc d;
  d.stream(5, "<< /Subtype /Form /Resources << /XObject << /B 6 0 R >> >> >>", "/B Do")
      .stream(6, "<< /Subtype /Form /Resources << /XObject << /A 5 0 R >> >> >>", "/A Do");
  const SharedNode root = ScopeNode::root(owned(1, true));
  TextOracle oracle;
  EXPECT_FALSE(oracle.draws_text(d.doc, id(5), root));
  const uint64_t visits = oracle.visits();
  // Form 6 was reached under the chain (5, page); that key is memoised.
  const SharedNode under5 =
      ScopeNode::push(root, std::make_shared<const HiddenScope>(
                                stream_scope(d.doc, id(5), d.doc.find(id(5))->as_stream()->dict)));
  EXPECT_FALSE(oracle.draws_text(d.doc, id(6), under5));
  EXPECT_FALSE(oracle.draws_text(d.doc, id(5), root));
  // The unchanged count proves that both answers came from the memo.
  EXPECT_EQ(oracle.visits(), visits);
}

TEST(HiddenOracleTest, SpentBudgetAnswersYes) {
  Doc d;
  // One stream more than the budget, so the last question is the first that cannot be afforded.
  const uint32_t streams = static_cast<uint32_t>(kOracleVisitBudget) + 1;
  // The lone operator n ends a path and shows no text, so each stream read within the budget gives
  // a clear no.
  for (uint32_t k = 0; k < streams; ++k) d.stream(1000 + k, kFormDict, "n");
  const SharedNode root = ScopeNode::root(owned(1, true));
  TextOracle oracle;
  bool any_true = false;
  for (uint32_t k = 0; k + 1 < streams; ++k)
    any_true |= oracle.draws_text(d.doc, id(1000 + k), root);
  EXPECT_FALSE(any_true);
  EXPECT_EQ(oracle.visits(), kOracleVisitBudget);
  // With no visits left the oracle says yes, although this stream holds no text. A false yes costs
  // extra work, while a false no would lose hidden text.
  EXPECT_TRUE(oracle.draws_text(d.doc, id(1000 + streams - 1), root));
  EXPECT_FALSE(oracle.draws_text(d.doc, id(1000), root));  // still answered by the memo
}

// ---- hidden-draw tracker ----------------------------------------------------------

// A page whose resources name a text-showing tiling pattern (/P1, a 10 x 10
// cell repeated every 10 units), a shading pattern, a singular pattern,
// three images and an ExtGState with a text-showing soft-mask group.
Doc tracker_doc() {
  // The matrix of /PS is singular because 1 * 4 - 2 * 2 = 0. /PN is a proper cell without text,
  // /GSN is defined but is not a dictionary, and the negative /LW in /GS1 shows how the tracker
  // treats its sign.
  Doc d;
  d.put(1, "<< /Type /Page /Resources 2 0 R >>")
      .put(2,
           "<< /Pattern << /P1 10 0 R /P2 11 0 R /PS 12 0 R /PN 13 0 R >> "
           "/XObject << /Mask 20 0 R /RGB 21 0 R /JPX 22 0 R /Form 23 0 R >> "
           "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 30 0 R >> /LW -3 >> "
           "/GSN /None /Plain << /SMask << /G 31 0 R >> >> >> >>")
      .stream(10, "<< /PatternType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>", "BT (x) Tj ET")
      .put(11, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>")
      .stream(12,
              "<< /PatternType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [1 2 2 4 0 0] >>",
              "BT (x) Tj ET")
      .stream(13, "<< /PatternType 1 /BBox [0 0 10 10] >>", "0 0 m")
      .stream(20, "<< /Subtype /Image /Width 1 /Height 1 /ImageMask true >>", "\x00")
      .stream(21, "<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB >>", "abc")
      .stream(22, "<< /Subtype /Image /Width 1 /Height 1 /Filter [/JPXDecode] >>", "")
      .stream(23, "<< /Subtype /Form /BBox [0 0 1 1] >>", "")
      .stream(30, "<< /Subtype /Form /Matrix [2 0 0 2 0 0] /BBox [0 0 10 10] >>", "BT (m) Tj ET")
      .stream(31, "<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 1 1 re f");
  return d;
}

// Members are built in the order declared, and the tracker's constructor reads the document and
// the root scope, so both must stand before it.
struct PageRun {
  Doc d = tracker_doc();
  SharedNode root = ScopeNode::root(page_scope(d.doc, id(1)));
  TextOracle oracle;
  HiddenTracker tracker;
  // A null state starts with the defaults of a page. The matrix is the stream's base matrix and is
  // the identity unless given.
  explicit PageRun(const Inherit* inherit = nullptr, Mat3 initial = {})
      : tracker(d.doc, root, inherit, initial) {}

  // Every record of the content; shows paint `text_area`.
  std::vector<HiddenDraw> feed(std::string_view content, std::optional<Rect> text_area = {}) {
    // Only the records are new in each call. The tracker keeps its graphics state and path, so a
    // later call continues where the last one stopped.
    std::vector<HiddenDraw> out;
    for (const ContentOp& op : ops_of(content)) {
      // The same text area goes to each operator, since the tracker takes the extent of shown text
      // from its caller.
      auto got = tracker.step(op, text_area, oracle);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }
};

// The translations of a record's placements, for comparing tile layouts.
std::vector<std::pair<double, double>> offsets(const HiddenDraw& d) {
  std::vector<std::pair<double, double>> out;
  for (const Mat3& m : d.placements) out.emplace_back(m.e, m.f);
  return out;
}

// The area is 30 by 20 and the cell 10 by 10, so three columns and two rows fit. Tiles that merely
// touch the edge are left out, and placements run along x first.
TEST(HiddenTrackerTest, FilledRectangleWithATextPatternPlacesCellsOverIt) {
  PageRun r;
  const auto got = r.feed("/Pattern cs /P1 scn 0 0 30 20 re f");
  // Fatal because the lines below read the first record.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, id(10));
  EXPECT_FALSE(got[0].inherit);
  const std::vector<std::pair<double, double>> want = {{0, 0},  {10, 0},  {20, 0},
                                                       {0, 10}, {10, 10}, {20, 10}};
  EXPECT_EQ(offsets(got[0]), want);
  EXPECT_FALSE(r.tracker.path_box().has_value());  // the fill used the path up
}

TEST(HiddenTrackerTest, ColourOperatorsAndNonCellPatternsPaintNothing) {
  // Each row breaks one link: the colour or colour space is replaced, the pattern belongs to the
  // other paint kind, the cell is a shading or has no text, or n has discarded the path before f.
  for (const std::string_view content :
       {"/Pattern cs /P1 scn 0.5 g 0 0 30 20 re f",
        "/Pattern cs /P1 scn /DeviceRGB cs 0 0 1 1 re f", "/Pattern CS /P1 SCN 0 0 30 20 re f",
        "/Pattern cs /P2 scn 0 0 30 20 re f", "/Pattern cs /PN scn 0 0 30 20 re f",
        "/Pattern cs /P1 scn 0 0 30 20 re n f", "/P1 SCN 0 G 0 0 m 1 1 l S"}) {
    PageRun r;
    EXPECT_TRUE(r.feed(content).empty()) << content;
  }
  PageRun r;
  (void)r.feed("/P2 scn");
  // Selecting a shading pattern leaves no cell behind, so it does not count as a selected pattern.
  EXPECT_FALSE(r.tracker.has_patterns());
  (void)r.feed("/P1 scn q 0 g Q");
  EXPECT_TRUE(r.tracker.has_patterns());  // Q brings the pattern back
}

TEST(HiddenTrackerTest, StrokeGrowsTheAreaByTheLinePad) {
  // Width 2 and miter limit 1 under the identity: pad = 0.5 * 2 * 1 * sqrt(2).
  PageRun r;
  // Here the pad is about 1.41. It pushes the area just past the tile borders on all four sides,
  // which adds a column left and right and a row below and above.
  const auto got = r.feed("2 w 1 M /Pattern CS /P1 SCN 0 0 30 20 re S");
  ASSERT_EQ(got.size(), 1u);
  // Grown to [-1.41, 31.41] x [-1.41, 21.41]: five columns, four rows.
  const auto off = offsets(got[0]);
  ASSERT_EQ(off.size(), 20u);
  // The first and last placements show the order: the lowest row first, and within it the leftmost
  // tile.
  EXPECT_EQ(off.front(), std::make_pair(-10.0, -10.0));
  EXPECT_EQ(off.back(), std::make_pair(30.0, 20.0));
  // The same path without the pad (a fill) stays inside.
  PageRun fill;
  // B also strokes, but no stroke pattern is selected, so the one record comes from the fill and
  // the line width has no effect on it.
  EXPECT_EQ(offsets(fill.feed("/P1 scn 0 0 30 20 re B")[0]).size(), 6u);
}

// Fill uses /P1 (object 10) and stroke uses /PS (object 12), so the ids show which paint was
// chosen. Modes 4 to 7 paint like 0 to 3, and modes outside the range count as both, so nothing is
// missed.
TEST(HiddenTrackerTest, TextRenderModesChooseFillAndStroke) {
  struct Case {
    int mode;
    std::vector<uint32_t> records;  // pattern ids, fill list first
  };
  for (const Case& c : std::vector<Case>{{0, {10}},
                                         {1, {12}},
                                         {2, {10, 12}},
                                         {3, {}},
                                         {4, {10}},
                                         {5, {12}},
                                         {6, {10, 12}},
                                         {7, {}},
                                         {9, {10, 12}},
                                         {-1, {10, 12}}}) {
    PageRun r;
    const auto got =
        r.feed(fmt::format("/P1 scn /PS SCN {} Tr BT (a) Tj ET", c.mode), Rect{0, 0, 5, 5});
    // Ids are gathered in the order returned, because fill records must come before stroke
    // records.
    std::vector<uint32_t> ids;
    for (const HiddenDraw& d : got) ids.push_back(d.id.num);
    EXPECT_EQ(ids, c.records) << c.mode;
  }
  PageRun none;
  EXPECT_TRUE(none.feed("/P1 scn BT (a) Tj ET").empty());  // no text area given
}

// A stencil image is painted with the current fill colour, so a text pattern shows through it; an
// image with its own colours hides the pattern.
TEST(HiddenTrackerTest, StencilImagesPaintTheFillPattern) {
  struct Case {
    std::string_view draw;
    bool record;
  };
  // One stencil among the name operands is enough, as in "/RGB /Mask Do". An inline image without
  // a colour space counts as a stencil even without /IM, while naming one rules it out.
  for (const Case& c : std::vector<Case>{{"/Mask Do", true},
                                         {"/RGB Do", false},
                                         {"/JPX Do", false},
                                         {"/Form Do", false},
                                         {"/Missing Do", false},
                                         {"/RGB /Mask Do", true},
                                         {"BI /W 1 /H 1 /IM true ID \x01 EI", true},
                                         {"BI /W 1 /H 1 /BPC 8 ID \x01 EI", true},
                                         {"BI /W 1 /H 1 /CS /RGB /BPC 8 ID abc EI", false}}) {
    PageRun r;
    // An image fills the unit square, which this matrix stretches to 20 by 20, so two by two cells
    // cover it.
    const auto got = r.feed(fmt::format("/P1 scn 20 0 0 20 0 0 cm {}", c.draw));
    ASSERT_EQ(got.size(), c.record ? 1u : 0u) << c.draw;
    if (c.record) {
      const std::vector<std::pair<double, double>> want = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
      EXPECT_EQ(offsets(got[0]), want) << c.draw;
    }
    // The same draws without a selected pattern must leave no record, even for a stencil.
    PageRun no_pattern;
    EXPECT_TRUE(no_pattern.feed(fmt::format("20 0 0 20 0 0 cm {}", c.draw)).empty()) << c.draw;
  }
}

// The area would take 100 by 100 cells. A row alone has more than 64, so the cap is reached before
// a second row starts.
TEST(HiddenTrackerTest, TilesStopAtSixtyFourPlacementsRowByRow) {
  PageRun r;
  const auto got = r.feed("/P1 scn 0 0 1000 1000 re f");
  ASSERT_EQ(got.size(), 1u);
  const auto off = offsets(got[0]);
  ASSERT_EQ(off.size(), kMaxPlacements);
  for (size_t i = 0; i < off.size(); ++i) {
    EXPECT_EQ(off[i], std::make_pair(10.0 * static_cast<double>(i), 0.0));  // the first row only
  }
}

// A matrix that cannot be inverted gives no way to map the area back into cell space, so the tiles
// cannot be counted. The text is still reported, at one placement.
TEST(HiddenTrackerTest, SingularPatternMatrixGivesOnePlacement) {
  const Mat3 base{1, 0, 0, 1, 5, 5};
  PageRun r(nullptr, base);
  const auto got = r.feed("/PS scn 0 0 30 30 re f");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].placements.size(), 1u);
  // The pattern's own matrix is applied first and the base matrix after it.
  EXPECT_EQ(got[0].placements[0], Mat3::mul(Mat3{1, 2, 2, 4, 0, 0}, base));
}

TEST(HiddenTrackerTest, PatternsKeepTheStreamsBaseMatrix) {
  // The cell follows the pattern space of the stream, not the CTM at the fill.
  const Mat3 base{2, 0, 0, 2, 100, 0};
  PageRun r(nullptr, base);
  // The cm operator scales the rectangle but not the cell: 5 * 3 * 2 = 30 units wide from x = 100,
  // against a cell of 10 * 2 = 20.
  const auto got = r.feed("/P1 scn 3 0 0 3 0 0 cm 0 0 5 5 re f");
  ASSERT_EQ(got.size(), 1u);
  // Area in page space: x [100, 130], y [0, 30]; cells are 20 wide there.
  const std::vector<std::pair<double, double>> want = {{100, 0}, {120, 0}, {100, 20}, {120, 20}};
  EXPECT_EQ(offsets(got[0]), want);
  // A scale of 6 here would mean that the current matrix had leaked into the pattern.
  for (const Mat3& m : got[0].placements) EXPECT_EQ(m.a, 2);
}

// Unlike a pattern cell, a mask group is placed by the matrix in force at gs: its own scale of 2
// followed by the shift of 5, 5.
TEST(HiddenTrackerTest, SoftMaskGroupIsRecordedUnderTheCtmAndSetsLineWidth) {
  PageRun r;
  const auto got = r.feed("1 0 0 1 5 5 cm /GS1 gs");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, id(30));
  // Pattern records carry false here; a group carries true.
  EXPECT_TRUE(got[0].inherit);
  ASSERT_EQ(got[0].placements.size(), 1u);
  EXPECT_EQ(got[0].placements[0], (Mat3{2, 0, 0, 2, 5, 5}));
  // The entry says -3, and the tracker takes the size without the sign, as it does for the w
  // operator.
  EXPECT_EQ(r.tracker.gs().line_width, 3);

  // A group without text: nothing, unless a text pattern is selected.
  PageRun plain;
  EXPECT_TRUE(plain.feed("/Plain gs").empty());
  const auto with_pattern = plain.feed("/P1 scn /Plain gs");
  ASSERT_EQ(with_pattern.size(), 1u);
  EXPECT_EQ(with_pattern[0].id, id(31));

  PageRun nothing;
  // An entry that is not a dictionary and an unknown name both leave the state alone, so the width
  // keeps its default of 1.
  EXPECT_TRUE(nothing.feed("/GSN gs /Unknown gs").empty());
  EXPECT_EQ(nothing.tracker.gs().line_width, 1);
}

// State handed in must come out unchanged before the first operator, which is checked through the
// keys, so the matrix bits count too.
TEST(HiddenTrackerTest, InheritedStateAndInheritNow) {
  Inherit in;
  in.fill_patterns = {{Mat3{1, 0, 0, 1, 0, 0}, id(10)}};
  in.line_width = 4;
  in.miter_limit = 2;
  in.text_render = 7;
  PageRun r(&in);
  EXPECT_EQ(r.tracker.inherit_now().key(), in.key());
  EXPECT_TRUE(r.tracker.has_patterns());
  EXPECT_TRUE(r.feed("BT (a) Tj ET", Rect{0, 0, 1, 1}).empty());  // mode 7 paints nothing
  // The text mode governs text alone, so a filled path still paints under mode 7.
  ASSERT_EQ(r.feed("0 0 5 5 re f").size(), 1u);
  (void)r.feed("-6 w -7 M 2.9 Tr");
  // Negative width and miter limit lose their sign, and the mode 2.9 is cut to 2, not rounded to
  // 3.
  EXPECT_EQ(r.tracker.gs().line_width, 6);
  EXPECT_EQ(r.tracker.gs().miter_limit, 7);
  EXPECT_EQ(r.tracker.gs().text_render, 2);

  PageRun fresh;
  const Gs& gs = fresh.tracker.gs();
  EXPECT_EQ(gs.line_width, 1);
  EXPECT_EQ(gs.miter_limit, 10);
  EXPECT_EQ(gs.text_render, 0);
  EXPECT_FALSE(fresh.tracker.has_patterns());
}

// Points are stored after mapping, here x to 2x + 1 and likewise for y. The box therefore runs
// from (3, 3), from 1 1, to (9, 11), from 4 5, and the extra 6 is ignored.
TEST(HiddenTrackerTest, PathPointsMapByTheCtmAndDropNonFinitePoints) {
  PageRun r;
  (void)r.feed("2 0 0 2 1 1 cm 1 1 m 3 /x 4 l 2 2 3 3 c 4 5 6 l");
  EXPECT_EQ(r.tracker.path_box(), (Rect{3, 3, 9, 11}));
  r.tracker.add_point(kNaN, 0);
  // The whole point is dropped, not just the bad coordinate; one infinite value would otherwise
  // stretch the area without end.
  r.tracker.add_point(kInf, 1);
  EXPECT_EQ(r.tracker.path_box(), (Rect{3, 3, 9, 11}));
  (void)r.feed("n");
  EXPECT_FALSE(r.tracker.path_box().has_value());
}

TEST(HiddenTilesTest, AxisTiles) {
  // Tile k covers c0 + k * step to c1 + k * step, and the indices wanted are those that overlap a0
  // to a1. A returned step of 0 means no repetition, with at most tile 0.
  struct Case {
    std::optional<double> step;
    double c0, c1, a0, a1;
    std::vector<int64_t> indices;
    double step_used;
  };
  std::vector<int64_t> first64(64);
  for (int64_t i = 0; i < 64; ++i) first64[static_cast<size_t>(i)] = i;
  // Touching is not overlapping: an area at exactly 10 lies between tile 0, ending there, and tile
  // 1, starting there, so it meets neither. A negative step works like a positive one. Steps that
  // are missing, zero, tiny or not finite give the single tile, provided the cell meets the area.
  for (const Case& c :
       std::vector<Case>{{10, 0, 10, 0, 30, {0, 1, 2}, 10},
                         {-10, 0, 10, 0, 30, {0, 1, 2}, 10},
                         {10, 0, 10, 0, 1000, first64, 10},
                         {10, 0, 10, 10, 10, {}, 10},   // zero width on a tile border
                         {10, 0, 10, 15, 15, {1}, 10},  // zero width inside a tile
                         {10, 0, 10, -25, -12, {-3, -2}, 10},
                         {std::nullopt, 0, 10, 5, 6, {0}, 0},
                         {0, 0, 10, 5, 6, {0}, 0},
                         {1e-10, 0, 10, 5, 6, {0}, 0},
                         {kInf, 0, 10, 5, 6, {0}, 0},
                         {kNaN, 0, 10, 20, 30, {}, 0},       // no step and the cell misses the area
                         {10, kInf, kInf, 0, kInf, {}, 10},  // a bound that is not a number
                         {10, 0, 10, kNaN, 5, {}, 10}}) {
    const AxisTiles t = axis_tiles(c.step, c.c0, c.c1, c.a0, c.a1);
    EXPECT_EQ(t.indices, c.indices) << c.a0 << " " << c.a1;
    EXPECT_EQ(t.step, c.step_used) << c.a0 << " " << c.a1;
  }
  // A huge area keeps the 64 lowest tiles that meet it.
  const AxisTiles wide = axis_tiles(1, 0, 0.5, -1e9, 1e9);
  ASSERT_EQ(wide.indices.size(), kMaxAxisTiles);
  EXPECT_EQ(wide.indices.front(), -1000000000);
}

TEST(HiddenTrackerTest, ZeroWidthAreaOnATileBorderGivesTheSinglePlacement) {
  PageRun r;
  // No tile index is found along x, yet the draw is not lost: the record falls back to one cell at
  // the pattern's own position, the identity here.
  const auto got = r.feed("/P1 scn 10 0 m 10 5 l f");  // the area is the line x = 10
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].placements.size(), 1u);
  EXPECT_EQ(got[0].placements[0], Mat3::identity());
}

// ---- document test ------------------------------------------------------------------

// A dictionary at `depth` levels of direct nesting under the top one
// (/K << /K << ... >> >>), holding a /Pattern with one entry.
Object nested_pattern(int depth) {
  // With depth 2 the text becomes /K << /K << /Pattern ... >> >>. The reference 5 0 R is left
  // without a target, as a nonempty /Pattern dictionary is enough for a hit.
  std::string text = "<< /Pattern << /P0 5 0 R >> >>";
  for (int i = 0; i < depth; ++i) text = "<< /K " + text + " >>";
  return parse(text);
}

TEST(HiddenDocTest, HitLooksEightLevelsDeep) {
  const Document doc;
  // The last argument is the depth already reached. The dictionary that holds /Pattern is read at
  // depth 8 and skipped at 9, as the third check confirms by starting at 8 with no nesting.
  EXPECT_TRUE(doc_may_draw_containers::hit(doc, nested_pattern(8), 0));
  EXPECT_FALSE(doc_may_draw_containers::hit(doc, nested_pattern(9), 0));
  EXPECT_TRUE(doc_may_draw_containers::hit(doc, nested_pattern(0), 8));
  // Arrays are entered only down to depth 7.
  EXPECT_TRUE(doc_may_draw_containers::hit(doc, parse("[[<< /Pattern << /P 1 0 R >> >>]]"), 6));
  // Started at 6, two nested arrays sit at depths 6 and 7 and their dictionary at 8, which is
  // still read. An array already at 8 would put its dictionary at 9.
  EXPECT_FALSE(doc_may_draw_containers::hit(doc, parse("[<< /Pattern << /P 1 0 R >> >>]"), 8));
}

TEST(HiddenDocTest, HitEntries) {
  Doc d;
  d.put(4, "<< /G 9 0 R >>").put(6, "<< /K << /Pattern << /P 1 0 R >> >> >>");
  struct Case {
    std::string_view object;
    bool hit;
  };
  // /SMask needs a dictionary with /G, and /Pattern needs at least one entry. The targets of /G
  // and of the pattern need not exist, since their presence is enough. /SMask itself may be a
  // reference, as object 4 shows.
  for (const Case& c : std::vector<Case>{
           {"<< /SMask /None >>", false},
           {"<< /Type /ExtGState /SMask << /S /Luminosity /G 9 0 R >> >>", true},
           {"<< /SMask << /S /Luminosity >> >>", false},
           {"<< /SMask 4 0 R >>", true},
           {"<< /Pattern << >> >>", false},
           {"<< /Pattern << /P0 5 0 R >> >>", true},
           {"<< /Resources << /ExtGState << /A << /SMask << /G 1 0 R >> >> >> >> >>", true},
           {"<< /K 6 0 R >>", false},  // references are the caller's loop
           {"<< >>", false},
           {"/Pattern", false}}) {
    EXPECT_EQ(doc_may_draw_containers::hit(d.doc, parse(c.object), 0), c.hit) << c.object;
  }
  // A stream is judged by its dictionary; its data is empty here and plays no part.
  const Object stream = Stream{dict("<< /Pattern << /P 1 0 R >> >>"), ""};
  EXPECT_TRUE(doc_may_draw_containers::hit(d.doc, stream, 0));
}

}  // namespace
}  // namespace velmora::pdf::hidden
