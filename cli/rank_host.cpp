#include "cli/rank_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

namespace tallyweave::cli {

void ProcessHost::setArguments(const CountArguments& arguments, bool showProgress)
{
    m_arguments = arguments;
    m_observer.emplace(showProgress, false);
}

void ProcessHost::setRows(std::unique_ptr<RowOutput> rows)
{
    m_rowsOut = std::move(rows);
    m_rowsTemporary = m_rowsOut->temporary();
    removeWhenStopped(m_rowsTemporary);
}

std::ostream& ProcessHost::messages()
{
    return std::cerr;
}

std::string ProcessHost::privateFolder()
{
    // Folders that killed ranks left, each rank in its own temporary folder.
    std::ostringstream removed;
    removeLeftOvers(m_arguments, m_program, removed);
    if (!removed.str().empty())
        std::fprintf(stderr, "%s", removed.str().c_str());
    m_folder = engine::RunFolder(engine::temporaryBase(m_arguments.tempDir), "tallyweave-mpi-");
    // A rank ended by a signal, often the runtime's after another rank failed and while this
    // one waits for the others, removes its temporary files first; files its threads still
    // write while they go are removed on further tries.
    std::thread([folder = m_folder.path(), rows = m_rowsTemporary] {
        while (!cli::stopSignal())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine::removeFolderTree(folder);
        if (!rows.empty())
            ::unlink(rows.c_str());
        std::_Exit(128 + cli::stopSignal());
    }).detach();
    return m_folder.path();
}

void ProcessHost::removeTemporaryFiles()
{
    if (!m_rowsTemporary.empty())
        ::unlink(m_rowsTemporary.c_str());
    m_rowsTemporary.clear();
    m_folder.remove();
}

int ProcessHost::stopSignal()
{
    return cli::stopSignal();
}

void ProcessHost::problem(const engine::FileProblem& problem)
{
    std::cerr << problemLine(problem);
}

engine::RowSink& ProcessHost::rows()
{
    if (!m_writer)
        m_writer.emplace(m_rowsOut->stream(), m_arguments.format);
    return *m_writer;
}

void ProcessHost::rowsDone()
{
    m_writer->finish();
    m_rowsOut->commit();
    rowsCommitted();
}

}  // namespace tallyweave::cli
