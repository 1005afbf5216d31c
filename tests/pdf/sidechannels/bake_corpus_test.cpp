// Baking over the shared corpus: every file whose pages carry /Annots or whose catalog carries
// /AcroForm is loaded as the backend loads it (repairing loader; the password its name gives) and
// baked. The bake must complete or refuse with a coded error, never crash; a baked file is saved
// and must pass `qpdf --check` whenever its input does. One line per file gives the figures.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/doc/loadopts.h"
#include "pdf/doc/repair.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/thread_pool.h"
#include "pdf/sidechannels/bake.h"
#include "support/corpus.h"
#include "support/tools.h"

namespace velmora::pdf::bake {
namespace {

namespace fs = std::filesystem;

// Applies to each qpdf run separately, so a file whose output fails the check can take this long
// twice.
constexpr int kBakeCorpusQpdfSeconds = 60;

// Passwords in a file name ("U=view", "O=master" between commas); the libreoffice sample's are
// documented with the corpus.
std::vector<std::string> bake_corpus_passwords(const fs::path& file) {
  // The stem drops the extension, so a name ending in "U=view,O=master.pdf" yields "view" and
  // "master", in that order.
  const std::string stem = file.stem().string();
  if (stem == "libreoffice-writer-password") return {"openpassword", "permissionpassword"};
  std::vector<std::string> out;
  std::istringstream parts(stem);
  for (std::string part; std::getline(parts, part, ',');) {
    // Parts without one of the two prefixes are ignored; substr(2) cuts off the prefix itself.
    if (part.starts_with("U=") || part.starts_with("O=")) out.push_back(part.substr(2));
  }
  return out;
}

// Whether the document has anything for the bake: a page with /Annots or a catalog /AcroForm.
bool bake_corpus_has_layer(const Document& doc) {
  // A missing /Root leaves `catalog` null, and the search goes on with the pages instead of
  // stopping.
  const Object* root = doc.trailer.get("Root");
  const Object* catalog = root != nullptr ? &doc.resolve(*root) : nullptr;
  if (catalog != nullptr && catalog->as_dict() != nullptr &&
      catalog->as_dict()->contains("AcroForm"))
    return true;
  auto pages = page_list(doc);
  // An unreadable page list counts as nothing to bake, but only once the catalog has been found to
  // have no /AcroForm.
  if (!pages) return false;
  for (const ObjectId page : *pages) {
    const Object* o = doc.find(page);
    // The key alone is enough: a page with an empty /Annots array also sends the file to the bake.
    if (o != nullptr && o->as_dict() != nullptr && o->as_dict()->contains("Annots")) return true;
  }
  return false;
}

// One file's result, filled in by a worker and read by the test body after all workers are done.
// `considered` without `baked` means the bake refused the file, which is not a failure; only the
// entries in `failures` make the test fail.
struct BakeCorpusOutcome {
  bool considered = false;
  bool baked = false;
  bool qpdf_ok = false;
  std::string line;
  std::vector<std::string> failures;
};

// With `input` set, the command keeps a {} placeholder, the file goes to run_oracle separately and
// the first argument is not used. Without it, the first argument is the path and is quoted into
// the command.
testkit::ToolRun bake_corpus_qpdf(const std::string& path_or_braces, const std::string& password,
                                  const fs::path* input) {
  // The trailing space separates the option from --check; an empty password leaves the option out
  // altogether.
  const std::string pw =
      password.empty() ? "" : "--password=" + testkit::shell_quote(password) + " ";
  if (input != nullptr) {
    return testkit::run_oracle("qpdf " + pw + "--check {}", *input, kBakeCorpusQpdfSeconds,
                               testkit::Stderr::kMerge);
  }
  return testkit::run_tool("qpdf " + pw + "--check " + testkit::shell_quote(path_or_braces),
                           kBakeCorpusQpdfSeconds, testkit::Stderr::kMerge);
}

// Of the interactive form nothing may be left: no /AcroForm, and a widget that something else
// still references carries none of the field entries.
void bake_corpus_expect_no_form(const Document& back, BakeCorpusOutcome& out) {
  const Object* root = back.trailer.get("Root");
  const Dictionary* catalog = root != nullptr ? back.resolve(*root).as_dict() : nullptr;
  if (catalog != nullptr && catalog->contains("AcroForm"))
    out.failures.push_back("/AcroForm left in the catalog");
  // The loop covers all objects of the file and not just the pages' annotations, because a widget
  // can remain reachable from somewhere else.
  for (const auto& [id, object] : back.objects) {
    const Dictionary* d = object.as_dict();
    if (d == nullptr || d->get_name("Subtype") != "Widget") continue;
    for (const std::string_view key : FIELD_STRIP_KEYS) {
      if (d->contains(key)) {
        out.failures.push_back(fmt::format("widget {} keeps /{}", fmt_id(id), key));
        // One key is enough to report the widget, so it adds a single failure however many field
        // entries it keeps.
        break;
      }
    }
  }
}

// Checks run from the cheapest requirement up: the document saves, the result loads, no form is
// left, qpdf accepts it. A failed save or load ends the function, as there is nothing further to
// inspect.
void bake_corpus_judge(const fs::path& file, const fs::path& work, const Document& doc,
                       const std::string& password, BakeCorpusOutcome& out) {
  auto saved = gc::save_gc_bytes(doc);
  if (!saved) {
    out.failures.push_back("the baked document does not save: " + saved.error().text());
    return;
  }
  // The password that opened the input is used for the saved file too.
  auto back =
      load_from_memory(saved->bytes, password.empty() ? loadopts::bounded()
                                                      : loadopts::bounded_with_password(password));
  if (!back) {
    out.failures.push_back("the saved file does not load: " + back.error().text());
    return;
  }
  // Comes before the oracle switch, so the form check also runs where qpdf is not used.
  bake_corpus_expect_no_form(*back, out);
  if (!testkit::kOracles) return;
  // The stream that writes the file is a temporary, destroyed at the end of its statement, so the
  // data is flushed and the file closed before qpdf opens it.
  const fs::path path = work / "baked.pdf";
  { std::ofstream(path, std::ios::binary) << saved->bytes; }
  const testkit::ToolRun q = bake_corpus_qpdf(path.string(), password, nullptr);
  fs::remove(path);
  // A run without a verdict is noted in the line but counts neither as a pass nor as a failure.
  if (q.no_verdict()) {
    out.line += "; qpdf: no verdict";
  } else if (q.status == 0) {
    out.qpdf_ok = true;
    out.line += "; qpdf ok";
  } else {
    // The input is checked only when the output did not pass. If qpdf accepts the input, the bake
    // is held responsible; otherwise both statuses just go into the line.
    const testkit::ToolRun input = bake_corpus_qpdf({}, password, &file);
    if (input.status == 0) {
      out.failures.push_back(
          fmt::format("qpdf --check passes the input but not the baked file (status {}): {}",
                      q.status, q.output));
    } else {
      out.line += fmt::format("; qpdf {} on the output, {} on the input", q.status, input.status);
    }
  }
}

void bake_corpus_run(const fs::path& file, const std::string& name, const fs::path& work,
                     BakeCorpusOutcome& out) {
  const std::string bytes = testkit::read_file(file);
  // A cheap search of the raw bytes saves loading files that cannot matter. "ObjStm" has to let a
  // file through, since the other two names may sit compressed inside an object stream where this
  // search cannot see them.
  if (bytes.find("Annots") == std::string::npos && bytes.find("AcroForm") == std::string::npos &&
      bytes.find("ObjStm") == std::string::npos) {
    return;  // nothing of the kind, not even hidden in an object stream
  }
  auto doc = repair::load_mem_with_repair(bytes, name);
  if (!doc) return;  // the document layer's own corpus test judges the loads
  std::string password;
  // Passwords are tried only when the trailer refers to an /Encrypt object and the loaded document
  // has no security set.
  if (doc->security == nullptr && doc->trailer.contains("Encrypt") &&
      doc->trailer.get("Encrypt")->is_ref()) {
    for (const std::string& pw : bake_corpus_passwords(file)) {
      // The original bytes are loaded again with each password, and the first that succeeds
      // replaces the document. If none does, the run goes on with the document from the first
      // load.
      auto opened = load_from_memory(bytes, loadopts::bounded_with_password(pw));
      if (opened) {
        doc = std::move(*opened);
        password = pw;
        break;
      }
    }
  }
  if (!bake_corpus_has_layer(*doc)) return;
  // Set before the bake, so that a refused file still appears in the output and in the refused
  // count.
  out.considered = true;
  // The same document object goes on to be saved below, so the judge sees what the bake made of
  // it.
  auto report = bake_document(*doc, true, true);
  if (!report) {
    // A refusal is an accepted outcome: its code and text are printed, and no failure is added.
    const PdfRsError& e = report.error();
    out.line = fmt::format("refused ({}): {}", static_cast<int>(e.kind()), e.text());
    return;
  }
  out.baked = true;
  out.line = fmt::format(
      "baked{}: pages {}, widgets stamped {} synthesized {} hidden {} no-AP {}, annots stamped {} "
      "removed {}, "
      "links {} stamped {} finished {}, stripped annots {} fields {}, swept {}, notes {}",
      password.empty() ? "" : " (password " + password + ")", report->pages_changed,
      report->widgets_stamped, report->appearances_synthesized, report->hidden_widgets_removed,
      report->widgets_without_appearance_removed, report->annots_stamped, report->annots_removed,
      report->links_seen, report->links_stamped, report->links_finished, report->annots_stripped,
      report->fields_stripped, report->objects_swept, report->notes.size());
  bake_corpus_judge(file, work, *doc, password, out);
}

TEST(BakeCorpusTest, EveryAnnotatedOrFormFileBakesOrRefusesWithACodeAndSavesClean) {
  const std::vector<fs::path> files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VELMORA_CORPUS_DIR;
  const fs::path corpus(VELMORA_CORPUS_DIR);
  // The process id keeps test processes that run at the same time out of each other's directories.
  const fs::path root = fs::path(::testing::TempDir()) / fmt::format("bake-corpus-{}", ::getpid());
  fs::create_directories(root);
  // Sized before the loop starts, so each task writes only to its own element and no lock is
  // needed.
  std::vector<BakeCorpusOutcome> outcomes(files.size());
  // Tasks record their failures instead of raising them; the loop after this one reports them from
  // the test body.
  ThreadPool::shared().parallel_for(files.size(), [&](size_t i) {
    // Each task needs a directory of its own because the judge writes under the same file name,
    // baked.pdf, for each input.
    const fs::path work = root / std::to_string(i);
    fs::create_directories(work);
    bake_corpus_run(files[i], fs::relative(files[i], corpus).string(), work, outcomes[i]);
    fs::remove_all(work);
  });
  size_t considered = 0, baked = 0, qpdf_ok = 0;
  // Walks the files in corpus order, so the printed lines do not depend on which task finished
  // first.
  for (size_t i = 0; i < files.size(); ++i) {
    const BakeCorpusOutcome& o = outcomes[i];
    if (!o.considered) continue;
    const std::string name = fs::relative(files[i], corpus).string();
    std::cout << name << ": " << o.line << "\n";
    ++considered;
    // The flags add 0 or 1 to the totals.
    baked += o.baked;
    qpdf_ok += o.qpdf_ok;
    for (const std::string& f : o.failures) ADD_FAILURE() << name << ": " << f;
  }
  std::cout << fmt::format(
      "{} files with annotations or a form; baked {}, refused {}, qpdf ok {}\n", considered, baked,
      considered - baked, qpdf_ok);
  // Without this, a corpus in which no file qualified would pass without a single bake.
  EXPECT_GT(considered, 0U);
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmora::pdf::bake
