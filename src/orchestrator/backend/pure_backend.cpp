/*
 * Opens PDF files or bytes into a PureDoc, reads page geometry and content from it, replaces page
 * content, puts pages back from an original and saves the result. Bytes go through a repairing
 * load first and, when the trailer has /Encrypt, through a second load that decrypts. Edits get
 * their access from begin_edit, which steps the generation that serialized_bytes compares with its
 * cache; a change made around it could leave stale bytes in use. The document and the cache sit in
 * borrow cells, so a write asked for while another access to the same cell is open panics. Errors
 * of the PDF layers are turned into EngineError on the way out.
 */
#include "orchestrator/backend/pure_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "pdf/doc/decode.h"
#include "pdf/doc/encrypt_compat.h"
#include "pdf/doc/gc.h"
#include "pdf/doc/graft.h"
#include "pdf/doc/loadopts.h"
#include "pdf/doc/repair.h"
#include "pdf/doc/reshygiene.h"
#include "pdf/doc/serialize.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine {

namespace {

// The file's whole contents, or the OS error of opening or reading it.
std::expected<std::string, IoError> backend_read_whole_file(const std::filesystem::path& path) {
  // The deleter closes the file on every return below; unique_ptr does not call it for a null
  // pointer, so a failed open needs no special care.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(IoError::from_errno(errno));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, got);
    // fread returns less than a full chunk only at the end or on an error, so one test ends both.
    // A file of exactly 65536 bytes takes a second round that reads 0 bytes.
    if (got < sizeof chunk) break;
  }
  // Tells a read error from a plain end of file; without it a half-read file would pass as a
  // complete one. EIO stands in when errno holds no code.
  if (std::ferror(file.get()) != 0)
    return std::unexpected(IoError::from_errno(errno == 0 ? EIO : errno));
  return bytes;
}

// A load of the object-model reader (after a hoist or with a password) as the engine's outcome.
std::expected<pdf::Document, EngineError> backend_finish_reload(
    std::expected<pdf::Document, pdf::ObjError> loaded) {
  if (!loaded) {
    const pdf::ObjError& e = loaded.error();
    // load_pdf_bytes looks for exactly this error kind to decide whether the empty password is
    // still worth a try, so a refused password must not be turned into a plain message.
    if (e.kind == pdf::ObjErrorKind::kPassword)
      return std::unexpected(EngineError::needs_password());
    if (pdf::loadopts::is_decompression_limit(e)) {
      return std::unexpected(EngineError::plain(pdf::loadopts::decompression_limit_error(e)));
    }
    return std::unexpected(EngineError::plain(e.text()));
  }
  // The loader keeps /Encrypt in the trailer also after decrypting; only the
  // handler tells a decrypted document from one loaded as stored.
  if (loaded->trailer.contains("Encrypt") && loaded->security == nullptr) {
    return std::unexpected(EngineError::needs_password());
  }
  pdf::loadopts::inline_chain_refs(*loaded);
  // The repairing load gives a page listed twice in /Kids an object of its
  // own; this reload must too, or an edit or a revert of one listing would
  // change the other (a revert could bring back text painted over there). A
  // page tree that does not list is left to the steps that read pages.
  (void)pdf::make_repeated_pages_distinct(*loaded);
  return std::move(*loaded);
}

// Sorted ascending, each index once. Run lists are short (a handful of
// pages), where insertion sort beats the general sort.
inline constexpr size_t kBackendInsertionSortMax = 20;

