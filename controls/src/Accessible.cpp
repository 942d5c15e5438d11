/*
 * Sets what assistive technology announces for wx controls. On GTK, names and descriptions go onto
 * the ATK objects of several widgets: the control's own widget, the widget inside a scrolled
 * window that takes the focus, and, recursively, child windows that take the focus or hold others.
 * On other ports they fall back to the window name and help text. A label gives its stripped text
 * as the name and, on GTK, is tied to its controls by paired label relations. The readers look at
 * the focus widget, where the setters and relations put their values.
 */
#include "controls/Accessible.h"

#include <wx/stattext.h>
#include <wx/toolbar.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace AMX::wx {

namespace {

#ifdef __WXGTK__
// The widget that takes the focus: a multi-line text or a list sits in a
// scrolled window that wx hands out as the control's widget.
GtkWidget* FocusWidget(wxWindow* control) {
  GtkWidget* widget = control->GetHandle();
  // A scrolled window that has no child yet is returned itself.
  if (widget && GTK_IS_SCROLLED_WINDOW(widget) && gtk_bin_get_child(GTK_BIN(widget)))
    return gtk_bin_get_child(GTK_BIN(widget));
  return widget;
}

AtkObject* Accessible(GtkWidget* widget) {
  return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

void Name(GtkWidget* widget, const wxString& name) {
  if (AtkObject* accessible = Accessible(widget))
    atk_object_set_name(accessible, name.utf8_str());
}

// The control's widgets and, as the generic date, time and list controls
// are made of wx windows, the parts a user reaches.
template <typename Set> void ForEachPart(wxWindow* control, const Set& set) {
  set(control->GetHandle());
  set(FocusWidget(control));
  // Children that neither take the focus nor hold other windows are skipped, so the walk reaches
  // only parts a user can get to.
  for (wxWindow* part : control->GetChildren())
    if (part->AcceptsFocus() || !part->GetChildren().empty())
      ForEachPart(part, set);
}
#endif

} // namespace

wxString AccessibleNameOf(const wxString& label) {
  wxString name =
      wxStripMenuCodes(label, wxStrip_Mnemonics | wxStrip_CJKMnemonics).Strip(wxString::both);
  // Each ending is removed once, in this order, with a trim after each: "Send to: " becomes "Send
  // to", while "Open...:" keeps "Open..." because the ellipsis is checked before the colon.
  for (const wxString& end :
       {wxString("..."), wxString(L"\u2026"), wxString(":"), wxString(L"\uff1a")})
    if (name.EndsWith(end, &name))
      name.Trim();
  return name;
}

void SetAccessibleName(wxWindow* control, const wxString& name) {
#ifdef __WXGTK__
  ForEachPart(control, [&name](GtkWidget* widget) { Name(widget, name); });
#else
  control->SetName(name);
#endif
}

void SetAccessibleDescription(wxWindow* control, const wxString& description) {
#ifdef __WXGTK__
  ForEachPart(control, [&description](GtkWidget* widget) {
    if (AtkObject* accessible = Accessible(widget))
      atk_object_set_description(accessible, description.utf8_str());
  });
#else
  control->SetHelpText(description);
#endif
}

void LabelControls(wxStaticText* label, std::initializer_list<wxWindow*> controls) {
  const wxString name = AccessibleNameOf(label->GetLabel());
#ifdef __WXGTK__
  // Without it the label's mnemonic would focus nothing.
  if (controls.size() > 0 && GTK_IS_LABEL(label->GetHandle()))
    gtk_label_set_mnemonic_widget(GTK_LABEL(label->GetHandle()), FocusWidget(*controls.begin()));
#endif
  for (wxWindow* control : controls) {
    SetAccessibleName(control, name);
#ifdef __WXGTK__
    // The relations point at the focus widget, the one a screen reader lands on, and go both ways
    // so label and control each know the other.
    AtkObject* from = Accessible(label->GetHandle());
    AtkObject* to = Accessible(FocusWidget(control));
    if (from && to) {
      atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, to);
      atk_object_add_relationship(to, ATK_RELATION_LABELLED_BY, from);
    }
#endif
  }
}

void NameTools(wxToolBar* bar) {
#ifdef __WXGTK__
  GtkToolbar* toolbar = bar->GTKGetToolbar();
  const int count = static_cast<int>(bar->GetToolsCount());
  // If the GTK toolbar holds a different number of items than wx has tools, the positions would
  // not line up, so nothing is named.
  if (!toolbar || gtk_toolbar_get_n_items(toolbar) != count)
    return;
  for (int pos = 0; pos < count; ++pos) {
    const wxToolBarToolBase* tool = bar->GetToolByPos(pos);
    GtkToolItem* item = gtk_toolbar_get_nth_item(toolbar, pos);
    // Only buttons with no label of their own, whose item is a GTK tool button, are named;
    // separators and other tools keep what they have.
    if (!tool->IsButton() || !tool->GetLabel().empty() || !GTK_IS_TOOL_BUTTON(item))
      continue;
    const wxString name = AccessibleNameOf(tool->GetShortHelp());
    // Both the tool item and the button inside it get the name, as either one may be the object
    // that is announced.
    Name(GTK_WIDGET(item), name);
    Name(gtk_bin_get_child(GTK_BIN(item)), name);
  }
#else
  (void)bar;
#endif
}

#ifdef __WXGTK__
namespace {
// Reads the focus widget, the same one the setters and relations reach; a missing widget, object
// or text reads as "".
wxString Read(wxWindow* control, const gchar* (*get)(AtkObject*)) {
  AtkObject* accessible = Accessible(FocusWidget(control));
  const char* value = accessible ? get(accessible) : nullptr;
  return value ? wxString::FromUTF8(value) : wxString();
}
} // namespace

wxString AccessibleName(wxWindow* control) {
  return Read(control, atk_object_get_name);
}

wxString AccessibleDescription(wxWindow* control) {
  return Read(control, atk_object_get_description);
}
#else
wxString AccessibleName(wxWindow* control) {
  return control->GetName();
}

wxString AccessibleDescription(wxWindow* control) {
  return control->GetHelpText();
}
#endif

} // namespace AMX::wx
