// Value shapes of the form-field identifier pass: what a cell's text or a comb value must look
// like to be the value a caption of each kind announces, and the entity type it then gets.
#include "orchestrator/labels/fieldid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/digits.h"
#include "core/patterns/id_shapes.h"
#include "orchestrator/labels/fieldid_patterns.h"

namespace velmora::engine::fieldid {
namespace {

// Five kinds (online account, I-94, A-number, passport and visa) share this one entity type; the
// other kinds return one of their own. The returned views point at string literals, so they stay
// valid after the call that hands them out.
constexpr std::string_view kFieldidLabeledId = "LABELED_ID";
constexpr std::string_view kFieldidUsSsn = "US_SSN";
constexpr std::string_view kFieldidUsItin = "US_ITIN";
constexpr std::string_view kFieldidDateOfBirth = "DATE_OF_BIRTH";
constexpr std::string_view kFieldidUsVehicleVin = "US_VEHICLE_VIN";
constexpr std::string_view kFieldidPhoneNumber = "PHONE_NUMBER";

// Birth years the pass believes.
constexpr int kFieldidMinYear = 1900;
constexpr int kFieldidMaxYear = 2030;
// A two-digit year is one of the 1900s.
constexpr int kFieldidCentury = 1900;
// An online-account number has exactly this many digits.
constexpr size_t kFieldidUscisAccountDigits = 12;
// An A-number has 7 to 9 digits after its "A".
constexpr size_t kFieldidANumberMinDigits = 7;
constexpr size_t kFieldidANumberMaxDigits = 9;
// Toll-free area codes: not a person's phone.
constexpr std::array<std::string_view, 8> kFieldidTollFree = {"800", "888", "877", "866",
                                                              "855", "844", "833", "822"};

// Built on the first call and reused after that; the language makes this initialisation
// thread-safe. The three accessors below work the same way.
const types::Pattern& fieldid_numeric_date_re() {
  static const types::Pattern p(kNumericDateSpec);
  return p;
}
const types::Pattern& fieldid_iso_date_re() {
  static const types::Pattern p(kIsoDateSpec);
  return p;
}
const types::Pattern& fieldid_month_date_re() {
  static const types::Pattern p(kMonthDateSpec);
  return p;
}
const types::Pattern& fieldid_grouped_nine_re() {
  static const types::Pattern p(kGroupedNineSpec);
  return p;
}

// The explicit empty test makes an empty string fail here whatever the scan says about it, so
// callers can pass a stripped remainder without checking it first.
bool fieldid_all_digits(std::string_view s) {
  return !s.empty() && core::text_scan::all_ascii_digits(s);
}

bool fieldid_placeholder(std::string_view digits) {
  return core::digits::digits_are_placeholder(digits);
}

// The number an ASCII digit string spells; nothing for any other text (a digit of another script
// that \d let through, too).
std::optional<int> fieldid_number(std::string_view s) {
  int value = 0;
  // from_chars reports success after a partial parse, so comparing the end pointer is what refuses
  // "12x". A number too large for int comes back through ec.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The month range has to be tested before the table lookup: && stops at the first failure, which
// keeps the index between 0 and 11. Both year bounds are inclusive.
bool fieldid_valid_date(int year, int month, int day) {
  return year >= kFieldidMinYear && year <= kFieldidMaxYear && month >= 1 && month <= 12 &&
         day >= 1 && day <= DAYS_IN_MONTH[static_cast<size_t>(month - 1)];
}

// A part that could not be read makes the whole date invalid. Dereferencing passes plain ints,
// which selects the overload above rather than this one again.
bool fieldid_valid_date(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
  return year && month && day && fieldid_valid_date(*year, *month, *day);
}

// Day and month may come in either order: the form's convention is not known.
bool fieldid_numeric_date(std::string_view text, const types::PatternMatch& m) {
  const std::string_view ys = m.group(text, 3);
  std::optional<int> year = fieldid_number(ys);
  // The length of the text decides, not its value: "85" becomes 1985 and "05" becomes 1905, while
  // "0085" stays 85 and then fails the year range.
  if (year && ys.size() == 2) *year += kFieldidCentury;
  const std::optional<int> a = fieldid_number(m.group(text, 1));
  const std::optional<int> b = fieldid_number(m.group(text, 2));
  // For "13/04/1985" the first reading has month 13 and fails, and the second gives 13 April.
  // "13/13/1985" fails both ways.
  return fieldid_valid_date(year, a, b) || fieldid_valid_date(year, b, a);
}

// The result has three states: an error when a pattern fails to run, an empty optional when the
// text is not accepted, and the entity type otherwise. The patterns are anchored, so the date must
// fill the cell. No text fits two of the shapes, which is why a numeric or ISO match that is no
// real date ends the search at once.
std::expected<std::optional<std::string_view>, types::PatternError> fieldid_dob_cell(
    std::string_view text) {
  // Held as an optional so that the conditional expressions below have a common type with
  // std::nullopt; a bare string_view would not compile there.
  const std::optional<std::string_view> yes = kFieldidDateOfBirth;
  auto m = fieldid_numeric_date_re().find(text);
  if (!m) return std::unexpected(std::move(m).error());
  if (*m) return fieldid_numeric_date(text, **m) ? yes : std::nullopt;
  auto iso = fieldid_iso_date_re().find(text);
  if (!iso) return std::unexpected(std::move(iso).error());
  if (*iso) {
    const bool valid = fieldid_valid_date(fieldid_number((*iso)->group(text, 1)),
                                          fieldid_number((*iso)->group(text, 2)),
                                          fieldid_number((*iso)->group(text, 3)));
    return valid ? yes : std::nullopt;
  }
  auto month = fieldid_month_date_re().matches(text);
  if (!month) return std::unexpected(std::move(month).error());
  return *month ? yes : std::nullopt;
}

// The leading "A" and the hyphen are each optional, because the caption has already said what the
// number is. "A-123-456-789" is reduced to "123-456-789", fails the plain digit test and is then
// tried as three groups of three.
std::expected<std::optional<std::string_view>, types::PatternError> fieldid_a_number_cell(
    std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('A')) rest.remove_prefix(1);
  if (rest.starts_with('-')) rest.remove_prefix(1);
  if (fieldid_all_digits(rest) && rest.size() >= kFieldidANumberMinDigits &&
      rest.size() <= kFieldidANumberMaxDigits && !fieldid_placeholder(rest)) {
    return kFieldidLabeledId;
  }
  auto grouped = fieldid_grouped_nine_re().matches(rest);
  if (!grouped) return std::unexpected(std::move(grouped).error());
  // The placeholder test is given bare digits, so the separators are taken out first.
  if (*grouped && !fieldid_placeholder(digits_of(rest))) return kFieldidLabeledId;
  return std::nullopt;
}

std::optional<std::string_view> fieldid_uscis_account_cell(std::string_view text) {
  // The character test is needed beside the digit count, since a count of twelve says nothing
  // about letters standing between the digits. "0412 3358 7069" has 14 characters and 12 digits,
  // so it goes on to the placeholder test.
  const bool charset = std::all_of(text.begin(), text.end(), [](char c) {
    return core::text_scan::is_ascii_digit(c) || c == ' ' || c == '-';
  });
  const std::string digits = digits_of(text);
  if (charset && digits.size() == kFieldidUscisAccountDigits && !fieldid_placeholder(digits)) {
    return kFieldidLabeledId;
  }
  return std::nullopt;
}

// Nine digits of a social-security number: area not 000, 666 or 9xx, group not 00, serial not
// 0000. The caller checked they are digits.
bool fieldid_ssn_digits(std::string_view d) {
  // The length test comes first because the indexing and substr calls below rely on nine
  // characters: three of area, two of group and four of serial.
  if (d.size() != 9) return false;
  const std::string_view area = d.substr(0, 3);
  return area != "000" && area != "666" && d[0] != '9' && d.substr(3, 2) != "00" &&
         d.substr(5) != "0000";
}

std::optional<std::string_view> fieldid_ssn_comb(std::string_view text) {
  if (!fieldid_all_digits(text) || fieldid_placeholder(text)) return std::nullopt;
  // The order is harmless: ITINs begin with 9, and the social-security test refuses that first
  // digit, so such a number falls through to the next line.
  if (fieldid_ssn_digits(text)) return kFieldidUsSsn;
  if (core::digits::is_itin_shaped(text)) return kFieldidUsItin;
  return std::nullopt;
}

// Eight digits read as MMDDYYYY, then DDMMYYYY, then YYYYMMDD; the first valid reading wins.
std::optional<std::string_view> fieldid_dob_comb(std::string_view text) {
  if (!fieldid_all_digits(text) || text.size() != 8) return std::nullopt;
  const auto num = [&](size_t at, size_t n) { return fieldid_number(text.substr(at, n)); };
  // "04131985" is valid as month first, "13041985" only as day first, and "19850413" only as year
  // first, because its last four digits give the year 413. An ambiguous date need not be settled,
  // as every reading leads to the same entity type.
  const bool mdy = fieldid_valid_date(num(4, 4), num(0, 2), num(2, 2));
  const bool dmy = fieldid_valid_date(num(4, 4), num(2, 2), num(0, 2));
  const bool ymd = fieldid_valid_date(num(0, 4), num(4, 2), num(6, 2));
  if (mdy || dmy || ymd) return kFieldidDateOfBirth;
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(FieldIdKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added kind. The "?" is for a value that matches no case.
  switch (kind) {
    case FieldIdKind::UscisAccount:
      return "UscisAccount";
    case FieldIdKind::I94:
      return "I94";
    case FieldIdKind::ANumber:
      return "ANumber";
    case FieldIdKind::Ssn:
      return "Ssn";
    case FieldIdKind::Passport:
      return "Passport";
    case FieldIdKind::Visa:
      return "Visa";
    case FieldIdKind::Dob:
      return "Dob";
    case FieldIdKind::Vin:
      return "Vin";
    case FieldIdKind::Phone:
      return "Phone";
  }
  return "?";
}

// Gives text such as "[ANumber, Dob]", and "[]" for an empty list.
std::string kinds_text(std::span<const FieldIdKind> kinds) {
  std::string out = "[";
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ", ";
    out += kind_name(kinds[i]);
  }
  out += "]";
  return out;
}

std::string digits_of(std::string_view text) { return core::digits::extract_digits(text); }

// Both length limits are inclusive and lowercase letters are refused. The placeholder test sees
// only the digits, so letters around a dummy number do not hide it.
bool alnum_id(std::string_view text, size_t min, size_t max, size_t min_digits) {
  if (text.size() < min || text.size() > max) return false;
  const bool charset = std::all_of(text.begin(), text.end(), [](char c) {
    return core::text_scan::is_ascii_upper(c) || core::text_scan::is_ascii_digit(c);
  });
  const std::string digits = digits_of(text);
  return charset && digits.size() >= min_digits && !fieldid_placeholder(digits);
}

bool vin_shaped(std::string_view text) {
  // A VIN never uses I, O or Q: they read as 1 and 0.
  constexpr size_t kVinLength = 17;
  if (text.size() != kVinLength) return false;
  bool digit = false;
  bool letter = false;
  for (const char c : text) {
    if (core::text_scan::is_ascii_digit(c)) {
      digit = true;
    } else if (core::text_scan::is_ascii_upper(c) && c != 'I' && c != 'O' && c != 'Q') {
      letter = true;
    } else {
      return false;
    }
  }
  // Requiring both sorts keeps out a plain 17-digit number and a 17-letter word.
  return digit && letter;
}

bool nanp_digits(std::string_view text) {
  std::string_view d = text;
  // An 11-digit number must start with the country code 1, which is dropped so that the positions
  // below always count from the area code.
  if (d.size() == 11) {
    if (!d.starts_with('1')) return false;
    d.remove_prefix(1);
  }
  if (d.size() != 10 || !fieldid_all_digits(d) || fieldid_placeholder(d)) return false;
  const bool toll_free = std::find(kFieldidTollFree.begin(), kFieldidTollFree.end(),
                                   d.substr(0, 3)) != kFieldidTollFree.end();
  // Area code and exchange must each start with 2 to 9 and must not end in "11", as service codes
  // like 411 do. The length check above makes these positions valid.
  return d[0] >= '2' && d[3] >= '2' && d.substr(1, 2) != "11" && d.substr(4, 2) != "11" &&
         !toll_free;
}

// A returned empty optional still counts as success in std::expected, so a caller must test for
// the error first and then for a value. Errors can come only from the A-number and birth-date
// cases, which run patterns.
std::expected<std::optional<std::string_view>, types::PatternError> cell_value(
    FieldIdKind kind, std::string_view text) {
  switch (kind) {
    case FieldIdKind::UscisAccount:
      return fieldid_uscis_account_cell(text);
    case FieldIdKind::I94:
    case FieldIdKind::Passport:
    case FieldIdKind::Visa:
      return comb_value(kind, text);
    case FieldIdKind::ANumber:
      return fieldid_a_number_cell(text);
    // A lone cell of nine digits or seventeen characters is too weak on its own: these two come
    // only from comb boxes.
    case FieldIdKind::Ssn:
    case FieldIdKind::Vin:
      return std::nullopt;
    case FieldIdKind::Dob:
      return fieldid_dob_cell(text);
    case FieldIdKind::Phone:
      if (fieldid_all_digits(text) && nanp_digits(text)) return kFieldidPhoneNumber;
      return std::nullopt;
  }
  return std::nullopt;
}

// Stricter than cell_value where both take a kind: account numbers, A-numbers and birth dates must
// come without separators. It runs no patterns of its own, hence the plain optional.
std::optional<std::string_view> comb_value(FieldIdKind kind, std::string_view text) {
  switch (kind) {
    case FieldIdKind::UscisAccount:
      if (fieldid_all_digits(text) && text.size() == kFieldidUscisAccountDigits &&
          !fieldid_placeholder(text)) {
        return kFieldidLabeledId;
      }
      return std::nullopt;
    case FieldIdKind::I94:
      // Eleven characters with at least nine digits leaves room for at most two letters.
      if (alnum_id(text, 11, 11, 9)) return kFieldidLabeledId;
      return std::nullopt;
    case FieldIdKind::ANumber: {
      // Only the "A" is stripped here; "A-1234567" is refused, although cell_value accepts that
      // form.
      std::string_view rest = text;
      if (rest.starts_with('A')) rest.remove_prefix(1);
      if (fieldid_all_digits(rest) && rest.size() >= kFieldidANumberMinDigits &&
          rest.size() <= kFieldidANumberMaxDigits && !fieldid_placeholder(rest)) {
        return kFieldidLabeledId;
      }
      return std::nullopt;
    }
    case FieldIdKind::Ssn:
      return fieldid_ssn_comb(text);
    case FieldIdKind::Passport:
      if (core::id_shapes::passport_shaped(text)) return kFieldidLabeledId;
      return std::nullopt;
    case FieldIdKind::Visa:
      // At the shortest length, seven, six required digits allow one letter; at twelve they allow
      // up to six.
      if (alnum_id(text, 7, 12, 6)) return kFieldidLabeledId;
      return std::nullopt;
    case FieldIdKind::Dob:
      return fieldid_dob_comb(text);
    case FieldIdKind::Vin:
      if (vin_shaped(text)) return kFieldidUsVehicleVin;
      return std::nullopt;
    case FieldIdKind::Phone:
      if (fieldid_all_digits(text) && nanp_digits(text)) return kFieldidPhoneNumber;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora::engine::fieldid
