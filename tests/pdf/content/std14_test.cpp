// Standard-14 width and metrics tables, base-font names, and the
// system-face fallback over the URW base-35 faces.
#include "pdf/content/std14_widths.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/content/glyphnames.h"

namespace velmora::pdf {
namespace {

using std14_widths::standard_widths;
using std14_widths::table_width;

uint16_t width(std::string_view font, uint8_t code) {
  const auto* t = standard_widths(font);
  if (t == nullptr) ADD_FAILURE() << "no table for " << font;
  return t ? table_width(*t, code).value_or(9999) : 9999;
}

TEST(Std14WidthsTest, TellingRows) {
  struct Row {
    const char* font;
    uint8_t code;
    uint16_t width;
  };
  const Row rows[] = {
      {"Helvetica", 0x20, 278},    {"Helvetica", 'A', 667},     {"Helvetica", 'a', 556},
      {"Helvetica", 0x80, 556},    {"Helvetica", 0x27, 191},    {"Helvetica", 0x40, 1015},
      {"Times-Roman", 0x20, 250},  {"Times-Roman", 'A', 722},   {"Times-Roman", 'a', 444},
      {"Times-Roman", 0x27, 180},  {"Symbol", 0x20, 250},       {"Symbol", 0x21, 333},
      {"Symbol", 0x22, 408},       {"Symbol", 0x41, 705},       {"Symbol", 0x61, 563},
      {"Symbol", 0x80, 750},       {"ZapfDingbats", 0x20, 278}, {"ZapfDingbats", 0x21, 332},
      {"ZapfDingbats", 0x22, 408}, {"ZapfDingbats", 0x41, 705}, {"ZapfDingbats", 0x61, 563},
      {"ZapfDingbats", 0x80, 559}, {"Helvetica-Bold", 'A', 722}, {"Times-Bold", 'A', 722},
      {"Times-Italic", 'A', 611},  {"Times-BoldItalic", 'A', 667},
  };
  for (const Row& r : rows) EXPECT_EQ(width(r.font, r.code), r.width) << r.font << " " << int{r.code};
  for (const char* font : {"Helvetica", "Times-Roman", "Courier", "Symbol", "ZapfDingbats"}) {
    for (uint8_t code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(width(font, code), 0) << font << int{code};
  }
  EXPECT_EQ(table_width(*standard_widths("Helvetica"), 31), std::nullopt);
}

TEST(Std14WidthsTest, NamesAreExactAndFacesShareTables) {
  EXPECT_EQ(standard_widths("Helvetica-Oblique"), standard_widths("Helvetica"));
  EXPECT_EQ(standard_widths("Helvetica-BoldOblique"), standard_widths("Helvetica-Bold"));
  EXPECT_NE(standard_widths("Helvetica-Bold"), standard_widths("Helvetica"));
  EXPECT_EQ(standard_widths("Courier-BoldOblique"), standard_widths("Courier"));
  EXPECT_EQ(standard_widths("helvetica"), nullptr);
  EXPECT_EQ(standard_widths("Times"), nullptr);
  EXPECT_EQ(standard_widths("Arial"), nullptr);
  for (const uint16_t w : *standard_widths("Courier")) EXPECT_TRUE(w == 600 || w == 0);
}

// An independent reading of the same metrics: the advances in the hmtx
// tables of the URW OpenType faces, looked up by WinAnsi glyph name.
TEST(Std14WidthsTest, LatinTablesMatchTheOpenTypeFaces) {
  const std::pair<const char*, const char*> fonts[] = {
      {"Helvetica", "NimbusSans-Regular.otf"},       {"Helvetica-Bold", "NimbusSans-Bold.otf"},
      {"Times-Roman", "NimbusRoman-Regular.otf"},    {"Times-Bold", "NimbusRoman-Bold.otf"},
      {"Times-Italic", "NimbusRoman-Italic.otf"},    {"Times-BoldItalic", "NimbusRoman-BoldItalic.otf"},
      {"Courier", "NimbusMonoPS-Regular.otf"},
  };
  const std::filesystem::path dir = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const auto& [font, file] : fonts) {
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, (dir / file).c_str(), 0, &face), 0) << file;
    int compared = 0;
    for (int code = 32; code < 256; ++code) {
      const std::string name(fonts::encoding_glyph_name(fonts::BaseEncoding::kWinAnsi, static_cast<uint8_t>(code)));
      if (name.empty()) continue;
      const FT_UInt g = FT_Get_Name_Index(face, name.c_str());
      ASSERT_NE(g, 0u) << file << " " << name;
      FT_Fixed adv = 0;
      ASSERT_EQ(FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &adv), 0);
      EXPECT_EQ(width(font, static_cast<uint8_t>(code)), adv) << font << " " << name;
      ++compared;
    }
    EXPECT_EQ(compared, 218) << font;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

TEST(Std14WidthsTest, TimesRomanByStandardCode) {
  const auto& t = std14_widths::times_roman_standard_widths();
  EXPECT_EQ(t[0x20], 250);
  EXPECT_EQ(t['A'], 722);
  EXPECT_EQ(t['a'], 444);
  EXPECT_EQ(t[0xAE], 556);  // fi
  EXPECT_EQ(t[0xD0], 1000);  // emdash
  EXPECT_EQ(t[0xA9], 180);  // quotesingle
  EXPECT_EQ(t[0xA4], 167);  // fraction
  EXPECT_EQ(t[0xB7], 350);  // bullet
  EXPECT_EQ(t[0xB6], 453);  // paragraph
  EXPECT_EQ(t[0x27], 333);  // quoteright
  for (int code : {0x00, 0x1F, 0x7F, 0x80, 0xA0, 0xFF}) EXPECT_EQ(t[code], 250) << code;
}

TEST(Std14MetricsTest, VerticalMetrics) {
  const auto c = std14_widths::standard_vertical_metrics("Courier-Bold");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ascent, 1.007);
  EXPECT_EQ(c->descent, -0.393);
  EXPECT_EQ(std14_widths::standard_vertical_metrics("ZapfDingbats")->ascent, 0.819);
  EXPECT_EQ(std14_widths::standard_vertical_metrics("Times-Roman")->descent, -0.25);
  EXPECT_FALSE(std14_widths::standard_vertical_metrics("Times").has_value());
  EXPECT_FALSE(std14_widths::standard_vertical_metrics("courier").has_value());
}

