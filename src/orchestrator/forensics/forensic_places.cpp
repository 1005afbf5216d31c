// The format's own names and the splitting of content-syntax streams for the byte scan.
#include "orchestrator/forensics/forensic_places.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/glyphnames.h"
#include "pdf/objmodel/lexer.h"

namespace velmora::engine::forensic {
namespace {

// Lower-cased and sorted (byte order): the keys of the format's dictionaries, the standard values
// those keys take, the standard structure types, the standard fonts and their style words, and
// the names of CMaps and signature handlers.
// clang-format off
constexpr std::string_view kFpVocabulary[] = {
    "a","a85","aa","absolutecolorimetric","ac","acroform","action","actions",
    "activation","actualtext","adbe.pkcs7.detached","adbe.pkcs7.sha1","adbe.x509.rsa_sha1","addrevinfo","adobe","adobe-cns1",
    "adobe-gb1","adobe-identity-ucs","adobe-japan1","adobe-korea1","adobe.ppklite","adobe.ppkms","adobeppklite","aesv2",
    "aesv3","after","ahx","ais","alias","all","alt","alternate",
    "alternateimages","alternatepresentations","alternates","an","annot","annotation","annots","antialias",
    "ap","appdefault","approved","arrow","art","artbox","artifact","as",
    "ascent","ascii85decode","asciihexdecode","aside","attached","attestation","authevent","author",
    "auto","avgwidth","b","background","base","baseencoding","basefont","baseline",
    "basestate","baseversion","bbox","bc","be","bead","beads","before",
    "beveled","bg","bg2","bibentry","bibliography","bitspercomponent","bitspercoordinate","bitsperflag",
    "bitspersample","bl","black","blackis1","blackpoint","bleedbox","blinds","block",
    "blockalign","blockquote","bm","bold","bolditalic","book","border","bottom",
    "bounds","box","boxcolorinfo","bpc","bs","btn","butt","byterange",
    "c","c0","c1","ca","calcmyk","calgray","calrgb","capheight",
    "caption","caret","catalog","category","ccf","ccittfaxdecode","center","cert",
    "cf","cfm","ch","charprocs","charset","chart","check","checksum",
    "ci","cidfonttype0","cidfonttype0c","cidfonttype2","cidinit","cidset","cidsysteminfo","cidtogidmap",
    "circle","classmap","closedarrow","cmap","cmapname","cmaptype","cns1","co",
    "code","collection","color","colorants","colorburn","colordodge","colors","colorspace",
    "colortransform","columns","comment","components","condensed","confidential","contactinfo","contents",
    "coords","count","courier","courier-bold","courier-boldoblique","courier-oblique","courier-roman","cover",
    "cp","creationdate","creator","creatorinfo","cropbox","cross","crypt","cryptfilter",
    "cryptfilterdecodeparms","cs","ct","cyan","d","da","darken","dashed",
    "data","dct","dctdecode","decimal","decode","decodeparms","default","defaultcmyk",
    "defaultcryptfilter","defaultforprinting","defaultgray","defaultrgb","demi","departmental","desc","descendantfonts",
    "descent","design","dest","destoutputprofile","dests","devicecmyk","devicegray","devicen",
    "devicergb","diagram","diamond","difference","differences","digestlocation","digestmethod","digestvalue",
    "direction","displaydoctitle","dissolve","distribute","div","doc","docmdp","doctimestamp",
    "document","documentpart","domain","dos","dp","dr","draft","ds",
    "duplexfliplongedge","duplexflipshortedge","dur","dv","dw","dw2","e","earlychange",
    "ef","eff","ellipse","em","embedded","embeddedfile","embeddedfiles","encode",
    "encodedbytealign","encoding","encrypt","encryptmetadata","end","endnote","endofblock","endofline",
    "etsi.cades.detached","etsi.rfc3161","event","exclusion","experimental","expired","ext","extend",
    "extends","extensionlevel","extensions","extgstate","f","fade","false","fb",
    "fd","fdf","fenote","ff","fields","figure","fileattachment","filespec",
    "filter","final","first","firstchar","firstpage","fit","fitb","fitbh",
    "fitbv","fith","fitr","fitv","fl","flags","flatedecode","fly",
    "font","fontbbox","fontdescriptor","fontfamily","fontfile","fontfile2","fontfile3","fontmatrix",
    "fontname","fontstretch","fontweight","footer","footnote","forcomment","form","formex",
    "formtype","formula","forpublicrelease","freetext","frequency","fs","ft","fullscreen",
    "function","functions","functiontype","fwparams","g","gamma","gb1","glitter",
    "goto","goto3dview","gotoe","gotor","graph","groove","group","gts_pdfa1",
    "gts_pdfx","h","h1","h2","h3","h4","h5","h6",
    "halftonename","halftonetype","hardlight","header","headers","heading","height","height2",
    "help","helv","helvetica","helvetica-bold","helvetica-boldoblique","helvetica-oblique","hide","hidemenubar",
    "hidetoolbar","hidewindowui","highlight","hkana","hroman","ht","hue","i",
    "ic","id","identity","identity-h","identity-v","ids","idtree","if",
    "im","image","imageb","imagec","imagei","imagemask","importdata","index",
    "indexed","info","ink","inklist","inline","inlineshape","insert","inset",
    "intent","interpolate","invisiblerect","ismap","iso_pdfe1","italic","italicangle","japan1",
    "javascript","jbig2decode","jbig2globals","jpxdecode","js","justify","k","key",
    "keywords","kids","korea1","l","l2r","lab","lang","last",
    "lastchar","lastmodified","lastpage","launch","layout","lbl","lbody","lc",
    "le","leading","left","legal","length","length1","length2","length3",
    "li","light","lighten","limits","line","lineheight","link","list",
    "listmode","lj","ll","lle","llo","local","location","lock",
    "locked","luminosity","lw","lzw","lzwdecode","m","macexpertencoding","macromanencoding",
    "magenta","marked","markinfo","mask","matrix","matte","max","maxlen",
    "maxwidth","mb","mc","mcd","mcid","mcr","md5","measure",
    "mediabox","medium","metadata","mic","middle","min","missingwidth","mk",
    "ml","mn","moddate","movie","mr","multiply","n","na",
    "names","needappearances","needsrendering","newparagraph","newwindow","next","nextpage","nm",
    "none","nonefontnowarn","nonfullscreenpagemode","nonstruct","normal","notapproved","note","notforpublicrelease",
    "numcopies","nums","o","objr","objstm","oblique","oc","ocg",
    "ocgs","ocmd","ocproperties","ocs","oe","off","on","onecolumn",
    "oneembedfilenowarn","op","opaque","open","openaction","openarrow","operation","opi",
    "opm","order","ordering","outlines","outputcondition","outputconditionidentifier","outputintent","outputintents",
    "outset","overlay","p","pa","padding","page","pageelement","pagelabel",
    "pagelabels","pagelayout","pagemode","pages","pagination","painttype","panose","paperclip",
    "paragraph","params","parent","parenttree","parenttreenextkey","part","pattern","patterntype",
    "pc","pdf","pdfdocencoding","perceptual","perms","pg","pi","placement",
    "po","polygon","polyline","popup","predictor","prev","prevpage","print",
    "printarea","printclip","printing","printscaling","private","procset","producer","prop_build",
    "properties","ps","ptex.filename","ptex.fullbanner","ptex.infodict","ptex.pagenumber","push","pushpin",
    "pv","pz","q","quadpoints","quote","r","r2l","range",
    "rb","rbgroups","rc","rclosedarrow","rd","reason","reasons","recipients",
    "rect","redact","reference","registry","regular","relativecolorimetric","rendition","resources",
    "rex","ri","ridge","right","rl","rolemap","roman","root",
    "ropenarrow","rotate","round","rows","rp","rt","ruby","runlengthdecode",
    "rv","s","sa","saturation","screen","se","sect","semibold",
    "separation","separationcolornames","separationinfo","setocgstate","shading","shadingtype","shape","sig",
    "sigflags","signed","sigq","simplex","singlepage","size","slash","sm",
    "smask","smaskinfeature","softlight","sold","solid","sound","span","speaker",
    "split","square","squiggly","ss","stamp","standard","standardencoding","star",
    "start","state","statemodel","status","stemh","stemv","stmf","story",
    "strf","strikeout","strong","structelem","structparent","structparents","structtreeroot","style",
    "sub","subfilter","subj","subject","submit","submitform","subtype","supplement",
    "suspects","sv","svcert","symbol","t","table","tabs","tag",
    "target","tb","tbody","td","templates","text","textalign","textbox",
    "textdecorationtype","tf","tfoot","th","thead","thread","threads","thumb",
    "ti","tilingtype","times-bold","times-bolditalic","times-italic","times-roman","title","tk",
    "tm","toc","toci","toggle","top","topsecret","tounicode","tr",
    "tr2","trans","transferfunction","transformmethod","transformparams","transparency","trapnet","trapped",
    "trapregions","trimbox","true","truetype","tu","twocolumnleft","twocolumnright","twopageleft",
    "twopageright","tx","type","type0","type1","type1c","type3","type3c",
    "u","uc","ucr","ucr2","ucs","uf","unchanged","underline",
    "unix","upright","ur","ur3","uri","uris","useattachments","usenone",
    "useoc","useoutlines","user","usethumbs","v","v2","ve","version",
    "verticalcjk","vertices","viewarea","viewclip","viewerpreferences","viewport","viewstate","volume",
    "vp","w","w2","warichu","watermark","whitepoint","widget","width",
    "widths","winansiencoding","wipe","wmode","wp","ws","wt","x",
    "xfa","xheight","xml","xobject","xref","xrefstm","xstep","xyz",
    "y","yellow","ystep","zadb","zapfdingbats","zoom",
};
// clang-format on

constexpr size_t kFpVocabularySize = sizeof(kFpVocabulary) / sizeof(kFpVocabulary[0]);

// A kerning adjustment this negative (thousandths of an em) in a text array stands for a space:
// text extractors break a word at a gap of a tenth of the font size.
constexpr double kFpWordGapKern = -100.0;

// Only ASCII letters change, whatever the locale. Bytes of 0x80 and above pass through, so
// accented letters in UTF-8 match only in the same case.
unsigned char fp_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Every byte of a multi-byte UTF-8 character counts as a word byte, so a match that touches an
// accented letter is not taken as a whole word. "_", "-" and "." do end a word.
bool fp_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

bool fp_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's bytes and must not outlive them. A value made only of
// white space comes back empty, which the callers test for.
std::string_view fp_trim(std::string_view s) {
  while (!s.empty() && fp_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && fp_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string fp_fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(fp_lower(static_cast<unsigned char>(c)));
  return out;
}

bool fp_all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `needle` (folded) stands in `hay` (folded) with no word byte right before or after.
bool fp_holds_word(std::string_view hay, std::string_view needle) {
  // An empty needle is found at every offset, so without this check it would match wherever no
  // word byte stands next to it.
  if (needle.empty()) return false;
  // The search resumes one byte on, not after the match, because a rejected match can overlap a
  // good one. For "12 12" in "a12 12 12" the match at 1 fails on the "a", while the one at 4 is
  // bounded on both sides.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    // The start and the end of the text count as boundaries, and these tests also keep the two
    // index reads in range.
    const bool before = at > 0 && fp_word_byte(static_cast<unsigned char>(hay[at - 1]));
    const bool after = end < hay.size() && fp_word_byte(static_cast<unsigned char>(hay[end]));
    if (!before && !after) return true;
  }
  return false;
}

// Overwrites in place and never changes the length, so offsets taken before a call stay valid
// after it. An end past the string is clamped, and a start at or past the end does nothing.
void fp_blank(std::string& s, size_t start, size_t end) {
  end = std::min(end, s.size());
  for (size_t i = start; i < end; ++i) s[i] = ' ';
}

}  // namespace

// The binary search relies on the table being lower-case and in byte order. An entry added out of
// order, or with a capital letter, can be missed, and can hide its neighbours too. The name is
// folded here but not trimmed.
bool is_pdf_vocabulary(std::string_view name) {
  const std::string folded = fp_fold(name);
  return std::binary_search(kFpVocabulary, kFpVocabulary + kFpVocabularySize,
                            std::string_view(folded));
}

bool name_holds_value(std::string_view name, std::string_view value) {
  const std::string_view v = fp_trim(value);
  // The vocabulary test comes before the comparison, so the value "Normal" is not reported for the
  // name "Normal" even though the two are equal.
  if (v.empty() || is_pdf_vocabulary(name)) return false;
  const std::string n = fp_fold(fp_trim(name));
  const std::string fv = fp_fold(v);
  if (n == fv) return true;
  // The value without its inner white space, so that a number written in groups is also found run
  // together: "1234 5678" becomes "12345678".
  std::string compact;
  for (char c : v) {
    if (!fp_space(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  // The value is already trimmed, so a difference in length can only come from white space between
  // words.
  const bool several_words = compact.size() != v.size();
  // Numbers of four digits or more may stand inside a longer name: "1234 5678" is found in
  // "ref-12345678" and in "ref 1234 5678", but not in "x12345678". A shorter one such as "123"
  // must be the whole name, since so few digits turn up by chance.
  if (fp_all_digits(compact) && compact.size() >= 4) {
    return fp_holds_word(n, compact) || (several_words && fp_holds_word(n, fv));
  }
  // A single word that is not the whole name is no match: "Smith" is not found in "Smith-2", while
  // "John Smith" is found in "Sig John Smith". The inner spacing must agree as it stands.
  return several_words && fp_holds_word(n, fv);
}

// This test may say yes too often but must not say no where name_holds_value would say yes. It
// therefore checks neither word boundaries nor the vocabulary, and a looser match added there
// needs its counterpart here.
bool bytes_may_name_value(std::string_view bytes, std::string_view value) {
  const std::string_view v = fp_trim(value);
  if (v.empty()) return false;
  // An escape can spell any letter of a name, as "J#6Fhn" spells "John", so a plain search proves
  // nothing once a "#" is present.
  if (bytes.find('#') != std::string_view::npos) return true;
  // Both sides are folded byte by byte during the comparison, which avoids making a lower-case
  // copy of the whole stream.
  auto holds_ci = [bytes](std::string_view needle) {
    if (needle.empty() || needle.size() > bytes.size()) return false;
    const auto same = [](char a, char b) {
      return fp_lower(static_cast<unsigned char>(a)) == fp_lower(static_cast<unsigned char>(b));
    };
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(), same) !=
           bytes.end();
  };
  if (holds_ci(v)) return true;
  std::string compact;
  for (char c : v) {
    if (!fp_space(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  // The four-digit limit has to agree with the one in name_holds_value. A higher limit here would
  // drop streams whose names that function would accept.
  return fp_all_digits(compact) && compact.size() >= 4 && holds_ci(compact);
}

// Walks the lexer and the list of image spans side by side. The image index only moves forward, so
// the spans have to be in stream order. `on_token` is called without a check and must be set.
void for_each_syntax_token(std::string_view bytes,
                           const std::function<void(const pdf::Token&)>& on_token,
                           const std::function<void(size_t, size_t)>& on_image) {
  const std::vector<pdf::InlineImageSpan> images = pdf::inline_image_spans(bytes);
  size_t image = 0;
  pdf::Lexer lexer(bytes);
  while (!lexer.at_end()) {
    const size_t at = lexer.skip_space();
    while (image < images.size() && images[image].end <= at) ++image;
    // The start may lie before the current position as well as on it, since spans that end by this
    // point were dropped just above. Either way the callback gets the whole span.
    if (image < images.size() && images[image].start <= at) {
      if (on_image) on_image(images[image].start, images[image].end);
      // The jump keeps pixel bytes away from the lexer, where a stray "(" among them could open a
      // string and swallow the operators that follow.
      lexer.set_pos(images[image].end);
      ++image;
      continue;
    }
    // A failed read may leave the lexer anywhere, so the position is kept to restart from. Going
    // on at one byte past it means each failure still makes progress and the loop ends.
    const size_t before = lexer.pos();
    auto tok = lexer.next();
    if (!tok) {
      lexer.set_pos(before + 1);
      continue;
    }
    // The end token stops the walk and is not handed to the callback.
    if (tok->kind == pdf::TokenKind::kEnd) break;
    on_token(*tok);
  }
}

// One pass fills all three pieces through callbacks that share the array depth and the set of seen
// names. For "[(Jo) -20 (hn) -250 (Smith)] TJ" the text is "John Smith": -20 is too small to be a
// gap, -250 adds a space, and the closing bracket and the operator each add a line break.
SyntaxPieces split_syntax(std::string_view bytes) {
  SyntaxPieces out;
  // Starts as a full copy that is only ever blanked in place, so token and image offsets into
  // `bytes` can be used on it directly.
  out.masked.assign(bytes);
  std::set<std::string> seen;
  int depth = 0;
  // Inline image data is pixels: the whole image, header included, is blanked.
  auto on_image = [&out](size_t start, size_t end) { fp_blank(out.masked, start, end); };
  auto on_token = [&](const pdf::Token& t) {
    const pdf::Token* tok = &t;
    switch (tok->kind) {
      case pdf::TokenKind::kLiteralString:
      case pdf::TokenKind::kHexString:
        fp_blank(out.masked, tok->start, tok->end);
        out.strings += pdf::decode_text_string(tok->bytes);
        // Inside an array the break is held back, because kerning often cuts one word into several
        // strings. Outside one, each string ends its line so that separate strings do not run
        // together into a false match.
        if (depth == 0) out.strings.push_back('\n');
        break;
      case pdf::TokenKind::kName:
        fp_blank(out.masked, tok->start, tok->end);
        // The set only answers whether a name is new; the vector keeps the order of first
        // appearance. Repeats are still blanked in the masked bytes.
        if (seen.insert(tok->bytes).second) out.names.push_back(tok->bytes);
        break;
      case pdf::TokenKind::kArrayOpen:
        ++depth;
        break;
      case pdf::TokenKind::kArrayClose:
        // A stray "]" at depth zero is ignored, so the depth never goes negative. In nested arrays
        // only the outermost bracket ends the line.
        if (depth > 0 && --depth == 0) out.strings.push_back('\n');
        break;
      case pdf::TokenKind::kInteger:
      case pdf::TokenKind::kReal: {
        const double v = tok->kind == pdf::TokenKind::kInteger ? static_cast<double>(tok->integer)
                                                               : static_cast<double>(tok->real);
        // Numbers count as gaps only inside an array; the operands of "-250 0 Td" add nothing. The
        // limit itself is included: -100 gives a space, -99 does not.
        if (depth > 0 && v <= kFpWordGapKern) out.strings.push_back(' ');
        break;
      }
      default:
        // An operator outside an array ends the line, which keeps the text of separate operations
        // apart. Other tokens that land here leave the text alone.
        if (depth == 0 && tok->kind == pdf::TokenKind::kKeyword) out.strings.push_back('\n');
        break;
    }
  };
  for_each_syntax_token(bytes, on_token, on_image);
  return out;
}

// Works in two steps. Streams that show their kind in their own dictionary are taken first; then
// every dictionary is walked for keys that point at such streams, since a glyph procedure carries
// no mark of its own. The caller's `content` ids are kept without a check.
std::set<pdf::ObjectId> syntax_stream_ids(const pdf::Document& doc,
                                          const std::set<pdf::ObjectId>& content) {
  std::set<pdf::ObjectId> ids = content;
  // Takes only references that resolve to a stream. An /Encoding that is a plain name or a
  // dictionary of differences therefore adds nothing, while one that points to an embedded CMap
  // does.
  auto add_ref = [&](const pdf::Object& v) {
    const pdf::ObjectId* r = v.as_ref();
    if (r == nullptr) return;
    const pdf::Object* o = doc.find(*r);
    if (o != nullptr && o->as_stream() != nullptr) ids.insert(*r);
  };
  // Holds pointers into the document, which must not change during the walk. An explicit stack is
  // used in place of recursion, so deep nesting cannot exhaust the call stack.
  std::vector<const pdf::Object*> work;
  // Every indirect object is put on the stack here, so the walk below need not follow references
  // to reach one. That also means reference cycles cannot make it loop.
  for (const auto& [id, obj] : doc.objects) {
    work.push_back(&obj);
    const pdf::Stream* st = obj.as_stream();
    if (st == nullptr) continue;
    if (st->dict.get_name("Subtype") == "Form" || st->dict.contains("PatternType") ||
        st->dict.get_name("Type") == "CMap" || st->dict.contains("CMapName")) {
      ids.insert(id);
    }
  }
  while (!work.empty()) {
    const pdf::Object* o = work.back();
    work.pop_back();
    if (const pdf::Array* a = o->as_array()) {
      for (const auto& e : *a) work.push_back(&e);
      continue;
    }
    // Stream dictionaries are walked as well as plain ones; /UseCMap, for instance, stands in the
    // dictionary of a CMap stream.
    const pdf::Dictionary* d = o->dict_or_stream_dict();
    if (d == nullptr) continue;
    for (const auto& [key, value] : *d) {
      if (key == "ToUnicode" || key == "Encoding" || key == "UseCMap") add_ref(value);
      // The glyph table may be written in place or as a reference. The reference has to be
      // resolved here, because once the table is visited as an object of its own nothing tells
      // that its values are glyph procedures.
      if (key == "CharProcs") {
        if (const pdf::Dictionary* procs = value.as_dict()) {
          for (const auto& [glyph, proc] : *procs) add_ref(proc);
        } else if (const pdf::ObjectId* r = value.as_ref()) {
          const pdf::Object* p = doc.find(*r);
          if (p != nullptr && p->as_dict() != nullptr) {
            for (const auto& [glyph, proc] : *p->as_dict()) add_ref(proc);
          }
        }
      }
      // Values are pushed even when a key above has matched, so that fonts and resources nested
      // deeper are reached.
      work.push_back(&value);
    }
  }
  return ids;
}

void mask_name_tokens(std::string& bytes) {
  // Every byte is read before any write reaches it: a name is blanked once it has been read
  // whole, and the scan goes on after it.
  size_t i = 0;
  // Counts open parentheses, since balanced ones may stand unescaped in a string: in "(a (b) /c)"
  // the "/c" is still string text and is kept. If a string never closes, the bytes after it are
  // left as they are.
  int paren = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (paren > 0) {
      // Inside a literal string: only its own parentheses and escapes matter.
      if (c == '\\') {
        // Steps over the escaped byte too, so "\)" does not close the string. A backslash at the
        // very end moves past the size, which the loop condition handles.
        i += 2;
        continue;
      }
      if (c == '(') ++paren;
      if (c == ')') --paren;
      ++i;
      continue;
    }
    if (c == '(') {
      paren = 1;
      ++i;
      continue;
    }
    if (c == '/') {
      // The name runs to the next white space or delimiter. In "/Type/Page" it stops at the second
      // slash, which then starts a name of its own; a lone "/" is blanked as one byte.
      size_t end = i + 1;
      while (end < bytes.size() && pdf::is_regular(static_cast<unsigned char>(bytes[end]))) ++end;
      fp_blank(bytes, i, end);
      i = end;
      continue;
    }
    ++i;
  }
}

// A "+" is read as a space, as in form-encoded queries, and counts as a change: "a%20b+c" gives "a
// b c", and "a+b" gives "a b". Decoding is done once, so "%2541" gives "%41" and not "A".
std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid, otherwise the "%" is copied as it stands: "100%" and
    // "%zz" pass through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
      any = true;
    } else if (text[i] == '+') {
      out.push_back(' ');
      any = true;
    } else {
      out.push_back(text[i]);
    }
  }
  // Empty means that nothing was decoded, so a caller can tell that the result would only repeat
  // the input.
  return any ? out : std::string();
}

// Gives one fixed spelling with upper-case hex digits: "A B#" becomes "/A#20B#23". An empty name
// gives just the slash.
std::string name_token(std::string_view decoded) {
  std::string out = "/";
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    // "#" needs its own test because it is a regular character that starts an escape; left bare,
    // it could be read together with the two bytes after it.
    if (c > 0x20 && c < 0x7F && c != '#' && pdf::is_regular(c)) {
      out.push_back(ch);
    } else {
      // The unsigned byte is formatted, so 0xE9 comes out as "#E9"; a plain char may be negative
      // and would not give two digits.
      out += fmt::format("#{:02X}", c);
    }
  }
  return out;
}

}  // namespace velmora::engine::forensic
