/*
 * Turns lists of bars, words, underlines and page orientations into JSON texts, sets them as
 * elements into an XMP packet, and reads elements back out. On the way out a list becomes JSON
 * first, and build_redact_xmp then escapes that text and wraps it. On the way in redact_tag_value
 * cuts out one element and undoes the escaping, after which words_from_json or
 * orientations_from_json parses the result. Writers replace what JSON cannot hold, and readers
 * skip items they cannot use, so neither side reports an error. No state is kept between calls.
 */
#include "orchestrator/imagetier/xmp_packet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_float.h"

namespace velmora::engine::xmp {

namespace {

void xmp_packet_line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<size_t>(indent), ' ');
  out.append(text);
  out.push_back('\n');
}

// The value touches both tags, because redact_tag_value returns every character between them,
// white space included.
void xmp_packet_element(std::string& out, std::string_view tag, std::string_view value) {
  xmp_packet_line(out, 6, fmt::format("<redact:{}>{}</redact:{}>", tag, value, tag));
}

// `text` as a JSON string literal, or nothing when the writer refuses it (invalid UTF-8).
std::optional<std::string> xmp_packet_json_string(std::string_view text) {
  // It is dump() that throws here: the library accepts any bytes in a string and checks the UTF-8
  // only when writing.
  try {
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A JSON integer that is not negative and fits `limit`, as nlohmann holds it (it reads 1.0 as a
// float and -1 as a signed integer).
std::optional<uint64_t> xmp_packet_index(const nlohmann::json& value, uint64_t limit) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const uint64_t n = value.get<uint64_t>();
  if (n > limit) return std::nullopt;
  return n;
}

nlohmann::ordered_json xmp_packet_rect(const std::array<float, 4>& rect) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (float v : rect) out.push_back(json_float::value(v));
  return out;
}

// "[" items "," ... "]", or "[]" when the writer refuses a text (invalid UTF-8).
template <class Entry>
std::string xmp_packet_coords(std::span<const Entry> items) {
  // The overload of coord_item is picked by the entry type, which is all that separates the plain
  // form from the edits form.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& item : items) list.push_back(coord_item(item));
  // The list is written as a whole, so one unreadable text empties all of it and not just its own
  // item. The result is still a valid JSON array.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

}  // namespace

// The coords element is always written, even for an empty list. The others appear only when given,
// so a reader can tell an absent element from an empty one, and a false ocr flag leaves no trace.
std::string build_redact_xmp(std::string_view engine_version, std::string_view coords, bool ocr,
                             std::optional<std::string_view> words,
                             std::optional<std::string_view> underlines,
                             std::optional<std::string_view> orientation) {
  std::string out;
  xmp_packet_line(out, 0, "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
  xmp_packet_line(out, 0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">");
  xmp_packet_line(out, 2, fmt::format("<rdf:RDF xmlns:rdf=\"{}\">", kRdfNamespace));
  xmp_packet_line(out, 4, "<rdf:Description rdf:about=\"\"");
  xmp_packet_line(out, 8, fmt::format("xmlns:redact=\"{}\">", kRedactNamespace));
  xmp_packet_element(out, "engineVersion", engine_version);
  xmp_packet_element(out, "coords", xml_escape(coords));
  if (ocr) xmp_packet_element(out, "ocr", "true");
  if (words) xmp_packet_element(out, "words", xml_escape(*words));
  if (underlines) xmp_packet_element(out, "underlines", xml_escape(*underlines));
  if (orientation) xmp_packet_element(out, "pageOrientation", xml_escape(*orientation));
  xmp_packet_line(out, 4, "</rdf:Description>");
  xmp_packet_line(out, 2, "</rdf:RDF>");
  xmp_packet_line(out, 0, "</x:xmpmeta>");
  out += "<?xpacket end=\"w\"?>";
  return out;
}

// Each character is looked at once, so the ampersands this adds are not escaped again. The text
// "&lt;" becomes "&amp;lt;". Quotes stay as they are, which suits element text but not attribute
// values.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// This is a plain text search and not an XML parser: the first exact opening tag counts, and one
// with attributes or another prefix is not found. An element with nothing in it gives an empty
// string, while a missing or unclosed one gives nothing.
std::optional<std::string> redact_tag_value(std::string_view packet, std::string_view tag) {
  const std::string open = "<redact:" + std::string(tag) + ">";
  const std::string close = "</redact:" + std::string(tag) + ">";
  const size_t at = packet.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + open.size();
  const size_t end = packet.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = packet.substr(from, end - from);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const std::string_view rest = raw.substr(i);
    // Undoing the escapes in one pass from left to right keeps it the exact reverse of xml_escape.
    // In "&amp;lt;" the first five characters give "&" and "lt;" is then copied, so the result is
    // "&lt;" and not "<".
    if (rest.starts_with("&amp;")) {
      out.push_back('&');
      i += 5;
    } else if (rest.starts_with("&lt;") || rest.starts_with("&gt;")) {
      // Both entities are four characters long and differ in the letter after the ampersand.
      out.push_back(rest[1] == 'l' ? '<' : '>');
      i += 4;
    } else {
      // Any other entity, such as "&quot;", is copied through unchanged.
      out.push_back(raw[i]);
      ++i;
    }
  }
  return out;
}

std::string json_float_text(float v) {
  if (!std::isfinite(v)) return "null";
  // The plain form of the smallest subnormal runs to 46 digits after the point.
  char buf[128];
  // Without a precision, to_chars writes the fewest digits that read back as the same float, and
  // the fixed format rules out an exponent. So 0.1f gives "0.1".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc{}) return "null";
  std::string out(buf, res.ptr);
  // A whole number gets a fraction, 3 becoming "3.0", so that a JSON reader takes it for a float
  // and not an integer.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// The ordered JSON type keeps keys in the order they are set here, so moving a line changes the
// written bytes. A missing optional leaves its key out instead of writing null.
nlohmann::ordered_json coord_item(const XmpCoordEntry& item) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  obj["page"] = item.page;
  obj["rect"] = xmp_packet_rect(item.rect);
  if (item.entity_type) obj["entity_type"] = *item.entity_type;
  if (item.origin) obj["origin"] = *item.origin;
  if (item.group) obj["group"] = *item.group;
  if (item.scrub_x1) obj["scrub_x1"] = json_float::value(*item.scrub_x1);
  return obj;
}

std::string coords_to_json(std::span<const XmpCoordEntry> items) {
  return xmp_packet_coords(items);
}

// The edits form has the same keys in the same order, with token after entity_type and label after
// group.
nlohmann::ordered_json coord_item(const CoordEntry& item) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  obj["page"] = item.page;
  obj["rect"] = xmp_packet_rect(item.rect);
  if (item.entity_type) obj["entity_type"] = *item.entity_type;
  if (item.token) obj["token"] = *item.token;
  if (item.origin) obj["origin"] = *item.origin;
  if (item.group) obj["group"] = *item.group;
  if (item.label) obj["label"] = *item.label;
  if (item.scrub_x1) obj["scrub_x1"] = json_float::value(*item.scrub_x1);
  return obj;
}

