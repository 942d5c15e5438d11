/*
 * Keeps the time in value_ beside the toolkit's picker. SetValue stores valid values, GetValue
 * returns value_, and a user's change becomes a date-changed event only when the shown time
 * differs from value_. Bounds are stored on the fixed day and handed back by GetRange.
 */
#include "controls/TimePickerCtrl.h"

namespace AMX::wx {

CTimePickerCtrl::CTimePickerCtrl(wxWindow* parent, const wxString& name)
    : wxTimePickerCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                       wxTP_DEFAULT, wxDefaultValidator, name) {
  // Starts at midnight, since Today carries no time of day.
  SetValue(wxDateTime::Today());
  Bind(wxEVT_TIME_CHANGED, &CTimePickerCtrl::OnTimeChanged, this);
}

wxDateTime CTimePickerCtrl::OnFixedDay(const wxDateTime& time) {
  if (!time.IsValid())
    return wxDateTime();
  return wxDateTime(1, wxDateTime::Jan, 2008, time.GetHour(), time.GetMinute(), time.GetSecond());
}

void CTimePickerCtrl::SetValue(const wxDateTime& value) {
  if (!value.IsValid())
    return;
  value_ = value;
  wxTimePickerCtrl::SetValue(value);
}

wxDateTime CTimePickerCtrl::GetValue() const {
  return value_;
}

void CTimePickerCtrl::SetRange(const wxDateTime& min, const wxDateTime& max) {
  min_ = OnFixedDay(min);
  max_ = OnFixedDay(max);
}

bool CTimePickerCtrl::GetRange(wxDateTime* min, wxDateTime* max) const {
  if (min)
    *min = min_;
  if (max)
    *max = max_;
  return min_.IsValid() || max_.IsValid();
}

void CTimePickerCtrl::OnTimeChanged(wxDateEvent& event) {
  const wxDateTime shown = OnFixedDay(wxTimePickerCtrl::GetValue());
  // The two are compared on the fixed day, so an unchanged time only passes the toolkit's event
  // on.
  if (shown.IsValid() && value_.IsValid() && shown.IsEqualTo(OnFixedDay(value_))) {
    event.Skip();
    return;
  }
  value_ = shown;
  wxDateEvent changed(this, value_, wxEVT_DATE_CHANGED);
  if (!ProcessWindowEvent(changed))
    event.Skip();
}

} // namespace AMX::wx
