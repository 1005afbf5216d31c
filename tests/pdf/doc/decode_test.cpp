// Filter-chain resolution, the bounded decoders and their 128 MiB limit, which decodes feed the
// per-thread decoded-bytes tally (and which do not), inline_chain_refs and the strict hygiene decode.
#include "pdf/doc/decode.h"

#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

using testkit::dict_of;
using testkit::name;

using loadopts::kStreamDecodeLimit;

// The dictionary gets just the listed entries. No /Length is added here, so the tests that compare
// whole dictionaries later can tell which entries the code under test added, replaced or dropped.
Stream stream_of(std::initializer_list<std::pair<std::string, Object>> entries, std::string data) {
  return Stream{dict_of(entries), std::move(data)};
}

// Produces input for the hex filter: two lowercase digits per byte, then ">", the filter's
// end-of-data mark. "BT" becomes "4254>".
std::string ascii_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast comes before the shift because a plain char may be signed. Byte 0xFF would then be
    // -1 and index before the start of kDigits; as unsigned it gives 15 and 15, "ff".
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out + ">";
}

// With five columns of one byte each, an encoded row takes six bytes: one filter-type tag and five
// data bytes. kPredicted is laid out to match, so its 12 bytes are exactly two rows.
Dictionary predictor_parms() { return dict_of({{"Predictor", Object(12)}, {"Columns", Object(5)}}); }

// Two PNG rows of five bytes, each with filter type 0 (none): with the
// predictor the tags vanish; without it they stay in the output.
const std::string kPredicted = std::string("\0abcde\0fghij", 12);
// What kPredicted becomes once the predictor has removed the tag byte from both rows: 12 bytes in,
// 10 out. A test that expects this string proves the parameters reached the flate step; one that
// expects kPredicted proves they did not.
const std::string kUnpredicted = "abcdefghij";

// 129 MiB of zeros deflated: about 130 KB that passes the per-stream limit.
const std::string& deflate_bomb() {
  // The plain text is one MiB over the limit, so a decoder has to stop on its output size; the
  // compressed input is far too small to trip the limit. The static local builds it once, on first
  // use, and later calls return the same string.
  static const std::string bomb = flate_encode(std::string(kStreamDecodeLimit + (1u << 20), '\0'), 9);
  return bomb;
}

// Fixture for tests that read the tally. The count belongs to the thread and outlives a single
// test, so without the reset the decodes of an earlier test in the same process would show up in
// the exact numbers expected here.
class TallyTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_decoded_bytes(); }
};

// Pairs of input and expected output. Names that are already full, unknown names such as "JPX" and
// the empty name come back unchanged, and the match is case-sensitive: "fl" stays "fl".
TEST(CanonicalFilter, ExpandsInlineAbbreviationsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"},
      {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
      {"DCT", "DCTDecode"},      {"fl", "fl"},              {"FlateDecode", "FlateDecode"},
      {"JPX", "JPX"},            {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(loadopts::canonical_filter(in), out) << in;
}

TEST(FilterChain, RefusalsNameTheirReason) {
  Document doc;
  // Resolution follows one reference and no more. /Filter pointing at object 5 finds another
  // reference and is refused, although object 6 behind it holds a usable name. Object 9, used in
  // the last case, does not exist and gives the same message.
  doc.objects[{5, 0}] = Object(ObjectId{6, 0});  // a reference to a reference
  doc.objects[{6, 0}] = name("FlateDecode");
  const std::pair<Stream, std::string> cases[] = {
      {stream_of({{"FFilter", name("FlateDecode")}}, ""),
       "external-file stream (/FFilter, /FDecodeParms)"},
      {stream_of({{"FDecodeParms", Object(Dictionary{})}}, ""),
       "external-file stream (/FFilter, /FDecodeParms)"},
      {stream_of({{"Filter", name("FlateDecode")}, {"F", Object(String{"x.bin", false})}}, ""),
       "external-file stream (/F names a file outside the document)"},
      {stream_of({{"F", Object(String{"x.bin", false})}}, ""),
       "external-file stream (/F names a file outside the document)"},
      {stream_of({{"Filter", Object(Array{name("FlateDecode"), Object(3)})}}, ""),
       "a /Filter element is not a name"},
      {stream_of({{"Filter", Object(7)}}, ""), "/Filter is not a name or an array"},
      {stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(7)}}, ""),
       "/DecodeParms is not a dictionary, array or null"},
      {stream_of({{"Filter", Object(Array{name("AHx"), name("Fl")})}, {"DecodeParms", Object(Array{Object()})}},
                 ""),
       "/DecodeParms array length differs from /Filter"},
      {stream_of({{"Filter", Object(Array{name("Fl")})}, {"DecodeParms", Object(Array{Object(1)})}}, ""),
       "a /DecodeParms element is not a dictionary or null"},
      {stream_of({{"Filter", Object(ObjectId{5, 0})}}, ""), "unresolvable indirect reference"},
      {stream_of({{"Filter", Object(ObjectId{9, 0})}}, ""), "unresolvable indirect reference"},
  };
  for (const auto& [s, detail] : cases) {
    auto chain = loadopts::filter_chain(s, &doc);
    // Stops the test before error() is read from a result that holds a value. The detail text
    // names the failing case.
    ASSERT_FALSE(chain.has_value()) << detail;
    // The table lists just the part that differs; the common prefix is added here, so the whole
    // message is compared exactly.
    EXPECT_EQ(chain.error().message, "invalid stream: filter chain: " + detail);
  }
  // Without a document, even a resolvable reference is refused.
  auto no_doc = loadopts::filter_chain(stream_of({{"Filter", Object(ObjectId{6, 0})}}, ""), nullptr);
  // The same reference to object 6 could be followed with the document at hand, so this failure
  // comes from the null document and not from the stream.
  ASSERT_FALSE(no_doc.has_value());
  EXPECT_EQ(no_doc.error().message, "invalid stream: filter chain: unresolvable indirect reference");
}

