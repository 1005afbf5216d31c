// The content lexer, the inline-image header reader and the hardened decode.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/lexer.h"
#include "support/pdf_builder.h"
#include "support/content_ops.h"

namespace velmora::pdf {
namespace {

using testkit::content_op;
using testkit::hex_literal;
using testkit::literal;
using testkit::name;

using namespace std::string_literals;
using namespace std::string_view_literals;

// Three Refusals rows compare the decoder's error text with this constant as a whole, so a change
// in the wording has to be made in both places.
constexpr std::string_view kTruncated =
    "content-stream surgery failed: truncated inline image (BI without a terminating EI); "
    "content stream cannot be parsed faithfully";

// Each row is lexed once and its counters and flags are compared together. A stray string is one
// that no show operator takes up: in "(a) (b) Tj" the Tj takes (b), so the row expects one show
// and one stray. A string in the property list of BDC is not stray, but the same list before BMC
// is.
TEST(LexContentTest, CountsAndFlags) {
  struct Case {
    std::string bytes;
    // A show operator met inside an array or dictionary goes to nested and not to show_ops: "[(a)
    // Tj] TJ" expects 1 show for the TJ and 1 nested for the Tj. The Do inside "<< /X Do >>" is
    // counted as nested too.
    uint64_t show_ops, stray, nested;
    // draws depends on whole keywords outside strings, names and comments, so "qq Qre" and "/q /BT
    // (cm)" leave it false. Setting a line width with w does not turn it on, while a lone q or a
    // BI that never ends does.
    bool draws, truncated, sanitized;
    size_t images;
  };
  // Rows with a NUL byte carry the s suffix, because a string built from a plain literal would
  // stop at the first NUL. An unterminated string counts as stray when it holds text, as in
  // "(trailing", but not when only blanks follow the parenthesis.
  const Case cases[] = {
      {"", 0, 0, 0, false, false, false, 0},
      {"BT /F1 12 Tf (a) Tj ET", 1, 0, 0, true, false, false, 0},
      {"(a) w", 0, 1, 0, false, false, false, 0},
      {"(a) (b) Tj", 1, 1, 0, true, false, false, 0},
      {"[(a) 120 (b)] TJ", 1, 0, 0, true, false, false, 0},
      {"[[(a)]] TJ", 1, 1, 0, true, false, false, 0},
      {"[(a) Tj] TJ", 1, 0, 1, true, false, false, 0},
      {"<< /X Do >> pop", 0, 0, 1, true, false, false, 0},
      {"/Span <</ActualText (secret)>> BDC (x) Tj EMC", 1, 0, 0, true, false, false, 0},
      {"/Span <</ActualText (secret)>> BMC", 0, 1, 0, false, false, false, 0},
      {"(a) ' (b) \" <6869> Tj", 3, 0, 0, true, false, false, 0},
      {"<414243> 5 0 0 1 0 0 cm", 0, 1, 0, true, false, false, 0},
      {"(trailing", 0, 1, 0, false, false, false, 0},
      {"(   ", 0, 0, 0, false, false, false, 0},
      {"(BI) Tj", 1, 0, 0, true, false, false, 0},
      {"% BI q\n", 0, 0, 0, false, false, true, 0},
      {"q\0Q"s, 0, 0, 0, true, false, true, 0},
      {"q\fQ", 0, 0, 0, true, false, true, 0},
      {"1 2 3 4 re f", 0, 0, 0, true, false, false, 0},
      {"qq Qre", 0, 0, 0, false, false, false, 0},
      {"/q /BT (cm)", 0, 1, 0, false, false, false, 0},
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q", 0, 0, 0, true, false, false, 1},
      {"BI /W 1 /H 1", 0, 0, 0, true, true, false, 0},
      {"BI /W 1 /H 1 ID xyz", 0, 0, 0, true, true, false, 0},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID \0% EI BI /W 1 /H 1 /F /AHx ID 00> EI"s, 0, 0, 0, true, false,
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    LexOutcome lex = lex_content(c.bytes);
    EXPECT_EQ(lex.show_ops, c.show_ops);
    EXPECT_EQ(lex.stray_strings, c.stray);
    EXPECT_EQ(lex.nested_show_ops, c.nested);
    EXPECT_EQ(lex.draws, c.draws);
    EXPECT_EQ(lex.truncated, c.truncated);
    // The sanitized copy is optional and is expected just for input with a comment, NUL or form
    // feed outside image data. The last row has a NUL and a percent sign in its data and still
    // expects no copy.
    EXPECT_EQ(lex.sanitized.has_value(), c.sanitized);
    EXPECT_EQ(lex.inline_images.size(), c.images);
    // id_offsets runs parallel to inline_images. A truncated image adds to neither, even when its
    // ID was reached, as in "BI /W 1 /H 1 ID xyz".
    EXPECT_EQ(lex.id_offsets.size(), c.images);
  }
}

// The comment "% note (x)" is ten bytes long and becomes ten spaces, while the CR LF after it
// stays. The NUL after cm and the final form feed each become one space, but the NUL inside (a\0b)
// is string data and is kept.
TEST(LexContentTest, SanitizedCopyBlanksCommentsNulAndFormFeedOnly) {
  const std::string in = "q % note (x)\r\n1 0 0 1 0 0 cm\0(a\0b) Tj\f"s;
  LexOutcome lex = lex_content(in);
  // Stops the test here when there is no copy, since the next lines dereference the optional.
  ASSERT_TRUE(lex.sanitized);
  EXPECT_EQ(*lex.sanitized, "q " + std::string(10, ' ') + "\r\n1 0 0 1 0 0 cm (a\0b) Tj "s);
  // Equal length keeps each byte at its old position, so an offset found in the copy is also valid
  // in the input.
  EXPECT_EQ(lex.sanitized->size(), in.size());
}

// The end of an image comes from /L, from a size computed out of the header, or from a scan for a
// white byte, EI and a delimiter or the end of input. The rows show when each one decides and when
// the scan takes over because a length does not fit or a filter hides the size.
TEST(LexContentTest, InlineImageEnds) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string image;  // the bytes the image spans
  };
  // For the mask, 25 one-bit pixels fill 4 bytes, so the data is "x EI" and the image ends at the
  // second EI. The gray image with /W 4 also has 4 data bytes, "a EI", and more than one white
  // byte may stand before its real EI.
  const Case cases[] = {
      {"the first white-EI-delimiter after the data", "q BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q",
       "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI"},
      {"/L skips an embedded EI", "BI /W 4 /H 1 /L 4 /F /AHx ID a EI\nEI Q",
       "BI /W 4 /H 1 /L 4 /F /AHx ID a EI\nEI"},
      {"/L past the end falls back to the scan", "BI /L 99 ID a EI Q", "BI /L 99 ID a EI"},
      {"computed size skips an embedded EI", "BI /W 4 /H 1 /BPC 8 /CS /G ID a EI\n EI Q",
       "BI /W 4 /H 1 /BPC 8 /CS /G ID a EI\n EI"},
      {"a mask's size from /W alone", "BI /IM true /W 25 /H 1 ID x EI\nEI", "BI /IM true /W 25 /H 1 ID x EI\nEI"},
      {"a filter makes the size unknown", "BI /W 4 /H 1 /BPC 8 /CS /G /F /Fl ID a EI\n EI",
       "BI /W 4 /H 1 /BPC 8 /CS /G /F /Fl ID a EI"},
      {"EI must be followed by a delimiter", "BI /F /DCT ID a EIx b EI/Q", "BI /F /DCT ID a EIx b EI"},
      {"EI at the very end", "BI /F /DCT ID ab EI", "BI /F /DCT ID ab EI"},
      {"zero data with /L 0", "BI /L 0 ID EI Q", "BI /L 0 ID EI"},
      {"no white byte after ID", "BI /F /A85 ID(ab EI Q", "BI /F /A85 ID(ab EI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LexOutcome lex = lex_content(c.bytes);
    ASSERT_FALSE(lex.truncated);
    // The lines below index element 0 of both vectors, so a wrong count has to end the test first.
    ASSERT_EQ(lex.inline_images.size(), 1U);
    const InlineImageSpan span = lex.inline_images[0];
    EXPECT_EQ(c.bytes.substr(span.start, span.end - span.start), c.image);
    EXPECT_EQ(c.bytes.substr(lex.id_offsets[0], 2), "ID");
    // inline_image_spans finds the images without the rest of the lexer's outcome, and both must
    // agree on where each one starts and ends.
    EXPECT_EQ(inline_image_spans(c.bytes), lex.inline_images);
  }
}

// Bytes without a "BI" and a later "ID" are not lexed for images; the lexer finds none there.
TEST(LexContentTest, NoImageWithoutABiThenAnId) {
  // Each input fails in its own way: ID occurs without BI, ID comes before BI, BI has no ID after
  // it, or there are no bytes at all. Both entry points have to return nothing for them.
  for (const std::string_view bytes :
       {"/P <</MCID 0>> BDC BT (x) Tj ET EMC", "(ID) Tj q BI Q", "BT (BI) Tj ET", ""}) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(inline_image_spans(bytes).empty());
    EXPECT_TRUE(lex_content(bytes).inline_images.empty());
  }
}

