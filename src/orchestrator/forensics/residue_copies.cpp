// Copies of one value in a re-read saved document. A page is looked at only when its content or a
// form it places holds the value's bytes; then the value is matched in the page's structured text
// (spacing ignored, case folded), each match tied to the one text operation that drew it, and the
// operation's own string bytes are counted too: an operation that holds the value's bytes more
// often than its text shows the value carries bytes that are not drawn as the value, and cannot
// be judged by its glyphs.
#include "orchestrator/forensics/residue_copies.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/forensics/forensic_places.h"
#include "pdf/content/page_readers.h"
#include "pdf/doc/decode.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/textvis_blank.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::residue {

namespace {

using pdf::textvis::Rect;

bool rc_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool rc_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The boundary rule of one occurrence [at, at + len) of `needle` in `bytes`.
bool rc_boundary_ok(std::string_view bytes, size_t at, size_t len, bool utf16, bool digits) {
  if (utf16) {
    if (!digits) return true;
    if (at > 0 && rc_ascii_digit(static_cast<unsigned char>(bytes[at - 1]))) return false;
    const size_t low = at + len + 1;
    return !(low < bytes.size() && rc_ascii_digit(static_cast<unsigned char>(bytes[low])));
  }
  // A letter of the single-byte encodings simple fonts use (and the lead byte of a two-byte
  // UTF-8 letter) continues a word as an ASCII letter does: "Homotopie" followed by the byte of
  // "ä" is drawn as part of "Homotopieäquivalenz".
  auto bad = [&](unsigned char c) {
    return rc_ascii_letter(c) || (digits && rc_ascii_digit(c)) ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  };
  if (at > 0 && bad(static_cast<unsigned char>(bytes[at - 1]))) return false;
  return !(at + len < bytes.size() && bad(static_cast<unsigned char>(bytes[at + len])));
}

// Occurrences of the raw needles in `bytes` that pass the boundary rule.
uint64_t rc_count_raw(std::string_view bytes, std::span<const std::string> needles, bool digits) {
  uint64_t n = 0;
  for (const std::string& needle : needles) {
    const bool utf16 = is_utf16_needle(needle);
    for (size_t at : pdf::textvis::find_all_ci(bytes, needle)) {
      if (rc_boundary_ok(bytes, at, needle.size(), utf16, digits)) ++n;
    }
  }
  return n;
}

char32_t rc_lower_first(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
  std::string one;
  types::append_utf8(one, c);
  const std::vector<char32_t> low = types::utf8_scalars(types::to_lower_full(one));
  return low.empty() ? c : low.front();
}

// The characters the value is matched by: no white space, each fully lower-cased.
std::vector<char32_t> rc_key(std::string_view value) {
  std::vector<char32_t> key;
  for (char32_t c : types::utf8_scalars(value)) {
    if (types::is_unicode_space(c)) continue;
    std::string one;
    types::append_utf8(one, c);
    for (char32_t l : types::utf8_scalars(types::to_lower_full(one))) key.push_back(l);
  }
  return key;
}

bool rc_neighbour_ok(char32_t c, bool digits) {
  if (c < 0x80) {
    const auto b = static_cast<unsigned char>(c);
    return !(rc_ascii_letter(b) || (digits && rc_ascii_digit(b)));
  }
  if (c < 0xAA) return true;
  return digits ? !types::is_alphanumeric(c) : !types::is_alphabetic(c);
}

// One match of the key in a line of the page's text.
struct RcMatch {
  // Shared by every match of one line: a long line holding the value many times is kept once.
  std::shared_ptr<const std::vector<char32_t>> line;
  size_t start = 0;
  size_t end = 0;
  std::vector<CopyGlyph> glyphs;
};

using RcMatches = std::map<uint64_t, std::vector<RcMatch>>;

void rc_match_line(const pdf::stext::StLine& line, const std::vector<char32_t>& key, bool digits,
                   RcMatches& out) {
  std::vector<size_t> pos;
  for (size_t i = 0; i < line.chars.size(); ++i) {
    if (!types::is_unicode_space(line.chars[i].ch)) pos.push_back(i);
  }
  if (key.empty() || pos.size() < key.size()) return;
  std::vector<char32_t> lowered(pos.size());
  for (size_t i = 0; i < pos.size(); ++i) lowered[i] = rc_lower_first(line.chars[pos[i]].ch);
  std::shared_ptr<const std::vector<char32_t>> text;
  for (size_t w = 0; w + key.size() <= pos.size(); ++w) {
    if (!std::equal(key.begin(), key.end(), lowered.begin() + static_cast<std::ptrdiff_t>(w)))
      continue;
    const size_t first = pos[w];
    const size_t last = pos[w + key.size() - 1];
    if (first > 0 && !rc_neighbour_ok(line.chars[first - 1].ch, digits)) continue;
    if (last + 1 < line.chars.size() && !rc_neighbour_ok(line.chars[last + 1].ch, digits)) continue;
    const uint64_t op = line.chars[first].op_index;
    bool one_op = true;
    for (size_t k = w; k < w + key.size(); ++k)
      one_op = one_op && line.chars[pos[k]].op_index == op;
    if (!one_op) continue;
    if (!text) {
      auto chars = std::make_shared<std::vector<char32_t>>();
      chars->reserve(line.chars.size());
      for (const auto& c : line.chars) chars->push_back(c.ch);
      text = std::move(chars);
    }
    RcMatch m;
    m.line = text;
    m.start = first;
    m.end = last + 1;
    for (size_t k = w; k < w + key.size(); ++k) {
      const auto& c = line.chars[pos[k]];
      const auto b = c.bbox();
      m.glyphs.push_back({{b.x0, b.y0, b.x1, b.y1}, c.size});
    }
    out[op].push_back(std::move(m));
  }
}

Rect4 rc_rect4(const Rect& r) {
  return {static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
          static_cast<float>(r.y1)};
}

// The Form XObjects the page's resources (its own or the nearest ancestor's) name directly by
// reference, in entry order.
std::vector<pdf::ObjectId> rc_page_form_ids(const pdf::Document& doc, pdf::ObjectId page) {
  std::vector<pdf::ObjectId> out;
  const pdf::Dictionary* res = pdf::textvis::page_resources(doc, page);
  if (res == nullptr) return out;
  const pdf::Object* xobjects = res->get("XObject");
  if (xobjects == nullptr) return out;
  const pdf::Dictionary* xd = doc.resolve(*xobjects).as_dict();
  if (xd == nullptr) return out;
  for (const auto& [name, value] : xd->entries()) {
    const pdf::ObjectId* ref = value.as_ref();
    if (ref == nullptr) continue;
    const pdf::Object* target = doc.find(*ref);
    const pdf::Stream* s = target == nullptr ? nullptr : target->as_stream();
    if (s == nullptr || !s->dict.get("Subtype") || !s->dict.get("Subtype")->is_name("Form"))
      continue;
    out.push_back(*ref);
  }
  return out;
}

// Per form stream, whether its decoded content holds a value's needles; pages that share their
// resources share the answer, so each form is decoded once per value rather than once per page.
// Shared by the threads that read the pages.
class RcFormHolds {
 public:
  explicit RcFormHolds(size_t asks) : holds_(asks) {}

