// Text blanking: the tokenizer, the checks that admit a page to the byte road,
// byte-exact blanking and emptying of built pages, the decoded road for what
// the byte road cannot reach, and the glyph boxes per operation. Removed
// values are checked in the saved file's bytes and in pdftotext's reading.
#include "pdf/text/textvis_blank.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::textvis {
namespace {

using testkit::PdfBuilder;

// The builder gives its first page object number 3; tests that call page_contents directly on a
// page_with document depend on it.
constexpr ObjectId kFirstPage{3, 0};

// A one-page document whose content is `streams`, one stream each, drawn in
// Helvetica as /F1 (compressed when asked).
Document page_with(const std::vector<std::string>& streams, bool compress = false) {
  PdfBuilder b;
  b.add_page().font("F1");
  // Each string becomes a content stream of its own, so a test decides where the page's content is
  // split.
  for (const std::string& s : streams) b.content(s, compress);
  return b.finish();
}

// The stored data of every content stream of page `index`, in order.
std::vector<std::string> stored_streams(const Document& doc, uint32_t index = 0) {
  auto pages = page_list(doc);
  std::vector<std::string> out;
  // An index past the last page, or a page list that cannot be read, gives an empty list, which no
  // comparison with expected streams will match.
  if (!pages || index >= pages->size()) return out;
  for (const ObjectId& id : page_contents(doc, (*pages)[index])) {
    const Object* o = doc.find(id);
    // The data is taken as stored, without decoding, so a compressed stream comes back compressed.
    // The marker keeps an entry for an object that is missing or no stream, and the positions stay
    // right.
    out.push_back(o != nullptr && o->is_stream() ? o->as_stream()->data : "<missing>");
  }
  return out;
}

std::string saved(const Document& doc) {
  auto written = write_document(doc);
  EXPECT_TRUE(written.has_value());
  // A failed write is recorded above and yields an empty string, because a helper that returns a
  // value cannot use a fatal ASSERT.
  return written ? written->bytes : std::string();
}

std::string pdftotext(const std::string& bytes) {
  const auto path = testkit::write_temp_file(bytes);
  // An independent reader decides what text the page still shows; the final "-" sends its output
  // to stdout, where the run captures it.
  const auto run =
      testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(path.string()) + " -");
  EXPECT_EQ(run.status, 0);
  return run.output;
}

int qpdf_status(const std::string& bytes) {
  return testkit::qpdf_check(testkit::write_temp_file(bytes));
}

const std::vector<std::string> kAnn = {"Ann"};

// ---- tokens, offsets, hex ----

TEST(BlankTokensTest, KindsAndSpans) {
  // The tricky parts are a nested pair of parentheses and an escaped one, neither of which ends
  // the string, and a comment whose "(" must not open one. The comment ends at the line break, so
  // `q` is a token again.
  const std::string bytes =
      "/F1 12 Tf (a(b)\\)c) Tj <41 6e> ' << /K [1 -.5 +2] >> true null false { } % note (\nq";
  auto tokens = tokenize_content(bytes);
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::pair<std::string, TokenKind>> got;
  // `end` lies one past the token's last byte, so the difference is its length; cutting the text
  // out of the input checks both ends of the span.
  for (const ContentToken& t : *tokens)
    got.emplace_back(bytes.substr(t.start, t.end - t.start), t.kind);
  using K = TokenKind;
  // Keywords such as true and null are operands, so they must not come out as operators, or the
  // operations of the page would be miscounted.
  const std::vector<std::pair<std::string, TokenKind>> want = {
      {"/F1", K::Other},   {"12", K::Other},    {"Tf", K::Operator}, {"(a(b)\\)c)", K::Literal},
      {"Tj", K::Operator}, {"<41 6e>", K::Hex}, {"'", K::Operator},  {"<<", K::Other},
      {"/K", K::Other},    {"[", K::Other},     {"1", K::Other},     {"-.5", K::Other},
      {"+2", K::Other},    {"]", K::Other},     {">>", K::Other},    {"true", K::Other},
      {"null", K::Other},  {"false", K::Other}, {"{", K::Other},     {"}", K::Other},
      {"q", K::Operator}};
  EXPECT_EQ(got, want);
}

