// The document layer over the shared corpus. Every file goes through the
// repairing loader: a qpdf `bad*.pdf` must load strictly, or be repaired and
// pass validation, or be refused with a coded error, never crash or hang.
// Every file that loads (with the password its name gives, through the
// inline /Encrypt hoist when needed) is saved with garbage collection: the
// output must pass `qpdf --check` (a crash of qpdf is no verdict), be one
// revision with objects numbered 1..N, generation 0, every one reachable,
// be written with mode 0600 and no temporary file left, and an encrypted
// input must come back encrypted with its own V, R and key. One line per
// file gives the figures. The sanitizer tree runs all of it but qpdf.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/encrypt_compat.h"
#include "pdf/doc/gc.h"
#include "pdf/doc/loadopts.h"
#include "pdf/doc/repair.h"
#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/thread_pool.h"
#include "support/corpus.h"
#include "support/tools.h"

namespace velmora::pdf {
namespace {

namespace fs = std::filesystem;

// qpdf is given this long per call; a call that runs out, like one that
// crashes, gives no verdict.
constexpr int kQpdfTimeoutSeconds = 120;

std::string qpdf_args(const std::string& password) {
  return password.empty() ? std::string() : "--password=" + testkit::shell_quote(password) + " ";
}

// qpdf --check of a file we wrote.
testkit::ToolRun qpdf_check(const fs::path& file, const std::string& password) {
  return testkit::run_tool(
      "qpdf " + qpdf_args(password) + "--check " + testkit::shell_quote(file.string()),
      kQpdfTimeoutSeconds, testkit::Stderr::kMerge);
}

// qpdf --check of a corpus file, through the oracle cache.
testkit::ToolRun qpdf_check_input(const fs::path& file, const std::string& password) {
  return testkit::run_oracle("qpdf " + qpdf_args(password) + "--check {}", file,
                             kQpdfTimeoutSeconds, testkit::Stderr::kMerge);
}

// Passwords in a file name: "U=view" and "O=master" between commas; the
// libreoffice sample's are documented with the corpus.
std::vector<std::string> passwords_for(const fs::path& file) {
  std::string stem = file.stem().string();
  if (stem == "libreoffice-writer-password") return {"openpassword", "permissionpassword"};
  std::vector<std::string> out;
  std::istringstream parts(stem);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (part.starts_with("U=") || part.starts_with("O=")) out.push_back(part.substr(2));
  }
  return out;
}

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

struct Outcome {
  std::string line;
  std::vector<std::string> failures;
  bool saved = false;
  bool qpdf_passed = false;
  bool qpdf_no_verdict = false;
};

class FileRun {
 public:
  FileRun(const fs::path& file, std::string name, const fs::path& work, Outcome& out)
      : file_(file), name_(std::move(name)), work_(work), out_(out), bytes_(read_file(file)) {}

  void run() {
    auto doc = repair::load_mem_with_repair(bytes_, name_);
    if (!doc) {
      out_.line = fmt::format("refused ({}: {})", kind_name(doc.error().kind), doc.error().message);
      if (!loadopts::is_decompression_limit(doc.error())) {
        auto repaired = repair::repair_and_reload(bytes_);
        if (repaired) return fail("refused, yet the repair road alone succeeds via " + repaired->how);
        out_.line += "; repair refused: " + repaired.error();
      }
      return;
    }
    out_.line = how_loaded();
    std::string password;
    if (doc->security == nullptr && doc->trailer.contains("Encrypt")) {
      if (!open_with_password(*doc, password)) return;
    }
    save(*doc, password);
  }

 private:
  void fail(std::string what) { out_.failures.push_back(std::move(what)); }

