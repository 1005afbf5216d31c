// Stream filter decoders: round trips against independent encoders (zlib, libbrotlienc, libtiff's LZW,
// hand-written vectors), predictors with hand-computed rows, output limits, and damaged inputs.
#include "pdf/objmodel/filters.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::pdf {
namespace {

// Feeds encoded streams to the filter decoders and judges three things in each result: the bytes,
// the complete flag, and the kind of error. Most tests build their input with the encoders below
// or from literal vectors, call decode(), a thin wrapper over decode_filter_ex, and hand the
// result to decodes_to or fails_with. Predictor rows go through apply_predictor directly and then
// again behind Flate and LZW, while the InflateReader tests pull output piece by piece. The
// helpers report their own encoder failures through EXPECT, so a bad setup shows up as a test
// failure too. Tests share no mutable state and can run in any order.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// ---- independent encoders and helpers ----------------------------------------------------------

std::string zlib_compress(std::string_view in, int level = 6) {
  // compressBound gives the worst-case size, so one compress2 call is enough even for input that
  // does not shrink. compress2 then overwrites len with the size really used, and the resize below
  // cuts off the unused tail.
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  std::string out(len, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                      static_cast<uLong>(in.size()), level),
            Z_OK);
  out.resize(len);
  return out;
}

// Deflate with zlib's own encoder: window_bits -15 leaves out the zlib header and checksum.
std::string deflate_with(std::string_view in, int window_bits, int strategy) {
  // Zeroing the struct leaves the allocator pointers null, which makes zlib use its default
  // allocation functions.
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  // deflateBound needs an initialised stream, because the bound depends on the window and memory
  // settings. With that much room a single deflate call with Z_FINISH can take all the input and
  // must answer Z_STREAM_END.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  // zlib declares next_in without const unless ZLIB_CONST is set. deflate only reads through it,
  // so the cast does not expose the caller's data to writes.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string raw_deflate(std::string_view in) { return deflate_with(in, -15, Z_DEFAULT_STRATEGY); }

std::string zlib_uncompress(std::string_view in, size_t expected_size) {
  // The buffer size is also a check: output longer than expected_size makes uncompress fail with
  // Z_BUF_ERROR, and shorter output comes back at its true length after the resize.
  std::string out(expected_size, '\0');
  uLongf len = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                       static_cast<uLong>(in.size())),
            Z_OK);
  out.resize(len);
  return out;
}

// Quality 5: the highest levels are slow and test nothing more for the decoder.
std::string brotli_compress(std::string_view in) {
  // The bound function returns 0 when it cannot give a bound. The 64 below then keeps the buffer
  // from being empty, and len is reset from the buffer so that the encoder is told its true
  // capacity.
  size_t len = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(len == 0 ? 64 : len, '\0');
  len = out.size();
  EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                  reinterpret_cast<const uint8_t*>(in.data()), &len,
                                  reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_TRUE);
  out.resize(len);
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Setting bit 0x20 folds upper case to lower, so 'C' becomes 'c' and gives 2 + 10 = 12.
  // Characters are not validated, so callers must pass hex digits only.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // The condition i + 1 < size makes the loop take whole pairs: an odd last digit is dropped, and
  // an empty string gives an empty result without the size wrapping below zero.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

// Text that compresses well but is not trivial: numbered lines of words.
std::string sample_text(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  return s;
}

// Every byte value once, in order: no sequence repeats, so the compressors find nothing to
// shorten, and NUL and bytes above 0x7F pass through the std::string paths.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// A small LZW encoder for round trips, written from the format's definition: MSB-first codes, 9 to
// 12 bits, a clear code first, the end code last. The width of each code is the one the decoder
// will use when it reads it: the decoder's table is one entry behind the encoder's.
std::string lzw_encode(std::string_view in, int early, bool clear_when_full) {
  std::string out;
  // Bits wait here until a whole byte is ready. At most 7 are pending before a code of up to 12 is
  // added, so the useful low bits stay far inside 64; older bits already written just shift out at
  // the top.
  uint64_t acc = 0;
  int bits = 0;
  int emitted = 0;  // data codes since the last clear
  auto width = [&] {
    // After n data codes the decoder has made n - 1 entries, since the first code after a clear
    // adds none. With early = 1 the step to 10 bits comes at n = 254 (258 + 253 + 1 = 512), with
    // early = 0 one code later. The cap at 4096 matches a full table, which stops growing.
    const int decoder_next = std::min(258 + std::max(emitted - 1, 0), 4096) + early;
    return decoder_next >= 2048 ? 12 : decoder_next >= 1024 ? 11 : decoder_next >= 512 ? 10 : 9;
  };
  auto put = [&](int code) {
    // The width is taken before emitted is raised for this code, so it reflects what the decoder
    // has seen so far. For example 256 in 9 bits writes 0x80 and leaves one 0 bit; 45 then makes
    // ten bits, 0000101101, which writes 0x0B and leaves 01.
    const int w = width();
    acc = (acc << w) | static_cast<uint64_t>(code);
    bits += w;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  };
  // Keys are a known phrase's code plus one more byte, so a phrase of any length needs just one
  // map entry. Single bytes are their own codes and are not stored; 256 and 257 are reserved, so
  // new phrases start at 258.
  std::map<std::pair<int, unsigned char>, int> dict;
  int next = 258;
  // Sent while emitted is 0, so the opening clear code is 9 bits wide.
  put(256);
  int w = -1;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    // w is the code of the phrase matched so far, and -1 means there is none yet. That happens
    // only before the first byte, because later on every emitted phrase leaves its unmatched byte
    // behind as the new w.
    if (w < 0) {
      w = c;
      continue;
    }
    if (auto it = dict.find({w, c}); it != dict.end()) {
      w = it->second;
      continue;
    }
    put(w);
    ++emitted;
    // Codes stop at 4095, the largest that fits in 12 bits. Without the clear option the
    // dictionary is then frozen and still used for matches.
    if (next < 4096) dict[{w, c}] = next++;
    if (next == 4096 && clear_when_full) {
      // The clear code must go out before emitted is reset: the decoder reads it at the old width,
      // 12 bits here, and goes back to 9 only afterwards.
      put(256);
      dict.clear();
      next = 258;
      emitted = 0;
    }
    w = c;
  }
  // The last phrase is still unsent when the input ends. For empty input w is still -1, and the
  // stream is just the clear code and the end code.
  if (w >= 0) {
    put(w);
    ++emitted;
  }
  put(257);
  // Codes are packed from the top bit, so leftover bits are shifted up and the byte is filled with
  // zeros at the low end.
  if (bits > 0) out.push_back(static_cast<char>((acc << (8 - bits)) & 0xFF));
  return out;
}