TEST(FilterChain, ResolvesReferencesAbbreviationsAndParameters) {
  Document doc;
  // Two references are followed on the way to the second filter, but at different levels: /Filter
  // itself points to object 4, and an element of that array points to object 5. That is allowed,
  // unlike a reference whose target is again a reference.
  doc.objects[{4, 0}] = Object(Array{name("AHx"), Object(ObjectId{5, 0})});
  doc.objects[{5, 0}] = name("Fl");
  doc.objects[{6, 0}] = Object(predictor_parms());
  Stream s = stream_of({{"Filter", Object(ObjectId{4, 0})},
                        {"DecodeParms", Object(Array{Object(), Object(ObjectId{6, 0})})}},
                       "");
  auto chain = loadopts::filter_chain(s, &doc);
  ASSERT_TRUE(chain.has_value()) << chain.error().message;
  // Filters and parameters are paired by position. The null in the /DecodeParms array becomes
  // nullopt for the hex filter, and the reference to object 6 is replaced by the dictionary it
  // names.
  const loadopts::FilterChain expected = {{"ASCIIHexDecode", std::nullopt},
                                          {"FlateDecode", predictor_parms()}};
  EXPECT_EQ(*chain, expected);

  // A lone dictionary beside a single name belongs to it; beside an array
  // (even of one) to no filter in the primary reading. /DP stands in for an
  // absent /DecodeParms.
  auto single = loadopts::filter_chain(
      stream_of({{"Filter", name("Fl")}, {"DP", Object(predictor_parms())}}, ""), nullptr);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(*single, (loadopts::FilterChain{{"FlateDecode", predictor_parms()}}));
  auto arrayed = loadopts::filter_chain(
      stream_of({{"Filter", Object(Array{name("Fl")})}, {"DecodeParms", Object(predictor_parms())}}, ""),
      nullptr);
  ASSERT_TRUE(arrayed.has_value());
  EXPECT_EQ(*arrayed, (loadopts::FilterChain{{"FlateDecode", std::nullopt}}));
  // A stream without filters is a success with an empty chain, not an error, so callers can run
  // the chain without a special case.
  auto none = loadopts::filter_chain(stream_of({}, "raw"), nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Nested encodings are built from the inside out. For the array [ASCIIHexDecode FlateDecode] the
// text is deflated first and hex-coded last, because decoding applies the array from left to
// right.
TEST(DecodeChain, AppliesEachFilterInOrder) {
  const std::string text = "BT (Hello) Tj ET";
  struct Case {
    const char* what;
    Stream stream;
    std::string expected;
  };
  // In the run-length case, length byte 0x02 means copy the next 2 + 1 = 3 bytes, and 0x80 ends
  // the data. That literal is split into pieces because "\x02abc" would be read as one long hex
  // escape that swallows the letters.
  const Case cases[] = {
      {"abbreviated /Fl", stream_of({{"Filter", name("Fl")}}, flate_encode(text)), text},
      {"/F as an abbreviated /Filter", stream_of({{"F", name("AHx")}}, ascii_hex(text)), text},
      {"hex then flate with per-filter parameters",
       stream_of({{"Filter", Object(Array{name("ASCIIHexDecode"), name("FlateDecode")})},
                  {"DecodeParms", Object(Array{Object(), Object(predictor_parms())})}},
                 ascii_hex(flate_encode(kPredicted))),
       kUnpredicted},
      {"one dictionary beside an array: no predictor",
       stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DecodeParms", Object(predictor_parms())}},
                 flate_encode(kPredicted)),
       kPredicted},
      {"Crypt alone passes the bytes", stream_of({{"Filter", name("Crypt")}}, "stored"), "stored"},
      {"Crypt then Flate decodes Flate only",
       stream_of({{"Filter", Object(Array{name("Crypt"), name("FlateDecode")})}}, flate_encode(text)), text},
      {"abbreviated /RL", stream_of({{"Filter", name("RL")}}, std::string("\x02" "abc" "\x80")), "abc"},
  };
  for (const Case& c : cases) {
    // The null document is enough here, since none of the cases holds an indirect reference.
    auto out = loadopts::decode_chain(c.stream, nullptr, kStreamDecodeLimit);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.what;
  }
}

// The flate step in front is valid, yet the chain as a whole fails: the caller gets an error and
// not the half-decoded image bytes. The kind is kUnsupported, which sets a missing decoder apart
// from damaged data.
TEST(DecodeChain, ImageCodecHasNoDecoder) {
  Stream s = stream_of({{"Filter", Object(Array{name("FlateDecode"), name("DCTDecode")})}},
                       flate_encode("\xFF\xD8\xFF\xD9"));
  auto out = loadopts::decode_chain(s, nullptr, kStreamDecodeLimit);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "invalid stream: filter chain: no decoder for /DCTDecode");
  EXPECT_EQ(out.error().kind, ObjErrorKind::kUnsupported);
  // A name that is not UTF-8 is shown with the replacement character.
  auto bad = loadopts::decode_chain(stream_of({{"Filter", name("X\xFF")}}, "a"), nullptr, 10);
  ASSERT_FALSE(bad.has_value());
  // The byte 0xFF cannot occur in UTF-8, so the message carries U+FFFD in its place, encoded as EF
  // BF BD.
  EXPECT_EQ(bad.error().message, "invalid stream: filter chain: no decoder for /X\xEF\xBF\xBD");
}

