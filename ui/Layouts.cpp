/*
 * Builds the options dialog's pages, toolbars and lists from small tables and helper functions,
 * and provides a modal helper that reports which dialog is showing. The constructor makes one
 * empty panel per page, lets each Build*Page method fill its panel and keep the widget pointers in
 * members, then widens the notebook so every tab fits and binds events to the dialog's handlers.
 * Strings and pictures come through the Text::Lookup and BitmapLookup the caller passes. A missing
 * picture is replaced by a blank one, so image indices stay in step with the tables.
 */
#include "ui/Layouts.h"

#include "controls/Accessible.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>

namespace {

struct PageSpec {
  const wchar_t* label;
  const wchar_t* image;
};

// Indexed by the page enum: the constructor uses each entry's position both as the page's place in
// the notebook and as its image index.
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

// Consecutive wxITEM_RADIO tools form one radio group on a wxToolBar, so the four filter tools
// switch one another off.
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
    {OptionsDlg_::ID_RefreshStates, L"OD_TT_RefreshStates", L"ArrowRefresh", wxITEM_NORMAL},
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
  int width;              // at least
  const wchar_t* content; // the widest cell the column is to show in full
  bool image;
};

// The last column of each list takes the rest of the list's width.
const ColumnSpec kMessageColumns[] = {{L"IDS_OD_ML_DateTime", 132, L" 0000-00-00 00:00:00", true},
                                      {L"IDS_OD_ML_Recipient", 150, L"", false},
                                      {L"IDS_OD_ML_Text", 250, L"", false},
                                      {L"IDS_OD_ML_Status", 150, L"", false}};
// Content strings are only measured for width. An empty content leaves the header and the minimum
// width to decide.
const ColumnSpec kContactColumns[] = {{L"IDS_OD_CL_Name", 230, L"", false},
                                      {L"IDS_OD_CL_Mobile", 100, L"+000 000 000 000", false},
                                      {L"IDS_OD_CL_Email", 200, L"", false}};

// A missing picture must not leave a hole that shifts the image indices.
wxBitmap Picture(const BitmapLookup& bitmap, const wchar_t* key) {
  wxBitmap bmp = bitmap(key);
  // The blank is 16 by 16, the size MakeToolBar sets for tool bitmaps.
  return bmp.IsOk() ? bmp : wxBitmap(16, 16);
}

// N is deduced from the array, so a table needs no separate count. Realize lays the tools out
// once, after all of them are added.
template <std::size_t N>
wxToolBar* MakeToolBar(wxWindow* parent, const ToolSpec (&tools)[N], const Text::Lookup& text,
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
  AMX::wx::NameTools(bar);
  return bar;
}

// Each column gets the larger of its minimum and the width measured for its header and sample
// content; the last is stretched only after all are inserted.
template <std::size_t N>
void AddColumns(AMX::wx::CVirtualListCtrl* list, const ColumnSpec (&columns)[N],
                const Text::Lookup& text) {
  for (std::size_t i = 0; i < N; ++i) {
    const ColumnSpec& column = columns[i];
    const wxString header = text(column.header);
    const int width =
        std::max(column.width, list->ColumnWidthFor(column.content, header, column.image));
    list->InsertColumn(static_cast<long>(i), header, wxLIST_FORMAT_LEFT, width);
  }
  list->StretchLastColumn();
}

// The tab row on the desktop's default theme: each tab takes its label, the
// 16-pixel image and 33 pixels of padding and spacing; the row's ends 24.
const int kTabExtra = 16 + 33;
const int kTabRowMargin = 24;

// Long texts wrap at these widths, so no language widens the window with them.
const int kWrapWidth = 400;
// A narrower wrap for texts in the Sending page's right-hand column.
const int kColumnWrapWidth = 300;
const int kPortWidth = 70;
// The usual sizer border; groups and pages use twice this.
const int kGap = 5;

wxStaticText* Label(wxWindow* parent, const Text::Lookup& text, const wchar_t* key) {
  return new wxStaticText(parent, wxID_ANY, text(key));
}

// Wrap splits the text at the given pixel width right after creation, so the label's best size
// already reflects the wrapped lines.
wxStaticText* WrappedText(wxWindow* parent, const Text::Lookup& text, const wchar_t* key,
                          int width = kWrapWidth) {
  auto* label = new wxStaticText(parent, wxID_ANY, text(key));
  label->Wrap(width);
  return label;
}

