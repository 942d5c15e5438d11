// A time-of-day field on the toolkit's time picker. Only hours, minutes and
// seconds matter: every value read back is that time on 1 January 2008, and
// a user's change sends the toolkit's date-changed event with it.
#pragma once

#include <wx/dateevt.h>
#include <wx/datetime.h>
#include <wx/timectrl.h>

namespace AMX::wx {

class CTimePickerCtrl : public wxTimePickerCtrl {
public:
  CTimePickerCtrl(wxWindow* parent, const wxString& name = "timectrl");

  // A valid value is shown and kept as given; an invalid one changes
  // nothing (the field always holds a time).
  void SetValue(const wxDateTime& value) override;
  wxDateTime GetValue() const override;
  // Bounds as times on 1 January 2008.
  void SetRange(const wxDateTime& min, const wxDateTime& max);
  bool GetRange(wxDateTime* min, wxDateTime* max) const;

  // The fixed day of every time read back.
  static wxDateTime OnFixedDay(const wxDateTime& time);

private:
  void OnTimeChanged(wxDateEvent& event);

  wxDateTime value_;
  wxDateTime min_;
  wxDateTime max_;
};

} // namespace AMX::wx
