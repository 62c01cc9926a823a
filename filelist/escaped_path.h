// Paths in messages: one unambiguous piece of a "path: reason" line, whatever bytes the path
// holds.
#pragma once

#include <string>
#include <string_view>

namespace tallyweave::filelist {

// The path with a control character as \n, \t or \xHH, a C1 control character as
// \u0080..\u009F (a lone byte 0x80..0x9F that is not UTF-8 as \x80..\x9F), and a backslash
// as \\. Everything else, valid UTF-8 or not, is kept as it is.
std::string escaped(std::string_view path);

}  // namespace tallyweave::filelist
