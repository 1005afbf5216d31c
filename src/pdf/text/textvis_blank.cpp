// The byte road of text blanking. A page's content streams are decoded one by
// one and cut into tokens; the tokens are proven to be the page's operations
// (same joined bytes, same operators in the same order) and each stream to be
// referenced once only, so overwriting bytes inside one stream changes this
// page and nothing else. Overwrites never change a stream's length or token
// structure: a literal string's escapes, unescaped parentheses and
// backslashes are never written over, and hexadecimal strings are changed
// digit pair by digit pair on byte boundaries.
#include "pdf/text/textvis_blank.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pdf/content/content.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/detail/textvis_blank_util.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::textvis {
namespace {

bool is_ws(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_delim(unsigned char c) {
  return is_ws(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' ||
         c == '[' || c == ']' || c == '{' || c == '}';
}

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::unexpected<std::string_view> fail(std::string_view word) { return std::unexpected(word); }

// ---- tokenizer ----

// End of the literal string opening at `i`, or nothing when it never closes.
std::optional<size_t> literal_end(std::string_view b, size_t i) {
  size_t depth = 1;
  for (size_t j = i + 1; j < b.size(); ++j) {
    const char c = b[j];
    if (c == '\\') {
      ++j;  // the escaped byte never opens or closes anything
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return j + 1;
    }
  }
  return std::nullopt;
}

// End of the hexadecimal string opening at `i`, or nothing for a byte that
// is neither a digit nor white space, or a missing ">".
std::optional<size_t> hex_end(std::string_view b, size_t i) {
  for (size_t j = i + 1; j < b.size(); ++j) {
    const auto c = static_cast<unsigned char>(b[j]);
    if (c == '>') return j + 1;
    if (!is_hex_digit(c) && !is_ws(c)) return std::nullopt;
  }
  return std::nullopt;
}

bool is_number_text(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The kind of a regular token, or nothing for the inline-image keywords.
std::optional<TokenKind> regular_kind(std::string_view t) {
  if (is_number_text(t)) return TokenKind::Other;
  if (t == "ID" || t == "BI" || t == "EI") return std::nullopt;
  if (t == "true" || t == "null" || t == "false") return TokenKind::Other;
  return TokenKind::Operator;
}

size_t run_end(std::string_view b, size_t j) {
  while (j < b.size() && !is_delim(static_cast<unsigned char>(b[j]))) ++j;
  return j;
}

// ---- page parts ----

// Whether `data` followed by LF is what the joined content holds at `*at`;
// moves `*at` past it when so.
bool joins_at(std::string_view joined, size_t& at, std::string_view data) {
  if (joined.size() - at < data.size() + 1) return false;
  if (joined.compare(at, data.size(), data) != 0 || joined[at + data.size()] != '\n') return false;
  at += data.size() + 1;
  return true;
}

uint64_t operator_count(const std::vector<ContentToken>& tokens) {
  return static_cast<uint64_t>(
      std::count_if(tokens.begin(), tokens.end(),
                    [](const ContentToken& t) { return t.kind == TokenKind::Operator; }));
}

bool operators_match(const std::vector<Part>& parts, const std::vector<ContentOp>& ops) {
  size_t k = 0;
  for (const Part& part : parts) {
    for (const ContentToken& t : part.tokens) {
      if (t.kind != TokenKind::Operator) continue;
      const std::string_view text = std::string_view(part.bytes).substr(t.start, t.end - t.start);
      if (k >= ops.size() || ops[k].op != text) return false;
      ++k;
    }
  }
  return true;
}

// How often each id of `ids` is the target of a reference anywhere in the
// object table or the trailer. An explicit stack: values nest as deep as the
// file says.
std::map<ObjectId, uint64_t> reference_tally(const Document& doc, const std::set<ObjectId>& ids) {
  std::map<ObjectId, uint64_t> tally;
  std::vector<const Object*> stack;
  auto push_dict = [&stack](const Dictionary& d) {
    for (const auto& entry : d.entries()) stack.push_back(&entry.second);
  };
  for (const auto& object : doc.objects) stack.push_back(&object.second);
  push_dict(doc.trailer);
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (const ObjectId* ref = o->as_ref()) {
      if (ids.contains(*ref)) ++tally[*ref];
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) stack.push_back(&e);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      push_dict(*d);
    }
  }
  return tally;
}

bool referenced_once(const Document& doc, const std::vector<Part>& parts) {
  std::set<ObjectId> ids;
  for (const Part& part : parts) ids.insert(part.id);
  const auto tally = reference_tally(doc, ids);
  return std::all_of(ids.begin(), ids.end(), [&tally](const ObjectId& id) {
    auto it = tally.find(id);
    return it != tally.end() && it->second == 1;
  });
}

// ---- byte-level blanking ----

// Which bytes of a literal string token may be overwritten: those that read
// as themselves. The enclosing parentheses, every byte of an escape sequence
// (backslash and escaped byte, up to three octal digits, a CR LF line
// continuation), unescaped parentheses, and a raw CR with the LF after it
// (both read as one LF) are not.
std::vector<bool> literal_plain_mask(std::string_view tok) {
  std::vector<bool> plain(tok.size(), false);
  const size_t last = tok.size() - 1;  // the closing ")"
  for (size_t j = 1; j < last;) {
    const char c = tok[j];
    if (c == '\\') {
      size_t k = j + 1;
      if (k < last && tok[k] >= '0' && tok[k] <= '7') {
        while (k < last && k < j + 4 && tok[k] >= '0' && tok[k] <= '7') ++k;
      } else if (k + 1 < last && tok[k] == '\r' && tok[k + 1] == '\n') {
        k += 2;
      } else {
        k = std::min(k + 1, last);
      }
      j = k;
      continue;
    }
    // A raw CR LF reads as one LF, so neither byte stands for itself.
    plain[j] = c != '(' && c != ')' && c != '\r' && !(c == '\n' && tok[j - 1] == '\r');
    ++j;
  }
  return plain;
}

// A fill byte that would change what a literal string's bytes read as.
bool fill_breaks_literal(char fill) {
  return fill == '(' || fill == ')' || fill == '\\' || fill == '\r';
}

struct BlankPass {
  std::span<const std::string> needles;
  char fill = '_';
  std::string fill_hex;  // hex_of(fill)
  uint64_t count = 0;
};

void blank_literal(std::string& bytes, const ContentToken& t, BlankPass& pass) {
  if (fill_breaks_literal(pass.fill)) return;
  const std::vector<bool> plain =
      literal_plain_mask(std::string_view(bytes).substr(t.start, t.end - t.start));
  for (const std::string& needle : pass.needles) {
    const auto view = std::string_view(bytes).substr(t.start, t.end - t.start);
    for (size_t at : find_all_ci(view, needle)) {
      const bool usable = std::all_of(plain.begin() + static_cast<ptrdiff_t>(at),
                                      plain.begin() + static_cast<ptrdiff_t>(at + needle.size()),
                                      [](bool p) { return p; });
      if (!usable || bytes.compare(t.start + at, needle.size(), needle) != 0) continue;
      std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(t.start + at), needle.size(), pass.fill);
      ++pass.count;
    }
  }
}

bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

void blank_hex(std::string& bytes, const ContentToken& t, BlankPass& pass) {
  const auto tok = std::string_view(bytes).substr(t.start, t.end - t.start);
  // Occurrences after white space are not on a known byte boundary.
  const size_t first_ws = static_cast<size_t>(
      std::find_if(tok.begin(), tok.end(),
                   [](char c) { return is_ws(static_cast<unsigned char>(c)); }) -
      tok.begin());
  for (const std::string& needle : pass.needles) {
    const std::string digits = hex_of(needle);
    for (size_t at : find_all_ci(tok, digits)) {
      if (at > first_ws || (at - 1) % 2 != 0) continue;
      if (!equal_ci(std::string_view(bytes).substr(t.start + at, digits.size()), digits)) continue;
      for (size_t k = 0; k < needle.size(); ++k)
        bytes.replace(t.start + at + 2 * k, 2, pass.fill_hex);
      ++pass.count;
    }
  }
}

// Stores changed content bytes unfiltered: every filter entry goes (the
// abbreviated and external-file forms too, which would otherwise make
// readers look elsewhere for the data) and /Length follows the data.
std::expected<void, std::string_view> write_part(Document& doc, ObjectId id, std::string bytes) {
  Object* object = doc.find(id);
  Stream* stream = object == nullptr ? nullptr : object->as_stream();
  if (stream == nullptr) return fail(label::kContentsShape);
  for (std::string_view key : {"Filter", "DecodeParms", "DP", "F", "FFilter", "FDecodeParms"}) {
    stream->dict.remove(key);
  }
  stream->dict.set("Length", Object(static_cast<int64_t>(bytes.size())));
  stream->data = std::move(bytes);
  return {};
}

bool is_emptied_show(std::string_view op) {
  return op == "'" || op == "\"" ||
         (op.size() == 2 && op[0] == 'T' && (op[1] == 'j' || op[1] == 'J'));
}

// The emptied bytes of one part, and how many operations changed.
std::pair<std::string, uint64_t> emptied_part(const Part& part, const OpSet& ops) {
  const std::string_view b = part.bytes;
  std::string out;
  out.reserve(b.size());
  size_t copied = 0;
  uint64_t changed = 0;
  uint64_t i = part.first_op;
  size_t pending = 0;  // index of the first operand token of the current operation
  for (size_t k = 0; k < part.tokens.size(); ++k) {
    const ContentToken& t = part.tokens[k];
    if (t.kind != TokenKind::Operator) continue;
    const std::string_view op = b.substr(t.start, t.end - t.start);
    if (ops.contains(i) && is_emptied_show(op)) {
      for (size_t p = pending; p < k; ++p) {
        const ContentToken& s = part.tokens[p];
        if (s.kind != TokenKind::Literal && s.kind != TokenKind::Hex) continue;
        out.append(b.substr(copied, s.start - copied)).append("()");
        copied = s.end;
      }
      ++changed;
    } else if (ops.contains(i) && op == "Do") {
      const size_t from = pending < k ? part.tokens[k - 1].start : t.start;
      out.append(b.substr(copied, from - copied)).append(t.end - from, ' ');
      copied = t.end;
      ++changed;
    }
    pending = k + 1;
    ++i;
  }
  out.append(b.substr(copied));
  return {std::move(out), changed};
}

}  // namespace

