// Object parsing: direct objects and references, indirect objects with
// streams and their /Length recovery, and hostile inputs that must end in
// the exact error kind without exhausting the stack.
#include "pdf/objmodel/parser.h"

#include <string>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_template.h"

namespace velmora::pdf {
namespace {

using testkit::dict_of;

// A failed parse is recorded with EXPECT, not ASSERT, and a default Object comes back, so the
// caller's own comparison still runs. The final position is dropped, so text left over after the
// value goes unnoticed here; tests that care about where parsing stops call parse_object
// themselves.
Object parse_ok(std::string_view text) {
  size_t pos = 0;
  auto v = parse_object(text, pos);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
  return v ? *v : Object{};
}

// Mirror of parse_ok for text that must be refused. If the text parses after all, the failure is
// recorded and a default ObjError is returned, which lets a table loop go on to its next case.
ObjError parse_err(std::string_view text) {
  size_t pos = 0;
  auto v = parse_object(text, pos);
  EXPECT_FALSE(v.has_value()) << text;
  return v ? ObjError{} : v.error();
}

TEST(ParserTest, DirectObjects) {
  EXPECT_EQ(parse_ok("null"), Object(Null{}));
  EXPECT_EQ(parse_ok(" true"), Object(true));
  EXPECT_EQ(parse_ok("%c\nfalse"), Object(false));
  EXPECT_EQ(parse_ok("-12"), Object(int64_t{-12}));
  EXPECT_EQ(parse_ok("1.5"), Object(1.5F));
  EXPECT_EQ(parse_ok("/Type"), Object(Name{"Type"}));
  EXPECT_EQ(parse_ok("(s)"), Object(String{"s", false}));
  // Hex 73 is the byte for 's', so both string forms hold the same content and the flag alone
  // records that this one was written in hex.
  EXPECT_EQ(parse_ok("<73>"), Object(String{"s", true}));
  EXPECT_EQ(parse_ok("12 0 R"), Object(ObjectId{12, 0}));
  EXPECT_EQ(parse_ok("[1 2 R]"), Object(Array{Object(ObjectId{1, 2})}));
}

TEST(ParserTest, ArraysDictionariesAndReferences) {
  // The sample packs tokens without spaces, as in "R/N<</K", so delimiters alone must end them.
  // The 2 is followed by a string and stays an integer, while "3 4 R" folds three tokens into one
  // element.
  Object a = parse_ok("[1 0 R 2 (x) 3 4 R/N<</K 5 0 R>>[]]");
  Array want{Object(ObjectId{1, 0}), Object(2),          Object(String{"x", false}),
             Object(ObjectId{3, 4}), Object(Name{"N"}), Object(dict_of({{"K", Object(ObjectId{5, 0})}})),
             Object(Array{})};
  EXPECT_EQ(a, Object(want));

  // "1 2" not followed by R stays two integers, and pos stops after the value.
  std::string text = "[1 2] 3 0 R";
  size_t pos = 0;
  auto v = parse_object(text, pos);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, Object(Array{Object(1), Object(2)}));
  // "[1 2]" takes 5 bytes, so pos rests on the space. The second call has to skip that space
  // itself, then reads "3 0 R" to the end at 11.
  EXPECT_EQ(pos, 5U);
  v = parse_object(text, pos);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, Object(ObjectId{3, 0}));
  EXPECT_EQ(pos, text.size());

  // A lone integer at the end, and an integer followed by one more.
  text = "7 8";
  pos = 0;
  EXPECT_EQ(*parse_object(text, pos), Object(7));
  // Telling an integer from a reference means looking past the 7 at the 8. The position must come
  // back to just after the 7, or the next call would lose the 8.
  EXPECT_EQ(pos, 1U);

  // Dictionary order is file order; a repeated key keeps its first place
  // and takes the last value.
  ParseNotes notes;
  pos = 0;
  text = "<</B 1/A 2/B 3>>";
  auto d = parse_object(text, pos, &notes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, Object(dict_of({{"B", Object(3)}, {"A", Object(2)}})));
  EXPECT_EQ(notes.duplicate_keys, 1U);
}

