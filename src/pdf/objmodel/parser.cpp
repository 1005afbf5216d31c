#include "pdf/objmodel/parser.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/limits.h"
#include "types/checked.h"

// Objects are built with an explicit stack of open containers rather than
// recursion, so nesting in the file can only ever reach kMaxNestingDepth
// frames of heap memory, never the thread's call stack.

namespace velmora::pdf {
namespace {

std::string shown(std::string_view text) {
  constexpr size_t kShown = 32;  // enough to recognise a keyword in a message
  return std::string(text.substr(0, kShown));
}

// Key lookups in a dictionary being built. Dictionary::get is linear, which
// is right for the handful of keys real dictionaries have but quadratic for
// a hostile one, so past a few keys an index takes over.
class KeyIndex {
 public:
  // Returns the position of `key` among `entries`, or nullopt.
  std::optional<size_t> find(const std::vector<Dictionary::Entry>& entries, const std::string& key) {
    constexpr size_t kLinearKeys = 16;  // linear scans beat hashing below this
    if (entries.size() <= kLinearKeys) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first == key) return i;
      }
      return std::nullopt;
    }
    if (!index_) {
      index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < entries.size(); ++i) index_->emplace(entries[i].first, i);
    }
    auto it = index_->find(key);
    if (it == index_->end()) return std::nullopt;
    return it->second;
  }
  void added(const std::string& key, size_t position) {
    if (index_) index_->emplace(key, position);
  }

 private:
  std::unique_ptr<std::unordered_map<std::string, size_t>> index_;
};

struct Frame {
  bool is_dict = false;
  size_t start = 0;
  Array array;
  Dictionary dict;
  std::optional<std::string> key;  // a key waiting for its value
  KeyIndex index;
};

class ObjectBuilder {
 public:
  ObjectBuilder(Lexer& lexer, const ParseOptions& options, ParseNotes* notes)
      : lexer_(lexer), options_(options), notes_(notes) {}

  std::expected<Object, ObjError> run(Token tok) {
    while (true) {
      std::optional<Object> value;
      auto step = consume(tok, value);
      if (!step) return std::unexpected(step.error());
      if (value) {
        if (stack_.empty()) return std::move(*value);
        auto added = add(std::move(*value), tok.start);
        if (!added) return std::unexpected(added.error());
      }
      auto next = lexer_.next();
      if (!next) return std::unexpected(next.error());
      tok = std::move(*next);
    }
  }

 private:
  // Handles one token: opens or closes a container, or yields a value.
  std::expected<void, ObjError> consume(Token& tok, std::optional<Object>& value) {
    switch (tok.kind) {
      case TokenKind::kEnd:
        return std::unexpected(syntax_error("unexpected end of data in object", tok.start));
      case TokenKind::kInteger: {
        auto v = integer_or_reference(tok);
        if (!v) return std::unexpected(v.error());
        value = std::move(*v);
        return {};
      }
      case TokenKind::kReal: value = Object(tok.real); return {};
      case TokenKind::kName: value = Object(Name{std::move(tok.bytes)}); return {};
      case TokenKind::kLiteralString: value = Object(String{std::move(tok.bytes), false}); return {};
      case TokenKind::kHexString: value = Object(String{std::move(tok.bytes), true}); return {};
      case TokenKind::kArrayOpen:
      case TokenKind::kDictOpen: return open(tok);
      case TokenKind::kArrayClose:
      case TokenKind::kDictClose: return close(tok, value);
      case TokenKind::kBraceOpen:
      case TokenKind::kBraceClose:
        return std::unexpected(syntax_error(fmt::format("unexpected '{}'", tok.text), tok.start));
      case TokenKind::kKeyword: return keyword(tok, value);
    }
    return std::unexpected(syntax_error("unknown token", tok.start));
  }

  std::expected<void, ObjError> keyword(const Token& tok, std::optional<Object>& value) {
    if (tok.text == "true") {
      value = Object(true);
    } else if (tok.text == "false") {
      value = Object(false);
    } else if (tok.text == "null") {
      value = Object(Null{});
    } else {
      return std::unexpected(
          syntax_error(fmt::format("unexpected keyword '{}'", shown(tok.text)), tok.start));
    }
    return {};
  }

