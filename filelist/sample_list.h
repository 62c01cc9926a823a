// The stored list of sample files: the paths of the files in the Samples folder beside the
// program, joined with "|" and scrambled with a fixed key. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/tallyweave_config.h"

namespace tallyweave::filelist {

// Adds the key's byte codes to the text's bytes, the key walked from its first byte again
// after its last; a sum above 255 wraps by 255, so the result holds codes 1 to 255 only and
// is as long as the text. An empty key leaves the text as it is.
std::string ScrambleText(std::string_view text, std::string_view key = kScrambleKey);

// The inverse of ScrambleText with the same key, for every text of byte codes 1 to 255.
std::string UnscrambleText(std::string_view text, std::string_view key = kScrambleKey);

// The scrambled sample list of a program folder (written without a trailing "/"): the
// path programFolder + "/Samples/" + name of every file that ListFilesInFolder gives for
// "*.*", in its order, joined with "|". No Samples folder, or no files in it, gives "".
// A name holding "|" could not be told apart in the list and is left out.
std::string BuildSampleList(std::string_view programFolder);

// The paths of a scrambled sample list, in their order; "" gives none.
std::vector<std::string> SampleListPaths(std::string_view scrambled);

}  // namespace tallyweave::filelist
