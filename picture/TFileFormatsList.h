#pragma once

#include "TGraphic.h"

#include <memory>
#include <string>
#include <vector>

struct TFileFormat {
    TGraphicClass FormatClass { nullptr };
    std::string FileExtension; // Without the dot, lower-cased.
    std::string FormatDescription;
    int32_t DescriptionResourceId { 0 };
};

// Maps file name extensions to the graphic classes that read and write them.
// Searched from the last entry to the first, so a later entry wins.
class TFileFormatsList {
public:
    // Filled with the metafile, icon and bitmap entries.
    TFileFormatsList();

    void AddFormat(const std::string& extension, const std::string& description, TGraphicClass graphicClass,
        int32_t descriptionResourceId);
    // Compares a lower-cased copy of the extension.
    TGraphicClass ClassForExtension(const std::string& extension) const;
    TGraphicClass ClassForName(const std::string& className) const;
    // Removes the entries of the class and of every class derived from it.
    void RemoveGraphicClass(TGraphicClass graphicClass);

    const std::vector<std::unique_ptr<TFileFormat>>& Entries() const { return m_entries; }

private:
    std::vector<std::unique_ptr<TFileFormat>> m_entries;
};

// The one registry of the process, made on first use.
TFileFormatsList& PictureFormats();
// Whether it has been made yet.
bool PictureFormatsExist();
// Destroys it with all its entries; the next use makes a new one.
void DestroyPictureFormats();

// Lower-cases with the current locale's rules, multibyte letters included.
std::string LocaleLowerCase(const std::string& text);
