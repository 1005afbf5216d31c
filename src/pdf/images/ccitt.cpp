// The fax decoder works on "changing elements": a row is the list of columns at which the colour
// switches, starting with white. One-dimensional rows are runs of alternating colour read through
// the Modified Huffman tables; two-dimensional rows are coded against the row above (the
// reference line) by pass, horizontal and vertical modes. The row is painted into the bitmap
// from its changes, and becomes the reference of the next row. The run tables are looked up by
// the next 13 bits, the longest code, so each code costs one table read.
#include "pdf/images/ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace velmora::pdf::images::ccitt {
namespace {

struct FaxCode {
  const char* bits;
  uint16_t run;
};

// Terminating (0 to 63) and make-up (64 to 1728) codes of white runs.
constexpr FaxCode kFaxWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// Terminating and make-up codes of black runs.
constexpr FaxCode kFaxBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of 1792 to 2560 shared by both colours; a run longer than 2560 repeats 2560.
constexpr FaxCode kFaxExtendedMakeupCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

constexpr int kFaxLookupBits = 13;   // the longest run code
constexpr uint32_t kFaxEolCode = 1;  // 000000000001
constexpr int kFaxEolBits = 12;
constexpr int kFaxEolZeros = 11;

struct FaxRunEntry {
  uint8_t length = 0;  // 0: no code starts with these bits
  uint16_t run = 0;
};
using FaxRunTable = std::array<FaxRunEntry, size_t{1} << kFaxLookupBits>;

void add_fax_codes(FaxRunTable& table, std::span<const FaxCode> codes) {
  for (const FaxCode& c : codes) {
    const size_t len = std::strlen(c.bits);
    size_t value = 0;
    for (size_t i = 0; i < len; ++i) value = value * 2 + (c.bits[i] == '1' ? 1 : 0);
    const size_t first = value << (kFaxLookupBits - len);
    const size_t count = size_t{1} << (kFaxLookupBits - len);
    for (size_t i = first; i < first + count; ++i) {
      table[i] = FaxRunEntry{static_cast<uint8_t>(len), c.run};
    }
  }
}

const FaxRunTable& fax_run_table(bool black) {
  static const FaxRunTable white = [] {
    FaxRunTable t{};
    add_fax_codes(t, kFaxWhiteCodes);
    add_fax_codes(t, kFaxExtendedMakeupCodes);
    return t;
  }();
  static const FaxRunTable black_table = [] {
    FaxRunTable t{};
    add_fax_codes(t, kFaxBlackCodes);
    add_fax_codes(t, kFaxExtendedMakeupCodes);
    return t;
  }();
  return black ? black_table : white;
}

// Bits of the input, most significant first; reads past the end see zeros, and past_end() tells
// the caller that a code used them.
class FaxBits {
 public:
  explicit FaxBits(std::string_view data) : data_(data), total_(uint64_t{data.size()} * 8) {}

  // The next k bits (k <= 24) as a number.
  [[nodiscard]] uint32_t peek(int k) const {
    const uint64_t byte = pos_ >> 3;
    uint64_t acc = 0;
    for (uint64_t i = 0; i < 5; ++i) {
      acc <<= 8;
      if (byte + i < data_.size()) acc |= static_cast<uint8_t>(data_[byte + i]);
    }
    const int shift = 40 - static_cast<int>(pos_ & 7) - k;
    return static_cast<uint32_t>((acc >> shift) & ((uint64_t{1} << k) - 1));
  }
  void skip(uint64_t k) { pos_ += k; }
  void align() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  [[nodiscard]] bool past_end() const { return pos_ > total_; }
  [[nodiscard]] uint64_t pos() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }

  // Zero bits from the current position, stopping at `cap` or at the end of the data.
  [[nodiscard]] uint64_t zeros_ahead(uint64_t cap) const {
    uint64_t p = pos_;
    while (p < total_ && p - pos_ < cap) {
      if ((p & 7) == 0 && p + 8 <= total_ && data_[p >> 3] == '\0') {
        p += 8;
        continue;
      }
      if (bit_at(p)) break;
      ++p;
    }
    return p - pos_;
  }
  // True when no 1 bit is left.
  [[nodiscard]] bool rest_is_zero() const {
    const uint64_t z = zeros_ahead(UINT64_MAX);
    return pos_ + z >= total_;
  }
  // Consumes fill zeros and an EOL when they come next; leaves the position alone otherwise.
  bool take_eol() {
    const uint64_t z = zeros_ahead(UINT64_MAX);
    if (z < kFaxEolZeros || pos_ + z >= total_) return false;
    pos_ += z + 1;
    return true;
  }
  // Moves to the start of the next EOL (its fill zeros included); false when there is none.
  bool seek_next_eol() {
    while (pos_ < total_) {
      const uint64_t z = zeros_ahead(UINT64_MAX);
      if (pos_ + z >= total_) break;
      if (z >= kFaxEolZeros) return true;
      pos_ += z + 1;
    }
    pos_ = total_;
    return false;
  }

