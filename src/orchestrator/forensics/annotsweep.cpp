// The annotation-string sweep. Strings are grouped per page by the text the detectors read, so
// equal strings of one page are examined once; findings are then judged per string in harvest
// order against the lower-cased text of every page (a value still drawn somewhere is the page
// passes' business, not this one's) and against the detections as they stood before the pass.
#include "orchestrator/forensics/annotsweep.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orchestrator/backend/edit_types.h"
#include "orchestrator/forensics/aho_corasick.h"
#include "orchestrator/run/pipeline.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::annotsweep {
namespace {

using pdf::annotstrings::AnnotKey;
using pdf::annotstrings::AnnotString;

int ans_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ans_is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t ans_alnum_count(std::string_view text) {
  size_t n = 0;
  for (const char32_t c : types::utf8_scalars(text)) {
    if (types::is_alphanumeric(c)) ++n;
  }
  return n;
}

// The entity type of a query key word, or empty.
std::string_view ans_query_key_type(std::string_view name) {
  for (const auto& [key, type] : URI_QUERY_KEYS) {
    if (key == name) return type;
  }
  return {};
}

std::string_view ans_strip_prefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = ans_hex_value(text[i + 1]);
      const int lo = ans_hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i] == '+' ? ' ' : text[i]);
  }
  return types::to_utf8_lossy(bytes);
}

bool is_uri_kind(AnnotKey key) {
  return key == AnnotKey::UriAction || key == AnnotKey::AdditionalUriAction;
}

bool is_file_kind(AnnotKey key) {
  return key == AnnotKey::ActionFile || key == AnnotKey::AdditionalActionFile;
}

namespace {

std::string ans_spaced(std::string_view text, std::string_view breaks) {
  std::string out(text);
  for (char& c : out) {
    if (breaks.find(c) != std::string_view::npos) c = ' ';
  }
  return out;
}

}  // namespace

std::string annot_sweep_text(const AnnotString& s) {
  if (is_file_kind(s.key)) return ans_spaced(percent_decode(s.text), "#&/;=?_\\");
  if (!is_uri_kind(s.key)) return s.text;
  const std::string decoded = percent_decode(s.text);
  std::string_view rest = decoded;
  if (rest.starts_with("mailto:")) {
    rest = ans_strip_prefix(rest, "mailto:");
  } else {
    rest = ans_strip_prefix(rest, "tel:");
  }
  return ans_spaced(rest, "#&/;=?_");
}

std::vector<tagsweep::Hit> uri_query_hits(std::string_view uri) {
  std::vector<tagsweep::Hit> out;
  const size_t q = uri.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = uri.substr(q + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  while (true) {
    const size_t cut = query.find_first_of("&;");
    const std::string_view piece = query.substr(0, cut);
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string name;
      for (const char c : percent_decode(piece.substr(0, eq))) {
        if (ans_is_ascii_alnum(c)) name.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
      }
      const std::string decoded = percent_decode(piece.substr(eq + 1));
      const std::string_view value = types::trim_unicode_space(decoded);
      const std::string_view type = ans_query_key_type(name);
      if (!type.empty() && ans_alnum_count(value) >= kMinQueryValueAlnum) {
        out.emplace_back(std::string(value), std::string(type));
      }
    }
    if (cut == std::string_view::npos) break;
    query.remove_prefix(cut + 1);
  }
  return out;
}

std::string_view kind_label(AnnotKey key) {
  switch (key) {
    case AnnotKey::UriAction:
    case AnnotKey::AdditionalUriAction:
      return "uri";
    case AnnotKey::Contents:
      return "contents";
    case AnnotKey::T:
      return "title";
    case AnnotKey::Subj:
      return "subject";
    case AnnotKey::TU:
      return "tooltip";
    case AnnotKey::RC:
      return "rich text";
    case AnnotKey::ActionFile:
    case AnnotKey::AdditionalActionFile:
      return "file path";
  }
  return "contents";
}

