// Replacement-token drawing. A token is placed through the page's frame
// (crop box, media-box origin, /UserUnit, /Rotate), so a token planned at a
// bar's canonical position lands on that bar however the page is boxed. The
// page's old content is sealed between q and Q once, before the first token,
// so nothing it leaves behind (an open q, a bare cm, a text state such as
// Tr 3) moves or hides the tokens, and each token resets the text state it uses.
#include "pdf/sidechannels/tokens.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/mat3.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/appearance_text.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::bake::tokens {

namespace {

using Missing = PdfRsError::MissingPageField;

constexpr std::string_view kTokenPageNotDict = "page object is not a dictionary";
constexpr int kRightAngle = 90;
constexpr int kFullTurn = 360;

Object token_font_object() {
  Dictionary font;
  font.set("Type", Object(Name{"Font"}));
  font.set("Subtype", Object(Name{"Type1"}));
  font.set("BaseFont", Object(Name{"Helvetica"}));
  font.set("Encoding", Object(Name{"WinAnsiEncoding"}));
  return Object(std::move(font));
}

Dictionary* page_dict_of(Document& doc, ObjectId page) {
  Object* o = doc.find(page);
  return o == nullptr ? nullptr : o->as_dict();
}

// The resource dictionary fonts are entered in: the page's own, a shared
// object it references, or a fresh copy of the inherited one.
std::expected<Dictionary*, PdfRsError> token_resources(Document& doc, ObjectId page) {
  Dictionary* pd = page_dict_of(doc, page);
  if (pd == nullptr) return std::unexpected(Missing{kTokenPageNotDict});
  Object* own = pd->get("Resources");
  if (own != nullptr && own->is_dict()) return own->as_dict();
  if (own != nullptr && own->is_ref()) {
    std::optional<ObjectId> id = page::resolve_to_dict_id(doc, *own->as_ref());
    Object* target = id ? doc.find(*id) : nullptr;
    if (target != nullptr && target->is_stream())
      return std::unexpected(Missing{"page /Resources not a dictionary"});
    if (target != nullptr && target->is_dict()) return target->as_dict();
  }
  std::optional<Object> up = inherited(doc, *pd, "Resources");
  Dictionary copy = up && up->is_dict() ? *up->as_dict() : Dictionary{};
  pd = page_dict_of(doc, page);
  if (pd == nullptr) return std::unexpected(Missing{"page /Resources vanished"});
  pd->set("Resources", Object(std::move(copy)));
  return pd->get("Resources")->as_dict();
}

std::expected<Dictionary*, PdfRsError> token_font_map(Document& doc, Dictionary& resources) {
  Object* fonts = resources.get("Font");
  if (fonts != nullptr && fonts->is_ref()) {
    const Object& end = resolve(doc, *fonts);
    if (end.is_ref()) return std::unexpected(Missing{"/Font reference dangling"});
    std::optional<ObjectId> id = page::resolve_to_dict_id(doc, *fonts->as_ref());
    if (!id) return std::unexpected(Missing{"/Font not a dictionary"});
    Object* target = doc.find(*id);
    if (target == nullptr) return std::unexpected(Missing{"/Font object missing"});
    if (!target->is_dict()) return std::unexpected(Missing{"/Font not a dictionary"});
    return target->as_dict();
  }
  if (fonts == nullptr || !fonts->is_dict()) {
    resources.set("Font", Object(Dictionary{}));
    fonts = resources.get("Font");
  }
  return fonts->as_dict();
}

}  // namespace

std::expected<std::string, PdfRsError> ensure_token_font(Document& doc, ObjectId page) {
  auto font_id = doc.next_object_id();
  if (!font_id) return std::unexpected(PdfRsError(font_id.error()));
  // The font object goes in after the lookups: its number is one past the
  // highest in use, which a dangling /Resources or /Font reference may name.
  auto resources = token_resources(doc, page);
  if (!resources) return std::unexpected(resources.error());
  auto fonts = token_font_map(doc, **resources);
  if (!fonts) return std::unexpected(fonts.error());
  doc.objects[*font_id] = token_font_object();
  for (uint64_t n = 0;; ++n) {
    std::string key = fmt::format("RdTk{}", n);
    if ((*fonts)->contains(key)) continue;
    (*fonts)->set(key, Object(*font_id));
    return key;
  }
}