// Runs one filter over the whole data with default parameters and no limit.
std::expected<DecodeResult, FilterError> decode(FilterId id, std::string_view data, size_t limit = kNoLimit,
                                                const DecodeParms& parms = {}) {
  return decode_filter_ex(id, data, parms, limit);
}

// Success with exactly these bytes; a readable message otherwise.
::testing::AssertionResult decodes_to(const std::expected<DecodeResult, FilterError>& r, std::string_view want) {
  if (!r) return ::testing::AssertionFailure() << "error: " << r.error().message;
  if (r->bytes != want) {
    // Short output is printed in full and longer output only by size, so a mismatch on a large
    // input does not flood the log.
    return ::testing::AssertionFailure() << "decoded " << r->bytes.size() << " bytes, want " << want.size()
                                         << (r->bytes.size() < 64 ? ": " + r->bytes : std::string());
  }
  return ::testing::AssertionSuccess();
}

// Only the kind is compared. The message of an unexpected error is passed on to the test output,
// since the kind itself would print as nothing useful.
template <typename T>
::testing::AssertionResult fails_with(const std::expected<T, FilterError>& r, FilterErrorKind kind) {
  if (r) return ::testing::AssertionFailure() << "decoded instead of failing";
  if (r.error().kind != kind) return ::testing::AssertionFailure() << "other kind: " << r.error().message;
  return ::testing::AssertionSuccess();
}

// ---- names -------------------------------------------------------------------------------------

TEST(FilterNames, FullNamesAbbreviationsAndUnknowns) {
  // The last four entries show that matching is exact: lower case, a trailing space and the empty
  // name are all unknown, and Brotli has no short form, so "Br" is unknown as well.
  const std::vector<std::pair<std::string_view, FilterId>> cases = {
      {"FlateDecode", FilterId::kFlate},       {"Fl", FilterId::kFlate},
      {"LZWDecode", FilterId::kLzw},           {"LZW", FilterId::kLzw},
      {"ASCII85Decode", FilterId::kAscii85},   {"A85", FilterId::kAscii85},
      {"ASCIIHexDecode", FilterId::kAsciiHex}, {"AHx", FilterId::kAsciiHex},
      {"RunLengthDecode", FilterId::kRunLength}, {"RL", FilterId::kRunLength},
      {"BrotliDecode", FilterId::kBrotli},     {"DCTDecode", FilterId::kDct},
      {"DCT", FilterId::kDct},                 {"JPXDecode", FilterId::kJpx},
      {"JBIG2Decode", FilterId::kJbig2},       {"CCITTFaxDecode", FilterId::kCcittFax},
      {"CCF", FilterId::kCcittFax},            {"Crypt", FilterId::kCrypt},
      {"flatedecode", FilterId::kUnknown},     {"FlateDecode ", FilterId::kUnknown},
      {"", FilterId::kUnknown},                {"Br", FilterId::kUnknown},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(filter_from_name(name), id) << name;
  EXPECT_EQ(filter_name(FilterId::kFlate), "FlateDecode");
  EXPECT_EQ(filter_name(FilterId::kCcittFax), "CCITTFaxDecode");
  EXPECT_EQ(filter_name(FilterId::kAsciiHex), "ASCIIHexDecode");
  EXPECT_EQ(filter_name(FilterId::kUnknown), "");
  // Crypt is checked as not being an image codec even though decode_filter refuses it just like
  // the image codecs, so unsupported and image codec are separate questions.
  for (FilterId id : {FilterId::kDct, FilterId::kJpx, FilterId::kJbig2, FilterId::kCcittFax}) EXPECT_TRUE(is_image_codec(id));
  for (FilterId id : {FilterId::kFlate, FilterId::kCrypt, FilterId::kBrotli, FilterId::kUnknown}) EXPECT_FALSE(is_image_codec(id));
}

TEST(FilterDecode, ImageCodecsCryptAndUnknownAreUnsupported) {
  for (FilterId id : {FilterId::kDct, FilterId::kJpx, FilterId::kJbig2, FilterId::kCcittFax, FilterId::kCrypt,
                      FilterId::kUnknown}) {
    auto r = decode_filter(id, "abc", {}, kNoLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, FilterErrorKind::kUnsupported);
  }
}

// ---- round trips against independent encoders ---------------------------------------------------

TEST(FilterDecode, RoundTripsAgainstIndependentEncoders) {
  // The run of 100,000 equal letters matters most for LZW. Its codes go 97, 258, 259 and so on,
  // each naming the entry the decoder is only about to create. It takes 447 codes, which also
  // crosses from 9 to 10 bits at code 254.
  const std::vector<std::string> inputs = {"", "x", all_bytes(), sample_text(2000), std::string(100000, 'a')};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    auto flate = decode(FilterId::kFlate, zlib_compress(in));
    // ASSERT rather than EXPECT, because the next line reads through the expected value, and doing
    // that on an error result is undefined behaviour.
    ASSERT_TRUE(decodes_to(flate, in));
    EXPECT_TRUE(flate->complete);
    // The same filter id takes data without a zlib header, so the decoder has to find out by
    // itself that this is raw deflate.
    EXPECT_TRUE(decodes_to(decode(FilterId::kFlate, raw_deflate(in)), in));
    EXPECT_TRUE(decodes_to(decode(FilterId::kBrotli, brotli_compress(in)), in));
    auto lzw = decode(FilterId::kLzw, lzw_encode(in, 1, true));
    ASSERT_TRUE(decodes_to(lzw, in));
    EXPECT_TRUE(lzw->complete);
    DecodeParms late;
    // The encoder's early argument and the decoder's early_change must agree, or the two sides
    // change code width at different codes. The calls without parms rely on the default being 1.
    late.early_change = 0;
    EXPECT_TRUE(decodes_to(decode(FilterId::kLzw, lzw_encode(in, 0, true), kNoLimit, late), in));
    // A full table that is never cleared stays at 12 bits.
    EXPECT_TRUE(decodes_to(decode(FilterId::kLzw, lzw_encode(in, 1, false)), in));
  }
}

TEST(FilterDecode, FlateEncodeIsReadByZlib) {
  for (const std::string& in : {std::string(), all_bytes(), sample_text(3000)}) {
    // Levels -5 and 42 lie outside zlib's range of -1 to 9. flate_encode must still produce a
    // stream that zlib can read for them.
    for (int level : {0, 1, 6, 9, -5, 42}) {
      // The extra byte keeps the output buffer from being empty for the empty input, and lets
      // output that is one byte too long show up in the comparison.
      const std::string enc = flate_encode(in, level);
      EXPECT_EQ(zlib_uncompress(enc, in.size() + 1), in) << level;
    }
  }
}