// Fields and choices ask for this width at least and no more, so a long
// entry does not widen the page.
const int kFieldWidth = 140;
const int kChoiceWidth = 300;

// A height of -1 keeps the control's default height.
wxTextCtrl* Field(wxWindow* parent, long style = 0) {
  auto* field =
      new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style);
  field->SetMinSize(wxSize(kFieldWidth, -1));
  return field;
}

wxTextCtrl* PortField(wxWindow* parent) {
  auto* field = new wxTextCtrl(parent, wxID_ANY);
  field->SetMinSize(wxSize(kPortWidth, -1));
  return field;
}

// Only the first radio of a set takes wxRB_GROUP; the radios created after it join that group
// until the next one that starts a group.
wxRadioButton* Radio(wxWindow* parent, const Text::Lookup& text, const wchar_t* key,
                     bool first = false) {
  return new wxRadioButton(parent, wxID_ANY, text(key), wxDefaultPosition, wxDefaultSize,
                           first ? wxRB_GROUP : 0);
}

wxCheckBox* Check(wxWindow* parent, const Text::Lookup& text, const wchar_t* key) {
  return new wxCheckBox(parent, wxID_ANY, text(key));
}

// One column, so the choices stack vertically in the order of keys.
wxRadioBox* RadioBox(wxWindow* parent, const Text::Lookup& text, const wchar_t* label,
                     std::initializer_list<const wchar_t*> keys) {
  wxArrayString choices;
  for (const wchar_t* key : keys)
    choices.Add(text(key));
  return new wxRadioBox(parent, wxID_ANY, text(label), wxDefaultPosition, wxDefaultSize, choices, 1,
                        wxRA_SPECIFY_COLS);
}

// A framed group of the page; its controls take box->GetStaticBox() as parent.
wxStaticBoxSizer* Group(wxWindow* page, const Text::Lookup& text, const wchar_t* key) {
  return new wxStaticBoxSizer(wxVERTICAL, page, text(key));
}

// A label over two fields side by side; the first takes the spare width.
void AddLabelledPair(wxStaticBoxSizer* group, wxStaticText* label, wxWindow* first,
                     wxWindow* second) {
  // The label names both fields, so each reads out with it.
  AMX::wx::LabelControls(label, {first, second});
  group->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(first, 1, wxRIGHT, kGap);
  row->Add(second, 1);
  group->Add(row, 0, wxEXPAND | wxALL, kGap);
}

// Rows of "label: field [field]": the first field takes the spare width.
wxFlexGridSizer* FieldGrid(int columns) {
  // Column 1 is the first field column; it takes all the width the grid gains.
  auto* grid = new wxFlexGridSizer(columns, kGap, kGap);
  grid->AddGrowableCol(1, 1);
  return grid;
}

// With a second field the row takes three cells, so the grid must have been made with three
// columns, or the cells of later rows shift.
void AddRow(wxFlexGridSizer* grid, wxStaticText* label, wxWindow* first,
            wxWindow* second = nullptr) {
  AMX::wx::LabelControls(label, {first});
  if (second)
    AMX::wx::LabelControls(label, {second});
  grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(first, 1, wxEXPAND);
  if (second)
    grid->Add(second, 0, wxEXPAND);
}

} // namespace

// The registry is called with the dialog before ShowModal and with nullptr after it, including
// when ShowModal throws, because the destructor does the clearing. An empty registry is skipped
// both times. The registry is held by reference and must outlive the call.
int ShowRegisteredModal(wxDialog& dialog, const ModalRegistry& registry) {
  // Unregistered on every way out: the exit command must not end a dialog
  // that is gone.
  struct Registration {
    const ModalRegistry& registry;
    explicit Registration(const ModalRegistry& r, wxDialog* dialog) : registry(r) {
      if (registry)
        registry(dialog);
    }
    ~Registration() {
      if (registry)
        registry(nullptr);
    }
  } registration(registry, &dialog);
  return dialog.ShowModal();
}

// The smallest size the window starts with: the largest best size over all
// interface languages with DejaVu Sans 10 and the Adwaita theme. Another
// font can need more (a CJK fallback font is taller), so the window takes
// its best size when that is larger.
const wxSize OptionsDlg_::kDefaultSize(996, 552);