TEST(ParserTest, ContentOptionsDisableReferences) {
  Lexer lexer("1 0 R");
  auto first = lexer.next();
  ASSERT_TRUE(first.has_value());
  ParseOptions options;
  options.allow_references = false;
  // The caller reads the first token and hands it over, so parse_value starts from a lexer already
  // past it. With references off, the 1 is complete by itself and the lexer must still stand at
  // offset 1, leaving "0 R" to be read as separate tokens.
  auto v = parse_value(lexer, *first, options);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, Object(1));
  EXPECT_EQ(lexer.pos(), 1U);
}

TEST(ParserTest, SyntaxErrors) {
  struct Case {
    std::string_view text;
    ObjErrorKind kind;
    std::string_view message;
  };
  // Messages are compared in full, so rewording one in the parser breaks its row. Malformed text
  // gives kSyntax, while well-formed numbers that are too big give kLimit: 65536 is one past the
  // largest 16-bit generation. In "[(abc]" the bracket is swallowed by the open string, so the
  // string is reported and not the array.
  const Case cases[] = {
      {"", ObjErrorKind::kSyntax, "expected an object, found end of data"},
      {"[1 2", ObjErrorKind::kSyntax, "unexpected end of data in object"},
      {"<</A 1", ObjErrorKind::kSyntax, "unexpected end of data in object"},
      {"<</A>>", ObjErrorKind::kSyntax, "dictionary key /A has no value"},
      {"<<1 2>>", ObjErrorKind::kSyntax, "dictionary key is not a name"},
      {"[1>>", ObjErrorKind::kSyntax, "unexpected '>>'"},
      {"]", ObjErrorKind::kSyntax, "unexpected ']'"},
      {"[endobj]", ObjErrorKind::kSyntax, "unexpected keyword 'endobj'"},
      {"R", ObjErrorKind::kSyntax, "unexpected keyword 'R'"},
      {"{1}", ObjErrorKind::kSyntax, "unexpected '{'"},
      {"[(abc]", ObjErrorKind::kSyntax, "unterminated literal string"},
      {"-1 0 R", ObjErrorKind::kSyntax, "negative number in reference"},
      {"8388608 0 R", ObjErrorKind::kLimit, "limit:parser-max-object-number: reference number out of range"},
      {"1 65536 R", ObjErrorKind::kLimit, "limit:parser-max-generation: reference generation out of range"},
  };
  for (const auto& c : cases) {
    ObjError e = parse_err(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
  }
}

TEST(ParserTest, HostileNestingIsBoundedNotRecursive) {
  // 100000 levels would overflow a recursive parser's stack.
  for (std::string_view open : {"[", "<</A "}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    ObjError e = parse_err(deep);
    EXPECT_EQ(e.kind, ObjErrorKind::kLimit);
    EXPECT_EQ(e.message, "limit:parser-max-nesting: nesting deeper than 256");
    // The error points at the opener that goes one level too deep, the 257th. That is offset 256
    // for "[" and 256 * 5 = 1280 for "<</A ", so parsing stopped there and did not read the rest
    // of the input.
    EXPECT_EQ(e.offset, 256 * open.size());
  }
  // Exactly 256 levels is still read.
  std::string ok(256, '[');
  ok += std::string(256, ']');
  EXPECT_TRUE(parse_ok(ok).is_array());
}

TEST(ParserTest, HugeNumbersInsideObjects) {
  Object big = parse_ok("[99999999999999999999]");
  ASSERT_TRUE(big.is_array());
  EXPECT_TRUE(big.as_array()->front().is_real());  // past int64: a real, not a wrap
  // Fifty nines are about 1e50, beyond the float maximum of roughly 3.4e38, so falling back to a
  // real cannot help and the whole dictionary is refused.
  ObjError e = parse_err("<</W " + std::string(50, '9') + ">>");
  EXPECT_EQ(e.kind, ObjErrorKind::kLimit);
  EXPECT_EQ(e.message, "limit:parser-number-range: number outside the real range");
}

TEST(ParserTest, ObjectHeader) {
  auto h = parse_object_header("  12 3 obj<<>>", 0);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->first, (ObjectId{12, 3}));
  // The second member is the offset just past "obj": two spaces, "12 3 " and the keyword make 2 +
  // 5 + 3 = 10, which is where the object's value starts.
  EXPECT_EQ(h->second, 10U);

  struct Case {
    std::string_view text;
    ObjErrorKind kind;
    std::string_view message;
  };
  // A negative number here is a malformed header, unlike "-1 0 R", which has a message of its own.
  // Numbers out of range are kLimit, as they are in references.
  const Case cases[] = {
      {"12 0 ob", ObjErrorKind::kSyntax, "expected keyword 'obj'"},
      {"x 0 obj", ObjErrorKind::kSyntax, "expected an object header 'n g obj'"},
      {"-1 0 obj", ObjErrorKind::kSyntax, "expected an object header 'n g obj'"},
      {"9999999 0 obj", ObjErrorKind::kLimit, "limit:parser-max-object-number: object number out of range"},
      {"1 70000 obj", ObjErrorKind::kLimit, "limit:parser-max-generation: generation out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_object_header(c.text, 0);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(ParserTest, IndirectObjects) {
  std::string file = "junk 4 0 obj\n<</A [1 2]>>\nendobj\n";
  ParseNotes notes;
  // Offset 5 is the "4" after "junk ", so parsing starts at the given offset and pays no heed to
  // what comes before it.
  auto r = parse_indirect_object(file, 5, nullptr, &notes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, (ObjectId{4, 0}));
  EXPECT_EQ(r->second, Object(dict_of({{"A", Object(Array{Object(1), Object(2)})}})));
  EXPECT_FALSE(notes.missing_endobj);

  // The notes are cleared before each parse so that a flag set by an earlier one cannot decide a
  // later check.
  notes = {};
  r = parse_indirect_object("5 0 obj 7 0 R endobj", 0, nullptr, &notes);
  ASSERT_TRUE(r.has_value());
  // An object whose whole value is a reference yields that reference; it is not followed.
  EXPECT_EQ(r->second, Object(ObjectId{7, 0}));

  notes = {};
  // The next object's header directly follows the value, so the lookahead sees "42 7 0". The third
  // token is not R, so 42 stays an integer, and the absent endobj becomes a note instead of an
  // error.
  r = parse_indirect_object("6 0 obj 42\n7 0 obj", 0, nullptr, &notes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->second, Object(42));
  EXPECT_TRUE(notes.missing_endobj);

  notes = {};
  r = parse_indirect_object("8 0 obj endobj", 0, nullptr, &notes);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->second.is_null());
  EXPECT_TRUE(notes.empty_object);

  auto bad = parse_indirect_object("9 0 obj [1] stream\nxx\nendstream", 0, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ObjErrorKind::kSyntax);
  EXPECT_EQ(bad.error().message, "'stream' after a value that is not a dictionary");
}

// One stream object with the data it must yield. The recovered flag says whether the data had to
// be found by its endstream because /Length was unusable.
struct StreamCase {
  std::string name;
  std::string file;
  std::string data;
  bool recovered;
};

TEST(ParserTest, StreamsAndLengthRecovery) {
  // In the endstream-like case, "ab", a newline, "endstream", a newline and "cd" make 2 + 1 + 9 +
  // 1 + 2 = 15 bytes, so a correct /Length must win over the first endstream in the data. The line
  // break before the closing endstream is not part of the data in any row.
  const StreamCase cases[] = {
      {"direct length", "1 0 obj<</Length 5>>stream\nhello\nendstream\nendobj", "hello", false},
      {"crlf after keyword", "1 0 obj<</Length 5>>stream\r\nhello\r\nendstream endobj", "hello", false},
      {"length counts endstream-like bytes",
       "1 0 obj<</Length 15>>stream\nab\nendstream\ncd\nendstream\nendobj", "ab\nendstream\ncd", false},
      {"indirect length", "1 0 obj<</Length 9 0 R>>stream\nhello\nendstream\nendobj", "hello", false},
      {"length too long", "1 0 obj<</Length 50>>stream\nhello\nendstream\nendobj", "hello", true},
      {"length too short", "1 0 obj<</Length 2>>stream\nhello\nendstream\nendobj", "hello", true},
      {"missing length", "1 0 obj<<>>stream\r\nhello\r\nendstream\nendobj", "hello", true},
      {"negative length", "1 0 obj<</Length -4>>stream\nhello\nendstream\nendobj", "hello", true},
      {"unresolved indirect", "1 0 obj<</Length 8 0 R>>stream\nhello\nendstream\nendobj", "hello", true},
      {"empty data", "1 0 obj<</Length 0>>stream\n\nendstream\nendobj", "", false},
  };
  // Only object 9 0 has a length, 5, which matches "hello". Any other id, such as 8 0, yields
  // nothing and forces recovery.
  LengthResolver resolve = [](ObjectId id) -> std::optional<int64_t> {
    if (id == ObjectId{9, 0}) return 5;
    return std::nullopt;
  };
  for (const auto& c : cases) {
    ParseNotes notes;
    auto r = parse_indirect_object(c.file, 0, resolve, &notes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    // The index gives the same result as the scan.
    EndstreamIndex index(c.file);
    ParseNotes indexed_notes;
    auto indexed = parse_indirect_object(c.file, 0, resolve, &indexed_notes, &index);
    ASSERT_TRUE(indexed.has_value()) << c.name;
    EXPECT_EQ(indexed->second, r->second) << c.name;
    EXPECT_EQ(indexed_notes.stream_length_recovered, notes.stream_length_recovered) << c.name;
    const Stream* s = r->second.as_stream();
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->data, c.data) << c.name;
    EXPECT_EQ(notes.stream_length_recovered, c.recovered) << c.name;
    EXPECT_FALSE(notes.missing_endobj) << c.name;
    if (c.recovered) {
      // The dictionary is made to describe the data it holds.
      EXPECT_EQ(s->dict.get("Length")->as_int() ? *s->dict.get("Length")->as_int() : -1,
                static_cast<int64_t>(c.data.size()))
          << c.name;
    }
  }
  // Three bytes in comes "def", not endstream, and a search finds none either. The object is
  // refused; the rest of the file is not taken as data.
  auto none = parse_indirect_object("1 0 obj<</Length 3>>stream\nabcdef", 0, resolve);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ObjErrorKind::kSyntax);
  EXPECT_EQ(none.error().message, "stream has no endstream");

  // A /Length so large that start + length overflows is recovered, not trusted.
  ParseNotes notes;
  auto huge = parse_indirect_object("1 0 obj<</Length 9223372036854775807>>stream\nab\nendstream endobj",
                                    0, resolve, &notes);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->second.as_stream()->data, "ab");
  EXPECT_TRUE(notes.stream_length_recovered);
}

