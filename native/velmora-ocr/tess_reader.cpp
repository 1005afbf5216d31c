// How the reading maps onto Tesseract: an observation is a Tesseract text line (RIL_TEXTLINE) with
// its confidence scaled to 0..1, and the boxes of its words (RIL_WORD) serve as the boxes of the
// token ranges. Both passes use the LSTM engine. The accurate pass reads the picture as given with
// automatic page segmentation. The fast pass reads a copy at most kFastPassMaxDim pixels on its
// longer side as one block of text: Tesseract has no cheaper recognition mode of its own, its cost
// follows the pixel count, and leaving out the column analysis saves the rest. Reading one block
// also keeps the fast pass to the orientation it is given: the automatic layout turns text lines
// it finds running up the page and reads them anyway, which would make two quarter turns of one
// page score alike in the orientation probe. The system and frequency dictionaries are not loaded,
// so the reading is not corrected towards dictionary words: names and numbers come back as
// printed, and an upside-down page does not read as accidental English.
#include "tess_reader.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::ocrhelper {

namespace {

// Where the English model is looked for when Tesseract's own default (TESSDATA_PREFIX, then the
// compiled-in folder) has none.
constexpr std::array<const char*, 4> kTessdataDirs = {
    "/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
    "/usr/share/tessdata", "/usr/local/share/tessdata"};

// The resolution Tesseract is told for a full raster. The request's dpi is not used, so that one
// raster reads the same whatever dpi it is sent with; a shrunken copy is told proportionally less.
constexpr double kAssumedDpi = 300;
// Tesseract's own floor of a credible resolution.
constexpr int kMinTessDpi = 70;

struct TessText {
  char* p;
  ~TessText() { delete[] p; }
};

PixelBox tess_box(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  int l = 0, t = 0, r = 0, b = 0;
  if (!it.BoundingBox(level, &l, &t, &r, &b)) return {};
  return PixelBox{static_cast<double>(l), static_cast<double>(t), static_cast<double>(r - l),
                  static_cast<double>(b - t)};
}

PixelBox scaled_box(PixelBox b, double inv) { return {b.x * inv, b.y * inv, b.w * inv, b.h * inv}; }

}  // namespace

std::string_view level_name(ReadLevel level) {
  return level == ReadLevel::kAccurate ? "accurate" : "fast";
}

std::optional<PixelBox> Observation::box_for_range(size_t begin, size_t end) const {
  for (const WordSpan& w : words) {
    if (w.begin <= begin && end <= w.end) return w.box;
  }
  return std::nullopt;
}

TessReader::TessReader() = default;
TessReader::~TessReader() { end(); }

void TessReader::end() {
  if (api_) api_->End();
  api_.reset();
  loaded_ = false;
}

std::expected<void, VisionFailure> TessReader::init() {
  if (api_) api_->End();
  api_ = std::make_unique<tesseract::TessBaseAPI>();
  loaded_ = false;
  // The dictionaries are left out (see the top of the file); they are only read at Init.
  const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  const std::vector<std::string> values = {"0", "0"};
  const auto try_init = [&](const char* dir) {
    return api_->Init(dir, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) ==
           0;
  };
  bool ok = try_init(nullptr);
  for (size_t i = 0; !ok && i < kTessdataDirs.size(); ++i) ok = try_init(kTessdataDirs[i]);
  if (!ok) {
    api_.reset();
    return std::unexpected(VisionFailure{"Tesseract could not load the eng model"});
  }
  // Tesseract's progress notes ("Estimating resolution", "Detected N diacritics") would fill
  // standard error on every page.
  api_->SetVariable("debug_file", "/dev/null");
  loaded_ = true;
  return {};
}

std::expected<std::vector<Observation>, VisionFailure> TessReader::read_once(const Picture& pic,
                                                                             ReadLevel level) {
  if (!loaded_) {
    if (auto loaded = init(); !loaded) return std::unexpected(loaded.error());
  }
  double scale = 1.0;
  Picture small;
  const bool shrink =
      level == ReadLevel::kFast && std::max(pic.width, pic.height) > kFastPassMaxDim;
  if (shrink) small = downscaled(pic, kFastPassMaxDim, &scale);
  const Picture& read = shrink ? small : pic;
  if (read.width == 0 || read.height == 0) return std::vector<Observation>{};

  api_->SetPageSegMode(level == ReadLevel::kFast ? tesseract::PSM_SINGLE_BLOCK
                                                 : tesseract::PSM_AUTO);
  api_->SetImage(read.px.data(), static_cast<int>(read.width), static_cast<int>(read.height),
                 static_cast<int>(read.channels), static_cast<int>(read.width * read.channels));
  api_->SetSourceResolution(
      std::max(kMinTessDpi, static_cast<int>(std::lround(kAssumedDpi * scale))));
  if (const int status = api_->Recognize(nullptr); status != 0) {
    api_->Clear();
    loaded_ = false;
    return std::unexpected(
        VisionFailure{"Tesseract recognition failed (status " + std::to_string(status) + ")"});
  }
  std::vector<Observation> lines;
  const std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  const double inv = 1.0 / scale;
  if (it) {
    bool line_starts = true;
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) line_starts = true;
      if (it->Empty(tesseract::RIL_WORD)) continue;
      const TessText word{it->GetUTF8Text(tesseract::RIL_WORD)};
      if (word.p == nullptr || word.p[0] == '\0') continue;
      if (line_starts || lines.empty()) {
        Observation line;
        line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
        line.box = scaled_box(tess_box(*it, tesseract::RIL_TEXTLINE), inv);
        lines.push_back(std::move(line));
        line_starts = false;
      }
      Observation& line = lines.back();
      if (!line.text.empty()) line.text += ' ';
      const size_t begin = line.text.size();
      line.text += word.p;
      line.words.push_back(
          {begin, line.text.size(), scaled_box(tess_box(*it, tesseract::RIL_WORD), inv)});
    } while (it->Next(tesseract::RIL_WORD));
  }
  api_->Clear();
  return lines;
}

}  // namespace velmora::ocrhelper
