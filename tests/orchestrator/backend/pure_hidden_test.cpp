// The hidden-channel scrub over documents built in code: the catalog keys each switch removes, the
// unresolvable catalog, optional-content groups replaced or renamed (with their configurations),
// signature fields wherever they are written, and /PieceInfo; a saved file is checked with qpdf.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/form_objects.h"
#include "orchestrator/backend/pure_backend.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using HiddenIds = std::vector<pdf::ObjectId>;

// The switches by their number in the options, 0 (outline) to 6 (optional-content names).
HiddenChannelOptions hidden_switches(std::initializer_list<int> on) {
  // The order of this array gives the numbers their meaning: hidden_switches({4}) turns on
  // signature_values and leaves the other six as a default-constructed HiddenChannelOptions has
  // them. Reordering it would silently change what every case below tests. Each number is used as
  // an index without a check, so it must lie between 0 and 6.
  HiddenChannelOptions options;
  bool* flags[] = {&options.outline,
                   &options.actions,
                   &options.associated_files,
                   &options.optional_content,
                   &options.signature_values,
                   &options.private_data,
                   &options.optional_content_names};
  for (const int i : on) *flags[i] = true;
  return options;
}

HiddenChannelOptions hidden_all_switches() { return hidden_switches({0, 1, 2, 3, 4, 5, 6}); }

// Goes through bytes: the builder's document is serialised and opened again, so the scrub works on
// a parsed document and not on the builder's own objects.
PureDoc hidden_open(const testkit::PdfBuilder& builder) {
  return backend_test::open_or_empty(builder.build(), "hidden");
}

// The dictionary of object `id` (of a stream, its dictionary); an empty one when there is none.
pdf::Dictionary hidden_dict(const pdf::Document& doc, pdf::ObjectId id) {
  const pdf::Object* object = doc.find(id);
  const pdf::Dictionary* dict = object == nullptr ? nullptr : object->dict_or_stream_dict();
  // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value. The test is marked as failed here and the caller goes on with an empty dictionary, so a
  // later "does not contain" check may pass but cannot hide the failure.
  EXPECT_NE(dict, nullptr) << "object " << id.num;
  return dict == nullptr ? pdf::Dictionary{} : *dict;
}

// The entry is there and holds null: a cleared signature keeps its keys.
bool hidden_holds_null(const pdf::Dictionary& dict, std::string_view key) {
  // A missing key gives a null pointer and a cleared key gives a null object; only the second
  // counts. A scrub that erased /V outright would therefore fail the signature checks.
  const pdf::Object* value = dict.get(key);
  return value != nullptr && value->is_null();
}

pdf::Object hidden_obj(pdf::Dictionary d) { return pdf::Object(std::move(d)); }

// An optional-content group as a layer tool writes it: a descriptive name, an intent and usage
// data naming the author.
pdf::Dictionary hidden_patient_group() {
  // /Usage carries two entries on purpose: /CreatorInfo with the author, and /Print with a
  // harmless state. The names-only case expects the first to go and the second to stay, while the
  // whole-group case expects /Usage to vanish altogether.
  return testkit::dict_of(
      {{"Type", testkit::name("OCG")},
       {"Name", testkit::literal("Patient names")},
       {"Intent", testkit::name("View")},
       {"Usage",
        hidden_obj(testkit::dict_of(
            {{"CreatorInfo", hidden_obj(testkit::dict_of(
                                 {{"Creator", testkit::literal("Dr Jane Roe")},
                                  {"Subtype", testkit::name("Artwork")}}))},
             {"Print", hidden_obj(testkit::dict_of({{"PrintState", testkit::name("OFF")}}))}}))}});
}

// `value` inside `levels` nested arrays: at depth `levels` below the object holding the result.
pdf::Object hidden_nested(pdf::Object value, int levels) {
  // Wraps from the inside out, one single-element array per turn. With `levels` 0 the value comes
  // back unwrapped; with 2 it is [[value]].
  for (int i = 0; i < levels; ++i) value = pdf::Object(pdf::Array{std::move(value)});
  return value;
}

const pdf::Object* hidden_innermost(const pdf::Object& object) {
  // Undoes hidden_nested by following first elements down. It stops at the first object that is
  // not an array, or at an empty array, so the caller has to check that it got the dictionary it
  // wanted.
  const pdf::Object* cur = &object;
  while (cur->is_array() && !cur->as_array()->empty()) cur = &cur->as_array()->front();
  return cur;
}

