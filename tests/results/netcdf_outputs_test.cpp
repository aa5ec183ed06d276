// What the run hands the netCDF writers: the cloud's status before a release
// and after a stop, the stops, the cells' water depth, the concentration, the
// counts by release and the mass balance, each checked on writers that keep
// what they are given; and a cloud file made from the particles, read back.
#include "results/netcdf_outputs.hpp"

#include <netcdf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "environment/coordinates.hpp"
#include "netcdf/fields_netcdf.hpp"
#include "support/allocation_count.hpp"
#include "support/test_support.hpp"

namespace coastdrift {
namespace {

constexpr auto kCells = static_cast<std::size_t>(kCellCount);

// The record of one output time as FieldsOutput gave it.
struct FieldsCopy {
    std::size_t time_index = 0;
    std::vector<std::int32_t> drifting_count, sea_bed_count, left_count;
    std::vector<double> drifting_mass, concentration, sea_bed_mass, first_arrival;
    std::vector<std::int32_t> drifting_count_by_origin, sea_bed_count_by_origin;
    std::vector<double> drifting_mass_by_origin, sea_bed_mass_by_origin;
    double mass_drifting = 0.0, mass_on_sea_bed = 0.0, mass_gone = 0.0, mass_decayed = 0.0, mass_not_released = 0.0;
};

// Keeps what it is given, the arrays by origin for releases releases.
struct KeptFields : FieldsWriter {
    KeptFields(FieldsCopy& copy, std::size_t releases) : copy_(copy), releases_(releases) {}
    void write(std::size_t time_index, const FieldsRecord& r) override
    {
        copy_.time_index = time_index;
        copy_.drifting_count.assign(r.drifting_count, r.drifting_count + kCells);
        copy_.drifting_mass.assign(r.drifting_mass, r.drifting_mass + kCells);
        copy_.concentration.assign(r.concentration, r.concentration + kCells);
        copy_.sea_bed_count.assign(r.sea_bed_count, r.sea_bed_count + kCells);
        copy_.sea_bed_mass.assign(r.sea_bed_mass, r.sea_bed_mass + kCells);
        copy_.left_count.assign(r.left_count, r.left_count + kNx);
        const std::size_t n = releases_ * kCells;
        copy_.drifting_count_by_origin.assign(r.drifting_count_by_origin, r.drifting_count_by_origin + n);
        copy_.drifting_mass_by_origin.assign(r.drifting_mass_by_origin, r.drifting_mass_by_origin + n);
        copy_.sea_bed_count_by_origin.assign(r.sea_bed_count_by_origin, r.sea_bed_count_by_origin + n);
        copy_.sea_bed_mass_by_origin.assign(r.sea_bed_mass_by_origin, r.sea_bed_mass_by_origin + n);
        copy_.mass_drifting = r.mass_drifting;
        copy_.mass_on_sea_bed = r.mass_on_sea_bed;
        copy_.mass_gone = r.mass_gone;
        copy_.mass_decayed = r.mass_decayed;
        copy_.mass_not_released = r.mass_not_released;
    }
    void close(const double* first_arrival_s) override
    {
        copy_.first_arrival.assign(first_arrival_s, first_arrival_s + kCells);
    }
    FieldsCopy& copy_;
    std::size_t releases_;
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

double centre_x(int i) { return kCellSizeX_m * (i - 0.5); }
double centre_y(int j) { return kCellSizeY_m * (j - 0.5); }

// Moves particle p to the centre of cell (i, j), where it was last committed.
void move(Particles& P, int p, int i, int j)
{
    P.XO[static_cast<std::size_t>(p)] = centre_x(i);
    P.YO[static_cast<std::size_t>(p)] = centre_y(j);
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
    move(P, 3, 10, 10);
    move(P, 4, 7, 7);
    move(P, 6, 7, 7);
    P.IP[4] = P.IP[6] = Fate::sea_bed;
    P.IP[5] = Fate::open_boundary;
    P.XO[5] = -30.0;  // where it left, south-west of the grid
    P.YO[5] = 0.0;
    return P;
}

struct FieldsOutputTest : ::testing::Test {
    Grid grid = grid_with_flats();
    Particles P = six_particles();
    FieldsCopy copy;
    FieldsOutput fields{grid, P};

