// The recipients field and the recipient dialogs as a user meets them: real
// windows on the private display, synthesised key events for the tables,
// real keystrokes and clicks for the paths a user takes.
#include "../recipients/RecipientBook.h"

#include "app/Sendora.h"
#include "controls/Accessible.h"
#include "controls/StringListBox.h"
#include "controls/VirtualListCtrl.h"
#include "ui/RecipientDialogs.h"
#include "ui/RecipientField.h"

#include "AccessibleNames.h"
#include "GuiWait.h"
#include "Screenshot.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// The texts and pictures of the built resources, in English.
const AMX::ResourceHolder& Resources() {
  // The flag makes the resource file load once per test process; every later call returns the same
  // holder without reading the file again.
  static bool loaded = false;
  if (!loaded) {
    wxGetApp().Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
    loaded = true;
  }
  return wxGetApp().Resources();
}
// Text and Bitmap are handed to the dialogs as lookup functions, and each one makes sure the
// resources are loaded before its first lookup.
std::wstring Text(const std::wstring& key) {
  Resources();
  return wxGetApp().GetText(key);
}
wxBitmap Bitmap(const std::wstring& key) {
  Resources();
  return wxGetApp().GetBitmap(key);
}

// A frame like the message window's top: the recipients field and a second
// field that Tab moves to.
class FieldFrame : public wxFrame {
public:
  // The field takes Enter and Tab as key events of its own. The multiline field gets proportion 1,
  // so it fills the rest of the frame's height, and a click near its bottom can land below the
  // completion list.
  FieldFrame() : wxFrame(nullptr, wxID_ANY, "Recipients", wxPoint(50, 50), wxSize(520, 160)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "To:"), 0, wxALL, 5);
    field_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB);
    sizer->Add(field_, 0, wxEXPAND | wxALL, 5);
    next_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 60), wxTE_MULTILINE);
    sizer->Add(next_, 1, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
  }
  wxTextCtrl* field_;
  wxTextCtrl* next_;
};

// Each test gets a new frame and a CRecipientField built over the frame's "To" control, using the
// own list and the book that RecipientBook sets up.
class RecipientWindows : public RecipientBook {
protected:
  void SetUp() override {
    RecipientBook::SetUp();
    frame_ = new FieldFrame;
    field_ = std::make_unique<CRecipientField>(frame_, frame_->field_, own_, *book_);
  }
  void TearDown() override {
    // The field goes before the frame because it works on the frame's control. Destroy on a
    // top-level window only takes effect at idle time, so wxYield runs it before the base fixture
    // tears down the book.
    field_.reset();
    frame_->Destroy();
    wxYield();
    RecipientBook::TearDown();
  }

  CRecipientEditCtrl& Ctrl() { return field_->Controller(); }
  std::wstring Shown() const { return frame_->field_->GetValue().ToStdWstring(); }

  // A key as GTK delivers it to the field's character handler.
  void Send(int code, wchar_t ch = 0, bool shift = false) {
    // The event goes straight through the control's handlers and finishes before Send returns.
    // Tests that use Send can check the result on the next line without waiting, and need no
    // keyboard focus. Keys with no character, such as arrows, keep ch at 0.
    wxKeyEvent ev(wxEVT_CHAR);
    ev.m_keyCode = code;
    ev.m_uniChar = ch;
    ev.SetShiftDown(shift);
    ev.SetEventObject(frame_->field_);
    frame_->field_->ProcessWindowEvent(ev);
  }
  // Each character is sent as both its key code and its Unicode character.
  void SendText(const std::wstring& text) {
    for (wchar_t c : text)
      Send(c, c);
  }

  // wxUIActionSimulator sends input to whatever window has the keyboard, so the tests that use it
  // first wait until the frame is active and the field has the focus.
  void ShowAndFocus() {
    frame_->Show();
    frame_->Raise();
    frame_->field_->SetFocus();
    ASSERT_TRUE(WaitFor([&] {
      return frame_->IsActive() && wxWindow::FindFocus() == frame_->field_;
    })) << "the test frame never got the keyboard";
  }

