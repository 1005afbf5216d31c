// Writing operations back. Ordinary operands go through the object model's
// value writer, so strings, names and numbers are escaped and formatted the
// way the parser reads them; the encoder itself checks only what that
// writer cannot know is wrong in content (references, streams, operators
// that would read back as something else). Inline images never pass
// through a tokenizer: their bytes are copied as they were cut out.
#include "pdf/content/encode.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/writer.h"

namespace velmora::pdf {
namespace {

constexpr std::string_view kMovedImage =
    "inline image (BI) would not read back as written (its end moves in the rewritten content); "
    "page cannot be safely rewritten";

constexpr std::string_view kNotPreserved =
    "inline image (BI) was not preserved by the content parser (filtered/unsupported); page "
    "cannot be safely rewritten";

// Longest piece of a value quoted in an error message.
constexpr size_t kQuotedValue = 64;

PdfRsError encode_failure(std::string detail) {
  return PdfRsError::surgery(fmt::format("content encode: {}", detail));
}

std::string quoted(const Object& value) {
  if (value.is_stream()) return "a stream";
  std::string text;
  append_object(text, value);
  if (text.size() > kQuotedValue) {
    text.resize(kQuotedValue);
    text += "...";
  }
  return text;
}

bool reads_as_operator(std::string_view op) {
  if (op.empty() || op == "true" || op == "false" || op == "null") return false;
  if (!std::all_of(op.begin(), op.end(), [](char c) { return is_regular(static_cast<unsigned char>(c)); })) {
    return false;
  }
  auto token = classify_regular(op, 0);
  return token && token->kind == TokenKind::kKeyword;
}

// Content holds no references and no streams, and the parser refuses
// values nested deeper than its bound (the writer would write them as
// null). Walks with an explicit stack: operands may come from anywhere.
std::expected<void, PdfRsError> check_operand(const Object& operand) {
  // Nearly every operand is a number, name or string: nothing to walk.
  if (!operand.is_array() && !operand.is_dict()) {
    if (operand.is_ref() || operand.is_stream()) {
      return std::unexpected(
          encode_failure(fmt::format("operand {} cannot stand in content", quoted(operand))));
    }
    return {};
  }
  std::vector<std::pair<const Object*, size_t>> stack{{&operand, 0}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (value->is_ref() || value->is_stream()) {
      return std::unexpected(encode_failure(fmt::format("operand {} cannot stand in content", quoted(*value))));
    }
    if (!value->is_array() && !value->is_dict()) continue;
    if (depth >= limits::kMaxNestingDepth) {
      return std::unexpected(encode_failure(
          fmt::format("operand nested deeper than {} levels", limits::kMaxNestingDepth)));
    }
    if (const Array* a = value->as_array()) {
      for (const Object& e : *a) stack.emplace_back(&e, depth + 1);
    } else {
      for (const auto& entry : *value->as_dict()) stack.emplace_back(&entry.second, depth + 1);
    }
  }
  return {};
}

std::expected<void, PdfRsError> append_op(std::string& out, const ContentOp& op) {
  if (op.op == "BI") {
    return std::unexpected(encode_failure("an inline image (BI) outside the inline-image writer"));
  }
  if (!reads_as_operator(op.op)) {
    return std::unexpected(encode_failure(
        fmt::format("operator '{}' would not read back as an operator", op.op.substr(0, kQuotedValue))));
  }
  for (const Object& operand : op.operands) {
    auto ok = check_operand(operand);
    if (!ok) return ok;
    append_object(out, operand);
    out.push_back(' ');
  }
  out += op.op;
  out.push_back('\n');
  return {};
}

PdfRsError unsupported(const Object& value) {
  return PdfRsError::surgery(
      fmt::format("unsupported object in inline image dict: {}", quoted(value)));
}

std::expected<void, PdfRsError> write_bi_value(std::string& out, const Object& value, size_t depth) {
  switch (value.kind()) {
    case ObjectKind::kNull: out += "null"; return {};
    case ObjectKind::kBoolean: out += *value.as_bool() ? "true" : "false"; return {};
    case ObjectKind::kInteger: out += fmt::format("{}", *value.as_int()); return {};
    case ObjectKind::kReal: out += format_real(*value.as_real()); return {};
    case ObjectKind::kName: write_bi_name(out, value.as_name()->bytes); return {};
    case ObjectKind::kString:
    case ObjectKind::kStream:
    case ObjectKind::kReference: return std::unexpected(unsupported(value));
    case ObjectKind::kArray:
    case ObjectKind::kDictionary: break;
  }
  if (depth >= limits::kMaxNestingDepth) {
    return std::unexpected(PdfRsError::surgery(fmt::format(
        "unsupported object in inline image dict: a value nested deeper than {} levels",
        limits::kMaxNestingDepth)));
  }
  if (const Array* a = value.as_array()) {
    out.push_back('[');
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out.push_back(' ');
      auto ok = write_bi_value(out, (*a)[i], depth + 1);
      if (!ok) return ok;
    }
    out.push_back(']');
    return {};
  }
  out += "<<";
  for (const auto& [key, entry] : *value.as_dict()) {
    out.push_back(' ');
    write_bi_name(out, key);
    out.push_back(' ');
    auto ok = write_bi_value(out, entry, depth + 1);
    if (!ok) return ok;
  }
  out += " >>";
  return {};
}

// An inline image carried as a stream: its header entries (never /Length,
// which inline images do not use), "ID", the data unchanged, "EI".
std::expected<void, PdfRsError> write_bi_stream(std::string& out, const Stream& image) {
  out += "BI";
  for (const auto& [key, value] : image.dict) {
    if (key == "Length") continue;
    out.push_back(' ');
    write_bi_name(out, key);
    out.push_back(' ');
    auto ok = write_bi_object(out, value);
    if (!ok) return ok;
  }
  out += " ID\n";
  out += image.data;
  out += "\nEI\n";
  return {};
}

std::expected<void, PdfRsError> write_inline_image(std::string& out, const ContentOp& op) {
  if (op.operands.size() == 1) {
    const Object& carried = op.operands.front();
    if (const String* raw = carried.as_string(); raw != nullptr && raw->bytes.starts_with("BI")) {
      out += raw->bytes;
      out.push_back('\n');
      return {};
    }
    if (const Stream* image = carried.as_stream()) return write_bi_stream(out, *image);
  }
  return std::unexpected(PdfRsError::surgery(std::string(kNotPreserved)));
}

}  // namespace