    FieldsOutputTest() { fields.open(std::make_unique<KeptFields>(copy, 1)); }
};

TEST_F(FieldsOutputTest, CountsTheCloudByCellWithAConcentrationWhereverAParticleCanBe)
{
    fields.stopped(P, 4, 4000.0);
    fields.stopped(P, 5, 5000.0);
    fields.stopped(P, 6, 6000.0);
    fields.write(3, P);
    fields.close();

    const std::size_t release = kTextGridShape.index(5, 5), flat = kTextGridShape.index(10, 10), bed = kTextGridShape.index(7, 7);
    EXPECT_EQ(copy.time_index, 3u);
    EXPECT_EQ(copy.drifting_count[release], 2);
    EXPECT_EQ(copy.drifting_count[flat], 1);
    EXPECT_EQ(copy.drifting_mass[flat], 1.5);
    EXPECT_TRUE(same_bits(copy.concentration[flat], 1.5 / ((kCellSizeX_m * kCellSizeY_m) * 1.5)));
    EXPECT_TRUE(same_bits(copy.concentration[release], 3.0 / ((kCellSizeX_m * kCellSizeY_m) * 40.0)));
    EXPECT_TRUE(same_bits(copy.concentration[kTextGridShape.index(1, 1)], 0.0));
    for (const int i : {11, 12}) EXPECT_TRUE(same_bits(copy.concentration[kTextGridShape.index(i, 10)], kCloudFill)) << i;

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
    // One release: its arrays are the totals themselves.
    EXPECT_EQ(copy.drifting_count_by_origin, copy.drifting_count);
    EXPECT_EQ(copy.sea_bed_mass_by_origin, copy.sea_bed_mass);
}

// Each term of the balance on its own: decayed is what every particle lost,
// 0.5 + 0.5 + 0.5 + 0.25 + 0.125 + 0.75; nothing is left to release.
TEST_F(FieldsOutputTest, TheMassBalanceSumsEachTermOnItsOwn)
{
    for (const int p : {4, 5, 6}) fields.stopped(P, static_cast<std::size_t>(p), 100.0 * p);
    fields.write(1, P);
    EXPECT_EQ(copy.mass_drifting, 4.5);
    EXPECT_EQ(copy.mass_on_sea_bed, 3.0);
    EXPECT_EQ(copy.mass_gone, 1.875);
    EXPECT_EQ(copy.mass_decayed, 2.625);
    EXPECT_EQ(copy.mass_not_released, 0.0);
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

// Only the sea bed and the open boundary are stops: a particle reported
// stopped while drifting or not released yet is a programming error.
TEST_F(FieldsOutputTest, AStopThatIsNoStopIsAnInternalFailure)
{
    P.IP[2] = Fate::scheduled;
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { fields.stopped(P, 1, 100.0); }),
              "particle 1 reported stopped while drifting");
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { fields.stopped(P, 2, 100.0); }),
              "particle 2 reported stopped while not_released_yet");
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
        Fate fate;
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
    FieldsOutput fields{grid, P};
    fields.open(std::make_unique<KeptFields>(copy, 1));
    for (const Stop& s : stops) {
        const auto n = static_cast<std::size_t>(s.p);
        P.IP[n] = s.fate;
        if (s.fate == Fate::sea_bed) {
            move(P, s.p, s.i, s.j);
        } else {
            P.XO[n] = s.x;  // where it left, south of the grid
            P.YO[n] = 0.0;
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
            const std::size_t c = kTextGridShape.index(i, j);
            const double first = i == 7 && j == 7 ? 600.0 : i == 8 && j == 7 ? 900.0 : kCloudFill;
            EXPECT_TRUE(same_bits(copy.first_arrival[c], first)) << "cell (" << i << ", " << j << "): " << copy.first_arrival[c];
            EXPECT_EQ(copy.sea_bed_count[c], i == 7 && j == 7 ? 3 : i == 8 && j == 7 ? 1 : 0) << "cell (" << i << ", " << j << ")";
        }
    }
    EXPECT_EQ(copy.mass_on_sea_bed, 4.0);
    EXPECT_EQ(copy.mass_gone, 4.0);
    EXPECT_EQ(copy.drifting_count[kTextGridShape.index(5, 5)], 1);
}

// ---- Several releases ----

// Three releases, their particles numbered in the order they enter, so the
// releases interleave:
//   release 0 (mass0 2):    1 drifting in (5, 5), 3 on the sea bed in (7, 7)
//   release 1 (mass0 0.5):  2 drifting in (5, 5) at 0.375, 5 on the sea bed in
//                           (7, 7) at 0.25, 6 gone at 0.5, 8 not released
//   release 2 (mass0 1.25): 4 drifting in (5, 5), 7 not released
// The releases hold 4 + 2 + 2.5 = 8.5.
Particles three_releases()
{
    Particles P;
    P.substances = {{2.0, 0.0, 0.0}, {0.5, 0.0, 1e-4}, {1.25, 0.0, 0.0}};
    size_particles(P, 8);
    struct Placed {
        int origin, i, j, entry;
    };
    const Placed placed[] = {{0, 5, 5, 1}, {1, 5, 5, 1}, {0, 5, 5, 1}, {2, 5, 5, 30},
                             {1, 5, 5, 30}, {1, 5, 5, 40}, {2, 5, 5, 900}, {1, 5, 5, 1000}};
    for (int p = 1; p <= 8; ++p) {
        const Placed& q = placed[p - 1];
        place_particle(P, p, centre_x(q.i), centre_y(q.j), 0.0, q.origin, q.entry);
    }
    for (const int p : {4, 5, 6}) P.IP[static_cast<std::size_t>(p)] = Fate::drifting;  // entered since
    P.MASS[2] = 0.375;
    P.MASS[5] = 0.25;
    move(P, 3, 7, 7);
    move(P, 5, 7, 7);
    P.IP[3] = P.IP[5] = Fate::sea_bed;
    P.IP[6] = Fate::open_boundary;
    P.XO[6] = -30.0;  // where it left, south-west of the grid
    P.YO[6] = 0.0;
    return P;
}

