#include "orchestrator/imagetier/imageapply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/entry/output_guard.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/imagetier/apply_mode.h"
#include "orchestrator/imagetier/box_helpers.h"
#include "orchestrator/imagetier/flatten_rgb.h"
#include "orchestrator/imagetier/page_turns.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/imagetier/tiff_walk.h"
#include "orchestrator/ocr/vision_helper.h"
#include "pdf/doc/outwrite.h"
#include "pdf/doc/xmp.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "pdf/text/pagectm.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::imageapply {

namespace {

// A requested box counts as held by a packet bar that holds it within this margin.
constexpr float kHeldTolerance = 0.5F;

std::string ia_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ia_is_tiff(std::string_view format) { return format == "tif" || format == "tiff"; }

std::string ia_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::expected<pdf::Document, EngineError> ia_load(std::string_view bytes, std::string_view label) {
  return pure::load_pdf_bytes(bytes, label, std::nullopt);
}

std::expected<uint64_t, EngineError> ia_page_count(const pdf::Document& doc) {
  auto list = pdf::page_list(doc);
  if (!list) return std::unexpected(EngineError(std::move(list).error()));
  return list->size();
}

// The boxes of page `page` moved from the page's box coordinates into those of an upright page
// of the displayed size at the origin, the geometry OCR words of the page's render are measured
// in (so that a cropped, turned or scaled page is checked where it shows). Returns the boxes and
// the displayed height. A page whose frame cannot be read keeps its boxes and uses
// `fallback_height`.
std::pair<std::vector<VerifyRect>, float> ia_displayed(const pdf::Document& doc, uint64_t page,
                                                       std::span<const VerifyRect> rects,
                                                       float fallback_height) {
  std::vector<VerifyRect> on_page;
  for (const VerifyRect& r : rects)
    if (r.page == page) on_page.push_back(r);
  if (page > UINT32_MAX) return {on_page, fallback_height};
  auto frame = pdf::pagectm::page_frame(doc, static_cast<uint32_t>(page));
  auto box = pdf::boxframe::page_box_frame(doc, static_cast<uint32_t>(page));
  if (!frame || !box) return {on_page, fallback_height};
  const auto h = static_cast<float>(frame->y1);
  for (VerifyRect& r : on_page) {
    const pdf::boxframe::Rect4 c =
        pdf::boxframe::rect_to_frame(*box, {r.rect[0], r.rect[1], r.rect[2], r.rect[3]});
    r.rect = {static_cast<float>(c.x0), h - static_cast<float>(c.y1), static_cast<float>(c.x1),
              h - static_cast<float>(c.y0)};
  }
  return {on_page, h};
}

// The OCR helper of the run: the edits file may name one only when it is the engine's own, so that
// an edits file cannot make the engine start some other program.
std::expected<std::string, std::string> ia_helper_path(const edits::ImageSpecExtra& extra) {
  const std::string own = ocr::default_helper_path();
  if (!extra.helper || preflight::same_file(*extra.helper, own)) return own;
  return std::unexpected(fmt::format(
      "helper {} is not the engine's OCR helper ({}); an edits file cannot name another program",
      *extra.helper, own));
}

class IaRun {
 public:
  IaRun(const edits::EditsSpec& spec, const edits::ImageSpecExtra& extra, std::string helper)
      : spec_(spec),
        extra_(extra),
        format_(ia_lower(extra.image_format)),
        helper_(std::move(helper)) {}

  std::expected<uint64_t, EngineError> run();

 private:
  std::expected<VisionHelper*, EngineError> ocr() {
    if (!ocr_) {
      auto spawned = VisionHelper::spawn(helper_);
      if (!spawned) return std::unexpected(std::move(spawned).error());
      ocr_.emplace(std::move(*spawned));
    }
    return &*ocr_;
  }

