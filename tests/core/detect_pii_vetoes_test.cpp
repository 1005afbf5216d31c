#include "core/patterns/detect_pii_vetoes.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/detection_test_util.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;

// A detection over the first occurrence of `value` in `page` (the whole page when `value` is
// empty).
Detection vetoes_detection_in(std::string_view page, std::string_view value, std::string_view type,
                              double score = 0.85) {
  if (value.empty()) value = page;
  const size_t at = page.find(value);
  EXPECT_NE(at, std::string_view::npos) << value;
  return Detection::make(type, value, at, at + value.size(), score);
}

struct VetoesKeepCase {
  const char* step_name;
  VetoStep step;
  std::string_view page;
  std::string_view value;  // "" is the whole page
  std::string_view type;
  bool kept;
};

void vetoes_run_keep_cases(std::span<const VetoesKeepCase> cases) {
  for (const VetoesKeepCase& c : cases) {
    std::vector<Detection> list{vetoes_detection_in(c.page, c.value, c.type)};
    ASSERT_TRUE(c.step(list, c.page).has_value()) << c.step_name << ": " << c.page;
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u)
        << c.step_name << " " << c.type << " '" << c.page << "'";
  }
}

#define VETO_STEP(fn) #fn, fn

TEST(DetectPiiNumberVetoes, DropOrKeepByTextAndType) {
  const VetoesKeepCase cases[] = {
      // chain step 1
      {VETO_STEP(veto_date_shapes), "12/05/1998", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_date_shapes), "12/05/1998", "", "DATE_OF_BIRTH", true},
      {VETO_STEP(veto_date_shapes), "2024", "", "LABELED_ID", true},
      {VETO_STEP(veto_date_shapes), "2024", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_date_shapes), "1998-05-12", "", "PHONE_NUMBER", false},
      // A d/m/y date before white space and a short number is still a date ...
      {VETO_STEP(veto_date_shapes), "12/05/1998 1234", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_date_shapes), "12-05-98 12345", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_date_shapes), "12/05/1998 at noon", "", "US_SSN", false},
      {VETO_STEP(veto_date_shapes), "SSN (last 4): 1998", "1998", "US_SSN", true},
      {VETO_STEP(veto_date_shapes), "SSN (last 4): 1998", "1998", "PHONE_NUMBER", false},
      // ... but a UK sort code followed by its account number is not.
      {VETO_STEP(veto_date_shapes), "12-34-56 12345678", "", "BANK_ACCOUNT", true},
      {VETO_STEP(veto_date_shapes), "12-34-56  123456", "", "BANK_ACCOUNT", true},
      {VETO_STEP(veto_date_shapes), " 20-00-00 9876543210 ", "", "US_BANK_NUMBER", true},
      // chain step 2
      {VETO_STEP(veto_form_numbers), "1099-div", "", "LABELED_ID", true},
      {VETO_STEP(veto_form_numbers), "1099-div", "", "PERSON", false},
      {VETO_STEP(veto_form_numbers), "Form 1040", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_form_numbers), "12345A", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_form_numbers), "1234-5678", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_form_numbers), "123456789", "", "BANK_ACCOUNT", true},
      {VETO_STEP(veto_form_numbers), "SSN (last 4): 1040", "1040", "US_SSN", true},
      {VETO_STEP(veto_form_numbers), "Form 1040", "", "US_SSN", false},
      // A five-digit address is a ZIP code only right after a ZIP caption.
      {VETO_STEP(veto_form_numbers), "ZIP: 60614", "60614", "US_ADDRESS", true},
      {VETO_STEP(veto_form_numbers), "Zip Code\n60614", "60614", "US_ADDRESS", true},
      {VETO_STEP(veto_form_numbers), "ZIP+4: 60614", "60614", "US_ADDRESS", true},
      {VETO_STEP(veto_form_numbers), "ZIP: 60614", "60614", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_form_numbers), "City: 60614", "60614", "US_ADDRESS", false},
      {VETO_STEP(veto_form_numbers), "Amount 60614", "60614", "US_ADDRESS", false},
      {VETO_STEP(veto_form_numbers), "unzip 60614", "60614", "US_ADDRESS", false},
      {VETO_STEP(veto_form_numbers), "ZIP: 1234A", "1234A", "US_ADDRESS", false},
      // chain step 3
      {VETO_STEP(veto_two_digit_prefix_numbers), "12-3456", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_two_digit_prefix_numbers), "12-345678", "", "US_SSN", false},
      {VETO_STEP(veto_two_digit_prefix_numbers), "12-3456", "", "LABELED_ID", true},
      {VETO_STEP(veto_two_digit_prefix_numbers), "12-3456789", "", "BANK_ACCOUNT", true},
      // chain steps 4 and 6
      {VETO_STEP(veto_non_personal_words), "Puerto Rico", "", "PERSON", false},
      {VETO_STEP(veto_non_personal_words), " PAGE ", "", "LOCATION", false},
      {VETO_STEP(veto_non_personal_words), "Puerto Rico Smith", "", "PERSON", true},
      {VETO_STEP(veto_non_personal_words), "Puerto Rico", "", "US_ADDRESS", true},
      {VETO_STEP(veto_bankruptcy_phrases), "Proof of Claim Smith", "", "PERSON", false},
      {VETO_STEP(veto_bankruptcy_phrases), "Proof of Claim Smith", "", "BANK_ACCOUNT", true},
      // chain step 7
      {VETO_STEP(veto_toll_free_prefix_accounts), "call 1-800-555-0199", "555-0199", "BANK_ACCOUNT",
       false},
      {VETO_STEP(veto_toll_free_prefix_accounts), "call (888) 555-0199", "555-0199",
       "US_BANK_NUMBER", false},
      {VETO_STEP(veto_toll_free_prefix_accounts), "acct 42 555-0199", "555-0199", "BANK_ACCOUNT",
       true},
      {VETO_STEP(veto_toll_free_prefix_accounts), "call 1-800-555-0199", "555-0199", "PHONE_NUMBER",
       true},
      // chain steps 9 and 16
      {VETO_STEP(veto_toll_free_phones), "1 (877) 555-0100", "", "PHONE_NUMBER", false},
      {VETO_STEP(veto_toll_free_phones), "(212) 555-0100", "", "PHONE_NUMBER", true},
      {VETO_STEP(veto_phone_shaped_accounts), "(212) 555-0100", "", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_phone_shaped_accounts), "212-555-0100", "", "US_BANK_NUMBER", false},
      {VETO_STEP(veto_phone_shaped_accounts), "2125550100", "", "BANK_ACCOUNT", true},
      // chain step 10
      {VETO_STEP(veto_check_fractions), "Bank 11-2233/4455", "2233", "BANK_ACCOUNT", false},
      {VETO_STEP(veto_check_fractions), "Bank 11-2233/4455", "11-2233/4455", "LABELED_ID", false},
      {VETO_STEP(veto_check_fractions), "Bank 11-2233/44556", "2233", "BANK_ACCOUNT", true},
      // chain step 11
      {VETO_STEP(veto_addresses_without_signals), "Springfield", "", "US_ADDRESS", false},
      {VETO_STEP(veto_addresses_without_signals), "Springfield, IL 62704", "", "US_ADDRESS", true},
      {VETO_STEP(veto_addresses_without_signals), "Springfield", "", "ADDRESS", true},
      // chain steps 12 to 14; an address is judged whole, also where it spans two lines.
      {VETO_STEP(veto_placeholder_addresses), "123 Main St, Anytown, CA 12345", "", "US_ADDRESS",
       false},
      {VETO_STEP(veto_placeholder_addresses), "Call 60614", "60614", "US_ADDRESS", true},
      {VETO_STEP(veto_org_line_addresses), "ACME INSURANCE COMPANY", "", "LOCATION", false},
      {VETO_STEP(veto_org_line_addresses), "ACME INSURANCE COMPANY 12", "", "LOCATION", true},
      {VETO_STEP(veto_org_line_addresses), "ACME INSURANCE COMPANY", "", "PERSON", true},
      {VETO_STEP(veto_institutional_addresses),
       "ACME INSURANCE COMPANY\n123 Main St\nSpringfield, IL 62701", "123 Main St", "US_ADDRESS",
       false},
      {VETO_STEP(veto_institutional_addresses),
       "Patient: Jane Doe\n123 Main St\nSpringfield, IL 62701", "123 Main St", "ADDRESS", true},
      {VETO_STEP(veto_institutional_addresses), "12 Elm St", "", "US_ADDRESS", true},
      // chain step 5
      {VETO_STEP(veto_person_places_and_headings), "Springfield, IL", "Springfield", "PERSON",
       false},
      {VETO_STEP(veto_person_places_and_headings), "Springfield Fire Department", "Springfield",
       "PERSON", false},
      {VETO_STEP(veto_person_places_and_headings), "Springfield Fire Department", "Springfield",
       "LOCATION", true},
      {VETO_STEP(veto_person_places_and_headings), "Jane Springfield, MD", "Jane Springfield",
       "PERSON", true},
  };
  vetoes_run_keep_cases(cases);
}
#undef VETO_STEP

