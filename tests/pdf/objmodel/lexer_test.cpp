// Token-level behaviour of the lexer: byte classes, numbers as common
// readers take them, names, literal and hex strings, and the errors of
// malformed tokens.
#include "pdf/objmodel/lexer.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::pdf {
namespace {

// Feeds short byte strings to Lexer and compares the kind, value, bytes and offsets of the tokens,
// or the error, with expected ones. One helper collects tokens up to kEnd, another takes just the
// first token, and a third steps over good tokens until next() fails. Each helper call builds its
// own Lexer, so no state passes from one input to the next. The helpers record failures without
// stopping the test and then return what they have or a default value. Most tests walk a table and
// stream the input text into the failure message, which tells the rows apart.
std::vector<Token> lex_all(std::string_view data) {
  Lexer lexer(data);
  std::vector<Token> out;
  while (true) {
    auto tok = lexer.next();
    EXPECT_TRUE(tok.has_value()) << (tok ? "" : tok.error().message);
    // An error ends the loop as kEnd does, since the dereference below needs a token. The kEnd
    // token is not stored, so the sizes callers check count real tokens only.
    if (!tok || tok->kind == TokenKind::kEnd) break;
    out.push_back(*tok);
  }
  return out;
}

// Reads the first token only and does not look at what follows it. After a failure it returns a
// default Token, so the caller's remaining checks still run.
Token lex_one(std::string_view data) {
  Lexer lexer(data);
  auto tok = lexer.next();
  EXPECT_TRUE(tok.has_value()) << data << ": " << (tok ? "" : tok.error().message);
  return tok ? *tok : Token{};
}

// Good tokens before the bad one are skipped, so "a )" gets past the keyword and returns the error
// of the parenthesis. Input that lexes to the end is itself a test failure.
ObjError lex_error(std::string_view data) {
  Lexer lexer(data);
  while (true) {
    auto tok = lexer.next();
    if (!tok) return tok.error();
    if (tok->kind == TokenKind::kEnd) break;
  }
  ADD_FAILURE() << "no error for " << data;
  return {};
}

TEST(LexerTest, ByteClasses) {
  // The length 6 is needed because the literal starts with a NUL byte: without it the view would
  // be empty and the loop would check nothing.
  for (unsigned char c : std::string_view("\0\t\n\f\r ", 6)) EXPECT_TRUE(is_whitespace(c)) << int(c);
  for (unsigned char c : std::string_view("()<>[]{}/%")) EXPECT_TRUE(is_delimiter(c)) << c;
  EXPECT_FALSE(is_whitespace(0x0B));  // vertical tab is regular
  EXPECT_TRUE(is_regular(0x0B));
  EXPECT_TRUE(is_regular('~'));
  EXPECT_TRUE(is_regular(0xFF));
}

TEST(LexerTest, Integers) {
  struct Case {
    std::string_view text;
    int64_t value;
  };
  // The first sign decides and later ones are ignored: "--3" is -3, "+-3" is 3, and "1-2" joins
  // its digits into 12. A sign with no digits reads as 0.
  const Case cases[] = {
      {"0", 0},        {"42", 42},   {"+17", 17}, {"-98", -98},     {"007", 7},
      {"--3", -3},     {"-+3", -3},  {"+-3", 3},  {"1-2", 12},      {"-", 0},
      {"+", 0},        {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    EXPECT_EQ(t.kind, TokenKind::kInteger) << c.text;
    EXPECT_EQ(t.integer, c.value) << c.text;
  }
}

TEST(LexerTest, Reals) {
  struct Case {
    std::string_view text;
    float value;
  };
  const Case cases[] = {
      {"+.5", 0.5F},  {"-.002", -0.002F}, {"4.", 4.0F},  {"34.5", 34.5F}, {".", 0.0F},
      {"-3.62", -3.62F}, {"0.0", 0.0F},
      // Past int64: a real, as readers do, rather than a wrapped integer.
      {"9223372036854775808", 9223372036854775808.0F},
      {"0.000000000000000000000000000000000000000000000000001", 0.0F},  // underflow: zero
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    // This row takes its own branch because a lone point comes back as an integer, like a lone
    // sign, and would fail the kReal check below.
    if (c.text == ".") {
      EXPECT_EQ(t.kind, TokenKind::kInteger);  // no digit at all: 0
      continue;
    }
    EXPECT_EQ(t.kind, TokenKind::kReal) << c.text;
    EXPECT_EQ(t.real, c.value) << c.text;
  }
}

// Every byte falls in exactly one class, and the two small classes are exactly the listed bytes.
TEST(LexerTest, ByteClassesCoverEveryByte) {
  const std::string_view white("\0\t\n\f\r ", 6);
  const std::string_view delims("()<>[]{}/%");
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    // The cast gives find the char it takes; bytes from 0x80 up convert the same way on both sides
    // of the search.
    const bool w = white.find(static_cast<char>(c)) != std::string_view::npos;
    const bool d = delims.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(is_whitespace(c), w) << b;
    EXPECT_EQ(is_delimiter(c), d) << b;
    EXPECT_EQ(is_regular(c), !w && !d) << b;
  }
}

// Numbers of the common shape (one leading sign, digits, one point) are read in place; signs
// inside the token or a missing integer part take the general reading. Both must agree with
// the rule, at the int64 edges too.
TEST(LexerTest, NumbersInPlaceAndInterrupted) {
  // Only the value field that matches kind is compared; the other one is a filler zero.
  struct Case {
    std::string_view text;
    TokenKind kind;
    int64_t integer;
    float real;
  };
  // "-9223372036854775809" is one below INT64_MIN, so it must turn real. A sign after the point is
  // ignored as well: "-1.-5" reads as -1.5.
  const Case cases[] = {
      {"999999999999999999", TokenKind::kInteger, 999999999999999999, 0},
      {"-999999999999999999", TokenKind::kInteger, -999999999999999999, 0},
      {"+999999999999999999", TokenKind::kInteger, 999999999999999999, 0},
      {"1000000000000000000", TokenKind::kInteger, 1000000000000000000, 0},
      {"-9223372036854775809", TokenKind::kReal, 0, -9223372036854775809.0F},
      {"-0", TokenKind::kInteger, 0, 0},
      {"12-3", TokenKind::kInteger, 123, 0},
      {"-12.5", TokenKind::kReal, 0, -12.5F},
      {"+12.5", TokenKind::kReal, 0, 12.5F},
      {"1-.5", TokenKind::kReal, 0, 1.5F},
      {"-1.-5", TokenKind::kReal, 0, -1.5F},
      {"1.5-", TokenKind::kReal, 0, 1.5F},
      {"-.5", TokenKind::kReal, 0, -0.5F},
      {"-4.", TokenKind::kReal, 0, -4.0F},
      {"-0.0", TokenKind::kReal, 0, -0.0F},
      {"000.250", TokenKind::kReal, 0, 0.25F},
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    if (c.kind == TokenKind::kInteger) {
      EXPECT_EQ(t.integer, c.integer) << c.text;
    }
    if (c.kind == TokenKind::kReal) {
      EXPECT_EQ(t.real, c.real) << c.text;
      // -0.0F compares equal to 0.0F, so only the sign bit shows whether "-0.0" kept its minus.
      EXPECT_EQ(std::signbit(t.real), std::signbit(c.real)) << c.text;
    }
  }
  ObjError e = lex_error("-1" + std::string(60, '0') + ".5");
  EXPECT_EQ(e.message, "limit:parser-number-range: number outside the real range");
  // A sign after the point is tolerated in "-1.-5" above; here the second point makes the token
  // malformed.
  EXPECT_EQ(lex_error("1.-2.5").message, "malformed number '1.-2.5'");
}

TEST(LexerTest, MalformedAndHugeNumbers) {
  ObjError e = lex_error("1.2.3");
  EXPECT_EQ(e.kind, ObjErrorKind::kSyntax);
  EXPECT_EQ(e.message, "malformed number '1.2.3'");

  std::string huge = "1" + std::string(60, '0');  // 1e60 is beyond float
  e = lex_error(huge);
  EXPECT_EQ(e.kind, ObjErrorKind::kLimit);
  EXPECT_EQ(e.message, "limit:parser-number-range: number outside the real range");

  // 5000 ones are also far beyond float, yet the length limit is what gets reported, so it takes
  // precedence over the range error.
  std::string long_token(5000, '1');
  e = lex_error(long_token);
  EXPECT_EQ(e.kind, ObjErrorKind::kLimit);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(e.message.rfind("limit:parser-max-number-length", 0), 0U);
}

TEST(LexerTest, Names) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // The expected bytes leave out the slash. An escape needs two hex digits of either case after
  // '#', so "#4a#4B" gives JK while "#4" at the end stays as written. A slash alone is a valid
  // empty name.
  const Case cases[] = {
      {"/Name1", "Name1"},
      {"/A;Name_With-Various***Characters?", "A;Name_With-Various***Characters?"},
      {"/1.2", "1.2"},
      {"/A#20B", "A B"},
      {"/paired#28#29parentheses", "paired()parentheses"},
      {"/The_Key_of_F#23_Minor", "The_Key_of_F#_Minor"},
      {"/#4a#4B", "JK"},
      {"/bad#zz", "bad#zz"},  // not an escape: kept as is
      {"/end#4", "end#4"},
      {"/", ""},
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    EXPECT_EQ(t.kind, TokenKind::kName) << c.text;
    EXPECT_EQ(t.bytes, c.bytes) << c.text;
  }
  // A name ends at any delimiter.
  auto toks = lex_all("/A/B[/C]");
  // Five tokens: /A, /B, the opening bracket, /C and the closing bracket. ASSERT stops here on a
  // wrong count, before the indexing below could run past the end.
  ASSERT_EQ(toks.size(), 5U);
  EXPECT_EQ(toks[1].bytes, "B");
  EXPECT_EQ(toks[2].kind, TokenKind::kArrayOpen);
}

