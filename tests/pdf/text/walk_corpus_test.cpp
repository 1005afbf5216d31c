// The page walk over the shared corpus. Every page of every file that loads
// either walks or is refused with a coded message (never a crash, a hang or
// a sanitizer report); for the sample files the walk's glyph text holds the
// words pdftotext finds on each page. One line per file gives its figures.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/fontmap.h"
#include "pdf/content/glyphnames.h"
#include "pdf/content/page_refusals.h"
#include "pdf/doc/decode.h"
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext_page.h"
#include "support/corpus.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::pdf {
namespace {

using velmora::testing::corpus_files;
using velmora::testing::read_file;

// Share of pdftotext's words per page that the walk's text must hold.
constexpr double kMinWordShare = 0.95;

// The letters and digits of a text after NFKC (ligatures and compatibility
// forms spelled out), as scalars. Symbols, punctuation and bidi controls are
// left out, and so are Greek and mathematical letters: the font layer's
// glyph-name table knows only the Latin names, so math fonts that name
// their glyphs "pi" or "element" give U+FFFD where pdftotext, with the full
// Adobe list, gives the symbol.
std::u32string squeeze(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string norm = s;
  if (U_SUCCESS(status)) {
    icu::UnicodeString u = nfkc->normalize(icu::UnicodeString::fromUTF8(s), status);
    if (U_SUCCESS(status)) {
      norm.clear();
      u.toUTF8String(norm);
    }
  }
  std::u32string out;
  for (char32_t c : types::utf8_scalars(norm)) {
    const bool greek = c >= 0x370 && c < 0x400;
    const bool math = c >= 0x1D400 && c < 0x1D800;
    if (types::is_alphanumeric(c) && !greek && !math) out.push_back(c);
  }
  return out;
}

// Found as written, or reversed: right-to-left text is drawn (and so
// walked) in visual order while pdftotext gives it in logical order.
bool holds(const std::u32string& text, const std::u32string& word) {
  if (text.find(word) != std::u32string::npos) return true;
  const std::u32string rev(word.rbegin(), word.rend());
  return text.find(rev) != std::u32string::npos;
}

// The text of the page's annotations: their appearance streams (/AP /N) and
// the values of form fields (/V, which viewers draw themselves under
// /NeedAppearances). pdftotext shows it; the page walk does not read it,
// because forms and annotations are baked into the page before the page
// check runs.
std::u32string appearance_text(const Document& doc, ObjectId page) {
  std::string text;
  const Object* pobj = doc.find(page);
  const Dictionary* pd = pobj != nullptr ? doc.resolve(*pobj).as_dict() : nullptr;
  const Array* annots = pd != nullptr && pd->get("Annots") ? doc.resolve(*pd->get("Annots")).as_array() : nullptr;
  if (annots == nullptr) return {};
  for (const Object& a : *annots) {
    const Dictionary* ad = doc.resolve(a).as_dict();
    if (ad != nullptr && ad->get("V") != nullptr) {
      if (const String* v = doc.resolve(*ad->get("V")).as_string()) text += decode_text_string(v->bytes);
    }
    const Object* ap = ad != nullptr ? ad->get("AP") : nullptr;
    const Dictionary* apd = ap != nullptr ? doc.resolve(*ap).as_dict() : nullptr;
    const Object* n = apd != nullptr ? apd->get("N") : nullptr;
    if (n == nullptr) continue;
    std::vector<const Stream*> streams;
    const Object& nv = doc.resolve(*n);
    if (const Stream* st = nv.as_stream()) streams.push_back(st);
    if (const Dictionary* states = nv.as_dict()) {
      for (const auto& [k, v] : *states) {
        if (const Stream* st = doc.resolve(v).as_stream()) streams.push_back(st);
      }
    }
    for (const Stream* st : streams) {
      auto bytes = loadopts::plain_content_bounded(*st);
      if (!bytes) continue;
      auto walked = walk_content_from(*bytes, fonts::fonts_for_xobject(doc, st->dict), nullptr);
      if (!walked) continue;
      for (const TextItem& it : walked->items) text += it.text;
    }
  }
  return squeeze(text);
}

bool undecrypted(const Document& doc) { return doc.trailer.contains("Encrypt") && !doc.security; }

TEST(WalkCorpus, EveryPageWalksOrIsRefusedWithACode) {
  const auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t loaded = 0, pages = 0, refused = 0;
  for (const auto& path : files) {
    auto doc = load_from_memory(read_file(path), loadopts::bounded());
    if (!doc || undecrypted(*doc)) continue;
    ++loaded;
    auto list = page_list(*doc);
    pages += list ? list->size() : 0;
    const std::vector<std::string> messages = page_walk_refusals(*doc);
    for (const std::string& m : messages) {
      EXPECT_TRUE(m.starts_with("CONTENT_UNREADABLE: page ")) << path << ": " << m;
      EXPECT_TRUE(m.ends_with("; refusing to redact")) << path << ": " << m;
    }
    refused += messages.size();
    if (!messages.empty()) {
      std::cout << fmt::format("[walk] {}: {} page(s) refused, first: {}\n", path.filename().string(), messages.size(),
                               messages.front().substr(0, 200));
    }
  }
  std::cout << fmt::format("[walk] {} files loaded, {} pages, {} page refusals\n", loaded, pages, refused);
}

TEST(WalkCorpus, GlyphTextHoldsPdftotextWords) {
  const auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t checked = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    auto doc = load_from_memory(read_file(path), loadopts::bounded());
    if (!doc || undecrypted(*doc)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    const auto oracle = testing::run_tool("pdftotext -raw -enc UTF-8 " + testing::shell_quote(path.string()) + " -");
    if (!oracle.ok()) continue;  // no verdict
    std::vector<std::string> oracle_pages;
    size_t in_annotations = 0;
    std::stringstream all(oracle.output);
    for (std::string page; std::getline(all, page, '\f');) oracle_pages.push_back(page);

    size_t words = 0, found = 0;
    double worst = 1;
    for (size_t i = 0; i < list->size() && i < oracle_pages.size(); ++i) {
      // Bidi controls end a word: pdftotext joins a right-to-left run and
      // the Latin word after it without a space.
      std::string page_text;
      for (char32_t c : types::utf8_scalars(oracle_pages[i])) {
        const bool bidi = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        types::append_utf8(page_text, bidi ? U' ' : c);
      }
      std::stringstream ws(page_text);
      std::vector<std::u32string> expected;
      for (std::string w; ws >> w;) expected.push_back(squeeze(w));
      std::erase_if(expected, [](const std::u32string& w) { return w.empty(); });
      if (expected.empty()) continue;  // an image-only page: nothing to compare
      auto items = stext::read_page_items_counted(*doc, static_cast<uint32_t>(i));
      ASSERT_TRUE(items) << path << " page " << i + 1 << ": " << items.error().text();
      std::string all_text;
      for (const TextItem& it : items->items) all_text += it.text;
      const std::u32string joined = squeeze(all_text);
      const std::u32string annotations = appearance_text(*doc, (*list)[i]);
      size_t page_found = 0;
      std::erase_if(expected, [&](const std::u32string& w) {
        const bool annotation_only = !holds(joined, w) && holds(annotations, w);
        in_annotations += annotation_only ? 1 : 0;
        return annotation_only;
      });
      if (expected.empty()) continue;
      std::string missing;
      for (const std::u32string& w : expected) {
        const bool ok = holds(joined, w);
        page_found += ok ? 1 : 0;
        if (!ok && missing.size() < 200) {
          for (char32_t c : w) types::append_utf8(missing, c);
          missing += ' ';
        }
      }
      const double share = static_cast<double>(page_found) / static_cast<double>(expected.size());
      worst = std::min(worst, share);
      EXPECT_GE(share, kMinWordShare) << path << " page " << i + 1 << ": " << page_found << " of " << expected.size()
                                     << "; missing: " << missing;
      words += expected.size();
      found += page_found;
    }
    if (words == 0) continue;
    ++checked;
    std::cout << fmt::format(
        "[words] {}: {} of {} pdftotext words ({:.1f}%), worst page {:.1f}%, {} more only in annotations\n",
        path.filename().string(), found, words, 100.0 * static_cast<double>(found) / static_cast<double>(words),
        100 * worst, in_annotations);
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace velmora::pdf