void write_bi_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEscaped = " \t\n\r\f()<>[]{}/%#";
  out.push_back('/');
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x21 && c <= 0x7E && kEscaped.find(ch) == std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('#');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

std::expected<void, PdfRsError> write_bi_object(std::string& out, const Object& value) {
  return write_bi_value(out, value, 0);
}

std::expected<std::string, PdfRsError> encode_ops(std::span<const ContentOp> ops) {
  std::string out;
  for (const ContentOp& op : ops) {
    auto ok = append_op(out, op);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

namespace {

// Writes one run of ordinary operations and its LF; nothing when it is empty.
std::expected<void, PdfRsError> append_run(std::string& out, std::span<const ContentOp> run) {
  if (run.empty()) return {};
  for (const ContentOp& op : run) {
    auto ok = append_op(out, op);
    if (!ok) return ok;
  }
  out.push_back('\n');
  return {};
}

}  // namespace

std::expected<void, PdfRsError> flush_run(std::string& out, std::vector<ContentOp>& run) {
  auto done = append_run(out, run);
  if (done) run.clear();
  return done;
}

std::expected<std::string, PdfRsError> encode_ops_bi_safe(std::span<const ContentOp> ops) {
  const bool has_image =
      std::any_of(ops.begin(), ops.end(), [](const ContentOp& op) { return op.op == "BI"; });
  if (!has_image) return encode_ops(ops);
  // Runs are written straight from the input, which is never copied or changed.
  std::string out;
  std::vector<InlineImageSpan> written_at;
  size_t run_start = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].op != "BI") continue;
    auto flushed = append_run(out, ops.subspan(run_start, i - run_start));
    if (!flushed) return std::unexpected(std::move(flushed.error()));
    const size_t start = out.size();
    auto written = write_inline_image(out, ops[i]);
    if (!written) return std::unexpected(std::move(written.error()));
    written_at.push_back({start, out.size() - 1});  // the image's own bytes, without its LF
    run_start = i + 1;
  }
  auto flushed = append_run(out, ops.subspan(run_start));
  if (!flushed) return std::unexpected(std::move(flushed.error()));
  // An image's end is found from its header's /L or size before any scan
  // for "EI", and those can reach past its bytes into what now follows it
  // (different neighbours, different spacing), or an image rebuilt from a
  // stream can hold "EI" in its data. Every reader of the result would then
  // take other bytes for image data than were written, so the result is
  // refused unless it lexes back to exactly the images written.
  const LexOutcome back = lex_content(out);
  if (back.truncated || back.inline_images != written_at) {
    return std::unexpected(PdfRsError::surgery(std::string(kMovedImage)));
  }
  return out;
}

}  // namespace velmora::pdf
