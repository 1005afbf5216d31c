/*
 * Builds, reads, copies and renders the engine's error chains, in which each wrapper owns one
 * inner error and the last link holds the cause. Display text comes from write_to, which walks the
 * wrappers from the outside in, lets write_leaf word the cause and then appends the hints. The
 * readers walk the same links but differ in which wrappers they pass through, so a new wrapper
 * kind has to be considered in each walk, in the destructor and in clone. Wrapping consumes the
 * error, so what is needed from it must be read before the move.
 */
#include "orchestrator/entry/error.h"

#include <charconv>
#include <type_traits>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace velmora::engine {
namespace {

// Inherits the call operator of each lambda passed in, so std::visit can pick the handler by the
// type of the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The message of a limit the caller set: the code and the limit as every budget message opens,
// then which setting stopped the run and how to let the document through.
void write_user_budget(const EngineError::BudgetExceeded& b, std::string& out) {
  // The sink only points at out and appends to it, so one copy serves several format_to calls
  // without keeping the iterators they return.
  auto sink = std::back_inserter(out);
  fmt::format_to(sink, "{}: {}: ", "BUDGET_EXCEEDED", b.limit);
  if (b.limit == "wall-clock") {
    fmt::format_to(sink, "stopped after the time limit of {} s set with {}", b.option_value, b.option);
  } else if (b.limit == "pages") {
    fmt::format_to(sink, "stopped at the page limit of {} set with {}", b.option_value, b.option);
  } else {
    // Any limit other than the two above is worded as decoded megabytes, so option_value must then
    // be in MB, not bytes.
    fmt::format_to(sink, "stopped at the limit of {} MB of decoded streams set with {}", b.option_value, b.option);
  }
  // The suggested value is four times the current one: with option --max-seconds and option_value
  // 900 the text offers --max-seconds 3600, or --max-seconds 0 to lift the limit.
  fmt::format_to(sink,
                 ", during {} ({}). Raise it (for example {} {}, or {} 0 for no limit) to let this document "
                 "finish. Nothing was written.",
                 b.stage, b.detail, b.option, b.option_value * 4, b.option);
}

// The message of a kind that is not a wrapper (and nothing for wrappers,
// whose text write_to handles while it walks the chain).
void write_leaf(const EngineError::Variant& v, std::string& out) {
  using E = EngineError;
  auto sink = std::back_inserter(out);
  // Each kind needs a handler here or std::visit does not compile. The three wrapper handlers are
  // empty but still required for that reason.
  std::visit(
      Overloaded{
          [&](const E::NeedsPassword&) {
            fmt::format_to(sink,
                           "{}: document is password-protected and the supplied password (or empty default) did "
                           "not authenticate",
                           "NEEDS_PASSWORD");
          },
          [&](const E::Cancelled& c) {
            fmt::format_to(sink, "{}: [{}] stopped at the user's request ({})", "CANCELLED", c.document, c.stage);
          },
          [&](const E::BudgetExceeded& b) {
            // write_user_budget writes the whole message, so the handler has to return before the
            // built-in wording is appended as well.
            if (!b.option.empty()) {
              write_user_budget(b, out);
              return;
            }
            fmt::format_to(sink,
                           "{}: {}: this document passed the {} limit during {} ({}). It is far larger than any "
                           "real document, so Velmora stopped rather than tie up your machine. Nothing was written.",
                           "BUDGET_EXCEEDED", b.limit, b.limit, b.stage, b.detail);
          },
          [&](const E::ForensicResidue& f) {
            fmt::format_to(sink,
                           "FORENSIC_RESIDUE: {} removed literal(s) byte-recoverable from the saved output ({} "
                           "stream(s) inflated) \u2014 refusing to emit a forensically leaking file: {}. {}",
                           f.literals, f.inflated_streams, f.detail, kForensicResidueHint);
          },
          [&](const E::ForensicMultiRevision& f) {
            fmt::format_to(sink,
                           "FORENSIC_MULTI_REVISION: saved output is not a single revision \u2014 a prior "
                           "(pre-redaction) revision is serialized and xref-chain-recoverable, refusing to emit: {}",
                           f.detail);
          },
          [&](const E::FragcheckFailed& f) {
            fmt::format_to(sink,
                           "fragcheck FAILED \u2014 {} surviving glyph(s) inside painted-rect removal core(s) on "
                           "page(s) [{}] (paint did not remove recorded coverage; set REDACT_NER_DEBUG=1 for glyph "
                           "detail)",
                           f.glyphs, fmt::join(f.pages, ", "));
          },
          [&](const E::ImageVerifyLeak& i) {
            fmt::format_to(sink,
                           "IMAGE_VERIFY_LEAK: {} detected literal(s) still readable in the final {} output \u2014 "
                           "no output written",
                           i.literals, i.format);
          },
          [&](const E::ImageApplyVerifyLeak& i) {
            fmt::format_to(sink,
                           "IMAGE_APPLY_VERIFY_LEAK: {} OCR-readable word(s) inside applied redaction rects in the "
                           "final {} output \u2014 no image written",
                           i.words, i.format);
          },
          [&](const E::OcrUnreadable& o) {
            fmt::format_to(sink,
                           "{}: text on this page could not be read ({}) \u2014 refusing to treat an unread page as "
                           "having nothing to redact. Nothing was written.",
                           "OCR_UNREADABLE", o.detail);
            // The test is whether a page was given, not whether it is nonzero, since page 0 is a
            // real page; it prints as "Page 1".
            if (o.page) fmt::format_to(sink, " Page {}: {}", *o.page + 1, kOcrUnreadableHint);
          },
          [&](const pdf::PdfRsError& e) { out += e.text(); },
          [&](const IoError& e) { out += e.text(); },
          [&](const PaintError& e) { out += e.text(); },
          [&](const E::Component& c) { fmt::format_to(sink, "{}: {}", c.component, c.message); },
          [&](const E::Context&) {},
          [&](const E::WithUnresolved&) {},
          [&](const E::WithWorking&) {},
          [&](const E::Message& m) { out += m.text; },
      },
      v);
}

// Takes "at line N, column M" (nlohmann's position wording) out of text,
// returning N and M; leaves text alone and returns nullopt when absent.
std::optional<std::pair<uint64_t, uint64_t>> take_position(std::string& text) {
  constexpr std::string_view kLead = " at line ";
  constexpr std::string_view kMid = ", column ";
  const size_t at = text.find(kLead);
  if (at == std::string::npos) return std::nullopt;
  const char* const end = text.data() + text.size();
  uint64_t line = 0;
  uint64_t column = 0;
  const char* p = text.data() + at + kLead.size();
  auto r = std::from_chars(p, end, line);
  // from_chars stops at the first character that is not a digit, so r.ptr is where ", column "
  // must follow. Nothing has been erased yet, so a failure here or below leaves the text whole.
  if (r.ec != std::errc() || std::string_view(r.ptr, end).substr(0, kMid.size()) != kMid) return std::nullopt;
  r = std::from_chars(r.ptr + kMid.size(), end, column);
  if (r.ec != std::errc() || line == 0) return std::nullopt;
  text.erase(at, static_cast<size_t>(r.ptr - (text.data() + at)));
  return std::pair{line, column};
}

}  // namespace

