// The content walker: runs a stream's operators against text and graphics state, decodes every shown string
// through the page's fonts into positioned glyphs, and follows forms, pattern cells and mask groups under the
// page budgets. Turning glyphs into lines and judging what a viewer shows are left to the text layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/fonts.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf {

// Budgets of one page walk, nested streams included.
// Operators of all streams walked plus those the text oracle parsed:
// kMaxWalkOps (content.h), the budget every reader of content shares.
// Characters of all text items of a page, copies included.
inline constexpr uint64_t kMaxPageTextChars = 300000;
// Text items emitted as repeated pattern copies (a working limit: more are dropped).
inline constexpr uint64_t kMaxCopiesEmitted = 2048;
// Characters in repeated copies on one page.
inline constexpr uint64_t kMaxCopyChars = 16384;
// Shown bytes times the alternative fonts in force.
inline constexpr uint64_t kMaxCandidateBytes = 16777216;
// Alternative fonts a font selection may leave.
inline constexpr size_t kMaxAltFonts = 3;
// Hidden-container and form reads per page.
inline constexpr uint64_t kMaxContainerReads = 4096;
// Nesting depth of forms, pattern cells and mask groups.
inline constexpr size_t kMaxNestedStreams = 12;
// Draws logged inside hidden containers and replayed at their other
// placements, per page. Each placement of a cell replays every draw read
// inside it, so cells painting cells multiply by up to 64 per level; real
// pages log a few hundred.
inline constexpr uint64_t kMaxReplayedRecords = 65536;

// A font compared by identity; null is "no font".
using FontId = fonts::SharedFont;
using SharedFontMap = std::shared_ptr<const fonts::FontMap>;

// What q saves of a TextState (the text matrices are not saved).
struct GsSnapshot {
  std::vector<FontId> alt_fonts;
  Mat3 ctm;
  double font_size = 0;
  FontId font;
  double char_spacing = 0;
  double word_spacing = 0;
  double h_scale = 1;
  double leading = 0;
  double rise = 0;
  bool font_selected = false;
  bool size_ambiguous = false;
};

// One viewer's reading of a font-selecting operator: nothing (font and size
// unchanged) or a font with a size.
struct FontChoice {
  FontId font;
  double size = 0;
};
using FontPick = std::optional<FontChoice>;

// The state's fonts (font, then alternatives) and its 20 parameter words.
struct TextStateKey {
  std::vector<FontId> fonts;
  std::array<uint64_t, 20> words{};
  friend bool operator==(const TextStateKey&, const TextStateKey&) = default;
};

// The graphics and text state of one stream being walked.
struct TextState {
  std::vector<GsSnapshot> saves;
  std::vector<FontId> alt_fonts;
  Mat3 ctm;
  Mat3 tm;
  Mat3 tlm;
  double font_size = 0;
  FontId font;
  double char_spacing = 0;
  double word_spacing = 0;
  double h_scale = 1;
  double leading = 0;
  double rise = 0;
  bool font_selected = false;
  bool size_ambiguous = false;

  // The state at the start of a page walk with this CTM.
  [[nodiscard]] static TextState initial(const Mat3& ctm);
  [[nodiscard]] TextStateKey key() const;
  // A copy with ctm = m and no saves: the state a form is walked in.
  [[nodiscard]] TextState nested(const Mat3& m) const;
  // Applies the readings of one font-selecting operator; on refusal the
  // state is unchanged.
  [[nodiscard]] std::expected<void, PdfRsError> select_font(std::span<const FontPick> picks);

