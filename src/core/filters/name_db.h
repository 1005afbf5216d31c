// The two embedded person-name lists (given names in popularity order, surnames) as read-only sets,
// built on first use, and their membership tests. Folding a written word into list form is left to
// names.h; deciding what a match means is left to the name filters that consult the sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora::core {

// Hash for string sets probed with a std::string_view, without building a std::string per lookup.
struct NameSetHash {
  using is_transparent = void;
  [[nodiscard]] size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// A set of upper-case list entries; find/contains take a string_view.
using NameSet = std::unordered_set<std::string, NameSetHash, std::equal_to<>>;

namespace name_db {

// The keystream seed both embedded blobs are masked with. scripts/gen-name-lists reads it from this
// line, so the generated blobs and the loader cannot disagree.
inline constexpr std::uint64_t kNameBlobSeed = 0x5EED0F4EA4E51157ULL;

// The given-name list keeps its first entries apart for the name-context test, which trusts only
// the most common given names.
inline constexpr size_t kTopFirstNameCount = 300;

// `bytes` XOR-ed with the SplitMix64 keystream started at `seed`, one 64-bit output per 8-byte
// chunk with its least significant byte on the chunk's first byte (a short last chunk takes the
// leading bytes). The operation is its own inverse: it masks plain text and unmasks a blob. Never
// fails.
[[nodiscard]] std::string apply_keystream(std::span<const std::uint8_t> bytes, std::uint64_t seed);

// The plain text of an embedded blob masked with kNameBlobSeed. A result that is not valid UTF-8 is
// a program fault: throws std::logic_error("embedded name blob is not valid UTF-8").
[[nodiscard]] std::string unmask(std::span<const std::uint8_t> blob);

// The masked list blobs compiled into the program (borrowed, static storage).
[[nodiscard]] std::span<const std::uint8_t> first_name_blob();
[[nodiscard]] std::span<const std::uint8_t> last_name_blob();

// The entries of list text: one per line, trimmed of white space, blank lines and lines starting
// with
// "#" skipped, ASCII letters upper-cased (other characters kept). LF or CRLF line ends. Never
// fails.
[[nodiscard]] NameSet load_name_set_from_raw(std::string_view text);
// The first `n` distinct entries of list text, read as load_name_set_from_raw reads it.
[[nodiscard]] NameSet load_name_top_n(std::string_view text, size_t n);

// FIRST_NAMES, LAST_NAMES and TOP_FIRST_NAMES (the first kTopFirstNameCount distinct given names).
// Each is built from its blob on its first call, under one-time initialisation, and is read-only
// afterwards; building one builds neither of the others. Returns borrowed, valid for the rest of
// the process.
[[nodiscard]] const NameSet& first_names();
[[nodiscard]] const NameSet& last_names();
[[nodiscard]] const NameSet& top_first_names();

// Whether `word`, with its ASCII letters upper-cased, is a list entry. The word is neither trimmed
// nor folded: callers fold first (names::ascii_fold_token) where accents or punctuation may occur.
[[nodiscard]] bool is_first_name(std::string_view word);
[[nodiscard]] bool is_last_name(std::string_view word);

}  // namespace name_db
}  // namespace velmora::core
