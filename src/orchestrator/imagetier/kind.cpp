/*
 * Decides which of four image formats a path stands for and builds the name for its redacted copy.
 * For an input the extension must name a supported format first; the leading bytes of the file
 * then overrule it when they carry a known signature. For an output name the extension alone
 * decides and no file is opened.
 */
#include "orchestrator/imagetier/kind.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "orchestrator/entry/pathparts.h"
#include "types/utf8.h"

namespace velmora::engine::imagetier {

namespace {

// Longest signature tested (the HEIC "ftyp" box brand ends at byte 12); 16 leaves room.
constexpr size_t kSniffBytes = 16;

// Folds ASCII letters only, whatever the locale, so "JPG" and "Jpeg" both give kJpeg.
std::optional<ImageKind> kind_of_extension(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "png") return ImageKind::kPng;
  if (lower == "jpg" || lower == "jpeg") return ImageKind::kJpeg;
  if (lower == "heic" || lower == "heif") return ImageKind::kHeic;
  if (lower == "tif" || lower == "tiff") return ImageKind::kTiff;
  return std::nullopt;
}

// One read of up to kSniffBytes; empty when the file cannot be opened or read.
std::string read_head(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, kSniffBytes> buf{};
  ssize_t n = 0;
  // A signal may interrupt the read before any byte arrives; without the retry the file would
  // count as unreadable.
  do {
    n = ::read(fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string_view kind_word(ImageKind kind) {
  switch (kind) {
    case ImageKind::kPng:
      return "png";
    case ImageKind::kJpeg:
      return "jpeg";
    case ImageKind::kHeic:
      return "heic";
    case ImageKind::kTiff:
      return "tiff";
  }
  return "png";
}

std::optional<ImageKind> sniff_image_kind(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.size() >= 8 && head.substr(0, 8) == "\x89PNG\r\n\x1a\n"sv) return ImageKind::kPng;
  if (head.size() >= 3 && head.substr(0, 3) == "\xFF\xD8\xFF"sv) return ImageKind::kJpeg;
  // The sv suffix keeps the zero byte in the signature; a plain C string would end at it and have
  // the wrong length to match.
  if (head.size() >= 4 && (head.substr(0, 4) == "II\x2A\x00"sv || head.substr(0, 4) == "MM\x00\x2A"sv)) {
    return ImageKind::kTiff;
  }
  // Bytes 0 to 3 hold the box size, which varies, so the test starts at byte 4 and takes the brand
  // from bytes 8 to 11.
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    const std::string_view brand = head.substr(8, 4);
    for (std::string_view b : {"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv, "mif1"sv, "msf1"sv}) {
      if (brand == b) return ImageKind::kHeic;
    }
  }
  return std::nullopt;
}

std::optional<ImageKind> kind_of_output_name(std::string_view path) {
  const auto ext = pathparts::extension(path);
  if (!ext || !types::is_valid_utf8(*ext)) return std::nullopt;
  return kind_of_extension(*ext);
}

std::optional<ImageKind> detect_image_kind(std::string_view path) {
  const auto ext = pathparts::extension(path);
  if (!ext || !types::is_valid_utf8(*ext)) return std::nullopt;
  const auto by_name = kind_of_extension(*ext);
  if (!by_name) return std::nullopt;
  const std::string head = read_head(path);
  // The shortest signature has three bytes, so a shorter head proves nothing. A file that cannot
  // be opened also lands here and keeps the kind of its extension.
  if (head.size() < 3) return by_name;
  // A "photo.png" starting with FF D8 FF gives kJpeg; with unknown bytes it stays kPng.
  return sniff_image_kind(head).value_or(*by_name);
}

// The extension keeps its spelling: "photo.JPG" becomes "photo-redacted.JPG".
std::string derive_redacted_image_path(std::string_view path) {
  const std::string stem = types::to_utf8_lossy(pathparts::file_stem(path).value_or("input"));
  const std::string ext = types::to_utf8_lossy(pathparts::extension(path).value_or(""));
  const std::string name = stem + "-redacted." + ext;
  return types::to_utf8_lossy(pathparts::join(pathparts::parent(path).value_or(""), name));
}

}  // namespace velmora::engine::imagetier
