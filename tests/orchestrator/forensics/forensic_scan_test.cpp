// The forensic byte scan over saved files built in code: each place a removed value can survive
// (content, compressed streams, annotation strings in every encoding, XMP, attachments, damaged
// streams, window edges), the boundary and exemption rules, and the exact refusal texts. Where
// possible the finding is checked against qpdf's uncompressed rewrite searched byte for byte.
#include "orchestrator/forensics/forensic.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/aho_corasick.h"
#include "orchestrator/forensics/forensic_inventory.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine::forensic {
namespace {

using testkit::PdfBuilder;

// The builder's file saved the way every redacted document leaves: garbage-collected, one
// classic revision.
std::string fscan_saved(const PdfBuilder& b) {
  const std::string built = b.build();
  auto doc = pdf::load_from_memory(built, {});
  // A failed load or save is recorded as a test failure, and the helper then returns an empty
  // string, so the caller goes on with empty bytes instead of dereferencing a missing result.
  EXPECT_TRUE(doc.has_value());
  if (!doc) return {};
  auto out = pdf::gc::save_gc_bytes(*doc);
  EXPECT_TRUE(out.has_value());
  return out ? out->bytes : std::string();
}

// qpdf's rewrite of the file with every stream decompressed and no object streams.
std::string fscan_qdf(std::string_view bytes) {
  // qpdf reads from a path, so the bytes go through a temporary file. The trailing "-" in the
  // command sends the rewritten file to standard output, which comes back in run.output.
  const auto path = testkit::write_temp_file(bytes);
  const auto run =
      testkit::run_tool("qpdf --qdf --object-streams=disable '" + path.string() + "' -");
  EXPECT_FALSE(run.no_verdict());
  return run.output;
}

// Every place the oracle shows the value in: the UTF-8 text, its UTF-16BE bytes, or the hex
// spelling of either (qpdf writes binary strings as hex).
bool fscan_qdf_holds(std::string_view qdf, std::string_view utf8, std::string_view utf16 = {}) {
  // The lowered copy makes the text comparison ignore ASCII case and lets upper-case hex digits
  // match the lower-case ones produced below. The cast to unsigned char matters because
  // std::tolower on a negative char is undefined.
  std::string lower(qdf);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Two lower-case digits per byte, so "Jane" becomes 4a616e65. The value itself is not lowered
  // first, so a hex spelling has to agree in the case of its letters while plain text does not.
  auto hex = [](std::string_view b) {
    std::string h;
    for (unsigned char c : b) h += fmt::format("{:02x}", c);
    return h;
  };
  std::string u(utf8);
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find(u) != std::string::npos || lower.find(hex(utf8)) != std::string::npos) return true;
  // An empty utf16 has to be skipped: searching for an empty string succeeds at offset 0 and every
  // file would seem to hold the value. The binary form is compared with the original bytes, not
  // with the lowered copy.
  return !utf16.empty() &&
         (qdf.find(utf16) != std::string::npos || lower.find(hex(utf16)) != std::string::npos);
}

// Reduces a report to its (place, form) pairs in report order, so a test can compare the whole
// list and also catch hits it did not expect.
std::vector<std::pair<std::string, std::string>> fscan_hits(const ForensicReport& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.hits) out.emplace_back(h.place, h.form);
  return out;
}

// Does not look at which literal was hit. A test with several literals that must tell them apart
// has to walk the hits itself, as the PDFDocEncoding test does.
bool fscan_has(const ForensicReport& r, std::string_view place, std::string_view form) {
  for (const auto& h : r.hits) {
    if (h.place == place && h.form == form) return true;
  }
  return false;
}

// Puts a zero high byte before each character, which is right for ASCII input alone: "12" becomes
// 00 31 00 32. No byte order mark is added, so callers that build a PDF text string prepend FE FF
// themselves.
std::string fscan_utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The matcher against a naive scan.

std::vector<aho_corasick::Match> fscan_naive(const std::vector<std::string>& pats,
                                             std::string_view hay) {
  std::vector<aho_corasick::Match> out;
  // Folds the letters A to Z and leaves other bytes as they are, so a byte such as E9 has to match
  // exactly. The matcher under test is held to the same rule.
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  // end is exclusive and runs from 1 to the input length, so matches come out ordered by where
  // they end, the order in which a streaming matcher can first know of them.
  for (size_t end = 1; end <= hay.size(); ++end) {
    std::vector<aho_corasick::Match> here;
    for (size_t p = 0; p < pats.size(); ++p) {
      const auto& n = pats[p];
      // An empty pattern matches nothing by definition here. The length check also keeps end -
      // n.size() from wrapping below zero when the pattern is longer than the input read so far.
      if (n.empty() || n.size() > end) continue;
      bool eq = true;
      for (size_t i = 0; i < n.size() && eq; ++i) {
        eq = fold(static_cast<unsigned char>(hay[end - n.size() + i])) ==
             fold(static_cast<unsigned char>(n[i]));
      }
      // Equal patterns at different indexes each get their own match, so the matcher has to report
      // duplicates separately.
      if (eq) here.push_back({static_cast<uint32_t>(p), end - n.size(), end});
    }
    std::sort(here.begin(), here.end(),
              [](const auto& a, const auto& b) { return a.pattern < b.pattern; });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

// Several patterns can end at the same byte, and the matcher is free to report those in its own
// order. Sorting by end and then by pattern index gives the order of the naive scan; the start
// need not be a key, since pattern and end fix it.
std::vector<aho_corasick::Match> fscan_sorted(std::vector<aho_corasick::Match> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return std::tie(a.end, a.pattern) < std::tie(b.end, b.pattern);
  });
  return v;
}

