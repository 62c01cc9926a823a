// Fixed values of the program that look like keys or addresses, kept in one place.
#pragma once

#include <string_view>

inline constexpr std::string_view kScrambleKey = "quillmop";
// Where the error box asks users to send a screenshot of a failure.
inline constexpr std::string_view kSupportAddress = "support@tallyweave.example";