// The dialog opens at kDefaultSize and may grow later. Each page gets a panel with a vertical
// sizer before any Build*Page runs, since they all add to pages_[i]->GetSizer().
OptionsDlg_::OptionsDlg_(wxWindow* parent, const Text::Lookup& text, const BitmapLookup& bitmap)
    : wxDialog(parent, wxID_ANY, text(L"IDS_OD_Title0"), wxDefaultPosition, kDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);
  for (const PageSpec& spec : kPages) {
    wxBitmap bmp = bitmap(spec.image);
    // Every page gets an image, blank if missing, so image i always belongs to page i.
    images_.Add(bmp.IsOk() ? bmp : wxBitmap(16, 16));
  }
  // The notebook does not own the list; images_ is a member and lives as long as the dialog.
  notebook_->SetImageList(&images_);
  for (int i = 0; i < PageCount; ++i) {
    pages_[i] = new wxPanel(notebook_, wxID_ANY);
    pages_[i]->SetSizer(new wxBoxSizer(wxVERTICAL));
    // The Messages page starts selected; the last argument is the page's image index.
    notebook_->AddPage(pages_[i], text(kPages[i].label), i == PageMessages, i);
  }
  BuildAboutPage(text, bitmap);
  BuildSendingPage(text);
  BuildPersonalPage(text);
  BuildMessagesPage(text, bitmap);
  BuildContactsPage(text, bitmap);
  BuildAccountPage(text);
  BuildTroubleshootingPage(text);
  // The tab row scrolls when it is too narrow; the window is to show every
  // tab at once, so the notebook asks for the row's width as well.
  int tabRow = kTabRowMargin;
  // Every tab adds its label's width plus kTabExtra. For example, two labels 50 and 60 pixels wide
  // give 24 + (50 + 49) + (60 + 49) = 232.
  for (int i = 0; i < PageCount; ++i)
    tabRow += notebook_->GetTextExtent(notebook_->GetPageText(i)).x + kTabExtra;
  // The notebook asks for the larger of the tab row and its own best width; the height is left to
  // the pages.
  notebook_->SetMinSize(wxSize(std::max(tabRow, notebook_->GetBestSize().x), -1));
  top->Add(notebook_, 1, wxEXPAND | wxALL, 5);
  okButton_ = new wxButton(this, wxID_OK, text(L"OK"));
  top->Add(okButton_, 0, wxALIGN_RIGHT | wxALL, 5);
  SetSizer(top);
  // IncTo grows each dimension separately, so the window is at least kDefaultSize and at least its
  // best size.
  wxSize size = kDefaultSize;
  size.IncTo(GetBestSize());
  SetSize(size);

  okButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnOK(e); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) { OnPageChanged(e); });
}

// The images go in as Email, Bell, PageSave, which fixes their indices at 0, 1 and 2 in the
// message list. The list does not own messageImages_.
void OptionsDlg_::BuildMessagesPage(const Text::Lookup& text, const BitmapLookup& bitmap) {
  wxPanel* page = pages_[PageMessages];
  messageToolBar_ = MakeToolBar(page, kMessageTools, text, bitmap);
  messageList_ = new AMX::wx::CVirtualListCtrl(page, wxLC_REPORT | wxLC_VIRTUAL | wxLC_VRULES);
  for (const wchar_t* key : {L"Email", L"Bell", L"PageSave"})
    messageImages_.Add(Picture(bitmap, key));
  messageList_->SetImageList(&messageImages_, wxIMAGE_LIST_SMALL);
  AddColumns(messageList_, kMessageColumns, text);
  AMX::wx::SetAccessibleName(messageList_, text(kPages[PageMessages].label));
  page->GetSizer()->Add(messageToolBar_, 0, wxEXPAND);
  page->GetSizer()->Add(messageList_, 1, wxEXPAND | wxALL, 2);

  // Binds one toolbar id to a parameterless action, so each tool below takes one line.
  auto tool = [this](int id, std::function<void()> action) {
    messageToolBar_->Bind(
        wxEVT_TOOL, [action](wxCommandEvent&) { action(); }, id);
  };
  tool(ID_NewSMS, [this] { OnNewSMS(); });
  tool(ID_NewReminder, [this] { OnNewReminder(); });
  tool(ID_EditMsg, [this] { OnEditMessages(); });
  tool(ID_PrintMsg, [this] { OnPrintMessage(); });
  tool(ID_DeleteMsg, [this] { OnDeleteMessages(); });
  tool(ID_RefreshStates, [this] { OnRefreshStates(); });
  // Each filter tool passes its own number to OnFilter: 3 for all, 0 for sent, 1 for reminders and
  // 2 for drafts.
  tool(ID_FilterShowAll, [this] { OnFilter(3); });
  tool(ID_FilterShowSent, [this] { OnFilter(0); });
  tool(ID_FilterShowReminders, [this] { OnFilter(1); });
  tool(ID_FilterShowDraft, [this] { OnFilter(2); });
  // Bound to the id range from ID_EditMsg to ID_DeleteMsg, so every tool whose id falls between
  // them numerically gets these updates too.
  messageToolBar_->Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateMessageTool(e); }, ID_EditMsg,
      ID_DeleteMsg);
  messageList_->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                     [this](wxListEvent& e) { OnMessageActivated(e.GetIndex()); });
  messageList_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { OnSortColumn(e.GetColumn()); });
}