// The naive scan is the reference: it tries each pattern at each end position, so it has no
// automaton state that could be wrong. The matcher is compared with it on chosen inputs and on
// random ones.
TEST(ForensicMatcher, AgreesWithANaiveScanWholeAndPieceByPiece) {
  struct Case {
    std::vector<std::string> patterns;
    std::string input;
  };
  // The cases cover patterns ending together ("she" and "he" both end at offset 4 of "ushers"),
  // overlapping runs in mixed case, a repeated and an empty pattern, empty input, and bytes that
  // are zero or above 7F. Strings with embedded zeros are given a length because a plain literal
  // would end at the first one.
  const std::vector<Case> cases = {
      {{"he", "she", "his", "hers"}, "ushers and HIS hers"},
      {{"aaa", "aa", "a"}, "aaaaAAa"},
      {{"1234", "1234", "31323334", ""}, "x1234-1234 31323334a"},
      {{"abc"}, ""},
      {{std::string("\x00J\x00o", 4), "\xE9\xFF"}, std::string("..\x00J\x00O\xE9\xFF", 8)},
  };
  for (const auto& c : cases) {
    const aho_corasick::Matcher m(c.patterns);
    std::vector<aho_corasick::Match> whole;
    m.find_all(c.input, [&](const aho_corasick::Match& x) { whole.push_back(x); });
    EXPECT_EQ(fscan_sorted(whole), fscan_naive(c.patterns, c.input)) << c.input;
    // Fed one byte at a time, the same matches with the same offsets.
    std::vector<aho_corasick::Match> pieces;
    // The cursor carries the automaton state and the running offset from one feed to the next. The
    // piece is a view of the loop variable, which is gone by the next round, so feed must not look
    // back into earlier pieces.
    aho_corasick::Cursor cursor;
    for (char ch : c.input) {
      m.feed(cursor, std::string_view(&ch, 1),
             [&](const aho_corasick::Match& x) { pieces.push_back(x); });
    }
    // Compared without sorting: splitting the input must not change the order of the matches
    // either.
    EXPECT_EQ(pieces, whole) << c.input;
  }
  // Random patterns over a small alphabet, where failure links matter most.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so a failing round number is enough to reproduce the same
  // patterns and input.
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> pats;
    // Twelve patterns of one to five characters over five symbols make duplicates, shared prefixes
    // and patterns that are suffixes of others likely.
    for (int i = 0; i < 12; ++i) {
      std::string p;
      const int len = 1 + static_cast<int>(rng() % 5);
      for (int j = 0; j < len; ++j) p.push_back("abAB1"[rng() % 5]);
      pats.push_back(p);
    }
    std::string hay;
    // The input alphabet adds x, which occurs in no pattern, so partial matches are also cut off
    // in the middle and the matcher has to start afresh.
    for (int j = 0; j < 300; ++j) hay.push_back("abAB1x"[rng() % 6]);
    const aho_corasick::Matcher m(pats);
    std::vector<aho_corasick::Match> got;
    m.find_all(hay, [&](const aho_corasick::Match& x) { got.push_back(x); });
    ASSERT_EQ(fscan_sorted(got), fscan_naive(pats, hay)) << round;
  }
}

// ---------------------------------------------------------------------------------------------
// Needles.

TEST(ForensicNeedles, FormsAndClassesPerValue) {
  // One value with the needles expected from it: the (form, boundary class) pairs in the order
  // build_needles returns them, and optionally the bytes searched for in that same order.
  struct Row {
    std::string value;
    std::vector<std::pair<std::string_view, BoundaryClass>> forms;
    std::vector<std::string> bytes;  // checked where given, in order
  };
  // The outer spaces of " 123 45 6789 " are trimmed and the inner ones kept for the raw and hex
  // forms (20 stands between 33 and 34), while the stripped form joins the digits. "1234" has no
  // space to strip, so that form is missing. An accented letter adds the PDFDocEncoding forms: é
  // is C3 A9 in UTF-8 but E9 there. The three-letter name gets the whole-word needle alone,
  // because its bytes would turn up by chance in binary data.
  const std::vector<Row> rows = {
      {"12 3", {}, {}},
      {"", {}, {}},
      {"12", {}, {}},  // a two-digit value: not searched (said on standard error)
      {" 123 45 6789 ",
       {{kFormRaw, BoundaryClass::kText},
        {kFormWsStripped, BoundaryClass::kDigits},
        {kFormHex, BoundaryClass::kHex},
        {kFormUtf16be, BoundaryClass::kUtf16Text},
        {kFormUtf16beHex, BoundaryClass::kUtf16Text}},
       {"123 45 6789", "123456789", "3132332034352036373839"}},
      {"1234",
       {{kFormRaw, BoundaryClass::kDigits},
        {kFormHex, BoundaryClass::kHex},
        {kFormUtf16be, BoundaryClass::kUtf16Digits},
        {kFormUtf16beHex, BoundaryClass::kUtf16HexDigits}},
       {"1234", "31323334", fscan_utf16("1234"), "0031003200330034"}},
      {"Jos\xC3\xA9",
       {{kFormRaw, BoundaryClass::kText},
        {kFormHex, BoundaryClass::kHex},
        {kFormUtf16be, BoundaryClass::kUtf16Text},
        {kFormUtf16beHex, BoundaryClass::kUtf16Text},
        {kFormPdfDoc, BoundaryClass::kText},
        {kFormPdfDocHex, BoundaryClass::kHex}},
       {"Jos\xC3\xA9", "4a6f73c3a9", std::string("\0J\0o\0s\0\xE9", 8), "004a006f007300e9",
        "Jos\xE9", "4a6f73e9"}},
      // A right single quote: U+2019 is 0x90 in PDFDocEncoding and 0x92 in WinAnsi.
      {"O\xE2\x80\x99Neil",
       {{kFormRaw, BoundaryClass::kText},
        {kFormHex, BoundaryClass::kHex},
        {kFormUtf16be, BoundaryClass::kUtf16Text},
        {kFormUtf16beHex, BoundaryClass::kUtf16Text},
        {kFormPdfDoc, BoundaryClass::kText},
        {kFormPdfDocHex, BoundaryClass::kHex},
        {kFormWinAnsi, BoundaryClass::kText},
        {kFormWinAnsiHex, BoundaryClass::kHex}},
       {}},
      {" Kim ", {{kFormWord, BoundaryClass::kWord}}, {"Kim"}},
  };
  for (const auto& row : rows) {
    // Digit values run under the category PERSON as well, so the expected forms and classes have
    // to follow from the value and not from its category.
    const std::vector<RedactedLiteral> lits = {{row.value, "PERSON"}};
    const auto needles = build_needles(lits);
    std::vector<std::pair<std::string_view, BoundaryClass>> got;
    for (const auto& n : needles) got.emplace_back(n.form, n.boundary);
    EXPECT_EQ(got, row.forms) << row.value;
    // A row may list fewer byte strings than forms, or none. The second bound keeps the index
    // valid when the forms check above has already failed and there are fewer needles than
    // expected.
    for (size_t i = 0; i < row.bytes.size() && i < needles.size(); ++i) {
      EXPECT_EQ(needles[i].bytes, row.bytes[i]) << row.value << " #" << i;
    }
  }
  // The notes separate values that are not searched at all from a two-letter name that is searched
  // as a word. They give the category and the length but not the value, so a log does not repeat
  // what was removed.
  const std::vector<RedactedLiteral> mixed = {{"12", "ID"}, {"J", "PERSON"}, {"Wu", "PERSON"}};
  EXPECT_EQ(unverified_notes(mixed),
            (std::vector<std::string>{
                "[ID] (2 chars): too short to search for; not verified in the saved bytes",
                "[PERSON] (1 chars): too short to search for; not verified in the saved bytes",
                "[PERSON] (2 chars): searched as a whole word in text strings, page text and "
                "metadata only"}));
}

