// Real files whose user password is empty (they only restrict permissions, readers open them
// without asking): the backend's open and its whole-document probes read them without a password.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "pdf/objmodel/pages.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kQpdfFiles = fs::path(VELMORA_CORPUS_DIR) / "qpdf/qpdf/qtest/qpdf";

TEST(PureBackendCorpusTest, PermissionOnlyEncryptionOpensWithoutAPassword) {
  // One file of each handler revision, RC4 and AES, with and without an owner password.
  const std::vector<std::string> files = {
      "enc-R2,V1,O=master.pdf", "enc-R3,V2.pdf",        "V4.pdf", "V4-aes-clearmeta.pdf",
      "enc-XI-R6,V5,O=master.pdf", "encrypted-with-images.pdf",
  };
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const fs::path path = kQpdfFiles / name;
    if (!fs::exists(path)) GTEST_SKIP() << "corpus not beside the checkout: " << path;
    const PureBackend backend;
    auto opened = backend.open_with_password(path, std::nullopt);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    auto read = opened->doc.read();
    EXPECT_NE(read->security, nullptr) << "opened as stored, not decrypted";
    auto pages = pdf::page_list(*read);
    ASSERT_TRUE(pages.has_value());
    ASSERT_FALSE(pages->empty());

    // The probes load the file on their own; they must see its pages, not skip it as locked.
    auto probes = backend.scanned_probes(path, std::nullopt);
    ASSERT_TRUE(probes.has_value()) << probes.error().message();
    EXPECT_EQ(probes->size(), pages->size());
  }
}

}  // namespace
}  // namespace velmora::engine