// Only the edit and delete tools get UI updates; New is always enabled.
void OptionsDlg_::BuildContactsPage(const Text::Lookup& text, const BitmapLookup& bitmap) {
  wxPanel* page = pages_[PageContacts];
  contactToolBar_ = MakeToolBar(page, kContactTools, text, bitmap);
  contactList_ = new AMX::wx::CVirtualListCtrl(page, wxLC_REPORT | wxLC_VIRTUAL | wxLC_VRULES);
  AddColumns(contactList_, kContactColumns, text);
  AMX::wx::SetAccessibleName(contactList_, text(kPages[PageContacts].label));
  contactsHint_ = WrappedText(page, text, L"OD_HintContacts", kWrapWidth);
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
  // Activating a row edits the contact, so the handler is the same as the Edit tool's.
  contactList_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEditContact(); });
}

// The picture and a column of texts sit side by side. The text column takes the spare width, so
// the wrapped texts keep their wrap width.
void OptionsDlg_::BuildAboutPage(const Text::Lookup& text, const BitmapLookup& bitmap) {
  wxPanel* page = pages_[PageAbout];
  aboutPicture_ = new wxStaticBitmap(page, wxID_ANY, bitmap(L"Logo128"));
  productName_ = Label(page, text, L"ProductName");
  productName_->SetFont(wxNORMAL_FONT->Bold());
  // GTK measured the label in the normal font and would clip the bold one;
  // its own measure of the bold text, taken later, is up to a pixel or two
  // wider than the text's extent.
  productName_->SetMinSize(productName_->GetTextExtent(productName_->GetLabel()) + wxSize(2, 0));
  productVersion_ = Label(page, text, L"ProductVersion");
  productCopyright_ = WrappedText(page, text, L"IDS_AD_ProductCopyright");
  productDescription_ = WrappedText(page, text, L"IDS_AD_ProductDescription");
  productSite_ =
      new wxHyperlinkCtrl(page, wxID_ANY, text(L"IDS_AD_ProductSiteTitle"), text(L"ProductSite"));

  auto* column = new wxBoxSizer(wxVERTICAL);
  // Every item gets the same bottom gap, the last included.
  for (wxWindow* item : std::initializer_list<wxWindow*>{
           productName_, productVersion_, productCopyright_, productDescription_, productSite_})
    column->Add(item, 0, wxBOTTOM, 2 * kGap);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(aboutPicture_, 0, wxALL, 2 * kGap);
  row->Add(column, 1, wxALL, 2 * kGap);
  page->GetSizer()->Add(row, 0, wxEXPAND);
}