  struct IaRead {
    std::vector<OcrWord> words;
    std::optional<SolidInk> solid;
  };
  std::expected<IaRead, EngineError> read_back(std::string_view bytes, bool png);
  std::expected<uint64_t, EngineError> single(const std::string& pdf, const pdf::Document& doc,
                                              uint64_t applied);
  std::expected<uint64_t, EngineError> multi_page_tiff(const std::string& pdf,
                                                       const pdf::Document& doc, uint64_t applied,
                                                       uint64_t pages);
  std::vector<VerifyRect> rects() const { return rects_; }
  void collect_rects(const pdf::Document& turned, const pdf::Document& shown);

  const edits::EditsSpec& spec_;
  const edits::ImageSpecExtra& extra_;
  std::string format_;
  std::string helper_;
  std::optional<VisionHelper> ocr_;
  std::vector<VerifyRect> rects_;
};

// The boxes to check, on the pages as the picture stands: the packet's bars of the turned-back copy
// (moved with their pages), and the requested boxes, given on the pages as the editor showed them
// (turned upright for reading), moved the same way.
void IaRun::collect_rects(const pdf::Document& turned, const pdf::Document& shown) {
  std::optional<std::vector<VerifyRect>> packet;
  if (auto x = pdf::xmp::read_metadata_xmp(shown)) packet = coords_with_tokens_from_xmp(*x);
  xmp::OrientationMap turns;
  if (auto x = pdf::xmp::read_metadata_xmp(turned)) {
    if (auto o = xmp::redact_tag_value(*x, "pageOrientation")) turns = xmp::orientations_from_json(*o);
  }
  std::vector<edits::RedactionEntry> moved = spec_.core.redactions;
  for (edits::RedactionEntry& e : moved) {
    if (!e.rect || e.page > UINT32_MAX) continue;
    const auto it = turns.find(static_cast<uint32_t>(e.page));
    if (it == turns.end()) continue;
    auto frame = pdf::boxframe::page_box_frame(turned, static_cast<uint32_t>(e.page));
    if (!frame) continue;
    e.rect = imagetier::unturned_box(*e.rect, static_cast<float>(frame->width),
                                     static_cast<float>(frame->height), it->second);
  }
  rects_ = verification_rects(packet, moved);
}

std::expected<IaRun::IaRead, EngineError> IaRun::read_back(std::string_view bytes, bool png) {
  auto helper = ocr();
  if (!helper) return std::unexpected(std::move(helper).error());
  std::string decoded;
  if (!png) {
    auto back = (*helper)->decode_image(bytes);
    if (!back) return std::unexpected(std::move(back).error().context("final verify OCR"));
    decoded = std::move(back->png);
    bytes = decoded;
  }
  auto words = ctx((*helper)->recognize(bytes, extra_.dpi), "final verify OCR");
  if (!words) return std::unexpected(std::move(words).error());
  return IaRead{std::move(*words), solid_ink_of_png(bytes, extra_.dpi)};
}

std::expected<uint64_t, EngineError> IaRun::single(const std::string& pdf, const pdf::Document& doc,
                                                   uint64_t applied) {
  RasterPage page;
  {
    auto render = PdfKitRasterizer::spawn_default();
    if (!render) return std::unexpected(std::move(render).error());
    auto got = render->rasterize_pdf_page(pdf, 0, extra_.dpi);
    if (!got) return std::unexpected(std::move(got).error());
    page = std::move(*got);
  }
  std::string output;
  if (format_ == "png") {
    output = page.png;
  } else {
    auto helper = ocr();
    if (!helper) return std::unexpected(std::move(helper).error());
    auto encoded = (*helper)->encode_png(page.png, format_);
    if (!encoded)
      return std::unexpected(
          std::move(encoded).error().context(fmt::format("encode {} output", format_)));
    output = std::move(*encoded);
  }
  const std::vector<VerifyRect> boxes = rects();
  if (!boxes.empty()) {
    auto read = read_back(output, format_ == "png");
    if (!read) return std::unexpected(std::move(read).error());
    const float rendered_height =
        static_cast<float>(page.height) * 72.0F / static_cast<float>(extra_.dpi);
    const auto [shown, height] = ia_displayed(doc, 0, boxes, rendered_height);
    const size_t survivors =
        count_survivors_on_page(read->words, shown, 0, height, read->solid.value_or(SolidInk()));
    if (survivors > 0)
      return std::unexpected(EngineError::ImageApplyVerifyLeak{format_, survivors});
  }
  if (auto written = pdf::outwrite::write_output_atomic(extra_.output_image, output); !written) {
    return std::unexpected(EngineError(std::move(written).error())
                               .context(fmt::format("write {}", extra_.output_image)));
  }
  fmt::print(stderr, "apply-rects-image: wrote {} ({} bytes, {} rect(s), {}x{} px)\n",
             extra_.output_image, output.size(), applied, page.width, page.height);
  return applied;
}

std::expected<uint64_t, EngineError> IaRun::multi_page_tiff(const std::string& pdf,
                                                            const pdf::Document& doc,
                                                            uint64_t applied, uint64_t pages) {
  std::vector<std::string> rendered;
  {
    auto render = PdfKitRasterizer::spawn_default();
    if (!render) return std::unexpected(std::move(render).error());
    for (uint64_t i = 0; i < pages; ++i) {
      auto got = render->rasterize_pdf_page(pdf, static_cast<int32_t>(i), extra_.dpi);
      if (!got) return std::unexpected(std::move(got).error());
      rendered.push_back(std::move(got->png));
    }
  }
  auto helper = ocr();
  if (!helper) return std::unexpected(std::move(helper).error());
  auto tiff = ctx((*helper)->encode_pages(rendered, "tiff"), "encode tiff output");
  if (!tiff) return std::unexpected(std::move(tiff).error());
  auto walk = ctx(imagetier::tiff_walk(*tiff), "re-read the finished TIFF");
  if (!walk) return std::unexpected(std::move(walk).error());
  if (walk->pages.size() != pages) {
    return std::unexpected(EngineError::plain(
        fmt::format("the finished TIFF reads back as {} page(s), and {} were written; no image "
                    "written",
                    walk->pages.size(), pages)));
  }
  const std::vector<VerifyRect> boxes = rects();
  size_t survivors = 0;
  for (uint64_t i = 0; i < pages; ++i) {
    const bool named =
        std::any_of(boxes.begin(), boxes.end(), [&](const VerifyRect& r) { return r.page == i; });
    if (!named) continue;
    auto copy = imagetier::tiff_page_copy(*tiff, walk->pages[i].ifd_offset, walk->little_endian);
    if (!copy)
      return std::unexpected(
          EngineError::plain(fmt::format("re-read the finished TIFF: no page {}", i + 1)));
    auto png = (*helper)->decode_image(*copy);
    if (!png)
      return std::unexpected(std::move(png).error().context(
          fmt::format("re-read page {} of the finished TIFF", i + 1)));
    auto words = ctx((*helper)->recognize(png->png, extra_.dpi), "final verify OCR");
    if (!words) return std::unexpected(std::move(words).error());
    const float decoded_height =
        static_cast<float>(png->height) * 72.0F / static_cast<float>(extra_.dpi);
    const auto [shown, height] = ia_displayed(doc, i, boxes, decoded_height);
    survivors += count_survivors_on_page(
        *words, shown, i, height, solid_ink_of_png(png->png, extra_.dpi).value_or(SolidInk()));
  }
  if (survivors > 0) return std::unexpected(EngineError::ImageApplyVerifyLeak{"tiff", survivors});
  if (auto written = pdf::outwrite::write_output_atomic(extra_.output_image, *tiff); !written) {
    return std::unexpected(EngineError(std::move(written).error())
                               .context(fmt::format("write {}", extra_.output_image)));
  }
  fmt::print(stderr, "apply-rects-image: wrote {} ({} bytes, {} rect(s), {} pages)\n",
             extra_.output_image, tiff->size(), applied, pages);
  return applied;
}

std::expected<uint64_t, EngineError> IaRun::run() {
  // Only a TIFF holds more than one picture: a wrapped document of several pages asked for in
  // another format would come back as its first page alone, the others silently lost.
  {
    auto source = preflight::read_at_most(spec_.source_pdf, preflight::kMaxInputBytes);
    if (!source)
      return std::unexpected(
          EngineError(std::move(source).error()).context(fmt::format("open {}", spec_.source_pdf)));
    auto doc = ia_load(*source, spec_.source_pdf);
    if (!doc) return std::unexpected(std::move(doc).error().open_context(spec_.source_pdf));
    auto pages = ia_page_count(*doc);
    if (!pages) return std::unexpected(std::move(pages).error().open_context(spec_.source_pdf));
    if (*pages >= 2 && !ia_is_tiff(format_)) {
      return std::unexpected(EngineError::plain(fmt::format(
          "IMAGE_MULTI_PAGE: the picture has {} pages and a {} file holds one; ask for \"tiff\" "
          "to keep every page. Nothing was written.",
          *pages, format_)));
    }
  }
  if (auto refused = preflight::check_destination(extra_.output_image))
    return std::unexpected(std::move(*refused));

  auto applied = apply_rects::apply(spec_, true);
  if (!applied) return std::unexpected(std::move(applied).error());
  auto pdf = preflight::read_at_most(spec_.output_pdf, preflight::kMaxInputBytes);
  if (!pdf)
    return std::unexpected(
        EngineError(std::move(pdf).error()).context(fmt::format("read {}", spec_.output_pdf)));
  // The pages the road turned upright for reading are turned back, so that the picture comes out
  // as it went in.
  auto shown = imagetier::unturned_wrapped(*pdf);
  if (!shown) return std::unexpected(std::move(shown).error());
  auto turned = ia_load(*pdf, "read wrapped pdf");
  if (!turned) return std::unexpected(std::move(turned).error().context("read wrapped pdf"));
  auto doc = ia_load(*shown, "read wrapped pdf");
  if (!doc) return std::unexpected(std::move(doc).error().context("read wrapped pdf"));
  auto pages = ia_page_count(*doc);
  if (!pages) return std::unexpected(std::move(pages).error().context("read wrapped pdf"));
  collect_rects(*turned, *doc);
  if (ia_is_tiff(format_) && *pages >= 2) return multi_page_tiff(*shown, *doc, *applied, *pages);
  return single(*shown, *doc, *applied);
}

}  // namespace

