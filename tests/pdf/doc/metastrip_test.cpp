// Metadata stripping: /Metadata (but the catalog's) and /Thumb gone everywhere within the nesting
// bound, and JPEG streams rewritten without APP1/COM and thumbnails, checked against libjpeg's own
// encoder (a file made without the markers) and decoder.
#include "pdf/doc/metastrip.h"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

using testkit::name;

struct JpegOptions {
  bool progressive = false;
  unsigned restart_rows = 0;  // restart interval in MCU rows; 0 for none
  std::string exif;           // APP1 payload, written when not empty
  std::string comment;        // COM payload, written when not empty
};

// A 32x24 RGB gradient through libjpeg's encoder. libjpeg writes the JFIF
// header, then the markers asked for, then tables, frame and scans; it is
// deterministic, so the same image without the markers is the reference.
std::string make_jpeg(const JpegOptions& o) {
  constexpr int kW = 32, kH = 24;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = static_cast<int>(o.restart_rows);
  jpeg_start_compress(&c, TRUE);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const JOCTET*>(s.data()); };
  if (!o.exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, bytes(o.exif), o.exif.size());
  if (!o.comment.empty()) jpeg_write_marker(&c, JPEG_COM, bytes(o.comment), o.comment.size());
  std::vector<unsigned char> row(kW * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 8);
      row[x * 3 + 1] = static_cast<unsigned char>(y * 10);
      row[x * 3 + 2] = static_cast<unsigned char>((x + y) * 4);
    }
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

struct JumpError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); }

// The decoded samples, or "" when libjpeg refuses the bytes.
std::string decode_jpeg(const std::string& jpeg) {
  jpeg_decompress_struct d{};
  JumpError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jump_out;
  std::string pixels;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&d);
    return "";
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<unsigned char> row(d.output_width * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rp = row.data();
    jpeg_read_scanlines(&d, &rp, 1);
    pixels.append(reinterpret_cast<char*>(row.data()), row.size());
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

const std::string kExif = std::string("Exif\0\0MM\0*", 10) + "Camera owner: Jane Q. Public";
const std::string kComment = "scanned for jane.public@example.com";
// Marker, length and payload of the two segments.
const uint64_t kSegmentBytes = (4 + kExif.size()) + (4 + kComment.size());

const std::string* new_bytes(const metastrip::JpegStripResult& r) { return std::get_if<std::string>(&r); }

TEST(StripJpeg, DropsExifAndCommentKeepingEverythingElseByteForByte) {
  const JpegOptions layouts[] = {{false, 0, "", ""}, {false, 1, "", ""}, {true, 0, "", ""}, {true, 1, "", ""}};
  for (const JpegOptions& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << "progressive=" << layout.progressive << " restart=" << layout.restart_rows);
    const std::string clean = make_jpeg(layout);
    JpegOptions marked = layout;
    marked.exif = kExif;
    marked.comment = kComment;
    const std::string dirty = make_jpeg(marked);
    ASSERT_NE(dirty.find("Jane Q. Public"), std::string::npos);

    auto r = metastrip::strip_jpeg_metadata(dirty);
    const std::string* out = new_bytes(r);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*out, clean);
    EXPECT_EQ(dirty.size() - out->size(), kSegmentBytes);
    EXPECT_EQ(decode_jpeg(*out), decode_jpeg(dirty));
    EXPECT_FALSE(decode_jpeg(*out).empty());
    EXPECT_TRUE(std::holds_alternative<metastrip::JpegUnchanged>(metastrip::strip_jpeg_metadata(clean)));
  }
}