// BuildProxyGroup must run before the loop at the end, because it creates the three radio buttons
// that loop binds.
void OptionsDlg_::BuildSendingPage(const Text::Lookup& text) {
  wxPanel* page = pages_[PageSending];
  transport_ =
      RadioBox(page, text, L"Transport",
               {L"Use HTTP to send messages", L"Use SMTP to send messages (not recomended)"});
  transport_->SetToolTip(text(L"IDS_OD_TT_Transport"));
  wxStaticBoxSizer* proxy = BuildProxyGroup(page, text);
  wxStaticBoxSizer* smtp = BuildSmtpGroup(page, text);

  wxStaticBoxSizer* warning = Group(page, text, L"Warning");
  // The warning's sizer is kept in a member as well as its text.
  smtpWarningGroup_ = warning;
  smtpWarning_ =
      WrappedText(warning->GetStaticBox(), text, L"OD_EmptySMTPWarning", kColumnWrapWidth);
  warning->Add(smtpWarning_, 0, wxALL, kGap);

  wxStaticBoxSizer* method = Group(page, text, L"Sending method");
  sendLump_ =
      Radio(method->GetStaticBox(), text, L"Send messages in large blocks (much faster)", true);
  sendOneByOne_ = Radio(method->GetStaticBox(), text, L"Send messages one by one");
  method->Add(sendLump_, 0, wxALL, kGap);
  method->Add(sendOneByOne_, 0, wxLEFT | wxRIGHT | wxBOTTOM, kGap);

  // Two columns: the page would otherwise be taller than a small screen.
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(transport_, 0, wxEXPAND | wxBOTTOM, kGap);
  left->Add(proxy, 0, wxEXPAND | wxBOTTOM, kGap);
  left->Add(method, 0, wxEXPAND);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(smtp, 0, wxEXPAND | wxBOTTOM, kGap);
  right->Add(warning, 0, wxEXPAND);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  columns->Add(left, 0, wxALL, kGap);
  columns->Add(right, 1, wxALL, kGap);
  page->GetSizer()->Add(columns, 0, wxEXPAND);

  // All three proxy choices share one handler, which gets the event of whichever was picked.
  for (wxRadioButton* choice : {proxyNone_, proxySystem_, proxyManual_})
    choice->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& e) { OnProxyChoice(e); });
}

