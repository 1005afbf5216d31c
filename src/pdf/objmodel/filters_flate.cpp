// Deflate and Brotli: the piecewise InflateReader, the bounded Flate and Brotli stages, zlib encoding.
//
// Both decoders inflate into a small fixed buffer and append to the result only after checking the
// caller's limit, so a bomb costs at most limit bytes of memory and stops as soon as it passes the
// limit. Flate is lenient in the way PDF readers are (see InflateReader in filters.h).
#include "pdf/objmodel/filters.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora::pdf {
namespace {

// Working buffer of one inflate call; big enough that zlib's per-call overhead is negligible, small
// enough to live on the stack.
constexpr size_t kWorkBuffer = 16 * 1024;

// zlib counts input in uInt; larger inputs are fed in slices of this size.
constexpr size_t kMaxInputSlice = size_t{1} << 30;

// limit + 1 without wrapping: the most output a bounded stage ever asks for (one byte past the limit
// is enough to see that it was passed).
size_t limit_plus_one(size_t limit) {
  return limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
}

// A zlib header as RFC 1950 defines it: method 8, window at most 32 KiB, check bits valid, and no
// preset dictionary (PDF has no way to supply one).
bool is_zlib_header(std::string_view data) {
  if (data.size() < 2) return false;
  const auto cmf = static_cast<unsigned char>(data[0]);
  const auto flg = static_cast<unsigned char>(data[1]);
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7) return false;
  if ((flg & 0x20) != 0) return false;
  return ((cmf << 8) | flg) % 31 == 0;
}

std::string zlib_message(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return zs.msg;
  return fmt::format("zlib status {}", rc);
}

}  // namespace

struct InflateReader::State {
  std::string_view data;
  InflateMode mode = InflateMode::kAuto;
  z_stream zs{};
  bool live = false;      // zs initialised
  bool raw = false;       // reading raw deflate
  bool retried = false;   // the kAuto fallback to raw has been used
  bool done = false;
  bool complete = false;
  size_t fed = 0;         // bytes of data handed to zlib so far
  uint64_t total = 0;
  std::optional<FilterError> error;
  std::string stop_reason;  // set when the data went bad after some output

  ~State() { close(); }

  void close() {
    if (live) inflateEnd(&zs);
    live = false;
  }