TEST(LexerTest, LiteralStrings) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // In the raw literals the outer parentheses belong to C++ and the inner pair to the PDF string.
  // "\0053" is octal 005 followed by the character 3, and "\53" is 43, a plus sign. LF followed by
  // CR counts as two line ends, hence the two LFs before d.
  const Case cases[] = {
      {"(This is a string)", "This is a string"},
      {"(Strings may contain balanced parentheses ( ) and\nspecial characters (*!&}^% and so on).)",
       "Strings may contain balanced parentheses ( ) and\nspecial characters (*!&}^% and so on)."},
      {"()", ""},
      {R"((\n\r\t\b\f\(\)\\))", "\n\r\t\b\f()\\"},
      {R"((\0053))", "\x05" "3"},  // at most three octal digits
      {R"((\53))", "+"},
      {R"((\7))", "\x07"},
      {R"((\777))", "\xFF"},  // 0777 = 511: the high-order bit is dropped
      {R"((\q))", "q"},        // unknown escape: backslash dropped
      {"(a\\\nb)", "ab"},      // backslash-LF continuation
      {"(a\\\r\nb)", "ab"},    // backslash-CRLF continuation
      {"(a\rb\r\nc\n\rd)", "a\nb\nc\n\nd"},  // CR and CRLF become LF
      {"(a(b(c)d)e)", "a(b(c)d)e"},
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    EXPECT_EQ(t.kind, TokenKind::kLiteralString) << c.text;
    EXPECT_EQ(t.bytes, c.bytes) << c.text;
    // The token must reach the parenthesis that balances the first. For "(a(b(c)d)e)" that is end
    // 11; stopping at the first closing one would give 7.
    EXPECT_EQ(t.end, c.text.size()) << c.text;
  }
}

