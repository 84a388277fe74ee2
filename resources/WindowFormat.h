#pragma once

#include <cstdint>

// The compiled window definition, shared by the compiler and the reader.
//
// The file is a magic, then records until End. All integers are little-endian.
// Strings of kind "short" are a length byte and that many bytes; "long" ones
// a 32-bit length first. Every value carries its length before its bytes, so
// a reader can hand a value over as a block of its own.
namespace WindowFormat {

constexpr char Magic[4] = { 'G', 'W', 'D', '1' };

enum class Record : uint8_t {
    End = 0x00,
    Window = 0x01,   // name (short), class name (short)
    Control = 0x02,  // name (short), class name (short); owned by the window
    Property = 0x03, // name (short), value
};

enum class Value : uint8_t {
    Int = 0x10,     // int32
    Ident = 0x11,   // short string
    Text8 = 0x12,   // uint32 byte count, UTF-8 bytes
    Text16 = 0x13,  // uint32 unit count, UTF-16LE units
    Set = 0x14,     // uint8 count, short strings
    Binary = 0x15,  // uint32 byte count, bytes
    Handler = 0x16, // short string: a method of the window's class
};

} // namespace WindowFormat