TEST(FieldsOutputReleases, CountsEachReleaseOnItsOwnAndTheTotalsOverThem)
{
    const Grid grid = testing::open_sea_grid();
    Particles P = three_releases();
    FieldsCopy copy;
    FieldsOutput fields{grid, P};
    fields.open(std::make_unique<KeptFields>(copy, 3));
    for (const int p : {3, 5, 6}) fields.stopped(P, static_cast<std::size_t>(p), 100.0 * p);
    fields.write(2, P);

    const std::size_t here = kTextGridShape.index(5, 5), bed = kTextGridShape.index(7, 7);
    const auto at = [](std::size_t origin, std::size_t c) { return origin * kCells + c; };
    const std::int32_t drifting_counts[] = {1, 1, 1};
    const double drifting_masses[] = {2.0, 0.375, 1.25};
    const std::int32_t sea_bed_counts[] = {1, 1, 0};
    const double sea_bed_masses[] = {2.0, 0.25, 0.0};
    for (std::size_t o = 0; o < 3; ++o) {
        EXPECT_EQ(copy.drifting_count_by_origin[at(o, here)], drifting_counts[o]) << o;
        EXPECT_EQ(copy.drifting_mass_by_origin[at(o, here)], drifting_masses[o]) << o;
        EXPECT_EQ(copy.sea_bed_count_by_origin[at(o, bed)], sea_bed_counts[o]) << o;
        EXPECT_EQ(copy.sea_bed_mass_by_origin[at(o, bed)], sea_bed_masses[o]) << o;
    }
    EXPECT_EQ(copy.drifting_count[here], 3);
    EXPECT_EQ(copy.drifting_mass[here], 3.625);
    EXPECT_EQ(copy.sea_bed_count[bed], 2);
    EXPECT_EQ(copy.sea_bed_mass[bed], 2.25);
    EXPECT_TRUE(same_bits(copy.concentration[here], 3.625 / ((kCellSizeX_m * kCellSizeY_m) * 40.0)));
    // Every other cell empty, for every release.
    for (std::size_t o = 0; o < 3; ++o) {
        for (std::size_t c = 0; c < kCells; ++c) {
            if (c == here || c == bed) continue;
            ASSERT_EQ(copy.drifting_count_by_origin[at(o, c)] + copy.sea_bed_count_by_origin[at(o, c)], 0) << o << " " << c;
        }
    }

    // The decay from each particle's own release mass, the scheduled ones'
    // release masses not released yet: the terms sum to the releases' 8.5.
    EXPECT_EQ(copy.mass_drifting, 3.625);
    EXPECT_EQ(copy.mass_on_sea_bed, 2.25);
    EXPECT_EQ(copy.mass_gone, 0.5);
    EXPECT_EQ(copy.mass_decayed, 0.125 + 0.25);
    EXPECT_EQ(copy.mass_not_released, 1.25 + 0.5);
    EXPECT_EQ(copy.mass_drifting + copy.mass_on_sea_bed + copy.mass_gone + copy.mass_decayed + copy.mass_not_released, 8.5);
}

// A total is the sum of the releases' masses in the order of the releases,
// whatever the order of the particles: in a cell holding 2^-53 of release 1,
// then 2^-53 of release 2, then 1 of release 0 (particle order), the sum in
// particle order would be 1 + 2^-52; over the releases in order it is
// (1 + 2^-53) + 2^-53, which rounds to 1 at each step. So a sum over origin
// in the file gives the total to the bit.
TEST(FieldsOutputReleases, ATotalIsTheSumOverTheReleasesInTheirOrder)
{
    const Grid grid = testing::open_sea_grid();
    const double tiny = 0x1.0p-53;
    Particles P;
    P.substances = {{1.0, 0.0, 0.0}, {tiny, 0.0, 0.0}, {tiny, 0.0, 0.0}};
    size_particles(P, 3);
    const std::int32_t origins[] = {1, 2, 0};
    for (int p = 1; p <= 3; ++p) place_particle(P, p, centre_x(9), centre_y(9), 0.0, origins[p - 1], 1);
    FieldsCopy copy;
    FieldsOutput fields{grid, P};
    fields.open(std::make_unique<KeptFields>(copy, 3));
    for (int p = 1; p <= 3; ++p) {  // on the sea bed in the particles' order
        P.IP[static_cast<std::size_t>(p)] = Fate::sea_bed;
        fields.stopped(P, static_cast<std::size_t>(p), 20.0 * p);
    }
    fields.write(1, P);
    const std::size_t c = kTextGridShape.index(9, 9);
    ASSERT_NE(tiny + tiny + 1.0, 1.0);
    EXPECT_TRUE(same_bits(copy.sea_bed_mass[c], (1.0 + tiny) + tiny)) << copy.sea_bed_mass[c];
    EXPECT_TRUE(same_bits(copy.sea_bed_mass[c], 1.0));
    EXPECT_EQ(copy.sea_bed_count[c], 3);
    EXPECT_TRUE(same_bits(copy.mass_on_sea_bed, (tiny + tiny) + 1.0));  // the balance's term: in the order of the stops

    // The same for the drifting mass.
    Particles D;
    D.substances = P.substances;
    size_particles(D, 3);
    for (int p = 1; p <= 3; ++p) place_particle(D, p, centre_x(9), centre_y(9), 0.0, origins[p - 1], 1);
    FieldsCopy drifting;
    FieldsOutput again{grid, D};
    again.open(std::make_unique<KeptFields>(drifting, 3));
    again.write(0, D);
    EXPECT_TRUE(same_bits(drifting.drifting_mass[c], 1.0)) << drifting.drifting_mass[c];
    EXPECT_TRUE(same_bits(drifting.mass_drifting, (tiny + tiny) + 1.0));  // the balance's term: particle order
}

