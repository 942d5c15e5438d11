// The dialog field reader on a real text control.
#include "amx/AMXException.h"
#include "platform/UtilsGui.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

namespace {

// Builds a frame with one text control for each test; the control is a child of the frame.
class GetValueTest : public testing::Test {
protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "fields");
    field_ = new wxTextCtrl(frame_, wxID_ANY);
  }
  void TearDown() override { frame_->Destroy(); }

  wxFrame* frame_ = nullptr;
  wxTextCtrl* field_ = nullptr;
};

TEST_F(GetValueTest, TrimsAndGivesUtf8) {
  field_->SetValue(wxString::FromUTF8("  \xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 4711\t"));
  // Leading spaces and the trailing tab are trimmed; this overload returns wide text.
  EXPECT_EQ(AMX_Sendora::GetValue(field_, "Error", "empty"), L"\u0410\u043D\u043D\u0430 4711");
  std::string utf8;
  // The other overload writes the same trimmed text as UTF-8 into the given string.
  AMX_Sendora::GetValue(field_, "Error", "empty", utf8);
  EXPECT_EQ(utf8, "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0 4711");
}

TEST_F(GetValueTest, BlankFieldTellsTheUserAndAbandons) {
  field_->SetValue("   ");
  bool thrown = false;
  // The message box is answered with OK, and the test fails unless exactly that modal dialog
  // appears.
  wxTEST_DIALOG(
      {
        try {
          AMX_Sendora::GetValue(field_, "Account", "Please enter your account ID.");
        } catch (const CAMXException&) {
          thrown = true;
        }
      },
      wxExpectModal<wxMessageDialog>(wxID_OK).Describe("empty-field message"));
  // After the message, GetValue throws CAMXException so that the caller stops.
  EXPECT_TRUE(thrown);
}

} // namespace