// The input the libtiff vector below was made from: 3,000 letters from a fixed LCG.
std::string lcg_letters() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    // The arithmetic relies on uint32_t wrapping modulo 2^32, which makes the sequence the same on
    // every platform. The characters run from 'A' to 'h' (65 + 39 = 104), so a few punctuation
    // marks between 'Z' and 'a' occur too.
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>((x >> 16) % 40 + 'A'));
  }
  return s;
}

// libtiff's LZW encoder (TIFF LZW is PDF LZW with EarlyChange 1) on lcg_letters(): its codes pass
// the 10-, 11- and 12-bit widths.
constexpr std::string_view kLibtiffLzwHex =
"80194ca46299408c5e2592cbc4d2e19c906424908aa562c9a0b460289788a5522978c6442f964986325980c0473418484622f968"
    "824430958ac4d31168a4503399ca65f2c114a44e33190aa5131948ba652a14e72502616ccd1b23188ce4a30104ce582e9348a603"
    "195cbc5d28948865d2115c8e592e170ae552190cbc662e130d0562192ca661a51309a51b3130ae5431904c25e91184d04b2294ca"
    "64d2498098652410caa4925938884433164ba682c93c906333184b5a32f972825b2f180bf452e91ca260311948b6a31118958821"
    "197165397174ac682f10cb26324178b8552914caa642f55c825324954ab6630110b79833940c98026920a0632a940a908d31a09c"
    "4130124c5c4cf95ca05d2d5b0924e33953ce552713bb45a329a0b6260ba30086ad094ce8b2208aa250b03135c2f894278c6248b8"
    "308963189ea90c2300cccfab22b0b82a0a4c30ae2c8be320a2210c2250ac250b6ff8ca33c2a2188429c5e30882268b02589030b7"
    "c2f8ae298ac2d0b22b8922d0a0310b8228b42b8b88f312318caf0a4cc588ebf89e2a498f48d022898238b42309a2b89c2488e2d8"
    "b2310a6300a42c098f78cc29aac27886948b62a0c4240b62c0b0290bc2b8913d8b4218c82c892218942888c2089c8c8ae208c821"
    "8a42d8c0250ba278a62288c2c8842c092240b4260cd1008c2209c85894f88aa2c8ca268cc2d8ac848c4a08b82452d190cc2088d5"
    "9d52298bc208a3598a02c88e258a222096310a82f8d0328bf648c90d520b30c8252ea27c42258cc2d0a82cc7230512238a8fe8ba"
    "2908a318a0280c221c935a0a229b842189d53bdc328ba228842e08e228c4268842209e2c8882988ca68c8310a0b4888288d0338d"
    "02b8cc270982f08c3409e328c5888c026bc02e892268ce28a6c2a8d10fd142289ef48a4344f02188cf489a320a0b60c2222482b0"
    "88268b42ed84338842fcd6310ba3088e8d0ba2d89c258c2230cb83882f10a42520e2508223bc1978be980a423a0e27466275ac2a"
    "0ac278ce3308433a088ddfc2b8ac328b6c4d3e33a64240b8248be2308d41094bda122a56e26a682b0ba2f0a822e9a2f89f168cc2"
    "50a0223eb9d0903127c2a88c290c022a60250ce322d23388a268ac240cc2c553960a8283d02471edac871a0b6208cc318c42f0c4"
    "2ce663109c2f8ce21898248a4208a832436310a233096ab4aa2226e263f8b008e2c0b78e093bc8b22a08d440862a2c02e35b4a2f"
    "5910ceb8e26208b832cf42fe142b0997c37e32a24c08be2fb62280ac2c0be3009c326eba6f2a21ee0338ca1102b84509414c2106"
    "84d2184263b30bad482a055084d342b2280ca184242f60b0c80a927b4561194185a08a1642b05e0b44b54bb8477614828848330a"
    "d02694040a180299c708413826c0660c714292280c617830bbf08a195af1110b8180240493ea19c3119209e108238610ca190220"
    "41474199e105e0881962205709e110218445850243204d378524300610a49f8278560cc118e40500a2162150490b0cf03004f0b0"
    "b182117508c1254b4200cc11da5b450a8150260430c61a02121b08f151dd04d0bcd782bb4024e11c9014009611c23bbc3ba85426"
    "19373d0fe3c9560ba1882c05a0cce2cd7205302151a44752b612c3285108613c2684b966190c5ae80bc14829257496c282c35346"
    "6ddc319363a21142c04a6e414030064616b64a284f0b47782d9620b41242d9ab0ae16c2827b0a213cfc8456ea194318594d65e82"
    "e05f42a4de66b30620c742a1920be13a1b2aa478b7030bce2ce6b8208573d278c2f48509e436438600b6125ce8650bd118e92754"
    "2e105ab86365e5b153cac0c848ccf85e0a212a3f86851410c2c4d28f6a842804b0b0e4ca191a0be4f8ee84924054c220680869f8"
    "248490d0fa5e70420901382d0580a87cdf1a830b015c2f95f2270142884509015c2d0680ab499f234876ec242384108419032047"
    "2d81a10905f5c68142b8634a11ecf831509e1282905f0841082d04a8e51ad3bd3a0b4cbd148470bf4ba3c9eb62880021a2d83c99"
    "4292153b30d1c64cd22a1543005a81f04ca0b34a561a031d1794b2c02d3900aae40d30450aea3c283966a0174cb85e3fe98e3b04"
    "db10134eb3646455a6843122721702246aa8b299808508d2ec82684c0b05942e04f0be11d41d4b0b811825ab93221316691e5595"
    "b42d05e20b66c2e855088f2949a9153d0343238f0b6185c946a4e54fc341e651a145b304563a10e08d6c3b326653da86e414d5bd"
    "5929210ef333d8dc16033043a8a1061f9600a213ae0059bcc1395c8452ce17103856488dd82385d423024230450d15b8bc2ea2b0"
    "b802f05f0821942615c4046a826a0f086b9d75043092680270482ce1069904420813c2a93924c148318450c81398e05b42734430"
    "85f0a6129f8281a4c1391a189520af6cd26109015b1c0590976e4308450964e8d93b233e1157aa36094155baa500c0164fe4b162"
    "49b11a29358ef7daf05d0a776e69a139c483107151a8a188210540c012c211be20d13833a080ad2e034167098ee42585c0948a42"
    "720308e1402d0510b618ce82c7084124a404b9229a09086875e11f0e847a961082343bd40c294285409b19c280420a0135a31dd5"
    "04466ac8490c811823853bc3a273db662dce50d804b53a121638518dc5d0330650ae6c827be90be74d2004682e8382e5130c612b"
    "0c84ccf217487b7063af49741780bcb2c2105b0904582b0500cb2f52106709aeb9c345eb69bac261cc4e6bd1ebbc745eb3c2c3fc"
    "5fa1593848494a1621ad4d7a68ec2791b086198900688dca5030ce9d436e8a95260c616ca417e22186c2f055df21082b3206030d"
    "02b145c26104b186045ee54d7b120a1c293126908cc38243d5086944209f3593cbe520640968f8d32140ccadce0ca330219ead06"
    "40b7790eb04b0a014b171354b9a798ae7438611b5504648d67626e8933210485b330bf76c261050b8a442784673811ab3a39098b"
    "1a8584e0c615830ce0c42838bb842246180f83287454b9fe1c8b9da2740c0d084aff75f350bdb8c29a915ed1242a5fc205356100"
    "476709a821cd77e81308254b0ae19fbc0583946ac2c0650ccdaa2f3473e13625ee3128a149a5b860b6439aa05d58876c233460b0"
    "5302e05a4ae7382a387096a0d1f84994f94a378586877a0dbce00d1337dd056e88f98234152d875743c5cc530fcc27214c214424"
    "9cf2c479830da67c988772afb734f382e0625c8e75ccafd091b609c05d0cc13ec83e80c9441d6926c430d3958593860ac0c0d8e0"
    "aa0cac9c7b09c809c0b62ec61494e0b2316338090082cfe52e9fa8ea2e4084a0c846dced8e6f2088a7c08e086d382d20823e2222"
    "6eabe03d294a44c4103980aafc2bf4bc82ac522d6488c38e0d02880c40c0d4c54a0aa0a882a2fc0acd3886ae8e08a73a99c8280d"
    "00a857e6a674a26e0c24de64425eda6738994a34da23cc4cec228ae5324e660a08269e7720922d60aadc40942580b47380acbb60"
    "b680cd8e662bc4ba502041ea980d067059a0b2572b3631a70021009e0c83742ba9990928d62364d870209a08e0940c808a60ec14"
    "320d2081f0800ba498094c0c9a40c06440cc6ae09ecf0aac4bc0b62ccafa46c23c776dc67a60c84fc3c2508ad8fa23ce0a68c229"
    "20bc36e56e0824aec888980ba2849580bc0aceb809868e75cf30af65dc8eeb12eec324df89900980a4d9c5325b60c690c520afa3"
    "aa372e5e0b00c60ba34cad2bf8d18098a927bf1124860a07ee5c85a84da272e980baf6e4c254609c0c297085053a4489146f89d4"
    "a7f07241ed12e00fa2a0e090aee7945acc1cb340c0a9cfe07f08460cea569c8fd46749fc0ba0be66cc96b200880906ca2840c220"
    "20";

