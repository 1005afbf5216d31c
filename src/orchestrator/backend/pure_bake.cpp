// The backend's form baking and replacement-token drawing: each opens the write frame of an edit
// and hands the page or the document to the side-channel layer.
#include "orchestrator/backend/pure_backend.h"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/sidechannels/bake.h"
#include "pdf/sidechannels/tokens.h"

namespace velmora::engine {

namespace {

// A token the drawer can place: some text at a size above 0 (a NaN size is not).
bool token_drawable(const DrawToken& token) { return !token.text.empty() && token.size > 0; }

}  // namespace

BackendResult<std::vector<DrawOutcome>> PureBackend::draw_tokens_on_page(
    PureDoc& doc, uint32_t page, int32_t rotation, std::array<float, 3> fill, float width,
    float height, std::span<const DrawToken> tokens) const {
  auto write = pure::begin_edit(doc);
  auto id = pure::page_object_id(*write, page);
  if (!id) return std::unexpected(std::move(id).error());
  std::vector<DrawOutcome> outcomes(tokens.size());
  if (std::none_of(tokens.begin(), tokens.end(), token_drawable)) return outcomes;
  auto font = pdf::bake::tokens::ensure_token_font(*write, *id);
  if (!font) {
    const std::string text = fmt::format("token font registration: {}", font.error().text());
    for (size_t i = 0; i < tokens.size(); ++i)
      if (token_drawable(tokens[i])) outcomes[i].error = EngineError::plain(text);
    return outcomes;
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    const DrawToken& token = tokens[i];
    auto drawn =
        pdf::bake::tokens::append_token_text(*write, *id, *font, rotation, fill, token.text, width,
                                             height, token.x, token.y, token.size);
    if (drawn) {
      outcomes[i].drawn = *drawn;
    } else {
      outcomes[i].error = EngineError(std::move(drawn).error());
    }
  }
  return outcomes;
}

BackendResult<void> PureBackend::bake(PureDoc& doc) const {
  auto write = pure::begin_edit(doc);
  auto report = pdf::bake::bake_document(*write, true, true);
  if (!report) return std::unexpected(EngineError(std::move(report).error()));
  return {};
}

}  // namespace velmora::engine