// The header gives 9 gray pixels of 8 bits, hence 9 data bytes: seven for "%(x) Tj", then NUL and
// form feed. Since that size is known, the lexer can step over the data without reading a token
// from it.
TEST(LexContentTest, ImageDataIsNeitherSanitizedNorLexed) {
  // Data bytes that look like a comment, a string and show operators.
  const std::string in = "BI /W 9 /H 1 /BPC 8 /CS /G ID %(x) Tj\0\f EI Q"s;
  LexOutcome lex = lex_content(in);
  EXPECT_FALSE(lex.sanitized);
  EXPECT_EQ(lex.show_ops, 0U);
  EXPECT_EQ(lex.stray_strings, 0U);
  ASSERT_EQ(lex.inline_images.size(), 1U);
  // Two bytes, the space and the Q, follow the image, so its end lies two before the end of the
  // input.
  EXPECT_EQ(lex.inline_images[0].end, in.size() - 2);
}

// data_size is the bytes in a row, rounded up to whole bytes, times the height. A mask 10 wide and
// 2 high needs 2 bytes a row, so 4; a CMYK image of 3 by 2 pixels at 16 bits needs 3 * 4 * 2 = 24
// a row, so 48.
TEST(BiHeaderTest, ReadsSizeMaskAndColorSpace) {
  struct Case {
    std::string header;
    // Holds a usable /L or /Length. In "/L 12 /L -1 /Length 3.0" the negative and the real value
    // are passed over and 12 stays. Zero is a valid length and differs from no length.
    std::optional<int64_t> length;
    // Empty when the size cannot be told: a filter, a missing or unsupported entry, a zero or
    // fractional width, or a product too large for 64 bits, as with 99999999999 in both
    // directions.
    std::optional<uint64_t> data_size;
    bool image_mask;
    // Tells whether a colour space was given, not whether it is understood: /Lab yields false here
    // and still no data_size. A null value counts as absent, even after an earlier /G. /Filter
    // with JPXDecode also yields false, while the same name under /F yields true.
    bool no_color_space;
  };
  // A mask uses one bit per pixel whatever /BPC says: width 9 with /BPC 5 takes 2 bytes a row, 6
  // for three rows. An indexed space has one channel whatever its base, so 2 by 2 pixels take 4
  // bytes. Keys inside a comment are ignored, and the bracket in "(a])" does not close its array.
  const Case cases[] = {
      {" /IM true /W 10 /H 2 ", std::nullopt, 4, true, true},
      {" /W 3 /H 2 /BPC 8 /CS /RGB ", std::nullopt, 18, false, false},
      {" /W 3 /H 2 /BPC 8 /CS /RGB /F /Fl ", std::nullopt, std::nullopt, false, false},
      {" /Width 3 /Height 2 /BitsPerComponent 16 /ColorSpace /DeviceCMYK ", std::nullopt, 48, false,
       false},
      {" /W 3 /H 2 /BPC 3 /CS /G ", std::nullopt, std::nullopt, false, false},
      {" /W 3 /H 2 /BPC 8 /CS /Lab ", std::nullopt, std::nullopt, false, false},
      {" /W 2 /H 2 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ", std::nullopt, 4, false, false},
      {" /W 2 /H 2 /BPC 8 /CS /RGB /CS [/CalRGB << >>] ", std::nullopt, 12, false, false},
      {" /W 3 /W 0 /H 1 /BPC 8 /CS /G ", std::nullopt, std::nullopt, false, false},
      {" /W 3.5 /H 1 /BPC 8 /CS /G ", std::nullopt, std::nullopt, false, false},
      {" /W 99999999999 /H 99999999999 /BPC 16 /CS /CMYK ", std::nullopt, std::nullopt, false, false},
      {" /IM true /W 9 /H 3 /BPC 5 ", std::nullopt, 6, true, true},
      {" /L 12 /L -1 /Length 3.0 ", 12, std::nullopt, false, true},
      {" /Length 0 ", 0, std::nullopt, false, true},
      {" /ColorSpace null ", std::nullopt, std::nullopt, false, true},
      {" /CS /G /CS null ", std::nullopt, std::nullopt, false, true},
      {" /Filter /JPXDecode ", std::nullopt, std::nullopt, false, false},
      {" /Filter [/A85 /JPXDecode] ", std::nullopt, std::nullopt, false, false},
      {" /F /JPXDecode ", std::nullopt, std::nullopt, false, true},
      {" /IM false /W 8 /H 1 ", std::nullopt, std::nullopt, false, true},
      {" % /W 1 /H 1 /BPC 8 /CS /G\n /IM true /W 8 /H 1 ", std::nullopt, 1, true, true},
      {" /D [(a]) 1] /DP <</K -1 /Columns <</x 1>> >> /W 8 /IM true /H 2 ", std::nullopt, 2, true, true},
      {" /W", std::nullopt, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    InlineImageHeader h = parse_bi_header(c.header);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.data_size, c.data_size);
    EXPECT_EQ(h.image_mask, c.image_mask);
    EXPECT_EQ(h.no_color_space, c.no_color_space);
  }
}

