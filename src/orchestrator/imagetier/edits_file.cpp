#include "orchestrator/imagetier/edits_file.h"

#include <cmath>
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::edits {

namespace wj = core::wirejson;

namespace {

constexpr std::string_view kEditsFiniteExpected = "a finite f32";

// A number as the nearest 32-bit float, refused where rounding gives an infinity: such a box
// would reach painting and the packet as an edge at infinity.
struct EditsFiniteFloatKind {
  using value_type = float;
  [[nodiscard]] wj::Read<float> read(wj::Cursor& c) const {
    const wj::Event& e = c.peek();
    auto v = wj::Number32{}.read(c);
    if (!v) return v;
    if (!std::isfinite(*v)) return std::unexpected(c.invalid_value(e, kEditsFiniteExpected));
    return v;
  }
};

// Exactly four finite numbers [x0, y0, x1, y1]. The length refusals are the reader's own box
// messages; a non-finite number is refused where it stands.
struct EditsFiniteBoxKind {
  using value_type = std::array<float, 4>;
  [[nodiscard]] wj::Read<value_type> read(wj::Cursor& c) const {
    static constexpr std::string_view kExpected = "an array of length 4";
    if (c.peek().kind != wj::EventKind::kArrayStart)
      return std::unexpected(c.invalid_type(c.next(), kExpected));
    c.next();
    value_type out{};
    size_t n = 0;
    while (c.peek().kind != wj::EventKind::kArrayEnd) {
      if (n == out.size()) {
        // Count the rest, so that the message gives the length written.
        while (c.peek().kind != wj::EventKind::kArrayEnd) {
          c.skip_value();
          ++n;
        }
        break;
      }
      auto v = EditsFiniteFloatKind{}.read(c);
      if (!v) return std::unexpected(std::move(v).error());
      out.at(n++) = *v;
    }
    const wj::Event& end = c.next();
    if (n != out.size()) return std::unexpected(c.invalid_length(end, n, kExpected));
    return out;
  }
};

// An unsigned integer within kMinDpi..kMaxDpi.
struct EditsDpiKind {
  using value_type = uint32_t;
  [[nodiscard]] wj::Read<uint32_t> read(wj::Cursor& c) const {
    static const std::string kExpected = fmt::format("a dpi from {} to {}", kMinDpi, kMaxDpi);
    const wj::Event& e = c.peek();
    auto v = wj::read_unsigned(c, kMaxDpi, kExpected);
    if (!v) return std::unexpected(std::move(v).error());
    if (*v < kMinDpi) return std::unexpected(c.invalid_value(e, kExpected));
    return static_cast<uint32_t>(*v);
  }
};

// A field of EditsCore, read into the EditsSpec that holds it.
template <class M, class K>
[[nodiscard]] wj::FieldDef<EditsSpec> edits_core_field(std::string_view key, M EditsCore::*member,
                                                       K kind) {
  return {key, false, [member, kind](wj::Cursor& c, EditsSpec& spec) -> wj::Status {
            auto v = kind.read(c);
            if (!v) return std::unexpected(std::move(v).error());
            spec.core.*member = std::move(*v);
            return {};
          }};
}

const wj::RecordDef<RedactionEntry>& redaction_entry_def() {
  // Positionally at least the page and the box.
  static const wj::RecordDef<RedactionEntry> def{
      "RedactionEntry",
      {wj::field("page", &RedactionEntry::page, wj::Integer<>{}),
       wj::field("rect", &RedactionEntry::rect, wj::OrNull<EditsFiniteBoxKind>{}),
       wj::field("entity_type", &RedactionEntry::entity_type, wj::OrNull<wj::String>{}),
       wj::field("origin", &RedactionEntry::origin, wj::OrNull<wj::String>{}),
       wj::field("group", &RedactionEntry::group, wj::OrNull<wj::String>{}),
       wj::field("label", &RedactionEntry::label, wj::OrNull<wj::String>{}),
       wj::field("scrub_x1", &RedactionEntry::scrub_x1, wj::OrNull<EditsFiniteFloatKind>{})},
      2};
  return def;
}

const wj::RecordDef<EditsSpec>& edits_spec_def() {
  // The required paths first: a file without both is refused naming source_pdf.
  static const wj::RecordDef<EditsSpec> def{
      "EditsSpec",
      {wj::required("source_pdf", &EditsSpec::source_pdf, wj::String{}),
       wj::required("output_pdf", &EditsSpec::output_pdf, wj::String{}),
       wj::field("review_work_root", &EditsSpec::review_work_root, wj::OrNull<wj::String>{}),
       edits_core_field("password", &EditsCore::password, wj::OrNull<wj::String>{}),
       edits_core_field("tokenize", &EditsCore::tokenize, wj::Flag{}),
       edits_core_field("review", &EditsCore::review, wj::Flag{}),
       edits_core_field("redactions", &EditsCore::redactions,
                        wj::ArrayOf<wj::Nested<RedactionEntry>>{{&redaction_entry_def()}})}};
  return def;
}

const wj::RecordDef<ImageSpecExtra>& image_spec_extra_def() {
  static const wj::RecordDef<ImageSpecExtra> def{
      "ImageSpecExtra",
      {wj::required("output_image", &ImageSpecExtra::output_image, wj::String{}),
       wj::required("image_format", &ImageSpecExtra::image_format, wj::String{}),
       wj::field("dpi", &ImageSpecExtra::dpi, EditsDpiKind{}),
       wj::field("helper", &ImageSpecExtra::helper, wj::OrNull<wj::String>{})}};
  return def;
}

// The file's top level is an object only; the positional form is for entries.
template <class T>
[[nodiscard]] wj::Read<T> edits_read_top_object(std::string_view text,
                                                const wj::RecordDef<T>& def) {
  auto c = wj::Cursor::parse(text);
  if (!c) return std::unexpected(std::move(c).error());
  if (c->peek().kind != wj::EventKind::kObjectStart) {
    return std::unexpected(c->invalid_type(c->next(), fmt::format("struct {}", def.name)));
  }
  return wj::record(def).read(*c);
}

}  // namespace

wj::Read<EditsSpec> read_edits_text(std::string_view text) {
  return edits_read_top_object(text, edits_spec_def());
}

wj::Read<ImageSpecExtra> read_image_extra_text(std::string_view text) {
  return edits_read_top_object(text, image_spec_extra_def());
}

}  // namespace velmora::engine::edits
