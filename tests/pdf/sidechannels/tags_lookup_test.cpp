// Alternate-text lookups: the text-string decoder, the structure-element
// test, property lists inherited along /Parent, the streams that can carry
// marked content, and the MCIDs a structure element owns.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/tags.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::tags {
namespace {

using namespace std::literals;
using testkit::dict_of;
using testkit::literal;
using testkit::name;

TEST(TagsDecodeTextString, DecodesEachEncodingByItsMark) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"\xFE\xFF\x00\x41"sv, "A"},
      {"\xFE\xFF\x00"sv, ""},  // a trailing odd byte is dropped
      {"\xFE\xFF", ""},
      {"\xFE\x41", "\xC3\xBE\x41"},                        // one mark byte is Latin-1
      {"\xFE\xFF\xD8\x3D\xDE\x00"sv, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xFE\xFF\xD8\x00\x00\x41"sv, "\xEF\xBF\xBD\x41"},  // an unpaired high surrogate
      {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\x41\xFF", "A\xEF\xBF\xBD"},
      {"\x80\xE9", "\xC2\x80\xC3\xA9"},  // no PDFDocEncoding table
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_pdf_text_string(c.bytes), c.text)
        << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TagsStructElemShaped, TypeOrSWithAnElementKey) {
  struct Case {
    Dictionary dict;
    bool shaped;
  };
  const Case cases[] = {
      {dict_of({{"Type", name("StructElem")}}), true},
      {dict_of({{"S", name("P")}, {"T", literal("x")}}), true},
      {dict_of({{"Type", name("Annot")}, {"S", name("P")}, {"K", Object(0)}}), true},
      {dict_of({{"S", name("P")}, {"Pg", Object(ObjectId{3, 0})}}), false},
      {dict_of({{"T", literal("field")}, {"Alt", literal("x")}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(struct_elem_shaped(c.dict), c.shaped);
}

// A page under `levels` page-tree nodes (the page is object 100, its
// ancestors 101, 102, ...); `props_level` puts a valid /Properties list
// (or, with `own_array`, an array on the page itself) on that level.
Document tags_lookup_page_chain(int levels, int props_level, bool own_array = false) {
  Document doc;
  for (int i = 0; i <= levels; ++i) {
    Dictionary node;
    if (i < levels) node.set("Parent", Object(ObjectId{static_cast<uint32_t>(101 + i), 0}));
    if (i == props_level) {
      node.set("Resources",
               Object(dict_of({{"Properties", Object(dict_of({{"P0", Object(dict_of({}))}}))}})));
    }
    if (i == 0 && own_array)
      node.set("Resources", Object(dict_of({{"Properties", Object(Array{})}})));
    doc.objects[ObjectId{static_cast<uint32_t>(100 + i), 0}] = Object(std::move(node));
  }
  return doc;
}

TEST(TagsPageProperties, InheritedAlongParentWithinThirtyTwoLevels) {
  EXPECT_NE(page_properties(tags_lookup_page_chain(3, 2), ObjectId{100, 0}), nullptr);
  EXPECT_NE(page_properties(tags_lookup_page_chain(40, 31), ObjectId{100, 0}), nullptr);
  EXPECT_EQ(page_properties(tags_lookup_page_chain(40, 32), ObjectId{100, 0}), nullptr);
  // The page's own unusable /Properties ends the walk.
  EXPECT_EQ(page_properties(tags_lookup_page_chain(3, 2, true), ObjectId{100, 0}), nullptr);
}

// Every stream that can draw marked content is listed, whatever its
// /Subtype: Type 3 glyph procedures and appearance streams carry BDC too.
TEST(TagsNestedContentStreams, EveryNonImageStreamOutsideThePagesContent) {
  testkit::PdfBuilder b;
  b.add_page().content("/Span <</ActualText (a)>> BDC EMC");
  auto stream_of = [](Dictionary d) {
    return Object(Stream{std::move(d), "/P <</ActualText (x)>> BDC EMC"});
  };
  const ObjectId form = b.add_object(stream_of(dict_of({{"Subtype", name("Form")}})));
  const ObjectId pattern = b.add_object(stream_of(dict_of({{"PatternType", Object(1)}})));
  const ObjectId group = b.add_object(stream_of(dict_of({})));
  b.add_object(Object(
      dict_of({{"Type", name("ExtGState")},
               {"SMask", Object(dict_of({{"S", name("Luminosity")}, {"G", Object(group)}}))}})));
  const ObjectId charproc = b.add_object(stream_of(dict_of({})));
  b.add_object(Object(dict_of({{"Type", name("Font")},
                               {"Subtype", name("Type3")},
                               {"CharProcs", Object(dict_of({{"a", Object(charproc)}}))}})));
  const ObjectId subtype_ref = b.add_object(name("Image"));
  b.add_object(stream_of(dict_of({{"Subtype", name("Image")}, {"PatternType", Object(1)}})));
  b.add_object(stream_of(dict_of({{"Subtype", Object(subtype_ref)}})));
  const Document doc = b.finish();

  const std::vector<ObjectId> listed = nested_content_streams(doc);
  EXPECT_EQ(listed, (std::vector<ObjectId>{form, pattern, group, charproc}));
}

// Font programs, metadata and attached files are data, never drawn: decoding each of them (a CJK
// font runs to megabytes) in every harvest and scrub would spend the document's decode budget on
// bytes no reader takes operators from. A stream also named where it is drawn stays listed.
TEST(TagsNestedContentStreams, FontProgramsMetadataAndAttachmentsOnlyWhenAlsoDrawn) {
  struct Case {
    std::string_view label;
    std::string_view key;  // where the stream is named: a font descriptor key, Metadata or EF
    bool also_drawn;       // also named in a resource /XObject dictionary
    bool listed;
  };
  const Case cases[] = {
      {"TrueType program", "FontFile2", false, false},
      {"Type 1 program", "FontFile", false, false},
      {"compact program", "FontFile3", false, false},
      {"metadata", "Metadata", false, false},
      {"attached file", "EF", false, false},
      {"program that is also a form", "FontFile2", true, true},
      {"metadata that is also a form", "Metadata", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g");
    const ObjectId data = b.add_object(Object(
        Stream{dict_of({{"Length1", Object(31)}}), "/P <</ActualText (Jane Doe)>> BDC EMC"}));
    if (c.key == "EF") {
      b.add_object(Object(
          dict_of({{"Type", name("Filespec")}, {"EF", Object(dict_of({{"F", Object(data)}}))}})));
    } else if (c.key == "Metadata") {
      b.catalog().set("Metadata", Object(data));
    } else {
      b.add_object(
          Object(dict_of({{"Type", name("FontDescriptor")}, {std::string(c.key), Object(data)}})));
    }
    if (c.also_drawn) {
      b.add_object(Object(dict_of({{"XObject", Object(dict_of({{"Fm0", Object(data)}}))}})));
    }
    const Document doc = b.finish();
    const std::vector<ObjectId> listed = nested_content_streams(doc);
    EXPECT_EQ(std::ranges::find(listed, data) != listed.end(), c.listed);
  }
}

TEST(TagsCollectOwnMcids, IntegersAndMarkedContentReferencesOnly) {
  Document doc;
  const ObjectId page0{10, 0};
  const ObjectId page1{11, 0};
  const std::map<ObjectId, size_t> page_of_id{{page0, 0}, {page1, 1}};
  const ObjectId mcr_ref{20, 0};
  doc.objects[mcr_ref] = Object(dict_of({{"Type", name("MCR")}, {"MCID", Object(9)}}));
  doc.objects[ObjectId{21, 0}] = Object(dict_of({{"Type", name("StructElem")}, {"K", Object(4)}}));

  auto nest = [](Object inner, int levels) {
    for (int i = 0; i < levels; ++i) inner = Object(Array{std::move(inner)});
    return inner;
  };
  struct Case {
    Object k;
    std::vector<std::pair<std::optional<size_t>, int64_t>> want;
  };
  const Case cases[] = {
      {Object(7), {{0, 7}}},
      {Object(Array{
           Object(0),
           Object(dict_of({{"Type", name("MCR")}, {"Pg", Object(page1)}, {"MCID", Object(3)}})),
           Object(dict_of({{"Type", name("OBJR")}, {"Obj", Object(ObjectId{21, 0})}})),
           Object(dict_of({{"S", name("Span")}, {"K", Object(5)}}))}),
       {{0, 0}, {1, 3}}},
      {Object(Array{Object(mcr_ref), Object(ObjectId{21, 0})}), {{0, 9}}},
      {Object(dict_of({{"Type", name("MCR")}, {"MCID", Object(ObjectId{30, 0})}})), {}},
      {nest(Object(1), 8), {{0, 1}}},
      {nest(Object(1), 9), {}},
  };
  for (const Case& c : cases) {
    std::vector<OwnMcid> out;
    collect_own_mcids(doc, c.k, size_t{0}, page_of_id, out, 0);
    std::vector<std::pair<std::optional<size_t>, int64_t>> got;
    for (const OwnMcid& r : out) got.emplace_back(r.page, r.mcid);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace velmora::pdf::tags