namespace {

// The comparison form of a finding's value: trimmed and lower-cased.
std::string ans_value_key(std::string_view value) {
  return types::to_lower_full(types::trim_unicode_space(value));
}

// Which of the findings' values some page text shows. Every page text is read once for all the
// values together, so the cost does not grow with values times text.
class AnsPageTexts {
 public:
  AnsPageTexts(const std::vector<std::string>& lowered_pages, std::vector<std::string> keys)
      : keys_(std::move(keys)), shown_(keys_.size(), false) {
    for (size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
    // Keys and texts are both lower-cased, so the matcher's ASCII case folding changes nothing.
    const aho_corasick::Matcher matcher(keys_);
    for (const std::string& text : lowered_pages) {
      matcher.find_all(text, [&](const aho_corasick::Match& m) { shown_[m.pattern] = true; });
    }
    // A key past the matcher's size bound is not matched: it is looked for the plain way.
    if (matcher.dropped() > 0) {
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (shown_[i]) continue;
        shown_[i] = std::ranges::any_of(lowered_pages, [&](const std::string& t) {
          return t.find(keys_[i]) != std::string::npos;
        });
      }
    }
  }

  // True when the value's key is empty or no page text holds it; `value` must be one of the
  // values the keys were made from.
  [[nodiscard]] bool shown_nowhere(std::string_view value) const {
    const std::string key = ans_value_key(value);
    if (key.empty()) return true;
    const auto it = index_.find(key);
    return it == index_.end() || !shown_[it->second];
  }

 private:
  std::vector<std::string> keys_;
  std::vector<bool> shown_;
  std::unordered_map<std::string, size_t> index_;
};

// The lower-cased text of every page; a page that cannot be read shows nothing, so a finding is
// then kept and its string deleted.
std::vector<std::string> ans_lowered_pages(PipelineCtx& ctx) {
  std::vector<std::string> lowered;
  lowered.reserve(ctx.page_count);
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto flat = ctx.extract_page(page);
    lowered.push_back(flat ? types::to_lower_full(flat->text) : std::string());
  }
  return lowered;
}

std::string ans_joined_kinds(const std::vector<AnnotStringEntry>& removals) {
  std::vector<std::string_view> labels;
  labels.reserve(removals.size());
  for (const AnnotStringEntry& r : removals) labels.push_back(kind_label(r.key));
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return fmt::format("{}", fmt::join(labels, ", "));
}

}  // namespace

namespace {

using AnsHitMap = std::map<std::pair<uint64_t, std::string>, std::vector<tagsweep::Hit>>;

// Per page, the distinct sweep texts long enough to examine, in first-seen order.
std::map<uint64_t, std::vector<std::string>> ans_group(const std::vector<std::string>& sweep_texts,
                                                       const std::vector<AnnotString>& strings) {
  std::map<uint64_t, std::vector<std::string>> by_page;
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::string& text = sweep_texts[i];
    if (types::utf8_scalars(types::trim_unicode_space(text)).size() < kMinAnnotStringChars) {
      continue;
    }
    std::vector<std::string>& list = by_page[strings[i].page];
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }
  return by_page;
}

std::expected<AnsHitMap, EngineError> ans_detect(
    PipelineCtx& ctx, const std::map<uint64_t, std::vector<std::string>>& by_page,
    const leaksweep::LeakPatterns& patterns) {
  AnsHitMap hits;
  for (const auto& [page, texts] : by_page) {
    auto found = tagsweep::detect_in_strings(ctx, page, texts, patterns, false);
    if (!found) return std::unexpected(std::move(found).error());
    for (auto& [text, list] : *found) hits.emplace(std::pair{page, text}, std::move(list));
  }
  return hits;
}

// What the deciding stage chose: the strings to delete and the values to record.
struct AnsPlan {
  std::vector<AnnotStringEntry> removals;
  std::vector<PipelineDetection> detections;
  std::set<std::pair<uint64_t, std::string>> added;
};

