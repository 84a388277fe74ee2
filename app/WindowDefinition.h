#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

// A window definition as compiled from resources/*.window: the window's
// properties, then each control with its own, all in stored order.

struct Identifier {
    std::string name;
    bool operator==(const Identifier&) const = default;
};
struct HandlerName {
    std::string name;
    bool operator==(const HandlerName&) const = default;
};
struct IdentifierSet {
    std::vector<std::string> members;
    bool operator==(const IdentifierSet&) const = default;
};
// A block handed over whole, so a reader that leaves bytes unread does not
// disturb what follows it.
struct BinaryBlock {
    std::vector<uint8_t> bytes;
    bool operator==(const BinaryBlock&) const = default;
};

// Text8 holds UTF-8; Text16 UTF-16 as stored.
using PropertyValue = std::variant<int32_t, Identifier, std::string, std::u16string, IdentifierSet, BinaryBlock,
    HandlerName>;

struct PropertyEntry {
    std::string name;
    PropertyValue value;
};

struct ComponentEntry {
    std::string name;
    std::string className;
    std::vector<PropertyEntry> properties;
};

struct WindowDefinition {
    ComponentEntry window;
    std::vector<ComponentEntry> controls;
};

// Parses the compiled form. EReadError when it is cut short or malformed.
WindowDefinition ParseWindowDefinition(std::span<const uint8_t> data);

// The compiled definition built into the program under this name, for
// example "Form1". EReadError when there is none.
std::vector<uint8_t> BuiltInWindowDefinition(const char* name);