  FieldFrame* frame_ = nullptr;
  std::unique_ptr<CRecipientField> field_;
};

// Each contact becomes "name/number". A contact with no name shows as "/number", and one with no
// number shows as "name/".
std::vector<std::wstring> Names(const CContactsList& list) {
  std::vector<std::wstring> names;
  for (const CContact& c : list.data_)
    names.push_back(c.name_ + L"/" + c.mobileNumber_);
  return names;
}

TEST_F(RecipientWindows, SynthesisedKeysEditTheRealField) {
  frame_->Show();
  SendText(L"jo");
  EXPECT_EQ(L"jo", Shown());
  EXPECT_TRUE(field_->Popup()->IsShown());
  EXPECT_EQ(2u, field_->Popup()->listBox_->Rows().size());
  // "jo" gives John Smith first and Joanne second. Down moves the highlight to the second row, so
  // Return takes Joanne. In the keystroke test below, Return alone takes John Smith.
  Send(WXK_DOWN);
  Send(WXK_RETURN, 13);
  EXPECT_EQ(L"Joanne; ", Shown());
  EXPECT_FALSE(field_->Popup()->IsShown());
  // 8 is the length of "Joanne; ", so after taking a candidate the cursor sits past the separator.
  EXPECT_EQ(8, frame_->field_->GetInsertionPoint());
  Send(WXK_LEFT);
  EXPECT_EQ(0, frame_->field_->GetInsertionPoint()) << "Left jumps over the token";
  Send(WXK_END);
  Send(WXK_BACK, 8);
  EXPECT_EQ(L"", Shown()) << "Backspace removes the token whole";
  SendText(L"abc");
  Send(WXK_HOME);
  // With Shift held, End extends a selection from Home, giving 0..3 over "abc"; the "z" typed next
  // replaces all three letters.
  Send(WXK_END, 0, true);
  long from = 0, to = 0;
  frame_->field_->GetSelection(&from, &to);
  EXPECT_EQ(0, from);
  EXPECT_EQ(3, to);
  SendText(L"z");
  EXPECT_EQ(L"z", Shown());
}

TEST_F(RecipientWindows, TwelveCandidatesGiveAPopupTenRowsHighUnderTheField) {
  // Twelve extra contacts all match "ma". The field is made again after they are added, so it is
  // built over the longer list.
  for (int i = 0; i < 12; ++i)
    own_.data_.push_back(sendora_test::Contact(L"m" + std::to_wstring(i),
                                               L"Max " + std::to_wstring(i),
                                               L"0412 100 00" + std::to_wstring(i)));
  field_.reset();
  field_ = std::make_unique<CRecipientField>(frame_, frame_->field_, own_, *book_);
  ShowAndFocus();
  SendText(L"ma");
  CSearchDialog* popup = field_->Popup();
  ASSERT_TRUE(WaitFor([&] { return popup->IsShownOnScreen(); }));
  const int rowHeight = popup->listBox_->RowHeight();
  // The list is capped at ten rows even though more candidates match.
  EXPECT_EQ(10 * rowHeight, popup->listBox_->GetClientSize().y);
  EXPECT_EQ(frame_->field_->GetSize().x, popup->GetSize().x);
  const wxRect fieldRect = frame_->field_->GetScreenRect();
  // wxRect::GetBottom is the last pixel row inside the field (y + height - 1), so +1 is the first
  // row just under it.
  EXPECT_EQ(fieldRect.GetBottom() + 1, popup->GetScreenPosition().y);
  EXPECT_EQ(frame_->field_, wxWindow::FindFocus()) << "typing goes on in the field";
  Screenshot(frame_, "recipients-popup", popup);
}