size_t alnum_len(std::string_view text) {
  size_t n = 0;
  for (char32_t c : types::utf8_scalars(text))
    if (types::is_alphabetic(c) || types::is_numeric_category(c)) ++n;
  return n;
}

std::string folded(std::string_view text) {
  std::string kept;
  for (char32_t c : types::utf8_scalars(text))
    if (types::is_alphabetic(c) || types::is_numeric_category(c)) types::append_utf8(kept, c);
  return types::to_lower_full(kept);
}

size_t count_survivors_on_page(std::span<const OcrWord> words, std::span<const VerifyRect> rects,
                               uint64_t page, float page_height) {
  return count_survivors_on_page(words, rects, page, page_height, SolidInk());
}

std::optional<SolidInk> solid_ink_of_png(std::string_view png, uint32_t dpi) {
  auto decoded = imagetier::decode_png(png);
  if (!decoded || dpi == 0) return std::nullopt;
  auto rgb = std::make_shared<imagetier::RgbImage>(imagetier::flatten_to_rgb_over_white(*decoded));
  const double scale = static_cast<double>(dpi) / 72.0;
  return SolidInk([rgb, scale](const std::array<float, 4>& region) {
    const auto clamp = [](double v, uint32_t hi) {
      return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    const uint32_t x0 = clamp(std::floor(region[0] * scale), rgb->width);
    const uint32_t y0 = clamp(std::floor(region[1] * scale), rgb->height);
    const uint32_t x1 = clamp(std::ceil(region[2] * scale), rgb->width);
    const uint32_t y1 = clamp(std::ceil(region[3] * scale), rgb->height);
    if (x1 <= x0 || y1 <= y0) return false;
    uint64_t ink = 0;
    uint64_t all = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1; ++x) {
        const size_t at = (static_cast<size_t>(y) * rgb->width + x) * 3;
        if (at + 2 >= rgb->pixels.size()) return false;
        const auto r = static_cast<unsigned char>(rgb->pixels[at]);
        const auto g = static_cast<unsigned char>(rgb->pixels[at + 1]);
        const auto b = static_cast<unsigned char>(rgb->pixels[at + 2]);
        ++all;
        if (std::max({r, g, b}) <= kInkLevel) ++ink;
      }
    }
    return static_cast<double>(ink) >= kSolidInkShare * static_cast<double>(all);
  });
}

