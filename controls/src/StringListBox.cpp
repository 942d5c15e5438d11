#include "controls/StringListBox.h"

#include <wx/dc.h>
#include <wx/settings.h>

namespace AMX::wx {

namespace {
constexpr int kPadding = 3;
}

CStringListBox::CStringListBox(wxWindow* parent, const wxString& name)
    : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS,
                 name) {}

void CStringListBox::SetRows(std::vector<std::wstring> rows) {
  rows_ = std::move(rows);
  SetItemCount(rows_.size());
  SetSelection(rows_.empty() ? wxNOT_FOUND : 0);
  Refresh();
}

int CStringListBox::RowHeight() const {
  return GetCharHeight() + 2 * kPadding;
}

void CStringListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  if (n >= rows_.size())
    return;
  dc.SetFont(GetFont());
  dc.SetTextForeground(IsSelected(n) ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                     : GetForegroundColour());
  dc.DrawText(rows_[n], rect.x + kPadding, rect.y + kPadding);
}

wxCoord CStringListBox::OnMeasureItem(size_t) const {
  return RowHeight();
}

} // namespace AMX::wx