// These readers take a buffer and a start position and report where the value ends. The end
// matters even when the value is unusable, because a caller needs it to move past the bytes.
TEST(BiHeaderTest, ValueReaders) {
  struct IntCase {
    std::string bytes;
    std::optional<int64_t> value;
    size_t end;
  };
  // "12.5" is no integer but is still consumed whole, up to 4. Twenty nines overflow and give no
  // value with end 20. The smallest 64-bit integer must be read exactly, although its digits
  // without the sign do not fit the type.
  const IntCase ints[] = {
      {"42 ", 42, 2},          {"-7/", -7, 2},       {"+3", 3, 2},
      {"12.5 ", std::nullopt, 4}, {"- 1", std::nullopt, 1}, {"/Fl", std::nullopt, 3},
      {"99999999999999999999 ", std::nullopt, 20},    {"-9223372036854775808", INT64_MIN, 20},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.bytes);
    BiInt v = bi_read_int(c.bytes, 0);
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(v.end, c.end);
  }
  // #20 decodes to a space, while #zz and #4 lack two hex digits and stay as written. The slash is
  // not part of the name, but it does count toward the end position of 11.
  EXPECT_EQ(bi_read_name("/A#20B#zz#4 x", 0).bytes, "A B#zz#4");
  EXPECT_EQ(bi_read_name("/A#20B#zz#4 x", 0).end, 11U);
  struct SkipCase {
    std::string bytes;
    size_t end;
  };
  // Nested and escaped parentheses, and a bracket inside a string, must not end a value early. A
  // lone ")" still advances by one byte, so a loop over values makes progress, and an unclosed
  // string or array ends at the end of the buffer.
  const SkipCase skips[] = {
      {"(a(b)\\)c) x", 9}, {"<< /A << /B 1 >> >> x", 19}, {"<00 11> x", 7},
      {"[1 (]) [2]] x", 11}, {"true/x", 4}, {")", 1}, {"(open", 5}, {"[1 2", 4},
  };
  for (const SkipCase& c : skips) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bi_skip_value(c.bytes, 0), c.end);
  }
  EXPECT_EQ(bi_channels_for_cs("G"), 1U);
  EXPECT_EQ(bi_channels_for_cs("CalRGB"), 3U);
  EXPECT_EQ(bi_channels_for_cs("CMYK"), 4U);
  // A colour space without a fixed channel count gives no number, not zero.
  EXPECT_EQ(bi_channels_for_cs("Pattern"), std::nullopt);
}

