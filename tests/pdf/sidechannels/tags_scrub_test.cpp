// Harvest and scrub of alternate texts: every place the harvest reads an
// alternate from, the scrub can remove it from, and after a save the value
// is gone from the file in every encoding a reader could find it in.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/sidechannels/tags.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::tags {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

std::string tags_scrub_utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

std::string tags_scrub_hex(std::string_view bytes, bool upper) {
  std::string out;
  for (char c : bytes)
    out += upper ? fmt::format("{:02X}", static_cast<unsigned char>(c))
                 : fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

const TagHarvestItem* tags_scrub_find(const std::vector<TagHarvestItem>& items,
                                      std::string_view text, TagChannel channel) {
  auto it = std::ranges::find_if(
      items, [&](const TagHarvestItem& i) { return i.text == text && i.channel == channel; });
  return it != items.end() ? &*it : nullptr;
}

bool tags_scrub_lists(const std::vector<TagHarvestItem>& items, std::string_view text) {
  return std::ranges::any_of(items, [&](const TagHarvestItem& i) { return i.text == text; });
}

ObjectId tags_scrub_page0(const Document& doc) {
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && !pages->empty());
  return pages && !pages->empty() ? pages->front() : ObjectId{};
}

ObjectId tags_scrub_add(Document& doc, Object value) {
  auto id = doc.next_object_id();
  EXPECT_TRUE(id.has_value());
  doc.objects[*id] = std::move(value);
  return *id;
}

// A span's /ActualText and a figure's /Alt, both UTF-16BE, are harvested
// with the box of what is drawn in their place, and after the scrub and a
// save no form of either value is left in the file.
TEST(TagsHarvestScrub, SpanActualTextAndFigureAltLeaveTheSavedFile) {
  const std::string span_value = "Jane Roe";
  const std::string alt_value = "John Doe";
  const std::string span_utf16 = "\xFE\xFF" + tags_scrub_utf16(span_value);
  const std::string alt_utf16 = "\xFE\xFF" + tags_scrub_utf16(alt_value);

  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      fmt::format("/Span <</ActualText <{}>>> BDC\nBT /F1 12 Tf 72 700 Td (J. R.) Tj ET\nEMC\n"
                  "/Figure <</MCID 0>> BDC\nBT /F1 12 Tf 300 600 Td (Photo) Tj ET\nEMC\n",
                  tags_scrub_hex(span_utf16, true)));
  Document built = b.finish();
  const ObjectId page = tags_scrub_page0(built);
  const ObjectId elem =
      tags_scrub_add(built, Object(dict_of({{"Type", name("StructElem")},
                                            {"S", name("Figure")},
                                            {"Pg", Object(page)},
                                            {"K", Object(0)},
                                            {"Alt", Object(String{alt_utf16, false})}})));
  auto written = write_document(built);
  ASSERT_TRUE(written.has_value());
  auto loaded = load_from_memory(written->bytes, LoadOptions{});
  ASSERT_TRUE(loaded.has_value());
  Document& doc = *loaded;

  const std::vector<TagHarvestItem> items = harvest_tag_strings(doc);
  const TagHarvestItem* span = tags_scrub_find(items, span_value, TagChannel::SpanActualText);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->page, size_t{0});
  EXPECT_EQ(span->visible_text, "J. R.");
  EXPECT_FALSE(span->target.has_value());
  ASSERT_TRUE(span->rect.has_value());
  // Canonical frame, y down: the baseline at 700 lies 92 below the top.
  EXPECT_NEAR((*span->rect)[0], 72, 1);
  EXPECT_LT((*span->rect)[1], 92);
  EXPECT_GT((*span->rect)[3], 88);

  const TagHarvestItem* alt = tags_scrub_find(items, alt_value, TagChannel::Alt);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->page, size_t{0});
  EXPECT_EQ(alt->visible_text, "Photo");
  ASSERT_TRUE(alt->target.has_value());
  EXPECT_EQ(*alt->target, (std::pair<ObjectId, std::string>{elem, "Alt"}));
  ASSERT_TRUE(alt->rect.has_value());
  EXPECT_NEAR((*alt->rect)[0], 300, 1);
  EXPECT_LT((*alt->rect)[1], 192);
  EXPECT_GT((*alt->rect)[3], 188);

  const std::vector<std::pair<ObjectId, std::string>> targets{*alt->target};
  auto scrubbed = scrub_tag_strings(doc, {span_value}, targets);
  ASSERT_TRUE(scrubbed.has_value()) << scrubbed.error().text();
  EXPECT_EQ(*scrubbed, (std::pair<size_t, size_t>{1, 1}));

  auto saved = write_document(doc);
  ASSERT_TRUE(saved.has_value());
  const auto file = testkit::write_temp_file(saved->bytes);
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  EXPECT_NE(qdf.output.find("(J. R.)"), std::string::npos);  // the drawn text stays
  for (const std::string& value : {span_value, alt_value}) {
    const std::string utf16 = tags_scrub_utf16(value);
    for (const std::string& form :
         {value, utf16, tags_scrub_hex(utf16, true), tags_scrub_hex(utf16, false),
          "FEFF" + tags_scrub_hex(utf16, true), "feff" + tags_scrub_hex(utf16, false)}) {
      EXPECT_EQ(qdf.output.find(form), std::string::npos)
          << value << " as " << testing::PrintToString(form);
    }
  }
}