void hidden_set_form(testkit::PdfBuilder& b, pdf::Array fields) {
  // The form dictionary is written directly into the catalog, and `fields` is taken as given: its
  // entries may be references or whole inline dictionaries, and the tests below use both.
  b.catalog().set("AcroForm",
                  hidden_obj(testkit::dict_of({{"Fields", pdf::Object(std::move(fields))}})));
}

// One row of the table that EachChannelUnderItsSwitch runs. The rows are filled by position, so
// the four numbers after the two key lists are, in order, signature fields found and cleared, then
// /PieceInfo entries found and removed. A new member in the middle would shift every row.
struct HiddenCase {
  std::string_view what;
  // Adds the case's objects and returns the ids the check looks at.
  std::function<HiddenIds(testkit::PdfBuilder&)> build;
  HiddenChannelOptions options;
  // Compared as a whole vector, so the order of the keys and the absence of repeats matter as well
  // as the keys themselves. Found keys are expected whether or not their switch is on.
  std::vector<std::string> keys_found;
  std::vector<std::string> keys_removed;
  uint64_t sig_found = 0;
  uint64_t sig_cleared = 0;
  uint64_t piece_found = 0;
  uint64_t piece_removed = 0;
  // Runs after the scrub, on the document as it then stands, with the ids that `build` returned.
  // Those ids are still used after the round trip through bytes, so the checks rely on object
  // numbers surviving it.
  std::function<void(const pdf::Document&, const HiddenIds&)> check;
};