// The limit is inclusive: with a limit of 4, four raw bytes pass and five fail, even though no
// filter runs.
TEST(DecodeChain, LimitBoundsRawDataAndEveryStep) {
  auto raw = loadopts::decode_chain(stream_of({}, "12345"), nullptr, 4);
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(raw.error().message, "couldn't decompress stream");
  auto fits = loadopts::decode_chain(stream_of({}, "1234"), nullptr, 4);
  ASSERT_TRUE(fits.has_value());
  // A hundred equal letters deflate to far fewer than 99 bytes, so it is the 100-byte output that
  // breaks the limit and not the stored data.
  auto step = loadopts::decode_chain(stream_of({{"Filter", name("Fl")}}, flate_encode(std::string(100, 'a'))),
                                     nullptr, 99);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().kind, ObjErrorKind::kDecompressionLimit);
}

// The cases that need no resolution have either no filter entries at all or one direct, full
// filter name with absent, null or dictionary parameters. An abbreviation, a reference, an array,
// a name such as DCTDecode, or an /F or /FDecodeParms entry calls for resolution, even when
// /FDecodeParms is null.
TEST(ChainResolution, NeedsResolutionAndAmbiguity) {
  struct Case {
    Stream stream;
    bool needs;
    bool ambiguous;
  };
  // Ambiguity needs a lone parameter dictionary, under /DecodeParms or /DP, beside a /Filter array
  // with at least one element. With an empty array there is no filter the dictionary could belong
  // to, so that case is not ambiguous.
  const Case cases[] = {
      {stream_of({}, ""), false, false},
      {stream_of({{"Filter", name("FlateDecode")}}, ""), false, false},
      {stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(predictor_parms())}}, ""), false,
       false},
      {stream_of({{"Filter", name("RunLengthDecode")}, {"DecodeParms", Object()}}, ""), false, false},
      {stream_of({{"Filter", name("Fl")}}, ""), true, false},
      {stream_of({{"Filter", name("BrotliDecode")}}, ""), true, false},
      {stream_of({{"Filter", name("DCTDecode")}}, ""), true, false},
      {stream_of({{"Filter", Object(ObjectId{3, 0})}}, ""), true, false},
      {stream_of({{"Filter", Object(Array{name("FlateDecode")})}}, ""), true, false},
      {stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DecodeParms", Object(predictor_parms())}},
                 ""),
       true, true},
      {stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DP", Object(predictor_parms())}}, ""), true,
       true},
      {stream_of({{"Filter", Object(Array{})}, {"DecodeParms", Object(predictor_parms())}}, ""), true, false},
      {stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(Array{})}}, ""), true, false},
      {stream_of({{"Filter", name("FlateDecode")}, {"F", name("x")}}, ""), true, false},
      {stream_of({{"FDecodeParms", Object()}}, ""), true, false},
  };
  // The cases carry no label, so the index is what identifies a failing one. Adding a case in the
  // middle shifts the numbers after it.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loadopts::needs_chain_resolution(cases[i].stream), cases[i].needs) << "case " << i;
    EXPECT_EQ(loadopts::ambiguous_parms(cases[i].stream), cases[i].ambiguous) << "case " << i;
  }
}

