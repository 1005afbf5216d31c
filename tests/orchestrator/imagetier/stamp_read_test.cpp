// Reading back the bars of a document's own earlier packet: the old builds' frame of turned pages,
// which items and values survive, and the merge with a run's new bars.
#include "orchestrator/imagetier/stamp_read.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"

namespace velmora::engine::stamp {
namespace {

// Pages of 612 x 792 with the given rotations, carrying `packet` (when given) as their metadata.
PureDoc stamp_doc(const std::vector<int>& rotations, std::optional<std::string> packet) {
  // A rotation of 0 writes no rotation at all. Failures are reported with EXPECT because ASSERT
  // cannot be used in a function that returns a value; the caller then gets an empty document.
  testkit::PdfBuilder builder;
  for (int r : rotations) {
    builder.add_page();
    if (r != 0) builder.rotate(r);
  }
  auto doc = PureBackend().open_bytes_with_password(builder.build(), "stamp", std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return PureDoc{};
  if (packet) {
    EXPECT_TRUE(PureBackend().embed_redaction_xmp(*doc, *packet).has_value());
  }
  return std::move(*doc);
}

// Builds the packet with the placeholder version X, then swaps the whole element for the wanted
// version, or removes it for nullopt, which gives a packet that names no version. The element must
// be found exactly as spelled in `line`: otherwise find() returns npos and replace() throws. The
// version goes in as it is, without XML escaping.
std::string stamp_packet(std::string_view coords, std::optional<std::string_view> version) {
  std::string packet = xmp::build_redact_xmp("X", coords, false, {}, {}, {});
  const std::string line = "<redact:engineVersion>X</redact:engineVersion>";
  packet.replace(
      packet.find(line), line.size(),
      version ? "<redact:engineVersion>" + std::string(*version) + "</redact:engineVersion>" : "");
  return packet;
}

TEST(StampRead, OldBuildsRectanglesOfTurnedPagesMoveIntoTheMediaBox) {
  const std::array<double, 4> rect = {10, 20, 110, 40};
  // On a 612 x 792 page the move adds 792 - 612 = 180 to both y values, 20 to 200 and 40 to 220,
  // and leaves x alone.
  const std::array<double, 4> shifted = {10, 200, 110, 220};
  struct Case {
    std::optional<std::string_view> version;
    uint32_t rotation;
    bool moved;
  };
  // A rectangle moves only when the page is turned by 90 or 270 and the version is absent or below
  // 0.11.2. Missing parts count as zero, so "0.11" is older and "0.12" newer. Only the leading
  // digits of a part count: "0.11.3rc" reads as 0.11.3, while "0.11.x" and "beta" still rank as
  // old. Spaces around the version are ignored.
  const std::vector<Case> cases = {
      {std::nullopt, 90, true}, {"0.11.2", 90, false},   {"0.12", 90, false},
      {"1", 90, false},         {"1.0.8", 270, false},   {"0.11.1", 90, true},
      {"0.11", 90, true},       {"0.11.x", 270, true},   {"beta", 90, true},
      {" 0.10.9 ", 90, true},   {"0.11.3rc", 90, false}, {std::nullopt, 180, false},
      {"0.9", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamped_rect_to_mediabox(rect, c.rotation, c.version, 612, 792),
              c.moved ? shifted : rect)
        << c.version.value_or("(none)") << " at " << c.rotation;
  }
  // lead() yields the number at the start of a text: nothing when no digit comes first or when the
  // value overflows 64 bits. The last text starts with the largest value that fits, and its
  // trailing letter is ignored.
  EXPECT_FALSE(lead("x1"));
  EXPECT_FALSE(lead("99999999999999999999"));
  EXPECT_EQ(lead("18446744073709551615z"), 18446744073709551615ULL);
}

// An item is dropped whole when it is no object, its rectangle lacks four numbers, or its page is
// missing, negative, not an integer or past the last of the two pages. A bad optional value costs
// only its own key, and the bar stays.
TEST(StampRead, KeepsUsableItemsWithCheckedValuesOnly) {
  const std::string coords =
      R"([{"page":0,"rect":[10,20,110,40],"entity_type":"US_SSN","origin":"engine",)"
      R"("group":"det-12345","label":"Jane","token":"[SSN]","scrub_x1":90},)"
      R"({"page":2,"rect":[1,2,3,4]},{"page":1.0,"rect":[1,2,3,4]},{"page":1,"rect":[1,2,3]},)"
      R"({"page":-1,"rect":[1,2,3,4]},"text",{"rect":[1,2,3,4]},)"
      R"({"page":1,"rect":[0.125,2.004,3,4],"entity_type":"us_ssn","origin":"User",)"
      R"("group":"det-1234567"},)"
      R"({"page":1,"rect":[5,6,7,8],"entity_type":"ID123","group":"det-12a"},)"
      R"({"page":1,"rect":[5,6,7,8],"entity_type":"PERSON-X",)"
      R"("group":"0a1b2c3d-0000-4aaa-8BBB-123456789abc","origin":"user"},)"
      R"({"page":1,"rect":[5,6,7,8],"group":"0a1b2c3d-0000-4aaa-123456789abc"}])";
  const PureDoc doc = stamp_doc({90, 0}, stamp_packet(coords, std::nullopt));
  const auto bars = read_arrival_bars(PureBackend(), doc);
  ASSERT_TRUE(bars);
  // Five of the eleven items survive. Label, token and scrub_x1 are not carried over, and
  // `permanent` is added. The lower-case type, the ones with a digit or hyphen, and the origin
  // "User" are lost. The group survives as "det-" with five digits or as a full UUID in either
  // letter case, but not with seven digits, a trailing letter or a UUID one section short.
  const std::vector<std::string> want = {
      // No version: the turned page's rectangle moves by 792 - 612.
      R"({"entity_type":"US_SSN","group":"det-12345","origin":"engine","page":0,"permanent":true,"rect":[10.0,200.0,110.0,220.0]})",
      R"({"page":1,"permanent":true,"rect":[0.13,2.0,3.0,4.0]})",  // half away from 0
      R"({"page":1,"permanent":true,"rect":[5.0,6.0,7.0,8.0]})",
      R"({"group":"0a1b2c3d-0000-4aaa-8BBB-123456789abc","origin":"user","page":1,"permanent":true,"rect":[5.0,6.0,7.0,8.0]})",
      R"({"page":1,"permanent":true,"rect":[5.0,6.0,7.0,8.0]})",
  };
  ASSERT_EQ(bars->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*bars)[i].item.dump(), want[i]) << i;
  // The numeric rectangle holds the same rounded values as the JSON item, not the raw 0.125 and
  // 2.004.
  EXPECT_EQ((*bars)[1].rect, (std::array<double, 4>{0.13, 2.0, 3.0, 4.0}));
}

// No list and an empty list are different answers: an absent packet, JSON that is no array and
// broken JSON give none, while "[]" gives a list without bars.
TEST(StampRead, NoListWithoutPacketOrCoordsArray) {
  EXPECT_FALSE(read_arrival_bars(PureBackend(), stamp_doc({0}, std::nullopt)));
  EXPECT_FALSE(read_arrival_bars(PureBackend(), stamp_doc({0}, stamp_packet("{}", "1.0.8"))));
  EXPECT_FALSE(read_arrival_bars(PureBackend(), stamp_doc({0}, stamp_packet("[1,", "1.0.8"))));
  const auto empty = read_arrival_bars(PureBackend(), stamp_doc({0}, stamp_packet("[]", "1.0.8")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // With no arrival bars there is nothing to merge, so the union gives no value even though a new
  // item is passed.
  EXPECT_FALSE(union_coords_json(*empty, std::vector<xmp::XmpCoordEntry>{{}}));
}

TEST(StampRead, NewBarsRepeatingAnArrivalBarAreLeftOut) {
  const PureDoc doc =
      stamp_doc({0, 0}, stamp_packet(R"([{"page":0,"rect":[10,20,110,40]}])", "1.0.8"));
  const auto bars = read_arrival_bars(PureBackend(), doc);
  ASSERT_TRUE(bars);
  // A repeat needs the same page and all four coordinates close by: 0.03 off still matches, 0.06
  // off in a single one does not. The third item has the same rectangle on another page and stays.
  const std::vector<xmp::XmpCoordEntry> items = {
      {0, {10.03F, 19.97F, 110.03F, 40.03F}, "US_SSN", "engine", {}, {}},  // a repeat
      {0, {10.06F, 20, 110, 40}, {}, "engine", {}, {}},
      {1, {10, 20, 110, 40}, {}, "engine", {}, {}},
  };
  // The arrival bar wins over its repeat, so the repeat's US_SSN type is lost. New items follow
  // the arrival bars and carry no `permanent` mark.
  EXPECT_EQ(union_coords_json(*bars, items),
            R"([{"page":0,"permanent":true,"rect":[10.0,20.0,110.0,40.0]},)"
            R"({"page":0,"rect":[10.06,20.0,110.0,40.0],"origin":"engine"},)"
            R"({"page":1,"rect":[10.0,20.0,110.0,40.0],"origin":"engine"}])");
}

TEST(StampRead, EditsItemsJoinTheArrivalBarsAfterThem) {
  // Earlier items with their keys out of order, extra keys and coordinates to round.
  const std::string earlier =
      R"([{"rect":[10.004,20,110,40.125],"page":0,"token":"[SSN]","origin":"user",)"
      R"("label":"Jane","scrub_x1":90,"group":"det-1","entity_type":"US_SSN"},)"
      R"({"page":1,"rect":[-3.125,5,7,8]}])";
  // The kept form has its keys in alphabetical order whatever the input order was, which matters
  // because the result is compared as text.
  const std::string kept0 =
      R"({"entity_type":"US_SSN","group":"det-1","origin":"user","page":0,"permanent":true,)"
      R"("rect":[10.0,20.0,110.0,40.13]})";
  // Halves round away from zero on the negative side too: -3.125 becomes -3.13.
  const std::string kept1 = R"({"page":1,"permanent":true,"rect":[-3.13,5.0,7.0,8.0]})";
  const xmp::CoordEntry repeat{
      0, {10.03F, 19.97F, 110.03F, 40.08F}, "US_SSN", "[SSN]", "user", {}, {}, {}};
  // Only the first coordinate differs from the second arrival bar, -3.07 against the rounded
  // -3.13, and that is enough to keep the item.
  const xmp::CoordEntry off_by_006{1, {-3.07F, 5, 7, 8}, {}, "[X]", "user", {}, "L", 6.5F};
  const xmp::CoordEntry other_page{1, {10, 20, 110, 40.13F}, {}, {}, "user", {}, {}, {}};
  struct Case {
    std::string_view name;
    std::string_view earlier;
    std::vector<xmp::CoordEntry> items;
    std::optional<std::string> want;
  };
  // Without arrival bars the result is nullopt even when there are edits; without edits it is the
  // arrival bars alone. In the last case "\xff" is not valid UTF-8, and the whole result becomes
  // "[]", arrival bars included.
  const std::vector<Case> cases = {
      {"no arrival bars", "[]", {off_by_006}, std::nullopt},
      {"arrival bars only", earlier, {}, "[" + kept0 + "," + kept1 + "]"},
      {"repeats dropped, the rest after the bars in order",
       earlier,
       {off_by_006, repeat, other_page},
       "[" + kept0 + "," + kept1 + "," +
           R"({"page":1,"rect":[-3.07,5.0,7.0,8.0],"token":"[X]","origin":"user","label":"L",)"
           R"("scrub_x1":6.5},)"
           R"({"page":1,"rect":[10.0,20.0,110.0,40.13],"origin":"user"}])"},
      {"a text the writer refuses", earlier, {repeat, {0, {}, "\xff", {}, {}, {}, {}, {}}}, "[]"},
  };
  for (const Case& c : cases) {
    // Unturned pages and version 1.0.8 keep the rectangles in place, so only rounding changes the
    // coordinates.
    const PureDoc doc = stamp_doc({0, 0}, stamp_packet(c.earlier, "1.0.8"));
    const auto bars = read_arrival_bars(PureBackend(), doc);
    ASSERT_TRUE(bars) << c.name;
    EXPECT_EQ(union_coords_json(*bars, c.items), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmora::engine::stamp