  std::expected<void, ObjError> open(const Token& tok) {
    if (stack_.size() >= limits::kMaxNestingDepth) {
      return std::unexpected(limit_error("parser-max-nesting",
                                   fmt::format("nesting deeper than {}", limits::kMaxNestingDepth),
                                   tok.start));
    }
    stack_.emplace_back();
    stack_.back().is_dict = tok.kind == TokenKind::kDictOpen;
    stack_.back().start = tok.start;
    return {};
  }

  std::expected<void, ObjError> close(const Token& tok, std::optional<Object>& value) {
    bool want_dict = tok.kind == TokenKind::kDictClose;
    if (stack_.empty() || stack_.back().is_dict != want_dict) {
      return std::unexpected(syntax_error(fmt::format("unexpected '{}'", tok.text), tok.start));
    }
    Frame& top = stack_.back();
    if (want_dict && top.key) {
      return std::unexpected(
          syntax_error(fmt::format("dictionary key /{} has no value", shown(*top.key)), tok.start));
    }
    value = want_dict ? Object(std::move(top.dict)) : Object(std::move(top.array));
    stack_.pop_back();
    return {};
  }

  std::expected<void, ObjError> add(Object value, size_t offset) {
    Frame& top = stack_.back();
    if (!top.is_dict) {
      if (top.array.size() >= limits::kMaxArrayElements) {
        return std::unexpected(limit_error("parser-max-array-elements", "array too long", top.start));
      }
      top.array.push_back(std::move(value));
      return {};
    }
    if (!top.key) {
      Name* name = std::get_if<Name>(&value.value());
      if (name == nullptr) return std::unexpected(syntax_error("dictionary key is not a name", offset));
      top.key = std::move(name->bytes);
      return {};
    }
    auto& entries = top.dict.entries();
    if (auto at = top.index.find(entries, *top.key)) {
      entries[*at].second = std::move(value);
      if (notes_ != nullptr) ++notes_->duplicate_keys;
    } else {
      if (entries.size() >= limits::kMaxDictEntries) {
        return std::unexpected(limit_error("parser-max-dict-entries", "dictionary too large", top.start));
      }
      top.index.added(*top.key, entries.size());
      entries.emplace_back(std::move(*top.key), std::move(value));
    }
    top.key.reset();
    return {};
  }

  // "n g R" when the two tokens after n are a generation and "R"; otherwise
  // the integer alone, with the lexer put back right after it. A reference
  // whose number or generation is out of range is refused rather than read
  // as three loose tokens.
  std::expected<Object, ObjError> integer_or_reference(const Token& tok) {
    if (!options_.allow_references) return Object(tok.integer);
    size_t after = lexer_.pos();
    auto gen = lexer_.next();
    if (gen && gen->kind == TokenKind::kInteger) {
      auto r = lexer_.next();
      if (r && r->is_keyword("R")) {
        if (tok.integer < 0 || gen->integer < 0) {
          return std::unexpected(syntax_error("negative number in reference", tok.start));
        }
        if (tok.integer > limits::kMaxObjectNumber) {
          return std::unexpected(
              limit_error("parser-max-object-number", "reference number out of range", tok.start));
        }
        if (gen->integer > limits::kMaxGeneration) {
          return std::unexpected(
              limit_error("parser-max-generation", "reference generation out of range", tok.start));
        }
        return Object(ObjectId{static_cast<uint32_t>(tok.integer),
                               static_cast<uint16_t>(gen->integer)});
      }
    }
    lexer_.set_pos(after);
    return Object(tok.integer);
  }

 private:
  Lexer& lexer_;
  const ParseOptions& options_;
  ParseNotes* notes_;
  std::vector<Frame> stack_;
};

}  // namespace

