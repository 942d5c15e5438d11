// A list control whose cells come from functions given from outside
// instead of from a subclass. In virtual report mode the control asks for
// the visible cells only, so a list of 100,000 rows costs nothing until it
// is drawn.
#pragma once

#include <wx/listctrl.h>

#include <functional>

namespace AMX::wx {

// Widens a column of a report list (never narrows it) so that its header
// and every cell it holds now show in full.
void FitColumnToContent(wxListCtrl& list, int column);

class CVirtualListCtrl : public wxListCtrl {
public:
  using ItemTextFn = std::function<wxString(long row, long column)>;
  using ItemImageFn = std::function<int(long row)>;
  using ItemColumnImageFn = std::function<int(long row, long column)>;
  using ItemAttrFn = std::function<wxItemAttr*(long row)>;

  CVirtualListCtrl(wxWindow* parent, long style);
  ~CVirtualListCtrl() override;

  // From now on the last column takes the width the others leave (never
  // less than its header needs), so the columns fill the list whatever its
  // size; widths the user gives the other columns stay.
  void StretchLastColumn();
  // A width in which text and its header fit: for the header, or a cell
  // with an image when withImage.
  int ColumnWidthFor(const wxString& text, const wxString& header, bool withImage = false) const;

  void SetItemTextCallback(ItemTextFn fn) { itemText = std::move(fn); }
  void SetItemColumnImageCallback(ItemColumnImageFn fn) { itemColumnImage = std::move(fn); }

  ItemTextFn itemText;
  ItemImageFn itemImage;
  ItemColumnImageFn itemColumnImage;
  ItemAttrFn itemAttr;

protected:
  wxString OnGetItemText(long row, long column) const override;
  int OnGetItemImage(long row) const override;
  int OnGetItemColumnImage(long row, long column) const override;
  wxItemAttr* OnGetItemAttr(long row) const override;
  virtual wxItemAttr* DefaultItemAttr(long row) const;

private:
  void FitLastColumn();
  void OnEnter(wxKeyEvent& event);
};

} // namespace AMX::wx