EngineError::EngineError(EngineError&&) noexcept = default;
EngineError& EngineError::operator=(EngineError&&) noexcept = default;
EngineError::~EngineError() {
  // Unlink the chain iteratively so a very long chain cannot exhaust the stack.
  std::unique_ptr<EngineError> next;
  // Moves the inner pointer out of a wrapper, which then owns no further link. A leaf gives
  // nullptr, which ends the loop below.
  auto take = [](EngineError& e) -> std::unique_ptr<EngineError> {
    if (auto* c = std::get_if<Context>(&e.v_)) return std::move(c->inner);
    if (auto* u = std::get_if<WithUnresolved>(&e.v_)) return std::move(u->inner);
    if (auto* w = std::get_if<WithWorking>(&e.v_)) return std::move(w->inner);
    return nullptr;
  };
  next = take(*this);
  while (next) {
    // The following link is detached before the assignment destroys the current one, so each
    // nested destructor call finds nothing below it and the depth stays constant.
    std::unique_ptr<EngineError> after = take(*next);
    next = std::move(after);
  }
}

// Leaves option empty, which makes write_leaf use the built-in wording rather than the one for a
// limit the caller set.
EngineError EngineError::budget_exceeded(std::string stage, std::string detail, std::string_view limit) {
  return BudgetExceeded{std::move(stage), std::move(detail), limit};
}

