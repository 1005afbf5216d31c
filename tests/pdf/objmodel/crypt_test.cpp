// Tests of the standard security handler. The oracle is qpdf: files it
// encrypts must open here with the key it reports, and files encrypted here
// must pass its --check and decrypt to the original text in pdftotext.
#include "pdf/objmodel/crypt.h"
#include "support/corpus.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace velmora::pdf {
namespace {

using testkit::read_file;

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers: hex, files, running the oracles

std::string hex_digits(std::string_view s) {
  std::string out;
  // Lower case and two digits a byte, because the tests compare the result as text with the key
  // qpdf prints: byte 0x0A must give 0a, not a or 0A.
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Takes the digits two at a time, so an odd digit at the end is dropped; hex_string() evens out
// the count before it calls here. A pair that does not start with a hex digit becomes a zero byte,
// since from_chars then leaves v alone.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    unsigned v = 0;
    std::from_chars(h.data() + i, h.data() + i + 2, v, 16);
    out += static_cast<char>(v);
  }
  return out;
}

// Binary mode keeps the bytes as they are, which the offsets in the cross-reference table of
// build_pdf() depend on. A failed write is not reported here; it shows up when qpdf cannot read
// the file.
void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Quotes a path for the shell that run() goes through, as corpus file names hold commas and equals
// signs. The path itself must not contain a single quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A status of -1 covers both a pipe that could not be opened and a command that ended without a
// normal exit, so testing for 0 is enough to detect failure.
struct RunResult {
  int status = -1;
  std::string out;  // stdout and stderr together
};