// The whole chain keeps a UK sort code with its account and drops a date before a short number.
TEST(DetectPiiNumberVetoes, SortCodeWithItsAccountPassesTheChain) {
  const std::string_view page = "Sort code and account: 12-34-56 12345678\nPaid 12/05/1998 1234";
  std::vector<Detection> list{vetoes_detection_in(page, "12-34-56 12345678", "BANK_ACCOUNT"),
                              vetoes_detection_in(page, "12/05/1998 1234", "BANK_ACCOUNT")};
  ASSERT_TRUE(run_veto_chain(list, page).has_value());
  EXPECT_EQ(
      list,
      (std::vector<Detection>{vetoes_detection_in(page, "12-34-56 12345678", "BANK_ACCOUNT")}));
}

// The placeholder test reads the address that the address detections make up together: a street
// line is dropped with the sample city line it opens, on its line or the next; an address apart
// from it, or a real one beside it, stays.
TEST(DetectPiiNumberVetoes, PlaceholderAddressIsJudgedWhole) {
  const struct {
    std::string_view page;
    std::vector<std::string_view> addresses;
    std::vector<std::string_view> kept;
  } cases[] = {
      {"Sample: 123 Main St, Anytown, CA 12345", {"123 Main St", "Anytown, CA 12345"}, {}},
      {"Example:\n500 Oak Ave\nAnytown, CA 12345", {"500 Oak Ave", "Anytown, CA 12345"}, {}},
      {"Sample: 123 Main St, Anytown, CA 12345", {"123 Main St"}, {"123 Main St"}},
      {"742 Birchwood Terrace\nSpringfield, IL 62704",
       {"742 Birchwood Terrace", "Springfield, IL 62704"},
       {"742 Birchwood Terrace", "Springfield, IL 62704"}},
      // A line of other words between them: two addresses, judged one by one.
      {"742 Birchwood Terrace\nsee the form for\nAnytown, CA 12345",
       {"742 Birchwood Terrace", "Anytown, CA 12345"},
       {"742 Birchwood Terrace"}},
      {"742 Birchwood Terrace\n\nAnytown, CA 12345",
       {"742 Birchwood Terrace", "Anytown, CA 12345"},
       {"742 Birchwood Terrace"}},
  };
  for (const auto& c : cases) {
    std::vector<Detection> list;
    for (std::string_view a : c.addresses) {
      list.push_back(vetoes_detection_in(c.page, a, "US_ADDRESS"));
    }
    ASSERT_TRUE(veto_placeholder_addresses(list, c.page).has_value()) << c.page;
    std::vector<std::string_view> kept;
    for (const Detection& d : list) kept.push_back(c.page.substr(d.start, d.end - d.start));
    EXPECT_EQ(kept, c.kept) << c.page;
  }
}