constexpr std::string_view kTagsScrubSecret = "Secret Name";

// One way of putting the secret into a marked-content property list.
struct TagsPlacement {
  std::string_view label;
  TagChannel channel;
  std::function<Document()> make;
};

// A page whose content is `content`, plus what `extra` adds to the built
// document (given the page id).
Document tags_scrub_doc(std::string_view content,
                        const std::function<void(Document&, ObjectId)>& extra = {}) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(content);
  Document doc = b.finish();
  if (extra) extra(doc, tags_scrub_page0(doc));
  return doc;
}

Dictionary& tags_scrub_resources(Document& doc, ObjectId page) {
  Dictionary& pd = *doc.find(page)->as_dict();
  if (pd.get("Resources") == nullptr) pd.set("Resources", Object(Dictionary{}));
  return *pd.get("Resources")->as_dict();
}

// A form drawn by the page as /Fm0, with this content and these resources.
void tags_scrub_add_form(Document& doc, ObjectId page, std::string content, Dictionary resources) {
  Stream form{dict_of({{"Type", name("XObject")},
                       {"Subtype", name("Form")},
                       {"BBox", testkit::rect_array({0, 0, 200, 50})},
                       {"Resources", Object(std::move(resources))}}),
              std::move(content)};
  const ObjectId id = tags_scrub_add(doc, Object(std::move(form)));
  tags_scrub_resources(doc, page).set("XObject", Object(dict_of({{"Fm0", Object(id)}})));
}