namespace {

// The quarter turn of a canonical frame of unrotated size w x h (y down).
Mat3 quarter_turn(uint32_t rotation, double w, double h) {
  switch (rotation) {
    case 90:
      return {0, 1, -1, 0, h, 0};
    case 180:
      return {-1, 0, 0, -1, w, h};
    case 270:
      return {0, -1, 1, 0, 0, w};
    default:
      return Mat3::identity();
  }
}

uint32_t quarter_of(int32_t rotation) {
  int64_t r = ((int64_t{rotation} % kFullTurn) + kFullTurn) % kFullTurn;
  return static_cast<uint32_t>(r / kRightAngle * kRightAngle);
}

// The text matrix that puts the text origin at canonical (x, y), reading
// upright on a page turned by `rotation`.
std::optional<Mat3> token_text_matrix(const pagectm::PageFrame& frame, uint32_t rotation, double x,
                                      double y) {
  const bool sideways = frame.rotation == 90 || frame.rotation == 270;
  const double w = sideways ? frame.y1 : frame.x1;
  const double h = sideways ? frame.x1 : frame.y1;
  std::optional<Mat3> undo = Mat3::invert(quarter_turn(frame.rotation, w, h));
  if (!undo) return std::nullopt;
  const Mat3 to_canonical = Mat3::mul(Mat3::mul(frame.ctm, *undo), quarter_turn(rotation, w, h));
  std::optional<Mat3> to_user = Mat3::invert(to_canonical);
  if (!to_user) return std::nullopt;
  const Mat3 tm = Mat3::mul(Mat3{1, 0, 0, -1, x, y}, *to_user);
  for (double v : {tm.a, tm.b, tm.c, tm.d, tm.e, tm.f}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return tm;
}

std::expected<uint32_t, PdfRsError> token_page_index(const Document& doc, ObjectId page) {
  auto pages = page_list(doc);
  if (!pages) return std::unexpected(PdfRsError(pages.error()));
  auto it = std::find(pages->begin(), pages->end(), page);
  if (it == pages->end()) {
    return std::unexpected(
        PdfRsError::surgery(fmt::format("token page {} is not in the page tree", fmt_id(page))));
  }
  return static_cast<uint32_t>(it - pages->begin());
}

// How the old content must be sealed before a token: `open` q to put in
// front, `close` Q to put before the token; both 0 when nothing the content
// does can reach the token (every operator sits inside a balanced q ... Q).
struct TokenSeal {
  uint64_t open = 0;
  uint64_t close = 0;
};

TokenSeal token_seal(const Document& doc, ObjectId page) {
  auto content = content_for_page(doc, page);
  if (!content) return {1, 1};
  if (content->bytes.empty()) return {};
  auto ops = decode_content_hardened(content->bytes);
  if (!ops) return {1, 1};
  int64_t depth = 0;
  int64_t lowest = 0;
  bool top_level_state = false;
  for (const ContentOp& op : *ops) {
    if (op.op == "q") {
      ++depth;
    } else if (op.op == "Q") {
      --depth;
      lowest = std::min(lowest, depth);
    } else if (depth <= 0) {
      top_level_state = true;
    }
  }
  const auto under = static_cast<uint64_t>(-lowest);
  const auto left_open = static_cast<uint64_t>(depth - lowest);
  if (under == 0 && left_open == 0 && !top_level_state) return {};
  return {under + 1, left_open + 1};
}

// The token this thread drew last. A page whose /Contents still ends with it
// (the very object, unchanged) was sealed by that draw, so the next token on
// the page need not read the whole content again: a page with a thousand
// bars then reads its content once, not a thousand times. A file cannot
// forge the entry, as it names an object this thread added.
struct LastTokenMemo {
  const Document* doc = nullptr;
  ObjectId page;
  ObjectId token;
  const Object* object = nullptr;
  size_t bytes = 0;
};

thread_local LastTokenMemo last_token_memo;

std::optional<ObjectId> last_content_ref(const Document& doc, const Dictionary& page) {
  const Object* c = page.get("Contents");
  if (c == nullptr) return std::nullopt;
  const Array* list = c->as_array();
  if (list == nullptr && c->is_ref()) {
    const Object& r = resolve(doc, *c);
    if (r.is_stream()) return *c->as_ref();
    list = r.as_array();
  }
  if (list == nullptr || list->empty() || !list->back().is_ref()) return std::nullopt;
  return *list->back().as_ref();
}

bool sealed_by_last_token(const Document& doc, ObjectId page) {
  const LastTokenMemo& m = last_token_memo;
  if (m.doc != &doc || m.page != page) return false;
  const Object* token = doc.find(m.token);
  if (token == nullptr || token != m.object || !token->is_stream() ||
      token->as_stream()->data.size() != m.bytes) {
    return false;
  }
  const Object* p = doc.find(page);
  return p != nullptr && p->is_dict() && last_content_ref(doc, *p->as_dict()) == m.token;
}

void remember_last_token(const Document& doc, ObjectId page, ObjectId token) {
  const Object* o = doc.find(token);
  last_token_memo = {&doc, page, token, o, o->as_stream()->data.size()};
}

std::string token_snippet(uint64_t close, std::string_view font, std::array<float, 3> rgb,
                          float size, const Mat3& tm, std::string_view escaped) {
  std::string s;
  for (uint64_t i = 0; i < close; ++i) s += "Q\n";
  s += "q\n";
  s += fmt::format("{} {} {} rg\n", page::fnum(rgb[0]), page::fnum(rgb[1]), page::fnum(rgb[2]));
  s += "BT\n0 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n";
  s += fmt::format("{} {} Tf\n", appearance::name_token(font), page::fnum(size));
  s += fmt::format("{} {} {} {} {} {} Tm\n", page::fnum(static_cast<float>(tm.a)),
                   page::fnum(static_cast<float>(tm.b)), page::fnum(static_cast<float>(tm.c)),
                   page::fnum(static_cast<float>(tm.d)), page::fnum(static_cast<float>(tm.e)),
                   page::fnum(static_cast<float>(tm.f)));
  s += "(";
  s += escaped;
  s += ") Tj\nET\nQ\n";
  return s;
}

std::expected<ObjectId, PdfRsError> add_token_stream(Document& doc, std::string data) {
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(id.error()));
  Stream s;
  s.data = std::move(data);
  doc.objects[*id] = Object(std::move(s));
  return *id;
}

// The id of the object a reference chain ends at (at most kMaxRefHops hops), of any kind.
std::optional<ObjectId> token_chain_end(const Document& doc, ObjectId id) {
  for (int hop = 0; hop <= kMaxRefHops; ++hop) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    if (!o->is_ref()) return id;
    id = *o->as_ref();
  }
  return std::nullopt;
}

