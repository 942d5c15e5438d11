// Test main for GUI tests: a real wx application object on the private
// Xvfb display of run-gui-test.sh. Listing tests touches no display.
#include "PrivateDisplay.h"
#include "app/Sendora.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/modalhook.h>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "wx assert in " << func << ": " << cond << " " << msg;
}

// A dialog nobody expected would block the test forever: fail and cancel.
class UnexpectedDialogHook : public wxModalDialogHook {
protected:
  int Enter(wxDialog* dialog) override {
    if (dialog->GetName() == "real-modal")
      return wxID_NONE;
    ADD_FAILURE() << "unexpected modal dialog: " << dialog->GetTitle();
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

} // namespace

int main(int argc, char** argv) {
  EnsurePrivateDisplay(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  wxApp::SetInstance(new SendoraApp);
  if (!wxEntryStart(argc, argv))
    return 2;
  wxSetAssertHandler(FailOnAssert);
  delete wxLog::SetActiveTarget(new wxLogStderr);
  UnexpectedDialogHook hook;
  hook.Register();
  int status = RUN_ALL_TESTS();
  hook.Unregister();
  wxEntryCleanup();
  return status;
}