  // Strictly, or by which repair (which then has passed validation).
  std::string how_loaded() {
    if (auto strict = load_from_memory(bytes_, loadopts::bounded())) {
      // Strict loads are not validated on the road; shown for the damaged files.
      if (!file_.filename().string().starts_with("bad")) return "strict";
      auto ok = repair::validate_repaired(*strict);
      return ok ? "strict (validates)" : "strict (would not validate: " + ok.error() + ")";
    }
    auto repaired = repair::repair_and_reload(bytes_);
    if (!repaired) {
      fail("loaded after a failed strict load, but the repair road refuses it: " + repaired.error());
      return "?";
    }
    if (auto ok = repair::validate_repaired(repaired->doc); !ok) fail("repaired document fails validation: " + ok.error());
    return "repaired via " + repaired->how;
  }

  bool open_with_password(Document& doc, std::string& password) {
    std::string source = bytes_;
    if (doc.trailer.get("Encrypt")->is_dict()) {
      auto hoisted = encrypt_compat::hoist_inline_encrypt(bytes_, doc);
      if (!hoisted) {
        out_.line += "; hoist refused: " + hoisted.error().text();
        return false;
      }
      source = std::move(*hoisted);
      out_.line += "; inline /Encrypt hoisted";
    }
    for (const std::string& pw : passwords_for(file_)) {
      auto opened = load_from_memory(source, loadopts::bounded_with_password(pw));
      if (opened) {
        doc = std::move(*opened);
        password = pw;
        out_.line += "; password " + pw;
        return true;
      }
    }
    out_.line += "; needs a password its name does not give: not saved";
    return false;
  }

  void save(const Document& doc, const std::string& password) {
    fs::path out = work_ / "out.pdf";
    auto report = gc::save_gc(doc, out.string());
    if (!report) return fail("save_gc failed: " + report.error().text());
    out_.saved = true;
    out_.line += fmt::format("; gc objects {} -> {} (deleted {}), resource keys -{}, xobjects -{}, pages kept {}{}",
                             report->objects_before, report->objects_after, report->objects_deleted,
                             report->resources.resource_keys_removed, report->resources.xobjects_removed,
                             report->resources.pages_not_pruned, report->encrypted ? ", encrypted" : "");
    check_file_on_disk(out);
    std::string bytes = read_file(out);
    if (count_of(bytes, "startxref") != 1) fail(fmt::format("{} startxref keywords", count_of(bytes, "startxref")));
    auto back = load_from_memory(bytes, password.empty() ? loadopts::bounded() : loadopts::bounded_with_password(password));
    if (!back) return fail("the saved file does not load: " + back.error().text());
    check_numbering(*back);
    check_encryption(doc, *report, *back);
    if (testkit::kOracles) judge_with_qpdf(out, password);
  }

  // The saved file must pass qpdf --check whenever the input does. Stream
  // data is kept as stored, so an input whose own streams or syntax qpdf
  // faults keeps those faults; its figures are printed, not judged.
  void judge_with_qpdf(const fs::path& out, const std::string& password) {
    const testkit::ToolRun q = qpdf_check(out, password);
    if (q.no_verdict()) {
      out_.qpdf_no_verdict = true;
      out_.line += "; qpdf: no verdict";
      return;
    }
    if (q.status == 0) {
      out_.qpdf_passed = true;
      out_.line += "; qpdf ok";
      return;
    }
    const testkit::ToolRun input = qpdf_check_input(file_, password);
    if (input.no_verdict()) {
      out_.qpdf_no_verdict = true;
      out_.line += fmt::format("; qpdf {} on the output, no verdict on the input", q.status);
      return;
    }
    if (input.status == 0) {
      return fail(fmt::format("qpdf --check passes the input but not the saved file (status {}): {}", q.status,
                              q.output));
    }
    out_.line += fmt::format("; qpdf {} on the output, {} on the damaged input", q.status, input.status);
  }

  void check_file_on_disk(const fs::path& out) {
    struct stat st{};
    if (::stat(out.c_str(), &st) != 0) return fail("no output file");
    if ((st.st_mode & 0777) != 0600) fail(fmt::format("mode {:o}", st.st_mode & 0777));
    for (const auto& e : fs::directory_iterator(work_)) {
      if (e.path().filename() != "out.pdf") fail("left beside the output: " + e.path().filename().string());
    }
  }

