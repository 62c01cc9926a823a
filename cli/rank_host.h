// The process a rank of tallyweave-count-mpi runs in, as its cluster count sees it: standard
// error, the rank's private folder (removed when a signal stops the rank), the stop signal,
// the progress line, and on rank 0 the rows output of the command line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/count_command.h"
#include "cli/row_format.h"
#include "cli/row_output.h"
#include "cluster/cluster_count.h"
#include "engine/run_folder.h"

namespace tallyweave::cli {

class ProcessHost final : public cluster::RankHost {
public:
    explicit ProcessHost(std::string_view program) : m_program(program) {}

    // The command line; the progress line shows only when `showProgress`.
    void setArguments(const CountArguments& arguments, bool showProgress);
    // Rank 0: where the rows go, removed when the rank fails or is stopped before they are
    // complete.
    void setRows(std::unique_ptr<RowOutput> rows);
    RowOutput& rowsOut() { return *m_rowsOut; }
    // The rows output is complete and in place.
    void rowsCommitted() { m_rowsTemporary.clear(); }

    std::ostream& messages() override;
    // Also removes the folders that killed runs left beside it, saying so, and starts the
    // watch that removes the folder and ends the process when a signal stops the rank.
    std::string privateFolder() override;
    void removeTemporaryFiles() override;
    int stopSignal() override;
    engine::CountObserver& shareObserver() override { return *m_observer; }
    void sharesCounted() override { m_observer->finish(); }
    void problem(const engine::FileProblem& problem) override;
    engine::RowSink& rows() override;
    void rowsDone() override;

private:
    std::string m_program;
    CountArguments m_arguments;
    std::optional<StderrProgress> m_observer;
    std::unique_ptr<RowOutput> m_rowsOut;
    std::optional<RowWriter> m_writer;
    std::string m_rowsTemporary;  // the rows file of --output until it is complete
    engine::RunFolder m_folder;   // locked while the rank lives
};

}  // namespace tallyweave::cli
