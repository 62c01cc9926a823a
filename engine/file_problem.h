// A file that could not be read: its path and the system's one-line reason.
#pragma once

#include <string>

namespace tallyweave::engine {

struct FileProblem {
    std::string path;
    std::string reason;
};

}  // namespace tallyweave::engine
