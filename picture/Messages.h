#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Every text that a failure can show lives in one table (Messages.cpp).
// Placeholders are "%s" and "%d"; FormatMessage fills them in order.
enum class MessageId {
    CannotAssign,         // "Cannot assign a %s to a %s"
    ScanLineOutOfRange,   // "Scan line index out of range"
    CanvasNoDrawing,      // "Canvas does not allow drawing"
    ImageNotBitmap,       // "Can only modify an image if it contains a bitmap"
    OutOfResources,       // "Out of system resources"
    UnknownExtension,     // "Unknown picture file extension (.%s)"
    FOpenError,           // "Cannot open file \"%s\". %s"
    FCreateError,         // "Cannot create file \"%s\". %s"
    ReadError,            // "Stream read error"
    WriteError,           // "Stream write error"
    JpegError,            // "JPEG error #%d"
    JpegChangeSize,       // "Cannot change the size of a JPEG image"
    InvalidBitmap,        // "Bitmap image is not valid"
    InvalidMetafile,      // "Metafile is not valid"
    InvalidIcon,          // "Icon image is not valid"
    StartupError,         // "Exception %s in module %s at %p."
};

std::string_view MessageText(MessageId id);

// Fills the placeholders of the pattern with the arguments, in order. A
// placeholder without an argument stays as it is.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string FormatMessage(MessageId id, std::initializer_list<std::string_view> args = {});
