// velmora-render over its pipes: requests written to the real program's
// standard input, its replies parsed back from standard output.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::testkit {
namespace {

// The helper's band budget (kMaxBandPixels in native/velmora-render).
inline constexpr int64_t kBandPixelsForTest = int64_t{16} * 1048576;

struct HelperRun {
  int status = -1;
  std::string out;  // standard output: reply frames only
  std::string err;  // standard error
};

std::string read_whole_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

HelperRun run_render_helper(const std::string& input) {
  const std::filesystem::path in = write_temp_file(input, ".in");
  const std::filesystem::path err = write_temp_file("", ".err");
  const std::string inner = shell_quote(std::string(VELMORA_BIN_DIR) + "/velmora-render") + " < " +
                            shell_quote(in.string()) + " 2> " + shell_quote(err.string());
  const ToolRun run = run_tool("sh -c " + shell_quote(inner), 60);
  HelperRun r{run.status, run.output, read_whole_file(err)};
  std::filesystem::remove(in);
  std::filesystem::remove(err);
  return r;
}

struct Reply {
  std::string head;  // "ERROR <message>" or "PNG <len> <w> <h>"
  std::string png;   // the block a PNG line announces
};

// The frames on standard output; nullopt when they break the framing
// (a reply not ended by "END", a block shorter than its length field).
std::optional<std::vector<Reply>> parse_replies(std::string_view out) {
  std::vector<Reply> replies;
  const auto take_line = [&out]() -> std::optional<std::string> {
    const size_t lf = out.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string line(out.substr(0, lf));
    out.remove_prefix(lf + 1);
    return line;
  };
  while (!out.empty()) {
    auto head = take_line();
    if (!head) return std::nullopt;
    Reply reply{*head, {}};
    if (head->starts_with("PNG ")) {
      const size_t len = std::stoull(head->substr(4));
      if (out.size() < len) return std::nullopt;
      reply.png = std::string(out.substr(0, len));
      out.remove_prefix(len);
    } else if (!head->starts_with("ERROR ")) {
      return std::nullopt;
    }
    if (take_line() != "END") return std::nullopt;
    replies.push_back(std::move(reply));
  }
  return replies;
}

std::string render_request(const std::string& pdf, int page, int dpi) {
  return "RENDER " + std::to_string(pdf.size()) + " " + std::to_string(page) + " " +
         std::to_string(dpi) + "\n" + pdf;
}

// The PNG's IHDR as "w h bit-depth colour-type"; "" when it is no PNG.
std::string png_ihdr_text(const std::string& png) {
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return "";
  }
  const auto be32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::to_string(be32(16)) + " " + std::to_string(be32(20)) + " " +
         std::to_string(static_cast<unsigned char>(png[24])) + " " +
         std::to_string(static_cast<unsigned char>(png[25]));
}

// An 8-bit RGB, non-interlaced PNG (what the helper writes) decoded to
// samples; nullopt for anything else or a damaged stream.
std::optional<Raster> decode_png_rgb8(const std::string& png) {
  const auto be32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  if (png_ihdr_text(png).empty() || png[24] != 8 || png[25] != 2 || png[28] != 0) {
    return std::nullopt;
  }
  Raster r{static_cast<int>(be32(16)), static_cast<int>(be32(20)), 3, {}};
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t len = be32(at);
    if (at + 12 + len > png.size()) return std::nullopt;
    if (png.compare(at + 4, 4, "IDAT") == 0) idat.append(png, at + 8, len);
    at += 12 + len;
  }
  const size_t stride = static_cast<size_t>(r.width) * 3;
  std::string filtered((stride + 1) * static_cast<size_t>(r.height), '\0');
  uLongf out_len = filtered.size();
  if (::uncompress(reinterpret_cast<Bytef*>(filtered.data()), &out_len,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      out_len != filtered.size()) {
    return std::nullopt;
  }
  r.samples.assign(stride * static_cast<size_t>(r.height), '\0');
  auto* out = reinterpret_cast<unsigned char*>(r.samples.data());
  const auto* in = reinterpret_cast<const unsigned char*>(filtered.data());
  for (size_t y = 0; y < static_cast<size_t>(r.height); ++y) {
    const unsigned char filter = in[y * (stride + 1)];
    const unsigned char* src = in + y * (stride + 1) + 1;
    unsigned char* row = out + y * stride;
    const unsigned char* up = y > 0 ? row - stride : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      const int a = x >= 3 ? row[x - 3] : 0;
      const int b = up ? up[x] : 0;
      const int c = up && x >= 3 ? up[x - 3] : 0;
      int pred = 0;
      switch (filter) {
        case 0:
          pred = 0;
          break;
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return std::nullopt;
      }
      row[x] = static_cast<unsigned char>(src[x] + pred);
    }
  }
  return r;
}