TEST(DetectPiiNumberVetoes, StreetLineAboveZipLine) {
  const struct {
    std::string_view page;
    std::string_view line;  // the derived detection's text, "" for none
    bool address_over_street = false;
  } cases[] = {
      {"  742 Birchwood Terrace  \nSpringfield, IL 62704", "742 Birchwood Terrace"},
      {"742 Birchwood Terrace\n\n  \nSpringfield, IL 62704", "742 Birchwood Terrace"},
      {"12345678 Main St\nSpringfield, IL 62704", ""},  // more than six digits
      {"742Birchwood Terrace\nSpringfield, IL 62704", ""},
      {"742 7\nSpringfield, IL 62704", ""},  // no word of two letters
      {"Springfield, IL 62704", ""},
      {"742 Birchwood Terrace\nSpringfield, IL 62704", "", true},
  };
  for (const auto& c : cases) {
    std::vector<Detection> list{vetoes_detection_in(c.page, "Springfield, IL 62704", "US_ADDRESS")};
    if (c.address_over_street)
      list.push_back(vetoes_detection_in(c.page, "Birchwood Terrace", "ADDRESS"));
    const size_t before = list.size();
    ASSERT_TRUE(append_street_lines_above_zip(list, c.page).has_value());
    if (c.line.empty()) {
      EXPECT_EQ(list.size(), before)
          << c.page << " -> " << labeled::test::describe_detections(list);
      continue;
    }
    ASSERT_EQ(list.size(), before + 1) << c.page;
    const Detection want =
        vetoes_detection_in(c.page, c.line, "US_ADDRESS", kStreetLineAboveZipScore);
    EXPECT_EQ(list.back(), want) << c.page;
  }
}

