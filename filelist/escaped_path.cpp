#include "filelist/escaped_path.h"

#include <cstddef>
#include <optional>

#include "filelist/file_system.h"

namespace tallyweave::filelist {

std::string escaped(std::string_view path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const char c = path[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // A C1 control character (U+0080..U+009F) is written as \uHHHH; a byte that is
            // not part of valid UTF-8 and would be one on its own (0x80..0x9F) as \xHH.
            std::size_t next = i;
            const std::optional<char32_t> code = DecodeUtf8At(path, next);
            if (code && *code >= 0x80 && *code <= 0x9F) {
                out += std::string("\\u00") + hex[*code >> 4] + hex[*code & 0xF];
            } else if (!code && byte <= 0x9F) {
                out += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
            } else {
                out.append(path.substr(i, next - i));
            }
            i = next;
            continue;
        }
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
        else
            out += c;
        ++i;
    }
    return out;
}

}  // namespace tallyweave::filelist
