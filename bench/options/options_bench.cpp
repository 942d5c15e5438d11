// Speed of the options window's Messages page on 100,000 stored messages
// (the sent ones and the reminders with one to three deliveries each, in
// every state) and of its Contacts page on 10,000 own contacts. Prints
// figures, asserts nothing. Needs a display (scripts/bench.sh runs it on a
// private Xvfb).
//
//   open     the options window built and shown on the Messages page until
//            it is drawn, the status column included
//   sort     a click on the status column's header until the list is drawn
//            again, sorted ascending by it
//   bydate   the same on the date column, in turn with sort
//   filter   one filter tool until the list is drawn again (in the store's
//            order; sort and delete run on the sorted list)
//   delete   1,000 selected messages deleted, the store written to its
//            file and the list drawn again
//   save     the store alone written to its file: the floor of delete
//   contacts the Contacts page entered (its list filled) until it is drawn
//   report   the same contacts filled row by row into a report list that is
//            not virtual, as the page did before: the figure to compare
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "app/Sendora.h"

#include "GuiBenchTiming.h"
#include "records/SMSMessage.h"
#include "ui/OptionsDlg.h"

#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::Ms;
using bench::Report;
using bench::Settle;

namespace {

// The delete question is answered Yes without being shown; whether to
// cancel the reminders at the service is answered No (delete here only), so
// the figure is the page's and not the network's.
class AnswerYes : public wxModalDialogHook {
protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    return box && (box->GetMessageDialogStyle() & wxCANCEL) ? wxID_NO : wxID_YES;
  }
  void Exit(wxDialog*) override {}
};

void ClickHeader(COptionsDialog& options, int column) {
  wxListEvent click(wxEVT_LIST_COL_CLICK, options.messageList_->GetId());
  click.m_col = column;
  click.SetEventObject(options.messageList_);
  options.messageList_->ProcessWindowEvent(click);
}

// What became of message i: a sent message's recipients in the states the
// service reports, a reminder's waiting for their time.
std::vector<CDelivery> Deliveries(int i, CSMSMessage::Type type) {
  static const CDelivery::State kSent[] = {CDelivery::Delivered, CDelivery::Delivered,
                                           CDelivery::Sending,   CDelivery::Failed,
                                           CDelivery::Refused,   CDelivery::Accepted};
  std::vector<CDelivery> deliveries(static_cast<std::size_t>(1 + i % 3));
  for (std::size_t r = 0; r < deliveries.size(); ++r) {
    CDelivery& delivery = deliveries[r];
    delivery.name_ = L"Person " + std::to_wstring(r);
    delivery.number_ = L"+6141210000" + std::to_wstring(r);
    delivery.key_ = std::to_wstring(i) + L"-" + std::to_wstring(r) + std::wstring(56, L'0');
    delivery.state_ = type == CSMSMessage::Reminder ? CDelivery::Scheduled
                                                    : kSent[(static_cast<std::size_t>(i) + r) % 6];
    delivery.changed_ = L"2026-12-01 10:00:05";
    if (delivery.state_ == CDelivery::Failed || delivery.state_ == CDelivery::Refused)
      delivery.reason_ = L"Absent subscriber";
  }
  return deliveries;
}

void Tool(COptionsDialog& options, int id) {
  wxCommandEvent click(wxEVT_TOOL, id);
  click.SetEventObject(options.messageToolBar_);
  options.messageToolBar_->ProcessWindowEvent(click);
}