// Runs cmd through the shell and waits for it to end. The redirection is appended to the text, so
// cmd should be one simple command; error output then lands in out and can be shown in a failed
// assertion.
RunResult run(const std::string& cmd) {
  RunResult r;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((cmd + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return r;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) r.out.append(buf.data(), n);
  // The exit status comes from pclose, which a unique_ptr deleter would throw away. release()
  // hands the pipe over so that it is not closed a second time; the deleter still covers an
  // exception thrown while reading.
  int raw = pclose(pipe.release());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// The process id in the name keeps test programs running at the same time apart. Suites within one
// process get the same path, which works because they run one after another and each creates the
// folder again after the last one removed it.
fs::path scratch_dir() {
  fs::path d = fs::temp_directory_path() / fmt::format("velmora_crypt_test_{}", getpid());
  fs::create_directories(d);
  return d;
}

// ---------------------------------------------------------------------------
// A reader for the objects qpdf prints with --show-object (and for the raw
// objects of the small files it writes): enough PDF syntax to pull out the
// encryption dictionary, the trailer and encrypted strings.

struct Val {
  // The kind tells which of the fields below carry the value. kNull is also what the reader
  // returns for input it cannot make sense of, and a kReal keeps no value at all.
  enum Kind { kNull, kBool, kInt, kReal, kName, kString, kArray, kDict, kRef } kind = kNull;
  std::string text;  // name or string bytes
  int64_t num = 0;   // integer, boolean, reference object number
  std::vector<Val> items;
  // Kept in file order without a check for duplicates; get() returns the first entry of a repeated
  // key.
  std::vector<std::pair<std::string, Val>> dict;

  // Returns null for a missing key, and also when this value is no dictionary, since dict is then
  // empty. Callers can therefore look up keys in the result of a failed parse. The pointer is into
  // this Val and lives no longer than it.
  const Val* get(std::string_view key) const {
    for (const auto& [k, v] : dict)
      if (k == key) return &v;
    return nullptr;
  }
};

// A recursive descent reader with one position, i_, that value() and its helpers move forward. It
// holds a view, so the text must outlive the reader, but the Val objects it returns own copies of
// their bytes.
class Reader {
 public:
  Reader(std::string_view s, size_t at = 0) : s_(s), i_(at) {}
  // After value() this is the first byte behind the object, which is how raw_streams() gets from a
  // stream dictionary to the stream keyword.
  size_t pos() const { return i_; }

  void skip_ws() {
    while (i_ < s_.size() &&
           std::string_view(" \t\r\n\f", 5).find(s_[i_]) != std::string_view::npos)
      ++i_;
  }

  // Picks the parser from the first characters. The test for << has to come before the one for <,
  // or a dictionary would be read as a hex string. What matches no other form goes to number().
  Val value(int depth = 0) {
    skip_ws();
    if (depth > 32 || i_ >= s_.size()) return {};
    if (s_.substr(i_, 2) == "<<") return dictionary(depth);
    char c = s_[i_];
    if (c == '<') return hex_string();
    if (c == '(') return literal_string();
    if (c == '/') return Val{Val::kName, name()};
    if (c == '[') return array(depth);
    // The comma expression moves past the keyword and then yields the value. Booleans are stored
    // in num as 1 or 0, so params_from() can read /EncryptMetadata with the same helper as
    // integers.
    if (s_.substr(i_, 4) == "true") return i_ += 4, Val{Val::kBool, "", 1};
    if (s_.substr(i_, 5) == "false") return i_ += 5, Val{Val::kBool, "", 0};
    if (s_.substr(i_, 4) == "null") return i_ += 4, Val{};
    return number();
  }

 private:
  Val dictionary(int depth) {
    Val v{Val::kDict};
    i_ += 2;
    for (skip_ws(); i_ < s_.size() && s_.substr(i_, 2) != ">>"; skip_ws()) {
      // A key must be a name. At anything else the entries read so far are returned and the
      // position stays where it is.
      if (s_[i_] != '/') return v;
      // The key is read in a statement of its own because the order in which call arguments are
      // evaluated is not fixed; inside the emplace_back call the value might be parsed first.
      std::string key = name();
      v.dict.emplace_back(key, value(depth + 1));
    }
    i_ += 2;
    return v;
  }

  Val array(int depth) {
    Val v{Val::kArray};
    ++i_;
    // number() takes a whole reference as one value, so [3 0 R] gives one item and not three.
    for (skip_ws(); i_ < s_.size() && s_[i_] != ']'; skip_ws()) v.items.push_back(value(depth + 1));
    ++i_;
    return v;
  }

  // Reads from the slash to the next white space or delimiter and returns the name without the
  // slash. An escape of # and two hex digits becomes one byte: /A#42 gives AB.
  std::string name() {
    std::string out;
    for (++i_; i_ < s_.size() &&
               std::string_view(" \t\r\n\f/<>[]()", 12).find(s_[i_]) == std::string_view::npos;
         ++i_) {
      if (s_[i_] == '#' && i_ + 2 < s_.size()) {
        out += unhex(s_.substr(i_ + 1, 2));
        // Skips the two digits; the loop's own increment then steps over the # position.
        i_ += 2;
      } else {
        out += s_[i_];
      }
    }
    return out;
  }

  Val hex_string() {
    std::string digits;
    // Characters that are not hex digits are passed over, so a string broken by spaces or line
    // ends still reads as one.
    for (++i_; i_ < s_.size() && s_[i_] != '>'; ++i_)
      if (std::isxdigit(static_cast<unsigned char>(s_[i_]))) digits += s_[i_];
    ++i_;
    // PDF reads a missing last digit as 0: <ABC> is the two bytes AB C0.
    if (digits.size() % 2) digits += '0';
    return Val{Val::kString, unhex(digits)};
  }

  // Called at the opening parenthesis. Inner parentheses may appear unescaped as long as they
  // balance, and nest counts those still open.
  Val literal_string() {
    std::string out;
    int nest = 0;
    for (++i_; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      // The decrement happens only for a closing parenthesis. In (a(b)c) the first one finds nest
      // at 1, lowers it to 0 and is kept as text; the second finds 0 and ends the string.
      if (c == ')' && nest-- == 0) break;
      if (c == '(') ++nest;
      if (c != '\\') {
        out += c;
        continue;
      }
      // The character after a backslash is consumed here, so an escaped parenthesis never reaches
      // the nesting count above.
      char e = s_[++i_];
      if (e >= '0' && e <= '7') {
        int v = 0;
        // An octal escape has one to three digits, so \0534 is the byte 053, a plus sign, followed
        // by the character 4.
        for (int k = 0; k < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_)
          v = v * 8 + (s_[i_] - '0');
        // The digit loop stops one past the last digit and the outer loop is about to advance
        // again, so one step back is needed to keep the next character.
        --i_;
        out += static_cast<char>(v);
      } else if (e == '\r' || e == '\n') {
        // A backslash at the end of a line joins it to the next and adds nothing to the string. CR
        // LF counts as one line end.
        if (e == '\r' && s_[i_ + 1] == '\n') ++i_;
      } else {
        // The two strings are parallel: the letter at index k of from stands for the character at
        // index k of to. Any other escaped character, such as a parenthesis or a backslash, stands
        // for itself.
        std::string_view from = "nrtbf", to = "\n\r\t\b\f";
        size_t k = from.find(e);
        out += k == std::string_view::npos ? e : to[k];
      }
    }
    ++i_;
    return Val{Val::kString, out};
  }

  // Reads an integer, a real or a reference. An integer needs a look ahead: for 6 0 R the digits
  // of the generation and then the R are found, giving a kRef with num 6; for 612 792 there is no
  // R, so the position goes back to just behind 612.
  Val number() {
    size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.'))
      ++i_;
    std::string_view tok = s_.substr(start, i_ - start);
    // Nothing here looks like a number. Stepping over one byte makes sure that the loops in
    // array() and dictionary() move on past an unknown character.
    if (tok.empty()) return ++i_, Val{};
    if (tok.find('.') != std::string_view::npos) return Val{Val::kReal};
    Val v{Val::kInt};
    std::from_chars(tok.data(), tok.data() + tok.size(), v.num);
    // "n g R" is a reference.
    size_t save = i_;
    skip_ws();
    size_t g = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ > g) {
      skip_ws();
      // The generation number is read but not kept; the lookups in this file deal with generation
      // 0.
      if (i_ < s_.size() && s_[i_] == 'R') return ++i_, Val{Val::kRef, "", v.num};
    }
    // Gives back the white space and digits tried as a generation, so that they are read as the
    // next value.
    i_ = save;
    return v;
  }

  std::string_view s_;
  size_t i_;
};

// An unknown name gives kNone, and so does a filter without /CFM, for which params_from() passes
// an empty string.
CryptMethod method_from_cfm(std::string_view cfm) {
  if (cfm == "V2") return CryptMethod::kRc4;
  if (cfm == "AESV2") return CryptMethod::kAesV2;
  if (cfm == "AESV3") return CryptMethod::kAesV3;
  return CryptMethod::kNone;
}

// What the loader does: /Encrypt and the trailer's /ID into plain values.
EncryptParams params_from(const Val& enc, const Val& trailer) {
  EncryptParams p;
  // An absent string or name comes back empty, and an absent number as the default given, so the
  // rest of the function needs no test of its own for missing keys.
  auto text = [&](const char* k) { return enc.get(k) ? enc.get(k)->text : std::string(); };
  auto num = [&](const char* k, int64_t dflt) { return enc.get(k) ? enc.get(k)->num : dflt; };
  p.filter = text("Filter");
  p.v = static_cast<int>(num("V", 0));
  p.r = static_cast<int>(num("R", 0));
  // The default of 40 bits is the one PDF gives for /Length. The loader cannot tell from it later
  // whether the key was written or absent.
  p.length_bits = static_cast<int>(num("Length", 40));
  p.o = text("O");
  p.u = text("U");
  p.oe = text("OE");
  p.ue = text("UE");
  p.perms = text("Perms");
  // /P is a set of 32 bits that some writers store as an unsigned number. Reading it as 64 bits
  // and then narrowing keeps the bits: 4294967292 becomes -4.
  p.p = static_cast<int32_t>(num("P", 0));
  p.encrypt_metadata = num("EncryptMetadata", 1) != 0;
  if (const Val* cf = enc.get("CF"))
    for (const auto& [name, d] : cf->dict)
      p.crypt_filters.emplace_back(name, method_from_cfm(d.get("CFM") ? d.get("CFM")->text : ""));
  // Assigned only when the key is there, so that otherwise the defaults of EncryptParams stay in
  // place. /EFF below differs: an empty ef_f is itself meaningful and makes the handler use the
  // stream method for embedded files.
  if (enc.get("StmF")) p.stm_f = text("StmF");
  if (enc.get("StrF")) p.str_f = text("StrF");
  p.ef_f = text("EFF");
  // Just the first of the two identifiers takes part in the key; the second may change whenever a
  // file is saved.
  if (const Val* id = trailer.get("ID"); id && !id->items.empty()) p.id0 = id->items[0].text;
  return p;
}

// Reads the encryption parameters of a file the way qpdf prints them.
std::optional<EncryptParams> params_via_qpdf(const fs::path& file, std::string_view password) {
  // Takes two runs: the trailer gives the object number of the encryption dictionary, then that
  // object is printed and parsed. The password has to be one that opens the file, as qpdf prints
  // nothing useful otherwise. A nonzero exit status, or an /Encrypt that is no reference, gives
  // nullopt.
  std::string pw = fmt::format("--password='{}'", password);
  RunResult t = run(fmt::format("qpdf {} --show-object=trailer {}", pw, quote(file)));
  if (t.status != 0) return std::nullopt;
  Val trailer = Reader(t.out).value();
  const Val* ref = trailer.get("Encrypt");
  if (!ref || ref->kind != Val::kRef) return std::nullopt;
  RunResult e = run(fmt::format("qpdf {} --show-object={} {}", pw, ref->num, quote(file)));
  if (e.status != 0) return std::nullopt;
  return params_from(Reader(e.out).value(), trailer);
}

// The answer of the oracle for one file and password. With opened false the other two fields mean
// nothing to the tests.
struct QpdfView {
  bool opened = false;
  std::string key_hex;
  bool owner = false;
};

QpdfView qpdf_view(const fs::path& file, std::string_view password) {
  RunResult r = run(fmt::format("qpdf --password='{}' --show-encryption --show-encryption-key {}",
                                password, quote(file)));
  QpdfView v;
  size_t at = r.out.find("Encryption key = ");
  if (r.status != 0 || at == std::string::npos) return v;
  // The label searched for above is 17 characters long; the key runs from there to the end of the
  // line.
  at += 17;
  // qpdf still prints the dictionary for a wrong password, with an empty key.
  v.key_hex = r.out.substr(at, r.out.find('\n', at) - at);
  v.opened = !v.key_hex.empty();
  v.owner = r.out.find("Supplied password is owner password") != std::string::npos;
  return v;
}

// ---------------------------------------------------------------------------
// A one-page PDF with a content stream and an Info title, encrypted with the
// handler when one is given.

constexpr std::string_view kContent = "BT /F1 24 Tf 72 700 Td (Hello crypt) Tj ET";
// The tests look for this text in decrypted strings and, as /Title (Secret title), in what qpdf
// prints, so a change here must be made there too. Parentheses in it would come out escaped.
constexpr std::string_view kTitle = "Secret title";

// Crypt filters begin with V4, so lower versions get no entry. The /Length inside a filter is
// written in bytes, 16 or 32, while the one in encrypt_dict() is in bits.
std::string cf_dict(const SecurityHandler& h) {
  const EncryptParams& p = h.params();
  if (p.v < 4) return "";
  const char* cfm = p.v == 4 ? "AESV2" : "AESV3";
  return fmt::format(
      " /CF << /StdCF << /CFM /{} /AuthEvent /DocOpen /Length {} >> >> /StmF /StdCF /StrF /StdCF",
      cfm, p.v == 4 ? 16 : 32);
}

std::string encrypt_dict(const SecurityHandler& h) {
  const EncryptParams& p = h.params();
  // /O and /U are arbitrary bytes and go out as hex strings, which need no escaping. /P is printed
  // as a signed number.
  std::string d = fmt::format("<< /Filter /Standard /V {} /R {} /Length {} /O <{}> /U <{}> /P {}",
                              p.v, p.r, p.length_bits, hex_digits(p.o), hex_digits(p.u), p.p);
  if (p.v == 5)
    d += fmt::format(" /OE <{}> /UE <{}> /Perms <{}>", hex_digits(p.oe), hex_digits(p.ue), hex_digits(p.perms));
  // A reader assumes true when this key is absent. Leaving it out for false would make the reader
  // derive a different file key at R4 and find a mismatch with /Perms at R6.
  if (!p.encrypt_metadata) d += " /EncryptMetadata false";
  return d + cf_dict(h) + " >>";
}

// Puts the file together in memory: objects first, then the cross-reference table from the offsets
// noted on the way. With a null handler the same file comes out unencrypted, which serves as input
// for qpdf. A failed encryption throws from value() and fails the test.
std::string build_pdf(const SecurityHandler* h, std::string_view id0) {
  auto enc = [&](CryptMethod m, uint32_t num, std::string_view data) {
    return h ? h->encrypt(m, num, 0, data).value() : std::string(data);
  };
  // The object numbers given to enc, 4 here and 6 for the title, must match the places in objs,
  // because RC4 and AESV2 mix them into the key. Encrypting first also makes /Length count the
  // stored bytes: the 42 bytes of content become 64 with AES, a 16-byte IV and three blocks.
  std::string content = enc(h ? h->stream_method() : CryptMethod::kNone, 4, kContent);
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Title <{}> >>",
                  hex_digits(enc(h ? h->string_method() : CryptMethod::kNone, 6, kTitle))),
  };
  // Comes last so that it is object 7, the number the trailer refers to. Its own strings are not
  // encrypted, since a reader needs them to find the key.
  if (h) objs.push_back(encrypt_dict(*h));
  // The second line is a comment with four bytes above 127, the customary sign to transfer
  // programs that the file is binary.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Noted before the object is appended, so it points at the object number. The header takes 15
    // bytes, which makes 15 the offset of object 1.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objs[i]);
  }
  size_t xref = out.size();
  // The count is one more than the objects because entry 0, the head of the free list, is
  // included. Entries must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, a letter
  // and a two-byte line end, hence the CR LF.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", objs.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n\r\n", off);
  // The first /ID string must be the id0 the handler was created with. Up to R4 it is hashed into
  // the file key, so another value would make the right password fail.
  out += fmt::format(
      "trailer\n<< /Size {} /Root 1 0 R /Info 6 0 R{} /ID [<{}> <{}>] >>\nstartxref\n{}\n%%EOF\n",
      objs.size() + 1, h ? " /Encrypt 7 0 R" : "", hex_digits(id0), hex_digits(id0), xref);
  return out;
}

