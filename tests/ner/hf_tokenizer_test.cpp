// The tokenizer.json reader against golden encodings made by the reference library
// (scripts/gen-tokenizer-golden), plus load and input errors.
#include "ner/hf_tokenizer.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::ner {
namespace {

// Feeds tokenizer files to HfTokenizer::from_json and checks what encode returns for them. The
// golden suite replays stored texts with their length limits and compares the ids, masks, offsets
// and truncated flag. The load test hands in broken files and checks how each error begins, while
// the encode tests cover refused input, a missing unknown token, concurrent calls, random
// normalizer tables and very long text. Because from_json takes the file's text and not its path,
// the tests can edit the JSON in memory before loading it.
const std::string kData = VELMORA_SOURCE_DIR "/tests/ner/data/";

// A file that cannot be opened gives an empty string here, so a wrong path only shows up later,
// when the text is parsed as JSON.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ADD_FAILURE is used because the ASSERT macros need a function that returns void; it records the
// file name and the parser's error but does not leave the function.
HfTokenizer load(const std::string& name) {
  auto tok = HfTokenizer::from_json(read(kData + name));
  if (!tok) ADD_FAILURE() << name << ": " << tok.error();
  return std::move(tok.value());
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, EveryEntryMatchesTheReference) {
  const std::string name = GetParam();
  const nlohmann::json golden = nlohmann::json::parse(read(kData + "golden/" + name + ".json"));
  // The golden file names the tokenizer it belongs to, so the two files need not share a name.
  HfTokenizer base = load(golden.at("tokenizer").get<std::string>());
  // Without this floor an empty or cut-down golden file would pass, since the loop below would
  // have nothing to compare.
  ASSERT_GT(golden.at("entries").size(), 40u);
  for (const auto& e : golden.at("entries")) {
    const std::string text = e.at("text");
    const size_t max_length = e.at("max_length");
    // The tokenizer file is parsed once and copied for each entry, so the entry's limit is set on
    // the copy and base stays as loaded.
    HfTokenizer tok = base;
    tok.set_truncation(max_length);
    SCOPED_TRACE(::testing::Message()
                 << name << " max_length " << max_length << " text \"" << text << "\"");
    auto got = tok.encode(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->ids, e.at("ids").get<std::vector<uint32_t>>());
    EXPECT_EQ(got->attention_mask, e.at("attention_mask").get<std::vector<uint32_t>>());
    // The extra parentheses keep the comma in pair<size_t, size_t> from being taken as a separator
    // between macro arguments.
    EXPECT_EQ(got->offsets, (e.at("offsets").get<std::vector<std::pair<size_t, size_t>>>()));
    EXPECT_EQ(got->special_tokens_mask, e.at("special_tokens_mask").get<std::vector<uint32_t>>());
    EXPECT_EQ(got->truncated, e.at("truncated").get<bool>());
  }
}

INSTANTIATE_TEST_SUITE_P(HfTokenizer, Golden,
                         ::testing::Values("wordpiece_cased", "wordpiece_uncased", "unigram_xlmr",
                                           "unigram_plain"));

// A minimal valid file to derive broken ones from.
nlohmann::json small_wordpiece() {
  // The ids in sep and cls repeat those in the vocabulary and must be kept in step with it. "a" is
  // the only ordinary word, so a text containing "b" needs the unknown token.
  return nlohmann::json::parse(R"({
    "added_tokens": [],
    "normalizer": {"type": "BertNormalizer", "lowercase": true},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "a": 4}}
  })");
}

TEST(HfTokenizerLoad, ErrorsNameWhatIsWrong) {
  // Replaces the value at one JSON pointer in a fresh copy, so each case differs from the valid
  // file in a single place.
  auto with = [](const char* pointer, nlohmann::json value) {
    nlohmann::json j = small_wordpiece();
    j[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return j.dump();
  };
  nlohmann::json uni = nlohmann::json::parse(read(kData + "unigram_xlmr.json"));
  // Relies on the first step of the file's normalizer sequence being the one that holds
  // precompiled_charsmap; if that order changes, the index 0 here must follow.
  auto uni_with_charsmap = [&uni](const std::string& b64) {
    nlohmann::json j = uni;
    j["normalizer"]["normalizers"][0]["precompiled_charsmap"] = b64;
    return j.dump();
  };
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{\"model\": ", "not JSON: "},
      {"[1, 2]", "tokenizer.json: expected an object"},
      {with("/model/type", "BPE"), "unsupported model type \"BPE\""},
      {with("/normalizer/type", "ByteLevel"), "unsupported normalizer type \"ByteLevel\""},
      {with("/pre_tokenizer/type", "Split"), "unsupported pre_tokenizer type \"Split\""},
      {with("/post_processor/type", "ByteLevel"), "unsupported post_processor type \"ByteLevel\""},
      {with("/model/vocab/a", -4), "WordPiece: id of \"a\" is not a 32-bit unsigned integer"},
      {with("/post_processor/sep", "[SEP]"), "BertProcessing: \"sep\" must be [token, id]"},
      {uni_with_charsmap("!!!"), "Precompiled: precompiled_charsmap: not base64"},
      {uni_with_charsmap("AAA="),
       "Precompiled: precompiled_charsmap: shorter than its 4-byte header"},
      {uni_with_charsmap("/wAAAAAAAAA="),
       "Precompiled: precompiled_charsmap: trie size 255 does not fit the 8 bytes given"},
  };
  for (const auto& c : cases) {
    auto tok = HfTokenizer::from_json(c.json);
    ASSERT_FALSE(tok.has_value()) << c.error;
    // Only the beginning is compared, because a message such as "not JSON: " may go on with the
    // JSON parser's own wording.
    EXPECT_EQ(tok.error().substr(0, c.error.size()), c.error);
  }
}