size_t count_survivors_on_page(std::span<const OcrWord> words, std::span<const VerifyRect> rects,
                               uint64_t page, float page_height, const SolidInk& solid_ink) {
  if (words.empty() || rects.empty()) return 0;
  const bool debug = [] {
    const char* v = std::getenv("REDACT_IMGAPPLY_DEBUG");
    return v != nullptr && std::string_view(v) == "1";
  }();
  size_t count = 0;
  for (const OcrWord& w : words) {
    const float wx0 = std::min(w.left, w.right);
    const float wx1 = std::max(w.left, w.right);
    const float wy0 = std::min(w.top, w.bottom);
    const float wy1 = std::max(w.top, w.bottom);
    const float area = (wx1 - wx0) * (wy1 - wy0);
    if (!(area > 0)) continue;
    for (const VerifyRect& r : rects) {
      if (r.page != page) continue;
      const float top_a = page_height - r.rect[3];
      const float top_b = page_height - r.rect[1];
      const float rx0 = std::min(r.rect[0], r.rect[2]);
      const float rx1 = std::max(r.rect[0], r.rect[2]);
      const float ry0 = std::min(top_a, top_b);
      const float ry1 = std::max(top_a, top_b);
      const float ix = std::max(0.0F, std::min(wx1, rx1) - std::max(wx0, rx0));
      const float iy = std::max(0.0F, std::min(wy1, ry1) - std::max(wy0, ry0));
      const float share = ix * iy / area;
      if (share < kInsideShare) continue;
      if (solid_ink && solid_ink({std::max(wx0, rx0), std::max(wy0, ry0), std::min(wx1, rx1),
                                  std::min(wy1, ry1)}))
        continue;
      if (r.token) {
        const std::string a = folded(w.text);
        if (a.empty()) continue;
        // Only the token itself (or a piece of it) may be read on its bar: any other text there,
        // however short, is what the bar was meant to hide.
        if (folded(*r.token).find(a) != std::string::npos) continue;
      }
      if (debug) {
        fmt::print(stderr,
                   "imgapply verify survivor: word {} bbox=({:.1f},{:.1f},{:.1f},{:.1f}) in "
                   "rect=({:.1f},{:.1f},{:.1f},{:.1f}) cov={:.2f} token={}\n",
                   ia_quoted(w.text), w.left, w.top, w.right, w.bottom, rx0, ry0, rx1, ry1, share,
                   r.token ? ia_quoted(*r.token) : std::string("<none>"));
      } else {
        fmt::print(stderr,
                   "imgapply verify survivor: word bbox=({:.1f},{:.1f},{:.1f},{:.1f}) in "
                   "rect=({:.1f},{:.1f},{:.1f},{:.1f}) token={}\n",
                   w.left, w.top, w.right, w.bottom, rx0, ry0, rx1, ry1, r.token.has_value());
      }
      ++count;
      break;
    }
  }
  return count;
}