TEST(FilterDecode, LzwMatchesLibtiffAndTheClassicVector) {
  auto tiff = decode(FilterId::kLzw, from_hex(kLibtiffLzwHex));
  ASSERT_TRUE(decodes_to(tiff, lcg_letters()));
  EXPECT_TRUE(tiff->complete);
  // The example of the PDF format's LZW description: 256 45 258 258 65 259 66 257.
  auto classic = decode(FilterId::kLzw, from_hex("800b6050220c0c8501"));
  // The data codes give "-", "--", "--", "A", "---" and "B". The first 258 arrives before the
  // decoder has that entry, so it must build it from the previous phrase plus that phrase's first
  // byte.
  ASSERT_TRUE(decodes_to(classic, "-----A---B"));
  // Read with the wrong EarlyChange, the widths slip once the table passes 511 entries.
  DecodeParms late;
  late.early_change = 0;
  auto wrong = decode(FilterId::kLzw, from_hex(kLibtiffLzwHex), kNoLimit, late);
  // Either outcome is accepted, an error or wrong bytes, because misaligned codes may still happen
  // to be valid ones. Only getting the right text would show that the parameter is ignored.
  EXPECT_FALSE(wrong.has_value() && wrong->bytes == lcg_letters());
}

TEST(FilterDecode, Ascii85Vectors) {
  // A final group of n digits yields n - 1 bytes, with the missing digits taken as 'u' (84). "@/"
  // is 31 and 14, which fills up to 1627431249 with the top byte 97, 'a'. In "zz!!" the two z give
  // eight zero bytes and "!!" one more. White space is skipped, even between '~' and '>'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished"},
      {"9jqo^ BlbD-\r\nBleB1\tDJ+*+F(f,q ~ >", "Man is distinguished"},
      {"<~9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished"},
      {"z~>", std::string(4, '\0')},
      {"zz!!~>", std::string(8, '\0') + std::string(1, '\0')},
      {"@/~>", "a"},
      {"s8W-!~>", "\xff\xff\xff\xff"},
      {"~>", ""},
      {"@/~>garbage after the end", "a"},
  };
  for (const auto& [enc, dec] : cases) {
    auto r = decode(FilterId::kAscii85, enc);
    ASSERT_TRUE(decodes_to(r, dec));
    EXPECT_TRUE(r->complete) << enc;
  }
  auto open = decode(FilterId::kAscii85, "9jqo^");
  ASSERT_TRUE(decodes_to(open, "Man "));
  // Five digits are a whole group, so all four bytes come out; the missing "~>" shows only in the
  // complete flag.
  EXPECT_FALSE(open->complete);
}

TEST(FilterDecode, AsciiHexVectors) {
  // An odd last digit counts as if a 0 followed, so "7" gives 0x70, whether the data ends with '>'
  // or just stops. Nothing after '>' is looked at, or "zz" would be an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"48656c6c6f>", "Hello"}, {"48 65\n6C\t6c 6F>", "Hello"}, {"7>", "\x70"},
      {"4865 7", "He\x70"},       {">", ""},                     {"41>zz", "A"},
  };
  // The complete flag is left out of this loop because "4865 7" has no end marker; the two lines
  // below check the flag by itself.
  for (const auto& [enc, dec] : cases) EXPECT_TRUE(decodes_to(decode(FilterId::kAsciiHex, enc), dec)) << enc;
  EXPECT_TRUE(decode(FilterId::kAsciiHex, "41>")->complete);
  EXPECT_FALSE(decode(FilterId::kAsciiHex, "41")->complete);
}

