// velmora-ocr: serves IMAGE (the words of a page raster), ORIENT (how a page raster must be turned
// to read upright), DECODE, ENCODE and ENCODEPAGES (image codecs) on standard input, one request
// at a time, each answered with one complete reply on standard output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codecs.h"
#include "common/framing.h"
#include "recognition.h"

namespace {

// The largest payload a request may carry: a page raster or image file far past anything the
// engine sends. A larger declared count is refused before any of it is read into memory.
inline constexpr int64_t kMaxOcrPayloadBytes = int64_t{1} << 30;

// At most three fields split at spaces, empty ones dropped; once two are taken the third is the
// whole rest of the line (it may begin with spaces), so "ENCODE png  5" has the count " 5".
std::vector<std::string_view> ocr_header_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (fields.size() < 2 && pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    const size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(pos));
      pos = line.size();
    } else {
      fields.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  if (fields.size() == 2 && pos < line.size()) fields.push_back(line.substr(pos));
  return fields;
}

enum class Verb { kImage, kOrient, kDecode, kEncode, kEncodePages };

std::optional<Verb> ocr_verb(std::string_view field) {
  if (field == "IMAGE") return Verb::kImage;
  if (field == "ORIENT") return Verb::kOrient;
  if (field == "DECODE") return Verb::kDecode;
  if (field == "ENCODE") return Verb::kEncode;
  if (field == "ENCODEPAGES") return Verb::kEncodePages;
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Request {
  Verb verb;
  int64_t count;
  std::string format;  // ENCODE and ENCODEPAGES, lower-cased
};

// The request a header line announces, or the message of its error reply.
std::optional<Request> parse_ocr_header(const std::string& line, std::string& error) {
  const std::vector<std::string_view> fields = ocr_header_fields(line);
  const std::optional<Verb> verb = fields.size() >= 2 ? ocr_verb(fields[0]) : std::nullopt;
  if (!verb) {
    error = "bad header: " + line;
    return std::nullopt;
  }
  const bool named_format = *verb == Verb::kEncode || *verb == Verb::kEncodePages;
  const std::string_view count_field = !named_format       ? fields[1]
                                       : fields.size() > 2 ? fields[2]
                                                           : std::string_view{};
  const std::optional<int64_t> count = velmora::helper::parse_decimal(count_field);
  if (!count || *count <= 0) {
    error = "bad byte count in header: " + line;
    return std::nullopt;
  }
  // The third field of IMAGE and ORIENT is the raster's dpi. Nothing depends on it (a raster
  // reads the same at any dpi), so a field that is no number is no error either.
  if ((*verb == Verb::kImage || *verb == Verb::kOrient) && fields.size() > 2) {
    (void)velmora::helper::parse_decimal(fields[2]);
  }
  return Request{*verb, *count, named_format ? ascii_lower(fields[1]) : std::string()};
}

bool serve(const Request& request, std::string_view payload, velmora::helper::FrameWriter& out) {
  using namespace velmora::ocrhelper;
  switch (request.verb) {
    case Verb::kImage:
      return serve_image(payload, out);
    case Verb::kOrient:
      return serve_orient(payload, out);
    case Verb::kDecode:
      return decode_to_png(payload, out);
    case Verb::kEncode:
      return encode_from_png(payload, request.format, out);
    case Verb::kEncodePages:
      return encode_pages_from_pngs(payload, request.format, out);
  }
  return false;
}

}  // namespace

int main() {
  using namespace velmora;
  const std::optional<int> frames_fd = helper::reserve_stdout_for_frames();
  if (!frames_fd) {
    helper::log_err("velmora-ocr: cannot set up standard output");
    return 1;
  }
  helper::FrameReader in(0);
  helper::FrameWriter out(*frames_fd);
  ocrhelper::init_recognition();

  helper::log_err("velmora-ocr: ready");
  while (std::optional<std::string> line = in.read_header_line()) {
    if (line->empty()) continue;
    std::string error;
    const std::optional<Request> request = parse_ocr_header(*line, error);
    if (!request) {
      if (!out.emit_error(error)) break;
      continue;
    }
    if (request->count > kMaxOcrPayloadBytes) {
      // The sender is still writing the payload: answer, then drop it unread so the next header
      // is found where it starts.
      if (!out.emit_error("payload too large: " + std::to_string(request->count) +
                          " bytes exceeds the " + std::to_string(kMaxOcrPayloadBytes) +
                          " byte ceiling") ||
          !in.skip_exact(static_cast<uint64_t>(request->count))) {
        break;
      }
      continue;
    }
    const std::optional<std::string> payload = in.read_exact(static_cast<size_t>(request->count));
    if (!payload) {
      (void)out.emit_error("stdin closed mid-payload (wanted " + std::to_string(request->count) +
                           " bytes)");
      break;
    }
    if (!serve(*request, *payload, out)) break;
  }
  ocrhelper::end_recognition();
  helper::log_err("velmora-ocr: exiting");
  return 0;
}