TEST(BaseFontNameTest, Canonicalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABCDEF+Times,Bold", "Times-Bold"}, {"AB+CD", "AB+CD"},
      {"Arial,BoldItalic", "Arial-BoldItalic"}, {"XYZABC+Arial,Italic", "Arial-Italic"},
      {"Helvetica", "Helvetica"}, {"ABCDEF+", ""}, {"A,Bold,Bold", "A-Bold-Bold"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fonts::canonicalize_base_font(in), want) << in;
}

TEST(SystemFaceTest, FamilyStripping) {
  const std::pair<const char*, const char*> cases[] = {
      {"ArialMT", "Arial"}, {"ArialPSMT", "Arial"}, {"Arial", "Arial"},
      {"TimesNewRomanPSMT", "TimesNewRoman"}, {"HelveticaIdentityH", "Helvetica"},
      {"ArialMT-Bold", "ArialMT-Bold"}, {"HelveticaMTPS", "HelveticaMT"}, {"HelveticaPSMT", "Helvetica"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fonts::system_face_family(in), std::string_view(want)) << in;
}

const std::string kUrwSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

TEST(SystemFaceTest, MissingFileIsTriedOnce) {
  fonts::SystemFaceCache cache({{"Helvetica", "/nonexistent/velmora/Helvetica.ttc", "Helvetica"}});
  EXPECT_EQ(cache.lookup("Helvetica"), nullptr);
  EXPECT_EQ(cache.disk_reads(), 1u);
  EXPECT_EQ(cache.lookup("Helvetica"), nullptr);
  EXPECT_EQ(cache.disk_reads(), 1u);
  // A name outside the family list never touches the disk.
  EXPECT_EQ(cache.lookup("Helvetica-Bold"), nullptr);
  EXPECT_EQ(cache.lookup("ABCDEF+Helvetica"), nullptr);
  EXPECT_EQ(cache.disk_reads(), 1u);
}

TEST(SystemFaceTest, WrongPostScriptNameGivesNothing) {
  if (!std::filesystem::exists(kUrwSans)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  fonts::SystemFaceCache cache({{"Helvetica", kUrwSans, "Helvetica-Bold"}});
  EXPECT_EQ(cache.lookup("Helvetica"), nullptr);
}

TEST(SystemFaceTest, ArialNamesShareOneFaceAndCacheByName) {
  if (!std::filesystem::exists(kUrwSans)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  fonts::SystemFaceCache cache({{"Arial", kUrwSans, "NimbusSans-Regular"}});
  const auto a = cache.lookup("ArialMT");
  const auto b = cache.lookup("ArialPSMT");
  const auto c = cache.lookup("Arial");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cache.disk_reads(), 3u);  // the cache key is the name as written
  EXPECT_EQ(cache.lookup("ArialMT"), a);
  EXPECT_EQ(cache.disk_reads(), 3u);
  EXPECT_EQ(cache.lookup("TimesNewRomanPSMT"), nullptr);
  EXPECT_EQ(cache.disk_reads(), 3u);

  const auto gid = a->unicode_to_gid.at(U'A');
  EXPECT_DOUBLE_EQ(a->advances.at(gid), 0.667);
  EXPECT_DOUBLE_EQ(a->advances.at(a->unicode_to_gid.at(U'.')), 0.278);
  EXPECT_TRUE(a->unicode_to_gid.contains(0x20AC));
}

TEST(SystemFaceTest, PlatformFacesCoverTheCommonFamilies) {
  if (!std::filesystem::exists(kUrwSans)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  for (const char* name : {"Helvetica", "HelveticaIdentityH", "Courier", "Times", "Times-Roman", "ArialMT"}) {
    const auto maps = fonts::load_system_font_maps(name);
    ASSERT_NE(maps, nullptr) << name;
    EXPECT_FALSE(maps->advances.empty());
  }
  const auto courier = fonts::load_system_font_maps("Courier");
  EXPECT_DOUBLE_EQ(courier->advances.at(courier->unicode_to_gid.at(U'i')), 0.6);
  EXPECT_EQ(fonts::load_system_font_maps("TimesNewRomanPSMT"), nullptr);
}

TEST(SystemFaceTest, DebugLines) {
  if (!std::filesystem::exists(kUrwSans)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  fonts::SystemFaceCache cache({{"Helvetica", kUrwSans, "NimbusSans-Regular"},
                                {"Courier", "/nonexistent/velmora/Courier.ttc", "Courier"}});
  ASSERT_EQ(setenv("REDACT_FONT_DEBUG", "1", 1), 0);
  ::testing::internal::CaptureStderr();
  (void)cache.lookup("Helvetica");
  (void)cache.lookup("Helvetica");
  (void)cache.lookup("Courier");
  (void)cache.lookup("Futura");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(unsetenv("REDACT_FONT_DEBUG"), 0);
  EXPECT_EQ(err,
            "[fontdbg]   sysload Helvetica: " + kUrwSans + " " + std::to_string(std::filesystem::file_size(kUrwSans)) +
                " bytes, 1 faces\n"
                "[fontdbg]   sysload Helvetica: face 0 psnames [\"NimbusSans-Regular\", \"NimbusSans-Regular\"]\n"
                "[fontdbg]   W1f Helvetica sys=true period=Some(0.278)\n"
                "[fontdbg]   W1f Helvetica sys=true period=Some(0.278)\n"
                "[fontdbg]   sysload Courier: read /nonexistent/velmora/Courier.ttc failed: No such file or directory\n"
                "[fontdbg]   W1f Courier sys=false period=None\n"
                "[fontdbg]   W1f Futura sys=false period=None\n");

  ::testing::internal::CaptureStderr();
  (void)cache.lookup("Helvetica");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velmora::pdf