TEST(FilterDecode, RunLengthVectors) {
  // A length byte n below 128 copies n + 1 bytes, one above 128 repeats the next byte 257 - n
  // times (0xFE gives 3, 0x81 gives 128), and 0x80 ends the data. The explicit sizes keep embedded
  // NUL bytes, and the split literals stop "\x02" from taking the letters after it as hex digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\x02" "abc" "\x80", 5), "abc"},
      {std::string("\xfe" "x" "\x80", 3), "xxx"},
      {std::string("\x81" "y" "\x80", 3), std::string(128, 'y')},
      {std::string("\x00" "q" "\xff" "r" "\x80" "ignored", 12), "qrr"},
      {std::string("\x80", 1), ""},
  };
  for (const auto& [enc, dec] : cases) {
    auto r = decode(FilterId::kRunLength, enc);
    ASSERT_TRUE(decodes_to(r, dec));
    EXPECT_TRUE(r->complete);
  }
  // No end marker, a literal run cut short, a repeat without its byte: what is there is kept.
  auto no_end = decode(FilterId::kRunLength, std::string("\x01" "ab", 3));
  ASSERT_TRUE(decodes_to(no_end, "ab"));
  EXPECT_FALSE(no_end->complete);
  EXPECT_TRUE(decodes_to(decode(FilterId::kRunLength, std::string("\x05" "ab", 3)), "ab"));
  EXPECT_TRUE(decodes_to(decode(FilterId::kRunLength, std::string("\x00" "a" "\xfd", 3)), "a"));
}

// ---- predictors --------------------------------------------------------------------------------

struct PredictorCase {
  const char* name;
  DecodeParms parms;
  // For PNG predictors each row here starts with its filter type byte, which is missing from out;
  // TIFF rows have no such byte.
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
};

// Sets the four row parameters and leaves early_change at its default, so the same value works for
// Flate and for LZW data encoded with early = 1.
DecodeParms parms(int64_t predictor, int64_t colors, int64_t bpc, int64_t columns) {
  DecodeParms p;
  p.predictor = predictor;
  p.colors = colors;
  p.bits_per_component = bpc;
  p.columns = columns;
  return p;
}

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Rows worked out by hand from the PNG and TIFF definitions.
const std::vector<PredictorCase>& predictor_cases() {
  // In the first case row 4 is Average: 4 + (0 + 6) / 2 = 7, then 4 + (7 + 12) / 2 = 13, rounding
  // down. Row 5 is Paeth and picks the byte above each time. In the TIFF 4-bit case the samples 1,
  // 2, 15 add up to 1, 3, 18 mod 16 = 2, and the last nibble, 7, is padding that stays.
  static const std::vector<PredictorCase> cases = {
      {"png all five filter types", parms(12, 1, 8, 3),
       {0, 10, 20, 30, 1, 5, 5, 5, 2, 1, 2, 3, 3, 4, 4, 4, 4, 1, 1, 1},
       {10, 20, 30, 5, 10, 15, 6, 12, 18, 7, 13, 19, 8, 14, 20}},
      // Two bytes per pixel: Sub reaches back two bytes, and 100 + 200 wraps to 44.
      {"png sub, two colours", parms(15, 2, 8, 2), {1, 200, 100, 100, 200}, {200, 100, 44, 44}},
      {"png up on the first row sees zeros", parms(10, 1, 8, 2), {2, 7, 9, 2, 1, 1}, {7, 9, 8, 10}},
      {"png 16-bit sub reaches back two bytes", parms(11, 1, 16, 2), {1, 1, 2, 3, 4}, {1, 2, 4, 6}},
      {"png 1-bit rows are whole bytes", parms(12, 1, 1, 10), {0, 0xAA, 0xC0, 2, 0x01, 0x01}, {0xAA, 0xC0, 0xAB, 0xC1}},
      {"png short final row", parms(12, 1, 8, 3), {0, 1, 2, 3, 2, 1}, {1, 2, 3, 2}},
      {"png tag-only final row", parms(12, 1, 8, 2), {0, 1, 2, 0}, {1, 2}},
      {"tiff 8-bit, three colours, two rows", parms(2, 3, 8, 2),
       {10, 20, 30, 1, 2, 3, 5, 5, 5, 250, 251, 252},
       {10, 20, 30, 11, 22, 33, 5, 5, 5, 255, 0, 1}},
      {"tiff 16-bit wraps at 65536", parms(2, 1, 16, 3), {0x01, 0x00, 0xFF, 0x00, 0x01, 0x01}, {0x01, 0x00, 0x00, 0x00, 0x01, 0x01}},
      {"tiff 1-bit is a running xor", parms(2, 1, 1, 8), {0x88}, {0xF0}},
      {"tiff 4-bit leaves the row padding alone", parms(2, 1, 4, 3), {0x12, 0xF7}, {0x13, 0x27}},
      {"tiff 2-bit, two colours", parms(2, 2, 2, 2), {0x6F}, {0x61}},
      {"predictor 1 is the identity", parms(1, 99, 3, -4), {1, 2, 3}, {1, 2, 3}},
  };
  return cases;
}

TEST(FilterPredictor, HandComputedRows) {
  for (const auto& c : predictor_cases()) {
    SCOPED_TRACE(c.name);
    auto direct = apply_predictor(bytes(c.in), c.parms, kNoLimit);
    // The message is streamed only when the assertion fails, so error() is not read on a
    // successful result.
    ASSERT_TRUE(direct.has_value()) << direct.error().message;
    EXPECT_EQ(*direct, bytes(c.out));
    // The same rows behind Flate and LZW, as they appear in files.
    EXPECT_TRUE(decodes_to(decode(FilterId::kFlate, zlib_compress(bytes(c.in)), kNoLimit, c.parms), bytes(c.out)));
    EXPECT_TRUE(decodes_to(decode(FilterId::kLzw, lzw_encode(bytes(c.in), 1, true), kNoLimit, c.parms), bytes(c.out)));
    // The output limit is exact: the predictor's output size passes, one byte less does not.
    EXPECT_TRUE(decodes_to(decode(FilterId::kFlate, zlib_compress(bytes(c.in)), c.out.size(), c.parms), bytes(c.out)));
    // PNG data is longer than its output because of the row tags: 20 bytes become 15 in the first
    // case, and a limit of 15 must still pass. The guard is for empty output, where size() - 1
    // would wrap to the largest size_t and mean no limit.
    if (!c.out.empty()) {
      EXPECT_TRUE(fails_with(decode(FilterId::kFlate, zlib_compress(bytes(c.in)), c.out.size() - 1, c.parms),
                          FilterErrorKind::kLimitExceeded));
    }
  }
}