// A well-formed template file: qpdf reads it cleanly, which shows that the
// expander's offsets and lengths are right.
constexpr std::string_view kGoodTemplate =
    "%PDF-1.4\n"
    "{{object 1 0}} <</Type/Catalog/Pages 2 0 R>> endobj\n"
    "{{object 2 0}} <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
    "{{object 3 0}} <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>> endobj\n"
    "{{object 4 0}} <</Length {{streamlen}}>>stream\n0 0 m 10 10 l S\nendstream\nendobj\n"
    "{{xref}}trailer\n<</Size {{size}}/Root 1 0 R>>\nstartxref\n{{startxref}}\n%%EOF\n";

TEST(TemplateTest, ExpandsToAFileQpdfAccepts) {
  std::string bytes = testkit::expand_template(kGoodTemplate);
  // The two searches pin the expanded values before qpdf runs: the drawing operators are 15 bytes,
  // and /Size is 5 because it counts entry 0 along with objects 1 to 4.
  EXPECT_NE(bytes.find("<</Length 15>>stream"), std::string::npos);
  EXPECT_NE(bytes.find("<</Size 5/Root 1 0 R>>"), std::string::npos);
  std::string output;
  EXPECT_EQ(testkit::qpdf_check(testkit::write_temp_file(bytes), &output), 0) << bytes << output;
}

TEST(TemplateTest, WrongStreamLengthIsRecoveredAtTheXrefOffset) {
  // Broken on purpose: /Length says 4 but the data is 15 bytes.
  std::string bytes = testkit::expand_template(
      "%PDF-1.4\n{{object 1 0}} <</Length 4>>stream\n0 0 m 10 10 l S\nendstream\nendobj\n{{xref}}");
  // The 4 skips the subsection header "0 2" with its newline, and the 20 skips the fixed-size row
  // of object 0. The next row begins with a ten-digit offset.
  size_t row = bytes.find("0 2\n") + 4 + 20;  // the row of object 1
  size_t offset = std::stoul(bytes.substr(row, 10));
  ParseNotes notes;
  // No resolver is needed because /Length is direct. Four bytes in, the parser meets "m" and not
  // endstream, so it recovers the full 15 bytes.
  auto r = parse_indirect_object(bytes, offset, nullptr, &notes);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->first, (ObjectId{1, 0}));
  EXPECT_EQ(r->second.as_stream()->data, "0 0 m 10 10 l S");
  EXPECT_TRUE(notes.stream_length_recovered);
}

}  // namespace
}  // namespace velmora::pdf
