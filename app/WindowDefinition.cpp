/*
 * Parses the compiled window definition: a magic prefix, then records that each start with a
 * one-byte tag and carry their fields, with multi-byte integers little-endian. A Cursor walks the
 * bytes and throws EReadError on any read past the end, and structural faults throw through
 * malformed. The Window record must come first, Control and Property records attach to the
 * component opened last, and End must come last with no bytes after it.
 */
#include "WindowDefinition.h"

#include "picture/Exceptions.h"
#include "WindowFormat.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_position == m_data.size(); }

    std::span<const uint8_t> take(size_t count)
    {
        // The count is compared with the bytes remaining rather than with position plus count, so
        // a huge count cannot overflow past the check.
        if (count > m_data.size() - m_position)
            throw EReadError(MessageId::ReadError);
        auto bytes = m_data.subspan(m_position, count);
        m_position += count;
        return bytes;
    }

    uint8_t byte() { return take(1)[0]; }

    uint32_t uint32()
    {
        auto bytes = take(4);
        // Little-endian: the bytes 01 02 03 04 give 0x04030201.
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
            | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    std::string shortString()
    {
        // A one-byte length prefix, so these strings hold at most 255 bytes.
        auto bytes = take(byte());
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_position { 0 };
};

[[noreturn]] void malformed()
{
    throw EReadError("Invalid window definition");
}

PropertyValue readValue(Cursor& in)
{
    using WindowFormat::Value;
    switch (static_cast<Value>(in.byte())) {
    case Value::Int:
        return static_cast<int32_t>(in.uint32());
    case Value::Ident:
        return Identifier { in.shortString() };
    case Value::Handler:
        return HandlerName { in.shortString() };
    case Value::Text8: {
        auto bytes = in.take(in.uint32());
        return std::string(bytes.begin(), bytes.end());
    }
    case Value::Text16: {
        uint32_t units = in.uint32();
        // Rejects any count whose doubled byte count would not fit in 32 bits, such as 0x80000000
        // units.
        if (units > UINT32_MAX / 2)
            malformed();
        auto bytes = in.take(static_cast<size_t>(units) * 2);
        std::u16string text(units, u'\0');
        for (size_t i = 0; i < units; ++i)
            text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        return text;
    }
    case Value::Set: {
        IdentifierSet set;
        // The count byte allows 0 to 255 members, and 0 gives an empty set.
        for (uint8_t count = in.byte(); count > 0; --count)
            set.members.push_back(in.shortString());
        return set;
    }
    case Value::Binary: {
        auto bytes = in.take(in.uint32());
        return BinaryBlock { std::vector<uint8_t>(bytes.begin(), bytes.end()) };
    }
    }
    // Any tag outside the listed values falls out of the switch to here.
    malformed();
}

} // namespace

WindowDefinition ParseWindowDefinition(std::span<const uint8_t> data)
{
    using WindowFormat::Record;
    Cursor in(data);
    auto magic = in.take(sizeof WindowFormat::Magic);
    if (!std::equal(magic.begin(), magic.end(), std::begin(WindowFormat::Magic)))
        malformed();

    WindowDefinition definition;
    ComponentEntry* current = nullptr;
    for (;;) {
        switch (static_cast<Record>(in.byte())) {
        case Record::End:
            // A definition with no Window record, or with bytes after End, is rejected.
            if (!current || !in.atEnd())
                malformed();
            return definition;
        case Record::Window:
            if (current)
                malformed();
            current = &definition.window;
            current->name = in.shortString();
            current->className = in.shortString();
            break;
        case Record::Control:
            if (!current)
                malformed();
            // The pointer into the vector is replaced after each emplace_back, so it never refers
            // to an element the vector has moved.
            current = &definition.controls.emplace_back();
            current->name = in.shortString();
            current->className = in.shortString();
            break;
        case Record::Property: {
            if (!current)
                malformed();
            PropertyEntry entry;
            entry.name = in.shortString();
            entry.value = readValue(in);
            current->properties.push_back(std::move(entry));
            break;
        }
        default:
            malformed();
        }
    }
}

std::vector<uint8_t> BuiltInWindowDefinition(const char* name)
{
    // Looks in the Qt resource system under :/window/.
    QFile file(QStringLiteral(":/window/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw EReadError(std::string("No window definition for ") + name);
    QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