// Drives scan_haystack_range directly, without a PDF around it, so the boundary rules, the
// structural exemption and the font rule are each seen on a few bytes.
TEST(ForensicNeedles, BoundariesAndExemptions) {
  const std::vector<RedactedLiteral> lits = {{"1234", "ID"}, {"Jane Doe", "PERSON"}};
  const NeedleSet set(build_needles(lits));
  struct Row {
    std::string hay;
    std::vector<std::pair<size_t, std::string_view>> found;  // (literal, form)
  };
  // A letter or digit next to a digit value rules it out, a dash does not. For the hex form a
  // neighbouring hex digit counts, so "a" blocks and "g" does not. In UTF-16 hex the neighbour is
  // a whole code unit: 0031 before the value reads as a digit, FEFF does not. A UTF-16 name is
  // reported even with a letter after it, unlike "Jane Does" in plain bytes.
  const std::vector<Row> rows = {
      {"x1234", {}},
      {"-1234-", {{0, kFormRaw}}},
      {"12345", {}},
      {"31323334a", {}},
      {"31323334g", {{0, kFormHex}}},
      {"Jane Does", {}},
      {"JANE DOE.", {{1, kFormRaw}}},
      {std::string("x\0J\0a\0n\0e\0 \0D\0o\0e\0s", 19), {{1, kFormUtf16be}}},
      {"<FEFF0031003200330034>", {{0, kFormUtf16beHex}}},
      {"<00310031003200330034>", {}},
  };
  for (const auto& row : rows) {
    FoundSet found;
    // The range given is the whole haystack and the span list is empty, so only the boundary rule
    // can suppress a match here.
    scan_haystack_range(set, row.hay, kPlaceRaw, false, found, {}, 0, row.hay.size());
    std::vector<std::pair<size_t, std::string_view>> got;
    // A found entry holds the literal's index, the form and the place, but no offset.
    for (const auto& [lit, form, place] : found) got.emplace_back(lit, form);
    EXPECT_EQ(got, row.found) << row.hay;
  }
  // A digit match inside a structural span is exempt; one byte outside it is not.
  const std::string hay = "obj 1234 endobj";
  // The digits occupy bytes 4 to 8, end exclusive. The span {4, 8} covers them in full and exempts
  // the match, with an unrelated span in front of it; {4, 7} leaves the last digit outside, and
  // partial cover is not enough.
  const std::vector<std::pair<size_t, size_t>> covering = {{0, 2}, {4, 8}};
  const std::vector<std::pair<size_t, size_t>> short_span = {{4, 7}};
  FoundSet a, b;
  scan_haystack_range(set, hay, kPlaceRaw, false, a, covering, 0, hay.size());
  scan_haystack_range(set, hay, kPlaceRaw, false, b, short_span, 0, hay.size());
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), 1u);
  // Font programs keep only digit and hex needles.
  FoundSet font;
  // The name is spelled out in the data and would match as raw text. The font flag drops it, and
  // literal 0, the digit value, is the one entry left.
  const std::string prog = "OTTO Jane Doe 1234";
  scan_haystack_range(set, prog, kPlaceInflated, true, font, {}, 0, prog.size());
  ASSERT_EQ(font.size(), 1u);
  EXPECT_EQ(std::get<0>(*font.begin()), 0u);
}

// ---------------------------------------------------------------------------------------------
// Windows of the windowed inflation.

TEST(ForensicScan, MatchAcrossAnEightMebibyteWindowEdgeIsFoundOnceWithItsNeighbours) {
  // Inflated data is searched window by window, so a value and the bytes beside it can fall into
  // different windows. These cases check that matching state and neighbours carry over the edge
  // and that the outcome does not depend on the window size.
  const std::vector<RedactedLiteral> lits = {{"123456789", "US_SSN"}};
  const NeedleSet set(build_needles(lits));
  // The real window size once, across its first edge.
  {
    std::string plain(kWindowBytes + 4096, ' ');
    // Four digits lie in the first window and five in the second, so neither window holds the
    // value by itself.
    plain.replace(kWindowBytes - 4, 9, "123456789");
    const std::string z = pdf::flate_encode(plain, 1);
    FoundSet found;
    const WindowRun run =
        inflate_windows(set, z, pdf::InflateMode::kZlib, found, kWindowBytes, kScanBudget);
    // The total equals the plain size: the stream was read to its end and no byte was counted
    // twice at the window edge.
    EXPECT_EQ(run.total, plain.size());
    EXPECT_FALSE(run.budget_reached);
    EXPECT_EQ(found.size(), 1u);
  }
  // Small windows put the value and its neighbour bytes on every side of an edge.
  constexpr size_t kWindow = 1000;
  struct Row {
    size_t at;        // where the value starts in the inflated data
    std::string pre;  // the byte before it
    bool hit;
  };
  // With 1000-byte windows, a value at 996 is split 4 and 5, one at 991 ends at the edge so that
  // its right neighbour comes with the next window, and one at 2999 leaves a single digit in the
  // third window. For the value at 1000 the deciding byte is 999, which belongs to the window
  // already finished.
  const std::vector<Row> rows = {
      {kWindow - 4, "-", true},  // straddles the first edge
      {kWindow, "-", true},      // starts right at the edge
      {kWindow, "x", false},     // its letter neighbour lies in the window before
      {kWindow - 9, "-", true},  // ends right at the edge
      {3 * kWindow - 1, "-", true},
  };
  for (const auto& row : rows) {
    std::string plain(5 * kWindow, ' ');
    // The byte at at - 1 is overwritten, so a row's position must be at least 1. The byte after
    // the value stays a space, which leaves the left neighbour to decide the row.
    plain.replace(row.at - 1, 1, row.pre);
    plain.replace(row.at, 9, "123456789");
    const std::string z = pdf::flate_encode(plain);
    // Windows of 1 and 7 bytes are shorter than the nine-byte value, so a match has to be carried
    // through several windows and not merely over one edge.
    for (size_t window : {size_t{1}, size_t{7}, kWindow}) {
      FoundSet found;
      (void)inflate_windows(set, z, pdf::InflateMode::kZlib, found, window, kScanBudget);
      EXPECT_EQ(found.size(), row.hit ? 1u : 0u) << row.at << row.pre << " window " << window;
    }
  }
  // A letter right after the value, in the next window, also rules the match out.
  {
    std::string plain(5 * kWindow, ' ');
    // The value fills bytes 991 to 999 and the x is byte 1000, the first of the second window. A
    // match at the end of a window therefore has to wait for the next byte before it is accepted.
    plain.replace(kWindow - 9, 10, "123456789x");
    FoundSet found;
    (void)inflate_windows(set, pdf::flate_encode(plain), pdf::InflateMode::kZlib, found, kWindow,
                          kScanBudget);
    EXPECT_TRUE(found.empty());
  }
  std::string plain(5000, '.');
  plain.replace(2999, 9, "123456789");
  const std::string z = pdf::flate_encode(plain);
  FoundSet found;
  // The value starts at 2999, beyond the 2000-byte budget, so the run stops after two windows
  // without reaching it. An empty result with budget_reached set says nothing about the rest of
  // the stream, which is why callers need the flag.
  const WindowRun held = inflate_windows(set, z, pdf::InflateMode::kZlib, found, 1000, 2000);
  EXPECT_TRUE(held.budget_reached);
  EXPECT_EQ(held.total, 2000u);
  EXPECT_TRUE(found.empty());
}

