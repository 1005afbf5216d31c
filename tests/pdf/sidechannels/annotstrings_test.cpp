// Annotation strings: which values the harvest finds (through references, action chains and rich
// text) and at which (page, annotation, key) it records them, what the scrub removes and counts,
// and a saved file that no longer holds any of the harvested strings.
#include "pdf/sidechannels/annotstrings.h"

#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::annotstrings {

// Failure output names the record instead of dumping its bytes.
void PrintTo(const AnnotString& s, std::ostream* os) {
  *os << "{\"" << s.text << "\", page " << s.page << ", annot " << s.annot << ", key "
      << static_cast<int>(s.key) << "}";
}

namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

// Builds the smallest URI action, /S and /URI only. The scrub test also compares a document object
// with a fresh result of this function, so an entry added here changes both sides of that
// comparison.
Object uri_action(std::string_view uri) {
  return Object(dict_of({{"S", name("URI")}, {"URI", literal(uri)}}));
}

// A document whose last page has /Annots `annots`; `empty_pages_before` pages without
// annotations come first.
Document annot_doc(const std::function<Array(testkit::PdfBuilder&)>& annots,
                   int empty_pages_before = 0) {
  // The page that receives /Annots is added after the empty ones, so its page index equals
  // `empty_pages_before`: with 2 empty pages the records carry page 2.
  testkit::PdfBuilder b;
  for (int i = 0; i < empty_pages_before; ++i) b.add_page();
  b.add_page();
  // The callback gets the builder itself, and runs before finish(), so the objects it adds end up
  // in the same document as the references it returns.
  Array list = annots(b);
  b.page_dict().set("Annots", Object(std::move(list)));
  return b.finish();
}

// An entry given here replaces a default of the same key, because the loop sets it after /Type and
// /Subtype. The link cases use this to turn /Text into /Link.
Object annot_of(std::initializer_list<std::pair<std::string, Object>> entries) {
  Dictionary d = dict_of({{"Type", name("Annot")}, {"Subtype", name("Text")}});
  for (const auto& [key, value] : entries) d.set(key, value);
  return Object(std::move(d));
}