TEST(StripJpeg, JfifThumbnailIsCutToTheMinimalHeader) {
  const std::string clean = make_jpeg({});
  ASSERT_EQ(clean.substr(2, 4), std::string("\xFF\xE0\x00\x10", 4));
  // The same JFIF header claiming a 1x1 thumbnail with its three bytes.
  std::string thumb = clean.substr(0, 2) + std::string("\xFF\xE0\x00\x13", 4) + clean.substr(6, 12) +
                      std::string("\x01\x01\x10\x20\x30", 5) + clean.substr(20);
  auto r = metastrip::strip_jpeg_metadata(thumb);
  ASSERT_NE(new_bytes(r), nullptr);
  EXPECT_EQ(*new_bytes(r), clean);

  // Non-JFIF APP0, other APPn and APP15 go; ICC profiles and Adobe stay.
  auto seg = [](unsigned char m, const std::string& payload) {
    std::string s("\xFF", 1);
    s.push_back(static_cast<char>(m));
    s.push_back(static_cast<char>((payload.size() + 2) >> 8));
    s.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
    return s + payload;
  };
  const std::string icc = seg(0xE2, std::string("ICC_PROFILE\0\x01\x01profile", 20));
  const std::string adobe = seg(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
  const std::string head = clean.substr(0, 20);
  const std::string tail = clean.substr(20);
  const std::string mixed = head + seg(0xE0, "NOTJFIF") + icc + seg(0xE2, "FPXR data") + seg(0xE5, "x") +
                            seg(0xED, "Photoshop 3.0") + adobe + seg(0xEE, "Adob") + seg(0xEF, "y") + tail;
  auto m = metastrip::strip_jpeg_metadata(mixed);
  ASSERT_NE(new_bytes(m), nullptr);
  EXPECT_EQ(*new_bytes(m), head + icc + adobe + tail);
}

TEST(StripJpeg, FillBytesAndTrailingBytesAreDropped) {
  const std::string clean = make_jpeg({});
  std::string filled = clean;
  filled.insert(2, "\xFF\xFF");  // fill bytes before the first marker
  filled += "trailing junk after EOI";
  auto r = metastrip::strip_jpeg_metadata(filled);
  ASSERT_NE(new_bytes(r), nullptr);
  EXPECT_EQ(*new_bytes(r), clean);
}

TEST(StripJpeg, BytesItDoesNotUnderstandAreLeftAlone) {
  const std::string clean = make_jpeg({});
  const std::string cases[] = {
      "",
      "\xFF\xD8\xFF",
      "GIF89a....",
      clean.substr(0, 30),                             // a table segment that runs past the end
      clean.substr(0, 20) + "x" + clean.substr(20),    // a stray byte between segments
      clean.substr(0, 20) + "\xFF" + std::string(1, '\0') + clean.substr(20),  // FF 00 outside a scan
      clean.substr(0, 20) + "\xFF\xD8" + clean.substr(20),                     // a second SOI
      clean.substr(0, 20) + std::string("\xFF\xDB\x00\x01", 4) + clean.substr(20),  // length below 2
      clean.substr(0, 20) + "\xFF\xFF",                                         // fill bytes into the end
  };
  for (const std::string& c : cases) {
    EXPECT_TRUE(std::holds_alternative<metastrip::JpegLeftAlone>(metastrip::strip_jpeg_metadata(c)))
        << ::testing::PrintToString(c.substr(0, 40));
  }
}

// --- documents ---------------------------------------------------------------

Stream image_stream(Object filter, std::string data) {
  Stream s;
  s.dict.set("Type", name("XObject"));
  s.dict.set("Subtype", name("Image"));
  s.dict.set("Width", Object(32));
  s.dict.set("Height", Object(24));
  s.dict.set("ColorSpace", name("DeviceRGB"));
  s.dict.set("BitsPerComponent", Object(8));
  s.dict.set("Filter", std::move(filter));
  s.data = std::move(data);
  return s;
}

Stream xmp_stream(std::string_view text) {
  Stream s;
  s.dict.set("Type", name("Metadata"));
  s.dict.set("Subtype", name("XML"));
  s.data = std::string(text);
  return s;
}

// Keys equal to `key` anywhere in the object, with where they were found.
void find_key(const Object& o, std::string_view key, std::string path, std::vector<std::string>& hits) {
  const Dictionary* d = o.dict_or_stream_dict();
  if (d != nullptr) {
    for (const auto& [k, v] : *d) {
      if (k == key) hits.push_back(path);
      find_key(v, key, path + "/" + k, hits);
    }
  } else if (const Array* a = o.as_array()) {
    for (const Object& e : *a) find_key(e, key, path + "[]", hits);
  }
}

std::vector<std::string> holders(const Document& doc, std::string_view key) {
  std::vector<std::string> hits;
  for (const auto& [id, o] : doc.objects) find_key(o, key, std::to_string(id.num), hits);
  return hits;
}

TEST(StripObjectMetadata, OnlyTheCatalogKeepsMetadataAndNoThumbSurvives) {
  const std::string dirty_jpeg = make_jpeg({false, 0, kExif, kComment});
  testkit::PdfBuilder b;
  b.content("q 32 0 0 24 0 0 cm /Im0 Do Q /Im1 Do /Im2 Do /Im3 Do");
  const ObjectId catalog_xmp = b.add_object(Object(xmp_stream("<x:xmpmeta>catalog</x:xmpmeta>")));
  const ObjectId page_xmp = b.add_object(Object(xmp_stream("<x:xmpmeta>Jane's page</x:xmpmeta>")));
  const ObjectId thumb = b.add_object(Object(image_stream(name("DCTDecode"), dirty_jpeg)));
  b.catalog().set("Metadata", Object(catalog_xmp));
  b.page_dict().set("Metadata", Object(page_xmp));
  b.page_dict().set("Thumb", Object(thumb));

  Stream im0 = image_stream(name("DCTDecode"), dirty_jpeg);
  im0.dict.set("Metadata", Object(page_xmp));
  const ObjectId im0_id = b.add_object(Object(std::move(im0)));
  const ObjectId im1_id = b.add_object(Object(image_stream(Object(Array{name("DCT")}), dirty_jpeg)));
  const ObjectId im2_id =
      b.add_object(Object(image_stream(Object(Array{name("FlateDecode"), name("DCTDecode")}), flate_encode(dirty_jpeg))));
  const ObjectId im3_id = b.add_object(Object(image_stream(name("DCTDecode"), "not a jpeg")));
  Dictionary xobjects;
  xobjects.set("Im0", Object(im0_id));
  xobjects.set("Im1", Object(im1_id));
  xobjects.set("Im2", Object(im2_id));
  xobjects.set("Im3", Object(im3_id));
  Dictionary mc0;
  mc0.set("Metadata", Object(page_xmp));  // deep inside an inline resource dictionary
  Dictionary properties;
  properties.set("MC0", Object(Array{Object(std::move(mc0))}));
  Dictionary* res = b.page_dict().get("Resources")->as_dict();
  res->set("XObject", Object(std::move(xobjects)));
  res->set("Properties", Object(std::move(properties)));
  Document doc = b.finish();
  const uint64_t before = doc.find(thumb)->as_stream()->data.size();

  const metastrip::MetaStripCounts counts = metastrip::strip_object_metadata(doc);
  // Page, Im0 and the nested entry lose /Metadata; the page its /Thumb; the
  // thumbnail stream, Im0 and Im1 their EXIF and comment; Im2 (a filter
  // chain) and Im3 (not a JPEG) stay.
  EXPECT_EQ(counts, (metastrip::MetaStripCounts{3, 1, 3, 3 * kSegmentBytes, 2}));
  EXPECT_EQ(holders(doc, "Metadata"), std::vector<std::string>{"1"});
  EXPECT_TRUE(holders(doc, "Thumb").empty());
  // The orphaned metadata stream stays for the garbage-collected save to drop.
  EXPECT_NE(doc.find(page_xmp), nullptr);
  EXPECT_EQ(doc.find(thumb)->as_stream()->data.size(), before - kSegmentBytes);
  EXPECT_EQ(doc.find(im2_id)->as_stream()->data, flate_encode(dirty_jpeg));

  for (const auto& [id, o] : doc.objects) {
    const Stream* s = o.as_stream();
    if (s != nullptr && id != im2_id && s->data.find("Jane Q. Public") != std::string::npos) {
      ADD_FAILURE() << "EXIF text left in object " << id.num;
    }
  }
  // Im3 is broken on purpose; give it real samples so that qpdf judges the rest.
  doc.find(im3_id)->as_stream()->data = make_jpeg({});
  auto written = write_document(doc);
  ASSERT_TRUE(written.has_value());
  const auto path = testkit::write_temp_file(written->bytes);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(path, &report), 0) << report;

  // A second pass finds nothing more but the filter chain.
  EXPECT_EQ(metastrip::strip_object_metadata(doc), (metastrip::MetaStripCounts{0, 0, 0, 0, 1}));
}

