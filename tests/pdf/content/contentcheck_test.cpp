// The drawn-stream readability check: which streams it judges, each once, the records and their
// order, the nesting, inheritance and step limits, the Type 3 glyph judgement, and the refusal
// message.
#include "pdf/content/contentcheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_template.h"

namespace velmora::pdf::contentcheck {

// Printed by gtest when a comparison of records fails.
void PrintTo(const Unreadable& r, std::ostream* os) {
  *os << fmt::format("{{{} {} R class={} page={}: {}}}", r.object_number, r.generation,
                     r.class_name, r.page, r.detail);
}

namespace {

using Records = std::vector<Unreadable>;

// Raw bytes that are no zlib stream, under /FlateDecode.
constexpr std::string_view kBadFlate = "/Filter /FlateDecode";
constexpr std::string_view kGarbage = "this is not zlib data";
// What the object model says about kGarbage, as the document layer shows it.
constexpr std::string_view kBadFlateText = "objmodel: flate: invalid code lengths set";

// Expected detail of a record, compared as text, so a change of wording in the check has to be
// repeated here.
constexpr std::string_view kAmbiguity =
    "a filter array with a bare-dictionary /DecodeParms decodes differently in different readers "
    "(viewers built on MuPDF, poppler or PDFKit give the dictionary to every filter, while PDF "
    "libraries such as pdf.js and the object reader used here give it to none)";
// The count is part of the literal, so this fits only content with exactly one stray string.
constexpr std::string_view kOneStray =
    "1 string(s) in the content are shown by no text operator (no viewer draws them and no pass "
    "reads them, yet they stay readable in the file's bytes)";

constexpr std::string_view kFormDict = "/Type /XObject /Subtype /Form /BBox [0 0 100 100]";

// Every fixture object is written with generation 0, which is why a number alone is enough for a
// reference.
std::string ref(int n) { return fmt::format("{} 0 R", n); }

// ASCIIHexDecode data for `bytes`, with its ">" end marker.
std::string hex(std::string_view bytes) {
  // Zero padding gives each byte exactly two digits, so 0x0A becomes "0A"; a single digit would
  // shift the pairing of all that follow.
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out + ">";
}

// A hand-written PDF: object 1 the catalog, 2 the page tree (generated from
// the pages added, unless replaced), the rest numbered from 3 as added.
class Fixture {
 public:
  // The number the next added object gets.
  [[nodiscard]] int next() const { return static_cast<int>(bodies_.size()) + 3; }
  // The size has already grown when the number is worked out: after the first body next() is 4, so
  // 3 is returned.
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return next() - 1;
  }
  int stream(std::string_view dict, std::string_view data) {
    // The fourfold braces leave fmt as {{streamlen}}, a placeholder for expand_template in load(),
    // so no test has to count the bytes of its data. `data` goes in as an argument, so fmt does
    // not interpret braces inside it.
    return add(
        fmt::format("<< {} /Length {{{{streamlen}}}} >>\nstream\n{}\nendstream", dict, data));
  }
  // `extra` lands inside the stream dictionary; the tests use it for /Resources and /Group.
  int form(std::string_view content, std::string_view extra = "") {
    return stream(fmt::format("{} {}", kFormDict, extra), content);
  }
  // A page under the root with these extra entries.
  int page(std::string_view entries) {
    // The parent is fixed to object 2, so a page deeper in the tree has to be written with add()
    // instead.
    const int n =
        add(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} >>", entries));
    // Pages appear in /Kids in the order of these calls, and that order gives the page index that
    // records carry: the first call makes page 0.
    kids_.push_back(n);
    return n;
  }
  // Replaces object 2 whole. The collected kids are then ignored, so the body must bring its own
  // /Kids and /Count.
  void set_root(std::string body) { root_ = std::move(body); }
  void set_catalog_extra(std::string extra) { catalog_extra_ = std::move(extra); }