std::vector<TagsPlacement> tags_scrub_placements() {
  const std::string secret(kTagsScrubSecret);
  const std::string shown = "BT /F1 12 Tf 72 700 Td (x) Tj ET";
  return {
      {"inline /Alt on the page", TagChannel::Alt,
       [=] { return tags_scrub_doc("/Span <</Alt (" + secret + ")>> BDC " + shown + " EMC"); }},
      {"inline /E on the page", TagChannel::E,
       [=] { return tags_scrub_doc("/Span <</E (" + secret + ")>> BDC " + shown + " EMC"); }},
      {"named list whose /ActualText is a referenced string", TagChannel::SpanActualText,
       [=] {
         return tags_scrub_doc(
             "/Span /MC0 BDC " + shown + " EMC", [&](Document& doc, ObjectId page) {
               const ObjectId str = tags_scrub_add(doc, literal(secret));
               const ObjectId list =
                   tags_scrub_add(doc, Object(dict_of({{"ActualText", Object(str)}})));
               tags_scrub_resources(doc, page).set("Properties",
                                                   Object(dict_of({{"MC0", Object(list)}})));
             });
       }},
      {"named list that is a stream", TagChannel::SpanActualText,
       [=] {
         return tags_scrub_doc(
             "/Span /MC0 BDC " + shown + " EMC", [&](Document& doc, ObjectId page) {
               const ObjectId list = tags_scrub_add(
                   doc, Object(Stream{dict_of({{"ActualText", literal(secret)}}), ""}));
               tags_scrub_resources(doc, page).set("Properties",
                                                   Object(dict_of({{"MC0", Object(list)}})));
             });
       }},
      {"named direct list with /E", TagChannel::E,
       [=] {
         return tags_scrub_doc("/Span /MC0 BDC " + shown + " EMC", [&](Document& doc,
                                                                       ObjectId page) {
           tags_scrub_resources(doc, page).set(
               "Properties", Object(dict_of({{"MC0", Object(dict_of({{"E", literal(secret)}}))}})));
         });
       }},
      // A marked-content point carries a property list as a sequence does; no reader takes it
      // as replacement text, but its bytes are in the file all the same.
      {"inline /ActualText of a point on the page", TagChannel::SpanActualText,
       [=] { return tags_scrub_doc(shown + " /Note <</ActualText (" + secret + ")>> DP"); }},
      {"inline /Alt of a point in a form", TagChannel::Alt,
       [=] {
         return tags_scrub_doc("/Fm0 Do", [&](Document& doc, ObjectId page) {
           tags_scrub_add_form(doc, page, "/Note <</Alt (" + secret + ")>> DP", {});
         });
       }},
      {"inline /Alt in a form", TagChannel::Alt,
       [=] {
         return tags_scrub_doc("/Fm0 Do", [&](Document& doc, ObjectId page) {
           tags_scrub_add_form(doc, page, "/Span <</Alt (" + secret + ")>> BDC EMC", {});
         });
       }},
      {"form's named list that is a stream", TagChannel::SpanActualText,
       [=] {
         return tags_scrub_doc("/Fm0 Do", [&](Document& doc, ObjectId page) {
           const ObjectId list =
               tags_scrub_add(doc, Object(Stream{dict_of({{"ActualText", literal(secret)}}), ""}));
           tags_scrub_add_form(doc, page, "/Span /P1 BDC EMC",
                               dict_of({{"Properties", Object(dict_of({{"P1", Object(list)}}))}}));
         });
       }},
      {"Type 3 glyph procedure", TagChannel::SpanActualText,
       [=] {
         return tags_scrub_doc(shown, [&](Document& doc, ObjectId) {
           const ObjectId proc = tags_scrub_add(
               doc, Object(Stream{
                        {}, "0 0 d0 /Span <</ActualText (" + secret + ")>> BDC 0 0 1 1 re f EMC"}));
           tags_scrub_add(doc,
                          Object(dict_of({{"Type", name("Font")},
                                          {"Subtype", name("Type3")},
                                          {"CharProcs", Object(dict_of({{"a", Object(proc)}}))}})));
         });
       }},
      {"appearance stream without /Subtype", TagChannel::SpanActualText,
       [=] {
         return tags_scrub_doc(shown, [&](Document& doc, ObjectId page) {
           const ObjectId ap = tags_scrub_add(
               doc, Object(Stream{dict_of({{"BBox", testkit::rect_array({0, 0, 10, 10})}}),
                                  "/Span <</ActualText (" + secret + ")>> BDC EMC"}));
           const ObjectId annot =
               tags_scrub_add(doc, Object(dict_of({{"Type", name("Annot")},
                                                   {"Subtype", name("Square")},
                                                   {"Rect", testkit::rect_array({0, 0, 10, 10})},
                                                   {"AP", Object(dict_of({{"N", Object(ap)}}))}})));
           doc.find(page)->as_dict()->set("Annots", Object(Array{Object(annot)}));
         });
       }},
  };
}