TEST(StripObjectMetadata, NestingBoundAndCatalogChain) {
  // A dictionary 127 levels below an object is visited; one 128 levels down is not.
  auto nested = [](size_t levels) {
    Dictionary leaf;
    leaf.set("Metadata", Object(ObjectId{9, 0}));
    Object v(std::move(leaf));
    for (size_t i = 0; i < levels; ++i) v = Object(Array{std::move(v)});
    Dictionary top;
    top.set("Deep", std::move(v));
    return Object(std::move(top));
  };
  Document doc;
  doc.objects[{1, 0}] = Object(ObjectId{2, 0});  // /Root through a reference chain
  Dictionary catalog;
  catalog.set("Type", name("Catalog"));
  catalog.set("Metadata", Object(ObjectId{9, 0}));
  doc.objects[{2, 0}] = Object(std::move(catalog));
  doc.objects[{3, 0}] = nested(126);
  doc.objects[{4, 0}] = nested(127);
  doc.trailer.set("Root", Object(ObjectId{1, 0}));
  const auto counts = metastrip::strip_object_metadata(doc);
  EXPECT_EQ(counts.metadata_deleted, 1u);
  std::string deep_path = "4/Deep";
  for (int i = 0; i < 127; ++i) deep_path += "[]";
  EXPECT_EQ(holders(doc, "Metadata"), (std::vector<std::string>{"2", deep_path}));
}

}  // namespace
}  // namespace velmora::pdf