  // Whether the form `id` holds a needle of the value asked for as `ask`. The form is decoded
  // under the lock, so that it is decoded (and its bytes counted) once per value, as one page
  // after another would.
  bool holds(const pdf::Document& doc, size_t ask, pdf::ObjectId id,
             std::span<const std::string> needles, bool digits) {
    const std::scoped_lock lock(mu_);
    auto [it, fresh] = holds_[ask].try_emplace(id, false);
    if (fresh) {
      auto data =
          pdf::loadopts::decode_chain(*doc.find(id)->as_stream(), &doc, forensic::kDecodeLimit);
      it->second = data && needle_present(*data, needles, digits);
    }
    return it->second;
  }

 private:
  std::mutex mu_;
  std::vector<std::map<pdf::ObjectId, bool>> holds_;  // by ask
};

// Whether the page's content, or a form it places, holds a needle of the value asked as `ask`.
bool rc_page_holds(const pdf::Document& doc, pdf::ObjectId page_id, const PageSyntax& syntax,
                   size_t ask, std::span<const std::string> needles, bool digits,
                   RcFormHolds& forms) {
  if (needle_present(syntax.content, needles, digits)) return true;
  // The strings of the content read as the text they show (a text array's pieces joined).
  if (needle_present(syntax.strings, needles, digits)) return true;
  for (const pdf::ObjectId& id : rc_page_form_ids(doc, page_id)) {
    if (forms.holds(doc, ask, id, needles, digits)) return true;
  }
  return false;
}

// The copies of one page whose content holds the value.
void rc_judge_page(std::string_view value, const std::vector<std::string>& forms, bool digits,
                   const pdf::textvis::PageTextVis& vis, uint32_t p, const std::vector<Rect4>& bars,
                   std::vector<FoundCopy>& out, bool bytes_present = true) {
  const size_t before = out.size();
  RcMatches matches;
  const std::vector<char32_t> key = rc_key(value);
  for (const auto& block : vis.stext.blocks) {
    for (const auto& line : block.lines) rc_match_line(line, key, digits, matches);
  }
  for (const auto& [op, list] : matches) {
    if (vis.ops.contains(op)) continue;
    for (const RcMatch& m : list) {
      const JudgedCopy j = judge_form_copy(m.glyphs, bars);
      out.push_back({op, j.verdict, p, rc_rect4(j.box)});
    }
  }
  bool any_bytes = false;
  for (const auto& [op, state] : vis.ops) {
    uint64_t n = 0;
    for (const std::string& s : state.strings) n += rc_count_raw(s, forms, digits);
    auto it = matches.find(op);
    const size_t m = it == matches.end() ? 0 : it->second.size();
    // An operation whose strings hold the value only together (a text array cut between two of
    // its strings, possibly over two content streams) still draws it: its matches are copies.
    if (n == 0 && m > 0) n = m;
    if (n == 0) continue;
    any_bytes = true;
    if (n > m) {
      std::optional<Rect4> rect;
      if (m > 0) {
        std::vector<CopyGlyph> all;
        for (const RcMatch& x : it->second) all.insert(all.end(), x.glyphs.begin(), x.glyphs.end());
        rect = rc_rect4(copy_box(all));
      }
      out.push_back({op, Verdict::uncertain(reason::kBytesNotDrawn), p, rect});
      continue;
    }
    for (const RcMatch& x : it->second) {
      const JudgedCopy j = judge_page_copy(value, x.glyphs, op, bars, vis, *x.line, x.start, x.end);
      out.push_back({op, j.verdict, p, rc_rect4(j.box)});
    }
  }
  if (bytes_present && !any_bytes && out.size() == before) {
    out.push_back({std::nullopt, Verdict::uncertain(reason::kNotInTextString), p, std::nullopt});
  }
}

std::string rc_debug_line(const forensic::RedactedLiteral& lit, const FoundCopy& c) {
  const std::string op = c.op ? fmt::format("Some({})", *c.op) : "None";
  const std::string rect = c.rect ? "Some(" + rect_debug(*c.rect) + ")" : "None";
  return fmt::format("[residue] {} [{}] p{} op {} {} {}\n", debug_quoted(lit.value), lit.category,
                     uint64_t{c.page} + 1, op, rect, verdict_debug(c.verdict));
}

// Objects a walk over the pages restored for review (or over the rest of the file) visits at most;
// a file with more exempts nothing.
constexpr size_t kMaxOwnedObjects = 200000;
// Nesting depth of direct objects that masking descends into; the parser refuses deeper files.
constexpr int kMaxMaskDepth = 256;

void rc_push_refs(const pdf::Object& o, std::vector<pdf::ObjectId>& stack, int depth, bool climb) {
  if (depth > kMaxMaskDepth) return;
  if (const pdf::ObjectId* r = o.as_ref()) {
    stack.push_back(*r);
  } else if (const pdf::Array* a = o.as_array()) {
    for (const pdf::Object& e : *a) rc_push_refs(e, stack, depth + 1, climb);
  } else if (const pdf::Dictionary* d = o.dict_or_stream_dict()) {
    for (const auto& [k, v] : d->entries()) {
      if (climb || k != "Parent") rc_push_refs(v, stack, depth + 1, climb);
    }
  }
}

// Everything reachable from `stack` by reference, never entering `blocked`; nothing when the walk
// passes kMaxOwnedObjects (the caller then cannot tell what is reached from where).
std::optional<std::set<pdf::ObjectId>> rc_reach(const pdf::Document& doc,
                                                std::vector<pdf::ObjectId> stack,
                                                const std::set<pdf::ObjectId>& blocked,
                                                bool climb) {
  std::set<pdf::ObjectId> seen;
  while (!stack.empty()) {
    const pdf::ObjectId id = stack.back();
    stack.pop_back();
    if (blocked.contains(id) || !seen.insert(id).second) continue;
    if (seen.size() > kMaxOwnedObjects) return std::nullopt;
    if (const pdf::Object* o = doc.find(id)) rc_push_refs(*o, stack, 0, climb);
  }
  return seen;
}

uint64_t rc_mask_strings(pdf::Object& o, std::span<const std::string> needles, int depth) {
  if (depth > kMaxMaskDepth) return 0;
  if (auto* s = std::get_if<pdf::String>(&o.value())) return mask(s->bytes, needles);
  uint64_t n = 0;
  if (pdf::Array* a = o.as_array()) {
    for (pdf::Object& e : *a) n += rc_mask_strings(e, needles, depth + 1);
  } else if (pdf::Dictionary* d = o.dict_or_stream_dict()) {
    for (auto& [k, v] : d->entries()) n += rc_mask_strings(v, needles, depth + 1);
  }
  return n;
}

}  // namespace