// ---------------------------------------------------------------------------------------------
// Saved files.

TEST(ForensicScan, ValueInContentStreamsRawAndCompressed) {
  // The same page text is saved unfiltered, compressed beside a plain copy, compressed alone, and
  // not at all, so that the raw and the inflated place are each shown to report independently.
  const std::vector<RedactedLiteral> lits = {{"Jane Quimby", "PERSON"}};
  // Unfiltered content: the raw file holds it.
  PdfBuilder plain;
  plain.font("F1").content("BT /F1 12 Tf 72 720 Td (Jane Quimby) Tj ET");
  const std::string a = fscan_saved(plain);
  const ForensicReport ra = scan_output_bytes(a, lits);
  EXPECT_TRUE(fscan_has(ra, kPlaceRaw, kFormRaw));
  // The stream has no filter, so its text must not be reported a second time as inflated data.
  EXPECT_FALSE(fscan_has(ra, kPlaceInflated, kFormRaw));
  EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(a), "Jane Quimby"));
  // Flate content plus an /Info copy: a raw and an inflated hit.
  PdfBuilder flate;
  flate.font("F1").content("BT /F1 12 Tf 72 720 Td (Jane Quimby) Tj ET", true);
  // The content is compressed here, so the raw hit asserted below comes from this /Info string and
  // the inflated hit from the page.
  flate.info("Author", "Jane Quimby");
  const std::string b = fscan_saved(flate);
  const ForensicReport rb = scan_output_bytes(b, lits);
  EXPECT_TRUE(fscan_has(rb, kPlaceRaw, kFormRaw));
  EXPECT_TRUE(fscan_has(rb, kPlaceInflated, kFormRaw));
  EXPECT_GE(rb.inflated_streams, 1u);
  EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(b), "Jane Quimby"));
  // Compressed content alone: nothing in the raw bytes, found inflated.
  PdfBuilder only;
  only.font("F1").content("BT /F1 12 Tf 72 720 Td (Jane Quimby) Tj ET", true);
  const std::string c = fscan_saved(only);
  // Checks the premise first: with the surname absent from the raw bytes, the hit below can only
  // come from inflating the stream.
  EXPECT_EQ(c.find("Quimby"), std::string::npos);
  const ForensicReport rc = scan_output_bytes(c, lits);
  EXPECT_FALSE(fscan_has(rc, kPlaceRaw, kFormRaw));
  EXPECT_TRUE(fscan_has(rc, kPlaceInflated, kFormRaw));
  // A clean file gives a clean report and passes the assertion.
  PdfBuilder clean;
  clean.font("F1").content("BT /F1 12 Tf 72 720 Td (nothing here) Tj ET", true);
  const std::string d = fscan_saved(clean);
  EXPECT_TRUE(scan_output_bytes(d, lits).hits.empty());
  EXPECT_TRUE(assert_output_bytes_clean(d, lits).has_value());
  EXPECT_FALSE(fscan_qdf_holds(fscan_qdf(d), "Jane Quimby"));
}

// The same value is stored as a literal string and as a hex string, each in plain bytes and in
// UTF-16, and each spelling must be reported under its own form.
TEST(ForensicScan, AnnotationContentsInEveryStringEncoding) {
  const std::string value = "Quentin Marsh";
  const std::vector<RedactedLiteral> lits = {{value, "PERSON"}};
  struct Row {
    pdf::Object contents;
    std::string_view form;
  };
  // FE FF marks a PDF text string as UTF-16BE. The needles carry no such mark, so the value has to
  // be found right behind it.
  const std::string utf16 = std::string("\xFE\xFF", 2) + fscan_utf16(value);
  const std::vector<Row> rows = {
      {testkit::literal(value), kFormRaw},
      {testkit::literal(utf16), kFormUtf16be},
      {testkit::hex_literal(utf16), kFormUtf16beHex},
      {testkit::hex_literal(value), kFormHex},
  };
  for (const auto& row : rows) {
    PdfBuilder b;
    b.font("F1").content("BT /F1 12 Tf 72 720 Td (x) Tj ET");
    b.annotation("Text", {10, 10, 50, 50});
    pdf::Array* annots = b.page_dict().get("Annots")->as_array();
    ASSERT_NE(annots, nullptr);
    // The entry in /Annots is an indirect reference. The dictionary to change is the one stored
    // under that id in the document's object table, not the array element.
    const pdf::ObjectId annot = *annots->back().as_ref();
    b.document().objects[annot].as_dict()->set("Contents", row.contents);
    const std::string saved = fscan_saved(b);
    const ForensicReport r = scan_output_bytes(saved, lits);
    EXPECT_TRUE(fscan_has(r, kPlaceRaw, row.form)) << row.form;
    // The oracle is given both encodings because the spelling in its rewrite depends on the
    // string's bytes: text stays readable, binary strings come out as hex.
    EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(saved), value, fscan_utf16(value))) << row.form;
    EXPECT_FALSE(assert_output_bytes_clean(saved, lits).has_value());
  }
}

TEST(ForensicScan, PdfDocEncodedAndUtf16HexInfoValuesAreFound) {
  // /Author as a hex string holding UTF-16, and /Title in PDFDocEncoding (é = E9): neither is
  // the value's UTF-8 bytes.
  const std::vector<RedactedLiteral> lits = {{"Jos\xC3\xA9 Alvarez", "PERSON"},
                                             {"Renata Kov\xC3\xA1\xC4\x8D", "PERSON"}};
  PdfBuilder b;
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (x) Tj ET");
  b.info("Title", "Jos\xE9 Alvarez");
  const std::string built = b.build();
  auto doc = pdf::load_from_memory(built, {});
  ASSERT_TRUE(doc.has_value());
  // č has no single-byte code: the UTF-16 form is its only text-string spelling.
  const std::string author =
      std::string("\xFE\xFF", 2) + std::string("\0R\0e\0n\0a\0t\0a\0 \0K\0o\0v\0\xE1\x01\x0D", 24);
  // /Info is reached through the trailer as an indirect reference, and the new /Author is set on
  // the object it names, so the save writes it like any other entry.
  const pdf::ObjectId info_id = *doc->trailer.get("Info")->as_ref();
  doc->objects[info_id].as_dict()->set("Author", testkit::hex_literal(author));
  auto saved = pdf::gc::save_gc_bytes(*doc);
  ASSERT_TRUE(saved.has_value());
  // Makes sure the E9 byte came through the save unchanged. Without it the PDFDocEncoding check
  // below would be testing some other spelling.
  ASSERT_NE(saved->bytes.find("Jos\xE9"), std::string::npos);
  const ForensicReport r = scan_output_bytes(saved->bytes, lits);
  // fscan_has does not tell literals apart, so the first three bytes of each value go into the
  // tuple. "Jos" and "Ren" end before any accented letter, so the cut does not split a UTF-8
  // sequence.
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& h : r.hits)
    got.emplace_back(h.category + "/" + h.literal.substr(0, 3), h.place, h.form);
  EXPECT_TRUE(std::find(got.begin(), got.end(),
                        std::make_tuple(std::string("PERSON/Jos"), std::string(kPlaceRaw),
                                        std::string(kFormPdfDoc))) != got.end());
  EXPECT_TRUE(std::find(got.begin(), got.end(),
                        std::make_tuple(std::string("PERSON/Ren"), std::string(kPlaceRaw),
                                        std::string(kFormUtf16beHex))) != got.end());
  EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(saved->bytes), "Jos\xE9"));
}

