#include "ui/Layouts.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

namespace {

struct PageSpec {
  const wchar_t* label;
  const wchar_t* image;
};

const PageSpec kPages[OptionsDlg_::PageCount] = {
    {L"About", L"Information"},
    {L"Account", L"AppForm"},
    {L"Sending", L"World"},
    {L"Personal", L"User"},
    {L"Messages", L"Report"},
    {L"Contacts", L"VCard"},
    {L"Troubleshooting", L"BugError"},
};

struct ToolSpec {
  int id; // wxID_SEPARATOR for a separator
  const wchar_t* tooltip;
  const wchar_t* bitmap;
  wxItemKind kind;
};

const ToolSpec kMessageTools[] = {
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_NewSMS, L"OD_TT_NewSMS", L"EmailAdd", wxITEM_NORMAL},
    {OptionsDlg_::ID_NewReminder, L"OD_TT_NewReminder", L"BellAdd", wxITEM_NORMAL},
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_EditMsg, L"OD_TT_EditMsg", L"EmailEdit", wxITEM_NORMAL},
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_PrintMsg, L"OD_TT_PrintMsg", L"Printer", wxITEM_NORMAL},
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_DeleteMsg, L"OD_TT_DeleteMsg", L"Delete", wxITEM_NORMAL},
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_FilterShowAll, L"OD_TT_FilterShowAll", L"Folder", wxITEM_RADIO},
    {OptionsDlg_::ID_FilterShowSent, L"OD_TT_FilterShowSent", L"FolderGo", wxITEM_RADIO},
    {OptionsDlg_::ID_FilterShowReminders, L"OD_TT_FilterShowReminders", L"FolderBell",
     wxITEM_RADIO},
    {OptionsDlg_::ID_FilterShowDraft, L"OD_TT_FilterShowDraft", L"FolderPage", wxITEM_RADIO},
};

const ToolSpec kContactTools[] = {
    {wxID_SEPARATOR, nullptr, nullptr, wxITEM_SEPARATOR},
    {OptionsDlg_::ID_NewContact, L"OD_TT_NewContact", L"VCardAdd", wxITEM_NORMAL},
    {OptionsDlg_::ID_EditContact, L"OD_TT_EditContact", L"VCardEdit", wxITEM_NORMAL},
    {OptionsDlg_::ID_DeleteContact, L"OD_TT_DeleteContact", L"VCardDelete", wxITEM_NORMAL},
};

struct ColumnSpec {
  const wchar_t* header;
  int width;
};

const ColumnSpec kMessageColumns[] = {
    {L"IDS_OD_ML_DateTime", 132}, {L"IDS_OD_ML_Recipient", 150}, {L"IDS_OD_ML_Text", 250}};
const ColumnSpec kContactColumns[] = {
    {L"IDS_OD_CL_Name", 230}, {L"IDS_OD_CL_Mobile", 100}, {L"IDS_OD_CL_Email", 200}};

// A missing picture must not leave a hole that shifts the image indices.
wxBitmap Picture(const BitmapLookup& bitmap, const wchar_t* key) {
  wxBitmap bmp = bitmap(key);
  return bmp.IsOk() ? bmp : wxBitmap(16, 16);
}

template <std::size_t N>
wxToolBar* MakeToolBar(wxWindow* parent, const ToolSpec (&tools)[N], const TextLookup& text,
                       const BitmapLookup& bitmap) {
  auto* bar = new wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_HORIZONTAL | wxTB_FLAT);
  bar->SetToolBitmapSize(wxSize(16, 16));
  for (const ToolSpec& tool : tools) {
    if (tool.kind == wxITEM_SEPARATOR)
      bar->AddSeparator();
    else
      bar->AddTool(tool.id, wxString(), Picture(bitmap, tool.bitmap), text(tool.tooltip),
                   tool.kind);
  }
  bar->Realize();
  return bar;
}

template <std::size_t N>
void AddColumns(wxListCtrl* list, const ColumnSpec (&columns)[N], const TextLookup& text) {
  for (std::size_t i = 0; i < N; ++i)
    list->InsertColumn(static_cast<long>(i), text(columns[i].header), wxLIST_FORMAT_LEFT,
                       columns[i].width);
}

} // namespace