std::string edits_coords_to_json(std::span<const CoordEntry> items) {
  return xmp_packet_coords(items);
}

// Each word is an array of x0, y0, x1, y1 and text, with the text last. A text the JSON writer
// refuses becomes an empty string, so the word keeps its box and the rest of the list is
// unaffected.
std::string words_to_json(std::span<const PageWords> pages) {
  std::string out = "[";
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p != 0) out.push_back(',');
    // Doubled braces are how fmt writes a single literal brace.
    out += fmt::format("{{\"page\":{},\"words\":[", pages[p].page);
    for (size_t w = 0; w < pages[p].words.size(); ++w) {
      const WordEntry& word = pages[p].words[w];
      if (w != 0) out.push_back(',');
      out += fmt::format("[{},{},{},{},{}]", json_float_text(word.x0), json_float_text(word.y0),
                         json_float_text(word.x1), json_float_text(word.y1),
                         xmp_packet_json_string(word.text).value_or("\"\""));
    }
    out += "]}";
  }
  out.push_back(']');
  return out;
}

std::vector<PageWords> words_from_json(std::string_view text) {
  // With exceptions switched off, a text that is not JSON comes back as a discarded value, which
  // the check below turns into an empty list.
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  std::vector<PageWords> out;
  if (list.is_discarded() || !list.is_array()) return out;
  for (const nlohmann::json& item : list) {
    if (!item.is_object()) continue;
    const auto page_it = item.find("page");
    if (page_it == item.end()) continue;
    const auto page = xmp_packet_index(*page_it, std::numeric_limits<uint32_t>::max());
    if (!page) continue;
    PageWords entry{static_cast<uint32_t>(*page), {}};
    const auto words = item.find("words");
    // A page whose words are missing or not an array is still returned, with no words.
    if (words != item.end() && words->is_array()) {
      for (const nlohmann::json& w : *words) {
        // Items after the fifth are ignored, so a longer word array is still read.
        if (!w.is_array() || w.size() < 5 || !w[4].is_string()) continue;
        // A coordinate that was not finite was written as null. It is no number, so that word is
        // dropped here while its neighbours stay.
        if (!std::all_of(w.begin(), w.begin() + 4,
                         [](const nlohmann::json& n) { return n.is_number(); }))
          continue;
        // WordEntry takes the text first, though the array holds it last.
        entry.words.push_back(WordEntry{w[4].get<std::string>(), w[0].get<float>(),
                                        w[1].get<float>(), w[2].get<float>(), w[3].get<float>()});
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Each segment is written as left x, right x and y.
std::string underlines_to_json(std::span<const PageUnderlines> pages) {
  std::string out = "[";
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p != 0) out.push_back(',');
    out += fmt::format("{{\"page\":{},\"lines\":[", pages[p].page);
    for (size_t s = 0; s < pages[p].segments.size(); ++s) {
      const UnderlineSegment& seg = pages[p].segments[s];
      if (s != 0) out.push_back(',');
      out += fmt::format("[{},{},{}]", json_float_text(seg.x_left), json_float_text(seg.x_right),
                         json_float_text(seg.y));
    }
    out += "]}";
  }
  out.push_back(']');
  return out;
}

// An empty map gives nothing instead of "[]", so that build_redact_xmp leaves the element out.
std::optional<std::string> orientations_to_json(const OrientationMap& map) {
  if (map.empty()) return std::nullopt;
  std::string out = "[";
  for (const auto& [page, o] : map) {  // std::map walks its pages in ascending order
    // Anything beyond the opening bracket means an item was already written. A page 3 that is only
    // mirrored comes out as {"page":3,"rotation":0,"mirror":true}.
    if (out.size() > 1) out.push_back(',');
    out += fmt::format("{{\"page\":{},\"rotation\":{}{}}}", page, o.change,
                       o.mirrored ? ",\"mirror\":true" : "");
  }
  out.push_back(']');
  return out;
}

OrientationMap orientations_from_json(std::string_view text) {
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  OrientationMap out;
  if (list.is_discarded() || !list.is_array()) return out;
  for (const nlohmann::json& item : list) {
    if (!item.is_object()) continue;
    const auto page_it = item.find("page");
    const auto rotation_it = item.find("rotation");
    // A rotation written as 90.0 is a float to the parser and is skipped.
    if (page_it == item.end() || rotation_it == item.end() || !rotation_it->is_number_integer())
      continue;
    const auto page = xmp_packet_index(*page_it, std::numeric_limits<uint32_t>::max());
    if (!page) continue;
    // Integers past int64 (nlohmann's unsigned ones) are no quarter turn either.
    if (rotation_it->is_number_unsigned() &&
        rotation_it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      continue;
    const int64_t rotation = rotation_it->get<int64_t>();
    const bool quarter = rotation == 90 || rotation == 180 || rotation == 270;
    const auto mirror_it = item.find("mirror");
    const bool has_mirror = mirror_it != item.end() && mirror_it->is_boolean();
    const bool mirror = has_mirror && mirror_it->get<bool>();
    // Rotation 0 is accepted only with a true mirror, since otherwise the item would say nothing.
    // A mirror that is not a boolean counts as absent, so rotation 90 with "mirror":1 is read as
    // an unmirrored quarter turn.
    const bool accept = has_mirror ? (quarter || (rotation == 0 && mirror)) : quarter;
    if (!accept) continue;
    // When a page is listed twice, the last accepted item wins.
    out[static_cast<uint32_t>(*page)] = PageOrientation{static_cast<int32_t>(rotation), mirror};
  }
  return out;
}

}  // namespace velmora::engine::xmp
