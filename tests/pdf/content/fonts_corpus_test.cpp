// Every font of every corpus file that loads: the page font maps are built, every font decodes all 256 bytes
// and the strings its page's content shows, and the decoded codes must span each string exactly with finite
// advances. One line per file gives the counts (fonts, fonts with ToUnicode, CMap-split fonts, codes shown,
// codes that decode to U+FFFD); the test fails only on a broken invariant, never on a count.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/glyphdecode.h"
#include "pdf/doc/repair.h"
#include "pdf/objmodel/pages.h"
#include "support/corpus.h"

namespace velmora::pdf::fonts {
namespace {

namespace fs = std::filesystem;

// Pages read per file and operations decoded per page: enough to meet every
// font of the corpus files while keeping the run short on the large ones.
constexpr size_t kMaxPagesPerFile = 50;
constexpr uint64_t kMaxOpsPerPage = 2000000;

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

struct Counts {
  size_t fonts = 0;
  size_t with_to_unicode = 0;
  size_t cmap_split = 0;
  uint64_t codes = 0;
  uint64_t undecodable = 0;
};

// Checks the decoding invariants of one string; returns the failure, if any.
std::string check_codes(const FontResource& f, std::string_view bytes, Counts& counts, bool shown) {
  const auto codes = f.decode_glyph_codes(bytes);
  uint64_t total = 0;
  for (const auto& c : codes) {
    if (c.code_len == 0) return "a code of length 0";
    if (!std::isfinite(c.advance)) return "an advance that is not finite";
    if (c.first_byte != static_cast<uint8_t>(bytes[total])) return "first_byte is not the code's first byte";
    if (c.text.empty()) return "a code without text";
    total += c.code_len;
    if (total > bytes.size()) break;
    if (shown) {
      ++counts.codes;
      if (c.text.find("\xEF\xBF\xBD") != std::string::npos) ++counts.undecodable;
    }
  }
  if (total != bytes.size()) return fmt::format("codes span {} of {} bytes", total, bytes.size());
  return {};
}

void each_shown_string(const Object& operand, const std::function<void(std::string_view)>& fn) {
  if (const String* s = operand.as_string()) fn(s->bytes);
  if (const Array* a = operand.as_array()) {
    for (const Object& e : *a) {
      if (const String* s = e.as_string()) fn(s->bytes);
    }
  }
}

// Decodes the strings of the page's show operators under the font Tf chose.
void walk_page_text(const Document& doc, ObjectId page, const FontMap& map, Counts& counts,
                    std::vector<std::string>& failures) {
  auto content = content_for_page(doc, page);
  if (!content) return;
  auto ops = decode_content_hardened(content->bytes, kMaxOpsPerPage);
  if (!ops) return;
  const FontResource* font = nullptr;
  for (const ContentOp& op : ops->ops) {
    if (op.op == "Tf" && !op.operands.empty()) {
      font = nullptr;
      if (const Name* n = op.operands.front().as_name()) {
        auto it = map.find(name_key(n->bytes));
        if (it != map.end()) font = it->second.get();
      }
    } else if (font != nullptr && (op.op == "Tj" || op.op == "TJ" || op.op == "'" || op.op == "\"") &&
               !op.operands.empty()) {
      each_shown_string(op.operands.back(), [&](std::string_view s) {
        if (std::string why = check_codes(*font, s, counts, true); !why.empty()) failures.push_back(why);
      });
    }
  }
}

TEST(FontsCorpusTest, EveryFontParsesAndDecodes) {
  const std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VELMORA_CORPUS_DIR;
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  Counts total;
  size_t loaded = 0;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto doc = repair::load_mem_with_repair(buf.str(), path.filename().string());
    if (!doc) continue;
    auto pages = page_list(*doc);
    if (!pages) continue;
    ++loaded;
    Counts counts;
    // Pages parse their fonts afresh; a font counts once per file by what it is.
    std::set<std::string> seen;
    std::vector<std::string> failures;
    for (size_t i = 0; i < pages->size() && i < kMaxPagesPerFile; ++i) {
      auto map = fonts_for_page(*doc, (*pages)[i]);
      if (!map) continue;
      for (const auto& [key, font] : *map) {
        if (font == nullptr || font->gs_kind == GsKind::kNothing) continue;
        const std::string identity = fmt::format("{}|{}|{}|{}|{}|{}", key, font->base_font, font->subtype,
                                                 font->encoding_name, font->widths.size(), font->to_unicode != nullptr);
        if (!seen.insert(identity).second) continue;
        ++counts.fonts;
        if (font->to_unicode) ++counts.with_to_unicode;
        if (decode_mode(*font) == DecodeMode::kCMap) ++counts.cmap_split;
        if (std::string why = check_codes(*font, all_bytes, counts, false); !why.empty()) {
          failures.push_back(fmt::format("font {}: {}", font->base_font, why));
        }
      }
      walk_page_text(*doc, (*pages)[i], *map, counts, failures);
    }
    std::cout << fmt::format("{}: fonts {} tounicode {} cmap {} codes {} undecodable {}\n",
                             path.lexically_relative(VELMORA_CORPUS_DIR).string(), counts.fonts,
                             counts.with_to_unicode, counts.cmap_split, counts.codes, counts.undecodable);
    for (const auto& f : failures) ADD_FAILURE() << path << ": " << f;
    total.fonts += counts.fonts;
    total.with_to_unicode += counts.with_to_unicode;
    total.cmap_split += counts.cmap_split;
    total.codes += counts.codes;
    total.undecodable += counts.undecodable;
  }
  std::cout << fmt::format("total: files {} loaded {} fonts {} tounicode {} cmap {} codes {} undecodable {}\n",
                           files.size(), loaded, total.fonts, total.with_to_unicode, total.cmap_split, total.codes,
                           total.undecodable);
  EXPECT_GT(total.fonts, 0u);
}

}  // namespace
}  // namespace velmora::pdf::fonts
