/*
 * Scrambles and unscrambles text byte by byte with a repeating key, and builds and splits the
 * sample list. BuildSampleList joins the Samples folder's paths with "|" and scrambles the result;
 * SampleListPaths unscrambles that text and splits it back into paths in the same order.
 */
#include "filelist/sample_list.h"

#include "filelist/file_system.h"

namespace tallyweave::filelist {

namespace {

// The byte code of the key byte at position i of the text; the key repeats.
int keyCode(std::string_view key, std::size_t i)
{
    return static_cast<unsigned char>(key[i % key.size()]);
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key)
{
    std::string out(text);
    if (key.empty())
        return out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = static_cast<unsigned char>(text[i]) + keyCode(key, i);
        // Wraps by 255, not 256, so a sum above 255 lands in 1 to 255: text byte 200 with key code
        // 100 gives 300 - 255 = 45.
        if (v > 255)
            v -= 255;
        out[i] = static_cast<char>(v);
    }
    return out;
}

std::string UnscrambleText(std::string_view text, std::string_view key)
{
    std::string out(text);
    if (key.empty())
        return out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = static_cast<unsigned char>(text[i]) - keyCode(key, i);
        // Undoes the wrap: 45 - 100 = -55 becomes 200, and a difference of 0 becomes 255.
        if (v <= 0)
            v += 255;
        out[i] = static_cast<char>(v);
    }
    return out;
}

std::string BuildSampleList(std::string_view programFolder)
{
    const std::string prefix = std::string(programFolder) + "/Samples/";
    std::string list;
    for (const std::string& name : ListFilesInFolder(std::string(programFolder) + "/Samples", "*.*")) {
        if (name.find('|') != std::string::npos)
            continue;
        if (!list.empty())
            list += '|';
        list += prefix + name;
    }
    return ScrambleText(list);
}

std::vector<std::string> SampleListPaths(std::string_view scrambled)
{
    std::vector<std::string> paths;
    const std::string list = UnscrambleText(scrambled);
    // An empty text gives no paths rather than one empty path.
    if (list.empty())
        return paths;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = list.find('|', start);
        // At the last part bar is npos, so substr takes the rest: "a|b" gives "a", then "b".
        paths.push_back(list.substr(start, bar - start));
        if (bar == std::string::npos)
            return paths;
        start = bar + 1;
    }
}

}  // namespace tallyweave::filelist