TEST(DetectPiiNumberVetoes, AddressStartTakesInCellsBeforeIt) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string page;
    std::string_view want_text;
  } cases[] = {
      {"Springfield" + fffd + "742 Elm St, IL 62704",
       "Springfield\xEF\xBF\xBD"
       "742 Elm St, IL 62704"},
      {"Name\n Oak Park " + fffd + "Springfield" + fffd + "742 Elm St, IL 62704",
       " Oak Park \xEF\xBF\xBDSpringfield\xEF\xBF\xBD"
       "742 Elm St, IL 62704"},
      {"Mailing Address:" + fffd + "742 Elm St, IL 62704", "742 Elm St, IL 62704"},
      {"12345" + fffd + "742 Elm St, IL 62704", "742 Elm St, IL 62704"},  // no letter
      {"Springfield 742 Elm St, IL 62704", "742 Elm St, IL 62704"},
  };
  for (const auto& c : cases) {
    std::vector<Detection> list{vetoes_detection_in(c.page, "742 Elm St, IL 62704", "US_ADDRESS")};
    ASSERT_TRUE(extend_address_starts(list, c.page).has_value());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], vetoes_detection_in(c.page, c.want_text, "US_ADDRESS")) << c.page;
  }
}

TEST(DetectPiiPersonVetoes, FiduciaryWordsComeOff) {
  const struct {
    std::string_view page;
    std::string_view want;  // "" when the detection is dropped
  } cases[] = {
      {"JOHN SMITH TTEE", "JOHN SMITH"},
      {"REVOCABLE LIVING", ""},
      {"SMITH FAMILY FBO U/A DTD", "SMITH FAMILY"},
      // The words on either side of a fiduciary word stay apart; the text is no slice of the old
      // one, so the old span stays.
      {"JOHN TTEE SMITH", "JOHN SMITH"},
      {"ANN LEE\tTRUST/FBO  BOB LEE", "ANN LEE BOB LEE"},
      // Kept when either reading, the pieces glued or apart, leaves a name word.
      {"J TRUST K", "J K"},
      {"SMITH TTEE 2", "SMITH 2"},
      {"Jane Doe", "Jane Doe"},
  };
  for (const auto& c : cases) {
    std::vector<Detection> list{vetoes_detection_in(c.page, "", "PERSON"),
                                vetoes_detection_in(c.page, "", "LOCATION")};
    ASSERT_TRUE(strip_fiduciary_words(list, c.page).has_value());
    ASSERT_EQ(list.size(), c.want.empty() ? 1u : 2u) << c.page;
    EXPECT_EQ(list.back().entity_type, "LOCATION");
    if (c.want.empty()) continue;
    const size_t at = c.page.find(c.want);
    const size_t start = at == std::string_view::npos ? 0 : at;
    const size_t end = at == std::string_view::npos ? c.page.size() : at + c.want.size();
    EXPECT_EQ(list[0], Detection::make("PERSON", c.want, start, end, 0.85)) << c.page;
  }
}

TEST(DetectPiiPersonVetoes, TitlesAndCredentialsComeOff) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"Dr. Jane Doe, MD", "Jane Doe"},
      {"Mr. Smith", "Smith"},
      {"Dr.", "Dr."},
      {"Jane Doe Esq.", "Jane Doe"},
      {"Mx. Taylor Reed, PhD", "Taylor Reed"},
      {"Rev. Esq.", "Rev. Esq."},
      {"MRS. PROF. Ann Lee M.D. Ph.D.", "Ann Lee"},
      {"Jane Doe", "Jane Doe"},
      {"Dr. J, MD", "Dr. J, MD"},  // one letter left
  };
  constexpr size_t kBase = 7;
  for (const auto& c : cases) {
    const Detection in = Detection::make("PERSON", c.text, kBase, kBase + c.text.size(), 0.7);
    const size_t at = c.text.find(c.want);
    EXPECT_EQ(strip_titles_and_credentials(in),
              Detection::make("PERSON", c.want, kBase + at, kBase + at + c.want.size(), 0.7))
        << c.text;
  }
}

// A name that lost a fiduciary word from its middle keeps its old span; trimming it, and cutting it
// at a dash, must still cover the surname at the span's end.
TEST(DetectPiiPersonVetoes, NameWithoutAMiddleFiduciaryWordKeepsItsTail) {
  const std::string_view page = "Payee: Dr. JOHN TTEE SMITH, MD - HR";
  std::vector<Detection> list{vetoes_detection_in(page, "Dr. JOHN TTEE SMITH, MD - HR", "PERSON")};
  ASSERT_TRUE(strip_fiduciary_words(list, page).has_value());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "Dr. JOHN SMITH, MD - HR");
  EXPECT_EQ(
      strip_titles_and_credentials(Detection::make("PERSON", "Dr. JOHN SMITH, MD", 7, 30, 0.9)),
      Detection::make("PERSON", "JOHN SMITH", 11, 26, 0.9));
  ASSERT_TRUE(run_person_name_chain(list, page).has_value());
  ASSERT_EQ(list.size(), 1u) << labeled::test::describe_detections(list);
  EXPECT_EQ(list[0].start, page.find("JOHN"));
  EXPECT_GE(list[0].end, page.find("SMITH") + 5) << labeled::test::describe_detections(list);
}

