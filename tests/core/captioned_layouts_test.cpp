// Captioned values in the layouts that forms, statements and letters print them in, run through
// the rule engine of a page: each row's value comes out with its type, the words around it stay
// readable, and a value that fails its own check (an SSN area, a calendar date, a ZIP caption)
// comes out as nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detection_test_util.h"
#include "core/labeled/detection.h"
#include "core/patterns/detect_pii.h"
#include "core/patterns/financial_normalize.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;

// The page as the page detector hands it over without model spans, every default type enabled.
[[nodiscard]] std::vector<Detection> layouts_detect(std::string_view page) {
  DetectPiiInput in;
  auto normalized = financial_normalize::normalize_financial_text(page);
  EXPECT_TRUE(normalized.has_value());
  in.text = std::string(page);
  in.normalized_text = normalized ? *normalized : in.text;
  in.entities = {"PERSON",         "BANK_ACCOUNT",      "US_SSN",     "EIN",
                 "ROUTING_NUMBER", "US_ADDRESS",        "LOCATION",   "EMAIL_ADDRESS",
                 "PHONE_NUMBER",   "US_DRIVER_LICENSE", "LABELED_ID", "DATE_OF_BIRTH"};
  auto got = detect_pii(in);
  EXPECT_TRUE(got.has_value()) << page;
  return got ? std::move(*got) : std::vector<Detection>{};
}

struct LayoutCase {
  std::string_view page;
  std::string_view type;               // "" when the page must yield nothing
  std::string_view value;              // the whole detection of `type`
  std::vector<std::string_view> kept;  // words that no detection may cover
};

void layouts_run(const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    const std::vector<Detection> got = layouts_detect(c.page);
    const std::string seen = labeled::test::describe_detections(got);
    if (c.type.empty()) {
      EXPECT_TRUE(got.empty()) << c.page << " -> " << seen;
    } else {
      const size_t at = c.page.find(c.value);
      ASSERT_NE(at, std::string_view::npos) << c.value;
      const bool found = std::ranges::any_of(got, [&](const Detection& d) {
        return d.entity_type == c.type && d.start == at && d.end == at + c.value.size();
      });
      EXPECT_TRUE(found) << c.page << ": want " << c.type << " '" << c.value << "' -> " << seen;
    }
    for (std::string_view word : c.kept) {
      const size_t w = c.page.find(word);
      ASSERT_NE(w, std::string_view::npos) << word;
      for (const Detection& d : got) {
        EXPECT_FALSE(d.start < w + word.size() && w < d.end)
            << c.page << ": '" << word << "' is covered by " << d.entity_type << " '" << d.text
            << "'";
      }
    }
  }
}

TEST(CaptionedLayouts, TaxAndIdentityNumbers) {
  layouts_run({
      {"Taxpayer SSN#: 529447391 on file", "US_SSN", "529447391", {"Taxpayer", "on file"}},
      {"Applicant SSN No. 529-44-7391 signed", "US_SSN", "529-44-7391", {"Applicant", "signed"}},
      {"Employer EIN 364421987 (payroll)", "EIN", "364421987", {"Employer", "(payroll)"}},
      {"FEIN 364421987", "EIN", "364421987", {"FEIN"}},
      {"Federal ID No. 36-4421987 issued", "EIN", "36-4421987", {"Federal ID No.", "issued"}},
      {"Federal Tax ID: 36-4421987", "EIN", "36-4421987", {"Federal Tax ID:"}},
      {"PAYER\u2019S TIN 36-4421987 RECIPIENT", "EIN", "36-4421987", {"PAYER", "RECIPIENT"}},
      {"b Employer identification number\n(EIN)\n36-4421987\nc Employer's name",
       "EIN",
       "36-4421987",
       {"(EIN)", "Employer's name"}},
      {"Member SSN (last 4): 7391 verified", "US_SSN", "7391", {"Member", "verified"}},
      {"Last 4 of SSN: 7391", "US_SSN", "7391", {"Last 4 of SSN:"}},
      {"License number D1234567 expires", "US_DRIVER_LICENSE", "D1234567", {"expires"}},
      {"name: Ann Ray\ndl: D1234567", "US_DRIVER_LICENSE", "D1234567", {"dl:"}},
      {"My driver's license number is D1234567 from Ohio.",
       "US_DRIVER_LICENSE",
       "D1234567",
       {"My driver's license number is", "from Ohio."}},
      {"Drivers License # K1234567", "US_DRIVER_LICENSE", "K1234567", {"Drivers License #"}},
      // The number's own checks: area 000, 666 and 9xx are never issued, nor group 00; an
      // ITIN-shaped number under an SSN caption is the person's ITIN.
      {"SSN#: 000447391", "", "", {"000447391"}},
      {"SSN#: 666447391", "", "", {"666447391"}},
      {"SSN#: 943447391", "", "", {"943447391"}},
      {"SSN#: 529007391", "", "", {"529007391"}},
      {"SSN#: 912701234", "US_ITIN", "912701234", {"SSN#:"}},
      {"SSN (last 4): 0000", "", "", {"0000"}},
      // An EIN without its hyphen needs a caption of its own and an issued prefix.
      {"EIN 073456789", "", "", {"073456789"}},
      {"Protein 364421987 mg", "", "", {"364421987"}},
      {"Driver's license is required", "", "", {"required"}},
      {"License plate number 7ABC123", "LABELED_ID", "7ABC123", {"License plate number"}},
  });
}

