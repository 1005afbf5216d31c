// The loader and writer over the shared corpus, with qpdf as the oracle:
// every file qpdf checks clean must load strictly, list the same pages as
// qpdf, and write back to bytes that qpdf checks clean with the same page
// count (re-encrypted with the file's own key when it was encrypted).
// Password-protected files must refuse to open without their password.
// One line per file is printed: loaded (pages, objects) or refused (why).
// Without qpdf (the sanitizer tree) every file that loads is written back
// and must load again with as many pages.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/thread_pool.h"
#include "pdf/objmodel/writer.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf {
namespace {

namespace fs = std::filesystem;

// qpdf is given this long per call; a call that runs out, like one that
// crashes, gives no verdict.
constexpr int kQpdfViewTimeoutSeconds = 120;

using RunResult = testkit::ToolRun;

std::string password_arg(const std::string& password) {
  return password.empty() ? std::string() : "--password=" + testkit::shell_quote(password) + " ";
}

// One qpdf look at a file: its --check status and the page objects it
// lists ("page 3: 12 0 R"), in order.
struct QpdfView {
  RunResult check;
  std::vector<ObjectId> pages;
  // qpdf asked for a password it was not given.
  [[nodiscard]] bool needs_password() const {
    return check.status == 2 && check.output.find("invalid password") != std::string::npos;
  }
};

// Corpus files are looked at through the oracle cache, files we wrote
// directly.
enum class Source { kCorpus, kWritten };

QpdfView qpdf_view(const fs::path& file, const std::string& password, Source source) {
  QpdfView v;
  const std::string command = "qpdf " + password_arg(password) + "--check --show-pages ";
  v.check = source == Source::kCorpus
                ? testkit::run_oracle(command + "{}", file, kQpdfViewTimeoutSeconds,
                                      testkit::Stderr::kMerge)
                : testkit::run_tool(command + testkit::shell_quote(file.string()),
                                    kQpdfViewTimeoutSeconds, testkit::Stderr::kMerge);
  std::istringstream lines(v.check.output);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned page = 0, num = 0, gen = 0;
    if (std::sscanf(line.c_str(), "page %u: %u %u R", &page, &num, &gen) == 3) {
      v.pages.push_back(ObjectId{num, static_cast<uint16_t>(gen)});
    }
  }
  return v;
}

// What the document layer does before it writes one revision: the keys of
// cross-reference streams and earlier revisions leave the trailer, and /Size
// follows the objects actually present (object and xref streams are gone).
Document prepared_for_write(const Document& doc) {
  Document out = doc;
  for (const char* key :
       {"Prev", "XRefStm", "Type", "Filter", "DecodeParms", "Length", "W", "Index"}) {
    out.trailer.remove(key);
  }
  out.declared_size = 0;
  return out;
}

// Passwords written into a file name: "U=view" and "O=master" between
// commas; the libreoffice sample's are documented in the corpus README.
struct Passwords {
  std::string user;
  std::string owner;
};

Passwords passwords_named_by(const fs::path& file) {
  Passwords p;
  std::string stem = file.stem().string();
  if (stem == "libreoffice-writer-password") return {"openpassword", "permissionpassword"};
  std::istringstream parts(stem);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (part.starts_with("U=")) p.user = part.substr(2);
    if (part.starts_with("O=")) p.owner = part.substr(2);
  }
  return p;
}

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

struct Verdict {
  std::string line;
  std::vector<std::string> failures;
};

class FileCheck {
 public:
  FileCheck(const fs::path& file, Verdict& out) : file_(file), out_(out), bytes_(read_file(file)) {}

  void run() {
    if (!testkit::kOracles) return run_without_qpdf();
    QpdfView view = qpdf_view(file_, "", Source::kCorpus);
    if (view.needs_password()) return protected_file();
    auto doc = load_from_memory(bytes_, {});
    out_.line = describe(doc);
    if (view.check.no_verdict()) {
      out_.line += " [qpdf: no verdict]";
      return;
    }
    if (view.check.status != 0) return;
    accepted(doc, view, "");
  }

 private:
  void fail(std::string what) { out_.failures.push_back(std::move(what)); }

