// The form value harvest over built forms: the field-tree reads it rests on, the walk's edge cases,
// the proximity caption and the runs of split-value text fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/form_harvest.h"
#include "orchestrator/backend/form_objects.h"
#include "orchestrator/backend/form_runs.h"
#include "orchestrator/backend/prox_resolver.h"
#include "orchestrator/backend/pure_backend.h"
#include "support/pdf_builder.h"

namespace velmora::engine {
namespace {

using pdf::Array;
using pdf::Dictionary;
using pdf::Object;
using pdf::ObjectId;
using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::PdfBuilder;
using testkit::rect_array;
using testkit::ref;
namespace fc = core::field_classifier;

using Harvest = std::vector<std::pair<std::string, FieldType>>;

// A text field fixture over the shared one-page form.
class FormFixture : public backend_test::OnePageForm {
 public:
  // A text field on the page: /FT /Tx, /T, /V (when given), /Rect and /P, then `extra` entries.
  ObjectId text(std::string_view partial, std::optional<std::string_view> value, testkit::Rect rect,
                std::initializer_list<std::pair<std::string, Object>> extra = {}, bool top = true) {
    // No /MaxLen is set unless the caller passes it, and `extra` is applied last, so an entry
    // given there replaces the default of the same key.
    Dictionary d = dict_of({{"FT", name("Tx")}, {"Rect", rect_array(rect)}, {"P", Object(page())}});
    if (!partial.empty()) d.set("T", literal(partial));
    if (value) d.set("V", literal(*value));
    for (const auto& [key, v] : extra) d.set(key, v);
    return add(std::move(d), top);
  }

  ObjectId add(Dictionary d, bool top = true) {
    // A field that is not top level is only stored as an object, and the test must link it through
    // /Kids and /Parent itself. The base class has to be named: a plain add(d) would find this
    // method again with `top` true and register the kid as a top-level field.
    return top ? add_top(std::move(d)) : OnePageForm::add(std::move(d));
  }