std::vector<HiddenCase> hidden_cases() {
  using testkit::dict_of;
  using testkit::literal;
  using testkit::name;
  std::vector<HiddenCase> cases;

  cases.push_back({"outline switch removes only the outline keys",
                   [](testkit::PdfBuilder& b) {
                     b.catalog().set("Outlines", pdf::Object(b.add_object(hidden_obj(
                                                     dict_of({{"Type", name("Outlines")}})))));
                     // A second channel that is present while its switch is off: it has to be
                     // reported as found, yet stay out of the removed list and remain in the
                     // catalog.
                     b.catalog().set("Names", hidden_obj(pdf::Dictionary{}));
                     return HiddenIds{};
                   },
                   hidden_switches({0}),
                   {"Outlines", "Names"},
                   {"Outlines"},
                   0,
                   0,
                   0,
                   0,
                   [](const pdf::Document& doc, const HiddenIds&) {
                     // The builder's catalog is object 1 generation 0; the checks here and further
                     // down look it up by that id.
                     const pdf::Dictionary catalog = hidden_dict(doc, {1, 0});
                     EXPECT_FALSE(catalog.contains("Outlines"));
                     EXPECT_TRUE(catalog.contains("Names"));
                   }});

  cases.push_back({"whole optional content: catalog entry gone, group replaced by a bare one",
                   [](testkit::PdfBuilder& b) {
                     // The group is an object of its own, so dropping /OCProperties from the
                     // catalog does not by itself get rid of its name. That is why the scrub must
                     // rewrite the group too and report "OCG" next to "OCProperties".
                     const pdf::ObjectId group = b.add_object(hidden_obj(hidden_patient_group()));
                     b.catalog().set("OCProperties",
                                     hidden_obj(dict_of(
                                         {{"OCGs", pdf::Object(pdf::Array{pdf::Object(group)})},
                                          {"D", hidden_obj(dict_of({{"Name", literal("x")}}))}})));
                     return HiddenIds{group};
                   },
                   hidden_switches({3}),
                   {"OCProperties", "OCG"},
                   {"OCProperties", "OCG"},
                   0,
                   0,
                   0,
                   0,
                   [](const pdf::Document& doc, const HiddenIds& ids) {
                     // Comparing the whole dictionary proves more than the new name: any surviving
                     // /Usage, with its creator and print state, would make the two sides differ.
                     EXPECT_EQ(hidden_dict(doc, ids[0]), dict_of({{"Type", name("OCG")},
                                                                  {"Name", literal("Layer")},
                                                                  {"Intent", name("View")}}));
                     EXPECT_FALSE(hidden_dict(doc, {1, 0}).contains("OCProperties"));
                   }});

  cases.push_back(
      {"optional-content names: groups renamed, inline creator data and configuration names gone",
       [](testkit::PdfBuilder& b) {
         const pdf::ObjectId group = b.add_object(hidden_obj(hidden_patient_group()));
         // This usage dictionary is a separate object, reached from the second group only through
         // a reference. It is the counterpart of the first group's inline /Usage and gets a
         // different result below.
         const pdf::ObjectId usage = b.add_object(hidden_obj(dict_of(
             {{"CreatorInfo", hidden_obj(dict_of({{"Creator", literal("Dr Jane Roe")}}))}})));
         const pdf::ObjectId by_ref =
             b.add_object(hidden_obj(dict_of({{"Type", name("OCG")},
                                              {"Name", literal("Diagnosis")},
                                              {"Usage", pdf::Object(usage)}})));
         const pdf::ObjectId config = b.add_object(hidden_obj(
             dict_of({{"Name", literal("Clinic view")}, {"Creator", literal("Dr Jane Roe")}})));
         // The properties are an indirect object holding one inline configuration, /D, and one
         // referenced from /Configs. Both forms must lose their names, so the scrub has to follow
         // references here and also edit in place.
         const pdf::ObjectId properties = b.add_object(hidden_obj(
             dict_of({{"OCGs", pdf::Object(pdf::Array{pdf::Object(group), pdf::Object(by_ref)})},
                      {"D", hidden_obj(dict_of({{"Name", literal("Patient view")},
                                                {"Creator", literal("Dr Jane Roe")},
                                                {"BaseState", name("ON")}}))},
                      {"Configs", pdf::Object(pdf::Array{pdf::Object(config)})}})));
         b.catalog().set("OCProperties", pdf::Object(properties));
         return HiddenIds{group, usage, by_ref, config, properties};
       },
       hidden_switches({6}),
       {"OCProperties", "OCG"},
       {"OCG"},
       0,
       0,
       0,
       0,
       [](const pdf::Document& doc, const HiddenIds& ids) {
         EXPECT_EQ(
             hidden_dict(doc, ids[0]),
             dict_of({{"Type", name("OCG")},
                      {"Name", literal("Layer")},
                      {"Intent", name("View")},
                      {"Usage",
                       hidden_obj(dict_of(
                           {{"Print", hidden_obj(dict_of({{"PrintState", name("OFF")}}))}}))}}));
         // A /Usage of its own object is left as it is.
         EXPECT_TRUE(hidden_dict(doc, ids[1]).contains("CreatorInfo"));
         // The second group loses its descriptive name but keeps the reference in /Usage. It had
         // no /Intent before, and the full comparison shows that none is added.
         EXPECT_EQ(hidden_dict(doc, ids[2]), dict_of({{"Type", name("OCG")},
                                                      {"Name", literal("Layer")},
                                                      {"Usage", pdf::Object(ids[1])}}));
         // The referenced configuration held nothing but /Name and /Creator, so removing both
         // leaves an empty dictionary; the object itself remains.
         EXPECT_TRUE(hidden_dict(doc, ids[3]).empty());
         const pdf::Dictionary properties = hidden_dict(doc, ids[4]);
         ASSERT_NE(properties.get("D"), nullptr);
         // /BaseState decides which layers show, so it must survive while /Name and /Creator next
         // to it go.
         EXPECT_EQ(*properties.get("D"), hidden_obj(dict_of({{"BaseState", name("ON")}})));
         EXPECT_TRUE(hidden_dict(doc, {1, 0}).contains("OCProperties"));
       }});

  cases.push_back({"a group whose /Type is a reference to the name /OCG",
                   [](testkit::PdfBuilder& b) {
                     // The name sits in its own object, so a test that looked only for a direct
                     // /Type name would pass over this group and leave "HIV status" in place.
                     const pdf::ObjectId type = b.add_object(name("OCG"));
                     return HiddenIds{b.add_object(hidden_obj(
                         dict_of({{"Type", pdf::Object(type)}, {"Name", literal("HIV status")}})))};
                   },
                   hidden_switches({6}),
                   {"OCG"},
                   {"OCG"},
                   0,
                   0,
                   0,
                   0,
                   [](const pdf::Document& doc, const HiddenIds& ids) {
                     const pdf::Dictionary group = hidden_dict(doc, ids[0]);
                     ASSERT_NE(group.get("Name"), nullptr);
                     EXPECT_EQ(*group.get("Name"), literal("Layer"));
                   }});

  // The walk's last level is 200 below the object; one level deeper nothing is looked at.
  for (const int depth : {200, 201}) {
    // The two depths differ only in this flag, which drives the title, both key lists and the
    // expected name. At 200 the group is found and becomes "Layer"; at 201 it is neither reported
    // nor renamed.
    const bool reached = depth <= 200;
    cases.push_back(
        {reached ? "a group 200 levels down is renamed" : "a group 201 levels down is untouched",
         [depth](testkit::PdfBuilder& b) {
           return HiddenIds{b.add_object(hidden_nested(
               hidden_obj(dict_of({{"Type", name("OCG")}, {"Name", literal("Deep secret")}})),
               depth))};
         },
         hidden_switches({6}),
         reached ? std::vector<std::string>{"OCG"} : std::vector<std::string>{},
         reached ? std::vector<std::string>{"OCG"} : std::vector<std::string>{}, 0, 0, 0, 0,
         [reached](const pdf::Document& doc, const HiddenIds& ids) {
           // ids[0] is the object holding the outermost array, so the group has to be dug out of
           // all its wrappers before its name can be read.
           const pdf::Dictionary* group = hidden_innermost(*doc.find(ids[0]))->as_dict();
           ASSERT_NE(group, nullptr);
           EXPECT_EQ(*group->get("Name"), literal(reached ? "Layer" : "Deep secret"));
         }});
  }

  // Run with every switch on and again without the signature switch. Either way a document that
  // has none of the channels must give empty key lists and zero counts, not an error about a
  // missing form.
  for (const bool signature_switch : {true, false}) {
    cases.push_back({"no form, no signature fields",
                     [](testkit::PdfBuilder&) { return HiddenIds{}; },
                     signature_switch ? hidden_all_switches() : hidden_switches({0, 1, 2, 3, 5, 6}),
                     {},
                     {},
                     0,
                     0,
                     0,
                     0,
                     [](const pdf::Document&, const HiddenIds&) {}});
  }

  for (const bool private_switch : {false, true}) {
    cases.push_back(
        {private_switch ? "/PieceInfo removed from a page and a stream"
                        : "private-data switch off: /PieceInfo found, not removed",
         [](testkit::PdfBuilder& b) {
           // The same value is placed on the page dictionary and in a form's stream dictionary.
           // The counts therefore reach 2, while the key name "PieceInfo" is expected only once in
           // the lists.
           const pdf::Object piece = hidden_obj(
               dict_of({{"Illustrator",
                         hidden_obj(dict_of({{"Private", literal("Jane Roe, MRN 4411")}}))}}));
           b.page_dict().set("PieceInfo", piece);
           b.form_xobject("Fm1", {0, 0, 10, 10}, "0 0 m");
           // Follows the builder's own layout: /Resources and /XObject are direct dictionaries and
           // /Fm1 is a reference. Each step is dereferenced unchecked, so a builder that stored
           // one of them differently would break this line first.
           const pdf::ObjectId form = *b.page_dict()
                                           .get("Resources")
                                           ->as_dict()
                                           ->get("XObject")
                                           ->as_dict()
                                           ->get("Fm1")
                                           ->as_ref();
           b.document().objects.at(form).as_stream()->dict.set("PieceInfo", piece);
           return HiddenIds{form};
         },
         private_switch ? hidden_switches({5}) : hidden_switches({0, 1, 2, 3, 4, 6}),
         {"PieceInfo"},
         private_switch ? std::vector<std::string>{"PieceInfo"} : std::vector<std::string>{},
         0,
         0,
         2,
         private_switch ? 2u : 0u,
         [private_switch](const pdf::Document& doc, const HiddenIds& ids) {
           // Only the form is looked at here. The page's entry is covered by the count: with the
           // switch on, both of the 2 found must have been removed.
           EXPECT_EQ(hidden_dict(doc, ids[0]).contains("PieceInfo"), !private_switch);
         }});
  }

  cases.push_back(
      {"a signature field and its two widget kids are three nodes, all cleared",
       [](testkit::PdfBuilder& b) {
         const pdf::ObjectId value = b.add_object(
             hidden_obj(dict_of({{"Type", name("Sig")}, {"Name", literal("Jane Roe")}})));
         // The field has to exist before its widgets, because each widget's /Parent needs its id.
         // /Kids needs the widgets' ids in turn, so it is added to the field afterwards.
         const pdf::ObjectId field = b.add_object(hidden_obj(dict_of(
             {{"FT", name("Sig")}, {"T", literal("Signature1")}, {"V", pdf::Object(value)}})));
         HiddenIds ids{field};
         pdf::Array kids;
         for (int i = 0; i < 2; ++i) {
           // The widgets have no /FT of their own; only their parent says that this is a
           // signature. They count as signature nodes all the same, which gives 3 found and 3
           // cleared.
           const pdf::ObjectId widget = b.add_object(
               hidden_obj(dict_of({{"Type", name("Annot")},
                                   {"Subtype", name("Widget")},
                                   {"Parent", pdf::Object(field)},
                                   {"AP", hidden_obj(dict_of({{"N", literal("ink")}}))}})));
           kids.emplace_back(widget);
           ids.push_back(widget);
         }
         b.document().objects.at(field).as_dict()->set("Kids", pdf::Object(std::move(kids)));
         hidden_set_form(b, pdf::Array{pdf::Object(field)});
         return ids;
       },
       hidden_switches({4}),
       {},
       {},
       3,
       3,
       0,
       0,
       [](const pdf::Document& doc, const HiddenIds& ids) {
         for (const pdf::ObjectId id : ids) {
           const pdf::Dictionary node = hidden_dict(doc, id);
           // Both keys must hold null on all three nodes, although the field was built without /AP
           // and the widgets without /V. Clearing thus writes the two keys even where they were
           // absent, not just over existing entries.
           EXPECT_TRUE(hidden_holds_null(node, "V")) << id.num;
           EXPECT_TRUE(hidden_holds_null(node, "AP")) << id.num;
         }
       }});

  cases.push_back({"signature values switch off: fields counted, values kept",
                   [](testkit::PdfBuilder& b) {
                     // The value is a plain string that can be compared afterwards. Found is 1 and
                     // cleared 0, so counting does not depend on the switch.
                     const pdf::ObjectId field = b.add_object(hidden_obj(
                         dict_of({{"FT", name("Sig")}, {"V", literal("signed bytes")}})));
                     hidden_set_form(b, pdf::Array{pdf::Object(field)});
                     return HiddenIds{field};
                   },
                   hidden_switches({0, 1, 2, 3, 5, 6}),
                   {},
                   {},
                   1,
                   0,
                   0,
                   0,
                   [](const pdf::Document& doc, const HiddenIds& ids) {
                     EXPECT_EQ(*hidden_dict(doc, ids[0]).get("V"), literal("signed bytes"));
                   }});

  // Each level lists the next one twice: walked once per path, 20 levels are a million visits.
  cases.push_back({"a node listed twice in /Kids is one node",
                   [](testkit::PdfBuilder& b) {
                     constexpr int kLevels = 20;
                     std::vector<pdf::ObjectId> chain;
                     for (int i = 0; i < kLevels; ++i) {
                       chain.push_back(b.add_object(
                           hidden_obj(dict_of({{"FT", name("Sig")}, {"V", literal("signed")}}))));
                     }
                     // Links each level to the next through two identical references; the last
                     // level gets no /Kids. Level n is reachable by 2^(n-1) paths, so visiting by
                     // path would cost 1 + 2 + 4 + ... + 524288 = 1048575 visits, where 20 are
                     // enough.
                     for (int i = 0; i + 1 < kLevels; ++i) {
                       const pdf::Object next(chain[static_cast<size_t>(i) + 1]);
                       b.document()
                           .objects.at(chain[static_cast<size_t>(i)])
                           .as_dict()
                           ->set("Kids", pdf::Object(pdf::Array{next, next}));
                     }
                     hidden_set_form(b, pdf::Array{pdf::Object(chain[0])});
                     return HiddenIds{};
                   },
                   hidden_switches({4}),
                   {},
                   {},
                   20,
                   20,
                   0,
                   0,
                   [](const pdf::Document&, const HiddenIds&) {}});
  // The field X sits 64 levels down one branch and is also a top-level field; its signed kid is
  // within reach only from the top. Entered first from deep down, X would hide it.
  cases.push_back(
      {"a node deep in one branch and at the top of another is walked from the top",
       [](testkit::PdfBuilder& b) {
         constexpr int kChain = 64;
         // Neither this field nor the wrappers above it have an /FT, so they add nothing to the
         // counts. The single field expected is the signed kid, and missing it would show as 0.
         const pdf::ObjectId x = b.add_object(hidden_obj(dict_of({{"T", literal("x")}})));
         const pdf::ObjectId signed_kid = b.add_object(hidden_obj(
             dict_of({{"FT", name("Sig")}, {"Parent", pdf::Object(x)}, {"V", literal("s")}})));
         b.document().objects.at(x).as_dict()->set(
             "Kids", pdf::Object(pdf::Array{pdf::Object(signed_kid)}));
         pdf::ObjectId below = x;
         // Builds the chain upwards: after 64 turns `below` is the topmost wrapper, with X 64
         // levels under it and the signed kid 65.
         for (int i = 0; i < kChain; ++i) {
           below = b.add_object(
               hidden_obj(dict_of({{"Kids", pdf::Object(pdf::Array{pdf::Object(below)})}})));
         }
         // The order is the point of the case. The deep branch comes first, so a depth-first walk
         // in list order would mark X as seen from below before it reached the short way in.
         hidden_set_form(b, pdf::Array{pdf::Object(below), pdf::Object(x)});
         return HiddenIds{signed_kid};
       },
       hidden_switches({4}),
       {},
       {},
       1,
       1,
       0,
       0,
       [](const pdf::Document& doc, const HiddenIds& ids) {
         EXPECT_TRUE(hidden_holds_null(hidden_dict(doc, ids[0]), "V"));
       }});
  return cases;
}

