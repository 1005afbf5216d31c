// What the backend's operation tests share: opening a fixture's bytes as a PureDoc.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine::backend_test {

// The document opened from `bytes` without a password, under `name`; a failed open is a test
// failure that names the error and hands back an empty document, so the test goes on to fail on
// what it reads instead of stopping at the open.
[[nodiscard]] inline PureDoc open_or_empty(std::string_view bytes, std::string_view name) {
  auto doc = PureBackend().open_bytes_with_password(bytes, name, std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

}  // namespace velmora::engine::backend_test
