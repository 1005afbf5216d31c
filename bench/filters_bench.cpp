// Runs the name and address filters over the page text of the sample corpus
// and prints words (or lines) per second for each, then times GNU grep doing
// the closest plain equivalent (a whole-word, case-blind lookup of the given
// names) over the same text in the same run, and prints the ratio. Run by
// scripts/bench-filters; nothing checks the numbers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "core/filters/institution_contact.h"
#include "core/filters/name_context.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/placeholder_address.h"
#include "core/filters/plausible_address.h"
#include "core/filters/plausible_name.h"
#include "core/filters/structural_name.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;

namespace {

struct PageWords {
  std::string text;
  std::vector<std::pair<size_t, size_t>> words;  // byte spans
  std::vector<std::pair<size_t, size_t>> lines;  // byte spans, line feed excluded
};

PageWords split_page(std::string text) {
  PageWords page;
  page.text = std::move(text);
  const std::string_view t = page.text;
  size_t line_start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '\n') {
      page.lines.emplace_back(line_start, i);
      line_start = i + 1;
    }
  }
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    const size_t start = i;
    while (i < t.size() && !(t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    if (i > start) page.words.emplace_back(start, i);
  }
  return page;
}

// Times `body` over every page; the sink keeps the compiler from dropping the
// calls.
struct Timing {
  double seconds = 0;
  uint64_t hits = 0;
};

Timing time_pages(const std::vector<PageWords>& pages,
                  const std::function<uint64_t(const PageWords&)>& body) {
  const auto t0 = Clock::now();
  uint64_t hits = 0;
  for (const PageWords& p : pages) hits += body(p);
  return {seconds(Clock::now() - t0), hits};
}

}  // namespace

int main(int argc, char** argv) {
  namespace core = velmora::core;
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const fs::path names_file = argc > 2 ? fs::path(argv[2]) : fs::path(VELMORA_NAMES_FILE);
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "filters_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }

  std::vector<PageWords> pages;
  for (std::string& text : velmora::bench::corpus_page_texts(files).pages) {
    pages.push_back(split_page(std::move(text)));
  }
  // The text is read several times over so that each timing spans long enough
  // to be read; the pages themselves are the corpus's.
  constexpr int kRounds = 20;
  std::vector<PageWords> rounds;
  rounds.reserve(pages.size() * kRounds);
  for (int r = 0; r < kRounds; ++r) rounds.insert(rounds.end(), pages.begin(), pages.end());
  uint64_t words = 0, lines = 0, bytes = 0;
  for (const PageWords& p : rounds) {
    words += p.words.size();
    lines += p.lines.size();
    bytes += p.text.size();
  }
  // Built before timing: the first use unmasks the lists.
  (void)core::name_db::first_names();
  (void)core::name_db::last_names();
  (void)core::name_db::top_first_names();

  const Timing lookup = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.words) {
      const std::string folded =
          core::names::ascii_fold_token(std::string_view(p.text).substr(s, e - s));
      n += core::name_db::is_first_name(folded) || core::name_db::is_last_name(folded);
    }
    return n;
  });
  const Timing plausible = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.words) {
      n += core::plausible_name::is_plausible_name(std::string_view(p.text).substr(s, e - s), 0.5)
               .verdict;
    }
    return n;
  });
  const Timing shape = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (size_t i = 0; i + 1 < p.words.size(); ++i) {
      const size_t s = p.words[i].first, e = p.words[i + 1].second;
      n += core::structural_name::looks_structurally_like_name(
          std::string_view(p.text).substr(s, e - s));
    }
    return n;
  });
  const Timing context = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.words) {
      auto v = core::name_context::has_name_context(p.text, s,
                                                    std::string_view(p.text).substr(s, e - s), 0.5);
      n += v && v->verdict;
    }
    return n;
  });
  const Timing signals = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.lines) {
      auto bits =
          core::plausible_address::address_signals(std::string_view(p.text).substr(s, e - s));
      n += bits && *bits != 0;
    }
    return n;
  });
  const Timing placeholder = time_pages(rounds, [](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.lines) {
      auto hit = core::placeholder_address::is_placeholder_address(
          std::string_view(p.text).substr(s, e - s));
      n += hit && *hit;
    }
    return n;
  });
  // Ownership is asked for the start of every line that begins with a digit
  // (where an address detection would start), as the rule engine does for
  // address candidates.
  uint64_t owner_calls = 0;
  const Timing owner = time_pages(rounds, [&owner_calls](const PageWords& p) {
    uint64_t n = 0;
    for (auto [s, e] : p.lines) {
      if (s == e || p.text[s] < '0' || p.text[s] > '9') continue;
      ++owner_calls;
      auto answer = core::institution_contact::address_owner(p.text, s);
      n += answer && answer->value_or(false);
    }
    return n;
  });
  rusage ours{};
  getrusage(RUSAGE_SELF, &ours);

  // The peer: grep's whole-word, case-blind lookup of the given-name list
  // over the same text (all rounds), timed as one process.
  char tmpl[] = "/tmp/filters_bench_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) {
    std::perror("filters_bench: mkstemp");
    return 1;
  }
  close(fd);
  {
    std::ofstream out(tmpl, std::ios::binary);
    for (const PageWords& p : rounds) out << p.text << '\n';
  }
  const auto g0 = Clock::now();
  const int status = std::system(
      fmt::format("grep -o -w -i -F -f {} {} > /dev/null", quote(names_file.string()), quote(tmpl))
          .c_str());
  const double grep_s = seconds(Clock::now() - g0);
  std::remove(tmpl);
  const bool grep_ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;

  const auto rate = [](uint64_t n, double s) { return s > 0 ? static_cast<double>(n) / s : 0.0; };
  fmt::print("text: {} files, {} pages x {} rounds: {} words, {} lines, {:.1f} MiB\n", files.size(),
             pages.size(), kRounds, words, lines, static_cast<double>(bytes) / 1048576.0);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} words/s ({} hits)\n", "fold + name-list lookup",
             lookup.seconds, rate(words, lookup.seconds), lookup.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} words/s ({} hits)\n", "is_plausible_name",
             plausible.seconds, rate(words, plausible.seconds), plausible.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} pairs/s ({} hits)\n",
             "looks_structurally_like_name (pairs)", shape.seconds, rate(words, shape.seconds),
             shape.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} words/s ({} hits)\n", "has_name_context", context.seconds,
             rate(words, context.seconds), context.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} lines/s ({} hits)\n", "address_signals", signals.seconds,
             rate(lines, signals.seconds), signals.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} lines/s ({} hits)\n", "is_placeholder_address",
             placeholder.seconds, rate(lines, placeholder.seconds), placeholder.hits);
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} calls/s ({} calls, {} institutional)\n", "address_owner",
             owner.seconds, rate(owner_calls, owner.seconds), owner_calls, owner.hits);
  fmt::print("peak RSS {} MiB\n", ours.ru_maxrss / 1024);
  if (!grep_ok) {
    fmt::print("grep failed (status {}); no ratio\n", status);
    return 0;
  }
  fmt::print("{:<38} {:>8.3f} s {:>12.0f} words/s\n", "grep -o -w -i -F -f first-names", grep_s,
             rate(words, grep_s));
  fmt::print("ratio (velmora fold + lookup time / grep time): {:.3f}\n", lookup.seconds / grep_s);
  return 0;
}
