#include "OtherGraphics.h"

#include "Exceptions.h"
#include "TStream.h"

GRISAILLE_DEFINE_GRAPHIC_CLASS(TMetafile, &TGraphic::Class);
GRISAILLE_DEFINE_GRAPHIC_CLASS(TIcon, &TGraphic::Class);

void TUnreadableGraphic::WriteDefinitionData(TStream& stream)
{
    uint8_t length[4] = {};
    stream.WriteBuffer(length, sizeof length);
}

void TMetafile::ReadFromStream(TStream&)
{
    throw EInvalidGraphic(MessageId::InvalidMetafile);
}

void TMetafile::ReadDefinitionData(TStream&)
{
    throw EInvalidGraphic(MessageId::InvalidMetafile);
}

void TIcon::ReadFromStream(TStream&)
{
    throw EInvalidGraphic(MessageId::InvalidIcon);
}

void TIcon::ReadDefinitionData(TStream&)
{
    throw EInvalidGraphic(MessageId::InvalidIcon);
}
