#include "pdf/doc/decode.h"

// Every stream decode after loading funnels through here. Two roads exist:
// streams whose entries are already plain (one full filter name, at most one
// parameter dictionary) go straight to the per-filter decoders; anything
// indirect, abbreviated, arrayed or external goes through filter_chain first,
// which states exactly which filter gets which parameters. Both roads bound
// the raw data and every step's output by the same limit.

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/filters.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::pdf::loadopts {
namespace {

constexpr std::string_view kChainPrefix = "filter chain: ";

ObjError chain_refusal(std::string_view detail) {
  return invalid_stream_error(fmt::format("{}{}", kChainPrefix, detail));
}

size_t size_limit(uint64_t limit) {
  return types::narrow<size_t>(limit).value_or(std::numeric_limits<size_t>::max());
}

// One /DecodeParms integer. Non-numbers are ignored (the default stays), as
// the decoders have always done; a real that is not a whole number in range
// becomes -1, which every parameter check rejects, rather than a truncation
// that would silently decode with other parameters.
int64_t parm_entry(const Dictionary& d, std::string_view key, int64_t fallback) {
  const Object* v = d.get(key);
  if (v == nullptr) return fallback;
  if (const int64_t* i = v->as_int()) return *i;
  if (const float* r = v->as_real()) {
    constexpr float kBound = 1u << 24;  // floats are exact integers up to here
    if (std::isfinite(*r) && std::trunc(*r) == *r && std::fabs(*r) <= kBound) {
      return static_cast<int64_t>(*r);
    }
    return -1;
  }
  return fallback;
}

DecodeParms parse_parms(const Dictionary* d) {
  DecodeParms p;
  if (d == nullptr) return p;
  p.predictor = parm_entry(*d, "Predictor", p.predictor);
  p.colors = parm_entry(*d, "Colors", p.colors);
  p.bits_per_component = parm_entry(*d, "BitsPerComponent", p.bits_per_component);
  p.columns = parm_entry(*d, "Columns", p.columns);
  p.early_change = parm_entry(*d, "EarlyChange", p.early_change);
  return p;
}

ObjError from_filter_error(const FilterError& e, uint64_t limit) {
  switch (e.kind) {
    case FilterErrorKind::kLimitExceeded: return decompression_limit(limit);
    case FilterErrorKind::kUnsupported: return make_error(ObjErrorKind::kUnsupported, e.message);
    case FilterErrorKind::kCorrupt: return make_error(ObjErrorKind::kCorrupt, e.message);
  }
  return make_error(ObjErrorKind::kCorrupt, e.message);
}

bool decodable(FilterId id) {
  switch (id) {
    case FilterId::kFlate:
    case FilterId::kLzw:
    case FilterId::kBrotli:
    case FilterId::kAscii85:
    case FilterId::kAsciiHex:
    case FilterId::kRunLength: return true;
    default: return false;
  }
}

// One filter to run, with borrowed parameters (nullptr: the defaults).
struct Step {
  std::string_view name;
  const Dictionary* parms = nullptr;
};

// How a step without a decoder is reported: through the chain it is the
// chain's refusal; in the model's own decode it is a plain unsupported error.
enum class NoDecoder { kChainRefusal, kUnsupported };

std::expected<std::string, ObjError> run_steps(std::string_view raw, const std::vector<Step>& steps,
                                               uint64_t limit, NoDecoder report) {
  const size_t cap = size_limit(limit);
  if (raw.size() > cap) return std::unexpected(decompression_limit(limit));
  std::string bytes(raw);
  for (const Step& step : steps) {
    const FilterId id = filter_from_name(step.name);
    if (id == FilterId::kCrypt) continue;  // decrypted on load; the identity filter
    if (!decodable(id)) {
      const std::string shown = types::to_utf8_lossy(step.name);
      if (report == NoDecoder::kChainRefusal) {
        return std::unexpected(
            invalid_stream_error(fmt::format("{}no decoder for /{}", kChainPrefix, shown),
                                 ObjErrorKind::kUnsupported));
      }
      return std::unexpected(
          make_error(ObjErrorKind::kUnsupported, fmt::format("no decoder for /{}", shown)));
    }
    auto out = decode_filter(id, bytes, parse_parms(step.parms), cap);
    if (!out) return std::unexpected(from_filter_error(out.error(), limit));
    bytes = std::move(*out);
  }
  return bytes;
}

// The filter names of a /Filter value as the model reads it directly: no
// references followed. nullopt for any other shape.
std::optional<std::vector<std::string_view>> direct_names(const Object* filter) {
  std::vector<std::string_view> names;
  if (filter == nullptr || filter->is_null()) return names;
  if (const Name* n = filter->as_name()) {
    names.push_back(n->bytes);
    return names;
  }
  const Array* arr = filter->as_array();
  if (arr == nullptr) return std::nullopt;
  for (const Object& e : *arr) {
    const Name* n = e.as_name();
    if (n == nullptr) return std::nullopt;
    names.push_back(n->bytes);
  }
  return names;
}

// The model's decode of a stream's stored entries; `parms` is given to every
// filter.
std::expected<std::string, ObjError> model_decode_with(const Stream& stream, const Dictionary* parms,
                                                       uint64_t limit) {
  auto names = direct_names(stream.dict.get("Filter"));
  if (!names) {
    return std::unexpected(
        make_error(ObjErrorKind::kCorrupt, "/Filter is not a direct name or an array of names"));
  }
  std::vector<Step> steps;
  steps.reserve(names->size());
  for (std::string_view n : *names) steps.push_back(Step{n, parms});
  return run_steps(stream.data, steps, limit, NoDecoder::kUnsupported);
}

// A reference followed once through the document (filter_chain's rule).
std::expected<const Object*, ObjError> resolve_once(const Object& value, const Document* doc) {
  const ObjectId* ref = value.as_ref();
  if (ref == nullptr) return &value;
  const Object* target = doc == nullptr ? nullptr : doc->find(*ref);
  if (target == nullptr || target->is_ref()) {
    return std::unexpected(chain_refusal("unresolvable indirect reference"));
  }
  return target;
}

bool is_plain_filter_name(std::string_view n) {
  return n == "LZWDecode" || n == "FlateDecode" || n == "ASCII85Decode" || n == "ASCIIHexDecode" ||
         n == "RunLengthDecode";
}

void add_tally(size_t n) { add_decoded_bytes(static_cast<uint64_t>(n)); }

// The bytes of the primary reading: the chain when the entries need it, the
// model's own decode otherwise.
std::expected<std::string, ObjError> bounded_decode(const Stream& stream) {
  if (needs_chain_resolution(stream)) return decode_chain(stream, nullptr, kStreamDecodeLimit);
  return model_decode(stream, kStreamDecodeLimit);
}

}  // namespace

std::string canonical_filter(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kAbbreviations[] = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},   {"LZW", "LZWDecode"},
      {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"},  {"CCF", "CCITTFaxDecode"},
      {"DCT", "DCTDecode"},
  };
  for (const auto& [abbr, full] : kAbbreviations) {
    if (name == abbr) return std::string(full);
  }
  return std::string(name);
}