 private:
  [[nodiscard]] bool bit_at(uint64_t p) const {
    return ((static_cast<uint8_t>(data_[p >> 3]) >> (7 - (p & 7))) & 1) != 0;
  }

  std::string_view data_;
  uint64_t total_;
  uint64_t pos_ = 0;
};

// One run of the given colour: make-up codes, then a terminating code. nullopt for a bad code,
// a code past the data, or a run that would pass `room` pixels.
std::optional<uint32_t> read_fax_run(FaxBits& in, bool black, uint32_t room) {
  const FaxRunTable& table = fax_run_table(black);
  uint64_t total = 0;
  while (true) {
    const FaxRunEntry e = table[in.peek(kFaxLookupBits)];
    if (e.length == 0) return std::nullopt;
    in.skip(e.length);
    if (in.past_end()) return std::nullopt;
    total += e.run;
    if (total > room) return std::nullopt;
    if (e.run < 64) return static_cast<uint32_t>(total);
  }
}

enum class FaxMode { kPass, kHorizontal, kVertical, kBad };

struct FaxModeRead {
  FaxMode mode = FaxMode::kBad;
  int offset = 0;  // vertical modes: a1 - b1
};

FaxModeRead read_fax_mode(FaxBits& in) {
  const uint32_t b = in.peek(7);
  auto take = [&](int bits, FaxMode m, int offset = 0) {
    in.skip(static_cast<uint64_t>(bits));
    return FaxModeRead{m, offset};
  };
  if (b & 0x40) return take(1, FaxMode::kVertical, 0);
  switch (b >> 4) {
    case 0b011:
      return take(3, FaxMode::kVertical, 1);
    case 0b010:
      return take(3, FaxMode::kVertical, -1);
    case 0b001:
      return take(3, FaxMode::kHorizontal);
    default:
      break;
  }
  if ((b >> 3) == 0b0001) return take(4, FaxMode::kPass);
  if ((b >> 1) == 0b000011) return take(6, FaxMode::kVertical, 2);
  if ((b >> 1) == 0b000010) return take(6, FaxMode::kVertical, -2);
  if (b == 0b0000011) return take(7, FaxMode::kVertical, 3);
  if (b == 0b0000010) return take(7, FaxMode::kVertical, -3);
  // 0000001xxx is the extension into uncompressed mode, 000000000001 an EOL inside a row: neither
  // is a row's content.
  return FaxModeRead{};
}

// The changes of a row that was decoded, the reference line of the next one: followed by three
// `columns` sentinels, so that b1 and b2 always exist.
struct FaxLine {
  std::vector<uint32_t> changes;

  void reset_white(uint32_t columns) { changes.assign(3, columns); }
  void seal(uint32_t columns) { changes.insert(changes.end(), 3, columns); }
};

