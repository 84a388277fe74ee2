#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TMemoryStream;

using Bytes = std::vector<uint8_t>;

// Equal when both hold the same bytes; otherwise the message names the first
// offset where they differ (or where the shorter one ends) and both lengths.
::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual);

// Builds a byte block from little-endian fields, so fixtures can be written
// field by field: Le16(0x4D42), Le32(54)...
struct ByteField {
    uint64_t value;
    int size;
};
constexpr ByteField Le8(uint64_t value) { return { value, 1 }; }
constexpr ByteField Le16(uint64_t value) { return { value, 2 }; }
constexpr ByteField Le32(uint64_t value) { return { value, 4 }; }
Bytes LittleEndian(std::initializer_list<ByteField> fields);

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes BytesOf(const std::string& text);
Bytes StreamBytes(const TMemoryStream& stream);
uint32_t ReadLe32(const Bytes& bytes, size_t offset);