// Every cell a particle starts in holds it, whichever release it is of and
// whether it has entered yet: a shallow cell there has its depth, one where
// no particle starts has none.
TEST(FieldsOutputReleases, TheWaterDepthCoversEveryCellAParticleStartsIn)
{
    Grid grid = testing::open_sea_grid();
    for (const int i : {20, 21, 22}) grid.H(i, 30) = 0.8;
    Particles P;
    P.substances = {{1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    size_particles(P, 5);
    place_particle(P, 1, centre_x(5), centre_y(5), 0.0, 0, 1);
    place_particle(P, 2, centre_x(20), centre_y(30), 0.0, 0, 1);
    place_particle(P, 3, centre_x(5), centre_y(5), 0.0, 1, 1);
    place_particle(P, 4, centre_x(22) + 600.0, centre_y(30) - 800.0, 0.0, 1, 500);  // scheduled
    place_particle(P, 5, centre_x(5), centre_y(5), 0.0, 1, 500);
    const FieldsOutput fields{grid, P};
    EXPECT_TRUE(same_bits(fields.water_depth()[kTextGridShape.index(20, 30)], 0.8));
    EXPECT_TRUE(same_bits(fields.water_depth()[kTextGridShape.index(21, 30)], kCloudFill));
    EXPECT_TRUE(same_bits(fields.water_depth()[kTextGridShape.index(22, 30)], 0.8));
    EXPECT_TRUE(same_bits(fields.water_depth()[kTextGridShape.index(5, 5)], 40.0));
}

TEST(FieldsWaterDepth, IsTheStoredDepthWhereverAParticleCanBe)
{
    struct Case {
        double stored_m;
        bool start_cell;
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
        EXPECT_TRUE(same_bits(fields_water_depth(grid, 20, 31, c.start_cell), c.expected_m))
            << c.stored_m << (c.start_cell ? " where a particle starts" : "");
    }
}

TEST(ConcentrationUnits, AreTheMassUnitPerCubicMetre)
{
    const std::pair<const char*, const char*> cases[] = {{"1", "m-3"}, {"kg", "kg m-3"}, {"g", "g m-3"}, {"mol", "mol m-3"}};
    for (const auto& [mass, concentration] : cases) EXPECT_EQ(concentration_units(mass), concentration) << mass;
}

// ---- The cloud ----

// The cloud's records as CloudOutput gave them: the last output time's and
// the stops.
struct CloudCopy {
    std::vector<double> x, y, lon, lat, depth, mass;
    std::vector<signed char> status;
    std::vector<double> stop_time, stop_x, stop_y, stop_depth;
    std::vector<signed char> stop_status;
    bool closed = false;
};

struct KeptCloud : CloudWriter {
    KeptCloud(CloudCopy& copy, std::size_t n) : copy_(copy), n_(n) {}
    void write(std::size_t, const CloudRecord& r) override
    {
        copy_.x.assign(r.x_m, r.x_m + n_);
        copy_.y.assign(r.y_m, r.y_m + n_);
        copy_.lon.assign(r.lon, r.lon + n_);
        copy_.lat.assign(r.lat, r.lat + n_);
        copy_.depth.assign(r.depth_m, r.depth_m + n_);
        copy_.mass.assign(r.mass, r.mass + n_);
        copy_.status.assign(r.status, r.status + n_);
    }
    void write_stops(const CloudStops& s) override
    {
        copy_.stop_time.assign(s.time_s, s.time_s + n_);
        copy_.stop_x.assign(s.x_m, s.x_m + n_);
        copy_.stop_y.assign(s.y_m, s.y_m + n_);
        copy_.stop_depth.assign(s.depth_m, s.depth_m + n_);
        copy_.stop_status.assign(s.status, s.status + n_);
    }
    void close() override { copy_.closed = true; }
    CloudCopy& copy_;
    std::size_t n_;
};

// A particle of each fate, at an output time and at the end: its status is
// its fate's code; only a drifting one has values at the time, only a
// stopped one has a stop.
TEST(CloudOutput, EachFateHasItsCodeAndOnlyItsValues)
{
    const Grid grid = testing::open_sea_grid();
    Particles P;
    P.substances = {{2.0, 0.0, 0.0}, {0.5, 0.0, 0.0}};
    size_particles(P, 4);
    for (int p = 1; p <= 4; ++p) place_particle(P, p, 1000.0 * p, 2000.0 + p, 0.5 * p, p % 2, p == 3 ? 400 : 1);
    P.IP[2] = Fate::sea_bed;
    P.IP[4] = Fate::open_boundary;
    for (const int p : {2, 4}) {
        const auto n = static_cast<std::size_t>(p);
        P.XO[n] = -10.0 * p;  // the stop's position
        P.YO[n] = 100.0 * p;
        P.ZO[n] = 7.0 * p;
    }
    const std::vector<double> stop_time = {kCloudFill, 1200.0, kCloudFill, 3400.0};
    CloudCopy copy;
    CloudOutput cloud(std::make_unique<KeptCloud>(copy, 4), 4);
    cloud.write(5, P, grid);
    cloud.close(P, stop_time);
    ASSERT_TRUE(copy.closed);

    struct Expected {
        Fate fate;
        bool values;  // at the output time
        bool stop;
    };
    const Expected expected[] = {
        {Fate::drifting, true, false},
        {Fate::sea_bed, false, true},
        {Fate::scheduled, false, false},
        {Fate::open_boundary, false, true},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t p = k + 1;
        const Expected& e = expected[k];
        EXPECT_EQ(copy.status[k], static_cast<signed char>(fate_code(e.fate))) << p;
        EXPECT_EQ(copy.stop_status[k], static_cast<signed char>(fate_code(e.fate))) << p;
        const LonLat where = lon_lat_at(grid, P.XO[p], P.YO[p]);
        const double values[] = {P.XO[p], P.YO[p], where.lon, where.lat, P.ZO[p], P.MASS[p]};
        const double written[] = {copy.x[k], copy.y[k], copy.lon[k], copy.lat[k], copy.depth[k], copy.mass[k]};
        for (std::size_t v = 0; v < 6; ++v) {
            EXPECT_TRUE(same_bits(written[v], e.values ? values[v] : kCloudFill)) << p << " value " << v << ": " << written[v];
        }
        const double stops[] = {stop_time[k], P.XO[p], P.YO[p], P.ZO[p]};
        const double stopped[] = {copy.stop_time[k], copy.stop_x[k], copy.stop_y[k], copy.stop_depth[k]};
        for (std::size_t v = 0; v < 4; ++v) {
            EXPECT_TRUE(same_bits(stopped[v], e.stop ? stops[v] : kCloudFill)) << p << " stop " << v << ": " << stopped[v];
        }
    }
    EXPECT_EQ(copy.mass[0], 0.5);  // particle 1 is of release 1
}

// Writes nothing, allocates nothing.
struct QuietCloud : CloudWriter {
    void write(std::size_t, const CloudRecord&) override {}
    void write_stops(const CloudStops&) override {}
    void close() override {}
};

struct QuietFields : FieldsWriter {
    void write(std::size_t time_index, const FieldsRecord& r) override { last = r.mass_drifting + time_index; }
    void close(const double*) override {}
    double last = 0.0;
};

// The time loop's calls allocate nothing: every buffer is made with the
// outputs, for a cloud of several releases with particles of every fate.
TEST(NetcdfOutputs, WritingAnOutputTimeAllocatesNothing)
{
    const Grid grid = testing::open_sea_grid();
    Particles P = three_releases();
    CloudOutput cloud(std::make_unique<QuietCloud>(), static_cast<std::size_t>(P.count));
    FieldsOutput fields{grid, P};
    fields.open(std::make_unique<QuietFields>());
    const long allocations = testing::allocations_in([&] {
        for (std::size_t t = 0; t < 4; ++t) {
            cloud.write(t, P, grid);
            fields.stopped(P, 3, 20.0 * static_cast<double>(t));
            fields.write(t, P);
        }
    });
    EXPECT_EQ(allocations, 0);
    // The count sees an allocation where there is one.
    // (A call of operator new itself, which no compiler may leave out as it
    // may a new-expression's.)
    void* block = nullptr;
    EXPECT_EQ(testing::allocations_in([&] { block = ::operator new(24); }), 1);
    ::operator delete(block);
    cloud.close(P, std::vector<double>(8, 0.0));
}

// Particles other than those the outputs were made for are a programming
// error, never a read past the end.
TEST(NetcdfOutputs, OtherParticlesThanTheOutputsWereMadeForAreAnInternalFailure)
{
    const Grid grid = testing::open_sea_grid();
    const Particles P = three_releases();
    CloudOutput cloud(std::make_unique<QuietCloud>(), 7);
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { cloud.write(0, P, grid); }),
              "the netCDF file was made for 7 particles, not 8");
    CloudOutput fits(std::make_unique<QuietCloud>(), 8);
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { fits.close(P, std::vector<double>(7, 0.0)); }),
              "the netCDF file was made for 8 particles, not 8 with 7 stop times");
    Particles none;
    size_particles(none, 5);
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { FieldsOutput(grid, none); }),
              "the fields file needs the particles' releases");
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