// An operation is an operator with the operands that stood before it, in the order of the stream.
TEST(DecodeContentTest, OperationsInStreamOrder) {
  struct Case {
    std::string bytes;
    std::vector<ContentOp> ops;
  };
  // Strings remember whether they were written in parentheses or in hex, so <62> is expected as a
  // hex string holding "b". In "1 0 R" the R is an ordinary operator taking its operands, not the
  // end of a reference.
  const Case cases[] = {
      {"", {}},
      {"   \n ", {}},
      {"q 1 0 0 1 72.5 -700 cm /F1 12 Tf [(a) -250 <62>] TJ Q",
       {content_op("q"), content_op("cm", {1, 0, 0, 1, 72.5F, -700}), content_op("Tf", {name("F1"), 12}),
        content_op("TJ", {Object(Array{literal("a"), -250, hex_literal("b")})}), content_op("Q")}},
      {"/OC /MC0 BDC /Span <</MCID 3 /ActualText (x)>> BDC EMC EMC",
       {content_op("BDC", {name("OC"), name("MC0")}), content_op("BDC", {name("Span"), [] {
                                                    Dictionary d;
                                                    d.set("MCID", 3);
                                                    d.set("ActualText", literal("x"));
                                                    return Object(d);
                                                  }()}),
        content_op("EMC"), content_op("EMC")}},
      {"true false null 1 0 R", {content_op("R", {true, false, Object(Null{}), 1, 0})}},
      // Operands after the last operator belong to nothing and are dropped.
      {"q 1 2 3", {content_op("q")}},
      {"% comment q\nBT (a\\)b) Tj ET", {content_op("BT"), content_op("Tj", {literal("a)b")}), content_op("ET")}},
      {"(BI) Tj", {content_op("Tj", {literal("BI")})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto ops = decode_content_hardened(c.bytes);
    ASSERT_TRUE(ops) << ops.error().text();
    EXPECT_EQ(*ops, c.ops);
  }
}

// The decode against the lexer's reading, token by token: the same operations, reals bit for
// bit, or the same failure.
void expect_lexer_reading(std::string_view content) {
  SCOPED_TRACE(content);
  auto got = decode_content_hardened(content);
  // The lexer's reading serves as the reference, so the expected operations are not written out by
  // hand anywhere in the tests that use this helper.
  auto want = testkit::lexer_ops(content);
  // When the reference refuses the content, the decode must refuse it with the same text.
  // Malformed input is therefore as useful to these tests as valid input.
  if (!want) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), want.error());
    return;
  }
  ASSERT_TRUE(got) << got.error().text();
  // Comparing bits tells -0.0 from 0.0, which an ordinary float comparison treats as equal.
  EXPECT_TRUE(testkit::same_ops_bits(*got, *want));
}