TEST(ForensicScan, XmpAndEmbeddedFileCopies) {
  const std::vector<RedactedLiteral> lits = {{"Ottoline Brandt", "PERSON"}};
  // XMP, compressed in the input (the save stores it decoded).
  PdfBuilder x;
  x.font("F1").content("BT /F1 12 Tf 72 720 Td (x) Tj ET");
  // The dictionary declares FlateDecode, so the stream data below has to be real flate output for
  // the load and save to decode it.
  pdf::Dictionary md = testkit::dict_of({{"Type", testkit::name("Metadata")},
                                         {"Subtype", testkit::name("XML")},
                                         {"Filter", testkit::name("FlateDecode")}});
  const pdf::ObjectId xmp = x.add_object(pdf::Object(pdf::Stream{
      md, pdf::flate_encode("<x:xmpmeta><dc:creator>Ottoline Brandt</dc:creator></x:xmpmeta>")}));
  x.catalog().set("Metadata", pdf::Object(xmp));
  const std::string sx = fscan_saved(x);
  const ForensicReport rx = scan_output_bytes(sx, lits);
  // Any hit is enough here; the place is left open because it depends on how the save stores the
  // metadata stream.
  EXPECT_FALSE(rx.hits.empty());
  EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(sx), "Ottoline Brandt"));

  // An attachment, compressed; text that happens to begin like a font program ("true", "OTTO")
  // is still text in an attachment.
  for (const std::string_view memo : {"memo: call Ottoline Brandt at noon\n",
                                      "true,Ottoline Brandt,2024\n", "OTTO Ottoline Brandt\n"}) {
    PdfBuilder e;
    e.font("F1").content("BT /F1 12 Tf 72 720 Td (x) Tj ET");
    pdf::Dictionary ef = testkit::dict_of(
        {{"Type", testkit::name("EmbeddedFile")}, {"Filter", testkit::name("FlateDecode")}});
    const pdf::ObjectId file =
        e.add_object(pdf::Object(pdf::Stream{ef, pdf::flate_encode(std::string(memo))}));
    // The file specification links the catalog's name tree to the embedded stream through /EF /F.
    const pdf::ObjectId spec = e.add_object(pdf::Object(
        testkit::dict_of({{"Type", testkit::name("Filespec")},
                          {"F", testkit::literal("memo.txt")},
                          {"EF", pdf::Object(testkit::dict_of({{"F", pdf::Object(file)}}))}})));
    // A name tree's /Names array alternates keys and values, so the key "memo.txt" must come
    // directly before the reference it names.
    pdf::Array names;
    names.push_back(testkit::literal("memo.txt"));
    names.push_back(pdf::Object(spec));
    // The save is garbage-collected, so the attachment has to be reachable from the catalog or it
    // would be dropped before the scan sees it.
    e.catalog().set(
        "Names",
        pdf::Object(testkit::dict_of(
            {{"EmbeddedFiles", pdf::Object(testkit::dict_of({{"Names", pdf::Object(names)}}))}})));
    const std::string se = fscan_saved(e);
    EXPECT_EQ(se.find("Ottoline"), std::string::npos) << memo;
    const ForensicReport re = scan_output_bytes(se, lits);
    // If the opening bytes alone marked the data as a font program, the name needle would be
    // dropped, as the font case of the boundary test shows, and this hit would be lost.
    EXPECT_TRUE(fscan_has(re, kPlaceInflated, kFormRaw)) << memo;
    EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(se), "Ottoline Brandt")) << memo;
  }
}

// A page whose content stream is zlib data that goes bad after 1 KiB of output: one stored block
// holding the first KiB, then a block of the reserved type, then the rest compressed (so no copy
// of it shows in the raw bytes either).
std::string fscan_broken_stream_file(std::string_view head_value, std::string_view tail_value) {
  // The value comes first and is padded with PDF comment lines of random numbers. Cutting to 1024
  // bytes therefore shortens a comment and not the value, and the length matches the one written
  // into the block header below.
  std::string head = "BT /F1 12 Tf 72 720 Td (" + std::string(head_value) + ") Tj ET\n";
  std::mt19937 rng(3);
  while (head.size() < 1024) head += "% " + std::to_string(rng()) + "\n";
  head.resize(1024);
  // The two-byte zlib header. It must be valid (0x7801 is a multiple of 31), or inflation would
  // fail before giving any output.
  std::string z = "\x78\x01";
  // The first byte is the block header, then come LEN as 00 04, little-endian for 0x0400, and its
  // complement 0xFBFF as FF FB. The explicit length 5 keeps the leading zero bytes in the string.
  z += std::string("\x00\x00\x04\xFF\xFB", 5);  // stored, not final, LEN 1024, NLEN
  z += head;
  // The bits are 111, lowest first: one for the final flag and two for type 3. A stored block ends
  // on a byte boundary, so this byte is read as the next block header.
  z += "\x07";  // final block of the reserved type 3: "invalid block type"
  z += pdf::flate_encode("\nBT (" + std::string(tail_value) + ") Tj ET\n");
  PdfBuilder b;
  b.font("F1");
  pdf::Dictionary d = testkit::dict_of({{"Filter", testkit::name("FlateDecode")}});
  const pdf::ObjectId content = b.add_object(pdf::Object(pdf::Stream{d, z}));
  b.page_dict().set("Contents", pdf::Object(content));
  // Returned as built, without the load and save of fscan_saved, so the damaged stream reaches the
  // scan exactly as written.
  return b.build();
}

