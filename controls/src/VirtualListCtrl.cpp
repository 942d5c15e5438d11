#include "controls/VirtualListCtrl.h"

namespace AMX::wx {

CVirtualListCtrl::CVirtualListCtrl(wxWindow* parent, long style)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator,
                 "listCtrl") {
  itemText = [](long, long) { return wxString(); };
  itemImage = [](long) { return -1; };
  itemColumnImage = [this](long row, long) { return itemImage(row); };
  itemAttr = [this](long row) { return DefaultItemAttr(row); };
}

CVirtualListCtrl::~CVirtualListCtrl() = default;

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
