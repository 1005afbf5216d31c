// One Tesseract engine for the whole process, loaded once with the English LSTM model, and one
// reading of a picture: its text lines, each with a confidence and the boxes of its words.
// Leaves retries, scoring and orientation to the callers.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture_ops.h"

namespace tesseract {
class TessBaseAPI;
}

namespace velmora::ocrhelper {

// A recognizer failure, carried as its printed text.
struct VisionFailure {
  std::string description;
};

// The two passes: `kAccurate` reads the picture as given, with Tesseract's page layout analysis;
// `kFast` reads a copy whose longer side is at most kFastPassMaxDim as a single block of text, in
// the orientation it is given (see tess_reader.cpp).
enum class ReadLevel { kAccurate, kFast };
inline constexpr uint32_t kFastPassMaxDim = 1400;

[[nodiscard]] std::string_view level_name(ReadLevel level);

// A recognizer word: its byte range in the line text and its box.
struct WordSpan {
  size_t begin = 0;
  size_t end = 0;
  PixelBox box;
};

// One text line as read: its words joined by single spaces, the line's confidence (0 to 1), its
// box and its words' boxes, all in pixels of the picture read (origin top-left).
struct Observation {
  std::string text;
  float confidence = 0;
  PixelBox box;
  std::vector<WordSpan> words;

  // The box of the recognizer word that holds the byte range; nothing when none does.
  [[nodiscard]] std::optional<PixelBox> box_for_range(size_t begin, size_t end) const;
};

class TessReader {
 public:
  TessReader();
  ~TessReader();
  TessReader(const TessReader&) = delete;
  TessReader& operator=(const TessReader&) = delete;

  // Loads the English model (again, after a failure); the failure's text when it cannot.
  [[nodiscard]] std::expected<void, VisionFailure> init();

  // Releases the engine and its model (a later reading loads them again). Tesseract keeps the
  // model's word graphs in a process-wide cache that is torn down with the other statics and
  // frees only graphs no engine still holds, so the engine must go before the program returns.
  void end();

  // One reading of the picture; a failed recognition drops the engine so the next reading loads
  // it afresh.
  [[nodiscard]] std::expected<std::vector<Observation>, VisionFailure> read_once(const Picture& pic,
                                                                                 ReadLevel level);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  bool loaded_ = false;
};

}  // namespace velmora::ocrhelper