TEST(FilterPredictor, ParametersOutOfRangeAreUnsupported) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  // These checks apply when a predictor is in use; with predictor 1 the table above accepts 99
  // colours and negative columns. In the last case the bit count of a row still fits in int64_t,
  // but adding 7 to round up to whole bytes would overflow.
  const std::vector<std::pair<const char*, DecodeParms>> cases = {
      {"predictor 3", parms(3, 1, 8, 1)},         {"predictor 16", parms(16, 1, 8, 1)},
      {"predictor 0", parms(0, 1, 8, 1)},         {"predictor -12", parms(-12, 1, 8, 1)},
      {"colors 0", parms(12, 0, 8, 1)},           {"colors 33", parms(12, 33, 8, 1)},
      {"bpc 3", parms(12, 1, 3, 1)},              {"bpc 32", parms(2, 1, 32, 1)},
      {"columns 0", parms(12, 1, 8, 0)},          {"columns -1", parms(2, 1, 8, -1)},
      {"row bits overflow", parms(12, 32, 16, big / 100)}, {"row bytes round past the top", parms(12, 1, 1, big)},
  };
  for (const auto& [name, p] : cases) {
    // The length 3 is given because the string starts with a NUL, at which a plain C string would
    // end.
    EXPECT_TRUE(fails_with(decode(FilterId::kFlate, zlib_compress(std::string("\x00\x01\x02", 3)), kNoLimit, p), FilterErrorKind::kUnsupported))
        << name;
  }
  DecodeParms early;
  early.early_change = 2;
  // The data is the classic vector that decodes correctly elsewhere, so the early_change value of
  // 2 is the only thing left to refuse.
  EXPECT_TRUE(fails_with(decode(FilterId::kLzw, from_hex("800b6050220c0c8501"), kNoLimit, early), FilterErrorKind::kUnsupported));
}

TEST(FilterPredictor, UnknownPngFilterTypeReadsAsNone) {
  // Row 1's type 5 (and 255 in row 2) leave the samples as stored; the Up of row 3 still sees them.
  auto r = apply_predictor(bytes({0, 1, 2, 5, 7, 9, 255, 3, 4, 2, 1, 1}), parms(12, 1, 8, 2), kNoLimit);
  ASSERT_TRUE(r.has_value());
  // The last row is Up over the row tagged 255: 3 + 1 = 4 and 4 + 1 = 5. If that row had been
  // dropped or zeroed, the result would differ here.
  EXPECT_EQ(*r, bytes({1, 2, 7, 9, 3, 4, 4, 5}));
}

// ---- limits ------------------------------------------------------------------------------------

TEST(FilterLimit, DeflateBombStopsAtTheLimit) {
  const std::string bomb = zlib_compress(std::string(64u << 20, '\0'), 9);
  // Makes sure the input really is a bomb: under 100 KiB that inflate to 64 MiB. Otherwise the
  // limit tests below would prove little.
  ASSERT_LT(bomb.size(), 100u * 1024);
  auto r = decode(FilterId::kFlate, bomb, 1u << 20);
  ASSERT_TRUE(fails_with(r, FilterErrorKind::kLimitExceeded));
  EXPECT_EQ(r.error().message, "limit:filter-output: flate output passes 1048576 bytes");
  // With a PNG predictor the inflate limit is widened for the row tags, but the error still names the
  // caller's limit.
  auto png = decode(FilterId::kFlate, bomb, 1u << 20, parms(12, 1, 8, 1));
  // With one column, each output byte costs two inflated bytes, a tag and a sample, so 1 MiB of
  // output needs room for 2 MiB of inflated data. The message must name the 1 MiB the caller gave.
  ASSERT_TRUE(fails_with(png, FilterErrorKind::kLimitExceeded));
  EXPECT_EQ(png.error().message, "limit:filter-output: flate output passes 1048576 bytes");
  // The same bomb, counted piecewise without keeping it.
  InflateReader reader(bomb);
  uint64_t pieces = 0;
  while (true) {
    auto piece = reader.next(1u << 16);
    ASSERT_TRUE(piece.has_value()) << piece.error().message;
    // An empty piece means the end of the stream, so a reader that returned one early would cut
    // the count short and fail the total check below.
    if (piece->empty()) break;
    ASSERT_LE(piece->size(), 1u << 16);
    ++pieces;
  }
  EXPECT_EQ(reader.total(), 64u << 20);
  // 64 MiB in pieces of at most 64 KiB needs at least 1024 of them. Smaller pieces are allowed, so
  // the count is only a lower bound.
  EXPECT_GE(pieces, 1024u);
  EXPECT_TRUE(reader.done());
  EXPECT_TRUE(reader.complete());
}

TEST(FilterLimit, EveryFilterStopsOnePastItsOutput) {
  const std::string in = sample_text(40);
  std::string hex;
  for (unsigned char c : in) hex += fmt::format("{:02x}", c);
  std::string rle;
  // A literal run holds at most 128 bytes, and its length byte is the count minus one, so a part
  // of 100 is written as 99. The loop ends before an empty part could make that subtraction wrap.
  for (size_t i = 0; i < in.size(); i += 100) {
    const std::string_view part = std::string_view(in).substr(i, 100);
    rle.push_back(static_cast<char>(part.size() - 1));
    rle += part;
  }
  // The ASCII85 entry does not encode the sample text: it is a run of 'z', each worth four zero
  // bytes. Only the output size matters in this test.
  const std::vector<std::pair<FilterId, std::string>> cases = {
      {FilterId::kFlate, zlib_compress(in)},
      {FilterId::kLzw, lzw_encode(in, 1, true)},
      {FilterId::kBrotli, brotli_compress(in)},
      {FilterId::kAsciiHex, hex + ">"},
      {FilterId::kRunLength, rle + "\x80"},
      {FilterId::kAscii85, std::string(in.size() / 4, 'z') + "~>"},
  };
  for (const auto& [id, enc] : cases) {
    SCOPED_TRACE(filter_name(id));
    // Integer division rounds down, so the 'z' run yields the text size cut to a multiple of four,
    // and the exact limit has to be worked out the same way.
    const size_t size = id == FilterId::kAscii85 ? in.size() / 4 * 4 : in.size();
    // The limit is inclusive: output of exactly this size passes, and the next line shows that one
    // byte less is an error, not silently shortened output.
    EXPECT_TRUE(decode(id, enc, size).has_value());
    EXPECT_TRUE(fails_with(decode(id, enc, size - 1), FilterErrorKind::kLimitExceeded));
    EXPECT_TRUE(fails_with(decode(id, enc, 0), FilterErrorKind::kLimitExceeded));
  }
  // Brotli's own bomb: 8 MiB of zeros in a few bytes.
  EXPECT_TRUE(fails_with(decode(FilterId::kBrotli, brotli_compress(std::string(8u << 20, '\0')), 4096),
                      FilterErrorKind::kLimitExceeded));
}

