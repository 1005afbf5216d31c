/*
 * Builds PDF test fixtures as an in-memory object table and turns that table into file bytes. Each
 * builder call either adds an object to doc_ under the next free number or edits the dictionary of
 * the page added last, while page ids, field ids, /Info entries and the security handler are
 * gathered beside it. finish() works on a copy of doc_ and ties those gathered parts into the page
 * tree, catalog and trailer, so a builder can go on after a build. build() passes that copy, with
 * the handler, to the writer. Two free functions then store the bytes in a temp file and run qpdf
 * on it.
 */
#include "support/pdf_builder.h"

#include <unistd.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/writer.h"

namespace velmora::testkit {

using pdf::Array;
using pdf::Dictionary;
using pdf::Object;
using pdf::ObjectId;

namespace {

// The constructor fills both of these numbers, so added objects start at 3 and the object table is
// never empty.
constexpr ObjectId kCatalog{1, 0};
constexpr ObjectId kPages{2, 0};
// The first /ID element of every built file; fixed so that builds repeat.
constexpr std::string_view kFileId = "velmora-fixture!";

// /Length counts the bytes as stored, so a caller that compresses must do it before calling this.
// The size is read before `data` is moved away.
Object stream_of(Dictionary dict, std::string data) {
  dict.set("Length", Object(static_cast<int64_t>(data.size())));
  return Object(pdf::Stream{std::move(dict), std::move(data)});
}

// The /CFM name of a crypt filter; RC4 is spelled V2 there, and a method not listed comes out as
// None.
std::string_view method_name(pdf::CryptMethod m) {
  switch (m) {
    case pdf::CryptMethod::kAesV2: return "AESV2";
    case pdf::CryptMethod::kAesV3: return "AESV3";
    case pdf::CryptMethod::kRc4: return "V2";
    default: return "None";
  }
}

// The /Encrypt dictionary that describes `h` to a reader.
Dictionary encrypt_dictionary(const pdf::SecurityHandler& h) {
  const pdf::EncryptParams& p = h.params();
  Dictionary d = dict_of({{"Filter", name("Standard")},
                          {"V", Object(p.v)},
                          {"R", Object(p.r)},
                          {"Length", Object(p.length_bits)},
                          {"O", Object(pdf::String{p.o, true})},
                          {"U", Object(pdf::String{p.u, true})},
                          {"P", Object(static_cast<int64_t>(p.p))}});
  // Crypt filters exist only from /V 4 on; older versions use one method for the whole file. The
  // /Length inside a filter is in bytes (16 or 32), whereas the top-level /Length above is in
  // bits.
  if (p.v >= 4) {
    Dictionary filters;
    for (const auto& [cf_name, method] : p.crypt_filters) {
      filters.set(cf_name, Object(dict_of({{"CFM", name(method_name(method))},
                                           {"AuthEvent", name("DocOpen")},
                                           {"Length", Object(p.v == 4 ? 16 : 32)}})));
    }
    d.set("CF", Object(std::move(filters)));
    d.set("StmF", name(p.stm_f));
    d.set("StrF", name(p.str_f));
  }
  // The wrapped file keys and the encrypted permissions belong to the 256-bit scheme only.
  if (p.v == 5) {
    d.set("OE", Object(pdf::String{p.oe, true}));
    d.set("UE", Object(pdf::String{p.ue, true}));
    d.set("Perms", Object(pdf::String{p.perms, true}));
  }
  // A reader takes a missing entry as true, so only false has to be written.
  if (p.r >= 4 && !p.encrypt_metadata) d.set("EncryptMetadata", Object(false));
  return d;
}

}  // namespace

// The bound lies just under 2^53, below which a double holds integers exactly, so the cast neither
// overflows nor rounds. 612.0 becomes the integer 612 and 0.5 stays a real; infinity and NaN fail
// the test and take the real branch, which keeps only float precision.
Object number(double v) {
  if (std::floor(v) == v && std::fabs(v) < 9.0e15) return Object(static_cast<int64_t>(v));
  return Object(static_cast<float>(v));
}

Object rect_array(const Rect& r) {
  return Object(Array{number(r.x0), number(r.y0), number(r.x1), number(r.y1)});
}

Object name(std::string_view n) { return Object(pdf::Name{std::string(n)}); }

Object literal(std::string_view bytes) { return Object(pdf::String{std::string(bytes), false}); }

Object hex_literal(std::string_view bytes) { return Object(pdf::String{std::string(bytes), true}); }

Object ref(uint32_t num, uint16_t gen) { return Object(pdf::ObjectId{num, gen}); }

Dictionary dict_of(std::initializer_list<std::pair<std::string, Object>> entries) {
  Dictionary d;
  // Elements of an initializer_list are const, so each value is copied, not moved.
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

PdfBuilder::PdfBuilder() {
  doc_.objects[kCatalog] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", Object(kPages)}}));
  doc_.objects[kPages] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{})},
                                         {"Count", Object(0)}}));
  doc_.trailer.set("Root", Object(kCatalog));
}