// ---- The files made from the particles ----

std::vector<ReleaseDescription> described(std::size_t releases)
{
    const char* names[] = {"outfall-A", "river_mouth.2", "pier"};
    std::vector<ReleaseDescription> d;
    for (std::size_t r = 0; r < releases; ++r) {
        ReleaseDescription one;
        one.name = names[r];
        one.start_s = 1800.0 * static_cast<double>(r);
        one.particles = 1;
        d.push_back(one);
    }
    return d;
}

std::vector<std::int32_t> ints_of(int id, const char* name, std::size_t n)
{
    int var = 0;
    std::vector<std::int32_t> values(n);
    if (nc_inq_varid(id, name, &var) != NC_NOERR || nc_get_var_int(id, var, values.data()) != NC_NOERR) return {};
    return values;
}

std::vector<double> doubles_of(int id, const char* name, std::size_t n)
{
    int var = 0;
    std::vector<double> values(n);
    if (nc_inq_varid(id, name, &var) != NC_NOERR || nc_get_var_double(id, var, values.data()) != NC_NOERR) return {};
    return values;
}

// Every particle's trajectory carries its release, numbered from 1, and its
// release time, the start of its entry step; the stops come from the
// particles.
TEST(CloudOutput, TheFileTakesEachParticlesReleaseAndReleaseTime)
{
    testing::ScratchDir dir;
    const Grid grid = testing::open_sea_grid();
    Particles P = three_releases();
    P.dt_s = 30.0;
    CloudFileDescription d;
    d.title = "t";
    d.time_units = "seconds since 2000-01-01 00:00:00";
    d.releases = described(3);
    d.times = 2;
    const double times[] = {0.0, 1800.0};
    const std::filesystem::path path = dir / "cloud.nc";
    testing::write_file(path, "");
    std::vector<double> stop_time(8, kCloudFill);
    stop_time[2] = 300.0;
    stop_time[4] = 500.0;
    stop_time[5] = 600.0;
    {
        CloudOutput cloud(path, "netCDF file cloud.nc", d, times, P);
        cloud.write(0, P, grid);
        cloud.write(1, P, grid);
        cloud.close(P, stop_time);
    }
    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    std::size_t trajectories = 0;
    int dim = 0;
    EXPECT_EQ(nc_inq_dimid(id, "trajectory", &dim), NC_NOERR);
    EXPECT_EQ(nc_inq_dimlen(id, dim, &trajectories), NC_NOERR);
    EXPECT_EQ(trajectories, 8u);
    EXPECT_EQ(ints_of(id, "trajectory", 8), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ints_of(id, "origin", 8), (std::vector<std::int32_t>{1, 2, 1, 3, 2, 2, 3, 2}));
    EXPECT_EQ(doubles_of(id, "release_time", 8),
              (std::vector<double>{0.0, 0.0, 0.0, 29 * 30.0, 29 * 30.0, 39 * 30.0, 899 * 30.0, 999 * 30.0}));
    std::vector<signed char> stop_status(8);
    int var = 0;
    ASSERT_EQ(nc_inq_varid(id, "stop_status", &var), NC_NOERR);
    ASSERT_EQ(nc_get_var_schar(id, var, stop_status.data()), NC_NOERR);
    EXPECT_EQ(stop_status, (std::vector<signed char>{0, 0, 1, 0, 1, 3, 2, 2}));
    const std::vector<double> stops = doubles_of(id, "stop_time", 8);
    ASSERT_EQ(stops.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same_bits(stops[k], stop_time[k])) << k;
    nc_close(id);

    // Releases that are not P's are refused before anything is made.
    d.releases = described(2);
    std::filesystem::remove(path);
    testing::write_file(path, "");
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { CloudOutput(path, "netCDF file cloud.nc", d, times, P); }),
              "cannot create netCDF file cloud.nc: 2 releases described for 3");
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    FieldsOutput fields{grid, P};
    FieldsDescription f{};
    f.releases = described(1);
    EXPECT_EQ(testing::failure_of(FailureKind::internal, [&] { fields.open(path, "fields file fields.nc", f); }),
              "cannot create fields file fields.nc: 1 releases described for 3");
}