// Digit groups written with spaces ("12 34") are a number too: judged on the trimmed text alone
// they would count as text, and the digits of any longer run (912345) would pass as a copy.
bool digits_flag(std::string_view value) {
  bool any = false;
  for (char32_t c : types::utf8_scalars(value)) {
    if (types::is_unicode_space(c)) continue;
    if (c < U'0' || c > U'9') return false;
    any = true;
  }
  return any;
}

bool needle_present(std::string_view bytes, std::span<const std::string> needles, bool digits) {
  for (const std::string& needle : needles) {
    if (needle.empty()) continue;
    const bool utf16 = is_utf16_needle(needle);
    for (size_t at : pdf::textvis::find_all_ci(bytes, needle)) {
      if (rc_boundary_ok(bytes, at, needle.size(), utf16, digits)) return true;
    }
    if (!pdf::textvis::find_all_ci(bytes, pdf::textvis::hex_of(needle)).empty()) return true;
  }
  return false;
}

std::vector<std::string> page_form_contents(const pdf::Document& doc, pdf::ObjectId page) {
  std::vector<std::string> out;
  for (const pdf::ObjectId& id : rc_page_form_ids(doc, page)) {
    auto data =
        pdf::loadopts::decode_chain(*doc.find(id)->as_stream(), &doc, forensic::kDecodeLimit);
    if (data) out.push_back(std::move(*data));
  }
  return out;
}

