/*
 * Defines the registry entries of the test graphic classes and how OtherGraphic moves through
 * streams: plain contents are read whole and kept, and the definition form is a little-endian
 * 32-bit length followed by that many bytes, the form WriteDefinitionData produces and
 * ReadDefinitionData expects.
 */
#include "support/TestGraphics.h"

#include "picture/Exceptions.h"
#include "picture/TStream.h"

GRISAILLE_DEFINE_GRAPHIC_CLASS(OtherGraphic, &TGraphic::Class);
GRISAILLE_DEFINE_GRAPHIC_CLASS(DerivedOtherGraphic, &OtherGraphic::Class);
// Written out by hand so the name can exceed what the stored form keeps; its parent is
// OtherGraphic and its factory builds a LongNameGraphic.
const GraphicClassInfo LongNameGraphic::Class { "TGraphicWithAClassNameOfSeventyCharactersThatTheStoredFormCutsAt63xxxx",
    &OtherGraphic::Class, []() -> std::unique_ptr<TGraphic> { return std::make_unique<LongNameGraphic>(); } };

void OtherGraphic::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const OtherGraphic*>(source)) {
        m_width = other->m_width;
        m_height = other->m_height;
        m_read = other->m_read;
        Changed();
        return;
    }
    // Any source that is not an OtherGraphic or derived from one goes to TGraphic::Assign.
    TGraphic::Assign(source);
}

void OtherGraphic::ReadFromStream(TStream& stream)
{
    Progress(psStarting, 0, false, {}, "reading");
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.Remaining()));
    stream.ReadBuffer(bytes.data(), bytes.size());
    // Checked before m_read is replaced, so a refused read keeps the earlier bytes.
    if (bytes.size() >= 3 && bytes[0] == 'b' && bytes[1] == 'a' && bytes[2] == 'd')
        throw EInvalidGraphic(std::string(RefusedText));
    m_read = std::move(bytes);
}

void OtherGraphic::WriteToStream(TStream& stream)
{
    // Writes a fixed marker, not the bytes read.
    stream.WriteBuffer("OTHER", 5);
}

void OtherGraphic::ReadDefinitionData(TStream& stream)
{
    uint8_t length[4];
    stream.ReadBuffer(length, sizeof length);
    // Example: the bytes 05 00 00 00 give a count of 5.
    size_t count = length[0] | length[1] << 8 | length[2] << 16 | static_cast<size_t>(length[3]) << 24;
    // A length beyond what is left is refused before resizing, so a corrupt length cannot size a
    // huge buffer.
    if (static_cast<int64_t>(count) > stream.Remaining())
        throw EReadError(MessageId::ReadError);
    m_read.resize(count);
    stream.ReadBuffer(m_read.data(), count);
}

void OtherGraphic::WriteDefinitionData(TStream& stream)
{
    auto count = static_cast<uint32_t>(m_read.size());
    uint8_t length[4] = { static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24) };
    stream.WriteBuffer(length, sizeof length);
    stream.WriteBuffer(m_read.data(), m_read.size());
}
