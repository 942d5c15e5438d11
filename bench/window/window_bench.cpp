// Speed of the message window on a large house: 10,000 contacts in the
// vCard book and 100,000 stored messages. Prints figures, asserts nothing.
// Needs a display (scripts/bench.sh runs it on a private Xvfb).
//
//   open      a new SMS window until it is drawn
//   counter   one character typed at the end of a 1,000-character text until
//             the counter shows it
#include "ui/MainWindow.h"
#include "app/Sendora.h"

#include "GuiBenchTiming.h"
#include "records/SMSMessage.h"

#include <wx/init.h>
#include <wx/stattext.h>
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
using bench::Clock;
using bench::Ms;
using bench::Report;
using bench::Settle;

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / ("window-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("SENDORA_ADDRESSBOOK", (root / "book.vcf").c_str(), 1);
  {
    std::ofstream book(root / "book.vcf", std::ios::binary);
    for (int i = 0; i < 10000; ++i)
      book << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c" << i << "\r\nFN:Person " << i
           << "\r\nTEL;TYPE=cell:+61 412 " << 100000 + i << "\r\nEND:VCARD\r\n";
  }
  wxApp::SetInstance(new SendoraApp);
  wxEntryStart(argc, argv);
  SendoraApp& app = wxGetApp();
  app.Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
  for (int i = 0; i < 100000; ++i) {
    CSMSMessage message(i % 3 == 0 ? CSMSMessage::Draft : CSMSMessage::Sent, app.Settings());
    message.text_ = L"Message number " + std::to_wstring(i);
    message.recipients_.data_.push_back(CContact(L"Person", L"+61 412 100000", L""));
    app.Messages().AddMessage(std::move(message));
  }
  std::printf("house    10000 contacts, %zu messages\n",
              app.Messages().GetCount(CSMSMessageList::All));

  std::vector<double> open;
  std::vector<double> counter;
  for (int run = 0; run < 10; ++run) {
    const auto start = Clock::now();
    auto* window = new CMainWindow(app.WindowHost(), -1, run % 2 == 1);
    window->Show();
    window->Update();
    open.push_back(Ms(Clock::now() - start));
    window->messageText->SetValue(std::wstring(1000, L'a'));
    Settle();
    const auto typed = Clock::now();
    window->messageText->AppendText("b");
    window->counterText->Update();
    counter.push_back(Ms(Clock::now() - typed));
    window->Destroy();
    app.newWindows_.clear();
    Settle();
  }
  Report("open", open, 300);
  Report("counter", counter, 16);
  wxEntryCleanup();
  fs::remove_all(root);
  return 0;
}
