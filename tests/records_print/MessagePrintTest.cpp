// A message page rendered through the PostScript printing path (the GTK
// print path needs a print server) and read back as text.
#include "records/MessagePrint.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/cmndata.h>
#include <wx/dcps.h>
#include <wx/log.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const Text::Lookup kTexts = [](const std::wstring& key) {
  return key == L"Reminder" ? std::wstring(L"Scheduled") : key;
};

// An A4 page through the PostScript printing path, the file named file.
struct PostScriptPage {
  explicit PostScriptPage(const std::string& file) : dc(Data(file)) {
    EXPECT_TRUE(dc.IsOk());
    dc.StartDoc("test");
    dc.StartPage();
  }
  ~PostScriptPage() {
    dc.EndPage();
    dc.EndDoc();
  }
  static wxPrintData Data(const std::string& file) {
    // The PostScript path measures text without font metrics files and
    // says so at every call.
    wxLog::SetLogLevel(wxLOG_Warning);
    wxPrintData data;
    data.SetPaperId(wxPAPER_A4);
    data.SetPrintMode(wxPRINT_MODE_FILE);
    data.SetFilename(file);
    return data;
  }
  wxPostScriptDC dc;
};

std::string PostScriptText(const std::string& file) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("ps2ascii '" + file + "'").c_str(), "r"),
                                             pclose);
  std::array<char, 4096> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()))
    text += buffer.data();
  // ps2ascii gives a hyphen as the minus sign.
  for (std::size_t at; (at = text.find("\xE2\x88\x92")) != std::string::npos;)
    text.replace(at, 3, "-");
  return text;
}

// The text of one page of the message.
std::string RenderToText(const CSMSMessage& message, const CSettings& settings,
                         wxSize* pageSize = nullptr, int page = 1) {
  const sendora_test::TempDir dir("sendora-print");
  const std::string file = dir / "page.ps";
  {
    PostScriptPage ps(file);
    AMX_Sendora::DrawMessagePage(ps.dc, message, settings, kTexts, page);
    if (pageSize)
      *pageSize = ps.dc.GetSize();
  }
  return PostScriptText(file);
}

int PagesOf(const CSMSMessage& message, const CSettings& settings) {
  const sendora_test::TempDir dir("sendora-print");
  PostScriptPage ps(dir / "count.ps");
  return AMX_Sendora::CountMessagePages(ps.dc, message, settings, kTexts);
}

TEST(MessagePrint, APageShowsTheHeaderTheRowsAndTheWrappedText) {
  CSettings settings;
  settings.name4email_ = L"Ann Example";
  settings.email_ = L"ann@example.org";
  CSMSMessage message(CSMSMessage::Reminder, settings);
  message.date_ = L"2009-03-01 14:05:00";
  message.recipients_.data_ = {CContact(L"Bob", L"0412 000 222", L"bob@example.org")};
  const std::string longWord(400, 'x');
  message.text_ = L"First line\n\nThird line " + std::wstring(longWord.begin(), longWord.end());
  wxSize page;
  const std::string text = RenderToText(message, settings, &page);
  EXPECT_EQ(23, page.x / 210) << "600 ppi on A4: 23 pixels a millimetre";
  for (const char* expected :
       {"Ann Example", "From:", "ann@example.org", "Status:", "Scheduled 2009-03-01 14:05:00",
        "To:", "Bob (0412 000 222) <bob@example.org>", "Subject:", "First line", "Third line"})
    EXPECT_NE(std::string::npos, text.find(expected)) << expected << " in\n" << text;
  // The word longer than the line is broken where the width ends.
  const auto x = text.find("xxxx");
  ASSERT_NE(std::string::npos, x);
  const auto run = text.find_first_not_of('x', x) - x;
  EXPECT_LT(run, 400u);
  EXPECT_GT(run, 50u);
}

TEST(MessagePrint, ADraftShowsOnlyItsStatus) {
  CSettings settings;
  CSMSMessage draft(CSMSMessage::Draft, settings);
  draft.date_ = L"2009-03-01 14:05:00";
  draft.text_ = L"hello";
  const std::string text = RenderToText(draft, settings);
  EXPECT_NE(std::string::npos, text.find("Draft"));
  EXPECT_EQ(std::string::npos, text.find("2009-03-01"));
}

// The PostScript of one page of the message.
std::string RenderToPostScript(const CSMSMessage& message, const CSettings& settings) {
  const sendora_test::TempDir dir("sendora-print");
  const std::string file = dir / "page.ps";
  {
    PostScriptPage ps(file);
    AMX_Sendora::DrawMessagePage(ps.dc, message, settings, kTexts, 1);
  }
  return sendora_test::ReadFile(file);
}

// The number before word that comes last before the place of shown, in
// PostScript drawing a text: "41.4 748.48 moveto\n(To:) ..." gives 748.48
// for "moveto"; -1 when there is none.
double NumberBefore(const std::string& ps, const std::string& shown, const std::string& word) {
  const auto at = ps.find("(" + shown + ")");
  const auto end = ps.rfind(" " + word, at);
  if (at == std::string::npos || end == std::string::npos)
    return -1;
  return std::stod(ps.substr(ps.rfind(' ', end - 1) + 1));
}

// Without recipients the To row keeps its line: Subject is not drawn over
// it (PostScript's y grows upwards).
TEST(MessagePrint, AMessageWithoutRecipientsKeepsToAndSubjectApart) {
  CSettings settings;
  CSMSMessage draft(CSMSMessage::Draft, settings);
  draft.text_ = L"hello";
  const std::string ps = RenderToPostScript(draft, settings);
  const double to = NumberBefore(ps, "To:", "moveto");
  const double subject = NumberBefore(ps, "Subject:", "moveto");
  const double fontSize = NumberBefore(ps, "Subject:", "scalefont");
  ASSERT_GT(to, 0) << ps;
  ASSERT_GT(fontSize, 0) << ps;
  EXPECT_GE(to - subject, fontSize) << "Subject is drawn over To";
}

// A text longer than a page goes on to further pages, each line on exactly
// one of them and in order; the header and rows are on the first page only.
TEST(MessagePrint, ALongTextIsPrintedOnEveryPageItNeeds) {
  CSettings settings;
  settings.name4email_ = L"Ann Example";
  CSMSMessage message(CSMSMessage::Sent, settings);
  std::wstring body;
  const int lines = 300;
  for (int i = 1; i <= lines; ++i)
    body += L"Line" + std::to_wstring(i) + L"end\n";
  message.text_ = body;
  const int pages = PagesOf(message, settings);
  ASSERT_GE(pages, 3);
  int next = 1;
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::string text = RenderToText(message, settings, nullptr, page);
    EXPECT_EQ(page == 1, text.find("Ann Example") != std::string::npos);
    EXPECT_EQ(page == 1, text.find("From:") != std::string::npos);
    const int first = next;
    while (next <= lines && text.find("Line" + std::to_string(next) + "end") != std::string::npos)
      ++next;
    EXPECT_GT(next, first) << "no line of the text on this page:\n" << text;
  }
  EXPECT_EQ(lines + 1, next) << "every line printed, in order";
  EXPECT_EQ(1, PagesOf(CSMSMessage(CSMSMessage::Draft, settings), settings));
}

} // namespace
