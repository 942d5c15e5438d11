// What the tests that send from a real message window through a real
// sendora-gatewayd share: an account created and confirmed on the service,
// empty stores in the test home, New SMS from the icon, and no window left.
#pragma once

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "app/Sendora.h"
#include "app/TaskBarIcon.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "ui/MainWindow.h"

#include "GatewayTestSupport.h"
#include "GuiWait.h"

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace road_test {

// Points the library at the service and opens account 4711 there (mobile
// 0400 123 456 in country 61) in settings; use ASSERT_NO_FATAL_FAILURE.
inline void OpenAccount(CSettings& settings, const gateway_test::Gatewayd& service) {
  AMX_Internal::ResetConfig();
  AMX_AddServerAddress("127.0.0.1", service.port(), false);
  settings.accountID_ = L"4711";
  settings.email_ = L"user@example.org";
  settings.mobile_ = L"0400 123 456";
  settings.countryCode_ = 61;
  settings.smtpAddress_ = L"";
  ASSERT_TRUE(settings.Apply().empty());
  ASSERT_TRUE(AMX_CreateAccount(0)) << gateway_test::LastErrorText();
  settings.installCode_ =
      AMX::Convert::UTF82Wide(gateway_test::WaitForInstallationCode(service.mailDir()));
  ASSERT_TRUE(settings.Apply().empty());
  ASSERT_TRUE(AMX_ConfirmAccount()) << gateway_test::LastErrorText();
}

// The same in the application's settings, afresh.
inline void OpenAccount(SendoraApp& app, const gateway_test::Gatewayd& service) {
  app.Settings() = CSettings();
  OpenAccount(app.Settings(), service);
}

// No messages, no own contacts and no windows; the stores' files go to data.
inline void EmptyStores(SendoraApp& app, const std::filesystem::path& data) {
  app.Messages().Clear();
  try {
    app.Messages().Load(L"Messages.dat"); // there is none yet; this names the file
  } catch (const CAMXException&) {
  }
  app.OwnContacts() = CContactsList();
  app.OwnContacts().fileName_ = (data / "Contacts.dat").wstring();
  app.newWindows_.clear();
  app.openWindows_.clear();
}

// A service of its own in home's "gateway" folder with the account open
// there, and empty stores in home's data folder: each test starts afresh.
// Use ASSERT_NO_FATAL_FAILURE.
inline void FreshServiceAndStores(SendoraApp& app, const std::string& home,
                                  std::unique_ptr<gateway_test::Gatewayd>& service,
                                  const std::vector<std::string>& serviceArgs = {}) {
  const std::filesystem::path data = std::filesystem::path(home) / "data" / "sendora";
  const std::filesystem::path gateway = std::filesystem::path(home) / "gateway";
  for (const std::filesystem::path& folder : {data, gateway}) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  service = std::make_unique<gateway_test::Gatewayd>(gateway.string(), serviceArgs);
  ASSERT_NO_FATAL_FAILURE(OpenAccount(app, *service));
  EmptyStores(app, data);
}

inline void DestroyMessageWindows() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* window = dynamic_cast<CMainWindow*>(w); window && !window->IsBeingDeleted())
      window->Destroy();
  wxYield();
}

// New SMS from the notification-area menu.
inline CMainWindow* NewSmsFromTheIcon(SendoraApp& app) {
  CTaskBarIcon icon(&app);
  wxCommandEvent pick(wxEVT_MENU, CTaskBarIcon::ID_NewSMS);
  icon.SafelyProcessEvent(pick);
  EXPECT_EQ(1u, app.newWindows_.size());
  return app.newWindows_.empty() ? nullptr : dynamic_cast<CMainWindow*>(*app.newWindows_.begin());
}

// A tool of the window, as a click on it.
inline void Click(CMainWindow* window, int id) {
  wxCommandEvent click(wxEVT_TOOL, id);
  click.SetEventObject(window);
  window->ProcessWindowEvent(click);
}

// With real keystrokes in the recipients field: "jo", John Smith picked
// from the search list with Return, then a typed number; use
// ASSERT_NO_FATAL_FAILURE.
inline void TypeJohnAndANumber(CMainWindow* window) {
  window->Raise();
  window->recipientsText->SetFocus();
  ASSERT_TRUE(WaitFor(
      [&] { return window->IsActive() && wxWindow::FindFocus() == window->recipientsText; }));
  wxUIActionSimulator sim;
  sim.Text("jo");
  ASSERT_TRUE(WaitFor([&] { return window->Recipients().Controller().IsSearchDlgShown(); }));
  sim.Char(WXK_RETURN);
  sim.Text("; 0412 999 000");
  ASSERT_TRUE(WaitFor([&] {
    return window->recipientsText->GetValue() == "John Smith; ; 0412 999 000";
  })) << window->recipientsText->GetValue();
}

} // namespace road_test