EngineError EngineError::fragcheck_failed(std::vector<uint64_t> pages, uint64_t glyphs) {
  return FragcheckFailed{std::move(pages), glyphs};
}

EngineError EngineError::component(std::string message, std::string_view component) {
  return Component{std::move(message), component};
}

EngineError EngineError::with_unresolved(std::vector<residue::Unresolved> items, EngineError inner) {
  return WithUnresolved{std::move(items), std::make_unique<EngineError>(std::move(inner))};
}

EngineError EngineError::working(std::optional<std::string> bytes, std::optional<std::string> review_copy,
                                 EngineError inner) {
  return WithWorking{std::move(bytes), std::move(review_copy), std::make_unique<EngineError>(std::move(inner))};
}

const EngineError* EngineError::inner() const {
  if (const auto* c = get_if<Context>()) return c->inner.get();
  if (const auto* u = get_if<WithUnresolved>()) return u->inner.get();
  if (const auto* w = get_if<WithWorking>()) return w->inner.get();
  return nullptr;
}

// The reference points into this chain and lasts only as long as the error does. Without a wrapper
// it is the error itself.
const EngineError& EngineError::root_cause() const {
  const EngineError* e = this;
  while (const EngineError* next = e->inner()) e = next;
  return *e;
}

// The outermost WithUnresolved answers alone, even if its list is empty and another one lies
// deeper. The span borrows from the chain, so it must not outlive the error.
std::span<const residue::Unresolved> EngineError::unresolved_items() const {
  const EngineError* e = this;
  while (e->kind() == ErrorKind::kContext || e->kind() == ErrorKind::kWithWorking) e = e->inner();
  if (const auto* u = e->get_if<WithUnresolved>()) return u->items;
  return {};
}

std::optional<std::string_view> EngineError::review_copy_path() const {
  const EngineError* e = this;
  for (;;) {
    if (const auto* c = e->get_if<Context>()) {
      e = c->inner.get();
    } else if (const auto* w = e->get_if<WithWorking>()) {
      // The outermost recorded path wins. The view borrows the string held in the chain.
      if (w->review_copy) return std::string_view(*w->review_copy);
      e = w->inner.get();
    } else {
      return std::nullopt;
    }
  }
}

// Context A with tail a, around context B with tail b, around cause X, gives "A: B: X b a": the
// prefixes run from the outside in and the tails from the inside out.
void EngineError::write_to(std::string& out) const {
  const EngineError* e = this;
  std::vector<std::string_view> tails;  // outermost first; written innermost first
  while (const EngineError* next = e->inner()) {
    if (const auto* c = e->get_if<Context>()) {
      out += c->context;
      out += ": ";
      if (!c->tail.empty()) tails.push_back(c->tail);
    }
    e = next;
  }
  write_leaf(e->v_, out);
  for (auto it = tails.rbegin(); it != tails.rend(); ++it) {
    out += ' ';
    out += *it;
  }
}

std::string EngineError::message() const {
  std::string out;
  write_to(out);
  return out;
}

EngineError EngineError::context(std::string text) && {
  // The whole current error moves to the heap as the inner link, so the object this was called on
  // is left moved-from and its old content is reachable only through the result.
  return Context{std::move(text), std::make_unique<EngineError>(std::move(*this))};
}