std::set<pdf::ObjectId> page_owned_objects(const pdf::Document& doc,
                                           const std::set<uint32_t>& pages) {
  auto list = pdf::page_list(doc);
  if (!list) return {};
  std::set<pdf::ObjectId> roots;
  for (uint32_t p : pages) {
    if (p < list->size()) roots.insert((*list)[p]);
  }
  if (roots.empty()) return {};
  // What the pages reach is theirs only when nothing else reaches it too: a font, a form or an
  // annotation shared with another page, a link's destination page with all it holds, a field the
  // form's tree lists. Those stay under judgement like the rest of the file.
  std::vector<pdf::ObjectId> from_trailer;
  for (const auto& [key, value] : doc.trailer.entries()) rc_push_refs(value, from_trailer, 0, true);
  const auto elsewhere = rc_reach(doc, std::move(from_trailer), roots, true);
  if (!elsewhere) return {};
  const auto reached =
      rc_reach(doc, std::vector<pdf::ObjectId>(roots.begin(), roots.end()), {}, false);
  if (!reached) return {};
  std::set<pdf::ObjectId> owned;
  for (const pdf::ObjectId& id : *reached) {
    if (!elsewhere->contains(id)) owned.insert(id);
  }
  return owned;
}

uint64_t mask_objects(pdf::Document& doc, const std::set<pdf::ObjectId>& ids,
                      std::span<const std::string> needles) {
  uint64_t n = 0;
  for (const pdf::ObjectId& id : ids) {
    pdf::Object* o = doc.find(id);
    if (o == nullptr) continue;
    n += rc_mask_strings(*o, needles, 0);
    pdf::Stream* s = o->as_stream();
    if (s == nullptr) continue;
    auto data = pdf::loadopts::decode_chain(*s, &doc, forensic::kDecodeLimit);
    if (!data) continue;
    const uint64_t k = mask(*data, needles);
    if (k == 0) continue;
    n += k;
    s->data = std::move(*data);
    s->dict.remove("Filter");
    s->dict.remove("DecodeParms");
    s->dict.set("Length", pdf::Object(static_cast<int64_t>(s->data.size())));
  }
  return n;
}

