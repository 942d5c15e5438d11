/*
 * Decodes a resource picture's image-file bytes into a wxBitmap, and makes icons from a key's
 * Neutral picture through the same path.
 */
#include "Common/ResourceBitmaps.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

namespace AMX {
namespace wx {

wxBitmap GetBitmap(const ResourceHolder& resources, const std::wstring& key, AMX_LanguageID lang) {
  std::string bytes = resources.GetBitmapData(key, lang);
  if (bytes.empty())
    return wxNullBitmap;
  // A damaged picture must not pop up the toolkit's error log.
  wxLogNull quiet;
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  wxImage image;
  // wxBITMAP_TYPE_ANY lets the toolkit pick the handler from the bytes; a failed decode gives
  // wxNullBitmap.
  if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk())
    return wxNullBitmap;
  return wxBitmap(image);
}

wxIcon GetIcon(const ResourceHolder& resources, const std::wstring& key) {
  wxIcon icon;
  wxBitmap bitmap = GetBitmap(resources, key, kNeutralLanguage);
  if (bitmap.IsOk())
    icon.CopyFromBitmap(bitmap);
  return icon;
}

} // namespace wx
} // namespace AMX