TEST(BlankTokensTest, RefusedBytes) {
  // Strings left open, among them one whose only ")" is escaped, closers without an opener and a
  // non-hex digit are refused. Inline image operators are refused as well, even alone, because the
  // raw bytes after ID cannot be split into tokens.
  for (const char* bytes :
       {"(abc", "(a\\)", ") Tj", "a > b", "<41", "<", "<4G> Tj", "BI /W 1 ID x EI", "q ID", "EI"}) {
    auto tokens = tokenize_content(bytes);
    ASSERT_FALSE(tokens.has_value()) << bytes;
    EXPECT_EQ(tokens.error(), "tokens") << bytes;
  }
}

// Every start is found whatever byte opens the needle: letters of either case, bytes a case bit
// away from a letter ('@' and '`', '[' and '{', 0xC1 and 0xE1), NUL, and starts at either end.
TEST(BlankTokensTest, FindAllAgreesWithAComparisonAtEveryStart) {
  // A plain comparison at each position serves as the reference, simple enough to be checked by
  // eye.
  const auto every_start = [](std::string_view hay, std::string_view needle) {
    std::vector<size_t> out;
    // Without this an empty needle would match at each position, while find_all_ci finds it
    // nowhere.
    if (needle.empty() || needle.size() > hay.size()) return out;
    for (size_t at = 0; at + needle.size() <= hay.size(); ++at) {
      bool same = true;
      for (size_t k = 0; k < needle.size() && same; ++k) {
        // Just the 26 ASCII capitals are folded; setting the case bit on any byte would wrongly
        // make "@" equal to "`".
        const auto fold = [](char c) {
          return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        };
        same = fold(hay[at + k]) == fold(needle[k]);
      }
      if (same) out.push_back(at);
    }
    return out;
  };
  // "@" and "`" differ by the case bit alone, so a careless fold would also report the start at 1.
  EXPECT_EQ(find_all_ci("x@b`b", "`B"), (std::vector<size_t>{3}));
  EXPECT_EQ(find_all_ci("[a{a", "{A"), (std::vector<size_t>{2}));
  EXPECT_EQ(find_all_ci("\xC1\xE1z", "\xE1Z"), (std::vector<size_t>{1}));
  EXPECT_EQ(find_all_ci("abAB", "ab"), (std::vector<size_t>{0, 2}));
  // The explicit lengths keep the NUL bytes, at which a plain C string would end.
  EXPECT_EQ(find_all_ci(std::string("a\0b\0", 4), std::string("\0", 1)), (std::vector<size_t>{1, 3}));
  // The 12 bytes include a NUL, hence the explicit length. A small alphabet of lookalikes makes
  // matches and near misses frequent.
  const std::string alphabet("aAbB@`[{\xC1\xE1\0 ", 12);
  // A fixed seed gives the same inputs on each run, so a round number in a failure message is
  // enough to reproduce it.
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245U + 12345U;
    // The upper half is used because the low bits of such a generator repeat after a short period.
    return state >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    // The haystack has 0 to 23 bytes and the needle 1 to 3, so an empty haystack and a needle
    // longer than it occur too.
    std::string hay(next() % 24, ' ');
    for (char& c : hay) c = alphabet[next() % alphabet.size()];
    std::string needle(1 + next() % 3, ' ');
    for (char& c : needle) c = alphabet[next() % alphabet.size()];
    ASSERT_EQ(find_all_ci(hay, needle), every_start(hay, needle)) << round;
  }
}

TEST(BlankTokensTest, FindAllAndHex) {
  // The search reports overlapping starts; leaving out overlaps is up to the blanking, which turns
  // "aaa" into "__a" for the needle "aa".
  EXPECT_EQ(find_all_ci("aaa", "aa"), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(find_all_ci("xAnN aNn", "ann"), (std::vector<size_t>{1, 5}));
  EXPECT_EQ(find_all_ci("a[b", "A[B"), (std::vector<size_t>{0}));
  EXPECT_EQ(find_all_ci("\xC4nn", "\xE4nn"), std::vector<size_t>{});  // only ASCII letters fold
  EXPECT_TRUE(find_all_ci("abc", "").empty());
  EXPECT_TRUE(find_all_ci("ab", "abc").empty());
  // The literal is split because a following "A" would be read as one more digit of the \xff
  // escape; the length 4 keeps the leading NUL.
  EXPECT_EQ(hex_of(std::string("\x00\xff"
                               "A_",
                               4)),
            "00ff415f");
  EXPECT_EQ(hex_of(""), "");
}

TEST(BlankTokensTest, StringsMutReachesOperandsAndArrayElementsOnly) {
  std::vector<Object> operands = {Object(int64_t{1}), Object(String{"a", false}),
                                  Object(Array{Object(String{"b", true}), Object(int64_t{-20}),
                                               Object(Array{Object(String{"nested", false})})})};
  // The result points into `operands`, so the vector and its arrays must not be resized while the
  // pointers are in use.
  std::vector<String*> strings = strings_mut(operands);
  // The string in the inner array is not reached: strings are collected from the operands and from
  // one level of array, as in a TJ.
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0]->bytes, "a");
  EXPECT_EQ(strings[1]->bytes, "b");
  // Writing through the pointer must change the operand itself, since the blanking edits strings
  // this way.
  strings[1]->bytes = "B";
  EXPECT_EQ(operands[2].as_array()->at(0).as_string()->bytes, "B");
}