  void check_numbering(const Document& back) {
    uint32_t expected = 1;
    for (const auto& [id, object] : back.objects) {
      if (id.num != expected || id.gen != 0) {
        return fail(fmt::format("objects not numbered densely: {} {} where {} 0 was due", id.num, id.gen, expected));
      }
      ++expected;
    }
    gc::ReachableSet reached = gc::reachable_from_trailer(back);
    for (const auto& [id, object] : back.objects) {
      if (!reached.contains(id)) return fail(fmt::format("object {} {} is unreachable", id.num, id.gen));
    }
  }

  void check_encryption(const Document& in, const gc::GcReport& report, const Document& back) {
    if (in.security == nullptr) {
      if (back.trailer.contains("Encrypt")) fail("a plain input came back encrypted");
      return;
    }
    if (!report.encrypted) return fail("an encrypted input came back plain: " + report.warning.value_or(""));
    if (back.security == nullptr) return fail("the saved file is not decrypted by the input's password");
    const EncryptParams& a = in.security->params();
    const EncryptParams& b = back.security->params();
    if (a.v != b.v || a.r != b.r) fail(fmt::format("V {} R {} came back as V {} R {}", a.v, a.r, b.v, b.r));
    if (in.security->file_key() != back.security->file_key()) fail("the saved file has another file key");
  }

  fs::path file_;
  std::string name_;
  fs::path work_;
  Outcome& out_;
  std::string bytes_;
};

fs::path work_root() {
  fs::path root = fs::path(::testing::TempDir()) / fmt::format("doclayer-corpus-{}", ::getpid());
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

TEST(DocLayerCorpusTest, RepairsOrRefusesAndSavesEveryFile) {
  std::vector<fs::path> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VELMORA_CORPUS_DIR;
  fs::path root = work_root();
  fs::path corpus(VELMORA_CORPUS_DIR);
  std::vector<Outcome> outcomes(files.size());
  // Most of the time goes into qpdf; spread the files over the pool.
  ThreadPool::shared().parallel_for(files.size(), [&](size_t i) {
    fs::path work = root / std::to_string(i);
    fs::create_directories(work);
    FileRun(files[i], fs::relative(files[i], corpus).string(), work, outcomes[i]).run();
    fs::remove_all(work);
  });
  size_t bad = 0, bad_loaded = 0, saved = 0, passed = 0, no_verdict = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = fs::relative(files[i], corpus).string();
    const Outcome& o = outcomes[i];
    std::cout << name << ": " << o.line << "\n";
    bool is_bad = name.starts_with("qpdf/") && files[i].filename().string().starts_with("bad");
    bad += is_bad;
    bad_loaded += is_bad && !o.line.starts_with("refused");
    saved += o.saved;
    passed += o.qpdf_passed;
    no_verdict += o.qpdf_no_verdict;
    for (const std::string& f : o.failures) ADD_FAILURE() << name << ": " << f;
  }
  std::cout << fmt::format("{} files; bad*.pdf {} ({} loaded, {} refused); saved {}, qpdf ok {}, no verdict {}\n",
                           files.size(), bad, bad_loaded, bad - bad_loaded, saved, passed, no_verdict);
  fs::remove_all(root);
}

TEST(DocLayerCorpusTest, SaveRefusesASymbolicLinkTarget) {
  fs::path file = fs::path(VELMORA_CORPUS_DIR) / "sample-files/001-trivial/minimal-document.pdf";
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  auto doc = repair::load_mem_with_repair(read_file(file), "symlink");
  ASSERT_TRUE(doc.has_value());
  fs::path root = work_root();
  fs::path target = root / "target.pdf";
  fs::path link = root / "link.pdf";
  fs::create_symlink(target, link);  // dangling
  auto r = gc::save_gc(*doc, link.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), PdfRsError::Kind::kSymbolicLink);
  EXPECT_EQ(r.error().text(), "refusing to write through a symlink: " + link.string());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmora::pdf