std::string debug_quoted(std::string_view value) {
  std::string out = "\"";
  for (char32_t c : types::utf8_scalars(value)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          types::append_utf8(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

// Proves that the value may stay: the kept copies blanked and the exempt pages masked in a scratch
// copy, the copy saved and scanned for this value alone must come out clean.
bool rc_prove(const pdf::Document& doc, const forensic::RedactedLiteral& lit,
              const std::vector<FoundCopy>& copies, const std::set<uint32_t>& exempt,
              const std::vector<std::string>& forms) {
  std::map<uint32_t, pdf::textvis::OpSet> ops;
  for (const FoundCopy& c : copies) ops[c.page].insert(*c.op);
  pdf::Document clone = doc;
  for (const auto& [page, set] : ops) {
    if (!pdf::textvis::blank_in_page(clone, page, set, forms, '_')) return false;
  }
  if (!exempt.empty()) (void)mask_objects(clone, page_owned_objects(clone, exempt), forms);
  auto saved = pdf::gc::save_gc_bytes(std::move(clone));
  if (!saved) return false;
  const forensic::ForensicReport report = forensic::scan_output_bytes(saved->bytes, {&lit, 1});
  return report.hits.empty() && !report.parse_error && report.undecodable.empty();
}

}  // namespace

bool may_hide_in_ligatures(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("ff") != std::string::npos || lower.find("fi") != std::string::npos ||
         lower.find("fl") != std::string::npos;
}

namespace {

// What the page walk keeps for one value between pages.
struct RcAsk {
  const forensic::RedactedLiteral* lit = nullptr;  // none for an index past the literals
  std::vector<std::string> forms;
  bool digits = false;
  bool by_text = false;
  bool exempt_holds = false;
};

// What one page gave one value: its copies there, or on an exempt page whether it holds it.
struct RcPageFinding {
  size_t ask = 0;
  bool exempt_holds = false;
  std::vector<FoundCopy> copies;
};

// The page's content and the strings it shows, or nothing when the content cannot be read.
std::optional<PageSyntax> rc_page_syntax(const pdf::Document& doc, uint32_t p) {
  auto content = pdf::textvis::page_content(doc, p);
  if (!content) return std::nullopt;
  std::string strings = forensic::split_syntax(*content).strings;
  return PageSyntax{std::move(*content), std::move(strings)};
}

// The end of one value's judgement once every page was looked at: its debug lines, then whether
// it may stay.
void rc_settle(const pdf::Document& doc, const RcAsk& ask, const std::set<uint32_t>& exempt_pages,
               bool debug, LiteralJudgement& out) {
  const forensic::RedactedLiteral& lit = *ask.lit;
  if (debug) {
    for (const FoundCopy& c : out.copies) std::fputs(rc_debug_line(lit, c).c_str(), stderr);
  }
  const bool all_kept = std::all_of(out.copies.begin(), out.copies.end(), [](const FoundCopy& c) {
    return c.op && c.verdict.kind == Verdict::Kind::Allowed;
  });
  if ((out.copies.empty() && !ask.exempt_holds) || !all_kept) return;
  if (!rc_prove(doc, lit, out.copies, exempt_pages, ask.forms)) return;
  out.left_in_place = true;
  const size_t chars = types::utf8_length(lit.value);
  if (out.copies.empty()) {
    std::fputs(fmt::format("[residue] [{}] ({} chars): remaining copies lie only on pages restored "
                           "for review; left in place\n",
                           lit.category, chars)
                   .c_str(),
               stderr);
  } else {
    std::fputs(fmt::format("[residue] [{}] ({} chars): every remaining copy is a visible, kept, "
                           "unrelated value; left in place\n",
                           lit.category, chars)
                   .c_str(),
               stderr);
  }
}

}  // namespace

std::vector<LiteralJudgement> judge_literals(const pdf::Document& doc,
                                             std::span<const forensic::RedactedLiteral> literals,
                                             std::span<const JudgeAsk> asks,
                                             std::span<const PaintedBar> painted, bool debug,
                                             const std::set<uint32_t>& exempt_pages) {
  std::vector<LiteralJudgement> out(asks.size());
  std::vector<RcAsk> state(asks.size());
  bool any = false;
  for (size_t i = 0; i < asks.size(); ++i) {
    if (asks[i].index >= literals.size()) continue;
    RcAsk& a = state[i];
    a.lit = &literals[asks[i].index];
    a.forms = needles(a.lit->value);
    a.digits = digits_flag(a.lit->value);
    a.by_text = asks[i].by_text;
    any = true;
  }
  if (!any) return out;
  auto pages = pdf::page_list(doc);
  const size_t page_count = pages ? pages->size() : 0;
  // Nothing changes the document while it is judged, so its pages are read on a few threads at
  // once (sharing one parse of each font); what a page gives is kept by page and merged in page
  // order, as one walk would have found it.
  std::vector<std::vector<RcPageFinding>> found(page_count);
  RcFormHolds form_holds(asks.size());
  pdf::read_pages_in_parallel(doc, page_count, pdf::kPageReadersMax, [&](size_t pi) {
    const auto p = static_cast<uint32_t>(pi);
    const std::optional<PageSyntax> syntax = rc_page_syntax(doc, p);
    if (!syntax) return;
    // Built when the first value needs them, for this page alone.
    std::optional<std::expected<pdf::textvis::PageTextVis, pdf::PdfRsError>> vis;
    std::optional<std::vector<Rect4>> bars;
    for (size_t i = 0; i < asks.size(); ++i) {
      const RcAsk& a = state[i];
      if (a.lit == nullptr) continue;
      const bool holds =
          rc_page_holds(doc, (*pages)[pi], *syntax, i, a.forms, a.digits, form_holds);
      if (!holds && !a.by_text) continue;
      RcPageFinding f{.ask = i};
      if (exempt_pages.contains(p)) {
        f.exempt_holds = holds;
        if (holds) found[pi].push_back(std::move(f));
        continue;
      }
      if (!vis) vis.emplace(pdf::textvis::page_text_vis(doc, p));
      if (!*vis) {
        f.copies.push_back(
            {std::nullopt, Verdict::uncertain(reason::kPageNotReadable), p, std::nullopt});
      } else {
        if (!bars) {
          bars.emplace();
          for (const PaintedBar& b : painted) {
            if (b.page == p) bars->push_back(b.rect);
          }
        }
        rc_judge_page(a.lit->value, a.forms, a.digits, **vis, p, *bars, f.copies, holds);
      }
      if (!f.copies.empty()) found[pi].push_back(std::move(f));
    }
  });
  for (std::vector<RcPageFinding>& page : found) {
    for (RcPageFinding& f : page) {
      state[f.ask].exempt_holds = state[f.ask].exempt_holds || f.exempt_holds;
      std::vector<FoundCopy>& copies = out[f.ask].copies;
      copies.insert(copies.end(), std::make_move_iterator(f.copies.begin()),
                    std::make_move_iterator(f.copies.end()));
    }
  }
  for (size_t i = 0; i < asks.size(); ++i) {
    if (state[i].lit != nullptr) rc_settle(doc, state[i], exempt_pages, debug, out[i]);
  }
  return out;
}

LiteralJudgement judge_literal(const pdf::Document& doc,
                               std::span<const forensic::RedactedLiteral> literals, size_t index,
                               std::span<const PaintedBar> painted, bool debug,
                               const std::set<uint32_t>& exempt_pages, bool by_text) {
  const JudgeAsk ask{index, by_text};
  return std::move(judge_literals(doc, literals, {&ask, 1}, painted, debug, exempt_pages).front());
}

}  // namespace velmora::engine::residue
