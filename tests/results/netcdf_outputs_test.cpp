// What the run hands the netCDF writers: the cloud's status after a stop, the
// cells' water depth, the concentration and the mass balance, each checked on
// writers that keep what they are given.
#include "results/netcdf_outputs.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/fields_netcdf.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

// The record of one output time as FieldsOutput gave it.
struct FieldsCopy {
    std::size_t time_index = 0;
    std::vector<std::int32_t> drifting_count, sea_bed_count, left_count;
    std::vector<double> drifting_mass, concentration, sea_bed_mass, first_arrival;
    double mass_drifting = 0.0, mass_on_sea_bed = 0.0, mass_gone = 0.0, mass_decayed = 0.0;
};

struct KeptFields : FieldsWriter {
    explicit KeptFields(FieldsCopy& copy) : copy_(copy) {}
    void write(std::size_t time_index, const FieldsRecord& r) override
    {
        copy_.time_index = time_index;
        copy_.drifting_count.assign(r.drifting_count, r.drifting_count + kCellCount);
        copy_.drifting_mass.assign(r.drifting_mass, r.drifting_mass + kCellCount);
        copy_.concentration.assign(r.concentration, r.concentration + kCellCount);
        copy_.sea_bed_count.assign(r.sea_bed_count, r.sea_bed_count + kCellCount);
        copy_.sea_bed_mass.assign(r.sea_bed_mass, r.sea_bed_mass + kCellCount);
        copy_.left_count.assign(r.left_count, r.left_count + kNx);
        copy_.mass_drifting = r.mass_drifting;
        copy_.mass_on_sea_bed = r.mass_on_sea_bed;
        copy_.mass_gone = r.mass_gone;
        copy_.mass_decayed = r.mass_decayed;
    }
    void close(const double* first_arrival_s) override
    {
        copy_.first_arrival.assign(first_arrival_s, first_arrival_s + kCellCount);
    }
    FieldsCopy& copy_;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Open sea of 40 m with, in row 10, a wet flat of 1.5 m (land by the depth
// rule, yet a particle may enter it), a cell of 1.1 m that holds particles
// back, and one of 0 m.
Grid grid_with_flats()
{
    Grid grid = testing::open_sea_grid();
    for (const auto& [i, depth] : {std::pair{10, 1.5}, std::pair{11, 1.1}, std::pair{12, 0.0}}) {
        grid.H(i, 10) = depth;
        grid.FSM(i, 10) = 0.0;
    }
    return grid;
}

// Puts particle p at the centre of cell (i, j).
void place(Particles& P, int p, int i, int j)
{
    P.XO[static_cast<std::size_t>(p)] = kCellSizeX_m * (i - 0.5);
    P.YO[static_cast<std::size_t>(p)] = kCellSizeY_m * (j - 0.5);
}

// Particles 1 to 3 drift, two in cell (5, 5) and one on the flat (10, 10);
// 4 and 6 lie on the sea bed in cell (7, 7), 5 has left through the open
// boundary west of the grid. Masses are binary fractions, so every sum is
// exact.
Particles six_particles()
{
    Particles P;
    release_particles(P, 5, 5, 6, {2.0});
    const double mass[] = {0.0, 1.5, 1.5, 1.5, 1.75, 1.875, 1.25};
    for (int p = 1; p <= 6; ++p) P.MASS[static_cast<std::size_t>(p)] = mass[p];
    place(P, 3, 10, 10);
    place(P, 4, 7, 7);
    place(P, 6, 7, 7);
    P.IP[4] = P.IP[6] = Fate::sea_bed;
    P.IP[5] = Fate::open_boundary;
    P.X[5] = -30.0;
    return P;
}

struct FieldsOutputTest : ::testing::Test {
    Grid grid = grid_with_flats();
    Particles P = six_particles();
    FieldsCopy copy;
    FieldsOutput fields{grid, 5, 5, 2.0};

    FieldsOutputTest() { fields.open(std::make_unique<KeptFields>(copy)); }
};

TEST_F(FieldsOutputTest, CountsTheCloudByCellWithAConcentrationWhereverAParticleCanBe)
{
    fields.stopped(P, 4, 4000.0);
    fields.stopped(P, 5, 5000.0);
    fields.stopped(P, 6, 6000.0);
    fields.write(3, P);
    fields.close();

    const std::size_t release = CellField::index(5, 5), flat = CellField::index(10, 10), bed = CellField::index(7, 7);
    EXPECT_EQ(copy.time_index, 3u);
    EXPECT_EQ(copy.drifting_count[release], 2);
    EXPECT_EQ(copy.drifting_count[flat], 1);
    EXPECT_EQ(copy.drifting_mass[flat], 1.5);
    EXPECT_TRUE(same_bits(copy.concentration[flat], 1.5 / ((kCellSizeX_m * kCellSizeY_m) * 1.5)));
    EXPECT_TRUE(same_bits(copy.concentration[release], 3.0 / ((kCellSizeX_m * kCellSizeY_m) * 40.0)));
    EXPECT_TRUE(same_bits(copy.concentration[CellField::index(1, 1)], 0.0));
    for (const int i : {11, 12}) EXPECT_TRUE(same_bits(copy.concentration[CellField::index(i, 10)], kCloudFill)) << i;

    // Concentration times the cells' water volume is the drifting mass.
    double held = 0.0;
    for (std::size_t c = 0; c < copy.concentration.size(); ++c) {
        if (copy.concentration[c] == kCloudFill) continue;
        held += copy.concentration[c] * (kCellSizeX_m * kCellSizeY_m) * fields.water_depth()[c];
    }
    EXPECT_NEAR(held, 4.5, 4.5e-15);

    EXPECT_EQ(copy.sea_bed_count[bed], 2);
    EXPECT_EQ(copy.sea_bed_mass[bed], 3.0);
    EXPECT_EQ(copy.left_count[0], 1);
    EXPECT_EQ(copy.first_arrival[bed], 4000.0);
    EXPECT_TRUE(same_bits(copy.first_arrival[release], kCloudFill));
}

// Each term of the balance on its own: decayed is what every particle lost,
// 0.5 + 0.5 + 0.5 + 0.25 + 0.125 + 0.75.
TEST_F(FieldsOutputTest, TheMassBalanceSumsEachTermOnItsOwn)
{
    for (const int p : {4, 5, 6}) fields.stopped(P, static_cast<std::size_t>(p), 100.0 * p);
    fields.write(1, P);
    EXPECT_EQ(copy.mass_drifting, 4.5);
    EXPECT_EQ(copy.mass_on_sea_bed, 3.0);
    EXPECT_EQ(copy.mass_gone, 1.875);
    EXPECT_EQ(copy.mass_decayed, 2.625);
    EXPECT_EQ(copy.mass_drifting + copy.mass_on_sea_bed + copy.mass_gone + copy.mass_decayed, 12.0);
}

// The balance is a check, not an identity: a stop the fields never heard of
// leaves it short by that particle's mass.
TEST_F(FieldsOutputTest, AStopNotCountedUnbalancesTheMass)
{
    fields.stopped(P, 4, 400.0);
    fields.stopped(P, 5, 500.0);
    fields.write(1, P);
    const double sum = copy.mass_drifting + copy.mass_on_sea_bed + copy.mass_gone + copy.mass_decayed;
    EXPECT_EQ(copy.mass_decayed, 2.625);
    EXPECT_EQ(12.0 - sum, 1.25);
}

// The stops as a run reports them, in the order of their times: three
// particles settle in cell (7, 7) at 600, 1200 and 1800 s and one in (8, 7)
// at 900 s; four leave through the open boundary, each last committed in the
// release column 5, their candidates in column 3 (two), beyond the eastern
// side and beyond the western side.
TEST(FieldsOutputStops, FirstArrivalIsTheEarliestStopAndExitsCountByTheColumnOfTheCandidate)
{
    const Grid grid = grid_with_flats();
    Particles P;
    release_particles(P, 5, 5, 9, {1.0});
    struct Stop {
        int p;
        Fate status;
        int i, j;   // the committed cell of a particle on the sea bed
        double x;   // the candidate x of one that left
        double t_s;
    };
    const Stop stops[] = {
        {1, Fate::sea_bed, 7, 7, 0.0, 600.0},
        {5, Fate::open_boundary, 0, 0, 2.5 * kCellSizeX_m, 700.0},          // column 3
        {3, Fate::sea_bed, 8, 7, 0.0, 900.0},
        {6, Fate::open_boundary, 0, 0, 2.5 * kCellSizeX_m + 600.0, 1000.0},  // column 3
        {2, Fate::sea_bed, 7, 7, 0.0, 1200.0},
        {7, Fate::open_boundary, 0, 0, 62.0 * kCellSizeX_m + 10.0, 1500.0},  // east of column 62
        {4, Fate::sea_bed, 7, 7, 0.0, 1800.0},
        {8, Fate::open_boundary, 0, 0, -0.5, 1800.0},                        // west of column 1
    };
    FieldsCopy copy;
    FieldsOutput fields{grid, 5, 5, 1.0};
    fields.open(std::make_unique<KeptFields>(copy));
    for (const Stop& s : stops) {
        const auto n = static_cast<std::size_t>(s.p);
        P.IP[n] = s.status;
        if (s.status == Fate::sea_bed) {
            place(P, s.p, s.i, s.j);
        } else {
            P.X[n] = s.x;  // XO stays in column 5, where it was last committed
        }
        fields.stopped(P, n, s.t_s);
    }
    fields.write(1, P);
    fields.close();

    std::vector<std::int32_t> left(kNx, 0);
    left[0] = 1;   // column 1
    left[2] = 2;   // column 3
    left[61] = 1;  // column 62
    EXPECT_EQ(copy.left_count, left);
    for (int j = 1; j <= kNy; ++j) {
        for (int i = 1; i <= kNx; ++i) {
            const std::size_t c = CellField::index(i, j);
            const double first = i == 7 && j == 7 ? 600.0 : i == 8 && j == 7 ? 900.0 : kCloudFill;
            EXPECT_TRUE(same_bits(copy.first_arrival[c], first)) << "cell (" << i << ", " << j << "): " << copy.first_arrival[c];
            EXPECT_EQ(copy.sea_bed_count[c], i == 7 && j == 7 ? 3 : i == 8 && j == 7 ? 1 : 0) << "cell (" << i << ", " << j << ")";
        }
    }
    EXPECT_EQ(copy.mass_on_sea_bed, 4.0);
    EXPECT_EQ(copy.mass_gone, 4.0);
    EXPECT_EQ(copy.drifting_count[CellField::index(5, 5)], 1);
}

TEST(FieldsWaterDepth, IsTheStoredDepthWhereverAParticleCanBe)
{
    struct Case {
        double stored_m;
        bool release_cell;
        double expected_m;  // kCloudFill: no depth
    };
    const Case cases[] = {
        {40.0, false, 40.0},    // sea
        {15.0, false, 15.0},    // sea deepened to 15 m
        {2.0, false, 2.0},      // the deepest flat: land by the depth rule
        {1.5, false, 1.5},
        {1.1000001, false, 1.1000001},
        {1.1, false, kCloudFill},  // holds particles back
        {0.0, false, kCloudFill},
        {1.1, true, 1.1},       // particles start there
        {0.4, true, 0.4},
        {0.0, true, kCloudFill},  // no water to hold them
        {-3.0, true, kCloudFill},
    };
    for (const Case& c : cases) {
        Grid grid = testing::open_sea_grid();
        grid.H(20, 31) = c.stored_m;
        const int release_i = c.release_cell ? 20 : 3;
        EXPECT_TRUE(same_bits(fields_water_depth(grid, 20, 31, release_i, 31), c.expected_m))
            << c.stored_m << (c.release_cell ? " in the release cell" : "");
    }
}

TEST(ConcentrationUnits, AreTheMassUnitPerCubicMetre)
{
    const std::pair<const char*, const char*> cases[] = {{"1", "m-3"}, {"kg", "kg m-3"}, {"g", "g m-3"}, {"mol", "mol m-3"}};
    for (const auto& [mass, concentration] : cases) EXPECT_EQ(concentration_units(mass), concentration) << mass;
}

// The cloud's records as CloudOutput gave them.
struct CloudCopy {
    std::vector<double> x, mass;
    std::vector<signed char> status, stop_status;
    std::vector<double> stop_time;
    bool closed = false;
};

struct KeptCloud : CloudWriter {
    explicit KeptCloud(CloudCopy& copy) : copy_(copy) {}
    void write(std::size_t, const CloudRecord& r) override
    {
        copy_.x.assign(r.x_m, r.x_m + 3);
        copy_.mass.assign(r.mass, r.mass + 3);
        copy_.status.assign(r.status, r.status + 3);
    }
    void write_stops(const CloudStops& s) override
    {
        copy_.stop_status.assign(s.status, s.status + 3);
        copy_.stop_time.assign(s.time_s, s.time_s + 3);
    }
    void close() override { copy_.closed = true; }
    CloudCopy& copy_;
};

TEST(CloudOutput, AStoppedParticleKeepsItsFateInStatusAndFillsItsPosition)
{
    Particles P;
    release_particles(P, 5, 5, 3, {2.0});
    P.IP[2] = Fate::sea_bed;
    P.IP[3] = Fate::open_boundary;
    const Grid grid = testing::open_sea_grid();
    CloudCopy copy;
    CloudOutput cloud(std::make_unique<KeptCloud>(copy), 3);
    cloud.write(0, P, grid);
    cloud.close();
    ASSERT_TRUE(copy.closed);
    EXPECT_EQ(copy.status, (std::vector<signed char>{0, 1, 3}));
    EXPECT_EQ(copy.x[0], P.XO[1]);
    EXPECT_EQ(copy.mass[0], 2.0);
    for (const std::size_t k : {1u, 2u}) {
        EXPECT_TRUE(same_bits(copy.x[k], kCloudFill)) << k;
        EXPECT_TRUE(same_bits(copy.mass[k], kCloudFill)) << k;
    }
    // No stop recorded: drifting at the end, status 0, time the fill value.
    EXPECT_EQ(copy.stop_status, (std::vector<signed char>{0, 0, 0}));
    for (const double t : copy.stop_time) EXPECT_TRUE(same_bits(t, kCloudFill));
}

// A writer that says when it is destroyed: its file discarded.
struct DroppedCloud : CloudWriter {
    explicit DroppedCloud(bool& destroyed) : destroyed_(destroyed) {}
    ~DroppedCloud() override { destroyed_ = true; }
    void write(std::size_t, const CloudRecord&) override {}
    void write_stops(const CloudStops&) override {}
    void close() override {}
    bool& destroyed_;
};

// No thread can start for a user at its limit of processes (0; root is
// exempt, so a child of root first becomes nobody): the writer's thread
// fails to start, which is a failure of the run, its file let go, and never
// std::terminate (a child that aborts reports no line).
TEST(CloudOutput, AWriterThreadThatCannotStartFailsTheRunAndLetsTheFileGo)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const rlimit none{0, 0};
        if ((::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            std::_Exit(3);
        }
        bool destroyed = false;
        std::string line;
        try {
            CloudOutput cloud(std::make_unique<DroppedCloud>(destroyed), 3);
            line = "started";
        } catch (const Failure& failure) {
            line = std::string(failure.kind == FailureKind::internal ? "internal: " : "other: ") + failure.what();
        }
        line += destroyed ? "; file let go" : "; file kept";
        // _Exit: the sanitizers' check at exit needs a thread of its own.
        std::_Exit(::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 2);
    }
    ::close(report[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(line, "internal: cannot start the thread that writes the netCDF file: Resource temporarily unavailable; "
                    "file let go");
}

}  // namespace
}  // namespace coastdrift