// A fixed identifier passed both to create() and to build_pdf(), which have to agree on it.
const std::string kId0 = unhex("0123456789abcdeffedcba9876543210");

// The raw (still encrypted) streams of a file qpdf wrote without object
// streams: object number and bytes.
std::vector<std::pair<uint32_t, std::string>> raw_streams(std::string_view raw) {
  std::vector<std::pair<uint32_t, std::string>> out;
  // Finds objects by their header text and not through the cross-reference table, so it sees
  // objects of generation 0 that stand outside object streams.
  for (size_t at = raw.find(" 0 obj"); at != std::string_view::npos;
       at = raw.find(" 0 obj", at + 1)) {
    // The match starts at the space behind the object number; walking back over the digits finds
    // its start, so that 12 is not read as 2.
    size_t b = at;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(raw[b - 1]))) --b;
    uint32_t num = 0;
    std::from_chars(raw.data() + b, raw.data() + at, num);
    Reader r(raw, at + 6);
    Val d = r.value();
    r.skip_ws();
    size_t s = r.pos();
    // Passes over objects that are not streams. /Length must be a direct integer, because for a
    // reference num would hold an object number.
    if (d.kind != Val::kDict || raw.substr(s, 6) != "stream" || !d.get("Length")) continue;
    s += 6;
    // Skips one line end, LF or CR LF, and no more: encrypted data may itself begin with such a
    // byte. For the same reason the end is taken from /Length and not from a search for endstream.
    if (raw.substr(s, 1) == "\r") ++s;
    if (raw.substr(s, 1) == "\n") ++s;
    out.emplace_back(num, std::string(raw.substr(s, static_cast<size_t>(d.get("Length")->num))));
  }
  return out;
}

// The raw value of key in the dictionary of object num.
std::optional<Val> raw_dict_value(std::string_view raw, uint32_t num, std::string_view key) {
  // The line feed in front keeps a search for object 6 from matching inside 16 0 obj. The object
  // header must therefore start a line.
  size_t at = raw.find(fmt::format("\n{} 0 obj", num));
  if (at == std::string_view::npos) return std::nullopt;
  Val d = Reader(raw, raw.find("obj", at) + 3).value();
  const Val* v = d.get(key);
  return v ? std::optional<Val>(*v) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Primitive and round-trip tests

struct MethodCase {
  // Becomes part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  int v, r, bits;
  CryptMethod method;
};

class CryptRoundTrip : public ::testing::TestWithParam<MethodCase> {};

TEST_P(CryptRoundTrip, EncryptThenDecryptGivesTheOriginal) {
  const MethodCase& c = GetParam();
  // The permissions -4 are 0xFFFFFFFC, every bit set but the two lowest, which are reserved as
  // zero. Nothing is forbidden, so permissions play no part in these tests.
  auto h = SecurityHandler::create(c.v, c.r, c.bits, "user", "owner", -4, kId0);
  ASSERT_TRUE(h.has_value()) << h.error().message;
  EXPECT_EQ(h->stream_method(), c.method);
  EXPECT_EQ(h->string_method(), c.method);
  // The lengths lie on and around the edges of the 16-byte block, where padding goes wrong first,
  // with an empty input and one just over 64 KiB besides.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 1000, 65537}) {
    std::string data(n, '\0');
    // Steps of 7 run through all 256 byte values before repeating, and neighbouring blocks differ,
    // so a lost or swapped block shows.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + 3);
    auto enc = h->encrypt(c.method, 12, 3, data);
    ASSERT_TRUE(enc.has_value());
    if (c.method != CryptMethod::kRc4) {
      // A 16-byte IV comes first, and padding always adds 1 to 16 bytes. For n = 15 that is 16 +
      // 16 = 32; for n = 16 a whole block of padding is added, 16 + 32 = 48.
      EXPECT_EQ(enc->size(), 16 + (n / 16 + 1) * 16) << n;
    }
    auto dec = h->decrypt(c.method, 12, 3, *enc);
    ASSERT_TRUE(dec.has_value()) << dec.error().message;
    EXPECT_EQ(*dec, data) << "length " << n;
  }
}

