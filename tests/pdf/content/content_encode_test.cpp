// The content encoder: ordinary runs, inline images byte for byte, header
// values of images carried as streams, and decode -> encode -> decode.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "support/pdf_builder.h"
#include "support/content_ops.h"

namespace velmora::pdf {
namespace {

using testkit::content_op;
using testkit::hex_literal;
using testkit::literal;
using testkit::name;

using namespace std::string_literals;

// Expected for a BI operation that does not carry exactly one operand of a usable form: a string
// beginning with BI, or a stream.
constexpr std::string_view kNotPreserved =
    "content-stream surgery failed: inline image (BI) was not preserved by the content parser "
    "(filtered/unsupported); page cannot be safely rewritten";

// Decodes bytes that a test expects to be valid. EXPECT is used because ASSERT cannot return from
// a function with a result; on failure the caller gets an empty list, so its own checks have to
// notice that.
std::vector<ContentOp> decoded(std::string_view bytes) {
  auto ops = decode_content_hardened(bytes);
  EXPECT_TRUE(ops) << ops.error().text();
  return ops ? *ops : std::vector<ContentOp>{};
}

// The counterpart of decoded for writing: a refusal is recorded as a failure and yields an empty
// string.
std::string encoded(const std::vector<ContentOp>& ops) {
  auto bytes = encode_ops_bi_safe(ops);
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes ? *bytes : std::string();
}

// Each operation ends in a newline, and a space is written just where two tokens would otherwise
// join. That is why -250 and <62> touch and why /ActualText is followed directly by its string.
TEST(EncodeTest, OrdinaryOperationsInStandardSyntax) {
  struct Case {
    std::vector<ContentOp> ops;
    std::string bytes;
  };
  // Whole reals lose their fraction, so 12.0 is written as 12. A carriage return in a string must
  // be escaped, because a raw one would read back as a line feed. The space in the key "A B"
  // becomes #20, and an empty name is a lone slash.
  const Case cases[] = {
      {{}, ""},
      {{content_op("q"), content_op("Q")}, "q\nQ\n"},
      {{content_op("cm", {1, 0, 0, 1, 72.5F, -700}), content_op("Tf", {name("F1"), 12.0F})},
       "1 0 0 1 72.5 -700 cm\n/F1 12 Tf\n"},
      {{content_op("TJ", {Object(Array{literal("a"), -250, hex_literal("b")})})}, "[(a) -250<62>] TJ\n"},
      {{content_op("Tj", {literal("(x\\y\r")})}, "(\\(x\\\\y\\r) Tj\n"},
      {{content_op("d", {Object(Array{3.0F, 0.1F}), 0}), content_op("w", {0.001F})}, "[3 0.1] 0 d\n0.001 w\n"},
      {{content_op("BDC", {name("Span"), [] {
                     Dictionary d;
                     d.set("ActualText", literal("x"));
                     d.set("A B", true);
                     return Object(d);
                   }()})},
       "/Span <</ActualText(x)/A#20B true>> BDC\n"},
      {{content_op("'", {literal("a")}), content_op("\"", {1, 2, literal("b")}), content_op("sh", {name("")})}, "(a) '\n1 2 (b) \"\n/ sh\n"},
  };
  for (const Case& c : cases) {
    auto bytes = encode_ops_bi_safe(c.ops);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes);
  }
}

// The encoder refuses what the decoder would read as something else. "12" would come back as a
// number, "T j" as two tokens, and "Tj(" would open a string.
TEST(EncodeTest, OperationsThatWouldNotReadBackAreRefused) {
  struct Case {
    ContentOp op;
    std::string text;
  };
  // A reference has no place in content: the decoder would take "5 0 R" as two integers and an
  // operator R. A stream is refused too, even inside an array.
  const Case cases[] = {
      {content_op(""), "content-stream surgery failed: content encode: operator '' would not read back as an operator"},
      {content_op("12"), "content-stream surgery failed: content encode: operator '12' would not read back as an operator"},
      {content_op("true"), "content-stream surgery failed: content encode: operator 'true' would not read back as an operator"},
      {content_op("T j"), "content-stream surgery failed: content encode: operator 'T j' would not read back as an operator"},
      {content_op("Tj(", {literal("a")}), "content-stream surgery failed: content encode: operator 'Tj(' would not read back as an operator"},
      {content_op("Do", {Object(ObjectId{5, 0})}), "content-stream surgery failed: content encode: operand 5 0 R cannot stand in content"},
      {content_op("TJ", {Object(Array{Object(Stream{})})}), "content-stream surgery failed: content encode: operand a stream cannot stand in content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.op);
    // A valid q comes first to show that one bad operation refuses the whole output and does not
    // leave a partial result.
    const std::vector<ContentOp> ops = {content_op("q"), c.op};
    auto bytes = encode_ops_bi_safe(ops);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), PdfRsError::Kind::kSurgeryFailed);
    EXPECT_EQ(bytes.error().text(), c.text);
  }
  // Nesting past the parser's bound would be written as null; refused instead.
  Object deep = Object(Array{});
  // Wrapping the empty array 300 times gives 301 levels, well past the bound of 256 that the
  // message names.
  for (int i = 0; i < 300; ++i) deep = Object(Array{deep});
  const std::vector<ContentOp> ops = {content_op("TJ", {deep})};
  auto bytes = encode_ops_bi_safe(ops);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(),
            "content-stream surgery failed: content encode: operand nested deeper than 256 levels");
}

