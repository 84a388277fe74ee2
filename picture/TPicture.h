#pragma once

#include "TGraphic.h"

#include <functional>
#include <memory>
#include <string>

class TBitmap;
class TFileFormatsList;
class TStream;

// Holds one graphic, which it owns, and passes the graphic's changes and
// progress reports on to its own handlers.
class TPicture final : public TInterfacedPersistent {
public:
    using ChangeHandler = std::function<void(TPicture& sender)>;

    TPicture();
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    const char* ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return m_graphic.get(); }
    // Makes a new graphic of the source's class, assigned from it; the old
    // graphic goes only when that succeeded. No source leaves no graphic.
    void SetGraphic(const TGraphic* source);
    // From a picture (its graphic), a graphic, or nothing.
    void Assign(const TPersistent* source) override;
    void AssignTo(TPersistent& dest) const override;

    int Width() const;
    int Height() const;

    // The graphic when it is a bitmap; otherwise a new empty bitmap replaces it.
    TBitmap& Bitmap();

    // Replaces the graphic with one of the class registered for the
    // extension, read from the file; on failure the old graphic stays.
    void LoadFile(const std::string& fileName);
    // The graphic saves itself; nothing at all for no graphic.
    void SaveFile(const std::string& fileName);

    // The stored form: a length byte, the class name, the graphic's data.
    void ReadDefinitionData(TStream& stream);
    void WriteDefinitionData(TStream& stream);

    void SetOnChange(ChangeHandler handler)
    {
        m_onChange = std::move(handler);
        ++m_changeHandlerVersion;
    }
    unsigned ChangeHandlerVersion() const { return m_changeHandlerVersion; }
    // Whether the graphic's changes still come to this picture alone.
    bool GraphicReportsOnlyHere() const
    {
        return m_graphic && m_graphic->ChangeHandlerVersion() == m_hookedVersion;
    }
    void SetOnProgress(TGraphic::ProgressHandler handler);

    void Changed()
    {
        if (m_onChange)
            m_onChange(*this);
    }

    static void RegisterPictureFormat(const std::string& extension, const std::string& description,
        TGraphicClass graphicClass);
    // Never makes the registry.
    static void UnregisterPictureClass(TGraphicClass graphicClass);

private:
    void install(std::unique_ptr<TGraphic> graphic);
    void hook(TGraphic& graphic);

    std::unique_ptr<TGraphic> m_graphic;
    ChangeHandler m_onChange;
    TGraphic::ProgressHandler m_onProgress;
    unsigned m_changeHandlerVersion { 0 };
    unsigned m_hookedVersion { 0 };
};

// The extension of a file name: what follows the last '.', when no '/'
// comes after it; empty otherwise.
std::string ExtractFileExt(const std::string& fileName);