  // Writes the catalog, the page tree and then the added bodies as template text, which
  // expand_template completes with offsets, sizes and stream lengths before loading. It changes
  // nothing in the fixture.
  [[nodiscard]] Document load() const {
    std::string text = "%PDF-1.7\n";
    text += fmt::format("{{{{object 1 0}}}}\n<< /Type /Catalog /Pages 2 0 R {} >>\nendobj\n",
                        catalog_extra_);
    std::string kids;
    for (int k : kids_) kids += ref(k) + " ";
    // An empty root_ means that no replacement was set, so the tree is generated flat from the
    // pages added.
    const std::string root =
        root_.empty() ? fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kids_.size())
                      : root_;
    text += fmt::format("{{{{object 2 0}}}}\n{}\nendobj\n", root);
    for (size_t i = 0; i < bodies_.size(); ++i) {
      // The i + 3 here must agree with next(), because bodies already hold references built from
      // those numbers.
      text += fmt::format("{{{{object {} 0}}}}\n{}\nendobj\n", i + 3, bodies_[i]);
    }
    text += "{{xref}}trailer\n<< /Size {{size}} /Root 1 0 R >>\nstartxref\n{{startxref}}\n%%EOF\n";
    LoadOptions options;
    options.parallel = false;
    auto doc = load_from_memory(testkit::expand_template(text), options);
    if (!doc) {
      // ADD_FAILURE marks the test as failed but does not leave it, and an ASSERT cannot be used
      // in a function that returns a value. The caller therefore goes on with an empty document.
      ADD_FAILURE() << "fixture does not load: " << doc.error().message;
      return Document{};
    }
    return std::move(*doc);
  }

 private:
  // Element i is object i + 3; elements are only appended, so a number once handed out stays
  // valid.
  std::vector<std::string> bodies_;
  // Object numbers of the pages made by page(), in page order.
  std::vector<int> kids_;
  std::string root_;
  std::string catalog_extra_;
};

// Builds an expected record with generation 0, as all fixture objects have. `page` counts from
// zero, while refusal_message prints it from one.
Unreadable rec(std::string_view detail, std::string_view class_name, int num, uint64_t page) {
  return Unreadable{std::string(detail), class_name, static_cast<uint32_t>(num), 0, page};
}

// A Type 3 font whose one glyph /a is drawn by `proc`.
std::string type3_font(int proc, std::string_view resources = "") {
  // Code 97 is the letter a, and /Differences maps it to /a, so "(a) Tj" in this font draws
  // `proc`. Without `resources` the font gets no /Resources entry at all, which leaves the names
  // in the glyph procedure unbound by the font.
  return fmt::format(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a {} >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
      "/LastChar 97 /Widths [1000] {} >>",
      ref(proc), resources.empty() ? "" : fmt::format("/Resources << {} >>", resources));
}

TEST(ContentCheck, EveryKindOfSoundStreamReadsAndImagesAndShadingsAreNotJudged) {
  Fixture f;
  const int text_form = f.form("BT /F1 9 Tf 0 0 Td (inside) Tj ET");
  const int tile =
      f.stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 /YStep 9",
               "0 0 9 9 re f");
  const int group = f.form("0 0 50 50 re f", "/Group << /S /Transparency >>");
  // Paints a rectangle and shows no text, so the glyph judgement has nothing to record either.
  const int glyph = f.stream("", "1000 0 0 0 750 750 d1 0 0 750 750 re f");
  const int t3 = f.add(type3_font(glyph));
  // Never decodable, never drawn as content: an image and a shading.
  const int image = f.stream(fmt::format("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                         "/ColorSpace /DeviceGray /BitsPerComponent 8 {}",
                                         kBadFlate),
                             kGarbage);
  // A shading pattern is a plain dictionary without a content stream, yet it sits in /Pattern
  // beside the tiling pattern, so the two have to be told apart.
  const int shading = f.add(
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
      "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>");
  const int appearance = f.form("0 0 1 rg 0 0 10 10 re f");
  // Draws the form, the image and the Type 3 glyph. The patterns and the soft mask are only named
  // in the resources and are never selected here.
  const int content =
      f.stream("", "BT /F1 12 Tf 72 720 Td (Hello) Tj /T3 12 Tf (a) Tj ET /Fm1 Do /Im1 Do");
  f.page(fmt::format(
      "/Contents {} /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
      ">> "
      "/T3 {} >> /XObject << /Fm1 {} /Im1 {} >> /Pattern << /P1 {} /Sh1 {} >> /ExtGState << /G1 << "
      "/SMask << /S /Luminosity /G {} >> >> >> >> /Annots [<< /Subtype /Square /Rect [0 0 10 10] "
      "/AP << "
      "/N {} >> >>]",
      ref(content), ref(t3), ref(text_form), ref(image), ref(tile), ref(shading), ref(group),
      ref(appearance)));
  const Document doc = f.load();
  EXPECT_EQ(walk(doc), Records{});
}