// Counterpart of the primary reading in filter_chain, where the lone dictionary beside an array
// goes to no filter. Here the same stream gives kUnpredicted, because the predictor does run.
TEST(OtherReading, GivesTheLoneDictionaryToEveryFilter) {
  Stream s = stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DecodeParms", Object(predictor_parms())}},
                       flate_encode(kPredicted));
  EXPECT_EQ(loadopts::decode_other_reading(s, kStreamDecodeLimit), kUnpredicted);
  Stream dp = stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DP", Object(predictor_parms())}},
                        flate_encode(kPredicted));
  EXPECT_EQ(loadopts::decode_other_reading(dp, kStreamDecodeLimit), kUnpredicted);
  Stream plain = stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(predictor_parms())}},
                           flate_encode(kPredicted));
  // A single name with a dictionary can be read in one way, so there is no other reading and the
  // result is nullopt, although the stream itself decodes.
  EXPECT_EQ(loadopts::decode_other_reading(plain, kStreamDecodeLimit), std::nullopt);
  Stream broken = s;
  broken.data = "not deflate";
  // An ambiguous stream whose data does not decode also gives nullopt, so the caller cannot tell
  // this case from an unambiguous stream by the result alone.
  EXPECT_EQ(loadopts::decode_other_reading(broken, kStreamDecodeLimit), std::nullopt);
}

