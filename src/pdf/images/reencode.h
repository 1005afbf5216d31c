// Re-encoding of scrubbed images: a filled RasterImage becomes a new Flate image stream that
// carries none of the source's encoded bytes, filters or references to its old samples; plus the
// fully opaque soft mask that stands in for one that cannot be decoded. The caller stores the
// streams; nothing here changes the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/images/raster.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::images::codec {

// The raster's image data (height * stride bytes, nothing after the last row) compressed with
// flate_compress, under a dictionary chosen by the raster's kind: for kKeep the source's
// dictionary without its filter entries and without entries that reach the unscrubbed samples
// (/Alternates, /Thumb, /OPI, /Metadata, /PieceInfo); for kGray and kRgb8 a new DeviceGray or
// DeviceRGB dictionary that carries the source's /SMask, a stencil /Mask and /Interpolate. Ends
// with /Filter /FlateDecode and /Length. Never fails.
[[nodiscard]] Stream reencode_flate(const Document& doc, const RasterImage& raster,
                                    const Dictionary& source);

// True when some image stream of `doc` is coded with /JBIG2Decode (alone or at the end of its
// filter chain).
[[nodiscard]] bool has_jbig2_images(const Document& doc);

// Puts in place of every /JBIG2Decode image stream of `doc` its samples as decode_for_scrub reads
// them (jbig2dec's reading, the one the pixel scrub works on), re-encoded by reencode_flate; a
// stream that does not decode stays as it is. Returns how many streams were replaced. For a
// copy handed to a renderer whose JBIG2 reader draws the page otherwise (Poppler carries the runs
// of some MMR-coded regions down into the rows below), so that what is read off the page is what
// the scrub clears.
size_t jbig2_images_as_flate(Document& doc);

// A zlib stream (deflate level 6, 32 KiB window, memory level 8, no predictor) of `bytes`.
// Never fails short of memory exhaustion.
[[nodiscard]] std::string flate_compress(std::string_view bytes);

// The zlib stream flate_compress gives for `count` copies of `byte`, made without holding them:
// a black or opaque stand-in of up to 2^30 pixels costs a 64 KiB block, not a gigabyte. Empty
// when the encoder fails.
[[nodiscard]] std::string flate_compress_fill(unsigned char byte, uint64_t count);

// Copies into `out`, in this order, the source's /SMask, its /Mask when that is a stencil mask
// (a stream, or a reference to one: a colour-key array speaks of sample values the new samples
// no longer have) and /Interpolate, values unchanged (a reference stays the same reference).
void preserve_entries(const Document& doc, Dictionary& out, const Dictionary& source);

// Removes the entries through which a copy of an image would still reach other renderings of its
// old samples (/Alternates, /Thumb, /OPI, /Metadata, /PieceInfo, /DL).
void drop_old_sample_entries(Dictionary& dict);

// A fully opaque DeviceGray soft mask of the same /Width and /Height as `smask` (full keys,
// through deref, an integer or a real truncated toward zero), for a soft mask that cannot be
// decoded. nullopt when either side is missing, not a number, outside 1 to 2^20, or the area
// passes 2^30 bytes.
[[nodiscard]] std::optional<Stream> opaque_smask_like(const Document& doc, const Dictionary& smask);

}  // namespace velmora::pdf::images::codec
