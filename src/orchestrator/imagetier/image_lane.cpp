// The lane in order: decode (one picture, or each page of a multi-page TIFF through a header copy),
// wrap as PDF pages, save the wrapped document, run the PDF road on it, render the redacted pages
// back, encode them in the input's format, read the finished file by OCR, write it. Nothing reaches
// the output path before the OCR read has found none of the road's detected literals, and the
// road's detector none it never found; the read looks at the encoded file itself, decoded again
// as any viewer would decode it.
#include "orchestrator/imagetier/image_lane.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/entry/decimal.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/entry/scratch_dir.h"
#include "orchestrator/imagetier/lane_files.h"
#include "orchestrator/imagetier/page_turns.h"
#include "orchestrator/imagetier/picture_pages.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/imagetier/tiff_output.h"
#include "orchestrator/imagetier/tiff_walk.h"
#include "orchestrator/ocr/verify_ocr.h"
#include "orchestrator/ocr/vision_helper.h"
#include "pdf/doc/outwrite.h"

namespace velmora::engine::imagetier {

namespace {

constexpr std::string_view kMultiImageMarker = "IMAGE_MULTI_IMAGE ";

// A 1 x 1 white RGB PNG: what the HEIC encoder is tried on before any work, so that an output
// named .heic on a machine without the encoder is refused at once.
constexpr std::string_view kLaneProbePng{
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\xda\x63"
    "\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x33\x12\x95\x14\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    69};

struct LaneWrap {
  pdf::Document doc;
  PixelSize source;
  size_t pages = 0;
  // Each page's resolution, as its picture declared it or else the run's dpi; the output says it.
  std::vector<PngDensity> density;
};

// What the input is and what the output's name asks for, settled before any work.
struct LanePlan {
  ImageKind output = ImageKind::kPng;
  std::optional<TiffWalk> walk;  // a TIFF of two or more pages, to be taken page by page
};

// Where the run's two documents live, and the private folder of the temporary pair (none in an
// editor session).
struct LanePlace {
  LaneWorkPaths paths;
  std::optional<scratch_dir::ScratchDir> temps;
};

std::expected<std::string, EngineError> lane_read_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  const auto failed = [&path](int err) {
    return std::unexpected(
        EngineError(IoError::from_errno(err)).context(fmt::format("read {}", path)));
  };
  if (!file) return failed(errno);
  std::string bytes;
  std::vector<char> chunk(size_t{1} << 16);
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    bytes.append(chunk.data(), got);
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get()) != 0) return failed(errno == 0 ? EIO : errno);
  return bytes;
}

std::string lane_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool lane_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The resolution a decoded picture declared (the helper carries it in its PNG), else the run's.
PngDensity lane_density(std::string_view png, uint32_t dpi) {
  return png_density(png).value_or(PngDensity{dpi, dpi});
}

// A PNG the helper produced, decoded here and added as the next page.
std::expected<void, EngineError> lane_add_png(PagesPdf& pages, std::string_view png, uint32_t dpi) {
  auto decoded = decode_png(png);
  if (!decoded) {
    return std::unexpected(
        to_engine_error(ImageError{decoded.error()}).context("decode wrapped PNG"));
  }
  return pages.add_page(*decoded, dpi);
}

std::expected<LaneWrap, EngineError> lane_finish(PagesPdf&& pages, PixelSize source,
                                                 std::vector<PngDensity> density) {
  auto finished = std::move(pages).finish();
  if (!finished) return std::unexpected(std::move(finished).error());
  const size_t count = finished->sizes.size();
  return LaneWrap{std::move(finished->doc), source, count, std::move(density)};
}

std::expected<LaneWrap, EngineError> lane_wrap_pages(const Options& opts, std::string_view name,
                                                     std::string_view bytes, const TiffWalk& walk,
                                                     VisionHelper& ocr) {
  PagesPdf pages;
  PixelSize source{};
  std::vector<PngDensity> density;
  for (size_t i = 0; i < walk.pages.size(); ++i) {
    const size_t k = i + 1;
    if (auto ok = opts.cancel.check(name, "image page decode"); !ok) {
      return std::unexpected(std::move(ok).error());
    }
    // The walk read the header, so the file holds it.
    const std::string copy = *tiff_page_copy(bytes, walk.pages[i].ifd_offset, walk.little_endian);
    auto png = with_ctx(ocr.decode_image(copy),
                        [&] { return fmt::format("decode image {} page {}", name, k); });
    if (!png) return std::unexpected(std::move(png).error());
    if (i == 0) source = {png->width, png->height};
    density.push_back(lane_density(png->png, opts.dpi));
    if (auto added = lane_add_png(pages, png->png, opts.dpi); !added) {
      return std::unexpected(std::move(added).error());
    }
  }
  fmt::print(stderr, "[{}] image tier: {} pages {} \u2192 internal PDF wrap (dpi={})\n", name,
             walk.pages.size(), kind_word(ImageKind::kTiff), opts.dpi);
  return lane_finish(std::move(pages), source, std::move(density));
}