// The Contacts page's list as it was: a report list filled row by row,
// shown in place of the page's list until it is drawn.
double FillReportList(wxWindow* page, const CContactsList& own) {
  const auto start = Clock::now();
  auto* list = new wxListCtrl(page, wxID_ANY, wxDefaultPosition, page->GetClientSize(),
                              wxLC_REPORT | wxLC_VRULES);
  for (const wchar_t* header : {L"Name", L"Mobile", L"E-mail"})
    list->AppendColumn(header);
  const std::vector<CContact> contacts = own.data_;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const long row = list->InsertItem(static_cast<long>(i), contacts[i].name_);
    list->SetItem(row, 1, contacts[i].mobileNumber_);
    list->SetItem(row, 2, contacts[i].email_);
  }
  list->Raise();
  list->Update();
  const double ms = Ms(Clock::now() - start);
  list->Destroy();
  Settle();
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / ("options-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "data");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("SENDORA_ADDRESSBOOK", (root / "book.vcf").c_str(), 1);
  wxApp::SetInstance(new SendoraApp);
  wxEntryStart(argc, argv);
  SendoraApp& app = wxGetApp();
  app.Resources().Load(AMX::Convert::UTF82Wide(SENDORA_BINARY_DIR "/bin/Resources.dat"));
  try {
    app.Messages().Load(L"Messages.dat"); // none yet: remembers where the store goes
  } catch (const CAMXException&) {
  }
  for (int i = 0; i < 100000; ++i) {
    const auto type =
        i % 3 == 0 ? CSMSMessage::Draft : (i % 3 == 1 ? CSMSMessage::Sent : CSMSMessage::Reminder);
    CSMSMessage message(type, app.Settings());
    message.text_ = L"Message number " + std::to_wstring(i);
    message.date_ = L"2026-12-01 10:00:00";
    message.recipients_.data_.push_back(CContact(L"Person", L"+61 412 100000", L""));
    if (type != CSMSMessage::Draft)
      message.deliveries_ = Deliveries(i, type);
    app.Messages().AddMessage(std::move(message));
  }
  std::printf("store    %zu messages\n", app.Messages().GetCount(CSMSMessageList::All));
  app.OwnContacts().fileName_ = (root / "data" / "sendora" / "Contacts.dat").wstring();
  for (int i = 0; i < 10000; ++i)
    app.OwnContacts().data_.push_back(CContact(L"Contact " + std::to_wstring(i),
                                               L"+61 412 " + std::to_wstring(100000 + i),
                                               L"contact" + std::to_wstring(i) + L"@example.org"));
  std::printf("contacts %zu own contacts\n", app.OwnContacts().data_.size());

  std::vector<double> open;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    app.CreateOptionsWindow();
    app.optionsDialog_->ShowPage(OptionsDlg_::PageMessages);
    app.optionsDialog_->Update();
    open.push_back(Ms(Clock::now() - start));
    app.optionsDialog_->CloseForExit();
    app.optionsDialog_ = nullptr;
    Settle();
  }

  app.CreateOptionsWindow();
  COptionsDialog& options = *app.optionsDialog_;
  options.ShowPage(OptionsDlg_::PageMessages);
  Settle();
  std::vector<double> filter;
  const int filters[] = {OptionsDlg_::ID_FilterShowSent, OptionsDlg_::ID_FilterShowReminders,
                         OptionsDlg_::ID_FilterShowDraft, OptionsDlg_::ID_FilterShowAll};
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    Tool(options, filters[run % 4]);
    options.messageList_->Update();
    filter.push_back(Ms(Clock::now() - start));
    Settle();
  }

  std::vector<double> sort;
  std::vector<double> byDate;
  for (int run = 0; run < 10; ++run) {
    auto start = Clock::now();
    ClickHeader(options, OptionsDlg_::ColumnStatus);
    options.messageList_->Update();
    sort.push_back(Ms(Clock::now() - start));
    Settle();
    start = Clock::now();
    ClickHeader(options, OptionsDlg_::ColumnDate);
    options.messageList_->Update();
    byDate.push_back(Ms(Clock::now() - start));
    Settle();
  }
  AnswerYes yes;
  yes.Register();
  std::vector<double> erase;
  for (int run = 0; run < 5; ++run) {
    for (long row = 0; row < 1000; ++row)
      options.messageList_->SetItemState(row * 7, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const std::size_t before = app.Messages().GetCount(CSMSMessageList::All);
    const auto start = Clock::now();
    Tool(options, OptionsDlg_::ID_DeleteMsg);
    options.messageList_->Update();
    erase.push_back(Ms(Clock::now() - start));
    if (app.Messages().GetCount(CSMSMessageList::All) != before - 1000)
      std::printf("delete   removed %zu messages instead of 1000\n",
                  before - app.Messages().GetCount(CSMSMessageList::All));
    Settle();
  }
  yes.Unregister();

  std::vector<double> contacts;
  for (int run = 0; run < 5; ++run) {
    options.ShowPage(OptionsDlg_::PageMessages);
    Settle();
    const auto start = Clock::now();
    options.ShowPage(OptionsDlg_::PageContacts);
    options.contactList_->Update();
    contacts.push_back(Ms(Clock::now() - start));
  }
  std::vector<double> report;
  for (int run = 0; run < 5; ++run)
    report.push_back(FillReportList(options.pages_[OptionsDlg_::PageContacts], app.OwnContacts()));

  // The floor of delete: the store alone written to its file.
  std::vector<double> save;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    app.Messages().Save();
    save.push_back(Ms(Clock::now() - start));
  }
  std::printf("file     %ju bytes after the deletes\n",
              static_cast<uintmax_t>(fs::file_size(root / "data" / "sendora" / "Messages.dat")));

  Report("open", open, 300);
  Report("sort", sort, 300);
  Report("bydate", byDate, 300);
  Report("filter", filter, 50);
  Report("delete", erase, 1000);
  Report("save", save, 1000);
  Report("contacts", contacts, 300);
  Report("report", report, 300);
  options.CloseForExit();
  app.optionsDialog_ = nullptr;
  wxEntryCleanup();
  fs::remove_all(root);
  return 0;
}