// Each case gets a fresh document with one page, added before `build` runs because some cases
// write to the page dictionary. The same call is checked twice over: through the report it
// returns, and through the document it leaves behind.
TEST(PureHiddenTest, EachChannelUnderItsSwitch) {
  for (const HiddenCase& c : hidden_cases()) {
    SCOPED_TRACE(c.what);
    testkit::PdfBuilder builder;
    builder.add_page();
    const HiddenIds ids = c.build(builder);
    PureDoc doc = hidden_open(builder);
    auto report = PureBackend().scrub_hidden_channels(doc, c.options);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    // One scrub raises the generation by one, even in the cases where it finds nothing or removes
    // nothing.
    EXPECT_EQ(doc.edit_generation, 1u);
    EXPECT_EQ(report->keys_found, c.keys_found);
    EXPECT_EQ(report->keys_removed, c.keys_removed);
    EXPECT_EQ(report->sig_fields_found, c.sig_found);
    EXPECT_EQ(report->sig_fields_cleared, c.sig_cleared);
    EXPECT_EQ(report->piece_info_found, c.piece_found);
    EXPECT_EQ(report->piece_info_removed, c.piece_removed);
    // The temporary returned by read() lives until the end of this full expression, so the
    // reference given to `check` stays valid for the whole call.
    c.check(*doc.doc.read(), ids);
  }
}

