// Image sample decoding over the shared corpus: every image XObject of every file that loads
// (loaded as the engine loads it, repaired when it must be) goes through decode_for_scrub (soft
// masks with white fill, as the pixel scrub asks for them). Each either decodes to a raster of the
// shape its dictionary gives, or answers one of the fixed texts of the decoding, colour-space and
// codec steps. One line per outcome gives its count, and one per last filter name and per colour
// space, so a run shows which codecs and colour spaces it reached.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/repair.h"
#include "pdf/images/codec.h"
#include "support/corpus.h"

namespace velmora::pdf::images::codecfix {
namespace {

// Every text the decoding may answer with.
const std::set<std::string>& known_image_errors() {
  static const std::set<std::string> kTexts = {
      // sample decoding
      "width missing/out of range", "height missing/out of range", "filter array entry not a name",
      "filter entry unsupported", "multiple image codecs in chain",
      "terminal codec unsupported (JPX/RunLength/...)", "image codec in mid-chain",
      "bits-per-component unsupported", "colorspace missing", "sub-byte multi-component packing",
      "decode array on indexed image", "raster too large",
      "image transport data exceeds raster bound", "multi-filter transport prefix with DecodeParms",
      "ASCIIHexDecode in mid-chain", "ASCIIHexDecode bad digit", "transport filter decode failed",
      // colour spaces and fill values
      "colorspace nesting too deep", "colorspace name unsupported", "empty colorspace array",
      "colorspace array head not a name", "DeviceN names array missing",
      "DeviceN component count unsupported", "ICCBased /N unsupported",
      "colorspace family unsupported", "colorspace entry unsupported",
      "indexed colorspace too short", "nested indexed colorspace", "indexed hival unsupported",
      "indexed lookup unsupported", "indexed lookup stream undecodable", "indexed lookup too short",
      "decode array malformed", "decode array degenerate",
      // codec steps
      "jpeg frame header unreadable", "jpeg dims disagree with dict", "jpeg raster too large",
      "jpeg decode failed", "CCITT EncodedByteAlign unsupported",
      "CCITT Columns disagree with dict width", "CCITT G3-2D (K>0) unsupported",
      "CCITT dims exceed MAX_CCITT_DIM", "CCITT decode failed", "JBIG2 parse failed",
      "JBIG2 dims disagree with dict", "JBIG2 non-gray colorspace", "JBIG2 decode failed"};
  return kTexts;
}

// The objects some image names as its /SMask: they are decoded as soft masks.
std::set<ObjectId> soft_mask_ids(const Document& doc) {
  std::set<ObjectId> ids;
  for (const auto& [id, obj] : doc.objects) {
    const Stream* s = obj.as_stream();
    const Object* smask = s == nullptr ? nullptr : s->dict.get("SMask");
    if (smask != nullptr && smask->is_ref()) ids.insert(*smask->as_ref());
  }
  return ids;
}

std::string last_filter(const Document& doc, const Dictionary& dict) {
  auto names = codec::filter_names(doc, dict);
  if (!names) return "(unreadable /Filter)";
  return names->empty() ? "(none)" : names->back();
}

// The colour space's name or array head, "stencil" for a stencil mask.
std::string colorspace_kind(const Document& doc, const Dictionary& dict) {
  if (codec::is_image_mask(doc, dict)) return "stencil";
  const Object* cs = codec::dict_entry(doc, dict, "ColorSpace", "CS");
  if (cs == nullptr) return "(none)";
  if (const Name* n = cs->as_name()) return n->bytes;
  const Array* a = cs->as_array();
  const Name* head = a == nullptr || a->empty() ? nullptr : codec::deref(doc, a->front()).as_name();
  return head == nullptr ? "(unreadable)" : head->bytes;
}

// What a decoded raster must look like; empty when it does.
std::string raster_fault(const Document& doc, const Dictionary& dict, const RasterImage& r) {
  if (r.width != static_cast<uint64_t>(codec::dict_number(doc, dict, "Width", "W").value_or(0)) ||
      r.height != static_cast<uint64_t>(codec::dict_number(doc, dict, "Height", "H").value_or(0))) {
    return "size differs from the dictionary";
  }
  const uint64_t b = r.bits_per_component;
  if ((b != 1 && b != 2 && b != 4 && b != 8 && b != 16) || (b < 8 && r.components != 1)) {
    return "bit depth";
  }
  if (r.components < 1 || r.components > 8 || r.fill.size() != r.components) return "fill";
  if (r.raster_bytes() == 0 || r.samples.size() < r.raster_bytes()) return "samples short";
  if (r.kind == RasterKind::kRgb8 && (r.components != 3 || b != 8)) return "rgb shape";
  if (r.kind == RasterKind::kGray && (r.components != 1 || (b != 1 && b != 8))) return "gray shape";
  return {};
}

TEST(ImagesCorpusTest, EveryImageDecodesOrAnswersAKnownText) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  const auto started = std::chrono::steady_clock::now();
  std::map<std::string, uint64_t> outcomes;
  std::map<std::string, uint64_t> by_filter;
  std::map<std::string, uint64_t> by_colorspace;
  std::map<std::string, std::string> first_refusal;  // text -> the first image that gave it
  uint64_t images = 0;
  uint64_t unloaded = 0;
  for (const std::filesystem::path& file : files) {
    const std::string bytes = testkit::read_file(file);
    // The engine's own road: a strict load, then the repair.
    auto doc = repair::load_mem_with_repair(bytes, file.filename().string());
    if (!doc) {
      ++unloaded;
      continue;
    }
    const std::set<ObjectId> masks = soft_mask_ids(*doc);
    for (const auto& [id, obj] : doc->objects) {
      const Stream* s = obj.as_stream();
      if (s == nullptr || s->dict.get_name("Subtype") != "Image") continue;
      ++images;
      const std::string filter = last_filter(*doc, s->dict);
      ++by_colorspace[colorspace_kind(*doc, s->dict)];
      auto raster = codec::decode_for_scrub(*doc, *s, masks.contains(id));
      const std::string where =
          fmt::format("{} object {} {}", file.filename().string(), id.num, id.gen);
      if (raster) {
        ++outcomes["(decoded)"];
        ++by_filter[filter + ": decoded"];
        EXPECT_EQ(raster_fault(*doc, s->dict, *raster), "") << where;
      } else {
        ++outcomes[raster.error()];
        ++by_filter[filter + ": refused"];
        first_refusal.emplace(raster.error(), where);
        EXPECT_TRUE(known_image_errors().contains(raster.error()))
            << where << ": " << raster.error();
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << fmt::format("[images corpus] {} files ({} not loaded), {} images, {:.1f} s\n",
                           files.size(), unloaded, images, seconds);
  for (const auto& [text, n] : outcomes) {
    const auto first = first_refusal.find(text);
    std::cout << fmt::format("  {:6}  {}{}\n", n, text,
                             first == first_refusal.end() ? "" : " (first: " + first->second + ")");
  }
  for (const auto& [filter, n] : by_filter) std::cout << fmt::format("  {:6}  /{}\n", n, filter);
  for (const auto& [cs, n] : by_colorspace)
    std::cout << fmt::format("  {:6}  colour space {}\n", n, cs);
  EXPECT_GT(outcomes["(decoded)"], 0u);
}

}  // namespace
}  // namespace velmora::pdf::images::codecfix
