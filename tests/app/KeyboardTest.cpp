// The message window, the recipient dialogs and the options window used
// with the keyboard alone: mnemonics that are unique in each window in
// every interface language and never show as a literal "&", Tab in the
// order the eye reads, Enter and Escape, and an SMS written and sent to a
// real service with keystrokes only.
#include "app/Sendora.h"
#include "controls/TimePickerCtrl.h"
#include "ui/AccountManagementDlg.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDlg.h"
#include "ui/RecipientDialogs.h"

#include "AppTestHome.h"
#include "GatewayTestSupport.h"
#include "GuiWait.h"
#include "NamedCases.h"
#include "RoadSupport.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/pickerbase.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/srchctrl.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The key a label's "&" marks, lower case; none for a label without one
// ("&&" is a literal ampersand).
wxString MnemonicOf(const wxString& label) {
  for (size_t i = 0; i + 1 < label.length(); ++i) {
    if (label[i] != '&')
      continue;
    if (label[i + 1] != '&')
      return wxString(label[i + 1]).Lower();
    ++i;
  }
  return wxString();
}

// The labels a window's keyboard can reach at one time: a notebook's page
// counts only when it is the page given (the others are not mapped, and
// GTK ignores their mnemonics). operable gets those of buttons, check boxes
// and radio buttons.
void CollectLabels(wxWindow* window, wxWindow* page, std::vector<wxString>& labels,
                   std::vector<wxString>& operable) {
  if (auto* box = dynamic_cast<wxRadioBox*>(window))
    for (unsigned i = 0; i < box->GetCount(); ++i)
      labels.push_back(box->GetString(i));
  else if (auto* control = dynamic_cast<wxControl*>(window))
    labels.push_back(control->GetLabel());
  // A file picker's button is the toolkit's, with the toolkit's text.
  const bool ours = !dynamic_cast<wxPickerBase*>(window->GetParent());
  if (ours && (dynamic_cast<wxButton*>(window) || dynamic_cast<wxCheckBox*>(window) ||
               dynamic_cast<wxRadioButton*>(window)))
    operable.push_back(labels.back());
  auto* book = dynamic_cast<wxNotebook*>(window);
  for (wxWindow* child : window->GetChildren())
    if (!book || child == page)
      CollectLabels(child, page, labels, operable);
}

// "two controls share 'a': "&Add", "&Apply"" for each clash.
std::string Clashes(const std::vector<wxString>& labels) {
  std::map<wxString, std::vector<wxString>> byKey;
  for (const wxString& label : labels)
    if (const wxString key = MnemonicOf(label); !key.empty())
      byKey[key].push_back(label);
  std::string clashes;
  for (const auto& [key, owners] : byKey) {
    if (owners.size() < 2)
      continue;
    clashes += " '" + key.utf8_string() + "' on";
    for (const wxString& owner : owners)
      clashes += " \"" + owner.utf8_string() + "\"";
  }
  return clashes;
}

// The texts GTK shows in the window's labels, buttons included.
void CollectShownTexts(GtkWidget* widget, std::vector<std::string>& texts) {
  if (GTK_IS_LABEL(widget))
    texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
      CollectShownTexts(GTK_WIDGET(child->data), texts);
    g_list_free(children);
  }
}

// The focus is in control or in one of its parts (a generic list's rows).
bool HasFocus(wxWindow* control) {
  wxWindow* focus = wxWindow::FindFocus();
  return focus && (focus == control || control->IsDescendant(focus));
}

class KeyboardTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    home_ = UseAppTestHome("sendora-keyboard",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:jo1\r\nFN:John Smith\r\n"
                           "TEL;TYPE=cell:0412 345 678\r\nEND:VCARD\r\n");
  }

  void SetUp() override {
    const fs::path data = fs::path(home_) / "data" / "sendora";
    fs::create_directories(data);
    app_.Settings() = CSettings();
    app_.Settings().fileName_ = (data / "Settings.dat").wstring();
    road_test::EmptyStores(app_, data);
    app_.Resources().SetLanguage(1);
  }

  void TearDown() override {
    if (app_.optionsDialog_)
      app_.optionsDialog_->CloseForExit();
    app_.optionsDialog_ = nullptr;
    road_test::DestroyMessageWindows();
    app_.Resources().SetLanguage(1);
    wxYield();
  }

  Text::Lookup TextLookup() {
    return [this](const std::wstring& key) { return app_.GetText(key); };
  }
  BitmapLookup Bitmaps() {
    return [this](const std::wstring& key) { return app_.GetBitmap(key); };
  }

  CMainWindow* NewSms() {
    auto* window = new CMainWindow(app_.WindowHost(), -1, false);
    app_.newWindows_.insert(window);
    window->Show();
    return window;
  }

  // Shows window, makes it active and puts the focus into control.
  static void Focus(wxTopLevelWindow* window, wxWindow* control) {
    window->Show();
    window->Raise();
    control->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return window->IsActive() && wxWindow::FindFocus() == control; }))
        << "focus";
  }

  // Checks one window's labels and its shown texts; where says which.
  // everyButton: each button, check box and radio button has a mnemonic.
  static void ExpectUsableMnemonics(wxWindow* window, wxWindow* page, const std::string& where,
                                    bool everyButton = true) {
    std::vector<wxString> labels, operable;
    CollectLabels(window, page, labels, operable);
    EXPECT_EQ("", Clashes(labels)) << where;
    for (const wxString& label : operable)
      if (everyButton)
        EXPECT_NE("", MnemonicOf(label)) << where << ": \"" << label << "\" has no mnemonic";
    std::vector<std::string> shown;
    CollectShownTexts(window->GetHandle(), shown);
    for (const std::string& text : shown)
      EXPECT_EQ(std::string::npos, text.find('&')) << where << ": \"" << text << "\"";
  }

  SendoraApp& app_ = wxGetApp();
  static inline std::string home_;
};

// Every window, in every interface language: each button, check box and
// radio button has a mnemonic, no two controls of one window (of one
// options page, with the window's OK) share one, and none shows its "&".
TEST_F(KeyboardTest, MnemonicsAreUniqueInEachWindowInEveryLanguage) {
  for (AMX_LanguageID language : app_.Resources().GetSupportedLanguages()) {
    if (language == 0)
      continue;
    app_.Resources().SetLanguage(language);
    const std::string in = " in language " + std::to_string(language);
    CMainWindow* window = NewSms();
    ExpectUsableMnemonics(window, nullptr, "message window" + in);
    window->Destroy();

    CRecipientsDialog recipients(nullptr, TextLookup(), Bitmaps(), app_.OwnContacts(),
                                 app_.AddressBook(), nullptr);
    CInvalidRecipientsDlg invalid(TextLookup(), Bitmaps());
    CContactDlg contact(nullptr, TextLookup(), Bitmaps());
    CAccountManagementDialog account(nullptr, TextLookup(), Bitmaps(),
                                     AccountServices{&app_.Settings(), nullptr, nullptr});
    const std::pair<wxDialog*, const char*> dialogs[] = {{&recipients, "recipients dialog"},
                                                         {&invalid, "invalid recipients dialog"},
                                                         {&contact, "contact dialog"},
                                                         {&account, "account dialog"}};
    for (const auto& [dialog, name] : dialogs) {
      dialog->Show();
      // The account dialog's own rows are not the concern here: only that
      // its OK and Cancel clash with nothing.
      ExpectUsableMnemonics(dialog, nullptr, name + in, dialog != &account);
      dialog->Hide();
    }

    ASSERT_TRUE(app_.CreateOptionsWindow());
    COptionsDialog& options = *app_.optionsDialog_;
    options.Show();
    for (int page = 0; page < OptionsDlg_::PageCount; ++page)
      ExpectUsableMnemonics(&options, options.pages_[page],
                            "options page " + std::to_string(page) + in);
    options.CloseForExit();
    app_.optionsDialog_ = nullptr;
    wxYield();
  }
}