// For example {5, 2, 5, 0} is sorted to {0, 2, 5, 5} and returned as {0, 2, 5}. An empty list
// comes back empty.
std::vector<uint32_t> backend_sorted_unique(std::span<const uint32_t> pages) {
  std::vector<uint32_t> out(pages.begin(), pages.end());
  if (out.size() <= kBackendInsertionSortMax) {
    for (size_t i = 1; i < out.size(); ++i) {
      for (size_t j = i; j > 0 && out[j - 1] > out[j]; --j) std::swap(out[j - 1], out[j]);
    }
  } else {
    std::sort(out.begin(), out.end());
  }
  // std::unique drops only equal neighbours, so it has to follow the sort.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

namespace pure {

std::expected<pdf::ObjectId, EngineError> page_object_id(const pdf::Document& doc, uint32_t page) {
  auto id = pdf::pagectm::page_id(doc, page);
  if (!id) return std::unexpected(EngineError(std::move(id).error()));
  return *id;
}

EngineError not_built(std::string_view operation) {
  return EngineError::plain(fmt::format("{}: {} is not built yet", kNotBuiltCode, operation));
}

std::expected<pdf::Document, EngineError> load_pdf_bytes(std::string_view bytes,
                                                         std::string_view label,
                                                         std::optional<std::string_view> password) {
  // This first load takes no password. It serves to see whether the trailer names /Encrypt:
  // without that entry its result is the final document, otherwise the bytes are loaded again
  // below.
  auto loaded = pdf::repair::load_mem_with_repair(bytes, label);
  if (!loaded) {
    const pdf::ObjError& e = loaded.error();
    if (pdf::loadopts::is_decompression_limit(e)) {
      return std::unexpected(EngineError::plain(pdf::loadopts::decompression_limit_error(e)));
    }
    // Kept as the PDF layer's error (its text unchanged), so that the run's open reports it
    // under the OPEN_FAILED code.
    return std::unexpected(EngineError(pdf::PdfRsError(e)));
  }
  // Points into the trailer of `loaded` and is read again after the hoist, so `loaded` must stay
  // in place until the bytes to decrypt are chosen.
  const pdf::Object* encrypt = loaded->trailer.get("Encrypt");
  if (encrypt == nullptr) return std::move(*loaded);

  // Declared outside the branch because `encrypted` may be a view of it and both password attempts
  // read through that view.
  std::string hoisted_bytes;
  if (encrypt->is_dict()) {
    auto hoisted = pdf::encrypt_compat::hoist_inline_encrypt(bytes, *loaded);
    if (!hoisted) return std::unexpected(EngineError(std::move(hoisted).error()));
    hoisted_bytes = std::move(*hoisted);
  }
  const std::string_view encrypted = encrypt->is_dict() ? std::string_view(hoisted_bytes) : bytes;
  const auto open_with = [encrypted](std::string_view candidate) {
    return backend_finish_reload(
        pdf::load_from_memory(encrypted, pdf::loadopts::bounded_with_password(candidate)));
  };
  // A file whose user password is empty only restricts permissions: readers open it without
  // asking, and so does the engine, also when the password given is not that file's.
  if (password && !password->empty()) {
    auto opened = open_with(*password);
    // Only a refused password falls through to the empty one. Success, or another failure such as
    // the decompression limit, is returned at once, since a different password would not change
    // it.
    if (opened || opened.error().root_cause().kind() != ErrorKind::kNeedsPassword) return opened;
  }
  // The only attempt when no password or an empty one was given. If it is refused too, the caller
  // gets the needs-password error.
  return open_with("");
}

std::expected<pdf::Document, EngineError> load_pdf_document(
    const std::filesystem::path& path, std::optional<std::string_view> password) {
  auto bytes = backend_read_whole_file(path);
  if (!bytes)
    return std::unexpected(
        EngineError(std::move(bytes).error()).context(fmt::format("read {}", path.string())));
  return load_pdf_bytes(*bytes, path.string(), password);
}

// The returned guard must be held for the whole edit and released before anything reads the
// document, serialized_bytes included. Emptying the cache frees its string, so views handed out
// earlier by serialized_bytes are dead from here on.
BorrowCell<pdf::Document>::Write begin_edit(PureDoc& doc) {
  auto write = doc.doc.write();
  // Stepped after write access is granted, so a refused access panics before the generation or the
  // cache has changed.
  doc.edit_generation += 1;
  *doc.serialized_cache.write() = std::nullopt;
  return write;
}

std::expected<std::string_view, EngineError> serialized_bytes(PureDoc& doc) {
  {
    // The block closes this read access before the cache is written further down; left open, it
    // would make that write panic.
    auto cache = doc.serialized_cache.read();
    if (cache->has_value() && (*cache)->generation == doc.edit_generation)
      return std::string_view((*cache)->bytes);
  }
  std::string bytes;
  {
    auto read = doc.doc.read();
    auto serialized = pdf::serialize::serialize_document(*read);
    if (!serialized)
      return std::unexpected(
          EngineError(std::move(serialized).error()).context("rasterize: serialize doc"));
    bytes = std::move(*serialized);
  }
  // Reached only after a successful serialization; a failed one leaves the count and the cache as
  // they were.
  doc.serializations += 1;
  auto cache = doc.serialized_cache.write();
  *cache = SerializedCache{doc.edit_generation, std::move(bytes)};
  // The view must be of the string inside the cache, as the local `bytes` has been moved from. No
  // guard protects it after the return.
  return std::string_view((*cache)->bytes);
}

std::expected<size_t, EngineError> graft_pages_from_original(const pdf::Document& original,
                                                             PureDoc& doc,
                                                             std::span<const uint32_t> pages) {
  // Listed before begin_edit, so an original whose page tree cannot be read leaves the document,
  // its generation and its cache untouched.
  auto original_pages = pdf::page_list(original);
  if (!original_pages)
    return std::unexpected(
        EngineError(std::move(original_pages).error()).context("revert: original pages"));
  auto write = begin_edit(doc);
  // Taken once before the loop, so every index refers to the page order as it was before the first
  // graft.
  auto current_pages = pdf::page_list(*write);
  if (!current_pages)
    return std::unexpected(
        EngineError(std::move(current_pages).error()).context("revert: current pages"));
  size_t grafted = 0;
  for (const uint32_t p : backend_sorted_unique(pages)) {
    // With 5 original pages and 4 current ones, index 4 is skipped and not counted, so the result
    // can be smaller than the number of pages asked for.
    if (p >= original_pages->size() || p >= current_pages->size()) continue;
    auto done =
        pdf::graft::graft_page_into(*write, original, (*original_pages)[p], (*current_pages)[p]);
    // Pages grafted earlier in the loop are not undone here, and their count is lost with the
    // error.
    if (!done)
      return std::unexpected(
          EngineError(std::move(done).error()).context(fmt::format("revert: graft page {}", p)));
    ++grafted;
  }
  return grafted;
}

}  // namespace pure

BackendResult<PureDoc> PureBackend::open_with_password(
    const std::filesystem::path& path, std::optional<std::string_view> password) const {
  auto loaded = pure::load_pdf_document(path, password);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  PureDoc doc;
  // Kept as given, even if the file was not encrypted or opened with the empty password;
  // revert_pages_to_original passes it on, and loading copes with both cases.
  if (password) doc.password = std::string(*password);
  doc.doc = BorrowCell<pdf::Document>(std::move(*loaded));
  return doc;
}

BackendResult<PureDoc> PureBackend::open_bytes_with_password(
    std::string_view bytes, std::string_view label,
    std::optional<std::string_view> password) const {
  auto loaded = pure::load_pdf_bytes(bytes, label, password);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  PureDoc doc;
  if (password) doc.password = std::string(*password);
  doc.doc = BorrowCell<pdf::Document>(std::move(*loaded));
  return doc;
}

BackendResult<PageBounds> PureBackend::page_bounds(const PureDoc& doc, uint32_t page) const {
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, page);
  if (!frame)
    return std::unexpected(
        EngineError(std::move(frame).error()).context(fmt::format("bounds {}", page)));
  // The frame's corners may come in either order: x0 = 612 and x1 = 0 give 0 as the left and 612
  // as the right edge.
  return PageBounds{static_cast<float>(std::min(frame->x0, frame->x1)),
                    static_cast<float>(std::min(frame->y0, frame->y1)),
                    static_cast<float>(std::max(frame->x0, frame->x1)),
                    static_cast<float>(std::max(frame->y0, frame->y1))};
}