TEST_F(TallyTest, BoundedDecodersAddTheirOutputAndNothingElseDoes) {
  const std::string text(1000, 'x');
  const Stream flate = stream_of({{"Filter", name("FlateDecode")}}, flate_encode(text));
  // The abbreviation makes this stream need chain resolution, while the full name above does not.
  // Between them, the two streams take the counting decoders down both roads.
  const Stream chained = stream_of({{"Filter", name("Fl")}}, flate_encode(text));

  ASSERT_TRUE(loadopts::plain_content_bounded(flate).has_value());
  EXPECT_EQ(decoded_bytes(), 1000u);
  ASSERT_TRUE(loadopts::decompressed_content_bounded(chained).has_value());
  EXPECT_EQ(decoded_bytes(), 2000u);
  // Decoding in place rewrites the data and the dictionary, so it works on a copy; the compressed
  // original is still needed for the checks below.
  Stream in_place = flate;
  ASSERT_TRUE(loadopts::decompress_in_place_bounded(in_place).has_value());
  EXPECT_EQ(decoded_bytes(), 3000u);

  // Neither the chain decoder, the other reading, the model's own decode nor
  // the strict hygiene decode counts.
  ASSERT_TRUE(loadopts::decode_chain(chained, nullptr, kStreamDecodeLimit).has_value());
  ASSERT_TRUE(loadopts::model_decode(flate, kStreamDecodeLimit).has_value());
  // An empty dictionary beside the array is enough to make the stream ambiguous. Without it
  // decode_other_reading would return nullopt, and this test would not show that a successful
  // decode goes uncounted.
  Stream ambiguous = stream_of({{"Filter", Object(Array{name("FlateDecode")})}, {"DecodeParms", Object(Dictionary{})}},
                               flate_encode(text));
  ASSERT_TRUE(loadopts::decode_other_reading(ambiguous, kStreamDecodeLimit).has_value());
  ASSERT_TRUE(reshygiene::strict_stream_bytes(flate).has_value());
  ASSERT_TRUE(reshygiene::strict_stream_bytes(chained).has_value());
  EXPECT_EQ(decoded_bytes(), 3000u);

  // A failed decode adds nothing.
  Stream broken = stream_of({{"Filter", name("Fl")}, {"DecodeParms", Object(7)}}, flate_encode(text));
  EXPECT_FALSE(loadopts::plain_content_bounded(broken).has_value());
  EXPECT_EQ(decoded_bytes(), 3000u);

  // Decodes on another thread land in that thread's tally.
  std::thread([&] { ASSERT_TRUE(loadopts::plain_content_bounded(flate).has_value()); }).join();
  EXPECT_EQ(decoded_bytes(), 3000u);
}

TEST_F(TallyTest, LoadingAddsNothing) {
  // The content stream is compressed on purpose: if loading ran it through a counting decoder, the
  // tally would no longer be zero.
  std::string pdf = testkit::PdfBuilder()
                        .content("BT /F1 12 Tf 72 720 Td (Hello) Tj ET", /*compress=*/true)
                        .font("F1")
                        .build();
  auto doc = load_from_memory(pdf, LoadOptions{});
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(decoded_bytes(), 0u);
}

TEST_F(TallyTest, TallySaturates) {
  // Ten below the maximum plus 20 decoded bytes would wrap round to 9 in plain unsigned
  // arithmetic, and a huge total would look tiny. The sum has to stay at the maximum instead.
  add_decoded_bytes(std::numeric_limits<uint64_t>::max() - 10);
  ASSERT_TRUE(loadopts::plain_content_bounded(stream_of({}, std::string(20, 'a'))).has_value());
  EXPECT_EQ(decoded_bytes(), std::numeric_limits<uint64_t>::max());
}

// Exactly the limit is accepted, and unfiltered bytes count towards the tally as decoded ones do.
TEST_F(TallyTest, UnfilteredStreamAtTheLimitDecodesOneByteMoreFails) {
  Stream at_limit = stream_of({}, std::string(kStreamDecodeLimit, 'a'));
  auto ok = loadopts::plain_content_bounded(at_limit);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), kStreamDecodeLimit);
  EXPECT_EQ(decoded_bytes(), kStreamDecodeLimit);
  EXPECT_TRUE(reshygiene::strict_stream_bytes(at_limit).has_value());

  at_limit.data.push_back('a');
  // The first half left the full limit in the tally. Clearing it lets the zero below show that the
  // refused decode added nothing.
  reset_decoded_bytes();
  auto over = loadopts::decompressed_content_bounded(at_limit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(over.error().message, "couldn't decompress stream");
  EXPECT_EQ(decoded_bytes(), 0u);
  EXPECT_EQ(reshygiene::strict_stream_bytes(at_limit), std::nullopt);
}