// The decode reads every operand exactly as the lexer and the value parser
// do, whether or not its shape is one the decode reads by itself.
TEST(DecodeContentTest, OperandsReadAsTheLexerReadsThem) {
  // Malformed numbers such as "1..2" and "--3" stand beside valid ones. 16777217 is the first
  // whole number a float cannot hold, so it matters whether the text is read as an integer or,
  // with ".0", as a real.
  const std::string_view operands[] = {
      "0", "-0", "007", "+5", "-", ".", "4.", ".5", "-.5", "-0.0", "--3", "1-2", "1..2",
      "123456789012345678", "-123456789012345678", "1234567890123456789", "99999999999999999999",
      "0.12345678", "0.123456789", "12345678.1234567", "1234567.12345678", "16777217",
      "16777217.0", "0.00000001", "3.4028235e38" /* keyword */, "1e5",
      "/F1", "/", "/A#20B", "/A#2", "/a.b-c_d",
      "(plain)", "()", "(a(b)c)", "(a\\)b)", "(a\\nb)", "(a\rb)", "(a\r\nb)", "(\\101)",
      "<>", "<41>", "<4 1 4>", "<414>", "<a1B2>",
      "[]", "[1 2.5 /N (s) <41>]", "[(a) -250 (b)]", "[[1] 2]", "[1 true]", "[1 % note\n 2]",
      "<< /K 1 >>", "[<< /K [1 (x)] >>]",
  };
  // The trailing operator is needed: operands with no operator after them are dropped, and the
  // comparison would then see nothing of the operand.
  for (std::string_view operand : operands) expect_lexer_reading(std::string(operand) + " op");
  // An array the decode does not read by itself, then one it does: nothing of the first may
  // stand in the second.
  for (std::string_view stream :
       {"[1 /A#20B] [2] op", "[1 [2]] [3] op", "[1 true] [2] op", "[(a) (b\\)c)] [(d)] TJ"}) {
    expect_lexer_reading(stream);
  }
  // A long array (handed on as gathered) between short ones.
  std::string long_array = "[1] [";
  // Builds an array of 1500 integers. The short arrays on either side would show elements that
  // were lost or carried over around it.
  for (int k = 0; k < 1500; ++k) long_array += std::to_string(k) + " ";
  expect_lexer_reading(long_array + "] [2 3] op");
}

