// Stream filter decoders (Flate, LZW, ASCII85, ASCIIHex, RunLength, Brotli, with PNG/TIFF predictors),
// each bounded by a caller-given output limit, plus zlib encoding and a piecewise inflate reader.
// Resolving /Filter and /DecodeParms into a chain, tallies and document logic are left to the document layer.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::pdf {

enum class FilterErrorKind {
  kCorrupt,        // input bytes are not valid for the filter
  kLimitExceeded,  // decoded output would pass the caller's limit
  kUnsupported,    // filter name unknown, or parameters out of range
};

struct FilterError {
  FilterErrorKind kind;
  std::string message;
};

enum class FilterId {
  kFlate,
  kLzw,
  kAscii85,
  kAsciiHex,
  kRunLength,
  kBrotli,
  kDct,
  kJpx,
  kJbig2,
  kCcittFax,
  kCrypt,
  kUnknown
};

// Full names and the inline-image abbreviations (Fl, LZW, A85, AHx, RL, DCT, CCF); "BrotliDecode" too.
// Comparison is byte for byte and case-sensitive. Never fails: unknown names give kUnknown.
[[nodiscard]] FilterId filter_from_name(std::string_view name);

// Canonical full name, e.g. "FlateDecode"; kUnknown gives "" (there is no name to give back).
[[nodiscard]] std::string_view filter_name(FilterId id);

// DCT, JPX, JBIG2, CCITT: image codecs that the stream layer passes through undecoded.
[[nodiscard]] bool is_image_codec(FilterId id);

// Parameters from /DecodeParms; defaults as the PDF format defines them.
struct DecodeParms {
  int64_t predictor = 1;
  int64_t colors = 1;
  int64_t bits_per_component = 8;
  int64_t columns = 1;
  int64_t early_change = 1;  // LZW only
};

// Decodes one filter stage. Output larger than output_limit bytes fails with kLimitExceeded; decoding
// stops as soon as the limit is passed and never allocates past it. Image codecs and kCrypt are not
// decoded here (kUnsupported); the caller passes them through.
//
// Flate is tolerant the way PDF readers are: a truncated stream, a bad Adler-32 or garbage after some
// valid output returns the bytes inflated so far; kCorrupt only when nothing at all inflated (an
// empty input decodes to nothing). Callers that must know whether the input ended cleanly use
// decode_filter_ex.
//
// parms matter to Flate and LZW only. A /Predictor other than 1, 2 or 10..15, /Colors outside 1..32,
// /BitsPerComponent other than 1, 2, 4, 8, 16, /Columns below 1, a row too large to address, or an
// /EarlyChange other than 0 or 1 is kUnsupported, checked before any decoding; a PNG row whose
// filter type is above 4 is read as unfiltered (type 0), as viewers read it.
[[nodiscard]] std::expected<std::string, FilterError> decode_filter(FilterId id, std::string_view data,
                                                                    const DecodeParms& parms,
                                                                    size_t output_limit);

// The result of decode_filter_ex: the bytes, and whether the input was consumed cleanly.
struct DecodeResult {
  std::string bytes;
  // False when the decoder recovered: a Flate or Brotli stream that was truncated, failed its
  // checksum or went bad after producing output (an empty Flate stream too); an LZW stream without
  // its end-of-data code; an ASCII85, ASCIIHex or RunLength stream without its end marker, or a
  // RunLength run cut short. The bytes are what a lenient reader shows; whether that is acceptable
  // is the caller's decision.
  bool complete = true;
};

// Same decoding and errors as decode_filter, with the completeness flag.
[[nodiscard]] std::expected<DecodeResult, FilterError> decode_filter_ex(FilterId id, std::string_view data,
                                                                        const DecodeParms& parms,
                                                                        size_t output_limit);

// Applies a /Predictor (1 none, 2 TIFF, 10..15 PNG) to already-decompressed bytes. Exposed for callers
// that decompress themselves (e.g. with InflateReader). Output is bounded by output_limit.
[[nodiscard]] std::expected<std::string, FilterError> apply_predictor(std::string_view data,
                                                                      const DecodeParms& parms,
                                                                      size_t output_limit);

