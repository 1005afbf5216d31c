// Address variants compare token by token: a text is cut into runs of letters, digits and "#",
// each run is case-folded and mapped to its short form ("Street" and "St." both read st), so two
// printings of one address meet on equal token lists. Keys are street lines (house number first),
// PO-box numbers and city-state-ZIP localities; a match is a byte range of the view text from the
// first matching token to the end of what follows it on the line (unit, locality).
#include "orchestrator/passes/addrvariant.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "types/unicode.h"

namespace velmora::engine::addrvariant {
namespace {

struct AddrAbbrev {
  std::string_view from;
  std::string_view to;
};

constexpr std::array<AddrAbbrev, 85> kAddrAbbreviations{{
    {"av", "ave"},        {"ave", "ave"},     {"avn", "ave"},         {"aven", "ave"},
    {"avnue", "ave"},     {"avenue", "ave"},  {"st", "st"},           {"str", "st"},
    {"strt", "st"},       {"street", "st"},   {"rd", "rd"},           {"road", "rd"},
    {"blv", "blvd"},      {"blvd", "blvd"},   {"boul", "blvd"},       {"boulevard", "blvd"},
    {"dr", "dr"},         {"drv", "dr"},      {"driv", "dr"},         {"drive", "dr"},
    {"ln", "ln"},         {"lane", "ln"},     {"ct", "ct"},           {"crt", "ct"},
    {"court", "ct"},      {"pl", "pl"},       {"place", "pl"},        {"pky", "pkwy"},
    {"pkwy", "pkwy"},     {"parkwy", "pkwy"}, {"parkway", "pkwy"},    {"hwy", "hwy"},
    {"hiway", "hwy"},     {"highway", "hwy"}, {"cir", "cir"},         {"circ", "cir"},
    {"crcl", "cir"},      {"circle", "cir"},  {"ter", "ter"},         {"terr", "ter"},
    {"terrace", "ter"},   {"trl", "trl"},     {"trail", "trl"},       {"fwy", "fwy"},
    {"freeway", "fwy"},   {"expy", "expy"},   {"expressway", "expy"}, {"sq", "sq"},
    {"square", "sq"},     {"pt", "pt"},       {"point", "pt"},        {"mt", "mt"},
    {"mount", "mt"},      {"ft", "ft"},       {"fort", "ft"},         {"hts", "hts"},
    {"heights", "hts"},   {"n", "n"},         {"north", "n"},         {"s", "s"},
    {"south", "s"},       {"e", "e"},         {"east", "e"},          {"w", "w"},
    {"west", "w"},        {"ne", "ne"},       {"northeast", "ne"},    {"nw", "nw"},
    {"northwest", "nw"},  {"se", "se"},       {"southeast", "se"},    {"sw", "sw"},
    {"southwest", "sw"},  {"apt", "apt"},     {"apartment", "apt"},   {"ste", "ste"},
    {"suite", "ste"},     {"un", "unit"},     {"unit", "unit"},       {"bldg", "bldg"},
    {"building", "bldg"}, {"fl", "fl"},       {"floor", "fl"},        {"rm", "rm"},
    {"room", "rm"},
}};

struct AddrState {
  std::string_view name;
  std::string_view code;
};

constexpr std::array<AddrState, 52> kAddrStateTable{{
    {"alabama", "al"},        {"alaska", "ak"},        {"arizona", "az"},
    {"arkansas", "ar"},       {"california", "ca"},    {"colorado", "co"},
    {"connecticut", "ct"},    {"delaware", "de"},      {"district of columbia", "dc"},
    {"florida", "fl"},        {"georgia", "ga"},       {"hawaii", "hi"},
    {"idaho", "id"},          {"illinois", "il"},      {"indiana", "in"},
    {"iowa", "ia"},           {"kansas", "ks"},        {"kentucky", "ky"},
    {"louisiana", "la"},      {"maine", "me"},         {"maryland", "md"},
    {"massachusetts", "ma"},  {"michigan", "mi"},      {"minnesota", "mn"},
    {"mississippi", "ms"},    {"missouri", "mo"},      {"montana", "mt"},
    {"nebraska", "ne"},       {"nevada", "nv"},        {"new hampshire", "nh"},
    {"new jersey", "nj"},     {"new mexico", "nm"},    {"new york", "ny"},
    {"north carolina", "nc"}, {"north dakota", "nd"},  {"ohio", "oh"},
    {"oklahoma", "ok"},       {"oregon", "or"},        {"pennsylvania", "pa"},
    {"puerto rico", "pr"},    {"rhode island", "ri"},  {"south carolina", "sc"},
    {"south dakota", "sd"},   {"tennessee", "tn"},     {"texas", "tx"},
    {"utah", "ut"},           {"vermont", "vt"},       {"virginia", "va"},
    {"washington", "wa"},     {"west virginia", "wv"}, {"wisconsin", "wi"},
    {"wyoming", "wy"},
}};

constexpr std::array<std::string_view, 20> kAddrStreetTypeWords{
    "st",   "rd",   "dr",  "ln",  "ct",  "pl",  "sq",  "blvd", "pkwy", "expy",
    "loop", "walk", "ave", "hwy", "cir", "ter", "trl", "fwy",  "way",  "row"};

constexpr std::array<std::string_view, 6> kAddrUnitWords{"fl", "rm", "unit", "bldg", "apt", "ste"};

constexpr std::array<std::string_view, 25> kAddrCityPrefixWords{
    "n",     "s",     "e",    "w",      "new", "san",   "santa", "saint", "st",
    "ft",    "lake",  "port", "mt",     "el",  "la",    "los",   "las",   "grand",
    "upper", "lower", "old",  "little", "big", "great", "glen"};

// Longest match window the state names need (district of columbia).
constexpr size_t kAddrMaxStateWords = 3;
// A standalone locality counts as the tail of a painted address when it starts at most this far
// right of the bar's right edge, in points.
constexpr float kAddrStandaloneReach = 24.0f;

template <size_t N>
bool addr_in_list(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::ranges::find(list, s) != list.end();
}

// One scalar of UTF-8 at `pos` and its byte length; an ill-formed byte reads as U+FFFD, length 1.
std::pair<char32_t, size_t> addr_decode(std::string_view s, size_t pos) {
  const core::text_scan::Scalar sc = core::text_scan::decode_scalar(s, pos);
  return {sc.c, sc.size};
}

bool addr_token_char(char32_t c) { return c == U'#' || types::is_alphanumeric(c); }

// Case-insensitive comparison has to meet "Straße" with "STRASSE" and a decomposed "é" with a
// composed one, which lowercasing alone does not: compose compatibly, then fold case through the
// upper-case mapping (ß -> SS -> ss).
std::string addr_fold(std::string_view run) {
  return types::to_lower_full(types::to_upper_full(types::to_nfkc(run)));
}

std::string addr_abbreviate(std::string folded) {
  for (const auto& a : kAddrAbbreviations) {
    if (a.from == folded) return std::string(a.to);
  }
  return folded;
}

bool addr_is_ascii_digits(std::string_view s, size_t min_len, size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return false;
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool addr_is_house_number(std::string_view s) { return addr_is_ascii_digits(s, 1, 6); }
bool addr_is_zip(std::string_view s) { return addr_is_ascii_digits(s, 5, 5); }

bool addr_is_letter_word(std::string_view s) {
  if (s.empty()) return false;
  bool first = true;
  for (size_t pos = 0; pos < s.size();) {
    const auto [c, len] = addr_decode(s, pos);
    pos += len;
    const bool ok = types::is_alphabetic(c) || (!first && types::is_mark(c));
    if (!ok) return false;
    first = false;
  }
  return true;
}

size_t addr_scalar_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) pos += addr_decode(s, pos).second;
  return n;
}

bool addr_on_line(std::span<const Tok> toks, size_t i, uint64_t line) {
  return i < toks.size() && toks[i].line == line;
}

// Tokens i.. hold `words` one by one, all on `line`.
template <typename Words>
bool addr_words_at(std::span<const Tok> toks, size_t i, const Words& words, size_t from, size_t to,
                   uint64_t line) {
  for (size_t k = from; k < to; ++k) {
    const size_t j = i + (k - from);
    if (!addr_on_line(toks, j, line) || toks[j].text != words[k]) return false;
  }
  return true;
}

std::vector<std::string_view> addr_split_spaces(std::string_view name) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= name.size()) {
    const size_t sp = name.find(' ', pos);
    const size_t end = sp == std::string_view::npos ? name.size() : sp;
    out.push_back(name.substr(pos, end - pos));
    if (sp == std::string_view::npos) break;
    pos = sp + 1;
  }
  return out;
}

