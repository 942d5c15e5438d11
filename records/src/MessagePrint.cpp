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

// A page's measures, scaled from the device: millimetres in pixels, the
// page in pixels, the left margin, where the values of the rows start, and
// the three fonts.
struct SheetMetrics {
  wxSize mm;
  wxSize page;
  int left = 0;
  int valueX = 0;
  wxFont body;
  wxFont label;
  wxFont header;
};

// False for a device without a size in millimetres (no printer).
bool MeasureSheet(wxDC& dc, SheetMetrics& m) {
  m.page = dc.GetSize();
  const wxSize pageSizeMM = dc.GetSizeMM();
  if (pageSizeMM.x <= 0 || pageSizeMM.y <= 0)
    return false;
  m.mm = wxSize(std::max(1, m.page.x / pageSizeMM.x), std::max(1, m.page.y / pageSizeMM.y));
  m.left = 15 * m.mm.x;
  m.valueX = m.left + 40 * m.mm.x;
  LOG_DEBUG(LVN(L"pageSizePix.x", m.page.x)
            << LVN(L"pageSizePix.y", m.page.y) << LVN(L"pageSizeMM.x", pageSizeMM.x)
            << LVN(L"pageSizeMM.y", pageSizeMM.y) << LVN(L"mm2pixel.x", m.mm.x)
            << LVN(L"mm2pixel.y", m.mm.y));
  m.body = dc.GetFont().IsOk() ? dc.GetFont() : *wxNORMAL_FONT;
  m.body.SetPointSize(std::max(1, static_cast<int>(m.mm.y * 2.822222225100889)));
  m.label = m.body;
  m.label.SetWeight(wxFONTWEIGHT_BOLD);
  m.header = m.label;
  m.header.SetPointSize(std::max(1, static_cast<int>(m.mm.y * 3.8805555595137227)));
  return true;
}

// The parts of a printed message, drawn down the pages in turn: the title,
// the rows of a label and a value, the recipients and the body.
class MessageSheet {
public:
  MessageSheet(wxDC& dc, const SheetMetrics& m, const Text::Lookup& text, int wanted)
      // The bottom margin is the top one.
      : dc_(dc), m_(m), text_(text), flow_(dc, wanted, 15 * m.mm.y, m.page.y - 15 * m.mm.y),
        wrapper_(dc, flow_) {}

  // The sender's name in the large font over a thick rule.
  void DrawTitle(const std::wstring& name) {
    dc_.SetFont(m_.header);
    flow_.Draw(name, m_.left);
    const int h = Height(name);
    dc_.SetPen(*wxBLACK_PEN);
    for (int i = 1; i <= 8; ++i)
      flow_.DrawRule(m_.left, m_.page.x - m_.left, flow_.y() + h + i);
    Skip(h + 1);
  }
  // One line of a label and its value; returns the line's height.
  int Row(const std::wstring& key, const std::wstring& value) {
    dc_.SetFont(m_.label);
    const int labelHeight = Height(text_(key));
    dc_.SetFont(m_.body);
    const int valueHeight = Height(value);
    flow_.MakeRoom(std::max(labelHeight, valueHeight));
    Label(key);
    dc_.SetFont(m_.body);
    flow_.Draw(value, m_.valueX);
    return std::max(labelHeight, valueHeight);
  }
  // The "To:" row, its value wrapped over as many lines as it needs.
  void DrawRecipients(const std::wstring& to) {
    dc_.SetFont(m_.body);
    flow_.MakeRoom(Height(to));
    const int labelHeight = Label(L"To:");
    dc_.SetFont(m_.body);
    if (Trimmed(to).empty())
      Skip(labelHeight); // the row keeps its line, or Subject would be drawn over it
    else
      wrapper_.Draw(to, m_.valueX, m_.page.x - 70 * m_.mm.x);
  }
  // The message's text, each of its lines wrapped on its own.
  void DrawBody(const std::wstring& bodyText) {
    dc_.SetFont(m_.body);
    std::wstring piece;
    for (std::size_t i = 0; i <= bodyText.size(); ++i) {
      if (i == bodyText.size() || bodyText[i] == L'\n' || bodyText[i] == L'\r') {
        wrapper_.Draw(piece, m_.left, m_.page.x - 30 * m_.mm.x);
        piece.clear();
      } else {
        piece += bodyText[i];
      }
    }
  }
  void Skip(int height) { flow_.y() += height; }
  int Pages() const { return flow_.Pages(); }

private:
  // The height of a line of value in the current font; an empty one is as
  // high as a letter.
  int Height(const std::wstring& value) {
    wxCoord w = 0;
    wxCoord h = 0;
    dc_.GetTextExtent(value.empty() ? std::wstring(L"X") : value, &w, &h);
    return static_cast<int>(h);
  }
  int Label(const std::wstring& key) {
    dc_.SetFont(m_.label);
    flow_.Draw(text_(key), m_.left);
    return Height(text_(key));
  }

  wxDC& dc_;
  const SheetMetrics& m_;
  const Text::Lookup& text_;
  PageFlow flow_;
  Wrapper wrapper_;
};

std::wstring StatusText(const CSMSMessage& message, const Text::Lookup& text) {
  switch (message.type_) {
  case CSMSMessage::Sent: return text(L"Sent") + L" " + message.date_;
  case CSMSMessage::Reminder: return text(L"Reminder") + L" " + message.date_;
  case CSMSMessage::Draft: return text(L"Draft");
  }
  return std::wstring();
}

std::wstring RecipientsText(const CSMSMessage& message) {
  std::wstring to;
  for (const CContact& c : message.recipients_.data_)
    to += (to.empty() ? L"" : L"; ") + c.GetFullName();
  return to;
}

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
  SheetMetrics m;
  if (!MeasureSheet(dc, m)) {
    LOG_DEBUG(L"dc is NULL");
    return 0;
  }
  dc.SetBackgroundMode(wxTRANSPARENT);
  MessageSheet sheet(dc, m, text, wanted);
  sheet.DrawTitle(settings.name4email_);
  sheet.Skip(m.mm.y + 16);
  sheet.Skip(sheet.Row(L"From:", settings.name4email_ + L" <" + settings.email_ + L">") + m.mm.y);
  sheet.Skip(sheet.Row(L"Status:", StatusText(message, text)) + m.mm.y);
  sheet.DrawRecipients(RecipientsText(message));
  sheet.Skip(m.mm.y);
  sheet.Skip(sheet.Row(L"Subject:", text(L"IDS_MD_CC2EmailSubject")) + 10 * m.mm.y);
  sheet.DrawBody(message.text_);
  return sheet.Pages();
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