TEST(ContentCheck, AFormSharedByManyPagesIsJudgedOnceAtItsFirstPage) {
  Fixture g;
  // The only undecodable stream in the document, so every record must come from it.
  const int form = g.stream(fmt::format("{} {}", kFormDict, kBadFlate), kGarbage);
  const int content = g.stream("", "/Fm1 Do");
  const int plain = g.stream("", "0 0 10 10 re f");
  // Page 0 does not name the form, which makes the expected first page 1 and distinguishes it from
  // a default of zero.
  g.page(fmt::format("/Contents {}", ref(plain)));
  for (int i = 0; i < 200; ++i) {
    g.page(fmt::format("/Contents {} /Resources << /XObject << /Fm1 {} >> >>", ref(content),
                       ref(form)));
  }
  // 200 pages name the form, but one record is expected, carrying the index of the first of them.
  EXPECT_EQ(walk(g.load()), (Records{rec(kBadFlateText, kFormXObject, form, 1)}));
}

TEST(ContentCheck, UndecodablePageContentIsRecordedAndTheJoinedCheckSkipped) {
  Fixture f;
  const int bad = f.stream(kBadFlate, kGarbage);
  // Joined, this second stream's string would be a stray string.
  const int stray = f.stream("", "BT (stray) ET");
  f.page(fmt::format("/Contents [{} {}]", ref(bad), ref(stray)));
  // A second record with kOneStray would mean that the join had been judged although one of its
  // parts is missing.
  EXPECT_EQ(walk(f.load()), (Records{rec(kBadFlateText, kPageContent, bad, 0)}));
}

TEST(ContentCheck, PageContentIsJudgedJoinedOncePerListOfStreams) {
  Fixture f;
  // A string opened in one stream and shown in the next reads when joined.
  const int head = f.stream("", "BT /F1 12 Tf (Hel");
  const int tail = f.stream("", "lo) Tj ET");
  const int a = f.stream("", "q");
  const int b = f.stream("", "BT (stray) ET Q");
  f.page(fmt::format("/Contents [{} {}]", ref(head), ref(tail)));
  const std::string shared = fmt::format("/Contents [{} {}]", ref(a), ref(b));
  f.page(shared);
  f.page(shared);
  // The record names the first stream of the list, `a`, although the stray string sits in `b`. The
  // page is 1, the first of the two that share the list; the page with the split string adds
  // nothing.
  EXPECT_EQ(walk(f.load()), (Records{rec(kOneStray, kPageContent, a, 1)}));
}

TEST(ContentCheck, JoinedPageContentIsHeldToTheStreamLimit) {
  // One 1 MiB stream named 129 times joins past 128 MiB: refused before the
  // join is held whole, instead of decoded once per name without bound.
  Fixture f;
  // Hex on the outside keeps the compressed bytes printable within the template text, and
  // compression keeps the fixture small although it decodes to 1048576 spaces.
  const int big = f.stream("/Filter [/ASCIIHexDecode /FlateDecode]",
                           hex(flate_encode(std::string(1u << 20, ' '), 9)));
  std::string names;
  // 129 x 1048576 = 135266304 bytes, one stream more than the 134217728 (128 x 1048576) allowed.
  for (int i = 0; i < 129; ++i) names += ref(big) + " ";
  f.page(fmt::format("/Contents [{}]", names));
  EXPECT_EQ(walk(f.load()),
            (Records{rec("the page's content streams decode to more than 134217728 bytes together",
                         kPageContent, big, 0)}));
}