// `s` with its leading ")", ",", "." and ";" removed, then trimmed of White_Space.
bool addr_rest_is_empty(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size() && (s[pos] == ')' || s[pos] == ',' || s[pos] == '.' || s[pos] == ';')) {
    ++pos;
  }
  while (pos < s.size()) {
    const auto [c, len] = addr_decode(s, pos);
    if (!types::is_unicode_space(c)) return false;
    pos += len;
  }
  return true;
}

std::string_view addr_rest_of_line(std::string_view text, uint64_t from) {
  if (from >= text.size()) return {};
  const size_t nl = text.find('\n', from);
  return text.substr(from, (nl == std::string_view::npos ? text.size() : nl) - from);
}

bool addr_only_space_between(std::string_view text, uint64_t a, uint64_t b) {
  for (size_t pos = a; pos < b && pos < text.size();) {
    const auto [c, len] = addr_decode(text, pos);
    if (!types::is_unicode_space(c)) return false;
    pos += len;
  }
  return true;
}

// The PO-box number of a token list starting at `i` on `line`: the index of the number token
// after one of the forms p o box / po box / pob / post office box, or none.
std::optional<size_t> addr_po_box_number_at(std::span<const Tok> toks, size_t i, uint64_t line) {
  static constexpr std::array<std::array<std::string_view, 3>, 4> kForms{{
      {"p", "o", "box"},
      {"po", "box", ""},
      {"pob", "", ""},
      {"post", "office", "box"},
  }};
  for (const auto& form : kForms) {
    const size_t n =
        static_cast<size_t>(std::ranges::count_if(form, [](auto w) { return !w.empty(); }));
    if (addr_words_at(toks, i, form, 0, n, line) && addr_on_line(toks, i + n, line)) return i + n;
  }
  return std::nullopt;
}