TEST(ForensicScan, BrokenZlibIsSearchedAsFarAsItGoesAndReported) {
  const std::vector<RedactedLiteral> lits = {{"Head Value", "PERSON"}, {"Tail Value", "PERSON"}};
  const std::string found = fscan_broken_stream_file("Head Value", "nothing");
  const ForensicReport r = scan_output_bytes(found, lits);
  // The stored block leaves the value readable in the raw bytes too, so the check names the
  // inflated place: output produced before the error must have been searched.
  EXPECT_TRUE(fscan_has(r, kPlaceInflated, kFormRaw));
  // A hit in the readable part does not hide the damage; the stream is still listed as
  // undecodable.
  ASSERT_EQ(r.undecodable.size(), 1u);
  // The object number stands in front of this text and depends on the builder, so the ending is
  // compared and not the whole entry.
  EXPECT_TRUE(r.undecodable[0].ends_with(
      " R class=content-or-other [FlateDecode]: FlateDecode: flate: invalid block type"))
      << r.undecodable[0];
  auto refused = assert_output_bytes_clean(found, lits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kForensicResidue);  // hits come first

  const std::string lost = fscan_broken_stream_file("nothing", "Tail Value");
  const ForensicReport r2 = scan_output_bytes(lost, lits);
  // No hit is not the same as clean: the value sits behind the damage where the scan cannot reach
  // it, so the file has to be refused for the unreadable stream.
  EXPECT_TRUE(r2.hits.empty());
  auto refused2 = assert_output_bytes_clean(lost, lits);
  ASSERT_FALSE(refused2.has_value());
  EXPECT_TRUE(refused2.error().message().starts_with(
      "FORENSIC_UNREADABLE_STREAM: 1 stream(s) of the saved output have a filter chain"))
      << refused2.error().message();
}

// Very short names are matched as whole words in the text that strings spell, not as byte
// sequences. The test covers page text, a document information string and a stream that is not
// text.
TEST(ForensicScan, ShortSurnamesAreSearchedAsWordsInText) {
  const std::vector<RedactedLiteral> lits = {{"Kim", "PERSON"}, {"Li", "PERSON"}};
  struct Row {
    std::string content;
    std::vector<size_t> found;  // literal indexes with a hit
  };
  // In a TJ array the small adjustment 20 keeps (K) and (im) in one word, while -300 opens a gap
  // wide enough to separate (Li). "Kimberly Lin" begins with both names but has neither as a word,
  // and 4B696D is "Kim" in hex.
  const std::vector<Row> rows = {
      {"BT /F1 12 Tf 72 720 Td (Dr. Kim) Tj ET", {0}},
      {"BT /F1 12 Tf 72 720 Td [(K) 20 (im) -300 (Li)] TJ ET", {0, 1}},
      {"BT /F1 12 Tf 72 720 Td (Kimberly Lin) Tj ET", {}},
      {"BT /F1 12 Tf 72 720 Td <4B696D> Tj ET", {0}},
  };
  for (const auto& row : rows) {
    PdfBuilder b;
    b.font("F1").content(row.content, true);
    const ForensicReport r = scan_output_bytes(fscan_saved(b), lits);
    std::vector<size_t> got;
    for (const auto& h : r.hits) {
      got.push_back(h.literal == "Kim" ? 0 : 1);
      EXPECT_EQ(h.form, kFormWord);
    }
    // std::unique removes adjacent repeats only, so this comparison relies on the report listing
    // the hits of one literal together and the literals in order.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, row.found) << row.content;
  }
  // String objects are text too: a two-letter surname as the document's author, in UTF-16.
  PdfBuilder info;
  info.font("F1").content("BT (x) Tj ET");
  info.info("Title", "Notes");
  const std::string built = info.build();
  auto doc = pdf::load_from_memory(built, {});
  ASSERT_TRUE(doc.has_value());
  const pdf::ObjectId info_id = *doc->trailer.get("Info")->as_ref();
  doc->objects[info_id].as_dict()->set(
      "Author", testkit::literal(std::string("\xFE\xFF", 2) + fscan_utf16("Mr Li")));
  auto saved = pdf::gc::save_gc_bytes(*doc);
  ASSERT_TRUE(saved.has_value());
  // The string sits outside any stream, so the place is raw, and although it is stored in UTF-16
  // the form is word: the match is made on its decoded text.
  EXPECT_EQ(fscan_hits(scan_output_bytes(saved->bytes, lits)),
            (std::vector<std::pair<std::string, std::string>>{{"raw", "word"}}));
  // Only where text lives: the bytes "Kim" in an image stream are no hit.
  PdfBuilder img;
  img.font("F1").content("BT (x) Tj ET");
  // "Kim" is followed by a space here and would pass as a whole word, so the stream being an image
  // is what has to keep it out.
  img.image("Im1", 3, 1, "Kim !!!!!", "");
  EXPECT_TRUE(scan_output_bytes(fscan_saved(img), lits).hits.empty());
}

TEST(ForensicScan, AmbiguousParametersAreSearchedBothWays) {
  // /Filter [/FlateDecode] with one /DecodeParms dictionary: readers disagree whether the TIFF
  // predictor applies. The data is predicted, so only the reading that applies it shows the text.
  const std::string text = "BT (Winifred Oyelaran) Tj ET";
  std::string predicted = text;
  // The TIFF predictor stores each byte as its difference from the one to its left, modulo 256:
  // after "B" (42), "T" (54) is stored as 12. The loop runs down to index 1, and the first byte
  // stays as it is because it has no left neighbour.
  for (size_t i = predicted.size(); i-- > 1;) {
    predicted[i] = static_cast<char>(static_cast<unsigned char>(text[i]) -
                                     static_cast<unsigned char>(text[i - 1]));
  }
  PdfBuilder b;
  b.font("F1").content("BT (x) Tj ET");
  pdf::Array filters;
  filters.push_back(testkit::name("FlateDecode"));
  // /Columns is the full text length, so the whole text is one predictor row. With a smaller value
  // the differences would restart at every row and undoing them would not give the text back.
  pdf::Dictionary d = testkit::dict_of(
      {{"Filter", pdf::Object(filters)},
       {"DecodeParms",
        pdf::Object(testkit::dict_of({{"Predictor", pdf::Object(2)},
                                      {"Columns", pdf::Object(static_cast<int>(text.size()))}}))}});
  const pdf::ObjectId id = b.add_object(pdf::Object(pdf::Stream{d, pdf::flate_encode(predicted)}));
  // The catalog entry keeps the stream alive through the garbage-collecting save; the scan has to
  // search it although no page draws it.
  b.catalog().set("PieceInfo", pdf::Object(id));
  const std::string saved = fscan_saved(b);
  const std::vector<RedactedLiteral> lits = {{"Winifred Oyelaran", "PERSON"}};
  EXPECT_TRUE(fscan_has(scan_output_bytes(saved, lits), kPlaceInflated, kFormRaw));
}

