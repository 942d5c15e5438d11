/*
 * Draws a list of texts into a buffered paint, starting at row top_, and keeps its own scroll
 * position instead of using a scrolled window. SetRows resets the selection and top_; SetSelection
 * and the wheel move top_ through ScrollTo, which clamps it so that the last page is full. A click
 * is mapped to a row by HitTest, selects that row and sends wxEVT_LISTBOX with the row as its int.
 * A thin thumb at the right edge shows where the shown rows lie when not all of them fit.
 */
#include "controls/StringListBox.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

namespace AMX::wx {

namespace {
constexpr int kPadding = 3;
constexpr int kThumbWidth = 4;
} // namespace

CStringListBox::CStringListBox(wxWindow* parent, const wxString& name)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name) {
  // The paint handler fills the whole area itself, so the toolkit erases nothing first, as
  // wxAutoBufferedPaintDC expects.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Measuring text is slow on GTK: once is enough.
  rowHeight_ = GetCharHeight() + 2 * kPadding;
  Bind(wxEVT_PAINT, &CStringListBox::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CStringListBox::OnLeftDown, this);
  Bind(wxEVT_MOUSEWHEEL, &CStringListBox::OnWheel, this);
}

void CStringListBox::SetRows(std::vector<std::wstring> rows) {
  rows_ = std::move(rows);
  top_ = 0;
  selection_ = rows_.empty() ? wxNOT_FOUND : 0;
  Refresh();
}

int CStringListBox::VisibleRows() const {
  // At least one row, so a window shorter than a row still scrolls; for example, a height of 50
  // with 20-pixel rows gives 2.
  return std::max(1, GetClientSize().y / rowHeight_);
}

void CStringListBox::SetSelection(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size()))
    return;
  selection_ = row;
  // Scrolls only when the row lies outside the shown page, and a row below the page becomes its
  // bottom row: with top 0 and 10 visible rows, row 14 gives top 5.
  if (row < top_)
    ScrollTo(row);
  else if (row >= top_ + VisibleRows())
    ScrollTo(row - VisibleRows() + 1);
  Refresh();
}

void CStringListBox::ScrollTo(int top) {
  // The highest top that still fills the page: 100 rows with 10 visible gives 90, and fewer rows
  // than fit gives 0.
  const int last = std::max(0, static_cast<int>(rows_.size()) - VisibleRows());
  top_ = std::clamp(top, 0, last);
  Refresh();
}

int CStringListBox::HitTest(const wxPoint& point) const {
  // Points below the last row or above the area find nothing; x is not looked at.
  const int row = top_ + point.y / rowHeight_;
  return point.y >= 0 && row < static_cast<int>(rows_.size()) ? row : wxNOT_FOUND;
}

void CStringListBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX)));
  dc.Clear();
  dc.SetFont(GetFont());
  const int count = static_cast<int>(rows_.size());
  // Only rows from top_ that start inside the client height are drawn, so the cost follows the
  // window size, not the number of rows.
  for (int row = top_, y = 0; row < count && y < size.y; ++row, y += rowHeight_) {
    if (row == selection_) {
      dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawRectangle(0, y, size.x, rowHeight_);
      dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
    } else {
      dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
    }
    dc.DrawText(rows_[static_cast<std::size_t>(row)], kPadding, y + kPadding);
  }
  // Where the shown rows lie in the whole list, when not all fit.
  const int visible = VisibleRows();
  if (count > visible) {
    // The thumb is never shorter than a row. Example: a height of 200 with 10 of 100 rows visible
    // gives a 20-pixel thumb, and top_ 45 puts it at 180*45/90 = 90.
    const int thumb = std::max(rowHeight_, size.y * visible / count);
    const int at = (size.y - thumb) * top_ / std::max(1, count - visible);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(size.x - kThumbWidth, at, kThumbWidth, thumb);
  }
}

void CStringListBox::OnLeftDown(wxMouseEvent& event) {
  const int row = HitTest(event.GetPosition());
  if (row == wxNOT_FOUND)
    return;
  SetSelection(row);
  wxCommandEvent selected(wxEVT_LISTBOX, GetId());
  selected.SetEventObject(this);
  selected.SetInt(row);
  ProcessWindowEvent(selected);
}

void CStringListBox::OnWheel(wxMouseEvent& event) {
  // A positive rotation (wheel up) moves towards the first row: one notch of 120 with delta 120
  // and 3 lines per action moves top_ up three rows. A rotation smaller than the delta moves
  // nothing, by integer division.
  ScrollTo(top_ - event.GetWheelRotation() / std::max(1, event.GetWheelDelta()) *
                      event.GetLinesPerAction());
}

} // namespace AMX::wx
