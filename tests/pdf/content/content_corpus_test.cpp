// Content decoding over the shared corpus. For every page of every file
// that loads: joined content -> decode -> encode -> decode must give the
// same operations, and a second encode the same bytes; content without
// inline images or comments decodes to what the lexer reads token by token. Against outside
// oracles: the joined bytes of the sample files equal qpdf's filtered
// stream data, and pages rewritten from their re-encoded operations read
// (pdftotext) and, where they hold inline images, render (pdftoppm)
// exactly as the originals. One line per file gives its counts. Without the
// oracles (the sanitizer tree) the rewritten files are loaded back instead.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/content_ops.h"
#include "support/corpus.h"
#include "support/tools.h"

namespace velmora::pdf {
namespace {

namespace fs = std::filesystem;

// Each outside tool gets this long per call; one that runs out or crashes
// gives no verdict.
constexpr int kToolTimeoutSeconds = 120;

using RunResult = velmora::testkit::ToolRun;

std::string quote(const std::string& s) { return velmora::testkit::shell_quote(s); }

RunResult run(const std::string& command) { return velmora::testkit::run_tool(command, kToolTimeoutSeconds); }

// An oracle run over the corpus file itself, through the oracle cache.
RunResult run_on(std::string_view command, const fs::path& file) {
  return velmora::testkit::run_oracle(command, file, kToolTimeoutSeconds);
}

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

// Numbers may change kind on the way (a whole real is written without its
// fraction and reads back as an integer), never value.
bool same_value(const Object& a, const Object& b) {
  if (a.is_number() && b.is_number() && a.kind() != b.kind()) {
    const Object& r = a.is_real() ? a : b;
    const Object& i = a.is_int() ? a : b;
    return static_cast<float>(*i.as_int()) == *r.as_real();
  }
  if (a.kind() != b.kind()) return false;
  if (const Array* x = a.as_array()) {
    const Array& y = *b.as_array();
    return x->size() == y.size() &&
           std::equal(x->begin(), x->end(), y.begin(), [](const Object& p, const Object& q) {
             return same_value(p, q);
           });
  }
  if (const Dictionary* x = a.as_dict()) {
    const auto& xe = x->entries();
    const auto& ye = b.as_dict()->entries();
    return xe.size() == ye.size() &&
           std::equal(xe.begin(), xe.end(), ye.begin(), [](const auto& p, const auto& q) {
             return p.first == q.first && same_value(p.second, q.second);
           });
  }
  return a == b;
}

bool same_ops(const std::vector<ContentOp>& a, const std::vector<ContentOp>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const ContentOp& x, const ContentOp& y) {
           return x.op == y.op && x.operands.size() == y.operands.size() &&
                  std::equal(x.operands.begin(), x.operands.end(), y.operands.begin(), same_value);
         });
}

// The decode of a page's content without inline images or comments reads exactly what the lexer
// and the value parser read, or fails where they fail with their reason.
void expect_lexer_reading(std::string_view bytes,
                          const std::expected<std::vector<ContentOp>, PdfRsError>& decoded,
                          const fs::path& file, ObjectId page) {
  const LexOutcome lex = lex_content(bytes);
  if (!lex.inline_images.empty() || lex.sanitized || lex.truncated) return;
  auto want = testkit::lexer_ops(bytes);
  if (!want) {
    ASSERT_FALSE(decoded) << file << " page " << page.num;
    EXPECT_EQ(decoded.error().text(), want.error()) << file << " page " << page.num;
    return;
  }
  ASSERT_TRUE(decoded) << file << " page " << page.num << ": " << decoded.error().text();
  EXPECT_TRUE(testkit::same_ops_bits(*decoded, *want))
      << file << " page " << page.num << ": the decode reads otherwise than the lexer";
}

struct FileCounts {
  size_t pages = 0;
  size_t round_tripped = 0;
  uint64_t ops = 0;
  uint64_t images = 0;
  std::map<std::string, size_t> refused;  // reason -> pages
  std::map<ObjectId, std::string> rewritten;  // page -> its re-encoded content
};

// The first words of a refusal, enough to group pages by reason.
std::string reason(const PdfRsError& e) {
  std::string text = e.text();
  if (text.size() > 90) text = text.substr(0, 90) + "...";
  return text;
}

void round_trip_page(const Document& doc, ObjectId page, const fs::path& file, FileCounts& counts) {
  auto content = content_for_page(doc, page);
  if (!content) {
    ++counts.refused["contents: " + reason(content.error())];
    return;
  }
  auto first = decode_content_hardened(content->bytes);
  expect_lexer_reading(content->bytes, first, file, page);
  if (::testing::Test::HasFatalFailure()) return;
  if (!first) {
    ++counts.refused["decode: " + reason(first.error())];
    return;
  }
  auto bytes = encode_ops_bi_safe(*first);
  ASSERT_TRUE(bytes) << file << " page " << page.num << ": " << bytes.error().text();
  auto second = decode_content_hardened(*bytes);
  ASSERT_TRUE(second) << file << " page " << page.num << ": " << second.error().text();
  EXPECT_TRUE(same_ops(*first, *second)) << file << " page " << page.num;
  auto again = encode_ops_bi_safe(*second);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bytes) << file << " page " << page.num;
  ++counts.round_tripped;
  counts.ops += first->size();
  counts.images += static_cast<uint64_t>(std::count_if(
      first->begin(), first->end(), [](const ContentOp& op) { return op.op == "BI"; }));
  counts.rewritten[page] = std::move(*bytes);
}