TEST(ForensicScan, PngRowsWithAnUnknownFilterTypeAreSearchedAsViewersShowThem) {
  // /Columns 1 over rows written for another width: every row is a tag byte and one sample, and
  // the tags are sample bytes above 4. Readers take such a row as unfiltered, so the data spells
  // the value; the stored inflate interleaves a tag with every letter.
  const std::string value = "Quillfeather";
  std::string rows;
  // Each letter becomes a two-byte row, EE and then the letter, so "Qu" is stored as EE 51 EE 75.
  // EE is above 4, the highest PNG filter type.
  for (char c : value) {
    rows.push_back('\xEE');
    rows.push_back(c);
  }
  auto saved_with = [&](bool image) {
    PdfBuilder b;
    b.font("F1").content("BT (x) Tj ET");
    pdf::Array filters;
    filters.push_back(testkit::name("FlateDecode"));
    pdf::Array parms;
    // The parameters are an array beside a filter array, so there is no doubt that they apply,
    // unlike in the test before. One 8-bit colour in one column gives rows of a tag and one byte.
    parms.push_back(pdf::Object(testkit::dict_of({{"Predictor", pdf::Object(15)},
                                                  {"Colors", pdf::Object(1)},
                                                  {"BitsPerComponent", pdf::Object(8)},
                                                  {"Columns", pdf::Object(1)}})));
    pdf::Dictionary d = testkit::dict_of(
        {{"Filter", pdf::Object(filters)}, {"DecodeParms", pdf::Object(parms)}});
    if (image) {
      d.set("Type", testkit::name("XObject"));
      d.set("Subtype", testkit::name("Image"));
      // Undoing the rows leaves one byte per letter, so a grey image of 12 by 1 samples fits the
      // data exactly and differs from the first file only in what the stream is declared to be.
      d.set("Width", pdf::Object(static_cast<int>(value.size())));
      d.set("Height", pdf::Object(1));
      d.set("ColorSpace", testkit::name("DeviceGray"));
      d.set("BitsPerComponent", pdf::Object(8));
    }
    const pdf::ObjectId id = b.add_object(pdf::Object(pdf::Stream{d, pdf::flate_encode(rows)}));
    b.catalog().set("PieceInfo", pdf::Object(id));
    return fscan_saved(b);
  };
  const std::vector<RedactedLiteral> lits = {{value, "PERSON"}};
  const std::string saved = saved_with(false);
  const ForensicReport report = scan_output_bytes(saved, lits);
  EXPECT_TRUE(fscan_has(report, kPlaceInflated, kFormRaw));
  // An unknown row tag must not count as a decoding failure either, or such a file would be
  // refused even without a removed value in it.
  EXPECT_TRUE(report.undecodable.empty());
  if (testkit::kOracles) {
    EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(saved), value));
  }
  // The same bytes as the samples of an image are pixels, not text.
  EXPECT_TRUE(scan_output_bytes(saved_with(true), lits).hits.empty());
}

TEST(ForensicScan, DigitBoundariesInPageContent) {
  // The boundary rule checked on direct haystacks above, now through a whole saved file. The exact
  // list for the second page also shows that the digits are reported once and nowhere else in the
  // file.
  const std::vector<RedactedLiteral> lits = {{"1234", "ID"}};
  PdfBuilder letter;
  letter.font("F1").content("BT /F1 12 Tf 72 720 Td (x1234) Tj ET");
  EXPECT_TRUE(scan_output_bytes(fscan_saved(letter), lits).hits.empty());
  PdfBuilder dashes;
  dashes.font("F1").content("BT /F1 12 Tf 72 720 Td (-1234-) Tj ET");
  EXPECT_EQ(fscan_hits(scan_output_bytes(fscan_saved(dashes), lits)),
            (std::vector<std::pair<std::string, std::string>>{{"raw", "raw"}}));
}

TEST(ForensicScan, NoUsableLiteralMeansNothingToDo) {
  const std::vector<RedactedLiteral> lits = {{"12 3", "ID"}, {"", "ID"}};
  // Neither value yields a needle, so even bytes that are no PDF give no parse error. With a
  // usable literal, unparseable input is refused, as a later test shows.
  const ForensicReport r = scan_output_bytes("not a pdf at all", lits);
  EXPECT_TRUE(r.hits.empty());
  EXPECT_FALSE(r.parse_error.has_value());
  EXPECT_TRUE(assert_output_bytes_clean("not a pdf at all", lits).has_value());
}

// ---------------------------------------------------------------------------------------------
// The refusal texts, word for word.

