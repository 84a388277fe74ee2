#include "Messages.h"

#include <array>

namespace {

constexpr std::array s_texts {
    std::string_view { "Cannot assign a %s to a %s" },
    std::string_view { "Scan line index out of range" },
    std::string_view { "Canvas does not allow drawing" },
    std::string_view { "Can only modify an image if it contains a bitmap" },
    std::string_view { "Out of system resources" },
    std::string_view { "Unknown picture file extension (.%s)" },
    std::string_view { "Cannot open file \"%s\". %s" },
    std::string_view { "Cannot create file \"%s\". %s" },
    std::string_view { "Stream read error" },
    std::string_view { "Stream write error" },
    std::string_view { "JPEG error #%d" },
    std::string_view { "Cannot change the size of a JPEG image" },
    std::string_view { "Bitmap image is not valid" },
    std::string_view { "Metafile is not valid" },
    std::string_view { "Icon image is not valid" },
    std::string_view { "Exception %s in module %s at %p." },
};

static_assert(s_texts.size() == static_cast<size_t>(MessageId::StartupError) + 1);

} // namespace

std::string_view MessageText(MessageId id)
{
    return s_texts[static_cast<size_t>(id)];
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string result;
    result.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && next != args.end()) {
            char kind = pattern[i + 1];
            if (kind == 's' || kind == 'd' || kind == 'p') {
                result += *next++;
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

std::string FormatMessage(MessageId id, std::initializer_list<std::string_view> args)
{
    return FormatText(MessageText(id), args);
}
