// EngineError: the display of every kind, the chain-reading rules, the
// payload wrappers and the conversions of other layers' errors.
#include "orchestrator/entry/error.h"

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::engine {
namespace {

// U+2014 as its three UTF-8 bytes, spelled out so the test does not depend on
// the compiler's execution character set.
const std::string kDash = "\xE2\x80\x94";

residue::Unresolved item(std::string category) {
  residue::Unresolved u;
  u.category = std::move(category);
  u.where = "page";
  u.page = 2;
  return u;
}

EngineError budget_pages() { return EngineError::budget_exceeded("open", "2500 pages, limit 2000", "pages"); }

TEST(EngineErrorDisplayTest, EveryKindWritesItsTemplate) {
  struct Case {
    EngineError error;
    ErrorKind kind;
    std::string text;
  };
  Case cases[] = {
      {EngineError::needs_password(), ErrorKind::kNeedsPassword,
       "NEEDS_PASSWORD: document is password-protected and the supplied password (or empty default) did not "
       "authenticate"},
      {EngineError::Cancelled{"scan.pdf", "before pass crossref"}, ErrorKind::kCancelled,
       "CANCELLED: [scan.pdf] stopped at the user's request (before pass crossref)"},
      {EngineError::budget_exceeded("pass:bridge", "ran 4000s, limit 3600s", "wall-clock"),
       ErrorKind::kBudgetExceeded,
       "BUDGET_EXCEEDED: wall-clock: this document passed the wall-clock limit during pass:bridge (ran 4000s, "
       "limit 3600s). It is far larger than any real document, so Velmora stopped rather than tie up your machine. "
       "Nothing was written."},
      {EngineError::ForensicResidue{"'Jane Roe' in object 12", 2, 5}, ErrorKind::kForensicResidue,
       "FORENSIC_RESIDUE: 2 removed literal(s) byte-recoverable from the saved output (5 stream(s) inflated) " +
           kDash + " refusing to emit a forensically leaking file: 'Jane Roe' in object 12. " +
           std::string(kForensicResidueHint)},
      {EngineError::ForensicMultiRevision{"2 startxref markers"}, ErrorKind::kForensicMultiRevision,
       "FORENSIC_MULTI_REVISION: saved output is not a single revision " + kDash +
           " a prior (pre-redaction) revision is serialized and xref-chain-recoverable, refusing to emit: 2 "
           "startxref markers"},
      {EngineError::fragcheck_failed({}, 0), ErrorKind::kFragcheckFailed,
       "fragcheck FAILED " + kDash +
           " 0 surviving glyph(s) inside painted-rect removal core(s) on page(s) [] (paint did not remove recorded "
           "coverage; set REDACT_NER_DEBUG=1 for glyph detail)"},
      {EngineError::ImageVerifyLeak{"png", 3}, ErrorKind::kImageVerifyLeak,
       "IMAGE_VERIFY_LEAK: 3 detected literal(s) still readable in the final png output " + kDash +
           " no output written"},
      {EngineError::ImageApplyVerifyLeak{"heic", 1}, ErrorKind::kImageApplyVerifyLeak,
       "IMAGE_APPLY_VERIFY_LEAK: 1 OCR-readable word(s) inside applied redaction rects in the final heic output " +
           kDash + " no image written"},
      {EngineError::OcrUnreadable{"helper timed out"}, ErrorKind::kOcrUnreadable,
       "OCR_UNREADABLE: text on this page could not be read (helper timed out) " + kDash +
           " refusing to treat an unread page as having nothing to redact. Nothing was written."},
      {pdf::PdfRsError(pdf::PdfRsError::PageOutOfRange{7, 3}), ErrorKind::kPdf,
       "page index 7 out of range (page count = 3)"},
      {IoError::from_errno(EACCES), ErrorKind::kIo, "Permission denied"},
      {PaintError::on_page(3, "x"), ErrorKind::kPaint, "page 3: x"},
      {PaintError::plain("bar has no area"), ErrorKind::kPaint, "bar has no area"},
      {EngineError::component("exited with status 3", "velmora-render"), ErrorKind::kComponent,
       "velmora-render: exited with status 3"},
      {EngineError::message("a sentence.").context("write out.pdf"), ErrorKind::kContext,
       "write out.pdf: a sentence."},
      {EngineError::with_unresolved({item("ssn")}, EngineError::message("inner")), ErrorKind::kWithUnresolved,
       "inner"},
      {EngineError::working(std::string("%PDF"), std::nullopt, EngineError::message("inner")),
       ErrorKind::kWithWorking, "inner"},
      {EngineError::message("left as it is: {} %s"), ErrorKind::kMessage, "left as it is: {} %s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(EngineErrorDisplayTest, ContextsPrefixTheRootCauseInOrder) {
  EngineError e = budget_pages().context("inner").context(std::string("outer"));
  EXPECT_EQ(e.message(),
            "outer: inner: BUDGET_EXCEEDED: pages: this document passed the pages limit during open (2500 pages, "
            "limit 2000). It is far larger than any real document, so Velmora stopped rather than tie up your "
            "machine. Nothing was written.");
  // Payload wrappers in between add nothing to the text.
  EngineError mixed = EngineError::working(std::nullopt, "/r/review.pdf",
                                           EngineError::with_unresolved({}, EngineError::message("m").context("a")))
                          .context(std::string_view("b"));
  EXPECT_EQ(mixed.message(), "b: a: m");
}

TEST(EngineErrorDisplayTest, FragcheckListsPagesInBrackets) {
  EXPECT_EQ(EngineError::fragcheck_failed({3, 7}, 12).message(),
            "fragcheck FAILED " + kDash +
                " 12 surviving glyph(s) inside painted-rect removal core(s) on page(s) [3, 7] (paint did not remove "
                "recorded coverage; set REDACT_NER_DEBUG=1 for glyph detail)");
}

TEST(EngineErrorChainTest, RootCauseFollowsEveryWrapper) {
  EngineError e =
      EngineError::working(std::string("b"), std::nullopt,
                           EngineError::with_unresolved({item("ssn")}, EngineError::needs_password().context("x")))
          .context("y");
  EXPECT_EQ(e.root_cause().kind(), ErrorKind::kNeedsPassword);
  const EngineError leaf = EngineError::message("leaf");
  EXPECT_EQ(&leaf.root_cause(), &leaf);
  EXPECT_EQ(leaf.inner(), nullptr);
}

TEST(EngineErrorChainTest, UnresolvedItemsStopAtTheFirstOtherKind) {
  const EngineError through =
      EngineError::working(std::nullopt, "/p",
                           EngineError::with_unresolved({item("ssn"), item("name")}, EngineError::message("m")))
          .context("c");
  ASSERT_EQ(through.unresolved_items().size(), 2u);
  EXPECT_EQ(through.unresolved_items()[1].category, "name");

  // The outermost WithUnresolved reached answers, even when another lies deeper.
  const EngineError nested = EngineError::with_unresolved(
      {}, EngineError::with_unresolved({item("ssn")}, EngineError::message("m")));
  EXPECT_TRUE(nested.unresolved_items().empty());

  EXPECT_TRUE(EngineError::message("m").unresolved_items().empty());
}

TEST(EngineErrorChainTest, ReviewCopyPathFollowsContextAndPathlessWorking) {
  const EngineError deep =
      EngineError::working(std::nullopt, std::nullopt,
                           EngineError::working(std::nullopt, "P", EngineError::message("x")))
          .context("c");
  ASSERT_TRUE(deep.review_copy_path().has_value());
  EXPECT_EQ(*deep.review_copy_path(), "P");

  // WithUnresolved ends the walk, whatever lies below it.
  const EngineError hidden = EngineError::with_unresolved(
      {item("ssn")}, EngineError::working(std::nullopt, "P", EngineError::message("x")));
  EXPECT_FALSE(hidden.review_copy_path().has_value());

  // The nearest path wins.
  const EngineError two = EngineError::working(
      std::nullopt, "near", EngineError::working(std::nullopt, "far", EngineError::message("x")));
  EXPECT_EQ(*two.review_copy_path(), "near");
}

TEST(EngineErrorWithWorkingTest, WrapsOnlyWhenItemsAndBytesAreThere) {
  // Context around WithUnresolved with an empty list: unchanged.
  EngineError empty = EngineError::with_unresolved({}, EngineError::message("m")).context("c");
  EngineError same = std::move(empty).with_working(std::string("%PDF-1.7"));
  EXPECT_EQ(same.kind(), ErrorKind::kContext);

  // One item and bytes: a WithWorking around the whole error, same display.
  EngineError one = EngineError::with_unresolved({item("ssn")}, EngineError::message("m")).context("c");
  const std::string before = one.message();
  EngineError wrapped = std::move(one).with_working(std::string("%PDF-1.7"));
  ASSERT_EQ(wrapped.kind(), ErrorKind::kWithWorking);
  EXPECT_EQ(*wrapped.get_if<EngineError::WithWorking>()->working, "%PDF-1.7");
  EXPECT_FALSE(wrapped.review_copy_path().has_value());
  EXPECT_EQ(wrapped.message(), before);
  EXPECT_EQ(wrapped.unresolved_items().size(), 1u);

  // No bytes: never wraps.
  EngineError no_bytes = EngineError::with_unresolved({item("ssn")}, EngineError::message("m"));
  EXPECT_EQ(std::move(no_bytes).with_working(std::nullopt).kind(), ErrorKind::kWithUnresolved);

  // Not reachable through Context/WithWorking: unchanged.
  EngineError plain = EngineError::message("m");
  EXPECT_EQ(std::move(plain).with_working(std::string("b")).kind(), ErrorKind::kMessage);
}

TEST(EngineErrorOpenContextTest, CodesForObjectModelMissingFieldAndUnreadableInput) {
  EngineError objmodel = EngineError(pdf::ObjError{pdf::ObjErrorKind::kSyntax, "no xref", 0}).context("load");
  EXPECT_EQ(std::move(objmodel).open_context("/in/a.pdf").message(),
            "OPEN_FAILED: open /in/a.pdf: load: objmodel: no xref " + std::string(kOpenFailedHint));

  EngineError missing = pdf::PdfRsError(pdf::PdfRsError::MissingPageField{"Contents"});
  EXPECT_EQ(std::move(missing).open_context("b.pdf").message(),
            "OPEN_FAILED: open b.pdf: page object missing required field: Contents " + std::string(kOpenFailedHint));

  EngineError io = IoError::from_errno(ENOENT);
  EXPECT_EQ(std::move(io).open_context("/nope.pdf").message(),
            "INPUT_UNREADABLE: open /nope.pdf: No such file or directory");
  EngineError layer_io = pdf::PdfRsError(IoError::from_errno(EIO));
  EXPECT_EQ(std::move(layer_io).open_context("d.pdf").message(), "INPUT_UNREADABLE: open d.pdf: io: Input/output error");

  // A PDF layer error of another case gets no code either.
  EngineError link = pdf::PdfRsError(pdf::PdfRsError::SymbolicLink{"/o"});
  EXPECT_EQ(std::move(link).open_context("c.pdf").message(), "open c.pdf: refusing to write through a symlink: /o");
}

TEST(EngineErrorConversionTest, JsonParseErrorsCarryTheirPositionOnce) {
  try {
    const auto parsed = nlohmann::json::parse("{\n  \"a\": tru }");
    FAIL() << "parse accepted bad JSON: " << parsed.dump();
  } catch (const nlohmann::json::exception& e) {
    const JsonError j = JsonError::from_exception(e);
    EXPECT_EQ(j.line, 2u);
    EXPECT_EQ(j.column, 11u);
    const EngineError err = to_engine_error(j);
    ASSERT_EQ(err.kind(), ErrorKind::kMessage);
    // nlohmann's own wording of the position is gone; ours ends the text.
    const std::string text = err.message();
    EXPECT_TRUE(text.starts_with("[json.exception.parse_error.101] parse error: syntax error")) << text;
    EXPECT_TRUE(text.ends_with("' at line 2 column 11")) << text;
    EXPECT_EQ(text.find(", column"), std::string::npos) << text;
  }
}

TEST(EngineErrorConversionTest, JsonErrorsWithoutALineKeepTheirText) {
  try {
    const auto s = nlohmann::json::parse("[1]").at(0).get<std::string>();
    FAIL() << "type error not raised: " << s;
  } catch (const nlohmann::json::exception& e) {
    const JsonError j = JsonError::from_exception(e);
    EXPECT_EQ(j.line, 0u);
    EXPECT_EQ(to_engine_error(j).message(), "[json.exception.type_error.302] type must be string, but is number");
  }
  EXPECT_EQ(to_engine_error(JsonError{"bad", 0, 9}).message(), "bad");
  EXPECT_EQ(to_engine_error(JsonError{"bad", 3, 9}).message(), "bad at line 3 column 9");
  // " at line " in a text that is not a parse error is left alone.
  EXPECT_EQ(JsonError::from_exception(std::runtime_error("x at line 4, column 2")).line, 0u);
}

TEST(EngineErrorConversionTest, RegexImageAndTextErrorsBecomeMessages) {
  EXPECT_EQ(to_engine_error(RegexError{"missing )", 1048576}).message(),
            "Compiled regex exceeds size limit of 1048576 bytes.");
  EXPECT_EQ(to_engine_error(RegexError{"missing closing parenthesis", std::nullopt}).message(),
            "missing closing parenthesis");
  EXPECT_EQ(to_engine_error(ImageError{"Not a JPEG file"}).kind(), ErrorKind::kMessage);
  EXPECT_EQ(to_engine_error(TextError{"invalid digit found in string"}).message(), "invalid digit found in string");
  EXPECT_EQ(to_engine_error(pdf::ObjError{pdf::ObjErrorKind::kNotFound, "object ID 1 0 not found", 0}).message(),
            "objmodel: object ID 1 0 not found");
}

[[nodiscard]] std::expected<int, IoError> io_fails() { return std::unexpected(IoError::from_errno(ENOSPC)); }
[[nodiscard]] std::expected<int, IoError> io_gives() { return 7; }

TEST(ErrContextTest, CtxWrapsOnlyFailures) {
  auto ok = ctx(io_gives(), "write out");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);

  auto bad = ctx(io_fails(), std::string("write out"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(bad.error().root_cause().kind(), ErrorKind::kIo);
  EXPECT_EQ(bad.error().message(), "write out: No space left on device");

  std::expected<void, pdf::PdfRsError> pdf_bad = std::unexpected(pdf::PdfRsError::surgery("cannot prove removal"));
  auto void_bad = ctx(std::move(pdf_bad), std::string_view("page 2"));
  EXPECT_EQ(void_bad.error().message(), "page 2: content-stream surgery failed: cannot prove removal");

  std::expected<std::pair<int, int>, TextError> parse_bad = std::unexpected(TextError{"invalid digit found in string"});
  EXPECT_EQ(ctx(std::move(parse_bad), "--dpi").error().message(), "--dpi: invalid digit found in string");
}

TEST(ErrContextTest, WithCtxBuildsTheTextOnlyOnFailure) {
  int calls = 0;
  auto builder = [&] {
    ++calls;
    return fmt::format("encode {} output", "png");
  };
  auto ok = with_ctx(std::expected<std::string, EngineError>("bytes"), builder);
  EXPECT_EQ(*ok, "bytes");
  EXPECT_EQ(calls, 0);

  std::expected<std::string, EngineError> failed = std::unexpected(EngineError::message("codec said no"));
  auto bad = with_ctx(std::move(failed), builder);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(bad.error().message(), "encode png output: codec said no");
}

TEST(EngineErrorTest, CloneCopiesTheWholeChainAndPayloads) {
  const EngineError original =
      EngineError::working(std::string("%PDF"), std::nullopt,
                           EngineError::with_unresolved({item("ssn")}, EngineError::fragcheck_failed({1}, 2)))
          .context("save");
  const EngineError copy = original.clone();
  EXPECT_EQ(copy.message(), original.message());
  EXPECT_EQ(copy.kind(), ErrorKind::kContext);
  ASSERT_EQ(copy.unresolved_items().size(), 1u);
  EXPECT_EQ(copy.unresolved_items()[0], item("ssn"));
  EXPECT_NE(copy.unresolved_items().data(), original.unresolved_items().data());
  EXPECT_EQ(*copy.inner()->get_if<EngineError::WithWorking>()->working, "%PDF");
}

TEST(EngineErrorTest, AVeryLongChainIsDisplayedAndFreedWithoutRecursion) {
  EngineError e = EngineError::message("root");
  for (int i = 0; i < 200000; ++i) e = std::move(e).context("c");
  EXPECT_EQ(e.root_cause().message(), "root");
  const std::string text = e.message();
  EXPECT_EQ(text.size(), 200000u * 3 + 4);
}

}  // namespace
}  // namespace velmora::engine

namespace velmora::engine {
namespace {

// Each coded refusal keeps its own first sentence and then says what the user can do: the
// open's next step follows the layer's text even under outer contexts, and an unread page is
// named counted from 1.
TEST(EngineErrorNextStepTest, RefusalsEndWithWhatTheUserCanDo) {
  EngineError opened = EngineError(pdf::ObjError{pdf::ObjErrorKind::kSyntax, "no xref", 0}).open_context("a.pdf");
  EXPECT_EQ(std::move(opened).context("job").message(),
            "job: OPEN_FAILED: open a.pdf: objmodel: no xref " + std::string(kOpenFailedHint));
  EXPECT_EQ(EngineError(EngineError::OcrUnreadable{"helper timed out", 3}).message(),
            "OCR_UNREADABLE: text on this page could not be read (helper timed out) \xE2\x80\x94 refusing to treat "
            "an unread page as having nothing to redact. Nothing was written. Page 4: " +
                std::string(kOcrUnreadableHint));
  // The copy keeps the next step.
  EngineError copy_of = EngineError(pdf::ObjError{pdf::ObjErrorKind::kSyntax, "no xref", 0}).open_context("b.pdf");
  EXPECT_EQ(copy_of.clone().message(), copy_of.message());
}

}  // namespace
}  // namespace velmora::engine