template <typename T>
void addr_push_unique(std::vector<T>& list, T value) {
  if (std::ranges::find(list, value) == list.end()) list.push_back(std::move(value));
}

void addr_street_key_of_line(std::string_view line, std::span<const Tok> toks, AddrKeys& keys) {
  if (!addr_is_house_number(toks[0].text)) return;
  const size_t comma = line.find(',');
  if (comma != std::string_view::npos && comma <= toks[0].start) return;
  std::vector<std::string> key;
  for (const auto& t : toks) {
    if (comma != std::string_view::npos && t.start >= comma) break;
    key.push_back(t.text);
  }
  if (key.size() < 2) return;
  const bool has_name = std::any_of(key.begin() + 1, key.end(), [](const std::string& w) {
    return addr_scalar_count(w) >= 3 && addr_is_letter_word(w) &&
           !addr_in_list(kAddrStreetTypeWords, w) && !addr_in_list(kAddrUnitWords, w);
  });
  if (has_name) addr_push_unique(keys.streets, std::move(key));
}

void addr_locality_of_line(std::string_view line, std::span<const Tok> toks, AddrKeys& keys) {
  const size_t n = toks.size();
  if (n < 2) return;
  std::optional<std::string> zip;
  size_t z = n;
  if (addr_is_zip(toks[n - 1].text)) {
    zip = toks[n - 1].text;
    z = n - 1;
    if (n == 2) return;
  }
  std::optional<std::pair<std::string, size_t>> state;  // code, first token index
  for (size_t k = 1; k <= kAddrMaxStateWords && !state; ++k) {
    if (z < k + 1) break;  // the state's first token may not be the line's first
    const size_t at = z - k;
    const auto st = state_at(toks, at);
    if (st && st->second == k) state = std::pair{st->first, at};
  }
  if (!state) return;
  size_t city_end = toks[state->second].start;
  size_t back = city_end;
  while (back > 0 && (line[back - 1] == ' ' || line[back - 1] == '\t')) --back;
  if (back > 0 && line[back - 1] == ',') city_end = back - 1;
  const size_t last_comma = line.substr(0, city_end).rfind(',');
  const size_t city_start = last_comma == std::string_view::npos ? 0 : last_comma + 1;
  Locality loc{.city = {}, .state = state->first, .zip = zip};
  for (const auto& t : toks) {
    if (t.start >= city_start && t.end <= city_end) loc.city.push_back(t.text);
  }
  if (loc.city.empty() || loc.city.size() > 3) return;
  for (const auto& w : loc.city) {
    if (!addr_is_letter_word(w) || addr_in_list(kAddrStreetTypeWords, w)) return;
  }
  addr_push_unique(keys.localities, std::move(loc));
}