TEST(ContentCheck, ABareDictionaryDecodeParmsBesideAFilterArray) {
  // Predictor rows of one byte: given the dictionary, the PNG tags go and
  // "(s) ET" remains; without it every byte keeps a NUL tag in front.
  std::string rows;
  // With one column, each PNG row is a tag byte and one data byte. Tag 0 means the byte is stored
  // unchanged, so the 6 characters become 12 bytes: NUL "(" NUL "s" and so on.
  for (char c : std::string_view("(s) ET")) rows += std::string(1, '\0') + c;
  struct Case {
    std::string_view name;
    std::string dict;
    std::string data;
    Records expected;  // for the form, object 3
  };
  // In the first and third cases, undoing the predictor would leave "(s) ET", which holds a stray
  // string, yet only the ambiguity is expected. In the second the dictionary is empty and there is
  // one filter, so passing it on or not gives the same bytes, and the stray string is reported as
  // usual.
  const std::vector<Case> cases = {
      {"readings differ: recorded, no drop check",
       "/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms << /Predictor 12 /Columns 1 >>",
       hex(flate_encode(rows)),
       {rec(kAmbiguity, kFormXObject, 3, 0)}},
      {"readings agree: drop check as usual",
       "/Filter [/FlateDecode] /DecodeParms << >>",
       flate_encode("BT (s) ET"),
       {rec(kOneStray, kFormXObject, 3, 0)}},
      {"a /DP short form counts the same",
       "/Filter [/ASCIIHexDecode /FlateDecode] /DP << /Predictor 12 /Columns 1 >>",
       hex(flate_encode(rows)),
       {rec(kAmbiguity, kFormXObject, 3, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A fresh fixture per case makes this form the first object added, hence the fixed number 3 in
    // the expected records.
    const int form = f.stream(fmt::format("{} {}", kFormDict, c.dict), c.data);
    const int content = f.stream("", "/Fm1 Do");
    f.page(fmt::format("/Contents {} /Resources << /XObject << /Fm1 {} >> >>", ref(content),
                       ref(form)));
    EXPECT_EQ(walk(f.load()), c.expected);
  }
}

// `count` forms, each drawing the next; the first is on the page (depth 1),
// the last holds `last_resources`.
Document form_chain(int count, std::string_view last_resources, int& first_form) {
  Fixture f;
  const int content = f.stream("", "/Fm Do");
  // The page itself will take next(), so the form added after it gets next() + 1. With content 3
  // and page 4, the first form is 5.
  f.page(fmt::format("/Contents {} /Resources << /XObject << /Fm {} >> >>", ref(content),
                     ref(f.next() + 1)));
  // Handed back so that tests can name form k as first_form + k - 1.
  first_form = f.next();
  for (int i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    // Each form refers to the one after it before that exists: this form takes next(), its
    // successor next() + 1. The last form also runs "/Fm Do", but the name is bound only if
    // last_resources binds it.
    const std::string res = last ? std::string(last_resources)
                                 : fmt::format("/XObject << /Fm {} >>", ref(f.next() + 1));
    f.form("/Fm Do", fmt::format("/Resources << {} >>", res));
  }
  return f.load();
}

TEST(ContentCheck, StreamsNestedPastSixtyFourAreRefusedOnce) {
  int first = 0;
  // Two forms past the limit, not one: the 66th would add another record if the walk carried on
  // beyond the refused 65th.
  const Document doc = form_chain(66, "", first);
  // Form k sits at depth k; the 65th is refused and never opened.
  EXPECT_EQ(
      walk(doc),
      (Records{rec("drawn resources are nested more than 64 deep (a form-xobject at depth 65)",
                   kNestingTooDeep, first + 64, 0)}));
  // The other side of the limit: a chain that ends at depth 64 is read in full and leaves no
  // record.
  const Document at_limit = form_chain(64, "", first);
  EXPECT_EQ(walk(at_limit), Records{});
}

TEST(ContentCheck, AType3FontInResourcesPastSixtyFourIsRefusedOnce) {
  // The 64th form's resources sit at depth 65; the font is named there
  // twice. Its glyph procedure shows text, but is never collected.
  int first = 0;
  // Built in a lambda so that the fixture can be filled step by step while `doc` stays const. The
  // glyph procedure is object 3 and the font object 4.
  const Document doc = [&] {
    Fixture f;
    const int glyph = f.stream("", "BT /F1 1 Tf (x) Tj ET");
    const int font = f.add(type3_font(glyph));
    const int content = f.stream("", "/Fm Do");
    f.page(fmt::format("/Contents {} /Resources << /XObject << /Fm {} >> >>", ref(content),
                       ref(f.next() + 1)));
    first = f.next();
    for (int i = 0; i < 64; ++i) {
      // Index 63 is the 64th form. It names the font under two names instead of a further form, to
      // show that the refusal is recorded once per font and not once per name.
      const std::string res = i == 63 ? fmt::format("/Font << /A {} /B {} >>", ref(font), ref(font))
                                      : fmt::format("/XObject << /Fm {} >>", ref(f.next() + 1));
      f.form("/Fm Do", fmt::format("/Resources << {} >>", res));
    }
    // Pins the number that the expected record below writes out as 4.
    EXPECT_EQ(font, 4);
    return f.load();
  }();
  // The record names the font, not the form whose resources hold it. No record for shown text
  // follows, since the glyph was not collected.
  EXPECT_EQ(walk(doc), (Records{rec("a Type 3 font is named in resources nested more than 64 deep",
                                    kNestingTooDeep, 4, 0)}));
}

// A page below `ancestors` page-tree nodes (the root the last of them), with
// /Resources on ancestor `resources_at` (1 is the page's parent). The
// resources name an undecodable form, so reading them shows as its record.
Document deep_tree(int ancestors, int resources_at, int& page, int& form) {
  Fixture f;
  // Ancestor k's object number, which must match the order of the add() loop below. With 3
  // ancestors, k = 3 is the root, object 2; k = 2 is object 3 and k = 1 is object 4, so the page
  // is 5, its content 6 and the form 7.
  auto number = [&](int k) { return k == ancestors ? 2 : 3 + (ancestors - 1 - k); };
  page = ancestors + 2;
  form = page + 2;
  const std::string resources = fmt::format("/Resources << /XObject << /Fm1 {} >> >>", ref(form));
  // Every node has a single child: the page for ancestor 1, otherwise the ancestor one step nearer
  // to the page. The root gets no /Parent, which ends the chain.
  auto node = [&](int k) {
    const int child = k == 1 ? page : number(k - 1);
    const std::string parent = k == ancestors ? "" : fmt::format("/Parent {}", ref(number(k + 1)));
    return fmt::format("<< /Type /Pages /Kids [{}] /Count 1 {} {} >>", ref(child), parent,
                       k == resources_at ? resources : "");
  };
  f.set_root(node(ancestors));
  // Runs from just below the root down to the page's parent, the order in which number() counts.
  for (int k = ancestors - 1; k >= 1; --k) f.add(node(k));
  const int content = page + 1;
  // Uses add() because page() would hang the page directly under object 2. The references were
  // written before their targets existed, so these checks confirm that each object got the number
  // worked out for it.
  EXPECT_EQ(
      f.add(fmt::format("<< /Type /Page /Parent {} /Contents {} >>", ref(number(1)), ref(content))),
      page);
  EXPECT_EQ(f.stream("", "/Fm1 Do"), content);
  EXPECT_EQ(f.stream(fmt::format("{} {}", kFormDict, kBadFlate), kGarbage), form);
  return f.load();
}

TEST(ContentCheck, ResourcesAreInheritedThroughSixtyThreeAncestorsAndNoMore) {
  int page = 0;
  int form = 0;
  // The resources sit on the root, the farthest ancestor. The form's record proves that they were
  // found, as an empty result could also mean that nothing was read.
  const Document reads = deep_tree(63, 63, page, form);
  EXPECT_EQ(walk(reads), (Records{rec(kBadFlateText, kFormXObject, form, 0)}));
  const Document refused = deep_tree(64, 64, page, form);
  // One ancestor more and the resources are not read: the form's record is gone, and the only
  // record names the page. Counting the page itself, 63 ancestors make 64 dictionaries and 64 make
  // 65.
  EXPECT_EQ(walk(refused),
            (Records{rec("the page inherits its resources through more than 64 /Parent levels",
                         kNestingTooDeep, page, 0)}));
}

TEST(ContentCheck, AnnotationAppearancesAndFormResourcesThroughWidgets) {
  Fixture f;
  // Used below as the /Off state of a widget, so /N is a dictionary of states here and not a
  // stream.
  const int bad_state = f.stream(kBadFlate, kGarbage);
  const int dr_form = f.stream(fmt::format("{} {}", kFormDict, kBadFlate), kGarbage);
  const int parent_form = f.stream(fmt::format("{} {}", kFormDict, kBadFlate), kGarbage);
  // The field is not in /Fields, which stays empty; it is reachable only through the widget's
  // /Parent.
  const int field =
      f.add(fmt::format("<< /FT /Tx /T (f) /DR << /XObject << /P {} >> >> >>", ref(parent_form)));
  const int content = f.stream("", "q Q");
  f.set_catalog_extra(
      fmt::format("/AcroForm << /Fields [] /DR << /XObject << /D {} >> >> >>", ref(dr_form)));
  f.page(
      fmt::format("/Contents {} /Annots [<< /Subtype /Widget /Parent {} /Rect [0 0 9 9] /AP << /N "
                  "<< /Off {} >> >> >>]",
                  ref(content), ref(field), ref(bad_state)));
  // The order is that of the walk, not of object numbers: the appearance (3), then the field's
  // resources (5), then the form dictionary's own (4). The last belongs to no page and is recorded
  // under page 0.
  EXPECT_EQ(walk(f.load()), (Records{rec(kBadFlateText, kAnnotationAppearance, bad_state, 0),
                                     rec(kBadFlateText, kFormXObject, parent_form, 0),
                                     rec(kBadFlateText, kFormXObject, dr_form, 0)}));
}

TEST(ContentCheck, ARunOutBudgetKeepsWhatWasFoundAndEndsTheWalk) {
  Fixture f;
  const int bad = f.stream(kBadFlate, kGarbage);
  const int good = f.stream("", "q Q");
  f.page(fmt::format("/Contents {}", ref(bad)));  // 1 step: the page
  const int second =
      f.page(fmt::format("/Contents {}", ref(good)));  // page, stream, joined: 3 steps
  const int third = f.page(fmt::format("/Contents {}", ref(bad)));
  const Document doc = f.load();
  // Page 1 spends 1 step and page 2 needs 3, a total of 4, so a limit of 3 runs out on page 2.
  // What was found before stays in front, and the budget record names the page object being
  // walked.
  EXPECT_EQ(walk_with_step_limit_for_testing(doc, 3),
            (Records{rec(kBadFlateText, kPageContent, bad, 0),
                     rec("reading every drawn resource takes more than 3 steps", kWalkTooLarge,
                         second, 1)}));
  // The third page pays 1 step and, its one stream judged on page 1 already,
  // 1 for joining what of it decodes (nothing).
  EXPECT_EQ(walk_with_step_limit_for_testing(doc, 5),
            (Records{rec(kBadFlateText, kPageContent, bad, 0),
                     rec("reading every drawn resource takes more than 5 steps", kWalkTooLarge,
                         third, 2)}));
  // 1 + 3 + 2 = 6 steps for the three pages: a limit equal to the cost is enough, and no budget
  // record appears.
  EXPECT_EQ(walk_with_step_limit_for_testing(doc, 6),
            (Records{rec(kBadFlateText, kPageContent, bad, 0)}));
}

struct Type3Case;
Document type3_doc(const Type3Case& c);

// The Type 3 judgement. Objects: 3 a form showing text, 4 an undecodable
// form, 5 an image, 6 a tiling pattern drawing /Fm2 (its resources bind
// /Fm2 to 3), 7 the glyph procedure, 8 its font, 9-10 page 1 and its
// content, 11-12 page 2 and its content.
struct Type3Case {
  std::string_view name;
  std::string_view glyph;
  std::string_view font_resources;
  // Resources of a page that does not use the font and draws nothing, to test how names bound
  // elsewhere in the document count.
  std::string_view page2_resources;
  // Stands before `expected`, so positional initialisers have to give it even when it is empty.
  // With kBadFlate the glyph procedure itself cannot be decoded.
  std::string_view glyph_dict = "";
  Records expected;
};

Document type3_doc(const Type3Case& c) {
  Fixture f;
  // The cases write numbers such as "3 0 R" literally, so each is pinned here; inserting an object
  // would otherwise silently point them at the wrong one.
  EXPECT_EQ(f.form("BT /F1 9 Tf (x) Tj ET"), 3);
  EXPECT_EQ(f.stream(fmt::format("{} {}", kFormDict, kBadFlate), kGarbage), 4);
  EXPECT_EQ(f.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8",
                     "x"),
            5);
  // Brings its own binding of /Fm2, so the text form is reached through the pattern even when the
  // font's resources do not name it.
  EXPECT_EQ(f.stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 9] /XStep 9 /YStep 9 "
                     "/Resources << /XObject << /Fm2 3 0 R >> >>",
                     "/Fm2 Do"),
            6);
  EXPECT_EQ(f.stream(c.glyph_dict, c.glyph), 7);
  EXPECT_EQ(f.add(type3_font(7, c.font_resources)), 8);
  // Becomes object 9 and refers ahead to its content, which the next call adds as object 10. Page
  // 2 and its content follow as 11 and 12 in the same way.
  f.page("/Contents 10 0 R /Resources << /Font << /T3 8 0 R >> >>");
  f.stream("", "BT /T3 12 Tf (a) Tj ET");
  f.page(fmt::format("/Contents 12 0 R /Resources << {} >>", c.page2_resources));
  f.stream("", "q Q");
  return f.load();
}

