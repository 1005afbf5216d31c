// Pattern cells and soft-mask groups that draw an image but show no text are not logged by the
// page walk and so never rewritten: a page that has removal rectangles and draws one is refused
// through the whole page paint, whichever way the container reaches the image, and so is one whose
// text-bearing container draws an image through a form that shows no text. Bars alone,
// containers that draw nothing of the kind, and text cells whose images are scrubbed in place still
// complete. The check itself is bounded by its visit budget.
#include "pdf/surgery/image_containers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../images/image_test_fixtures.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/canonical.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::paint::image_containers {
namespace image_containers_test {

using testkit::dict_of;
using testkit::name;

// How the container reaches its image.
enum class Reach {
  kImageXObject,  // a Do of the image
  kInlineImage,   // BI ... EI in the container
  kForm,          // a Do of a form that draws the image
  kNestedCell,    // a tiling pattern of its own whose cell draws the image
  kTextAndImage,  // the image and a show: logged, scrubbed in place
  kTextAndForm,   // a show and a form that draws the image: logged, the form is not
  kPathOnly,      // neither image nor text
  kNoDecode,      // content that does not decode
};

enum class Container { kPatternCell, kMaskGroup };

struct ImageContainersPage {
  Document doc;
  ObjectId container;
  ObjectId form;  // the form the container draws, when it draws one
};

// The 200 x 30 image draw of a container, in its own space.
constexpr std::string_view kImageContainersDraw = "q 200 0 0 30 0 0 cm /Im0 Do Q";

Stream image_containers_stream(Dictionary dict, std::string data) {
  Stream s;
  s.dict = std::move(dict);
  s.data = std::move(data);
  s.dict.set("Length", Object(static_cast<int64_t>(s.data.size())));
  return s;
}

Dictionary image_containers_cell_dict(Dictionary resources, double e, double f) {
  return dict_of(
      {{"PatternType", Object(int64_t{1})},
       {"PaintType", Object(int64_t{1})},
       {"TilingType", Object(int64_t{1})},
       {"BBox", testkit::rect_array({0, 0, 200, 30})},
       {"XStep", testkit::number(400)},
       {"YStep", testkit::number(400)},
       {"Matrix", Object(Array{testkit::number(1), testkit::number(0), testkit::number(0),
                               testkit::number(1), testkit::number(e), testkit::number(f)})},
       {"Resources", Object(std::move(resources))}});
}

// A Letter page whose container (a tiling cell filling 100 680 200 30, or
// the soft-mask group of /GS1 selected there) reaches a grey image the way
// `reach` says; with `via_form` the page draws a form that paints it.
ImageContainersPage image_containers_page(Container kind, Reach reach, bool via_form = false) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  const ObjectId font =
      *b.page_dict().get("Resources")->as_dict()->get("Font")->as_dict()->get("F1")->as_ref();
  const ObjectId image = b.add_object(Object(images::testfix::fixture_gray(100, 100)));
  const auto with_image = [&] {
    return dict_of({{"XObject", Object(dict_of({{"Im0", Object(image)}}))}});
  };

  Dictionary resources = with_image();
  std::string content(kImageContainersDraw);
  ObjectId inner_form;
  switch (reach) {
    case Reach::kImageXObject:
      break;
    case Reach::kInlineImage:
      resources = Dictionary{};
      content = "q 200 0 0 30 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI Q";
      break;
    case Reach::kForm:
    case Reach::kTextAndForm: {
      const ObjectId form = b.add_object(
          Object(image_containers_stream(dict_of({{"Type", name("XObject")},
                                                  {"Subtype", name("Form")},
                                                  {"BBox", testkit::rect_array({0, 0, 200, 30})},
                                                  {"Resources", Object(with_image())}}),
                                         std::string(kImageContainersDraw))));
      resources = dict_of({{"XObject", Object(dict_of({{"Fm0", Object(form)}}))}});
      content = "/Fm0 Do";
      inner_form = form;
      if (reach == Reach::kTextAndForm) {
        resources.set("Font", Object(dict_of({{"F1", Object(font)}})));
        content += " BT /F1 8 Tf 150 10 Td (Cell) Tj ET";
      }
      break;
    }
    case Reach::kNestedCell: {
      const ObjectId inner = b.add_object(Object(image_containers_stream(
          image_containers_cell_dict(with_image(), 0, 0), std::string(kImageContainersDraw))));
      resources = dict_of({{"Pattern", Object(dict_of({{"P2", Object(inner)}}))}});
      content = "/Pattern cs /P2 scn 0 0 200 30 re f";
      break;
    }
    case Reach::kTextAndImage:
      resources.set("Font", Object(dict_of({{"F1", Object(font)}})));
      content += " BT /F1 8 Tf 150 10 Td (Cell) Tj ET";
      break;
    case Reach::kPathOnly:
      resources = Dictionary{};
      content = "0 0 200 30 re f";
      break;
    case Reach::kNoDecode:
      break;
  }