  [[nodiscard]] GsSnapshot snapshot() const;
  void restore(GsSnapshot s);
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One string of a show operand, with its codes' byte lengths and advances
// (thousandths of unscaled text space, Tc and Tw included).
struct ShowSegment {
  std::string bytes;
  std::vector<uint32_t> code_lens;
  std::vector<double> advances;
  bool hex = false;
};
// One number of a TJ array, in thousandths of text space.
struct AdjustSegment {
  double value = 0;
};
using TextSegment = std::variant<ShowSegment, AdjustSegment>;

// One character of a TextItem, in the walk frame.
struct GlyphPos {
  std::string font_name;  // the font's base name as given
  Point origin;           // where the code starts on the baseline (raised by the rise)
  Point end;              // origin moved by the glyph's width (no Tc, Tw)
  Point ascent;           // baseline -> ascent line
  Point descent;          // baseline -> descent line
  double size = 0;        // effective font size
  double width_ratio = 0; // horizontal stretch; 1 for upright unscaled text
  Point dir;              // unit baseline direction, (0, 0) when degenerate
  size_t op_index = 0;
  char32_t ch = 0;
  bool continuation = false;  // a further character of a code that gives several
};

// One text-showing operation that yielded at least one character.
struct TextItem {
  std::string text;       // UTF-8
  std::string font_name;  // base name without a subset tag
  std::vector<TextSegment> segments;
  std::vector<GlyphPos> glyphs;
  size_t op_index = 0;    // operator of the outermost stream that drew it
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  double em_size = 0;
  double origin_x = 0;
  double advance_scale = 0;
  bool composite = false;
  // Shown in the vertical writing mode (an -V or /WMode 1 CMap): the codes go down a column, and
  // each glyph's baseline stretch runs downwards through the middle of its box, its ascent and
  // descent offsets reaching to the box's sides. origin_x and advance_scale do not apply.
  bool vertical = false;
};

// The font's base name with a subset tag ("ABCDEF+") dropped.
[[nodiscard]] std::string_view strip_subset_tag(std::string_view base_name);

// What makes two reads of a hidden container interchangeable.
struct ContainerKey {
  ObjectId id;
  std::array<uint64_t, 4> linear{};  // a, b, c, d bit patterns
  std::optional<std::vector<uint64_t>> inherit;
  TextStateKey state;
  std::optional<std::vector<FontId>> base_fonts;
  std::vector<ObjectId> chain;
  friend bool operator==(const ContainerKey&, const ContainerKey&) = default;
  [[nodiscard]] uint64_t digest() const;
};
struct ContainerKeyHash {
  size_t operator()(const ContainerKey& k) const noexcept { return static_cast<size_t>(k.digest()); }
};

// One draw of a container as logged.
struct LogRecord {
  TextState state;
  std::vector<ObjectId> chain;
  SharedFontMap fonts;
  ObjectId id;
  Mat3 placement;
};

// The cached outcome of one container read.
struct ContainerRead {
  std::vector<TextItem> items;
  std::vector<LogRecord> records;
  double e = 0;
  double f = 0;
  // Which read this is within the walk: the emission sets are keyed by it,
  // so two keys can never be taken for one (a 64-bit digest of a key that a
  // file controls could be made to collide).
  uint64_t serial = 0;
};

// One distinct way a stream was drawn.
struct LoggedVariant {
  std::vector<FontId> key_fonts;
  std::array<uint64_t, 20> key_words{};
  std::vector<ObjectId> chain;
  TextState state;  // ctm identity, no saves
  SharedFontMap fonts;
  std::vector<Mat3> placements;  // distinct bit for bit
  std::set<std::array<uint64_t, 6>> placement_bits;  // the same, for the distinctness test
};
struct LoggedStream {
  std::vector<LoggedVariant> variants;
  std::set<size_t> draw_indexes;  // page operator indexes
};
using HiddenLog = std::map<ObjectId, LoggedStream>;

// One form draw met by a single-level walk.
struct DoSite {
  std::string key;
  TextState state;  // no saves
  size_t op_index = 0;
  ObjectId id;
  Mat3 ctm;
};

// A form, pattern cell or mask group prepared for walking.
struct ResolvedXObject {
  std::optional<hidden::Rect> bbox;
  std::string content;
  fonts::FontMap fonts;
  std::unordered_map<std::string, ObjectId> xobjects;
  hidden::SharedScope scope;
  ObjectId id;
  Mat3 matrix;
};
using SharedResolved = std::shared_ptr<const ResolvedXObject>;

// The stream `id` (not an image) decoded and read; nothing on any failure.
// Adds the decoded length to the decoded-bytes tally.
[[nodiscard]] SharedResolved resolve_stream(const Document& doc, ObjectId id);
// The form bound to `key` in the chain, resolved; nothing otherwise.
[[nodiscard]] SharedResolved lookup_xobject(const Document& doc, const hidden::SharedNode& node,
                                            std::string_view key);
// XObject name key -> object id of the dictionary's /Resources /XObject
// references (the first entry of a key wins). Never fails.
[[nodiscard]] std::unordered_map<std::string, ObjectId> collect_xobject_map(const Document& doc,
                                                                          const Dictionary& dict);

// Receives the page's own operations one at a time, in stream order, as the
// walk reads them.
using PageOpObserver = std::function<void(const ContentOp&)>;
// The observer that keeps nothing, for walks whose operations the caller does not need.
[[nodiscard]] const PageOpObserver& drop_page_ops();

// The state of one walk entry, shared by every nested walk of the page.
struct WalkCtx {
  std::optional<HiddenLog> hidden_log;
  std::vector<std::vector<LogRecord>> record_stack;
  std::optional<std::vector<DoSite>> do_sites;
  hidden::TextOracle oracle;
  std::unordered_map<ObjectId, SharedResolved, hidden::IdHash> xobject_cache;
  std::unordered_map<ContainerKey, std::shared_ptr<const ContainerRead>, ContainerKeyHash> container_reads;
  struct PlacementHash {
    size_t operator()(const std::pair<uint64_t, std::array<uint64_t, 6>>& p) const noexcept;
  };
  std::unordered_set<std::pair<uint64_t, std::array<uint64_t, 6>>, PlacementHash> placements_seen;
  std::unordered_set<uint64_t> containers_emitted;
  uint64_t containers_left = kMaxContainerReads;
  uint64_t ops_walked = 0;
  size_t page_op_index = 0;
  uint64_t copies_emitted = 0;
  uint64_t copy_chars = 0;
  uint64_t candidate_bytes = 0;
  uint64_t text_chars = 0;
  uint64_t streams_walked = 0;
  // Log records replayed at the placements of hidden containers.
  uint64_t replayed_records = 0;
  uint64_t next_read_serial = 0;
  // When set, each of the page's own operations is handed here once walked
  // and none is kept (WalkResult::ops stays empty): a reader that only
  // counts or accumulates stays flat in memory on a page near the budget.
  const PageOpObserver* page_ops = nullptr;