std::vector<VerifyRect> verification_rects(const std::optional<std::vector<VerifyRect>>& packet,
                                           std::span<const edits::RedactionEntry> entries) {
  std::vector<VerifyRect> out;
  if (packet) out = *packet;
  const size_t from_packet = out.size();
  for (const apply_rects::CoreRect& c : apply_rects::core_rects(entries)) {
    const auto held = [&](const VerifyRect& p) {
      const float px0 = std::min(p.rect[0], p.rect[2]);
      const float px1 = std::max(p.rect[0], p.rect[2]);
      const float py0 = std::min(p.rect[1], p.rect[3]);
      const float py1 = std::max(p.rect[1], p.rect[3]);
      return p.page == c.page && px0 <= std::min(c.rect[0], c.rect[2]) + kHeldTolerance &&
             py0 <= std::min(c.rect[1], c.rect[3]) + kHeldTolerance &&
             px1 >= std::max(c.rect[0], c.rect[2]) - kHeldTolerance &&
             py1 >= std::max(c.rect[1], c.rect[3]) - kHeldTolerance;
    };
    if (std::any_of(out.begin(), out.begin() + static_cast<ptrdiff_t>(from_packet), held)) continue;
    out.push_back(VerifyRect{c.page, c.rect, std::nullopt});
  }
  return out;
}

