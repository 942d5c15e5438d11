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

// Where the next line goes: down the page, and on at the top of the next
// page when a line would pass the bottom margin. Only the lines of the
// wanted page are drawn; page 0 draws nothing and only counts the pages.
class PageFlow {
public:
  PageFlow(wxDC& dc, int wanted, int top, int bottom)
      : dc_(dc), wanted_(wanted), top_(top), bottom_(bottom), y_(top) {}

  // Room for a line of height h at y(), on a new page when needed.
  void MakeRoom(int height) {
    if (y_ + height > bottom_ && y_ > top_) {
      ++page_;
      y_ = top_;
    }
  }
  void Draw(const wxString& text, int x) {
    if (page_ == wanted_)
      dc_.DrawText(text, x, y_);
  }
  void DrawRule(int x1, int x2, int y) {
    if (page_ == wanted_)
      dc_.DrawLine(x1, y, x2, y);
  }
  int& y() { return y_; }
  int Pages() const { return page_; }

private:
  wxDC& dc_;
  int wanted_;
  int page_ = 1;
  int top_;
  int bottom_;
  int y_;
};

// Draws text word-wrapped into width from (x, y) on; y moves below it. An
// empty text is an empty line as high as the last line drawn.
class Wrapper {
public:
  Wrapper(wxDC& dc, PageFlow& flow) : dc_(dc), flow_(flow) {}

  void Draw(std::wstring text, int x, int width) {
    text = Trimmed(text);
    if (text.empty()) {
      flow_.y() += lastLineHeight_;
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
      flow_.MakeRoom(h);
      flow_.Draw(line, x);
      flow_.y() += h;
      lastLineHeight_ = h;
      text = Trimmed(text.substr(std::min(text.size(), line.size())));
    }
  }

private:
  wxDC& dc_;
  PageFlow& flow_;
  int lastLineHeight_ = 0;
};

class MessagePrintout : public wxPrintout {
public:
  MessagePrintout(const CSMSMessage& message, const CSettings& settings, const Text::Lookup& text)
      : wxPrintout(text(L"IDS_MD_PrintTitle")), message_(message), settings_(settings),
        text_(text) {}

  void OnPreparePrinting() override {
    if (GetDC())
      pages_ = CountMessagePages(*GetDC(), message_, settings_, text_);
  }
  bool OnPrintPage(int page) override {
    if (!HasPage(page) || !GetDC())
      return false;
    DrawMessagePage(*GetDC(), message_, settings_, text_, page);
    return true;
  }
  bool HasPage(int page) override { return page >= 1 && page <= pages_; }
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = *from = 1;
    *maxPage = *to = pages_;
  }

private:
  const CSMSMessage& message_;
  const CSettings& settings_;
  Text::Lookup text_;
  int pages_ = 1;
};

// Lays the message out on the device's pages and draws the wanted one
// (none for 0); returns the number of pages.
int LayOutMessage(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                  const Text::Lookup& text, int wanted) {
  MLOG_SCOPE(L"CSMSMessage::Print");
  const wxSize pageSizePix = dc.GetSize();
  const wxSize pageSizeMM = dc.GetSizeMM();
  if (pageSizeMM.x <= 0 || pageSizeMM.y <= 0) {
    LOG_DEBUG(L"dc is NULL");
    return 0;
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
  // The bottom margin is the top one.
  PageFlow flow(dc, wanted, 15 * mm2pixel.y, pageSizePix.y - 15 * mm2pixel.y);
  Wrapper wrapper(dc, flow);
  int& y = flow.y();

  dc.SetFont(header);
  wxCoord w = 0;
  wxCoord h = 0;
  flow.Draw(settings.name4email_, left);
  dc.GetTextExtent(settings.name4email_.empty() ? std::wstring(L"X") : settings.name4email_, &w,
                   &h);
  dc.SetPen(*wxBLACK_PEN);
  for (int i = 1; i <= 8; ++i)
    flow.DrawRule(left, pageSizePix.x - left, y + h + i);
  y += h + 1;

  auto height = [&](const std::wstring& value) {
    wxCoord vw = 0, vh = 0;
    dc.GetTextExtent(value.empty() ? std::wstring(L"X") : value, &vw, &vh);
    return static_cast<int>(vh);
  };
  auto labelAt = [&](const std::wstring& key) {
    dc.SetFont(label);
    flow.Draw(text(key), left);
    return height(text(key));
  };
  auto row = [&](const std::wstring& key, const std::wstring& value) {
    dc.SetFont(label);
    const int labelHeight = height(text(key));
    dc.SetFont(body);
    const int valueHeight = height(value);
    flow.MakeRoom(std::max(labelHeight, valueHeight));
    labelAt(key);
    dc.SetFont(body);
    flow.Draw(value, valueX);
    return std::max(labelHeight, valueHeight);
  };

  y += mm2pixel.y + 16;
  int rowHeight = row(L"From:", settings.name4email_ + L" <" + settings.email_ + L">");
  y += rowHeight + mm2pixel.y;
  std::wstring status;
  switch (message.type_) {
  case CSMSMessage::Sent: status = text(L"Sent") + L" " + message.date_; break;
  case CSMSMessage::Reminder: status = text(L"Reminder") + L" " + message.date_; break;
  case CSMSMessage::Draft: status = text(L"Draft"); break;
  }
  rowHeight = row(L"Status:", status);
  y += rowHeight + mm2pixel.y;
  std::wstring to;
  for (const CContact& c : message.recipients_.data_)
    to += (to.empty() ? L"" : L"; ") + c.GetFullName();
  dc.SetFont(body);
  flow.MakeRoom(height(to));
  const int toLabelHeight = labelAt(L"To:");
  dc.SetFont(body);
  if (Trimmed(to).empty())
    y += toLabelHeight; // the row keeps its line, or Subject would be drawn over it
  else
    wrapper.Draw(to, valueX, pageSizePix.x - 70 * mm2pixel.x);
  y += mm2pixel.y;
  rowHeight = row(L"Subject:", text(L"IDS_MD_CC2EmailSubject"));

  y += rowHeight + 10 * mm2pixel.y;
  dc.SetFont(body);
  std::wstring piece;
  const std::wstring& bodyText = message.text_;
  for (std::size_t i = 0; i <= bodyText.size(); ++i) {
    if (i == bodyText.size() || bodyText[i] == L'\n' || bodyText[i] == L'\r') {
      wrapper.Draw(piece, left, pageSizePix.x - 30 * mm2pixel.x);
      piece.clear();
    } else {
      piece += bodyText[i];
    }
  }
  return flow.Pages();
}

} // namespace

int CountMessagePages(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                      const Text::Lookup& text) {
  return LayOutMessage(dc, message, settings, text, 0);
}

void DrawMessagePage(wxDC& dc, const CSMSMessage& message, const CSettings& settings,
                     const Text::Lookup& text, int page) {
  LayOutMessage(dc, message, settings, text, page);
}

void PrintMessage(const CSMSMessage& message, const CSettings& settings, const Text::Lookup& text) {
  MLOG_SCOPE(L"CSMSMessage::Print");
  // The pages come from the printout; every one of them is printed.
  wxPrintDialogData data;
  data.EnablePageNumbers(false);
  data.EnableSelection(false);
  wxPrinter printer(&data);
  MessagePrintout printout(message, settings, text);
  if (!printer.Print(nullptr, &printout, settings.printPreview_))
    LOG_DEBUG(L"dc is NULL");
}

} // namespace AMX_Sendora
