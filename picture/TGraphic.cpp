/*
 * Implements the base picture behaviour: ancestry checks on class descriptors, the default two-way
 * assignment protocol, file loading and saving through streams, and change notification. Assign
 * hands the work to the source's AssignTo, so a subclass supports copying by overriding either
 * side; if neither does, the default AssignTo throws EConvertError.
 */
#include "TGraphic.h"

#include "Exceptions.h"
#include "TStream.h"

const GraphicClassInfo TGraphic::Class { "TGraphic", nullptr, nullptr };

bool InheritsFrom(TGraphicClass graphicClass, TGraphicClass base)
{
    // Walks the parent chain from the class itself, so a class inherits from itself, and a null
    // class inherits from nothing.
    for (auto c = graphicClass; c; c = c->parent) {
        if (c == base)
            return true;
    }
    return false;
}

void TPersistent::Assign(const TPersistent* source)
{
    if (source) {
        source->AssignTo(*this);
        return;
    }
    throw EConvertError(FormatMessage(MessageId::CannotAssign, { "nil", ClassName() }));
}

void TPersistent::AssignTo(TPersistent& dest) const
{
    throw EConvertError(FormatMessage(MessageId::CannotAssign, { ClassName(), dest.ClassName() }));
}

bool TGraphic::Equals(const TGraphic& other) const
{
    return this == &other;
}

void TGraphic::LoadFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead);
    ReadFromStream(stream);
}

void TGraphic::SaveFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmCreate);
    WriteToStream(stream);
}

void TGraphic::SetTransparent(bool transparent)
{
    if (transparent == m_transparent)
        return;
    m_transparent = transparent;
    Changed();
}

void TGraphic::SetModified(bool modified)
{
    if (modified)
        Changed();
    else
        m_modified = false;
}

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
    const std::string& message)
{
    if (m_onProgress)
        m_onProgress(*this, stage, percentDone, redrawNow, rect, message);
}
