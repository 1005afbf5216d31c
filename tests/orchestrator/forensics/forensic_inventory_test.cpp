// The saved-stream inventory: stream roles from references and own entries, the decode and probe
// outcomes that tell the scan what it must inflate itself, the unreadable rule, and the font
// signatures.
#include "orchestrator/forensics/forensic_inventory.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"

namespace velmora::engine::forensic {
namespace {

using testkit::dict_of;
using testkit::name;

pdf::ObjectId finv_stream(pdf::Document& doc, uint32_t num, pdf::Dictionary dict,
                          std::string data) {
  const pdf::ObjectId id{num, 0};
  doc.objects[id] = pdf::Object(pdf::Stream{std::move(dict), std::move(data)});
  return id;
}

// zlib data of stored blocks holding `payload`, none of them final, then a block of the reserved
// type: data that goes bad ("invalid block type") right after the payload.
std::string finv_goes_bad_after(std::string_view payload) {
  std::string z = "\x78\x01";
  for (size_t at = 0; at < payload.size(); at += 65535) {
    const size_t len = std::min<size_t>(65535, payload.size() - at);
    z.push_back('\0');
    z.push_back(static_cast<char>(len & 0xFF));
    z.push_back(static_cast<char>(len >> 8));
    z.push_back(static_cast<char>(~len & 0xFF));
    z.push_back(static_cast<char>((~len >> 8) & 0xFF));
    z.append(payload.substr(at, len));
  }
  z.push_back('\x07');
  return z;
}

TEST(ForensicInventory, ClassesFromReferencesAndOwnEntries) {
  pdf::Document doc;
  const auto image_and_smask = finv_stream(doc, 1, dict_of({{"Subtype", name("Image")}}), "p");
  const auto font_then_smask = finv_stream(doc, 2, {}, "f");
  const auto icc = finv_stream(doc, 3, {}, "i");
  const auto meta = finv_stream(doc, 4, dict_of({{"Type", name("Metadata")}}), "m");
  const auto attached = finv_stream(doc, 5, dict_of({{"Type", name("EmbeddedFile")}}), "e");
  const auto plain = finv_stream(doc, 6, {}, "c");
  const auto typed_image =
      finv_stream(doc, 7, dict_of({{"Subtype", name("Image")}, {"Type", name("Metadata")}}), "x");
  pdf::Array cs;
  cs.push_back(name("ICCBased"));
  cs.push_back(pdf::Object(icc));
  pdf::Array colour_key;
  colour_key.push_back(pdf::Object(0));
  colour_key.push_back(pdf::Object(0));
  // Object 8 names stream 2 as a font program and object 9 as a soft mask. The walk takes the
  // objects from the end of its list, so 9 is met first and its role stays.
  doc.objects[{8, 0}] = pdf::Object(dict_of({{"FontFile2", pdf::Object(font_then_smask)},
                                             {"SMask", pdf::Object(image_and_smask)},
                                             {"Mask", pdf::Object(colour_key)},
                                             {"FontFile4", pdf::Object(plain)},
                                             {"ColorSpace", pdf::Object(cs)}}));
  doc.objects[{9, 0}] = pdf::Object(dict_of({{"SMask", pdf::Object(font_then_smask)}}));
  const auto classes = stream_classes(doc);
  EXPECT_EQ(classes.at(image_and_smask), StreamClass::kImage);
  EXPECT_EQ(classes.at(font_then_smask), StreamClass::kSoftMask);
  EXPECT_EQ(classes.at(icc), StreamClass::kIccProfile);
  EXPECT_EQ(classes.at(meta), StreamClass::kMetadata);
  EXPECT_EQ(classes.at(attached), StreamClass::kEmbeddedFile);
  EXPECT_EQ(classes.at(plain), StreamClass::kContentOrOther);  // /FontFile4 records nothing
  EXPECT_EQ(classes.at(typed_image), StreamClass::kMetadata);
  EXPECT_EQ(classes.size(), 7u);
  EXPECT_EQ(class_label(StreamClass::kSoftMask), "soft-mask");
  EXPECT_EQ(class_label(StreamClass::kContentOrOther), "content-or-other");
  EXPECT_TRUE(stream_classes(pdf::Document{}).empty());
}

TEST(ForensicInventory, DecodeAndProbeOutcomes) {
  constexpr uint64_t kLimit = 4096;
  constexpr uint64_t kBudget = uint64_t{1} << 20;
  const std::string text(3000, 'a');
  const std::string z = pdf::flate_encode(text);
  const pdf::Dictionary flate = dict_of({{"Filter", name("FlateDecode")}});
  pdf::Document doc;
  struct Row {
    std::string what;
    pdf::Dictionary dict;
    std::string data;
    StreamClass cls;
    bool decoded, note, inflate_raw, unresolved, unreadable;
  };
  const std::string big = pdf::flate_encode(std::string(kLimit * 4, 'b'));
  const std::string damaged = finv_goes_bad_after(text.substr(0, 2000));
  // Cut short before its end marker, as some writers leave streams: read as ending there.
  std::string cut = pdf::flate_encode(text, 0);
  cut.resize(cut.size() - 1000);
  const std::vector<Row> rows = {
      {"unfiltered", {}, "plain", StreamClass::kContentOrOther, false, false, false, false, false},
      {"flate", flate, z, StreamClass::kContentOrOther, true, false, false, false, false},
      {"cut short", flate, cut, StreamClass::kContentOrOther, true, false, false, false, false},
      {"empty", flate, "", StreamClass::kContentOrOther, true, false, false, false, false},
      {"too large", flate, big, StreamClass::kContentOrOther, false, false, true, false, false},
      {"damaged content", flate, damaged, StreamClass::kContentOrOther, true, true, true, false,
       true},
      {"damaged image", flate, damaged, StreamClass::kImage, true, true, true, false, false},
      // No decoder for the image codec: a note, but the output is not unverifiable for it.
      {"dct", dict_of({{"Filter", name("DCTDecode")}}), "not a jpeg", StreamClass::kMetadata, false,
       true, true, false, false},
      {"unresolved", dict_of({{"Filter", pdf::Object(pdf::ObjectId{99, 0})}}), "x",
       StreamClass::kEmbeddedFile, false, true, true, true, true},
      {"garbage", flate, "garbage!", StreamClass::kEmbeddedFile, false, true, true, false, true},
  };
  for (const auto& row : rows) {
    const pdf::Stream st{row.dict, row.data};
    const SavedStream rec = inventory_stream(doc, {1, 0}, st, row.cls, kLimit, kBudget);
    EXPECT_EQ(rec.decoded.has_value(), row.decoded) << row.what;
    EXPECT_EQ(rec.note.has_value(), row.note) << row.what << " " << rec.note.value_or("");
    EXPECT_EQ(rec.inflate_raw, row.inflate_raw) << row.what;
    EXPECT_EQ(rec.chain_unresolved, row.unresolved) << row.what;
    EXPECT_EQ(rec.is_unreadable(), row.unreadable) << row.what;
    if (row.what.starts_with("damaged")) {
      EXPECT_EQ(rec.note, "FlateDecode: flate: invalid block type");
      EXPECT_EQ(rec.filters, std::vector<std::string>{"FlateDecode"});
    }
  }
  // A chain ending in an image codec never makes the output unreadable, whatever the class.
  SavedStream dct;
  dct.filters = {"FlateDecode", "DCTDecode"};
  dct.note = "failed";
  dct.cls = StreamClass::kEmbeddedFile;
  EXPECT_FALSE(dct.is_unreadable());
}

TEST(ForensicInventory, ProbeIsHeldToItsBudget) {
  // 8 MiB that go bad at their end: read to the end the probe fails, held to a budget it stops
  // long before the damage and counts as inflating.
  const std::string bad_end = finv_goes_bad_after(std::string(size_t{8} << 20, '\0'));
  EXPECT_EQ(inflate_probe(bad_end, uint64_t{1} << 20), std::nullopt);
  EXPECT_EQ(inflate_probe(bad_end, uint64_t{64} << 20), "flate: invalid block type");
  // A probe without a budget problem still tells damage from a clean end.
  EXPECT_EQ(inflate_probe(pdf::flate_encode("hello"), uint64_t{1} << 20), std::nullopt);
  EXPECT_NE(inflate_probe("xy", 100), std::nullopt);
  // Raw deflate behind two junk header bytes passes.
  const std::string z = pdf::flate_encode("some text to inflate");
  EXPECT_EQ(inflate_probe("\x01\x02" + z.substr(2), 100), std::nullopt);
}

TEST(ForensicInventory, StreamsAreHandedOutOneAtATimeInIdOrder) {
  pdf::Document doc;
  (void)finv_stream(doc, 3, dict_of({{"Filter", name("FlateDecode")}}), pdf::flate_encode("three"));
  (void)finv_stream(doc, 1, {}, "one");
  doc.objects[{2, 0}] = pdf::Object(7);
  std::vector<uint32_t> order;
  saved_streams(doc, 1 << 20, 1 << 20, [&](SavedStream& rec) {
    order.push_back(rec.id.num);
    if (rec.id.num == 3) {
      EXPECT_EQ(rec.decoded, "three");
    }
  });
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3}));
}

TEST(ForensicInventory, FontProgramSignatures) {
  struct Row {
    std::string bytes;
    bool font;
  };
  const std::vector<Row> rows = {
      {"%!FontType1-1.0: X", true},
      {"%!FontType", false},
      {"\x80\x01xyz", true},
      {"tru", false},
      {"true....", true},
      {"ttcf", true},
      {"OTTO", true},
      {std::string("\x00\x01\x00\x00", 4), true},
      {"%!PS-AdobeFont-1.0", true},
      {"%!PS-Adobe-3.0", false},
      {std::string("\x01\x00\x04\x02", 4), true},
      {"BT (x) Tj ET", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_font_program(row.bytes), row.font) << row.bytes;
}

}  // namespace
}  // namespace velmora::engine::forensic