// Lower-case German words enough to judge a passage's language, none of them English.
#define GERMAN_PROSE                                                                         \
  "und es gilt nicht immer, dass sie abgeschlossen ist, wenn man die Topologie wechselt und " \
  "auch die Basis nicht kennt oder sie sich anders verhält als erwartet wird, so ist es nicht " \
  "immer leicht zu sehen, welche Mengen offen sind."

TEST(DetectPiiPersonVetoes, NameChainDropsRebuildsOrKeeps) {
  const struct {
    std::string_view page;
    std::string_view value;
    std::string_view want;  // "" when dropped
    double score = 0.85;    // a one-word name needs a confident model to be plausible
  } cases[] = {
      {"Patient: Dr. Jane Doe, MD", "Dr. Jane Doe, MD", "Jane Doe"},
      {"Contact: Jane Doe - HR", "Jane Doe - HR", "Jane Doe"},
      {"Name: J O H N", "J O H N", "J O H N"},
      {"Dear Jane Doe,\n", "Jane Doe", "Jane Doe"},
      // The head of an organisation's name goes; a name in a sentence that mentions one stays.
      {"Jane Doe Holdings LLC", "Jane Doe", ""},
      {"Jane Doe met with First National Bank officers about the loan", "Jane Doe", "Jane Doe"},
      // A clause that runs on past the bound is not read as an organisation's name.
      {"Jane Doe Holdings Group Holdings Group Holdings Group Holdings Group Holdings Group "
       "Holdings Group Holdings Group Holdings Group Holdings Group Holdings Group Holdings LLC",
       "Jane Doe", "Jane Doe"},
      {"Dog: Rex", "Rex", ""},
      {"my cat named Luna", "Luna", ""},
      {"Contact (dog: Rex", "Rex", ""},
      {"123 Oak Street", "Oak", ""},
      {"123 Elm Ct", "Elm Ct", ""},
      {"Springfield, IL 62704", "Springfield", ""},
      {"Pet name: Rex", "Rex", "Rex"},
      {"Pet: Rex", "Rex", ""},
      {"Dog: Jane Doe", "Jane Doe", "Jane Doe"},  // two words: no pet name
      {"my Keogh-plan", "Keogh", "Keogh", 0.97},  // no space after the account word
      {"my Keogh plan", "Keogh", "", 0.97},
      // Sentence openers: a capital there says nothing, unless a title or label stands before it.
      {"Y ahora. Escriba su nombre", "Escriba", "", 0.97},
      {"\u00BFPreguntas o dudas?", "Preguntas", "", 0.97},
      {"and Quorvex said", "Quorvex", "Quorvex", 0.97},
      {"Mr. Quorvex said", "Quorvex", "Quorvex", 0.97},
      // Words the model ran the name into come off before the name is judged.
      {"later Oyelaran told her", "Oyelaran told", "Oyelaran", 0.97},
      {"von Martin Thoma geschrieben", "von Martin Thoma geschrieben", "Martin Thoma", 0.97},
      {"Contact: Jane Doe", "Jane Doe", "Jane Doe"},
      // On a page in another language the score counts for nothing; the lists and a title do.
      {"Dieses Skript wurde im Wintersemester von Quorvex geschrieben und beinhaltet die "
       "Mitschriften aus der Vorlesung sowie einiger Übungen, die nicht weiter schwer fallen. "
      "Diese werden vor allem in der ersten Woche wichtig, wenn die neuen Begriffe kommen.",
       "Quorvex", "", 0.99},
      {"Dieses Skript wurde im Wintersemester von Martin Thoma geschrieben und beinhaltet die "
       "Mitschriften aus der Vorlesung sowie einiger Übungen, die nicht weiter schwer fallen. "
      "Diese werden vor allem in der ersten Woche wichtig, wenn die neuen Begriffe kommen.",
       "Martin Thoma", "Martin Thoma", 0.99},
      {"Dieses Skript beruht auf der Vorlesung von Prof. Dr. Quorvex sowie einiger Übungen, die "
       "nicht weiter schwer fallen und nicht geschrieben wurden, aber die Mitschriften. Diese "
       "werden vor allem in der ersten Woche wichtig, wenn die neuen Begriffe kommen.",
       "Quorvex", "Quorvex", 0.99},
      {"Archer\nMSAs", "Archer", "", 0.97},
      {"Archer MSA2", "Archer", "", 0.97},  // the word read after it ends at its first non-letter
      // A list of places: the names of states, themselves a list or an item of one.
      {"Dakota, Virginia, Georgia", "Dakota, Virginia, Georgia", "", 0.97},
      {"Texas, Utah,\nGeorgia,\nVermont", "Georgia,", "", 0.97},
      {"Vermont, Georgia", "Georgia", "", 0.97},
      {"Idaho, Iowa, Kansas", "Iowa, Kansas", "", 0.97},
      {"Montana, Nebraska, Nevada,\nNew Mexico", "Montana, Nebraska", "", 0.97},
      {"Dear Georgia, thank you", "Georgia", "Georgia", 0.97},
      {"Virginia Woolf, Georgia O'Keeffe", "Virginia Woolf", "Virginia Woolf", 0.97},
      // Part of a web or mail address.
      {"Questions? frontdesk@suazocenter.org", "suazocenter.org", "", 0.97},
      {"Visit quorvexcenter.org today", "quorvexcenter.org", "", 0.97},
      {"Contact: J. Quorvex.", "J. Quorvex", "J. Quorvex", 0.97},
      // Inside a dotted abbreviation, not at a name's first letter.
      {"a U.S. Person", "S. Person", "", 0.97},
      {"is a U.S. person", "S. person", "", 0.97},
      {"a U.S. Morgan", "S. Morgan", "", 0.97},
      {"Attn: S. Morgan", "S. Morgan", "S. Morgan", 0.97},
      // A name word on a line of an institution's address block is part of the address.
      {"First National Bank\nJackson Square, Baltimore, MD 21202", "Jackson", "", 0.97},
      {"Harbor Trust Company\nPO Box 1200\nMorgan Hill, CA 95037", "Morgan Hill", "", 0.97},
      {"Harbor Trust Company\n100 Main Street\nSuite 400, Morgan Hill, CA 95037", "Morgan", "", 0.97},
      {"Chase Bank N.A.\n1 Harbor Plaza, Grant Lee, MD 21202", "Grant Lee", "", 0.97},
      {"Mary Jackson\n12 Elm Road\nBaltimore, MD 21202", "Mary Jackson", "Mary Jackson", 0.97},
      // A caption: a possessive followed by what the form asks of that party, or a short acronym.
      {"Third Party\nDesignee\u2019s telephone number", "Designee", "", 0.99},
      {"Designee's name", "Designee's", "", 0.99},
      {"Quorvex's name was on it", "Quorvex", "", 0.99},
      {"Quorvex's house", "Quorvex", "Quorvex", 0.99},
      {"Jane's name", "Jane", "Jane", 0.99},  // a listed name stays
      {"if you are a QI-EIN holder", "QI-EIN", "", 0.99},
      // A page titled after the company: the first line, the word and a few ordinary words.
      {"Velmora sample statement\n\nAccount holder: Jane Sample", "Velmora", "", 0.99},
      {"Velmora Sample Statement\n", "Velmora", "Velmora", 0.99},
      {"Total\nQuorvex sample statement", "Quorvex", "Quorvex", 0.99},
      // A country on its own is a place, not a person.
      {"offices in Jakarta, Indonesia and elsewhere", "Indonesia", "", 0.99},
      {"moved to Denmark, then", "Denmark,", "", 0.99},
      {"Dear Jordan, thank you", "Jordan", "Jordan", 0.99},  // a listed name stays
      // So is a state or a city; one the name lists also hold only alone on its line or after
      // "from", "in" or "of", unless a title or a label stands before it.
      {"Massachusetts:\nJohn Hancock", "Massachusetts", "", 0.99},
      {"as West Virginia, and also", "West Virginia", "", 0.99},
      {"PENNSYLVANIA", "PENNSYLVANIA", "", 0.99},
      {"went on to Vienna and Prague", "Prague", "", 0.99},
      {"Czech\nDanish\nFinnish, Swedish", "Finnish, Swedish", "", 0.99},  // languages too
      {"Georgia:\nButton Gwinnett", "Georgia", "", 0.99},
      {"the deputy from Virginia", "Virginia", "", 0.99},
      {"when Virginia wrote", "Virginia", "Virginia", 0.99},
      {"Dear Paris, thank you", "Paris", "Paris", 0.99},
      {"Urb San Eulogio\nLima 7\nPeru", "Lima", "Lima", 0.99},  // a line of an address
      // A lower-case word ends the name, and so does a sentence's end before an ordinary word; a
      // role or caption word at its ends comes off, a possessive and a closing period too.
      {"Urhausen hat Jérôme Urhausen hat durch viele Verbesserungsvorschläge",
       "Jérôme Urhausen hat durch viele Verbesserungsvorschläge", "Jérôme Urhausen", 0.97},
      {"since McCulloch v. Maryland, 17 U.S. 316", "McCulloch v. Maryland", "McCulloch", 0.97},
      {"seconded by Mr. Tanaka. Carried 4-0.", "Tanaka. Carried", "Tanaka", 0.97},
      {"Plaintiff Margaret A. Holloway brings", "Plaintiff Margaret A. Holloway",
       "Margaret A. Holloway", 0.97},
      {"Beatrix Lindqvist, Secretary", "Beatrix Lindqvist, Secretary", "Beatrix Lindqvist", 0.97},
      {"Buyer: John Doe", "John Doe", "John Doe", 0.97},  // an ordinary surname stays
      {"that Mr. Okafor's admission", "Okafor's", "Okafor", 0.97},
      {"Wm. Saml. Johnson", "Wm. Saml. Johnson", "Wm. Saml. Johnson", 0.97},
      {"Go. Washington\nPresidt and deputy", "Go. Washington", "Go. Washington", 0.86},
      // After a courtesy title the surname needs no confident score; after another title it does.
      {"Motion by Ms. Adeyemi, seconded", "Adeyemi", "Adeyemi", 0.6},
      {"under Rev. Proc. 80-4", "Proc", "", 0.6},
      {"as to Defendant Pruitt-Vance and", "Defendant Pruitt-Vance", "Pruitt-Vance", 0.6},
      {"since Gibbons v. Ogden, 22 U.S. 1", "Ogden", "Ogden", 0.6},
      // Capitals alone read as a caption; after a courtesy title they are the surname, but a
      // listed caption word stays a caption.
      {"SEHR GEEHRTER HERR DEDIJER,", "DEDIJER", "DEDIJER", 0.97},
      {"PHYSICIAN: MRS. MURAZIK  DATE OF SERVICE", "MURAZIK", "MURAZIK", 0.97},
      {"PATIENT KOVALENKO  DATE", "KOVALENKO", "", 0.97},
      {"MR. NAME", "NAME", "", 0.97},
      // A greeting vouches for a capitalised name only.
      {"Hello, here is some text", "here", "", 0.99},
      {"Hello, Quorvex and welcome", "Quorvex", "Quorvex", 0.97},
      {"Hello, World!", "World", "", 0.99},
      {"Motion by Mr. Finch, seconded", "Finch", "Finch", 0.99},  // after a title it is the name
      // A line of prose, or one with a name caption, is no line of an institution's address; a
      // layout's two spaces end an organisation's clause.
      {"First National Bank\nWhen Hilda moved to Chicago in 1996, the", "Hilda", "Hilda", 0.97},
      {"First National Bank\nLast name: Rippin  First name: Secondiano  MI: C", "Rippin", "Rippin",
       0.97},
      {"PARENT NAME  Diya-Malia Mcintyre    COMPANY WENDY'S", "Diya-Malia Mcintyre",
       "Diya-Malia Mcintyre", 0.97},
      // Lower-case words before a colon are a caption.
      {"Entregue su documento a esta direcci\u00F3n:", "esta direcci\u00F3n", "", 0.99},
      // On a page in German a capitalised function word opens a sentence or sits in a heading;
      // a name after a courtesy title stays. In English the same initial and word are a name.
      {"Gegeben sei X mit euklidischer Topologie T. Dann ist " GERMAN_PROSE, "T. Dann", "", 0.97},
      {"Sei X = R und M = Q. Dann gilt: M = R, " GERMAN_PROSE, "Dann", "", 0.97},
      {"HOMOTOPIE VON WEGEN\n" GERMAN_PROSE, "HOMOTOPIE VON WEGEN", "", 0.97},
      {"aus der Vorlesung von Prof. Dr. Herrlich sowie " GERMAN_PROSE, "Herrlich", "Herrlich",
       0.97},
      {"The order was signed by T. Dann, clerk of the court, for the board.", "T. Dann",
       "T. Dann", 0.97},
  };
  for (const auto& c : cases) {
    std::vector<Detection> list{vetoes_detection_in(c.page, c.value, "PERSON", c.score),
                                vetoes_detection_in(c.page, c.value, "US_SSN")};
    ASSERT_TRUE(run_person_name_chain(list, c.page).has_value()) << c.page;
    ASSERT_EQ(list.size(), c.want.empty() ? 1u : 2u)
        << c.page << " -> " << labeled::test::describe_detections(list);
    EXPECT_EQ(list.back().entity_type, "US_SSN");
    if (!c.want.empty()) {
      EXPECT_EQ(list[0], vetoes_detection_in(c.page, c.want, "PERSON", c.score)) << c.page;
    }
  }
}

