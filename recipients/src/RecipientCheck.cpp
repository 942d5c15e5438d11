#include "recipients/RecipientCheck.h"

#include "mlog/Log.h"
#include "rules/MobileNumber.h"

// No scope of its own: it runs inside the send pipeline's
// CMainWindow::CheckListOfRecipients, and entering that name a second time
// would leave it twice, taking the caller's scope along.
RecipientCheck CheckRecipients(const CContactsList& recipients, bool ccToEmail) {
  RecipientCheck check;
  check.total = recipients.data_.size();
  for (const CContact& entry : recipients.data_) {
    const bool mobileOk = AMX_Sendora::IsLookLikeMobileNumber(entry.mobileNumber_);
    if (!mobileOk) {
      LOG_DEBUG(L"Invalid mobile: " << LV(entry));
      check.rows.push_back({entry.GetShortName(), InvalidRecipientRow::NoMobile});
      ++check.noMobile;
    }
    if (ccToEmail && entry.email_.empty()) {
      LOG_DEBUG(L"Invalid email: " << LV(entry));
      check.rows.push_back({entry.GetShortName(), InvalidRecipientRow::NoEmail});
      ++check.noEmail;
    } else if (mobileOk) {
      ++check.valid;
    }
  }
  return check;
}