// ---- page parts ----

TEST(BlankPartsTest, StreamsNumberTheirOperatorsAcrossThePage) {
  Document doc = page_with({"BT /F1 12 Tf", "72 700 Td (Ann) Tj", "ET"}, true);
  auto parts = page_parts(doc, 0);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  ASSERT_EQ(parts->size(), 3u);
  // BT and Tf are operations 0 and 1, Td and Tj are 2 and 3, so the third stream starts at 4.
  // Operation sets use this page-wide numbering and not a position within one stream.
  EXPECT_EQ((*parts)[0].first_op, 0u);
  EXPECT_EQ((*parts)[1].first_op, 2u);
  EXPECT_EQ((*parts)[2].first_op, 4u);
  EXPECT_EQ((*parts)[1].bytes, "72 700 Td (Ann) Tj");  // decoded from Flate
  EXPECT_EQ((*parts)[1].tokens.size(), 5u);
}

TEST(BlankPartsTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(PdfBuilder&)> setup;
    std::string_view label;
  };
  // A stream used in a second place is refused, because overwriting its bytes would change that
  // place too. The last case splits into tokens without trouble but has an operator inside an
  // array, so it fails one step later, at decoding.
  const std::vector<Case> cases = {
      {"inline image",
       [](PdfBuilder& b) { b.content("q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q"); }, "tokens"},
      {"listed twice",
       [](PdfBuilder& b) {
         b.content("(Ann) Tj");
         const Object ref = *b.page_dict().get("Contents");
         b.page_dict().set("Contents", Object(Array{ref, ref}));
       },
       "shared-content"},
      {"shared by two pages",
       [](PdfBuilder& b) {
         b.content("(Ann) Tj");
         const Object ref = *b.page_dict().get("Contents");
         b.add_page().page_dict().set("Contents", ref);
       },
       "shared-content"},
      {"referenced from elsewhere",
       [](PdfBuilder& b) {
         b.content("(Ann) Tj");
         b.catalog().set("Extra", *b.page_dict().get("Contents"));
       },
       "shared-content"},
      {"stream that does not decode",
       [](PdfBuilder& b) {
         Dictionary dict;
         dict.set("Filter", Object(Name{"NoSuchDecode"}));
         const ObjectId id = b.add_object(Object(Stream{std::move(dict), "(Ann) Tj"}));
         b.page_dict().set("Contents", Object(id));
       },
       "contents"},
      {"stream held in the page itself",
       [](PdfBuilder& b) {
         b.page_dict().set("Contents", Object(Stream{Dictionary{}, "(Ann) Tj"}));
       },
       "contents-shape"},
      {"content that does not decode", [](PdfBuilder& b) { b.content("q [(a) Tj] TJ Q"); },
       "decode"},
  };
  for (const Case& c : cases) {
    // A fresh builder for each case, so that no setup can leave its changes behind for the next
    // one.
    PdfBuilder b;
    b.add_page();
    c.setup(b);
    Document doc = b.finish();
    auto parts = page_parts(doc, 0);
    ASSERT_FALSE(parts.has_value()) << c.name;
    EXPECT_EQ(parts.error(), c.label) << c.name;
  }
  // An index past the last page has its own label, apart from those for content that is refused.
  Document doc = page_with({"(Ann) Tj"});
  EXPECT_EQ(page_parts(doc, 1).error(), "page");
}

TEST(BlankPartsTest, PageWithoutContentHasNoParts) {
  PdfBuilder b;
  b.add_page();
  Document doc = b.finish();
  auto parts = page_parts(doc, 0);
  // A page without /Contents is a valid page with nothing to do: no parts and a count of 0, not an
  // error.
  ASSERT_TRUE(parts.has_value());
  EXPECT_TRUE(parts->empty());
  EXPECT_EQ(blank_in_page(doc, 0, std::nullopt, kAnn, '_'), BlankResult(0));
}

