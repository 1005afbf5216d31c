// Reading the editor's edits file: defaults, the positional entries, and every refusal with its
// exact text and place, including boxes beyond the 32-bit float range and resolutions out of range.
#include "orchestrator/imagetier/edits_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::edits {
namespace {

constexpr std::string_view kPaths = R"("source_pdf":"in.pdf","output_pdf":"out.pdf")";

std::string edits_with(std::string_view rest) {
  return "{" + std::string(kPaths) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

TEST(EditsFile, OnlyTheTwoPathsReadAsDefaults) {
  const auto spec = read_edits_text(edits_with(""));
  ASSERT_TRUE(spec.has_value()) << spec.error().text();
  EXPECT_EQ(*spec, (EditsSpec{"in.pdf", "out.pdf", std::nullopt, EditsCore{}}));
}

TEST(EditsFile, AcceptedFilesReadAsWritten) {
  struct Case {
    std::string_view name;
    std::string text;
    EditsCore core;
    std::optional<std::string> review_work_root;
  };
  const RedactionEntry page2_box{2, std::array<float, 4>{10, 20, 30, 40}, {}, {}, {}, {}, {}};
  RedactionEntry full{
      1, std::array<float, 4>{1.5f, -2, 3e2f, 0.1f}, "US_SSN", "engine", "g1", "Jane", 3.0f};
  RedactionEntry no_box{};
  no_box.entity_type = "";
  const std::vector<Case> cases = {
      {"switches, password, root",
       edits_with(R"("tokenize":true,"review":true,"password":"pw","review_work_root":"/r")"),
       {true, "pw", {}, true},
       "/r"},
      {"nulls are none",
       edits_with(R"("password":null,"review_work_root":null)"),
       {},
       std::nullopt},
      {"positional entry: page and box only",
       edits_with(R"("redactions":[[2,[10,20,30,40]]])"),
       {false, std::nullopt, {page2_box}, false},
       std::nullopt},
      {"object entry with every key, scrub_x1 an integer",
       edits_with(R"("redactions":[{"page":1,"rect":[1.5,-2,3e2,0.1],"entity_type":"US_SSN",)"
                  R"("origin":"engine","group":"g1","label":"Jane","scrub_x1":3}])"),
       {false, std::nullopt, {full}, false},
       std::nullopt},
      {"positional entry with all seven values",
       edits_with(R"("redactions":[[1,[1.5,-2,3e2,0.1],"US_SSN","engine","g1","Jane",3]])"),
       {false, std::nullopt, {full}, false},
       std::nullopt},
      {"entry without page is page 0; null and absent boxes stay",
       edits_with(
           R"("redactions":[{"rect":[10,20,30,40]},{"rect":null,"entity_type":""},[0,null]])"),
       {false,
        std::nullopt,
        {RedactionEntry{0, std::array<float, 4>{10, 20, 30, 40}, {}, {}, {}, {}, {}}, no_box,
         RedactionEntry{}},
        false},
       std::nullopt},
      {"unknown keys, also repeated, at both levels are skipped",
       edits_with(
           R"("x":[1,{"a":2}],"x":null,"Source_pdf":"no","redactions":[{"k":1,"k":2,"page":2,)"
           R"("rect":[10,20,30,40]}])"),
       {false, std::nullopt, {page2_box}, false},
       std::nullopt},
      {"white space around the object", " \n\t" + edits_with("") + "\r\n ", {}, std::nullopt},
      {"largest finite f32 and largest page",
       edits_with(
           R"("redactions":[{"page":18446744073709551615,"rect":[3.4028234e38,0,0,-3.4028234e38]}])"),
       {false,
        std::nullopt,
        {RedactionEntry{UINT64_MAX,
                        std::array<float, 4>{3.4028234e38f, 0, 0, -3.4028234e38f},
                        {},
                        {},
                        {},
                        {},
                        {}}},
        false},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto spec = read_edits_text(c.text);
    ASSERT_TRUE(spec.has_value()) << c.name << ": " << spec.error().text();
    EXPECT_EQ(spec->core, c.core) << c.name;
    EXPECT_EQ(spec->review_work_root, c.review_work_root) << c.name;
  }
}

TEST(EditsFile, RefusalsNameTheProblemAndWhereReadingStood) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no output_pdf", R"({"source_pdf":"a"})", "missing field `output_pdf` at line 1 column 18"},
      {"neither path names source_pdf first", "{}",
       "missing field `source_pdf` at line 1 column 2"},
      {"capital S is another key", R"({"Source_pdf":"a","output_pdf":"b"})",
       "missing field `source_pdf` at line 1 column 35"},
      {"two redactions keys", edits_with(R"("redactions":[],"redactions":[])"),
       "duplicate field `redactions` at line 1 column 74"},
      {"duplicate key inside an entry", edits_with(R"("redactions":[{"page":1,"page":2}])"),
       "duplicate field `page` at line 1 column 76"},
      {"tokenize null", edits_with(R"("tokenize":null)"),
       "invalid type: null, expected a boolean at line 1 column 61"},
      {"tokenize 1", edits_with(R"("tokenize":1)"),
       "invalid type: integer `1`, expected a boolean at line 1 column 58"},
      {"redactions null", edits_with(R"("redactions":null)"),
       "invalid type: null, expected a sequence at line 1 column 63"},
      {"page 1.0", edits_with(R"("redactions":[{"page":1.0}])"),
       "invalid type: floating point `1.0`, expected u64 at line 1 column 71"},
      {"page -1", edits_with(R"("redactions":[{"page":-1}])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 70"},
      {"rect of three numbers", edits_with(R"("redactions":[{"rect":[1,2,3]}])"),
       "invalid length 3, expected an array of length 4 at line 1 column 75"},
      {"rect of five numbers", edits_with(R"("redactions":[{"rect":[1,2,3,4,5]}])"),
       "invalid length 5, expected an array of length 4 at line 1 column 79"},
      {"rect holding a string", edits_with(R"("redactions":[{"rect":[1,"2",3,4]}])"),
       "invalid type: string \"2\", expected f32 at line 1 column 74"},
      {"positional entry of one value", edits_with(R"("redactions":[[2]])"),
       "invalid length 1, expected struct RedactionEntry with 7 elements at line 1 column 63"},
      {"positional entry of eight values",
       edits_with(R"("redactions":[[0,null,null,null,null,null,null,1]])"),
       "invalid length 8, expected fewer elements in array at line 1 column 95"},
      {"entry of another type", edits_with(R"("redactions":[3])"),
       "invalid type: integer `3`, expected struct RedactionEntry at line 1 column 61"},
      {"top level array", R"(["in.pdf","out.pdf"])",
       "invalid type: sequence, expected struct EditsSpec at line 1 column 1"},
      {"top level string", R"("x")",
       "invalid type: string \"x\", expected struct EditsSpec at line 1 column 3"},
      {"text after the object", edits_with("") + " x", "syntax error"},
      {"box number beyond f32", edits_with(R"("redactions":[{"rect":[0,0,1e39,4]}])"),
       "invalid value: floating point `1e+39`, expected a finite f32 at line 1 column 77"},
      {"negative box number beyond f32", edits_with(R"("redactions":[[0,[-3.5e38,0,1,1]]])"),
       "invalid value: floating point `-3.5e+38`, expected a finite f32 at line 1 column 71"},
      {"box integer beyond u64 and f32",
       edits_with(R"("redactions":[{"rect":[0,0,1)" + std::string(40, '0') + R"(,4]}])"),
       "invalid value: floating point `1e+40`, expected a finite f32 at line 1 column 114"},
      {"scrub_x1 beyond f32", edits_with(R"("redactions":[{"scrub_x1":-1e300}])"),
       "invalid value: floating point `-1e+300`, expected a finite f32 at line 1 column 78"},
      {"scrub_x1 a string", edits_with(R"("redactions":[{"scrub_x1":"3"}])"),
       "invalid type: string \"3\", expected f32 at line 1 column 75"},
  };
  for (const Case& c : cases) {
    const auto spec = read_edits_text(c.text);
    ASSERT_FALSE(spec.has_value()) << c.name;
    if (c.error == "syntax error") {
      EXPECT_NE(spec.error().message.find("syntax error"), std::string::npos)
          << c.name << ": " << spec.error().text();
      EXPECT_TRUE(spec.error().text().ends_with(" at line 1 column 48"))
          << c.name << ": " << spec.error().text();
    } else {
      EXPECT_EQ(spec.error().text(), c.error) << c.name;
    }
  }
}

TEST(EditsFile, PlacesCountLinesAndColumns) {
  const auto spec = read_edits_text("{\n  \"source_pdf\": \"a\",\n  \"tokenize\": 1\n}");
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().text(),
            "invalid type: integer `1`, expected a boolean at line 3 column 15");
}

TEST(EditsFile, NestingDeeperThanTheLimitIsRefused) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const auto spec = read_edits_text(edits_with(R"("x":)" + deep));
  ASSERT_FALSE(spec.has_value());
  EXPECT_TRUE(spec.error().message.starts_with("limit:request-max-nesting")) << spec.error().text();
}