ObjError invalid_stream_error(std::string message, ObjErrorKind kind) {
  return make_error(kind, fmt::format("invalid stream: {}", message));
}

ObjError decompression_limit(uint64_t /*limit*/) {
  return make_error(ObjErrorKind::kDecompressionLimit, "couldn't decompress stream");
}

std::expected<FilterChain, ObjError> filter_chain(const Stream& stream, const Document* doc) {
  const Dictionary& d = stream.dict;
  if (d.contains("FFilter") || d.contains("FDecodeParms")) {
    return std::unexpected(chain_refusal("external-file stream (/FFilter, /FDecodeParms)"));
  }
  constexpr std::string_view kOutsideFile =
      "external-file stream (/F names a file outside the document)";
  const Object* filter_entry = d.get("Filter");
  const Object* f_entry = d.get("F");
  const Object* filter = nullptr;
  if (filter_entry != nullptr && f_entry != nullptr) {
    return std::unexpected(chain_refusal(kOutsideFile));
  }
  if (filter_entry != nullptr || f_entry != nullptr) {
    auto r = resolve_once(filter_entry != nullptr ? *filter_entry : *f_entry, doc);
    if (!r) return std::unexpected(r.error());
    filter = *r;
    if (filter_entry == nullptr && !filter->is_name() && !filter->is_array()) {
      return std::unexpected(chain_refusal(kOutsideFile));
    }
  }

  std::vector<std::string> names;
  if (filter != nullptr && !filter->is_null()) {
    if (const Name* n = filter->as_name()) {
      names.push_back(canonical_filter(n->bytes));
    } else if (const Array* arr = filter->as_array()) {
      for (const Object& e : *arr) {
        auto r = resolve_once(e, doc);
        if (!r) return std::unexpected(r.error());
        const Name* n = (*r)->as_name();
        if (n == nullptr) return std::unexpected(chain_refusal("a /Filter element is not a name"));
        names.push_back(canonical_filter(n->bytes));
      }
    } else {
      return std::unexpected(chain_refusal("/Filter is not a name or an array"));
    }
  }
  const bool filter_was_array = filter != nullptr && filter->is_array();

  FilterChain chain;
  chain.reserve(names.size());
  for (std::string& n : names) chain.push_back(ChainStep{std::move(n), std::nullopt});

  const Object* parms_entry = d.contains("DecodeParms") ? d.get("DecodeParms") : d.get("DP");
  if (parms_entry == nullptr) return chain;
  auto resolved = resolve_once(*parms_entry, doc);
  if (!resolved) return std::unexpected(resolved.error());
  const Object& parms = **resolved;
  if (parms.is_null()) return chain;
  if (const Dictionary* pd = parms.as_dict()) {
    // A lone dictionary beside an array belongs to no filter here; the
    // other reading (decode_other_reading) gives it to all of them.
    if (!filter_was_array && chain.size() == 1) chain[0].parms = *pd;
    return chain;
  }
  const Array* parr = parms.as_array();
  if (parr == nullptr) {
    return std::unexpected(chain_refusal("/DecodeParms is not a dictionary, array or null"));
  }
  if (parr->size() != chain.size()) {
    return std::unexpected(chain_refusal("/DecodeParms array length differs from /Filter"));
  }
  for (size_t i = 0; i < parr->size(); ++i) {
    auto r = resolve_once((*parr)[i], doc);
    if (!r) return std::unexpected(r.error());
    if ((*r)->is_null()) continue;
    const Dictionary* pd = (*r)->as_dict();
    if (pd == nullptr) {
      return std::unexpected(chain_refusal("a /DecodeParms element is not a dictionary or null"));
    }
    chain[i].parms = *pd;
  }
  return chain;
}

