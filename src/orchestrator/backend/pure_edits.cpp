// The backend's edit adapters: each opens the write frame of an edit (generation up, cache
// emptied, also when the edit then fails), hands the change to one operation of the PDF layers and
// names the operation and page around the layer's error. Token drawing and baking are in
// pure_bake.cpp, the tag and annotation channels in pure_sidechannels.cpp and signature ink in
// pure_sigink.cpp.
#include "orchestrator/backend/pure_backend.h"

#include <fmt/format.h>

#include "pdf/doc/metastrip.h"
#include "pdf/doc/xmp.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine {

namespace {

// /Rotate takes quarter turns only: a reader rejects any other value or rounds it its own way,
// so a page written with 45 would be shown differently by each viewer, or not at all.
inline constexpr int32_t kEditRotationQuarterTurn = 90;
inline constexpr int32_t kEditRotationFullTurn = 360;
// The code of the refusal of a rotation that is not a quarter turn.
inline constexpr std::string_view kInvalidRotationCode = "INVALID_ROTATION";

// The /Creator the information-dictionary scrub leaves behind.
inline constexpr std::string_view kScrubbedInfoCreator = "Velmora";

}  // namespace

BackendResult<void> PureBackend::set_page_rotation(PureDoc& doc, uint32_t page,
                                                   int32_t degrees) const {
  // The remainder towards negative infinity: -90 is 270. No overflow: |degrees % 360| < 360.
  const int32_t reduced =
      (degrees % kEditRotationFullTurn + kEditRotationFullTurn) % kEditRotationFullTurn;
  auto write = pure::begin_edit(doc);
  auto id = pure::page_object_id(*write, page);
  if (!id)
    return std::unexpected(
        std::move(id).error().context(fmt::format("set_page_rotation {}", page)));
  if (reduced % kEditRotationQuarterTurn != 0) {
    return std::unexpected(EngineError::component(
        fmt::format("set_page_rotation {}: {} degrees is not a multiple of 90 (/Rotate takes 0, "
                    "90, 180 or 270); the page is unchanged",
                    page, degrees),
        kInvalidRotationCode));
  }
  const auto dict_context = [page] { return fmt::format("set_page_rotation dict {}", page); };
  pdf::Object* page_object = write->find(*id);
  if (page_object == nullptr)
    return std::unexpected(
        EngineError(pdf::PdfRsError(pdf::not_found_error(*id))).context(dict_context()));
  pdf::Dictionary* dict = page_object->as_dict();
  if (dict == nullptr) {
    return std::unexpected(EngineError(pdf::PdfRsError::surgery("page object is not a dictionary"))
                               .context(dict_context()));
  }
  // The page's own entry overrides one it inherits through the page tree, which other pages share.
  dict->set("Rotate", pdf::Object(static_cast<int64_t>(reduced)));
  return {};
}

BackendResult<void> PureBackend::flatten_page_rotation(PureDoc& doc, uint32_t page) const {
  auto write = pure::begin_edit(doc);
  auto done = pdf::pagectm::flatten_page_rotation(*write, page);
  if (!done)
    return std::unexpected(EngineError(std::move(done).error())
                               .context(fmt::format("flatten_page_rotation {}", page)));
  return {};
}

BackendResult<void> PureBackend::flatten_page_mirror(PureDoc& doc, uint32_t page) const {
  auto write = pure::begin_edit(doc);
  auto done = pdf::pagectm::flatten_page_mirror(*write, page);
  if (!done)
    return std::unexpected(
        EngineError(std::move(done).error()).context(fmt::format("flatten_page_mirror {}", page)));
  return {};
}

BackendResult<void> PureBackend::embed_redaction_xmp(PureDoc& doc, std::string_view xmp) const {
  auto write = pure::begin_edit(doc);
  auto done = pdf::xmp::embed_redaction_xmp(*write, xmp);
  if (!done) return std::unexpected(EngineError(std::move(done).error()));
  return {};
}

BackendResult<InfoScrubReport> PureBackend::scrub_info_dict(PureDoc& doc) const {
  auto write = pure::begin_edit(doc);
  auto outcome = pdf::xmp::scrub_info_dict(*write, kScrubbedInfoCreator);
  if (!outcome) return std::unexpected(EngineError(std::move(outcome).error()));
  // The layer's second flag says /Creator was written, which every successful scrub does; a new
  // dictionary was made exactly when no existing one was found.
  return InfoScrubReport{std::move(outcome->deleted_keys), outcome->found_existing,
                         outcome->creator_written && !outcome->found_existing};
}

BackendResult<MetadataStripReport> PureBackend::strip_object_metadata(PureDoc& doc) const {
  auto write = pure::begin_edit(doc);
  const pdf::metastrip::MetaStripCounts counts = pdf::metastrip::strip_object_metadata(*write);
  return MetadataStripReport{counts.metadata_deleted, counts.thumbs_deleted, counts.jpegs_stripped,
                             counts.jpeg_bytes_stripped, counts.jpegs_untouched};
}

}  // namespace velmora::engine
