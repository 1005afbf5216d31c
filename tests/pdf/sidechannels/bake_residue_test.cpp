// What a bake may leave behind in objects that stay reachable: copies of inline annotations and new
// streams that a dangling reference picks up, and the entries of a stamped or removed annotation
// that a structure tree (or any other holder) still references.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/sidechannels/bake.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::bake {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

constexpr testkit::Rect kResidueRect{100, 600, 300, 620};
constexpr std::string_view kResidueInk = "0 0 1 rg 100 600 200 20 re f";
constexpr std::string_view kResidueSecret = "Jane Doe 555-0100";

// Whether a string or stream anywhere below `o` holds `needle` (streams as stored; the fixtures
// write them plain).
bool residue_holds(const Object& o, std::string_view needle, int depth = 0) {
  if (depth > 64) return false;
  if (const String* s = o.as_string()) return s->bytes.find(needle) != std::string::npos;
  if (const Array* a = o.as_array()) {
    for (const Object& e : *a) {
      if (residue_holds(e, needle, depth + 1)) return true;
    }
    return false;
  }
  if (const Stream* st = o.as_stream()) {
    if (st->data.find(needle) != std::string::npos) return true;
    for (const auto& [key, value] : st->dict) {
      if (residue_holds(value, needle, depth + 1)) return true;
    }
    return false;
  }
  if (const Dictionary* d = o.as_dict()) {
    for (const auto& [key, value] : *d) {
      if (residue_holds(value, needle, depth + 1)) return true;
    }
  }
  return false;
}

size_t residue_objects_holding(const Document& doc, std::string_view needle) {
  size_t n = 0;
  for (const auto& [id, obj] : doc.objects) n += residue_holds(obj, needle) ? 1 : 0;
  return n;
}

void residue_expect_qpdf_clean(const Document& doc) {
  if (!testkit::kOracles) return;
  auto out = gc::save_gc_bytes(doc);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const auto file = testkit::write_temp_file(out->bytes);
  const testkit::ToolRun q = testkit::run_tool(
      "qpdf --check " + testkit::shell_quote(file.string()), 60, testkit::Stderr::kMerge);
  EXPECT_EQ(q.status, 0) << q.output;
}

// A reference one past the highest object number names nothing, so a reader takes it as null; the
// bake must not let its new objects (inline annotation copies, the stamp streams) answer to it.
TEST(BakeResidueTest, DanglingReferencePastTheLastObjectCapturesNothingTheBakeAdds) {
  enum class Holder : uint8_t { kCatalog, kPageContents };
  struct Case {
    std::string_view label;
    Holder holder;
  };
  const Case cases[] = {
      {"catalog entry keeps a removed inline annotation's copy", Holder::kCatalog},
      {"page content names the stamp stream", Holder::kPageContents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g");
    // Shown and with an appearance: stamped. Its strings are not the point here.
    b.annotation("Square", kResidueRect, kResidueInk);
    // Hidden, inline: removed, and its copy is referenced by nothing the bake writes.
    b.page_dict().get("Annots")->as_array()->emplace_back(
        dict_of({{"Subtype", name("Text")},
                 {"Rect", testkit::rect_array(kResidueRect)},
                 {"F", Object(2)},
                 {"Contents", literal(kResidueSecret)}}));
    Document doc = b.finish();
    const ObjectId dangling{doc.max_object_number() + 1, 0};
    Dictionary& catalog = *doc.objects.at(*doc.trailer.get("Root")->as_ref()).as_dict();
    const ObjectId page_id = *catalog.get("Pages")->as_ref();
    ObjectId page = page_id;
    if (const Array* kids = doc.objects.at(page_id).as_dict()->get("Kids")->as_array())
      page = *kids->front().as_ref();
    Dictionary& page_dict = *doc.objects.at(page).as_dict();
    if (c.holder == Holder::kCatalog) {
      catalog.set("KeepAlive", Object(dangling));
    } else {
      Array contents;
      if (const Object* old = page_dict.get("Contents"); old->is_array()) {
        contents = *old->as_array();
      } else {
        contents.push_back(*old);
      }
      contents.emplace_back(dangling);
      page_dict.set("Contents", Object(std::move(contents)));
    }

    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->annots_stamped, 1U);
    EXPECT_EQ(residue_objects_holding(doc, kResidueSecret), 0U);
    // The stamp is drawn once: one content stream of the page holds the stamp's Do.
    size_t drawing_stamp = 0;
    const Object* contents = doc.objects.at(page).as_dict()->get("Contents");
    ASSERT_NE(contents, nullptr);
    ASSERT_TRUE(contents->is_array());
    for (const Object& e : *contents->as_array()) {
      const ObjectId* r = e.as_ref();
      const Object* s = r != nullptr ? doc.find(*r) : nullptr;
      if (s != nullptr && s->is_stream() && s->as_stream()->data.find(" Do") != std::string::npos)
        ++drawing_stamp;
    }
    EXPECT_EQ(drawing_stamp, 1U);
    residue_expect_qpdf_clean(doc);
  }
}