// Reads one two-dimensional row against `ref` into `cur`. Returns what went wrong, or nullptr.
const char* decode_fax_row_2d(FaxBits& in, const FaxLine& ref, FaxLine& cur, uint32_t columns) {
  cur.changes.clear();
  int64_t a0 = -1;
  bool black = false;
  size_t idx = 0;  // the first reference change right of a0
  while (a0 < columns) {
    while (static_cast<int64_t>(ref.changes[idx]) <= a0) ++idx;
    const size_t b1i = idx + (((idx & 1) != 0) != black ? 1 : 0);
    const uint32_t b1 = ref.changes[b1i];
    const uint32_t b2 = ref.changes[b1i + 1];
    const FaxModeRead m = read_fax_mode(in);
    if (in.past_end()) return "data ends inside a row";
    const uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
    switch (m.mode) {
      case FaxMode::kPass:
        a0 = b2;
        break;
      case FaxMode::kHorizontal: {
        const auto r1 = read_fax_run(in, black, columns - start);
        if (!r1) return "bad run code";
        const auto r2 = read_fax_run(in, !black, columns - start - *r1);
        if (!r2) return "bad run code";
        cur.changes.push_back(start + *r1);
        cur.changes.push_back(start + *r1 + *r2);
        a0 = start + *r1 + *r2;
        break;
      }
      case FaxMode::kVertical: {
        const int64_t a1 = int64_t{b1} + m.offset;
        if (a1 < start || a1 > columns) return "vertical mode leaves the row";
        cur.changes.push_back(static_cast<uint32_t>(a1));
        a0 = a1;
        black = !black;
        break;
      }
      case FaxMode::kBad:
        return "bad mode code";
    }
    if (cur.changes.size() > size_t{columns} + 2) return "more colour changes than pixels";
  }
  cur.seal(columns);
  return nullptr;
}

// Reads one one-dimensional (Modified Huffman) row into `cur`.
const char* decode_fax_row_1d(FaxBits& in, FaxLine& cur, uint32_t columns) {
  cur.changes.clear();
  uint32_t a0 = 0;
  bool black = false;
  while (a0 < columns) {
    const auto run = read_fax_run(in, black, columns - a0);
    if (!run) return in.past_end() ? "data ends inside a row" : "bad run code";
    a0 += *run;
    cur.changes.push_back(a0);
    black = !black;
    // A row of zero-length runs past its first would never end; codes are at least two bits.
    if (cur.changes.size() > size_t{columns} + 2) return "more colour changes than pixels";
  }
  cur.seal(columns);
  return nullptr;
}

// Sets or clears the bits of pixels [from, to) of a packed row.
void paint_fax_bits(uint8_t* row, uint32_t from, uint32_t to, bool one) {
  while (from < to && (from & 7) != 0) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (from & 7));
    row[from >> 3] = one ? (row[from >> 3] | bit) : (row[from >> 3] & ~bit);
    ++from;
  }
  if (to - from >= 8) {
    const uint32_t whole = (to - from) / 8;
    std::memset(row + (from >> 3), one ? 0xFF : 0x00, whole);
    from += whole * 8;
  }
  while (from < to) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (from & 7));
    row[from >> 3] = one ? (row[from >> 3] | bit) : (row[from >> 3] & ~bit);
    ++from;
  }
}

class FaxDecoder {
 public:
  FaxDecoder(std::string_view data, const FaxParams& p, uint32_t row_limit)
      : in_(data), p_(p), row_limit_(row_limit) {
    out_.columns = p.columns;
    white_byte_ = p.black_is_1 ? 0x00 : 0xFF;
    ref_.reset_white(p.columns);
    eols_expected_ = p.end_of_line;
  }

  std::expected<FaxBitmap, FaxError> run() {
    while (out_.rows < row_limit_) {
      const std::optional<FaxEnd> end = p_.k < 0 ? next_row_g4() : next_row_g3();
      if (end) return finish(*end);
    }
    return finish(FaxEnd::kRowCount);
  }

 private:
  // Decodes one Group 4 row, or says why the data ends.
  std::optional<FaxEnd> next_row_g4() {
    // Encoders that align every row may still write the end mark right after the last one.
    if (in_.peek(kFaxEolBits) == kFaxEolCode) return FaxEnd::kEndOfBlock;
    if (p_.encoded_byte_align) in_.align();
    if (in_.rest_is_zero()) return FaxEnd::kDataExhausted;
    if (in_.peek(kFaxEolBits) == kFaxEolCode) return FaxEnd::kEndOfBlock;
    if (const char* why = decode_fax_row_2d(in_, ref_, cur_, p_.columns)) return broken(why);
    emit_row();
    return std::nullopt;
  }