// Whatever shape a property list takes and whichever of its alternate keys
// holds the value, the harvest lists it and a scrub by that value removes it
// from the saved file.
TEST(TagsHarvestScrub, EveryHarvestedPropertyListValueIsScrubbedByValue) {
  const std::unordered_set<std::string> texts{std::string(kTagsScrubSecret)};
  for (const TagsPlacement& p : tags_scrub_placements()) {
    SCOPED_TRACE(p.label);
    Document doc = p.make();
    EXPECT_NE(tags_scrub_find(harvest_tag_strings(doc), kTagsScrubSecret, p.channel), nullptr);

    auto scrubbed = scrub_tag_strings(doc, texts, {});
    ASSERT_TRUE(scrubbed.has_value()) << scrubbed.error().text();
    EXPECT_GE(scrubbed->first, 1u);
    EXPECT_FALSE(tags_scrub_lists(harvest_tag_strings(doc), kTagsScrubSecret));

    auto saved = gc::save_gc_bytes(doc);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_EQ(saved->bytes.find(kTagsScrubSecret), std::string::npos);
  }
}

// Marked-content scopes: inner ones close first, an unclosed one runs to the
// end, blank alternates give nothing, adjacent operators enclose nothing, a
// stray EMC is ignored; a nested dictionary repeating a span's text is not
// listed again, repeated nested /Alt texts once; /T only of structure
// elements; an image's /Alt names the image.
TEST(TagsHarvest, ScopesNestedDictionariesAndObjectAlternates) {
  Document doc = tags_scrub_doc(
      "/A <</ActualText (outer)>> BDC\n"
      "/B <</ActualText (inner)>> BDC BT /F1 12 Tf 72 700 Td (x) Tj ET EMC\n"
      "/C <</ActualText (   )>> BDC EMC\n"
      "/D <</ActualText ( pad )>> BDC EMC\n"
      "EMC EMC\n"
      "/E <</ActualText (open)>> BDC BT /F1 12 Tf 72 600 Td (y) Tj ET\n",
      [](Document& d, ObjectId page) {
        const ObjectId annot = tags_scrub_add(
            d, Object(dict_of({{"Subtype", name("Text")},
                               {"X1", Object(dict_of({{"ActualText", literal("inner")},
                                                      {"Alt", literal("dup")}}))},
                               {"X2", Object(dict_of({{"Alt", literal("dup")}}))}})));
        d.find(page)->as_dict()->set("Annots", Object(Array{Object(annot)}));
        tags_scrub_add(d, Object(dict_of({{"T", literal("field name")}, {"FT", name("Tx")}})));
        tags_scrub_add(d, Object(dict_of({{"S", name("P")}, {"T", literal("title")}})));
      });
  const ObjectId image = tags_scrub_add(
      doc, Object(Stream{dict_of({{"Subtype", name("Image")}, {"Alt", literal("portrait")}}), ""}));

  const std::vector<TagHarvestItem> items = harvest_tag_strings(doc);
  std::vector<std::string> spans;
  for (const TagHarvestItem& i : items) {
    if (i.channel == TagChannel::SpanActualText && i.page)
      spans.push_back(i.text + "|" + i.visible_text);
  }
  EXPECT_EQ(spans, (std::vector<std::string>{"inner|x", " pad |", "outer|x", "open|y"}));
  const TagHarvestItem* pad = tags_scrub_find(items, " pad ", TagChannel::SpanActualText);
  ASSERT_NE(pad, nullptr);
  EXPECT_FALSE(pad->rect.has_value());

  auto count = [&](std::string_view text) {
    return std::ranges::count_if(items, [&](const TagHarvestItem& i) { return i.text == text; });
  };
  EXPECT_EQ(count("inner"), 1);
  EXPECT_EQ(count("dup"), 1);
  EXPECT_EQ(count("field name"), 0);
  EXPECT_EQ(count("title"), 1);
  const TagHarvestItem* portrait = tags_scrub_find(items, "portrait", TagChannel::Alt);
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->target, (std::pair<ObjectId, std::string>{image, "Alt"}));
}

