// Image kinds of the image tier: tells an image input (PNG, JPEG, HEIC, TIFF) from one that takes the
// PDF road, and names a redacted image's default destination. Decoding the picture is left to the lane.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine::imagetier {

enum class ImageKind { kPng, kJpeg, kHeic, kTiff };

// The kind word of the job protocol and the logs: "png", "jpeg", "heic", "tiff".
[[nodiscard]] std::string_view kind_word(ImageKind kind);

// The kind of the file at `path`, or none when it is not an image. Only names ending in .png, .jpg,
// .jpeg, .heic, .heif, .tif or .tiff (any letter case) are images; for those the first bytes (at most
// 16 read) decide among the four kinds, and a file too short or unreadable keeps its extension's kind.
// Never fails.
[[nodiscard]] std::optional<ImageKind> detect_image_kind(std::string_view path);

// The kind an output path's name asks for by its extension (.png, .jpg, .jpeg, .heic, .heif, .tif
// or .tiff, any letter case), or none for any other name; the file itself is never read. Never
// fails.
[[nodiscard]] std::optional<ImageKind> kind_of_output_name(std::string_view path);

// The kind the leading bytes of a file show, or none when they match no signature. Never fails.
[[nodiscard]] std::optional<ImageKind> sniff_image_kind(std::string_view head);

// The default destination of a redacted image: "<stem>-redacted.<extension>" in the input's folder,
// the extension keeping its case (photos/scan.jpeg gives photos/scan-redacted.jpeg). Invalid UTF-8 is
// replaced. Never fails.
[[nodiscard]] std::string derive_redacted_image_path(std::string_view path);

}  // namespace velmora::engine::imagetier
