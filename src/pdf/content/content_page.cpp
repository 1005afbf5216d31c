// A page's joined content and the drop check.
//
// /Contents may be a stream, a reference, or arrays of them nested through
// references; it is followed to a fixed depth, with a budget of visited
// values (arrays shared between levels would otherwise multiply), a cap on
// the joined size, and each stream decoded once however often it is named.
#include "pdf/content/content.h"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/decoded_bytes.h"
#include "pdf/doc/decode.h"

namespace velmora::pdf {
namespace {

// References followed from a page id to the page dictionary: the bound the
// document layer uses for every entry that must end at a referenced object.
constexpr int kMaxPageDerefs = 16;

std::string_view kind_text(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kNull: return "null";
    case ObjectKind::kBoolean: return "boolean";
    case ObjectKind::kInteger: return "integer";
    case ObjectKind::kReal: return "real";
    case ObjectKind::kName: return "name";
    case ObjectKind::kString: return "string";
    case ObjectKind::kArray: return "array";
    case ObjectKind::kDictionary: return "dictionary";
    case ObjectKind::kStream: return "stream";
    case ObjectKind::kReference: return "reference";
  }
  return "object";
}

PdfRsError too_large() {
  return walk_refusal(fmt::format(
      "limit:page-content-size: the page's content streams decode to more than {} bytes together",
      kMaxPageContentBytes));
}

// Appends one stream's bytes (just decoded, or a copy of earlier ones) and
// its LF, unless the page would pass kMaxPageContentBytes.
std::expected<void, PdfRsError> append_bytes(std::string& out, std::string_view bytes) {
  if (bytes.size() >= kMaxPageContentBytes - std::min<uint64_t>(out.size(), kMaxPageContentBytes)) {
    return std::unexpected(too_large());
  }
  out.append(bytes);
  out.push_back('\n');
  return {};
}

std::expected<void, PdfRsError> append_stream(const Stream& stream, std::optional<ObjectId> id,
                                              ContentsAssembly& into) {
  std::string& out = into.content.bytes;
  if (id) {
    into.content.stream_ids.push_back(*id);
    if (auto seen = into.appended.find(*id); seen != into.appended.end()) {
      const auto [offset, length] = seen->second;
      // The copy comes out of `out` itself; append handles the aliasing.
      auto done = append_bytes(out, std::string_view(out).substr(offset, length));
      if (done) add_decoded_bytes(length);
      return done;
    }
  }
  auto data = loadopts::plain_content_bounded(stream);
  if (!data) return std::unexpected(PdfRsError(std::move(data.error())));
  const size_t offset = out.size();
  auto done = append_bytes(out, *data);
  if (done && id) into.appended.emplace(*id, std::make_pair(offset, data->size()));
  return done;
}

bool text_like(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
}

}  // namespace

std::expected<void, PdfRsError> append_contents_at(const Document& doc, const Object& value,
                                                   std::optional<ObjectId> id,
                                                   ContentsAssembly& into, uint32_t depth) {
  if (depth >= kMaxContentsDepth) {
    return std::unexpected(
        PdfRsError::MissingPageField{"Contents nests arrays/references too deeply"});
  }
  if (++into.visits > kMaxContentsVisits) {
    return std::unexpected(walk_refusal(fmt::format(
        "limit:page-contents-entries: the page's /Contents names more than {} values",
        kMaxContentsVisits)));
  }
  if (const Array* array = value.as_array()) {
    for (const Object& element : *array) {
      auto done = append_contents_at(doc, element, std::nullopt, into, depth + 1);
      if (!done) return done;
    }
    return {};
  }
  if (const Stream* stream = value.as_stream()) return append_stream(*stream, id, into);
  if (const ObjectId* ref = value.as_ref()) {
    const Object* target = doc.find(*ref);
    if (target == nullptr) return {};  // a dangling entry draws nothing
    return append_contents_at(doc, *target, *ref, into, depth + 1);
  }
  return {};
}

std::expected<PageContent, PdfRsError> content_for_page(const Document& doc, ObjectId page) {
  auto found = doc.get(page);
  if (!found) return std::unexpected(PdfRsError(std::move(found.error())));
  const Object* object = *found;
  for (int i = 0; i < kMaxPageDerefs && object->is_ref(); ++i) {
    auto target = doc.get(*object->as_ref());
    if (!target) return std::unexpected(PdfRsError(std::move(target.error())));
    object = *target;
  }
  const Dictionary* dict = object->as_dict();
  if (dict == nullptr) {
    return std::unexpected(PdfRsError(make_error(
        ObjErrorKind::kCorrupt,
        fmt::format("type mismatch: expected a dictionary, found {}", kind_text(object->kind())))));
  }
  const Object* contents = dict->get("Contents");
  if (contents == nullptr) return PageContent{};
  ContentsAssembly into;
  auto done = append_contents_at(doc, *contents, std::nullopt, into, 0);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(into.content);
}

std::optional<std::string> content_drop_check(std::string_view bytes) {
  const LexOutcome lex = lex_content(bytes);
  // Only the show operators are counted, so nothing of the parse is kept.
  uint64_t read = 0;
  const ContentOpSink count = [&read](ContentOp&& op) {
    if (is_show_or_do_op(op.op)) ++read;
    return true;
  };
  auto ops = for_each_content_op(bytes, kMaxWalkOps, count);
  if (!ops) return ops.error().text();
  if (ops->over_limit) return operator_budget_refusal().text();
  if (read < lex.show_ops) {
    return fmt::format(
        "the content parser read {} of {} text/XObject show operators (the rest of the stream was "
        "dropped)",
        read, lex.show_ops);
  }
  // Inline-image data is binary by nature and says nothing of the text
  // around it, so the images (BI through EI) are left out of the measure.
  uint64_t textual = 0;
  uint64_t measured = 0;
  size_t from = 0;
  auto measure = [&](std::string_view part) {
    measured += part.size();
    textual += static_cast<uint64_t>(std::count_if(
        part.begin(), part.end(), [](char c) { return text_like(static_cast<unsigned char>(c)); }));
  };
  for (const InlineImageSpan& image : lex.inline_images) {
    measure(bytes.substr(from, image.start - from));
    from = image.end;
  }
  measure(bytes.substr(from));
  // Mostly binary bytes are not text a reader would find; only streams at
  // least three quarters textual are judged on what they fail to show.
  if (static_cast<unsigned __int128>(textual) * 4 < static_cast<unsigned __int128>(measured) * 3) {
    return std::nullopt;
  }
  if (lex.nested_show_ops > 0) {
    return fmt::format(
        "{} text/XObject show operator(s) sit inside an array or dictionary, where viewers do not "
        "run them (the text is drawn by no viewer and read by no pass, yet stays readable in the "
        "file's bytes)",
        lex.nested_show_ops);
  }
  if (lex.stray_strings > 0) {
    return fmt::format(
        "{} string(s) in the content are shown by no text operator (no viewer draws them and no "
        "pass reads them, yet they stay readable in the file's bytes)",
        lex.stray_strings);
  }
  return std::nullopt;
}

}  // namespace velmora::pdf