TEST(PureHiddenTest, CatalogThatIsNoReferenceFailsBeforeAnyChange) {
  testkit::PdfBuilder builder;
  builder.add_page();
  // Gives the scrub something it would remove with all switches on; without it, the unchanged
  // document at the end would prove little.
  builder.catalog().set("Outlines", hidden_obj(pdf::Dictionary{}));
  PureDoc doc = hidden_open(builder);
  {
    // The write access is confined to this block so that it is released before the document is
    // read and scrubbed below.
    auto write = doc.doc.write();
    const pdf::Object catalog = *write->find({1, 0});
    // /Root now holds a copy of the catalog dictionary in place of the reference to object 1. The
    // catalog can still be read there, but it is no longer an object that can be looked up by id.
    write->trailer.set("Root", catalog);
  }
  // A copy and not a reference, because it has to keep the state before the call for the
  // comparison at the end.
  const pdf::Document before = *doc.doc.read();
  auto report = PureBackend().scrub_hidden_channels(doc, hidden_all_switches());
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), ErrorKind::kMessage);
  EXPECT_EQ(report.error().message(), "catalog: trailer /Root unresolvable");
  // The generation goes up although the call failed and changed nothing, so a raised generation
  // does not imply that the content differs.
  EXPECT_EQ(doc.edit_generation, 1u);
  const pdf::Document& after = *doc.doc.read();
  EXPECT_EQ(after.trailer, before.trailer);
  EXPECT_EQ(after.objects, before.objects);
}