std::expected<std::vector<ContentToken>, std::string_view> tokenize_content(std::string_view b) {
  std::vector<ContentToken> tokens;
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    size_t end = i + 1;
    TokenKind kind = TokenKind::Other;
    if (is_ws(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
      continue;
    }
    if (c == '(') {
      auto close = literal_end(b, i);
      if (!close) return fail(label::kTokens);
      end = *close;
      kind = TokenKind::Literal;
    } else if (c == ')') {
      return fail(label::kTokens);
    } else if (c == '/') {
      end = run_end(b, i + 1);
    } else if (c == '<' || c == '>') {
      if (i + 1 < b.size() && b[i + 1] == static_cast<char>(c)) {
        end = i + 2;
      } else if (c == '>') {
        return fail(label::kTokens);
      } else {
        auto close = hex_end(b, i);
        if (!close) return fail(label::kTokens);
        end = *close;
        kind = TokenKind::Hex;
      }
    } else if (c == '[' || c == ']' || c == '{' || c == '}') {
      end = i + 1;
    } else {
      end = run_end(b, i);
      auto regular = regular_kind(b.substr(i, end - i));
      if (!regular) return fail(label::kTokens);
      kind = *regular;
    }
    tokens.push_back(ContentToken{i, kind, end});
    i = end;
  }
  return tokens;
}

