// PureBackend: the engine's document backend over its own PDF layers (object model, document layer,
// text and geometry). It holds no state; every operation takes the PureDoc it works on. Operations
// whose layers are not wired in yet refuse with the NOT_BUILT code instead of pretending to
// succeed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/engine_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine {

namespace pure {

// The code of the refusal of an operation this backend does not carry out yet.
inline constexpr std::string_view kNotBuiltCode = "NOT_BUILT";

// The page map's object id of page `page` (from 0), or the PDF layer's
// page-index error "page index {} out of range (page count = {})".
[[nodiscard]] std::expected<pdf::ObjectId, EngineError> page_object_id(const pdf::Document& doc,
                                                                      uint32_t page);

// "NOT_BUILT: {operation} is not built yet" as a plain message.
[[nodiscard]] EngineError not_built(std::string_view operation);

// Loads a document from bytes: with repair, under the 64 MiB section cap, the
// inline /Encrypt hoisted into an object, decrypted with `password` or, when
// none is given or it does not authenticate, with the empty password.
// Errors: the DECOMPRESSION_LIMIT message; the PDF layer's message as a plain
// message; NEEDS_PASSWORD for an encrypted file that neither opens; the
// hoist's own error.
[[nodiscard]] std::expected<pdf::Document, EngineError> load_pdf_bytes(
    std::string_view bytes, std::string_view label, std::optional<std::string_view> password);

// Reads the file (an I/O failure is the context "read {path}") and loads it as load_pdf_bytes.
[[nodiscard]] std::expected<pdf::Document, EngineError> load_pdf_document(
    const std::filesystem::path& path, std::optional<std::string_view> password);

// Opens write access for an edit: the generation goes up by one and the
// serialized cache is emptied before the caller changes anything.
[[nodiscard]] BorrowCell<pdf::Document>::Write begin_edit(PureDoc& doc);

// The document's serialized bytes for the current generation: the cached
// ones when the cache holds this generation, else freshly serialized and
// cached. The view lives until the next edit. Errors: the context
// "rasterize: serialize doc" around the PDF layer's error.
[[nodiscard]] std::expected<std::string_view, EngineError> serialized_bytes(PureDoc& doc);

// Replaces the current document's pages by copies of the original's, each
// index once in ascending order; indexes missing from either document are
// skipped. Returns how many were grafted.
[[nodiscard]] std::expected<size_t, EngineError> graft_pages_from_original(
    const pdf::Document& original, PureDoc& doc, std::span<const uint32_t> pages);

}  // namespace pure

class PureBackend {
 public:
  [[nodiscard]] BackendResult<PureDoc> open_with_password(
      const std::filesystem::path& path, std::optional<std::string_view> password) const;
  [[nodiscard]] BackendResult<PureDoc> open_bytes_with_password(
      std::string_view bytes, std::string_view label,
      std::optional<std::string_view> password) const;

  [[nodiscard]] BackendResult<PageBounds> page_bounds(const PureDoc& doc, uint32_t page) const;
  [[nodiscard]] BackendResult<MediaDims> page_dims_media(const PureDoc& doc, uint32_t page) const;
  [[nodiscard]] BackendResult<std::string> page_content_bytes(const PureDoc& doc,
                                                              uint32_t page) const;
  [[nodiscard]] BackendResult<void> set_page_content_bytes(PureDoc& doc, uint32_t page,
                                                           std::string bytes) const;
  [[nodiscard]] BackendResult<size_t> revert_pages_to_original(
      PureDoc& doc, const std::filesystem::path& original, std::span<const uint32_t> pages) const;
  [[nodiscard]] BackendResult<size_t> revert_pages_to_original_bytes(
      PureDoc& doc, std::string_view original, std::span<const uint32_t> pages) const;
  [[nodiscard]] BackendResult<SaveOutcome> save_gc(const PureDoc& doc,
                                                   const std::filesystem::path& out) const;

