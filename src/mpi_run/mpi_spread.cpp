/*
 * Splits one particle cloud over the processes of a communicator by dealing its chunks out in
 * turn, and brings the results back to the writing process, the root 0 of the gathers. held() and
 * team() fix the layout and the buffers; exchange() then follows each step, and gather() refreshes
 * the writing process's whole cloud. The writing process numbers particles as the cloud does, the
 * others number their share from 1 without gaps, and own_offset_ links the two. The exchanges are
 * collective, so every process has to make the same calls in the same order.
 */
#include "mpi_run/mpi_spread.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "particles/random_jump.hpp"

namespace coastdrift {

namespace {

// The chunks are step_chunks's for this many threads a process: at least
// kChunkShareOfProcess * kChunksPerThread (16) for each process while they
// keep kFewestChunkParticles, enough for a process's threads to share.
constexpr int kChunkShareOfProcess = 4;

// The stopped particles the writing process takes in one exchange; a step
// that stops more sends them in turns of this many.
constexpr std::size_t kStopRoom = 65536;

}  // namespace

MpiSpread::MpiSpread(MPI_Comm comm) : comm_(comm)
{
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

// The split depends on the two counts alone, so each process works out the same chunks without a
// message: 3 processes ask step_chunks for the layout of 12 threads.
void MpiSpread::chunk_layout(int particles, int processes, std::vector<int>& first, std::vector<int>& last)
{
    // The layout never depends on a process's threads, which may differ from
    // process to process.
    first = step_chunks(particles, processes * kChunkShareOfProcess);
    last = chunk_ends(first, particles);
}

// Chunk c goes to process c % size_. With 2 processes and chunks 1-10, 11-20, 21-30 and 31-40,
// process 1 holds 11-20 and 31-40 under its own numbers 1-10 and 11-20, with offsets 10 and 20. On
// the writing process the offsets are all 0. A repeated call with the same count changes nothing.
void MpiSpread::lay_out(int particles)
{
    if (particles == cloud_) return;
    if (particles < size_) {
        throw Failure(FailureKind::usage, std::to_string(particles) + " particles cannot be shared among " +
                                              std::to_string(size_) + " processes: give at most " + std::to_string(particles) +
                                              " (mpirun -np)");
    }
    cloud_ = particles;
    chunk_layout(particles, size_, first_, last_);
    own_first_.clear();
    own_last_.clear();
    own_offset_.clear();
    share_ = {};
    int own_count = 0;
    for (std::size_t c = static_cast<std::size_t>(rank_); c < first_.size(); c += static_cast<std::size_t>(size_)) {
        const int n = last_[c] - first_[c] + 1;
        const int own = writes() ? first_[c] : own_count + 1;
        own_first_.push_back(own);
        own_last_.push_back(own + n - 1);
        own_offset_.push_back(first_[c] - own);
        share_.first.push_back(first_[c]);
        share_.last.push_back(last_[c]);
        own_count += n;
    }
}

// A null result tells the writing process to hold the whole cloud. The pointer is to a member,
// which a later layout for another count overwrites.
const CloudShare* MpiSpread::held(int particles)
{
    lay_out(particles);
    return writes() ? nullptr : &share_;
}

std::unique_ptr<StepTeam> MpiSpread::team(Particles& particles, const Environment& env, StepPath path, int threads)
{
    // The writing process holds the whole cloud; every other one the share
    // held() gave it.
    if (writes()) lay_out(particles.count);
    // A process other than the writing one must have called held() before, as only that lays out
    // its share; here the particle count is checked against it.
    if (cloud_ < 0 || (!writes() && particles.count != value_share())) {
        throw Failure(FailureKind::internal, "a process of the run holds other particles than its share");
    }
    // Rounded up, so that the process with the most chunks fits: 33 chunks over 2 processes give
    // 17. MPI_Allgather needs records of one length: samples, stops, then one active count per
    // chunk.
    most_chunks_ = (first_.size() + static_cast<std::size_t>(size_) - 1) / static_cast<std::size_t>(size_);
    const std::size_t record = 2 + most_chunks_;
    counts_.assign(record, 0);
    all_counts_.assign(record * static_cast<std::size_t>(size_), 0);

    // Room for everything the exchanges carry, made now: the time loop
    // allocates nothing.
    const auto size = static_cast<std::size_t>(size_);
    value_counts_.assign(size, 0);
    value_offsets_.assign(size, 0);
    value_next_.assign(size, 0);
    // Particles per process, and where each process's run starts in the gathered buffer, which is
    // ordered by process and not by particle number.
    for (std::size_t c = 0; c < first_.size(); ++c) value_counts_[c % size] += last_[c] - first_[c] + 1;
    for (std::size_t r = 1; r < size; ++r) value_offsets_[r] = value_offsets_[r - 1] + value_counts_[r - 1];
    const auto own = static_cast<std::size_t>(value_share());
    send_doubles_.resize(own);
    send_ints_.resize(own);
    const auto stop_room = std::min(static_cast<std::size_t>(particles.count), kStopRoom);
    // exchange() resizes this buffer each turn. A turn carries at most kStopRoom stops of the
    // whole cloud, so a process's part of it stays within this reserve.
    send_bytes_.reserve(kSampleCount * sizeof(LaneEvent) + stop_room * sizeof(Stop));
    byte_counts_.assign(size, 0);
    byte_offsets_.assign(size, 0);
    if (writes()) {
        receive_doubles_.resize(static_cast<std::size_t>(particles.count));
        receive_ints_.resize(static_cast<std::size_t>(particles.count));
        receive_bytes_.reserve(kSampleCount * sizeof(LaneEvent) + stop_room * sizeof(Stop));
        samples_.reserve(kSampleCount);
        stopped_.reserve(static_cast<std::size_t>(particles.count));
    }
    return std::make_unique<StepTeam>(particles, env, path, threads, own_first_, own_last_, own_offset_);
}

int MpiSpread::value_share() const
{
    int n = 0;
    for (std::size_t k = 0; k < own_first_.size(); ++k) n += own_last_[k] - own_first_[k] + 1;
    return n;
}

std::int32_t MpiSpread::cloud_number(std::int32_t own) const
{
    // The last own chunk that starts at or before own holds it. With own_first_ {1, 11} and
    // offsets {10, 20}, own number 10 is 20 in the cloud and 11 is 31. A number before the first
    // own chunk would make k wrap round.
    const auto k = static_cast<std::size_t>(std::upper_bound(own_first_.begin(), own_first_.end(), own) - own_first_.begin()) - 1;
    return own + own_offset_[k];
}

// Collective: a process that is well calls it with failed false and meets the failing one's call
// here. Each offers its rank, or size_ when well, and the minimum wins: if 2 and 3 of 4 processes
// fail, all throw the failure of process 2. Without failure it returns normally.
void MpiSpread::settle(bool failed, FailureKind kind, const std::string& message)
{
    int mine = failed ? rank_ : size_;
    int first = size_;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm_);
    if (first == size_) return;
    // The first failing process's failure, to every process.
    int header[2] = {static_cast<int>(kind), static_cast<int>(message.size())};
    // The length travels ahead of the text, so that the receivers can size their string before the
    // second broadcast.
    MPI_Bcast(header, 2, MPI_INT, first, comm_);
    std::string text = first == rank_ ? message : std::string(static_cast<std::size_t>(header[1]), '\0');
    MPI_Bcast(text.data(), header[1], MPI_CHAR, first, comm_);
    throw AgreedFailure(static_cast<FailureKind>(header[0]), text);
}

void MpiSpread::agree() { settle(false, FailureKind::internal, std::string()); }

// Joins the settle() the other processes reach in agree(), exchange() or gather(), and returns the
// agreed failure instead of throwing it. That may be the failure of a lower rank rather than the
// one passed in.
AgreedFailure MpiSpread::fail(FailureKind kind, const std::string& message)
{
    try {
        settle(true, kind, message);
    } catch (const AgreedFailure& agreed) {
        return agreed;
    }
    return AgreedFailure(kind, message);  // not reached: this process has failed
}

// With stepped false it only counts the active particles and sets the chunks' starting counts.
// That call has to come before the first step, because the stepped exchange reads the total it
// leaves in next_stepped_.
void MpiSpread::exchange(StepTeam& team, Particles& particles, RandomSource& random, std::int32_t start_state, bool stepped)
{
    settle(false, FailureKind::internal, std::string());
    const std::size_t record = 2 + most_chunks_;
    const std::size_t own = static_cast<std::size_t>(team.chunks());
    const std::size_t samples = stepped ? team.samples().size() : 0;
    const std::size_t stops = stepped ? team.stopped().size() : 0;
    counts_[0] = static_cast<long long>(samples);
    counts_[1] = static_cast<long long>(stops);
    // A process with fewer chunks than most_chunks_ fills the rest of its record with zeros.
    for (std::size_t c = 0; c < most_chunks_; ++c) counts_[2 + c] = c < own ? team.chunk_active(c) : 0;
    MPI_Allgather(counts_.data(), static_cast<int>(record), MPI_LONG_LONG, all_counts_.data(), static_cast<int>(record),
                  MPI_LONG_LONG, comm_);

    // The step took two draws of the classic stream for every particle of
    // the whole cloud active at its start.
    if (stepped) {
        // next_stepped_ still holds the total from the previous exchange, the particles active as
        // this step began; it has to be read before it is overwritten below. With 1000 active, the
        // state moves 2000 draws on from start_state, the same on every process.
        stepped_ = next_stepped_;
        random.state = random_state_after(start_state, 2 * static_cast<std::uint64_t>(stepped_));
    }
    // The active particles before each chunk, over the chunks of every
    // process in particle order.
    const auto size = static_cast<std::size_t>(size_);
    long long before = 0;
    for (std::size_t c = 0; c < first_.size(); ++c) {
        // Undoes the dealing: with 3 processes, chunk 7 is chunk 2 of process 1, counted from 0.
        const std::size_t r = c % size, k = c / size;
        if (r == static_cast<std::size_t>(rank_)) team.set_chunk_before(k, before);
        before += all_counts_[r * record + 2 + k];
    }
    next_stepped_ = before;
    if (!stepped) return;

    // The samples and the stops, to the writing process: the samples with
    // the first kStopRoom stops of the whole cloud's (those of process 0
    // first, then of process 1, ...), then the next kStopRoom stops, and so
    // on, so that the room made before the time loop always suffices.
    long long all_stops = 0;
    long long all_samples = 0;
    for (std::size_t r = 0; r < size; ++r) {
        all_samples += all_counts_[r * record];
        all_stops += all_counts_[r * record + 1];
    }
    // Cleared ahead of the early return, so that a step without samples or stops does not leave
    // the previous step's lists standing.
    if (writes()) {
        samples_.clear();
        stopped_.clear();
    }
    // The totals are the same on every process, so all of them skip the gathers together.
    if (all_samples == 0 && all_stops == 0) return;
    const auto room = static_cast<long long>(kStopRoom);
    // The first turn runs even without stops, since it carries the samples. 150000 stops take
    // three turns, the last with 18928.
    for (long long window = 0; window == 0 || window < all_stops; window += room) {
        // This turn's stops of each process: its stops that lie in
        // [window, window + room) of the whole cloud's.
        int total = 0;
        long long first_stop = 0;
        long long own_first = 0;
        std::size_t own_samples = 0;
        std::size_t own_stops = 0;
        for (std::size_t r = 0; r < size; ++r) {
            const long long n = all_counts_[r * record + 1];
            // Overlap of this process's stops with the window. If process 0 has 50000 stops and
            // process 1 has 30000, process 1 sends 15536 in the first turn and, starting from its
            // stop 15536, the other 14464 in the second.
            const long long low = std::max(first_stop, window);
            const long long high = std::min(first_stop + n, window + room);
            const auto in_turn = static_cast<std::size_t>(std::max(0LL, high - low));
            const auto events = static_cast<std::size_t>(window == 0 ? all_counts_[r * record] : 0);
            byte_counts_[r] = static_cast<int>(events * sizeof(LaneEvent) + in_turn * sizeof(Stop));
            byte_offsets_[r] = total;
            total += byte_counts_[r];
            if (r == static_cast<std::size_t>(rank_)) {
                own_first = std::max(0LL, low - first_stop);
                own_samples = events;
                own_stops = in_turn;
            }
            first_stop += n;
        }
        send_bytes_.resize(own_samples * sizeof(LaneEvent) + own_stops * sizeof(Stop));
        // Each with its number in the whole cloud.
        for (std::size_t e = 0; e < own_samples; ++e) {
            LaneEvent event = team.samples()[e];
            event.number = cloud_number(event.number);
            std::memcpy(send_bytes_.data() + e * sizeof(LaneEvent), &event, sizeof event);
        }
        for (std::size_t q = 0; q < own_stops; ++q) {
            const std::int32_t own_number = team.stopped()[static_cast<std::size_t>(own_first) + q];
            const auto p = static_cast<std::size_t>(own_number);
            // The fate, position and mass go along because the writing process does not step this
            // particle itself, unless it is in its own share, and its copy is otherwise refreshed
            // only by gather().
            const Stop stop{cloud_number(own_number), static_cast<std::int32_t>(particles.IP[p]), particles.XO[p],
                            particles.YO[p], particles.ZO[p], particles.MASS[p]};
            std::memcpy(send_bytes_.data() + own_samples * sizeof(LaneEvent) + q * sizeof(Stop), &stop, sizeof stop);
        }
        if (writes()) receive_bytes_.resize(static_cast<std::size_t>(total));
        MPI_Gatherv(send_bytes_.data(), static_cast<int>(send_bytes_.size()), MPI_BYTE, receive_bytes_.data(),
                    byte_counts_.data(), byte_offsets_.data(), MPI_BYTE, 0, comm_);
        if (!writes()) continue;
        for (std::size_t r = 0; r < size; ++r) {
            const unsigned char* at = receive_bytes_.data() + byte_offsets_[r];
            const unsigned char* end = at + byte_counts_[r];
            // A process's samples lie ahead of its stops and come in the first turn only; whatever
            // remains up to end is stops.
            for (long long e = 0; e < (window == 0 ? all_counts_[r * record] : 0); ++e, at += sizeof(LaneEvent)) {
                LaneEvent event;
                std::memcpy(&event, at, sizeof event);
                samples_.push_back(event);
            }
            for (; at < end; at += sizeof(Stop)) {
                Stop stop;
                std::memcpy(&stop, at, sizeof stop);
                // The cloud number indexes the arrays directly, as the writing process holds the
                // whole cloud. Its own stops pass through the gather too and are written back
                // unchanged.
                const auto p = static_cast<std::size_t>(stop.number);
                particles.IP[p] = static_cast<Fate>(stop.status);
                particles.XO[p] = stop.xo;
                particles.YO[p] = stop.yo;
                particles.ZO[p] = stop.zo;
                particles.MASS[p] = stop.mass;
                stopped_.push_back(stop.number);
            }
        }
    }
    // In increasing particle number, as one process has them.
    std::sort(samples_.begin(), samples_.end(), [](const LaneEvent& a, const LaneEvent& b) { return a.number < b.number; });
    // The lists arrive process by process, while each process's chunks are spread over the cloud,
    // so the numbers come interleaved.
    std::sort(stopped_.begin(), stopped_.end());
}

// send must hold exactly this process's share, as team() sized it, because its size is the count
// sent. V and B differ for the fates, which travel as integers.
template <class V, class B>
void MpiSpread::gather_values(std::vector<V>& values, std::vector<B>& send, std::vector<B>& receive, MPI_Datatype type)
{
    const auto size = static_cast<std::size_t>(size_);
    std::size_t at = 0;
    for (std::size_t k = 0; k < own_first_.size(); ++k) {
        const std::size_t c = static_cast<std::size_t>(rank_) + k * size;
        for (int p = first_[c]; p <= last_[c]; ++p) send[at++] = static_cast<B>(values[static_cast<std::size_t>(p - own_offset_[k])]);
    }
    MPI_Gatherv(send.data(), static_cast<int>(send.size()), type, receive.data(), value_counts_.data(), value_offsets_.data(),
                type, 0, comm_);
    if (!writes()) return;
    for (std::size_t r = 0; r < size; ++r) value_next_[r] = static_cast<std::size_t>(value_offsets_[r]);
    for (std::size_t c = 0; c < first_.size(); ++c) {
        // One read position per process. Walking the chunks in cloud order takes each process's
        // values in the order it packed them, which puts every value back at its particle number.
        std::size_t& next = value_next_[c % size];
        for (int p = first_[c]; p <= last_[c]; ++p) values[static_cast<std::size_t>(p)] = static_cast<V>(receive[next++]);
    }
}

void MpiSpread::gather(StepTeam& team, Particles& particles)
{
    team.sync();
    // Agreed before the five gathers, so that no process waits in one for a process that has
    // failed.
    settle(false, FailureKind::internal, std::string());
    for (std::vector<double>* field : {&particles.XO, &particles.YO, &particles.ZO, &particles.MASS}) {
        gather_values(*field, send_doubles_, receive_doubles_, MPI_DOUBLE);
    }
    // The fates as their codes.
    static_assert(std::is_same_v<std::underlying_type_t<Fate>, std::int32_t>);
    gather_values(particles.IP, send_ints_, receive_ints_, MPI_INT32_T);
}

}  // namespace coastdrift