TEST(ImageSpecExtra, ReadsItsOwnKeysFromTheSameFile) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<ImageSpecExtra> extra;
    std::string error;
  };
  const std::string both = R"("output_image":"o.png","image_format":"PNG")";
  const std::vector<Case> cases = {
      {"defaults", "{" + both + "}", ImageSpecExtra{"o.png", "PNG", 200, std::nullopt}, ""},
      {"edits keys are unknown here",
       edits_with(both + R"(,"tokenize":"x","dpi":300,"helper":"/h")"),
       ImageSpecExtra{"o.png", "PNG", 300, "/h"}, ""},
      {"range ends", "{" + both + R"(,"dpi":1,"helper":null})",
       ImageSpecExtra{"o.png", "PNG", 1, std::nullopt}, ""},
      {"top of the range", "{" + both + R"(,"dpi":2400})",
       ImageSpecExtra{"o.png", "PNG", 2400, std::nullopt}, ""},
      {"an edits file without output_image", edits_with(""), std::nullopt,
       "missing field `output_image` at line 1 column 46"},
      {"output_image before image_format", "{}", std::nullopt,
       "missing field `output_image` at line 1 column 2"},
      {"no image_format", R"({"output_image":"o"})", std::nullopt,
       "missing field `image_format` at line 1 column 20"},
      {"dpi 300.0", "{" + both + R"(,"dpi":300.0})", std::nullopt,
       "invalid type: floating point `300.0`, expected a dpi from 1 to 2400 at line 1 column 56"},
      {"dpi 0", "{" + both + R"(,"dpi":0})", std::nullopt,
       "invalid value: integer `0`, expected a dpi from 1 to 2400 at line 1 column 52"},
      {"dpi 2401", "{" + both + R"(,"dpi":2401})", std::nullopt,
       "invalid value: integer `2401`, expected a dpi from 1 to 2400 at line 1 column 55"},
      {"dpi beyond u32", "{" + both + R"(,"dpi":4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected a dpi from 1 to 2400 at line 1 column 61"},
      {"dpi negative", "{" + both + R"(,"dpi":-200})", std::nullopt,
       "invalid value: integer `-200`, expected a dpi from 1 to 2400 at line 1 column 55"},
      {"two dpi keys", "{" + both + R"(,"dpi":200,"dpi":300})", std::nullopt,
       "duplicate field `dpi` at line 1 column 60"},
      {"top level array", R"(["o","png"])", std::nullopt,
       "invalid type: sequence, expected struct ImageSpecExtra at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto extra = read_image_extra_text(c.text);
    if (c.extra) {
      ASSERT_TRUE(extra.has_value()) << c.name << ": " << extra.error().text();
      EXPECT_EQ(*extra, *c.extra) << c.name;
    } else {
      ASSERT_FALSE(extra.has_value()) << c.name;
      EXPECT_EQ(extra.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::engine::edits
