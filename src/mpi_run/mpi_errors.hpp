// A failure inside MPI itself (a message that cannot be delivered, memory it
// cannot find in the middle of an exchange) cannot be agreed among the
// processes as the run's own failures are. The process that meets it says
// so on its standard error (the writing process adding what became of the
// run's files, as it removes its temporaries and the directory's lock) and
// ends the job through MPI_Abort with the status of an internal error (4);
// mpirun then ends the other processes by SIGTERM, on which the writing
// process removes its temporaries and says so, as on any signal.
#pragma once

#include <mpi.h>

namespace coastdrift {

// The handler of comm's errors, for this process (rank) of it.
void end_job_on_mpi_errors(MPI_Comm comm, int rank);

}  // namespace coastdrift
