// EngineError: the engine's one error type, with the coded refusals, the wrappers of other layers' errors
// and the two payloads (unresolved residue, working bytes) that survive any number of context layers.
// Raising the right kind is left to each caller; writing review copies is left to the run driver.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/entry/unresolved.h"
#include "orchestrator/paint_error.h"
#include "pdf/objmodel/error.h"
#include "pdf/pdf_error.h"

namespace velmora::engine {

// What the user can do, written after a refusal's own words.
inline constexpr std::string_view kOpenFailedHint =
    "The file is damaged or is not a PDF: open it in a PDF viewer, save or print it as a new PDF and redact "
    "that copy (an encrypted file needs its password, --password-stdin). Nothing was written.";
inline constexpr std::string_view kForensicResidueHint =
    "Nothing was written. Run again with --review-work-root DIR to keep a review copy of the working "
    "document and check the named object(s) there, or print the document to a new PDF and redact that copy.";
inline constexpr std::string_view kOcrUnreadableHint =
    "check that the page shows legible text and run again, with a higher OCR resolution (--dpi 300) for small "
    "print; --no-ocr skips OCR and leaves the words in the page's pictures unread.";

// The OS input/output error is shared with the document layer.
using IoError = pdf::IoError;

// An error of the JSON reader or writer. nlohmann's exceptions carry only a
// byte offset, but a parse error's own text already names nlohmann's line and
// column ("parse error at line 2, column 7: ..."); from_exception lifts those
// two numbers out of the text into line and column, so the engine writes the
// position once, in its own " at line {} column {}" form. Any other JSON
// exception (type errors, out-of-range access, a byte-offset-only parse error)
// gets line 0 and no suffix.
struct JsonError {
  std::string text;
  uint64_t line = 0;  // 1-based; 0 when the error has no line
  uint64_t column = 0;

  // From an exception thrown by nlohmann::json (any std::exception is taken by
  // its what() text). Never fails.
  [[nodiscard]] static JsonError from_exception(const std::exception& e);
};

// An error of the regular-expression engine: a pattern that does not compile
// (message is PCRE2's text), or a compiled pattern over the size limit.
struct RegexError {
  std::string message;
  std::optional<uint64_t> size_limit;  // set: the compiled-size overflow, with the limit in bytes
};

// An image codec's decode or encode failure, by its codec's text.
struct ImageError {
  std::string text;
};

// Any other error that a caller turns into an engine error by its text alone
// (a failed integer parse, a library status string).
struct TextError {
  std::string text;
};

// The kinds, in declaration order; the index of EngineError's variant.
enum class ErrorKind : uint8_t {
  kNeedsPassword,
  kCancelled,
  kBudgetExceeded,
  kForensicResidue,
  kForensicMultiRevision,
  kFragcheckFailed,
  kImageVerifyLeak,
  kImageApplyVerifyLeak,
  kOcrUnreadable,
  kPdf,
  kIo,
  kPaint,
  kComponent,
  kContext,
  kWithUnresolved,
  kWithWorking,
  kMessage,
};

// A chain of zero or more wrappers (Context, WithUnresolved, WithWorking) that
// ends in one other kind, its root cause. Move-only: a chain has exactly one
// owner, which moves it up the call stack (clone() makes a deep copy where a
// copy is really needed). Nothing here throws except on memory exhaustion.
class EngineError {
 public:
  // --- coded refusals ---------------------------------------------------
  // The document's open found no password that authenticates.
  struct NeedsPassword {};
  // The job's cancel or skip generation reached this run at a checkpoint.
  struct Cancelled {
    std::string document;  // the document's display label
    std::string stage;
  };
  // A per-document limit was passed; limit is "pages", "decoded-bytes" or "wall-clock".
  struct BudgetExceeded {
    std::string stage;
    std::string detail;
    std::string_view limit;  // static text
    // Set when the caller chose the limit (it differs from the built-in default): the option that
    // sets it (static text, e.g. "--max-seconds") and its value in that option's unit. The message
    // then names the option and how to raise it instead of calling the document unreal.
    std::string_view option;
    uint64_t option_value = 0;
  };
  // The saved output still holds removed literals the forensic scan could recover.
  struct ForensicResidue {
    std::string detail;
    uint64_t literals = 0;
    uint64_t inflated_streams = 0;
  };
  // The saved output holds a prior revision.
  struct ForensicMultiRevision {
    std::string detail;
  };
  // Glyphs survived inside painted removal cores.
  struct FragcheckFailed {
    std::vector<uint64_t> pages;
    uint64_t glyphs = 0;
  };
  // An image output still shows detected literals.
  struct ImageVerifyLeak {
    std::string format;
    uint64_t literals = 0;
  };
  // An image output with user rectangles still shows OCR-readable words inside them.
  struct ImageApplyVerifyLeak {
    std::string format;
    uint64_t words = 0;
  };
  // OCR could not read a page, so it cannot be declared free of personal data.
  struct OcrUnreadable {
    std::string detail;
    // The page (counted from 0) whose text could not be read, when the raiser knows it; the
    // message then names it (counted from 1) with what the user can try.
    std::optional<uint64_t> page;
  };
  // --- errors of other layers ---------------------------------------------
  // (pdf::PdfRsError, IoError and PaintError are held as they are.)
  // A helper process failed; displays "{component}: {message}".
  struct Component {
    std::string message;
    std::string_view component;  // static text, e.g. "velmora-render"
  };
  // --- wrappers: each owns exactly one inner error ------------------------
  // Displays "{context}: {inner}", then `tail` when there is one (a next step for the user that
  // belongs after the inner error's own words).
  struct Context {
    std::string context;
    std::unique_ptr<EngineError> inner;
    std::string tail;
  };
  // Residue a step gave up on; displays the inner error unchanged.
  struct WithUnresolved {
    std::vector<residue::Unresolved> items;
    std::unique_ptr<EngineError> inner;
  };
  // The working document (or the review copy written from it); displays the inner error unchanged.
  struct WithWorking {
    std::optional<std::string> working;
    std::optional<std::string> review_copy;
    std::unique_ptr<EngineError> inner;
  };
  // A plain sentence; displays unchanged.
  struct Message {
    std::string text;
  };