BackendResult<MediaDims> PureBackend::page_dims_media(const PureDoc& doc, uint32_t page) const {
  auto read = doc.doc.read();
  auto dims = pdf::pagectm::raw_mediabox_dims(*read, page);
  if (!dims)
    return std::unexpected(
        EngineError(std::move(dims).error()).context(fmt::format("media_box {}", page)));
  // Passed on in the order the page layer gives, only narrowed to float; unlike in page_bounds,
  // nothing is reordered.
  return MediaDims{static_cast<float>(dims->first), static_cast<float>(dims->second)};
}

BackendResult<std::string> PureBackend::page_content_bytes(const PureDoc& doc,
                                                           uint32_t page) const {
  auto read = doc.doc.read();
  auto id = pure::page_object_id(*read, page);
  if (!id) return std::unexpected(std::move(id).error());
  auto content = pdf::reshygiene::strict_page_content(*read, *id);
  // A failed decode becomes an error and not an empty string, which a caller could mistake for a
  // blank page.
  if (!content)
    return std::unexpected(
        EngineError::plain(fmt::format("page {} content: undecodable content stream", page)));
  return std::move(*content);
}

BackendResult<void> PureBackend::set_page_content_bytes(PureDoc& doc, uint32_t page,
                                                        std::string bytes) const {
  // Opened before the page is checked, so a call that fails below still raises the generation and
  // costs a new serialization.
  auto write = pure::begin_edit(doc);
  auto id = pure::page_object_id(*write, page);
  if (!id) return std::unexpected(std::move(id).error());
  const auto context = [page] { return fmt::format("page {} set content", page); };
  pdf::Object* page_object = write->find(*id);
  // `dict` is used again after the new stream is inserted into `objects`, so that container must
  // keep pointers to its elements valid across an insertion.
  pdf::Dictionary* dict = page_object == nullptr ? nullptr : page_object->as_dict();
  if (dict == nullptr) {
    return std::unexpected(EngineError(pdf::PdfRsError::surgery("page object is not a dictionary"))
                               .context(context()));
  }
  auto stream_id = write->next_object_id();
  if (!stream_id)
    return std::unexpected(EngineError(std::move(stream_id).error()).context(context()));
  // A fresh stream instead of rewriting the old one: a content stream may be
  // shared with another page, which must keep what it draws.
  pdf::Dictionary stream_dict;
  // The size is read here, before the next statement moves `bytes` away. No /Filter is set, so the
  // bytes are stored as the plain, uncompressed content.
  stream_dict.set("Length", pdf::Object(static_cast<int64_t>(bytes.size())));
  write->objects[*stream_id] = pdf::Object(pdf::Stream{std::move(stream_dict), std::move(bytes)});
  // Replaces the whole entry, whether it was one reference or an array of them. The old streams
  // stay in `objects` for other pages that use them.
  dict->set("Contents", pdf::Object(*stream_id));
  return {};
}

