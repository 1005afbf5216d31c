/*
 * Expands a template in one pass from left to right, copying plain text and letting Expander
 * append what each placeholder stands for. Expander's output string doubles as the position
 * counter, and its object map feeds the table and the size. Placeholders therefore see only what
 * came earlier: objects must be recorded before the table, and the table written before its offset
 * is asked for. Only the stream length looks ahead, in the template itself.
 */
#include "support/pdf_template.h"

#include <charconv>
#include <cstdint>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::testkit {
namespace {

// The data length of the first stream after `from` in the template.
size_t stream_length_after(std::string_view text, size_t from) {
  size_t keyword = text.find("stream", from);
  if (keyword == std::string_view::npos) {
    ADD_FAILURE() << "{{streamlen}} without a following stream";
    return 0;
  }
  size_t start = keyword + 6;
  if (text.substr(start, 2) == "\r\n") {
    start += 2;
  } else if (start < text.size() && (text[start] == '\n' || text[start] == '\r')) {
    ++start;
  }
  size_t end = text.find("endstream", start);
  if (end == std::string_view::npos) {
    ADD_FAILURE() << "{{streamlen}} stream without endstream";
    return 0;
  }
  // Drops one line end at most, LF first and then CR: data "abc\r\n" counts as 3. The start check
  // keeps an empty stream at 0.
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return end - start;
}

struct Expander {
  std::string out;
  std::map<uint32_t, std::pair<size_t, uint32_t>> objects;  // number -> (offset, generation)
  size_t last_xref = 0;

  void object(std::string_view args) {
    uint32_t num = 0;
    uint32_t gen = 0;
    auto r1 = std::from_chars(args.data(), args.data() + args.size(), num);
    while (r1.ptr < args.data() + args.size() && *r1.ptr == ' ') ++r1.ptr;
    auto r2 = std::from_chars(r1.ptr, args.data() + args.size(), gen);
    if (r1.ec != std::errc{} || r2.ec != std::errc{}) {
      ADD_FAILURE() << "bad {{object " << args << "}}";
      return;
    }
    // The offset is taken before the header is appended. A number used twice keeps its last offset
    // and generation.
    objects[num] = {out.size(), gen};
    out += fmt::format("{} {} obj", num, gen);
  }

  // The map is ordered, so its last key is the highest number. Objects 1 and 4 give 5, hence rows
  // 0 to 4 with 0, 2 and 3 free; no objects still leaves row 0.
  uint32_t size() const { return objects.empty() ? 1 : objects.rbegin()->first + 1; }

  void xref() {
    last_xref = out.size();
    out += fmt::format("xref\n0 {}\n", size());
    for (uint32_t n = 0; n < size(); ++n) {
      auto it = objects.find(n);
      if (it == objects.end()) {
        out += "0000000000 65535 f \n";
      } else {
        out += fmt::format("{:010} {:05} n \n", it->second.first, it->second.second);
      }
    }
  }
};

}  // namespace

std::string expand_template(std::string_view text) {
  Expander e;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find("{{", i);
    if (open == std::string_view::npos) {
      e.out.append(text.substr(i));
      break;
    }
    e.out.append(text.substr(i, open - i));
    size_t close = text.find("}}", open);
    if (close == std::string_view::npos) {
      ADD_FAILURE() << "unterminated placeholder at " << open;
      return e.out;
    }
    std::string_view inner = text.substr(open + 2, close - open - 2);
    // Moves past the placeholder before it is handled, since the stream length search starts from
    // here.
    i = close + 2;
    if (inner.starts_with("object ")) {
      e.object(inner.substr(7));
    } else if (inner == "streamlen") {
      e.out += std::to_string(stream_length_after(text, i));
    } else if (inner == "xref") {
      e.xref();
    } else if (inner == "size") {
      e.out += std::to_string(e.size());
    } else if (inner == "startxref") {
      e.out += std::to_string(e.last_xref);
    } else {
      ADD_FAILURE() << "unknown placeholder {{" << inner << "}}";
    }
  }
  return e.out;
}

}  // namespace velmora::testkit