// The road of a user: type "jo", take John Smith with Enter, type a number,
// paste two names, and get four recipients.
TEST_F(RecipientWindows, RealKeystrokesTypeTakePasteAndResolve) {
  ShowAndFocus();
  wxUIActionSimulator sim;
  sim.Text("jo");
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"jo" && field_->Popup()->IsShownOnScreen(); }));
  EXPECT_EQ((std::vector<std::wstring>{L"John Smith (0412 345 678) <john@example.org>",
                                       L"Joanne (0412 000 444)"}),
            field_->Popup()->listBox_->Rows());
  Screenshot(frame_, "recipients-completion", field_->Popup());
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"John Smith; "; })) << Shown();
  // The typed "; " follows the separator that was already there, which leaves an empty entry
  // between two semicolons.
  sim.Text("; 0412 345 678");
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"John Smith; ; 0412 345 678"; })) << Shown();
  {
    // The locker's scope ends before Ctrl+V, so the clipboard is closed again when the field reads
    // it.
    wxClipboardLocker lock;
    wxTheClipboard->SetData(new wxTextDataObject("Ann; Bob"));
  }
  sim.Char('v', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"John Smith; ; 0412 345 678; Ann; Bob"; }))
      << Shown();
  // The empty entry between the two semicolons yields no recipient. The bare number becomes a
  // contact whose name is the number itself. The pasted names are looked up like typed ones.
  EXPECT_EQ((std::vector<std::wstring>{L"John Smith/0412 345 678", L"0412 345 678/0412 345 678",
                                       L"Ann/0412 000 111", L"Bob/0412 000 222"}),
            Names(Ctrl().ResolveRecipientsList()));

  // Backspace at the end of "Bob" removes one letter; Home, Delete removes
  // the whole John Smith token.
  sim.Char(WXK_HOME);
  // Delete at position 0 removes "John Smith; " as one token, separator included. The "; " of the
  // empty entry is left at the front.
  sim.Char(WXK_DELETE);
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"; 0412 345 678; Ann; Bob"; })) << Shown();
}

TEST_F(RecipientWindows, DownEnterAndAClickTakeACandidateAndTabMovesOn) {
  ShowAndFocus();
  wxUIActionSimulator sim;
  sim.Text("an");
  ASSERT_TRUE(WaitFor([&] { return field_->Popup()->IsShownOnScreen(); }));
  sim.Char(WXK_DOWN);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"Ann; "; })) << Shown();
  // There are two Anns. The number shows which one Down and Return picked.
  EXPECT_EQ(L"0455 000 999", Ctrl().ResolveRecipientsList().data_.at(0).mobileNumber_);

  sim.Text("jo");
  ASSERT_TRUE(WaitFor([&] { return field_->Popup()->IsShownOnScreen(); }));
  AMX::wx::CStringListBox* list = field_->Popup()->listBox_;
  // x 20 and one and a half row heights down is the middle of the second row, Joanne's, in list
  // client coordinates.
  const wxPoint second =
      list->ClientToScreen(wxPoint(20, list->RowHeight() + list->RowHeight() / 2));
  sim.MouseMove(second);
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"Ann; Joanne; "; })) << Shown();

  // Without a popup, Tab goes to the next field.
  frame_->field_->SetFocus();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == frame_->field_; }));
  sim.Char(WXK_TAB);
  EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == frame_->next_; }));
  EXPECT_EQ(L"Ann; Joanne; ", Shown());
}