namespace detail {

std::expected<std::vector<Part>, std::string_view> page_parts_keeping(
    const Document& doc, uint32_t page, std::optional<DecodedPage>& decoded) {
  auto id = detail::blank_page_id(doc, page);
  if (!id) return std::unexpected(id.error());
  auto content = content_for_page(doc, *id);
  if (!content) return fail(label::kContents);
  auto decoded_ops = decode_content_hardened(content->bytes);
  if (!decoded_ops) return fail(label::kDecode);
  decoded.emplace(DecodedPage{*id, std::move(*decoded_ops)});
  const std::vector<ContentOp>* ops = &decoded->ops;
  std::vector<Part> parts;
  uint64_t running = 0;
  size_t joined_at = 0;
  for (const ObjectId& stream_id : content->stream_ids) {
    const Object* object = doc.find(stream_id);
    if (object == nullptr || !object->is_stream()) return fail(label::kContentsShape);
    auto data = loadopts::plain_content_bounded(*object->as_stream());
    if (!data) return fail(label::kDecode);
    if (!joins_at(content->bytes, joined_at, *data)) return fail(label::kContentsShape);
    auto tokens = tokenize_content(*data);
    if (!tokens) return std::unexpected(tokens.error());
    const uint64_t operators = operator_count(*tokens);
    parts.push_back(Part{std::move(*data), std::move(*tokens), stream_id, running});
    running += operators;
  }
  if (joined_at != content->bytes.size()) return fail(label::kContentsShape);
  if (running != ops->size()) return fail(label::kOpCount);
  if (!operators_match(parts, *ops)) return fail(label::kOpNames);
  if (!referenced_once(doc, parts)) return fail(label::kSharedContent);
  return parts;
}

BlankResult blank_in_page_keeping(Document& doc, uint32_t page, const std::optional<OpSet>& ops,
                                  std::span<const std::string> needles, char fill,
                                  std::optional<DecodedPage>& decoded) {
  auto parts = page_parts_keeping(doc, page, decoded);
  if (!parts) return std::unexpected(parts.error());
  BlankPass pass{needles, fill, hex_of(std::string_view(&fill, 1)), 0};
  for (Part& part : *parts) {
    const uint64_t before = pass.count;
    std::string bytes = part.bytes;
    uint64_t i = part.first_op;
    size_t pending = 0;
    for (size_t k = 0; k < part.tokens.size(); ++k) {
      if (part.tokens[k].kind != TokenKind::Operator) continue;
      if ((!ops || ops->contains(i)) && !needles.empty()) {
        for (size_t p = pending; p < k; ++p) {
          const ContentToken& t = part.tokens[p];
          if (t.kind == TokenKind::Literal) blank_literal(bytes, t, pass);
          if (t.kind == TokenKind::Hex) blank_hex(bytes, t, pass);
        }
      }
      pending = k + 1;
      ++i;
    }
    if (pass.count > before) {
      decoded.reset();
      auto written = write_part(doc, part.id, std::move(bytes));
      if (!written) return std::unexpected(written.error());
    }
  }
  return pass.count;
}

BlankResult empty_ops_keeping(Document& doc, uint32_t page, const OpSet& ops,
                              std::optional<DecodedPage>& decoded) {
  auto parts = page_parts_keeping(doc, page, decoded);
  if (!parts) return std::unexpected(parts.error());
  uint64_t total = 0;
  for (const Part& part : *parts) {
    auto [bytes, changed] = emptied_part(part, ops);
    if (changed == 0) continue;
    decoded.reset();
    auto written = write_part(doc, part.id, std::move(bytes));
    if (!written) return std::unexpected(written.error());
    total += changed;
  }
  return total;
}

}  // namespace detail