BackendResult<size_t> PureBackend::revert_pages_to_original(PureDoc& doc,
                                                            const std::filesystem::path& original,
                                                            std::span<const uint32_t> pages) const {
  // Nothing to revert: the original is not read, and no edit is opened, so the cached
  // serialization stays valid.
  if (pages.empty()) return size_t{0};
  std::optional<std::string_view> password;
  if (doc.password) password = *doc.password;
  auto loaded = pure::load_pdf_document(original, password);
  if (!loaded) return std::unexpected(std::move(loaded).error().context("revert: open original"));
  return pure::graft_pages_from_original(*loaded, doc, pages);
}

BackendResult<size_t> PureBackend::revert_pages_to_original_bytes(
    PureDoc& doc, std::string_view original, std::span<const uint32_t> pages) const {
  if (pages.empty()) return size_t{0};
  auto loaded = pdf::repair::load_mem_with_repair(original, "revert-original");
  if (!loaded)
    return std::unexpected(
        EngineError(std::move(loaded).error()).context("revert: open original bytes"));
  // This path does not go through the password handling of load_pdf_bytes, so it refuses any
  // /Encrypt entry. The refusal comes before the graft opens its edit, which leaves the document
  // unchanged.
  if (loaded->trailer.contains("Encrypt")) {
    return std::unexpected(
        EngineError::plain("revert: encrypted original bytes are not supported in the bytes lane"));
  }
  return pure::graft_pages_from_original(*loaded, doc, pages);
}

BackendResult<SaveOutcome> PureBackend::save_gc(const PureDoc& doc,
                                                const std::filesystem::path& out) const {
  auto read = doc.doc.read();
  auto report = pdf::gc::save_gc(*read, out.string());
  if (!report) return std::unexpected(EngineError(std::move(report).error()));
  // The output has already been saved at this point, so the warning does not fail the call; it
  // goes to stderr and is not part of the returned outcome.
  if (report->warning)
    std::fprintf(stderr, "[save] WARN: output saved without encryption: %s\n",
                 report->warning->c_str());
  return SaveOutcome{std::move(report->plain_bytes)};
}

}  // namespace velmora::engine