// Signature fields written inline, one in its parent's /Kids and one in /Fields, have no object of
// their own; their values and appearances must go all the same, and the saved file must not
// carry the signer's bytes anywhere.
TEST(PureHiddenTest, InlineSignatureFieldsLoseValueAndAppearanceInTheSavedFile) {
  using testkit::dict_of;
  using testkit::literal;
  using testkit::name;
  // One mark for each place signer data can sit in: the referenced signature value, the inline
  // signature value and the appearance stream.
  constexpr std::string_view kSignerMarks[] = {"SIGNER-JANE-ROE", "SIGNER-JOHN-DOE",
                                               "SIGNATURE-INK-STROKE"};
  testkit::PdfBuilder builder;
  builder.add_page();
  const pdf::ObjectId value =
      builder.add_object(hidden_obj(dict_of({{"Type", name("Sig")},
                                             {"Name", literal(kSignerMarks[0])},
                                             {"Contents", literal("pkcs7")}})));
  const pdf::ObjectId ink = builder.add_object(
      pdf::Object(pdf::Stream{dict_of({{"Type", name("XObject")},
                                       {"Subtype", name("Form")},
                                       {"BBox", testkit::rect_array({0, 0, 100, 20})}}),
                              "BT /F1 9 Tf (" + std::string(kSignerMarks[2]) + ") Tj ET"}));
  const pdf::Object in_kids =
      hidden_obj(dict_of({{"FT", name("Sig")},
                          {"T", literal("Applicant")},
                          {"V", pdf::Object(value)},
                          {"AP", hidden_obj(dict_of({{"N", pdf::Object(ink)}}))}}));
  // The parent has no /FT, so it is not itself a signature node. That is why 2 fields are expected
  // and not 3.
  const pdf::ObjectId parent = builder.add_object(hidden_obj(
      dict_of({{"T", literal("Signatures")}, {"Kids", pdf::Object(pdf::Array{in_kids})}})));
  // The second field's value is inline as well, and it has no appearance. /AP is nevertheless
  // expected to hold null in the saved file.
  const pdf::Object in_fields = hidden_obj(dict_of(
      {{"FT", name("Sig")},
       {"T", literal("Witness")},
       {"V", hidden_obj(dict_of({{"Type", name("Sig")}, {"Name", literal(kSignerMarks[1])}}))}}));
  hidden_set_form(builder, pdf::Array{pdf::Object(parent), in_fields});

  PureDoc doc = hidden_open(builder);
  const PureBackend backend;
  auto report = backend.scrub_hidden_channels(doc, hidden_all_switches());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->sig_fields_found, 2u);
  EXPECT_EQ(report->sig_fields_cleared, 2u);

  const std::filesystem::path out =
      std::filesystem::path(::testing::TempDir()) / "pure_hidden_inline_sig.pdf";
  // After the scrub the cleared fields no longer point to the signature value and the ink stream.
  // The saved file must leave those two objects out, which the search at the end confirms.
  ASSERT_TRUE(backend.save_gc(doc, out).has_value());
  auto reopened = backend.open_with_password(out, std::nullopt);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  {
    const pdf::Document& saved = *reopened->doc.read();
    auto fields = pure::acroform_fields(saved);
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 2u);
    const pdf::Dictionary* kids_parent = pure::resolve_dict(saved, (*fields)[0]);
    ASSERT_NE(kids_parent, nullptr);
    const pdf::Array* kids = pure::resolve(saved, *kids_parent->get("Kids")).as_array();
    ASSERT_NE(kids, nullptr);
    ASSERT_EQ(kids->size(), 1u);
    // The list mixes the kid and the second top-level field. std::as_const makes both pointers
    // const, since the element type of a braced list in a range-for can be deduced only when all
    // its entries agree.
    for (const pdf::Object* node : {&kids->front(), &std::as_const(*fields)[1]}) {
      const pdf::Dictionary* field = pure::resolve_dict(saved, *node);
      ASSERT_NE(field, nullptr);
      EXPECT_TRUE(hidden_holds_null(*field, "V"));
      EXPECT_TRUE(hidden_holds_null(*field, "AP"));
    }
  }
  // The search needs qpdf's expanded form, in which streams are no longer compressed; in the raw
  // file a mark could hide inside compressed data.
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  // Also a control for the loop below: it shows that strings of this kind can be found in the
  // dump, so a missing mark means that the data is gone.
  EXPECT_NE(qdf.output.find("(Witness)"), std::string::npos);  // the fields themselves stay
  for (const std::string_view mark : kSignerMarks)
    EXPECT_EQ(qdf.output.find(mark), std::string::npos) << mark;
}

}  // namespace
}  // namespace velmora::engine