// The user double-clicks Bob in "Ann; Bob; " and types Carl: Carl is the
// recipient, not Bob, and no contact is made of the edit.
TEST_F(RecipientWindows, ANameRetypedOverADoubleClickIsTheNewName) {
  ShowAndFocus();
  wxUIActionSimulator sim;
  // Each name is taken with Return, and the loop waits for the popup to close before typing the
  // next one, so the second entry starts in a fresh completion.
  for (const char* name : {"an", "bo"}) {
    sim.Text(name);
    ASSERT_TRUE(WaitFor([&] { return field_->Popup()->IsShownOnScreen(); }));
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !field_->Popup()->IsShown(); }));
  }
  ASSERT_EQ(L"Ann; Bob; ", Shown());
  wxTextCtrl* text = frame_->field_;
  // Where "Bob" is on the screen: a click there puts the cursor into it.
  const int y = text->GetClientSize().y / 2;
  int x = 0;
  // The exact pixel of "Bob" depends on the font, so clicks step 3 pixels across the middle of the
  // field. The loop stops at the first click that puts the cursor at 7: "Ann; " takes 0..4 and
  // "Bob" takes 5..8.
  for (; x < text->GetClientSize().x; x += 3) {
    sim.MouseMove(text->ClientToScreen(wxPoint(x, y)));
    sim.MouseClick();
    if (WaitFor([&] { return text->GetInsertionPoint() == 7; }, 60))
      break;
  }
  // If no click ever reached position 7, x ran past the width and the double click below would
  // land in the wrong place.
  ASSERT_LT(x, text->GetClientSize().x);
  wxMilliSleep(600); // not a triple click
  sim.MouseDblClick();
  long from = 0, to = 0;
  ASSERT_TRUE(WaitFor([&] {
    text->GetSelection(&from, &to);
    // The selection is 5..8, "Bob" without its separator, so the typed "Carl" replaces only the
    // name.
    return from == 5 && to == 8;
  })) << "the double click selects Bob: "
      << from << ".." << to;
  sim.Text("Carl");
  ASSERT_TRUE(WaitFor([&] { return Shown() == L"Ann; Carl; "; })) << Shown();
  // Carl is not in the book, so he resolves with an empty number.
  EXPECT_EQ((std::vector<std::wstring>{L"Ann/0412 000 111", L"Carl/"}),
            Names(Ctrl().ResolveRecipientsList()));
  // The stored own list still has the five entries it is expected to keep, so retyping a token did
  // not add a contact for Carl.
  EXPECT_EQ(5u, OwnOnDisk().data_.size());
}

// The completion list belongs to the field: a click into another field
// closes it, and the click's field keeps the keyboard.
TEST_F(RecipientWindows, TheCompletionListClosesWhenTheFieldLosesTheFocus) {
  ShowAndFocus();
  wxUIActionSimulator sim;
  sim.Text("joa");
  ASSERT_TRUE(WaitFor([&] { return field_->Popup()->IsShownOnScreen(); }));
  // Below the list, which lies over the top of the next field.
  const wxRect next = frame_->next_->GetScreenRect();
  // The click point is 6 pixels above the next field's bottom. The list must end more than 8
  // pixels above that bottom, so the click hits the next field and not the popup.
  ASSERT_LT(field_->Popup()->GetScreenRect().GetBottom(), next.GetBottom() - 8);
  sim.MouseMove(wxPoint(next.GetLeft() + 20, next.GetBottom() - 6));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == frame_->next_; }));
  EXPECT_TRUE(WaitFor([&] { return !field_->Popup()->IsShown(); }));
  EXPECT_FALSE(Ctrl().IsSearchDlgShown());
  // Pending events run here, so any deferred move of the focus back into the field would show up
  // in the check that follows.
  wxYield();
  EXPECT_EQ(frame_->next_, wxWindow::FindFocus()) << "the focus stays where the user put it";
  EXPECT_EQ(L"joa", Shown());

  // Back in the field, typing offers the candidates again.
  frame_->field_->SetFocus();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == frame_->field_; }));
  sim.Char(WXK_END);
  // Backspace changes "joa" to "jo", and that change alone has to open the list again.
  sim.Char(WXK_BACK);
  EXPECT_TRUE(WaitFor([&] { return field_->Popup()->IsShownOnScreen(); }));
}

