#include "orchestrator/run/review.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pdf/doc/outwrite.h"
#include "types/utf8.h"

namespace velmora::engine::run {

namespace {

constexpr uint64_t kReviewFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kReviewFnvPrime = 0x100000001b3ULL;
constexpr std::string_view kReviewFileName = "review.pdf";

// The working bytes the error carries, if any: Context leads inward, and so does a WithWorking
// that holds none; any other kind (WithUnresolved included) ends the search empty.
std::optional<std::string_view> review_working_bytes(const EngineError& error) {
  const EngineError* at = &error;
  while (at != nullptr) {
    if (at->get_if<EngineError::Context>() != nullptr) {
      at = at->inner();
      continue;
    }
    if (const auto* carrier = at->get_if<EngineError::WithWorking>()) {
      if (carrier->working) return std::string_view(*carrier->working);
      at = at->inner();
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string review_folder_name(std::string_view input) {
  uint64_t hash = kReviewFnvOffsetBasis;
  for (const char c : input) {
    hash ^= static_cast<uint8_t>(c);
    hash *= kReviewFnvPrime;
  }
  return fmt::format("{:016x}", hash);
}

std::filesystem::path review_pdf_path(const std::filesystem::path& review_work_root,
                                      std::string_view input) {
  return review_work_root / review_folder_name(input) / kReviewFileName;
}

RunResult settle_review_copy(const Options& opts, RunResult result) {
  if (!opts.review_work_root) return result;
  const std::filesystem::path path = review_pdf_path(*opts.review_work_root, opts.input);

  if (result) {
    // A clean run makes an earlier copy stale; whether it was there at all does not matter.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return result;
  }

  const std::optional<std::string_view> bytes = review_working_bytes(result.error());
  if (!bytes) return result;

  std::error_code made;
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) return result;
  if (!pdf::outwrite::write_output_atomic(path.native(), *bytes)) return result;

  // The bytes now live in the file; the carrier keeps only where, around the whole error, so the
  // message stays the run's own.
  return std::unexpected(EngineError::working(std::nullopt, types::to_utf8_lossy(path.native()),
                                              std::move(result).error()));
}

}  // namespace velmora::engine::run
