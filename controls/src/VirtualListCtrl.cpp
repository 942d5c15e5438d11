#include "controls/VirtualListCtrl.h"

#include <algorithm>

namespace AMX::wx {

CVirtualListCtrl::CVirtualListCtrl(wxWindow* parent, long style)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator,
                 "listCtrl") {
  itemText = [](long, long) { return wxString(); };
  itemImage = [](long) { return -1; };
  itemColumnImage = [this](long row, long) { return itemImage(row); };
  itemAttr = [this](long row) { return DefaultItemAttr(row); };
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) { OnEnter(event); });
}

// The generic list activates on Enter only a selected row, and in a dialog
// an unused Enter presses the default button: a user on the focused row
// would end the dialog instead of taking the row.
void CVirtualListCtrl::OnEnter(wxKeyEvent& event) {
  const bool enter = event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER;
  const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (!enter || event.HasAnyModifiers() || row < 0) {
    event.Skip();
    return;
  }
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, GetId());
  activated.SetEventObject(this);
  activated.m_itemIndex = row;
  activated.m_item.m_itemId = row;
  GetEventHandler()->ProcessEvent(activated);
}

CVirtualListCtrl::~CVirtualListCtrl() = default;

namespace {

// Room a cell takes besides its text: the toolkit's margins and, with an
// image, the 16-pixel image and the gap after it.
const int kCellPadding = 16;
const int kImageWidth = 16 + 4;

} // namespace

void FitColumnToContent(wxListCtrl& list, int column) {
  wxListItem header;
  header.SetMask(wxLIST_MASK_TEXT);
  list.GetColumn(column, header);
  int width = list.GetTextExtent(header.GetText()).x + 2 * kCellPadding;
  for (long row = 0; row < list.GetItemCount(); ++row)
    width = std::max(width, list.GetTextExtent(list.GetItemText(row, column)).x + kCellPadding);
  if (width > list.GetColumnWidth(column))
    list.SetColumnWidth(column, width);
}

int CVirtualListCtrl::ColumnWidthFor(const wxString& text, const wxString& header,
                                     bool withImage) const {
  const int cell = GetTextExtent(text).x + kCellPadding + (withImage ? kImageWidth : 0);
  return std::max(cell, GetTextExtent(header).x + 2 * kCellPadding);
}

void CVirtualListCtrl::StretchLastColumn() {
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    FitLastColumn();
  });
  Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
    e.Skip();
    CallAfter([this] { FitLastColumn(); }); // the dragged width is set after the event
  });
  FitLastColumn();
}

void CVirtualListCtrl::FitLastColumn() {
  const int last = GetColumnCount() - 1;
  if (last < 0)
    return;
  int others = 0;
  for (int column = 0; column < last; ++column)
    others += GetColumnWidth(column);
  wxListItem header;
  header.SetMask(wxLIST_MASK_TEXT);
  GetColumn(last, header);
  const int least = ColumnWidthFor(wxString(), header.GetText());
  const int width = std::max(least, GetClientSize().x - others);
  if (width != GetColumnWidth(last))
    SetColumnWidth(last, width);
}

// An emptied function throws std::bad_function_call, as a call to an empty
// function object does.
wxString CVirtualListCtrl::OnGetItemText(long row, long column) const {
  return itemText(row, column);
}
int CVirtualListCtrl::OnGetItemImage(long row) const {
  return itemImage(row);
}
int CVirtualListCtrl::OnGetItemColumnImage(long row, long column) const {
  return itemColumnImage(row, column);
}
wxItemAttr* CVirtualListCtrl::OnGetItemAttr(long row) const {
  return itemAttr(row);
}
wxItemAttr* CVirtualListCtrl::DefaultItemAttr(long) const {
  return nullptr;
}

} // namespace AMX::wx