// ---- A grid of another size ----

// 7 x 5 cells of 100 x 250 m: the lines through the outer cells' centres lie
// at x = 50 and 650 m, y = 125 and 1125 m; the grid ends at 700 and 1250 m.
constexpr GridShape kSmallGrid{7, 5, 100.0, 250.0};

TEST(ExitOf, IsTheFirstOpenSideWhoseLineTheCandidateReachesAndTheCellAlongIt)
{
    const OpenSides north_east{false, true, false, true}, every{true, true, true, true}, south_only{};
    struct Case {
        const char* what;
        OpenSides open;
        double x, y;
        Side side;
        int cell;
    };
    const Case cases[] = {
        {"on the eastern line", north_east, 650.0, 375.0, Side::east, 2},
        {"one step before it: none reached, the first open side", north_east, std::nextafter(650.0, 0.0), 375.0, Side::north, 7},
        {"beyond the grid's eastern edge", north_east, 700.5, 375.0, Side::east, 2},
        {"east, below the grid (the south closed)", north_east, 660.0, -3.0, Side::east, 1},
        {"east, in the top row", north_east, 651.0, std::nextafter(1125.0, 0.0), Side::east, 5},
        {"on the northern line", north_east, 300.0, 1125.0, Side::north, 4},
        {"on both lines at the corner: the north first", north_east, 650.0, 1125.0, Side::north, 7},
        {"beyond the corner", north_east, 800.0, 1300.0, Side::north, 7},
        {"beyond the northern edge, west of the grid", north_east, -10.0, 1400.0, Side::north, 1},
        {"every side open: the south-west corner, the south first", every, 50.0, 125.0, Side::south, 1},
        {"every side open: the western line, one step above the southern", every, 50.0, std::nextafter(125.0, 200.0),
         Side::west, 1},
        {"every side open: the south-east corner, the south first", every, 700.0, -10.0, Side::south, 7},
        {"every side open: the north-west corner, the north first", every, 0.0, 1250.0, Side::north, 1},
        {"every side open: the western line in row 3", every, 49.0, 700.0, Side::west, 3},
        {"the south alone: the south, in the column", south_only, 345.0, 100.0, Side::south, 4},
        {"the south alone, none reached: the south", south_only, -30.0, 2000.0, Side::south, 1},
    };
    for (const Case& c : cases) {
        const Exit exit = exit_of(kSmallGrid, c.open, c.x, c.y);
        EXPECT_EQ(exit.side, c.side) << c.what;
        EXPECT_EQ(exit.cell, c.cell) << c.what;
    }
}