std::expected<Object, ObjError> parse_value(Lexer& lexer, Token first, const ParseOptions& options,
                                            ParseNotes* notes) {
  ObjectBuilder builder(lexer, options, notes);
  return builder.run(std::move(first));
}

std::expected<Object, ObjError> parse_object(std::string_view data, size_t& pos, ParseNotes* notes) {
  Lexer lexer(data, pos);
  auto first = lexer.next();
  if (!first) return std::unexpected(first.error());
  if (first->kind == TokenKind::kEnd) {
    return std::unexpected(syntax_error("expected an object, found end of data", first->start));
  }
  auto value = parse_value(lexer, std::move(*first), ParseOptions{}, notes);
  if (value) pos = lexer.pos();
  return value;
}

namespace {

constexpr std::string_view kEndstream = "endstream";

// Where the data of a stream starts: after "stream" and its end of line.
// CRLF and LF are the format's; a lone CR and spaces before the line end
// are tolerated because producers write them.
size_t stream_data_start(std::string_view data, size_t after_keyword) {
  size_t i = after_keyword;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < data.size() && data[i] == '\r') {
    return (i + 1 < data.size() && data[i + 1] == '\n') ? i + 2 : i + 1;
  }
  if (i < data.size() && data[i] == '\n') return i + 1;
  return after_keyword;
}

// The declared /Length, direct or through the resolver; nullopt when there
// is none usable.
std::optional<int64_t> declared_length(const Dictionary& dict, const LengthResolver& resolve) {
  const Object* length = dict.get("Length");
  if (length == nullptr) return std::nullopt;
  if (const int64_t* n = length->as_int()) return *n;
  if (const ObjectId* ref = length->as_ref()) {
    if (resolve) return resolve(*ref);
  }
  return std::nullopt;
}

// True when `length` bytes from `start` are followed (after whitespace) by
// "endstream"; sets `end_keyword` to the keyword's offset.
bool length_fits(std::string_view data, size_t start, int64_t length, size_t& end_keyword) {
  if (length < 0) return false;
  auto end = types::checked_add<uint64_t>(start, static_cast<uint64_t>(length));
  if (!end || *end > data.size()) return false;
  size_t i = static_cast<size_t>(*end);
  while (i < data.size() && is_whitespace(static_cast<unsigned char>(data[i]))) ++i;
  if (data.substr(i, kEndstream.size()) != kEndstream) return false;
  end_keyword = i;
  return true;
}

// The data end found by scanning for "endstream", without the end of line
// that precedes the keyword.
std::optional<std::pair<size_t, size_t>> scan_for_endstream(std::string_view data, size_t start,
                                                            const EndstreamIndex* index) {
  size_t keyword = std::string_view::npos;
  if (index != nullptr) {
    keyword = index->next_at_or_after(start).value_or(std::string_view::npos);
  } else {
    keyword = data.find(kEndstream, start);
  }
  if (keyword == std::string_view::npos) return std::nullopt;
  size_t end = keyword;
  if (end > start && data[end - 1] == '\n') --end;
  if (end > start && data[end - 1] == '\r') --end;
  return std::make_pair(end, keyword);
}

std::expected<Object, ObjError> read_stream(std::string_view data, Dictionary dict,
                                            size_t after_keyword, const LengthResolver& resolve,
                                            ParseNotes* notes, const EndstreamIndex* index,
                                            size_t& after_endstream) {
  size_t start = stream_data_start(data, after_keyword);
  size_t end_keyword = 0;
  size_t end = 0;
  auto length = declared_length(dict, resolve);
  if (length && length_fits(data, start, *length, end_keyword)) {
    end = start + static_cast<size_t>(*length);
  } else {
    auto found = scan_for_endstream(data, start, index);
    if (!found) return std::unexpected(syntax_error("stream has no endstream", after_keyword));
    std::tie(end, end_keyword) = *found;
    // The dictionary must describe the data it now holds, or a writer would
    // copy the wrong /Length into the output.
    dict.set("Length", Object(static_cast<int64_t>(end - start)));
    if (notes != nullptr) notes->stream_length_recovered = true;
  }
  after_endstream = end_keyword + kEndstream.size();
  return Object(Stream{std::move(dict), std::string(data.substr(start, end - start))});
}

