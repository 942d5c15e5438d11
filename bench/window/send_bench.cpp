// Sending to 10,000 recipients from a message window in lump mode, next to
// the gateway library's own lump time for as many recipients measured in the
// same run against the same local sendora-gatewayd (transactions of 500, no
// window). The window's send adds the expansion of a group of 10,000, the
// recipient check, the progress dialog and storing the sent message. Runs
// take turns so that both meet the same size of the service's database.
// Prints figures, asserts nothing. Needs a display (scripts/bench.sh runs it
// on a private Xvfb).
#include "app/Sendora.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"
#include "recipients/RecipientCheck.h"
#include "records/SMSMessage.h"
#include "records/WindowsAddrBook.h"
#include "sending/SendPipeline.h"
#include "ui/MainWindow.h"

#include "GatewayTestSupport.h"
#include "Spread.h"

#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int kRecipients = 10000;
const int kBatch = 500;
const int kRuns = 3;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(const std::vector<double>& values) {
  return bench::Spread::Of(values).median;
}

// The progress dialog is the window's own; any other dialog means the send
// did not go as a user's plain send goes, which the figures must not hide.
class ReportDialogs : public wxModalDialogHook {
public:
  int others = 0;

protected:
  int Enter(wxDialog* dialog) override {
    if (dynamic_cast<wxGenericProgressDialog*>(dialog))
      return wxID_NONE;
    ++others;
    std::fprintf(stderr, "unexpected dialog: %s\n", dialog->GetTitle().utf8_str().data());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// What the window's send does in the library, without the window: numbers
// of their own so that the service meets each number for the first time.
double LibraryLump(int run) {
  const std::string text = "bench: library " + std::to_string(run);
  const auto start = Clock::now();
  for (int i = 0; i < kRecipients; i += kBatch) {
    if (!AMX_BeginTransaction(1))
      throw std::runtime_error("begin: " + gateway_test::LastErrorText());
    for (int k = i; k < i + kBatch; ++k) {
      const std::string number = "+61 413 " + std::to_string(100000 + k);
      if (!AMX_SendSMS(number.c_str(), text.c_str(), false, false, "Person", "", ""))
        throw std::runtime_error("send: " + gateway_test::LastErrorText());
    }
    if (!AMX_EndTransaction())
      throw std::runtime_error("end: " + gateway_test::LastErrorText());
  }
  return Seconds(start);
}

// The window's send without the window: the same pipeline (book reload,
// expansion, check, one call a recipient), with no progress dialog, event
// loop or storing.
class SendAnyway : public ISendQuestions {
  bool ConfirmInvalidRecipients(const RecipientCheck&, const std::wstring&, int) override {
    return true;
  }
};

double PipelineLump(SendoraApp& app, const CContact& group, int run) {
  SendAnyway questions;
  CSendPipeline pipeline(
      app.Settings(), [&app](const std::wstring& key) { return app.GetText(key); },
      [](const std::wstring&) {}, questions);
  CSMSMessage message(CSMSMessage::Draft, app.Settings());
  message.recipients_.data_.push_back(group);
  message.text_ = L"bench: pipeline " + std::to_wstring(run);
  const auto start = Clock::now();
  const SendOutcome outcome = pipeline.Send(message, app.OwnContacts(), app.AddressBook());
  const double seconds = Seconds(start);
  if (!outcome.Complete())
    throw std::runtime_error("the pipeline's send did not reach everyone");
  return seconds;
}

double WindowLump(SendoraApp& app, const CContact& group, int run) {
  auto* window = new CMainWindow(app.WindowHost(), -1, false);
  app.newWindows_.insert(window);
  window->Show();
  CContactsList recipients;
  recipients.data_.push_back(group);
  window->Recipients().Controller().SetRecipients(recipients);
  window->messageText->SetValue("bench: window " + std::to_string(run));
  for (int i = 0; i < 5; ++i)
    wxYield();
  const auto start = Clock::now();
  wxCommandEvent click(wxEVT_TOOL, MainWindow_::ID_Send);
  click.SetEventObject(window);
  window->ProcessWindowEvent(click);
  const double seconds = Seconds(start);
  while (!app.newWindows_.empty() && Seconds(start) < 60)
    wxYield();
  if (!app.newWindows_.empty())
    throw std::runtime_error("the window did not close after its send");
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    kRecipients = std::atoi(argv[1]);
  const fs::path root = fs::temp_directory_path() / ("send-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "data" / "sendora");
  fs::create_directories(root / "gateway");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("SENDORA_ADDRESSBOOK", (root / "book.vcf").c_str(), 1);
  {
    std::ofstream book(root / "book.vcf", std::ios::binary);
    for (int i = 0; i < kRecipients; ++i)
      book << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c" << i << "\r\nFN:Person " << i
           << "\r\nTEL;TYPE=cell:+61 412 " << 100000 + i << "\r\nEND:VCARD\r\n";
    book << "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:everyone\r\nKIND:group\r\nFN:Everyone\r\n";
    for (int i = 0; i < kRecipients; ++i)
      book << "MEMBER:c" << i << "\r\n";
    book << "END:VCARD\r\n";
  }
  wxApp::SetInstance(new SendoraApp);
  wxEntryStart(argc, argv);
  int status = 0;
  try {
    SendoraApp& app = wxGetApp();
    app.Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
    try {
      app.Messages().Load(L"Messages.dat"); // none yet: remembers where the store goes
    } catch (const CAMXException&) {
    }
    app.OwnContacts().fileName_ = (root / "data" / "sendora" / "Contacts.dat").wstring();

    gateway_test::Gatewayd service((root / "gateway").string(),
                                   {"--credit", "1000000", "--daily-limit", "1000000"});
    AMX_Internal::ResetConfig();
    AMX_AddServerAddress("127.0.0.1", service.port(), false);
    CSettings& settings = app.Settings();
    settings.accountID_ = L"4711";
    settings.email_ = L"user@example.org";
    settings.mobile_ = L"0400 123 456";
    settings.countryCode_ = 61;
    settings.smtpAddress_ = L"";
    settings.sendLump_ = true;
    settings.Apply();
    if (!AMX_CreateAccount(0))
      throw std::runtime_error("create: " + gateway_test::LastErrorText());
    settings.installCode_ =
        AMX::Convert::UTF82Wide(gateway_test::WaitForInstallationCode(service.mailDir()));
    settings.Apply();
    if (!AMX_ConfirmAccount())
      throw std::runtime_error("confirm: " + gateway_test::LastErrorText());

    CWAB& book = app.AddressBook();
    AMX_Sendora::LoadFullAddressBook(app.OwnContacts(), book);
    const CContact group = book.GetContact(L"everyone");
    CContactsList everyone;
    everyone.data_.push_back(group);
    if (book.ExpandList(everyone).data_.size() != static_cast<std::size_t>(kRecipients))
      throw std::runtime_error("the group does not hold every contact");

    // What the window's send does besides the library's work, one by one.
    {
      auto start = Clock::now();
      AMX_Sendora::LoadFullAddressBook(app.OwnContacts(), book);
      const double reload = Seconds(start);
      start = Clock::now();
      const CContactsList expanded = book.ExpandList(everyone);
      const double expand = Seconds(start);
      start = Clock::now();
      CheckRecipients(expanded, false);
      const double check = Seconds(start);
      CSMSMessage message(CSMSMessage::Sent, settings);
      message.recipients_ = everyone;
      app.Messages().AddMessage(std::move(message));
      start = Clock::now();
      app.Messages().Save();
      const double save = Seconds(start);
      app.Messages().Clear();
      app.Messages().Save();
      std::printf("parts of a window's send: book read %.0f ms, group expanded %.0f ms, "
                  "recipients checked %.0f ms, message stored %.0f ms\n",
                  1000 * reload, 1000 * expand, 1000 * check, 1000 * save);
    }

    ReportDialogs dialogs;
    dialogs.Register();
    std::vector<double> library;
    std::vector<double> pipeline;
    std::vector<double> window;
    for (int run = 0; run < kRuns; ++run) {
      library.push_back(LibraryLump(run));
      std::fprintf(stderr, "library run %d: %.2f s\n", run, library.back());
      pipeline.push_back(PipelineLump(app, group, run));
      std::fprintf(stderr, "pipeline run %d: %.2f s\n", run, pipeline.back());
      window.push_back(WindowLump(app, group, run));
      std::fprintf(stderr, "window run %d: %.2f s\n", run, window.back());
    }
    dialogs.Unregister();

    const std::size_t delivered = gateway_test::Outbox(service.outbox()).size();
    std::printf("%d recipients in transactions of %d, %d runs each, taking turns:\n", kRecipients,
                kBatch, kRuns);
    std::printf("  library  median %6.2f s  %6.0f messages/s\n", Median(library),
                kRecipients / Median(library));
    std::printf(
        "  pipeline median %6.2f s  %6.0f messages/s (the window's send without the window)\n",
        Median(pipeline), kRecipients / Median(pipeline));
    std::printf("  window   median %6.2f s  %6.0f messages/s\n", Median(window),
                kRecipients / Median(window));
    std::printf(
        "  window/library %.2f (goal at most 1.20): pipeline/library %.2f, window/pipeline %.2f\n",
        Median(window) / Median(library), Median(pipeline) / Median(library),
        Median(window) / Median(pipeline));
    std::printf("  delivered %zu of %d, other dialogs %d, sent messages stored %zu\n", delivered,
                3 * kRuns * kRecipients, dialogs.others,
                app.Messages().GetCount(CSMSMessage::Sent));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "send_bench: %s\n", e.what());
    status = 1;
  }
  wxEntryCleanup();
  fs::remove_all(root);
  return status;
}
