// Fuzz harness for the fax decoder of /CCITTFaxDecode.
//
// The first four bytes choose the parameters, the rest is the encoded data:
//   byte 0: bits 0-1 the coding (Group 4, Group 3 1-D, Group 3 2-D, Group 3 1-D), bit 2 BlackIs1,
//           bit 3 EncodedByteAlign, bit 4 EndOfBlock false, bit 5 EndOfLine;
//   byte 1: bits 0-2 DamagedRowsBeforeError, bits 3-7 /Rows in steps of 8;
//   bytes 2-3: /Columns - 1, little-endian, below 4096.
// Rows are capped at 512 so one-bit white rows stay cheap. A bitmap whose size disagrees with its
// rows, more rows than the cap, or an error without a message is a bug and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/images/ccitt.h"

namespace {

constexpr uint32_t kFuzzMaxRows = 512;
constexpr uint32_t kFuzzMaxColumns = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::pdf::images::ccitt::FaxParams;
  if (size < 4) return 0;
  static constexpr int64_t kCodings[] = {-1, 0, 4, 0};
  FaxParams p;
  p.k = kCodings[data[0] & 3];
  p.black_is_1 = (data[0] & 4) != 0;
  p.encoded_byte_align = (data[0] & 8) != 0;
  p.end_of_block = (data[0] & 16) == 0;
  p.end_of_line = (data[0] & 32) != 0;
  p.damaged_rows_before_error = data[1] & 7;
  p.rows = static_cast<uint32_t>(data[1] >> 3) * 8;
  p.columns = 1 + (uint32_t{data[2]} | uint32_t{data[3]} << 8) % kFuzzMaxColumns;
  const std::string_view payload(reinterpret_cast<const char*>(data + 4), size - 4);

  auto out = velmora::pdf::images::ccitt::decode_fax(payload, p, kFuzzMaxRows);
  if (out) {
    if (out->rows > kFuzzMaxRows) std::abort();
    if (out->bits.size() != size_t{out->rows} * out->stride()) std::abort();
    if (out->columns != p.columns) std::abort();
  } else if (out.error().message.empty()) {
    std::abort();
  }
  return 0;
}