EngineError EngineError::open_context(std::string_view path) && {
  std::string_view code;
  // The code is chosen before the move below takes the chain away. It stays empty for other
  // causes, and the text then has no code in front of "open".
  if (const auto* p = root_cause().get_if<pdf::PdfRsError>()) {
    if (p->kind() == pdf::PdfRsError::Kind::kObjectModel || p->kind() == pdf::PdfRsError::Kind::kMissingPageField) {
      code = "OPEN_FAILED";
    } else if (p->kind() == pdf::PdfRsError::Kind::kInputOutput) {
      code = "INPUT_UNREADABLE";
    }
  } else if (root_cause().kind() == ErrorKind::kIo) {
    // The input could not be read at all: a refusal with a code like every other.
    code = "INPUT_UNREADABLE";
  }
  std::string text = code.empty() ? fmt::format("open {}", path) : fmt::format("{}: open {}", code, path);
  EngineError out = std::move(*this).context(std::move(text));
  // context() has just returned a Context, so std::get cannot throw here.
  if (code == "OPEN_FAILED") std::get<Context>(out.v_).tail = std::string(kOpenFailedHint);
  return out;
}

EngineError EngineError::with_working(std::optional<std::string> bytes) && {
  if (!bytes) return std::move(*this);
  const EngineError* e = this;
  while (e->kind() == ErrorKind::kContext || e->kind() == ErrorKind::kWithWorking) e = e->inner();
  const auto* u = e->get_if<WithUnresolved>();
  if (u == nullptr || u->items.empty()) return std::move(*this);
  // Wraps the entire chain, not only the WithUnresolved part, so the outer context texts stay in
  // the message. unresolved_items passes through the new link and still finds the list.
  return working(std::move(bytes), std::nullopt, std::move(*this));
}

EngineError EngineError::clone() const {
  // Copy the leaf, then rebuild the wrappers from the innermost outwards.
  std::vector<const EngineError*> wrappers;
  const EngineError* e = this;
  while (e->inner() != nullptr) {
    wrappers.push_back(e);
    e = e->inner();
  }
  // The wrappers hold a unique_ptr and cannot be copied, so the branch has to be decided at
  // compile time for this to build.
  EngineError out = std::visit(
      [](const auto& alt) -> EngineError {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Context> || std::is_same_v<A, WithUnresolved> ||
                      std::is_same_v<A, WithWorking>) {
          return Message{};  // unreachable: the walk above stops at a leaf
        } else {
          return A(alt);
        }
      },
      e->v_);
  // Going backwards puts the innermost wrapper on first. With A around B around X, B is wrapped
  // around the copy of X, then A around both.
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
    if (const auto* c = (*it)->get_if<Context>()) {
      out = std::move(out).context(c->context);
      // context() sets only the text, so the tail is carried over separately or the copy would
      // lose its hint.
      std::get<Context>(out.v_).tail = c->tail;
    } else if (const auto* u = (*it)->get_if<WithUnresolved>()) {
      out = with_unresolved(u->items, std::move(out));
    } else if (const auto* w = (*it)->get_if<WithWorking>()) {
      out = working(w->working, w->review_copy, std::move(out));
    }
  }
  return out;
}

JsonError JsonError::from_exception(const std::exception& e) {
  JsonError out{e.what()};
  // Only a parse error's text carries nlohmann's position; other texts are left whole.
  if (dynamic_cast<const nlohmann::json::parse_error*>(&e) == nullptr) return out;
  // When no position is found the line stays 0, which to_engine_error takes as a text without a
  // suffix.
  if (auto pos = take_position(out.text)) {
    out.line = pos->first;
    out.column = pos->second;
  }
  return out;
}

EngineError to_engine_error(JsonError e) {
  if (e.line == 0) return EngineError::message(std::move(e.text));
  return EngineError::message(fmt::format("{} at line {} column {}", e.text, e.line, e.column));
}

EngineError to_engine_error(RegexError e) {
  // A set limit decides the wording alone; the message field is then not used.
  if (e.size_limit) return EngineError::message(fmt::format("Compiled regex exceeds size limit of {} bytes.", *e.size_limit));
  return EngineError::message(std::move(e.message));
}

EngineError to_engine_error(ImageError e) { return EngineError::message(std::move(e.text)); }

EngineError to_engine_error(TextError e) { return EngineError::message(std::move(e.text)); }

}  // namespace velmora::engine