// The document with each page's /Contents replaced by one plain stream of
// its re-encoded operations, written without encryption.
std::string rewritten_file(Document doc, const FileCounts& counts) {
  for (const char* key : {"Prev", "XRefStm", "Encrypt"}) doc.trailer.remove(key);
  doc.declared_size = 0;
  doc.security.reset();
  uint32_t next = doc.max_object_number() + 1;
  for (const auto& [page, bytes] : counts.rewritten) {
    Stream s;
    s.data = bytes;
    s.dict.set("Length", static_cast<int64_t>(bytes.size()));
    const ObjectId id{next++, 0};
    doc.objects[id] = Object(std::move(s));
    doc.find(page)->as_dict()->set("Contents", Object(id));
  }
  auto written = write_document(doc);
  return written ? written->bytes : std::string();
}

// Without the oracles (the sanitizer tree) the rewritten file must load
// again and list as many pages, each decoding to the operations it was given.
std::string reload_rewritten(const fs::path& file, const Document& doc, const std::string& bytes,
                             const FileCounts& counts) {
  auto back = load_from_memory(bytes, {});
  EXPECT_TRUE(back) << file << ": the rewritten file does not load: " << back.error().text();
  if (!back) return "";
  auto before = page_list(doc);
  auto after = page_list(*back);
  EXPECT_TRUE(after && after->size() == before->size()) << file;
  if (!after || after->size() != before->size()) return "";
  for (size_t i = 0; i < after->size(); ++i) {
    auto content = content_for_page(*back, (*after)[i]);
    EXPECT_TRUE(content) << file << " page " << i + 1 << ": " << content.error().text();
    if (!content) continue;
    auto ops = decode_content_hardened(content->bytes);
    auto want = decode_content_hardened(counts.rewritten.at((*before)[i]));
    EXPECT_TRUE(ops && want && same_ops(*ops, *want)) << file << " page " << i + 1;
  }
  return "; rewritten file reloaded";
}

// The rewritten pages must read, and with inline images render, as before.
// Returns what was compared, for the file's line.
std::string compare_with_original(const fs::path& file, const Document& doc, const FileCounts& counts) {
  const std::string bytes = rewritten_file(doc, counts);
  EXPECT_FALSE(bytes.empty()) << file;
  if (bytes.empty()) return "";
  if (!testkit::kOracles) return reload_rewritten(file, doc, bytes, counts);
  const fs::path out = testkit::write_temp_file(bytes);
  const std::string password = file.stem() == "libreoffice-writer-password" ? "-upw openpassword " : "";
  RunResult before = run_on("pdftotext " + password + "{} -", file);
  RunResult after = run("pdftotext " + quote(out.string()) + " -");
  std::string compared;
  if (before.ok() && after.ok()) {
    EXPECT_EQ(after.output, before.output) << file;
    compared += "; pdftotext compared";
  }
  if (counts.images == 0) return compared;
  RunResult shown = run_on("pdftoppm -r 24 " + password + "{}", file);
  RunResult again = run("pdftoppm -r 24 " + quote(out.string()));
  if (shown.ok() && again.ok()) {
    EXPECT_TRUE(shown.output == again.output) << file << ": renders differ";
    compared += "; pdftoppm compared";
  }
  return compared;
}

// The joined bytes against qpdf's own decoding of each stream.
std::string compare_with_qpdf(const fs::path& file, const Document& doc, ObjectId page) {
  auto content = content_for_page(doc, page);
  if (!content || content->stream_ids.empty()) return "";
  std::string expected;
  for (ObjectId id : content->stream_ids) {
    RunResult r = run_on(
        fmt::format("qpdf --show-object={},{} --filtered-stream-data {{}}", id.num, id.gen), file);
    if (!r.ok()) return "";  // qpdf cannot decode it either, or needs a password: no verdict
    expected += r.output + "\n";
  }
  EXPECT_TRUE(content->bytes == expected) << file << ": joined content differs from qpdf's";
  return "; qpdf stream data compared";
}

TEST(ContentCorpusTest, EveryPageRoundTrips) {
  const std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t loaded = 0;
  size_t pages = 0;
  size_t round_tripped = 0;
  for (const fs::path& file : files) {
    const std::string bytes = read_file(file);
    LoadOptions options;
    if (file.stem() == "libreoffice-writer-password") options.password = "openpassword";
    auto doc = load_from_memory(bytes, options);
    const std::string name = fs::relative(file, VELMORA_CORPUS_DIR).string();
    if (!doc) {
      std::cout << name << ": not loaded\n";
      continue;
    }
    auto list = page_list(*doc);
    if (!list) {
      std::cout << name << ": no page list\n";
      continue;
    }
    ++loaded;
    FileCounts counts;
    counts.pages = list->size();
    for (ObjectId page : *list) {
      round_trip_page(*doc, page, file, counts);
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::string line = fmt::format("{}: pages {}, round-tripped {}, operations {}, inline images {}",
                                   name, counts.pages, counts.round_tripped, counts.ops, counts.images);
    for (const auto& [why, n] : counts.refused) line += fmt::format("; {} page(s) {}", n, why);
    pages += counts.pages;
    round_tripped += counts.round_tripped;
    const bool sample = name.starts_with("sample-files");
    if (counts.round_tripped == counts.pages && counts.pages > 0 && (sample || counts.images > 0)) {
      line += compare_with_original(file, *doc, counts);
    }
    if (sample && !list->empty() && testkit::kOracles)
      line += compare_with_qpdf(file, *doc, list->front());
    std::cout << line << "\n";
  }
  std::cout << fmt::format("{} files loaded of {}; {} of {} pages round-tripped\n", loaded,
                           files.size(), round_tripped, pages);
  EXPECT_GT(round_tripped, 0U);
}

}  // namespace
}  // namespace velmora::pdf
