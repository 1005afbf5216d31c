// Image colour spaces and fill values: the family and component count of every colour space the
// scrub reads, the palettes of indexed spaces, the stored fill that shows black (or white, or
// opaque) through /Decode, indexed images kept in indices or expanded, and fill_region.
#include "pdf/images/colorspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/images/codec.h"
#include "pdf/images/codec_fixtures.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf::images::codecfix {
namespace {

using codec::CsFamily;
using codec::CsKind;
using codec::Rgb;

// A null argument leaves /N out altogether, which gives the "ICC without /N" case. The body is
// just the word "profile", so the cases that parse show that the family is taken from /N and not
// from the profile data.
Stream icc_profile(Object n) {
  Dictionary d;
  if (!n.is_null()) d.set("N", std::move(n));
  return Stream{std::move(d), "profile"};
}

// Objects 10-16: ICC profiles and palette lookup streams the colour spaces below refer to.
Document colorspace_doc() {
  // Numbers 98 and 99 stay unassigned on purpose: the cases that refer to them need references
  // with no object behind them. Adding an object under either number would change what those cases
  // test.
  Document doc;
  doc.objects[ObjectId{10, 0}] = Object(icc_profile(Object(int64_t{2})));
  doc.objects[ObjectId{11, 0}] = Object(icc_profile(Object(int64_t{4})));
  // /N is a real number here and still counts as 3 components. The palette test refuses the same
  // form for hival, so the two numbers are read under different rules.
  doc.objects[ObjectId{12, 0}] = Object(icc_profile(num(3.0)));
  doc.objects[ObjectId{13, 0}] = Object(icc_profile(Object()));
  doc.objects[ObjectId{14, 0}] =
      Object(Stream{entries({{"Filter", nm("FlateDecode")}}), flate_encode("\x10\x20\x30")});
  // The dictionary promises Flate data, but four 0xFF bytes are no valid zlib header, so decoding
  // has to fail. This drives the "broken lookup stream" case.
  doc.objects[ObjectId{15, 0}] =
      Object(Stream{entries({{"Filter", nm("FlateDecode")}}), "\xff\xff\xff\xff"});
  // With no /Filter the three bytes are the palette entry as they stand, in contrast to object 14,
  // which must be inflated first.
  doc.objects[ObjectId{16, 0}] = Object(Stream{Dictionary{}, "\x01\x02\x03"});
  doc.objects[ObjectId{17, 0}] = Object(icc_profile(Object(int64_t{1})));
  return doc;
}

// One row for both parser tests. An empty error selects the success branch, where the whole family
// is compared; otherwise only the message is checked and the default family is ignored, which is
// why failing rows leave it out.
struct CsCase {
  std::string label;
  Object cs;
  std::string error;  // empty: parses to `family`
  CsFamily family = {};
};

// The palette defaults to empty because only the indexed rows expect one.
CsFamily fam(CsKind kind, uint64_t n, std::vector<Rgb> palette = {}) {
  return CsFamily{kind, n, std::move(palette)};
}

TEST(ImageColorspaceTest, FamiliesAndComponentCounts) {
  // The last slot, where a tint function belongs, holds an empty dictionary, and other rows put
  // null there. Both parse, so a family is settled without a usable tint function.
  const Object spot = arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), Object(Dictionary{})});
  // ICC rows turn on /N: 1 and 3 are additive, 4 is CMYK, and 2, a missing /N and a missing
  // profile all share one message. The form of the entry matters too: CalRGB is accepted at the
  // head of an array, while DeviceRGB is accepted as a bare name but refused there. DeviceN takes
  // its count from the names array, so an empty list and a list of nine are both refused.
  const std::vector<CsCase> cases = {
      {"G", nm("G"), "", fam(CsKind::kAdditive, 1)},
      {"DeviceGray", nm("DeviceGray"), "", fam(CsKind::kAdditive, 1)},
      {"CalGray name", nm("CalGray"), "", fam(CsKind::kAdditive, 1)},
      {"RGB", nm("RGB"), "", fam(CsKind::kAdditive, 3)},
      {"CalRGB array", arr({nm("CalRGB"), Object(Dictionary{})}), "", fam(CsKind::kAdditive, 3)},
      {"CalGray array", arr({nm("CalGray"), Object(Dictionary{})}), "", fam(CsKind::kAdditive, 1)},
      {"CMYK", nm("CMYK"), "", fam(CsKind::kCmyk, 4)},
      {"DeviceCMYK", nm("DeviceCMYK"), "", fam(CsKind::kCmyk, 4)},
      {"ICC /N 1", arr({nm("ICCBased"), ref_to(17)}), "", fam(CsKind::kAdditive, 1)},
      {"ICC /N 3.0", arr({nm("ICCBased"), ref_to(12)}), "", fam(CsKind::kAdditive, 3)},
      {"ICC /N 4", arr({nm("ICCBased"), ref_to(11)}), "", fam(CsKind::kCmyk, 4)},
      {"ICC /N 2", arr({nm("ICCBased"), ref_to(10)}), "ICCBased /N unsupported"},
      {"ICC without /N", arr({nm("ICCBased"), ref_to(13)}), "ICCBased /N unsupported"},
      {"ICC without a profile", arr({nm("ICCBased"), ref_to(99)}), "ICCBased /N unsupported"},
      {"Separation", spot, "", fam(CsKind::kSubtractive, 1)},
      {"DeviceN of 4",
       arr({nm("DeviceN"), arr({nm("C"), nm("M"), nm("Y"), nm("K")}), nm("DeviceCMYK"), Object()}),
       "", fam(CsKind::kSubtractive, 4)},
      {"DeviceN of 9",
       arr({nm("DeviceN"),
            arr({nm("Cyan"), nm("Magenta"), nm("Yellow"), nm("Black"), nm("Orange"), nm("Green"),
                 nm("Violet"), nm("Spot1"), nm("Spot2")}),
            nm("DeviceCMYK"), Object()}),
       "DeviceN component count unsupported"},
      {"DeviceN of none", arr({nm("DeviceN"), arr({}), nm("DeviceCMYK")}),
       "DeviceN component count unsupported"},
      {"DeviceN without names", arr({nm("DeviceN"), nm("C")}), "DeviceN names array missing"},
      {"Lab", arr({nm("Lab"), Object(Dictionary{})}), "colorspace family unsupported"},
      {"device name in an array", arr({nm("DeviceRGB")}), "colorspace family unsupported"},
      {"Pattern", nm("Pattern"), "colorspace name unsupported"},
      {"empty array", arr({}), "empty colorspace array"},
      {"array head a number", arr({Object(int64_t{1})}), "colorspace array head not a name"},
      {"a number", Object(int64_t{3}), "colorspace entry unsupported"},
      {"a missing object", ref_to(98), "colorspace entry unsupported"},
  };
  const Document doc = colorspace_doc();
  for (const CsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The last argument is the nesting depth, and a top-level colour space starts at 0.
    auto got = codec::parse_colorspace(doc, c.cs, 0);
    if (c.error.empty()) {
      // ASSERT leaves the whole test function, so the first row that fails here hides the rows
      // after it. It has to come before the dereference, which needs a value.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.family);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // The depth limit is inclusive: 8 still parses and 9 is refused, even for a plain name that
  // nests nothing itself.
  EXPECT_EQ(codec::parse_colorspace(doc, nm("G"), 8)->components, 1u);
  EXPECT_EQ(codec::parse_colorspace(doc, nm("G"), 9).error(), "colorspace nesting too deep");
}

TEST(ImageColorspaceTest, IndexedPalettes) {
  const Rgb black{0, 0, 0};
  const Rgb white{255, 255, 255};
  // A lookup needs (hival + 1) entries of one byte per base component: RGB with hival 1 needs 6
  // bytes, so "abcde" is too short. Entries are stored converted to RGB: a Separation tint of 0x40
  // gives 255 - 64 = 191 in each channel, and CMYK 0, 0, 0, 255 gives black. The hival 256 row
  // supplies all 257 bytes, so only the range of hival can be the reason for its refusal. Strings
  // with zero bytes carry an explicit length, since a plain literal would end at the first zero.
  const std::vector<CsCase> cases = {
      {"rgb",
       arr({nm("I"), nm("RGB"), Object(int64_t{1}), str(std::string("\0\0\0\xff\xff\xff", 6))}), "",
       fam(CsKind::kIndexed, 1, {black, white})},
      {"gray", arr({nm("Indexed"), nm("G"), Object(int64_t{0}), str("\x80")}), "",
       fam(CsKind::kIndexed, 1, {{128, 128, 128}})},
      {"cmyk black and paper",
       arr({nm("Indexed"), nm("DeviceCMYK"), Object(int64_t{1}),
            str(std::string("\0\0\0\xff\0\0\0\0", 8))}),
       "", fam(CsKind::kIndexed, 1, {black, white})},
      {"cmyk cyan",
       arr({nm("Indexed"), nm("CMYK"), Object(int64_t{0}), str(std::string("\xff\0\0\0", 4))}), "",
       fam(CsKind::kIndexed, 1, {{0, 255, 255}})},
      {"separation tint",
       arr({nm("Indexed"), arr({nm("Separation"), nm("S"), nm("G"), Object()}), Object(int64_t{0}),
            str("\x40")}),
       "", fam(CsKind::kIndexed, 1, {{191, 191, 191}})},
      {"flate lookup stream", arr({nm("Indexed"), nm("RGB"), Object(int64_t{0}), ref_to(14)}), "",
       fam(CsKind::kIndexed, 1, {{0x10, 0x20, 0x30}})},
      {"plain lookup stream", arr({nm("Indexed"), nm("RGB"), Object(int64_t{0}), ref_to(16)}), "",
       fam(CsKind::kIndexed, 1, {{1, 2, 3}})},
      {"broken lookup stream", arr({nm("Indexed"), nm("RGB"), Object(int64_t{0}), ref_to(15)}),
       "indexed lookup stream undecodable"},
      {"lookup a number", arr({nm("Indexed"), nm("RGB"), Object(int64_t{0}), Object(int64_t{5})}),
       "indexed lookup unsupported"},
      {"lookup too short", arr({nm("Indexed"), nm("RGB"), Object(int64_t{1}), str("abcde")}),
       "indexed lookup too short"},
      {"real hival", arr({nm("Indexed"), nm("RGB"), num(1.0), str("abcdef")}),
       "indexed hival unsupported"},
      {"hival 256", arr({nm("Indexed"), nm("G"), Object(int64_t{256}), str(std::string(257, 'a'))}),
       "indexed hival unsupported"},
      {"negative hival", arr({nm("Indexed"), nm("G"), Object(int64_t{-1}), str("a")}),
       "indexed hival unsupported"},
      {"three elements", arr({nm("Indexed"), nm("G"), Object(int64_t{0})}),
       "indexed colorspace too short"},
      {"indexed base",
       arr({nm("Indexed"), arr({nm("Indexed"), nm("G"), Object(int64_t{0}), str("a")}),
            Object(int64_t{0}), str("a")}),
       "nested indexed colorspace"},
      {"base unsupported", arr({nm("Indexed"), nm("Pattern"), Object(int64_t{0}), str("a")}),
       "colorspace name unsupported"},
  };
  const Document doc = colorspace_doc();
  for (const CsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Errors in the base space come through unchanged, so the Pattern base reports the same
    // message as a bare Pattern name.
    auto got = codec::parse_colorspace(doc, c.cs, 0);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.family);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// The index matters as much as the colour, because it becomes the fill value of an image kept in
// indices. Ties go to the lower index, which keeps the result predictable.
TEST(ImageColorspaceTest, DarkestEntryIsTheFirstOfEqualLuma) {
  const std::vector<Rgb> palette = {{10, 10, 10}, {0, 0, 9}, {9, 0, 0}, {0, 0, 9}};
  // Lumas 10, 1.026, 2.691, 1.026: the first of the two blues.
  EXPECT_EQ(codec::darkest_entry(palette), (codec::PaletteEntry{1, {0, 0, 9}}));
  // An empty palette has no index to offer, so the result is nullopt and not entry 0.
  EXPECT_EQ(codec::darkest_entry({}), std::nullopt);
}

// The expected fills hold one raw sample per component, in the 16-bit type that the deepest images
// need. The length of black also serves as the expected component count, so it must be right in
// each row that succeeds.
struct FillCase {
  std::string label;
  Object cs;
  int64_t bpc;
  Object decode;  // null: no /Decode
  std::vector<uint16_t> black;
  std::vector<uint16_t> white;
  std::string error = {};
};

TEST(ImageColorspaceTest, FillIsBlackOrWhiteThroughTheDecodeArray) {
  const Object inverted = arr({Object(1), Object(0)});
  // A stored sample is (target - min) / (max - min) * (2^bpc - 1) for its /Decode pair. White
  // through [0 2] at 8 bits is 0.5 * 255 = 127.5, stored as 128; black through [1 0] at 4 bits is
  // 15. A pair with equal ends would divide by zero and is refused. CMYK black uses K alone, so
  // inverting gives 255, 255, 255, 0. Separation and DeviceN get full tint for both colours, since
  // tint 0 would leave no ink.
  const std::vector<FillCase> cases = {
      {"gray", nm("DeviceGray"), 8, Object(), {0}, {255}},
      {"gray inverted", nm("G"), 8, inverted, {255}, {0}},
      {"gray over [0 2] rounds half away from zero",
       nm("G"),
       8,
       arr({Object(0), Object(2)}),
       {0},
       {128}},
      {"gray /Decode not an array", nm("G"), 8, nm("Foo"), {0}, {255}},
      {"gray 16", nm("G"), 16, Object(), {0}, {65535}},
      {"gray 1", nm("G"), 1, Object(), {0}, {1}},
      {"gray 2", nm("G"), 2, Object(), {0}, {3}},
      {"gray 4 inverted", nm("G"), 4, inverted, {15}, {0}},
      {"rgb", nm("DeviceRGB"), 8, Object(), {0, 0, 0}, {255, 255, 255}},
      {"rgb 16 inverted",
       nm("RGB"),
       16,
       arr({Object(1), Object(0), Object(1), Object(0), Object(1), Object(0)}),
       {65535, 65535, 65535},
       {0, 0, 0}},
      {"cal rgb",
       arr({nm("CalRGB"), Object(Dictionary{})}),
       8,
       Object(),
       {0, 0, 0},
       {255, 255, 255}},
      {"cmyk", nm("DeviceCMYK"), 8, Object(), {0, 0, 0, 255}, {0, 0, 0, 0}},
      {"cmyk inverted",
       nm("CMYK"),
       8,
       arr({Object(1), Object(0), Object(1), Object(0), Object(1), Object(0), Object(1),
            Object(0)}),
       {255, 255, 255, 0},
       {255, 255, 255, 255}},
      {"icc gray", arr({nm("ICCBased"), ref_to(17)}), 8, Object(), {0}, {255}},
      {"icc cmyk", arr({nm("ICCBased"), ref_to(11)}), 8, Object(), {0, 0, 0, 255}, {0, 0, 0, 0}},
      {"separation: full tint either way",
       arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), Object()}),
       8,
       Object(),
       {255},
       {255}},
      {"separation inverted",
       arr({nm("Separation"), nm("Spot"), nm("G"), Object()}),
       8,
       inverted,
       {0},
       {0}},
      {"devicen",
       arr({nm("DeviceN"), arr({nm("A"), nm("B")}), nm("G"), Object()}),
       8,
       Object(),
       {255, 255},
       {255, 255}},
      {"rgb with one pair",
       nm("RGB"),
       8,
       arr({Object(0), Object(1), Object(0), Object(1)}),
       {},
       {},
       "decode array malformed"},
      {"degenerate pair", nm("G"), 8, arr({num(0.5), num(0.5)}), {}, {}, "decode array degenerate"},
      {"lab",
       arr({nm("Lab"), Object(Dictionary{})}),
       8,
       Object(),
       {},
       {},
       "colorspace family unsupported"},
  };
  const Document doc = colorspace_doc();
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.label);
    // One pixel with no sample data is enough, as the fill follows from the dictionary entries.
    Stream image = image_of({{"Width", Object(int64_t{1})},
                             {"Height", Object(int64_t{1})},
                             {"ColorSpace", c.cs},
                             {"BitsPerComponent", Object(c.bpc)}},
                            "");
    // The key is left out when the row has no decode, so the default range is tested through a
    // truly absent entry and not a null one.
    if (!c.decode.is_null()) image.dict.set("Decode", c.decode);
    for (const bool white : {false, true}) {
      auto got = codec::decode_for_scrub(doc, image, white);
      if (!c.error.empty()) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
        // The second pass still runs after this, so a bad colour space or /Decode must give the
        // same error for either fill colour.
        continue;
      }
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->fill, white ? c.white : c.black) << "white fill " << white;
      EXPECT_EQ(got->components, c.black.size());
    }
  }
}

