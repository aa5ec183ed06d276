#include "mpi_run/mpi_errors.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "run/exit_status.hpp"
#include "run/signals.hpp"

namespace coastdrift {
namespace {

int this_rank = -1;

extern "C" void end_job_on_mpi_error(MPI_Comm* comm, int* code, ...)
{
    char reason[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    if (MPI_Error_string(*code, reason, &length) != MPI_SUCCESS) std::snprintf(reason, sizeof reason, "error %d", *code);
    static char what[MPI_MAX_ERROR_STRING + 64];
    if (this_rank == 0) {
        // The files are renamed only between exchanges, on the thread that
        // exchanges, so they are never being renamed here.
        std::snprintf(what, sizeof what, "error: MPI failed on process 0: %s", reason);
        settle_outputs_and_say(SIGTERM, what);
    } else {
        // What becomes of the files, process 0 says as it ends.
        std::snprintf(what, sizeof what, "coastdrift: error: MPI failed on process %d: %s\n", this_rank, reason);
        [[maybe_unused]] const ssize_t written = ::write(2, what, std::strlen(what));
    }
    MPI_Abort(*comm, kExitInternal);
}

}  // namespace

void end_job_on_mpi_errors(MPI_Comm comm, int rank)
{
    this_rank = rank;
    MPI_Errhandler handler = MPI_ERRHANDLER_NULL;
    MPI_Comm_create_errhandler(end_job_on_mpi_error, &handler);
    MPI_Comm_set_errhandler(comm, handler);
    MPI_Errhandler_free(&handler);  // comm keeps it
}

}  // namespace coastdrift