// The new number is one above the last key in the table, which needs the table to be non-empty. An
// object that a test puts in by hand under a high number therefore pushes later ones above it.
ObjectId PdfBuilder::add_object(Object value) {
  ObjectId id{doc_.objects.rbegin()->first.num + 1, 0};
  doc_.objects[id] = std::move(value);
  return id;
}

// `id` must be in the table and name a dictionary or a stream; neither the lookup nor the
// dereference has a fallback.
Dictionary& PdfBuilder::object_dict(ObjectId id) {
  return *doc_.objects.at(id).dict_or_stream_dict();
}

Dictionary& PdfBuilder::catalog() { return object_dict(kCatalog); }

// The page points up to the tree at once, but the tree's /Kids stays empty until finish(). The
// empty /Resources is needed by resources(), which dereferences it unchecked.
PdfBuilder& PdfBuilder::add_page(Rect media_box) {
  pages_.push_back(add_object(Object(dict_of({{"Type", name("Page")},
                                              {"Parent", Object(kPages)},
                                              {"MediaBox", rect_array(media_box)},
                                              {"Resources", Object(Dictionary{})}}))));
  return *this;
}

Dictionary& PdfBuilder::page_dict() {
  if (pages_.empty()) add_page();
  return object_dict(pages_.back());
}

PdfBuilder& PdfBuilder::rotate(int degrees) {
  page_dict().set("Rotate", Object(degrees));
  return *this;
}

PdfBuilder& PdfBuilder::crop_box(Rect box) {
  page_dict().set("CropBox", rect_array(box));
  return *this;
}

PdfBuilder& PdfBuilder::content(std::string_view operators, bool compress) {
  Dictionary dict;
  std::string data(operators);
  if (compress) {
    data = pdf::flate_encode(data);
    dict.set("Filter", name("FlateDecode"));
  }
  // The stream is added before page_dict() can add a missing page, so content() on a fresh builder
  // makes the stream object 3 and the page object 4.
  ObjectId id = add_object(stream_of(std::move(dict), std::move(data)));
  Dictionary& page = page_dict();
  // With page 3 and streams 4, 5 and 6, /Contents goes from 4 0 R to [4 0 R 5 0 R] and then grows
  // in place to [4 0 R 5 0 R 6 0 R].
  Object* existing = page.get("Contents");
  if (existing == nullptr) {
    page.set("Contents", Object(id));
  } else if (Array* list = existing->as_array()) {
    list->emplace_back(id);
  } else {
    page.set("Contents", Object(Array{*existing, Object(id)}));
  }
  return *this;
}

// Returns the category's dictionary, made on first use, for the caller to write into. /Resources
// must still be the direct dictionary add_page() made, since no reference is followed here.
Dictionary& PdfBuilder::resources(std::string_view category) {
  Dictionary& page = page_dict();
  Dictionary* res = page.get("Resources")->as_dict();
  if (!res->contains(category)) res->set(std::string(category), Object(Dictionary{}));
  return *res->get(category)->as_dict();
}

PdfBuilder& PdfBuilder::font(std::string_view resource, std::string_view base_font) {
  ObjectId id = add_object(Object(dict_of({{"Type", name("Font")},
                                           {"Subtype", name("Type1")},
                                           {"BaseFont", name(base_font)},
                                           {"Encoding", name("WinAnsiEncoding")}})));
  // Reusing a resource name points it at the new font; the earlier font object stays in the table.
  resources("Font").set(std::string(resource), Object(id));
  return *this;
}

