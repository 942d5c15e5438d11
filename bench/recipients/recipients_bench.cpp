// Speed of the recipient windows on a large address book: 10,000 contacts
// and 200 groups in the vCard book. Prints figures, asserts nothing. Needs a
// display (scripts/bench.sh runs it on a private Xvfb).
//
//   completion   one keystroke in the field until the popup is filled and drawn
//                (" (core)": the controller alone; " (handler)": without the drawing)
//   resolve      ResolveRecipientsList over 1,000 typed numbers, with the save
//   to-dialog    opening the "To" dialog until it is drawn
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "records/AddressBook.h"
#include "records/WindowsAddrBook.h"
#include "ui/RecipientDialogs.h"
#include "ui/RecipientField.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times the recipient windows against a generated vCard book: it writes the book, loads it, then
// times four things in turn and prints the median and worst run of each. Single keystrokes go
// first through the controller with a view that draws nothing, then through a real field on a text
// control, where the popup is drawn. After that it times resolving 1,000 typed numbers and opening
// the recipients dialog. The wx library is started before any window is made, and pending events
// are drained between timed runs so they are not counted in the next one.
const char* kFirst[] = {"Ann",    "Bob",   "Carla", "Dmitri", "Eve",   "Frank", "Greta",
                        "Hugo",   "Ines",  "Jonas", "Kim",    "Lena",  "Marco", "Nina",
                        "Oskar",  "Paula", "Rui",   "Sara",   "Tomas", "Ugne",  "Vera",
                        "Walter", "Xenia", "Yusuf", "Zoe"};
const char* kLast[] = {"Smith", "Berg", "Costa", "Dubois", "Evans", "Fischer", "Garcia", "Hansen"};

// The fixed seed 7 writes the same book every run. Contacts get UID c0, c1, … and numbers from +61
// 412 100000 up. Each group lists 20 members by UID, wrapping modulo the contact count; group 3,
// for example, holds c60 to c79.
void WriteBook(const fs::path& file, int contacts, int groups) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937 rng(7);
  for (int i = 0; i < contacts; ++i) {
    // The modulos 25 and 8 match the sizes of the two name tables. With only 200 name pairs, the
    // trailing index i keeps every full name distinct.
    out << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c" << i << "\r\nFN:" << kFirst[rng() % 25] << ' '
        << kLast[rng() % 8] << ' ' << i << "\r\nTEL;TYPE=cell:+61 412 " << 100000 + i
        << "\r\nEND:VCARD\r\n";
  }
  for (int g = 0; g < groups; ++g) {
    out << "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nUID:g" << g << "\r\nFN:Group " << g
        << "\r\n";
    for (int m = 0; m < 20; ++m)
      out << "MEMBER:urn:uuid:c" << (g * 20 + m) % contacts << "\r\n";
    out << "END:VCARD\r\n";
  }
}

// Five yields let queued paint and idle events run out before the next timing starts.
void Settle() {
  for (int i = 0; i < 5; ++i)
    wxYield();
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The vector is taken by copy, so sorting leaves the caller's vector as it was. After the sort,
// the median is element size/2: with 40 runs that is index 20.
void Report(const char* name, std::vector<double> ms, double goal) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-12s median %7.2f ms   worst %7.2f ms   (goal %.0f ms, %zu runs)\n", name,
              ms[ms.size() / 2], ms.back(), goal, ms.size());
}

// The dialog is given each key as its own text, and no bitmaps.
std::wstring TextOf(const std::wstring& key) {
  return key;
}
wxBitmap NoBitmap(const std::wstring&) {
  return wxNullBitmap;
}

class BenchApp : public wxApp {
public:
  bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  wxEntryStart(argc, argv);
  // Calls the application's OnInit, which only returns true.
  wxTheApp->CallOnInit();

  const fs::path root =
      fs::temp_directory_path() / ("recipients-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  WriteBook(root / "book.vcf", 10000, 200);
  CWAB book(L"<Group>", (root / "book.vcf").wstring());
  CContactsList own;
  own.fileName_ = (root / "Contacts.dat").wstring();
  own.Save();

  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(40, 40), wxSize(600, 120));
  auto* text = new wxTextCtrl(frame, wxID_ANY);
  frame->Show();
  Settle();

