/*
 * Runs the label recognizers one after another over the same text and gathers what they find in a
 * single list. Each step is a closure over that local list, so results pile up in the order in
 * which the steps are written. The masked-SSN step also receives a record of spans that the
 * masked-last-four step right after it is given, which is why those two must keep their order. The
 * first error from a step ends the run and is returned in place of the list.
 */
#include "core/labeled/labeled.h"

#include <functional>

#include "core/labeled/account_postal_labels.h"
#include "core/labeled/account_sweep.h"
#include "core/labeled/address_sweep.h"
#include "core/labeled/holder_name_lines.h"
#include "core/labeled/identity.h"
#include "core/labeled/identity_labels.h"
#include "core/labeled/reference_labels.h"

namespace velmora::core::labeled {

std::expected<std::vector<Detection>, types::PatternError> find_labeled_values(
    std::string_view text) {
  std::vector<Detection> out;
  // Lives for one call, as the list does, so spans from one text never reach the next. If
  // append_masked_last_four ran before append_masked_ssns, it would be handed an empty record and
  // could report again what the masked-SSN step covers.
  MaskedSpans masked;
  // The order is part of the pass's contract: callers and tests read the list in step order, and
  // each step only appends.
  const std::function<std::expected<void, types::PatternError>()> steps[] = {
      [&] { return account::sweep_account_labels(text, out); },
      [&] { return append_policy_member_numbers(text, out); },
      [&] { return append_loan_account_numbers(text, out); },
      [&] { return append_medicare_beneficiary_ids(text, out); },
      [&] { return account_postal_labels::append_company_split_numbers(text, out); },
      [&] { return account_postal_labels::append_wrapped_emails(text, out); },
      [&] { return account_postal_labels::append_labeled_zip_codes(text, out); },
      [&] { return account_postal_labels::append_po_boxes(text, out); },
      [&] { return account_postal_labels::append_rural_routes(text, out); },
      [&] { return account_postal_labels::append_state_zip_codes(text, out); },
      [&] { return account_postal_labels::append_state_zip_lines(text, out); },
      [&] { return account_postal_labels::append_routing_numbers(text, out); },
      [&] { return append_ein_labels(text, out); },
      [&] { return append_ssn_labels(text, out); },
      [&] { return append_ssn_last_four_labels(text, out); },
      [&] { return append_itin_labels(text, out); },
      [&] { return append_suffixed_ssns(text, out); },
      [&] { return append_masked_ssns(text, out, masked); },
      [&] { return append_masked_last_four(text, masked, out); },
      [&] { return append_driver_license_labels(text, out); },
      [&] { return address::sweep_address_lines(text, out); },
      [&] { return append_legal_reference_numbers(text, out); },
      [&] { return append_customer_numbers(text, out); },
      [&] { return append_birth_dates(text, out); },
      [&] { return append_patient_ids(text, out); },
      [&] { return append_employee_ids(text, out); },
      [&] { return append_account_invoice_numbers(text, out); },
      [&] { return append_loan_numbers(text, out); },
      [&] { return append_access_numbers(text, out); },
      [&] { return append_meter_numbers(text, out); },
      [&] { return append_accession_numbers(text, out); },
      [&] { return holder_name_lines::append_holder_name_lines(text, out); },
      [&] { return identity::sweep_rule_ids(text, out); },
  };
  // The closures hold references to the locals above and are run only here, while those locals are
  // alive.
  for (const auto& step : steps) {
    // Returning here drops the detections gathered so far together with the local list.
    if (auto done = step(); !done) return std::unexpected(done.error());
  }
  return out;
}

}  // namespace velmora::core::labeled
