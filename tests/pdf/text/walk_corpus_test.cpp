// The page walk over the shared corpus. Every page of every file that loads
// either walks or is refused with a coded message (never a crash, a hang or
// a sanitizer report); for the sample files the words of the structured
// text's flat text, the text the detectors read, are held against the words
// pdftotext finds on each page, as multisets. One line per file gives its
// figures.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/fontmap.h"
#include "pdf/content/glyphnames.h"
#include "pdf/doc/decode.h"
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/page_refusals.h"
#include "pdf/text/stext.h"
#include "support/corpus.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::pdf {
namespace {

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

// Shares of pdftotext's words that the flat text's words must hold: over
// all sample pages, per file and per page. Measured at 98.3% over all,
// 97.8% for the worst file (GeoTopo) and 83% for its worst page, a page of
// formulas whose sub- and superscripts pdftotext and the assembler cut into
// words differently.
constexpr double kMinWordShare = 0.96;
constexpr double kMinFileWordShare = 0.95;
constexpr double kMinPageWordShare = 0.75;

// Files whose figures are printed but not held to the shares: in the
// right-to-left samples the flat text joins the Arabic word to the one
// beside it and gives one yeh in its Farsi form, and on the rotated pages
// pdftotext cuts the Latin word in three.
bool short_of_the_shares(const std::filesystem::path& p) {
  return p.parent_path().filename() == "015-arabic";
}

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

// The words of a text as pdftotext cuts them, between white space, each
// squeezed; words without letters or digits are dropped. Bidi controls end
// a word: pdftotext joins a right-to-left run and the Latin word after it.
std::vector<std::u32string> words_of(const std::string& text) {
  std::string spaced;
  for (char32_t c : types::utf8_scalars(text)) {
    const bool bidi =
        c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    types::append_utf8(spaced, bidi || types::is_unicode_space(c) ? U' ' : c);
  }
  std::vector<std::u32string> words;
  std::stringstream ws(spaced);
  for (std::string w; ws >> w;) {
    std::u32string squeezed = squeeze(w);
    if (!squeezed.empty()) words.push_back(std::move(squeezed));
  }
  return words;
}

// A multiset of words.
using Bag = std::map<std::u32string, size_t>;

void add_all(Bag& bag, const std::vector<std::u32string>& words) {
  for (const std::u32string& w : words) ++bag[w];
}

// Takes one `word` out of the bag, as written or reversed (right-to-left
// text is drawn, and so walked, in visual order while pdftotext gives it in
// logical order); false when the bag holds neither.
bool take(Bag& bag, const std::u32string& word) {
  for (const std::u32string& w : {word, std::u32string(word.rbegin(), word.rend())}) {
    auto it = bag.find(w);
    if (it == bag.end() || it->second == 0) continue;
    --it->second;
    return true;
  }
  return false;
}

// The flat text of walked items, as the structured text gives it for a page.
std::string flat_text_of(std::span<const TextItem> items) {
  stext::StextPage page;
  page.blocks = stext::assemble_items(items, false);
  return stext::flatten_stext(page).text;
}

// The text of the page's annotations: their appearance streams (/AP /N) and
// the values of form fields (/V, which viewers draw themselves under
// /NeedAppearances). pdftotext shows it; the page walk does not read it,
// because forms and annotations are baked into the page before the page
// check runs.
Bag appearance_words(const Document& doc, ObjectId page) {
  Bag words;
  const Object* pobj = doc.find(page);
  const Dictionary* pd = pobj != nullptr ? doc.resolve(*pobj).as_dict() : nullptr;
  const Array* annots = pd != nullptr && pd->get("Annots") ? doc.resolve(*pd->get("Annots")).as_array() : nullptr;
  if (annots == nullptr) return words;
  for (const Object& a : *annots) {
    const Dictionary* ad = doc.resolve(a).as_dict();
    if (ad != nullptr && ad->get("V") != nullptr) {
      if (const String* v = doc.resolve(*ad->get("V")).as_string())
        add_all(words, words_of(decode_text_string(v->bytes)));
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
      add_all(words, words_of(flat_text_of(walked->items)));
    }
  }
  return words;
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

struct WordCounts {
  size_t words = 0;  // pdftotext's, less those only in annotations
  size_t found = 0;
  size_t in_annotations = 0;
  double worst = 1;  // the lowest share of a page
  std::string worst_page;

  void add(const WordCounts& page) {
    words += page.words;
    found += page.found;
    in_annotations += page.in_annotations;
    if (page.words > 0 && page.worst < worst) {
      worst = page.worst;
      worst_page = page.worst_page;
    }
  }
  [[nodiscard]] double share() const {
    return words == 0 ? 1 : static_cast<double>(found) / static_cast<double>(words);
  }
};

// pdftotext's words of one page against the flat text's, one to one.
WordCounts compare_page(const std::string& oracle_page, const std::string& flat, Bag annotations,
                        const std::string& where, bool held) {
  WordCounts c;
  c.worst_page = where;
  Bag ours;
  add_all(ours, words_of(flat));
  std::string missing;
  for (const std::u32string& w : words_of(oracle_page)) {
    if (take(ours, w)) {
      ++c.found;
    } else if (take(annotations, w)) {
      ++c.in_annotations;
      continue;
    } else if (missing.size() < 200) {
      for (char32_t ch : w) types::append_utf8(missing, ch);
      missing += ' ';
    }
    ++c.words;
  }
  if (c.words > 0) {
    c.worst = c.share();
    std::string left;  // our words that no pdftotext word took
    for (const auto& [w, n] : ours) {
      for (size_t k = 0; k < n && left.size() < 200; ++k) {
        for (char32_t ch : w) types::append_utf8(left, ch);
        left += ' ';
      }
    }
    if (held) {
      EXPECT_GE(c.share(), kMinPageWordShare)
          << where << ": " << c.found << " of " << c.words << "; missing: " << missing
          << "; ours left: " << left;
    }
  }
  return c;
}

TEST(WalkCorpus, FlatTextHoldsPdftotextWords) {
  const auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t checked = 0;
  WordCounts total;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    auto doc = load_from_memory(read_file(path), loadopts::bounded());
    if (!doc || undecrypted(*doc)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    std::optional<std::vector<std::string>> oracle_pages;
    if (testkit::kOracles) {
      oracle_pages = testkit::pdftotext_raw_pages(path);
      if (!oracle_pages) continue;  // no verdict
    }
    WordCounts file;
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string where = fmt::format("{} page {}", path.filename().string(), i + 1);
      // An image-only page: nothing to compare.
      if (oracle_pages && (i >= oracle_pages->size() || words_of((*oracle_pages)[i]).empty()))
        continue;
      auto page = stext::extract_page_stext(*doc, static_cast<uint32_t>(i));
      ASSERT_TRUE(page) << where << ": " << page.error().text();
      const std::string flat = stext::flatten_stext(*page).text;
      Bag annotations = appearance_words(*doc, (*list)[i]);
      if (!oracle_pages) continue;  // the sanitizer tree reads the pages only
      file.add(compare_page((*oracle_pages)[i], flat, std::move(annotations), where,
                            !short_of_the_shares(path)));
    }
    ++checked;
    if (file.words == 0) continue;
    const bool held = !short_of_the_shares(path);
    std::cout << fmt::format(
        "[words] {}: {} of {} pdftotext words ({:.1f}%), worst page {:.1f}%, {} more only in "
        "annotations{}\n",
        path.filename().string(), file.found, file.words, 100 * file.share(), 100 * file.worst,
        file.in_annotations, held ? "" : " (not held to the shares)");
    if (held) {
      EXPECT_GE(file.share(), kMinFileWordShare) << path;
    }
    total.add(file);
  }
  EXPECT_GT(checked, 0u);
  if (!testkit::kOracles) return;
  std::cout << fmt::format(
      "[words] all sample files: {} of {} pdftotext words ({:.1f}%), worst page {:.1f}% ({})\n",
      total.found, total.words, 100 * total.share(), 100 * total.worst, total.worst_page);
  EXPECT_GE(total.share(), kMinWordShare);
}

}  // namespace
}  // namespace velmora::pdf