// ---- byte road ----

TEST(BlankBytesTest, OverwritesTheValueAndNothingElse) {
  // The comment holds the value as well. Comments are not tokens, so it must come through
  // unchanged.
  const std::string content = "BT /F1 24 Tf 72 700 Td  % a comment (Ann)\n(Ann Lee) Tj ET";
  Document doc = page_with({content}, true);
  auto count = blank_in_page(doc, 0, std::nullopt, kAnn, '_');
  ASSERT_EQ(count, BlankResult(1));
  std::string want = content;
  // The search includes " Lee" and therefore passes over the "(Ann)" in the comment; 9 is the
  // length of "(Ann Lee)".
  want.replace(want.find("(Ann Lee)"), 9, "(___ Lee)");
  ASSERT_EQ(stored_streams(doc), std::vector<std::string>{want});
  // The stream is stored unfiltered now, with its true length.
  const Stream& stream = *doc.find(page_contents(doc, kFirstPage).at(0))->as_stream();
  EXPECT_FALSE(stream.dict.contains("Filter"));
  EXPECT_EQ(*stream.dict.get("Length")->as_int(), static_cast<int64_t>(want.size()));

  const std::string bytes = saved(doc);
  // Searching for "Ann" alone would hit the comment, which is still in the file.
  EXPECT_EQ(bytes.find("Ann Lee"), std::string::npos);
  EXPECT_NE(bytes.find("(___ Lee) Tj"), std::string::npos);
  const std::string text = pdftotext(bytes);
  EXPECT_EQ(text.find("Ann"), std::string::npos) << text;
  EXPECT_NE(text.find("Lee"), std::string::npos) << text;
  EXPECT_EQ(qpdf_status(bytes), 0);
}

struct BytesCase {
  const char* name;
  std::string content;
  std::vector<std::string> needles;
  // nullopt admits the whole page, while an empty set admits no operation at all.
  std::optional<OpSet> ops;
  std::string want;  // the stream afterwards
  // Counts overwritten occurrences and not strings or operations: "(Ann Lee)" with two needles
  // gives 2.
  uint64_t count;
};

TEST(BlankBytesTest, CasesOfTheByteRoad) {
  // Hex is matched on whole bytes: in <0416E6E0> the digits 416E6E start at an odd position, so
  // the string does not contain "Ann". Operands that no operator follows belong to no operation
  // and stay. Replacements have the needle's length, so offsets in the stream do not move.
  const std::vector<BytesCase> cases = {
      {"exact case only", "(ann Lee) Tj", kAnn, std::nullopt, "(ann Lee) Tj", 0},
      {"hex", "<416E6E> Tj", kAnn, std::nullopt, "<5f5f5f> Tj", 1},
      {"hex after a byte", "<00416e6e> Tj", kAnn, std::nullopt, "<005f5f5f> Tj", 1},
      {"hex after white space", "<20 416E6E> Tj", kAnn, std::nullopt, "<20 416E6E> Tj", 0},
      {"hex off a byte boundary", "<0416E6E0> Tj", kAnn, std::nullopt, "<0416E6E0> Tj", 0},
      {"marked-content property", "/Span <</ActualText (Ann)>> BDC (x) Tj EMC", kAnn, std::nullopt,
       "/Span <</ActualText (___)>> BDC (x) Tj EMC", 1},
      {"only the chosen operation", "(Ann) Tj (Ann) Tj", kAnn, OpSet{1}, "(Ann) Tj (___) Tj", 1},
      {"chosen marked-content operator", "/Span <</ActualText (Ann)>> BDC (Ann) Tj EMC", kAnn,
       OpSet{0}, "/Span <</ActualText (___)>> BDC (Ann) Tj EMC", 1},
      {"empty operation set", "(Ann) Tj", kAnn, OpSet{}, "(Ann) Tj", 0},
      {"no needles", "(Ann) Tj", {}, std::nullopt, "(Ann) Tj", 0},
      {"TJ elements", "[(Ann) -20 <416e6e>] TJ", kAnn, std::nullopt, "[(___) -20 <5f5f5f>] TJ", 2},
      {"occurrences do not overlap", "(aaa) Tj", {"aa"}, std::nullopt, "(__a) Tj", 1},
      {"several needles", "(Ann Lee) Tj", {"Ann", "Lee"}, std::nullopt, "(___ ___) Tj", 2},
      // Overwriting these would change what the string reads as, or where it ends.
      {"octal escape", "(A\\156n) Tj", kAnn, std::nullopt, "(A\\156n) Tj", 0},
      {"escaped letter", "(\\nn) Tj", {"nn"}, std::nullopt, "(\\nn) Tj", 0},
      {"enclosing parenthesis", "(Ann) Tj", {"(Ann"}, std::nullopt, "(Ann) Tj", 0},
      {"nested parenthesis", "(x(Ann)) Tj", {"(Ann)"}, std::nullopt, "(x(Ann)) Tj", 0},
      {"escaped backslash", "(a\\\\b) Tj", {"\\b"}, std::nullopt, "(a\\\\b) Tj", 0},
      {"raw line end", "(a\r\nb) Tj", {"\nb"}, std::nullopt, "(a\r\nb) Tj", 0},
      {"text after an escape", "(\\(Ann) Tj", kAnn, std::nullopt, "(\\(___) Tj", 1},
      {"operands without operator", "(x) Tj (Ann)", kAnn, std::nullopt, "(x) Tj (Ann)", 0},
  };
  for (const BytesCase& c : cases) {
    Document doc = page_with({c.content});
    // The single call serves all cases, including those that leave the stream as it was: there the
    // count is 0 and no error is raised.
    auto count = blank_in_page(doc, 0, c.ops, c.needles, '_');
    ASSERT_TRUE(count.has_value()) << c.name << ": " << count.error();
    EXPECT_EQ(*count, c.count) << c.name;
    EXPECT_EQ(stored_streams(doc), std::vector<std::string>{c.want}) << c.name;
  }
}