// Expected when the procedure has a text operator of its own; kShowsThrough is for text that only
// something it draws shows.
constexpr std::string_view kShows =
    "a Type 3 glyph procedure shows text; no reader extracts it and paint cannot remove it";
constexpr std::string_view kShowsThrough =
    "a Type 3 glyph procedure shows text through a form, pattern or soft mask it draws; no reader "
    "extracts it and paint cannot remove it";
constexpr std::string_view kMarks =
    "a Type 3 glyph procedure marks content with replacement text (/ActualText, /Alt or /E); no "
    "reader extracts it and paint cannot remove it";
constexpr std::string_view kUndecodable =
    "a Type 3 glyph procedure draws a form, pattern or soft mask that cannot be decoded";

TEST(ContentCheck, Type3GlyphJudgement) {
  // At most one text-class record is expected per glyph, and the cases fix which reason wins:
  // replacement text before text shown through a form, and that before an undecodable form. A name
  // counts with its bindings elsewhere too: /Fm1 is an image in the font's resources, but page 2
  // binds it to a text form, and the glyph is recorded. The glyph's record follows the form's even
  // though it carries page 0 and the form page 1, so glyphs are judged after the pages are walked.
  const std::vector<Type3Case> cases = {
      {"paths only", "1000 0 d0 0 0 m 9 9 l f", "", "", "", {}},
      {"an image only", "/Im Do", "/XObject << /Im 5 0 R >>", "", "", {}},
      {"Tj", "BT /F1 12 Tf (a) Tj ET", "", "", "", {rec(kShows, kType3CharProcText, 7, 0)}},
      {"the quote operator",
       "BT /F1 12 Tf (a) ' ET",
       "",
       "",
       "",
       {rec(kShows, kType3CharProcText, 7, 0)}},
      {"replacement text wins over a text form it draws",
       "/Span << /ActualText (a) >> BDC /Fm1 Do EMC",
       "/XObject << /Fm1 3 0 R >>",
       "",
       "",
       {rec(kMarks, kType3CharProcText, 7, 0)}},
      {"a name bound elsewhere to a text form",
       "/Fm1 Do",
       "/XObject << /Fm1 5 0 R >>",
       "/XObject << /Fm1 3 0 R >>",
       "",
       {rec(kShowsThrough, kType3CharProcText, 7, 0)}},
      {"a name bound only to an undecodable form",
       "/Fm1 Do",
       "",
       "/XObject << /Fm1 4 0 R >>",
       "",
       {rec(kBadFlateText, kFormXObject, 4, 1), rec(kUndecodable, kType3CharProcText, 7, 0)}},
      {"a pattern drawing a form that shows text",
       "/Pattern cs /P1 scn 0 0 9 9 re f",
       "/Pattern << /P1 6 0 R >>",
       "",
       "",
       {rec(kShowsThrough, kType3CharProcText, 7, 0)}},
      {"text beats undecodable for one name",
       "/Fm1 Do",
       "/XObject << /Fm1 3 0 R >>",
       "/XObject << /Fm1 4 0 R >>",
       "",
       {rec(kBadFlateText, kFormXObject, 4, 1), rec(kShowsThrough, kType3CharProcText, 7, 0)}},
      {"a soft mask group that shows text",
       "/G1 gs 0 0 9 9 re f",
       "/ExtGState << /G1 << /SMask << /S /Alpha /G 3 0 R >> >> >>",
       "",
       "",
       {rec(kShowsThrough, kType3CharProcText, 7, 0)}},
      {"an undecodable procedure fails only at the stream level",
       kGarbage,
       "",
       "",
       kBadFlate,
       {rec(kBadFlateText, kType3CharProc, 7, 0)}},
  };
  for (const Type3Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an additional record or a different order fails as well as a
    // missing one.
    EXPECT_EQ(walk(type3_doc(c)), c.expected);
  }
}