// The tally stays at zero at the end, so output produced before a decoder hits the limit is not
// counted either.
TEST_F(TallyTest, DeflateBombStopsAtTheLimit) {
  // Both roads: the model's own decode and the resolved chain.
  const Stream plain = stream_of({{"Filter", name("FlateDecode")}}, deflate_bomb());
  const Stream chained = stream_of({{"Filter", Object(Array{name("Fl")})}}, deflate_bomb());
  auto direct = loadopts::plain_content_bounded(plain);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(direct.error().message, "couldn't decompress stream");
  auto via_chain = loadopts::decompressed_content_bounded(chained);
  ASSERT_FALSE(via_chain.has_value());
  EXPECT_EQ(via_chain.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(reshygiene::strict_stream_bytes(plain), std::nullopt);
  EXPECT_EQ(decoded_bytes(), 0u);
}

TEST(DecompressInPlace, ReplacesDataAndDropsFilterEntries) {
  const std::string text = "q 1 0 0 1 0 0 cm Q";
  // The /Length of 3 is wrong on purpose. After the decode it must be 18, the size of the plain
  // text, and both filter entries must be gone.
  Stream s = stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(Dictionary{})}, {"Length", Object(3)}},
                       flate_encode(text));
  ASSERT_TRUE(loadopts::decompress_in_place_bounded(s).has_value());
  EXPECT_EQ(s.data, text);
  EXPECT_EQ(s.dict, dict_of({{"Length", Object(static_cast<int64_t>(text.size()))}}));

  // /F used as the abbreviated filter goes too, or a reader would decode the
  // plain bytes again.
  Stream abbreviated = stream_of({{"F", name("AHx")}, {"DP", Object(Dictionary{})}}, ascii_hex(text));
  ASSERT_TRUE(loadopts::decompress_in_place_bounded(abbreviated).has_value());
  EXPECT_EQ(abbreviated.data, text);
  // This stream had no /Length to start with, so the entry is added as well as corrected.
  EXPECT_EQ(abbreviated.dict, dict_of({{"Length", Object(static_cast<int64_t>(text.size()))}}));

  // A failed decode leaves the stream as it was.
  const Stream broken = stream_of({{"Filter", name("FlateDecode")}}, "not zlib at all");
  // The untouched original is kept for the comparison below, which covers both the data and the
  // dictionary.
  Stream copy = broken;
  auto r = loadopts::decompress_in_place_bounded(copy);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ObjErrorKind::kCorrupt);
  EXPECT_EQ(copy, broken);
}

TEST(InlineChainRefs, RewritesIntoDirectFullNames) {
  // Objects 1, 2, 3 and 7 are the four that get rewritten. Objects 4, 5 and 6 must stay as they
  // are, and 10 to 12 are not streams but the targets of the references.
  Document doc;
  doc.objects[{1, 0}] = Object(stream_of({{"Filter", name("Fl")}}, flate_encode("a")));
  doc.objects[{2, 0}] = Object(stream_of({{"Filter", Object(ObjectId{10, 0})}}, ""));
  doc.objects[{3, 0}] = Object(stream_of({{"F", name("AHx")}, {"DP", Object(ObjectId{11, 0})}}, ""));
  doc.objects[{4, 0}] = Object(stream_of({{"Filter", Object(ObjectId{12, 0})}}, ""));  // ref to a ref
  doc.objects[{5, 0}] = Object(stream_of({{"Filter", name("FlateDecode")}}, ""));       // already plain
  doc.objects[{6, 0}] = Object(stream_of({{"Subtype", name("Image")}, {"F", name("JPXDecode")}}, ""));
  doc.objects[{7, 0}] =
      Object(stream_of({{"Filter", Object(Array{name("A85"), Object(ObjectId{10, 0})})}}, ""));
  doc.objects[{10, 0}] = name("LZW");
  doc.objects[{11, 0}] = Object(predictor_parms());
  doc.objects[{12, 0}] = Object(ObjectId{10, 0});

  EXPECT_EQ(loadopts::inline_chain_refs(doc), 4u);
  // Returns a copy of the dictionary. It dereferences without a check, so it may be called just
  // for objects that exist and are streams.
  auto dict = [&](uint32_t n) { return doc.find({n, 0})->as_stream()->dict; };
  EXPECT_EQ(dict(1), dict_of({{"Filter", name("FlateDecode")}}));
  EXPECT_FALSE(loadopts::needs_chain_resolution(*doc.find({1, 0})->as_stream()));
  EXPECT_EQ(dict(2), dict_of({{"Filter", name("LZWDecode")}}));
  // Both abbreviated keys are renamed, /F to /Filter and /DP to /DecodeParms, and the reference to
  // object 11 is replaced by the dictionary itself.
  EXPECT_EQ(dict(3), dict_of({{"Filter", name("ASCIIHexDecode")}, {"DecodeParms", Object(predictor_parms())}}));
  EXPECT_EQ(dict(4), dict_of({{"Filter", Object(ObjectId{12, 0})}}));
  EXPECT_EQ(dict(6), dict_of({{"Subtype", name("Image")}, {"F", name("JPXDecode")}}));
  // The array stays an array, with its elements made direct and spelled out. By the rules of
  // needs_chain_resolution it still needs resolution, yet the second call returns 0, because that
  // count covers streams changed and not streams that need the chain.
  EXPECT_EQ(dict(7), dict_of({{"Filter", Object(Array{name("ASCII85Decode"), name("LZWDecode")})}}));
  EXPECT_EQ(loadopts::inline_chain_refs(doc), 0u);  // idempotent
}

