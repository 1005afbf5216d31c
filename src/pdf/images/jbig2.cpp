// The JBIG2 step: jbig2dec in embedded-stream mode (the PDF form has no file header), with the
// /JBIG2Globals stream parsed into a global context first. jbig2dec allocates through an
// allocator of ours that counts the bytes held and refuses past a budget set from the image's
// size, so a page-information segment claiming a huge page cannot make it allocate one. The page
// bitmap (1 for black) is copied into a raster with 0 for black, as JBIG2 data in PDF reads.
#include "pdf/images/codec_steps.h"

#include <jbig2.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "pdf/doc/decode.h"
#include "pdf/images/codec.h"
#include "pdf/images/colorspace.h"
#include "types/checked.h"

namespace velmora::pdf::images::codec {
namespace {

// What jbig2dec may hold beyond two page-sized images (the page and one region as large): symbol
// and pattern dictionaries and the arithmetic coder's contexts, which stay far below this.
constexpr uint64_t kJbig2HeapSlack = uint64_t{64} << 20;

// jbig2dec's allocator with a budget; each block carries its size in a header in front of it.
struct Jbig2Budget {
  Jbig2Allocator base;  // first, so jbig2dec's allocator pointer is the budget's
  uint64_t held = 0;
  uint64_t limit = 0;
};

constexpr size_t kJbig2BlockHeader = alignof(std::max_align_t);

Jbig2Budget& jbig2_budget(Jbig2Allocator* a) { return *reinterpret_cast<Jbig2Budget*>(a); }

size_t jbig2_block_size(void* p) {
  size_t n = 0;
  std::memcpy(&n, static_cast<char*>(p) - kJbig2BlockHeader, sizeof n);
  return n;
}

void* jbig2_budget_alloc(Jbig2Allocator* a, size_t size) {
  Jbig2Budget& b = jbig2_budget(a);
  if (size > b.limit - b.held) return nullptr;
  auto* raw = static_cast<char*>(std::malloc(size + kJbig2BlockHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  b.held += size;
  return raw + kJbig2BlockHeader;
}

void jbig2_budget_free(Jbig2Allocator* a, void* p) {
  if (p == nullptr) return;
  jbig2_budget(a).held -= jbig2_block_size(p);
  std::free(static_cast<char*>(p) - kJbig2BlockHeader);
}

void* jbig2_budget_realloc(Jbig2Allocator* a, void* p, size_t size) {
  if (p == nullptr) return jbig2_budget_alloc(a, size);
  Jbig2Budget& b = jbig2_budget(a);
  const size_t old = jbig2_block_size(p);
  if (size > old && size - old > b.limit - b.held) return nullptr;
  auto* raw = static_cast<char*>(
      std::realloc(static_cast<char*>(p) - kJbig2BlockHeader, size + kJbig2BlockHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  b.held = b.held - old + size;
  return raw + kJbig2BlockHeader;
}

// jbig2dec's messages are not printed; the step answers with its own fixed texts.
void jbig2_silent(void*, const char*, Jbig2Severity, uint32_t) {}

struct Jbig2CtxFree {
  void operator()(Jbig2Ctx* c) const { jbig2_ctx_free(c); }
};
struct Jbig2GlobalFree {
  void operator()(Jbig2GlobalCtx* g) const { jbig2_global_ctx_free(g); }
};
using Jbig2CtxPtr = std::unique_ptr<Jbig2Ctx, Jbig2CtxFree>;
using Jbig2GlobalPtr = std::unique_ptr<Jbig2GlobalCtx, Jbig2GlobalFree>;

// A page handed out by jbig2_page_out, released back to its context.
struct Jbig2Page {
  Jbig2Ctx* ctx = nullptr;
  Jbig2Image* image = nullptr;
  Jbig2Page(Jbig2Ctx* c, Jbig2Image* i) : ctx(c), image(i) {}
  Jbig2Page(const Jbig2Page&) = delete;
  Jbig2Page& operator=(const Jbig2Page&) = delete;
  ~Jbig2Page() {
    if (image != nullptr) jbig2_release_page(ctx, image);
  }
};

// The bytes of the image's /JBIG2Globals stream (decoded when it has filters); nothing when
// there is none or it cannot be read, which is not an error: a decode that needed it fails later.
std::optional<std::string> jbig2_globals_bytes(const Document& doc, const Dictionary& dict) {
  auto names = filter_names(doc, dict);
  if (!names || names->empty()) return std::nullopt;
  const Dictionary* parms = parms_for(doc, dict, names->size() - 1);
  const Object* g = parms ? dict_entry(doc, *parms, "JBIG2Globals", {}) : nullptr;
  const Stream* s = g ? g->as_stream() : nullptr;
  if (s == nullptr) return std::nullopt;
  if (!s->dict.contains("Filter") && !s->dict.contains("F")) return s->data;
  auto decoded = loadopts::decode_chain(*s, &doc, loadopts::kStreamDecodeLimit);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// A global context parsed from the globals' bytes; nullptr when they do not parse.
Jbig2GlobalPtr jbig2_parse_globals(Jbig2Budget& budget, const std::string& bytes) {
  Jbig2Ctx* c = jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, nullptr, jbig2_silent, nullptr);
  if (c == nullptr) return nullptr;
  if (jbig2_data_in(c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) < 0) {
    jbig2_ctx_free(c);
    return nullptr;
  }
  // The global context takes over the context.
  return Jbig2GlobalPtr(jbig2_make_global_ctx(c));
}

// The fill of the scrubbed pixels: for a stencil the value that paints, else black or white of
// a one-component grey space.
std::expected<std::vector<uint16_t>, ImageError> jbig2_fill(const Document& doc,
                                                            const Dictionary& dict,
                                                            bool white_fill) {
  if (is_image_mask(doc, dict)) {
    const double paints[] = {0.0};
    return fill_samples(doc, dict, 1, 1, paints);
  }
  const Object* cs = dict_entry(doc, dict, "ColorSpace", "CS");
  if (cs == nullptr) return std::unexpected(ImageError("colorspace missing"));
  auto family = parse_colorspace(doc, *cs, 0);
  if (!family) return std::unexpected(family.error());
  if (family->kind != CsKind::kAdditive || family->components != 1) {
    return std::unexpected(ImageError("JBIG2 non-gray colorspace"));
  }
  const double target[] = {white_fill ? 1.0 : 0.0};
  return fill_samples(doc, dict, 1, 1, target);
}

}  // namespace

std::expected<RasterImage, ImageError> decode_jbig2(const Document& doc, const Stream& image,
                                                    uint64_t width, uint64_t height,
                                                    std::span<const std::string> transport,
                                                    bool white_fill) {
  auto data = transport_decode(doc, image.dict, image.data, transport, kCodecTransportBound);
  if (!data) return std::unexpected(data.error());
  // Checked before jbig2dec runs: its budget is set from this size.
  const uint64_t stride = (width + 7) / 8;
  const auto page_bytes = types::checked_mul<uint64_t>(stride, height);
  if (!page_bytes || *page_bytes > kMaxJbig2RasterBytes) {
    return std::unexpected(ImageError("raster too large"));
  }

  Jbig2Budget budget{{jbig2_budget_alloc, jbig2_budget_free, jbig2_budget_realloc},
                     0,
                     2 * *page_bytes + kJbig2HeapSlack};
  Jbig2GlobalPtr globals;
  if (const std::optional<std::string> g = jbig2_globals_bytes(doc, image.dict)) {
    globals = jbig2_parse_globals(budget, *g);
  }
  Jbig2CtxPtr ctx(
      jbig2_ctx_new(&budget.base, JBIG2_OPTIONS_EMBEDDED, globals.get(), jbig2_silent, nullptr));
  if (!ctx || jbig2_data_in(ctx.get(), reinterpret_cast<const unsigned char*>(data->data()),
                            data->size()) < 0) {
    return std::unexpected(ImageError("JBIG2 parse failed"));
  }
  // An embedded stream need not end its page; whatever it decoded is the page.
  if (jbig2_complete_page(ctx.get()) < 0) return std::unexpected(ImageError("JBIG2 decode failed"));
  Jbig2Page page(ctx.get(), jbig2_page_out(ctx.get()));
  if (page.image == nullptr) return std::unexpected(ImageError("JBIG2 decode failed"));
  if (page.image->width != width || page.image->height != height) {
    return std::unexpected(ImageError("JBIG2 dims disagree with dict"));
  }
  auto fill = jbig2_fill(doc, image.dict, white_fill);
  if (!fill) return std::unexpected(fill.error());

  RasterImage out;
  out.kind = RasterKind::kKeep;
  out.width = width;
  out.height = height;
  out.components = 1;
  out.bits_per_component = 1;
  out.fill = std::move(*fill);
  out.samples.assign(static_cast<size_t>(*page_bytes), '\xFF');
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = page.image->data + y * page.image->stride;
    char* dst = out.samples.data() + y * stride;
    for (uint64_t x = 0; x < stride; ++x) dst[x] = static_cast<char>(~src[x]);
    // Pad bits past the last column stay 1, as if no black page pixel fell there.
    if (width % 8 != 0)
      dst[stride - 1] = static_cast<char>(dst[stride - 1] | (0xFF >> (width % 8)));
  }
  return out;
}

}  // namespace velmora::pdf::images::codec