TEST(AnnotStringsHarvestTest, FindsEachStringWhereItLives) {
  struct Case {
    const char* name;
    std::function<Array(testkit::PdfBuilder&)> annots;
    std::vector<AnnotString> want;
    // Cases that leave this out put their annotations on page 0.
    int empty_pages_before = 0;
  };
  const std::vector<Case> cases = {
      {"direct entry",
       [](auto&) {
         return Array{annot_of({{"Contents", literal("Ann")}})};
       },
       {{"Ann", 0, 0, AnnotKey::Contents}}},
      {"later page keeps its index",
       [](auto&) {
         return Array{annot_of({{"Contents", literal("Ann")}})};
       },
       {{"Ann", 2, 0, AnnotKey::Contents}},
       2},
      {"missing entry keeps its position",
       [](auto&) {
         // Neither of the first two slots yields a record: one refers to an object the case never
         // adds, the other is an integer. The annotation behind them is still expected at index 2,
         // so `annot` is the position in the array and not a count of usable annotations.
         return Array{Object(ObjectId{999, 0}), Object(int64_t{7}),
                      annot_of({{"T", literal("Bo")}})};
       },
       {{"Bo", 0, 2, AnnotKey::T}}},
      {"entry through two references",
       [](testkit::PdfBuilder& b) {
         // The annotation is one object, and a second object holds nothing but a reference to it.
         // The array points at the second, so both hops must be followed before there is a
         // dictionary to read.
         const ObjectId annot = b.add_object(annot_of({{"Subj", literal("Cy")}}));
         return Array{Object(b.add_object(Object(annot)))};
       },
       {{"Cy", 0, 0, AnnotKey::Subj}}},
      {"contents by reference",
       [](testkit::PdfBuilder& b) {
         // Here the annotation is direct and only its string is an object of its own.
         return Array{annot_of({{"Contents", Object(b.add_object(literal("Di")))}})};
       },
       {{"Di", 0, 0, AnnotKey::Contents}}},
      {"blank skipped, padding kept",
       [](auto&) {
         // A /Contents of nothing but white space gives no record, while /T comes back with its
         // outer spaces: blankness decides whether there is a record, but the text itself is not
         // trimmed.
         return Array{annot_of({{"Contents", literal(" \r\n\t")}, {"T", literal(" Ed ")}})};
       },
       {{" Ed ", 0, 0, AnnotKey::T}}},
      {"UTF-16 tooltip",
       [](auto&) {
         // The length 6 is needed because the bytes contain NULs; without it the view would end
         // after FE FF. Those two bytes mark big-endian UTF-16, and 00 4A 00 6F then reads as
         // "Jo".
         return Array{annot_of({{"TU", literal(std::string_view("\xFE\xFF\x00J\x00o", 6))}})};
       },
       {{"Jo", 0, 0, AnnotKey::TU}}},
      {"empty URI is a record, other actions are not",
       [](auto&) {
         // An empty URI is kept, unlike a blank /Contents. The second annotation has a /URI entry
         // but /S is Launch, so it gives nothing: the action type decides, not the presence of the
         // key.
         return Array{
             annot_of({{"A", uri_action("")}}),
             annot_of(
                 {{"A", Object(dict_of({{"S", name("Launch")}, {"URI", literal("file:x")}}))}}),
             annot_of({{"A", Object(dict_of({{"S", name("GoTo")}}))}})};
       },
       {{"", 0, 0, AnnotKey::UriAction}}},
      {"URI action and URI string by reference",
       [](testkit::PdfBuilder& b) {
         // Two separate references are in play, one from /A to the action and one from /URI to its
         // string.
         const ObjectId uri = b.add_object(literal("https://fa.example"));
         const ObjectId action =
             b.add_object(Object(dict_of({{"S", name("URI")}, {"URI", Object(uri)}})));
         return Array{annot_of({{"A", Object(action)}})};
       },
       {{"https://fa.example", 0, 0, AnnotKey::UriAction}}},
      {"URI actions down the /Next chain, a cycle read once",
       [](testkit::PdfBuilder& b) {
         // A null object is stored first to obtain an id, since the dictionary that replaces it
         // needs that id for its own /Next. This is how the action comes to point at itself.
         const ObjectId second = b.add_object(Object());
         Dictionary looped = dict_of({{"S", name("URI")},
                                      {"URI", literal("https://gi.example")},
                                      {"Next", Object(second)}});
         // Replaces the placeholder with the looped action; from here on `second` leads back to
         // `second`.
         b.document().objects[second] = Object(std::move(looped));
         // The chain starts at a go-to, which has no URI of its own but whose /Next must still be
         // followed. That /Next is an array, and its elements are expected in array order:
         // ha.example, then gi.example, the latter once although its /Next names it again.
         Dictionary first =
             dict_of({{"S", name("GoTo")},
                      {"Next", Object(Array{uri_action("https://ha.example"), Object(second)})}});
         return Array{annot_of({{"A", Object(std::move(first))}})};
       },
       {{"https://ha.example", 0, 0, AnnotKey::UriAction},
        {"https://gi.example", 0, 0, AnnotKey::UriAction}}},
      {"rich text string, markup stripped",
       [](auto&) {
         // The XML declaration and the tags vanish and &amp; becomes "&". Two closing tags follow
         // the text, yet the expected result ends in a single space.
         return Array{
             annot_of({{"RC", literal("<?xml version=\"1.0\"?><body><p>Ida&amp;Jo</p></body>")}})};
       },
       {{"Ida&Jo ", 0, 0, AnnotKey::RC}}},
      {"rich text stream, compressed",
       [](testkit::PdfBuilder& b) {
         // /RC may be a stream as well as a string. This one is compressed, so its data has to be
         // decoded before the markup can be stripped; &#x4C; is then the letter L, giving "Kay Lee
         // ".
         Stream rc;
         rc.dict = dict_of({{"Filter", name("FlateDecode")}});
         rc.data = flate_encode("<body><span>Kay &#x4C;ee</span></body>");
         return Array{annot_of({{"RC", Object(b.add_object(Object(std::move(rc))))}})};
       },
       {{"Kay Lee ", 0, 0, AnnotKey::RC}}},
      {"markup only is blank",
       [](auto&) {
         // Blankness is judged after the markup is removed: the raw string is not empty, but no
         // text is left of it, so no record is expected.
         return Array{annot_of({{"RC", literal("<body><p></p></body>")}})};
       },
       {}},
      {"records of one annotation in key order",
       [](auto&) {
         // The entries are written in exactly the reverse of the expected order, so the test would
         // fail if records simply followed the order in which the entries were set.
         return Array{annot_of({{"RC", literal("r")},
                                {"TU", literal("u")},
                                {"Subj", literal("s")},
                                {"T", literal("t")},
                                {"Contents", literal("c")},
                                {"A", uri_action("a")}})};
       },
       {{"a", 0, 0, AnnotKey::UriAction},
        {"c", 0, 0, AnnotKey::Contents},
        {"t", 0, 0, AnnotKey::T},
        {"s", 0, 0, AnnotKey::Subj},
        {"u", 0, 0, AnnotKey::TU},
        {"r", 0, 0, AnnotKey::RC}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so an extra record, a missing one or a different order fails the
    // case.
    EXPECT_EQ(harvest_annot_strings(annot_doc(c.annots, c.empty_pages_before)), c.want);
  }
}

TEST(AnnotStringsHarvestTest, AnnotsArrayThroughReferences) {
  // Up to 32 references in a row lead to the array; a 33rd is a chain too long to follow.
  for (const int hops : {1, 2, kMaxAnnotRefHops, kMaxAnnotRefHops + 1}) {
    SCOPED_TRACE(hops);
    testkit::PdfBuilder b;
    b.add_page();
    // This reference to the array object already counts as the first hop, which is why the loop
    // below starts at 1.
    Object at(b.add_object(Object(Array{annot_of({{"Contents", literal("Lu")}})})));
    // Each round stores the current reference as an object and then points at that object. For
    // hops = 2 it runs once: /Annots leads to a wrapper, and the wrapper to the array.
    for (int i = 1; i < hops; ++i) at = Object(b.add_object(std::move(at)));
    b.page_dict().set("Annots", std::move(at));
    std::vector<AnnotString> want;
    // Past the limit the expected list stays empty, so an overlong chain reads as a page without
    // annotations rather than as an error.
    if (hops <= kMaxAnnotRefHops) want.push_back({"Lu", 0, 0, AnnotKey::Contents});
    EXPECT_EQ(harvest_annot_strings(b.finish()), want);
  }
}

TEST(AnnotStringsHarvestTest, NothingWithoutAnnotations) {
  testkit::PdfBuilder b;
  b.add_page().content("BT ET");
  Document doc = b.finish();
  EXPECT_TRUE(harvest_annot_strings(doc).empty());
  // The target names an annotation the page does not have. The scrub must pass over it and report
  // 0 removals.
  const std::vector<AnnotTarget> targets{{0, 0, AnnotKey::Contents}};
  EXPECT_EQ(scrub_annot_strings(doc, targets), 0U);
}

TEST(AnnotStringsScrubTest, RemovesAndCountsOnlyWhatWasThere) {
  // Page 0: [direct link with a referenced action, referenced note with a referenced /Contents].
  struct Fixture {
    // The whole document travels with the id of the action, so the test can look that object up
    // again after the scrub.
    Document doc;
    ObjectId action;
  };
  // Built anew for each case, because the scrub changes the document it is given.
  const auto fixture = [] {
    testkit::PdfBuilder b;
    b.add_page();
    // The action is an object of its own, so that the test can tell unlinking it from editing it.
    const ObjectId action = b.add_object(uri_action("https://mo.example"));
    const ObjectId contents = b.add_object(literal("Ned"));
    // The note holds three strings, /Contents, /RC and /T; with the link's URI that makes the four
    // the cases count from.
    const ObjectId note = b.add_object(annot_of(
        {{"Contents", Object(contents)}, {"RC", literal("<p>Ned</p>")}, {"T", literal("Oz")}}));
    // The /Annots array is itself an object behind a reference, so the scrub has to change the
    // entries through it and not only in a direct array.
    b.page_dict().set(
        "Annots",
        Object(b.add_object(Object(
            Array{annot_of({{"Subtype", name("Link")}, {"A", Object(action)}}), Object(note)}))));
    return Fixture{b.finish(), action};
  };
  struct Case {
    const char* name;
    std::vector<AnnotTarget> targets;
    // The number of entries expected to be taken out, which can be smaller than the number of
    // targets.
    size_t removed;
    size_t left;  // harvested strings after the scrub
  };
  // With four strings at the start, `removed` and `left` add up to 4 in each row. The first row
  // names one action twice and still counts 1, as nothing is left for the second target to remove.
  // In the out-of-range row the document has only page 0, and on it only annotations 0 and 1.
  const std::vector<Case> cases = {
      {"URI action, twice", {{0, 0, AnnotKey::UriAction}, {0, 0, AnnotKey::UriAction}}, 1, 3},
      {"referenced contents", {{0, 1, AnnotKey::Contents}}, 1, 3},
      {"rich text", {{0, 1, AnnotKey::RC}}, 1, 3},
      {"absent key", {{0, 0, AnnotKey::Subj}, {0, 1, AnnotKey::TU}}, 0, 4},
      {"out of range", {{1, 0, AnnotKey::T}, {0, 2, AnnotKey::T}}, 0, 4},
      {"everything harvested",
       {{0, 0, AnnotKey::UriAction},
        {0, 1, AnnotKey::Contents},
        {0, 1, AnnotKey::T},
        {0, 1, AnnotKey::RC}},
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = fixture();
    // Stops the case if the fixture does not yield its four strings, as the figures in `left` mean
    // nothing without them.
    ASSERT_EQ(harvest_annot_strings(f.doc).size(), 4U);
    EXPECT_EQ(scrub_annot_strings(f.doc, c.targets), c.removed);
    EXPECT_EQ(harvest_annot_strings(f.doc).size(), c.left);
    // The action object is only unlinked, never edited.
    EXPECT_EQ(*f.doc.find(f.action), uri_action("https://mo.example"));
  }
}

// A URI action can sit in /AA (on cursor entry, on focus, ...) as well as in /A; a reader follows
// either. The harvest reads each trigger's chain, and the scrub of that record drops /AA.
TEST(AnnotStringsScrubTest, AdditionalActionUrisAreHarvestedAndScrubbed) {
  // The /AA dictionary has one trigger, /E, whose action sits directly in it and continues by
  // reference to a second action.
  const auto make = [] {
    return annot_doc([](testkit::PdfBuilder& b) {
      const ObjectId later = b.add_object(uri_action("https://later.example/jane"));
      // as_dict() gives access to the dictionary inside the object, so /Next can be added to what
      // uri_action built.
      Object enter = uri_action("https://enter.example/jane");
      enter.as_dict()->set("Next", Object(later));
      return Array{annot_of({{"Subtype", name("Link")},
                             {"A", uri_action("https://a.example")},
                             {"AA", Object(dict_of({{"E", std::move(enter)}}))}})};
    });
  };
  Document doc = make();
  const std::vector<AnnotString> found = harvest_annot_strings(doc);
  // Both URIs of the /E chain share one key and one position, so a single target stands for the
  // two of them.
  const std::vector<AnnotString> want = {
      {"https://a.example", 0, 0, AnnotKey::UriAction},
      {"https://enter.example/jane", 0, 0, AnnotKey::AdditionalUriAction},
      {"https://later.example/jane", 0, 0, AnnotKey::AdditionalUriAction},
  };
  EXPECT_EQ(found, want);
  // Only the /AA record is targeted, so that /A can show it is left alone.
  const AnnotTarget target{0, 0, AnnotKey::AdditionalUriAction};
  // The result counts removed entries, not strings: one /AA goes and two URIs go with it, yet the
  // count is 1. The span passes the single target as a list of length one.
  EXPECT_EQ(scrub_annot_strings(doc, std::span(&target, 1)), 1U);
  EXPECT_EQ(harvest_annot_strings(doc), (std::vector<AnnotString>{want.front()}));
  EXPECT_EQ(scrub_key(AnnotKey::AdditionalUriAction), "AA");
}

// Like uri_action, but for an action type of the caller's choice. The entries are set after /S, so
// a further /S among them would replace the type.
Object action_of(std::string_view type,
                 std::initializer_list<std::pair<std::string, Object>> entries) {
  Dictionary d = dict_of({{"S", name(type)}});
  for (const auto& [key, value] : entries) d.set(key, value);
  return Object(std::move(d));
}

// A link can open a file as well as a web page: a remote go-to, a launch or an embedded go-to
// names it by a filespec (a string, or a dictionary of path strings), a launch also by
// its /Win parameters and an embedded go-to by the file names of its targets. Each distinct path
// of an action chain is one record.
TEST(AnnotStringsHarvestTest, FilePathsOfFileActions) {
  struct Case {
    const char* name;
    std::function<Array(testkit::PdfBuilder&)> annots;
    std::vector<AnnotString> want;
  };
  const std::vector<Case> cases = {
      {"remote go-to, path string",
       [](auto&) {
         // The destination array in /D adds nothing; only the path in /F is expected.
         return Array{annot_of({{"A", action_of("GoToR", {{"F", literal("C:/cases/Long/a.pdf")},
                                                          {"D", Object(Array{})}})}})};
       },
       {{"C:/cases/Long/a.pdf", 0, 0, AnnotKey::ActionFile}}},
      {"launch, filespec by reference, an equal path once",
       [](testkit::PdfBuilder& b) {
         // /F and /UF hold the same path and give one record, while the differing /DOS name gives
         // a second. The filespec is reached through a reference.
         const ObjectId spec = b.add_object(Object(dict_of({{"Type", name("Filespec")},
                                                            {"F", literal("C:/Long/n.pdf")},
                                                            {"UF", literal("C:/Long/n.pdf")},
                                                            {"DOS", literal("LONG~1.PDF")}})));
         return Array{annot_of({{"A", action_of("Launch", {{"F", Object(spec)}})}})};
       },
       {{"C:/Long/n.pdf", 0, 0, AnnotKey::ActionFile}, {"LONG~1.PDF", 0, 0, AnnotKey::ActionFile}}},
      {"UTF-16 and UTF-8 forms of one path",
       [](auto&) {
         // /UF spells the path in UTF-16 (00 4D 00 FC) and /F in UTF-8 (4D C3 BC). The raw bytes
         // differ but both decode to the same two characters, so equal paths must be recognised
         // after decoding for a single record to come out.
         const Object spec(dict_of({{"UF", literal(std::string_view("\xFE\xFF\x00M\x00\xFC", 6))},
                                    {"F", literal("M\xC3\xBC")}}));
         return Array{annot_of({{"A", action_of("GoToR", {{"F", spec}})}})};
       },
       {{"M\xC3\xBC", 0, 0, AnnotKey::ActionFile}}},
      {"launch /Win file, folder and parameters",
       [](auto&) {
         // The three strings under /Win give a record each, in the order /F, /D, /P, the folder in
         // /D included.
         const Object win(dict_of({{"F", literal("open.exe")},
                                   {"D", literal("C:\\Users\\glong")},
                                   {"P", literal("Long.pdf")}}));
         return Array{annot_of({{"A", action_of("Launch", {{"Win", win}})}})};
       },
       {{"open.exe", 0, 0, AnnotKey::ActionFile},
        {"C:\\Users\\glong", 0, 0, AnnotKey::ActionFile},
        {"Long.pdf", 0, 0, AnnotKey::ActionFile}}},
      {"embedded go-to: its file and the names down its targets",
       [](auto&) {
         // The inner target hangs under /T of the outer one. The expected order runs from the
         // outside in: the action's own /F, then the /N of each target on the way down.
         const Object inner(dict_of({{"R", name("C")}, {"N", literal("inner.pdf")}}));
         const Object target(
             dict_of({{"R", name("C")}, {"N", literal("Long exhibit.pdf")}, {"T", inner}}));
         return Array{
             annot_of({{"A", action_of("GoToE", {{"F", literal("outer.pdf")}, {"T", target}})}})};
       },
       {{"outer.pdf", 0, 0, AnnotKey::ActionFile},
        {"Long exhibit.pdf", 0, 0, AnnotKey::ActionFile},
        {"inner.pdf", 0, 0, AnnotKey::ActionFile}}},
      {"blank path, and a go-to names no file",
       [](auto&) {
         // A path of one space counts as blank. The second action does have an /F, but its type is
         // GoTo, so the entry is not read as a file.
         return Array{annot_of({{"A", action_of("GoToR", {{"F", literal(" ")}})}}),
                      annot_of({{"A", action_of("GoTo", {{"F", literal("x.pdf")}})}})};
       },
       {}},
      {"down the /Next chain and under /AA, URIs first",
       [](auto&) {
         // The URI comes second in the /Next chain but first in the result, ahead of the a.pdf of
         // the action before it. The path under /AA has its own key and follows the records of /A.
         const Object file = action_of("GoToR", {{"F", literal("b.pdf")}});
         const Object first = action_of(
             "GoToR", {{"F", literal("a.pdf")}, {"Next", uri_action("https://x.example")}});
         return Array{annot_of({{"A", first}, {"AA", Object(dict_of({{"O", file}}))}})};
       },
       {{"https://x.example", 0, 0, AnnotKey::UriAction},
        {"a.pdf", 0, 0, AnnotKey::ActionFile},
        {"b.pdf", 0, 0, AnnotKey::AdditionalActionFile}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harvest_annot_strings(annot_doc(c.annots)), c.want);
  }
}

TEST(AnnotStringsScrubTest, FilePathTargetsDropTheWholeAction) {
  // Neither action holds a URI; /T is there to show that the rest of the annotation survives.
  Document doc = annot_doc([](auto&) {
    return Array{
        annot_of({{"A", action_of("GoToR", {{"F", literal("a.pdf")}})},
                  {"AA", Object(dict_of({{"O", action_of("Launch", {{"F", literal("b.pdf")}})}}))},
                  {"T", literal("Ann")}})};
  });
  const std::vector<AnnotTarget> targets{{0, 0, AnnotKey::ActionFile},
                                         {0, 0, AnnotKey::AdditionalActionFile}};
  // One removal for /A and one for /AA.
  EXPECT_EQ(scrub_annot_strings(doc, targets), 2U);
  EXPECT_EQ(harvest_annot_strings(doc), (std::vector<AnnotString>{{"Ann", 0, 0, AnnotKey::T}}));
}

// Counts overlapping matches too, since the search resumes one byte after the start of the last
// match: "aa" occurs twice in "aaa".
size_t annotstr_count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

TEST(AnnotStringsScrubTest, SavedFileHoldsNoHarvestedString) {
  testkit::PdfBuilder b;
  // The page text is not part of an annotation and must survive the scrub; the search further down
  // depends on finding it.
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Page) Tj ET");
  // This string is an object of its own, so removing the /Contents that refers to it is not
  // enough: the object must also stay out of the saved file.
  const ObjectId indirect = b.add_object(literal("Quinn Indirect"));
  // The stream has no filter, so its text lies in the document as plain bytes.
  Stream rich;
  rich.data = "<body><p>Rosa Rich</p></body>";
  const ObjectId rich_id = b.add_object(Object(std::move(rich)));
  Array annots{
      annot_of({{"Rect", testkit::rect_array({10, 10, 30, 30})},
                {"Contents", literal("Pia Direct")},
                {"T", literal("Sam Author")},
                {"RC", Object(rich_id)}}),
      annot_of({{"Rect", testkit::rect_array({40, 10, 60, 30})}, {"Contents", Object(indirect)}}),
      annot_of({{"Subtype", name("Link")},
                {"Rect", testkit::rect_array({70, 10, 90, 30})},
                {"A", uri_action("mailto:tia@example.org")}}),
  };
  b.page_dict().set("Annots", Object(std::move(annots)));
  Document doc = b.finish();

  const std::vector<AnnotString> found = harvest_annot_strings(doc);
  std::map<AnnotKey, size_t> per_key;
  std::vector<AnnotTarget> targets;
  for (const AnnotString& s : found) {
    ++per_key[s.key];
    // Page, annotation and key from the harvest are all a target needs, so the records can be
    // turned straight into targets.
    targets.push_back({s.page, s.annot, s.key});
  }
  // /Contents counts twice, once for the direct string and once for the indirect one. The sum, 1 +
  // 2 + 1 + 1 = 5, is the number of removals expected below.
  const std::map<AnnotKey, size_t> want{
      {AnnotKey::UriAction, 1}, {AnnotKey::Contents, 2}, {AnnotKey::T, 1}, {AnnotKey::RC, 1}};
  EXPECT_EQ(per_key, want);
  EXPECT_EQ(scrub_annot_strings(doc, targets), 5U);
  // A second harvest checks the document in memory; the rest of the test checks the bytes written
  // from it.
  EXPECT_TRUE(harvest_annot_strings(doc).empty());

  auto saved = gc::save_gc_bytes(doc);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  // The harvest, the scrub and the save have been tested by now; only the checks that run qpdf are
  // skipped.
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  const std::string file = testkit::write_temp_file(saved->bytes).string();
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  // The search runs on qpdf's QDF form, where streams are normally uncompressed, because a string
  // inside a compressed stream would not show up in the saved bytes.
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  // Finding the page text exactly once shows that the dump is searchable; without it, the zero
  // counts below could come from an unreadable dump.
  EXPECT_EQ(annotstr_count(qdf.output, "(Page)"), 1U);
  // Besides pieces of the strings, the list has the keys /RC and /URI, so an emptied entry left
  // behind would fail as well.
  for (const std::string_view gone :
       {"Pia", "Quinn", "Rosa", "Sam Author", "tia@example", "/RC", "/URI"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(annotstr_count(qdf.output, gone), 0U);
  }
}

TEST(AnnotStringsRichTextTest, PlainTextForDetection) {
  // D800 is a surrogate and 1114112 is 0x110000, one past the last code point, so each becomes
  // U+FFFD. An unknown entity, a bare "&", a reference without digits and one with eleven hex
  // digits stay as written. An unclosed tag swallows the rest of the text, and a comment leaves no
  // space behind.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"<p>Al</p><p>Bea</p>", "Al Bea "},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#xD800;&#1114112;", "\uFFFD\uFFFD"},
      {"&bogus; & &#; &#x12345678901;", "&bogus; & &#; &#x12345678901;"},
      {"Cy <b unclosed", "Cy "},
      {"<!-- note -->Di", "Di"},
  };
  for (const auto& [markup, want] : cases) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(rich_text_plain(markup), want);
  }
}

}  // namespace
}  // namespace velmora::pdf::annotstrings