std::expected<std::string, ObjError> decode_chain(const Stream& stream, const Document* doc,
                                                  uint64_t limit) {
  auto chain = filter_chain(stream, doc);
  if (!chain) return std::unexpected(chain.error());
  std::vector<Step> steps;
  steps.reserve(chain->size());
  for (const ChainStep& s : *chain) {
    steps.push_back(Step{s.name, s.parms ? &*s.parms : nullptr});
  }
  return run_steps(stream.data, steps, limit, NoDecoder::kChainRefusal);
}

bool needs_chain_resolution(const Stream& stream) {
  const Dictionary& d = stream.dict;
  if (d.contains("F") || d.contains("DP") || d.contains("FFilter") || d.contains("FDecodeParms")) {
    return true;
  }
  if (const Object* p = d.get("DecodeParms"); p != nullptr && !p->is_null() && !p->is_dict()) {
    return true;
  }
  const Object* f = d.get("Filter");
  if (f == nullptr) return false;
  const Name* n = f->as_name();
  return n == nullptr || !is_plain_filter_name(n->bytes);
}

bool ambiguous_parms(const Stream& stream) {
  const Object* f = stream.dict.get("Filter");
  if (f == nullptr || f->as_array() == nullptr || f->as_array()->empty()) return false;
  const Object* p =
      stream.dict.contains("DecodeParms") ? stream.dict.get("DecodeParms") : stream.dict.get("DP");
  return p != nullptr && p->is_dict();
}

