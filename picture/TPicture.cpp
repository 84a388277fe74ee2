/*
 * Keeps one owned graphic and passes its change and progress events on to the picture's own
 * handlers. Every replacement goes through install, which hooks the new graphic, takes ownership
 * and then raises one change. SetGraphic, LoadFile and ReadDefinitionData build and fill the new
 * graphic before calling install, so a throw leaves the old graphic in place. Lookups by file
 * extension and by class name go through the shared format registry, and the stored form is a
 * length byte, the class name, then the graphic's own data.
 */
#include "TPicture.h"

#include "Exceptions.h"
#include "TBitmap.h"
#include "TFileFormatsList.h"
#include "TStream.h"

TPicture::TPicture()
{
    // The registry is made with the first picture holder at the latest.
    PictureFormats();
}

TPicture::~TPicture() = default;

void TPicture::hook(TGraphic& graphic)
{
    graphic.SetOnChange([this](TGraphic&) { Changed(); });
    // Recorded right after the handler is set, so GraphicReportsOnlyHere can later tell whether
    // other code has replaced the graphic's change handler.
    m_hookedVersion = graphic.ChangeHandlerVersion();
    graphic.SetOnProgress([this](TGraphic& sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                              const TRect& rect, const std::string& message) {
        // m_onProgress is read at each report, so a handler set later through SetOnProgress still
        // gets reports from a graphic hooked earlier.
        if (m_onProgress)
            m_onProgress(sender, stage, percentDone, redrawNow, rect, message);
    });
}

void TPicture::install(std::unique_ptr<TGraphic> graphic)
{
    if (graphic)
        hook(*graphic);
    // The move assignment destroys the previous graphic, after the new one is already hooked.
    m_graphic = std::move(graphic); // The old graphic goes only now.
    // Raised for a null graphic too, so clearing the holder also notifies.
    Changed();
}

void TPicture::SetOnProgress(TGraphic::ProgressHandler handler)
{
    m_onProgress = std::move(handler);
}

void TPicture::SetGraphic(const TGraphic* source)
{
    if (!source) {
        install(nullptr);
        return;
    }
    // create() makes an object of the source's own class, so a JPEG source gives a JPEG copy.
    auto graphic = source->ClassType()->create();
    graphic->Assign(source); // Throws: the old graphic stays.
    install(std::move(graphic));
}

void TPicture::Assign(const TPersistent* source)
{
    if (!source) {
        SetGraphic(nullptr);
    } else if (auto* picture = dynamic_cast<const TPicture*>(source)) {
        // The other picture's graphic may be null, and then this holder is cleared.
        SetGraphic(picture->Graphic());
    } else if (auto* graphic = dynamic_cast<const TGraphic*>(source)) {
        SetGraphic(graphic);
    } else {
        TInterfacedPersistent::Assign(source);
    }
}

void TPicture::AssignTo(TPersistent& dest) const
{
    // An empty holder, or a destination that is not a graphic, falls to the base class.
    if (auto* graphic = dynamic_cast<TGraphic*>(&dest); graphic && m_graphic) {
        graphic->Assign(m_graphic.get());
        return;
    }
    TInterfacedPersistent::AssignTo(dest);
}

int TPicture::Width() const
{
    return m_graphic ? m_graphic->Width() : 0;
}

int TPicture::Height() const
{
    return m_graphic ? m_graphic->Height() : 0;
}

TBitmap& TPicture::Bitmap()
{
    if (m_graphic && m_graphic->Is(&TBitmap::Class))
        return static_cast<TBitmap&>(*m_graphic);
    // Any graphic that is not a bitmap is discarded here, and install raises a change.
    auto bitmap = std::make_unique<TBitmap>();
    TBitmap& result = *bitmap;
    install(std::move(bitmap));
    return result;
}

void TPicture::LoadFile(const std::string& fileName)
{
    std::string extension = ExtractFileExt(fileName);
    TGraphicClass graphicClass = PictureFormats().ClassForExtension(extension);
    if (!graphicClass)
        throw EInvalidGraphic(FormatMessage(MessageId::UnknownExtension, { extension }));
    auto graphic = graphicClass->create();
    // Only progress is hooked before loading, so reports during the read come through, but changes
    // the graphic raises while loading are not forwarded.
    graphic->SetOnProgress([this](TGraphic& sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                               const TRect& rect, const std::string& message) {
        if (m_onProgress)
            m_onProgress(sender, stage, percentDone, redrawNow, rect, message);
    });
    graphic->LoadFile(fileName); // Throws: the old graphic stays, unnotified.
    install(std::move(graphic));
}

void TPicture::SaveFile(const std::string& fileName)
{
    if (m_graphic)
        m_graphic->SaveFile(fileName);
}

void TPicture::ReadDefinitionData(TStream& stream)
{
    uint8_t length = 0;
    // The length byte allows names of up to 255 bytes. A zero length reads nothing, because
    // ReadBuffer skips a count of 0, and gives an empty name.
    stream.ReadBuffer(&length, 1);
    std::string className(length, '\0');
    stream.ReadBuffer(className.data(), length);

    std::unique_ptr<TGraphic> graphic;
    // An unknown class leaves the holder empty; the rest of the value is its
    // own block, which the caller skips.
    if (TGraphicClass graphicClass = PictureFormats().ClassForName(className)) {
        graphic = graphicClass->create();
        graphic->ReadDefinitionData(stream); // Throws: the old graphic stays.
    }
    install(std::move(graphic));
}

void TPicture::WriteDefinitionData(TStream& stream)
{
    std::string className = m_graphic ? m_graphic->ClassName() : "";
    // Cut to 63 bytes: a 70-byte name is written as 63 bytes with a length byte of 63. An empty
    // holder writes only a zero length byte.
    if (className.size() > 63)
        className.resize(63);
    auto length = static_cast<uint8_t>(className.size());
    stream.WriteBuffer(&length, 1);
    stream.WriteBuffer(className.data(), className.size());
    if (m_graphic)
        m_graphic->WriteDefinitionData(stream);
}

void TPicture::RegisterPictureFormat(const std::string& extension, const std::string& description,
    TGraphicClass graphicClass)
{
    PictureFormats().AddFormat(extension, description, graphicClass, 0);
}

void TPicture::UnregisterPictureClass(TGraphicClass graphicClass)
{
    // The existence check keeps unregistration from creating the registry.
    if (PictureFormatsExist())
        PictureFormats().RemoveGraphicClass(graphicClass);
}

std::string ExtractFileExt(const std::string& fileName)
{
    // "a/b.jpeg" gives "jpeg", "a/b." gives "", and "dir.d/file" gives "" because the last match
    // is the '/'.
    size_t last = fileName.find_last_of("./");
    if (last == std::string::npos || fileName[last] != '.')
        return {};
    return fileName.substr(last + 1);
}
