// The reusable controls on real windows of the private display.
#include "controls/StringListBox.h"
#include "controls/TimePickerCtrl.h"
#include "controls/VirtualListCtrl.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <functional>
#include <stdexcept>

namespace {

class ControlsTest : public testing::Test {
protected:
  // Each test gets its own 400x300 frame with a vertical sizer. Controls are created as children
  // of frame_, so the Destroy in TearDown takes them along.
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(20, 20), wxSize(400, 300));
    sizer_ = new wxBoxSizer(wxVERTICAL);
    frame_->SetSizer(sizer_);
  }
  void TearDown() override { frame_->Destroy(); }
  // Update forces an immediate paint, and the wxYield loop lets the show, size and paint events
  // that are still queued run before the checks.
  void ShowAndPaint(wxWindow* w) {
    sizer_->Add(w, 1, wxEXPAND);
    frame_->Layout();
    frame_->Show();
    w->Update();
    for (int i = 0; i < 10; ++i)
      wxYield();
  }
  wxFrame* frame_ = nullptr;
  wxBoxSizer* sizer_ = nullptr;
};

TEST_F(ControlsTest, VirtualListAsksItsFunctionsForTheVisibleCellsOnly) {
  auto* list = new AMX::wx::CVirtualListCtrl(frame_, wxLC_REPORT | wxLC_VIRTUAL | wxLC_VRULES);
  EXPECT_EQ("listCtrl", list->GetName());
  list->AppendColumn("a");
  list->AppendColumn("b");
  int asked = 0;
  list->SetItemTextCallback([&](long row, long column) {
    ++asked;
    return wxString::Format("%ld/%ld", row, column);
  });
  ShowAndPaint(list);
  // With zero rows the callback must never be called, even though the list was painted.
  EXPECT_EQ(0, asked) << "no rows, no cells";

  list->SetItemCount(100000);
  list->Refresh();
  list->Update();
  EXPECT_GT(asked, 0);
  // 100000 rows of two columns, yet fewer than 200 calls: only the rows on screen are asked for.
  EXPECT_LT(asked, 200) << "only what is shown";
  // An explicit GetItemText goes through the callback for any row, shown or not.
  EXPECT_EQ("99999/1", list->GetItemText(99999, 1));
  wxListItem item;
  item.SetId(5);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  EXPECT_EQ(-1, item.GetImage()) << "the text function alone gives no image";

  // itemText is the public std::function; once it is empty, a text request throws
  // std::bad_function_call.
  list->itemText = nullptr;
  EXPECT_THROW(list->GetItemText(1, 0), std::bad_function_call);
  // A callable is put back so that any paint before the frame is gone does not throw.
  list->SetItemTextCallback([](long, long) { return wxString(); });
}

TEST_F(ControlsTest, StringListScrollsTheSelectionIntoViewAndReportsClicks) {
  auto* list = new AMX::wx::CStringListBox(frame_);
  list->SetMinSize(wxSize(-1, 5 * list->RowHeight()));
  ShowAndPaint(list);
  list->SetSize(wxSize(300, 5 * list->RowHeight()));
  std::vector<std::wstring> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back(L"row " + std::to_wstring(i));
  list->SetRows(rows);
  EXPECT_EQ(0, list->GetSelection());
  // The height set just above fits exactly 5 rows.
  EXPECT_EQ(5, list->VisibleRows());

  list->SetSelection(12);
  EXPECT_EQ(12, list->GetSelection());
  // Scrolling brings row 12 up to the bottom edge: top = 12 - 5 + 1 = 8.
  EXPECT_EQ(8, list->GetTopRow()) << "the selected row is the last one shown";
  // With 40 rows the valid indexes are 0 to 39.
  list->SetSelection(40);
  EXPECT_EQ(12, list->GetSelection()) << "out of range changes nothing";

  int clicked = -1;
  list->Bind(wxEVT_LISTBOX, [&](wxCommandEvent& e) { clicked = e.GetInt(); });
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  // y falls in the third visible row, so with top row 8 the click hits row 8 + 2 = 10.
  down.SetPosition(wxPoint(10, list->RowHeight() * 2 + 1));
  down.SetEventObject(list);
  list->ProcessWindowEvent(down);
  EXPECT_EQ(10, clicked);
  EXPECT_EQ(10, list->GetSelection());

  list->SetRows({});
  EXPECT_EQ(wxNOT_FOUND, list->GetSelection());
  EXPECT_EQ(wxNOT_FOUND, list->HitTest(wxPoint(5, 5)));
}

TEST_F(ControlsTest, TimePickerKeepsTheTimeAndReportsAUsersChangeOnTheFixedDay) {
  auto* picker = new AMX::wx::CTimePickerCtrl(frame_);
  EXPECT_EQ("timectrl", picker->GetName());
  EXPECT_EQ(0, picker->GetValue().GetHour() + picker->GetValue().GetMinute() +
                   picker->GetValue().GetSecond())
      << "a fresh picker holds 00:00:00";
  ShowAndPaint(picker);
  int changes = 0;
  wxDateTime reported;
  picker->Bind(wxEVT_DATE_CHANGED, [&](wxDateEvent& e) {
    ++changes;
    reported = e.GetDate();
  });

  const wxDateTime value(17, wxDateTime::May, 2026, 9, 30, 15);
  picker->SetValue(value);
  EXPECT_TRUE(picker->GetValue().IsEqualTo(value));
  EXPECT_EQ(0, changes) << "setting the value is no user change";

  // The user turns the minutes to 31: the generic control's own change event.
  picker->wxTimePickerCtrl::SetValue(wxDateTime(17, wxDateTime::May, 2026, 9, 31, 15));
  wxDateEvent edited(picker, picker->wxTimePickerCtrl::GetValue(), wxEVT_TIME_CHANGED);
  picker->ProcessWindowEvent(edited);
  EXPECT_EQ(1, changes);
  // A user change is reported on 1 Jan 2008, keeping only the edited time; a value given by
  // SetValue keeps its own date.
  EXPECT_TRUE(reported.IsEqualTo(wxDateTime(1, wxDateTime::Jan, 2008, 9, 31, 15)));
  EXPECT_TRUE(picker->GetValue().IsEqualTo(reported));
  picker->ProcessWindowEvent(edited);
  EXPECT_EQ(1, changes) << "the same time again is no change";

  // A default wxDateTime is invalid and is ignored.
  picker->SetValue(wxDateTime());
  EXPECT_TRUE(picker->GetValue().IsEqualTo(reported)) << "an invalid value changes nothing";
}

} // namespace
