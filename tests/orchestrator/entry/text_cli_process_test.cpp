// The real engine program in its two plain-text modes, with the bundled model: the one-shot answer
// and exit statuses, and an interactive text-server session over pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/engine_process.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using json = nlohmann::json;
using testing_util::TempDir;

// "--text-server" on a pipe: requests written one line at a time, answers read back.
// `stdin_path`, when given, is opened as standard input instead of the request pipe.
class TextServerChild : public testkit::LiveEngine {
 public:
  explicit TextServerChild(const char* stdin_path = nullptr)
      : LiveEngine({"--text-server"}, stdin_path) {}
  void send(const json& request) { send_raw(request.dump() + "\n"); }
  // The next answer line, or null when the output ended or stayed quiet for two minutes.
  json next() {
    const std::optional<std::string> line = next_line();
    return line ? json::parse(*line) : json(nullptr);
  }
};

TEST(TextServerProcess, SessionEchoesIdsKeepsTokensResetsAndServesPastBadLines) {
  TextServerChild server;
  const json ready = server.next();
  ASSERT_EQ(ready["ready"], true) << ready.dump();
  EXPECT_EQ(ready["engine_version"], "1.0.8");
  EXPECT_TRUE(ready["load_ms"].is_number());

  const std::string value = "write to dana.rowe@quillmoor.net";
  server.send({{"id", 7}, {"text", value}});
  json a = server.next();
  EXPECT_EQ(a["id"], 7);
  EXPECT_EQ(a["tokenized"], "write to [EMAIL_1]");
  EXPECT_EQ(
      a["map"],
      json::parse(
          R"([{"category":"EMAIL_ADDRESS","original":"dana.rowe@quillmoor.net","token":"[EMAIL_1]"}])"));
  EXPECT_EQ(a["counts_by_category"], json::parse(R"({"EMAIL_ADDRESS":1})"));
  EXPECT_TRUE(a["engine_ms"].is_number());
  EXPECT_FALSE(a.contains("engine_version"));

  // A malformed line, an invalid UTF-8 line and a blank line: two error answers, nothing for the
  // blank one, and the server goes on.
  server.send_raw("{\"text\": \n");
  json bad = server.next();
  EXPECT_TRUE(bad["id"].is_null());
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("bad json: ")) << bad.dump();
  server.send_raw("{\"text\":\"caf\xC3\"}\n");
  json not_utf8 = server.next();
  EXPECT_TRUE(not_utf8["id"].is_null());
  EXPECT_TRUE(not_utf8["error"].get<std::string>().starts_with("bad json: ")) << not_utf8.dump();
  server.send_raw("   \n");

  // The same value again, on a line ending in CR LF, with a string id: the same token.
  server.send_raw(
      json({{"id", "x"}, {"text", "cc " + std::string("dana.rowe@quillmoor.net")}}).dump() +
      "\r\n");
  json again = server.next();
  EXPECT_EQ(again["id"], "x");
  EXPECT_EQ(again["tokenized"], "cc [EMAIL_1]");

  // A new value continues the numbering; no id echoes null; a non-boolean reset is no reset.
  server.send({{"text", "or ola.brandt@fennick.org"}, {"reset", "yes"}});
  json second = server.next();
  EXPECT_TRUE(second["id"].is_null());
  EXPECT_EQ(second["tokenized"], "or [EMAIL_2]");

  // Requests without text, and one that is not an object.
  server.send({{"id", json::array({1, 2})}});
  EXPECT_EQ(server.next(), json::parse(R"({"error":"missing \"text\" string","id":[1,2]})"));
  server.send_raw("[\"text\"]\n");
  EXPECT_EQ(server.next(), json::parse(R"({"error":"missing \"text\" string","id":null})"));

  // A reset restarts the numbering: the second value is now number 1.
  server.send({{"id", 9}, {"reset", true}, {"text", "or ola.brandt@fennick.org"}});
  json after = server.next();
  EXPECT_EQ(after["id"], 9);
  EXPECT_EQ(after["tokenized"], "or [EMAIL_1]");
  EXPECT_EQ(server.finish(), 0);
}

TEST(TextServerProcess, EndOfInputAfterReadyIsSuccessAndFailuresAreNot) {
  {
    TextServerChild server;
    ASSERT_EQ(server.next()["ready"], true);
    server.close_input();
    EXPECT_TRUE(server.next().is_null());
    EXPECT_EQ(server.finish(), 0);
  }
  {
    // An answer that cannot be delivered ends the server with status 1.
    TextServerChild server;
    ASSERT_EQ(server.next()["ready"], true);
    server.close_output();
    server.send({{"text", "nothing here"}});
    EXPECT_EQ(server.finish(), 1);
  }
  {
    // Standard input that cannot be read (a folder) ends it with status 1 too.
    TextServerChild server("/");
    ASSERT_EQ(server.next()["ready"], true);
    EXPECT_EQ(server.finish(), 1);
  }
}

struct OneShot {
  int exit = -1;
  json answer;
  std::string err;
};

OneShot redact_once(const std::string& input) {
  TempDir dir;
  const testkit::EngineChild child =
      testkit::run_engine_with_input(dir.path(), {"--redact-text", "ignored"}, input);
  OneShot r{child.exit, nullptr, child.err};
  if (!child.out.empty()) r.answer = json::parse(child.out);
  return r;
}