void addr_match_street(std::string_view text, std::span<const Tok> toks, size_t i,
                       const AddrKeys& keys, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const Tok& t = toks[i];
  if (keys.streets.empty() || !addr_is_house_number(t.text)) return;
  if (t.start > 0) {
    const char before = text[t.start - 1];
    if (before == '-' || before == '.' || before == '/') return;
  }
  for (const auto& key : keys.streets) {
    if (key[0] != t.text) continue;
    if (addr_words_at(toks, i + 1, key, 1, key.size(), t.line)) {
      out.emplace_back(t.start, extend_tail(text, toks, i + key.size(), t.line, keys.localities));
      return;
    }
    if (key.size() > 2 && addr_in_list(kAddrStreetTypeWords, key.back()) &&
        addr_words_at(toks, i + 1, key, 1, key.size() - 1, t.line)) {
      const uint64_t last_end = toks[i + key.size() - 2].end;
      if (last_end < text.size() && text[last_end] == ',') {
        out.emplace_back(t.start,
                         extend_tail(text, toks, i + key.size() - 1, t.line, keys.localities));
        return;
      }
    }
  }
}

void addr_match_po_box(std::string_view text, std::span<const Tok> toks, size_t i,
                       const AddrKeys& keys, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  if (keys.po_boxes.empty()) return;
  const auto num = addr_po_box_number_at(toks, i, toks[i].line);
  if (!num || std::ranges::find(keys.po_boxes, toks[*num].text) == keys.po_boxes.end()) return;
  out.emplace_back(toks[i].start, extend_tail(text, toks, *num + 1, toks[i].line, keys.localities));
}

void addr_match_locality(std::string_view text, std::span<const Tok> toks, size_t i,
                         const AddrKeys& keys, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const uint64_t line = toks[i].line;
  for (const auto& loc : keys.localities) {
    if (!loc.zip || !addr_words_at(toks, i, loc.city, 0, loc.city.size(), line)) continue;
    if (i > 0 && toks[i - 1].line == line && addr_in_list(kAddrCityPrefixWords, toks[i - 1].text) &&
        addr_only_space_between(text, toks[i - 1].end, toks[i].start)) {
      continue;  // "West Springfield" is another city than a known Springfield
    }
    const size_t s = i + loc.city.size();
    const auto st = state_at(toks, s);
    if (!st || st->first != loc.state) continue;
    const size_t zi = s + st->second;
    if (addr_on_line(toks, zi, line) && toks[zi].text == *loc.zip) {
      out.emplace_back(toks[i].start, toks[zi].end);
    }
  }
}