// A stamped or removed annotation leaves /Annots, but a structure tree's /OBJR (here a catalog
// entry standing in for one) keeps the object: whatever it carries that no page shows any more
// must go with the strings.
TEST(BakeResidueTest, AnnotationStillReferencedKeepsNoAttachmentSoundOrOverlayText) {
  struct Case {
    std::string_view label;
    std::string_view subtype;
    bool stamped;
    std::string_view key;
  };
  const Case cases[] = {
      {"stamped file attachment", "FileAttachment", true, "FS"},
      {"removed file attachment", "FileAttachment", false, "FS"},
      {"stamped sound", "Sound", true, "Sound"},
      {"stamped redact overlay", "Redact", true, "OverlayText"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g");
    b.annotation(c.subtype, kResidueRect, c.stamped ? kResidueInk : std::string_view{});
    Dictionary& page_dict = b.page_dict();
    const ObjectId annot = *page_dict.get("Annots")->as_array()->back().as_ref();
    Object value = literal(kResidueSecret);
    if (c.key == "FS") {
      const ObjectId file = b.add_object(
          Object(Stream{dict_of({{"Type", name("EmbeddedFile")}}), std::string(kResidueSecret)}));
      value = Object(dict_of({{"Type", name("Filespec")},
                              {"F", literal("note.txt")},
                              {"EF", Object(dict_of({{"F", Object(file)}}))}}));
    } else if (c.key == "Sound") {
      value = Object(b.add_object(
          Object(Stream{dict_of({{"R", Object(8000)}}), std::string(kResidueSecret)})));
    }
    b.document().objects.at(annot).as_dict()->set(std::string(c.key), std::move(value));
    b.catalog().set("KeepAlive", Object(annot));
    Document doc = b.finish();

    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->annots_stamped + report->annots_removed, 1U);
    EXPECT_NE(doc.find(annot), nullptr);
    EXPECT_EQ(residue_objects_holding(doc, kResidueSecret), 0U);
  }
}

// A form the catalog no longer lists can still be reachable: the /AcroForm dictionary from another
// object (with the XFA packets that hold every value), or a detached field tree from a kept field
// whose /Kids lead to nodes that neither carry /FT nor sit above a widget.
TEST(BakeResidueTest, FormReachableFromElsewhereKeepsNoValue) {
  enum class Shape : uint8_t { kXfaOfReferencedForm, kKidOfDetachedField };
  struct Case {
    std::string_view label;
    Shape shape;
  };
  const Case cases[] = {
      {"XFA datasets of an /AcroForm another object references", Shape::kXfaOfReferencedForm},
      {"value on a kid of a detached field", Shape::kKidOfDetachedField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").text_field("name", kResidueRect, "Jane");
    Document doc = b.finish();
    Dictionary& catalog = *doc.objects.at(*doc.trailer.get("Root")->as_ref()).as_dict();
    uint32_t next = doc.max_object_number() + 1;
    if (c.shape == Shape::kXfaOfReferencedForm) {
      const ObjectId datasets{next++, 0};
      doc.objects[datasets] = Object(
          Stream{Dictionary{}, "<xfa:datasets><name>" + std::string(kResidueSecret) + "</name>"});
      Object form = *catalog.get("AcroForm");
      form.as_dict()->set("XFA", Object(Array{literal("datasets"), Object(datasets)}));
      const ObjectId form_id{next++, 0};
      doc.objects[form_id] = std::move(form);
      catalog.set("AcroForm", Object(form_id));
      catalog.set("KeepAlive", Object(form_id));
    } else {
      const ObjectId kid{next++, 0};
      const ObjectId field{next++, 0};
      doc.objects[kid] = Object(dict_of({{"T", literal("first")}, {"V", literal(kResidueSecret)}}));
      doc.objects[field] = Object(dict_of(
          {{"FT", name("Tx")}, {"T", literal("person")}, {"Kids", Object(Array{Object(kid)})}}));
      catalog.set("KeepAlive", Object(field));
    }
    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->widgets_stamped, 1U);
    EXPECT_EQ(residue_objects_holding(doc, kResidueSecret), 0U);
    residue_expect_qpdf_clean(doc);
  }
}

// A password field shows its value masked; a synthesised appearance would draw the value itself
// into the page, readable by every viewer and text extractor.
TEST(BakeResidueTest, PasswordFieldValueIsNeverDrawn) {
  struct Case {
    std::string_view label;
    int64_t flags;
    bool need_appearances;
  };
  const Case cases[] = {
      {"password field without an appearance", 8192, false},
      {"password multiline field under NeedAppearances", 8192 | 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").text_field("pin", kResidueRect, kResidueSecret);
    const ObjectId widget = *b.page_dict().get("Annots")->as_array()->back().as_ref();
    b.document().objects.at(widget).as_dict()->set("Ff", Object(c.flags));
    Document doc = b.finish();
    if (c.need_appearances) {
      Dictionary& catalog = *doc.objects.at(*doc.trailer.get("Root")->as_ref()).as_dict();
      catalog.get("AcroForm")->as_dict()->set("NeedAppearances", Object(true));
    }
    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->appearances_synthesized, 0U);
    EXPECT_EQ(residue_objects_holding(doc, kResidueSecret), 0U);
  }
}

}  // namespace
}  // namespace velmora::pdf::bake
