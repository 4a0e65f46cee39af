/*
 * Computes MD5 over many independent byte strings at once, one in each lane of a vector kernel.
 * Updating and finishing turn each state into a Stream of whole blocks; digestStreams deals the
 * streams out to lanes, runs a kernel for as many blocks as the shortest lane has left, and
 * refills the lanes that run dry. Bytes short of a block wait in the state's tail until later
 * bytes or the padding complete them. A single state can take the same steps on its own with the
 * scalar code. The choice of kernel is one index shared by all threads.
 */
#include "engine/digest/Md5Lanes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/digest/Md5LanesKernels.h"

namespace {

constexpr int MaxWidth = 32;
constexpr size_t BlockSize = 64;

struct Kernel
{
    int width;
    const char* name;
    Md5LanesKernels::Run run;
};

// Every kernel this processor runs, fastest first, ending in the scalar one.
// The wider kernels of each instruction set interleave two groups of lanes:
// one group's chain of steps alone leaves most of the vector units idle.
std::vector<Kernel> detectKernels()
{
    std::vector<Kernel> kernels;
#if KELVANE_MD5_LANES_X86
    if (Md5LanesKernels::hasAvx512()) {
        kernels.push_back({32, "avx512x2", &Md5LanesKernels::runAvx512x2});
        kernels.push_back({16, "avx512", &Md5LanesKernels::runAvx512});
    }
    if (Md5LanesKernels::hasAvx2()) {
        kernels.push_back({16, "avx2x2", &Md5LanesKernels::runAvx2x2});
        kernels.push_back({8, "avx2", &Md5LanesKernels::runAvx2});
    }
#endif
    // Needs no processor feature, so the list is never empty and a single busy lane has a kernel
    // of its own width.
    kernels.push_back({1, "scalar", &Md5LanesKernels::runScalar});
    return kernels;
}

const std::vector<Kernel>& supportedKernels()
{
    // Detected once, on first use; the list does not change afterwards, so pointers into it stay
    // valid.
    static const std::vector<Kernel> kernels = detectKernels();
    return kernels;
}

std::atomic<int> g_firstKernel {0};

// The kernel in use and those after it, which take over as lanes fall idle.
std::pair<const Kernel*, int> kernelsInUse()
{
    const std::vector<Kernel>& kernels = supportedKernels();
    const int first = g_firstKernel.load(std::memory_order_relaxed);
    return {kernels.data() + first, static_cast<int>(kernels.size()) - first};
}

// One state's whole blocks of one call: a block completed from its tail, then
// the blocks read straight from the caller's bytes.
struct Stream
{
    quint32* words;
    // run[0] may point into own, so a filled Stream must stay where it is in memory. run[0] is
    // digested before run[1], since the second goes on from the words the first leaves.
    const unsigned char* run[2];
    size_t blocks[2];
    unsigned char own[2 * BlockSize]; // the completed tail, or the padding
};

// A lane's place in its stream: which run it reads, its next block and the blocks left in that
// run. A busy lane has at least one block left whenever a kernel starts.
struct Lane
{
    Stream* stream;
    int run;
    const unsigned char* next;
    size_t left;
};

// Takes the next stream with blocks to digest; false once none is left.
bool takeStream(Stream* streams, int count, int& next, Lane& lane)
{
    while (next < count) {
        Stream& stream = streams[next++];
        for (int run = 0; run < 2; ++run) {
            if (stream.blocks[run] > 0) {
                lane = {&stream, run, stream.run[run], stream.blocks[run]};
                return true;
            }
        }
    }
    return false;
}

void digestStreams(Stream* streams, int count)
{
    const auto [kernels, kernelCount] = kernelsInUse();
    const Kernel& widest = kernels[0];

    // MaxWidth must not be less than the widest kernel's width, since idle lanes are filled up to
    // that width too.
    Lane lanes[MaxWidth];
    int busy = 0;
    int next = 0;
    while (busy < widest.width && takeStream(streams, count, next, lanes[busy]))
        ++busy;

    alignas(64) quint32 words[MaxWidth][4] = {};
    const unsigned char* data[MaxWidth];
    while (busy > 0) {
        // Once no stream waits, the narrowest kernel that holds the busy
        // lanes wastes least on idle ones (the faster of equally wide ones);
        // one lane left goes scalar.
        const Kernel* kernel = &widest;
        // While streams still wait, all lanes of the widest kernel are busy. After that, with
        // widths 32, 16, 16, 8 and 1, five busy lanes get the kernel of 8 and ten get the first of
        // 16, because the strict comparison keeps the earlier of two equal widths.
        if (next == count) {
            for (int k = 1; k < kernelCount; ++k) {
                if (kernels[k].width >= busy && kernels[k].width < kernel->width)
                    kernel = &kernels[k];
            }
        }

        // All lanes advance together, so the shortest one sets the length: with 3, 5 and 9 blocks
        // left the kernel runs 3, which empties the first lane and leaves 2 and 6 in the others.
        size_t blocks = lanes[0].left;
        for (int i = 0; i < busy; ++i) {
            blocks = std::min(blocks, lanes[i].left);
            std::memcpy(words[i], lanes[i].stream->words, sizeof words[i]);
            data[i] = lanes[i].next;
        }
        // Idle lanes repeat the first lane's bytes; their words are thrown away.
        for (int i = busy; i < kernel->width; ++i)
            data[i] = data[0];

        kernel->run(words, data, blocks);

        for (int i = 0; i < busy; ++i) {
            std::memcpy(lanes[i].stream->words, words[i], sizeof words[i]);
            lanes[i].next += blocks * BlockSize;
            lanes[i].left -= blocks;
        }
        for (int i = 0; i < busy;) {
            Lane& lane = lanes[i];
            if (lane.left == 0) {
                Stream& stream = *lane.stream;
                // The second run stays in this lane and starts from the words just stored in the
                // stream.
                if (lane.run == 0 && stream.blocks[1] > 0) {
                    lane = {&stream, 1, stream.run[1], stream.blocks[1]};
                } else if (!takeStream(streams, count, next, lane)) {
                    // The last busy lane moves here and is looked at next.
                    lane = lanes[--busy];
                    continue;
                }
            }
            ++i;
        }
    }
}

// Fills the stream with the padded last blocks of the state.
void padStream(const Md5Lanes::State& state, quint32* words, Stream& stream)
{
    std::memcpy(words, state.words, sizeof state.words);
    const size_t fill = static_cast<size_t>(state.length % BlockSize);
    std::memset(stream.own, 0, sizeof stream.own);
    std::memcpy(stream.own, state.tail, fill);
    stream.own[fill] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit behind the tail. A tail of 55 bytes just fits
    // in one block, with the length at 56 to 63; a tail of 56 needs a second block, with the
    // length at 120 to 127.
    const size_t blocks = fill < BlockSize - 8 ? 1 : 2;
    // The length counts the whole message in bits, not just the tail, and is stored lowest byte
    // first: 3 bytes give 24, so 0x18 and seven zeros.
    const quint64 bits = state.length * 8;
    for (int i = 0; i < 8; ++i)
        stream.own[blocks * BlockSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    stream.words = words;
    stream.run[0] = stream.own;
    stream.blocks[0] = blocks;
    stream.run[1] = nullptr;
    stream.blocks[1] = 0;
}

void writeDigest(const quint32* words, unsigned char (&digest)[16])
{
    // Each word goes out lowest byte first: 0x67452301 becomes 01 23 45 67.
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

// s must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
inline quint32 rotl(quint32 x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// Picks bit by bit without a branch: c where b has a one, d where it has a zero. G1 picks in the
// same way between b and c, by the bits of d.
inline quint32 F1(quint32 b, quint32 c, quint32 d) { return d ^ (b & (c ^ d)); }
inline quint32 G1(quint32 b, quint32 c, quint32 d) { return c ^ (d & (b ^ c)); }
inline quint32 H1(quint32 b, quint32 c, quint32 d) { return b ^ c ^ d; }
inline quint32 I1(quint32 b, quint32 c, quint32 d) { return c ^ (b | ~d); }

// One step in the form KELVANE_MD5_STEPS expects. It pastes a 1 to the function's name, so F calls
// F1, and it reads the message words from an m that must be in scope where the steps are expanded.
#define KELVANE_STEP1(fn, a, b, c, d, g, i, s) \
    a = b + rotl(a + (m[g] + Md5LanesKernels::Constants[i]) + fn##1(b, c, d), s);

void digestBlocks(quint32 (&words)[4], const unsigned char* data, size_t blocks)
{
    quint32 a = words[0];
    quint32 b = words[1];
    quint32 c = words[2];
    quint32 d = words[3];
    for (size_t block = 0; block < blocks; ++block, data += BlockSize) {
        quint32 m[16];
        for (int i = 0; i < 16; ++i) {
            const unsigned char* p = data + 4 * i;
            // Built from single bytes, so data needs no alignment and the byte order of the
            // processor does not matter.
            m[i] = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        }
        const quint32 a0 = a, b0 = b, c0 = c, d0 = d;
        KELVANE_MD5_STEPS(KELVANE_STEP1)
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    words[0] = a;
    words[1] = b;
    words[2] = c;
    words[3] = d;
}

#undef KELVANE_STEP1
}

void Md5LanesKernels::runScalar(quint32 (*words)[4], const unsigned char* const* data, size_t blocks)
{
    digestBlocks(words[0], data[0], blocks);
}

void Md5Lanes::State::addData(const char* pBytes, qint64 iLength)
{
    if (iLength <= 0)
        return;
    auto p = reinterpret_cast<const unsigned char*>(pBytes);
    auto left = static_cast<size_t>(iLength);
    // Taken before length grows, as it tells how many bytes of tail are in use. With 60 there and
    // 10 more coming, 4 complete the block, which is digested, and the other 6 start the tail
    // anew.
    const size_t fill = static_cast<size_t>(length % BlockSize);
    length += left;
    if (fill > 0) {
        const size_t take = std::min(BlockSize - fill, left);
        std::memcpy(tail + fill, p, take);
        p += take;
        left -= take;
        if (fill + take < BlockSize)
            return;
        digestBlocks(words, tail, 1);
    }
    const size_t blocks = left / BlockSize;
    digestBlocks(words, p, blocks);
    if (left % BlockSize > 0)
        std::memcpy(tail, p + blocks * BlockSize, left % BlockSize);
}

void Md5Lanes::State::result(unsigned char (&digest)[16]) const
{
    quint32 final[4];
    Stream stream;
    // The padding and the last blocks work on copies, so the state is unchanged and can take more
    // bytes afterwards.
    padStream(*this, final, stream);
    digestBlocks(final, stream.own, stream.blocks[0]);
    writeDigest(final, digest);
}

QByteArray Md5Lanes::State::hexResult() const
{
    unsigned char digest[16];
    result(digest);
    return QByteArray(reinterpret_cast<const char*>(digest), 16).toHex();
}

int Md5Lanes::laneWidth()
{
    return kernelsInUse().first->width;
}

const char* Md5Lanes::kernelName()
{
    return kernelsInUse().first->name;
}

QList<QByteArray> Md5Lanes::supportedKernels()
{
    QList<QByteArray> names;
    for (const Kernel& kernel : ::supportedKernels())
        names.append(QByteArray(kernel.name));
    return names;
}

void Md5Lanes::useKernel(const QByteArray& name)
{
    const std::vector<Kernel>& kernels = ::supportedKernels();
    int first = 0;
    // A name not in the list selects index 0, the fastest kernel. Only indexes of this list are
    // stored, which kernelsInUse relies on. Calls under way keep the kernels they started with.
    for (int k = 0; k < static_cast<int>(kernels.size()); ++k) {
        if (name == kernels[k].name)
            first = k;
    }
    g_firstKernel.store(first, std::memory_order_relaxed);
}

// Adds each job's bytes to its state. A state may appear only once in a call: two streams over the
// same words would run side by side and overwrite each other's result.
void Md5Lanes::update(const Job* jobs, int count)
{
    // The streams start zeroed, so a job that is empty or only lengthens a tail has no blocks, and
    // takeStream passes over it.
    std::vector<Stream> streams(static_cast<size_t>(std::max(count, 0)));
    for (int j = 0; j < count; ++j) {
        const Job& job = jobs[j];
        State& state = *job.state;
        Stream& stream = streams[j];
        stream.words = state.words;
        if (job.length <= 0)
            continue;
        auto p = reinterpret_cast<const unsigned char*>(job.data);
        auto left = static_cast<size_t>(job.length);
        const size_t fill = static_cast<size_t>(state.length % BlockSize);
        state.length += left;
        if (fill > 0) {
            const size_t take = std::min(BlockSize - fill, left);
            std::memcpy(state.tail + fill, p, take);
            p += take;
            left -= take;
            if (fill + take < BlockSize)
                continue;
            // Copied aside, since the tail takes this job's last bytes below.
            std::memcpy(stream.own, state.tail, BlockSize);
            stream.run[0] = stream.own;
            stream.blocks[0] = 1;
        }
        stream.run[1] = p;
        stream.blocks[1] = left / BlockSize;
        // The rest is copied into the tail, so the caller's bytes are not needed once the call
        // returns.
        if (left % BlockSize > 0)
            std::memcpy(state.tail, p + stream.blocks[1] * BlockSize, left % BlockSize);
    }
    digestStreams(streams.data(), count);
}

void Md5Lanes::finish(const State* const* states, int count, unsigned char (*digests)[16])
{
    const auto size = static_cast<size_t>(std::max(count, 0));
    std::vector<Stream> streams(size);
    // Four words for each state, apart from the state itself, so that finishing leaves the states
    // as they were.
    std::vector<quint32> words(4 * size);
    for (int i = 0; i < count; ++i)
        padStream(*states[i], &words[4 * i], streams[i]);
    digestStreams(streams.data(), count);
    for (int i = 0; i < count; ++i)
        writeDigest(&words[4 * i], digests[i]);
}

void Md5Lanes::digestMessages(const char* const* data, const qint64* lengths, int count,
                              unsigned char (*digests)[16])
{
    const auto size = static_cast<size_t>(std::max(count, 0));
    std::vector<State> states(size);
    std::vector<Job> jobs(size);
    std::vector<const State*> finished(size);
    // Each message gets a new state, so no two jobs share one. An empty message adds nothing in
    // update and gets its single padded block in finish.
    for (int i = 0; i < count; ++i) {
        jobs[i] = {&states[i], data[i], lengths[i]};
        finished[i] = &states[i];
    }
    update(jobs.data(), count);
    finish(finished.data(), count, digests);
}