TEST(ContentCheck, ABudgetSpentInTheType3JudgementLeavesOnlyTheBudgetRecord) {
  // Page 1: page, content, join, font entry, glyph entry, glyph stream (6);
  // page 2: page, content, join (9); the glyph's summary: 1 KiB and 4
  // operations (14).
  const Document doc = type3_doc({"Tj", "BT /F1 12 Tf (a) Tj ET", "", "", "", {}});
  // 6 + 3 + 5 = 14: the four operations counted are BT, Tf, Tj and ET, and a limit of 14 is just
  // enough to reach the verdict.
  EXPECT_EQ(walk_with_step_limit_for_testing(doc, 14),
            (Records{rec(kShows, kType3CharProcText, 7, 0)}));
  // The budget record names the last page walked and the glyph's page.
  EXPECT_EQ(walk_with_step_limit_for_testing(doc, 13),
            (Records{rec("reading every drawn resource takes more than 13 steps", kWalkTooLarge, 11,
                         0)}));
}

TEST(ContentCheck, RefusalMessageListsEightAndCountsAll) {
  Records nine;
  // i / 3 puts three records on each page: 0 to 2 on page 0, 3 to 5 on page 1, 6 to 8 on page 2.
  for (int i = 0; i < 9; ++i)
    nine.push_back(rec(fmt::format("why {}", i), kFormXObject, 10 + i, i / 3));
  // Pages are printed from one, so index 0 reads page=1. The ninth record is counted at the start
  // but appears in the list only as "...".
  EXPECT_EQ(
      refusal_message(nine),
      "CONTENT_UNREADABLE: 9 drawn stream(s) cannot be decoded, so their text cannot be read or "
      "removed while a viewer that decodes them still shows it; refusing to redact (10 0 R "
      "class=form-xobject page=1: why 0; 11 0 R class=form-xobject page=1: why 1; 12 0 R "
      "class=form-xobject page=1: why 2; 13 0 R class=form-xobject page=2: why 3; 14 0 R "
      "class=form-xobject page=2: why 4; 15 0 R class=form-xobject page=2: why 5; 16 0 R "
      "class=form-xobject page=3: why 6; 17 0 R class=form-xobject page=3: why 7; ...)");
  // With exactly eight left, every record is listed and the ellipsis must be gone.
  nine.pop_back();
  EXPECT_TRUE(refusal_message(nine).ends_with("17 0 R class=form-xobject page=3: why 7)"));
}

