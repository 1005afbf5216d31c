/*
 * Carries one edits file through to a saved PDF. run_mode parses the file with read_spec, turns
 * away a missing source or an output that is the source, and hands the spec to apply. apply builds
 * the whole result in memory before it replaces the destination, so an error in any earlier step
 * returns with nothing written. Removing the review copy comes last, because a failed save must
 * leave the source there to be applied again. The functions share no mutable state: the parsed
 * spec and the returned results carry everything between them.
 */
#include "orchestrator/imagetier/apply_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_float.h"
#include "orchestrator/entry/output_guard.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/imagetier/apply_rects.h"
#include "pdf/doc/outwrite.h"
#include "types/utf8.h"

namespace velmora::engine::apply_rects {

namespace {

constexpr std::string_view kReviewCopyName = "review.pdf";
constexpr size_t kReviewFolderDigits = 16;

// Resolves links and relative parts; the path must exist. The error-code overload turns a failure
// into an empty result instead of an exception.
std::optional<std::filesystem::path> am_canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return p;
}

// Removes the review copy that served as the source, and its folder when that is then empty.
// Only a file of the review layout under the root goes, and never the output; failures are
// ignored.
void am_remove_review_copy(const edits::EditsSpec& spec) {
  if (!spec.review_work_root) return;
  // is_review_copy compares paths by name only, so both sides must be canonical first; otherwise a
  // link could make an outside file look as if it were under the root. If either does not resolve,
  // nothing is deleted.
  const auto root = am_canonical(*spec.review_work_root);
  const auto source = am_canonical(spec.source_pdf);
  if (!root || !source || !is_review_copy(*source, *root)) return;
  // run_mode refuses this case up front, but apply can be called without it; there, removing the
  // source would delete the result just saved.
  if (preflight::same_file(spec.source_pdf, spec.output_pdf)) return;
  std::error_code ec;
  std::filesystem::remove(*source, ec);
  if (ec) return;
  std::filesystem::remove(source->parent_path(), ec);  // only an empty folder goes
}

}  // namespace

bool path_exists(const std::string& path) {
  // stat reads the path only up to the first NUL, so it would answer for a different, shorter
  // path.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// For root /work, /work/0123456789abcdef/review.pdf qualifies. One folder deeper, an uppercase
// digit or a 15-character folder name does not, which keeps the deletion away from other files.
bool is_review_copy(const std::filesystem::path& source, const std::filesystem::path& root) {
  if (source.filename() != kReviewCopyName) return false;
  const std::filesystem::path folder = source.parent_path();
  if (folder.parent_path() != root) return false;
  const std::string name = folder.filename().string();
  if (name.size() != kReviewFolderDigits) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<edits::EditsSpec, EngineError> read_spec(const std::string& path) {
  auto text = preflight::read_at_most(path, kMaxEditsFileBytes);
  if (!text) return std::unexpected(EngineError(std::move(text).error()));
  // An oversized file is refused before the UTF-8 check and the parser see it. The shift by 20
  // turns the byte limit into the 64 of the message.
  if (text->size() > kMaxEditsFileBytes) {
    return std::unexpected(EngineError::plain(
        fmt::format("the edits file is over the {} MiB limit", kMaxEditsFileBytes >> 20)));
  }
  if (!types::is_valid_utf8(*text)) {
    return std::unexpected(
        EngineError(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                            "stream did not contain valid UTF-8")));
  }
  auto spec = edits::read_edits_text(*text);
  if (!spec) return std::unexpected(EngineError::plain(spec.error().text()));
  return std::move(*spec);
}

std::expected<uint64_t, EngineError> apply(const edits::EditsSpec& spec, bool image_mode) {
  if (auto refused = preflight::check_input(spec.source_pdf))
    return std::unexpected(std::move(*refused));
  auto source = preflight::read_at_most(spec.source_pdf, preflight::kMaxInputBytes);
  if (!source) {
    return std::unexpected(
        EngineError(std::move(source).error()).context(fmt::format("open {}", spec.source_pdf)));
  }
  // Checked before the boxes are applied, so an unusable destination is reported without doing
  // that work.
  if (auto refused = preflight::check_destination(spec.output_pdf))
    return std::unexpected(std::move(*refused));
  CallContext call;
  call.name = spec.source_pdf;
  call.image_mode = image_mode;
  // An earlier output is handed on only if it passes the input check, reads and is within the size
  // limit. Failing any of these is not an error; prior_output is just left unset.
  if (path_exists(spec.output_pdf) && !preflight::check_input(spec.output_pdf)) {
    if (auto prior = preflight::read_at_most(spec.output_pdf, preflight::kMaxInputBytes);
        prior && prior->size() <= preflight::kMaxInputBytes)
      call.prior_output = std::move(*prior);
  }
  auto applied = apply_rects_bytes_with(*source, spec.core, call);
  if (!applied) return std::unexpected(std::move(applied).error());
  if (auto written = pdf::outwrite::write_output_atomic(spec.output_pdf, applied->bytes);
      !written) {
    return std::unexpected(
        EngineError(std::move(written).error()).context(fmt::format("save {}", spec.output_pdf)));
  }
  am_remove_review_copy(spec);
  return applied->applied;
}

std::string unresolved_line(std::span<const residue::Unresolved> items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const residue::Unresolved& u : items) {
    // Stays JSON null for an item without a rectangle, so the key is present in every entry; page
    // is treated the same way.
    nlohmann::ordered_json rect = nullptr;
    if (u.rect) {
      rect = nlohmann::ordered_json::array();
      for (float v : *u.rect) rect.push_back(json_float::value(v));
    }
    nlohmann::ordered_json item;
    item["category"] = u.category;
    item["page"] = u.page ? nlohmann::ordered_json(*u.page) : nlohmann::ordered_json(nullptr);
    item["rect"] = std::move(rect);
    item["where"] = u.where;
    item["tried"] = u.tried;
    list.push_back(std::move(item));
  }
  // Strict handling makes dump throw on a string that is not valid UTF-8. The result is then an
  // empty string, and run_mode still prints its "unresolved" prefix and returns 1.
  try {
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

int run_mode(const std::string& edits_path, std::FILE* out, std::FILE* err) {
  auto spec = read_spec(edits_path);
  if (!spec) {
    write_line(err, fmt::format("failed to read edits json: {}", spec.error().message()));
    return 2;
  }
  // Tested ahead of apply so that a missing source gives exit code 2; apply's own refusal of it
  // would end in 1.
  if (!path_exists(spec->source_pdf)) {
    write_line(err, fmt::format("source_pdf does not exist: {}", spec->source_pdf));
    return 2;
  }
  if (preflight::same_file(spec->source_pdf, spec->output_pdf)) {
    write_line(err, destination_is_input_message(spec->output_pdf));
    return 2;
  }
  auto applied = apply(*spec, false);
  if (applied) {
    write_line(out, fmt::format("applied {} rects to {}", *applied, spec->output_pdf));
    return 0;
  }
  write_line(err, fmt::format("apply-rects failed: {}", applied.error().message()));
  // The span is used while applied is still alive, since the items belong to its error.
  const std::span<const residue::Unresolved> items = applied.error().unresolved_items();
  if (!items.empty())
    write_line(err, fmt::format("apply-rects unresolved: {}", unresolved_line(items)));
  return 1;
}

}  // namespace velmora::engine::apply_rects
