// Every corpus file that loads is saved by the garbage-collected save, and the saved bytes must
// prove to be their own classic re-serialisation and pass the single-revision check: the save and
// the proof write one layout, so any difference here is a byte the forensic scan could not exempt.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/forensic_revision.h"
#include "orchestrator/forensics/forensic_struct.h"
#include "pdf/doc/gc.h"
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "support/corpus.h"

namespace velmora::engine {
namespace {

// Spans sorted and pairwise disjoint, each inside the file.
std::string fsc_span_fault(const forensic_struct::StructureProof& proof, size_t size) {
  for (size_t i = 0; i < proof.spans.size(); ++i) {
    auto [a, b] = proof.spans[i];
    if (a >= b || b > size) return fmt::format("span ({}, {}) outside the file", a, b);
    if (i > 0 && proof.spans[i - 1].second > a) return fmt::format("span ({}, {}) overlaps", a, b);
  }
  return {};
}

TEST(ForensicStructCorpus, SavedFilesProveAndAreOneRevision) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << VELMORA_CORPUS_DIR;
  size_t loaded = 0;
  size_t saved = 0;
  size_t proved = 0;
  size_t with_content_spans = 0;
  size_t inputs_unproven = 0;
  size_t inputs_revised = 0;
  std::vector<std::string> failures;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    const std::string bytes = testkit::read_file(file);
    auto doc = pdf::load_from_memory(bytes, pdf::loadopts::bounded());
    if (!doc) continue;
    ++loaded;
    // The input itself: hostile bytes, any verdict, never a crash.
    if (!forensic_struct::prove(bytes, *doc)) ++inputs_unproven;
    if (!forensic::analyze_revisions(bytes).empty()) ++inputs_revised;
    auto out = pdf::gc::save_gc_bytes(*doc);
    if (!out) continue;
    ++saved;
    // An encrypted output is proven on the same document written plain, as
    // the byte scan reads it.
    const std::string& plain = out->report.plain_bytes ? *out->report.plain_bytes : out->bytes;
    auto back = pdf::load_from_memory(plain, pdf::loadopts::bounded());
    if (!back) {
      failures.push_back(name + ": the saved file does not load: " + back.error().message);
      continue;
    }
    auto proof = forensic_struct::prove(plain, *back);
    if (!proof) {
      failures.push_back(name + ": " + proof.error());
      continue;
    }
    ++proved;
    if (std::string fault = fsc_span_fault(*proof, plain.size()); !fault.empty()) {
      failures.push_back(name + ": " + fault);
    }
    if (!proof->stream_spans.empty()) ++with_content_spans;
    for (std::string_view written : {std::string_view(out->bytes), std::string_view(plain)}) {
      auto findings = forensic::analyze_revisions(written);
      if (!findings.empty()) failures.push_back(name + ": " + findings.front().text());
    }
  }
  std::cout << fmt::format(
      "{} files, {} loaded ({} not proven as read, {} with revision traces), {} saved, {} proved "
      "({} with "
      "content-stream spans)\n",
      files.size(), loaded, inputs_unproven, inputs_revised, saved, proved, with_content_spans);
  for (const auto& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(proved, 0U);
}

}  // namespace
}  // namespace velmora::engine