// Streams of every token shape, run together and broken in random ways, decode as the lexer
// reads them (the comments, NUL and FF that bring in a second reading left out).
TEST(DecodeContentTest, RandomStreamsReadAsTheLexerReadsThem) {
  // No piece contains the letter I, so joined pieces can never form BI and no inline image arises.
  // The repeated space raises the chance of white space among the unclosed brackets and
  // half-written tokens.
  const std::vector<std::string> pieces = {
      "0", "-0", "12", "-7", "+3", "4.", ".5", "-.25", "1.5.2", "--3", "123456789012345678",
      "1234567890123456789", "3.14159265", "0.000000001", "16777217.5", "-", ".", "1e5",
      "/F1", "/", "/A#20B", "/A#4", "(x)", "()", "(a(b)c)", "(a\\)b)", "(\\101)", "(a\rb)",
      "<>", "<41>", "<4 1 4>", "<4G>", "<<", ">>", "/K", "[", "]", "{", "}", ")", ">",
      "true", "false", "null", "R", "Tj", "TJ", "Tf", "cm", "q", "Q", "'", "\"", "BDC",
      "\x80\xff", " ", " ", " ", "\n", "\r", "\t",
  };
  // The fixed seed makes a failing stream come up again on the next run with the same library.
  std::mt19937_64 random(20261221);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  // Zero, one draw in four, leaves out the space, so that the next piece runs into this one.
  std::uniform_int_distribution<int> gap(0, 3);
  for (int round = 0; round < 4000; ++round) {
    std::string content;
    for (int i = length(random); i > 0; --i) {
      content += pieces[pick(random)];
      if (gap(random) > 0) content += ' ';  // sometimes run together
    }
    expect_lexer_reading(content);
    // An ASSERT inside the helper returns from the helper alone. This check ends the test at the
    // first bad stream instead of going through the remaining rounds.
    if (::testing::Test::HasFailure()) return;
  }
}