// Raw image bytes go out unchanged, so decoding the output must give equal operations, even though
// the white space around the image differs from the input.
TEST(EncodeTest, InlineImageRoundTripIsByteExact) {
  const std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI";
  const std::string stream = "q " + image + " Q";
  std::vector<ContentOp> ops = decoded(stream);
  ASSERT_EQ(ops.size(), 3U);
  const std::string bytes = encoded(ops);
  // A run of ordinary operations ends with an additional newline, which accounts for the blank
  // line after q and after Q. The image itself is followed by a single newline.
  EXPECT_EQ(bytes, "q\n\n" + image + "\nQ\n\n");
  EXPECT_EQ(decoded(bytes), ops);

  // Data that no tokenizer could survive: NUL, parentheses, "EI" inside.
  const std::string binary = "BI /W 6 /H 1 /BPC 8 /CS /G ID ( EI\0\xFF EI"s;
  // The data is six bytes, "( EI", NUL and 0xFF, which matches /W 6 at 8 bits. The decoder can
  // thus skip the EI inside it when the output is read back.
  const std::vector<ContentOp> two = {content_op("BI", {hex_literal(image)}), content_op("BI", {hex_literal(binary)})};
  const std::string back_to_back = encoded(two);
  // No blank line stands between the images, since the empty run between them writes nothing.
  EXPECT_EQ(back_to_back, image + "\n" + binary + "\n");
  EXPECT_EQ(decoded(back_to_back), two);
}

// When the operand is a stream, the encoder writes its dictionary as the header, then ID, a
// newline, the data, another newline and EI.
TEST(EncodeTest, InlineImageCarriedAsStreamIsRebuilt) {
  Stream image;
  image.dict.set("W", 4);
  image.dict.set("H", 4);
  image.dict.set("BPC", 8);
  image.dict.set("CS", name("G"));
  // /Length does not appear in the written header. The 16 bytes of data already follow from 4 * 4
  // pixels of one byte each.
  image.dict.set("Length", 16);
  image.data = "0123456789 EI EF";
  const std::vector<ContentOp> ops = {content_op("q"), content_op("BI", {Object(image)}), content_op("Q")};
  const std::string bytes = encoded(ops);
  EXPECT_EQ(bytes, "q\n\nBI /W 4 /H 4 /BPC 8 /CS /G ID\n0123456789 EI EF\nEI\nQ\n\n");
  // Read back, the image's computed size skips the "EI" in its data.
  std::vector<ContentOp> again = decoded(bytes);
  ASSERT_EQ(again.size(), 3U);
  // The image comes back as one hex string and not as a stream, so it is compared with the written
  // bytes instead of the original operand.
  EXPECT_EQ(again[1], content_op("BI", {hex_literal("BI /W 4 /H 4 /BPC 8 /CS /G ID\n0123456789 EI EF\nEI")}));

  // Covers the kinds of value a header may hold, nested ones included: 1.0 is written as 1, empty
  // containers stay visible, and names and keys are escaped in the same way.
  Stream values;
  Dictionary parms;
  parms.set("K", -1);
  parms.set("Columns", 0.5F);
  values.dict.set("D", Object(Array{1.0F, 0, Object(Null{}), false}));
  values.dict.set("DP", Object(parms));
  values.dict.set("E", Object(Dictionary{}));
  values.dict.set("N", Object(Array{}));
  values.dict.set("a b", name("x\xE9/"));
  const std::vector<ContentOp> header = {content_op("BI", {Object(values)})};
  // With no data the two newlines around it still appear, which leaves an empty line between ID
  // and EI.
  EXPECT_EQ(encoded(header),
            "BI /D [1 0 null false] /DP << /K -1 /Columns 0.5 >> /E << >> /N [] /a#20b /x#E9#2F "
            "ID\n\nEI\n");
}