// ---- damaged input -----------------------------------------------------------------------------

TEST(FilterDamage, FlateKeepsWhatInflatedAndSaysSo) {
  const std::string in = sample_text(3000);
  const std::string enc = zlib_compress(in);

  auto truncated = decode(FilterId::kFlate, enc.substr(0, enc.size() / 2));
  ASSERT_TRUE(truncated.has_value()) << truncated.error().message;
  // Half a stream still counts as success, so a caller who cares about damage has to read the
  // complete flag; the bytes alone look normal.
  EXPECT_FALSE(truncated->complete);
  EXPECT_GT(truncated->bytes.size(), 0u);
  // How much comes out depends on where the cut falls inside the deflate data, so the test asks
  // for a correct prefix of any length above zero.
  EXPECT_EQ(truncated->bytes, in.substr(0, truncated->bytes.size()));

  std::string bad_sum = enc;
  // The last byte belongs to the Adler-32 checksum after the deflate data. XOR with a nonzero
  // value always changes it, so the content is whole but the sum cannot match.
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 0x5A);
  auto checksum = decode(FilterId::kFlate, bad_sum);
  ASSERT_TRUE(decodes_to(checksum, in));
  EXPECT_FALSE(checksum->complete);
  // decode_filter returns the bytes without the complete flag, so through this call the bad
  // checksum cannot be seen.
  EXPECT_EQ(*decode_filter(FilterId::kFlate, bad_sum, {}, kNoLimit), in);

  // Bytes after the checksum are ignored and do not make the result incomplete.
  auto trailing = decode(FilterId::kFlate, enc + "\r\nendstream");
  ASSERT_TRUE(decodes_to(trailing, in));
  EXPECT_TRUE(trailing->complete);

  // An empty stream is empty content, not an error, but it did not end cleanly.
  auto empty = decode(FilterId::kFlate, "");
  ASSERT_TRUE(decodes_to(empty, ""));
  EXPECT_FALSE(empty->complete);
}

TEST(FilterDamage, ExactErrorKinds) {
  struct Case {
    const char* name;
    FilterId id;
    std::string data;
    FilterErrorKind kind;
  };
  // The two LZW vectors read as 256 300 and 256 45 300, where the table holds nothing past 257. In
  // ASCII85, "s8W-!" is exactly 2^32 - 1, so one digit more overflows, and "uuu" does so with its
  // first digit: 84 * 85^4 is 4384852500. A zlib header with nothing after it is corrupt, while
  // fully empty Flate input is not.
  const std::vector<Case> cases = {
      {"flate: reserved block type", FilterId::kFlate, "\xff\xff\xff\xff", FilterErrorKind::kCorrupt},
      {"flate: header only", FilterId::kFlate, "\x78\x9c", FilterErrorKind::kCorrupt},
      {"brotli: not brotli", FilterId::kBrotli, "\xff\xff\xff\xff\xff\xff", FilterErrorKind::kCorrupt},
      {"brotli: empty", FilterId::kBrotli, "", FilterErrorKind::kCorrupt},
      {"lzw: first code after clear is a table code", FilterId::kLzw, from_hex("804b00"), FilterErrorKind::kCorrupt},
      {"lzw: code beyond the table", FilterId::kLzw, from_hex("800b6580"), FilterErrorKind::kCorrupt},
      {"ascii85: byte outside the alphabet", FilterId::kAscii85, "9jqo^v~>", FilterErrorKind::kCorrupt},
      {"ascii85: z inside a group", FilterId::kAscii85, "9jzqo^~>", FilterErrorKind::kCorrupt},
      {"ascii85: one-digit final group", FilterId::kAscii85, "9jqo^B~>", FilterErrorKind::kCorrupt},
      {"ascii85: group overflows", FilterId::kAscii85, "s8W-\"~>", FilterErrorKind::kCorrupt},
      {"ascii85: final group overflows", FilterId::kAscii85, "uuu~>", FilterErrorKind::kCorrupt},
      {"ascii85: tilde without >", FilterId::kAscii85, "9jqo^~x", FilterErrorKind::kCorrupt},
      {"asciihex: not a digit", FilterId::kAsciiHex, "48g5>", FilterErrorKind::kCorrupt},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails_with(decode(c.id, c.data), c.kind)) << c.name;

  auto bad = decode(FilterId::kAscii85, "9jqo^v~>");
  // Offsets count from 0 in the encoded data: "9jqo^" takes 0 to 4, so the 'v' (0x76) is at 5. It
  // lies just past 'u', the last digit of the alphabet.
  EXPECT_EQ(bad.error().message, "ascii85: byte 0x76 at offset 5 is not a digit");
}

TEST(FilterDamage, TruncatedBrotliKeepsItsOutput) {
  const std::string in = sample_text(5000);
  const std::string enc = brotli_compress(in);
  auto r = decode(FilterId::kBrotli, enc.substr(0, enc.size() / 2));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Brotli follows the same rule as Flate for cut input: the output so far is kept as a success
  // marked incomplete. Input that yields nothing, such as the empty string above, is an error
  // instead.
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->bytes, in.substr(0, r->bytes.size()));
}

TEST(FilterDamage, LzwWithoutEndCodeIsIncomplete) {
  // These 8 bytes hold 64 bits: seven whole 9-bit codes and one stray bit of the end code. All the
  // data codes are intact, and the leftover bit must not be taken for a code.
  std::string enc = from_hex("800b6050220c0c85");  // the classic vector without its end code
  auto r = decode(FilterId::kLzw, enc);
  ASSERT_TRUE(decodes_to(r, "-----A---B"));
  EXPECT_FALSE(r->complete);
}

// ---- InflateReader -----------------------------------------------------------------------------