std::optional<std::vector<VerifyRect>> coords_with_tokens(const std::string& path) {
  auto doc = pure::load_pdf_document(path, std::nullopt);
  if (!doc) return std::nullopt;
  const std::optional<std::string> packet = pdf::xmp::read_metadata_xmp(*doc);
  if (!packet) return std::nullopt;
  return coords_with_tokens_from_xmp(*packet);
}

int run_mode(const std::string& edits_path, std::FILE* out, std::FILE* err) {
  auto text = preflight::read_at_most(edits_path, apply_rects::kMaxEditsFileBytes);
  if (!text) {
    apply_rects::write_line(err, fmt::format("failed to read edits json: {}", text.error().text()));
    return 2;
  }
  auto extra = edits::read_image_extra_text(*text);
  if (!extra) {
    apply_rects::write_line(err, fmt::format("failed to parse image edits json: {}", extra.error().text()));
    return 2;
  }
  auto spec = apply_rects::read_spec(edits_path);
  if (!spec) {
    apply_rects::write_line(err, fmt::format("failed to read edits json: {}", spec.error().message()));
    return 2;
  }
  if (!apply_rects::path_exists(spec->source_pdf)) {
    apply_rects::write_line(err, fmt::format("source_pdf does not exist: {}", spec->source_pdf));
    return 2;
  }
  for (const std::string* written : {&spec->output_pdf, &extra->output_image}) {
    if (preflight::same_file(spec->source_pdf, *written)) {
      apply_rects::write_line(err, destination_is_input_message(*written));
      return 2;
    }
  }
  if (preflight::same_file(spec->output_pdf, extra->output_image)) {
    apply_rects::write_line(err, fmt::format("output_image {} is output_pdf itself; name two files",
                             extra->output_image));
    return 2;
  }
  auto helper = ia_helper_path(*extra);
  if (!helper) {
    apply_rects::write_line(err, fmt::format("failed to parse image edits json: {}", helper.error()));
    return 2;
  }
  IaRun mode(*spec, *extra, std::move(*helper));
  auto applied = mode.run();
  if (!applied) {
    apply_rects::write_line(err, fmt::format("apply-rects-image failed: {}", applied.error().message()));
    return 1;
  }
  apply_rects::write_line(out, fmt::format("applied {} rects to {}", *applied, extra->output_image));
  return 0;
}

}  // namespace velmora::engine::imageapply
