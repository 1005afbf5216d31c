// Small helpers shared by the document-layer tests: qpdf as an oracle with a
// password, counting keywords, and reading a page's first content stream.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::doctest {

// The outcome of one qpdf run: its exit status (0 clean, 2 errors, 3
// warnings; -1 when it did not exit normally, e.g. it crashed) and output.
struct QpdfRun {
  int status = -1;
  std::string output;
};

// Runs `qpdf --check` (with --password when one is given) on a file.
inline QpdfRun qpdf_check_file(const std::filesystem::path& file, std::string_view password = {}) {
  std::string cmd = password.empty() ? fmt::format("qpdf --check '{}' 2>&1", file.string())
                                     : fmt::format("qpdf --password='{}' --check '{}' 2>&1", password, file.string());
  QpdfRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline QpdfRun qpdf_check_bytes(const std::string& bytes, std::string_view password = {}) {
  return qpdf_check_file(testkit::write_temp_file(bytes), password);
}

// Non-overlapping occurrences of `needle` in `hay`.
inline size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The stored bytes of page `index`'s first content stream.
inline std::string page_content(const Document& doc, size_t index = 0) {
  auto pages = page_list(doc);
  if (!pages || pages->size() <= index) return "<no such page>";
  std::vector<ObjectId> c = page_contents(doc, (*pages)[index]);
  const Object* s = c.empty() ? nullptr : doc.find(c.front());
  return s != nullptr && s->is_stream() ? s->as_stream()->data : "<no stream>";
}

}  // namespace velmora::pdf::doctest
