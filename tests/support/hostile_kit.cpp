// The files are written by a small writer of their own rather than the document builder: most of
// them are broken on purpose in ways a sound writer refuses to produce (nesting past the parser's
// depth, object streams that inflate past the section cap, a /Prev chain past the reader's bound).
#include "support/hostile_kit.h"

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "pdf/content/content.h"
#include "support/engine_process.h"
#include "support/test_util.h"

namespace velmora::testkit {
namespace {

// Deflates `head`, then `fill` repeated until `total` bytes, then `tail`, without holding the
// inflated text: a bomb of hundreds of megabytes costs a few hundred kilobytes of memory here.
std::string deflate_repeated(std::string_view head, std::string_view fill, uint64_t total,
                             std::string_view tail = {}) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  char buf[1 << 16];
  auto pump = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  pump(head, Z_NO_FLUSH);
  std::string chunk;
  while (chunk.size() < (1U << 20)) chunk += fill;
  uint64_t left = total;
  while (left > 0) {
    const uint64_t n = left < chunk.size() ? left : chunk.size();
    pump(std::string_view(chunk).substr(0, n), Z_NO_FLUSH);
    left -= n;
  }
  pump(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A minimal file writer: numbered objects in the order given, a classic table, a trailer.
class RawPdf {
 public:
  RawPdf() : out_("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") {}

  void object(uint32_t num, std::string_view body) {
    offsets_[num] = out_.size();
    out_ += std::to_string(num) + " 0 obj\n";
    out_ += body;
    out_ += "\nendobj\n";
  }
  void stream(uint32_t num, std::string_view entries, std::string_view data) {
    std::string body =
        "<< " + std::string(entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    object(num, body);
  }
  // The catalog (1), the page tree (2) and one page (3) drawing content stream 4 with
  // `resources`.
  void one_page(std::string_view resources, std::string_view extra_page_entries = {}) {
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " +
                  std::string(resources) + " /Contents 4 0 R " + std::string(extra_page_entries) +
                  " >>");
  }
  [[nodiscard]] size_t size() const { return out_.size(); }
  std::string& bytes() { return out_; }

  // The table of every object so far, the trailer with `trailer_extra`, the end marker. Returns
  // the table's offset.
  size_t table(std::string_view trailer_extra = {}) {
    const size_t at = out_.size();
    const uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
    out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (uint32_t n = 1; n < size; ++n) {
      const auto it = offsets_.find(n);
      out_ += it == offsets_.end() ? std::string("0000000000 65535 f \n") : row(it->second);
    }
    out_ += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " +
            std::string(trailer_extra) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return at;
  }
  std::string finish() {
    table();
    return std::move(out_);
  }

 private:
  static std::string row(size_t offset) {
    std::string digits = std::to_string(offset);
    return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  std::string out_;
  std::map<uint32_t, size_t> offsets_;
};

const char* const kFont =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
const char* const kHello = "BT /F1 12 Tf 72 720 Td (Jane Doe 123-45-6789) Tj ET\n";

// A page whose flate content holds a quarter more operations than every reader may parse.
std::string over_budget_flate() {
  RawPdf pdf;
  pdf.one_page(kFont);
  const uint64_t ops = pdf::kMaxWalkOps / 4 * 5;
  pdf.stream(4, "/Filter /FlateDecode", deflate_repeated(kHello, "q Q ", ops * 2));
  return pdf.finish();
}

// Page content that inflates to twice the per-stream decode limit (blanks after a line of text).
std::string flate_bomb_content() {
  RawPdf pdf;
  pdf.one_page(kFont);
  pdf.stream(4, "/Filter /FlateDecode", deflate_repeated(kHello, " ", kHostileBombBytes));
  return pdf.finish();
}

// An image whose samples inflate to twice the per-stream decode limit.
std::string flate_bomb_image() {
  RawPdf pdf;
  pdf.one_page("<< /XObject << /Im0 5 0 R >> >>");
  pdf.stream(4, "", "q 612 0 0 792 0 0 cm /Im0 Do Q");
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 16384 /Height 16384 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /FlateDecode",
             deflate_repeated({}, std::string(1, '\0'), kHostileBombBytes));
  return pdf.finish();
}

// Arrays, then dictionaries, nested far past the parser's depth, in the page's own dictionary.
std::string deep_nesting() {
  RawPdf pdf;
  constexpr int kDepth = 100000;
  std::string arrays(kDepth, '[');
  arrays += std::string(kDepth, ']');
  std::string dicts;
  for (int i = 0; i < kDepth; ++i) dicts += "<< /A ";
  dicts += "1";
  for (int i = 0; i < kDepth; ++i) dicts += " >>";
  pdf.one_page(kFont, "/Deep " + arrays + " /Deeper " + dicts);
  pdf.stream(4, "", kHello);
  return pdf.finish();
}

// Graphics states saved seven million times and never restored, under the operator budget.
std::string deep_q_nesting() {
  RawPdf pdf;
  pdf.one_page(kFont);
  pdf.stream(4, "/Filter /FlateDecode", deflate_repeated({}, "q ", 7000000ULL * 2, kHello));
  return pdf.finish();
}

// Three thousand pages sharing one content stream: past the default page limit.
std::string many_pages() {
  RawPdf pdf;
  constexpr uint32_t kPages = 3000;
  std::string kids;
  for (uint32_t i = 0; i < kPages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  pdf.stream(4, "", kHello);
  pdf.object(5, kFont);
  for (uint32_t i = 0; i < kPages; ++i) {
    pdf.object(
        10 + i,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 4 0 R >>");
  }
  return pdf.finish();
}

// An image declared 100000 x 100000 (ten gigapixels) with a few bytes of samples, over the whole
// page and under a line of text.
std::string huge_image() {
  RawPdf pdf;
  pdf.one_page("<< /XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >>");
  pdf.stream(4, "", std::string("q 612 0 0 792 0 0 cm /Im0 Do Q ") + kHello);
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8 /Filter /FlateDecode",
             deflate_repeated({}, std::string(1, '\x80'), 1 << 20));
  pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return pdf.finish();
}

// A form that draws itself, and two that draw each other.
std::string form_recursion() {
  RawPdf pdf;
  pdf.one_page("<< /XObject << /X 5 0 R /A 6 0 R >> /Font << /F1 8 0 R >> >>");
  pdf.stream(4, "", std::string("/X Do /A Do ") + kHello);
  const char* const form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources 9 0 R";
  pdf.stream(5, form, "BT /F1 12 Tf 72 600 Td (self) Tj ET /X Do");
  pdf.stream(6, form, "/B Do");
  pdf.stream(7, form, "/A Do");
  pdf.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.object(9, "<< /XObject << /X 5 0 R /A 6 0 R /B 7 0 R >> /Font << /F1 8 0 R >> >>");
  return pdf.finish();
}

// Forms six levels deep, each drawing the next a hundred times: 10^12 draws if each were walked.
std::string form_fanout() {
  RawPdf pdf;
  constexpr int kLevels = 6;
  pdf.one_page("<< /XObject << /F 10 0 R >> /Font << /F1 5 0 R >> >>");
  pdf.stream(4, "", std::string("/F Do ") + kHello);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string draws;
  for (int i = 0; i < 100; ++i) draws += "/F Do ";
  for (int level = 0; level < kLevels; ++level) {
    const uint32_t num = 10 + static_cast<uint32_t>(level);
    const std::string next = level + 1 < kLevels ? " /Resources << /XObject << /F " +
                                                       std::to_string(num + 1) + " 0 R >> >>"
                                                 : "";
    pdf.stream(num, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]" + next,
               level + 1 < kLevels ? draws : std::string("0 0 1 1 re f"));
  }
  return pdf.finish();
}

// The catalog, page tree and page held in an object stream whose data inflates to twice the
// per-stream decode limit, found through a cross-reference stream.
std::string objstm_bomb() {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >> ";
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >> ";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> ";
  const std::string header = "1 0 2 " + std::to_string(catalog.size()) + " 3 " +
                             std::to_string(catalog.size() + pages.size()) + " ";
  const std::string head = header + catalog + pages + page;
  const std::string data = deflate_repeated(head, " ", kHostileBombBytes);
  const size_t objstm_at = out.size();
  out += "5 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(header.size()) +
         " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
  const size_t xref_at = out.size();
  // Rows of /W [1 4 2]: type, field 2, field 3.
  auto entry = [](uint8_t type, uint32_t a, uint16_t b) {
    std::string e(7, '\0');
    e[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) e[1 + i] = static_cast<char>((a >> (8 * (3 - i))) & 0xFF);
    e[5] = static_cast<char>(b >> 8);
    e[6] = static_cast<char>(b & 0xFF);
    return e;
  };
  std::string rows = entry(0, 0, 65535) + entry(2, 5, 0) + entry(2, 5, 1) + entry(2, 5, 2) +
                     entry(0, 0, 0) + entry(1, static_cast<uint32_t>(objstm_at), 0) +
                     entry(1, static_cast<uint32_t>(xref_at), 0);
  out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " +
         std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

// Five thousand incremental updates, each a table with /Prev to the one before: past the
// reader's bound on the chain.
std::string long_xref_chain() {
  RawPdf pdf;
  pdf.one_page(kFont);
  pdf.stream(4, "", kHello);
  size_t prev = pdf.table();
  for (int i = 0; i < 5000; ++i) {
    std::string& out = pdf.bytes();
    const size_t at = out.size();
    out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5 /Root 1 0 R /Prev " +
           std::to_string(prev) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    prev = at;
  }
  return std::move(pdf.bytes());
}

// A table whose /Prev names itself.
std::string xref_prev_loop() {
  RawPdf pdf;
  pdf.one_page(kFont);
  pdf.stream(4, "", kHello);
  pdf.table("/Prev " + std::to_string(pdf.size()));
  return std::move(pdf.bytes());
}

// The kit's files: name, the limit each tests, and how it is made.
struct KitEntry {
  const char* name;
  const char* guard;
  std::string (*make)();
};

const std::vector<KitEntry>& kit_entries() {
  static const std::vector<KitEntry> entries = {
      {"over_budget_flate.pdf", "operator budget", over_budget_flate},
      {"flate_bomb_content.pdf", "stream decode limit", flate_bomb_content},
      {"flate_bomb_image.pdf", "stream decode limit", flate_bomb_image},
      {"deep_nesting.pdf", "parser nesting depth", deep_nesting},
      {"deep_q_nesting.pdf", "graphics-state saves", deep_q_nesting},
      {"many_pages.pdf", "page limit", many_pages},
      {"huge_image.pdf", "image pixel limits", huge_image},
      {"form_recursion.pdf", "form cycles", form_recursion},
      {"form_fanout.pdf", "form draws per page", form_fanout},
      {"objstm_bomb.pdf", "object-stream section cap", objstm_bomb},
      {"long_xref_chain.pdf", "cross-reference chain length", long_xref_chain},
      {"xref_prev_loop.pdf", "cross-reference chain loop", xref_prev_loop},
  };
  return entries;
}

}  // namespace

std::vector<HostileFile> hostile_kit() {
  std::vector<HostileFile> out;
  for (const KitEntry& e : kit_entries()) out.push_back({e.name, e.guard, e.make()});
  return out;
}

std::vector<std::string> hostile_kit_names() {
  std::vector<std::string> out;
  for (const KitEntry& e : kit_entries()) out.emplace_back(e.name);
  return out;
}

HostileFile hostile_kit_file(size_t index) {
  const KitEntry& e = kit_entries().at(index);
  return {e.name, e.guard, e.make()};
}

std::string refusal_code(std::string_view message) {
  // The fragment check's refusal has a fixed lead text instead of a code.
  constexpr std::string_view kFragcheck = "fragcheck FAILED";
  if (message.starts_with(kFragcheck)) return std::string(kFragcheck);
  // As the road tests read a refusal: the first of its ": "-separated parts, less a leading
  // "[label] ", that is a code word (an upper-case letter, then at least three of upper-case
  // letters, digits and '_').
  auto code_word = [](std::string_view w) {
    if (w.size() < 4 || w[0] < 'A' || w[0] > 'Z') return false;
    for (const char c : w) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
  };
  for (size_t at = 0; at < message.size();) {
    size_t end = message.find(": ", at);
    if (end == std::string_view::npos) break;  // a code is followed by ": "
    std::string_view part = message.substr(at, end - at);
    if (part.starts_with('[')) {
      if (const size_t close = part.find("] "); close != std::string_view::npos)
        part.remove_prefix(close + 2);
    }
    if (code_word(part)) return std::string(part);
    at = end + 2;
  }
  return {};
}

KitRun run_kit_file(const std::string& dir, const HostileFile& file, bool ocr,
                    const std::vector<std::string>& env) {
  const std::string in = dir + "/" + file.name;
  testing_util::write_file(in, file.bytes);
  std::vector<std::string> args{in, dir + "/out-" + file.name};
  if (!ocr) args.emplace_back("--no-ocr");
  const auto start = std::chrono::steady_clock::now();
  const EngineChild child = run_engine_in(dir, args, env);
  KitRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_kib = child.peak_rss_kib;
  const bool panicked = child.err.find("##ENGINE_PANIC##") != std::string::npos;
  nlohmann::json status;
  try {
    status = nlohmann::json::parse(child.out);
  } catch (const std::exception&) {
    // Not one status line: say what the engine wrote instead, so a failure can be read from the
    // test log alone.
    run.outcome = "exit " + std::to_string(child.exit);
    run.error = "no status line; stdout: «" + child.out.substr(0, 400) + "» stderr tail: «" +
                child.err.substr(child.err.size() > 600 ? child.err.size() - 600 : 0) + "»";
    return run;
  }
  if (status.value("ok", false)) {
    run.outcome = "ok";
    run.sound = child.exit == 0 && !panicked;
    return run;
  }
  run.error = status.value("error", std::string());
  const std::string code = refusal_code(run.error);
  run.outcome = code.empty() ? "uncoded" : code;
  run.sound = !code.empty() && child.exit == 1 && !panicked;
  return run;
}

}  // namespace velmora::testkit