std::vector<std::pair<uint64_t, uint64_t>> addr_drop_nested(
    std::vector<std::pair<uint64_t, uint64_t>> ranges) {
  std::ranges::stable_sort(ranges, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (const auto& r : ranges) {
    const bool inside = std::ranges::any_of(
        kept, [&](const auto& k) { return k.first <= r.first && k.second >= r.second; });
    if (!inside) kept.push_back(r);
  }
  return kept;
}

void addr_standalone_localities(std::string_view text,
                                std::span<const pdf::stext::PureFlatSpan> spans,
                                const AddrKeys& keys, std::span<const AnchorBox> anchors,
                                std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const auto toks = tokens(text);
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (!addr_is_letter_word(t.text)) continue;
    const bool line_start = i == 0 || toks[i - 1].line != t.line;
    const bool after_comma =
        i > 0 &&
        text.substr(toks[i - 1].end, t.start - toks[i - 1].end).find(',') != std::string_view::npos;
    if (!line_start && !after_comma) continue;
    const auto e = locality_tail(text, toks, i, t.line, keys.localities);
    if (!e || !addr_rest_is_empty(addr_rest_of_line(text, *e))) continue;
    const auto span = std::ranges::find_if(
        spans, [&](const auto& s) { return s.byte_start <= t.start && s.byte_end > t.start; });
    if (span == spans.end()) continue;
    const float cy = (span->bbox.y0 + span->bbox.y1) / 2;
    const auto ch =
        std::ranges::find_if(span->chars, [&](const auto& c) { return c.byte_offset >= t.start; });
    const float x = ch == span->chars.end() ? span->bbox.x0 : ch->x0;
    const bool anchored = std::ranges::any_of(anchors, [&](const AnchorBox& a) {
      return a.y0 < cy && cy < a.y1 && a.x0 <= x && x - a.x1 <= kAddrStandaloneReach;
    });
    if (anchored) out.emplace_back(t.start, *e);
  }
}

}  // namespace

std::vector<Tok> tokens(std::string_view text) {
  std::vector<Tok> out;
  uint64_t line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    auto [c, len] = addr_decode(text, pos);
    if (!addr_token_char(c)) {
      if (c == U'\n') ++line;
      pos += len;
      continue;
    }
    const size_t start = pos;
    // A combining mark continues its letter: a decomposed "é" stays inside its word.
    while (pos < text.size() && (addr_token_char(c) || types::is_mark(c))) {
      pos += len;
      if (pos < text.size()) std::tie(c, len) = addr_decode(text, pos);
    }
    out.push_back(Tok{.text = addr_abbreviate(addr_fold(text.substr(start, pos - start))),
                      .start = start,
                      .end = pos,
                      .line = line});
  }
  return out;
}

