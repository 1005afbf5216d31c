// The repair road. A strict load that fails for any reason but the section
// cap gets two chances: when the last startxref points a few white-space
// bytes before a real section, the file is loaded again with a corrected
// startxref appended; otherwise a classic table is rebuilt from a raw scan
// of "n g obj" headers (the last header of a number wins, as in an
// incremental update) and a trailer is synthesized around the best /Root.
// Every repaired document must pass validate_repaired before it is used.
#include "pdf/doc/repair.h"

#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "pdf/doc/bombcheck.h"
#include "pdf/doc/decode.h"
#include "pdf/doc/loadopts.h"
#include "pdf/doc/detail/byte_regex.h"
#include "pdf/doc/detail/repair_patterns.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"

namespace velmora::pdf::repair {
namespace {

using detail::ByteRegex;
using detail::RegexMatch;

// How far past "%PDF-" the header line must end for the header to count.
constexpr size_t kHeaderLineWindow = 32;
// Reference chains followed while validating; longer ones are refused.
constexpr int kMaxChain = 32;

const ByteRegex& catalog_type_re() {
  static const ByteRegex re(detail::kCatalogTypeSpec);
  return re;
}
const ByteRegex& obj_header_re() {
  static const ByteRegex re(detail::kObjHeaderSpec);
  return re;
}
const ByteRegex& obj_at_start_re() {
  static const ByteRegex re(detail::kObjAtStartSpec);
  return re;
}
const ByteRegex& root_ref_re() {
  static const ByteRegex re(detail::kRootRefSpec);
  return re;
}
const ByteRegex& info_ref_re() {
  static const ByteRegex re(detail::kInfoRefSpec);
  return re;
}
const ByteRegex& encrypt_ref_re() {
  static const ByteRegex re(detail::kEncryptRefSpec);
  return re;
}

// Decimal digits as T, or nothing when they do not fit.
template <typename T>
std::optional<T> parse_digits(std::string_view digits) {
  uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    auto d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

// The (number, generation) of a match's first two groups, when both fit.
std::optional<ObjectId> id_of(std::string_view buf, const RegexMatch& m) {
  auto num = parse_digits<uint32_t>(m.group(buf, 1));
  auto gen = parse_digits<uint16_t>(m.group(buf, 2));
  if (!num || !gen) return std::nullopt;
  return ObjectId{*num, *gen};
}

bool is_skipped_after_keyword(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_skipped_at_target(char c) { return c == '\0' || is_skipped_after_keyword(c); }

// Loads bytes the repair produced and validates the result.
std::expected<Document, std::string> load_and_validate(std::string_view bytes) {
  auto doc = load_from_memory(bytes, loadopts::bounded());
  if (!doc) return std::unexpected(doc.error().text());
  if (auto ok = validate_repaired(*doc); !ok) return std::unexpected(ok.error());
  return std::move(*doc);
}

// Step 2: the startxref re-aim; nothing when it does not apply or fails.
std::optional<Repaired> try_reaim(std::string_view buf) {
  size_t keyword = buf.rfind("startxref");
  if (keyword == std::string_view::npos) return std::nullopt;
  size_t i = keyword + 9;
  while (i < buf.size() && is_skipped_after_keyword(buf[i])) ++i;
  size_t digits_end = i;
  while (digits_end < buf.size() && buf[digits_end] >= '0' && buf[digits_end] <= '9') ++digits_end;
  auto declared = parse_digits<uint64_t>(buf.substr(i, digits_end - i));
  if (!declared || *declared >= buf.size()) return std::nullopt;
  size_t p = static_cast<size_t>(*declared);
  while (p < buf.size() && is_skipped_at_target(buf[p])) ++p;
  size_t skipped = p - static_cast<size_t>(*declared);
  if (skipped == 0 || p >= buf.size()) return std::nullopt;
  bool aimed = buf.substr(p, 4) == "xref";
  if (!aimed) {
    auto m = obj_at_start_re().find(buf.substr(p, kReaimWindow), 0);
    aimed = m.has_value() && m->has_value();
  }
  if (!aimed) return std::nullopt;
  std::string copy(buf);
  copy += fmt::format("\nstartxref\n{}\n%%EOF\n", p);
  auto doc = load_and_validate(copy);
  if (!doc) return std::nullopt;
  return Repaired{std::move(*doc), fmt::format("startxref re-aim (+{} bytes)", skipped)};
}

// Step 5: whether the object at `offset` declares /Type /Catalog before its endobj.
std::expected<bool, std::string> is_catalog_at(std::string_view buf, uint64_t offset) {
  if (offset >= buf.size()) return false;
  std::string_view window = buf.substr(offset, kCatalogWindow);
  if (size_t end = window.find("endobj"); end != std::string_view::npos) window = window.substr(0, end);
  auto m = catalog_type_re().find(window, 0);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

// Step 6: the root of the synthesized trailer.
std::expected<ObjectId, std::string> choose_root(std::string_view buf, const HeaderMap& headers) {
  std::vector<ObjectId> candidates;
  for (size_t at = 0;;) {
    auto m = root_ref_re().find(buf, at);
    if (!m) return std::unexpected(m.error());
    if (!m->has_value()) break;
    at = (*m)->end;
    std::optional<ObjectId> id = id_of(buf, **m);
    if (id && headers.contains(id->num)) candidates.push_back(*id);
  }
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    auto catalog = is_catalog_at(buf, headers.at(it->num).offset);
    if (!catalog) return std::unexpected(catalog.error());
    if (*catalog) return *it;
  }
  if (!candidates.empty()) return candidates.back();
  for (const auto& [num, header] : headers) {
    auto catalog = is_catalog_at(buf, header.offset);
    if (!catalog) return std::unexpected(catalog.error());
    if (*catalog) return ObjectId{num, header.gen};
  }
  return std::unexpected(std::string("no /Root reference and no /Type /Catalog object found; cannot synthesize a trailer"));
}

// Step 7: /Info from the last reference in the buffer, when it names a scanned object.
std::expected<std::optional<ObjectId>, std::string> choose_info(std::string_view buf, const HeaderMap& headers) {
  std::optional<RegexMatch> last;
  for (size_t at = 0;;) {
    auto m = info_ref_re().find(buf, at);
    if (!m) return std::unexpected(m.error());
    if (!m->has_value()) break;
    at = (*m)->end;
    last = **m;
  }
  if (!last) return std::optional<ObjectId>();
  std::optional<ObjectId> id = id_of(buf, *last);
  if (!id || !headers.contains(id->num)) return std::optional<ObjectId>();
  return id;
}

// Follows references from `start` (at most kMaxChain of them) to a direct value.
std::expected<const Object*, std::string> deref(const Document& doc, ObjectId start) {
  ObjectId id = start;
  for (int hops = 0; hops < kMaxChain; ++hops) {
    auto found = doc.get(id);
    if (!found) return std::unexpected(found.error().text());
    const ObjectId* next = (*found)->as_ref();
    if (next == nullptr) return *found;
    id = *next;
  }
  return std::unexpected(fmt::format("reference chain from {} {} R is longer than {} links", start.num,
                                     start.gen, kMaxChain));
}

std::string type_mismatch(std::string_view expected, const Object& found) {
  return fmt::format("type mismatch: expected {}, found {}", expected, object_kind_name(found));
}

std::expected<void, std::string> validate_page(const Document& doc, size_t number, ObjectId page) {
  auto resolved = deref(doc, page);
  if (!resolved) return std::unexpected(fmt::format("repaired page {} does not resolve: {}", number, resolved.error()));
  const Dictionary* dict = (*resolved)->as_dict();
  if (dict == nullptr) {
    return std::unexpected(
        fmt::format("repaired page {} does not resolve: {}", number, type_mismatch("Dictionary", **resolved)));
  }
  if (!dict->contains("Contents")) return {};
  for (ObjectId c : page_contents(doc, page)) {
    auto target = deref(doc, c);
    if (!target) {
      return std::unexpected(fmt::format("repaired page {} /Contents ({}, {}) unresolvable: {}", number, c.num,
                                         c.gen, target.error()));
    }
    if (!(*target)->is_stream()) {
      return std::unexpected(fmt::format("repaired page {} /Contents ({}, {}) is not a stream", number, c.num, c.gen));
    }
  }
  return {};
}

void log_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

std::string working_buffer(std::string_view bytes) {
  size_t header = bytes.find("%PDF-");
  if (header != std::string_view::npos) {
    std::string_view line = bytes.substr(header, kHeaderLineWindow);
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::string(bytes.substr(header));
  }
  std::string buf(kSynthHeader);
  buf += bytes;
  return buf;
}

std::expected<HeaderMap, std::string> scan_object_headers(std::string_view buf) {
  HeaderMap headers;
  for (size_t at = 0;;) {
    auto m = obj_header_re().find(buf, at);
    if (!m) return std::unexpected(m.error());
    if (!m->has_value()) break;
    at = (*m)->end;
    std::optional<ObjectId> id = id_of(buf, **m);
    if (!id || id->num == 0) continue;
    headers[id->num] = ScannedObject{id->gen, (*m)->group_begin(1)};
    if (headers.size() > kMaxScannedObjects) {
      return std::unexpected(
          fmt::format("object-header scan exceeded {} entries; refusing (stream garbage?)", kMaxScannedObjects));
    }
  }
  if (headers.empty()) {
    return std::unexpected(std::string("no `N G obj` headers found in raw scan; not recoverable as a PDF"));
  }
  return headers;
}

std::string rebuilt_file(std::string_view buf, const HeaderMap& headers, ObjectId root,
                         std::optional<ObjectId> info) {
  std::string out(buf);
  if (out.empty() || (out.back() != '\r' && out.back() != '\n')) out.push_back('\n');
  size_t xref_at = out.size();
  out += "xref\r\n0 1\r\n0000000000 65535 f\r\n";
  for (auto run = headers.begin(); run != headers.end();) {
    auto end = run;
    uint32_t length = 0;
    do {
      ++end;
      ++length;
    } while (end != headers.end() && end->first == run->first + length);
    out += fmt::format("{} {}\r\n", run->first, length);
    for (auto it = run; it != end; ++it) out += fmt::format("{:010} {:05} n\r\n", it->second.offset, it->second.gen);
    run = end;
  }
  uint64_t size = static_cast<uint64_t>(headers.rbegin()->first) + 1;
  out += fmt::format("trailer\r\n<< /Size {} /Root {} {} R", size, root.num, root.gen);
  if (info) out += fmt::format(" /Info {} {} R", info->num, info->gen);
  out += " >>\r\n";
  out += fmt::format("startxref\r\n{}\r\n%%EOF\r\n", xref_at);
  return out;
}

std::expected<void, std::string> validate_repaired(const Document& doc) {
  const Object* root = doc.trailer.get("Root");
  if (root == nullptr || !root->is_ref()) return std::unexpected(std::string("repaired trailer has no /Root reference"));
  auto catalog = deref(doc, *root->as_ref());
  if (!catalog) return std::unexpected(fmt::format("repaired /Root does not resolve to a dictionary: {}", catalog.error()));
  const Dictionary* cat = (*catalog)->as_dict();
  if (cat == nullptr) {
    return std::unexpected(fmt::format("repaired /Root does not resolve to a dictionary: {}",
                                       type_mismatch("Dictionary", **catalog)));
  }
  if (cat->get_name("Type") != "Catalog" && !cat->contains("Pages")) {
    return std::unexpected(std::string("repaired /Root object is not a catalog"));
  }
  auto pages = page_list(doc);
  if (!pages) return std::unexpected(fmt::format("repaired page tree walk failed: {}", pages.error().text()));
  if (pages->empty()) return std::unexpected(std::string("repaired page tree walk found 0 pages"));
  for (size_t i = 0; i < pages->size(); ++i) {
    if (auto ok = validate_page(doc, i + 1, (*pages)[i]); !ok) return ok;
  }
  return {};
}

std::expected<Repaired, std::string> repair_and_reload(std::string_view bytes) {
  std::string buf = working_buffer(bytes);
  if (std::optional<Repaired> reaimed = try_reaim(buf)) return std::move(*reaimed);

  auto encrypted = encrypt_ref_re().find(buf, 0);
  if (!encrypted) return std::unexpected(encrypted.error());
  if (encrypted->has_value()) {
    return std::unexpected(std::string("document appears to carry /Encrypt; refusing to repair an encrypted PDF"));
  }
  auto headers = scan_object_headers(buf);
  if (!headers) return std::unexpected(headers.error());
  auto root = choose_root(buf, *headers);
  if (!root) return std::unexpected(root.error());
  auto info = choose_info(buf, *headers);
  if (!info) return std::unexpected(info.error());

  std::string file = rebuilt_file(buf, *headers, *root, *info);
  buf.clear();
  buf.shrink_to_fit();
  auto doc = load_from_memory(file, loadopts::bounded());
  if (!doc) return std::unexpected(fmt::format("re-parse after xref rebuild failed: {}", doc.error().text()));
  if (auto ok = validate_repaired(*doc); !ok) return std::unexpected(ok.error());
  return Repaired{std::move(*doc), fmt::format("xref rebuild ({} objects)", headers->size())};
}

namespace {

// A page that /Kids lists twice is one object at two page indices; every
// step that edits, reverts or prunes a page by its object would then change
// both. Each listing gets its own object, as qpdf makes one. A page tree
// that does not list is left to the steps that read pages, which refuse it.
void distinct_pages(Document& doc) { (void)make_repeated_pages_distinct(doc); }

}  // namespace

std::expected<Document, ObjError> load_mem_with_repair(std::string_view bytes, std::string_view label) {
  auto strict = load_from_memory(bytes, loadopts::bounded());
  if (strict) {
    auto bomb = bombcheck::assert_no_swallowed_objstm_bomb(bytes, *strict);
    if (bomb) {
      loadopts::inline_chain_refs(*strict);
      distinct_pages(*strict);
      return std::move(*strict);
    }
    strict = std::unexpected(bomb.error());
  }
  ObjError error = std::move(strict.error());
  if (loadopts::is_decompression_limit(error)) {
    log_line(fmt::format("pure open: refusing document, {} [{}]\n", loadopts::decompression_limit_error(error),
                         label));
    return std::unexpected(std::move(error));
  }
  auto repaired = repair_and_reload(bytes);
  if (!repaired) {
    log_line(fmt::format("pure open: strict parse failed ({}); repair refused: {} [{}]\n", error.text(),
                         repaired.error(), label));
    return std::unexpected(std::move(error));
  }
  log_line(fmt::format("pure open: strict parse failed ({}); repaired via {} [{}]\n", error.text(), repaired->how,
                       label));
  loadopts::inline_chain_refs(repaired->doc);
  distinct_pages(repaired->doc);
  return std::move(repaired->doc);
}

}  // namespace velmora::pdf::repair
