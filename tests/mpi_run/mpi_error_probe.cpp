// A job of coastdrift-mpi's processes that meets a failure of MPI itself, as
// MPI reports one through the communicator's error handler, on process
// FAILING, while the writing process holds a run's temporary in DIR and the
// directory's lock: mpi_errors_test.py.
//
//     mpi_error_probe DIR FAILING
#include <mpi.h>

#include <cstdlib>
#include <filesystem>

#include "common/file_handle.hpp"
#include "mpi_run/mpi_errors.hpp"
#include "output/output_set.hpp"
#include "run/signals.hpp"

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (argc != 3) MPI_Abort(MPI_COMM_WORLD, 2);
    const std::filesystem::path dir = argv[1];
    const int failing = std::atoi(argv[2]);
    if (rank == 0) coastdrift::install_signal_handlers();
    coastdrift::end_job_on_mpi_errors(MPI_COMM_WORLD, rank);
    {
        coastdrift::OutputSet outputs;
        coastdrift::FileHandle cloud;
        if (rank == 0) {
            outputs.lock_directory(dir, nullptr);
            cloud = outputs.create(dir / "cloud.nc", "netCDF file cloud.nc");
        }
        MPI_Barrier(MPI_COMM_WORLD);
        if (rank == failing) MPI_Comm_call_errhandler(MPI_COMM_WORLD, MPI_ERR_OTHER);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    MPI_Finalize();
    return 0;
}