// Decimals next to the point halfway between two floats are where a reading
// that rounds twice would go wrong; each reads as the lexer reads it.
TEST(DecodeContentTest, RealsNextToAHalfwayPointReadAsTheLexerReadsThem) {
  std::mt19937_64 random(20261220);
  // Drawing the exponent evenly gives small and large magnitudes equal weight, from 1e-8 up to
  // 1e7.
  std::uniform_real_distribution<double> exponent(-8.0, 7.0);
  std::string content;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    const auto f = static_cast<float>(std::pow(10.0, exponent(random)));
    // The midpoint of two neighbouring floats needs one bit more than a float holds, so a double
    // represents it exactly.
    const double halfway = (static_cast<double>(f) + std::nextafter(f, INFINITY)) / 2;
    // Cutting the midpoint to fewer places moves the text to one side of it. Next to 1 the
    // midpoint is 1.0000000596046...; twelve places give 1.000000059605, just above it, and eleven
    // give 1.00000005960, just below, so the nearest floats differ.
    for (int places = 0; places <= 12; ++places) {
      std::string text = fmt::format("{:.{}f}", halfway, places);
      if (i % 2 == 1) text.insert(0, "-");
      content += text;
      content += ' ';
      texts.push_back(std::move(text));
    }
  }
  content += "op";
  auto ops = decode_content_hardened(content);
  ASSERT_TRUE(ops) << ops.error().text();
  ASSERT_EQ(ops->size(), 1U);
  // The numbers all go to one operator, 20000 * 13 of them, and the counts must match before they
  // are compared by index.
  ASSERT_EQ((*ops)[0].operands.size(), texts.size());
  size_t differ = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto want = classify_regular(texts[i], 0);
    ASSERT_TRUE(want) << texts[i];
    const Object& got = (*ops)[0].operands[i];
    // With zero places the text has no point and is an integer token, so it is compared as an
    // object. Reals are compared by their bits, which also covers the sign of a negative zero.
    const bool same = want->kind == TokenKind::kReal
                          ? got.is_real() && std::bit_cast<uint32_t>(*got.as_real()) ==
                                                 std::bit_cast<uint32_t>(want->real)
                          : got == Object(want->integer);
    // Mismatches are all counted, but just the first five are printed. The increment runs only for
    // a mismatch, because && skips it otherwise.
    if (!same && differ++ < 5) ADD_FAILURE() << texts[i];
  }
  EXPECT_EQ(differ, 0U);
}

TEST(DecodeContentTest, InlineImagesAreCarriedWhole) {
  const std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI";
  auto ops = decode_content_hardened("q " + image + " Q");
  ASSERT_TRUE(ops) << ops.error().text();
  ASSERT_EQ(ops->size(), 3U);
  EXPECT_EQ((*ops)[0], content_op("q"));
  // An image becomes a single BI operation whose one operand is a hex string of the raw bytes from
  // BI through EI. The encoder tests rely on this form.
  EXPECT_EQ((*ops)[1], content_op("BI", {hex_literal(image)}));
  EXPECT_EQ((*ops)[2], content_op("Q"));

  // Binary data, two images back to back, stretches parsed around them.
  const std::string a = "BI /W 3 /H 1 /BPC 8 /CS /G ID \0)\xFF EI"s;
  const std::string b = "BI /IM true /W 8 /H 1 ID \x80 EI";
  // The ")" in the first image would be an unbalanced parenthesis if it were parsed. The second
  // image is followed directly by "(", which must end its EI and still open the next string.
  auto two = decode_content_hardened("1 w\n" + a + "\n" + b + "(tail) Tj");
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(*two, (std::vector<ContentOp>{content_op("w", {1}), content_op("BI", {hex_literal(a)}), content_op("BI", {hex_literal(b)}),
                                          content_op("Tj", {literal("tail")})}));
}