// Reads "endobj" at the lexer's position, noting its absence.
void expect_endobj(Lexer& lexer, ParseNotes* notes) {
  auto tok = lexer.next();
  if (!(tok && tok->is_keyword("endobj")) && notes != nullptr) notes->missing_endobj = true;
}

}  // namespace

EndstreamIndex::EndstreamIndex(std::string_view data) {
  for (size_t at = data.find(kEndstream); at != std::string_view::npos;
       at = data.find(kEndstream, at + kEndstream.size())) {
    offsets_.push_back(at);
  }
}

std::optional<size_t> EndstreamIndex::next_at_or_after(size_t pos) const {
  auto it = std::lower_bound(offsets_.begin(), offsets_.end(), pos);
  if (it == offsets_.end()) return std::nullopt;
  return *it;
}

std::expected<std::pair<ObjectId, size_t>, ObjError> parse_object_header(std::string_view data,
                                                                          size_t offset) {
  Lexer lexer(data, offset);
  auto num = lexer.next();
  if (!num) return std::unexpected(num.error());
  auto gen = lexer.next();
  if (!gen) return std::unexpected(gen.error());
  if (num->kind != TokenKind::kInteger || gen->kind != TokenKind::kInteger || num->integer < 0 ||
      gen->integer < 0) {
    return std::unexpected(syntax_error("expected an object header 'n g obj'", num->start));
  }
  if (num->integer > limits::kMaxObjectNumber) {
    return std::unexpected(limit_error("parser-max-object-number", "object number out of range", num->start));
  }
  if (gen->integer > limits::kMaxGeneration) {
    return std::unexpected(limit_error("parser-max-generation", "generation out of range", num->start));
  }
  auto obj = lexer.next();
  if (!obj) return std::unexpected(obj.error());
  if (!obj->is_keyword("obj")) {
    return std::unexpected(syntax_error("expected keyword 'obj'", obj->start));
  }
  ObjectId id{static_cast<uint32_t>(num->integer), static_cast<uint16_t>(gen->integer)};
  return std::make_pair(id, lexer.pos());
}

std::expected<std::pair<ObjectId, Object>, ObjError> parse_indirect_object(
    std::string_view data, size_t offset, const LengthResolver& resolve_length, ParseNotes* notes,
    const EndstreamIndex* endstreams) {
  auto header = parse_object_header(data, offset);
  if (!header) return std::unexpected(header.error());
  auto [id, body] = *header;
  Lexer lexer(data, body);
  auto first = lexer.next();
  if (!first) return std::unexpected(first.error());
  if (first->is_keyword("endobj")) {
    if (notes != nullptr) notes->empty_object = true;
    return std::make_pair(id, Object(Null{}));
  }
  if (first->kind == TokenKind::kEnd) {
    return std::unexpected(syntax_error("unexpected end of data in object", first->start));
  }
  auto value = parse_value(lexer, std::move(*first), ParseOptions{}, notes);
  if (!value) return std::unexpected(value.error());
  size_t after_value = lexer.pos();
  auto next = lexer.next();
  if (next && next->is_keyword("stream")) {
    Dictionary* dict = value->as_dict();
    if (dict == nullptr) {
      return std::unexpected(syntax_error("'stream' after a value that is not a dictionary", next->start));
    }
    size_t after_endstream = 0;
    auto stream = read_stream(data, std::move(*dict), next->end, resolve_length, notes, endstreams,
                              after_endstream);
    if (!stream) return std::unexpected(stream.error());
    lexer.set_pos(after_endstream);
    expect_endobj(lexer, notes);
    return std::make_pair(id, std::move(*stream));
  }
  if (!(next && next->is_keyword("endobj"))) {
    lexer.set_pos(after_value);
    if (notes != nullptr) notes->missing_endobj = true;
  }
  return std::make_pair(id, std::move(*value));
}

}  // namespace velmora::pdf
