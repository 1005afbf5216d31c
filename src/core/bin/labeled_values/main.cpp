// labeled-values: prints what the labeled-value pass finds in a UTF-8 text file, one JSON object
// per line in the pass's order: {"entity_type", "start", "end", "score", "text"} with byte offsets
// into the file. A developer's tool for trying a statement's text by hand.
//
//   labeled-values FILE      (FILE "-" reads standard input)
//
// Exit status: 0 after printing every finding, 1 when the pass refuses the text (a pattern limit,
// or text that is not UTF-8), 2 for a usage or read error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/helpers/labeled.h"

namespace {

bool read_input(const std::string& path, std::string& out) {
  std::ostringstream ss;
  if (path == "-") {
    ss << std::cin.rdbuf();
    out = ss.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: labeled-values FILE   (FILE - reads standard input)\n");
    return 2;
  }
  std::string text;
  if (!read_input(argv[1], text)) {
    std::fprintf(stderr, "labeled-values: cannot read %s\n", argv[1]);
    return 2;
  }
  auto found = velmora::core::labeled::find_labeled_values(text);
  if (!found) {
    std::fprintf(stderr, "labeled-values: %s\n", found.error().message().c_str());
    return 1;
  }
  for (const auto& d : *found) {
    nlohmann::ordered_json line;
    line["entity_type"] = d.entity_type;
    line["start"] = d.start;
    line["end"] = d.end;
    line["score"] = d.score;
    line["text"] = d.text;
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  }
  return std::cout.good() ? 0 : 2;
}