std::optional<std::pair<std::string, uint64_t>> state_at(std::span<const Tok> toks, size_t i) {
  if (i >= toks.size()) return std::nullopt;
  const std::string& first = toks[i].text;
  if (first.size() == 2) {
    for (const auto& s : kAddrStateTable) {
      if (s.code == first) return std::pair{std::string(s.code), uint64_t{1}};
    }
  }
  for (const auto& s : kAddrStateTable) {
    const auto words = addr_split_spaces(s.name);
    if (addr_words_at(toks, i, words, 0, words.size(), toks[i].line)) {
      return std::pair{std::string(s.code), uint64_t{words.size()}};
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> locality_tail(std::string_view text, std::span<const Tok> toks, size_t a,
                                      uint64_t line, std::span<const Locality> localities) {
  for (const auto& loc : localities) {
    if (!addr_words_at(toks, a, loc.city, 0, loc.city.size(), line)) continue;
    const size_t b = a + loc.city.size();
    const auto st = state_at(toks, b);
    if (!st || st->first != loc.state || !addr_on_line(toks, b, line)) continue;
    const size_t b2 = b + st->second;
    if (addr_on_line(toks, b2, line) && loc.zip && toks[b2].text == *loc.zip) return toks[b2].end;
    return toks[b2 - 1].end;
  }
  std::optional<size_t> c;
  for (size_t k = 1; k <= 3 && !c; ++k) {
    const size_t j = a + k - 1;
    if (!addr_on_line(toks, j, line) || !addr_is_letter_word(toks[j].text)) return std::nullopt;
    const auto st = state_at(toks, a + k);
    if (st && addr_on_line(toks, a + k, line)) c = a + k + st->second;
  }
  if (!c) return std::nullopt;
  const size_t idx = addr_on_line(toks, *c, line) && addr_is_zip(toks[*c].text) ? *c : *c - 1;
  const uint64_t b = toks[idx].end;
  if (!addr_rest_is_empty(addr_rest_of_line(text, b))) return std::nullopt;
  return b;
}

uint64_t extend_tail(std::string_view text, std::span<const Tok> toks, size_t a, uint64_t line,
                     std::span<const Locality> localities) {
  if (a == 0 || a > toks.size()) return a == 0 || toks.empty() ? 0 : toks.back().end;
  uint64_t r = toks[a - 1].end;
  if (addr_on_line(toks, a, line)) {
    const std::string& w = toks[a].text;
    const bool unit_word = w == "#" || addr_in_list(kAddrUnitWords, w);
    if (unit_word && addr_on_line(toks, a + 1, line) &&
        std::ranges::any_of(toks[a + 1].text, [](char ch) { return ch >= '0' && ch <= '9'; })) {
      r = toks[a + 1].end;
      a += 2;
    } else if (w.size() > 1 && w[0] == '#') {
      r = toks[a].end;
      a += 1;
    }
  }
  if (!addr_on_line(toks, a, line)) return r;
  const auto gap = text.substr(r, toks[a].start - r);
  const bool joined = std::ranges::all_of(
      gap, [](char ch) { return ch == ' ' || ch == '\t' || ch == ',' || ch == '.'; });
  if (!joined) return r;
  return locality_tail(text, toks, a, line, localities).value_or(r);
}

AddrKeys build_keys(std::span<const std::string> sources) {
  AddrKeys keys;
  for (const auto& source : sources) {
    std::string_view rest = source;
    while (true) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      const auto toks = tokens(line);
      if (!toks.empty()) {
        if (const auto num = addr_po_box_number_at(toks, 0, 0);
            num && addr_is_house_number(toks[*num].text)) {
          addr_push_unique(keys.po_boxes, toks[*num].text);
        } else {
          addr_street_key_of_line(line, toks, keys);
        }
        addr_locality_of_line(line, toks, keys);
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return keys;
}

std::vector<std::pair<uint64_t, uint64_t>> match_view(
    std::string_view text, std::span<const pdf::stext::PureFlatSpan> spans, const AddrKeys& keys,
    std::span<const AnchorBox> anchors) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!keys.streets.empty() || !keys.po_boxes.empty() || !keys.localities.empty()) {
    const auto toks = tokens(text);
    for (size_t i = 0; i < toks.size(); ++i) {
      addr_match_street(text, toks, i, keys, ranges);
      addr_match_po_box(text, toks, i, keys, ranges);
      addr_match_locality(text, toks, i, keys, ranges);
    }
    ranges = addr_drop_nested(std::move(ranges));
  }
  if (!anchors.empty()) addr_standalone_localities(text, spans, keys, anchors, ranges);
  return ranges;
}

}  // namespace velmora::engine::addrvariant
