// The CCITT fax decoder of /CCITTFaxDecode: Group 3 one-dimensional (Modified Huffman), Group 3
// two-dimensional (K > 0) and Group 4, with every parameter the PDF filter defines. It is pure
// (bytes and parameters in, a packed 1-bit bitmap out) and bounded by named limits; reading the
// parameters from a PDF dictionary and turning the bitmap into an image raster are left to the
// image codec step (codec_steps.h).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::pdf::images::ccitt {

// Widest row accepted, in pixels. 65,535 is the largest width a TIFF fax tag can state and far
// above any scanner (an A0 sheet at 600 dpi is 28,000 pixels wide); it also bounds the row buffers.
inline constexpr uint32_t kMaxFaxColumns = 65535;
// Most rows decoded in one call, whatever the stream or /Rows claims: one bit of Group 4 data can
// stand for a whole white row, so a small stream could otherwise ask for millions of rows.
inline constexpr uint32_t kMaxFaxRows = 65535;
// Largest bitmap, in bytes: 65,535 rows of 65,535 pixels, packed (8,192 bytes a row).
inline constexpr uint64_t kMaxFaxBitmapBytes = uint64_t{8192} * kMaxFaxRows;

// The decode parameters of the PDF filter, with the PDF defaults.
struct FaxParams {
  // < 0: Group 4; 0: Group 3 one-dimensional; > 0: Group 3 mixed one- and two-dimensional.
  int64_t k = 0;
  uint32_t columns = 1728;
  // Rows of the image; 0 when unknown. Only read when end_of_block is false.
  uint32_t rows = 0;
  // True: the bitmap has 1 for black pixels; false (the default): 0 for black.
  bool black_is_1 = false;
  // Every encoded row starts on a byte boundary (for K >= 0, the row's EOL ends on one). A
  // Group 3 stream whose first row has no EOL then only takes EOLs that start on the boundary:
  // padding followed by a make-up code of seven zeros would otherwise read as one.
  bool encoded_byte_align = false;
  // The data ends with an end-of-block pattern (EOFB or RTC) and /Rows is not read.
  bool end_of_block = true;
  // Every row starts with an EOL pattern (a row without one is damaged); EOLs are accepted
  // whether or not this is set.
  bool end_of_line = false;
  // Rows that fail to decode and are replaced by white rows before the decode fails; only with
  // end_of_line and k >= 0, where a damaged row can be skipped up to the next EOL.
  uint32_t damaged_rows_before_error = 0;
};

// Why decoding stopped.
enum class FaxEnd {
  kEndOfBlock,     // the EOFB (Group 4) or RTC (Group 3) pattern was read
  kRowCount,       // /Rows rows (end_of_block false) or the caller's row cap was reached
  kDataExhausted,  // the data ended cleanly between rows without an end-of-block pattern
  kBroken,         // the data broke off or went bad inside a row; `trouble` says where
};

// A decoded bitmap: `rows` rows of ceil(columns / 8) bytes, packed from the most significant bit,
// the pad bits of each row's last byte set as white pixels are. Black is 1 when black_is_1, else 0.
struct FaxBitmap {
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::string bits;
  FaxEnd end = FaxEnd::kEndOfBlock;
  // Rows replaced by white rows under damaged_rows_before_error.
  uint32_t damaged_rows = 0;
  // What broke the data, when end is kBroken; empty otherwise.
  std::string trouble;

  [[nodiscard]] size_t stride() const { return (size_t{columns} + 7) / 8; }
};

enum class FaxErrorKind {
  kBadParams,  // columns 0 or above kMaxFaxColumns, or max_rows 0 or above kMaxFaxRows
  kCorrupt,    // the data broke off or went bad before one whole row was decoded
  kDamaged,    // more damaged rows than damaged_rows_before_error allows
};

struct FaxError {
  FaxErrorKind kind;
  std::string message;
};

// Decodes up to max_rows rows (at most kMaxFaxRows). Never reads past data and never allocates
// more than max_rows rows; the work is linear in the input and the output. Data that breaks off
// or goes bad after at least one row gives the rows before it with end kBroken; before the first
// row it is kCorrupt. Group 3 uncompressed mode is not decoded (it reads as broken data).
[[nodiscard]] std::expected<FaxBitmap, FaxError> decode_fax(std::string_view data,
                                                            const FaxParams& params,
                                                            uint32_t max_rows = kMaxFaxRows);

}  // namespace velmora::pdf::images::ccitt