std::expected<LaneWrap, EngineError> lane_wrap_single(const Options& opts, std::string_view name,
                                                      ImageKind kind, std::string_view bytes,
                                                      VisionHelper& ocr) {
  auto png = ocr.decode_image(bytes);
  if (!png) {
    if (auto refusal = multi_image_refusal(png.error().message(), kind)) {
      return std::unexpected(EngineError::plain(std::move(*refusal)));
    }
    return std::unexpected(std::move(png).error().context(fmt::format("decode image {}", name)));
  }
  fmt::print(stderr, "[{}] image tier: {}x{} px {} \u2192 internal PDF wrap (dpi={})\n", name,
             png->width, png->height, kind_word(kind), opts.dpi);
  PagesPdf pages;
  if (auto added = lane_add_png(pages, png->png, opts.dpi); !added) {
    return std::unexpected(std::move(added).error());
  }
  return lane_finish(std::move(pages), PixelSize{png->width, png->height},
                     {lane_density(png->png, opts.dpi)});
}

// A TIFF of two or more walked pages goes page by page; anything else (a TIFF the walk cannot
// read included) is one picture for the helper's decoder.
std::expected<LaneWrap, EngineError> lane_wrap(const Options& opts, std::string_view name,
                                               ImageKind kind, std::string_view bytes,
                                               const LanePlan& plan, VisionHelper& ocr) {
  if (plan.walk) return lane_wrap_pages(opts, name, bytes, *plan.walk, ocr);
  return lane_wrap_single(opts, name, kind, bytes, ocr);
}

// The walk of a multi-page TIFF (its ceilings checked) and the output's format, or the refusal of
// an output name the lane cannot honour; nothing has been decoded yet.
std::expected<LanePlan, EngineError> lane_plan(const Options& opts, ImageKind kind,
                                               std::string_view bytes) {
  LanePlan plan;
  plan.output = kind_of_output_name(opts.output).value_or(kind);
  if (kind == ImageKind::kTiff) {
    auto walk = tiff_walk(bytes);
    if (walk && walk->pages.size() >= 2) {
      if (auto ok = tiff_check_ceilings(*walk); !ok) return std::unexpected(std::move(ok).error());
      plan.walk = std::move(*walk);
    }
  }
  const size_t pages = plan.walk ? plan.walk->pages.size() : 1;
  if (auto refusal = output_format_refusal(kind, pages, plan.output)) {
    return std::unexpected(EngineError::plain(std::move(*refusal)));
  }
  return plan;
}

// An output named .heic needs the helper's HEIC encoder, which not every machine has: it is tried
// on one pixel before any work.
std::expected<void, EngineError> lane_check_encoder(ImageKind output, VisionHelper& ocr) {
  if (output != ImageKind::kHeic) return {};
  auto probe = ocr.encode_png(kLaneProbePng, kind_word(output));
  if (probe) return {};
  return std::unexpected(EngineError::plain(fmt::format(
      "{}: the OCR helper cannot write HEIC here ({}); name the output .png, .jpg or .tif; "
      "nothing was redacted",
      kOutputFormatCode, probe.error().message())));
}