TEST(InflateReaderTest, ModesAndFallback) {
  const std::string in = sample_text(100);
  const std::string zlib = zlib_compress(in);
  const std::string raw = raw_deflate(in);
  // Takes the reader by reference so that its flags and total can be checked after the last piece.
  // An error ends the loop and is passed on, and whatever was collected before it is dropped.
  auto read_all = [](InflateReader& r) -> std::expected<std::string, FilterError> {
    std::string out;
    while (true) {
      auto piece = r.next(1000);
      if (!piece) return piece;
      if (piece->empty()) return out;
      out += *piece;
    }
  };
  {
    InflateReader r(zlib, InflateMode::kZlib);
    EXPECT_EQ(read_all(r).value(), in);
    EXPECT_FALSE(r.raw_deflate());
    EXPECT_EQ(r.total(), in.size());
  }
  {
    InflateReader r(raw);  // no zlib header: read as raw deflate
    EXPECT_EQ(read_all(r).value(), in);
    EXPECT_TRUE(r.raw_deflate());
    EXPECT_TRUE(r.complete());
  }
  {
    InflateReader r(raw, InflateMode::kRaw);
    EXPECT_EQ(read_all(r).value(), in);
  }
  {
    // kZlib turns off the fallback: the same bytes that the default mode read as raw deflate above
    // are an error here.
    InflateReader r(raw, InflateMode::kZlib);
    auto out = r.next(1000);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, FilterErrorKind::kCorrupt);
    EXPECT_EQ(out.error().message, "flate: incorrect header check");
    EXPECT_FALSE(r.next(1000).has_value());  // the error sticks
    // done() is true after an error too, so it says that no more data will come, not that the
    // stream was read well; complete() answers that.
    EXPECT_TRUE(r.done());
  }
  {
    // Raw deflate whose first two bytes happen to form a valid zlib header: a stored block "A"
    // then an empty final stored block. As zlib it fails at once, so the raw reading is tried.
    const std::string tricky = from_hex("7801" "00feff" "41" "01" "0000ffff");
    // 0x7801 is 31 * 991 with method 8, so it passes the zlib header check. As zlib the next bytes
    // are a stored block whose length 0xFFFE does not match its complement 0x0141. As raw deflate
    // 0x78 opens a non-final stored block, and 01 00 is its length, 1.
    InflateReader r(tricky);
    EXPECT_EQ(read_all(r).value(), "A");
    EXPECT_TRUE(r.raw_deflate());
    EXPECT_TRUE(r.complete());
    InflateReader strict(tricky, InflateMode::kZlib);
    // In strict mode the same bytes must fail, which shows that the "A" above came from the raw
    // reading.
    EXPECT_FALSE(strict.next(10).has_value());
  }
  {
    const std::string no_sum = zlib.substr(0, zlib.size() - 4);  // no Adler-32
    InflateReader r(no_sum);
    EXPECT_EQ(read_all(r).value(), in);
    // The data ended and nothing more can be read, so the reader is done, but without the checksum
    // it cannot call the stream complete.
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.next(10).value(), "");  // stays at the end
  }
  {
    // Empty input reports the end at once and without an error, just as the Flate filter does for
    // an empty stream.
    InflateReader r("");
    EXPECT_EQ(r.next(10).value(), "");
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.complete());
  }
}

TEST(InflateReaderTest, PiecesNeverExceedTheChunk) {
  const std::string in = sample_text(500);
  const std::string enc = zlib_compress(in);
  InflateReader r(enc);
  std::string out;
  // One reader serves all four sizes, so each call must go on where the last one stopped. The text
  // is under 27,000 bytes, so the last size has to deliver all the rest in a single piece.
  for (size_t chunk : {0u, 1u, 7u, 100000u}) {
    auto piece = r.next(chunk);
    ASSERT_TRUE(piece.has_value());
    // A chunk of 0 is treated as 1. An empty piece means the end of the stream, so returning one
    // for next(0) would make a caller stop too soon.
    EXPECT_LE(piece->size(), std::max<size_t>(chunk, 1));
    EXPECT_FALSE(piece->empty());
    out += *piece;
  }
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.next(5).value(), "");
  EXPECT_TRUE(r.complete());
  // The move must carry the counters along with the zlib state, so the new reader still reports
  // the full total.
  InflateReader moved = std::move(r);
  EXPECT_EQ(moved.total(), in.size());
}

// ---- hostile input -----------------------------------------------------------------------------

// Mutated and random inputs through every filter and predictor: results stay within the limit and
// errors are one of the three kinds. The sanitizer build is what catches out-of-bounds reads here.
TEST(FilterHostile, MutatedInputsStayBounded) {
  const std::string text = sample_text(200);
  const std::vector<std::pair<FilterId, std::string>> seeds = {
      {FilterId::kFlate, zlib_compress(text)},     {FilterId::kFlate, raw_deflate(text)},
      {FilterId::kLzw, lzw_encode(text, 1, true)}, {FilterId::kBrotli, brotli_compress(text)},
      {FilterId::kAscii85, "9jqo^BlbD-BleB1DJ+*+F(f,q~>"}, {FilterId::kAsciiHex, "48656c6c6f>"},
      {FilterId::kRunLength, std::string("\x02" "abc" "\xfe" "x" "\x80", 7)},
  };
  // The sets cover both predictor families and samples of 1, 4, 8 and 16 bits. They are passed to
  // every filter, including the ones the predictor tests above do not combine with parameters.
  const std::vector<DecodeParms> parm_sets = {{}, parms(12, 3, 8, 7), parms(2, 2, 4, 5), parms(15, 1, 1, 3),
                                               parms(2, 1, 16, 2)};
  // A fixed start value makes the sequence of random numbers repeat from run to run.
  uint32_t x = 2024;
  auto rnd = [&] {
    x = x * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat after very few steps. Dropping eight of them
    // keeps the small remainders taken below, such as % 4 and % 3, from falling into a short
    // cycle.
    return x >> 8;
  };
  // The sample text is over 10,000 bytes, so a lightly damaged seed often still decodes past this
  // limit, and the limit path is exercised along with the corrupt one.
  constexpr size_t kLimit = 4096;
  for (int round = 0; round < 3000; ++round) {
    const auto& [id, seed] = seeds[rnd() % seeds.size()];
    std::string data = seed;
    const int edits = 1 + static_cast<int>(rnd() % 4);
    // A truncation can leave the data empty, and then rnd() % data.size() would divide by zero, so
    // editing stops there. The empty input is still decoded.
    for (int e = 0; e < edits && !data.empty(); ++e) {
      switch (rnd() % 3) {
        case 0: data[rnd() % data.size()] = static_cast<char>(rnd()); break;
        // The remainder is always below the current size, so this edit shortens the data by at
        // least one byte and may empty it.
        case 1: data.resize(rnd() % data.size()); break;
        default: data.insert(rnd() % data.size(), 1, static_cast<char>(rnd())); break;
      }
    }
    for (const auto& p : parm_sets) {
      // Each damaged input goes through all five parameter sets, about 15,000 decodes in total. No
      // particular outcome is expected, only that each one keeps the rules checked below.
      auto r = decode_filter_ex(id, data, p, kLimit);
      if (r) {
        EXPECT_LE(r->bytes.size(), kLimit);
      } else {
        EXPECT_TRUE(r.error().kind == FilterErrorKind::kCorrupt || r.error().kind == FilterErrorKind::kLimitExceeded ||
                    r.error().kind == FilterErrorKind::kUnsupported);
        EXPECT_FALSE(r.error().message.empty());
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pdf
