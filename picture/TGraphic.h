#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCanvas;
class TGraphic;
class TStream;

struct TRect {
    int Left { 0 };
    int Top { 0 };
    int Right { 0 };
    int Bottom { 0 };

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// One colour-table entry as BMP files store it.
struct RGBQuad {
    uint8_t rgbBlue { 0 };
    uint8_t rgbGreen { 0 };
    uint8_t rgbRed { 0 };
    uint8_t rgbReserved { 0 };
    bool operator==(const RGBQuad&) const = default;
};

// A display palette: up to 256 colours.
using TPaletteEntries = std::vector<RGBQuad>;

// A class reference: a static descriptor per graphic class, so the format
// registry can name, compare and make graphics without RTTI.
struct GraphicClassInfo {
    const char* name;
    const GraphicClassInfo* parent;
    std::unique_ptr<TGraphic> (*create)();
};
using TGraphicClass = const GraphicClassInfo*;

bool InheritsFrom(TGraphicClass graphicClass, TGraphicClass base);

class TPersistent {
public:
    virtual ~TPersistent() = default;

    virtual const char* ClassName() const = 0;

    // Copies the source into this object. The default asks the source to
    // assign itself here; with no source it fails.
    virtual void Assign(const TPersistent* source);
    // Copies this object into dest. The default fails with EConvertError
    // "Cannot assign a <this class> to a <dest class>".
    virtual void AssignTo(TPersistent& dest) const;
};

class TInterfacedPersistent : public TPersistent { };

enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };

// The abstract picture: what a picture holder can hold.
class TGraphic : public TInterfacedPersistent {
public:
    using ChangeHandler = std::function<void(TGraphic& sender)>;
    using ProgressHandler = std::function<void(TGraphic& sender, TProgressStage stage, uint8_t percentDone,
        bool redrawNow, const TRect& rect, const std::string& message)>;

    // The descriptor of the abstract base; it makes nothing.
    static const GraphicClassInfo Class;

    virtual TGraphicClass ClassType() const = 0;
    const char* ClassName() const override { return ClassType()->name; }
    bool Is(TGraphicClass base) const { return InheritsFrom(ClassType(), base); }

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual bool Empty() const = 0;

    // Draws into rect of the canvas.
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual bool Equals(const TGraphic& other) const;

    // Open or create the file and hand the stream to ReadFromStream or
    // WriteToStream; the file is closed on every way out.
    virtual void LoadFile(const std::string& fileName);
    virtual void SaveFile(const std::string& fileName);
    virtual void ReadFromStream(TStream& stream) = 0;
    virtual void WriteToStream(TStream& stream) = 0;
    // The graphic's form inside a window definition.
    virtual void ReadDefinitionData(TStream& stream) = 0;
    virtual void WriteDefinitionData(TStream& stream) = 0;

    // Empty when the graphic has no palette.
    virtual TPaletteEntries Palette() const { return {}; }
    virtual void SetPalette(TPaletteEntries) { }

    virtual bool Transparent() const { return m_transparent; }
    virtual void SetTransparent(bool transparent);
    bool Modified() const { return m_modified; }
    void SetModified(bool modified);
    bool PaletteModified() const { return m_paletteModified; }
    void SetPaletteModified(bool modified) { m_paletteModified = modified; }

    const ChangeHandler& OnChange() const { return m_onChange; }
    void SetOnChange(ChangeHandler handler)
    {
        m_onChange = std::move(handler);
        ++m_changeHandlerVersion;
    }
    // Counts the handlers set, so an installer can tell whether its own is
    // still the one in place.
    unsigned ChangeHandlerVersion() const { return m_changeHandlerVersion; }
    const ProgressHandler& OnProgress() const { return m_onProgress; }
    void SetOnProgress(ProgressHandler handler) { m_onProgress = std::move(handler); }

    // Sets the modified flag, then tells the change handler.
    void Changed()
    {
        m_modified = true;
        if (m_onChange)
            m_onChange(*this);
    }
    void Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
        const std::string& message);

protected:
    // Sets the flag without a change notification.
    void setTransparentFlag(bool transparent) { m_transparent = transparent; }

private:
    ChangeHandler m_onChange;
    ProgressHandler m_onProgress;
    unsigned m_changeHandlerVersion { 0 };
    bool m_modified { false };
    bool m_transparent { false };
    bool m_paletteModified { false };
};

// Defines ClassType() and the static descriptor Class of a graphic class.
#define GRISAILLE_GRAPHIC_CLASS(Name)                                        \
public:                                                                      \
    static const GraphicClassInfo Class;                                     \
    TGraphicClass ClassType() const override { return &Class; }

#define GRISAILLE_DEFINE_GRAPHIC_CLASS(Name, Parent)                                             \
    const GraphicClassInfo Name::Class { #Name, Parent, []() -> std::unique_ptr<TGraphic> {      \
                                            return std::make_unique<Name>();                   \
                                        } }
