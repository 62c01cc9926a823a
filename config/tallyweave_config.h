// Fixed values of the program that look like keys or addresses, kept in one place.
#pragma once

#include <string_view>

inline constexpr std::string_view kScrambleKey = "quillmop";
// Where the error box asks users to send a screenshot of a failure, chosen when the program is
// built (the CMake setting TALLYWEAVE_SUPPORT_ADDRESS). Empty when whoever builds it has none;
// the box then asks the user to report to whoever supplied the program.
#ifndef TALLYWEAVE_SUPPORT_ADDRESS
#error "Link the tallyweave_config target, which sets TALLYWEAVE_SUPPORT_ADDRESS"
#endif
inline constexpr std::string_view kSupportAddress = TALLYWEAVE_SUPPORT_ADDRESS;