TEST(LexerTest, HexStrings) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // Whitespace between digits is skipped, even inside a pair: "4 1\n4\t2" gives 41 42, which is
  // AB.
  const Case cases[] = {
      {"<4E6F762073686D6F7A206B6120706F702E>", "Nov shmoz ka pop."},
      {"<901FA3>", "\x90\x1F\xA3"},
      {"<901FA>", "\x90\x1F\xA0"},  // odd digit padded with 0
      {"<4 1\n4\t2>", "AB"},
      {"<>", ""},
      {"<aBcD>", "\xAB\xCD"},
  };
  for (const auto& c : cases) {
    Token t = lex_one(c.text);
    EXPECT_EQ(t.kind, TokenKind::kHexString) << c.text;
    EXPECT_EQ(t.bytes, c.bytes) << c.text;
  }
}

TEST(LexerTest, DelimitersKeywordsAndComments) {
  // The first comment runs to the CR, so the brackets inside it yield no tokens. The second begins
  // right after "true" and so also ends that keyword.
  auto toks = lex_all("<</A 1>>% a comment [ ( <\r[1 0 R]{add} endobj true%x\nBT");
  std::vector<TokenKind> kinds;
  for (const auto& t : toks) kinds.push_back(t.kind);
  const std::vector<TokenKind> want = {
      TokenKind::kDictOpen,  TokenKind::kName,      TokenKind::kInteger,    TokenKind::kDictClose,
      TokenKind::kArrayOpen, TokenKind::kInteger,   TokenKind::kInteger,    TokenKind::kKeyword,
      TokenKind::kArrayClose, TokenKind::kBraceOpen, TokenKind::kKeyword,   TokenKind::kBraceClose,
      TokenKind::kKeyword,   TokenKind::kKeyword,   TokenKind::kKeyword};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(toks[7].text, "R");
  EXPECT_TRUE(toks[12].is_keyword("endobj"));
  EXPECT_TRUE(toks[14].is_keyword("BT"));
  // Offsets are byte-exact, for callers that cut the bytes themselves.
  EXPECT_EQ(toks[3].start, 6U);
  // The end is one past the last byte: "<<" takes bytes 0 and 1, "/A" 2 and 3, the digit 5, and
  // ">>" 6 and 7.
  EXPECT_EQ(toks[3].end, 8U);
  // A keyword ends at a delimiter: "0obj" would be one token, "0 obj" two.
  auto glued = lex_all("Tj(x)Tj");
  ASSERT_EQ(glued.size(), 3U);
  EXPECT_EQ(glued[1].bytes, "x");
}