TEST(RedactTextProcess, OneShotAnswersAndStatuses) {
  const OneShot plain = redact_once("the meeting starts at noon\n");
  EXPECT_EQ(plain.exit, 0) << plain.err;
  EXPECT_EQ(plain.answer["tokenized"], "the meeting starts at noon\n");
  EXPECT_EQ(plain.answer["map"], json::array());
  EXPECT_EQ(plain.answer["counts_by_category"], json::object());
  EXPECT_EQ(plain.answer["engine_version"], "1.0.8");
  EXPECT_TRUE(plain.answer["engine_ms"].is_number());

  const OneShot empty = redact_once("");
  EXPECT_EQ(empty.exit, 0) << empty.err;
  EXPECT_EQ(empty.answer["tokenized"], "");

  const OneShot bad = redact_once("caf\xC3 au lait");
  EXPECT_EQ(bad.exit, 2);
  EXPECT_TRUE(bad.answer.is_null());
  EXPECT_EQ(bad.err, "redact-text: stdin is not UTF-8 text: stream did not contain valid UTF-8\n");
}

TEST(RedactTextProcess, EveryValueBecomesItsTokenAndNothingElseChanges) {
  // The text alternates plain pieces and values (odd indexes); each value must come back as one
  // token, the plain pieces byte for byte.
  const std::vector<std::string> pieces = {
      "Minutes of the tenancy meeting.\n\nTenant: ",
      "Margaret Ellison",
      "\nWitness: ",
      "David Hartley",
      "\nHer social security number is ",
      "412-56-7809",
      " and his is ",
      "521-73-4086",
      ".\nRent is paid by card ",
      "4532 7812 0394 5567",
      " or by transfer to IBAN ",
      "DE44 5001 0517 5407 3249 31",
      ".\nCall her at ",
      "(312) 748-2291",
      " or from abroad on ",
      "+49 30 2671 4458",
      ", or write to ",
      "m.ellison@harborline.net",
      " and ",
      "d.hartley@quillmoor.org",
      ".\n",
      "Margaret Ellison",
      " will answer.\n",
  };
  std::string text;
  for (const auto& p : pieces) text += p;
  const OneShot r = redact_once(text);
  ASSERT_EQ(r.exit, 0) << r.err;
  std::map<std::string, std::string> token_of;
  for (const auto& e : r.answer["map"]) token_of[e["original"]] = e["token"];
  std::string expected;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      expected += pieces[i];
      continue;
    }
    ASSERT_TRUE(token_of.contains(pieces[i])) << pieces[i] << " not in " << r.answer["map"].dump();
    expected += token_of[pieces[i]];
  }
  EXPECT_EQ(r.answer["tokenized"], expected);
}

// A card number printed without groups and an account number with a dash after its caption are
// removed; the caption, the card's brand and the words around them stay as they were.
TEST(RedactTextProcess, UngroupedCardAndDashedAccountAreRemoved) {
  const std::string text =
      "Payment received by Visa card 4111111111111111 on the first.\n"
      "Account No.: 48-29173 is credited.\n";
  const OneShot r = redact_once(text);
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string out = r.answer["tokenized"];
  EXPECT_EQ(out.find("4111111111111111"), std::string::npos) << out;
  EXPECT_EQ(out.find("48-29173"), std::string::npos) << out;
  EXPECT_EQ(out.find("29173"), std::string::npos) << out;
  for (const char* kept :
       {"Payment received by Visa card ", " on the first.\nAccount No.: ", " is credited.\n"}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept << " in " << out;
  }
}

// Values after the captions and in the layouts of forms: each becomes its token, the captions and
// words around it stay as they were.
TEST(RedactTextProcess, CaptionedValuesBecomeTokensAndTheirCaptionsStay) {
  const std::vector<std::string> pieces = {
      "Intake form\nSSN#: ",
      "529447391",
      "\nFederal Tax ID: ",
      "36-4418759",
      "\nBirth date (MM/DD/YYYY): ",
      "04/12/1961",
      "\nDate of birth: ",
      "04121961",
      "\nLicense number ",
      "D1234567",
      "\nZIP: ",
      "60614",
      "\nMailing address: ",
      "RR 2 Box 45, Ames, IA 50010",
      "\nOffice ",
      "(312) 555-0142 ext. 204",
      " weekdays.\nSample: 123 Main St, Anytown, CA 12345\n",
  };
  std::string text;
  for (const auto& p : pieces) text += p;
  const OneShot r = redact_once(text);
  ASSERT_EQ(r.exit, 0) << r.err;
  std::map<std::string, std::string> token_of;
  for (const auto& e : r.answer["map"]) token_of[e["original"]] = e["token"];
  std::string expected;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      expected += pieces[i];
      continue;
    }
    ASSERT_TRUE(token_of.contains(pieces[i])) << pieces[i] << " not in " << r.answer["map"].dump();
    expected += token_of[pieces[i]];
  }
  EXPECT_EQ(r.answer["tokenized"], expected);
}

}  // namespace
}  // namespace velmora::engine
