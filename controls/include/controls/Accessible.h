// Names and labels that assistive technology announces. wx names no
// native widget for the accessibility bus and ties no label to its field,
// so these set the toolkit's accessible objects directly.
#pragma once

#include <wx/string.h>

#include <initializer_list>

class wxStaticText;
class wxToolBar;
class wxWindow;

namespace AMX::wx {

// A label's text as the name of what it labels: without the mnemonic
// marker, a trailing colon or ellipsis and surrounding blanks.
wxString AccessibleNameOf(const wxString& label);

// The name the control (and each part of a composite control) announces.
void SetAccessibleName(wxWindow* control, const wxString& name);

// What the control announces after its name: for a list drawn by wx, whose
// rows the accessibility bus does not see, the rows' texts.
void SetAccessibleDescription(wxWindow* control, const wxString& description);

// Ties label to each control: their names come from the label's text and
// the label announces what it labels; its mnemonic focuses the first.
void LabelControls(wxStaticText* label, std::initializer_list<wxWindow*> controls);

// Tools without a text are named by their tooltips.
void NameTools(wxToolBar* bar);

// The accessible name the control's native widget announces ("" when it
// has none): what a test compares with the names above.
wxString AccessibleName(wxWindow* control);
wxString AccessibleDescription(wxWindow* control);

} // namespace AMX::wx
