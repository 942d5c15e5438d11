/*
 * Builds the SMS main window's layout: the tool bars, the recipients row, the message area with
 * its send options, then a character counter, a hidden deliveries list and a banner. The
 * constructor stacks the sections top to bottom in one vertical sizer. Each builder creates its
 * controls as children of the frame, keeps pointers to them in members and returns its sizer.
 * BindHandlers has to run after all builders, because it binds to those stored controls.
 * SetCounterNote later rewraps and shows or hides the counter note.
 */
#include "ui/MainWindowLayout.h"

#include "controls/Accessible.h"
#include "controls/TimePickerCtrl.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <algorithm>

namespace {
// Pixel spacing used around most items; SetCounterNote also subtracts it twice to get the note's
// wrap width.
constexpr int kBorder = 5;
}

MainWindow_::MainWindow_(const Text::Lookup& text)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(580, 365),
              wxDEFAULT_FRAME_STYLE) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENUBAR));
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(BuildToolBars(text), 0, wxEXPAND);
  top->Add(BuildRecipientsRow(text), 0, wxEXPAND);
  // Only the message area has proportion 1, so it alone takes any extra height when the window
  // grows.
  top->Add(BuildMessageArea(text), 1, wxEXPAND);
  // This section adds several rows straight into the top sizer instead of returning one sizer of
  // its own.
  AddCounterAndBanner(*top, text);
  SetSizer(top);
  // Wide enough for both tool bars and the option texts of the longest
  // translation, with room left for the message.
  const wxSize best = GetBestSize();
  // Example: a best size of 500x300 gives max(580, 620) = 620 wide and max(365, 300) = 365 high.
  SetSize(wxSize(std::max(580, best.x + 120), std::max(365, best.y)));
  // Binding comes last: the handlers attach to controls that the builders above create.
  BindHandlers();
}

wxSizer* MainWindow_::BuildToolBars(const Text::Lookup& text) {
  auto* bars = new wxBoxSizer(wxHORIZONTAL);
  // wxTB_HORZ_TEXT puts the Send label beside its icon; the main tool bar below shows icons only.
  sendToolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_HORIZONTAL | wxTB_HORZ_TEXT | wxTB_NODIVIDER);
  sendToolBar->AddTool(ID_Send, text(L"Send SMS"), wxBitmap(16, 16));
  sendToolBar->Realize();
  // Tab does not reach the tool bars: Send has a key of its own. Enter alone
  // belongs to the text, where it starts a new line.
  wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, WXK_RETURN, ID_Send},
                               {wxACCEL_CTRL, WXK_NUMPAD_ENTER, ID_Send}};
  // The count 2 has to match the number of entries in keys.
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  bars->Add(sendToolBar, 0, wxEXPAND);
  mainToolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER);
  mainToolBar->SetToolBitmapSize(wxSize(20, 20));
  // The table fixes the order of the tools; separatorAfter adds a divider right after that tool.
  const struct {
    int id;
    const wchar_t* tip;
    bool separatorAfter;
  } tools[] = {
      {ID_Save, L"Save", false},         {ID_Print, L"Print...", true},
      {wxID_CUT, L"Cut", false},         {wxID_COPY, L"Copy", false},
      {wxID_PASTE, L"Paste", true},      {ID_MessagesList, L"Open messages' list...", true},
      {ID_FontSize, L"Font size", true}, {ID_Options, L"Options...", true},
      {ID_Help, L"Help", false},         {ID_About, L"About...", false}};
  // A leading separator sets the main tools apart from the Send bar to their left.
  mainToolBar->AddSeparator();
  for (const auto& tool : tools) {
    // Each tooltip goes through text; only Print gets a button label, the others get an empty one.
    mainToolBar->AddTool(tool.id, tool.id == ID_Print ? text(L"tool") : wxString(),
                         wxBitmap(16, 16), text(tool.tip));
    if (tool.separatorAfter)
      mainToolBar->AddSeparator();
  }
  mainToolBar->Realize();
  // Runs once every tool has been added and the bar realized.
  AMX::wx::NameTools(mainToolBar);
  // Proportion 1 gives the main bar the remaining width, while the Send bar keeps its own size.
  bars->Add(mainToolBar, 1, wxEXPAND);
  return bars;
}

