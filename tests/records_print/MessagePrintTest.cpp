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

std::string RenderToText(const CSMSMessage& message, const CSettings& settings,
                         wxSize* pageSize = nullptr) {
  const sendora_test::TempDir dir("sendora-print");
  const std::string file = dir / "page.ps";
  // The PostScript path measures text without font metrics files and says
  // so at every call.
  wxLog::SetLogLevel(wxLOG_Warning);
  wxPrintData data;
  data.SetPaperId(wxPAPER_A4);
  data.SetPrintMode(wxPRINT_MODE_FILE);
  data.SetFilename(file);
  wxPostScriptDC dc(data);
  EXPECT_TRUE(dc.IsOk());
  dc.StartDoc("test");
  dc.StartPage();
  AMX_Sendora::DrawMessagePage(dc, message, settings, [](const std::wstring& key) {
    return key == L"Reminder" ? std::wstring(L"Scheduled") : key;
  });
  if (pageSize)
    *pageSize = dc.GetSize();
  dc.EndPage();
  dc.EndDoc();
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

} // namespace