// Two kinds of refusal are checked: an operand list that is no image at all, and a stream whose
// dictionary holds a value the header writer does not support.
TEST(EncodeTest, InlineImagesThatCannotBeWrittenFaithfully) {
  Stream with_string;
  // The string sits one level down, in a nested dictionary. The error must name the offending
  // value itself and not the dictionary around it.
  with_string.dict.set("DP", [] {
    Dictionary d;
    d.set("Key", Object(String{"secret", false}));
    return Object(d);
  }());
  Stream with_ref;
  with_ref.dict.set("CS", Object(ObjectId{7, 0}));
  struct Case {
    std::string name;
    ContentOp op;
    std::string text;
  };
  const Case cases[] = {
      {"no operand", content_op("BI"), std::string(kNotPreserved)},
      {"two operands", content_op("BI", {hex_literal("BI ID x EI"), hex_literal("BI ID x EI")}), std::string(kNotPreserved)},
      {"a one-byte string", content_op("BI", {hex_literal("B")}), std::string(kNotPreserved)},
      {"a string not starting with BI", content_op("BI", {literal("q ID x EI")}), std::string(kNotPreserved)},
      {"a dictionary operand", content_op("BI", {Object(Dictionary{})}), std::string(kNotPreserved)},
      {"a string in the header",
       content_op("BI", {Object(with_string)}),
       "content-stream surgery failed: unsupported object in inline image dict: (secret)"},
      {"a reference in the header", content_op("BI", {Object(with_ref)}),
       "content-stream surgery failed: unsupported object in inline image dict: 7 0 R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image stands between ordinary operations, so the refusal must also hold when a run was
    // already pending before it.
    const std::vector<ContentOp> ops = {content_op("q"), c.op, content_op("Q")};
    auto bytes = encode_ops_bi_safe(ops);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), PdfRsError::Kind::kSurgeryFailed);
    EXPECT_EQ(bytes.error().text(), c.text);
  }
}

TEST(EncodeTest, ImagesWhoseEndWouldMoveAreRefused) {
  constexpr std::string_view kMoved =
      "content-stream surgery failed: inline image (BI) would not read back as written (its end "
      "moves in the rewritten content); page cannot be safely rewritten";
  // In its own stream the /L of this image points past the end, so the
  // scan ended it; rewritten, /L lands on the next image's "EI" and would
  // swallow the "q" and that image.
  const std::string first = "BI /L 24 ID x EI";
  const std::string second = "BI /F /DCT ID y EI";
  // The bytes after q grow by one newline when rewritten. Counted from the first image's data, the
  // second EI moves from offset 23 to 24, which is just where /L 24 points.
  auto ops = decode_content_hardened(first + " q " + second);
  ASSERT_TRUE(ops) << ops.error().text();
  ASSERT_EQ(ops->size(), 3U);
  auto bytes = encode_ops_bi_safe(*ops);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), kMoved);
  // The same images with a neighbour /L does not reach are written.
  auto safe = decode_content_hardened(first + " 1 2 3 4 re f " + second);
  ASSERT_TRUE(safe);
  // With the longer run, offset 24 falls on the space after the second image's /F. No EI stands
  // there, so the scan ends the first image as it did before.
  EXPECT_TRUE(encode_ops_bi_safe(*safe));

  // Filtered data rebuilt from a stream, holding " EI " itself.
  Stream image;
  image.dict.set("F", name("AHx"));
  // A filter leaves the size unknown and there is no /L, so a reader would scan and stop at the EI
  // after "00", which is not the end that was written.
  image.data = "00 EI 11>";
  const std::vector<ContentOp> rebuilt = {content_op("BI", {Object(image)})};
  auto cut = encode_ops_bi_safe(rebuilt);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), kMoved);
}

// write_bi_name appends to the string it is given. Bytes outside the printable range, the space,
// the delimiters and "#" itself become # and two uppercase hex digits; "!" and "~" mark the ends
// of what is written plainly.
TEST(EncodeTest, NamesAndRealsInHeaders) {
  std::string out;
  write_bi_name(out, "A B");
  write_bi_name(out, "\xE9");
  write_bi_name(out, "#()<>[]{}/%\t");
  write_bi_name(out, "Az09~!");
  EXPECT_EQ(out, "/A#20B/#E9/#23#28#29#3C#3E#5B#5D#7B#7D#2F#25#09/Az09~!");
  struct Case {
    float value;
    std::string text;
  };
  // Reals are written in few digits and without an exponent: 0.1F gives "0.1" and not its longer
  // exact value, and 1e-7F is spelled out as "0.0000001".
  const Case reals[] = {{1.0F, "1"}, {0.5F, "0.5"}, {-0.002F, "-0.002"}, {0.1F, "0.1"},
                        {16777216.0F, "16777216"}, {1e-7F, "0.0000001"}};
  for (const Case& c : reals) {
    std::string text;
    ASSERT_TRUE(write_bi_object(text, Object(c.value)));
    EXPECT_EQ(text, c.text);
  }
}