TEST_P(CryptRoundTrip, KeyDependsOnTheObjectExceptForAes256) {
  const MethodCase& c = GetParam();
  auto h = SecurityHandler::create(c.v, c.r, c.bits, "user", "owner", -4, kId0).value();
  std::string enc = h.encrypt(c.method, 5, 0, "some object bytes here").value();
  auto other = h.decrypt(c.method, 6, 0, enc);
  auto other_gen = h.decrypt(c.method, 5, 1, enc);
  // AESV3 uses the file key directly, so any object number decrypts. The other methods hash object
  // and generation number into the key.
  if (c.method == CryptMethod::kAesV3) {
    EXPECT_EQ(other.value(), "some object bytes here");
  } else {
    // A wrong key may give garbage or an error, and both are accepted; what must not come out is
    // the original text.
    EXPECT_NE(other.value_or(""), "some object bytes here");
    EXPECT_NE(other_gen.value_or(""), "some object bytes here");
  }
}

// The 40- and 56-bit cases give object keys shorter than 16 bytes. An object key is five bytes
// longer than the file key, up to 16, so they come to 10 and 12 bytes.
INSTANTIATE_TEST_SUITE_P(Methods, CryptRoundTrip,
                         ::testing::Values(MethodCase{"Rc4_40", 1, 2, 40, CryptMethod::kRc4},
                                           MethodCase{"Rc4_40_R3", 1, 3, 40, CryptMethod::kRc4},
                                           MethodCase{"Rc4_128", 2, 3, 128, CryptMethod::kRc4},
                                           MethodCase{"Rc4_56", 2, 3, 56, CryptMethod::kRc4},
                                           MethodCase{"AesV2", 4, 4, 128, CryptMethod::kAesV2},
                                           MethodCase{"AesV3_R5", 5, 5, 256, CryptMethod::kAesV3},
                                           MethodCase{"AesV3_R6", 5, 6, 256, CryptMethod::kAesV3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CryptAes, UsesAFreshIvEachTime) {
  auto h = SecurityHandler::create(4, 4, 128, "", "o", -4, kId0).value();
  // Key and text are the same in both calls, so the difference can only come from the IV.
  EXPECT_NE(h.encrypt(CryptMethod::kAesV2, 1, 0, "same").value(),
            h.encrypt(CryptMethod::kAesV2, 1, 0, "same").value());
}

TEST(CryptAes, FramingOfTheCiphertext) {
  auto h = SecurityHandler::create(5, 6, 256, "", "o", -4, kId0).value();
  for (auto m : {CryptMethod::kAesV2, CryptMethod::kAesV3}) {
    EXPECT_EQ(h.decrypt(m, 1, 0, "").value(), "");                    // empty string stays empty
    EXPECT_EQ(h.decrypt(m, 1, 0, std::string(16, 'x')).value(), "");  // IV with no blocks
    // 8 bytes are less than an IV, 17 are an IV and one stray byte, and 40 are an IV and one and a
    // half blocks.
    for (size_t bad : {size_t{8}, size_t{17}, size_t{40}}) {
      auto r = h.decrypt(m, 1, 0, std::string(bad, 'x'));
      ASSERT_FALSE(r.has_value()) << bad;
      EXPECT_EQ(r.error().kind, CryptErrorKind::kCorrupt);
      EXPECT_EQ(
          r.error().message,
          fmt::format("AES ciphertext of {} bytes is not an IV plus whole 16-byte blocks", bad));
    }
  }
}

// Encrypts one block under the V5 file key with no padding, so the test
// controls the last bytes the decryptor sees.
std::string raw_aes256_block(const std::string& key, const std::string& iv,
                             const std::string& block) {
  // The key must hold 32 bytes and the IV 16, as OpenSSL gets bare pointers without lengths. The
  // block must be a multiple of 16 bytes, or the final step fails with padding off.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // With padding on, OpenSSL would append a block of its own, and the decryptor would strip that
  // one instead of meeting the bytes under test.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(32, '\0');
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(block.data()),
                    static_cast<int>(block.size()));
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  out.resize(static_cast<size_t>(n + m));
  // The IV goes in front, where decrypt() expects it.
  return iv + out;
}

TEST(CryptAes, MalformedPaddingKeepsTheWholeBlock) {
  auto h = SecurityHandler::create(5, 6, 256, "", "o", -4, kId0).value();
  std::string iv(16, '\x5A');
  // Every block is 16 bytes long. The one that holds a zero byte is built with an explicit length,
  // since a string made from a bare literal would end at the zero.
  struct Case {
    std::string block, want;
  } cases[] = {
      {"0123456789abcd\x02\x02", "0123456789abcd"},  // good padding is removed
      {std::string(16, '\x10'), ""},                 // a whole block of padding
      {std::string("0123456789abcde\x00", 16), std::string("0123456789abcde\x00", 16)},  // pad 0
      {"0123456789abcde\x11", "0123456789abcde\x11"},              // pad 17 > block
      {"0123456789abc\x01\x03\x03", "0123456789abc\x01\x03\x03"},  // pad bytes disagree
  };
  for (const Case& c : cases) {
    // Works with the file key alone because AESV3 derives no key per object; the object number 1
    // has no effect.
    auto dec = h.decrypt(CryptMethod::kAesV3, 1, 0, raw_aes256_block(h.file_key(), iv, c.block));
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, c.want) << hex_digits(c.block);
  }
}

TEST(CryptAes, KeyTooShortForTheMethodIsRefused) {
  // A 40-bit file key is 5 bytes, and the object and generation numbers add 5 more. That is the 10
  // bytes, or 80 bits, which the message below reports.
  auto rc4_40 = SecurityHandler::create(1, 2, 40, "", "o", -4, kId0).value();
  auto r = rc4_40.decrypt(CryptMethod::kAesV2, 1, 0, std::string(32, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CryptErrorKind::kUnsupported);
  EXPECT_EQ(r.error().message, "AESV2 needs a 128-bit key, the file key gives 80 bits");
  auto aes128 = SecurityHandler::create(4, 4, 128, "", "o", -4, kId0).value();
  auto e = aes128.encrypt(CryptMethod::kAesV3, 1, 0, "x");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "AESV3 needs a 256-bit key, the file key gives 128 bits");
  // AESV2 under a 256-bit file key derives a 16-byte object key and works.
  auto aes256 = SecurityHandler::create(5, 6, 256, "", "o", -4, kId0).value();
  EXPECT_EQ(aes256
                .decrypt(CryptMethod::kAesV2, 3, 0,
                         aes256.encrypt(CryptMethod::kAesV2, 3, 0, "ok").value())
                .value(),
            "ok");
}