// By address: absent keys, missing objects and arrays count nothing, a
// repeated target counts once, and an empty value set touches no content.
// By value: the match is exact, and a page without a match is not rewritten.
TEST(TagsScrub, TargetsCountOnceAndOnlyMatchingContentIsRewritten) {
  Document doc = tags_scrub_doc("/Span <</ActualText (Kept)>> BDC EMC");
  const ObjectId page = tags_scrub_page0(doc);
  const ObjectId elem =
      tags_scrub_add(doc, Object(dict_of({{"S", name("P")}, {"Alt", literal("Kept")}})));
  const ObjectId array = tags_scrub_add(doc, Object(Array{literal("Kept")}));
  const Object contents_before = *doc.find(page)->as_dict()->get("Contents");
  const Document before = doc;

  const std::vector<std::pair<ObjectId, std::string>> targets{
      {elem, "Alt"}, {elem, "Alt"}, {elem, "E"}, {array, "Alt"}, {ObjectId{999, 0}, "Alt"}};
  auto only_targets = scrub_tag_strings(doc, {}, targets);
  ASSERT_TRUE(only_targets.has_value());
  EXPECT_EQ(*only_targets, (std::pair<size_t, size_t>{0, 1}));

  auto no_match = scrub_tag_strings(doc, {"Kept ", "kept"}, {});
  ASSERT_TRUE(no_match.has_value());
  EXPECT_EQ(*no_match, (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(*doc.find(page)->as_dict()->get("Contents"), contents_before);
  EXPECT_EQ(doc.objects.size(), before.objects.size());
  for (const auto& [id, obj] : before.objects) {
    if (id != elem) {
      EXPECT_EQ(*doc.find(id), obj) << id.num;
    }
  }

  // A structure element's own /Alt goes only by its address.
  const ObjectId other =
      tags_scrub_add(doc, Object(dict_of({{"S", name("P")}, {"Alt", literal("Kept")}})));
  auto by_value = scrub_tag_strings(doc, {"Kept"}, {});
  ASSERT_TRUE(by_value.has_value());
  EXPECT_EQ(*by_value, (std::pair<size_t, size_t>{1, 0}));
  EXPECT_TRUE(doc.find(other)->as_dict()->contains("Alt"));
  EXPECT_EQ(tags_scrub_find(harvest_tag_strings(doc), "Kept", TagChannel::SpanActualText), nullptr);
}

// An element's page is its /Pg, else the page of the first marked-content
// reference it owns; visuals come from that page's scopes of its MCIDs.
TEST(TagsHarvest, ObjectAlternatesTakeTheirPageFromPgOrTheirMarkedContent) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (a) Tj ET");
  b.add_page().font("F1").content("/P <</MCID 2>> BDC BT /F1 12 Tf 72 700 Td (b) Tj ET EMC");
  Document doc = b.finish();
  auto pages = page_list(doc);
  ASSERT_TRUE(pages && pages->size() == 2);
  const ObjectId p0 = (*pages)[0];
  const ObjectId p1 = (*pages)[1];
  tags_scrub_add(
      doc,
      Object(dict_of(
          {{"S", name("Figure")}, {"Pg", Object(p0)}, {"K", Object(2)}, {"Alt", literal("one")}})));
  tags_scrub_add(
      doc,
      Object(dict_of(
          {{"S", name("P")},
           {"K", Object(dict_of({{"Type", name("MCR")}, {"Pg", Object(p1)}, {"MCID", Object(2)}}))},
           {"Alt", literal("two")}})));
  tags_scrub_add(doc,
                 Object(dict_of({{"S", name("P")}, {"K", Object(2)}, {"Alt", literal("three")}})));

  struct Want {
    std::string_view text;
    std::optional<size_t> page;
    std::string_view visible;
    bool rect;
  };
  const std::vector<TagHarvestItem> items = harvest_tag_strings(doc);
  for (const Want& w : {Want{"one", 0, "", false}, Want{"two", 1, "b", true},
                        Want{"three", std::nullopt, "", false}}) {
    const TagHarvestItem* item = tags_scrub_find(items, w.text, TagChannel::Alt);
    ASSERT_NE(item, nullptr) << w.text;
    EXPECT_EQ(item->page, w.page) << w.text;
    EXPECT_EQ(item->visible_text, w.visible) << w.text;
    EXPECT_EQ(item->rect.has_value(), w.rect) << w.text;
  }

  // Without a page tree the nested streams, nested dictionaries and objects
  // are still read.
  doc.trailer = Dictionary{};
  const std::vector<TagHarvestItem> pageless = harvest_tag_strings(doc);
  const TagHarvestItem* two = tags_scrub_find(pageless, "two", TagChannel::Alt);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->page, std::nullopt);
}