  using Variant = std::variant<NeedsPassword, Cancelled, BudgetExceeded, ForensicResidue, ForensicMultiRevision,
                               FragcheckFailed, ImageVerifyLeak, ImageApplyVerifyLeak, OcrUnreadable,
                               pdf::PdfRsError, IoError, PaintError, Component, Context, WithUnresolved,
                               WithWorking, Message>;

  // Every kind converts implicitly, so `return EngineError::Cancelled{...};`
  // and propagating a PdfRsError, IoError or PaintError just work.
  template <class Alt>
    requires(!std::same_as<std::remove_cvref_t<Alt>, EngineError> &&
             std::is_constructible_v<Variant, Alt &&>)
  EngineError(Alt&& alt) : v_(std::forward<Alt>(alt)) {}
  EngineError(pdf::ObjError e) : v_(pdf::PdfRsError(std::move(e))) {}

  EngineError(EngineError&&) noexcept;
  EngineError& operator=(EngineError&&) noexcept;
  EngineError(const EngineError&) = delete;
  EngineError& operator=(const EngineError&) = delete;
  ~EngineError();

  // --- builders -------------------------------------------------------------
  [[nodiscard]] static EngineError needs_password() { return NeedsPassword{}; }
  [[nodiscard]] static EngineError budget_exceeded(std::string stage, std::string detail, std::string_view limit);
  [[nodiscard]] static EngineError fragcheck_failed(std::vector<uint64_t> pages, uint64_t glyphs);
  [[nodiscard]] static EngineError component(std::string message, std::string_view component);
  // The Message kind. (Shares its name with the display operation below; the
  // argument tells them apart.)
  [[nodiscard]] static EngineError message(std::string text) { return Message{std::move(text)}; }
  // The same builder under a name that cannot be read as the display operation.
  [[nodiscard]] static EngineError plain(std::string text) { return Message{std::move(text)}; }
  [[nodiscard]] static EngineError with_unresolved(std::vector<residue::Unresolved> items, EngineError inner);
  // The WithWorking kind as the review copy step builds it: bytes or a copy's path around inner.
  [[nodiscard]] static EngineError working(std::optional<std::string> bytes, std::optional<std::string> review_copy,
                                           EngineError inner);

