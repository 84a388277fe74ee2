// Compiles a window definition source (see Form1.window) into the binary form
// that the program embeds and reads at start.
//
//     grisaille-windowc <source> <output>

#include "WindowFormat.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class CompileError : public std::runtime_error {
public:
    CompileError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what)
    {
    }
};

void putByte(Bytes& out, uint8_t value) { out.push_back(value); }

void putUint32(Bytes& out, uint32_t value)
{
    // Little-endian: 0x01020304 is written as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void putShortString(Bytes& out, const std::string& text, int line)
{
    // A single length byte is written first, so empty names and names longer than 255 bytes are
    // rejected.
    if (text.empty() || text.size() > 255)
        throw CompileError(line, "a name must have 1 to 255 bytes: \"" + text + "\"");
    putByte(out, static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A quoted text with the escapes \" and \\.
std::string unquote(const std::string& value, int line)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        throw CompileError(line, "text must be quoted");
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') {
            // The backslash must be followed by a character before the closing quote. In "a\" the
            // backslash sits at 2 in a value of size 4, and 4 >= 4 rejects it.
            if (i + 2 >= value.size())
                throw CompileError(line, "a backslash ends the text");
            c = value[++i];
            if (c != '"' && c != '\\')
                throw CompileError(line, "unknown escape");
        }
        text.push_back(c);
    }
    return text;
}

std::u16string utf8ToUtf16(const std::string& text, int line)
{
    std::u16string result;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte gives the count of continuation bytes. Other lead patterns give -1, and a
        // sequence running past the end of the text is rejected.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size())
            throw CompileError(line, "text is not UTF-8");
        // The lead keeps its payload bits: for C3 A9 the code starts as 0xC3 & 0x1F = 3, then (3
        // << 6) | 0x29 = 0xE9.
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                throw CompileError(line, "text is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        // Above the 16-bit range a surrogate pair is written: 0x1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
    }
    return result;
}