// A span the model ran over a list of names is judged name by name; a surname and its given
// name after a comma stay one name.
TEST(DetectPiiPersonVetoes, ListOfNamesIsJudgedNameByName) {
  const std::string page = "Present: Harold Finch (Chair), Yusuf Adeyemi, Beatrix Lindqvist, Ken Tanaka";
  std::vector<Detection> list{
      vetoes_detection_in(page, "Yusuf Adeyemi, Beatrix Lindqvist, Ken Tanaka", "PERSON", 0.97)};
  ASSERT_TRUE(run_person_name_chain(list, page).has_value());
  EXPECT_EQ(list, (std::vector<Detection>{
                      vetoes_detection_in(page, "Yusuf Adeyemi", "PERSON", 0.97),
                      vetoes_detection_in(page, "Beatrix Lindqvist", "PERSON", 0.97),
                      vetoes_detection_in(page, "Ken Tanaka", "PERSON", 0.97)}))
      << labeled::test::describe_detections(list);

  const std::string row = "Abernathy, Leonard T.\tDistrict Judge";
  list = {vetoes_detection_in(row, "Abernathy, Leonard T.", "PERSON", 0.97)};
  ASSERT_TRUE(run_person_name_chain(list, row).has_value());
  EXPECT_EQ(list, (std::vector<Detection>{
                      vetoes_detection_in(row, "Abernathy, Leonard T.", "PERSON", 0.97)}))
      << labeled::test::describe_detections(list);
}

