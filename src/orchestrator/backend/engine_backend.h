// The one interface through which the engine touches an opened PDF: the operations every backend
// offers, bound at compile time (code is written against the concept and instantiated for
// PureBackend), and the values they exchange. The operations themselves are the backend's.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/edit_types.h"
#include "orchestrator/backend/form_types.h"
#include "orchestrator/backend/hidden_types.h"
#include "orchestrator/backend/paint_types.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/backend/query_types.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/paint_error.h"
#include "pdf/text/stext.h"
#include "types/scanned_probe.h"

namespace velmora::engine {

// A page's displayed box, x0 <= x1 and y0 <= y1.
struct PageBounds {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  // Compares the floats exactly, with no tolerance: boxes that differ by rounding are unequal, and
  // a box with a NaN coordinate is unequal even to itself.
  friend bool operator==(const PageBounds&, const PageBounds&) = default;
};

// A size without an origin, so unlike PageBounds it cannot say where on the page a point lies.
struct MediaDims {
  float width = 0;
  float height = 0;
  friend bool operator==(const MediaDims&, const MediaDims&) = default;
};

// What a garbage-collected save leaves for the residue scan: the saved
// document's bytes when the PDF layer kept a copy (an encrypted output's
// plain twin); absent, the scan reads the written file back.
struct SaveOutcome {
  // Test for presence, not for emptiness: an empty string that is present still counts as a kept
  // copy.
  std::optional<std::string> saved_bytes;
};

// The image is encoded bytes held in a std::string, which may contain zero bytes, so use its size
// and never treat it as C text. The dimensions travel beside it, so a caller need not parse the
// PNG for them.
struct RasterPng {
  std::string png;
  uint32_t width = 0;
  uint32_t height = 0;
};

using PaintCallback = std::function<void(const PaintRect&)>;

// Failure travels as a value, so a caller must test the result before reading it. With void as T
// it carries nothing but success or the error.
template <class T>
using BackendResult = std::expected<T, EngineError>;

// The compiler checks that these calls are well formed and runs none of them, so what an operation
// does is not verified here. Each must be callable on a const backend, and those written with
// `cdoc` must accept a const document. Result types must match exactly: an operation returning
// BackendResult<int> where BackendResult<size_t> is listed fails, although an int converts to
// size_t. A signature change in a backend therefore has to be made here too.
template <class B>
concept EngineBackend =
    requires(const B& b, PureDoc& doc, const PureDoc& cdoc, const std::filesystem::path& path,
             std::optional<std::string_view> password, uint32_t page, std::string bytes,
             std::span<const uint32_t> pages, std::span<const PaintRect> rects,
             const PaintCallback& on_rect, std::span<const DrawToken> tokens,
             std::span<const std::string> texts, std::span<const TagStructKey> struct_keys,
             std::span<const AnnotStringEntry> entries,
             std::span<const RemovalRect> removals, const HiddenChannelOptions& hidden) {
  { b.open_with_password(path, password) } -> std::same_as<BackendResult<PureDoc>>;
  { b.page_bounds(cdoc, page) } -> std::same_as<BackendResult<PageBounds>>;
  { b.page_dims_media(cdoc, page) } -> std::same_as<BackendResult<MediaDims>>;
  { b.page_content_bytes(cdoc, page) } -> std::same_as<BackendResult<std::string>>;
  { b.set_page_content_bytes(doc, page, std::move(bytes)) } -> std::same_as<BackendResult<void>>;
  { b.revert_pages_to_original(doc, path, pages) } -> std::same_as<BackendResult<size_t>>;
  {
    // Takes the original as bytes in memory where the operation above takes a path. The view owns
    // nothing, so the caller keeps the buffer alive for the whole call.
    b.revert_pages_to_original_bytes(doc, std::string_view(bytes), pages)
    } -> std::same_as<BackendResult<size_t>>;
  { b.save_gc(cdoc, path) } -> std::same_as<BackendResult<SaveOutcome>>;
  { b.extract_page_flat(cdoc, page) } -> std::same_as<BackendResult<pdf::stext::FlatText>>;
  { b.extract_word_rects(cdoc, page) } -> std::same_as<BackendResult<std::vector<PageWords>>>;
  { b.extract_underlines(cdoc, page) } -> std::same_as<BackendResult<std::vector<PageUnderlines>>>;
  { b.image_regions(path, password) } -> std::same_as<BackendResult<std::vector<ImageRegion>>>;
  {
    // Like image_regions, this is given a path and password, not an opened document, so edits held
    // only in a PureDoc cannot reach it through its arguments.
    b.scanned_probes(path, password)
    } -> std::same_as<BackendResult<std::vector<types::ScannedProbe>>>;
  { b.enumerate_filled_rects(cdoc, page) } -> std::same_as<BackendResult<std::vector<FilledRect>>>;
  { b.signature_scan(cdoc, page) } -> std::same_as<BackendResult<SigScan>>;
  {
    // The one operation here that fails with PaintError instead of EngineError, so its error
    // cannot be passed on as a BackendResult without a conversion. The literals only fix the
    // argument types.
    b.paint_pages(doc, rects, uint8_t{0}, false, on_rect)
    } -> std::same_as<std::expected<std::vector<PagePaintResult>, PaintError>>;
  { b.rasterize_page_png(doc, page, uint32_t{0}) } -> std::same_as<BackendResult<RasterPng>>;
  { b.set_page_rotation(doc, page, int32_t{0}) } -> std::same_as<BackendResult<void>>;
  { b.flatten_page_rotation(doc, page) } -> std::same_as<BackendResult<void>>;
  { b.flatten_page_mirror(doc, page) } -> std::same_as<BackendResult<void>>;
  {
    // Failure has two levels: the outer result covers the call, and each DrawOutcome covers one
    // token. A successful call may hold a token that was drawn, one of size 0 that was not drawn
    // and has no error, and one with an error, so checking the outer result alone misses the last.
    b.draw_tokens_on_page(doc, page, int32_t{0}, std::array<float, 3>{}, 0.0F, 0.0F, tokens)
    } -> std::same_as<BackendResult<std::vector<DrawOutcome>>>;
  { b.embed_redaction_xmp(doc, std::string_view(bytes)) } -> std::same_as<BackendResult<void>>;
  { b.scrub_info_dict(doc) } -> std::same_as<BackendResult<InfoScrubReport>>;
  { b.strip_object_metadata(doc) } -> std::same_as<BackendResult<MetadataStripReport>>;
  { b.bake(doc) } -> std::same_as<BackendResult<void>>;
  { b.harvest_tag_channel(cdoc) } -> std::same_as<BackendResult<std::vector<TagChannelString>>>;
  {
    // Targets come in two forms: texts to match by value, and keys named by their structure
    // element. Both halves of the resulting pair are size_t, so the compiler will not notice if a
    // backend or caller swaps them.
    b.scrub_tag_channel(doc, texts, struct_keys)
    } -> std::same_as<BackendResult<std::pair<size_t, size_t>>>;
  { b.scrub_annot_strings(doc, entries) } -> std::same_as<BackendResult<size_t>>;
  { b.strip_signature_ink(doc, page, removals) } -> std::same_as<BackendResult<StripReport>>;
  { b.scrub_hidden_channels(doc, hidden) } -> std::same_as<BackendResult<HiddenChannelReport>>;
  {
    // The same type as pure::FormHarvest, written out. The check sees through aliases, so a
    // backend may return it under either name, but a change to that alias's element type needs the
    // same change here.
    b.harvest_form_pii(cdoc)
    } -> std::same_as<BackendResult<std::vector<std::pair<std::string, FieldType>>>>;
  { b.harvest_form_box_rects(cdoc) } -> std::same_as<BackendResult<std::vector<FormBoxRect>>>;
};

}  // namespace velmora::engine