OptionsDlg_::OptionsDlg_(wxWindow* parent, const TextLookup& text, const BitmapLookup& bitmap)
    : wxDialog(parent, wxID_ANY, text(L"IDS_OD_Title0"), wxDefaultPosition, wxSize(600, 480),
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);
  for (const PageSpec& spec : kPages) {
    wxBitmap bmp = bitmap(spec.image);
    images_.Add(bmp.IsOk() ? bmp : wxBitmap(16, 16));
  }
  notebook_->SetImageList(&images_);
  for (int i = 0; i < PageCount; ++i) {
    pages_[i] = new wxPanel(notebook_, wxID_ANY);
    pages_[i]->SetSizer(new wxBoxSizer(wxVERTICAL));
    notebook_->AddPage(pages_[i], text(kPages[i].label), i == PageMessages, i);
  }
  BuildMessagesPage(text, bitmap);
  BuildContactsPage(text, bitmap);
  BuildAccountPage(text);
  top->Add(notebook_, 1, wxEXPAND | wxALL, 5);
  okButton_ = new wxButton(this, wxID_OK, text(L"OK"));
  top->Add(okButton_, 0, wxALIGN_RIGHT | wxALL, 5);
  SetSizer(top);
  SetSize(wxSize(600, 480));

  okButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnOK(e); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) { OnPageChanged(e); });
}

void OptionsDlg_::BuildMessagesPage(const TextLookup& text, const BitmapLookup& bitmap) {
  wxPanel* page = pages_[PageMessages];
  messageToolBar_ = MakeToolBar(page, kMessageTools, text, bitmap);
  messageList_ = new AMX::wx::CVirtualListCtrl(page, wxLC_REPORT | wxLC_VIRTUAL | wxLC_VRULES);
  for (const wchar_t* key : {L"Email", L"Bell", L"PageSave"})
    messageImages_.Add(Picture(bitmap, key));
  messageList_->SetImageList(&messageImages_, wxIMAGE_LIST_SMALL);
  AddColumns(messageList_, kMessageColumns, text);
  page->GetSizer()->Add(messageToolBar_, 0, wxEXPAND);
  page->GetSizer()->Add(messageList_, 1, wxEXPAND | wxALL, 2);

  auto tool = [this](int id, std::function<void()> action) {
    messageToolBar_->Bind(
        wxEVT_TOOL, [action](wxCommandEvent&) { action(); }, id);
  };
  tool(ID_NewSMS, [this] { OnNewSMS(); });
  tool(ID_NewReminder, [this] { OnNewReminder(); });
  tool(ID_EditMsg, [this] { OnEditMessages(); });
  tool(ID_PrintMsg, [this] { OnPrintMessage(); });
  tool(ID_DeleteMsg, [this] { OnDeleteMessages(); });
  tool(ID_FilterShowAll, [this] { OnFilter(3); });
  tool(ID_FilterShowSent, [this] { OnFilter(0); });
  tool(ID_FilterShowReminders, [this] { OnFilter(1); });
  tool(ID_FilterShowDraft, [this] { OnFilter(2); });
  messageToolBar_->Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateMessageTool(e); }, ID_EditMsg,
      ID_DeleteMsg);
  messageList_->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                     [this](wxListEvent& e) { OnMessageActivated(e.GetIndex()); });
}

void OptionsDlg_::BuildContactsPage(const TextLookup& text, const BitmapLookup& bitmap) {
  wxPanel* page = pages_[PageContacts];
  contactToolBar_ = MakeToolBar(page, kContactTools, text, bitmap);
  contactList_ = new AMX::wx::CVirtualListCtrl(page, wxLC_REPORT | wxLC_VRULES);
  AddColumns(contactList_, kContactColumns, text);
  contactsHint_ = new wxStaticText(page, wxID_ANY, text(L"OD_HintContacts"));
  page->GetSizer()->Add(contactToolBar_, 0, wxEXPAND);
  page->GetSizer()->Add(contactList_, 1, wxEXPAND | wxALL, 2);
  page->GetSizer()->Add(contactsHint_, 0, wxEXPAND | wxALL, 5);

  contactToolBar_->Bind(
      wxEVT_TOOL, [this](wxCommandEvent&) { OnNewContact(); }, ID_NewContact);
  contactToolBar_->Bind(
      wxEVT_TOOL, [this](wxCommandEvent&) { OnEditContact(); }, ID_EditContact);
  contactToolBar_->Bind(
      wxEVT_TOOL, [this](wxCommandEvent&) { OnDeleteContacts(); }, ID_DeleteContact);
  contactToolBar_->Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateContactTool(e); }, ID_EditContact,
      ID_DeleteContact);
  contactList_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEditContact(); });
}