TEST(BlankBytesTest, FillBytesThatWouldBreakALiteralAreNotWritten) {
  // Inside a literal these bytes would open or close a parenthesis, start an escape or be read as
  // a line end, so the literal is left alone. In hex they are harmless digits: "(" becomes 282828.
  // That is why the count is 1 and not 2.
  for (char fill : {'(', ')', '\\', '\r'}) {
    Document doc = page_with({"(Ann) Tj <416e6e> Tj"});
    EXPECT_EQ(blank_in_page(doc, 0, std::nullopt, kAnn, fill), BlankResult(1));
    EXPECT_EQ(stored_streams(doc)[0], "(Ann) Tj <" + hex_of(std::string(3, fill)) + "> Tj");
  }
}

TEST(BlankBytesTest, OnlyChangedStreamsAreWritten) {
  Document doc = page_with({"BT /F1 12 Tf 72 700 Td", "(Ann) Tj", "ET"}, true);
  // A full copy of the document, against which the objects are compared once the blanking has
  // changed `doc`.
  const Document before = doc;
  ASSERT_EQ(blank_in_page(doc, 0, std::nullopt, kAnn, ' '), BlankResult(1));
  const std::vector<ObjectId> ids = page_contents(doc, kFirstPage);
  ASSERT_EQ(ids.size(), 3u);
  // Comparing whole objects covers the dictionary as well as the data, so a stream that was
  // decompressed and written back would be noticed.
  EXPECT_EQ(doc.objects.at(ids[0]), before.objects.at(ids[0]));  // still compressed, untouched
  EXPECT_EQ(doc.objects.at(ids[2]), before.objects.at(ids[2]));
  EXPECT_EQ(doc.objects.at(ids[1]).as_stream()->data, "(   ) Tj");
}

// ---- what the byte road cannot reach ----

struct ResidueCase {
  const char* name;
  std::vector<std::string> streams;
  // Occurrences removed by both roads together. Each case leaves exactly one to the decoded road,
  // so the byte road alone must report one less.
  uint64_t any_count;
};

