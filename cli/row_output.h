// Where the command-line counters write their rows: standard output, or a file that is
// replaced only when the rows are complete. Every failed write throws RowsNotWritten with the
// system's reason, so that a table cut short is never taken for a whole one.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace tallyweave::cli {

// what(): "cannot write the rows: REASON", or "cannot write the rows to PATH: REASON".
class RowsNotWritten : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RowOutput {
public:
    // Standard output.
    RowOutput();
    // The file at `path`: the rows go to a new file beside it (`path` with a suffix), which
    // commit() renames over it. Until then an earlier file at `path` stays as it was. Such
    // files that killed runs left beside `path` (their lock is free) are removed first. Throws
    // RowsNotWritten when the file cannot be made.
    explicit RowOutput(std::string path);
    // Removes the file beside `path` unless commit() renamed it.
    ~RowOutput();
    RowOutput(const RowOutput&) = delete;
    RowOutput& operator=(const RowOutput&) = delete;

    // The stream the rows are written to; a failed write throws RowsNotWritten.
    std::ostream& stream() { return m_stream; }
    // Writes out what is held, and for a file makes it whole on disk and puts it in place of
    // `path`. Throws RowsNotWritten.
    void commit();
    // The file the rows go to until commit(); empty for standard output. A signal handler
    // may remove it.
    const std::string& temporary() const { return m_temporary; }

private:
    class Buffer;
    [[noreturn]] void fail(int error) const;

    std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    std::unique_ptr<Buffer> m_buffer;
    std::ostream m_stream;
    bool m_committed = false;
};

}  // namespace tallyweave::cli