// One bad place refuses the whole stream, even after a complete image or operator. The decode is
// stricter than the lexer here: lex_content merely counts the Tj inside "[(a) Tj] TJ", while the
// decode fails on it.
TEST(DecodeContentTest, Refusals) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x", std::string(kTruncated)},
      {"q BI /W 1 /H 1 /BPC 8 /CS /G", std::string(kTruncated)},
      {"BI /W 1 ID x EI q BI ID", std::string(kTruncated)},
      {"q ) Q", "content-stream surgery failed: content decode: unbalanced ')' (at byte 2)"},
      {"[(a) Tj] TJ", "content-stream surgery failed: content decode: unexpected keyword 'Tj' (at byte 5)"},
      {"q ] Q", "content-stream surgery failed: content decode: unexpected ']' (at byte 2)"},
      // The offset counts in the whole stream, past the inline image.
      {"BI /F /DCT ID x EI ( Tj", "content-stream surgery failed: content decode: unterminated literal "
                                   "string (at byte 19)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto ops = decode_content_hardened(c.bytes);
    ASSERT_FALSE(ops);
    EXPECT_EQ(ops.error().kind(), PdfRsError::Kind::kSurgeryFailed);
    EXPECT_EQ(ops.error().text(), c.text);
  }
}

// Reaching the budget exactly is not over it. Passing it keeps one operation more than allowed and
// stops there, so ten operations under a budget of 2 leave 3, and a budget of 0 leaves 1.
TEST(DecodeContentTest, OperationBudgetStopsParsingOnePast) {
  struct Case {
    std::string bytes;
    uint64_t max_ops;
    bool over;
    size_t kept;
  };
  const Case cases[] = {
      {"q Q q Q q", 5, false, 5},
      {"q Q q Q q Q", 5, true, 6},
      {"q Q q Q q Q q Q q Q", 2, true, 3},
      {"q Q", 0, true, 1},
      {"", 0, false, 0},
      // Inline images count like any other operation.
      {"q BI /F /DCT ID x EI Q", 1, true, 2},
      {"q BI /F /DCT ID x EI Q", 2, true, 3},
      {"q BI /F /DCT ID x EI Q", 3, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // With a budget the result is a struct holding the operations and the over_limit flag. Passing
    // the budget is reported through that flag and is not an error.
    auto ops = decode_content_hardened(c.bytes, c.max_ops);
    ASSERT_TRUE(ops) << ops.error().text();
    EXPECT_EQ(ops->over_limit, c.over);
    EXPECT_EQ(ops->ops.size(), c.kept);
  }
  // The budget is checked before the rest is parsed: a syntax error after
  // the point where it is passed is never reached.
  auto early = decode_content_hardened("q Q q ) broken", 2);
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_TRUE(early->over_limit);
}

TEST(DecodeContentTest, ZeroOperationsWithoutDrawingTokensIsQuiet) {
  // The counter may already have been raised by other tests in the process, so its change is
  // checked and not its value.
  const uint64_t before = dark_content_events();
  ::testing::internal::CaptureStderr();
  // The sv suffix keeps the NUL in the last input. The operators in the second stand in a comment
  // and must not count as drawing tokens.
  for (std::string_view s : {""sv, "% q BT Tj\n"sv, "\0\f"sv}) {
    auto ops = decode_content_hardened(s);
    ASSERT_TRUE(ops);
    EXPECT_TRUE(ops->empty());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dark_content_events(), before);
}

TEST(ReadMatrixTest, SixNumbersOrNothing) {
  const std::vector<Object> six = {1, 0.5F, 0, -1, 72, 700};
  auto m = read_matrix(six);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::array<double, 6>{1, 0.5, 0, -1, 72, 700}));
  const std::vector<Object> seven = {1, 0, 0, 1, 2, 3, name("x")};
  // Operands past the sixth are ignored, even one that is not a number.
  EXPECT_TRUE(read_matrix(seven));
  const std::vector<Object> five = {1, 0, 0, 1, 2};
  EXPECT_FALSE(read_matrix(five));
  const std::vector<Object> named = {1, 0, name("x"), 1, 2, 3};
  EXPECT_FALSE(read_matrix(named));
  // The cast widens 1 before the shift, since shifting a 32-bit int by 53 is undefined. The result
  // must arrive exactly as a double.
  const std::vector<Object> big = {int64_t{1} << 53, 0, 0, 1, 0, 0};
  EXPECT_EQ((*read_matrix(big))[0], 9007199254740992.0);
}

}  // namespace
}  // namespace velmora::pdf