// A paste from the context menu changes the field without a key event.
TEST_F(RecipientWindows, TextChangedBehindTheControllerIsKept) {
  frame_->Show();
  SendText(L"bo");
  Send(WXK_RETURN, 13);
  frame_->field_->SetInsertionPointEnd();
  // WriteText changes the control without going through the character handler that Send feeds.
  frame_->field_->WriteText("Eve");
  SendText(L";");
  EXPECT_EQ(L"Bob; Eve;", Shown());
  // Eve, who was written behind the controller's back, still resolves to her number once ";" ends
  // the entry.
  EXPECT_EQ((std::vector<std::wstring>{L"Bob/0412 000 222", L"Eve/0412 000 333"}),
            Names(Ctrl().ResolveRecipientsList()));
}

// --- The "To" dialog --------------------------------------------------------------

class RecipientsDialogTest : public RecipientBook {
protected:
  // Each call builds a separate dialog over the fixture's own list and book, and the caller owns
  // it.
  std::unique_ptr<CRecipientsDialog> Open() {
    auto dlg = std::make_unique<CRecipientsDialog>(nullptr, Text, Bitmap, own_, *book_);
    dlg->SetName("real-modal");
    return dlg;
  }
  // Shown() holds one index into Available() for each displayed row, in display order. The result
  // is the display row showing that name, or -1 if no row shows it.
  static long Row(const CRecipientsDialog& dlg, const std::wstring& name) {
    for (std::size_t r = 0; r < dlg.Shown().size(); ++r)
      if (dlg.Available().data_[dlg.Shown()[r]].name_ == name)
        return static_cast<long>(r);
    return -1;
  }
};

// The field's recipients go through the dialog unchanged: each is chosen
// by its key (the own Ann, not every Ann), a contact with only a number is
// kept, and so is a recipient the book does not offer.
TEST_F(RecipientsDialogTest, OkKeepsTheRecipientsTheDialogWasGiven) {
  auto dlg = Open();
  book_->Reload();
  CContactsList recipients;
  recipients.data_ = {own_.data_[0], own_.data_[4], CContact(L"", L"0412 999 000", L""),
                      book_->GetContact(L"e7")};
  // CallAfter runs once the modal loop inside SelectRecipients is running, so it presses OK
  // without any input.
  dlg->CallAfter([&] { dlg->EndModal(wxID_OK); });
  EXPECT_EQ(wxID_OK, dlg->SelectRecipients(recipients));
  // The recipient the book does not offer was third in the input but comes out last, after the
  // three the dialog lists.
  EXPECT_EQ((std::vector<std::wstring>{L"/0499 000 000", L"Ann/0412 000 111", L"Eve/0412 000 333",
                                       L"/0412 999 000"}),
            Names(recipients));
}

TEST_F(RecipientsDialogTest, AddAllAddsTheRowsTheSearchShows) {
  auto dlg = Open();
  CContactsList recipients;
  dlg->CallAfter([&] {
    dlg->searchText_->SetValue("an"); // two Anns, Frank, Joanne
    ASSERT_EQ(4u, dlg->Shown().size());
    // The buttons are enabled by update-UI handlers, so they are refreshed before their state is
    // checked.
    dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    ASSERT_TRUE(dlg->addAllButton_->IsEnabled());
    // The click goes through the button's own handlers at once, so the chosen list can be counted
    // right after.
    wxCommandEvent click(wxEVT_BUTTON, dlg->addAllButton_->GetId());
    click.SetEventObject(dlg->addAllButton_);
    dlg->addAllButton_->ProcessWindowEvent(click);
    EXPECT_EQ(4, dlg->selectedList_->GetItemCount());
    dlg->EndModal(wxID_OK);
  });
  EXPECT_EQ(wxID_OK, dlg->SelectRecipients(recipients));
  // Add All takes exactly the four rows the search shows, and none of the other contacts.
  EXPECT_EQ((std::vector<std::wstring>{L"Ann/0412 000 111", L"Ann/0455 000 999",
                                       L"Frank/0412 000 555", L"Joanne/0412 000 444"}),
            Names(recipients));
}