wxSizer* MainWindow_::BuildRecipientsRow(const Text::Lookup& text) {
  auto* recipientsRow = new wxBoxSizer(wxHORIZONTAL);
  toButton = new wxButton(this, wxID_ANY, text(L"To..."));
  recipientsRow->Add(toButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  recipientsText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB);
  recipientsRow->Add(recipientsText, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  // The To... button stands where a label would: the field needs a name.
  AMX::wx::SetAccessibleName(recipientsText, AMX::wx::AccessibleNameOf(text(L"Recipients:")));
  recipientsHelp = new wxStaticBitmap(this, wxID_ANY, wxBitmap(16, 16));
  recipientsRow->Add(recipientsHelp, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  return recipientsRow;
}

wxSizer* MainWindow_::BuildMessageArea(const Text::Lookup& text) {
  auto* middle = new wxBoxSizer(wxHORIZONTAL);
  auto* textColumn = new wxBoxSizer(wxVERTICAL);
  auto* messageLabel = new wxStaticText(this, wxID_ANY, text(L"Message:"));
  textColumn->Add(messageLabel, 0, wxLEFT | wxRIGHT, kBorder);
  messageText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE);
  AMX::wx::LabelControls(messageLabel, {messageText});
  textColumn->Add(messageText, 1, wxEXPAND | wxALL, kBorder);
  middle->Add(textColumn, 1, wxEXPAND);
  // The options column has proportion 0 and keeps its best width; the message column takes the
  // rest.
  middle->Add(BuildSendOptions(text), 0, wxEXPAND | wxTOP, kBorder);
  return middle;
}

wxSizer* MainWindow_::BuildSendOptions(const Text::Lookup& text) {
  auto* options = new wxBoxSizer(wxVERTICAL);
  // wxRB_GROUP starts a group, so the next radio button joins it and only one of the two can be
  // selected.
  replyToPhoneRadio = new wxRadioButton(this, wxID_ANY, text(L"Replies go to phone"),
                                        wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  replyToEmailRadio = new wxRadioButton(this, wxID_ANY, text(L"Replies go to email"));
  deliveryReceiptCheck =
      new wxCheckBox(this, wxID_ANY, text(L"Delivery receipt for this SMS (Premium account only)"));
  ccToEmailCheck =
      new wxCheckBox(this, wxID_ANY, text(L"CC via email copies of this SMS to the recipients"));
  sendLaterCheck = new wxCheckBox(this, wxID_ANY, text(L"Send this SMS later"));
  for (wxWindow* w :
       std::initializer_list<wxWindow*>{replyToPhoneRadio, replyToEmailRadio, deliveryReceiptCheck,
                                        ccToEmailCheck, sendLaterCheck})
    options->Add(w, 0, wxALL, kBorder);
  auto* pickers = new wxBoxSizer(wxHORIZONTAL);
  datePicker =
      new wxDatePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                           wxDP_DROPDOWN | wxDP_SHOWCENTURY, wxDefaultValidator, "datectrl");
  timePicker = new AMX::wx::CTimePickerCtrl(this, "timectrl");
  AMX::wx::SetAccessibleName(datePicker, text(L"IDS_MD_SendingDate"));
  AMX::wx::SetAccessibleName(timePicker, text(L"IDS_MD_SendingTime"));
  pickers->Add(datePicker, 0, wxRIGHT, kBorder);
  pickers->Add(timePicker, 0);
  options->Add(pickers, 0, wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
  // This overrides what Add set: a 40-pixel border on the left only, which indents the pickers
  // under the options and drops the right and bottom borders.
  options->GetItem(pickers)->SetBorder(40);
  options->GetItem(pickers)->SetFlag(wxLEFT);
  return options;
}

void MainWindow_::AddCounterAndBanner(wxSizer& top, const Text::Lookup& text) {
  // The counter changes with every key: its width comes from the window,
  // so a new text costs no layout.
  counterText = new wxStaticText(this, wxID_ANY, text(L"Characters: 0, Messages: 0"),
                                 wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  top.Add(counterText, 0, wxEXPAND | wxALL, kBorder);
  // Starts empty and hidden; SetCounterNote fills it and shows it.
  counterNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
  counterNote->Hide();
  top.Add(counterNote, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
  deliveriesLabel = new wxStaticText(this, wxID_ANY, text(L"IDS_MD_Deliveries"));
  top.Add(deliveriesLabel, 0, wxLEFT | wxRIGHT, kBorder);
  deliveriesList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 110),
                                  wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_VRULES);
  // Five column headers, each translated through text.
  for (const wchar_t* header : {L"IDS_MD_DL_Recipient", L"IDS_MD_DL_Number", L"IDS_OD_ML_Status",
                                L"IDS_MD_DL_Changed", L"IDS_MD_DL_Reason"})
    deliveriesList->AppendColumn(text(header));
  top.Add(deliveriesList, 0, wxEXPAND | wxALL, kBorder);
  AMX::wx::LabelControls(deliveriesLabel, {deliveriesList});
  // Hidden after being added to the sizer, so the label and list take no space until shown.
  deliveriesLabel->Hide();
  deliveriesList->Hide();
  // A 1x1 bitmap that wxEXPAND stretches across the full width.
  bannerBitmap = new wxStaticBitmap(this, wxID_ANY, wxBitmap(1, 1));
  top.Add(bannerBitmap, 0, wxEXPAND);
}

void MainWindow_::BindHandlers() {
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { OnSize(e); });
  // Binds a tool's click handler and, only when update is non-null, its update-UI handler under
  // the same id.
  auto tool = [this](int id, void (MainWindow_::*click)(wxCommandEvent&),
                     void (MainWindow_::*update)(wxUpdateUIEvent&)) {
    Bind(
        wxEVT_TOOL, [this, click](wxCommandEvent& e) { (this->*click)(e); }, id);
    if (update)
      Bind(
          wxEVT_UPDATE_UI, [this, update](wxUpdateUIEvent& e) { (this->*update)(e); }, id);
  };
  tool(ID_Send, &MainWindow_::OnSend, &MainWindow_::OnUpdateSend);
  tool(ID_Save, &MainWindow_::OnSave, &MainWindow_::OnUpdateSave);
  tool(ID_Print, &MainWindow_::OnPrint, nullptr);
  // Cut and Copy share one update handler.
  tool(wxID_CUT, &MainWindow_::OnCut, &MainWindow_::OnUpdateCutCopy);
  tool(wxID_COPY, &MainWindow_::OnCopy, &MainWindow_::OnUpdateCutCopy);
  tool(wxID_PASTE, &MainWindow_::OnPaste, &MainWindow_::OnUpdatePaste);
  tool(ID_MessagesList, &MainWindow_::OnMessagesList, nullptr);
  tool(ID_FontSize, &MainWindow_::OnFontSize, &MainWindow_::OnUpdateFontSize);
  tool(ID_Options, &MainWindow_::OnOptions, nullptr);
  tool(ID_Help, &MainWindow_::OnHelpContents, nullptr);
  tool(ID_About, &MainWindow_::OnAbout, nullptr);
  toButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnTo(e); });
  messageText->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { OnMessageChanged(e); });
  // Bound on the checkbox itself rather than on a frame-level id.
  ccToEmailCheck->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { OnUpdateCCtoEmail(e); });
  sendLaterCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnSendLater(e); });
}

void MainWindow_::SetCounterNote(const wxString& note) {
  counterNote->SetLabel(note);
  // Example: a client width of 580 wraps at 570; max keeps the wrap width at least 1 when the
  // window is very narrow.
  counterNote->Wrap(std::max(1, GetClientSize().x - 2 * kBorder));
  counterNote->Show(!note.empty());
  // Showing or hiding the note changes the row heights, so the frame lays itself out again.
  Layout();
}