  // Sets `key` of an added object.
  void set(ObjectId id, std::string key, Object value) {
    // Used for links that can only be set once both objects exist, such as a kid's /Parent, and
    // for entries that a test adds to some fields but not to others.
    dict(id).set(std::move(key), std::move(value));
  }
};

PureDoc open_form(std::string_view bytes) { return backend_test::open_or_empty(bytes, "form"); }

Harvest harvest_of(std::string_view bytes) {
  const PureDoc doc = open_form(bytes);
  auto harvest = PureBackend().harvest_form_pii(doc);
  // A failed harvest is recorded as a test failure and then returned as an empty list. Tests that
  // expect nothing therefore still tell "no values" from "could not harvest".
  EXPECT_TRUE(harvest.has_value());
  return harvest ? *harvest : Harvest{};
}

std::string describe(const Harvest& h) {
  std::string out;
  // Records are written in harvest order, each followed by a space. The expected strings in the
  // tests therefore end in a space, and they fix the order as well as the content.
  for (const auto& [value, type] : h) {
    out += "(" + value + ", " + std::string(types::field_type_name(type)) + ") ";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Field-tree reads

TEST(FormObjectsTest, DecodePdfStringReadsEachEncoding) {
  // The UTF-16 samples contain zero bytes, so each is built with an explicit length; without it
  // the string would stop at the first zero. Some literals are split in two because a hex escape
  // takes every hex digit that follows, so a letter such as A would become part of the escape.
  const struct {
    std::string_view label;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utf-16be", std::string("\xFE\xFF\x00M\x00\xE9", 6), "M\xC3\xA9"},
      {"utf-16be odd last byte", std::string("\xFE\xFF\x00J\x00", 5), "J"},
      {"utf-16be pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {"utf-16be lone high surrogate",
       std::string("\xFE\xFF\xD8\x00\x00"
                   "A",
                   6),
       "\xEF\xBF\xBD"
       "A"},
      {"utf-16be lone low surrogate", std::string("\xFE\xFF\xDC\x00", 4), "\xEF\xBF\xBD"},
      {"utf-8 mark", "\xEF\xBB\xBFJos\xC3\xA9", "Jos\xC3\xA9"},
      {"utf-8 mark, ill-formed", "\xEF\xBB\xBF\xFF", "\xEF\xBF\xBD"},
      {"ascii", "Plain text", "Plain text"},
      {"latin-1 byte", "\xE9", "\xC3\xA9"},
      {"utf-8 without mark is latin-1", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
  };
  for (const auto& c : cases) {
    // Damaged input never fails the call: a lone surrogate or an ill-formed byte becomes a
    // replacement character, and an odd last byte is dropped. Without a mark the bytes are read
    // one by one, even when they would form valid UTF-8.
    EXPECT_EQ(formfields::decode_pdf_string(c.bytes), c.text) << c.label;
  }
}

TEST(FormObjectsTest, QualifiedNames) {
  // The dictionaries below hold /T directly, with no reference to follow, so an empty document is
  // enough.
  const pdf::Document doc;
  // The dot appears only when both sides have text. A missing or an empty partial name gives the
  // parent's name with no trailing dot, a top-level field gets no leading dot, and white space
  // around the partial name is trimmed.
  const struct {
    std::string_view parent;
    std::optional<std::string_view> partial;
    std::string_view qualified;
  } cases[] = {
      {"", "Name", "Name"},
      {"Borrower", "Name", "Borrower.Name"},
      {"Borrower", std::nullopt, "Borrower"},
      {"Borrower", "", "Borrower"},
      {"Borrower", "  Name ", "Borrower.Name"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Dictionary d;
    if (c.partial) d.set("T", literal(*c.partial));
    EXPECT_EQ(pure::qualified_name_pure(doc, c.parent, d), c.qualified)
        << c.parent << " / " << c.partial.value_or("<none>");
  }
}

// A chain of dictionaries 100, 101, ... each the /Parent of the one before; `key` set on the last.
pdf::Document parent_chain(int levels, std::string_view key, Object value) {
  pdf::Document doc;
  // The loop runs to `levels` inclusive, so there is one more dictionary than there are steps.
  // With 64 levels the objects are 100 to 164, and 164 holds the key and has no /Parent.
  for (int i = 0; i <= levels; ++i) {
    Dictionary d;
    if (i < levels) d.set("Parent", ref(static_cast<uint32_t>(101 + i)));
    if (i == levels) d.set(std::string(key), value);
    doc.objects[ObjectId{static_cast<uint32_t>(100 + i), 0}] = Object(std::move(d));
  }
  return doc;
}

TEST(FormObjectsTest, InheritedEntriesAndLoopsEnd) {
  // Every search starts at object 100, the far end from the key. The pointer refers into the
  // document passed in, which must outlive it.
  const auto start = [](const pdf::Document& doc) {
    return doc.objects.at(ObjectId{100, 0}).as_dict();
  };
  // 64 /Parent levels are searched, the 65th is not.
  const pdf::Document reach = parent_chain(64, "MaxLen", Object(9));
  // The key sits on object 164, exactly 64 steps up from 100. In the next document it sits on 165,
  // one step past the limit, and counts as absent.
  EXPECT_EQ(pure::int_attr_inheritable(reach, *start(reach), "MaxLen"), 9);
  const pdf::Document beyond = parent_chain(65, "MaxLen", Object(9));
  EXPECT_EQ(pure::int_attr_inheritable(beyond, *start(beyond), "MaxLen"), std::nullopt);
  const pdf::Document value = parent_chain(64, "V", literal(" Maria "));
  // The value lookup reaches as many levels as the integer one, and it also trims the white space
  // around the text.
  EXPECT_EQ(pure::field_value_inheritable(value, *start(value)), "Maria");

  // The first dictionary with the key decides, even when its entry is of another type.
  pdf::Document typed = parent_chain(1, "MaxLen", Object(9));
  // The nearest dictionary now has a name where an integer belongs. It hides the 9 one level up,
  // so the lookup gives nothing instead of searching on.
  typed.objects.at(ObjectId{100, 0}).as_dict()->set("MaxLen", name("Nine"));
  EXPECT_EQ(pure::int_attr_inheritable(typed, *start(typed), "MaxLen"), std::nullopt);

  // A /Parent loop ends with nothing inherited.
  pdf::Document loop;
  loop.objects[ObjectId{100, 0}] = Object(dict_of({{"Parent", ref(101)}}));
  loop.objects[ObjectId{101, 0}] = Object(dict_of({{"Parent", ref(100)}}));
  EXPECT_EQ(pure::int_attr_inheritable(loop, *start(loop), "MaxLen"), std::nullopt);
  // The two lookups report absence differently: the integer one gives nullopt, the value one an
  // empty string.
  EXPECT_EQ(pure::field_value_inheritable(loop, *start(loop)), "");

  // A reference loop ends on a reference; a dangling one is returned itself.
  pdf::Document refs;
  refs.objects[ObjectId{10, 0}] = ref(11);
  refs.objects[ObjectId{11, 0}] = ref(10);
  // Objects 10 and 11 refer to each other, so there is no final object. The test asks only that
  // the call returns and that what it returns is still a reference, not which of the two.
  EXPECT_TRUE(pure::resolve(refs, ref(10)).is_ref());
  // This must run before object 12 is added below, because it depends on the reference having no
  // target.
  EXPECT_EQ(pure::resolve(refs, ref(12)), ref(12));
  refs.objects[ObjectId{12, 0}] = Object(dict_of({{"T", literal("x")}}));
  refs.objects[ObjectId{13, 0}] = ref(12);
  // Two steps are followed here, from 13 to 12 and then to the dictionary, so resolving does not
  // stop at the first reference it meets.
  EXPECT_TRUE(pure::resolve(refs, ref(13)).is_dict());
}

// ---------------------------------------------------------------------------------------------
// The walk

TEST(PureFormHarvestTest, DocumentsWithoutAUsableFormHarvestNothing) {
  const struct {
    std::string_view label;
    std::optional<Object> acroform;
  } cases[] = {
      {"no /AcroForm", std::nullopt},
      {"/AcroForm not a dictionary", Object(7)},
      {"no /Fields", Object(Dictionary{})},
      {"/Fields a dictionary", Object(dict_of({{"Fields", Object(Dictionary{})}}))},
      {"/Fields a name", Object(dict_of({{"Fields", name("Fields")}}))},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.add_page();
    // Every case contains this complete text field, but no /Fields array leads to it. An empty
    // result shows that fields are found through the form's tree and not by scanning the objects
    // of the file.
    b.add_object(Object(
        dict_of({{"FT", name("Tx")}, {"T", literal("FirstName")}, {"V", literal("Maria")}})));
    if (c.acroform) b.catalog().set("AcroForm", *c.acroform);
    EXPECT_TRUE(harvest_of(b.build()).empty()) << c.label;
  }
}

TEST(PureFormHarvestTest, FieldTreeWalk) {
  // A parent holding only white space is not harvested, its kids are, under dotted names; a kid
  // without a partial name keeps its parent's.
  FormFixture tree;
  // Added with `top` false, so the walk can reach this field only through its parent's /Kids.
  const ObjectId kid = tree.text("FirstName", "Maria", {72, 600, 200, 614}, {}, false);
  const ObjectId parent = tree.add(dict_of(
      {{"T", literal("Borrower")}, {"V", literal("   ")}, {"Kids", Object(Array{Object(kid)})}}));
  // The link upwards is set afterwards because the parent was created with the kid's id. The two
  // directions serve different reads: /Kids leads the walk down, and /Parent is what inherited
  // entries are looked up through.
  tree.set(kid, "Parent", Object(parent));
  // The empty partial name means no /T is written, so the only name this widget can be classified
  // by is the one its parent carries.
  const ObjectId widget = tree.text("", "Lopez", {72, 560, 200, 574}, {}, false);
  const ObjectId last =
      tree.add(dict_of({{"T", literal("LastName")}, {"Kids", Object(Array{Object(widget)})}}));
  tree.set(widget, "Parent", Object(last));
  EXPECT_EQ(describe(harvest_of(tree.bytes())), "(Maria, first_name) (Lopez, last_name) ");

  // One value and kind once; the same value under another kind again.
  FormFixture dup;
  dup.text("FirstName", "Lee", {72, 600, 200, 614});
  dup.text("FirstName2", "Lee", {72, 560, 200, 574});
  dup.text("LastName", "Lee", {72, 520, 200, 534});
  // The second field repeats both value and kind and is dropped, although its name differs. The
  // third has the same value under another kind and is kept, so value and kind together make up
  // the key.
  EXPECT_EQ(describe(harvest_of(dup.bytes())), "(Lee, first_name) (Lee, last_name) ");

  // A node listing itself twice among its kids, a kid that is a reference loop and a /Parent loop
  // end, and the fields beside them are still harvested.
  FormFixture loops;
  const ObjectId self = loops.text("FirstName", "Maria", {72, 600, 200, 614});
  // The object is first added with a placeholder, because its id is needed to build the second
  // reference before the first can be pointed back at it.
  const ObjectId ref_a = loops.builder().add_object(Object(pdf::ObjectId{0, 0}));
  const ObjectId ref_b = loops.builder().add_object(Object(ref_a));
  // Closes the loop: each of the two objects is now nothing but a reference to the other.
  loops.builder().document().objects.at(ref_a) = Object(ref_b);
  // Three kids that lead nowhere new: the node itself twice, then the reference loop. Together
  // with the /Parent set next, the node loops both downwards and upwards.
  loops.set(self, "Kids", Object(Array{Object(self), Object(self), Object(ref_a)}));
  loops.set(self, "Parent", Object(self));
  loops.text("LastName", "Lopez", {72, 560, 200, 574});
  EXPECT_EQ(describe(harvest_of(loops.bytes())), "(Maria, first_name) (Lopez, last_name) ");
}

TEST(PureFormHarvestTest, ValueJudgement) {
  // A generated field name says nothing about its content, so the value must look like a person's
  // name by itself, and a middle initial is enough for that. A field called Name still refuses a
  // company but keeps a trust named after a person. A social security number is harvested whatever
  // the field is called, and only the number is taken from the text around it.
  const struct {
    std::string_view label;
    std::string_view partial;
    std::string value;
    std::string_view harvest;
  } cases[] = {
      {"initial in a generated name", "Text7", "John Q Public", "(John Q Public, full_name) "},
      {"initial without a known first name", "Text7", "Dunmore Q. Halloway",
       "(Dunmore Q. Halloway, full_name) "},
      {"neither initial nor known first name", "Text7", "Dunmore Halloway", ""},
      {"no name in a generated name", "Text7", "Blue Widgets", ""},
      {"utility company as a name", "Name", "Pacific Gas and Electric Company", ""},
      {"person's trust as a name", "Name", "John Smith Revocable Trust",
       "(John Smith Revocable Trust, full_name) "},
      {"state code", "State", "CA", ""},
      {"ssn inside free text", "Comments", "Call about 123-45-6789 today", "(123-45-6789, ssn) "},
      {"ssn inside a state field", "State", "123-45-6789", "(123-45-6789, ssn) "},
      {"utf-16be value", "FirstName",
       std::string("\xFE\xFF\x00M\x00"
                   "a\x00r\x00i\x00"
                   "a",
                   12),
       "(Maria, first_name) "},
      {"latin-1 value", "FirstName", "Jos\xE9", "(Jos\xC3\xA9, first_name) "},
  };
  for (const auto& c : cases) {
    FormFixture form;
    // The value is passed with its length, so the zero bytes of the UTF-16 case reach the file
    // intact.
    form.text(c.partial, c.value, {72, 600, 300, 614});
    EXPECT_EQ(describe(harvest_of(form.bytes())), c.harvest) << c.label;
  }
}

// ---------------------------------------------------------------------------------------------
// Proximity caption

TEST(ProxResolverTest, LeftAndAboveCaptionsAreJoinedLeftFirst) {
  // Covers each combination of the two captions. The separator appears only when both are found,
  // and a field with neither gets an empty label.
  const struct {
    std::string_view label;
    bool left;
    bool above;
    std::string_view caption;
  } cases[] = {
      {"both", true, true, "Name | Applicant"},
      {"left only", true, false, "Name"},
      {"above only", false, true, "Applicant"},
      {"none", false, false, ""},
  };
  for (const auto& c : cases) {
    FormFixture form;
    const ObjectId field = form.text("Text1", "Maria Lopez", {150, 600, 350, 614});
    // The field spans y 600 to 614, so a baseline at 603 puts this caption on the field's own
    // line, to the left of its edge at 150. The other caption starts at the same x as the field, 6
    // points above its top.
    if (c.left) form.caption(110, 603, "Name");
    if (c.above) form.caption(150, 620, "Applicant");
    // Present in every case, 200 points below the field, so that the "none" case has text on the
    // page to reject.
    form.caption(150, 400, "Far away");
    const PureDoc doc = open_form(form.bytes());
    const auto read = doc.doc.read();
    // The resolver is built from the document reached through `read`, so that handle is kept open
    // for as long as the resolver is used.
    pure::ProxResolverPure prox(*read, pure::form_page_map(*read));
    EXPECT_EQ(prox.label(*read->find(field)->as_dict()), c.caption) << c.label;
    // One page was read for one label, including the case where no caption was found.
    EXPECT_EQ(prox.pages_read(), 1U);
  }
}

TEST(ProxResolverTest, CaptionsAreFoundAsThePageIsDisplayed) {
  // The caption is drawn left of the field in user space; a quarter turn shows it above the field,
  // the other turns beside or below it, where no caption is looked for.
  const struct {
    // /Rotate turns the page clockwise. The left side of the field therefore ends up on top at 90,
    // on the right at 180 and at the bottom at 270.
    int rotate;
    std::string_view caption;
  } cases[] = {{0, "Name"}, {90, "Name"}, {180, ""}, {270, ""}};
  for (const auto& c : cases) {
    FormFixture form;
    form.builder().rotate(c.rotate);
    const ObjectId field = form.text("Text1", "Maria Lopez", {150, 597, 350, 611});
    form.caption(118, 600, "Name");
    const PureDoc doc = open_form(form.bytes());
    const auto read = doc.doc.read();
    pure::ProxResolverPure prox(*read, pure::form_page_map(*read));
    EXPECT_EQ(prox.label(*read->find(field)->as_dict()), c.caption) << c.rotate;
  }
}

TEST(ProxResolverTest, NeighbouringWidgetsBoundTheRegions) {
  // The caption of the field on the left belongs to that field, not to the one beside it.
  FormFixture form;
  form.text("Text1", "Maria", {150, 600, 250, 614});
  const ObjectId right = form.text("Text2", "Lopez", {260, 600, 360, 614});
  form.caption(110, 603, "First");
  const PureDoc doc = open_form(form.bytes());
  const auto read = doc.doc.read();
  pure::ProxResolverPure prox(*read, pure::form_page_map(*read));
  // Seen from the right field, the widget at x 150 to 250 lies between it and the caption at 110.
  // The search region ends at that widget, so the label stays empty instead of borrowing the
  // neighbour's caption.
  EXPECT_EQ(prox.label(*read->find(right)->as_dict()), "");
}

TEST(ProxResolverTest, CaptionClassifiesAnUnnamedField) {
  FormFixture form;
  // The field names are generic and each value is a single word, so the captions are what gives
  // the two fields their kinds. The rows are 40 points apart, and each caption sits 3 points above
  // the bottom of its own field.
  form.text("Text1", "Maria", {200, 600, 350, 614});
  form.caption(100, 603, "First name");
  form.text("Text2", "Lopez", {200, 560, 350, 574});
  form.caption(100, 563, "Last name");
  EXPECT_EQ(describe(harvest_of(form.bytes())), "(Maria, first_name) (Lopez, last_name) ");
}

// ---------------------------------------------------------------------------------------------
// Split values

TEST(FormRunsTest, SplitSocialSecurityNumberIsHarvestedPieceByPiece) {
  // 3/2/4 boxes in one row under one caption, and a lone last-four box under its own.
  FormFixture form;
  form.caption(72, 640, "Your social security number");
  // The boxes are 8 points apart, from 108 to 116 and from 140 to 148, and their /MaxLen values
  // add up to 3 + 2 + 4 = 9.
  const ObjectId a = form.text("Text1", "123", {72, 620, 108, 634}, {{"MaxLen", Object(3)}});
  const ObjectId b = form.text("Text2", "45", {116, 620, 140, 634}, {{"MaxLen", Object(2)}});
  const ObjectId c = form.text("Text3", "6789", {148, 620, 196, 634}, {{"MaxLen", Object(4)}});
  form.caption(72, 540, "Last four digits");
  const ObjectId lone = form.text("Text4", "4321", {72, 520, 120, 534}, {{"MaxLen", Object(4)}});
  // The bytes are taken once, so the runs checked first and the harvest checked last describe the
  // same file.
  const std::string bytes = form.bytes();

  const PureDoc doc = open_form(bytes);
  {
    const auto read = doc.doc.read();
    const auto fields = pure::acroform_fields(*read);
    ASSERT_TRUE(fields.has_value());
    const pure::FormFieldRuns runs(*read, *fields, pure::form_page_map(*read));
    for (const ObjectId id : {a, b, c}) {
      // The run holds the number of boxes, then the characters they take together: 3 boxes, 9
      // characters. Each piece reports the whole run, so any one of them can be recognised as part
      // of a longer number.
      EXPECT_EQ(runs.run_of(*read->find(id)->as_dict()), (pure::FormFieldRun{3, 9})) << id.num;
    }
    // A box with no neighbour in its row gets the default run, even though its /MaxLen of 4 equals
    // that of the last piece above.
    EXPECT_EQ(runs.run_of(*read->find(lone)->as_dict()), (pure::FormFieldRun{}));
  }
  // Each piece is a record of its own, in field order; they are not joined into one number. The
  // lone box adds nothing.
  EXPECT_EQ(describe(harvest_of(bytes)), "(123, ssn) (45, ssn) (6789, ssn) ");
}

TEST(FormRunsTest, RowsOfShortFields) {
  // Only the bottom edge is given, because every box is made 14 points high when the form is
  // built.
  struct Box {
    double x0;
    double x1;
    double y0;
    std::optional<int> max_len;
  };
  const pure::FormFieldRun ssn{3, 9};
  const pure::FormFieldRun none{};
  // The name field ends 4 points before the first piece, closer than the pieces are to each other,
  // and is still left out; its /MaxLen is 30. Two numbers on one line are split at the gap from
  // 196 to 300; as one run they would give 6 boxes and 18 characters. A shift from 620 to 627,
  // half of the 14-point height, breaks the row.
  const struct {
    std::string_view label;
    std::vector<Box> boxes;
    std::vector<pure::FormFieldRun> runs;
  } cases[] = {
      {"3/2/4", {{72, 108, 620, 3}, {116, 140, 620, 2}, {148, 196, 620, 4}}, {ssn, ssn, ssn}},
      {"a long name field before the pieces",
       {{10, 68, 620, 30}, {72, 108, 620, 3}, {116, 140, 620, 2}, {148, 196, 620, 4}},
       {none, ssn, ssn, ssn}},
      {"two numbers apart on one line",
       {{72, 108, 620, 3},
        {116, 140, 620, 2},
        {148, 196, 620, 4},
        {300, 336, 620, 3},
        {344, 368, 620, 2},
        {376, 424, 620, 4}},
       {ssn, ssn, ssn, ssn, ssn, ssn}},
      {"half a height apart vertically", {{72, 108, 620, 3}, {116, 140, 627, 2}}, {none, none}},
      {"without /MaxLen",
       {{72, 108, 620, std::nullopt}, {116, 140, 620, std::nullopt}},
       {none, none}},
      {"a lone box", {{72, 120, 620, 4}}, {none}},
  };
  for (const auto& c : cases) {
    FormFixture form;
    std::vector<ObjectId> ids;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      const Box& box = c.boxes[i];
      // Every box holds the single character 1, whatever its /MaxLen. The 9 in the expected runs
      // can therefore only come from the limits, not from the length of the values.
      ids.push_back(
          form.text("Text" + std::to_string(i), "1", {box.x0, box.y0, box.x1, box.y0 + 14}));
      // The key is left out when no limit is given, which the case without /MaxLen depends on: two
      // boxes side by side then form no run.
      if (box.max_len) form.set(ids.back(), "MaxLen", Object(*box.max_len));
    }
    const PureDoc doc = open_form(form.bytes());
    const auto read = doc.doc.read();
    const auto fields = pure::acroform_fields(*read);
    ASSERT_TRUE(fields.has_value());
    const pure::FormFieldRuns runs(*read, *fields, pure::form_page_map(*read));
    std::vector<pure::FormFieldRun> got;
    // The runs are collected in the order of the boxes, so the result can be compared with the
    // expected list position by position.
    for (const ObjectId id : ids) got.push_back(runs.run_of(*read->find(id)->as_dict()));
    EXPECT_EQ(got, c.runs) << c.label;
  }
}

TEST(FormRunsTest, NumberedKidsOfOneParentAreOneRun) {
  FormFixture form;
  // The kids are 92 and 76 points apart, far wider than the 8 points between the pieces in the
  // tests above. What ties them together is the shared parent and the numbers they have as names.
  const ObjectId k0 = form.text("0", "123", {72, 620, 108, 634}, {}, false);
  const ObjectId k1 = form.text("1", "45", {200, 620, 224, 634}, {}, false);
  const ObjectId k2 = form.text("2", "6789", {300, 620, 348, 634}, {}, false);
  const ObjectId parent =
      form.add(dict_of({{"T", literal("SSN")},
                        {"MaxLen", Object(4)},
                        {"Kids", Object(Array{Object(k0), Object(k1), Object(k2)})}}));
  // Without this link the kids could not inherit the parent's /MaxLen, which the third one needs.
  for (const ObjectId k : {k0, k1, k2}) form.set(k, "Parent", Object(parent));
  // The first two kids override the inherited limit of 4. If all three used it, the total would be
  // 12 instead of 3 + 2 + 4 = 9.
  form.set(k0, "MaxLen", Object(3));
  form.set(k1, "MaxLen", Object(2));
  const PureDoc doc = open_form(form.bytes());
  const auto read = doc.doc.read();
  const auto fields = pure::acroform_fields(*read);
  ASSERT_TRUE(fields.has_value());
  const pure::FormFieldRuns runs(*read, *fields, pure::form_page_map(*read));
  // The last kid is the one to check, because it has no /MaxLen of its own. A total of 9 shows
  // that its inherited 4 was counted.
  EXPECT_EQ(runs.run_of(*read->find(k2)->as_dict()), (pure::FormFieldRun{3, 9}));
}

}  // namespace
}  // namespace velmora::engine