  // (Re)starts the inflater from the first input byte.
  bool start(bool as_raw) {
    close();
    zs = z_stream{};
    raw = as_raw;
    fed = 0;
    if (inflateInit2(&zs, as_raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
      fail("flate: cannot initialise the inflater");
      return false;
    }
    live = true;
    return true;
  }

  void refill() {
    if (zs.avail_in != 0 || fed >= data.size()) return;
    const size_t slice = std::min(data.size() - fed, kMaxInputSlice);
    // zlib's API takes a non-const pointer but never writes through next_in.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    zs.avail_in = static_cast<uInt>(slice);
    fed += slice;
  }

  void finish(bool clean) {
    done = true;
    complete = clean;
    close();
  }

  void fail(std::string message) {
    done = true;
    complete = false;
    error = FilterError{FilterErrorKind::kCorrupt, std::move(message)};
    close();
  }

  // Handles a zlib status that is neither progress nor the stream's end. Returns true when reading
  // should go on (after a restart as raw deflate).
  bool on_failure(int rc, bool produced) {
    if (!produced && mode == InflateMode::kAuto && !raw && !retried) {
      retried = true;
      return start(true);
    }
    if (produced) {
      if (rc != Z_BUF_ERROR) stop_reason = fmt::format("flate: {}", zlib_message(zs, rc));
      finish(false);
    } else if (rc == Z_BUF_ERROR) {
      fail(raw ? "flate: raw deflate data ends before any output"
               : "flate: zlib data ends before any output");
    } else {
      fail(fmt::format("flate: {}", zlib_message(zs, rc)));
    }
    return false;
  }
};

InflateReader::InflateReader(std::string_view data, InflateMode mode) : state_(std::make_unique<State>()) {
  state_->data = data;
  state_->mode = mode;
  if (data.empty()) {
    state_->finish(false);
    return;
  }
  bool as_raw = mode == InflateMode::kRaw;
  if (mode == InflateMode::kAuto && !is_zlib_header(data)) {
    as_raw = true;
    state_->retried = true;  // the header already ruled zlib out
  }
  state_->start(as_raw);
}

InflateReader::~InflateReader() = default;
InflateReader::InflateReader(InflateReader&&) noexcept = default;
InflateReader& InflateReader::operator=(InflateReader&&) noexcept = default;

std::expected<std::string, FilterError> InflateReader::next(size_t chunk) {
  State& s = *state_;
  if (s.error) return std::unexpected(*s.error);
  if (s.done) return std::string();
  chunk = std::max<size_t>(chunk, 1);
  std::string out;
  std::array<Bytef, kWorkBuffer> buf;
  while (out.size() < chunk && !s.done) {
    s.refill();
    const size_t want = std::min(buf.size(), chunk - out.size());
    s.zs.next_out = buf.data();
    s.zs.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    const size_t got = want - s.zs.avail_out;
    out.append(reinterpret_cast<const char*>(buf.data()), got);
    s.total += got;
    if (rc == Z_STREAM_END) {
      s.finish(true);
    } else if (rc == Z_OK) {
      continue;
    } else if (!s.on_failure(rc, s.total > 0)) {
      break;
    }
  }
  if (s.error) return std::unexpected(*s.error);
  return out;
}

uint64_t InflateReader::total() const { return state_->total; }
bool InflateReader::done() const { return state_->done; }
bool InflateReader::complete() const { return state_->complete; }
bool InflateReader::raw_deflate() const { return state_->raw; }
const std::string& InflateReader::stop_reason() const { return state_->stop_reason; }

std::string flate_encode(std::string_view data, int level) {
  z_stream zs{};
  if (deflateInit(&zs, std::clamp(level, 0, 9)) != Z_OK) throw std::bad_alloc();
  std::string out;
  std::array<Bytef, kWorkBuffer> buf;
  size_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const size_t slice = std::min(data.size() - fed, kMaxInputSlice);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&zs, fed == data.size() ? Z_FINISH : Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      // Only a broken z_stream gets here; the inputs above cannot cause it.
      deflateEnd(&zs);
      throw std::logic_error(fmt::format("deflate failed with status {}", rc));
    }
  }
  deflateEnd(&zs);
  return out;
}

namespace detail {

FilterError limit_error(std::string_view filter, size_t output_limit) {
  return FilterError{FilterErrorKind::kLimitExceeded,
                     fmt::format("limit:filter-output: {} output passes {} bytes", filter, output_limit)};
}

StageResult inflate_bounded(std::string_view data, size_t output_limit) {
  InflateReader reader(data);
  DecodeResult result;
  const size_t cap = limit_plus_one(output_limit);
  while (true) {
    auto piece = reader.next(std::min(kWorkBuffer * 4, cap - result.bytes.size()));
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (piece->empty()) break;
    if (piece->size() > output_limit - result.bytes.size()) return std::unexpected(limit_error("flate", output_limit));
    result.bytes += *piece;
  }
  result.complete = reader.complete();
  return result;
}

StageResult brotli_bounded(std::string_view data, size_t output_limit) {
  using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  DecoderPtr dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) throw std::bad_alloc();
  const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
  size_t avail_in = data.size();
  DecodeResult result;
  std::array<uint8_t, kWorkBuffer> buf;
  while (true) {
    uint8_t* next_out = buf.data();
    size_t avail_out = buf.size();
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const size_t got = buf.size() - avail_out;
    if (got > output_limit - result.bytes.size()) return std::unexpected(limit_error("brotli", output_limit));
    result.bytes.append(reinterpret_cast<const char*>(buf.data()), got);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return result;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Every input byte was given at once, so needing more input means the data is truncated; an
    // error is corrupt data. Either way, output already produced is kept, as for Flate.
    if (!result.bytes.empty()) {
      result.complete = false;
      return result;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(FilterError{FilterErrorKind::kCorrupt, "brotli: data ends before any output"});
    return std::unexpected(FilterError{
        FilterErrorKind::kCorrupt,
        fmt::format("brotli: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())))});
  }
}

}  // namespace detail
}  // namespace velmora::pdf
