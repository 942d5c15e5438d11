/*
 * Builds the control layouts of four recipient windows: a borderless popup holding one string
 * list, a dialog for moving recipients between an available list and a selected list, a dialog
 * that reports invalid recipients before sending, and a dialog for a contact's name, mobile number
 * and email address. Every caption passes through the given text lookup before it is shown. Each
 * constructor lays its controls out with sizers, sizes the window from the requested size, and
 * binds control events to the class's handler methods.
 */
#include "ui/RecipientLayouts.h"

#include "controls/Accessible.h"
#include "controls/StringListBox.h"
#include "controls/VirtualListCtrl.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// Gap in pixels around each control. Also sets the label wrap width in the invalid recipients
// dialog.
constexpr int kBorder = 5;

// Builds the OK and Cancel pair with the standard ids, so wxDialog ends a modal run with wxID_OK
// or wxID_CANCEL without an extra handler. The first button is the default and takes Enter. Its
// label is looked up, so the invalid recipients dialog shows "Send" in its place.
wxSizer* OkCancel(wxWindow* parent, const Text::Lookup& text, const wchar_t* okLabel) {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(parent, wxID_OK, text(okLabel));
  ok->SetDefault();
  buttons->Add(ok, 0, wxALL, kBorder);
  buttons->Add(new wxButton(parent, wxID_CANCEL, text(L"Cancel")), 0, wxALL, kBorder);
  return buttons;
}

} // namespace

SearchDlg_::SearchDlg_(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxPopupWindow(parent, wxBORDER_SIMPLE) {
  // The size is only a starting value; the list fills the whole popup because it is added with
  // proportion 1 and wxEXPAND.
  SetSize(size);
  auto* top = new wxBoxSizer(wxVERTICAL);
  listBox_ = new AMX::wx::CStringListBox(this);
  AMX::wx::SetAccessibleName(listBox_, title);
  top->Add(listBox_, 1, wxEXPAND);
  SetSizer(top);
  // A list selection reaches the popup only through OnSelected.
  listBox_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) { OnSelected(e); });
}

RecipientsSelectDlg_::RecipientsSelectDlg_(wxWindow* parent, const Text::Lookup& text,
                                           const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog") {
  // Virtual report lists with single selection; the list controls fetch their rows on demand
  // rather than holding them.
  const long listStyle = wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL;
  auto* top = new wxBoxSizer(wxVERTICAL);
  // A 3x3 grid filled row by row: labels, then the search field under the available column, then
  // the two lists with the buttons between them. Only columns 0 and 2 and row 2 grow, so the lists
  // share the extra space equally and the button column keeps its width.
  auto* lists = new wxFlexGridSizer(3, 3, 0, 0);
  lists->AddGrowableCol(0, 1);
  lists->AddGrowableCol(2, 1);
  lists->AddGrowableRow(2, 1);

  auto* availableLabel = new wxStaticText(this, wxID_ANY, text(L"Available recipients:"));
  lists->Add(availableLabel, 0, wxALL, kBorder);
  // Empty cells keep each later control in its column, since the grid places items strictly in
  // order.
  lists->AddSpacer(0);
  auto* selectedLabel = new wxStaticText(this, wxID_ANY, text(L"Selected recipients:"));
  lists->Add(selectedLabel, 0, wxALL, kBorder);

  searchText_ = new wxSearchCtrl(this, wxID_ANY);
  searchText_->SetDescriptiveText(text(L"IDS_RSD_Search"));
  searchText_->ShowCancelButton(true);
  AMX::wx::SetAccessibleName(searchText_, AMX::wx::AccessibleNameOf(text(L"IDS_RSD_Search")));
  lists->Add(searchText_, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
  lists->AddSpacer(0);
  lists->AddSpacer(0);

  availableList_ = new AMX::wx::CVirtualListCtrl(this, listStyle);
  lists->Add(availableList_, 1, wxEXPAND | wxALL, kBorder);

  auto* buttons = new wxBoxSizer(wxVERTICAL);
  // Stretch spacers above and below the buttons centre them vertically beside the lists.
  buttons->AddStretchSpacer();
  addButton_ = new wxButton(this, wxID_ANY, text(L"Add ->"));
  addAllButton_ = new wxButton(this, wxID_ANY, text(L"Add all ->"));
  removeButton_ = new wxButton(this, wxID_ANY, text(L"<- Remove"));
  removeAllButton_ = new wxButton(this, wxID_ANY, text(L"<- Remove all"));
  for (wxButton* b : {addButton_, addAllButton_, removeButton_, removeAllButton_})
    buttons->Add(b, 0, wxEXPAND | wxALL, kBorder);
  buttons->AddStretchSpacer();
  lists->Add(buttons, 0, wxEXPAND);

  selectedList_ = new AMX::wx::CVirtualListCtrl(this, listStyle);
  lists->Add(selectedList_, 1, wxEXPAND | wxALL, kBorder);
  top->Add(lists, 1, wxEXPAND);
  AMX::wx::LabelControls(availableLabel, {availableList_});
  AMX::wx::LabelControls(selectedLabel, {selectedList_});

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(new wxStaticText(this, wxID_ANY, text(L"IDS_RDS_Warning")), 1,
              wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  bottom->Add(OkCancel(this, text, L"OK"), 0);
  top->Add(bottom, 0, wxEXPAND);
  SetSizer(top);
  // The starting size is also the minimum, so the user can enlarge the dialog but never shrink it
  // below that size.
  SetMinSize(size);
  SetSize(size);

  addButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnAdd(e); });
  availableList_->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                       [this](wxListEvent& e) { OnAvailableActivated(e); });
  // The update-UI handlers run at idle time and decide whether each button is enabled.
  addButton_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateAdd(e); });
  addAllButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnAddAll(e); });
  addAllButton_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateAddAll(e); });
  selectedList_->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                      [this](wxListEvent& e) { OnSelectedActivated(e); });
  removeButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnRemove(e); });
  removeButton_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateRemove(e); });
  removeAllButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnRemoveAll(e); });
  removeAllButton_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateRemoveAll(e); });
  searchText_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { OnSearch(e); });
}