TEST(CaptionedLayouts, DatesOfBirth) {
  layouts_run({
      {"Birth date (MM/DD/YYYY): 04/12/1961 Sex: F",
       "DATE_OF_BIRTH",
       "04/12/1961",
       {"(MM/DD/YYYY):", "Sex"}},
      {"DOB (mm-dd-yy): 04-12-61", "DATE_OF_BIRTH", "04-12-61", {"(mm-dd-yy):"}},
      {"Date of birth (dd.mm.yyyy) 12.04.1961", "DATE_OF_BIRTH", "12.04.1961", {"(dd.mm.yyyy)"}},
      {"Date of birth: 04121961 Place: Ohio", "DATE_OF_BIRTH", "04121961", {"Place: Ohio"}},
      {"DOB 19610412", "DATE_OF_BIRTH", "19610412", {"DOB"}},
      {"DOB: 25121961", "DATE_OF_BIRTH", "25121961", {"DOB:"}},  // day first
      {"DOB: 02/29/1960", "DATE_OF_BIRTH", "02/29/1960", {"DOB:"}},
      // Dates that no calendar has.
      {"DOB: 13/45/1961", "", "", {"13/45/1961"}},
      {"DOB: 02/29/1961", "", "", {"02/29/1961"}},
      {"Date of birth: 02301961", "", "", {"02301961"}},
      {"DOB 19611332", "", "", {"19611332"}},
      {"DOB: 12345678", "", "", {"12345678"}},
  });
}

TEST(CaptionedLayouts, ZipCodesRuralRoutesAndSampleAddresses) {
  layouts_run({
      {"Name: Ann Ray\nZIP: 60614\nPhone on file", "US_ADDRESS", "60614", {"ZIP:", "Phone"}},
      {"Zip Code 60614-2231 (home)", "US_ADDRESS", "60614-2231", {"Zip Code", "(home)"}},
      {"ZIP code:\n60614", "US_ADDRESS", "60614", {"ZIP code:"}},
      {"RR 2 Box 45, Ames, IA 50010", "US_ADDRESS", "RR 2 Box 45, Ames, IA 50010", {}},
      {"Ship to RR 2 Box 45\nAmes, IA 50010", "US_ADDRESS", "RR 2 Box 45", {"Ship to"}},
      {"Address: RR 3 Box 12", "US_ADDRESS", "RR 3 Box 12", {"Address:"}},
      {"Mailing address: Rural Route 4, Box 118",
       "US_ADDRESS",
       "Rural Route 4, Box 118",
       {"Mailing address:"}},
      // No ZIP caption, or a caption without a number: nothing.
      {"Enter your ZIP code below.", "", "", {"ZIP code"}},
      {"Amount due: 60614", "", "", {"60614"}},
      {"Total 60614 units shipped", "", "", {"60614"}},
      {"RR 2 crossing", "", "", {"RR 2"}},
      // A sample address is judged whole: none of its parts is anyone's.
      {"Sample: 123 Main St, Anytown, CA 12345", "", "", {"123 Main St"}},
      {"Example:\n500 Oak Ave\nAnytown, CA 12345", "", "", {"500 Oak Ave"}},
      {"Home: 742 Birchwood Terrace\nSpringfield, IL 62704",
       "US_ADDRESS",
       "742 Birchwood Terrace",
       {"Home:"}},
  });
}

}  // namespace
}  // namespace velmora::core::detect_pii