Bytes readFile(const std::filesystem::path& path, int line)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw CompileError(line, "cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string trim(const std::string& text)
{
    // Carriage returns are trimmed too, so sources with CRLF line ends read the same.
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits off the first word; the rest is trimmed.
std::string takeWord(std::string& text)
{
    // "  a  b c " gives "a" with "b c" left. A single word takes all the text and leaves the rest
    // empty.
    text = trim(text);
    size_t end = text.find_first_of(" \t");
    std::string word = text.substr(0, end);
    text = end == std::string::npos ? std::string() : trim(text.substr(end));
    return word;
}

void putValue(Bytes& out, const std::string& type, std::string value, const std::filesystem::path& folder, int line)
{
    using WindowFormat::Value;
    if (type == "int") {
        size_t used = 0;
        long number = 0;
        try {
            // Malformed and out-of-range numbers are reported the same way. used != size rejects
            // trailing text such as "12x".
            number = std::stol(value, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size() || number < INT32_MIN || number > INT32_MAX)
            throw CompileError(line, "not a 32-bit integer: " + value);
        putByte(out, static_cast<uint8_t>(Value::Int));
        // Stored in two's complement through int32_t, so -5 becomes FB FF FF FF.
        putUint32(out, static_cast<uint32_t>(static_cast<int32_t>(number)));
    } else if (type == "ident" || type == "handler") {
        putByte(out, static_cast<uint8_t>(type == "ident" ? Value::Ident : Value::Handler));
        putShortString(out, value, line);
    } else if (type == "text8") {
        std::string text = unquote(value, line);
        putByte(out, static_cast<uint8_t>(Value::Text8));
        // A 32-bit byte count, then the bytes with no terminator.
        putUint32(out, static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    } else if (type == "text16") {
        std::u16string text = utf8ToUtf16(unquote(value, line), line);
        putByte(out, static_cast<uint8_t>(Value::Text16));
        // The count is in UTF-16 units, not bytes, and each unit is written low byte first.
        putUint32(out, static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            putByte(out, static_cast<uint8_t>(unit));
            putByte(out, static_cast<uint8_t>(unit >> 8));
        }
    } else if (type == "set") {
        if (value.size() < 2 || value.front() != '{' || value.back() != '}')
            throw CompileError(line, "a set is written {} or {a, b}");
        std::vector<std::string> members;
        std::stringstream list(value.substr(1, value.size() - 2));
        for (std::string member; std::getline(list, member, ',');) {
            member = trim(member);
            // Empty entries are dropped, so "{}" and "{,}" both write zero members.
            if (!member.empty())
                members.push_back(member);
        }
        putByte(out, static_cast<uint8_t>(Value::Set));
        putByte(out, static_cast<uint8_t>(members.size()));
        for (const std::string& member : members)
            putShortString(out, member, line);
    } else if (type == "graphic") {
        // A picture's stored form: the graphic's class name, then its own
        // data, which for file-based graphics is a 32-bit length and the file.
        std::string className = takeWord(value);
        // The value is a class name, then a file path taken against the source's folder.
        Bytes file = readFile(folder / value, line);
        Bytes block;
        putShortString(block, className, line);
        putUint32(block, static_cast<uint32_t>(file.size()));
        block.insert(block.end(), file.begin(), file.end());
        putByte(out, static_cast<uint8_t>(Value::Binary));
        // The block is wrapped as a Binary value with its own length. A 10-byte class name and a
        // 1000-byte file give 1 + 10 + 4 + 1000 = 1015.
        putUint32(out, static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    } else {
        throw CompileError(line, "unknown type: " + type);
    }
}

Bytes compile(const std::filesystem::path& sourcePath)
{
    using WindowFormat::Record;
    std::ifstream source(sourcePath);
    if (!source)
        throw std::runtime_error("cannot read " + sourcePath.string());
    const std::filesystem::path folder = sourcePath.parent_path();

    // The output starts with the format's magic bytes, then one record per line.
    Bytes out(std::begin(WindowFormat::Magic), std::end(WindowFormat::Magic));
    bool haveWindow = false;
    int lineNumber = 0;
    for (std::string line; std::getline(source, line);) {
        ++lineNumber;
        std::string rest = trim(line);
        // Blank lines and lines starting with '#' are skipped.
        if (rest.empty() || rest.front() == '#')
            continue;
        std::string first = takeWord(rest);
        if (first == "window" || first == "control") {
            // "window" must be the first record and appear only once; a control is allowed only
            // after it.
            if ((first == "window") == haveWindow)
                throw CompileError(lineNumber, haveWindow ? "a second window" : "a control before the window");
            haveWindow = true;
            std::string name = takeWord(rest);
            std::string className = takeWord(rest);
            if (!rest.empty())
                throw CompileError(lineNumber, "extra text: " + rest);
            putByte(out, static_cast<uint8_t>(first == "window" ? Record::Window : Record::Control));
            putShortString(out, name, lineNumber);
            putShortString(out, className, lineNumber);
            continue;
        }
        // A property line is a name, a type word and the value, written as a Property record with
        // the value encoded by type.
        if (!haveWindow)
            throw CompileError(lineNumber, "a property before the window");
        std::string type = takeWord(rest);
        putByte(out, static_cast<uint8_t>(Record::Property));
        putShortString(out, first, lineNumber);
        putValue(out, type, rest, folder, lineNumber);
    }
    if (!haveWindow)
        throw std::runtime_error(sourcePath.string() + ": no window");
    // The End record closes the output; a source without a window was already rejected.
    putByte(out, static_cast<uint8_t>(Record::End));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source> <output>\n", argv[0]);
        // Exit code 2 for wrong usage, 1 for a compile or write failure, 0 for success.
        return 2;
    }
    try {
        Bytes out = compile(argv[1]);
        std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // Closing before the check lets a failed flush show up as a failed stream.
        file.close();
        if (!file)
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        // Removes any partly written output so no incomplete file is left.
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
