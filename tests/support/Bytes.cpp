/*
 * Test helpers that build byte vectors from little-endian fields, joined parts, strings or a
 * memory stream's contents, read 32-bit little-endian values back, and compare two vectors with a
 * gtest message that points at the first mismatch.
 */
#include "support/Bytes.h"

#include "picture/TStream.h"

#include <algorithm>
#include <cstdio>

::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual)
{
    size_t common = std::min(expected.size(), actual.size());
    size_t offset = 0;
    // Scan to the first mismatch; success needs a full match over the common prefix and equal
    // lengths, so {1,2} against {1,2,3} stops at offset 2 and fails.
    while (offset < common && expected[offset] == actual[offset])
        ++offset;
    if (offset == common && expected.size() == actual.size())
        return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    result << "expected " << expected.size() << " bytes, got " << actual.size() << "; ";
    if (offset < common) {
        char text[96];
        std::snprintf(text, sizeof text, "first difference at offset %zu: expected 0x%02X, got 0x%02X", offset,
            expected[offset], actual[offset]);
        result << text;
    } else {
        result << "they agree up to offset " << offset << ", where the shorter one ends";
    }
    return result;
}

Bytes LittleEndian(std::initializer_list<ByteField> fields)
{
    Bytes bytes;
    for (const ByteField& field : fields) {
        // Emits the low byte first, so Le16(0x4D42) gives 0x42 then 0x4D; bits above 8*size are
        // dropped.
        for (int i = 0; i < field.size; ++i)
            bytes.push_back(static_cast<uint8_t>(field.value >> (8 * i)));
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes StreamBytes(const TMemoryStream& stream)
{
    const uint8_t* memory = stream.Memory();
    // A stream without memory yields an empty vector instead of building a range from a null
    // pointer.
    return memory ? Bytes(memory, memory + stream.ByteCount()) : Bytes {};
}

uint32_t ReadLe32(const Bytes& bytes, size_t offset)
{
    // at() throws std::out_of_range when fewer than four bytes remain at offset.
    return static_cast<uint32_t>(bytes.at(offset)) | static_cast<uint32_t>(bytes.at(offset + 1)) << 8
        | static_cast<uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}
