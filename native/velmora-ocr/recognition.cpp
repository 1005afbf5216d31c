// IMAGE and ORIENT. A page is read once as sent; a black-and-white page is also read softened,
// and a faint page stretched to black on white, and the better reading kept; an empty reading is
// checked against the fast pass; a reading that spells too little English is checked against the
// other orientations, and the page is read again turned when one of them reads better. Word boxes
// always refer to the raster as sent.
#include "recognition.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include <openssl/sha.h>

#include "codecs/png_io.h"
#include "picture_ops.h"
#include "tess_reader.h"
#include "text_measures.h"

namespace velmora::ocrhelper {

namespace {

// Recognizer attempts per pass, and the waits after the first and the second failed attempt
// (also the waits before the re-reads of the empty-reading check).
constexpr int kVisionAttempts = 3;
constexpr std::array<double, 2> kVisionBackoffSeconds = {0.5, 2.0};
// Readable characters of the fast pass that make an empty accurate reading suspicious.
constexpr size_t kCrossCheckMinChars = 4;
// The softened reading of a bilevel page must score this much more than the plain one.
constexpr double kBilevelSoftWinsBy = 1.05;
// A reading whose orientation score is below this is checked against the other orientations.
constexpr double kOrientationFallbackScore = 30;
// Mirrored orientations are tried only when no unmirrored one reaches this score.
constexpr double kMirroredProbeScore = 40;
// Longest side, in pixels, of the copy the orientation probe reads.
constexpr uint32_t kOrientationProbeDim = 1400;

struct Orientation {
  int rot = 0;
  bool mirror = false;
  double score = -1;
  std::map<int, double> scores;  // unmirrored orientations only
};

// A picture's identity for the orientation memo: its size and the SHA-256 of its samples.
struct PictureKey {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  friend bool operator==(const PictureKey&, const PictureKey&) = default;
};

PictureKey picture_key(const Picture& pic) {
  PictureKey key{pic.width, pic.height, pic.channels, {}};
  SHA256(pic.px.data(), pic.px.size(), key.digest.data());
  return key;
}

// The orientation probes of the last few pictures. The engine asks ORIENT of a page raster and then
// IMAGE of the same raster, whose orientation fallback would run the same eight fast passes again;
// a run reads at most a handful of rasters of one page before it moves on.
constexpr size_t kOrientationMemoSize = 8;

struct RecognitionState {
  TessReader reader;
  SpellChecker spell;
  std::deque<std::pair<PictureKey, Orientation>> orientations;
};

RecognitionState& recognition_state() {
  static RecognitionState state;
  return state;
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

using Reading = std::expected<std::vector<Observation>, VisionFailure>;

Reading run_vision(const Picture& pic, ReadLevel level) {
  VisionFailure last;
  for (int attempt = 1; attempt <= kVisionAttempts; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    Reading reading = recognition_state().reader.read_once(pic, level);
    if (reading) return reading;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    helper::log_err("velmora-ocr: " + std::string(level_name(level)) + " pass attempt " +
                    std::to_string(attempt) + "/" + std::to_string(kVisionAttempts) +
                    " failed after " + fixed(took.count(), 1) +
                    "s: " + reading.error().description);
    if (static_cast<size_t>(attempt) <= kVisionBackoffSeconds.size()) {
      sleep_seconds(kVisionBackoffSeconds[static_cast<size_t>(attempt - 1)]);
    }
    last = std::move(reading.error());
  }
  return std::unexpected(VisionFailure{"Vision " + std::string(level_name(level)) +
                                       " pass failed after " + std::to_string(kVisionAttempts) +
                                       " attempts: " + last.description});
}

std::expected<Orientation, VisionFailure> probe_orientation(const Picture& pic) {
  const Picture small = downscaled(pic, kOrientationProbeDim);
  const SpellChecker& spell = recognition_state().spell;
  Orientation best;
  const auto probe = [&](bool mirror) -> std::expected<void, VisionFailure> {
    for (const int rot : {0, 90, 180, 270}) {
      const std::optional<Oriented> turned = make_oriented(small, rot, mirror);
      if (!turned) continue;
      const Reading reading = run_vision(turned->pic, ReadLevel::kFast);
      if (!reading) return std::unexpected(reading.error());
      const double s = orientation_score(*reading, spell);
      if (!mirror) best.scores[rot] = s;
      if (s > best.score) {
        best.score = s;
        best.rot = rot;
        best.mirror = mirror;
      }
    }
    return {};
  };
  if (auto done = probe(false); !done) return std::unexpected(done.error());
  if (best.score < kMirroredProbeScore) {
    if (auto done = probe(true); !done) return std::unexpected(done.error());
  }
  return best;
}

// probe_orientation, remembered for the last few pictures: one picture always reads the same.
std::expected<Orientation, VisionFailure> detect_orientation(const Picture& pic) {
  auto& memo = recognition_state().orientations;
  const PictureKey key = picture_key(pic);
  for (const auto& [seen, found] : memo) {
    if (seen == key) return found;
  }
  auto found = probe_orientation(pic);
  if (!found) return found;
  if (memo.size() == kOrientationMemoSize) memo.pop_front();
  memo.emplace_back(key, *found);
  return found;
}

bool reply_error(helper::FrameWriter& out, const std::string& message) {
  return out.emit_error(message);
}

// The word lines of a reading of `oriented`, boxes in the source raster of height `height`.
std::vector<std::string> word_lines(const std::vector<Observation>& lines, const Oriented& oriented,
                                    double height) {
  std::vector<std::string> out;
  for (const Observation& line : lines) {
    const std::vector<Token> tokens = split_into_tokens(line.text);
    if (tokens.empty()) continue;
    const std::string conf = fixed(line.confidence, 4);
    const PixelBox line_box = map_box(oriented, height, line.box);
    for (const Token& token : tokens) {
      const std::optional<PixelBox> own = line.box_for_range(token.begin, token.end);
      const PixelBox box = own ? map_box(oriented, height, *own) : line_box;
      const std::optional<std::string> text = json_quote(token.text);
      if (!text) continue;
      out.push_back("{\"text\":" + *text + ",\"x\":" + fixed(box.x, 2) +
                    ",\"y\":" + fixed(box.y, 2) + ",\"w\":" + fixed(box.w, 2) +
                    ",\"h\":" + fixed(box.h, 2) + ",\"conf\":" + conf + "}");
    }
  }
  return out;
}

// What recognize settles on: the reading and the oriented copy it was read from.
struct Settled {
  std::vector<Observation> lines;
  Oriented oriented;
};

// The bilevel step: the softened copy's reading replaces the plain one when it reads clearly
// better. Leaves `base` at the picture the reading came from.
std::expected<void, std::string> prefer_softened(Settled& got, const Picture*& base,
                                                 const std::optional<Picture>& soft) {
  if (!soft) return {};
  std::optional<Oriented> soft_copy = make_oriented(*soft, 0, false);
  if (!soft_copy) return {};
  Reading soft_lines = run_vision(soft_copy->pic, ReadLevel::kAccurate);
  if (!soft_lines) return std::unexpected("OCR_FAILED: " + soft_lines.error().description);
  const double plain = read_score(got.lines);
  const double softened = read_score(*soft_lines);
  const bool wins = softened > 0 && softened >= plain * kBilevelSoftWinsBy;
  helper::log_err("velmora-ocr: bilevel page, plain read " + fixed(plain, 0) + " softened " +
                  fixed(softened, 0) + ": using the " + (wins ? "softened" : "plain") + " read");
  if (wins) {
    got.lines = std::move(*soft_lines);
    got.oriented = std::move(*soft_copy);
    base = &*soft;
  }
  return {};
}

// The faint-page step: the stretched copy of a faint page is read as well and replaces the plain
// reading when it reads better; a dark mark on a faint page can leave the plain reading empty.
// Leaves `base` at the picture the reading came from.
std::expected<void, std::string> prefer_stretched(Settled& got, const Picture*& base,
                                                  const std::optional<Picture>& stretched) {
  if (!stretched) return {};
  std::optional<Oriented> copy = make_oriented(*stretched, 0, false);
  if (!copy) return {};
  Reading lines = run_vision(copy->pic, ReadLevel::kAccurate);
  if (!lines) return std::unexpected("OCR_FAILED: " + lines.error().description);
  const double plain = read_score(got.lines);
  const double bold = read_score(*lines);
  const bool wins = bold > plain;
  helper::log_err("velmora-ocr: faint page, plain read " + fixed(plain, 0) + " stretched " +
                  fixed(bold, 0) + ": using the " + (wins ? "stretched" : "plain") + " read");
  if (wins) {
    got.lines = std::move(*lines);
    got.oriented = std::move(*copy);
    base = &*stretched;
  }
  return {};
}

// An accurate pass that reads nothing where the fast pass reads something is read again.
std::expected<void, std::string> cross_check_empty(Settled& got) {
  if (!got.lines.empty()) return {};
  const Reading fast = run_vision(got.oriented.pic, ReadLevel::kFast);
  if (!fast) return std::unexpected("OCR_FAILED: " + fast.error().description);
  const size_t n = readable_chars(*fast);
  if (n < kCrossCheckMinChars) return {};  // a blank page
  const size_t retries = kVisionBackoffSeconds.size();
  for (size_t i = 1; i <= retries && got.lines.empty(); ++i) {
    helper::log_err("velmora-ocr: accurate pass read nothing but fast pass read " +
                    std::to_string(n) + " characters, retry " + std::to_string(i) + "/" +
                    std::to_string(retries));
    sleep_seconds(kVisionBackoffSeconds[i - 1]);
    Reading again = run_vision(got.oriented.pic, ReadLevel::kAccurate);
    if (!again) return std::unexpected("OCR_FAILED: " + again.error().description);
    got.lines = std::move(*again);
  }
  if (got.lines.empty()) {
    return std::unexpected(
        "OCR_FAILED: the accurate recognizer read no text on a page where the fast recognizer "
        "read " +
        std::to_string(n) + " characters (after " + std::to_string(retries) + " retries)");
  }
  return {};
}

// A reading that spells too little English may be of a turned or mirrored page.
std::expected<void, std::string> orientation_fallback(Settled& got, const Picture& base) {
  const SpellChecker& spell = recognition_state().spell;
  const double first = orientation_score(got.lines, spell);
  if (first >= kOrientationFallbackScore) return {};
  const auto probe = detect_orientation(base);
  if (!probe)
    return std::unexpected("OCR_FAILED: orientation fallback: " + probe.error().description);
  if (probe->rot == 0 && !probe->mirror) return {};
  std::optional<Oriented> turned = make_oriented(base, probe->rot, probe->mirror);
  if (!turned) return {};
  Reading turned_lines = run_vision(turned->pic, ReadLevel::kAccurate);
  if (!turned_lines) {
    return std::unexpected("OCR_FAILED: orientation fallback: " + turned_lines.error().description);
  }
  if (orientation_score(*turned_lines, spell) > first) {
    helper::log_err("velmora-ocr: IMAGE fallback re-OCR at rot=" + std::to_string(probe->rot) +
                    " mirror=" + (probe->mirror ? "true" : "false"));
    got.lines = std::move(*turned_lines);
    got.oriented = std::move(*turned);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> recognize(std::string_view png) {
  std::optional<Raster> raster = read_png_payload(png);
  if (!raster) {
    return std::unexpected("could not decode PNG payload (" + std::to_string(png.size()) +
                           " bytes)");
  }
  const Picture image = picture_from_raster(std::move(*raster));
  const std::optional<Picture> soft = softened_if_bilevel(image);
  const double height = image.height;
  std::optional<Oriented> oriented = make_oriented(image, 0, false);
  if (!oriented) return std::unexpected("could not build oriented image");
  Reading first = run_vision(oriented->pic, ReadLevel::kAccurate);
  if (!first) return std::unexpected("OCR_FAILED: " + first.error().description);

  Settled got{std::move(*first), std::move(*oriented)};
  const Picture* base = &image;
  if (auto done = prefer_softened(got, base, soft); !done) return std::unexpected(done.error());
  const std::optional<Picture> stretched = stretched_if_faint(image);
  if (auto done = prefer_stretched(got, base, stretched); !done)
    return std::unexpected(done.error());
  if (auto done = cross_check_empty(got); !done) return std::unexpected(done.error());
  if (auto done = orientation_fallback(got, *base); !done) return std::unexpected(done.error());
  return word_lines(got.lines, got.oriented, height);
}

std::string orientation_line(const Orientation& o) {
  const auto score_of = [&o](int rot) {
    const auto it = o.scores.find(rot);
    return fixed(it == o.scores.end() ? 0.0 : it->second, 0);
  };
  return "{\"rot\":" + std::to_string(o.rot) + ",\"mirror\":" + (o.mirror ? "true" : "false") +
         ",\"score\":" + fixed(o.score, 0) + ",\"scores\":{\"0\":" + score_of(0) +
         ",\"90\":" + score_of(90) + ",\"180\":" + score_of(180) + ",\"270\":" + score_of(270) +
         "}}";
}

}  // namespace

void init_recognition() {
  RecognitionState& state = recognition_state();
  if (auto loaded = state.reader.init(); !loaded) {
    helper::log_err("velmora-ocr: " + loaded.error().description +
                    "; loading again on the next request");
  }
}

void end_recognition() { recognition_state().reader.end(); }

bool serve_image(std::string_view png, helper::FrameWriter& out) {
  const auto lines = recognize(png);
  if (!lines) return reply_error(out, lines.error());
  for (const std::string& line : *lines) {
    if (!out.emit_line(line)) return false;
  }
  return out.emit_line("END");
}

bool serve_orient(std::string_view png, helper::FrameWriter& out) {
  std::optional<Raster> raster = read_png_payload(png);
  if (!raster) {
    return reply_error(
        out, "ORIENT: could not decode PNG payload (" + std::to_string(png.size()) + " bytes)");
  }
  const Picture image = picture_from_raster(std::move(*raster));
  // A faint page is judged on its stretched copy, which the recognizer can read.
  const std::optional<Picture> stretched = stretched_if_faint(image);
  const auto found = detect_orientation(stretched ? *stretched : image);
  if (!found) return reply_error(out, "OCR_FAILED: ORIENT: " + found.error().description);
  return out.emit_line(orientation_line(*found)) && out.emit_line("END");
}

}  // namespace velmora::ocrhelper