// Notes that the To... dialog came up and cancels it.
class NoteRecipientsDialog : public wxExpectModalBase<CRecipientsDialog> {
public:
  explicit NoteRecipientsDialog(bool& opened) : opened_(opened) {}

protected:
  int OnInvoked(CRecipientsDialog*) const override {
    opened_ = true;
    return wxID_CANCEL;
  }

private:
  bool& opened_;
};

// A label's mnemonic puts the focus into its field, a button's presses it.
TEST_F(KeyboardTest, AMnemonicReachesItsControl) {
  CMainWindow* window = NewSms();
  ASSERT_NO_FATAL_FAILURE(Focus(window, window->recipientsText));
  wxUIActionSimulator sim;
  sim.Char('m', wxMOD_ALT);
  EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == window->messageText; }))
      << "Alt+M: the message";
  const bool later = window->sendLaterCheck->GetValue();
  sim.Char('s', wxMOD_ALT);
  EXPECT_TRUE(WaitFor([&] { return window->sendLaterCheck->GetValue() != later; }))
      << "Alt+S: send later";
  bool opened = false;
  wxTEST_DIALOG((sim.Char('t', wxMOD_ALT), WaitFor([&] { return opened; })),
                NoteRecipientsDialog(opened));
  EXPECT_TRUE(opened) << "Alt+T: To...";
}

// Tab visits the message window's controls in the order they are read:
// recipients, text, the option column, and round to To....
TEST_F(KeyboardTest, TabFollowsTheWindowsOrder) {
  app_.Settings().smtpAddress_ = L"mail.example.org"; // copies by e-mail can be ticked
  CMainWindow* window = NewSms();
  window->sendLaterCheck->SetValue(true);
  wxCommandEvent tick(wxEVT_CHECKBOX, window->sendLaterCheck->GetId());
  tick.SetEventObject(window->sendLaterCheck);
  tick.SetInt(1);
  window->sendLaterCheck->ProcessWindowEvent(tick);
  window->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  ASSERT_NO_FATAL_FAILURE(Focus(window, window->recipientsText));
  const std::vector<std::pair<wxWindow*, const char*>> expected = {
      {window->messageText, "message"},
      {window->replyToPhoneRadio, "replies (the chosen one)"},
      {window->deliveryReceiptCheck, "receipt"},
      {window->ccToEmailCheck, "copies"},
      {window->sendLaterCheck, "later"},
  };
  wxUIActionSimulator sim;
  for (const auto& [control, name] : expected) {
    sim.Char(WXK_TAB);
    EXPECT_TRUE(WaitFor([&, control = control] { return wxWindow::FindFocus() == control; }))
        << name << "; focus on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : "");
  }
  // The pickers are made of several parts; after them Tab comes round.
  bool date = false, time = false;
  for (int i = 0; i < 12 && wxWindow::FindFocus() != window->toButton; ++i) {
    wxWindow* before = wxWindow::FindFocus();
    sim.Char(WXK_TAB);
    WaitFor([&] { return wxWindow::FindFocus() != before; });
    date = date || HasFocus(window->datePicker);
    time = time || HasFocus(window->timePicker);
  }
  EXPECT_TRUE(date && time) << "the pickers";
  EXPECT_EQ(window->toButton, wxWindow::FindFocus());
  sim.Char(WXK_TAB);
  EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == window->recipientsText; }));
}

// Enter in the text starts a new line and sends nothing.
TEST_F(KeyboardTest, EnterInTheTextAddsALine) {
  CMainWindow* window = NewSms();
  window->recipientsText->SetValue("0412 999 000");
  ASSERT_NO_FATAL_FAILURE(Focus(window, window->messageText));
  window->messageText->SetValue("one");
  window->messageText->SetInsertionPointEnd();
  wxUIActionSimulator sim;
  sim.Char(WXK_RETURN);
  sim.Text("two");
  EXPECT_TRUE(WaitFor([&] { return window->messageText->GetValue() == "one\ntwo"; }))
      << window->messageText->GetValue();
  EXPECT_EQ(1u, app_.newWindows_.size());
  EXPECT_EQ(0u, app_.Messages().GetCount(CSMSMessageList::All));
}

} // namespace