void push_around(Array& list, std::optional<ObjectId> prefix, ObjectId token) {
  if (prefix) list.insert(list.begin(), Object(*prefix));
  list.emplace_back(token);
}

// The error attach_token would give for the page's /Contents reference, told
// before any object is added: a new object takes the number one past the
// highest in use, which a dangling reference may name.
std::optional<PdfRsError> contents_reference_error(const Document& doc, ObjectId page) {
  const Object* o = doc.find(page);
  const Dictionary* pd = o == nullptr ? nullptr : o->as_dict();
  const Object* contents = pd == nullptr ? nullptr : pd->get("Contents");
  if (contents == nullptr || !contents->is_ref()) return std::nullopt;
  std::optional<ObjectId> end = token_chain_end(doc, *contents->as_ref());
  if (!end) return PdfRsError(Missing{"/Contents reference dangling"});
  const Object* target = doc.find(*end);
  if (target == nullptr || !(target->is_array() || target->is_stream())) {
    return PdfRsError(Missing{"/Contents reference invalid"});
  }
  return std::nullopt;
}

// Puts `token` after the page's content and `prefix` (when given) before it.
std::expected<void, PdfRsError> attach_token(Document& doc, ObjectId page,
                                             std::optional<ObjectId> prefix, ObjectId token) {
  Dictionary* pd = page_dict_of(doc, page);
  if (pd == nullptr) return std::unexpected(Missing{kTokenPageNotDict});
  Object* contents = pd->get("Contents");
  if (contents != nullptr && contents->is_stream()) {
    Stream moved = std::move(*contents->as_stream());
    auto id = doc.next_object_id();
    if (!id) return std::unexpected(PdfRsError(id.error()));
    doc.objects[*id] = Object(std::move(moved));
    Array list{Object(*id)};
    push_around(list, prefix, token);
    page_dict_of(doc, page)->set("Contents", Object(std::move(list)));
    return {};
  }
  if (contents != nullptr && contents->is_array()) {
    push_around(*contents->as_array(), prefix, token);
    return {};
  }
  if (contents != nullptr && contents->is_ref()) {
    const ObjectId first = *contents->as_ref();
    if (resolve(doc, *contents).is_ref())
      return std::unexpected(Missing{"/Contents reference dangling"});
    std::optional<ObjectId> end = token_chain_end(doc, first);
    Object* target = end ? doc.find(*end) : nullptr;
    if (target == nullptr) return std::unexpected(Missing{"/Contents reference invalid"});
    if (Array* shared = target->as_array()) {
      push_around(*shared, prefix, token);
      return {};
    }
    if (!target->is_stream()) return std::unexpected(Missing{"/Contents reference invalid"});
    Array list{Object(first)};
    push_around(list, prefix, token);
    pd->set("Contents", Object(std::move(list)));
    return {};
  }
  if (prefix) {
    Array list;
    push_around(list, prefix, token);
    pd->set("Contents", Object(std::move(list)));
    return {};
  }
  pd->set("Contents", Object(token));
  return {};
}

}  // namespace