// A lone surname without a sign is a name where the page names that person in full, and only
// then.
TEST(DetectPiiPersonVetoes, LoneWordOfANameInFullOnThePage) {
  const std::string page = "Plaintiff sued Desmond R. Oyelaran. The claim against Oyelaran may "
                           "proceed; Quorvex is not named.";
  std::vector<Detection> list{vetoes_detection_in(page, "Desmond R. Oyelaran", "PERSON", 0.97),
                              vetoes_detection_in(page, "Oyelaran may", "PERSON", 0.7),
                              vetoes_detection_in(page, "Quorvex", "PERSON", 0.7)};
  ASSERT_TRUE(run_person_name_chain(list, page).has_value());
  const size_t second = page.find("Oyelaran may");
  EXPECT_EQ(list, (std::vector<Detection>{
                      vetoes_detection_in(page, "Desmond R. Oyelaran", "PERSON", 0.97),
                      Detection::make("PERSON", "Oyelaran", second, second + 8, 0.7)}))
      << labeled::test::describe_detections(list);
}

// A pattern that cannot finish (here: text that is not UTF-8) is the chain's error, never a kept or
// a dropped detection: the step ends there and the detections it has not judged stay.
TEST(DetectPiiPersonVetoes, PatternErrorIsTheChainsError) {
  const std::string page = "Jane Doe 12/05/1998 Ann\xFF";
  std::vector<Detection> list{vetoes_detection_in(page, "12/05/1998", "BANK_ACCOUNT"),
                              vetoes_detection_in(page, "Ann\xFF", "PERSON"),
                              vetoes_detection_in(page, "Jane Doe", "PERSON")};
  const VetoResult done = run_veto_chain(list, page);
  ASSERT_FALSE(done.has_value()) << labeled::test::describe_detections(list);
  EXPECT_EQ(done.error().name, "VETO_DATE_SHAPE_RE");
  EXPECT_EQ(done.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(list.size(), 2u) << labeled::test::describe_detections(
      list);  // the date went, the rest was not judged

  // The rebuilding steps leave the detections they have not judged in the list too.
  const std::vector<Detection> names = {vetoes_detection_in(page, "Jane Doe", "PERSON"),
                                        vetoes_detection_in(page, "12/05/1998", "US_SSN")};
  for (const VetoStep step : {VetoStep{strip_fiduciary_words}, VetoStep{run_person_name_chain}}) {
    list = names;
    list[0].text = "Jane \xFF TRUST";
    EXPECT_FALSE(step(list, page).has_value());
    EXPECT_EQ(list.size(), 2u) << labeled::test::describe_detections(list);
    EXPECT_EQ(list[1], names[1]);
  }
}

TEST(DetectPiiPersonVetoes, PracticeNamesAreDerivedPersons) {
  const std::string_view page = "Invoice\nSmith & Jones, LLP\nDr. Jane Smith, DDS";
  std::vector<Detection> list{vetoes_detection_in(page, "Invoice", "ORG")};
  ASSERT_TRUE(append_practice_person_names(list, page).has_value());
  EXPECT_EQ(list, (std::vector<Detection>{
                      vetoes_detection_in(page, "Invoice", "ORG"),
                      vetoes_detection_in(page, "Smith & Jones", "PERSON", kPracticeNameScore),
                      vetoes_detection_in(page, "Jane Smith", "PERSON", kPracticeNameScore)}));
}

}  // namespace
}  // namespace velmora::core::detect_pii