InvalidRecipientsDlg_::InvalidRecipientsDlg_(wxWindow* parent, const Text::Lookup& text,
                                             const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  for (const wchar_t* line : {L"IDS_IRD_Line1", L"IDS_IRD_Line2"}) {
    auto* label = new wxStaticText(this, wxID_ANY, text(line));
    // Each line wraps to the width minus four borders; a 500-pixel-wide dialog wraps at 480.
    label->Wrap(size.x - 4 * kBorder);
    top->Add(label, 0, wxEXPAND | wxALL, kBorder);
  }
  auto* messageLabel = new wxStaticText(this, wxID_ANY, text(L"Message:"));
  top->Add(messageLabel, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
  messageText_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 48),
                                wxTE_MULTILINE | wxTE_READONLY);
  AMX::wx::LabelControls(messageLabel, {messageText_});
  top->Add(messageText_, 0, wxEXPAND | wxALL, kBorder);

  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, text(L"Recipients:"));
  // Two columns with no vertical gap and 20 pixels between label and value. Column 1 grows, so the
  // values reach the box's right edge.
  auto* grid = new wxFlexGridSizer(2, 0, 20);
  grid->AddGrowableCol(1, 1);
  auto addCount = [&](const wchar_t* label) {
    grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, text(label)));
    // Values start at "0" and are right-aligned. wxST_NO_AUTORESIZE keeps the label's width fixed
    // when a longer count is set.
    auto* value = new wxStaticText(box->GetStaticBox(), wxID_ANY, "0", wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    grid->Add(value, 0, wxEXPAND);
    return value;
  };
  totalValue_ = addCount(L"Total:");
  validValue_ = addCount(L"Valid:");
  invalidMobileValue_ = addCount(L"Invalid mobile:");
  invalidEmailValue_ = addCount(L"Invalid email:");
  box->Add(grid, 0, wxEXPAND | wxALL, kBorder);
  top->Add(box, 0, wxEXPAND | wxALL, kBorder);

  smsCountText_ = new wxStaticText(this, wxID_ANY, text(L"0 SMS will be sent"));
  top->Add(smsCountText_, 0, wxEXPAND | wxALL, kBorder);
  auto* invalidLabel = new wxStaticText(this, wxID_ANY, text(L"Invalid recipients:"));
  top->Add(invalidLabel, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
  invalidList_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_VRULES | wxLC_NO_SORT_HEADER, wxDefaultValidator,
                                "listCtrl");
  // Keeps at least 110 pixels of list visible; with proportion 1 the list also takes any extra
  // height the dialog gets.
  invalidList_->SetMinSize(wxSize(-1, 110));
  AMX::wx::LabelControls(invalidLabel, {invalidList_});
  top->Add(invalidList_, 1, wxEXPAND | wxALL, kBorder);
  top->Add(OkCancel(this, text, L"Send"), 0, wxALIGN_RIGHT);
  SetSizer(top);
  // Long translations make the texts above the list taller: grow with them.
  const wxSize fitting(std::max(size.x, GetBestSize().x), std::max(size.y, GetBestSize().y));
  // With a requested 450x500 and a best size of 520x480, this yields 520x500, which is also the
  // minimum.
  SetMinSize(fitting);
  SetSize(fitting);
}

ContactDlg_::ContactDlg_(wxWindow* parent, const Text::Lookup& text, const wxString& title,
                         const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog") {
  auto* top = new wxBoxSizer(wxVERTICAL);
  // Caption and field pairs; only the field column grows, so the fields widen with the dialog.
  auto* grid = new wxFlexGridSizer(2, 0, 0);
  grid->AddGrowableCol(1, 1);
  auto addField = [&](const wchar_t* label) {
    auto* caption = new wxStaticText(this, wxID_ANY, text(label));
    grid->Add(caption, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    auto* field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "text");
    AMX::wx::LabelControls(caption, {field});
    grid->Add(field, 1, wxEXPAND | wxALL, kBorder);
    return field;
  };
  nameText_ = addField(L"Name:");
  mobileText_ = addField(L"Mobile number:");
  emailText_ = addField(L"Email address:");
  top->Add(grid, 1, wxEXPAND | wxALL, kBorder);
  top->Add(OkCancel(this, text, L"OK"), 0, wxALIGN_RIGHT);
  SetSizer(top);
  // The fixed minimum holds even when a smaller size is requested.
  SetMinSize(wxSize(400, 150));
  SetSize(size);
  // Fit sets the size to the best size. The next line then takes each dimension's maximum with the
  // request: requested 450x200 and fitted 380x160 give 450x200.
  Fit();
  SetSize(wxSize(std::max(size.x, GetSize().x), std::max(size.y, GetSize().y)));
}
