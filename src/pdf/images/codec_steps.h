// The image codec steps of sample decoding: JPEG (/DCTDecode) through libjpeg, CCITT fax
// (/CCITTFaxDecode) through the project's own fax decoder (ccitt.h) and JBIG2 (/JBIG2Decode)
// through jbig2dec. Each runs the transport filters in front of the codec, checks the sizes
// before any pixel buffer is allocated, decodes and lays the result out as a RasterImage. Which
// step runs, and the chain rules, are decode_for_scrub's (codec.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pdf/images/raster.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::images::codec {

// The JPEG raster (W * H * max(components, 3)) decode_dct accepts: 1 GiB, checked from the frame
// header before the decoder runs.
inline constexpr uint64_t kMaxJpegRasterBytes = uint64_t{1} << 30;
// The decoder's output and its working memory together stay under 512 MiB: the output may take
// all of it, and the decoder's own allocation limit is what the output leaves.
inline constexpr uint64_t kMaxJpegDecodeBytes = uint64_t{1} << 29;
// Widest and tallest CCITT image ("CCITT dims exceed MAX_CCITT_DIM"): the fax decoder's own
// bound on a row and on the rows of one call.
inline constexpr uint64_t kMaxCcittSide = 65535;
// The JBIG2 page buffer (ceil(W / 8) * H) decode_jbig2 accepts: 1 GiB.
inline constexpr uint64_t kMaxJbig2RasterBytes = uint64_t{1} << 30;

// A /DCTDecode image: Gray(8) for grey output, Rgb8 for any other (YCbCr and RGB as the decoder
// gives them, CMYK and YCCK through the inverted Adobe CMYK to RGB step); fill black, or white
// with white_fill. /ColorSpace and /Decode are not read. `transport` are the filter names in
// front of the codec. Fails with "jpeg frame header unreadable", "jpeg dims disagree with
// dict", "jpeg raster too large", "jpeg decode failed" or a transport error.
[[nodiscard]] std::expected<RasterImage, ImageError> decode_dct(
    const Document& doc, const Stream& image, uint64_t width, uint64_t height,
    std::span<const std::string> transport, bool white_fill);

// A /CCITTFaxDecode image at `codec_position` in the chain, with every parameter of the PDF
// filter. Gray(1) with BlackIs1 and /Decode applied (0 shows black) and fill black, or white with
// white_fill; a stencil mask stays a stencil (Keep, /Decode left to the dictionary) whose fill is
// the value that leaves the pixel unpainted, so a scrubbed signature is cut out of the mask rather
// than painted over what lies under it. Fails with "CCITT Columns disagree with dict width",
// "CCITT dims exceed MAX_CCITT_DIM", "CCITT decode failed", a transport error or an error of
// fill_samples.
[[nodiscard]] std::expected<RasterImage, ImageError> decode_ccitt(
    const Document& doc, const Stream& image, uint64_t width, uint64_t height,
    std::span<const std::string> transport, size_t codec_position, bool white_fill);

// A /JBIG2Decode image with its /JBIG2Globals: Keep, one 1-bit component, 0 for black as JBIG2
// data in PDF reads, the image's dictionary describing it. Fails with "JBIG2 parse failed",
// "JBIG2 dims disagree with dict", "colorspace missing", "JBIG2 non-gray colorspace", "raster too
// large", "JBIG2 decode failed", a transport error or an error of parse_colorspace or
// fill_samples. A broken globals stream is dropped without a message.
[[nodiscard]] std::expected<RasterImage, ImageError> decode_jbig2(
    const Document& doc, const Stream& image, uint64_t width, uint64_t height,
    std::span<const std::string> transport, bool white_fill);

}  // namespace velmora::pdf::images::codec
