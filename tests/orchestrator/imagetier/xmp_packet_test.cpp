// The editor packet: its wrapper text line by line, the escaping and the element reader, the
// number forms, and the payload writers and readers.
#include "orchestrator/imagetier/xmp_packet.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::xmp {
namespace {

// Checks the packet text and the JSON payloads it carries against expected strings written out in
// full, so a change of key order, spacing or number form fails here. The writers turn entries into
// JSON text, build_redact_xmp() escapes such text into elements, and redact_tag_value() takes it
// out again for the payload readers. Writers and readers are tested apart from the packet, with
// small literals standing in for the payloads. Malformed input is expected to give an empty or
// shortened result.
const std::string kPacketHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "    <rdf:Description rdf:about=\"\"\n"
    "        xmlns:redact=\"https://velmora.app/ns/\">\n"
    "      <redact:engineVersion>1.0.8</redact:engineVersion>\n";
// The body of a case goes between head and tail, and the packet ends without a line feed.
const std::string kPacketTail =
    "    </rdf:Description>\n"
    "  </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// The coords element is written even for an empty list, and ocr only when true. The other three
// depend on being given, not on their content: underlines of "[]" still get an element, while
// absent ones get none.
TEST(XmpPacket, WritesItsPiecesInOrderWithOnlyTheGivenElements) {
  struct Case {
    bool ocr;
    std::optional<std::string_view> words, underlines, orientation;
    std::string body;
  };
  const std::vector<Case> cases = {
      {false, {}, {}, {}, "      <redact:coords>[]</redact:coords>\n"},
      {true, "[w]", "[u]", "[o]",
       "      <redact:coords>[]</redact:coords>\n"
       "      <redact:ocr>true</redact:ocr>\n"
       "      <redact:words>[w]</redact:words>\n"
       "      <redact:underlines>[u]</redact:underlines>\n"
       "      <redact:pageOrientation>[o]</redact:pageOrientation>\n"},
      {false,
       {},
       "[]",
       {},
       "      <redact:coords>[]</redact:coords>\n"
       "      <redact:underlines>[]</redact:underlines>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_redact_xmp("1.0.8", "[]", c.ocr, c.words, c.underlines, c.orientation),
              kPacketHead + c.body + kPacketTail);
  }
}

TEST(XmpPacket, EscapedValuesReadBackUnchanged) {
  // The second value already looks escaped and the third has bare and unfinished entities. Both
  // come back unchanged only if the writer escapes every ampersand and the reader undoes exactly
  // one level.
  for (const std::string value : {"[{\"label\":\"<a> & 'b'\"}]", "x &amp;lt; y", "&&;&lt"}) {
    const std::string packet = build_redact_xmp("1.0.8", value, false, value, {}, {});
    EXPECT_EQ(packet.find("<a>"), std::string::npos);
    EXPECT_EQ(redact_tag_value(packet, "coords"), value);
    EXPECT_EQ(redact_tag_value(packet, "words"), value);
  }
  EXPECT_EQ(redact_tag_value("<redact:t>a & b</redact:t>", "t"), "a & b");
  // Decoding must not run twice over the same text: after &amp; becomes &, the resulting &lt;
  // stays as it is and does not turn into <.
  EXPECT_EQ(redact_tag_value("<redact:t>&amp;lt;</redact:t>", "t"), "&lt;");
  EXPECT_EQ(redact_tag_value("<redact:t>1</redact:t><redact:t>2</redact:t>", "t"), "1");
  EXPECT_FALSE(redact_tag_value("<redact:t>open", "t"));
  EXPECT_FALSE(redact_tag_value("<redact:t/>", "t"));
  EXPECT_FALSE(redact_tag_value("<other:t>1</other:t>", "t"));
}

// Digits are the shortest that give the same float, so 72.35F does not show its longer double
// expansion. Whole numbers keep ".0", and no exponent is used: 1e20F is spelled out as the float's
// exact value. JSON has no NaN or infinity, so these become null.
TEST(XmpPacket, PayloadNumbersArePlainShortestDigits) {
  const std::vector<std::pair<float, std::string>> cases = {
      {12.0F, "12.0"},      {72.35F, "72.35"}, {0.1F, "0.1"},
      {-3.5F, "-3.5"},      {0.0F, "0.0"},     {1e20F, "100000002004087734272.0"},
      {1e-7F, "0.0000001"}, {NAN, "null"},     {INFINITY, "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json_float_text(v), want) << want;
}

TEST(XmpPacket, CoordItemsWriteTheirKeysInOrderAndLeaveOutAbsentOnes) {
  const std::vector<XmpCoordEntry> items = {
      {3, {1, 2.5F, 3, 4}, {}, {}, {}, {}},
      {0, {0.1F, 20, 30, 40}, "US_SSN", "engine", "det-7", 30.25F},
  };
  EXPECT_EQ(coords_to_json(items),
            "[{\"page\":3,\"rect\":[1.0,2.5,3.0,4.0]},"
            "{\"page\":0,\"rect\":[0.1,20.0,30.0,40.0],\"entity_type\":\"US_SSN\","
            "\"origin\":\"engine\",\"group\":\"det-7\",\"scrub_x1\":30.25}]");
  EXPECT_EQ(coords_to_json({}), "[]");
  // The byte FF cannot occur in UTF-8, and such text empties the whole payload.
  const std::vector<XmpCoordEntry> bad = {{0, {1, 2, 3, 4}, "\xff", {}, {}, {}}};
  EXPECT_EQ(coords_to_json(bad), "[]");
}

// Compared with coords_to_json(), token follows entity_type and label stands between group and
// scrub_x1. A scrub_x1 of NaN is present and so is written as null, while an absent one leaves out
// its key.
TEST(XmpPacket, EditsFormItemsWriteTokenAndLabelInTheirPlaces) {
  struct Case {
    CoordEntry item;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{3, {1, 2.5F, 3, 4}, {}, {}, {}, {}, {}, {}}, R"({"page":3,"rect":[1.0,2.5,3.0,4.0]})"},
      {{0, {0.1F, 20, 30, 40}, "US_SSN", "[SSN]", "engine", "det-7", "Jane \"J\"", 30.25F},
       R"({"page":0,"rect":[0.1,20.0,30.0,40.0],"entity_type":"US_SSN","token":"[SSN]",)"
       R"("origin":"engine","group":"det-7","label":"Jane \"J\"","scrub_x1":30.25})"},
      {{1, {0, -0.0F, 1e-3F, 612}, {}, "[NAME]", {}, {}, "x", {}},
       R"({"page":1,"rect":[0.0,-0.0,0.001,612.0],"token":"[NAME]","label":"x"})"},
      {{2, {NAN, 2, INFINITY, 4}, {}, {}, "user", {}, {}, NAN},
       R"({"page":2,"rect":[null,2.0,null,4.0],"origin":"user","scrub_x1":null})"},
  };
  std::vector<CoordEntry> all;
  std::string joined;
  for (const Case& c : cases) {
    EXPECT_EQ(coord_item(c.item).dump(), c.want) << c.want;
    all.push_back(c.item);
    joined += (joined.empty() ? "" : ",") + c.want;
  }
  EXPECT_EQ(edits_coords_to_json(all), "[" + joined + "]");
  EXPECT_EQ(edits_coords_to_json({}), "[]");
  // One bad string, here an invalid byte or a cut-off two-byte character, discards the four good
  // items too. The pop_back() lets the next bad item be tried alone beside the good ones.
  for (CoordEntry bad : {CoordEntry{.token = "\xff"}, CoordEntry{.label = "a\xc3"}}) {
    all.push_back(bad);
    EXPECT_EQ(edits_coords_to_json(all), "[]");
    all.pop_back();
  }
}

TEST(XmpPacket, WordsPayloadRoundTripsAndSkipsMalformedEntries) {
  const std::vector<PageWords> pages = {
      {0, {{"text", 10, 20.5F, 30, 40.25F}, {"say \"hi\"", 1, 2, 3, 4}, {"\xc3", 1, 2, 3, 4}}},
      {2, {}},
  };
  const std::string json = words_to_json(pages);
  EXPECT_EQ(json,
            "[{\"page\":0,\"words\":[[10.0,20.5,30.0,40.25,\"text\"],"
            "[1.0,2.0,3.0,4.0,\"say \\\"hi\\\"\"],[1.0,2.0,3.0,4.0,\"\"]]},"
            "{\"page\":2,\"words\":[]}]");
  std::vector<PageWords> back = pages;
  // Unlike the coordinate lists, a word with invalid UTF-8 keeps its box and loses only its text,
  // so nothing else differs after the round trip.
  back[0].words[2].text = "";
  EXPECT_EQ(words_from_json(json), back);
  EXPECT_EQ(words_to_json({}), "[]");

  // A page number must be a non-negative integer, so 1.0 and -1 are dropped, while page 4 without
  // a words key is kept with no words. A word needs four numbers and then a string; the extra 9 is
  // ignored. The repeated page 4 stays as two entries.
  EXPECT_EQ(words_from_json("[{\"page\":1.0,\"words\":[]},{\"page\":-1},{\"page\":4},"
                            "{\"page\":5,\"words\":[[1,2,3,\"four\"],[5,6,7,8,\"w\",9],"
                            "[1,2,3,\"x\",\"y\"]]},{\"page\":4}]"),
            (std::vector<PageWords>{{4, {}}, {5, {{"w", 5, 6, 7, 8}}}, {4, {}}}));
  for (const char* bad : {"", "{}", "[", "\"x\""}) EXPECT_TRUE(words_from_json(bad).empty()) << bad;
}

TEST(XmpPacket, UnderlinesPayload) {
  // A page without lines is still written, with an empty list.
  const std::vector<PageUnderlines> pages = {{{{10, 200.5F, 300}, {1, 2, 3}}, 1}, {{}, 2}};
  EXPECT_EQ(
      underlines_to_json(pages),
      "[{\"page\":1,\"lines\":[[10.0,200.5,300.0],[1.0,2.0,3.0]]},{\"page\":2,\"lines\":[]}]");
  EXPECT_EQ(underlines_to_json({}), "[]");
}

TEST(XmpPacket, OrientationPayloadWritesByPageAndReadsOnlyTurns) {
  // An empty map gives no value instead of "[]", which fits the optional orientation argument of
  // build_redact_xmp(): without it no element is written.
  EXPECT_FALSE(orientations_to_json({}));
  EXPECT_EQ(orientations_to_json({{3, {90, false}}, {1, {0, true}}}),
            "[{\"page\":1,\"rotation\":0,\"mirror\":true},{\"page\":3,\"rotation\":90}]");

  struct Case {
    std::string item;
    std::optional<PageOrientation> want;
  };
  // An item counts if its rotation is the integer 90, 180 or 270, or if it is 0 with mirror true.
  // A mirror that is not a boolean reads as false, so "yes" beside 270 leaves a plain turn.
  const std::vector<Case> cases = {
      {R"({"page":2,"rotation":0,"mirror":true})", PageOrientation{0, true}},
      {R"({"page":2,"rotation":0})", std::nullopt},
      {R"({"page":2,"rotation":0,"mirror":false})", std::nullopt},
      {R"({"page":2,"rotation":90})", PageOrientation{90, false}},
      {R"({"page":2,"rotation":270,"mirror":"yes"})", PageOrientation{270, false}},
      {R"({"page":2,"rotation":180,"mirror":true})", PageOrientation{180, true}},
      {R"({"page":2,"rotation":90.0})", std::nullopt},
      {R"({"page":2,"rotation":45})", std::nullopt},
      {R"({"page":2,"rotation":360})", std::nullopt},
      {R"({"page":2,"rotation":-90})", std::nullopt},
      {R"({"page":2.0,"rotation":90})", std::nullopt},
      {R"({"page":-2,"rotation":90})", std::nullopt},
  };
  for (const Case& c : cases) {
    const OrientationMap got = orientations_from_json("[" + c.item + "]");
    if (c.want) {
      EXPECT_EQ(got, (OrientationMap{{2, *c.want}})) << c.item;
    } else {
      EXPECT_TRUE(got.empty()) << c.item;
    }
  }
  // The map holds one orientation per page, so the later entry replaces the earlier one, whereas
  // words_from_json() keeps both.
  EXPECT_EQ(orientations_from_json(R"([{"page":1,"rotation":90},{"page":1,"rotation":180}])"),
            (OrientationMap{{1, {180, false}}}));
  EXPECT_TRUE(orientations_from_json("not json").empty());
}

}  // namespace
}  // namespace velmora::engine::xmp