std::optional<std::string> decode_other_reading(const Stream& stream, uint64_t limit) {
  if (!ambiguous_parms(stream)) return std::nullopt;
  const Object* p =
      stream.dict.contains("DecodeParms") ? stream.dict.get("DecodeParms") : stream.dict.get("DP");
  auto out = model_decode_with(stream, p->as_dict(), limit);
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::expected<std::string, ObjError> model_decode(const Stream& stream, uint64_t limit) {
  const Object* p = stream.dict.get("DecodeParms");
  return model_decode_with(stream, p == nullptr ? nullptr : p->as_dict(), limit);
}

std::expected<std::string, ObjError> plain_content_bounded(const Stream& stream) {
  auto out = bounded_decode(stream);
  if (out) add_tally(out->size());
  return out;
}

std::expected<std::string, ObjError> decompressed_content_bounded(const Stream& stream) {
  auto out = bounded_decode(stream);
  if (out) add_tally(out->size());
  return out;
}

std::expected<void, ObjError> decompress_in_place_bounded(Stream& stream) {
  auto out = bounded_decode(stream);
  if (!out) return std::unexpected(out.error());
  // The short forms go too: a decode that succeeded with /F present used /F
  // as the (abbreviated) filter, and leaving it would make readers decode
  // the now plain bytes a second time.
  stream.dict.remove("DecodeParms");
  stream.dict.remove("Filter");
  stream.dict.remove("DP");
  stream.dict.remove("F");
  stream.data = std::move(*out);
  stream.dict.set("Length", Object(static_cast<int64_t>(stream.data.size())));
  add_tally(stream.data.size());
  return {};
}

namespace {

// inline_chain_refs' lenient resolution: a reference becomes its target when
// that exists and is neither a stream nor a reference; so do the reference
// elements of an array. nullopt when any reference cannot be replaced.
std::optional<Object> lenient_resolve(const Object& value, const Document& doc) {
  auto target_of = [&doc](const Object& v) -> const Object* {
    const ObjectId* ref = v.as_ref();
    if (ref == nullptr) return &v;
    const Object* t = doc.find(*ref);
    if (t == nullptr || t->is_stream() || t->is_ref()) return nullptr;
    return t;
  };
  const Object* top = target_of(value);
  if (top == nullptr) return std::nullopt;
  Object out = *top;
  if (Array* arr = out.as_array()) {
    for (Object& e : *arr) {
      if (!e.is_ref()) continue;
      const Object* t = target_of(e);
      if (t == nullptr) return std::nullopt;
      e = *t;
    }
  }
  return out;
}

// Names (alone or in an array) with their abbreviations expanded; other
// values unchanged.
Object canonical_names(Object value) {
  if (const Name* n = value.as_name()) return Object(Name{canonical_filter(n->bytes)});
  if (Array* arr = value.as_array()) {
    for (Object& e : *arr) {
      if (const Name* n = e.as_name()) e = Object(Name{canonical_filter(n->bytes)});
    }
  }
  return value;
}

bool names_filter(const Object& value, std::string_view name) {
  if (value.is_name(name)) return true;
  if (const Array* arr = value.as_array()) {
    for (const Object& e : *arr) {
      if (e.is_name(name)) return true;
    }
  }
  return false;
}

// A Crypt-filtered stream of an encrypted document whose crypt parameters
// are not a plain dictionary: rewriting them could change which crypt
// filter applies, so it keeps its entries as stored.
bool keeps_crypt_entries(const Document& doc, const Dictionary& d) {
  if (doc.security == nullptr) return false;
  const Object* f = d.get("Filter");
  if (f == nullptr || !names_filter(*f, "Crypt")) return false;
  const Object* p = d.get("DecodeParms");
  return p != nullptr && !p->is_dict();
}

struct EntryRewrite {
  ObjectId id;
  std::optional<Object> filter;
  std::optional<Object> parms;
  bool drop_f = false;
  bool drop_dp = false;
};

std::optional<EntryRewrite> plan_rewrite(ObjectId id, const Dictionary& d, const Document& doc) {
  EntryRewrite w{id, std::nullopt, std::nullopt, false, false};
  bool changed = false;
  if (const Object* filter = d.get("Filter")) {
    if (auto r = lenient_resolve(*filter, doc)) {
      Object canon = canonical_names(std::move(*r));
      if (canon != *filter) {
        w.filter = std::move(canon);
        changed = true;
      }
    }
  } else if (const Object* f = d.get("F")) {
    auto r = lenient_resolve(*f, doc);
    if (r && (r->is_name() || r->is_array())) {
      const Object* subtype = d.get("Subtype");
      auto st = subtype == nullptr ? std::nullopt : lenient_resolve(*subtype, doc);
      const bool jpx_image = st && st->is_name("Image") && names_filter(*r, "JPXDecode");
      if (!jpx_image) {
        w.filter = canonical_names(std::move(*r));
        w.drop_f = true;
        changed = true;
      }
    }
  }
  if (const Object* parms = d.get("DecodeParms")) {
    if (auto r = lenient_resolve(*parms, doc); r && *r != *parms) {
      w.parms = std::move(*r);
      changed = true;
    }
  } else if (const Object* dp = d.get("DP")) {
    if (auto r = lenient_resolve(*dp, doc)) {
      w.parms = std::move(*r);
      w.drop_dp = true;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return w;
}

}  // namespace

size_t inline_chain_refs(Document& doc) {
  std::vector<EntryRewrite> rewrites;
  for (const auto& [id, obj] : doc.objects) {
    const Stream* s = obj.as_stream();
    if (s == nullptr || keeps_crypt_entries(doc, s->dict)) continue;
    if (auto w = plan_rewrite(id, s->dict, doc)) rewrites.push_back(std::move(*w));
  }
  for (EntryRewrite& w : rewrites) {
    Stream* s = doc.find(w.id)->as_stream();
    if (w.filter) s->dict.set("Filter", std::move(*w.filter));
    if (w.parms) s->dict.set("DecodeParms", std::move(*w.parms));
    if (w.drop_f) s->dict.remove("F");
    if (w.drop_dp) s->dict.remove("DP");
  }
  return rewrites.size();
}

std::optional<std::vector<std::string>> filter_names(const Stream& stream) {
  auto names = direct_names(stream.dict.get("Filter"));
  if (!names) return std::nullopt;
  return std::vector<std::string>(names->begin(), names->end());
}

}  // namespace velmora::pdf::loadopts

namespace velmora::pdf::reshygiene {
namespace {

using loadopts::kStreamDecodeLimit;

// Reads zlib data piecewise so that a bomb stops one piece past the limit
// instead of inflating whole. Only a complete stream (end marker and
// checksum) counts as readable.
std::optional<std::string> strict_inflate(std::string_view data) {
  constexpr size_t kPiece = 64 * 1024;
  InflateReader reader(data, InflateMode::kZlib);
  std::string out;
  while (true) {
    auto piece = reader.next(kPiece);
    if (!piece) return std::nullopt;
    if (piece->empty()) break;
    if (out.size() + piece->size() > kStreamDecodeLimit) return std::nullopt;
    out += *piece;
  }
  if (!reader.complete()) return std::nullopt;
  return out;
}

// The model's chain decode, with a /DecodeParms array applied position by
// position (the model's whole-stream decode would drop it, and a Flate step
// then decodes without its predictor into bytes that look readable but are
// not the content).
std::optional<std::string> strict_model_decode(const Stream& stream,
                                               const std::vector<std::string>& names) {
  std::vector<const Dictionary*> parms(names.size(), nullptr);
  if (const Object* p = stream.dict.get("DecodeParms")) {
    if (const Dictionary* d = p->as_dict()) {
      parms.assign(names.size(), d);
    } else if (const Array* arr = p->as_array()) {
      if (arr->size() != names.size()) return std::nullopt;
      for (size_t i = 0; i < arr->size(); ++i) {
        const Object& e = (*arr)[i];
        if (e.is_null()) continue;
        if (!e.is_dict()) return std::nullopt;
        parms[i] = e.as_dict();
      }
    }
  }
  std::vector<loadopts::Step> steps;
  steps.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) steps.push_back(loadopts::Step{names[i], parms[i]});
  auto out = loadopts::run_steps(stream.data, steps, kStreamDecodeLimit,
                                 loadopts::NoDecoder::kUnsupported);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::optional<std::string> strict_stream_bytes(const Stream& stream) {
  if (!stream.dict.contains("Filter")) {
    if (stream.data.size() > kStreamDecodeLimit) return std::nullopt;
    return stream.data;
  }
  auto names = loadopts::filter_names(stream);
  if (!names) return std::nullopt;
  if (names->size() == 1 && (*names)[0] == "FlateDecode" && !stream.dict.contains("DecodeParms")) {
    return strict_inflate(stream.data);
  }
  return strict_model_decode(stream, *names);
}

}  // namespace velmora::pdf::reshygiene