// An empty run adds nothing, not even a newline. Otherwise the operations are appended after what
// the string already holds, and the run is cleared so that the caller can gather the next one in
// it.
TEST(EncodeTest, FlushRunWritesAndEmpties) {
  std::string out = "x";
  std::vector<ContentOp> run;
  ASSERT_TRUE(flush_run(out, run));
  EXPECT_EQ(out, "x");
  run = {content_op("q"), content_op("Q")};
  ASSERT_TRUE(flush_run(out, run));
  EXPECT_EQ(out, "xq\nQ\n\n");
  EXPECT_TRUE(run.empty());
}

// Numbers may change kind on the way (a whole real is written without its
// fraction and reads back as an integer), never value.
bool same_value(const Object& a, const Object& b);

// Compares operator names and operand counts exactly and leaves the operands to same_value. The
// size checks come first because both lists are then read with the same index.
bool same_ops(const std::vector<ContentOp>& a, const std::vector<ContentOp>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].op != b[i].op || a[i].operands.size() != b[i].operands.size()) return false;
    for (size_t j = 0; j < a[i].operands.size(); ++j) {
      if (!same_value(a[i].operands[j], b[i].operands[j])) return false;
    }
  }
  return true;
}

// Compares two operands by value, walking into arrays and dictionaries. A plain == on a container
// would reject [1.0] against [1], a change that writing and reading back may cause at any depth.
bool same_value(const Object& a, const Object& b) {
  if (a.is_number() && b.is_number() && a.kind() != b.kind()) {
    const Object& r = a.is_real() ? a : b;
    const Object& i = a.is_int() ? a : b;
    // The integer is narrowed to float before the comparison, so 12.0 and 12 are equal, as is an
    // integer that rounds to the same float as the real.
    return static_cast<float>(*i.as_int()) == *r.as_real();
  }
  if (a.kind() != b.kind()) return false;
  if (const Array* x = a.as_array()) {
    const Array& y = *b.as_array();
    if (x->size() != y.size()) return false;
    for (size_t k = 0; k < x->size(); ++k) {
      if (!same_value((*x)[k], y[k])) return false;
    }
    return true;
  }
  if (const Dictionary* x = a.as_dict()) {
    const Dictionary& y = *b.as_dict();
    if (x->size() != y.size()) return false;
    // Entries are matched by position, so a dictionary whose keys come back in another order
    // counts as different.
    for (size_t k = 0; k < x->size(); ++k) {
      if (x->entries()[k].first != y.entries()[k].first ||
          !same_value(x->entries()[k].second, y.entries()[k].second)) {
        return false;
      }
    }
    return true;
  }
  // Reached when the kinds are equal and neither container branch applied, so two reals must match
  // exactly here.
  return a == b;
}

// The rows mix escapes, nested property lists, small and very large numbers, and images beside
// comments, NUL and form feed. The first decode is compared with the decode of its own encoding.
TEST(EncodeTest, DecodeEncodeDecodeKeepsEveryOperation) {
  const std::string cases[] = {
      "q 1 0 0 1 72.5 700 cm BT /F1 12.0 Tf 0 Tc [(Hel) -120.25 (lo\\)) 3] TJ ET Q",
      "/P <</MCID 0 /Alt (x\\r\\n\\\\) /K [1 2.5 [/A]]>> BDC (a(b)c) Tj EMC",
      "<00FF10> Tj 0.000001 w -.5 0 m 1e 10 l",
      "% comment\n q\0 Q \f BI /W 2 /H 1 /BPC 8 /CS /G ID \0\n EI BI /F /DCT ID xx EI\n/Im1 Do"s,
      "/CS0 cs 0.1 0.2 0.3 scn 16777217 340282346638528859811704183484516925440.0 9.5 sc",
  };
  for (const std::string& stream : cases) {
    SCOPED_TRACE(stream);
    std::vector<ContentOp> first = decoded(stream);
    // decoded returns an empty list on failure, and two empty lists would compare as equal.
    ASSERT_FALSE(first.empty());
    const std::string bytes = encoded(first);
    std::vector<ContentOp> second = decoded(bytes);
    EXPECT_TRUE(same_ops(first, second)) << bytes;
    // Encoding once settles the form: after the second decode the same bytes must come out again,
    // so repeated rewriting does not alter the content.
    EXPECT_EQ(encoded(second), bytes);
  }
}

}  // namespace
}  // namespace velmora::pdf