std::expected<LanePlace, EngineError> lane_place(const Options& opts) {
  if (opts.image_work_root) {
    LaneWorkPaths paths = session_work_paths(*opts.image_work_root, opts.input);
    const std::filesystem::path dir = session_dir_for(*opts.image_work_root, opts.input);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(
          EngineError(IoError(ec))
              .context(fmt::format("create image session dir {}", *paths.session_dir)));
    }
    std::error_code ignored;
    std::filesystem::remove(dir / kStaleRectsName, ignored);
    return LanePlace{std::move(paths), std::nullopt};
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The private folder goes with the place on every way out of the run (and on a fatal or stop
  // signal): the wrapped document is an unredacted copy of the picture and must not outlive a
  // failure.
  auto temps = make_temp_work_paths(tmp);
  if (!temps) return std::unexpected(std::move(temps).error());
  return LanePlace{std::move(temps->paths), std::move(temps->dir)};
}

bool lane_keep_temps() { return env_trust::dev_diagnostic(kKeepTempsVariable) == "1"; }

// The PDF road on the wrapped document; a cancellation anywhere inside comes back unchanged.
run::RunResult lane_road(const Options& opts, std::string_view name, const LaneWorkPaths& paths,
                         std::vector<std::string>& literals) {
  run::RunResult outcome =
      run::run_pdf_redaction(opts, paths.wrapped, paths.redacted, opts.dump_rects, &literals);
  if (outcome) return outcome;
  if (outcome.error().root_cause().kind() == ErrorKind::kCancelled) return outcome;
  return std::unexpected(
      std::move(outcome).error().context(fmt::format("image-tier pipeline ({})", name)));
}

// The OCR words of the finished single picture. The helper reads PNG only, so any other format is
// decoded back first: the words are those of the file as written, encoder losses included.
std::expected<std::vector<OcrWord>, EngineError> lane_read_back(const Options& opts, ImageKind kind,
                                                                const std::string& output,
                                                                VisionHelper& ocr) {
  if (kind == ImageKind::kPng) return ctx(ocr.recognize(output, opts.dpi), "final verify OCR");
  auto png = with_ctx(ocr.decode_image(output),
                      [kind] { return fmt::format("decode {} output", kind_word(kind)); });
  if (!png) return std::unexpected(std::move(png).error().context("final verify OCR"));
  return ctx(ocr.recognize(png->png, opts.dpi), "final verify OCR");
}

std::expected<void, EngineError> lane_verify_single(const Options& opts, ImageKind kind,
                                                    const std::string& output,
                                                    std::string_view redacted_pdf,
                                                    const std::vector<std::string>& literals,
                                                    VisionHelper& ocr) {
  if (literals.empty()) return {};
  auto words = lane_read_back(opts, kind, output, ocr);
  if (!words) return std::unexpected(std::move(words).error());
  const std::optional<std::vector<OcrRect>> rects =
      verify_ocr::wrapped_rects_top_left(redacted_pdf);
  std::optional<std::span<const OcrRect>> bars;
  if (rects) bars = std::span<const OcrRect>(*rects);
  const auto survivors = verify_ocr::final_survivors(*words, literals, bars);
  if (!survivors.empty()) return std::unexpected(image_leak_unresolved(survivors, kind));
  auto detector = road_detector(opts);
  if (!detector) return std::unexpected(std::move(detector).error());
  const std::span<const OcrRect> known_bars =
      rects ? std::span<const OcrRect>(*rects) : std::span<const OcrRect>();
  return check_undetected(*words, 0, known_bars, literals, *detector, kind);
}

std::expected<std::string, EngineError> lane_single_output(
    const Options& opts, std::string_view name, ImageKind kind, std::string_view redacted_pdf,
    PdfKitRasterizer render, const LaneWrap& wrap, const std::vector<std::string>& literals,
    VisionHelper& ocr) {
  const PixelSize source = wrap.source;
  auto page = render.rasterize_pdf_page(redacted_pdf, 0, opts.dpi);
  { PdfKitRasterizer stopped = std::move(render); }
  if (!page) return std::unexpected(std::move(page).error());
  const bool same = (page->width == source.first && page->height == source.second) ||
                    (page->width == source.second && page->height == source.first);
  if (!same) {
    fmt::print(stderr, "[{}] image tier: output raster {}x{} differs from source {}x{}\n", name,
               page->width, page->height, source.first, source.second);
  }
  // The rendered page says the picture's own resolution, which the encoders carry over.
  page->png = png_with_density(
      page->png, wrap.density.empty() ? PngDensity{opts.dpi, opts.dpi} : wrap.density.front());
  std::string output;
  if (kind == ImageKind::kPng) {
    output = std::move(page->png);
  } else {
    auto encoded = with_ctx(ocr.encode_png(page->png, kind_word(kind)),
                            [kind] { return fmt::format("encode {} output", kind_word(kind)); });
    if (!encoded) return std::unexpected(std::move(encoded).error());
    output = std::move(*encoded);
  }
  if (auto ok = lane_verify_single(opts, kind, output, redacted_pdf, literals, ocr); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  return output;
}

// Steps after the PDF road: the finished image's bytes, verified.
// Steps after the PDF road: the finished image's bytes, verified. The pages are rendered and read
// as the picture stood: a page the road turned upright to read it is turned back first.
std::expected<std::string, EngineError> lane_output(const Options& opts, std::string_view name,
                                                    ImageKind kind, const LaneWorkPaths& paths,
                                                    const LaneWrap& wrap,
                                                    const std::vector<std::string>& literals,
                                                    VisionHelper& ocr) {
  auto read = lane_read_file(paths.redacted);
  if (!read) return std::unexpected(std::move(read).error());
  auto redacted = unturned_wrapped(*read);
  if (!redacted) return std::unexpected(std::move(redacted).error());
  auto render = PdfKitRasterizer::spawn_default();
  if (!render) return std::unexpected(std::move(render).error());
  if (wrap.pages >= 2) {
    return multi_page_tiff_output(opts, *redacted, name, ocr, std::move(*render),
                                  static_cast<uint32_t>(wrap.pages), literals, wrap.density);
  }
  return lane_single_output(opts, name, kind, *redacted, std::move(*render), wrap, literals, ocr);
}

void lane_report_files(std::string_view name, LanePlace& place) {
  const LaneWorkPaths& paths = place.paths;
  if (paths.session_dir) {
    fmt::print(stderr, "[{}] image tier: editor session kept at {}\n", name, *paths.session_dir);
  } else if (lane_keep_temps()) {
    if (place.temps) place.temps->keep();
    fmt::print(stderr, "[{}] image tier: keeping temps: {} {}\n", name, paths.wrapped,
               paths.redacted);
  }
}

}  // namespace

std::optional<std::string> multi_image_refusal(std::string_view helper_message, ImageKind kind) {
  const size_t at = helper_message.find(kMultiImageMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = helper_message.substr(at + kMultiImageMarker.size());
  while (!rest.empty() && lane_is_space(rest.front())) rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !lane_is_space(rest[end])) ++end;
  const auto count = parse_plus_decimal<uint32_t>(rest.substr(0, end));
  if (!count) return std::nullopt;
  return fmt::format(
      "IMAGE_MULTI_IMAGE: this {} file holds {} pictures, and only a file that holds one picture "
      "can be redacted; nothing was redacted",
      lane_upper(kind_word(kind)), *count);
}

std::optional<std::string> output_format_refusal(ImageKind input, size_t pages, ImageKind output) {
  if (pages < 2 || output == ImageKind::kTiff) return std::nullopt;
  return fmt::format(
      "{}: this {} file holds {} pages, and a {} file holds one picture; name the output .tif or "
      ".tiff; nothing was redacted",
      kOutputFormatCode, lane_upper(kind_word(input)), pages, lane_upper(kind_word(output)));
}

std::optional<QualityWarning> low_resolution_advisory(std::optional<float> effective_ppi) {
  if (!effective_ppi || !(*effective_ppi < kLowResolutionFloor)) return std::nullopt;
  const float rounded = std::round(*effective_ppi);
  const auto dpi = static_cast<uint32_t>(rounded > 0.0F ? rounded : 0.0F);
  return QualityWarning{
      "low_resolution",
      fmt::format("This image looks low-resolution (~{} dpi effective). Text this small can be "
                  "under-redacted \u2014 for reliable redaction, rescan or re-photograph at 150 "
                  "dpi or higher.",
                  dpi),
      dpi,
  };
}

run::RunResult run_image_redaction(const Options& opts, ImageKind kind) {
  const std::string name = run::document_label(opts.input);
  if (auto ok = opts.cancel.check(name, "image before decode"); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  auto input = lane_read_file(opts.input);
  if (!input) return std::unexpected(std::move(input).error());
  auto plan = lane_plan(opts, kind, *input);
  if (!plan) return std::unexpected(std::move(plan).error());
  auto ocr = VisionHelper::spawn(opts.helper);
  if (!ocr) return std::unexpected(std::move(ocr).error());
  if (auto ok = lane_check_encoder(plan->output, *ocr); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  auto wrap = lane_wrap(opts, name, kind, *input, *plan, *ocr);
  if (!wrap) return std::unexpected(std::move(wrap).error());
  auto place = lane_place(opts);
  if (!place) return std::unexpected(std::move(place).error());
  const LaneWorkPaths& paths = place->paths;

  if (auto saved =
          ctx(pdf::outwrite::save_document_atomic(wrap->doc, paths.wrapped), "save wrapped pdf");
      !saved) {
    return std::unexpected(std::move(saved).error());
  }
  std::vector<std::string> literals;
  run::RunResult outcome = lane_road(opts, name, paths, literals);
  if (!outcome) return outcome;
  auto output = lane_output(opts, name, plan->output, paths, *wrap, literals, *ocr);
  if (!output) return std::unexpected(std::move(output).error());

  if (auto ok = opts.cancel.check(name, "image before write"); !ok) {
    return std::unexpected(std::move(ok).error());
  }
  if (auto written = with_ctx(pdf::outwrite::write_output_atomic(opts.output, *output),
                              [&] { return fmt::format("write {}", opts.output); });
      !written) {
    return std::unexpected(std::move(written).error());
  }
  fmt::print(stderr,
             "[{}] image tier: wrote {} ({} bytes, {} redaction(s), {} literal(s) verified "
             "absent)\n",
             name, opts.output, output->size(), outcome->n_painted, literals.size());
  lane_report_files(name, *place);

  outcome->doc = name;
  outcome->quality_warning = low_resolution_advisory(outcome->effective_ppi);
  if (outcome->quality_warning) {
    fmt::print(
        stderr, "[{}] image tier: LOW-RESOLUTION advisory \u2014 effective ~{} dpi (< {} floor)\n",
        name, outcome->quality_warning->effective_dpi, static_cast<uint32_t>(kLowResolutionFloor));
  }
  return outcome;
}

}  // namespace velmora::engine::imagetier