PdfBuilder& PdfBuilder::simple_font(std::string_view resource, std::string_view base_font,
                                    int first_char, const std::vector<int>& widths) {
  Array w;
  w.reserve(widths.size());
  for (int x : widths) w.emplace_back(static_cast<int64_t>(x));
  // The range is inclusive: first_char 32 with three widths gives /LastChar 34, and widths[0]
  // belongs to code 32.
  int last_char = first_char + static_cast<int>(widths.size()) - 1;
  ObjectId id = add_object(Object(dict_of({{"Type", name("Font")},
                                           {"Subtype", name("Type1")},
                                           {"BaseFont", name(base_font)},
                                           {"FirstChar", Object(first_char)},
                                           {"LastChar", Object(last_char)},
                                           {"Widths", Object(std::move(w))},
                                           {"Encoding", name("WinAnsiEncoding")}})));
  resources("Font").set(std::string(resource), Object(id));
  return *this;
}

// The samples are stored as given and not measured against the dimensions: an 8-bit gray 4 by 2
// image needs 8 bytes from the caller. With a `filter` they must already be encoded.
PdfBuilder& PdfBuilder::image(std::string_view resource, int width, int height, std::string samples,
                              std::string_view color_space, int bits_per_component,
                              std::string_view filter) {
  Dictionary dict = dict_of({{"Type", name("XObject")},
                             {"Subtype", name("Image")},
                             {"Width", Object(width)},
                             {"Height", Object(height)},
                             {"ColorSpace", name(color_space)},
                             {"BitsPerComponent", Object(bits_per_component)}});
  if (!filter.empty()) dict.set("Filter", name(filter));
  ObjectId id = add_object(stream_of(std::move(dict), std::move(samples)));
  resources("XObject").set(std::string(resource), Object(id));
  return *this;
}

// The form carries its own empty /Resources, so fonts set on the page are not available to its
// operators.
PdfBuilder& PdfBuilder::form_xobject(std::string_view resource, Rect bbox, std::string_view operators) {
  ObjectId id = add_object(stream_of(dict_of({{"Type", name("XObject")},
                                              {"Subtype", name("Form")},
                                              {"BBox", rect_array(bbox)},
                                              {"Resources", Object(Dictionary{})}}),
                                     std::string(operators)));
  resources("XObject").set(std::string(resource), Object(id));
  return *this;
}

PdfBuilder& PdfBuilder::annotation(std::string_view subtype, Rect rect, std::string_view appearance,
                                   std::string_view contents) {
  // The page must exist before /P takes the id of the last page below.
  if (pages_.empty()) add_page();
  Dictionary annot = dict_of({{"Type", name("Annot")}, {"Subtype", name(subtype)}, {"Rect", rect_array(rect)}});
  if (!contents.empty()) annot.set("Contents", literal(contents));
  // With /BBox equal to /Rect the appearance is neither moved nor scaled, so its operators use
  // page coordinates: for a rect from (100, 100) to (200, 150), a mark at (110, 110) shows at that
  // point of the page.
  if (!appearance.empty()) {
    ObjectId ap = add_object(stream_of(dict_of({{"Type", name("XObject")},
                                                {"Subtype", name("Form")},
                                                {"BBox", rect_array(rect)}}),
                                       std::string(appearance)));
    annot.set("AP", Object(dict_of({{"N", Object(ap)}})));
  }
  annot.set("P", Object(pages_.back()));
  ObjectId id = add_object(Object(std::move(annot)));
  Dictionary& page = page_dict();
  if (!page.contains("Annots")) page.set("Annots", Object(Array{}));
  page.get("Annots")->as_array()->emplace_back(id);
  return *this;
}

PdfBuilder& PdfBuilder::text_field(std::string_view field_name, Rect rect, std::string_view value) {
  if (pages_.empty()) add_page();
  ObjectId id = add_object(Object(dict_of({{"Type", name("Annot")},
                                           {"Subtype", name("Widget")},
                                           {"FT", name("Tx")},
                                           {"T", literal(field_name)},
                                           {"V", literal(value)},
                                           {"Rect", rect_array(rect)},
                                           {"P", Object(pages_.back())}})));
  Dictionary& page = page_dict();
  if (!page.contains("Annots")) page.set("Annots", Object(Array{}));
  page.get("Annots")->as_array()->emplace_back(id);
  // One object serves as both field and widget, so the same id goes into /Annots here and into
  // /AcroForm /Fields in finish().
  fields_.push_back(id);
  return *this;
}

// Entries wait in info_ and become an object only in finish(); setting a key again replaces its
// value.
PdfBuilder& PdfBuilder::info(std::string_view key, std::string_view value) {
  info_.set(std::string(key), literal(value));
  return *this;
}