std::expected<bool, PdfRsError> append_token_text(Document& doc, ObjectId page,
                                                  std::string_view font, int32_t rotation,
                                                  std::array<float, 3> rgb, std::string_view text,
                                                  float page_w, float page_h, float x, float y,
                                                  float size) {
  (void)page_w;
  (void)page_h;
  if (text.empty() || !(size > 0) || !std::isfinite(size) || !std::isfinite(x) || !std::isfinite(y))
    return false;
  if (page_dict_of(doc, page) == nullptr) return std::unexpected(Missing{kTokenPageNotDict});
  auto index = token_page_index(doc, page);
  if (!index) return std::unexpected(index.error());
  auto frame = pagectm::page_frame(doc, *index);
  if (!frame) return std::unexpected(frame.error());
  std::optional<Mat3> tm = token_text_matrix(*frame, quarter_of(rotation), x, y);
  if (!tm) return false;
  if (std::optional<PdfRsError> bad = contents_reference_error(doc, page))
    return std::unexpected(std::move(*bad));
  const TokenSeal seal = sealed_by_last_token(doc, page) ? TokenSeal{} : token_seal(doc, page);
  const std::string escaped = appearance::escape_literal(appearance::winansi_encode(text).first);
  auto token = add_token_stream(doc, token_snippet(seal.close, font, rgb, size, *tm, escaped));
  if (!token) return std::unexpected(token.error());
  std::optional<ObjectId> prefix;
  if (seal.open > 0) {
    std::string opens;
    for (uint64_t i = 0; i < seal.open; ++i) opens += "q\n";
    auto p = add_token_stream(doc, std::move(opens));
    if (!p) return std::unexpected(p.error());
    prefix = *p;
  }
  auto attached = attach_token(doc, page, prefix, *token);
  if (!attached) return std::unexpected(attached.error());
  remember_last_token(doc, page, *token);
  return true;
}

}  // namespace velmora::pdf::bake::tokens
