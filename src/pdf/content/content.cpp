// The hardened decode: lex first, so inline images are cut out byte for byte
// before any tokenizer sees them, then parse only the ordinary stretches
// between them. Operands are read as the object model's own lexer and value
// parser read them (content streams use the same grammar for numbers, names,
// strings, arrays and dictionaries): the common plain shapes straight from
// the bytes, everything else by those two; what is left over is an operator.
#include "pdf/content/content.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/parser.h"

namespace velmora::pdf {
namespace {

constexpr std::string_view kTruncatedImage =
    "truncated inline image (BI without a terminating EI); content stream cannot be parsed "
    "faithfully";

// Streams between inline images are parsed by the same procedure; the
// stretches hold no complete "BI" token, so one level is all that occurs.
// The bound only keeps a broken invariant from recursing without end.
constexpr int kMaxStretchDepth = 2;

std::atomic<uint64_t> g_dark_content_events{0};

// `base` is where the parsed stretch starts in the decoded stream.
PdfRsError decode_failure(const ObjError& e, size_t base) {
  return PdfRsError::surgery(
      fmt::format("content decode: {} (at byte {})", e.message, base + e.offset));
}

thread_local uint64_t t_ops_parsed = 0;

// The plain reading: the shapes nearly every content stream is made of (short
// numbers, names without #xx, strings without escapes, operators, and arrays
// of these), read straight from the bytes into what the lexer and the value
// parser would make of them. Anything else is left to those, from the same
// offset, so errors and odd shapes read exactly as they always did.
enum class Plain { kOperand, kOperator, kOther };

bool plain_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr std::array<double, 9> kPlainTens = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// A regular run at `pos` that reads "[-]digits" of at most 18 digits, or
// "[-]digits.digits" of at most 15 digits with at most 8 after the point,
// goes onto `into`; false for any other run. `end` is just past the number.
// The real is N / 10^k: the digits as an integer over a power of ten, both
// exact in a double, so the quotient is the decimal correctly rounded to a
// double. Rounding that to a float could only go wrong if the decimal lay
// within 2^-53 (relative) of a point halfway between two floats without being
// on it. A halfway point M / 2^e has at most 25 significant bits, so a
// decimal off it is off by at least 1 / (2^e 10^k), relatively at least
// 1 / (M 10^k) > 1 / (2^25 10^8) > 2^-53; one that is an integer is off by
// at least 10^-k, relatively at least 1 / N > 2^-53. So the float is the
// correctly rounded one the lexer's from_chars gives (with IEEE doubles in
// round-to-nearest, as this build has: no fast-math).
bool plain_number(std::string_view b, size_t pos, std::vector<Object>& into, size_t& end) {
  const bool negative = b[pos] == '-';
  uint64_t digits = 0;
  size_t count = 0;
  size_t after_point = 0;
  bool point = false;
  size_t i = negative ? pos + 1 : pos;
  for (; i < b.size(); ++i) {
    const char c = b[i];
    if (plain_digit(c)) {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      ++count;
      if (point) ++after_point;
      if (count > 18) return false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (count == 0 || (i < b.size() && is_regular(static_cast<unsigned char>(b[i])))) return false;
  end = i;
  if (!point) {
    const auto value = static_cast<int64_t>(digits);
    into.emplace_back(negative ? -value : value);
    return true;
  }
  if (count > 15 || after_point >= kPlainTens.size()) return false;
  const auto value = static_cast<float>(static_cast<double>(digits) / kPlainTens[after_point]);
  into.emplace_back(negative ? -value : value);
  return true;
}

// One operand at `pos` (a non-space byte) that is not a container: a
// number, a name, a literal or hex string. On kOperand it is on `into` and
// `end` is just past it; a regular run that is no number is an operator
// (`end` past it, nothing added) unless it is true, false or null.
Plain plain_token(std::string_view b, size_t pos, std::vector<Object>& into, size_t& end) {
  const char c = b[pos];
  if (is_regular(static_cast<unsigned char>(c))) {
    if ((plain_digit(c) || c == '-' || c == '.') && plain_number(b, pos, into, end)) {
      return Plain::kOperand;
    }
    end = regular_end_at(b, pos);
    const std::string_view t = b.substr(pos, end - pos);
    const bool numeric =
        std::ranges::all_of(t, [](char x) { return is_number_byte(static_cast<unsigned char>(x)); });
    if (numeric || token_equals(t, "true") || token_equals(t, "false") || token_equals(t, "null")) {
      return Plain::kOther;
    }
    return Plain::kOperator;
  }
  if (c == '/') {
    end = regular_end_at(b, pos + 1);
    const std::string_view name = b.substr(pos + 1, end - pos - 1);
    if (name.size() > limits::kMaxNameLength || name.find('#') != std::string_view::npos) {
      return Plain::kOther;
    }
    into.emplace_back(Name{std::string(name)});
    return Plain::kOperand;
  }
  if (c == '(') {
    const size_t stop = b.find_first_of("()\\\r", pos + 1);
    if (stop == std::string_view::npos || b[stop] != ')' ||
        stop - pos - 1 > limits::kMaxStringLength) {
      return Plain::kOther;
    }
    into.emplace_back(String{std::string(b.substr(pos + 1, stop - pos - 1)), false});
    end = stop + 1;
    return Plain::kOperand;
  }
  if (c == '<') {
    std::string bytes;
    int pending = -1;
    size_t i = pos + 1;
    for (; i < b.size() && b[i] != '>'; ++i) {
      if (is_whitespace(static_cast<unsigned char>(b[i]))) continue;
      const std::optional<int> v = hex_value(static_cast<unsigned char>(b[i]));
      if (!v) return Plain::kOther;
      if (pending < 0) {
        pending = *v;
      } else {
        bytes.push_back(static_cast<char>(pending * 16 + *v));
        pending = -1;
      }
    }
    if (i >= b.size()) return Plain::kOther;
    if (pending >= 0) bytes.push_back(static_cast<char>(pending * 16));
    if (bytes.size() > limits::kMaxStringLength) return Plain::kOther;
    into.emplace_back(String{std::move(bytes), true});
    end = i + 1;
    return Plain::kOperand;
  }
  return Plain::kOther;
}

// The most elements of an array operand copied out of the scratch list at their own size.
constexpr size_t kScratchCopyElements = 1024;

// The array whose "[" is at `pos`, onto `into` when each of its elements is
// a plain operand; `end` is just past its "]". The elements are gathered in
// `scratch`, which keeps its room from one array to the next, so that an
// array handed on is allocated once, at its own size (a long one is handed
// on as gathered).
bool plain_array(std::string_view b, size_t pos, std::vector<Object>& into, size_t& end,
                 Array& scratch) {
  Array& items = scratch;
  items.clear();
  size_t i = pos + 1;
  while (true) {
    i = skip_space_at(b, i);
    if (i >= b.size()) return false;
    if (b[i] == ']') break;
    if (items.size() >= limits::kMaxArrayElements) return false;
    size_t after = i;
    if (plain_token(b, i, items, after) != Plain::kOperand) return false;
    i = after;
  }
  // A long array is handed on as gathered: a copy of it would stand beside the scratch's room.
  if (items.size() > kScratchCopyElements) {
    into.emplace_back(std::move(items));
  } else {
    into.emplace_back(
        Array(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
  }
  items.clear();
  end = i + 1;
  return true;
}

// Reads operations until the data ends, `cap` operations are read or the
// sink asks to stop, handing each to `sink` (none: the operations are only
// counted). Operands left over
// at the end belong to no operator and are dropped, as every viewer drops
// them. Returns the number of operations read.
std::expected<uint64_t, ObjError> parse_ops(std::string_view bytes, uint64_t cap,
                                            const std::function<bool(ContentOp&&)>* sink) {
  Lexer lexer(bytes);
  const ParseOptions options{.allow_references = false};
  uint64_t read = 0;
  std::vector<Object> operands;
  Array array_scratch;
  // The operator ends an operation: counted, and handed on with its operands.
  // False when the sink asks to stop.
  auto take = [&](std::string_view op) {
    ++read;
    ++t_ops_parsed;
    if (sink != nullptr) {
      // The operands leave in a vector of their own size; `operands`
      // keeps its room for the next operation.
      std::vector<Object> taken(std::make_move_iterator(operands.begin()),
                                std::make_move_iterator(operands.end()));
      operands.clear();
      if (!(*sink)(ContentOp{std::string(op), std::move(taken)})) return false;
    }
    operands.clear();
    return true;
  };
  size_t pos = 0;
  while (read < cap) {
    pos = skip_space_at(bytes, pos);
    if (pos >= bytes.size()) return read;
    size_t end = pos;
    const Plain kind =
        bytes[pos] == '[' ? (plain_array(bytes, pos, operands, end, array_scratch) ? Plain::kOperand
                                                                                   : Plain::kOther)
                          : plain_token(bytes, pos, operands, end);
    if (kind == Plain::kOperand) {
      pos = end;
      continue;
    }
    if (kind == Plain::kOperator) {
      const std::string_view op = bytes.substr(pos, end - pos);
      pos = end;
      if (!take(op)) return read;
      continue;
    }
    // The lexer holds nothing but its position, so it reads on from here.
    lexer.set_pos(pos);
    auto tok = lexer.next();
    if (!tok) return std::unexpected(tok.error());
    pos = lexer.pos();
    switch (tok->kind) {
      case TokenKind::kEnd: return read;
      case TokenKind::kArrayClose:
      case TokenKind::kDictClose:
      case TokenKind::kBraceOpen:
      case TokenKind::kBraceClose:
        return std::unexpected(make_error(ObjErrorKind::kSyntax,
                                          fmt::format("unexpected '{}'", tok->text), tok->start));
      case TokenKind::kKeyword:
        if (tok->text == "true" || tok->text == "false" || tok->text == "null") break;
        if (!take(tok->text)) return read;
        continue;
      // Plain operands are what parse_value would make of them, built here
      // without its container machinery.
      case TokenKind::kInteger:
        operands.emplace_back(tok->integer);
        continue;
      case TokenKind::kReal:
        operands.emplace_back(tok->real);
        continue;
      case TokenKind::kName:
        operands.emplace_back(Name{std::move(tok->bytes)});
        continue;
      case TokenKind::kLiteralString:
        operands.emplace_back(String{std::move(tok->bytes), false});
        continue;
      case TokenKind::kHexString:
        operands.emplace_back(String{std::move(tok->bytes), true});
        continue;
      default: break;
    }
    auto value = parse_value(lexer, std::move(*tok), options);
    if (!value) return std::unexpected(value.error());
    operands.push_back(std::move(*value));
    pos = lexer.pos();
  }
  return read;
}

bool has_content(std::string_view b) {
  for (char c : b) {
    if (!is_whitespace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

void report_dark_stream(size_t length) {
  const uint64_t event = g_dark_content_events.fetch_add(1, std::memory_order_relaxed) + 1;
  // One write per line, so lines of concurrent decodes never interleave.
  std::string line = fmt::format(
      "[redact-engine-pdf] WARN dark-content-stream: {} bytes with content-operator tokens "
      "decoded to ZERO operations even after comment sanitization (event #{}); page content has "
      "gone dark \u2014 treat as a potential leak vector\n",
      length, event);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

class HardenedDecoder {
 public:
  HardenedDecoder(uint64_t max_ops, const ContentOpSink& sink) : max_ops_(max_ops), sink_(sink) {}

  // Decodes `bytes`, which start at offset `base` of the whole stream.
  std::expected<void, PdfRsError> decode(std::string_view bytes, size_t base, int depth) {
    LexOutcome lex = lex_content(bytes);
    if (lex.truncated) return std::unexpected(PdfRsError::surgery(std::string(kTruncatedImage)));
    if (lex.inline_images.empty()) return parse_plain(bytes, base, lex);
    if (depth >= kMaxStretchDepth) {
      return std::unexpected(PdfRsError::surgery("content decode: inline images inside a stretch"));
    }
    size_t previous_end = 0;
    for (const InlineImageSpan& image : lex.inline_images) {
      auto stretch = decode_stretch(bytes.substr(previous_end, image.start - previous_end),
                                    base + previous_end, depth);
      if (!stretch) return stretch;
      if (over_limit() || stopped_) return {};
      std::string raw(bytes.substr(image.start, image.end - image.start));
      deliver(ContentOp{"BI", {Object(String{std::move(raw), true})}});
      if (over_limit() || stopped_) return {};
      previous_end = image.end;
    }
    return decode_stretch(bytes.substr(previous_end), base + previous_end, depth);
  }

  [[nodiscard]] bool over_limit() const { return seen_ > max_ops_; }
  [[nodiscard]] uint64_t delivered() const { return seen_; }
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  // The operation one past the budget is handed on too, so that passing it
  // shows; nothing after it is read. False once the decode is to end.
  bool deliver(ContentOp&& op) {
    ++seen_;
    if (!sink_(std::move(op))) stopped_ = true;
    return !stopped_ && !over_limit();
  }

  std::expected<void, PdfRsError> decode_stretch(std::string_view stretch, size_t base, int depth) {
    if (!has_content(stretch)) return {};
    return decode(stretch, base, depth + 1);
  }

  // Room for one operation past the budget, so that passing it shows.
  [[nodiscard]] uint64_t cap() const {
    const uint64_t left = max_ops_ - std::min<uint64_t>(max_ops_, seen_);
    return left == UINT64_MAX ? left : left + 1;
  }

  std::expected<void, PdfRsError> parse_plain(std::string_view bytes, size_t base,
                                              const LexOutcome& lex) {
    const std::function<bool(ContentOp&&)> forward = [this](ContentOp&& op) {
      return deliver(std::move(op));
    };
    std::string_view chosen = bytes;
    if (lex.sanitized) {
      // Which reading wins is known only once both are read through, so
      // both are counted first and only the winner is handed on: nothing
      // is held meanwhile.
      auto first = parse_ops(bytes, cap(), nullptr);
      auto second = parse_ops(*lex.sanitized, cap(), nullptr);
      if (!first && !second) return std::unexpected(decode_failure(first.error(), base));
      if (!first || (second && *second > *first)) chosen = *lex.sanitized;
    }
    const uint64_t before = seen_;
    auto taken = parse_ops(chosen, cap(), &forward);
    if (!taken) return std::unexpected(decode_failure(taken.error(), base));
    if (seen_ == before && lex.draws) report_dark_stream(bytes.size());
    return {};
  }

  uint64_t max_ops_;
  const ContentOpSink& sink_;
  uint64_t seen_ = 0;
  bool stopped_ = false;
};

}  // namespace

namespace {

// Graphics states one stream may save without restoring them ("limit:graphics-state-depth"):
// every reader of content keeps one state per open q, so a stream of a few million q's alone
// would cost gigabytes in each of them. Real pages nest a few dozen deep; producers that never
// restore reach thousands. A stream past it is refused by every reader alike, as the decode
// stops there with this CONTENT_UNREADABLE refusal.
constexpr uint64_t kMaxSaveDepth = 65536;

PdfRsError save_depth_refusal() {
  return walk_refusal(fmt::format(
      "limit:graphics-state-depth: a content stream saves the graphics state more than {} levels deep "
      "without restoring it",
      kMaxSaveDepth));
}

}  // namespace

std::expected<StreamedOps, PdfRsError> for_each_content_op(std::string_view bytes,
                                                          uint64_t max_ops,
                                                          const ContentOpSink& sink) {
  // Every reader keeps one saved state per open q; a stream that only saves would make each of
  // them hold millions. The depth is followed here, once for all of them.
  uint64_t depth = 0;
  bool too_deep = false;
  const ContentOpSink guarded = [&](ContentOp&& op) {
    if (token_equals(op.op, "q")) {
      if (++depth > kMaxSaveDepth) {
        too_deep = true;
        return false;
      }
    } else if (token_equals(op.op, "Q") && depth > 0) {
      --depth;
    }
    return sink(std::move(op));
  };
  HardenedDecoder decoder(max_ops, guarded);
  auto done = decoder.decode(bytes, 0, 0);
  if (!done) return std::unexpected(std::move(done.error()));
  if (too_deep) return std::unexpected(save_depth_refusal());
  return StreamedOps{decoder.delivered(), decoder.over_limit(), decoder.stopped()};
}

std::expected<SaveBalance, PdfRsError> save_balance_of(std::string_view bytes, uint64_t max_ops) {
  // Bounded by the operator budget, so no overflow.
  int64_t depth = 0;
  int64_t lowest = 0;
  auto counted = for_each_content_op(bytes, max_ops, [&](ContentOp&& op) {
    if (token_equals(op.op, "q")) {
      ++depth;
    } else if (token_equals(op.op, "Q")) {
      --depth;
      lowest = std::min(lowest, depth);
    }
    return true;
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (counted->over_limit) return std::unexpected(operator_budget_refusal());
  return SaveBalance{static_cast<uint64_t>(-lowest), depth};
}

std::expected<BoundedOps, PdfRsError> decode_content_hardened(std::string_view bytes,
                                                              uint64_t max_ops) {
  BoundedOps out;
  const ContentOpSink keep = [&out](ContentOp&& op) {
    out.ops.push_back(std::move(op));
    return true;
  };
  auto streamed = for_each_content_op(bytes, max_ops, keep);
  if (!streamed) return std::unexpected(std::move(streamed.error()));
  out.over_limit = streamed->over_limit;
  return out;
}

std::expected<std::vector<ContentOp>, PdfRsError> decode_content_hardened(std::string_view bytes) {
  auto bounded = decode_content_hardened(bytes, kMaxWalkOps);
  if (!bounded) return std::unexpected(std::move(bounded.error()));
  if (bounded->over_limit) return std::unexpected(operator_budget_refusal());
  return std::move(bounded->ops);
}

uint64_t content_ops_parsed_on_thread() { return t_ops_parsed; }

uint64_t dark_content_events() { return g_dark_content_events.load(std::memory_order_relaxed); }

std::optional<std::array<double, 6>> read_matrix(std::span<const Object> operands) {
  if (operands.size() < 6) return std::nullopt;
  std::array<double, 6> m{};
  for (size_t i = 0; i < 6; ++i) {
    if (!operands[i].number(m[i])) return std::nullopt;
  }
  return m;
}

}  // namespace velmora::pdf