TEST(ContentCheck, RefusalMessageExplanationFollowsEveryRecord) {
  // The widest of the three explanations, expected as soon as one record is about nesting or the
  // step budget, whatever the others are.
  constexpr std::string_view kNested =
      "cannot be read in full: they are nested or repeated past what the engine reads, cannot be "
      "decoded, or draw text inside a Type 3 font's glyphs, so a viewer can show text no engine "
      "pass "
      "has read";
  // Expected when a glyph text record is present but none about nesting or the budget.
  constexpr std::string_view kGlyphs =
      "cannot be read in full: they cannot be decoded, or they draw text inside a Type 3 font's "
      "glyphs, where no engine pass reads it and paint cannot remove it while a viewer still shows "
      "it";
  // Applies only if every record is a plain decoding failure; kType3CharProc belongs here, unlike
  // kType3CharProcText.
  constexpr std::string_view kDecode =
      "cannot be decoded, so their text cannot be read or removed while a viewer that decodes them "
      "still shows it";
  struct Case {
    std::vector<std::string_view> classes;
    std::string_view explanation;
  };
  // Each case mixes classes so that the strongest one has to decide, regardless of its position:
  // kNested over kGlyphs over kDecode.
  const std::vector<Case> cases = {
      {{kPageContent}, kDecode},
      {{kAnnotationAppearance, kType3CharProc, kPattern, kSmaskGroup}, kDecode},
      {{kPageContent, kType3CharProcText}, kGlyphs},
      {{kType3CharProcText, kNestingTooDeep}, kNested},
      // The budget record is ninth, not listed, and still decides.
      {{kPageContent, kPageContent, kPageContent, kPageContent, kPageContent, kPageContent,
        kPageContent, kType3CharProcText, kWalkTooLarge},
       kNested},
  };
  for (const Case& c : cases) {
    Records records;
    // Object and page are the same for all, since only the class may influence the explanation.
    for (std::string_view cls : c.classes) records.push_back(rec("x", cls, 1, 0));
    const std::string message = refusal_message(records);
    // Compares up to the opening bracket, leaving the list of records to the test above. The count
    // covers all records, nine in the last case.
    EXPECT_TRUE(message.starts_with(
        fmt::format("CONTENT_UNREADABLE: {} drawn stream(s) {}; refusing to redact (",
                    c.classes.size(), c.explanation)))
        << message;
  }
}

}  // namespace
}  // namespace velmora::pdf::contentcheck