// The one PNG the helper answers for this request, decoded.
std::optional<Raster> helper_raster(const std::string& request) {
  const HelperRun run = run_render_helper(request);
  const auto replies = parse_replies(run.out);
  if (!replies || replies->size() != 1 || !(*replies)[0].head.starts_with("PNG ")) {
    ADD_FAILURE() << run.out.substr(0, 200);
    return std::nullopt;
  }
  return decode_png_rgb8((*replies)[0].png);
}

// Samples of `a` and `b` (same size) more than 8 apart, over columns
// [0, columns).
int differing_samples(const Raster& a, const Raster& b, int columns) {
  int differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < columns; ++x) {
      for (int ch = 0; ch < 3; ++ch) differing += std::abs(a.at(x, y, ch) - b.at(x, y, ch)) > 8;
    }
  }
  return differing;
}

std::string letter_pdf(int rotate = 0) {
  PdfBuilder b;
  b.add_page();
  if (rotate != 0) b.rotate(rotate);
  return b.content("0 0 1 rg 0 0 100 50 re f").build();
}

TEST(RenderHelperPipe, RequestsAndReplies) {
  const std::string letter = letter_pdf();
  const std::string wide = PdfBuilder().add_page({0, 0, 1500, 792}).content("").build();
  const std::string two_pages = PdfBuilder().add_page().add_page({0, 0, 200, 100}).build();
  const std::string no_width =
      PdfBuilder().add_page({0, 0, 612, 792}).crop_box({0, 0, 0, 792}).build();
  // No password is sent: a document that needs one cannot be drawn, one
  // with an empty user password can.
  const std::string locked = PdfBuilder().add_page().encrypt(4, 4, 128, "secret", "owner").build();
  const std::string owner_only = PdfBuilder().add_page().encrypt(4, 4, 128, "", "owner").build();
  std::string many_ops;
  for (int i = 0; i < 20000; ++i) many_ops += "0 0 1 rg 10 10 100 50 re f\n";
  const std::string big = PdfBuilder().add_page().content(many_ops).build();
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> replies;  // heads; "PNG * w h" leaves the length open
  };
  const Case cases[] = {
      {"three fields", "RENDER 4 0\n", {"ERROR bad header: RENDER 4 0"}},
      {"other verb", "PAINT 4 0 72\n", {"ERROR bad header: PAINT 4 0 72"}},
      {"zero count", "RENDER 0 0 72\n", {"ERROR bad numbers in header: RENDER 0 0 72"}},
      {"CR LF header", "RENDER 4 0 72\r\n", {"ERROR bad numbers in header: RENDER 4 0 72\r"}},
      {"dpi 0", "RENDER 4 0 0\n%PDF", {"ERROR dpi out of range: 0"}},
      {"dpi 2401", render_request(letter, 0, 2401), {"ERROR dpi out of range: 2401"}},
      {"no PDF", "RENDER 4 0 72\nnope", {"ERROR could not parse PDF (4 bytes)"}},
      {"short payload",
       "RENDER 10 0 72\nabcd",
       {"ERROR stdin closed mid-payload (wanted 10 bytes)"}},
      {"letter at 200 dpi", render_request(letter, 0, 200), {"PNG * 1700 2200"}},
      {"halves round up: 8.5 x 11", render_request(letter, 0, 1), {"PNG * 9 11"}},
      {"payload over many reads",
       render_request(big, 0, 72) + render_request(big, 0, 36),
       {"PNG * 612 792", "PNG * 306 396"}},
      {"rotate 90", render_request(letter_pdf(90), 0, 200), {"PNG * 2200 1700"}},
      {"rotate -270", render_request(letter_pdf(-270), 0, 200), {"PNG * 2200 1700"}},
      {"rotate 450", render_request(letter_pdf(450), 0, 200), {"PNG * 2200 1700"}},
      {"rotate 180", render_request(letter_pdf(180), 0, 200), {"PNG * 1700 2200"}},
      {"needs a password",
       render_request(locked, 0, 72),
       {"ERROR could not parse PDF (" + std::to_string(locked.size()) + " bytes)"}},
      {"empty user password", render_request(owner_only, 0, 72), {"PNG * 612 792"}},
      {"page -1",
       render_request(letter, -1, 72),
       {"ERROR page index -1 out of range (pageCount=1)"}},
      {"page past the end",
       render_request(letter, 1, 72),
       {"ERROR page index 1 out of range (pageCount=1)"}},
      {"second page", render_request(two_pages, 1, 144), {"PNG * 400 200"}},
      {"degenerate crop box",
       render_request(no_width, 0, 72),
       {"ERROR degenerate page bounds (0.0, 0.0, 0.0, 792.0)"}},
      {"352 Mpx ceiling",
       render_request(letter, 0, 2400),
       {"ERROR raster too large: 20400x26400 px at 2400 dpi exceeds the 352 Mpx page ceiling"}},
      {"axis limit", render_request(wide, 0, 2400), {"ERROR raster dims out of range 50000x26400"}},
      // The declared count is answered before a byte of it is held, and the
      // stream stays in step once the payload has gone by.
      {"payload ceiling",
       "RENDER 1073741825 0 72\n",
       {"ERROR payload too large: 1073741825 bytes exceeds the 1073741824 byte ceiling"}},
      // An empty line gets no reply; a rejected header does not skip its
      // payload; an unparseable document leaves the cached one in place.
      {"a session",
       "\n" + render_request(letter, 0, 72) + "RENDER 2 0 72\nxx" + render_request(letter, 0, 36) +
           "RENDER 4\nabcd\n",
       {"PNG * 612 792", "ERROR could not parse PDF (2 bytes)", "PNG * 306 396",
        "ERROR bad header: RENDER 4", "ERROR bad header: abcd"}},
      {"empty input", "", {}},
      {"partial header", "RENDER 4 0 72", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelperRun run = run_render_helper(c.input);
    EXPECT_EQ(run.status, 0);
    // Nothing but the two lifecycle lines on standard error, even for a
    // document Poppler complains about.
    EXPECT_EQ(run.err, "velmora-render: ready\nvelmora-render: exiting\n");
    const auto replies = parse_replies(run.out);
    ASSERT_TRUE(replies.has_value()) << run.out;
    ASSERT_EQ(replies->size(), c.replies.size());
    for (size_t i = 0; i < replies->size(); ++i) {
      const Reply& got = (*replies)[i];
      const std::string& want = c.replies[i];
      if (!want.starts_with("PNG * ")) {
        EXPECT_EQ(got.head, want);
        continue;
      }
      const std::string dims = want.substr(6);
      EXPECT_EQ(got.head, "PNG " + std::to_string(got.png.size()) + " " + dims);
      // 8-bit RGB, no alpha, of the announced size.
      EXPECT_EQ(png_ihdr_text(got.png), dims + " 8 2");
    }
  }
}