  {
    // Keeps the text in a string and drops popup and clipboard calls, so the core figure holds no
    // drawing. Caret and selection sit at the end of the text, as after typing.
    struct NullView : RecipientFieldView {
      std::wstring t;
      std::wstring GetText() const override { return t; }
      void SetText(const std::wstring& x) override { t = x; }
      long GetInsertionPoint() const override { return static_cast<long>(t.size()); }
      void GetSelection(long& f, long& to) const override { f = to = static_cast<long>(t.size()); }
      void SetSelection(long, long) override {}
      void FillPopup(const std::vector<std::wstring>&) override {}
      void ShowPopup(bool) override {}
      int GetPopupSelection() const override { return 0; }
      void SetPopupSelection(int) override {}
      std::wstring GetClipboardText() override { return {}; }
      void SetClipboardText(const std::wstring&) override {}
    } view;
    CRecipientEditCtrl ctrl(view, own, book);
    std::vector<double> times;
    for (int run = 0; run < 40; ++run) {
      // Each run starts from an empty field and types one letter; 40 runs cover a to z, then a to
      // n.
      ctrl.SetRecipients(CContactsList());
      const wchar_t letter = L"abcdefghijklmnopqrstuvwxyz"[run % 26];
      const auto start = Clock::now();
      ctrl.OnChar(FieldKey{letter, letter});
      times.push_back(Ms(Clock::now() - start));
    }
    Report(" (core)", times, 16);
  }
  {
    CRecipientField field(frame, text, own, book);
    std::printf("candidates   %zu contacts and groups\n",
                field.Controller().GetCandidates().data_.size());
    std::vector<double> times;
    std::vector<double> handler;
    for (int run = 0; run < 40; ++run) {
      field.Controller().SetRecipients(CContactsList());
      const wchar_t letter = L"abcdefghijklmnopqrstuvwxyz"[run % 26];
      wxKeyEvent ev(wxEVT_CHAR);
      ev.m_keyCode = letter;
      ev.m_uniChar = letter;
      ev.SetEventObject(text);
      const auto start = Clock::now();
      text->ProcessWindowEvent(ev);
      // Splits the handler's time from the popup's drawing, which Update forces within the timed
      // span.
      const auto handled = Clock::now();
      field.Popup()->Update();
      times.push_back(Ms(Clock::now() - start));
      handler.push_back(Ms(handled - start));
      Settle();
    }
    Report("completion", times, 16);
    Report(" (handler)", handler, 16);
  }

  {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      // Emptying the own list gives every run the same starting state.
      own.data_.clear();
      CRecipientField field(frame, text, own, book);
      std::wstring typed;
      for (int i = 0; i < 1000; ++i)
        typed += (i ? L"; " : L"") + std::wstring(L"+61 413 ") + std::to_wstring(200000 + i);
      text->SetValue(typed);
      const auto start = Clock::now();
      const CContactsList resolved = field.Controller().ResolveRecipientsList();
      times.push_back(Ms(Clock::now() - start));
      // A count other than 1,000 is printed, not treated as a failure.
      if (resolved.data_.size() != 1000)
        std::printf("resolve gave %zu recipients\n", resolved.data_.size());
    }
    Report("resolve", times, 100);
  }

  {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      const auto start = Clock::now();
      auto* dlg = new CRecipientsDialog(frame, TextOf, NoBitmap, own, book);
      dlg->Show();
      dlg->Update();
      times.push_back(Ms(Clock::now() - start));
      // The dialog is destroyed after each run and events are drained, so its teardown is not
      // timed in the next opening.
      dlg->Destroy();
      Settle();
    }
    Report("to-dialog", times, 300);
  }

  // The frame is destroyed and its events drained before the files are removed and wx is shut
  // down.
  frame->Destroy();
  Settle();
  fs::remove_all(root);
  wxEntryCleanup();
  return 0;
}
