// The PDF object model: the ten kinds of value a PDF file holds.
//
// Values own their bytes. Dictionaries keep their entries in file order so
// that a document written back reproduces that order. Parsing lives in
// parser.h, writing in writer.h; this header only defines the values.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::pdf {

// An indirect object's identity; also the value of a reference.
struct ObjectId {
  uint32_t num = 0;
  uint16_t gen = 0;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// A name with its #xx escapes decoded; the bytes exclude the leading slash.
struct Name {
  std::string bytes;
  friend bool operator==(const Name&, const Name&) = default;
};

// A string's bytes, remembering whether the file wrote it as <hex>.
struct String {
  std::string bytes;
  bool hex = false;
  friend bool operator==(const String&, const String&) = default;
};

class Object;
using Array = std::vector<Object>;

// Ordered key -> value map. Keys are name bytes without the slash. Lookups
// are linear: real dictionaries have a handful of entries, and keeping file
// order matters more than lookup speed.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Object>;

  Dictionary() = default;

  // Returns borrowed, or nullptr when the key is absent.
  [[nodiscard]] const Object* get(std::string_view key) const;
  [[nodiscard]] Object* get(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Replaces the value in place when the key exists, appends otherwise.
  void set(std::string key, Object value);
  // Returns whether an entry was removed.
  bool remove(std::string_view key);

  // Defined after Object: an entry is only complete there, and a compiler
  // may instantiate the vector's members where they are first used.
  [[nodiscard]] size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::vector<Entry>& entries() { return entries_; }
  [[nodiscard]] std::vector<Entry>::const_iterator begin() const;
  [[nodiscard]] std::vector<Entry>::const_iterator end() const;

  // Name-valued entry's bytes, or empty when absent or not a name.
  [[nodiscard]] std::string_view get_name(std::string_view key) const;

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  std::vector<Entry> entries_;
};

// A stream: its dictionary and its stored bytes (still filtered; decrypted
// when the document was decrypted on load).
struct Stream {
  Dictionary dict;
  std::string data;
  friend bool operator==(const Stream&, const Stream&);
};

enum class ObjectKind {
  kNull,
  kBoolean,
  kInteger,
  kReal,
  kName,
  kString,
  kArray,
  kDictionary,
  kStream,
  kReference,
};

class Object {
 public:
  using Value = std::variant<Null, bool, int64_t, float, Name, String, Array, Dictionary, Stream,
                             ObjectId>;

  Object() = default;
  Object(Null) {}
  Object(bool b) : v_(b) {}
  Object(int64_t i) : v_(i) {}
  Object(int i) : v_(int64_t{i}) {}
  Object(float f) : v_(f) {}
  Object(Name n) : v_(std::move(n)) {}
  Object(String s) : v_(std::move(s)) {}
  Object(Array a) : v_(std::move(a)) {}
  Object(Dictionary d) : v_(std::move(d)) {}
  Object(Stream s) : v_(std::move(s)) {}
  Object(ObjectId r) : v_(r) {}

  [[nodiscard]] ObjectKind kind() const { return static_cast<ObjectKind>(v_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == ObjectKind::kNull; }
  [[nodiscard]] bool is_bool() const { return kind() == ObjectKind::kBoolean; }
  [[nodiscard]] bool is_int() const { return kind() == ObjectKind::kInteger; }
  [[nodiscard]] bool is_real() const { return kind() == ObjectKind::kReal; }
  [[nodiscard]] bool is_number() const { return is_int() || is_real(); }
  [[nodiscard]] bool is_name() const { return kind() == ObjectKind::kName; }
  [[nodiscard]] bool is_string() const { return kind() == ObjectKind::kString; }
  [[nodiscard]] bool is_array() const { return kind() == ObjectKind::kArray; }
  [[nodiscard]] bool is_dict() const { return kind() == ObjectKind::kDictionary; }
  [[nodiscard]] bool is_stream() const { return kind() == ObjectKind::kStream; }
  [[nodiscard]] bool is_ref() const { return kind() == ObjectKind::kReference; }
  // Null, boolean, integer, real and reference: the writer puts a space
  // before these.
  [[nodiscard]] bool is_simple() const {
    return is_null() || is_bool() || is_number() || is_ref();
  }

  // Typed access; each returns borrowed, or nullptr for another kind.
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&v_); }
  [[nodiscard]] const int64_t* as_int() const { return std::get_if<int64_t>(&v_); }
  [[nodiscard]] const float* as_real() const { return std::get_if<float>(&v_); }
  [[nodiscard]] const Name* as_name() const { return std::get_if<Name>(&v_); }
  [[nodiscard]] const String* as_string() const { return std::get_if<String>(&v_); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&v_); }
  [[nodiscard]] Array* as_array() { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Dictionary* as_dict() const { return std::get_if<Dictionary>(&v_); }
  [[nodiscard]] Dictionary* as_dict() { return std::get_if<Dictionary>(&v_); }
  [[nodiscard]] const Stream* as_stream() const { return std::get_if<Stream>(&v_); }
  [[nodiscard]] Stream* as_stream() { return std::get_if<Stream>(&v_); }
  [[nodiscard]] const ObjectId* as_ref() const { return std::get_if<ObjectId>(&v_); }

  // An integer or a real as a double; nullopt-like false for other kinds.
  [[nodiscard]] bool number(double& out) const;
  // The dictionary of a dictionary or of a stream; nullptr otherwise.
  [[nodiscard]] const Dictionary* dict_or_stream_dict() const;
  [[nodiscard]] Dictionary* dict_or_stream_dict();
  // True when this is a name equal to `n`.
  [[nodiscard]] bool is_name(std::string_view n) const {
    const Name* p = as_name();
    return p != nullptr && p->bytes == n;
  }

  [[nodiscard]] const Value& value() const { return v_; }
  [[nodiscard]] Value& value() { return v_; }

  friend bool operator==(const Object&, const Object&) = default;

 private:
  Value v_;
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
  return entries_.begin();
}
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const {
  return entries_.end();
}

// The kind's name as error messages print it ("Dictionary", "Stream", ...).
[[nodiscard]] std::string_view object_kind_name(const Object& o);

}  // namespace velmora::pdf
