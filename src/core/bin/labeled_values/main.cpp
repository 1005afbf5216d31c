// labeled-values: prints what the engine finds in a UTF-8 text file, one JSON object per line with
// byte offsets into the file. A developer's tool for trying a statement's text by hand.
//
//   labeled-values FILE                the labeled-value pass alone, in its order:
//                                      {"entity_type", "start", "end", "score", "text"}
//   labeled-values --detect FILE       the page detector without the model (rules only), the
//                                      file as page 1: {"entity_type", "start", "end", "text"}
//   labeled-values --detect-full FILE  the page detector with the bundled person-name model
//
// FILE "-" reads standard input. Exit status: 0 after printing every finding, 1 when the text is
// refused (a pattern limit, text that is not UTF-8, a model that fails or cannot be loaded), 2 for
// a usage or read error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/labeled/labeled.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/detect/shared_ner.h"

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

void print_line(const nlohmann::ordered_json& line) {
  std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// Prints a pass's findings, one JSON line each (with the score where the pass gives one), or its
// refusal; the exit status of the tool.
template <class Findings>
int print_findings(const Findings& found) {
  if (!found) {
    std::fprintf(stderr, "labeled-values: %s\n", found.error().message().c_str());
    return 1;
  }
  for (const auto& d : *found) {
    nlohmann::ordered_json line;
    line["entity_type"] = d.entity_type;
    line["start"] = d.start;
    line["end"] = d.end;
    if constexpr (requires { d.score; }) line["score"] = d.score;
    line["text"] = d.text;
    print_line(line);
  }
  return std::cout.good() ? 0 : 2;
}

// Runs one page detector over the whole text as page 1.
int run_detector(const std::string& text, bool with_model) {
  namespace detect = velmora::engine::detect;
  const detect::DetectConfig settings;
  detect::Detector detector;
  if (with_model) {
    auto engine = detect::shared_ner();
    if (!engine) {
      std::fprintf(stderr, "labeled-values: %s\n", engine.error().message().c_str());
      return 1;
    }
    detector = detect::make_full_detector_inner(*engine, settings, false);
  } else {
    detector = detect::make_regex_detector(settings);
  }
  return print_findings(detector(text, 1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (!(argc == 2 || (argc == 3 && (mode == "--detect" || mode == "--detect-full")))) {
    std::fprintf(stderr,
                 "usage: labeled-values [--detect | --detect-full] FILE   (FILE - reads standard "
                 "input)\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::string text;
  if (!read_input(path, text)) {
    std::fprintf(stderr, "labeled-values: cannot read %s\n", path);
    return 2;
  }
  if (!mode.empty()) return run_detector(text, mode == "--detect-full");
  return print_findings(velmora::core::labeled::find_labeled_values(text));
}
