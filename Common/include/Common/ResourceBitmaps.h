// Pictures of the resource holder as toolkit bitmaps and icons.
//
// The image type is detected from the bytes, so the application must have
// registered the PNG and ICO handlers (BMP is built in) before the first
// lookup. A missing or undecodable picture gives wxNullBitmap or an empty
// icon, never an error box. GUI thread only.
#pragma once

#include "Common/AMX_ResourceHolder.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace AMX {
namespace wx {

// Picture of key in lang (13 = the current language), with the holder's fallback.
wxBitmap GetBitmap(const ResourceHolder& resources, const std::wstring& key,
                   AMX_LanguageID lang = kCurrentLanguage);

// Icons are language-independent: always asked for in Neutral.
wxIcon GetIcon(const ResourceHolder& resources, const std::wstring& key);

} // namespace wx
} // namespace AMX