// Every control is a child of the group's static box, as Group requires. The three choices stack
// above the address and user rows.
wxStaticBoxSizer* OptionsDlg_::BuildProxyGroup(wxPanel* page, const Text::Lookup& text) {
  wxStaticBoxSizer* proxy = Group(page, text, L"HTTP proxy");
  wxWindow* box = proxy->GetStaticBox();
  proxyNone_ = Radio(box, text, L"Don't use a proxy server", true);
  proxySystem_ = Radio(box, text, L"Use Internet Explorer's settings");
  proxyManual_ = Radio(box, text, L"Use the following proxy server:");
  proxyAddressLabel_ = Label(box, text, L"Address and port:");
  proxyAddress_ = Field(box);
  proxyPort_ = PortField(box);
  proxyUserLabel_ = Label(box, text, L"User name and password:");
  proxyUser_ = Field(box);
  proxyPassword_ = Field(box, wxTE_PASSWORD);
  for (wxWindow* choice : {proxyNone_, proxySystem_, proxyManual_})
    proxy->Add(choice, 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  AddLabelledPair(proxy, proxyAddressLabel_, proxyAddress_, proxyPort_);
  AddLabelledPair(proxy, proxyUserLabel_, proxyUser_, proxyPassword_);
  return proxy;
}

wxStaticBoxSizer* OptionsDlg_::BuildSmtpGroup(wxPanel* page, const Text::Lookup& text) {
  wxStaticBoxSizer* smtp = Group(page, text, L"SMTP settings");
  wxWindow* box = smtp->GetStaticBox();
  smtpAddress_ = Field(box);
  smtpPort_ = PortField(box);
  smtpUser_ = Field(box);
  smtpPassword_ = Field(box, wxTE_PASSWORD);
  // "No" starts the group of the three security radios.
  smtpPlain_ = Radio(box, text, L"No", true);
  smtpTls_ = Radio(box, text, L"TLS (SSL)");
  smtpStartTls_ = Radio(box, text, L"STARTTLS");
  AddLabelledPair(smtp, Label(box, text, L"Address and port:"), smtpAddress_, smtpPort_);
  AddLabelledPair(smtp, Label(box, text, L"User name and password:"), smtpUser_, smtpPassword_);
  smtp->Add(Label(box, text, L"Secure connection:"), 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  auto* security = new wxBoxSizer(wxHORIZONTAL);
  for (wxWindow* choice : {smtpPlain_, smtpTls_, smtpStartTls_})
    security->Add(choice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2 * kGap);
  smtp->Add(security, 0, wxALL, kGap);
  smtpPlainHint_ = WrappedText(box, text, L"OD_SMTPSecureNoHint", kColumnWrapWidth);
  smtp->Add(smtpPlainHint_, 0, wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  return smtp;
}

// A two-column grid, so every AddRow here passes a single field.
void OptionsDlg_::BuildPersonalPage(const Text::Lookup& text) {
  wxPanel* page = pages_[PagePersonal];
  language_ = new wxChoice(page, wxID_ANY);
  language_->SetMinSize(wxSize(kChoiceWidth, -1));
  country_ = new wxChoice(page, wxID_ANY);
  country_->SetMinSize(wxSize(kChoiceWidth, -1));
  name4email_ = Field(page);
  signature_ = Field(page);
  // FieldGrid(2) pairs each label with one choice or field; the choices ask for kChoiceWidth, the
  // fields for kFieldWidth.
  wxFlexGridSizer* grid = FieldGrid(2);
  AddRow(grid, Label(page, text, L"Interface language:"), language_);
  AddRow(grid, Label(page, text, L"Your country code:"), country_);
  AddRow(grid, Label(page, text, L"Your name:"), name4email_);
  AddRow(grid, Label(page, text, L"Your signature:"), signature_);

  showMainWindow_ = Check(page, text, L"Show \"New SMS\" window on startup");
  fillCacheFromAddrBook_ = Check(page, text, L"Fill list of recipients from your address book");
  printPreview_ = Check(page, text, L"Show print preview dialog");
  autostart_ = Check(page, text, L"Start with the desktop session");

  wxStaticBoxSizer* defaults = Group(page, text, L"Defaults");
  wxWindow* box = defaults->GetStaticBox();
  replies_ = RadioBox(box, text, L"Replies", {L"Replies go to phone", L"Replies go to email"});
  defCCtoEmail_ = Check(box, text, L"CC via email copies of all SMS to the recipients");
  defReqDeliveryReceipt_ =
      Check(box, text, L"Request a delivery receipt for all messages (Premium account only)");
  defaults->Add(replies_, 0, wxEXPAND | wxALL, kGap);
  defaults->Add(defCCtoEmail_, 0, wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  defaults->Add(defReqDeliveryReceipt_, 0, wxLEFT | wxRIGHT | wxBOTTOM, kGap);

  wxSizer* sizer = page->GetSizer();
  sizer->Add(grid, 0, wxEXPAND | wxALL, 2 * kGap);
  for (wxWindow* check : {showMainWindow_, fillCacheFromAddrBook_, printPreview_, autostart_})
    sizer->Add(check, 0, wxLEFT | wxRIGHT | wxBOTTOM, 2 * kGap);
  sizer->Add(defaults, 0, wxEXPAND | wxALL, 2 * kGap);
}

void OptionsDlg_::BuildTroubleshootingPage(const Text::Lookup& text) {
  wxPanel* page = pages_[PageTroubleshooting];
  wxStaticBoxSizer* logging = Group(page, text, L"Logging");
  // The checkbox and the picker are children of the group's static box.
  enableLogging_ = Check(logging->GetStaticBox(), text, L"Enable logging");
  logFile_ = new wxFilePickerCtrl(logging->GetStaticBox(), wxID_ANY, wxString(),
                                  text(L"Select a file"), L"*.*", wxDefaultPosition, wxDefaultSize,
                                  wxFLP_USE_TEXTCTRL | wxFLP_SAVE);
  // The picker starts disabled; the only handler tied to logging here is the checkbox one bound at
  // the end.
  logFile_->Disable();
  // The picker's accessible name is derived from its dialog title text.
  AMX::wx::SetAccessibleName(logFile_, AMX::wx::AccessibleNameOf(text(L"Select a file")));
  logging->Add(enableLogging_, 0, wxALL, kGap);
  logging->Add(logFile_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);

  wxStaticBoxSizer* warning = Group(page, text, L"Warning");
  loggingWarning_ = WrappedText(warning->GetStaticBox(), text, L"OD_LoggingWarning");
  warning->Add(loggingWarning_, 0, wxALL, kGap);

  page->GetSizer()->Add(logging, 0, wxEXPAND | wxALL, 2 * kGap);
  page->GetSizer()->Add(warning, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 2 * kGap);

  enableLogging_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnEnableLogging(e); });
}