TEST(ForensicScan, RefusalMessages) {
  // The value has 12 characters including its quotes, which is the count the messages give. Two
  // hits of the same value in different places are both listed but count as one removed literal.
  const ForensicHit hit{"Jane \"Q\" Doe", "PERSON", "raw", "raw"};
  const ForensicHit hit2{"Jane \"Q\" Doe", "PERSON", "inflated", "utf16be"};
  struct Row {
    ForensicReport report;
    std::string message;  // empty: accepted
  };
  std::vector<Row> rows;
  rows.push_back({ForensicReport{}, ""});
  {
    ForensicReport r;
    r.hits = {hit, hit2};
    r.inflated_streams = 3;
    rows.push_back({r,
                    "FORENSIC_RESIDUE: 1 removed literal(s) byte-recoverable from the saved output "
                    "(3 stream(s) inflated) \u2014 refusing to emit a forensically leaking file: "
                    "[PERSON] (12 chars; raw/raw; set REDACT_NER_DEBUG=1 for the literal), "
                    "[PERSON] (12 chars; inflated/utf16be; set REDACT_NER_DEBUG=1 for the "
                    "literal). " +
                        std::string(kForensicResidueHint)});
  }
  {
    ForensicReport r;
    r.hits = {hit};
    // A failed structure proof is no refusal of its own here; it is added to the residue message
    // to explain that no number was exempted. The parse error and the undecodable stream are set
    // as well to show that hits take precedence over both.
    r.structure_error =
        "re-serialization differs from the saved bytes (10 vs 11 bytes, first "
        "difference at 10)";
    r.parse_error = "ignored when there are hits";
    r.undecodable = {"ignored too"};
    rows.push_back(
        {r,
         "FORENSIC_RESIDUE: 1 removed literal(s) byte-recoverable from the saved output (0 "
         "stream(s) inflated) \u2014 refusing to emit a forensically leaking file: "
         "FORENSIC_UNVERIFIABLE (structural spans not proven: re-serialization differs from the "
         "saved bytes (10 vs 11 bytes, first difference at 10); no structural exemption applied): "
         "[PERSON] (12 chars; raw/raw; set REDACT_NER_DEBUG=1 for the literal). " +
             std::string(kForensicResidueHint)});
  }
  {
    // Without hits the parse error decides, and the undecodable stream is left out of the message.
    ForensicReport r;
    r.parse_error = "no startxref";
    r.undecodable = {"ignored"};
    rows.push_back({r,
                    "FORENSIC_UNPARSEABLE: the saved output does not parse with the writer's own "
                    "parser (no startxref); refusing to emit a file the residue scan cannot vouch "
                    "for"});
  }
  {
    ForensicReport r;
    // Unreadable streams decide the refusal when there are neither hits nor a parse error. Their
    // entries are joined with semicolons in the order given.
    r.undecodable = {"4 0 R class=content-or-other [FlateDecode]: FlateDecode: bad",
                     "5 0 R class=metadata [FlateDecode]: inflated past the 2147483648-byte scan "
                     "budget"};
    rows.push_back({r,
                    "FORENSIC_UNREADABLE_STREAM: 2 stream(s) of the saved output have a filter "
                    "chain the residue scan cannot decode (4 0 R class=content-or-other "
                    "[FlateDecode]: FlateDecode: bad; 5 0 R class=metadata [FlateDecode]: "
                    "inflated past the 2147483648-byte scan budget); refusing to emit a file the "
                    "scan cannot see into"});
  }
  for (const auto& row : rows) {
    testing::internal::CaptureStderr();
    auto result = refusal_for(row.report);
    // The capture is closed before any assertion can leave the test, because GoogleTest allows one
    // standard error capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.message.empty()) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.message);
    // Undecodable streams are written to standard error even where the refusal message leaves them
    // out, so the rows with hits or a parse error are checked here too.
    for (const auto& u : row.report.undecodable) {
      EXPECT_NE(err.find("[forensic] stream not decodable (raw bytes and any inflatable prefix "
                         "scanned): " +
                         u + "\n"),
                std::string::npos);
    }
  }
  // Values the needles leave unsearched are said on standard error, without failing the check.
  {
    ForensicReport r;
    r.unverified = unverified_notes(std::vector<RedactedLiteral>{{"J", "PERSON"}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(refusal_for(r).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[forensic] [PERSON] (1 chars): too short to search for; not verified in the saved "
              "bytes\n");
  }
  // The residue kind carries the counts.
  ForensicReport r;
  // Two different values give a literal count of 2, whereas the two hits of one value above gave
  // 1.
  r.hits = {hit, ForensicHit{"4321", "ID", "raw", "raw"}};
  r.inflated_streams = 2;
  auto result = refusal_for(r);
  ASSERT_FALSE(result.has_value());
  const auto* residue = result.error().get_if<EngineError::ForensicResidue>();
  ASSERT_NE(residue, nullptr);
  EXPECT_EQ(residue->literals, 2u);
  EXPECT_EQ(residue->inflated_streams, 2u);
  // With the debug switch the literal is printed, quoted.
  setenv("REDACT_NER_DEBUG", "1", 1);
  // The report is filled by position, so a change in the order of its fields would change what
  // this line builds.
  auto debug = refusal_for(ForensicReport{{hit}, {}, {}, {}, 0, {}});
  // The variable belongs to the whole process. It is cleared before the assertion below can end
  // the test, since later messages are expected with the value withheld.
  unsetenv("REDACT_NER_DEBUG");
  ASSERT_FALSE(debug.has_value());
  EXPECT_TRUE(debug.error().message().ends_with(": \"Jane \\\"Q\\\" Doe\" [PERSON] (raw/raw). " +
                                               std::string(kForensicResidueHint)))
      << debug.error().message();
}

TEST(ForensicScan, UnparseableBytesWithoutAHitAreRefusedAsSuch) {
  const std::vector<RedactedLiteral> lits = {{"Jane Quimby", "PERSON"}};
  // There is a header and an object but no cross-reference section, so the parser has nothing to
  // start from.
  const std::string junk = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";
  const ForensicReport r = scan_output_bytes(junk, lits);
  ASSERT_TRUE(r.parse_error.has_value());
  auto refused = assert_output_bytes_clean(junk, lits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with(
      "FORENSIC_UNPARSEABLE: the saved output does not parse with the writer's own parser ("));
  // A hit still wins over the parse failure, and the body walk searches unparseable files too.
  const std::string z = pdf::flate_encode("BT (Jane Quimby) Tj ET");
  // The object's dictionary gives neither /Length nor /Filter, so the scan has to find the data by
  // the stream keywords and try to inflate it without being told that it is compressed.
  const std::string leaking = junk + "2 0 obj << >> stream\n" + z + "\nendstream endobj\n";
  const ForensicReport r2 = scan_output_bytes(leaking, lits);
  EXPECT_TRUE(fscan_has(r2, kPlaceInflated, kFormRaw));
  auto refused2 = assert_output_bytes_clean(leaking, lits);
  ASSERT_FALSE(refused2.has_value());
  EXPECT_EQ(refused2.error().kind(), ErrorKind::kForensicResidue);
}

}  // namespace
}  // namespace velmora::engine::forensic

namespace velmora::engine::forensic {
namespace {

TEST(ForensicScan, DigitValueEqualToAStreamLengthIsExemptOnlyWhenProven) {
  // A content stream of exactly 1234 bytes: its /Length reads 1234, a structural number.
  std::string ops = "BT /F1 12 Tf 72 720 Td (x) Tj ET\n";
  // The opening line is 33 bytes, so 1200 spaces and the final newline bring the content to
  // exactly 1234.
  ops.append(1234 - ops.size() - 1, ' ');
  ops.push_back('\n');
  PdfBuilder b;
  b.font("F1").content(ops);
  const std::string saved = fscan_saved(b);
  // Confirms that the save kept the length as a direct number. Without these digits in the file
  // there would be nothing to exempt and the test would pass for no reason.
  ASSERT_NE(saved.find("/Length 1234"), std::string::npos);
  const std::vector<RedactedLiteral> lits = {{"1234", "ID"}};
  const ForensicReport proven = scan_output_bytes(saved, lits);
  // No structure error means that writing the parsed file again gave the same bytes, which is what
  // allows the /Length digits to be treated as a structural number.
  EXPECT_FALSE(proven.structure_error.has_value()) << proven.structure_error.value_or("");
  EXPECT_TRUE(proven.hits.empty());
  EXPECT_TRUE(assert_output_bytes_clean(saved, lits).has_value());
  // The oracle agrees the value's bytes are there: only the proof tells them apart.
  EXPECT_TRUE(fscan_qdf_holds(fscan_qdf(saved), "1234"));

  // One byte after %%EOF: the proof fails, nothing is exempt, and the refusal says why.
  const std::string extended = saved + "\n";
  const ForensicReport unproven = scan_output_bytes(extended, lits);
  ASSERT_TRUE(unproven.structure_error.has_value());
  // The saved file is a prefix of the extended one, so the first difference lies at the saved
  // size, where the added newline stands.
  EXPECT_EQ(*unproven.structure_error,
            fmt::format("re-serialization differs from the saved bytes ({} vs {} bytes, first "
                        "difference at {})",
                        saved.size(), extended.size(), saved.size()));
  EXPECT_TRUE(fscan_has(unproven, kPlaceRaw, kFormRaw));
  auto refused = assert_output_bytes_clean(extended, lits);
  ASSERT_FALSE(refused.has_value());
  // The message names the object that holds the hit, so it depends on the numbers the save
  // assigns: a change in numbering changes "5 0 R" here without changing the scan.
  EXPECT_EQ(refused.error().message(),
            fmt::format("FORENSIC_RESIDUE: 1 removed literal(s) byte-recoverable from the saved "
                        "output ({} stream(s) inflated) \u2014 refusing to emit a forensically "
                        "leaking file: FORENSIC_UNVERIFIABLE (structural spans not proven: {}; no "
                        "structural exemption applied): [ID] (4 chars; raw/raw; object 5 0 R; set "
                        "REDACT_NER_DEBUG=1 for the literal). {}",
                        unproven.inflated_streams, *unproven.structure_error, kForensicResidueHint));
}

}  // namespace
}  // namespace velmora::engine::forensic