  [[nodiscard]] BackendResult<pdf::stext::FlatText> extract_page_flat(const PureDoc& doc,
                                                                      uint32_t page) const;
  [[nodiscard]] BackendResult<std::vector<PageWords>> extract_word_rects(const PureDoc& doc,
                                                                         uint32_t page_count) const;
  [[nodiscard]] BackendResult<std::vector<PageUnderlines>> extract_underlines(
      const PureDoc& doc, uint32_t page_count) const;
  // The whole-file probes open their own copy with the password of the main open; a file
  // that password does not open gives the empty list.
  [[nodiscard]] BackendResult<std::vector<ImageRegion>> image_regions(
      const std::filesystem::path& path, std::optional<std::string_view> password) const;
  [[nodiscard]] BackendResult<std::vector<types::ScannedProbe>> scanned_probes(
      const std::filesystem::path& path, std::optional<std::string_view> password) const;
  // The same probes of a document held in memory; `label` names it in errors.
  [[nodiscard]] BackendResult<std::vector<types::ScannedProbe>> scanned_probes_bytes(
      std::string_view bytes, std::string_view label,
      std::optional<std::string_view> password) const;
  [[nodiscard]] BackendResult<std::vector<FilledRect>> enumerate_filled_rects(const PureDoc& doc,
                                                                              uint32_t page) const;
  [[nodiscard]] BackendResult<SigScan> signature_scan(const PureDoc& doc, uint32_t page) const;
  [[nodiscard]] std::expected<std::vector<PagePaintResult>, PaintError> paint_pages(
      PureDoc& doc, std::span<const PaintRect> rects, uint8_t mode, bool shrink,
      const PaintCallback& on_rect) const;
  [[nodiscard]] BackendResult<RasterPng> rasterize_page_png(PureDoc& doc, uint32_t page,
                                                            uint32_t dpi) const;
  // The document bytes rasterize_page_png sends the render helper for the document as it stands
  // now (edit generation doc.edit_generation), for rendering its pages on another thread with
  // render_client::rasterize_serialized.
  [[nodiscard]] BackendResult<std::string> render_source(PureDoc& doc) const;
  [[nodiscard]] BackendResult<void> set_page_rotation(PureDoc& doc, uint32_t page,
                                                      int32_t degrees) const;
  [[nodiscard]] BackendResult<void> flatten_page_rotation(PureDoc& doc, uint32_t page) const;
  [[nodiscard]] BackendResult<void> flatten_page_mirror(PureDoc& doc, uint32_t page) const;
  [[nodiscard]] BackendResult<std::vector<DrawOutcome>> draw_tokens_on_page(
      PureDoc& doc, uint32_t page, int32_t rotation, std::array<float, 3> fill, float width,
      float height, std::span<const DrawToken> tokens) const;
  [[nodiscard]] BackendResult<void> embed_redaction_xmp(PureDoc& doc, std::string_view xmp) const;
  [[nodiscard]] BackendResult<InfoScrubReport> scrub_info_dict(PureDoc& doc) const;
  [[nodiscard]] BackendResult<MetadataStripReport> strip_object_metadata(PureDoc& doc) const;
  [[nodiscard]] BackendResult<void> bake(PureDoc& doc) const;
  [[nodiscard]] BackendResult<std::vector<TagChannelString>> harvest_tag_channel(
      const PureDoc& doc) const;
  [[nodiscard]] BackendResult<std::pair<size_t, size_t>> scrub_tag_channel(
      PureDoc& doc, std::span<const std::string> literals,
      std::span<const TagStructKey> keys) const;
  [[nodiscard]] BackendResult<size_t> scrub_annot_strings(
      PureDoc& doc, std::span<const AnnotStringEntry> entries) const;
  [[nodiscard]] BackendResult<StripReport> strip_signature_ink(
      PureDoc& doc, uint32_t page, std::span<const RemovalRect> removals) const;
  [[nodiscard]] BackendResult<HiddenChannelReport> scrub_hidden_channels(
      PureDoc& doc, const HiddenChannelOptions& options) const;
  [[nodiscard]] BackendResult<std::vector<std::pair<std::string, FieldType>>> harvest_form_pii(
      const PureDoc& doc) const;
  [[nodiscard]] BackendResult<std::vector<FormBoxRect>> harvest_form_box_rects(
      const PureDoc& doc) const;
};

static_assert(EngineBackend<PureBackend>);

}  // namespace velmora::engine