// The caller packs the indices to match the depth, with the first pixel in the high bits. The data
// may also be empty, for images that should be refused by size.
Stream indexed_image(Object cs, int64_t w, int64_t h, int64_t bpc, std::string data) {
  return image_of({{"Width", Object(w)},
                   {"Height", Object(h)},
                   {"ColorSpace", std::move(cs)},
                   {"BitsPerComponent", Object(bpc)}},
                  std::move(data));
}

// Indices survive only when three things hold: black is asked for, the darkest palette entry is
// dark enough, and its index fits in the image's bit depth. Each part below breaks one of them and
// expects an RGB raster instead.
TEST(ImageColorspaceTest, IndexedImageStaysInIndicesOnlyWithABlackEntryItCanStore) {
  const Document doc = colorspace_doc();
  // Palette: 0 red, 1 black, 2 white.
  const Object palette = arr({nm("Indexed"), nm("RGB"), Object(int64_t{2}),
                              str(std::string("\xff\0\0\0\0\0\xff\xff\xff", 9))});
  // Index 7 lies past hival 2. It passes through untouched while the image stays in indices, and
  // turns black once the image is expanded.
  const std::string indices("\x00\x01\x02\x07", 4);
  auto kept = codec::decode_for_scrub(doc, indexed_image(palette, 4, 1, 8, indices), false);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->kind, RasterKind::kKeep);
  EXPECT_EQ(kept->samples, indices);
  // The fill is a palette index here, not a colour: entry 1 is the black one.
  EXPECT_EQ(kept->fill, std::vector<uint16_t>{1});

  // White fill, or no entry dark enough, expands to RGB; an index past the palette shows black.
  const std::string rgb("\xff\0\0\0\0\0\xff\xff\xff\0\0\0", 12);
  // The palette does hold white at entry 2, yet a white fill still expands the image. Four
  // one-byte indices become 12 bytes of RGB.
  auto white = codec::decode_for_scrub(doc, indexed_image(palette, 4, 1, 8, indices), true);
  ASSERT_TRUE(white.has_value()) << white.error();
  EXPECT_EQ(white->kind, RasterKind::kRgb8);
  EXPECT_EQ(white->samples, rgb);
  EXPECT_EQ(white->fill, (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(white->components, 3u);
  const Object grey =
      arr({nm("Indexed"), nm("G"), Object(int64_t{1}), str("\x40\x0f")});  // luma 64 and 15
  // 0x1b is 00 01 10 11 in binary, so one byte holds the four 2-bit pixels 0, 1, 2 and 3. The
  // darkest entry has luma 15, which is already too light to stand for black.
  auto light = codec::decode_for_scrub(doc, indexed_image(grey, 4, 1, 2, "\x1b"), false);
  ASSERT_TRUE(light.has_value()) << light.error();
  EXPECT_EQ(light->kind, RasterKind::kRgb8);
  // 2-bit indices 0, 1, 2, 3: the last two are past hival 1.
  EXPECT_EQ(light->samples, std::string("\x40\x40\x40\x0f\x0f\x0f\0\0\0\0\0\0", 12));

  // A 4-bit image cannot store index 200: filling with 200 masked to 4 bits would paint entry 8.
  std::string big(256 * 3, '\xff');
  // Entry 200 starts at byte 600 and is the only black one among 256 entries; the rest are white.
  // Index 200 needs 8 bits, while a 4-bit sample ends at 15.
  big[200 * 3] = big[200 * 3 + 1] = big[200 * 3 + 2] = '\0';
  const Object wide = arr({nm("Indexed"), nm("RGB"), Object(int64_t{255}), str(big)});
  auto narrow = codec::decode_for_scrub(doc, indexed_image(wide, 2, 1, 4, "\x12"), false);
  ASSERT_TRUE(narrow.has_value()) << narrow.error();
  EXPECT_EQ(narrow->kind, RasterKind::kRgb8);
  EXPECT_EQ(narrow->fill, (std::vector<uint16_t>{0, 0, 0}));

  Stream with_decode = indexed_image(palette, 4, 1, 8, indices);
  // [0 255] is the default mapping for 8-bit indices and would change nothing, but an indexed
  // image with any /Decode array like this is still refused.
  with_decode.dict.set("Decode", arr({Object(0), Object(255)}));
  EXPECT_EQ(codec::decode_for_scrub(doc, with_decode, false).error(),
            "decode array on indexed image");
  // Asking for white forces the expansion, so the limit applies to three bytes per pixel. The data
  // is empty, which shows that the size comes from the dimensions and not from the bytes present.
  EXPECT_EQ(codec::decode_for_scrub(doc, indexed_image(palette, 40000, 30000, 8, ""), true).error(),
            "raster too large");  // 3.6 GB of RGB from 1.2 GB of indices
}

RasterImage small_raster(uint64_t w, uint64_t h, uint64_t comps, uint64_t bpc, char byte,
                         std::vector<uint16_t> fill) {
  RasterImage r;
  r.width = w;
  r.height = h;
  r.components = comps;
  r.bits_per_component = bpc;
  r.fill = std::move(fill);
  // raster_bytes() is computed from the dimensions, so they must be set before this line. It
  // includes the padding that rounds each row up to a whole byte.
  r.samples.assign(r.raster_bytes(), byte);
  return r;
}

// The arguments are left, top, right and bottom, with right and bottom exclusive; they are not a
// width and height. The 1-bit case proves it: 3 to 6 clears three pixels, not six.
TEST(ImageColorspaceTest, FillRegionWritesOnlyTheBlockClippedToTheRaster) {
  RasterImage gray = small_raster(10, 3, 1, 8, 'x', {0});
  // The block starts at the right edge and ends left of its start, so it covers nothing and no
  // byte may change.
  gray.fill_region(10, 0, 5, 3);
  EXPECT_EQ(gray.samples, std::string(30, 'x'));
  gray.fill_region(0, 0, 99999, 99999);
  EXPECT_EQ(gray.samples, std::string(30, '\0'));

  // Ten 1-bit pixels take two bytes per row. Clearing pixels 3, 4 and 5 turns 11111111 into
  // 11100011, which is 0xe3; the neighbouring bits, the padding and the second row keep their
  // ones.
  RasterImage bits = small_raster(10, 2, 1, 1, '\xff', {0});
  bits.fill_region(3, 0, 6, 1);
  EXPECT_EQ(bits.samples, std::string("\xe3\xff\xff\xff", 4));

  // Three 4-bit pixels fill a byte and a half. Pixel 1 is the low half of the first byte and pixel
  // 2 the high half of the second, and the padding after it stays zero.
  RasterImage nibbles = small_raster(3, 1, 1, 4, '\0', {0xA});
  nibbles.fill_region(1, 0, 3, 1);
  EXPECT_EQ(nibbles.samples, std::string("\x0a\xa0", 2));

  // Pixel 2 sits in bits 3 and 2 of the byte, so value 2 there gives 00001000, or 0x08.
  RasterImage pairs = small_raster(4, 1, 1, 2, '\0', {2});
  pairs.fill_region(2, 0, 3, 1);
  EXPECT_EQ(pairs.samples, std::string("\x08", 1));

  // 16-bit samples are written high byte first, so 0x1234 becomes 12 34. A pixel takes 6 bytes,
  // which puts the second one at offset 6.
  RasterImage deep = small_raster(2, 1, 3, 16, '\0', {0x1234, 0, 0xFFFF});
  deep.fill_region(1, 0, 2, 1);
  EXPECT_EQ(deep.samples, std::string("\0\0\0\0\0\0\x12\x34\0\0\xff\xff", 12));

  // A row is 8 bytes, so the first pixel of the second row covers bytes 8 to 11, and each
  // component gets its own fill value.
  RasterImage cmyk = small_raster(2, 2, 4, 8, 'y', {0, 0, 0, 255});
  cmyk.fill_region(0, 1, 1, 2);
  EXPECT_EQ(cmyk.samples, std::string("yyyyyyyy\0\0\0\xffyyyy", 16));

  // A hand-made raster shorter than its height: only the rows it holds are written.
  RasterImage cut = small_raster(4, 4, 1, 8, 'z', {0});
  // Six bytes hold row 0 and half of row 1. The fill stops at the last complete row, so the two
  // bytes of the partial row stay as they were and nothing is written past the end.
  cut.samples.resize(6);
  cut.fill_region(0, 0, 4, 4);
  EXPECT_EQ(cut.samples, std::string("\0\0\0\0zz", 6));
}

}  // namespace
}  // namespace velmora::pdf::images::codecfix