  ObjectId id;
  std::string paint;
  Dictionary page_resources = dict_of({{"Font", Object(dict_of({{"F1", Object(font)}}))}});
  if (kind == Container::kPatternCell) {
    Stream cell = image_containers_stream(
        image_containers_cell_dict(std::move(resources), 100, 680), std::move(content));
    if (reach == Reach::kNoDecode) {
      cell.dict.set("Filter", name("FlateDecode"));
      cell.data = "not a flate stream";
      cell.dict.set("Length", Object(static_cast<int64_t>(cell.data.size())));
    }
    id = b.add_object(Object(std::move(cell)));
    page_resources.set("Pattern", Object(dict_of({{"P1", Object(id)}})));
    paint = "/Pattern cs /P1 scn 100 680 200 30 re f";
  } else {
    Stream group = image_containers_stream(
        dict_of({{"Type", name("XObject")},
                 {"Subtype", name("Form")},
                 {"BBox", testkit::rect_array({0, 0, 200, 30})},
                 {"Matrix",
                  Object(Array{testkit::number(1), testkit::number(0), testkit::number(0),
                               testkit::number(1), testkit::number(100), testkit::number(680)})},
                 {"Group", Object(dict_of({{"S", name("Transparency")}}))},
                 {"Resources", Object(std::move(resources))}}),
        std::move(content));
    id = b.add_object(Object(std::move(group)));
    Dictionary mask = dict_of({{"S", name("Luminosity")}, {"G", Object(id)}});
    page_resources.set(
        "ExtGState",
        Object(dict_of({{"GS1", Object(dict_of({{"Type", name("ExtGState")},
                                                {"SMask", Object(std::move(mask))}}))}})));
    paint = "q /GS1 gs 100 680 200 30 re f Q";
  }
  if (via_form) {
    Dictionary form_resources = std::move(page_resources);
    const ObjectId form = b.add_object(
        Object(image_containers_stream(dict_of({{"Type", name("XObject")},
                                                {"Subtype", name("Form")},
                                                {"BBox", testkit::rect_array({0, 0, 612, 792})},
                                                {"Resources", Object(std::move(form_resources))}}),
                                       paint)));
    page_resources = dict_of({{"XObject", Object(dict_of({{"Fm1", Object(form)}}))}});
    paint = "/Fm1 Do";
  }
  b.page_dict().set("Resources", Object(std::move(page_resources)));
  b.content(paint);
  return ImageContainersPage{b.finish(), id, inner_form};
}

// User space (120, 685, 140, 700), inside the painted container, in the
// canonical frame of a Letter page.
const std::vector<CanonicalRect> kImageContainersRects{{120, 92, 140, 107}};

std::string image_containers_error(const std::expected<canonical::SplitOutcome, PdfRsError>& r) {
  return r ? std::string("<success>") : r.error().text();
}

TEST(ImageContainersTest, AnUnloggedContainerThatDrawsAnImageRefusesThePage) {
  struct Case {
    const char* what;
    Container kind;
    Reach reach;
    bool via_form;
  };
  const std::vector<Case> cases = {
      {"cell drawing an image XObject", Container::kPatternCell, Reach::kImageXObject, false},
      {"cell drawing an inline image", Container::kPatternCell, Reach::kInlineImage, false},
      {"cell drawing a form that draws the image", Container::kPatternCell, Reach::kForm, false},
      {"cell painting a cell that draws the image", Container::kPatternCell, Reach::kNestedCell,
       false},
      {"cell painted inside a form the page draws", Container::kPatternCell, Reach::kImageXObject,
       true},
      {"mask group drawing an image XObject", Container::kMaskGroup, Reach::kImageXObject, false},
      {"mask group drawing a form that draws the image", Container::kMaskGroup, Reach::kForm,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ImageContainersPage p = image_containers_page(c.kind, c.reach, c.via_form);
      auto out = canonical::paint_page_canonical_split(p.doc, 0, kImageContainersRects,
                                                       kImageContainersRects, 0);
      const std::string error = image_containers_error(out);
      EXPECT_NE(error.find("CONTENT_UNREADABLE"), std::string::npos) << error;
      EXPECT_NE(error.find(fmt::format("pattern cell / soft-mask group {} {} R draws an image",
                                       p.container.num, p.container.gen)),
                std::string::npos)
          << error;
    }
    {
      // Bars alone remove nothing under them: nothing is refused.
      ImageContainersPage p = image_containers_page(c.kind, c.reach, c.via_form);
      auto out = canonical::paint_page_canonical_split(p.doc, 0, {}, kImageContainersRects, 0);
      EXPECT_TRUE(out.has_value()) << image_containers_error(out);
    }
  }
}

