#include "records/MessagePrint.h"

#include "mlog/Log.h"
#include "text/Trim.h"

#include <wx/dc.h>
#include <wx/print.h>
#include <wx/printdlg.h>

#include <algorithm>

namespace AMX_Sendora {

namespace {

std::wstring Trimmed(const std::wstring& text) {
  return std::wstring(Text::Trim(text));
}

// Draws text word-wrapped into width from (x, y) on; y moves below it. An
// empty text is an empty line as high as the last line drawn.
class Wrapper {
public:
  explicit Wrapper(wxDC& dc) : dc_(dc) {}

  void Draw(std::wstring text, int x, int width, int& y) {
    text = Trimmed(text);
    if (text.empty()) {
      y += lastLineHeight_;
      return;
    }
    while (!text.empty()) {
      std::wstring line = text;
      wxCoord w = 0;
      wxCoord h = 0;
      dc_.GetTextExtent(line, &w, &h);
      while (w > width && line.size() > 1) {
        const auto blank = line.rfind(L' ');
        if (blank == std::wstring::npos || blank == 0)
          line.pop_back();
        else
          line.erase(blank);
        dc_.GetTextExtent(line, &w, &h);
      }
      dc_.DrawText(line, x, y);
      y += h;
      lastLineHeight_ = h;
      text = Trimmed(text.substr(std::min(text.size(), line.size())));
    }
  }

private:
  wxDC& dc_;
  int lastLineHeight_ = 0;
};

class MessagePrintout : public wxPrintout {
public:
  MessagePrintout(const CSMSMessage& message, const CSettings& settings, const PrintText& text)
      : wxPrintout(text(L"IDS_MD_PrintTitle")), message_(message), settings_(settings),
        text_(text) {}

  bool OnPrintPage(int page) override {
    if (page != 1 || !GetDC())
      return false;
    DrawMessagePage(*GetDC(), message_, settings_, text_);
    return true;
  }
  bool HasPage(int page) override { return page == 1; }
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = *maxPage = *from = *to = 1;
  }

private:
  const CSMSMessage& message_;
  const CSettings& settings_;
  PrintText text_;
};

} // namespace

void DrawMessagePage(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                     const PrintText& text) {
  MLOG_SCOPE(L"CSMSMessage::Print");
  const wxSize pageSizePix = dc.GetSize();
  const wxSize pageSizeMM = dc.GetSizeMM();
  if (pageSizeMM.x <= 0 || pageSizeMM.y <= 0) {
    LOG_DEBUG(L"dc is NULL");
    return;
  }
  const wxSize mm2pixel(std::max(1, pageSizePix.x / pageSizeMM.x),
                        std::max(1, pageSizePix.y / pageSizeMM.y));
  const int left = 15 * mm2pixel.x;
  const int valueX = left + 40 * mm2pixel.x;
  LOG_DEBUG(LVN(L"pageSizePix.x", pageSizePix.x)
            << LVN(L"pageSizePix.y", pageSizePix.y) << LVN(L"pageSizeMM.x", pageSizeMM.x)
            << LVN(L"pageSizeMM.y", pageSizeMM.y) << LVN(L"mm2pixel.x", mm2pixel.x)
            << LVN(L"mm2pixel.y", mm2pixel.y));

  wxFont body = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  body.SetPointSize(std::max(1, static_cast<int>(mm2pixel.y * 2.822222225100889)));
  wxFont label = body;
  label.SetWeight(wxFONTWEIGHT_BOLD);
  wxFont header = label;
  header.SetPointSize(std::max(1, static_cast<int>(mm2pixel.y * 3.8805555595137227)));
  dc.SetBackgroundMode(wxTRANSPARENT);
  Wrapper wrapper(dc);

  int y = 15 * mm2pixel.y;
  dc.SetFont(header);
  wxCoord w = 0;
  wxCoord h = 0;
  dc.DrawText(settings.name4email_, left, y);
  dc.GetTextExtent(settings.name4email_.empty() ? std::wstring(L"X") : settings.name4email_, &w,
                   &h);
  dc.SetPen(*wxBLACK_PEN);
  for (int i = 1; i <= 8; ++i)
    dc.DrawLine(left, y + h + i, pageSizePix.x - left, y + h + i);
  y += h + 1;

  auto row = [&](const std::wstring& key, const std::wstring& value) {
    dc.SetFont(label);
    dc.DrawText(text(key), left, y);
    wxCoord lw = 0, lh = 0;
    dc.GetTextExtent(text(key), &lw, &lh);
    dc.SetFont(body);
    dc.DrawText(value, valueX, y);
    wxCoord vw = 0, vh = 0;
    dc.GetTextExtent(value.empty() ? std::wstring(L"X") : value, &vw, &vh);
    return std::max(lh, vh);
  };

  y += mm2pixel.y + 16;
  int height = row(L"From:", settings.name4email_ + L" <" + settings.email_ + L">");
  y += height + mm2pixel.y;
  std::wstring status;
  switch (message.type_) {
  case CSMSMessage::Sent: status = text(L"Sent") + L" " + message.date_; break;
  case CSMSMessage::Reminder: status = text(L"Reminder") + L" " + message.date_; break;
  case CSMSMessage::Draft: status = text(L"Draft"); break;
  }
  height = row(L"Status:", status);
  y += height + mm2pixel.y;
  dc.SetFont(label);
  dc.DrawText(text(L"To:"), left, y);
  dc.SetFont(body);
  std::wstring to;
  for (const CContact& c : message.recipients_.data_)
    to += (to.empty() ? L"" : L"; ") + c.GetFullName();
  wrapper.Draw(to, valueX, pageSizePix.x - 70 * mm2pixel.x, y);
  y += mm2pixel.y;
  height = row(L"Subject:", text(L"IDS_MD_CC2EmailSubject"));

  y += height + 10 * mm2pixel.y;
  dc.SetFont(body);
  std::wstring piece;
  const std::wstring& body_text = message.text_;
  for (std::size_t i = 0; i <= body_text.size(); ++i) {
    if (i == body_text.size() || body_text[i] == L'\n' || body_text[i] == L'\r') {
      wrapper.Draw(piece, left, pageSizePix.x - 30 * mm2pixel.x, y);
      piece.clear();
    } else {
      piece += body_text[i];
    }
  }
}

void PrintMessage(const CSMSMessage& message, const CSettings& settings, const PrintText& text) {
  MLOG_SCOPE(L"CSMSMessage::Print");
  wxPrintDialogData data;
  data.SetMinPage(1);
  data.SetMaxPage(1);
  data.SetFromPage(1);
  data.SetToPage(1);
  data.EnablePageNumbers(false);
  data.EnableSelection(false);
  wxPrinter printer(&data);
  MessagePrintout printout(message, settings, text);
  if (!printer.Print(nullptr, &printout, settings.printPreview_))
    LOG_DEBUG(L"dc is NULL");
}

} // namespace AMX_Sendora
