#include "ner/ner_tokenizer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "types/process.h"

namespace velmora::ner {
namespace {

using nlohmann::json;

// Largest files read from a model folder. A manifest is a few hundred bytes;
// the largest real tokenizer descriptions (multilingual Unigram vocabularies
// of 250,000 pieces) are about 17 MB.
constexpr uintmax_t kMaxManifestBytes = uintmax_t{1} << 20;
constexpr uintmax_t kMaxTokenizerBytes = uintmax_t{64} << 20;

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<std::string, std::string> read_whole(const std::string& path, uintmax_t limit) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(os_error(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (bytes.size() + got > limit) {
      std::fclose(file);
      return std::unexpected(fmt::format("larger than {} bytes", limit));
    }
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  // A folder opens but does not read (EISDIR); an input/output error in the
  // middle is an error too, never a shorter file.
  const bool failed = std::ferror(file) != 0;
  const int code = errno;
  std::fclose(file);
  if (failed) return std::unexpected(os_error(code));
  return bytes;
}

std::expected<json, NerError> parse_manifest(std::string_view bytes) {
  try {
    return json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception& e) {
    return std::unexpected(NerError::manifest(fmt::format("parse ner_model.json: {}", e.what())));
  }
}

// A key of id2label: ASCII digits, optionally after one "+", that fit a size.
std::optional<size_t> label_index(const std::string& key) {
  std::optional<uint64_t> value = types::parse_plain_unsigned(key);
  if (!value || *value > std::numeric_limits<size_t>::max()) return std::nullopt;
  return static_cast<size_t>(*value);
}

std::expected<std::vector<std::string>, NerError> read_labels(const json& manifest) {
  auto found = manifest.is_object() ? manifest.find("id2label") : manifest.end();
  if (!manifest.is_object() || found == manifest.end() || !found->is_object()) {
    return std::unexpected(NerError::manifest("id2label missing or not an object"));
  }
  const json& table = *found;
  std::vector<std::string> labels(table.size());
  // nlohmann keeps object keys sorted by their bytes: entries are checked in
  // the order of the key texts.
  for (auto it = table.begin(); it != table.end(); ++it) {
    std::optional<size_t> index = label_index(it.key());
    if (!index) return std::unexpected(NerError::manifest(fmt::format("non-integer id2label key {}", debug_quote(it.key()))));
    if (*index >= labels.size()) {
      return std::unexpected(NerError::manifest(fmt::format("id2label index {} out of range", *index)));
    }
    if (!it.value().is_string()) return std::unexpected(NerError::manifest("id2label value not a string"));
    labels[*index] = it.value().get<std::string>();
  }
  return labels;
}

// A non-negative integer written without a point or exponent; anything else
// leaves the default.
size_t size_or(const json& object, const char* key, size_t fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return fallback;
  uint64_t value = found->get<uint64_t>();
  if (value > std::numeric_limits<size_t>::max()) return fallback;
  return static_cast<size_t>(value);
}

std::string text_or(const json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

std::expected<NerTokenizer, NerError> NerTokenizer::load_dir(const std::string& folder) {
  auto manifest = read_whole(folder + "/" + kManifestName, kMaxManifestBytes);
  if (!manifest) return std::unexpected(NerError::manifest(fmt::format("read ner_model.json: {}", manifest.error())));
  auto parsed = parse_manifest(*manifest);
  if (!parsed) return std::unexpected(parsed.error());
  std::string tokenizer_file = text_or(*parsed, "tokenizer_file", kDefaultTokenizerFile);
  auto tokenizer_json = read_whole(folder + "/" + tokenizer_file, kMaxTokenizerBytes);
  if (!tokenizer_json) {
    return std::unexpected(NerError::tokenizer(fmt::format("read {}: {}", tokenizer_file, tokenizer_json.error())));
  }
  return from_parts(*manifest, *tokenizer_json);
}

std::expected<NerTokenizer, NerError> NerTokenizer::from_parts(std::string_view manifest_bytes,
                                                               std::string_view tokenizer_json) {
  auto manifest = parse_manifest(manifest_bytes);
  if (!manifest) return std::unexpected(manifest.error());
  auto labels = read_labels(*manifest);
  if (!labels) return std::unexpected(labels.error());

  const json empty = json::object();
  const json* chunk = &empty;
  if (auto found = manifest->find("chunk"); found != manifest->end() && found->is_object()) chunk = &*found;
  size_t win = size_or(*chunk, "win", kDefaultWin);
  size_t overlap = size_or(*chunk, "overlap", kDefaultOverlap);
  size_t max_length = size_or(*manifest, "max_length", kDefaultMaxLength);

  // A window of no characters reads nothing, and the windows would walk the
  // text one character at a time finding nothing.
  if (win == 0) return std::unexpected(NerError::manifest("chunk.win must be at least 1 character"));

  std::expected<HfTokenizer, std::string> tokenizer = std::unexpected(std::string());
  try {
    tokenizer = HfTokenizer::from_json(tokenizer_json);
  } catch (const std::bad_alloc&) {
    tokenizer = std::unexpected(std::string("out of memory"));
  }
  if (!tokenizer) return std::unexpected(NerError::tokenizer(fmt::format("load tokenizer.json: {}", tokenizer.error())));
  // max_length counts the special tokens; a limit that leaves no room for
  // text (0 included, which would mean no limit at all to the tokenizer)
  // would have every window read nothing.
  auto specials = tokenizer->encode("");
  if (!specials) return std::unexpected(NerError::tokenizer(fmt::format("encode: {}", specials.error())));
  if (max_length <= specials->ids.size()) {
    return std::unexpected(NerError::manifest(fmt::format(
        "max_length {} leaves no room for text beside {} special tokens", max_length, specials->ids.size())));
  }
  tokenizer->set_truncation(max_length);

  return NerTokenizer{.tokenizer = std::move(*tokenizer),
                      .labels = std::move(*labels),
                      .model_sha256 = text_or(*manifest, "model_sha256", ""),
                      .model_file = text_or(*manifest, "model_file", kDefaultModelFile),
                      .win = win,
                      .overlap = overlap,
                      .max_length = max_length};
}

std::expected<Tokenized, NerError> NerTokenizer::tokenize(std::string_view window) const {
  auto encoding = tokenizer.encode(window);
  if (!encoding) return std::unexpected(NerError::tokenizer(fmt::format("encode: {}", encoding.error())));
  Tokenized out;
  out.input_ids.assign(encoding->ids.begin(), encoding->ids.end());
  out.attention_mask.assign(encoding->attention_mask.begin(), encoding->attention_mask.end());
  out.offsets = std::move(encoding->offsets);
  out.special_tokens_mask = std::move(encoding->special_tokens_mask);
  out.truncated = encoding->truncated;
  return out;
}

}  // namespace velmora::ner