// The /Fl in this stream would normally be spelled out. While the document has a security handler,
// a stream with a Crypt filter and its parameters is left whole; once the handler is removed, the
// same stream is rewritten and counted.
TEST(InlineChainRefs, KeepsCryptParametersOfEncryptedDocuments) {
  Document doc;
  auto handler = SecurityHandler::create(4, 4, 128, "u", "o", -4, "0123456789abcdef");
  ASSERT_TRUE(handler.has_value());
  doc.security = std::make_shared<const SecurityHandler>(std::move(*handler));
  const Stream crypt = stream_of({{"Filter", Object(Array{name("Crypt"), name("Fl")})},
                                  {"DecodeParms", Object(Array{Object(Dictionary{}), Object()})}},
                                 "");
  doc.objects[{1, 0}] = Object(crypt);
  EXPECT_EQ(loadopts::inline_chain_refs(doc), 0u);
  EXPECT_EQ(*doc.find({1, 0})->as_stream(), crypt);
  doc.security.reset();
  EXPECT_EQ(loadopts::inline_chain_refs(doc), 1u);
}

TEST(StrictDecode, ReadableOnlyWhenTheWholeChainDecodes) {
  const std::string text = "0 0 m 10 10 l S";
  std::string truncated = flate_encode(std::string(5000, 'z') + text);
  // A zlib stream ends with a four-byte checksum, so cutting six bytes also takes the end of the
  // compressed data. What remains is a valid beginning that stops too early.
  truncated.resize(truncated.size() - 6);
  struct Case {
    const char* what;
    Stream stream;
    std::optional<std::string> expected;
  };
  // strict_stream_bytes gives either the complete output or nullopt. When the second of two
  // filters fails, the hex-decoded bytes of the first are not handed out. The function takes no
  // document, so an indirect /Filter cannot be followed and counts as unreadable.
  const Case cases[] = {
      {"no filter", stream_of({}, text), text},
      {"zlib path", stream_of({{"Filter", name("FlateDecode")}}, flate_encode(text)), text},
      {"truncated zlib is not readable", stream_of({{"Filter", name("FlateDecode")}}, truncated), std::nullopt},
      {"empty /DecodeParms takes the chain road",
       stream_of({{"Filter", name("FlateDecode")}, {"DecodeParms", Object(Dictionary{})}}, flate_encode(text)),
       text},
      {"two filters both decode",
       stream_of({{"Filter", Object(Array{name("ASCIIHexDecode"), name("FlateDecode")})}}, ascii_hex(flate_encode(text))),
       text},
      {"second filter fails",
       stream_of({{"Filter", Object(Array{name("ASCIIHexDecode"), name("FlateDecode")})}}, ascii_hex("not zlib")),
       std::nullopt},
      {"image codec", stream_of({{"Filter", name("DCTDecode")}}, "\xFF\xD8"), std::nullopt},
      {"indirect /Filter", stream_of({{"Filter", Object(ObjectId{3, 0})}}, text), std::nullopt},
      {"a parameter array applies by position",
       stream_of({{"Filter", Object(Array{name("ASCIIHexDecode"), name("FlateDecode")})},
                  {"DecodeParms", Object(Array{Object(), Object(predictor_parms())})}},
                 ascii_hex(flate_encode(kPredicted))),
       kUnpredicted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reshygiene::strict_stream_bytes(c.stream), c.expected) << c.what;
  }
  // The lenient bounded decoder reads what the truncated stream still holds.
  EXPECT_TRUE(loadopts::plain_content_bounded(stream_of({{"Filter", name("FlateDecode")}}, truncated)).has_value());
}

}  // namespace
}  // namespace velmora::pdf