// A list shared by two pages and several scopes loses its entry once; a
// compressed form is written back plain; nested /E goes only from structure
// elements; dictionaries past 16 levels are not entered.
TEST(TagsScrub, SharedListsFormsAndNestedDictionaries) {
  const std::string scope = "/Span /MC0 BDC EMC /Span /MC0 BDC EMC";
  testkit::PdfBuilder b;
  b.add_page().content(scope);
  b.add_page().content(scope + " /Fm0 Do");
  Document doc = b.finish();
  auto pages = page_list(doc);
  ASSERT_TRUE(pages && pages->size() == 2);
  const ObjectId list = tags_scrub_add(doc, Object(dict_of({{"ActualText", literal("S")}})));
  for (ObjectId page : *pages) {
    tags_scrub_resources(doc, page).set("Properties", Object(dict_of({{"MC0", Object(list)}})));
  }
  const std::string form_content = "/Span <</ActualText (S)>> BDC 0 0 1 1 re f EMC";
  const ObjectId form = tags_scrub_add(
      doc, Object(Stream{dict_of({{"Subtype", name("Form")}, {"Filter", name("FlateDecode")}}),
                         flate_encode(form_content)}));
  tags_scrub_resources(doc, (*pages)[1]).set("XObject", Object(dict_of({{"Fm0", Object(form)}})));

  auto nest = [](Dictionary inner, int levels) {
    Object o(std::move(inner));
    for (int i = 0; i < levels; ++i) o = Object(dict_of({{"X", std::move(o)}}));
    return o;
  };
  // The annotation is depth 0, so `nest(d, n)` puts d at depth n + 1.
  const ObjectId annot = tags_scrub_add(
      doc, Object(dict_of({{"Shaped", Object(dict_of({{"S", name("P")}, {"E", literal("S")}}))},
                           {"Plain", Object(dict_of({{"E", literal("S")}}))},
                           {"Deep16", nest(dict_of({{"Alt", literal("S")}}), 15)},
                           {"Deep17", nest(dict_of({{"Alt", literal("S")}}), 16)}})));

  auto scrubbed = scrub_tag_strings(doc, {"S"}, {});
  ASSERT_TRUE(scrubbed.has_value()) << scrubbed.error().text();
  // The shared list once, the form's inline list, the shaped /E, the depth-16 /Alt.
  EXPECT_EQ(*scrubbed, (std::pair<size_t, size_t>{4, 0}));
  EXPECT_FALSE(doc.find(list)->as_dict()->contains("ActualText"));

  const Stream& rewritten = *doc.find(form)->as_stream();
  EXPECT_FALSE(rewritten.dict.contains("Filter"));
  EXPECT_NE(rewritten.data.find("BDC"), std::string::npos);
  EXPECT_EQ(rewritten.data.find("(S)"), std::string::npos);

  const Dictionary& a = *doc.find(annot)->as_dict();
  EXPECT_FALSE(a.get("Shaped")->as_dict()->contains("E"));
  EXPECT_TRUE(a.get("Plain")->as_dict()->contains("E"));
  auto innermost = [](const Object& o) {
    const Object* at = &o;
    while (at->as_dict()->contains("X")) at = at->as_dict()->get("X");
    return at->as_dict();
  };
  EXPECT_FALSE(innermost(*a.get("Deep16"))->contains("Alt"));
  EXPECT_TRUE(innermost(*a.get("Deep17"))->contains("Alt"));
}

}  // namespace
}  // namespace velmora::pdf::tags
