/*
 * Exercises the search for a person's address outside the United States, first as a whole and then
 * in the pieces it is built from. The end-to-end tests hand in a text and hand-made PERSON spans,
 * and compare the returned detections by byte offset, type, score and text. A block can open after
 * a name, after a label or after a residence phrase, so a text with no PERSON span may still give
 * addresses. The later tests pin the label and stop patterns, the sorting of one part into a kind,
 * and the word lists and place check, so a failing block can be traced to its piece.
 */
#include "core/patterns/intl_address.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/patterns/intl_address_patterns.h"
#include "core/patterns/intl_address_words.h"
#include "types/pattern.h"

namespace velmora::core::intl_address {
namespace {

using labeled::Detection;

// Half-open range of byte offsets, not of characters: "España" is six letters but seven bytes,
// which is why the first case's address ends at 51 and not 50.
struct IntlSpan {
  size_t start;
  size_t end;
};

struct ForeignAddressCase {
  std::string_view name;
  std::string_view text;
  // Names handed to the search as already detected. When empty, only a label or a residence phrase
  // in the text can open a block.
  std::vector<IntlSpan> persons;
  // Compared index by index with the result, so the order matters. An empty list means the search
  // must succeed and find nothing, which differs from an error.
  std::vector<IntlSpan> expected;
};

// Turns spans into the PERSON detections the search takes as input. Each start must lie within the
// text, since substr throws past its end; an end that is too large would only be clipped in the
// copied text while the detection kept the bad offset.
[[nodiscard]] std::vector<Detection> intl_test_persons(std::string_view text,
                                                       const std::vector<IntlSpan>& spans) {
  std::vector<Detection> out;
  for (const IntlSpan& s : spans) {
    out.push_back(
        Detection::make("PERSON", text.substr(s.start, s.end - s.start), s.start, s.end, 0.9));
  }
  return out;
}

TEST(IntlAddress, PersonForeignAddresses) {
  // Parts on one line share a span, and separate lines give separate spans, except that a country
  // line joins the locality line above it. Under "Maria Schmidt" (bytes 0 to 13) the street is 14
  // to 28, and "10115 Berlin" plus the line feed plus "Germany" is 29 to 49. The separator before
  // a stop word is left out: "Rua Augusta 100, 1100-053 Lisboa" ends at 40, before the comma and
  // "Tel.". After "Maria Schmidt, " the span starts at 15 and takes in "wohnhaft in", so the
  // phrase's own start at 27 gives no second detection.
  const ForeignAddressCase cases[] = {
      {"label, value on its line",
       "Home address: Calle Mayor 12, 28013 Madrid, España",
       {},
       {{14, 51}}},
      {"US state and ZIP reject the block",
       "Address: 1600 Main Street, Springfield, IL 62704",
       {},
       {}},
      {"name alone on its line, country line joins the locality line",
       "Maria Schmidt\nHauptstraße 5\n10115 Berlin\nGermany",
       {{0, 13}},
       {{14, 28}, {29, 49}}},
      {"same line after a comma",
       "Jean Dupont, 12 rue de la Paix, 75002 Paris",
       {{0, 11}},
       {{13, 43}}},
      {"a single space after the name is no separator",
       "Jean Dupont 12 rue de la Paix, 75002 Paris",
       {{0, 11}},
       {}},
      {"the same block without a PERSON span",
       "Maria Schmidt\nHauptstraße 5\n10115 Berlin\nGermany",
       {},
       {}},
      {"accepted but no digit: nothing", "Address: Calle Mayor s/n, Madrid, España", {}, {}},
      {"Country and Place only", "Maria Schmidt\nBerlin\nGermany", {{0, 13}}, {}},
      {"bare label under a company line",
       "ACME GmbH\nAddress: Calle Mayor 12, 28013 Madrid",
       {},
       {}},
      {"qualified label under a company line",
       "ACME GmbH\nHome address: Calle Mayor 12, 28013 Madrid",
       {},
       {{24, 52}}},
      {"bare label after an organisation word",
       "Employer\tAddress: Calle Mayor 12, 28013 Madrid",
       {},
       {}},
      {"of two bare labels on one line, only the one after an organisation word is ignored",
       "Address: Calle Mayor 12, 28013 Madrid;  Company  Address: Calle Sol 3, 28013 Madrid",
       {},
       {{9, 37}}},
      {"two bare labels on one line without an organisation word",
       "Address: Calle Mayor 12, 28013 Madrid;  Flat  Address: Calle Sol 3, 28013 Madrid",
       {},
       {{9, 37}, {55, 80}}},
      {"qualified label after an organisation word",
       "Employer\tHome address: Calle Mayor 12, 28013 Madrid",
       {},
       {{23, 51}}},
      {"stop keyword cuts the line and ends the block",
       "Morada: Rua Augusta 100, 1100-053 Lisboa, Tel. 21 555 0000\n1100-053 Lisboa",
       {},
       {{8, 40}}},
      {"caption below the first line ends the block",
       "Wohnanschrift:\nHauptstraße 5\nPhone: 030 1234\n10115 Berlin",
       {},
       {{15, 29}}},
      {"a part with a colon ends the block, the parts before it are judged",
       "Wohnanschrift: Hauptstraße 5, 10115 Berlin, Ref: 12",
       {},
       {{15, 43}}},
      {"the seventh line is never read",
       "Wohnanschrift:\nHauptstraße 5\nWhg 1\nWhg 2\nWhg 3\nWhg 4\nWhg 5\n10115 Berlin",
       {},
       {{15, 29}, {30, 35}, {36, 41}, {42, 47}, {48, 53}, {54, 59}}},
      {"a start inside an emitted span is skipped",
       "Maria Schmidt, wohnhaft in Hauptstraße 5, 10115 Berlin",
       {{0, 13}},
       {{15, 55}}},
      {"residence phrase", "She lives at Rua Augusta 100, 1100-053 Lisboa", {}, {{13, 45}}},
      {"two residence phrases on one line, each block cut at its own phone",
       "lives at Rua Augusta 100, 1100-053 Lisboa, Tel. 21 555 0000; lives at Rua Nova 5, 4000-100 "
       "Porto, tel. 22 555 0000",
       {},
       {{9, 41}, {70, 96}}},
  };
  for (const ForeignAddressCase& c : cases) {
    const std::vector<Detection> persons = intl_test_persons(c.text, c.persons);
    auto got = person_foreign_addresses(c.text, persons);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    // Must stay an ASSERT, because the loop below indexes the result by the expected size. A
    // mismatch leaves the whole test, so the cases after it do not run.
    ASSERT_EQ(got->size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Detection& d = (*got)[i];
      const IntlSpan& e = c.expected[i];
      EXPECT_EQ(d.start, e.start) << c.name << " #" << i << " '" << d.text << "'";
      EXPECT_EQ(d.end, e.end) << c.name << " #" << i << " '" << d.text << "'";
      // Foreign addresses are reported under the same entity type as domestic ones.
      EXPECT_EQ(d.entity_type, "US_ADDRESS") << c.name;
      EXPECT_EQ(d.score, kForeignAddressScore) << c.name;
      EXPECT_EQ(d.text, c.text.substr(d.start, d.end - d.start)) << c.name;
    }
  }
}

// A PERSON span with bad bounds is skipped, not read past the text or inside a character.
TEST(IntlAddress, PersonSpansWithBadBoundsAreSkipped) {
  const std::string_view text = "Jörg Maier\nHauptstraße 5\n10115 Berlin";
  // "ö" fills bytes 1 and 2, so an end of 2 cuts it in half. The LOCATION has the correct bounds
  // of the name, 0 to 11, so its type alone must keep it from opening a block. The text holds no
  // label or residence phrase that could open one instead.
  const std::vector<Detection> persons = {
      Detection::make("PERSON", "", 0, 2, 0.9),    // ends inside "ö"
      Detection::make("PERSON", "", 7, 3, 0.9),    // start after end
      Detection::make("PERSON", "", 0, 999, 0.9),  // past the text
      Detection::make("LOCATION", "", 0, 11, 0.9),
  };
  auto got = person_foreign_addresses(text, persons);
  // Bad spans are passed over without failing the call: the result is a success that holds an
  // empty list.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

// The label pattern runs over every line of a page, and layout text pads lines with long runs of
// spaces: the run before a label is read once, not once per start inside it, so a small match
// limit still finds the label after 20000 spaces.
TEST(IntlAddress, LabelPatternReadsALongBlankRunOnce) {
  const types::Pattern label(kLabelSpec, types::PatternLimits{.match = 1000});
  // The leading "x" keeps the blank run away from the start of the line, so the pattern has to
  // reach the label across the spaces.
  const std::string line = "x" + std::string(20000, ' ') + "Home address: Calle Mayor 12";
  auto got = label.find_all(line);
  // This is the check that matters for the limit: running out of it comes back as an error, not as
  // an empty list.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].group(line, label.group_index("lab").value()), "Home address");
}

// Numbering, bullets and bars before a label are read over; a label inside running text is not one.
TEST(IntlAddress, LabelPatternLabels) {
  const types::Pattern label(kLabelSpec);
  const size_t lab = label.group_index("lab").value();
  const struct {
    std::string_view line;
    std::string_view label;  // empty: no match
  } cases[] = {
      {"1. Home address: Calle Mayor 12", "Home address"},
      {"  \u2022 Wohnanschrift: Hauptstraße 5", "Wohnanschrift"},
      {"Name: Jan  |  Adres zamieszkania: ul. Długa 5", "Adres zamieszkania"},
      {"Tel 123\tthe applicant's address: 12 rue X", "the applicant's address"},
      {"Dirección particular - Calle Sol 3", "Dirección particular"},
      {"Send it to the address: Calle Sol 3", ""},
  };
  // The result has two layers: the outer one tells whether the search could finish, the inner one
  // whether it matched. Each is tested before it is opened.
  for (const auto& c : cases) {
    auto got = label.find(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    if (c.label.empty()) {
      EXPECT_FALSE(got->has_value()) << c.line;
    } else {
      // Stops the test before the next line would dereference an empty optional.
      ASSERT_TRUE(got->has_value()) << c.line;
      EXPECT_EQ((*got)->group(c.line, lab), c.label) << c.line;
    }
  }
}

// The walk's anchored stop pattern is the stop pattern itself, tried at the subject's start only.
TEST(IntlAddress, AnchoredStopPatternIsTheStopPattern) {
  // The group is needed because \A would otherwise bind only to the first branch of an alternation
  // and let the others match anywhere. Comparing the sources makes a change to one spec without
  // the other fail here.
  EXPECT_EQ(kStopAtStartSpec.source, "\\A(?:" + std::string(kStopSpec.source) + ")");
}

// The flags decide "12 Kensington": with both set it is a numbered street, but anchored without
// first it ends the block. The other rows leave both false. Small differences in shape change the
// kind: "28013 Madrid" is a locality while the four-digit "1234 Bergen" is a weak one, and "SW1A
// 1AA" is a postal code until "London" precedes it. The last row opens with a street word and
// still ends the block.
TEST(IntlAddress, ClassifyParts) {
  const struct {
    std::string_view part;
    bool anchored;
    bool first;
    PartKind kind;
  } cases[] = {
      {"Calle Mayor 12", false, false, PartKind::kStreet},
      {"Hauptstraße 5", false, false, PartKind::kStreet},
      {"ul. Długa 5", false, false, PartKind::kStreet},
      {"C/ Mayor 7", false, false, PartKind::kStreet},
      {"2-3-1 Marunouchi", false, false, PartKind::kStreet},
      {"12 Kensington", true, true, PartKind::kNumberedStreet},
      {"12 Kensington", true, false, PartKind::kEndOfBlock},
      {"28013 Madrid", false, false, PartKind::kLocality},
      {"SW1A 1AA", false, false, PartKind::kPostalCode},
      {"London SW1A 1AA", false, false, PartKind::kLocality},
      {"1234 Bergen", false, false, PartKind::kWeakLocality},
      {"10115", false, false, PartKind::kBareNumber},
      {"Invoice 12345", false, false, PartKind::kEndOfBlock},
      {"España", false, false, PartKind::kCountry},
      {"Deutschland.", false, false, PartKind::kCountry},
      {"IL 62704", false, false, PartKind::kUsMarker},
      {"Springfield Illinois 62704", false, false, PartKind::kUsMarker},
      {"United States.", false, false, PartKind::kUsMarker},
      {"Jalisco", false, false, PartKind::kRegion},
      {"Flat 3", false, false, PartKind::kUnit},
      {"Col. Roma Norte", false, false, PartKind::kSubLocality},
      {"Madrid", false, false, PartKind::kPlace},
      {"Guadalajara - Jal.", false, false, PartKind::kPlace},
      {"Toronto - ON", false, false, PartKind::kPlace},
      {"ACME GmbH", false, false, PartKind::kEndOfBlock},
      {"Deutsche Bank", false, false, PartKind::kEndOfBlock},
      {"Tel: 030 1234", false, false, PartKind::kEndOfBlock},
      {std::string_view("Calle de la Princesa del Reino de las Provincias Unidas del Sur 1234567"),
       false, false, PartKind::kEndOfBlock},
  };
  for (const auto& c : cases) {
    auto got = classify(c.part, c.anchored, c.first);
    ASSERT_TRUE(got.has_value()) << c.part;
    // The casts make a failed check print the kinds as numbers.
    EXPECT_EQ(static_cast<int>(*got), static_cast<int>(c.kind)) << c.part;
  }
}

TEST(IntlAddress, ListsFoldingAndPlaces) {
  EXPECT_TRUE(in_list(kCountryNames, "Deutschland."));
  EXPECT_TRUE(in_list(kCountryNames, "Osterreich"));
  EXPECT_TRUE(in_list(kCountryNames, "ÖSTERREICH"));
  EXPECT_TRUE(in_list(kCountryNames, "  Deutschland "));
  EXPECT_TRUE(in_list(kCountryNames, "Mexico"));
  // The United States is kept out of the country list and has its own, so that classify can answer
  // kUsMarker for it instead of kCountry.
  EXPECT_FALSE(in_list(kCountryNames, "United States"));
  EXPECT_TRUE(in_list(kUsCountryNames, "U.S.A."));
  EXPECT_TRUE(in_list(kRegionNames, "Jal."));
  EXPECT_TRUE(in_list(kRegionNames, "San Luis Potosí"));
  // Two spaces between the words still match.
  EXPECT_TRUE(in_list(kRegionNames, "Nuevo  León"));
  // Only lower-case letters lose their accents: "ú" becomes "u" but the capital "Ñ" stays. A
  // comparison that ignores case therefore has to lower the text before folding it.
  EXPECT_EQ(fold("Ñandú"), "Ñandu");
  // The last three letters, "æðý", have no replacement and pass through unchanged.
  EXPECT_EQ(fold("àçèìñòùæðý"), "aceinouæðý");
  // A place has one to four words and no digits. A lower-case word is accepted inside the name, as
  // in "Ciudad de México", but not at its start, as in "de Gaulle".
  const struct {
    std::string_view text;
    bool place;
  } places[] = {
      {"Ciudad de México", true},
      {"de Gaulle", false},
      {"Paris 75008", false},
      {"Saint-Étienne", true},
      {"One Two Three Four", true},
      {"One Two Three Four Five", false},
      {"L’Aquila", true},
      {"", false},
      {"berlin", false},
  };
  for (const auto& c : places) EXPECT_EQ(is_place(c.text), c.place) << c.text;
}

}  // namespace
}  // namespace velmora::core::intl_address