TEST(LexerTest, Errors) {
  struct Case {
    std::string_view text;
    ObjErrorKind kind;
    std::string_view message;
    uint64_t offset;
  };
  // An unterminated string is reported at its opening byte, so two leading spaces give offset 2. A
  // bad hex digit is reported at the digit itself, the G at 2. In "(a(b)" the one closing
  // parenthesis ends only the inner level.
  const Case cases[] = {
      {"  (abc", ObjErrorKind::kSyntax, "unterminated literal string", 2},
      {"(abc\\", ObjErrorKind::kSyntax, "unterminated literal string", 0},
      {"(a(b)", ObjErrorKind::kSyntax, "unterminated literal string", 0},
      {"<41", ObjErrorKind::kSyntax, "unterminated hex string", 0},
      {"<4G>", ObjErrorKind::kSyntax, "invalid character in hex string", 2},
      {"a )", ObjErrorKind::kSyntax, "unbalanced ')'", 2},
      {"1 > 2", ObjErrorKind::kSyntax, "unexpected '>'", 2},
  };
  for (const auto& c : cases) {
    ObjError e = lex_error(c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.offset, c.offset) << c.text;
  }
  std::string long_name = "/" + std::string(70000, 'a');
  ObjError e = lex_error(long_name);
  EXPECT_EQ(e.kind, ObjErrorKind::kLimit);
  EXPECT_EQ(e.message, "limit:parser-max-name-length: name too long");
}

TEST(LexerTest, ClassifyRegularIsTheLexersRule) {
  // The second argument becomes the token's start, so text cut out of a larger buffer keeps its
  // position there. The value matches what the lexer gives for "-.5" above.
  auto t = classify_regular("-.5", 10);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->kind, TokenKind::kReal);
  EXPECT_EQ(t->real, -0.5F);
  EXPECT_EQ(t->start, 10U);
  auto k = classify_regular("Tf", 0);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->kind, TokenKind::kKeyword);
}

}  // namespace
}  // namespace velmora::pdf
