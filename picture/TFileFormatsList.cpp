/*
 * Keeps the process-wide registry that maps file extensions to graphic classes; PictureFormats
 * builds it on first use and DestroyPictureFormats drops it. AddFormat and ClassForExtension both
 * lower-case through LocaleLowerCase, so stored and searched extensions compare alike. Lookups
 * walk from the last entry back, so a later registration of an extension overrides an earlier one.
 */
#include "TFileFormatsList.h"

#include "OtherGraphics.h"
#include "TBitmap.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

std::unique_ptr<TFileFormatsList> s_formats;

} // namespace

std::string LocaleLowerCase(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::mbstate_t in {};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &in);
        // An invalid sequence (-1), one cut short at the end (-2) or a null character (0) each
        // copy one byte and reset the shift state, so decoding restarts at the next byte.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            // Not a character of this locale: the byte stays as it is.
            result += text[i++];
            in = {};
            continue;
        }
        char out[MB_LEN_MAX];
        std::mbstate_t state {};
        // Each lower-cased character is encoded from an initial state; if it cannot be encoded,
        // its original bytes are copied instead.
        size_t written = std::wcrtomb(out, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide))), &state);
        if (written == static_cast<size_t>(-1))
            result.append(text, i, used);
        else
            result.append(out, written);
        i += used;
    }
    return result;
}

TFileFormatsList::TFileFormatsList()
{
    AddFormat("wmf", "Metafiles", &TMetafile::Class, 0);
    AddFormat("emf", "Enhanced Metafiles", &TMetafile::Class, 0);
    AddFormat("ico", "Icons", &TIcon::Class, 0);
    AddFormat("bmp", "Bitmaps", &TBitmap::Class, 0);
}

void TFileFormatsList::AddFormat(const std::string& extension, const std::string& description,
    TGraphicClass graphicClass, int32_t descriptionResourceId)
{
    auto entry = std::make_unique<TFileFormat>();
    entry->FormatClass = graphicClass;
    entry->FileExtension = LocaleLowerCase(extension);
    entry->FormatDescription = description;
    entry->DescriptionResourceId = descriptionResourceId;
    m_entries.push_back(std::move(entry));
}

TGraphicClass TFileFormatsList::ClassForExtension(const std::string& extension) const
{
    std::string lower = LocaleLowerCase(extension);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if ((*it)->FileExtension == lower)
            return (*it)->FormatClass;
    }
    return nullptr;
}

TGraphicClass TFileFormatsList::ClassForName(const std::string& className) const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (className == (*it)->FormatClass->name)
            return (*it)->FormatClass;
    }
    return nullptr;
}

void TFileFormatsList::RemoveGraphicClass(TGraphicClass graphicClass)
{
    // Walking downward keeps the indices not yet visited valid after each erase.
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (InheritsFrom(m_entries[i]->FormatClass, graphicClass))
            m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
    }
}

TFileFormatsList& PictureFormats()
{
    // After DestroyPictureFormats, this builds a new list holding only the four built-in entries.
    if (!s_formats)
        s_formats = std::make_unique<TFileFormatsList>();
    return *s_formats;
}

bool PictureFormatsExist()
{
    return s_formats != nullptr;
}

void DestroyPictureFormats()
{
    s_formats.reset();
}
