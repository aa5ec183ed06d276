// The bundled sample gulf: what its generator promises, and that the committed
// files are the generator's output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "environment/grid_input.hpp"
#include "common/constants.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

using testing::kSourceDir;
using testing::read_file;

// Runs the sample generator into a scratch directory and requires its depth and current files to
// equal the committed ones. The second test then loads only the committed files and checks the
// shape of the sea they describe, so its findings hold for the generator's output only while the
// first test passes.
TEST(SampleGulf, CommittedFilesAreTheGeneratorsOutput)
{
    testing::ScratchDir dir;
    std::string command = "'";
    command += (testing::kBinaryDir / "make_sample_gulf").string();
    command += "' '" + dir.path().string() + "' > /dev/null";
    const int status = std::system(command.c_str());
    // WEXITSTATUS means something only after a normal exit, hence the order; a failed run stops
    // here, before any file is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* name : {kDepthFileName, kCurrentFileName}) {
        EXPECT_TRUE(read_file(dir / name) == read_file(kSourceDir / "data" / name)) << name;
    }
}

TEST(SampleGulf, OpenToTheSouthClosedElsewhereWithSitesAtSea)
{
    auto grid = std::make_unique<Grid>();
    read_grid_files(*grid, kSourceDir / "data");
    // Columns 1 and kNx are left out because the next loop requires them to be shallow in every
    // row, row 1 included.
    for (int i = 2; i <= kNx - 1; ++i) EXPECT_EQ(grid->FSM(i, 1), 1.0) << "row 1, column " << i;
    for (int j = 1; j <= kNy; ++j) {
        EXPECT_LE(grid->H(1, j), 1.1) << j;
        EXPECT_LE(grid->H(kNx, j), 1.1) << j;
    }
    for (int i = 1; i <= kNx; ++i) EXPECT_LE(grid->H(i, kNy), 1.1) << i;
    for (const SourceSite& site : kSourceSites) {
        EXPECT_EQ(grid->FSM(site.i, site.j), 1.0) << site.name;
        EXPECT_GE(grid->H(site.i, site.j), 15.0) << site.name;
    }
    int flats = 0;
    int deepened = 0;
    double fastest = 0.0;
    double sum = 0.0;
    int sea = 0;
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            // Cells with FSM 0 count as flats when deeper than 1.1, and stay out of the speed and
            // position checks.
            if (grid->FSM(i, j) == 0.0) {
                if (grid->H(i, j) > 1.1) ++flats;
                EXPECT_EQ(grid->U(i, j), 0.0);
                continue;
            }
            if (grid->H(i, j) == 15.0) ++deepened;
            const double speed = std::hypot(grid->U(i, j), grid->V(i, j));
            fastest = std::max(fastest, speed);
            sum += speed;
            ++sea;
            EXPECT_GT(grid->ALON(i, j), 22.0);
            EXPECT_LT(grid->ALON(i, j), 24.0);
            EXPECT_GT(grid->ALAT(i, j), 39.5);
            EXPECT_LT(grid->ALAT(i, j), 41.0);
        }
    }
    EXPECT_GT(flats, 10);
    EXPECT_GT(deepened, 10);
    // With no sea cell this would be 0.0 / 0, a NaN, which fails the comparison.
    EXPECT_GT(sum / sea, 0.05);
    EXPECT_LT(fastest, 0.3);
    // The bay narrows northward.
    int row10 = 0;
    int row44 = 0;
    for (int i = 1; i <= kNx; ++i) {
        row10 += grid->FSM(i, 10) == 1.0;
        row44 += grid->FSM(i, 44) == 1.0;
    }
    // Integer division rounds down: 32 open cells in row 10 allow at most 9 in row 44.
    EXPECT_LT(row44, row10 / 3);
}

}  // namespace
}  // namespace coastdrift