// The lower-cased words of `text`: its runs of letters and digits.
std::vector<std::string> ans_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char32_t c : types::utf8_scalars(types::to_lower_full(text))) {
    if (types::is_alphanumeric(c)) {
      types::append_utf8(word, c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Whether `words` holds `name` as a run of whole words.
bool ans_holds_words(const std::vector<std::string>& words, const std::vector<std::string>& name) {
  return !name.empty() && std::ranges::search(words, name).begin() != words.end();
}

// The run's person names as the link and path tests read them: each detected text with its
// words, and the words (lower-cased) a path component may equal alone.
struct AnsPersons {
  std::vector<std::pair<std::string, std::vector<std::string>>> names;
  std::unordered_set<std::string> path_words;
};

// The words of a detected name that identify it alone: at least kMinPathNameWordLetters letters
// and capitalised as the page wrote them ("Long" of "Grant Long", not "de" or "J"). A word runs
// over letters, digits and apostrophes, so "O'Brien" stays whole.
void ans_add_path_words(std::string_view name, std::unordered_set<std::string>& out) {
  std::string word;
  size_t letters = 0;
  bool capital = false;
  const auto flush = [&] {
    if (letters >= kMinPathNameWordLetters && capital) out.insert(types::to_lower_full(word));
    word.clear();
    letters = 0;
  };
  for (const char32_t c : types::utf8_scalars(name)) {
    if (!types::is_alphanumeric(c) && c != U'\'' && c != U'\u2019') {
      flush();
      continue;
    }
    if (word.empty()) capital = types::is_uppercase(c);
    if (types::is_alphabetic(c)) ++letters;
    types::append_utf8(word, c);
  }
  flush();
}

AnsPersons ans_persons(const std::vector<PipelineDetection>& detections) {
  AnsPersons persons;
  std::set<std::string_view> seen;
  for (const PipelineDetection& d : detections) {
    if (d.category != "PERSON" || !seen.insert(d.text).second) continue;
    std::vector<std::string> words = ans_words(d.text);
    if (words.empty()) continue;
    persons.names.emplace_back(d.text, std::move(words));
    ans_add_path_words(d.text, persons.path_words);
  }
  return persons;
}

// Whether a (decoded) file path has a component that is a word of a run's person name: the path
// split at "/", "\\", ".", "_", "-" and white space, each piece trimmed of the punctuation around
// it ("(Long)") and compared without regard to case.
bool ans_path_names_person(std::string_view path, const AnsPersons& persons) {
  if (persons.path_words.empty()) return false;
  std::string piece;
  const auto matches = [&] {
    std::vector<char32_t> cs = types::utf8_scalars(piece);
    piece.clear();
    const auto first = std::ranges::find_if(cs, types::is_alphanumeric);
    const auto last = std::ranges::find_if(cs.rbegin(), cs.rend(), types::is_alphanumeric).base();
    if (first >= last) return false;
    std::string trimmed;
    for (auto it = first; it != last; ++it) types::append_utf8(trimmed, *it);
    return persons.path_words.contains(types::to_lower_full(trimmed));
  };
  for (const char32_t c : types::utf8_scalars(path)) {
    if (std::u32string_view(U"/\\._-").find(c) != std::u32string_view::npos ||
        types::is_unicode_space(c)) {
      if (matches()) return true;
      continue;
    }
    types::append_utf8(piece, c);
  }
  return matches();
}

// A name read out of a web address or a file path is mostly a path or host word, not a person: a
// person hit there stays only when its value or the decoded target holds, as whole words in any
// case, a name the run has already found. Each such name the target holds is a finding of its own
// as well, since a lower-case slug ("grant-long") is no name to the detectors.
void ans_keep_known_persons(std::vector<tagsweep::Hit>& found, std::string_view decoded,
                            const AnsPersons& persons) {
  const std::vector<std::string> words = ans_words(decoded);
  std::vector<std::string_view> held;
  for (const auto& [text, name] : persons.names) {
    if (ans_holds_words(words, name)) held.push_back(text);
  }
  std::erase_if(found, [&](const tagsweep::Hit& h) {
    if (h.second != "PERSON" || !held.empty()) return false;
    const std::vector<std::string> value = ans_words(h.first);
    return std::ranges::none_of(persons.names,
                                [&](const auto& p) { return ans_holds_words(value, p.second); });
  });
  for (const std::string_view text : held) {
    tagsweep::Hit hit{std::string(text), "PERSON"};
    if (std::ranges::find(found, hit) == found.end()) found.push_back(std::move(hit));
  }
}

// The findings of one string: its detections' hits and, for a link, its query's; in a link or a
// file path, person hits only for names the run knows.
std::vector<tagsweep::Hit> ans_found_hits(const AnnotString& s, const std::string& sweep_text,
                                          const AnsHitMap& hits, const AnsPersons& persons) {
  std::vector<tagsweep::Hit> found;
  if (const auto it = hits.find(std::pair<uint64_t, std::string>{s.page, sweep_text});
      it != hits.end()) {
    found = it->second;
  }
  if (is_uri_kind(s.key)) {
    for (tagsweep::Hit& h : uri_query_hits(s.text)) found.push_back(std::move(h));
  }
  if (is_uri_kind(s.key) || is_file_kind(s.key)) {
    ans_keep_known_persons(found, percent_decode(s.text), persons);
  }
  return found;
}

// The distinct non-empty keys of every finding's value.
std::vector<std::string> ans_value_keys(const std::vector<std::vector<tagsweep::Hit>>& found) {
  std::set<std::string> keys;
  for (const std::vector<tagsweep::Hit>& list : found) {
    for (const tagsweep::Hit& h : list) {
      if (std::string key = ans_value_key(h.first); !key.empty()) keys.insert(std::move(key));
    }
  }
  return {keys.begin(), keys.end()};
}

void ans_decide(AnsPlan& plan, const AnnotString& s, const std::vector<tagsweep::Hit>& found,
                const std::unordered_set<std::string>& existing) {
  plan.removals.push_back(s);
  for (const tagsweep::Hit& h : found) {
    if (!tagsweep::is_sweep_sensitive(h.second)) continue;
    // Only a value the string holds as written: a decoded form is not what the file carries.
    if (s.text.find(h.first) == std::string::npos || existing.contains(h.first)) continue;
    if (plan.added.emplace(s.page, h.first).second) {
      plan.detections.push_back(PipelineDetection{h.first, h.second, s.page, 0, 0});
    }
  }
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const std::vector<AnnotString> strings = [&] {
    auto read = ctx.doc.doc.read();
    return pdf::annotstrings::harvest_annot_strings(*read);
  }();
  const size_t n = strings.size();
  if (n == 0) return PassReport{.name = "annotsweep", .summary = "no annotation strings"};

  auto patterns = leaksweep::LeakPatterns::compile();
  if (!patterns) return std::unexpected(std::move(patterns).error());
  std::vector<std::string> sweep_texts;
  sweep_texts.reserve(n);
  for (const AnnotString& s : strings) sweep_texts.push_back(annot_sweep_text(s));
  auto hits = ans_detect(ctx, ans_group(sweep_texts, strings), *patterns);
  if (!hits) return std::unexpected(std::move(hits).error());

  std::unordered_set<std::string> existing;
  for (const PipelineDetection& d : ctx.detections) existing.insert(d.text);
  const AnsPersons persons = ans_persons(ctx.detections);
  std::vector<std::vector<tagsweep::Hit>> found(n);
  for (size_t i = 0; i < n; ++i) {
    found[i] = ans_found_hits(strings[i], sweep_texts[i], *hits, persons);
  }
  const AnsPageTexts page_texts(ans_lowered_pages(ctx), ans_value_keys(found));
  AnsPlan plan;
  for (size_t i = 0; i < n; ++i) {
    // Only values that no page shows count.
    std::erase_if(found[i],
                  [&](const tagsweep::Hit& h) { return !page_texts.shown_nowhere(h.first); });
    // A surname as a folder or file name goes whether or not the page still shows the word: the
    // page may use it in another sense, the path ties it to the person.
    const bool names_person = is_file_kind(strings[i].key) &&
                              ans_path_names_person(percent_decode(strings[i].text), persons);
    if (!found[i].empty() || names_person) ans_decide(plan, strings[i], found[i], existing);
  }
  if (plan.removals.empty()) {
    return PassReport{.name = "annotsweep",
                      .summary = fmt::format("{} annotation string(s), 0 PII hits", n)};
  }

  auto removed = ctx.backend.scrub_annot_strings(ctx.doc, plan.removals);
  if (!removed) return std::unexpected(std::move(removed).error());
  const uint64_t added = plan.detections.size();
  for (PipelineDetection& d : plan.detections) ctx.detections.push_back(std::move(d));
  return PassReport{
      .name = "annotsweep",
      .summary = fmt::format("{} annotation string(s), {} with PII ({}): {} removed", n,
                             plan.removals.size(), ans_joined_kinds(plan.removals), *removed),
      .detections_added = added,
      .painted_added = 0};
}

}  // namespace velmora::engine::annotsweep
