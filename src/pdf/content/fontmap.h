// Font maps: the fonts a page (with its inherited resources) or a form XObject can select, by resource name and
// by graphics-state name, each font object parsed once per build and shared. Selecting fonts is the walker's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pdf/content/fonts.h"
#include "pdf/objmodel/doc_memo.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::fonts {

// Resource-name key (name_key of a /Font name, or gs_font_key of an
// /ExtGState name) -> shared font.
using FontMap = std::unordered_map<std::string, SharedFont>;

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    return std::hash<uint64_t>{}((uint64_t{id.num} << 16) | id.gen);
  }
};

// Font object id -> its parsed font, null recording that the object gave
// none. Lives for one map build, or in a FontMemo between builds.
using FontCache = std::unordered_map<ObjectId, SharedFont, ObjectIdHash>;

// The most fonts a FontMemo keeps: a memo that holds more starts afresh at
// the next page map, so a document of many fonts keeps a bounded number.
inline constexpr size_t kFontMemoMaxFonts = 256;

// One document's parsed page fonts kept between page font maps, for a holder
// that sees every change of the document: it calls drop() before each.
class FontMemo {
 public:
  void drop() { fonts_.clear(); }

  // While a Shared of a memo lives, threads other than its owner's may use the memo too (each
  // through a FontMemoUse of its own): every font map built from it holds `lock` while it reads
  // and fills the memo, so each font is still parsed once, by whichever thread meets it first.
  class Shared {
   public:
    Shared(FontMemo& memo, std::mutex& lock) : memo_(memo), was_(memo.lock_) {
      if (memo_.lock_ == nullptr) memo_.lock_ = &lock;
    }
    ~Shared() { memo_.lock_ = was_; }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    FontMemo& memo_;
    std::mutex* was_;
  };

 private:
  friend std::expected<FontMap, PdfRsError> fonts_for_page(const Document& doc, ObjectId page);
  FontCache fonts_;
  std::mutex* lock_ = nullptr;  // while shared by threads
};

// While a FontMemoUse for `doc` lives on this thread, fonts_for_page(doc, ...)
// parses each font object into its memo once and the maps of every page share
// it: a font a hundred pages select is parsed once, not a hundred times. The
// promises and the order of uses are DocMemoUse's.
using FontMemoUse = DocMemoUse<FontMemo>;

// Resource dictionaries read up a page's /Parent chain: the page and 63
// ancestors. Real trees are a handful of levels deep; a longer chain is a
// damaged or hostile tree and its upper resources are not read.
inline constexpr int kMaxResourceLevels = 64;

// The key of an /ExtGState name: U+FFFF, "gs:", then name_key(name). Font
// names never collide with it: name_key puts only upper-case hex after a
// U+FFFF. Never fails.
[[nodiscard]] std::string gs_font_key(std::string_view name);

// A record with every field at its default (no font): what graphics-state
// entries without a usable font hold.
[[nodiscard]] FontResource empty_font_record();

// The page's font map, its own resources first, then each /Parent's (the
// nearest definition of a name wins), with the graphics-state font records
// of each level. Each font object is parsed once per map, or once per memo
// while a FontMemoUse of the document lives. Fails, dropping everything
// gathered, when an object on the page-tree path is missing ("object ID {}
// {} not found"), a reference there does not lead anywhere, or the object is
// not a dictionary (kCorrupt, "type mismatch: expected Dictionary, found
// {kind}"). Everything inside the resources is skipped silently when
// unusable.
[[nodiscard]] std::expected<FontMap, PdfRsError> fonts_for_page(const Document& doc, ObjectId page);

// The font map of a form XObject's own /Resources (never the page's or an
// enclosing form's). Never fails: unusable resources give an empty or
// partial map.
[[nodiscard]] FontMap fonts_for_xobject(const Document& doc, const Dictionary& form);

// Adds a record under gs_font_key(name) for every /ExtGState entry of
// `resources` that the map does not hold yet: kFontAndSize for a /Font
// [font size] with a parsable font, kSizeOnly for a size without one,
// kNothing otherwise. Graphics-state fonts are parsed per entry, outside
// any sharing. Never fails.
void absorb_gs_fonts(const Document& doc, const Dictionary& resources, FontMap& map);

// The shared font of a font object: a direct dictionary is parsed afresh
// every time; a reference is parsed once per cache, its outcome (font or
// none) remembered. Null when the object gives no font. Never fails.
[[nodiscard]] SharedFont parse_font_shared(const Document& doc, const Object& font, FontCache& cache);

}  // namespace velmora::pdf::fonts