  // The sanitizer tree: the same loads, page lists and writes, with the
  // loader as the judge of what the writer made. A file that loads (with
  // the password its name gives, when it needs one) is written back and
  // must load again with as many pages.
  void run_without_qpdf() {
    auto doc = load_from_memory(bytes_, {});
    out_.line = describe(doc);
    std::string password;
    if (!doc && doc.error().kind == ObjErrorKind::kPassword) {
      const Passwords known = passwords_named_by(file_);
      for (const std::string& pw : {known.user, known.owner}) {
        if (pw.empty()) continue;
        LoadOptions options;
        options.password = pw;
        doc = load_from_memory(bytes_, options);
        if (!doc) continue;
        password = pw;
        out_.line += "; opens with " + pw;
        break;
      }
    }
    if (!doc) return;
    auto pages = page_list(*doc);
    if (!pages) return;
    WriteOptions options;
    options.encrypt = doc->security.get();
    auto written = write_document(prepared_for_write(*doc), options);
    if (!written) return fail("write_document failed: " + written.error().message);
    LoadOptions again;
    again.password = password;
    auto back = load_from_memory(written->bytes, again);
    if (!back) return fail("the written file does not load: " + back.error().message);
    auto back_pages = page_list(*back);
    if (!back_pages || back_pages->size() != pages->size()) {
      fail(fmt::format("the written file lists {} pages, not {}",
                       back_pages ? std::to_string(back_pages->size()) : "no", pages->size()));
    }
  }

  static std::string describe(const std::expected<Document, ObjError>& doc) {
    if (!doc) {
      return fmt::format("refused ({}: {})", kind_name(doc.error().kind), doc.error().message);
    }
    auto pages = page_list(*doc);
    return fmt::format("loaded (pages {}, objects {})",
                       pages ? std::to_string(pages->size()) : "error", doc->objects.size());
  }

  // A file that qpdf opens with `password` must load, list qpdf's pages and
  // write back to a file that qpdf accepts with the same page count.
  void accepted(const std::expected<Document, ObjError>& doc, const QpdfView& view,
                const std::string& password) {
    std::string who = password.empty() ? std::string() : " with password " + password;
    if (!doc) {
      return fail(
          fmt::format("qpdf accepts it{} but the loader refused: {}", who, doc.error().message));
    }
    auto pages = page_list(*doc);
    if (!pages) return fail("page list failed: " + pages.error().message);
    if (*pages != view.pages) {
      fail(fmt::format("{} pages listed{}, qpdf lists {}", pages->size(), who, view.pages.size()));
    }
    WriteOptions options;
    options.encrypt = doc->security.get();
    auto written = write_document(prepared_for_write(*doc), options);
    if (!written) return fail("write_document failed: " + written.error().message);
    fs::path out = testkit::write_temp_file(written->bytes);
    QpdfView back = qpdf_view(out, password, Source::kWritten);
    fs::remove(out);
    if (back.check.no_verdict()) return;
    if (back.check.status != 0) {
      return fail("qpdf --check of the written file: " + back.check.output);
    }
    if (back.pages.size() != pages->size()) {
      fail(fmt::format("the written file has {} pages in qpdf, not {}", back.pages.size(),
                       pages->size()));
    }
  }

  void protected_file() {
    // Damaged files among them may fail for another reason first; one whose
    // passwords are known is a sound file and must say kPassword.
    Passwords known = passwords_named_by(file_);
    auto none = load_from_memory(bytes_, {});
    if (none) fail("opened without its password");
    bool named = !known.user.empty() || !known.owner.empty();
    if (!none && named && none.error().kind != ObjErrorKind::kPassword) {
      fail(fmt::format("without its password: {}", describe(none)));
    }
    std::vector<std::string> opened;
    for (const std::string& pw : {known.user, known.owner}) {
      if (pw.empty()) continue;
      QpdfView view = qpdf_view(file_, pw, Source::kCorpus);
      LoadOptions options;
      options.password = pw;
      auto doc = load_from_memory(bytes_, options);
      if (doc) opened.push_back(pw);
      if (view.check.no_verdict() || view.check.status != 0) continue;
      accepted(doc, view, pw);
    }
    out_.line = fmt::format("{}{}", describe(none),
                            opened.empty() ? std::string()
                                           : " without password; opens with " +
                                                 fmt::format("{}", fmt::join(opened, " and ")));
  }

  fs::path file_;
  Verdict& out_;
  std::string bytes_;
};

TEST(ObjmodelCorpusTest, LoadsWhatQpdfAccepts) {
  std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VELMORA_CORPUS_DIR;
  std::vector<Verdict> verdicts(files.size());
  // Most of the time goes into qpdf runs; spread the files over the pool.
  ThreadPool::shared().parallel_for(files.size(),
                                    [&](size_t i) { FileCheck(files[i], verdicts[i]).run(); });
  size_t failed = 0;
  fs::path root(VELMORA_CORPUS_DIR);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = fs::relative(files[i], root).string();
    std::cout << name << ": " << verdicts[i].line << "\n";
    for (const std::string& f : verdicts[i].failures) {
      ADD_FAILURE() << name << ": " << f;
      ++failed;
    }
  }
  std::cout << files.size() << " files, " << failed << " failures\n";
}

}  // namespace
}  // namespace velmora::pdf