std::expected<std::vector<Part>, std::string_view> page_parts(const Document& doc, uint32_t page) {
  std::optional<detail::DecodedPage> decoded;
  return detail::page_parts_keeping(doc, page, decoded);
}

BlankResult blank_in_page(Document& doc, uint32_t page, const std::optional<OpSet>& ops,
                          std::span<const std::string> needles, char fill) {
  std::optional<detail::DecodedPage> decoded;
  return detail::blank_in_page_keeping(doc, page, ops, needles, fill, decoded);
}

BlankResult empty_ops(Document& doc, uint32_t page, const OpSet& ops) {
  std::optional<detail::DecodedPage> decoded;
  return detail::empty_ops_keeping(doc, page, ops, decoded);
}

std::vector<size_t> find_all_ci(std::string_view haystack, std::string_view needle) {
  std::vector<size_t> found;
  if (needle.empty() || needle.size() > haystack.size()) return found;
  // Only the starts whose first byte folds to the needle's are compared in full: a letter and
  // its capital are the only bytes that fold to a letter, any other byte folds to itself.
  const unsigned char first = ascii_lower(static_cast<unsigned char>(needle.front()));
  const bool letter = first >= 'a' && first <= 'z';
  const std::string_view rest = needle.substr(1);
  const size_t last = haystack.size() - needle.size();
  const char* bytes = haystack.data();
  for (size_t at = 0; at <= last; ++at) {
    if (letter) {
      while (at <= last && (static_cast<unsigned char>(bytes[at]) | 0x20U) != first) ++at;
      if (at > last) break;
    } else {
      const void* hit = std::memchr(bytes + at, first, last - at + 1);
      if (hit == nullptr) break;
      at = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
    }
    if (equal_ci(haystack.substr(at + 1, rest.size()), rest)) found.push_back(at);
  }
  return found;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0x0F]);
  }
  return out;
}

std::vector<String*> strings_mut(std::vector<Object>& operands) {
  std::vector<String*> out;
  for (Object& operand : operands) {
    if (operand.is_string()) {
      out.push_back(std::get_if<String>(&operand.value()));
    } else if (Array* array = operand.as_array()) {
      for (Object& element : *array) {
        if (element.is_string()) out.push_back(std::get_if<String>(&element.value()));
      }
    }
  }
  return out;
}

std::expected<std::string, PdfRsError> page_content(const Document& doc, uint32_t page) {
  auto id = pagectm::page_id(doc, page);
  if (!id) return std::unexpected(std::move(id.error()));
  auto content = content_for_page(doc, *id);
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

std::set<ObjectId> content_stream_ids(const Document& doc) {
  std::set<ObjectId> ids;
  auto pages = page_list(doc);
  if (!pages) return ids;
  for (const ObjectId& page : *pages) {
    auto content = content_for_page(doc, page);
    if (content) ids.insert(content->stream_ids.begin(), content->stream_ids.end());
  }
  return ids;
}

}  // namespace velmora::pdf::textvis