  explicit WalkCtx(bool log);

  // Adds n characters to the page's text; refuses past kMaxPageTextChars.
  [[nodiscard]] std::expected<void, PdfRsError> count_text(uint64_t n);
  // The cached resolution of a stream (absence cached too).
  [[nodiscard]] SharedResolved resolve(const Document& doc, ObjectId id);
  // Logs one container draw; nothing without a log.
  void record(const LogRecord& record);
};

// What a walk resolves names in: the document and the stream's scope chain.
struct ResolutionScope {
  const Document* doc = nullptr;
  hidden::SharedNode node;
};

struct WalkResult {
  std::vector<TextItem> items;
  std::vector<ContentOp> ops;
};

// The core walker over one stream; see walker.cpp. `chain` is the ids of
// the streams being walked, outermost first (empty at page level).
[[nodiscard]] std::expected<WalkResult, PdfRsError> walk_content_inner_budgeted(
    std::string_view bytes, const fonts::FontMap& fonts, const std::optional<ResolutionScope>& scope,
    std::vector<ObjectId>& chain, const Mat3& start, WalkCtx& ctx, const hidden::Inherit* inherit,
    bool hidden_flag, const TextState* inherited);

// The core with these arguments; the operations are dropped.
[[nodiscard]] std::expected<std::vector<TextItem>, PdfRsError> walk_xobject(
    std::string_view bytes, const fonts::FontMap& fonts, const std::optional<ResolutionScope>& scope,
    std::vector<ObjectId>& chain, const Mat3& start, WalkCtx& ctx, const hidden::Inherit* inherit,
    bool hidden_flag, const TextState* inherited);

// Content walked alone: nothing nested is entered, identity start. With `observer`, the
// operations go to it as they are walked and `ops` stays empty.
[[nodiscard]] std::expected<WalkResult, PdfRsError> walk_content_from(
    std::string_view bytes, const fonts::FontMap& fonts, const TextState* inherited,
    const PageOpObserver* observer = nullptr);

struct CountedWalk {
  std::vector<TextItem> items;
  std::vector<ContentOp> ops;
  uint64_t text_chars = 0;
  uint64_t copy_chars = 0;
};
// A page's content walked from the page's root scope. With `observer`, the
// page's operations go to it as they are walked and `ops` stays empty.
[[nodiscard]] std::expected<CountedWalk, PdfRsError> walk_content_canonical_counted(
    std::string_view bytes, const fonts::FontMap& fonts, const Document& doc, ObjectId page,
    const Mat3& start, const PageOpObserver* observer = nullptr);

struct LevelWalk {
  std::vector<TextItem> items;
  std::vector<ContentOp> ops;
  std::vector<DoSite> do_sites;
};
// One stream alone, reporting the forms it draws instead of entering them. With `observer`, the
// stream's operations go to it as they are walked and `ops` stays empty.
[[nodiscard]] std::expected<LevelWalk, PdfRsError> walk_level(
    std::string_view bytes, const fonts::FontMap& fonts, const ResolutionScope& scope,
    const TextState* inherited, const PageOpObserver* observer = nullptr);

// The canonical form of a show operation (Tj, TJ, ', "); nothing for other
// operators or when it shows no operand of its kind; a refusal when its
// text operands differ.
[[nodiscard]] std::expected<std::optional<ContentOp>, PdfRsError> canonical_show(const ContentOp& op);

}  // namespace velmora::pdf