// The To... dialog by keyboard: it opens in the search field, a search and
// Tab reach the list, Down and Enter on a row add it (the list's own use of
// Enter), Alt+O is OK; Escape is Cancel.
struct DialogKeysCase {
  const char* name;
  bool escape;
  int result;
};

class RecipientsDialogKeysTest : public KeyboardTest,
                                 public testing::WithParamInterface<DialogKeysCase> {};

TEST_P(RecipientsDialogKeysTest, PicksByKeysAndEscapeCancels) {
  const DialogKeysCase& c = GetParam();
  CRecipientsDialog dialog(nullptr, TextLookup(), Bitmaps(), app_.OwnContacts(), app_.AddressBook(),
                           nullptr);
  dialog.Preselect(CContactsList());
  int pressed = wxID_NONE; // shown without its own loop, the dialog keeps no result
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    pressed = e.GetId();
    e.Skip();
  });
  ASSERT_NO_FATAL_FAILURE(Focus(&dialog, dialog.searchText_));
  wxUIActionSimulator sim;
  sim.Text("jo");
  ASSERT_TRUE(WaitFor([&] { return dialog.Shown().size() == 1; })) << "found";
  sim.Char(WXK_TAB);
  ASSERT_TRUE(WaitFor([&] { return HasFocus(dialog.availableList_); })) << "Tab to the list";
  sim.Char(WXK_DOWN);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return dialog.Selected().size() == 1; })) << "added";
  EXPECT_TRUE(dialog.IsShown()) << "Enter in the list is not OK";
  if (c.escape)
    sim.Char(WXK_ESCAPE);
  else
    sim.Char('o', wxMOD_ALT);
  ASSERT_TRUE(WaitFor([&] { return !dialog.IsShown(); })) << "closed";
  EXPECT_EQ(c.result, pressed);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipientsDialogKeysTest,
                         testing::Values(DialogKeysCase{"AltO", false, wxID_OK},
                                         DialogKeysCase{"Escape", true, wxID_CANCEL}),
                         sendora_test::CaseName());

class KeyboardRoadTest : public KeyboardTest {
protected:
  void SetUp() override {
    if (gateway_test::GatewaydPath().empty())
      GTEST_SKIP() << "sendora-gatewayd was not built";
    ASSERT_NO_FATAL_FAILURE(road_test::FreshServiceAndStores(app_, home_, service_));
  }

  void TearDown() override {
    KeyboardTest::TearDown();
    service_.reset();
  }

  std::unique_ptr<gateway_test::Gatewayd> service_;
};

// New SMS from the icon, then keys only: recipients typed and one picked
// from the completion list, Tab to the text, the text, Ctrl+Enter. The
// service delivers it and the window closes with the message stored.
TEST_F(KeyboardRoadTest, AnSmsWrittenAndSentWithTheKeyboardAlone) {
  CMainWindow* window = road_test::NewSmsFromTheIcon(app_);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == window->recipientsText; }))
      << "the window opens in the recipients field";
  ASSERT_NO_FATAL_FAILURE(road_test::TypeJohnAndANumber(window));
  wxUIActionSimulator sim;
  sim.Char(WXK_TAB);
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == window->messageText; }));
  sim.Text("Dinner at eight");
  ASSERT_TRUE(WaitFor([&] { return window->messageText->GetValue() == "Dinner at eight"; }))
      << window->messageText->GetValue();
  sim.Char(WXK_RETURN, wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return app_.newWindows_.empty(); }, 20000))
      << "the window closes after the send";
  const std::vector<nlohmann::json> delivered = gateway_test::Outbox(service_->outbox());
  ASSERT_EQ(2u, delivered.size());
  for (const nlohmann::json& line : delivered)
    EXPECT_EQ("Dinner at eight", line["text"].get<std::string>());
  EXPECT_EQ(1u, app_.Messages().GetCount(CSMSMessage::Sent));
}