  // --- reading ----------------------------------------------------------------
  [[nodiscard]] ErrorKind kind() const { return static_cast<ErrorKind>(v_.index()); }
  [[nodiscard]] const Variant& variant() const { return v_; }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  // The inner error of a wrapper kind; nullptr for every other kind.
  [[nodiscard]] const EngineError* inner() const;
  // Rule 1: follow every wrapper to the first kind that is not one.
  [[nodiscard]] const EngineError& root_cause() const;
  // Rule 2: through Context and WithWorking; WithUnresolved's list if reached, else empty.
  [[nodiscard]] std::span<const residue::Unresolved> unresolved_items() const;
  // Rule 3: through Context; the first WithWorking with a path answers, one without
  // continues; any other kind (WithUnresolved included) ends with no path.
  [[nodiscard]] std::optional<std::string_view> review_copy_path() const;

  // The display text: each Context text and ": ", then the root cause's message.
  [[nodiscard]] std::string message() const;
  // Appends the display text to out.
  void write_to(std::string& out) const;

  // --- wrapping (consume the error) -------------------------------------------
  [[nodiscard]] EngineError context(std::string text) &&;
  [[nodiscard]] EngineError context(std::string_view text) && { return std::move(*this).context(std::string(text)); }
  [[nodiscard]] EngineError context(const char* text) && { return std::move(*this).context(std::string(text)); }
  // Context "OPEN_FAILED: open {path}" when the root cause is the object model's
  // error or a missing page field, "INPUT_UNREADABLE: open {path}" when it is an
  // I/O error (the layer's or the system's), else "open {path}". The OPEN_FAILED message ends
  // with what the user can do about a file that does not read (kOpenFailedHint).
  [[nodiscard]] EngineError open_context(std::string_view path) &&;
  // Wraps in WithWorking(bytes) only when a WithUnresolved with at least one item
  // is reached through Context/WithWorking and bytes are given; else unchanged.
  [[nodiscard]] EngineError with_working(std::optional<std::string> bytes) &&;

  // A deep copy of the whole chain.
  [[nodiscard]] EngineError clone() const;

 private:
  Variant v_;
};

// --- conversions into EngineError -------------------------------------------------
// One overload per error type that callers propagate; ctx and with_ctx accept
// any type for which one exists.
[[nodiscard]] inline EngineError to_engine_error(EngineError e) { return e; }
[[nodiscard]] inline EngineError to_engine_error(pdf::PdfRsError e) { return e; }
[[nodiscard]] inline EngineError to_engine_error(pdf::ObjError e) { return e; }
[[nodiscard]] inline EngineError to_engine_error(IoError e) { return e; }
[[nodiscard]] inline EngineError to_engine_error(PaintError e) { return e; }
// "{text} at line {line} column {column}" when line is not 0, else the text.
[[nodiscard]] EngineError to_engine_error(JsonError e);
// "Compiled regex exceeds size limit of {limit} bytes." or the pattern's message.
[[nodiscard]] EngineError to_engine_error(RegexError e);
[[nodiscard]] EngineError to_engine_error(ImageError e);
[[nodiscard]] EngineError to_engine_error(TextError e);

template <class E>
concept IntoEngineError = requires(E e) {
  { to_engine_error(std::move(e)) } -> std::same_as<EngineError>;
};

// --- ErrContext ---------------------------------------------------------------------
// ctx: the value unchanged, or Context(text, converted error). The text may be
// owned (moved in) or borrowed (copied on failure only).
template <class T, IntoEngineError E, class Text>
  requires std::constructible_from<std::string, Text&&>
[[nodiscard]] std::expected<T, EngineError> ctx(std::expected<T, E> result, Text&& text) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(to_engine_error(std::move(result).error()).context(std::string(std::forward<Text>(text))));
}

// with_ctx: as ctx, but the context text is built by calling builder only on failure.
template <class T, IntoEngineError E, class Builder>
  requires std::invocable<Builder&> && std::constructible_from<std::string, std::invoke_result_t<Builder&>>
[[nodiscard]] std::expected<T, EngineError> with_ctx(std::expected<T, E> result, Builder&& builder) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(to_engine_error(std::move(result).error()).context(std::string(builder())));
}

}  // namespace velmora::engine

template <>
struct fmt::formatter<velmora::engine::EngineError> : fmt::formatter<std::string_view> {
  auto format(const velmora::engine::EngineError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