TEST(ImageContainersTest, ContainersWithoutUnscrubbedImagesComplete) {
  struct Case {
    const char* what;
    Container kind;
    Reach reach;
  };
  const std::vector<Case> cases = {
      {"cell drawing only a path", Container::kPatternCell, Reach::kPathOnly},
      {"mask group drawing only a path", Container::kMaskGroup, Reach::kPathOnly},
      // Logged, so the container rewrite scrubs its image in place.
      {"cell showing text and drawing an image", Container::kPatternCell, Reach::kTextAndImage},
      {"mask group showing text and drawing an image", Container::kMaskGroup, Reach::kTextAndImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageContainersPage p = image_containers_page(c.kind, c.reach);
    auto out = canonical::paint_page_canonical_split(p.doc, 0, kImageContainersRects,
                                                     kImageContainersRects, 0);
    EXPECT_TRUE(out.has_value()) << image_containers_error(out);
  }
}

// A cell or group that shows text is logged and rewritten in place, but a
// form it draws that shows none is not: an image in that form refuses the
// page, named by the form.
TEST(ImageContainersTest, AnImageInAnUnloggedFormBelowALoggedContainerRefuses) {
  for (const Container kind : {Container::kPatternCell, Container::kMaskGroup}) {
    SCOPED_TRACE(kind == Container::kPatternCell ? "pattern cell" : "mask group");
    ImageContainersPage p = image_containers_page(kind, Reach::kTextAndForm);
    auto out = canonical::paint_page_canonical_split(p.doc, 0, kImageContainersRects,
                                                     kImageContainersRects, 0);
    const std::string error = image_containers_error(out);
    EXPECT_NE(error.find("CONTENT_UNREADABLE"), std::string::npos) << error;
    EXPECT_NE(error.find(fmt::format("form {} {} R", p.form.num, p.form.gen)), std::string::npos)
        << error;
  }
}

// The check alone, with nothing logged: a cell whose content does not decode
// may draw an image, and a readable text cell draws none.
TEST(ImageContainersTest, UnreadableCellContentCountsAsAnImage) {
  auto pages_of = [](const Document& doc) {
    auto pages = page_list(doc);
    EXPECT_TRUE(pages && pages->size() == 1);
    return pages && !pages->empty() ? pages->front() : ObjectId{};
  };
  {
    ImageContainersPage p = image_containers_page(Container::kPatternCell, Reach::kNoDecode);
    const auto refusal = unlogged_image_container(p.doc, pages_of(p.doc),
                                                  "/Pattern cs /P1 scn 100 680 200 30 re f", {});
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(
        refusal->find(fmt::format("{} {} R draws an image", p.container.num, p.container.gen)),
        std::string::npos)
        << *refusal;
  }
  {
    ImageContainersPage p = image_containers_page(Container::kPatternCell, Reach::kPathOnly);
    EXPECT_EQ(unlogged_image_container(p.doc, pages_of(p.doc),
                                       "/Pattern cs /P1 scn 100 680 200 30 re f", {}),
              std::nullopt);
  }
}

// Forms two to a level, each drawing both of the next level's: every form of
// level k is reached along 2^k chains, each a stream to examine once.
TEST(ImageContainersTest, TheVisitBudgetRefusesAndAShallowTreeFitsIt) {
  const auto lattice = [](int levels) {
    testkit::PdfBuilder b;
    b.add_page();
    std::vector<ObjectId> next;
    for (int level = levels; level >= 0; --level) {
      Dictionary xobjects;
      for (size_t k = 0; k < next.size(); ++k) xobjects.set(fmt::format("X{}", k), Object(next[k]));
      std::vector<ObjectId> here;
      for (int k = 0; k < 2; ++k) {
        here.push_back(b.add_object(Object(image_containers_stream(
            dict_of({{"Type", name("XObject")},
                     {"Subtype", name("Form")},
                     {"BBox", testkit::rect_array({0, 0, 10, 10})},
                     {"Resources", Object(dict_of({{"XObject", Object(xobjects)}}))}}),
            next.empty() ? std::string("0 0 1 1 re f") : std::string("/X0 Do /X1 Do")))));
      }
      next = std::move(here);
    }
    b.page_dict().set(
        "Resources",
        Object(dict_of(
            {{"XObject", Object(dict_of({{"X0", Object(next[0])}, {"X1", Object(next[1])}}))}})));
    Document doc = b.finish();
    auto pages = page_list(doc);
    EXPECT_TRUE(pages && pages->size() == 1);
    const ObjectId page = pages && !pages->empty() ? pages->front() : ObjectId{};
    return unlogged_image_container(doc, page, "/X0 Do /X1 Do", {});
  };
  // 2^15 chains reach the deepest level alone; 2^11 reach all ten levels.
  const auto deep = lattice(14);
  ASSERT_TRUE(deep.has_value());
  EXPECT_NE(deep->find(fmt::format("more than {} streams", kMaxImageContainerVisits)),
            std::string::npos)
      << *deep;
  EXPECT_EQ(lattice(9), std::nullopt);
}

}  // namespace image_containers_test
}  // namespace velmora::pdf::paint::image_containers