TEST(HfTokenizerEncode, RefusesInvalidUtf8AndTooSmallMaxLength) {
  HfTokenizer tok = load("wordpiece_cased.json");
  // Four ways to break UTF-8: a byte that never occurs in it, a lead byte with no continuation, an
  // encoded surrogate, and an overlong form of "/".
  for (std::string bad : {std::string("ab\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
                          std::string("\xc0\xaf")}) {
    auto r = tok.encode(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "input is not valid UTF-8");
  }
  // Two special tokens need at least max_length 2; the reference silently stops truncating below
  // that, which would hand the model an over-long input.
  tok.set_truncation(1);
  auto r = tok.encode("Alice");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "Truncation error: Sequence to truncate too short to respect the provided max_length");
}

TEST(HfTokenizerEncode, WordPieceWithoutUnknownTokenFailsOnlyWhenNeeded) {
  nlohmann::json j = small_wordpiece();
  // The model still names [UNK] as its unk_token, but the vocabulary no longer has an id for it.
  // Loading accepts this; the error comes from encode, and only when a word such as "b" is not in
  // the vocabulary.
  j["model"]["vocab"].erase("[UNK]");
  auto tok = HfTokenizer::from_json(j.dump());
  ASSERT_TRUE(tok.has_value()) << tok.error();
  EXPECT_TRUE(tok->encode("a a").has_value());
  auto r = tok->encode("a b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "WordPiece error: Missing [UNK] token from the vocabulary");
}

TEST(HfTokenizerEncode, DeterministicAcrossCopiesAndThreads) {
  HfTokenizer tok = load("unigram_xlmr.json");
  const std::string text = "José Peña met 山田太郎 in Zürich on 12.03.2024 👍 and ﬁled ＡＢＣ.";
  auto first = tok.encode(text);
  ASSERT_TRUE(first.has_value());
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same element. Mismatches are counted here and
  // asserted after the join, on the test's own thread.
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = tok.encode(text);
        same[static_cast<size_t>(t)] += r && r->ids == first->ids && r->offsets == first->offsets;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int s : same) EXPECT_EQ(s, 20);
}

TEST(HfTokenizerEncode, CorruptCharsmapNeverReadsOutsideTheTable) {
  // Random trie units: every walk must stay inside the table and every replacement inside the
  // blob (ASan checks the reads); an index past the blob is reported, not followed.
  nlohmann::json uni = nlohmann::json::parse(read(kData + "unigram_xlmr.json"));
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same tables on every run,
  // so a failing round can be repeated.
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int round = 0; round < 20; ++round) {
    // Between 1 and 64 units of four bytes. The header holds the table's size in bytes, lowest
    // byte first: 64 units make 256, stored as 0, 1, 0, 0.
    const uint32_t units = 1 + next() % 64;
    std::string raw(4, '\0');
    const uint32_t bytes = units * 4;
    for (int k = 0; k < 4; ++k) raw[static_cast<size_t>(k)] = static_cast<char>(bytes >> (8 * k));
    for (uint32_t u = 0; u < units; ++u) {
      const uint32_t v = next();
      for (int k = 0; k < 4; ++k) raw.push_back(static_cast<char>(v >> (8 * k)));
    }
    // The explicit length 5 keeps the embedded zero bytes; without it the string would end after
    // "ab".
    raw += std::string("ab\0c\0", 5);
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Base64 turns three bytes into four characters and pads the last group with "=". One unit
    // gives 4 + 4 + 5 = 13 bytes, hence five groups, the last with one byte and two "=".
    for (size_t i = 0; i < raw.size(); i += 3) {
      uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) << 16;
      if (i + 1 < raw.size())
        n |= static_cast<uint32_t>(static_cast<unsigned char>(raw[i + 1])) << 8;
      if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
      b64 += kB64[(n >> 18) & 63];
      b64 += kB64[(n >> 12) & 63];
      b64 += i + 1 < raw.size() ? kB64[(n >> 6) & 63] : '=';
      b64 += i + 2 < raw.size() ? kB64[n & 63] : '=';
    }
    uni["normalizer"]["normalizers"][0]["precompiled_charsmap"] = b64;
    auto tok = HfTokenizer::from_json(uni.dump());
    // The header agrees with the table that follows, so loading must succeed; the random units
    // only matter once text is encoded.
    ASSERT_TRUE(tok.has_value()) << tok.error();
    for (std::string_view text : {"abc", "\x01\x02\x7f", "é日本👍", "zzzz yyyy"}) {
      auto r = tok->encode(text);
      // Either outcome is accepted, a result or an error, but the error has to come from the
      // charsmap: 21 is the length of that prefix.
      if (!r) {
        EXPECT_EQ(r.error().substr(0, 21), "precompiled_charsmap:");
      }
    }
  }
}

TEST(HfTokenizerEncode, LargeInputIsBoundedByItsLength) {
  // A megabyte of mixed text, including one 200 kB word with no spaces: the model search is
  // bounded by the longest piece, so this finishes at once rather than in quadratic time.
  HfTokenizer uni = load("unigram_xlmr.json");
  HfTokenizer wp = load("wordpiece_cased.json");
  std::string text;
  while (text.size() < 800'000) text += "Maria García wrote 42 letters to Zoë in 東京. ";
  text += std::string(200'000, 'x');
  for (HfTokenizer* tok : {&uni, &wp}) {
    auto r = tok->encode(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_GT(r->ids.size(), 100'000u);
    // The last offset belongs to the closing special token, so the one before it must end at the
    // final byte of the text, which shows that nothing was cut off.
    EXPECT_EQ(r->offsets[r->offsets.size() - 2].second, text.size());
  }
}

}  // namespace
}  // namespace velmora::ner