PdfBuilder& PdfBuilder::encrypt(int v, int r, int length_bits, std::string_view user_password,
                                std::string_view owner_password, int32_t permissions,
                                bool encrypt_metadata) {
  // The file id goes into the key derivation of the older revisions, so it must be the same
  // kFileId that finish() writes as the first /ID element.
  auto h = pdf::SecurityHandler::create(v, r, length_bits, user_password, owner_password, permissions,
                                        kFileId, encrypt_metadata);
  if (!h) {
    // This failure does not stop the test, and security_ keeps what it held before, so a later
    // build() still runs without the requested encryption.
    ADD_FAILURE() << "SecurityHandler::create: " << h.error().message;
    return *this;
  }
  security_.emplace(std::move(*h));
  return *this;
}

PdfBuilder& PdfBuilder::version(std::string_view v) {
  doc_.version = std::string(v);
  return *this;
}

// The pointer refers to the builder's own handler, so it must not outlive the builder.
const pdf::SecurityHandler* PdfBuilder::security() const {
  return security_ ? &*security_ : nullptr;
}

pdf::Document PdfBuilder::finish() const {
  pdf::Document doc = doc_;
  // Numbers on the copy as add_object() does on doc_. If the builder's last object is 5, /Info
  // becomes 6 and /Encrypt 7 here, while the next add_object() on the builder itself still hands
  // out 6.
  auto add = [&doc](Object value) {
    ObjectId id{doc.objects.rbegin()->first.num + 1, 0};
    doc.objects[id] = std::move(value);
    return id;
  };
  Dictionary& pages = *doc.objects.at(kPages).as_dict();
  Array kids;
  for (ObjectId p : pages_) kids.emplace_back(p);
  // The tree is flat and rebuilt from pages_, so /Kids or /Count set by hand through document() is
  // overwritten.
  pages.set("Kids", Object(std::move(kids)));
  pages.set("Count", Object(static_cast<int64_t>(pages_.size())));
  // Without text fields, an /AcroForm that a test wired by hand is left alone; with them it is
  // replaced.
  if (!fields_.empty()) {
    Array fields;
    for (ObjectId f : fields_) fields.emplace_back(f);
    doc.objects.at(kCatalog).as_dict()->set("AcroForm", Object(dict_of({{"Fields", Object(std::move(fields))}})));
  }
  if (!info_.empty()) doc.trailer.set("Info", Object(add(Object(info_))));
  if (security_) {
    doc.trailer.set("Encrypt", Object(add(Object(encrypt_dictionary(*security_)))));
    pdf::String id{std::string(kFileId), true};
    doc.trailer.set("ID", Object(Array{Object(id), Object(id)}));
  }
  return doc;
}

std::string PdfBuilder::build() const {
  pdf::WriteOptions options;
  // The /Encrypt dictionary from finish() only describes the scheme; the writer needs the same
  // handler to encrypt. It is null when encrypt() has set none.
  options.encrypt = security();
  auto r = pdf::write_document(finish(), options);
  if (!r) {
    ADD_FAILURE() << "write_document: " << r.error().message;
    return {};
  }
  return std::move(r->bytes);
}

std::filesystem::path write_temp_file(std::string_view bytes, std::string_view suffix) {
  std::string path_template = ::testing::TempDir() + "velmora-fixture-XXXXXX" + std::string(suffix);
  // mkstemps replaces the six X characters in place, so path_template holds the real path
  // afterwards. It must be told the suffix length (4 for ".pdf") to find them.
  int fd = ::mkstemps(path_template.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    ADD_FAILURE() << "mkstemps failed for " << path_template;
    return {};
  }
  size_t done = 0;
  // write() may take fewer bytes than asked, so the loop resumes after those already written; a
  // return of 0 counts as failure, or it could loop forever.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ADD_FAILURE() << "write failed for " << path_template;
      return {};
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path_template;
}

int qpdf_check(const std::filesystem::path& file, std::string* output) {
  // popen captures standard output only, so the shell merges standard error into it.
  std::string command = "qpdf --check '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // The output is read to its end first, so qpdf can't block on a full pipe while pclose waits for
  // it.
  int status = ::pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  // pclose returns a wait status, not the exit code itself. The result is -1 if the shell did not
  // exit normally, and 127 if it can't find qpdf.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmora::testkit
