// coastdrift-mpi: one run of coastdrift over the processes mpirun starts,
// each stepping its share of the cloud on its own threads; process 0 writes
// the run's files and its console. It takes coastdrift's options and
// scenario files; the console dialogue is coastdrift's alone.
#include <mpi.h>
#include <signal.h>

#include <iostream>
#include <streambuf>

#include "mpi_run/mpi_errors.hpp"
#include "mpi_run/mpi_spread.hpp"
#include "run/console.hpp"
#include "run/exit_status.hpp"
#include "run/program.hpp"
#include "run/signals.hpp"

namespace {

// Where the console of every process but the first goes.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Once the run's files are settled: SIGINT, SIGTERM and SIGHUP end the
// process by their default action (those ignored stay ignored).
void end_silently_on_signals()
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int provided = 0;
    // Only the main thread of each process exchanges.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int status = coastdrift::kExitComplete;
    {
        // The first process ends the run on a signal as coastdrift does; the
        // others, which hold no files, end at once and silently.
        if (rank == 0) coastdrift::install_signal_handlers();
        coastdrift::end_job_on_mpi_errors(MPI_COMM_WORLD, rank);
        coastdrift::ConsoleBuffer standard_output(1);
        Discard discarded;
        std::ostream out(rank == 0 ? static_cast<std::streambuf*>(&standard_output) : &discarded);
        std::ostream quiet(&discarded);
        std::ostream& err = rank == 0 ? std::cerr : quiet;
        if (argc <= 1) {
            err << "coastdrift: error: coastdrift-mpi runs a scenario: give --config FILE or the run's options "
                   "(the console dialogue is coastdrift's)\n";
            status = coastdrift::kExitUsage;
        } else {
            coastdrift::MpiSpread spread(MPI_COMM_WORLD);
            status = coastdrift::run_command_line(argc, argv, out, err, &spread);
        }
        out.flush();
    }
    // mpirun ends the job as soon as one process ends with a failure: none
    // does before the first has reported and cleared everything, and from
    // then on a signal ends the first at once and silently.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) end_silently_on_signals();
    MPI_Finalize();
    return status;
}
