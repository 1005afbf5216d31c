/*
 * Builds a PDF as one growing string, so the position of each part is simply the string's length
 * when that part is appended. Those positions fill the cross-reference table and startxref.
 * Bodies, such as those one_page_bodies returns, pass through pdf_from_objects to the loader in
 * load_objects.
 */
#include "support/pdf_objects.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdf/objmodel/loader.h"

namespace velmora::testkit {

std::string pdf_from_objects(const std::vector<std::string>& bodies) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
  }
  const size_t xref = out.size();
  // Each row must be exactly 20 bytes, which is why a space precedes the newline. The header takes
  // 15 bytes, so object 1 gets the row "0000000015 00000 n ".
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
  return out;
}

std::string stream_body(std::string_view entries, std::string_view data) {
  // The newline before endstream is not counted in /Length.
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

pdf::Document load_objects(const std::vector<std::string>& bodies) {
  auto doc = pdf::load_from_memory(pdf_from_objects(bodies), {});
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  if (!doc) return pdf::Document{};
  return std::move(*doc);
}

std::vector<std::string> one_page_bodies(std::string_view content, std::string_view page_entries,
                                         std::vector<std::string> extra, std::string_view tree_entries) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      fmt::format("<< /Type /Pages /Kids [3 0 R] /Count 1 {} >>", tree_entries),
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R {} >>", page_entries),
      stream_body("", content),
  };
  for (std::string& e : extra) bodies.push_back(std::move(e));
  return bodies;
}

}  // namespace velmora::testkit