// The raster against pdftoppm's on the same rotated page: the blue corner
// bar lands where Poppler's own tool puts it, and unpainted pixels are white.
TEST(RenderHelperPipe, RotatedRasterMatchesPdftoppm) {
  const std::string pdf = letter_pdf(90);
  const auto ours = helper_raster(render_request(pdf, 0, 18));
  ASSERT_TRUE(ours.has_value());
  const std::filesystem::path file = write_temp_file(pdf);
  const auto theirs = render_pdftoppm(file.string(), "-r 18");
  std::filesystem::remove(file);
  ASSERT_TRUE(theirs.has_value());
  ASSERT_EQ(ours->width, 198);  // 792 * 18 / 72
  ASSERT_EQ(ours->height, 153);
  ASSERT_EQ(theirs->width, ours->width);
  ASSERT_EQ(theirs->height, ours->height);
  ASSERT_EQ(theirs->channels, 3);
  EXPECT_EQ(differing_samples(*ours, *theirs, ours->width), 0);
  int blue = 0;
  for (int y = 0; y < ours->height; ++y) {
    for (int x = 0; x < ours->width; ++x) {
      blue += ours->at(x, y, 0) < 50 && ours->at(x, y, 1) < 50 && ours->at(x, y, 2) > 200;
    }
  }
  // The 100 x 50 pt bar is 25 x 12.5 px at 18 dpi.
  EXPECT_GT(blue, 250);
  EXPECT_LT(blue, 400);
  EXPECT_EQ(ours->at(ours->width / 2, ours->height / 2, 0), 255);
}

// A raster over the band budget is drawn in bands: the seams must not
// show. 20 x 1200 pt at 2400 dpi is 667 x 40000 px, two bands, with a bar
// and a diagonal stroke across the seam.
TEST(RenderHelperPipe, BandedRasterMatchesPdftoppm) {
  const std::string pdf =
      PdfBuilder()
          .add_page({0, 0, 20, 1200})
          .content("0 0 1 rg 5 100 10 900 re f 1 0 0 RG 0.5 w 0 0 m 20 1200 l S")
          .build();
  const auto ours = helper_raster(render_request(pdf, 0, 2400));
  ASSERT_TRUE(ours.has_value());
  ASSERT_EQ(ours->width, 667);
  ASSERT_EQ(ours->height, 40000);
  const int seam = static_cast<int>(kBandPixelsForTest / 667);
  ASSERT_LT(seam, ours->height);
  for (const int y : {seam - 1, seam}) {
    EXPECT_EQ(ours->at(333, y, 0), 0) << y;
    EXPECT_EQ(ours->at(333, y, 2), 255) << y;
  }
  const std::filesystem::path file = write_temp_file(pdf);
  const auto theirs = render_pdftoppm(file.string(), "-r 2400");
  std::filesystem::remove(file);
  ASSERT_TRUE(theirs.has_value());
  ASSERT_EQ(theirs->width, ours->width);
  ASSERT_EQ(theirs->height, ours->height);
  // The page is 666.67 px wide: pdftoppm and a 667 px slice treat the
  // partial last column differently, so it is left out.
  EXPECT_EQ(differing_samples(*ours, *theirs, ours->width - 1), 0);
}

}  // namespace
}  // namespace velmora::testkit
