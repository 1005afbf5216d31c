// The decoded road of text blanking, taken when the byte road is refused or
// leaves a value behind. The page's content is decoded into operations, the
// strings of the chosen text-showing operations are changed (each
// operation's strings read as one run, since a TJ array may split a value
// between elements and escapes are gone once decoded), and the whole page is
// written back as one new content stream. Also the glyph boxes per
// operation, which callers use to choose the operations to blank.
#include "pdf/text/textvis_blank.h"

#include <algorithm>
#include <utility>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/objmodel/limits.h"
#include "pdf/text/detail/textvis_blank_util.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::textvis {
namespace detail {

std::expected<ObjectId, std::string_view> blank_page_id(const Document& doc, uint32_t page) {
  auto id = pagectm::page_id(doc, page);
  if (!id) return std::unexpected(label::kPage);
  return *id;
}

std::expected<void, std::string_view> install_page_content(Document& doc, ObjectId page,
                                                           std::string content) {
  Object* page_object = doc.find(page);
  Dictionary* dict = page_object == nullptr ? nullptr : page_object->as_dict();
  if (dict == nullptr) return std::unexpected(label::kPage);
  // A number past the object model's bound would make the saved file unreadable to our own loader.
  const uint32_t top = doc.max_object_number();
  if (top >= limits::kMaxObjectNumber) return std::unexpected(label::kEncode);
  const ObjectId id{top + 1, 0};
  Dictionary stream_dict;
  stream_dict.set("Length", Object(static_cast<int64_t>(content.size())));
  doc.objects[id] = Object(Stream{std::move(stream_dict), std::move(content)});
  dict->set("Contents", Object(id));
  return {};
}

}  // namespace detail

namespace {

bool is_text_show(std::string_view op) {
  return op == "Tj" || op == "TJ" || op == "'" || op == "\"";
}

bool selected(const std::optional<OpSet>& ops, uint64_t i) { return !ops || ops->contains(i); }

// Blanks exact, non-overlapping occurrences of each needle in the strings
// taken together as one run (the bytes of one string after another), writing
// the result back into the strings. Returns the number of occurrences.
uint64_t blank_run(const std::vector<String*>& strings, std::span<const std::string> needles,
                   char fill) {
  std::string run;
  for (const String* s : strings) run += s->bytes;
  uint64_t count = 0;
  for (const std::string& needle : needles) {
    if (needle.empty() || needle.size() > run.size()) continue;
    for (size_t at = 0; at + needle.size() <= run.size();) {
      if (run.compare(at, needle.size(), needle) == 0) {
        std::fill_n(run.begin() + static_cast<ptrdiff_t>(at), needle.size(), fill);
        ++count;
        at += needle.size();
      } else {
        ++at;
      }
    }
  }
  if (count == 0) return 0;
  size_t from = 0;
  for (String* s : strings) {
    s->bytes = run.substr(from, s->bytes.size());
    from += s->bytes.size();
  }
  return count;
}

using detail::DecodedPage;

std::expected<DecodedPage, std::string_view> decode_page(const Document& doc, uint32_t page) {
  auto id = detail::blank_page_id(doc, page);
  if (!id) return std::unexpected(id.error());
  auto content = content_for_page(doc, *id);
  if (!content) return std::unexpected(label::kContents);
  auto ops = decode_content_hardened(content->bytes);
  if (!ops) return std::unexpected(label::kDecode);
  return DecodedPage{*id, std::move(*ops)};
}

std::expected<void, std::string_view> rewrite(Document& doc, const DecodedPage& page) {
  auto bytes = encode_ops_bi_safe(page.ops);
  if (!bytes) return std::unexpected(label::kEncode);
  return detail::install_page_content(doc, page.id, std::move(*bytes));
}

// Blanks what is still readable in the decoded text-showing operations and
// rewrites the page when anything was found; 0 leaves the page alone.
// `kept` holds the page's operations when the byte road decoded them and
// changed nothing; otherwise the page is decoded here.
BlankResult blank_decoded(Document& doc, uint32_t page, const std::optional<OpSet>& ops,
                          std::span<const std::string> needles, char fill,
                          std::optional<DecodedPage> kept) {
  auto decoded = kept ? std::expected<DecodedPage, std::string_view>(std::move(*kept))
                      : decode_page(doc, page);
  if (!decoded) return std::unexpected(decoded.error());
  uint64_t count = 0;
  for (size_t i = 0; i < decoded->ops.size(); ++i) {
    ContentOp& op = decoded->ops[i];
    if (!is_text_show(op.op) || !selected(ops, i)) continue;
    count += blank_run(strings_mut(op.operands), needles, fill);
  }
  if (count == 0) return 0;
  auto written = rewrite(doc, *decoded);
  if (!written) return std::unexpected(written.error());
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

BlankResult blank_in_page_any(Document& doc, uint32_t page, const std::optional<OpSet>& ops,
                              std::span<const std::string> needles, char fill) {
  // The byte road keeps every other byte; what it cannot reach (a value
  // split between TJ elements, written with escapes, or after white space in
  // a hexadecimal string) is still in the decoded operations, so they are
  // always checked, and the page rewritten only when something is left.
  // The page is parsed once: the byte road hands its operations on unless
  // it wrote a stream, and a page it could not decode would fail the
  // rewrite's decode the same way.
  std::optional<DecodedPage> decoded;
  auto bytes = detail::blank_in_page_keeping(doc, page, ops, needles, fill, decoded);
  if (!bytes && bytes.error() == label::kDecode) return bytes;
  auto rest = blank_decoded(doc, page, ops, needles, fill, std::move(decoded));
  if (!rest) return rest;
  return (bytes ? *bytes : 0) + *rest;
}

BlankResult empty_ops_any(Document& doc, uint32_t page, const OpSet& ops) {
  std::optional<DecodedPage> read;
  auto bytes = detail::empty_ops_keeping(doc, page, ops, read);
  if (bytes || bytes.error() == label::kDecode) return bytes;
  auto decoded = read ? std::expected<DecodedPage, std::string_view>(std::move(*read))
                      : decode_page(doc, page);
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<bool> drop(decoded->ops.size(), false);
  uint64_t count = 0;
  for (uint64_t i : ops) {
    if (i >= decoded->ops.size()) break;  // the set is ordered: nothing later exists either
    ContentOp& op = decoded->ops[i];
    if (is_text_show(op.op)) {
      for (String* s : strings_mut(op.operands)) s->bytes.clear();
      ++count;
    } else if (op.op == "Do") {
      drop[i] = true;
      ++count;
    }
  }
  if (count == 0) return 0;
  std::vector<ContentOp> kept;
  kept.reserve(decoded->ops.size());
  for (size_t i = 0; i < decoded->ops.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(decoded->ops[i]));
  }
  decoded->ops = std::move(kept);
  auto written = rewrite(doc, *decoded);
  if (!written) return std::unexpected(written.error());
  return count;
}

std::map<uint64_t, std::vector<Rect>> op_glyph_boxes(const PageTextVis& vis) {
  std::map<uint64_t, std::vector<Rect>> boxes;
  for (const stext::StBlock& block : vis.stext.blocks) {
    for (const stext::StLine& line : block.lines) {
      for (const stext::StChar& ch : line.chars) {
        if (is_white_space(ch.ch)) continue;
        const stext::CharBox b = ch.bbox();
        boxes[ch.op_index].push_back(Rect{b.x0, b.y0, b.x1, b.y1});
      }
    }
  }
  return boxes;
}

}  // namespace velmora::pdf::textvis