  // Decodes one Group 3 row (with its EOL and, for K > 0, its tag bit), or says why it ends.
  std::optional<FaxEnd> next_row_g3() {
    // Byte-aligned rows without EOLs: a row's padding and a make-up code of seven zeros (the
    // first code of every blank row wider than 1792 pixels) read like an EOL, so such a stream
    // only takes an EOL that starts on the row's byte boundary. A stream whose first row has an
    // EOL has one on every row, its fill bits in front of it.
    if (p_.encoded_byte_align && !eols_expected_) in_.align();
    const bool eol = in_.take_eol();
    if (out_.rows == 0 && eol) eols_expected_ = true;
    if (eol) {
      const uint64_t after = in_.pos();
      if (p_.k > 0) in_.skip(1);
      if (in_.take_eol()) return FaxEnd::kEndOfBlock;  // RTC: EOLs back to back
      in_.seek(after);
    }
    if (in_.rest_is_zero()) return FaxEnd::kDataExhausted;
    if (!eol && p_.end_of_line) return damaged("row without its EOL");
    if (!eol && p_.encoded_byte_align) {
      in_.align();
      if (in_.rest_is_zero()) return FaxEnd::kDataExhausted;
    }
    bool one_d = true;
    if (p_.k > 0) {
      one_d = in_.peek(1) == 1;
      in_.skip(1);
    }
    const char* why = one_d ? decode_fax_row_1d(in_, cur_, p_.columns)
                            : decode_fax_row_2d(in_, ref_, cur_, p_.columns);
    if (why) return p_.end_of_line ? damaged(why) : broken(why);
    emit_row();
    return std::nullopt;
  }

  // A damaged row under /EndOfLine: a white row in its place and decoding picks up at the next
  // EOL, until more rows are damaged than /DamagedRowsBeforeError allows.
  std::optional<FaxEnd> damaged(const char* why) {
    if (out_.damaged_rows >= p_.damaged_rows_before_error) {
      damage_limit_ = true;
      return broken(why);
    }
    ++out_.damaged_rows;
    cur_.reset_white(p_.columns);
    emit_row();
    if (!in_.seek_next_eol()) return FaxEnd::kDataExhausted;
    return std::nullopt;
  }

  std::optional<FaxEnd> broken(const char* why) {
    out_.trouble = std::string(why) + " in row " + std::to_string(out_.rows);
    return FaxEnd::kBroken;
  }

  void emit_row() {
    const size_t stride = out_.stride();
    const size_t at = out_.bits.size();
    out_.bits.resize(at + stride, static_cast<char>(white_byte_));
    auto* row = reinterpret_cast<uint8_t*>(out_.bits.data() + at);
    const std::vector<uint32_t>& c = cur_.changes;
    const size_t n = c.size() - 3;  // without the sentinels
    for (size_t i = 0; i < n; i += 2) {
      const uint32_t to = i + 1 < n ? c[i + 1] : p_.columns;
      if (c[i] < to) paint_fax_bits(row, c[i], to, p_.black_is_1);
    }
    ++out_.rows;
    std::swap(ref_, cur_);
  }

  std::expected<FaxBitmap, FaxError> finish(FaxEnd end) {
    out_.end = end;
    if (end == FaxEnd::kBroken && out_.rows == 0) {
      return std::unexpected(
          FaxError{damage_limit_ ? FaxErrorKind::kDamaged : FaxErrorKind::kCorrupt, out_.trouble});
    }
    return std::move(out_);
  }

  FaxBits in_;
  const FaxParams& p_;
  uint32_t row_limit_;
  uint8_t white_byte_ = 0xFF;
  FaxLine ref_;
  FaxLine cur_;
  FaxBitmap out_;
  bool damage_limit_ = false;
  // Every row starts with an EOL: /EndOfLine says so, or the first row had one.
  bool eols_expected_ = false;
};

}  // namespace

std::expected<FaxBitmap, FaxError> decode_fax(std::string_view data, const FaxParams& params,
                                              uint32_t max_rows) {
  if (params.columns == 0 || params.columns > kMaxFaxColumns) {
    return std::unexpected(FaxError{
        FaxErrorKind::kBadParams, "limit:fax-columns: /Columns " + std::to_string(params.columns) +
                                      " outside 1 to " + std::to_string(kMaxFaxColumns)});
  }
  if (max_rows == 0 || max_rows > kMaxFaxRows) {
    return std::unexpected(FaxError{FaxErrorKind::kBadParams,
                                    "limit:fax-rows: " + std::to_string(max_rows) +
                                        " rows outside 1 to " + std::to_string(kMaxFaxRows)});
  }
  uint32_t row_limit = max_rows;
  if (!params.end_of_block && params.rows > 0) row_limit = std::min(row_limit, params.rows);
  return FaxDecoder(data, params, row_limit).run();
}

}  // namespace velmora::pdf::images::ccitt