TEST(CryptMethods, IdentityAndNonePassDataThrough) {
  auto h = SecurityHandler::create(4, 4, 128, "", "o", -4, kId0).value();
  for (auto m : {CryptMethod::kIdentity, CryptMethod::kNone}) {
    EXPECT_EQ(h.encrypt(m, 1, 0, "abc").value(), "abc");
    EXPECT_EQ(h.decrypt(m, 1, 0, "abc").value(), "abc");
  }
}

// ---------------------------------------------------------------------------
// Authentication and parameter checks

TEST(CryptOpen, UserOwnerAndWrongPasswords) {
  for (auto [v, r, bits] :
       {std::tuple{1, 2, 40}, {2, 3, 128}, {4, 4, 128}, {5, 5, 256}, {5, 6, 256}}) {
    SCOPED_TRACE(fmt::format("V{} R{}", v, r));
    // Opening starts from params() alone, as it would from a file, so the file key has to be
    // recovered from the password and cannot be carried over.
    auto made = SecurityHandler::create(v, r, bits, "user", "owner", -4, kId0).value();
    auto user = SecurityHandler::open(made.params(), "user");
    auto owner = SecurityHandler::open(made.params(), "owner");
    auto wrong = SecurityHandler::open(made.params(), "nope");
    ASSERT_TRUE(user.has_value()) << user.error().message;
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    EXPECT_EQ(user->file_key(), made.file_key());
    EXPECT_EQ(owner->file_key(), made.file_key());
    EXPECT_FALSE(user->owner_authenticated());
    EXPECT_TRUE(owner->owner_authenticated());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, CryptErrorKind::kBadPassword);
    EXPECT_EQ(wrong.error().message,
              "the password matches neither the user nor the owner password");
    // Below R5 the format has no /Perms to compare with, and the flag must then read true and not
    // report a mismatch.
    EXPECT_TRUE(user->perms_valid());
  }
}

TEST(CryptOpen, EmptyUserPasswordAndSharedPasswords) {
  for (int v : {2, 5}) {
    // The two passes stand for the two password schemes: V2 with R3 and 128 bits, V5 with R6 and
    // 256 bits.
    int r = v == 2 ? 3 : 6, bits = v == 2 ? 128 : 256;
    auto open_only = SecurityHandler::create(v, r, bits, "", "master", -4, kId0).value();
    auto empty = SecurityHandler::open(open_only.params(), "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->owner_authenticated());
    // One password for both roles gives owner access.
    auto same = SecurityHandler::create(v, r, bits, "pw", "pw", -4, kId0).value();
    EXPECT_TRUE(SecurityHandler::open(same.params(), "pw").value().owner_authenticated());
    // An empty owner password stands for the user password.
    auto no_owner = SecurityHandler::create(v, r, bits, "pw", "", -4, kId0).value();
    EXPECT_TRUE(SecurityHandler::open(no_owner.params(), "pw").value().owner_authenticated());
  }
}

TEST(CryptOpen, PasswordLengthLimits) {
  // R2-R4 use at most 32 password bytes, R5/R6 at most 127.
  std::string long32(32, 'a'), long127(127, 'b');
  auto rc4 = SecurityHandler::create(2, 3, 128, long32 + "tail", "o", -4, kId0).value();
  EXPECT_TRUE(SecurityHandler::open(rc4.params(), long32).has_value());
  // One character fewer is 31 letters, and the 32nd byte then comes from the fixed padding, 0x28
  // and not the letter a, so the hash differs.
  EXPECT_FALSE(SecurityHandler::open(rc4.params(), long32.substr(1)).has_value());
  auto aes = SecurityHandler::create(5, 6, 256, long127 + "tail", "o", -4, kId0).value();
  EXPECT_TRUE(SecurityHandler::open(aes.params(), long127).has_value());
  EXPECT_FALSE(SecurityHandler::open(aes.params(), long127.substr(1)).has_value());
  // UTF-8 is taken byte for byte (no SASLprep).
  auto utf8 = SecurityHandler::create(5, 6, 256, "p\xC3\xA4ss", "o", -4, kId0).value();
  EXPECT_TRUE(SecurityHandler::open(utf8.params(), "p\xC3\xA4ss").has_value());
  // The same visible word with the letter spelled as a plain a and a combining diaeresis. The
  // bytes differ, CC 88 after the a against C3 A4, so it counts as another password.
  EXPECT_FALSE(SecurityHandler::open(utf8.params(), "pa\xCC\x88ss").has_value());
}

TEST(CryptOpen, EncryptMetadataEntersTheR4KeyOnly) {
  auto with = SecurityHandler::create(4, 4, 128, "u", "o", -4, kId0, true).value();
  auto without = SecurityHandler::create(4, 4, 128, "u", "o", -4, kId0, false).value();
  EXPECT_FALSE(without.encrypt_metadata());
  // At R4 four bytes of 0xFF are added to the hash when metadata stays in the clear, so the flag
  // changes the file key. open() must take the flag from the parameters to arrive at the same key.
  EXPECT_NE(with.file_key(), without.file_key());
  EXPECT_EQ(SecurityHandler::open(without.params(), "u").value().file_key(), without.file_key());
  // Below R4 the flag does not exist: metadata is always encrypted.
  auto r3 = SecurityHandler::create(2, 3, 128, "u", "o", -4, kId0, false).value();
  EXPECT_TRUE(r3.encrypt_metadata());
  EncryptParams p = r3.params();
  // Sets the flag by hand, as a file might carry it at a revision that does not define it. It must
  // be ignored, or the key would come out wrong.
  p.encrypt_metadata = false;
  auto reopened = SecurityHandler::open(p, "u");
  ASSERT_TRUE(reopened.has_value());
  EXPECT_TRUE(reopened->encrypt_metadata());
  EXPECT_EQ(reopened->file_key(), r3.file_key());
}

TEST(CryptOpen, TamperedPermsIsReportedNotRefused) {
  auto made = SecurityHandler::create(5, 6, 256, "u", "o", -4, kId0).value();
  EncryptParams p = made.params();
  // Changes 0xFFFFFFFC to 0xFFFFF0C0. The R6 file key does not depend on /P, so the file still
  // opens, but the encrypted copy of the permissions in /Perms no longer agrees.
  p.p = -3904;
  auto h = SecurityHandler::open(p, "u");
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->perms_valid());
  // Starts again from the untouched parameters, so that the metadata flag, which /Perms also
  // records, is tested alone.
  p = made.params();
  p.encrypt_metadata = false;
  EXPECT_FALSE(SecurityHandler::open(p, "u").value().perms_valid());
  p = made.params();
  p.perms.clear();  // absent /Perms
  EXPECT_FALSE(SecurityHandler::open(p, "u").value().perms_valid());
}

TEST(CryptOpen, MissingV2LengthFallsBackTo128Bits) {
  auto made = SecurityHandler::create(2, 3, 128, "", "o", -4, kId0).value();
  EncryptParams p = made.params();
  p.length_bits = 40;  // what the loader reports when /Length is absent
  auto h = SecurityHandler::open(p, "");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->file_key(), made.file_key());
  // The parameters report the length that worked, not the 40 that was passed in.
  EXPECT_EQ(h->params().length_bits, 128);
  // A password that fits at neither length must still be reported as wrong, not as some failure of
  // the second try.
  EXPECT_EQ(SecurityHandler::open(p, "x").error().kind, CryptErrorKind::kBadPassword);
}

