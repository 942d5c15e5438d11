// A single-selection list of texts that draws only the rows it shows. It
// scrolls by itself (wheel, and SetSelection keeps the selected row in
// view) instead of through the toolkit's scrolled windows, whose scrollbar
// updates cost several milliseconds on every refill: filling it with
// thousands of rows costs nothing, and its row height is known, so a popup
// can be sized to an exact number of rows. A click on a row selects it
// and sends wxEVT_LISTBOX.
#pragma once

#include <wx/window.h>

#include <string>
#include <vector>

namespace AMX::wx {

class CStringListBox : public wxWindow {
public:
  CStringListBox(wxWindow* parent, const wxString& name = "listBox");

  // Replaces the rows and selects the first one (none when empty).
  void SetRows(std::vector<std::wstring> rows);
  const std::vector<std::wstring>& Rows() const { return rows_; }
  int RowHeight() const { return rowHeight_; }
  // wxNOT_FOUND when no row is selected.
  int GetSelection() const { return selection_; }
  // Selects row (out of range: nothing changes) and scrolls it into view;
  // sends no event.
  void SetSelection(int row);
  int GetTopRow() const { return top_; }
  int VisibleRows() const;
  // The row under a point of the client area, or wxNOT_FOUND.
  int HitTest(const wxPoint& point) const;

private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnWheel(wxMouseEvent& event);
  void ScrollTo(int top);

  std::vector<std::wstring> rows_;
  int rowHeight_ = 0;
  int selection_ = wxNOT_FOUND;
  int top_ = 0;
};

} // namespace AMX::wx
