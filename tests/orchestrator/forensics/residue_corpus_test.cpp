// Finalize over the real files of the corpus, each with a word of its first page as the removed
// value: it never crashes or hangs on hostile input, and whenever it accepts rewritten bytes those
// bytes scan clean and re-read; the first few also pass qpdf --check. (pdftotext is no oracle
// here: text drawn through two-byte fonts holds no byte form of the word, which the byte scan
// cannot see and the detection passes, not finalize, paint.)
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/residue_finalize.h"
#include "pdf/objmodel/loader.h"
#include "pdf/text/stext.h"
#include "residue_fixture.h"
#include "support/corpus.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::engine::residue {
namespace {

// The first word of six bytes or more on the file's first page, or "".
std::string residue_corpus_word(const pdf::Document& doc) {
  auto page = pdf::stext::extract_page_stext(doc, 0);
  if (!page) return {};
  for (const auto& block : page->blocks) {
    for (const auto& line : block.lines) {
      std::string cur;
      for (const auto& c : line.chars) {
        if (!types::is_unicode_space(c.ch)) {
          types::append_utf8(cur, c.ch);
          continue;
        }
        if (cur.size() >= 6) return cur;
        cur.clear();
      }
      if (cur.size() >= 6) return cur;
    }
  }
  return {};
}

TEST(ResidueCorpus, AcceptedRewritesAreClean) {
  const PageRender white = [](const pdf::Document&,
                              uint32_t) -> std::expected<std::string, EngineError> {
    return residue_fixture::solid_png(1224, 1584);
  };
  size_t rewritten = 0;
  // The dozen files past this size hold two thirds of the corpus's bytes and add nothing the small
  // ones do not show; leaving them out keeps the suite at seconds under the sanitizers.
  constexpr size_t kMaxFileBytes = 300 * 1024;
  for (const auto& file : testkit::corpus_files()) {
    const std::string bytes = testkit::read_file(file);
    if (bytes.size() > kMaxFileBytes) continue;
    auto doc = pdf::load_from_memory(bytes, pdf::LoadOptions{});
    if (!doc) continue;
    const std::string word = residue_corpus_word(*doc);
    if (word.empty()) continue;
    const std::vector<forensic::RedactedLiteral> lits{{word, "PERSON"}};
    testing::internal::CaptureStderr();
    auto got = finalize_impl(bytes, lits, {}, true, white);
    (void)testing::internal::GetCapturedStderr();
    if (!got || !got->bytes) continue;
    ++rewritten;
    const forensic::ForensicReport again = forensic::scan_output_bytes(*got->bytes, lits);
    EXPECT_TRUE(again.hits.empty() && !again.parse_error) << file;
    EXPECT_TRUE(pdf::load_from_memory(*got->bytes, pdf::LoadOptions{})) << file;
    // qpdf costs a process per file; a handful shows the layout holds.
    constexpr size_t kCheckedFiles = 12;
    if (!testkit::kOracles || rewritten > kCheckedFiles) continue;
    const auto out = testkit::write_temp_file(*got->bytes);
    std::string check;
    const int status = testkit::qpdf_check(out, &check);
    EXPECT_TRUE(status == 0 || status == 3) << file << ": " << check;
  }
  EXPECT_GT(rewritten, 0u);
}

}  // namespace
}  // namespace velmora::engine::residue