// A run's fields file on 7 x 5 cells, open to the north and the east: its
// dimensions and coordinates are the grid's, and each side's exits are
// counted along it, the northern by column and the eastern by row; the
// closed south keeps its variable, all zero, and the closed west has none.
TEST(FieldsOutputShape, ASmallGridOpenToTheNorthAndEastCountsTheExitsOfEachSide)
{
    Grid grid(kSmallGrid);
    grid.open = {false, true, false, true};
    for (int j = 1; j <= 5; ++j) {
        for (int i = 1; i <= 7; ++i) {
            grid.H(i, j) = 40.0;
            grid.FSM(i, j) = 1.0;
            grid.KH(i, j) = 5.0;
            grid.ALON(i, j) = 22.0 + 0.25 * i;
            grid.ALAT(i, j) = 40.0 + 0.125 * j;
        }
    }
    grid.H(1, 1) = 0.0;  // land: no depth
    grid.FSM(1, 1) = 0.0;
    grid.H(2, 1) = 1.5;  // a wet flat: its depth
    grid.FSM(2, 1) = 0.0;
    // Nine particles of mass 0.5 in cell (3, 2); six leave, one settles in
    // (7, 5), two drift on.
    Particles P;
    P.substances = {{0.5, 0.0, 0.0}};
    size_particles(P, 9);
    for (int p = 1; p <= 9; ++p) {
        place_particle(P, p, 250.0, 375.0, 0.0, 0, 1);
        P.IP[static_cast<std::size_t>(p)] = Fate::drifting;
    }
    testing::ScratchDir dir;
    const std::filesystem::path path = dir / "fields.nc";
    testing::write_file(path, "");
    FieldsOutput fields{grid, P};
    FieldsDescription d{};
    d.title = "small";
    d.time_units = "seconds since 2000-01-01 00:00:00";
    d.releases = described(1);
    d.times = 2;
    const double times[] = {0.0, 3600.0};
    d.times_s = times;
    fields.open(path, "fields file fields.nc", d);
    fields.write(0, P);
    const struct {
        int p;
        double x, y;
    } exits[] = {
        {1, 650.0, 375.0},    // east, row 2: on the line
        {2, 660.0, 380.0},    // east, row 2
        {3, 700.5, -3.0},     // east, row 1: beyond the grid's corner
        {4, 300.0, 1125.0},   // north, column 4: on the line
        {5, 650.0, 1125.0},   // north, column 7: both lines at the corner
        {6, -10.0, 1400.0},   // north, column 1
    };
    for (const auto& e : exits) {
        const auto n = static_cast<std::size_t>(e.p);
        P.IP[n] = Fate::open_boundary;
        P.XO[n] = e.x;
        P.YO[n] = e.y;
        fields.stopped(P, n, 100.0 * e.p);
    }
    P.IP[7] = Fate::sea_bed;
    P.XO[7] = 640.0;
    P.YO[7] = 1100.0;
    fields.stopped(P, 7, 800.0);
    fields.write(1, P);
    fields.close();

    int id = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR);
    const auto length = [&](const char* name) {
        int dim = -1;
        std::size_t n = 0;
        return nc_inq_dimid(id, name, &dim) == NC_NOERR && nc_inq_dimlen(id, dim, &n) == NC_NOERR ? n : 0;
    };
    const auto dims_of = [&](const char* name) {
        int var = -1, n = 0, ids[NC_MAX_VAR_DIMS];
        if (nc_inq_varid(id, name, &var) != NC_NOERR || nc_inq_varndims(id, var, &n) != NC_NOERR ||
            nc_inq_vardimid(id, var, ids) != NC_NOERR) {
            return std::string("(none)");
        }
        std::string text;
        for (int k = 0; k < n; ++k) {
            char dim[NC_MAX_NAME + 1];
            nc_inq_dimname(id, ids[k], dim);
            text += (k == 0 ? "" : " ") + std::string(dim);
        }
        return text;
    };
    EXPECT_EQ(length("time"), 2u);
    EXPECT_EQ(length("y"), 5u);
    EXPECT_EQ(length("x"), 7u);
    EXPECT_EQ(length("nv"), 2u);
    EXPECT_EQ(doubles_of(id, "x", 7), (std::vector<double>{50.0, 150.0, 250.0, 350.0, 450.0, 550.0, 650.0}));
    EXPECT_EQ(doubles_of(id, "x_bnds", 14),
              (std::vector<double>{0, 100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600, 600, 700}));
    EXPECT_EQ(doubles_of(id, "y", 5), (std::vector<double>{125.0, 375.0, 625.0, 875.0, 1125.0}));
    EXPECT_EQ(doubles_of(id, "y_bnds", 10), (std::vector<double>{0, 250, 250, 500, 500, 750, 750, 1000, 1000, 1250}));
    const std::vector<double> lon = doubles_of(id, "lon", 35), lat = doubles_of(id, "lat", 35), depth = doubles_of(id, "water_depth", 35);
    ASSERT_EQ(lon.size(), 35u);
    for (int j = 1; j <= 5; ++j) {
        for (int i = 1; i <= 7; ++i) {
            const std::size_t c = static_cast<std::size_t>((i - 1) + 7 * (j - 1));
            EXPECT_EQ(lon[c], 22.0 + 0.25 * i) << i << ", " << j;
            EXPECT_EQ(lat[c], 40.0 + 0.125 * j) << i << ", " << j;
            EXPECT_TRUE(same_bits(depth[c], c == 0 ? kCloudFill : c == 1 ? 1.5 : 40.0)) << i << ", " << j;
        }
    }

    // The exits: at the first output time none, at the second each side's.
    for (const char* name : {"left_count", "left_count_north"}) EXPECT_EQ(dims_of(name), "time x") << name;
    EXPECT_EQ(dims_of("left_count_east"), "time y");
    EXPECT_EQ(dims_of("left_count_west"), "(none)");
    EXPECT_EQ(ints_of(id, "left_count", 14), std::vector<std::int32_t>(14, 0));
    EXPECT_EQ(ints_of(id, "left_count_north", 14), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(ints_of(id, "left_count_east", 10), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 1, 2, 0, 0, 0}));
    std::size_t sides_length = 0;
    ASSERT_EQ(nc_inq_attlen(id, NC_GLOBAL, "coastdrift_open_sides", &sides_length), NC_NOERR);
    std::string sides(sides_length, '\0');
    nc_get_att_text(id, NC_GLOBAL, "coastdrift_open_sides", sides.data());
    EXPECT_EQ(sides, "north,east");

    // The cells of the grid, chunked by output time.
    EXPECT_EQ(dims_of("drifting_count"), "time y x");
    const std::vector<std::int32_t> drifting = ints_of(id, "drifting_count", 70), bed = ints_of(id, "sea_bed_count", 70);
    const std::vector<double> concentration = doubles_of(id, "concentration", 70);
    ASSERT_EQ(drifting.size(), 70u);
    for (std::size_t c = 0; c < 35; ++c) {
        EXPECT_EQ(drifting[c], c == 9 ? 9 : 0) << c;           // cell (3, 2)
        EXPECT_EQ(drifting[35 + c], c == 9 ? 2 : 0) << c;
        EXPECT_EQ(bed[35 + c], c == 34 ? 1 : 0) << c;          // cell (7, 5)
    }
    EXPECT_EQ(concentration[35 + 9], 1e-6);  // 1.0 / (100 m * 250 m * 40 m)
    EXPECT_EQ(doubles_of(id, "mass_gone", 2), (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(doubles_of(id, "mass_on_sea_bed", 2), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(doubles_of(id, "mass_drifting", 2), (std::vector<double>{4.5, 1.0}));
    int var = -1, storage = 0;
    std::size_t chunks[3] = {0, 0, 0};
    ASSERT_EQ(nc_inq_varid(id, "drifting_count", &var), NC_NOERR);
    ASSERT_EQ(nc_inq_var_chunking(id, var, &storage, chunks), NC_NOERR);
    EXPECT_EQ(storage, NC_CHUNKED);
    EXPECT_EQ((std::vector<std::size_t>{chunks[0], chunks[1], chunks[2]}), (std::vector<std::size_t>{1, 5, 7}));
    nc_close(id);
}

}  // namespace
}  // namespace coastdrift
