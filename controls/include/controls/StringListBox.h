// A single-selection list box over a list of texts that draws only the
// rows it shows. Filling it with thousands of rows costs nothing, and its
// row height is known, so a popup can be sized to an exact number of rows.
#pragma once

#include <wx/vlbox.h>

#include <string>
#include <vector>

namespace AMX::wx {

class CStringListBox : public wxVListBox {
public:
  CStringListBox(wxWindow* parent, const wxString& name = "listBox");

  void SetRows(std::vector<std::wstring> rows);
  const std::vector<std::wstring>& Rows() const { return rows_; }
  int RowHeight() const;

protected:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  wxCoord OnMeasureItem(size_t n) const override;

private:
  std::vector<std::wstring> rows_;
};

} // namespace AMX::wx