// A value split between TJ elements, written with escapes or after white
// space in a hexadecimal string is invisible to the byte road (0, nothing
// written); the decoded road must find it and the page must no longer show it.
TEST(BlankResidueTest, TheDecodedRoadRemovesWhatTheByteRoadMisses) {
  // In the last case the byte road can blank the first string, but the second value is spread over
  // two TJ elements. In the one before it, the array opens in one stream and its operator stands
  // in the next, so neither stream alone holds the operation.
  const std::vector<ResidueCase> cases = {
      {"split TJ", {"BT /F1 24 Tf 72 700 Td [(An) -20 (n Lee)] TJ ET"}, 1},
      {"split in three", {"BT /F1 24 Tf 72 700 Td [(A) (n) 5 (n Lee)] TJ ET"}, 1},
      {"octal escape", {"BT /F1 24 Tf 72 700 Td (A\\156n Lee) Tj ET"}, 1},
      {"hex with white space", {"BT /F1 24 Tf 72 700 Td <41 6E6E 204C6565> Tj ET"}, 1},
      // Each stream's operands are read up to its own operators only.
      {"operands and operator in two streams", {"BT /F1 24 Tf 72 700 Td [(Ann Lee)", "] TJ ET"}, 1},
      {"byte road and decoded road", {"BT /F1 24 Tf 72 700 Td (Ann ) Tj [(A) (nn Lee)] TJ ET"}, 2},
  };
  for (const ResidueCase& c : cases) {
    Document doc = page_with(c.streams, true);
    const std::string text_before = pdftotext(saved(doc));
    // Makes sure the reader shows the value to begin with; otherwise its absence later would prove
    // nothing.
    ASSERT_NE(text_before.find("Ann"), std::string::npos) << c.name << ": " << text_before;

    // The byte road is tried on a copy, so that the combined call below starts from the untouched
    // page.
    Document byte_only = doc;
    const auto byte_count = blank_in_page(byte_only, 0, std::nullopt, kAnn, ' ');
    ASSERT_TRUE(byte_count.has_value()) << c.name;
    EXPECT_EQ(*byte_count, c.any_count - 1) << c.name;

    auto count = blank_in_page_any(doc, 0, std::nullopt, kAnn, ' ');
    ASSERT_EQ(count, BlankResult(c.any_count)) << c.name;
    const std::string bytes = saved(doc);
    const std::string text = pdftotext(bytes);
    EXPECT_EQ(text.find("Ann"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("Lee"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(qpdf_status(bytes), 0) << c.name;
    // The page now draws one new stream of the rewritten operations.
    const std::vector<ObjectId> ids = page_contents(doc, kFirstPage);
    ASSERT_EQ(ids.size(), 1u) << c.name;
    // The byte road adds no objects, so its copy still has the original highest number, and the
    // rewritten content must be the very next object.
    EXPECT_EQ(ids[0].num, byte_only.max_object_number() + 1) << c.name;
  }
}

TEST(BlankResidueTest, NothingLeftMeansNoRewrite) {
  Document doc = page_with({"BT /F1 24 Tf 72 700 Td (Ann Lee) Tj ET"});
  const ObjectId before = page_contents(doc, kFirstPage).at(0);
  // The byte road does the whole job here, so the page keeps its stream object and no rewritten
  // one is made.
  EXPECT_EQ(blank_in_page_any(doc, 0, std::nullopt, kAnn, '_'), BlankResult(1));
  EXPECT_EQ(page_contents(doc, kFirstPage), std::vector<ObjectId>{before});
  // The value is gone, so a second call finds nothing and must leave the page as it is.
  EXPECT_EQ(blank_in_page_any(doc, 0, std::nullopt, kAnn, '_'), BlankResult(0));
  EXPECT_EQ(page_contents(doc, kFirstPage), std::vector<ObjectId>{before});
}

TEST(BlankResidueTest, RefusedPagesAreRewrittenFromOperations) {
  // The inline image refuses the byte road; the rewrite keeps it byte for byte.
  const std::string image = "BI /W 2 /H 1 /BPC 8 /CS /G ID \x10\x20 EI";
  Document doc = page_with({"q 10 0 0 10 50 50 cm " + image +
                            " Q BT /F1 24 Tf 72 700 Td [(An) (n Lee)] TJ (Ann) Tj ET"});
  EXPECT_EQ(blank_in_page(doc, 0, std::nullopt, kAnn, '_').error(), "tokens");
  // Only the chosen operation (index 7, the TJ) is blanked.
  ASSERT_EQ(blank_in_page_any(doc, 0, OpSet{7}, kAnn, '_'), BlankResult(1));
  const std::string stored = stored_streams(doc).at(0);
  EXPECT_NE(stored.find(image), std::string::npos) << stored;
  auto ops = decode_content_hardened(stored);
  ASSERT_TRUE(ops.has_value());
  ASSERT_EQ(ops->size(), 10u);
  // The value runs across two elements, and each keeps its length: "An" becomes "__" and "n Lee"
  // becomes "_ Lee".
  EXPECT_EQ((*ops)[7].operands,
            (std::vector<Object>{
                Object(Array{Object(String{"__", false}), Object(String{"_ Lee", false})})}));
  // This string holds the value too but belongs to operation 8, which was not chosen.
  EXPECT_EQ((*ops)[8].operands, (std::vector<Object>{Object(String{"Ann", false})}));
  EXPECT_EQ(qpdf_status(saved(doc)), 0);

  Document missing = page_with({"(Ann) Tj"});
  // A page that does not exist stays an error here; the fallback is for pages the byte road
  // refuses, not for bad indexes.
  EXPECT_EQ(blank_in_page_any(missing, 3, std::nullopt, kAnn, '_').error(), "page");
}

// ---- emptying ----

TEST(EmptyOpsTest, EmptiesStringsAndDoInPlace) {
  struct Case {
    const char* name;
    std::string content;
    OpSet ops;
    std::string want;
    uint64_t count;
  };
  // The count is of operations: a TJ with two strings gives 1, and so does a show operator with no
  // string. Strings shrink to "()", hex ones too, while numbers stay. A Do goes together with its
  // operand, "/Im0 Do" leaving 7 spaces, so the bytes after it do not move.
  const std::vector<Case> cases = {
      {"TJ", "[(A) (nn) -120] TJ", {0}, "[() () -120] TJ", 1},
      {"Do", "q /Im0 Do Q", {1}, "q " + std::string(7, ' ') + " Q", 1},
      {"Do without operand", "q Do Q", {1}, "q    Q", 1},
      {"quote operators", "1 2 (a) \" <41> ' (b) Tj", {0, 1}, "1 2 () \" () ' (b) Tj", 2},
      {"show without string", "Tj (b) Tj", {0}, "Tj (b) Tj", 1},
      {"other operators untouched", "/F1 12 Tf (a) Tj", {0}, "/F1 12 Tf (a) Tj", 0},
      {"empty set", "(a) Tj", {}, "(a) Tj", 0},
  };
  for (const Case& c : cases) {
    Document doc = page_with({c.content});
    auto count = empty_ops(doc, 0, c.ops);
    ASSERT_TRUE(count.has_value()) << c.name << ": " << count.error();
    EXPECT_EQ(*count, c.count) << c.name;
    EXPECT_EQ(stored_streams(doc), std::vector<std::string>{c.want}) << c.name;
  }
}

TEST(EmptyOpsTest, FallbackRewritesARefusedPage) {
  PdfBuilder b;
  b.add_page().font("F1").image("Im0", 1, 1, std::string(1, '\x80'));
  b.content(
      "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q q 20 0 0 20 100 100 cm /Im0 Do Q "
      "BT /F1 24 Tf 72 700 Td (Ann Lee) Tj ET");
  Document doc = b.finish();
  // The image is one operation, which puts Do at 5 and Tj at 10. The byte road refuses the page
  // because of the inline image, whichever operations are chosen.
  EXPECT_EQ(empty_ops(doc, 0, {5, 10}).error(), "tokens");
  ASSERT_EQ(empty_ops_any(doc, 0, {5, 10}), BlankResult(2));
  const std::string stored = stored_streams(doc).at(0);
  EXPECT_EQ(stored.find("Do"), std::string::npos) << stored;
  EXPECT_NE(stored.find("() Tj"), std::string::npos) << stored;
  // The rewrite has to carry over the inline image's raw byte unchanged.
  EXPECT_NE(stored.find("ID \x80 EI"), std::string::npos) << stored;
  const std::string bytes = saved(doc);
  EXPECT_EQ(pdftotext(bytes).find("Ann"), std::string::npos);
  EXPECT_EQ(qpdf_status(bytes), 0);
  // Nothing chosen that can be emptied: nothing written.
  Document again = page_with({"q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q"});
  const Document again_before = again;
  // Operation 0 is `q`, which has nothing to empty, and 7 lies past the last operation; neither is
  // an error.
  EXPECT_EQ(empty_ops_any(again, 0, {0, 7}), BlankResult(0));
  EXPECT_EQ(again.objects, again_before.objects);
}

// ---- page queries ----

TEST(BlankQueriesTest, PageContentAndStreamIds) {
  PdfBuilder b;
  b.add_page().content("q", true).content("Q");
  b.add_page();
  b.add_page().content("(x) Tj");
  // The stream added just above loses its only reference from the page, so it must not show up
  // among the content streams either.
  b.page_dict().set("Contents", Object(ObjectId{999, 0}));  // dangling: draws nothing
  b.add_page().content("(y) Tj");
  Document doc = b.finish();
  auto content = page_content(doc, 0);
  ASSERT_TRUE(content.has_value());
  // A line break follows each stream, so the last token of one and the first of the next cannot
  // run together.
  EXPECT_EQ(*content, "q\nQ\n");
  EXPECT_EQ(page_content(doc, 9).error().text(), "page index 9 out of range (page count = 4)");

  auto pages = page_list(doc);
  ASSERT_TRUE(pages.has_value());
  std::set<ObjectId> want;
  for (const ObjectId& page : *pages) {
    for (const ObjectId& id : page_contents(doc, page)) {
      // The dangling id is left out here, as it must be in the result: it names no stream object.
      if (doc.find(id) != nullptr) want.insert(id);
    }
  }
  // Two streams of the first page and one of the last; this keeps the comparison below from
  // passing on an empty set.
  EXPECT_EQ(want.size(), 3u);
  EXPECT_EQ(content_stream_ids(doc), want);
}

TEST(BlankQueriesTest, GlyphBoxesLeaveOutWhiteSpace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto ch = [](char32_t c, uint64_t op, stext::Quad quad) {
    stext::StChar out;
    out.ch = c;
    out.op_index = op;
    out.quad = quad;
    return out;
  };
  const stext::Quad box{{10, 20}, {16, 20}, {10, 32}, {16, 32}};
  // Corners that are not a number are passed over: x is taken from 30, 36 and 30, y from 20, 32
  // and 32, which gives the box [30 20 36 32].
  const stext::Quad with_nan{{30, nan}, {36, 20}, {30, 32}, {nan, 32}};
  PageTextVis vis;
  stext::StLine line;
  // White space covers the no-break space and the ideographic space as well as the plain one,
  // although all of them come with a box.
  line.chars = {ch(U'A', 4, box), ch(U' ', 4, box), ch(U'\u00A0', 4, box), ch(U'\u3000', 7, box),
                ch(U'b', 7, with_nan)};
  stext::StChar synthetic = ch(U' ', 9, box);
  // Operation 9 has nothing but this space, so it must get no entry at all, not an empty list.
  synthetic.synthetic = true;
  line.chars.push_back(synthetic);
  stext::StLine second;
  second.chars = {ch(U'c', 4, box)};
  vis.stext.blocks = {stext::StBlock{{line}}, stext::StBlock{{second}}};
  const auto boxes = op_glyph_boxes(vis);
  // The two boxes of operation 4 come from different blocks: the boxes are gathered over the whole
  // page.
  const std::map<uint64_t, std::vector<Rect>> want = {
      {4, {Rect{10, 20, 16, 32}, Rect{10, 20, 16, 32}}},
      {7, {Rect{30, 20, 36, 32}}},
  };
  EXPECT_EQ(boxes, want);
}

// The boxes of a walked page sit under the index of the operation that drew
// them, which is the index blanking and emptying take.
TEST(BlankQueriesTest, GlyphBoxesOfAWalkedPageNameTheDrawingOperation) {
  Document doc = page_with({"BT /F1 24 Tf 72 700 Td (Ab c) Tj 0 -40 Td [(d) -300 (e)] TJ ET"});
  auto vis = page_text_vis(doc, 0);
  ASSERT_TRUE(vis.has_value()) << vis.error().text();
  const auto boxes = op_glyph_boxes(*vis);
  ASSERT_EQ(boxes.size(), 2u);
  ASSERT_EQ(boxes.count(3), 1u);
  ASSERT_EQ(boxes.count(5), 1u);
  // "Ab c" has three visible glyphs and the TJ has two; neither the space nor the -300 gets a box.
  EXPECT_EQ(boxes.at(3).size(), 3u);
  EXPECT_EQ(boxes.at(5).size(), 2u);
  const Rect& a = boxes.at(3).front();
  // The text starts at x 72; the tolerance leaves room for how the reader places the glyph's edge.
  EXPECT_NEAR(a.x0, 72, 0.5);
  EXPECT_LT(a.y0, 92);  // the baseline at 792 - 700 in the canonical frame
  EXPECT_GT(a.y1, 85);
  // The second line is 40 units lower, which is a larger y in a frame that runs downwards; 30
  // leaves some margin.
  EXPECT_GT(boxes.at(5).front().y0, a.y0 + 30);
  // Emptying exactly those operations takes the text off the page.
  ASSERT_EQ(empty_ops(doc, 0, {3, 5}), BlankResult(2));
  // pdftotext still writes line breaks and a form feed for a page without text, so these are
  // allowed and nothing else is.
  EXPECT_EQ(pdftotext(saved(doc)).find_first_not_of(" \n\f"), std::string::npos);
}

}  // namespace
}  // namespace velmora::pdf::textvis