TEST_F(RecipientsDialogTest, SearchAddAGroupAndCancelKeepsTheRecipients) {
  auto dlg = Open();
  CContactsList recipients;
  recipients.data_ = {own_.data_[1]};
  dlg->CallAfter([&] {
    dlg->searchText_->SetValue("te"); // the group Team
    ASSERT_EQ(1u, dlg->Shown().size());
    dlg->availableList_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(dlg->addButton_->IsEnabled());
    wxCommandEvent click(wxEVT_BUTTON, dlg->addButton_->GetId());
    click.SetEventObject(dlg->addButton_);
    dlg->addButton_->ProcessWindowEvent(click);
    EXPECT_EQ(2u, dlg->selectedList_->GetItemCount());
    // Row 0 holds the preselected Bob, and the added group is row 1. Its second column shows
    // "<Group>" and not a number.
    EXPECT_EQ(L"<Group>", dlg->selectedList_->GetItemText(1, 1)) << "a group shows as a group";
    Screenshot(dlg.get(), "recipients-dialog");
    dlg->EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(wxID_CANCEL, dlg->SelectRecipients(recipients));
  // Cancel leaves the caller's list as it was before the dialog opened, whatever was added in it.
  EXPECT_EQ(std::vector<std::wstring>{L"Bob/0412 000 222"}, Names(recipients));
}

TEST_F(RecipientsDialogTest, ButtonsFollowTheListsAndIndexesAreChecked) {
  auto dlg = Open();
  dlg->Show();
  dlg->Preselect(CContactsList());
  dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(dlg->addButton_->IsEnabled()) << "nothing selected on the left";
  EXPECT_TRUE(dlg->addAllButton_->IsEnabled());
  EXPECT_FALSE(dlg->removeAllButton_->IsEnabled()) << "nothing chosen";

  const long eve = Row(*dlg, L"Eve");
  const long bob = Row(*dlg, L"Bob");
  dlg->AddIndex(dlg->Shown()[static_cast<std::size_t>(eve)]);
  dlg->AddIndex(dlg->Shown()[static_cast<std::size_t>(bob)]);
  dlg->AddIndex(dlg->Shown()[static_cast<std::size_t>(eve)]);
  // 99999 is past the end of the available list, and adding it must change nothing.
  dlg->AddIndex(99999);
  // Eve was added first and twice, yet the chosen list holds each contact once, in the order the
  // dialog displays them.
  EXPECT_EQ((std::vector<std::wstring>{L"Bob/0412 000 222", L"Eve/0412 000 333"}),
            Names(dlg->Chosen()))
      << "display order, each once";

  // A double click (activation) on a chosen row unchooses it.
  wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, dlg->selectedList_->GetId());
  // Row 0 of the chosen list is Bob, the first in display order.
  activate.m_itemIndex = 0;
  activate.SetEventObject(dlg->selectedList_);
  dlg->selectedList_->ProcessWindowEvent(activate);
  EXPECT_EQ(std::vector<std::wstring>{L"Eve/0412 000 333"}, Names(dlg->Chosen()));
  dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(dlg->removeAllButton_->IsEnabled());
}

// --- Invalid recipients and the contact form -----------------------------------

TEST_F(RecipientBook, InvalidRecipientsDialogShowsRowsAndCounts) {
  CContactsList recipients;
  // Kim has neither a number nor an address. The other two come from the own list.
  recipients.data_ = {CContact(L"Kim", L"", L""), own_.data_[2], own_.data_[0]};
  CInvalidRecipientsDlg dlg(Text, Bitmap);
  dlg.SetName("real-modal");
  dlg.Fill(CheckRecipients(recipients, true), L"See you at eight", 1);
  // The three rows cover two invalid recipients. The counts checked below, one bad number and two
  // missing addresses, add up to the three rows.
  ASSERT_EQ(3, dlg.invalidList_->GetItemCount());
  EXPECT_EQ("Kim", dlg.invalidList_->GetItemText(0, 0));
  EXPECT_EQ("Invalid mobile number", dlg.invalidList_->GetItemText(0, 1));
  EXPECT_EQ("No e-mail address", dlg.invalidList_->GetItemText(1, 1));
  // Column 1 must be at least each reason's text width plus 8 pixels.
  for (long row = 0; row < 3; ++row) // no reason cut short
    EXPECT_GE(dlg.invalidList_->GetColumnWidth(1),
              dlg.invalidList_->GetTextExtent(dlg.invalidList_->GetItemText(row, 1)).x + 8);
  EXPECT_EQ("Ann", dlg.invalidList_->GetItemText(2, 0));
  EXPECT_EQ("3", dlg.totalValue_->GetLabel());
  EXPECT_EQ("1", dlg.validValue_->GetLabel()) << "John has a number and an address";
  EXPECT_EQ("1", dlg.invalidMobileValue_->GetLabel());
  EXPECT_EQ("2", dlg.invalidEmailValue_->GetLabel());
  // The 1 passed to Fill becomes the SMS count in this sentence.
  EXPECT_EQ("1 SMS will be sent to each valid recipient", dlg.smsCountText_->GetLabel());
  EXPECT_EQ("See you at eight", dlg.messageText_->GetValue());
  dlg.Show();
  Screenshot(&dlg, "invalid-recipients");
  dlg.Hide();

  // The close box counts as Cancel.
  dlg.CallAfter([&] { dlg.Close(); });
  // Close from inside the modal loop makes ShowModal return wxID_CANCEL.
  EXPECT_EQ(wxID_CANCEL, dlg.ShowModal());
}

TEST_F(RecipientBook, ContactFormKeepsTheIdentityOfTheEditedContact) {
  CContactDlg dlg(nullptr, Text, Bitmap);
  dlg.SetContact(own_.data_[2]);
  EXPECT_EQ("John Smith", dlg.nameText_->GetValue());
  dlg.mobileText_->ChangeValue(" 0412 345 679 ");
  // Passing the edited contact's id keeps that id on the result, so the edit replaces c3 and does
  // not add a new contact.
  const CContact edited = dlg.GetContact(own_.data_[2].id_);
  EXPECT_EQ(L"c3", edited.id_);
  EXPECT_EQ(L" 0412 345 679 ", edited.mobileNumber_) << "taken as typed";
  CContactDlg empty(nullptr, Text, Bitmap);
  // A form opened with no contact and asked for one without an id makes a new id of 32 characters.
  const CContact fresh = empty.GetContact();
  EXPECT_EQ(32u, fresh.id_.size());
  EXPECT_TRUE(fresh.name_.empty());
  dlg.Show();
  dlg.SetContact(own_.data_[2]);
  Screenshot(&dlg, "contact-form");
  empty.Destroy();
  dlg.Destroy();
}

// --- What a screen reader announces -------------------------------------------

// Every field, list and button of the recipient dialogs has a name: a
// label before a field names it only when it is tied to it.
TEST_F(RecipientBook, EveryControlOfTheRecipientDialogsHasAnAccessibleName) {
  CRecipientsDialog to(nullptr, Text, Bitmap, own_, *book_);
  CInvalidRecipientsDlg invalid(Text, Bitmap);
  CContactDlg contact(nullptr, Text, Bitmap);
  // UnnamedControls lists every control that has no accessible name. The title printed on failure
  // tells which dialog had one.
  for (wxDialog* dlg : std::initializer_list<wxDialog*>{&to, &invalid, &contact})
    EXPECT_EQ(std::vector<std::string>(), sendora_test::UnnamedControls(dlg)) << dlg->GetTitle();
  EXPECT_EQ("Email address", AMX::wx::AccessibleName(contact.emailText_));
  EXPECT_EQ("Invalid recipients", AMX::wx::AccessibleName(invalid.invalidList_));
}

} // namespace