// zlib deflate (with zlib header and Adler-32), used by the writer and by stream construction.
// level is clamped to 0..9. Never fails short of memory exhaustion.
[[nodiscard]] std::string flate_encode(std::string_view data, int level = 6);

// How InflateReader reads its input.
enum class InflateMode {
  kAuto,  // zlib; raw deflate when the header is not a zlib header or the zlib read fails at once
  kZlib,  // zlib only (two-byte header, deflate body, Adler-32)
  kRaw,   // raw deflate only (no header, no checksum)
};

// Reads a zlib stream (or, in kAuto mode, when the two header bytes are not a valid zlib header or
// the zlib read fails before producing anything, a raw deflate stream) in pieces, so a caller can count or scan inflated bytes without keeping them.
//
//   InflateReader r(data);            // kAuto; borrows data: it must outlive the reader
//   while (true) {
//     auto piece = r.next(64 * 1024);  // up to 64 KiB of fresh output
//     if (!piece) { ... piece.error() ... break; }
//     if (piece->empty()) break;       // the end (clean, or a tolerated truncation: see complete())
//     ...
//   }
//
// next() never returns more than `chunk` bytes (chunk 0 is treated as 1). Once the stream ends it keeps
// returning empty strings. If the input breaks off or goes bad after some output was produced, the
// reader ends as if the stream had ended, with complete() false; if it goes bad before any output, next()
// returns kCorrupt (and the same error on every later call). Empty input ends at once, incomplete.
// Bytes after the end of the deflate stream are ignored.
class InflateReader {
 public:
  explicit InflateReader(std::string_view data, InflateMode mode = InflateMode::kAuto);
  // The reader borrows its input; a temporary string would dangle.
  template <typename S>
    requires std::same_as<S, std::string>
  explicit InflateReader(S&& data, InflateMode mode = InflateMode::kAuto) = delete;
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;
  // A moved-from reader may only be destroyed or assigned to.
  InflateReader(InflateReader&&) noexcept;
  InflateReader& operator=(InflateReader&&) noexcept;

  // The next piece of inflated output, at most chunk bytes; empty at the end.
  [[nodiscard]] std::expected<std::string, FilterError> next(size_t chunk);

  // Total inflated bytes handed out by next() so far.
  [[nodiscard]] uint64_t total() const;
  // True once next() has returned the empty end-of-stream piece (or an error).
  [[nodiscard]] bool done() const;
  // True when the stream reached its deflate end marker and checksum; meaningful once done().
  [[nodiscard]] bool complete() const;
  // True when the data was read as raw deflate because the zlib header was not valid.
  [[nodiscard]] bool raw_deflate() const;
  // Why a stream that produced output ended incomplete: the inflater's message when its data went
  // bad ("flate: invalid block type"), empty when the input merely ran out before the end marker
  // (or the stream is not done, or ended cleanly).
  [[nodiscard]] const std::string& stop_reason() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The single-stage decoders behind decode_filter_ex, one per filter, split over filters_*.cpp.
// Internal: callers use decode_filter / decode_filter_ex, which check parameters and predictors.
namespace detail {
using StageResult = std::expected<DecodeResult, FilterError>;
[[nodiscard]] StageResult inflate_bounded(std::string_view data, size_t output_limit);
[[nodiscard]] StageResult brotli_bounded(std::string_view data, size_t output_limit);
[[nodiscard]] StageResult lzw_bounded(std::string_view data, bool early_change, size_t output_limit);
[[nodiscard]] StageResult ascii85_bounded(std::string_view data, size_t output_limit);
[[nodiscard]] StageResult ascii_hex_bounded(std::string_view data, size_t output_limit);
[[nodiscard]] StageResult run_length_bounded(std::string_view data, size_t output_limit);
// The kLimitExceeded error for a filter, with one message shape everywhere:
// "limit:filter-output: <filter> output passes <limit> bytes".
[[nodiscard]] FilterError limit_error(std::string_view filter, size_t output_limit);
}  // namespace detail

}  // namespace velmora::pdf