// RC4 from libcrypto's legacy provider: an implementation independent of the
// handler's own, for building files by hand.
std::string ossl_rc4(std::string_view key, std::string_view data) {
  // Loaded on the first call and kept for the life of the process. Without the legacy provider the
  // function returns an empty string, and the test that builds on it fails on its assertions.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy");
  if (!legacy || !cipher) return "";
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // The cipher is set without a key first, because RC4 assumes 16 bytes. The length must be
  // changed before the key is read, or a 5-byte key would be read past its end.
  EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, 1, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size()));
  EVP_CipherInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     nullptr, 1, nullptr);
  std::string out(data.size(), '\0');
  int n = 0;
  EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<int>(data.size()));
  return out;
}

// Returns the 16 raw bytes, not hex, as the results are fed into further hashes and used as keys.
std::string ossl_md5(std::string_view data) {
  std::string out(16, '\0');
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), nullptr,
             EVP_md5(), nullptr);
  return out;
}

// The twenty RC4 passes that R3 and later use for /O and /U. Pass i uses the key with every byte
// XORed with i, so pass 0 uses it unchanged and in pass 3 a byte 0x28 becomes 0x2B.
std::string rc4_20(std::string_view key, std::string data) {
  for (int i = 0; i < 20; ++i) {
    std::string k(key);
    for (char& ch : k) ch = static_cast<char>(ch ^ i);
    data = ossl_rc4(k, data);
  }
  return data;
}

TEST(CryptOpen, ShortR3KeysAcceptEitherReadingOfTheOwnerRounds) {
  // A 40-bit R3 file built by hand, with /O made both ways writers make it:
  // 50 MD5 rounds over the first 5 bytes, or over the whole 16-byte digest.
  const std::string pad = unhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");
  // Passwords are filled up to 32 bytes from the fixed padding: 4 + 28 here, and 5 + 27 for the
  // owner below.
  const std::string user_pad = std::string("user") + pad.substr(0, 28);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full digest" : "key bytes");
    std::string h = ossl_md5(std::string("owner") + pad.substr(0, 27));
    // In both readings only the first 5 bytes of the last digest become the key. They differ in
    // how much of each digest is fed into the next round.
    for (int i = 0; i < 50; ++i) h = ossl_md5(full ? h : h.substr(0, 5));
    EncryptParams p;
    p.v = 2;
    p.r = 3;
    p.length_bits = 40;
    p.p = -4;
    p.id0 = kId0;
    // /O is the padded user password encrypted under a key from the owner password. An owner can
    // thus recover the user password and from it the file key.
    p.o = rc4_20(h.substr(0, 5), user_pad);
    // The four bytes are -4 as a 32-bit number, low byte first, and must stay in step with p.p
    // above.
    std::string k = ossl_md5(user_pad + p.o + std::string("\xFC\xFF\xFF\xFF", 4) + p.id0);
    // These rounds use the key bytes in both passes of the loop; the ambiguity concerns the owner
    // key alone.
    for (int i = 0; i < 50; ++i) k = ossl_md5(k.substr(0, 5));
    std::string file_key = k.substr(0, 5);
    // The check value is 16 bytes long. The zeros bring /U to the 32 bytes that open() demands and
    // take no part in the comparison.
    p.u = rc4_20(file_key, ossl_md5(pad + p.id0)) + std::string(16, '\0');

    auto user = SecurityHandler::open(p, "user");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->file_key(), file_key);
    auto owner = SecurityHandler::open(p, "owner");
    ASSERT_TRUE(owner.has_value());
    EXPECT_TRUE(owner->owner_authenticated());
    EXPECT_EQ(owner->file_key(), file_key);
    // RC4 per object agrees with libcrypto's: key = MD5(file key, num, gen)[0..10).
    std::string obj_key = ossl_md5(file_key + std::string("\x07\x00\x00\x02\x00", 5)).substr(0, 10);
    // The five bytes hashed behind the file key are object 7 in three bytes and generation 2 in
    // two, low byte first.
    EXPECT_EQ(user->encrypt(CryptMethod::kRc4, 7, 2, "per-object text").value(),
              ossl_rc4(obj_key, "per-object text"));
  }
  // What this handler writes is the first reading, the one qpdf and Acrobat use.
}

TEST(CryptOpen, RejectsWhatItCannotHandle) {
  EncryptParams rc4 = SecurityHandler::create(2, 3, 128, "", "o", -4, kId0).value().params();
  EncryptParams aes = SecurityHandler::create(5, 6, 256, "", "o", -4, kId0).value().params();
  // Takes the parameters by value, so every case changes its own copy of a set that would
  // otherwise open.
  auto with = [](EncryptParams p, auto edit) {
    edit(p);
    return p;
  };
  struct Case {
    const char* what;
    EncryptParams p;
    CryptErrorKind kind;
    const char* message;
  } cases[] = {
      {"public-key handler", with(rc4, [](auto& p) { p.filter = "Adobe.PubSec"; }),
       CryptErrorKind::kUnsupported, "security handler /Adobe.PubSec (only /Standard)"},
      {"V3", with(rc4, [](auto& p) { p.v = 3; }), CryptErrorKind::kUnsupported,
       "encryption algorithm V=3 R=3"},
      {"R7", with(aes, [](auto& p) { p.r = 7; }), CryptErrorKind::kUnsupported,
       "security handler revision R=7 with V=5"},
      {"R1", with(rc4, [](auto& p) { p.r = 1; }), CryptErrorKind::kUnsupported,
       "security handler revision R=1 with V=2"},
      {"Length 129", with(rc4, [](auto& p) { p.length_bits = 129; }), CryptErrorKind::kUnsupported,
       "RC4 key length 129 bits"},
      {"Length 256 RC4", with(rc4, [](auto& p) { p.length_bits = 256; }),
       CryptErrorKind::kUnsupported, "RC4 key length 256 bits"},
      {"short O", with(rc4, [](auto& p) { p.o.resize(31); }), CryptErrorKind::kCorrupt,
       "/O and /U must hold 32 bytes, got 31 and 32"},
      {"short U", with(aes, [](auto& p) { p.u.resize(40); }), CryptErrorKind::kCorrupt,
       "/O and /U must hold 48 bytes, got 48 and 40"},
      {"short UE", with(aes, [](auto& p) { p.ue.resize(16); }), CryptErrorKind::kCorrupt,
       "/OE and /UE must hold 32 bytes, got 32 and 16"},
      {"short Perms", with(aes, [](auto& p) { p.perms.resize(8); }), CryptErrorKind::kCorrupt,
       "/Perms must hold 16 bytes, got 8"},
      {"undefined StmF", with(aes, [](auto& p) { p.stm_f = "Other"; }), CryptErrorKind::kCorrupt,
       "crypt filter /Other is not defined in /CF"},
  };
  for (const Case& c : cases) {
    // The empty string is the right user password for both base sets, so a refusal has to come
    // from the changed parameter.
    auto r = SecurityHandler::open(c.p, "");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

TEST(CryptOpen, AcceptsLongerOAndUAsSomeWritersPadThem) {
  auto made = SecurityHandler::create(5, 6, 256, "u", "o", -4, kId0).value();
  EncryptParams p = made.params();
  p.o.resize(127, '\0');
  p.u.resize(127, '\0');
  // Opened with the owner password on purpose: at R6 the owner hash also covers the 48 bytes of
  // /U, so a handler that hashed the added zeros as well would fail.
  EXPECT_EQ(SecurityHandler::open(p, "o").value().file_key(), made.file_key());
}

TEST(CryptCreate, RejectsCombinationsItCannotWrite) {
  // Each row breaks a pairing: V1 is tied to 40 bits, 36 and 136 bits lie outside the 40 to 128
  // that V2 allows, and V5 takes nothing but 256. The other rows pair a version with a revision
  // that does not belong to it, or name V3.
  for (auto [v, r, bits] : {std::tuple{1, 2, 128},
                            {2, 2, 128},
                            {2, 3, 36},
                            {2, 3, 136},
                            {3, 3, 128},
                            {4, 4, 40},
                            {4, 5, 128},
                            {5, 4, 256},
                            {5, 6, 128}}) {
    auto h = SecurityHandler::create(v, r, bits, "u", "o", -4, kId0);
    ASSERT_FALSE(h.has_value()) << v << " " << r << " " << bits;
    EXPECT_EQ(h.error().kind, CryptErrorKind::kUnsupported);
    EXPECT_EQ(h.error().message,
              fmt::format("cannot write V={} R={} with a {}-bit key", v, r, bits));
  }
}

TEST(CryptCreate, SetsReservedPermissionBits) {
  // Bits 1-2 clear, 7-8 and 13-32 set, the rest as asked.
  auto h = SecurityHandler::create(2, 3, 128, "", "o", 0x0000000F, kId0).value();
  // Asked for are bits 1 to 4. Clearing 1 and 2 leaves 0x0C, bits 7 and 8 add 0xC0, and bits 13 to
  // 32 add 0xFFFFF000, which makes 0xFFFFF0CC. Bits 5, 6 and 9 to 12 stay clear.
  EXPECT_EQ(static_cast<uint32_t>(h.params().p), 0xFFFFF0CCu);
}

TEST(CryptMethods, CryptFilterNames) {
  EncryptParams p = SecurityHandler::create(4, 4, 128, "", "o", -4, kId0).value().params();
  // Identity is a predefined name and needs no entry among the crypt filters, unlike other names,
  // which open() refuses when they are undefined.
  p.str_f = "Identity";
  p.crypt_filters.emplace_back("Clear", CryptMethod::kNone);
  p.crypt_filters.emplace_back("Rc4", CryptMethod::kRc4);
  p.ef_f = "Rc4";
  auto h = SecurityHandler::open(p, "").value();
  EXPECT_EQ(h.stream_method(), CryptMethod::kAesV2);
  EXPECT_EQ(h.string_method(), CryptMethod::kIdentity);
  EXPECT_EQ(h.embedded_file_method(), CryptMethod::kRc4);
  EXPECT_EQ(h.method_for_filter("StdCF"), CryptMethod::kAesV2);
  EXPECT_EQ(h.method_for_filter("Clear"), CryptMethod::kNone);
  EXPECT_EQ(h.method_for_filter(""), CryptMethod::kIdentity);
  EXPECT_EQ(h.method_for_filter("Identity"), CryptMethod::kIdentity);
  // A lookup by name answers an undefined filter with kNone, while open() treats an undefined
  // /StmF as an error.
  EXPECT_EQ(h.method_for_filter("Unknown"), CryptMethod::kNone);
  // Without /EFF embedded files fall back to the method for streams, here AESV2.
  p.ef_f.clear();
  EXPECT_EQ(SecurityHandler::open(p, "").value().embedded_file_method(), CryptMethod::kAesV2);
  // V1/V2 have no crypt filters: everything is RC4.
  auto v2 = SecurityHandler::create(2, 3, 128, "", "o", -4, kId0).value();
  EXPECT_EQ(v2.stream_method(), CryptMethod::kRc4);
  EXPECT_EQ(v2.string_method(), CryptMethod::kRc4);
  EXPECT_EQ(v2.embedded_file_method(), CryptMethod::kRc4);
}

// ---------------------------------------------------------------------------
// qpdf encrypts, we open

struct QpdfCase {
  // Also used as the name of the output file, so it must be unique within the table.
  const char* name;
  const char* args;  // after --encrypt user owner
  int r;
  CryptMethod method;
};

class CryptQpdfEncrypts : public ::testing::TestWithParam<QpdfCase> {
 protected:
  // Runs once before the first case. The plain file is then only read, so the cases can share it
  // and each writes an output of its own.
  static void SetUpTestSuite() {
    dir_ = scratch_dir();
    write_file(dir_ / "base.pdf", build_pdf(nullptr, kId0));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline fs::path dir_;
};

TEST_P(CryptQpdfEncrypts, OpensWithQpdfsKeyAndDecryptsItsObjects) {
  const QpdfCase& c = GetParam();
  fs::path out = dir_ / fmt::format("{}.pdf", c.name);
  // Uncompressed streams let the test search decrypted bytes for the text directly. Without object
  // streams the objects stand in the open, where raw_streams() and raw_dict_value() can find them.
  // Newer qpdf versions refuse to write RC4 unless weak crypto is allowed.
  RunResult made = run(
      fmt::format("qpdf {} {} --allow-weak-crypto --compress-streams=n --object-streams=disable "
                  "--encrypt view master {} --",
                  quote(dir_ / "base.pdf"), quote(out), c.args));
  ASSERT_EQ(made.status, 0) << made.out;
  auto params = params_via_qpdf(out, "view");
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->r, c.r);

  QpdfView oracle = qpdf_view(out, "view");
  ASSERT_TRUE(oracle.opened);
  auto user = SecurityHandler::open(*params, "view");
  ASSERT_TRUE(user.has_value()) << user.error().message;
  EXPECT_EQ(hex_digits(user->file_key()), oracle.key_hex);
  EXPECT_FALSE(user->owner_authenticated());
  EXPECT_TRUE(user->perms_valid());
  auto owner = SecurityHandler::open(*params, "master");
  ASSERT_TRUE(owner.has_value());
  EXPECT_TRUE(owner->owner_authenticated());
  EXPECT_EQ(owner->file_key(), user->file_key());
  // A beginning of the owner password must not be enough.
  EXPECT_EQ(SecurityHandler::open(*params, "mast").error().kind, CryptErrorKind::kBadPassword);

  // The objects qpdf encrypted decrypt to what we gave it.
  std::string raw = read_file(out);
  bool found = false;
  // Tries each stream and asks that one of them hold the text, so the test does not depend on the
  // object number qpdf gave the page content.
  for (const auto& [num, data] : raw_streams(raw)) {
    auto clear = user->decrypt(user->stream_method(), num, 0, data);
    found |= clear.has_value() && clear->find("(Hello crypt) Tj") != std::string::npos;
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(user->stream_method(), c.method);
  // qpdf numbers objects anew when it writes, so the Info object has to be looked up and is not
  // assumed to be 6. The title itself is read from the raw bytes, because --show-object would
  // print it already decrypted.
  RunResult trailer = run(fmt::format("qpdf --password=view --show-object=trailer {}", quote(out)));
  Val trailer_dict = Reader(trailer.out).value();
  const Val* info = trailer_dict.get("Info");
  ASSERT_TRUE(info);
  auto title = raw_dict_value(raw, static_cast<uint32_t>(info->num), "Title");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(user->decrypt(user->string_method(), static_cast<uint32_t>(info->num), 0, title->text)
                .value(),
            kTitle);
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, CryptQpdfEncrypts,
    ::testing::Values(QpdfCase{"R2_Rc4_40", "40", 2, CryptMethod::kRc4},
                      QpdfCase{"R3_Rc4_128", "128 --use-aes=n", 3, CryptMethod::kRc4},
                      QpdfCase{"R4_AesV2", "128 --use-aes=y", 4, CryptMethod::kAesV2},
                      QpdfCase{"R4_AesV2_ClearMeta", "128 --use-aes=y --cleartext-metadata", 4,
                               CryptMethod::kAesV2},
                      QpdfCase{"R5_AesV3", "256 --force-R5", 5, CryptMethod::kAesV3},
                      QpdfCase{"R6_AesV3", "256", 6, CryptMethod::kAesV3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// We encrypt, qpdf and pdftotext open

struct CreateCase {
  const char* name;
  int v, r, bits;
  // Passed to create(): at R4 it changes the file key, at R6 just the contents of /Perms, hence
  // one case with false for each.
  bool encrypt_metadata;
};

class CryptQpdfOpensOurs : public ::testing::TestWithParam<CreateCase> {
 protected:
  static void SetUpTestSuite() { dir_ = scratch_dir(); }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline fs::path dir_;
};

TEST_P(CryptQpdfOpensOurs, FileChecksCleanAndDecryptsToTheText) {
  const CreateCase& c = GetParam();
  // The permissions -3904 are 0xFFFFF0C0, the reserved bits alone, so everything optional is
  // denied. Opening and checking the file must work all the same.
  auto h =
      SecurityHandler::create(c.v, c.r, c.bits, "view", "master", -3904, kId0, c.encrypt_metadata);
  ASSERT_TRUE(h.has_value()) << h.error().message;
  fs::path out = dir_ / fmt::format("ours_{}.pdf", c.name);
  write_file(out, build_pdf(&*h, kId0));

  RunResult check = run(fmt::format("qpdf --password=view --check {}", quote(out)));
  // qpdf exits with 0 only when it has neither errors nor warnings, so a file it had to repair
  // fails here.
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
      << check.out;
  QpdfView as_user = qpdf_view(out, "view");
  ASSERT_TRUE(as_user.opened);
  // The same key in both programs shows that /O, /U and the identifiers went into the file as the
  // handler used them.
  EXPECT_EQ(as_user.key_hex, hex_digits(h->file_key()));
  EXPECT_FALSE(as_user.owner);
  EXPECT_TRUE(qpdf_view(out, "master").owner);
  EXPECT_FALSE(qpdf_view(out, "wrong").opened);

  // Object 6 is the Info dictionary by its place in build_pdf(). qpdf decrypts strings as it
  // prints, so the clear title proves the string method.
  RunResult info = run(fmt::format("qpdf --password=view --show-object=6 {}", quote(out)));
  EXPECT_NE(info.out.find("/Title (Secret title)"), std::string::npos) << info.out;
  // The dash sends the text to standard output, where run() collects it. This covers the content
  // stream with a reader other than qpdf.
  RunResult text = run(fmt::format("pdftotext -upw view {} -", quote(out)));
  EXPECT_NE(text.out.find("Hello crypt"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Revisions, CryptQpdfOpensOurs,
                         ::testing::Values(CreateCase{"R2_Rc4_40", 1, 2, 40, true},
                                           CreateCase{"R3_Rc4_40", 2, 3, 40, true},
                                           CreateCase{"R3_Rc4_128", 2, 3, 128, true},
                                           CreateCase{"R4_AesV2", 4, 4, 128, true},
                                           CreateCase{"R4_AesV2_ClearMeta", 4, 4, 128, false},
                                           CreateCase{"R5_AesV3", 5, 5, 256, true},
                                           CreateCase{"R6_AesV3", 5, 6, 256, true},
                                           CreateCase{"R6_AesV3_ClearMeta", 5, 6, 256, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Encrypted files from the shared corpus, made by other writers

struct CorpusCase {
  const char* file;  // under the corpus folder
  // Either role may be given. The table does not say which one it is; the expected role comes from
  // qpdf.
  const char* password;
  bool opens;
};

class CryptCorpusFiles : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CryptCorpusFiles, AgreesWithQpdfOnKeyAndRole) {
  const CorpusCase& c = GetParam();
  fs::path file = fs::path(VELMORA_CORPUS_DIR) / c.file;
  // A missing file is a failure and not a skipped test, so an incomplete corpus cannot pass
  // unnoticed.
  ASSERT_TRUE(fs::exists(file)) << file;
  QpdfView oracle = qpdf_view(file, c.password);
  // Checks the table against qpdf first, so that a wrong entry is not mistaken for a fault of the
  // handler.
  ASSERT_EQ(oracle.opened, c.opens) << "oracle disagrees with the case table";
  // Read the dictionary with a password that works (the role table's first opener).
  std::optional<EncryptParams> params;
  // A case with a wrong password still needs the dictionary, and qpdf prints it only for a
  // password that opens the file. The first that works is used; the dictionary is the same for all
  // of them. A new file with another password needs it added here if a case expects refusal.
  for (const char* pw : {c.password, "", "view", "master", "attachment", "wwwww", "openpassword"})
    if (!params) params = params_via_qpdf(file, pw);
  ASSERT_TRUE(params.has_value());
  auto h = SecurityHandler::open(*params, c.password);
  if (!c.opens) {
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().kind, CryptErrorKind::kBadPassword);
    // A refused password leaves no key or role to compare.
    return;
  }
  ASSERT_TRUE(h.has_value()) << h.error().message;
  EXPECT_EQ(hex_digits(h->file_key()), oracle.key_hex);
  EXPECT_EQ(h->owner_authenticated(), oracle.owner);
}

std::string corpus_case_name(const ::testing::TestParamInfo<CorpusCase>& info) {
  // The index keeps names apart, since one file appears with several passwords. Characters other
  // than letters and digits become underscores, as test names allow no others: case 10 is
  // 10_V4_clearmeta.
  std::string n = fmt::format("{}_{}", info.index, fs::path(info.param.file).stem().string());
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Qpdf, CryptCorpusFiles,
    ::testing::Values(
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R2,V1,U=view,O=master.pdf", "view", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R2,V1,U=view,O=master.pdf", "master", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R2,V1,U=view,O=master.pdf", "", false},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R2,V1,O=master.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R2,V1,U=view,O=view.pdf", "view", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R3,V2,U=view,O=master.pdf", "view", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R3,V2,U=view,O=master.pdf", "master", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R3,V2,U=view,O=master.pdf", "wrong", false},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-R3,V2,O=master.pdf", "master", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/V4.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/V4-clearmeta.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/V4-aes.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/V4-aes-clearmeta.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/bad-encryption-length.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/encrypted-with-images.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/encrypted-positive-P.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "view", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "master", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "", false},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,O=master.pdf", "", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", "wwwww", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf",
                   "attachment", true},
        CorpusCase{"qpdf/qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf",
                   "view", true},
        CorpusCase{"sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf",
                   "openpassword", true},
        CorpusCase{"sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf",
                   "permissionpassword", true}),
    corpus_case_name);

}  // namespace
}  // namespace velmora::pdf
